#include "base/namekey.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

namespace {

bool dropped(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(c) == U_FORMAT_CHAR; }

const USpoofChecker* checker() {
  // read-only once made, which ICU allows from many threads
  static const USpoofChecker* sc = [] {
    UErrorCode st = U_ZERO_ERROR;
    USpoofChecker* c = uspoof_open(&st);
    return U_SUCCESS(st) ? c : nullptr;
  }();
  return sc;
}

}  // namespace

std::string name_key(std::string_view name) {
  UErrorCode st = U_ZERO_ERROR;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(st);
  if (U_SUCCESS(st)) s = nfkc->normalize(s, st);
  icu::UnicodeString t;
  bool gap = false;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    if (dropped(c)) continue;
    if (u_isUWhiteSpace(c)) {
      gap = true;
      continue;
    }
    if (gap && !t.isEmpty()) t.append(UChar32(' '));
    gap = false;
    t.append(c);
  }
  t.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  if (const USpoofChecker* sc = checker()) {
    icu::UnicodeString skel;
    st = U_ZERO_ERROR;
    uspoof_getSkeletonUnicodeString(sc, 0, t, skel, &st);
    if (U_SUCCESS(st)) t = skel;
  }
  t.toUTF8String(out);
  return out;
}
