// Cuts a file or program name out of a qualifier line ("!OWN name",
// "!PIN name", "!FOLDER name").
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// `text` starts at the qualifier word.  The word runs to the first blank.
// When the next 11 characters are blank, or the first non-blank character
// is "!" (the next qualifier) or ",", no name is given and `name` keeps its
// value.  Otherwise the name is a quoted text up to its closing quote (to
// the end of the text when there is none), or the word up to the next
// blank without one trailing comma; it is copied into `name`, blank-padded
// or cut.  What was read (the qualifier word and the name, or the word and
// the blanks or "," after it) is blanked in `text`.  Always returns 0.
int32_t aigetown(std::span<char> text, std::span<char> name);

}  // namespace ostrel
