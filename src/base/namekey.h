#pragma once
// Chat names compared the way people read them, so a look-alike cannot pass for someone else.
#include <string>
#include <string_view>

// The comparison key of a name (UTF-8): compatibility-normalised (NFKC), default-ignorable and
// format characters dropped, every run of white space one space (none at the ends), case
// folded, then the confusables skeleton (UTS #39) of the result. Two names read alike when
// their keys are equal. The desk's own check (ui-dist/lib/chat.js `nameKey`) applies the same
// steps with tables that tools/namekeys.cpp takes from the same ICU.
std::string name_key(std::string_view name);
