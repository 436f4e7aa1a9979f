/*
 * Turns a name into the keys of name_keys with ICU: NFKC normalisation, invisible characters
 * dropped, gaps collapsed, then case folding and UTS #39 skeletons from one spoof checker made on
 * first use. The byte-level helpers walk raw UTF-8 with U8_NEXT and stop at, or pass through,
 * bytes that do not decode.
 */
#include "base/namekey.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

namespace {

const USpoofChecker* checker() {
  // read-only once made, which ICU allows from many threads
  static const USpoofChecker* sc = [] {
    UErrorCode st = U_ZERO_ERROR;
    USpoofChecker* c = uspoof_open(&st);
    return U_SUCCESS(st) ? c : nullptr;
  }();
  return sc;
}

icu::UnicodeString skeleton(const icu::UnicodeString& s) {
  const USpoofChecker* sc = checker();
  // Without a checker the text is its own skeleton, so keys still compare, only without confusable
  // matching.
  if (!sc) return s;
  icu::UnicodeString out;
  UErrorCode st = U_ZERO_ERROR;
  uspoof_getSkeletonUnicodeString(sc, 0, s, out, &st);
  return U_SUCCESS(st) ? out : s;
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

bool is_blank_looking(uint32_t cp) { return cp == 0x2800 || cp == 0x3164 || cp == 0x115F || cp == 0x1160 || cp == 0xFFA0; }

bool is_gap_in_name(uint32_t cp) { return u_isUWhiteSpace(UChar32(cp)) || is_blank_looking(cp); }

bool is_invisible_in_name(uint32_t cp) {
  const auto c = UChar32(cp);
  return !is_blank_looking(cp) && (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(c) == U_FORMAT_CHAR);
}

NameKeys name_keys(std::string_view name) {
  UErrorCode st = U_ZERO_ERROR;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(st);
  if (U_SUCCESS(st)) s = nfkc->normalize(s, st);
  icu::UnicodeString t;
  bool gap = false;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    if (is_invisible_in_name(uint32_t(c))) continue;
    if (is_gap_in_name(uint32_t(c))) {
      gap = true;
      continue;
    }
    if (gap && !t.isEmpty()) t.append(UChar32(' '));
    gap = false;
    t.append(c);
  }
  // t is copied twice so the two keys differ only in whether a skeleton is taken before folding.
  icu::UnicodeString folded(t), cased = skeleton(t);
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  cased.foldCase(U_FOLD_CASE_DEFAULT);
  return {utf8(skeleton(folded)), utf8(skeleton(cased))};
}

size_t name_lead_blank(std::string_view name) {
  const auto n = int32_t(name.size());
  int32_t i = 0;
  while (i < n) {
    int32_t j = i;
    UChar32 c;
    U8_NEXT(name.data(), j, n, c);
    // A byte that does not decode makes c negative and ends the scan, so the count covers only
    // decodable leading characters.
    if (c < 0 || !(is_invisible_in_name(uint32_t(c)) || is_gap_in_name(uint32_t(c)))) break;
    i = j;
  }
  return size_t(i);
}

std::string drop_bidi_controls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto n = int32_t(name.size());
  for (int32_t i = 0; i < n;) {
    int32_t j = i;
    UChar32 c;
    U8_NEXT(name.data(), j, n, c);
    // bytes that are not UTF-8 go through as they are
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) out.append(name.data() + i, size_t(j - i));
    i = j;
  }
  return out;
}
