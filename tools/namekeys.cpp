// Writes the tables the desk's chat-name check needs, taken from the ICU the back end links
// (ui-dist/lib/chat.js `nameKey` applies them as src/base/namekey.cpp applies ICU):
//   drop:  ranges of the characters a name's key ignores (`is_invisible_in_name`)
//   space: ranges of white space and of the blank-looking characters (`is_gap_in_name`)
//   fold:  code point -> its full case folding, where that differs
//   skel:  code point -> its confusables prototype (already in NFD), where that differs; only
//          for code points that survive NFD, the form the skeleton is looked up in
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/uversion.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "base/namekey.h"

namespace {

std::string js_string(const icu::UnicodeString& s) {
  std::string out = "\"";
  for (int32_t i = 0; i < s.length(); ++i) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", unsigned(s.charAt(i)));
    out += buf;
  }
  return out + "\"";
}

std::string ranges(const std::function<bool(UChar32)>& in) {
  std::string out = "[";
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (!in(c)) continue;
    UChar32 e = c;
    while (e < 0x10FFFF && in(e + 1)) ++e;
    if (out.size() > 1) out += ",";
    out += "[" + std::to_string(c) + "," + std::to_string(e) + "]";
    c = e;
  }
  return out + "]";
}

bool is_surrogate(UChar32 c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: namekeys OUT.js\n";
    return 2;
  }
  UErrorCode st = U_ZERO_ERROR;
  USpoofChecker* sc = uspoof_open(&st);
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
  if (U_FAILURE(st)) {
    std::cerr << "namekeys: ICU: " << u_errorName(st) << "\n";
    return 1;
  }
  std::string fold = "{", skel = "{";
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    const icu::UnicodeString one(c);
    icu::UnicodeString f(one);
    f.foldCase(U_FOLD_CASE_DEFAULT);
    if (f != one) fold += (fold.size() > 1 ? "," : "") + std::to_string(c) + ":" + js_string(f);
    st = U_ZERO_ERROR;
    if (nfd->normalize(one, st) != one || U_FAILURE(st)) continue;
    icu::UnicodeString k;
    uspoof_getSkeletonUnicodeString(sc, 0, one, k, &st);
    if (U_SUCCESS(st) && k != one) skel += (skel.size() > 1 ? "," : "") + std::to_string(c) + ":" + js_string(k);
  }
  fold += "}";
  skel += "}";
  UVersionInfo uv;
  u_getUnicodeVersion(uv);
  char version[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(uv, version);

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "/* Generated at build time by tools/namekeys.cpp from ICU " U_ICU_VERSION " (Unicode " << version
      << "): the tables of the chat-name key. */\n"
      << "var ChatNameKeys = {\"drop\":"
      << ranges([](UChar32 c) { return is_invisible_in_name(uint32_t(c)); }) << ",\n\"space\":"
      << ranges([](UChar32 c) { return is_gap_in_name(uint32_t(c)); }) << ",\n\"fold\":" << fold
      << ",\n\"skel\":" << skel << "};\n"
      << "if (typeof module !== 'undefined' && module.exports) module.exports = ChatNameKeys;\n";
  uspoof_close(sc);
  return out.good() ? 0 : 1;
}
