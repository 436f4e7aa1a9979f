#pragma once
// Chat names compared the way people read them, so a look-alike cannot pass for someone else.
#include <cstdint>
#include <string>
#include <string_view>

// Characters that show as a gap though no Unicode property calls them white space (braille
// blank, the Hangul fillers): counted as spaces in a name.
bool is_blank_looking(uint32_t cp);
// White space and the blank-looking characters: a gap in a name.
bool is_gap_in_name(uint32_t cp);
// Characters a name's key ignores: default-ignorable and format characters (zero-width
// spaces and joiners, bidi controls, variation selectors), the blank-looking ones excepted.
bool is_invisible_in_name(uint32_t cp);

// The comparison keys of a name (UTF-8). Both start alike: compatibility-normalised (NFKC),
// invisible characters dropped, every run of white space or blank-looking characters one space
// (none at the ends). `folded` is then the confusables skeleton (UTS #39) of the case-folded
// text; `cased` is the skeleton taken before folding, folded, and its skeleton again, so that a
// capital I meets the l it looks like before folding makes it an i. Two names read alike when
// either key is equal. The desk's own check (ui-dist/js/sharing/chat.js `nameKey`) applies the
// same steps with tables that tools/namekeys.cpp takes from the same ICU.
struct NameKeys {
  std::string folded, cased;
  bool empty() const { return folded.empty(); }
  bool alike(const NameKeys& o) const { return !empty() && (folded == o.folded || cased == o.cased); }
};
NameKeys name_keys(std::string_view name);

// The name without the invisible, white-space and blank-looking characters at its start, in bytes.
size_t name_lead_blank(std::string_view name);

// The name without bidi controls (Unicode's Bidi_Control: the marks U+200E, U+200F and U+061C,
// the embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069): a name is shown as it was typed,
// and nothing in it turns round what follows it.
std::string drop_bidi_controls(std::string_view name);
