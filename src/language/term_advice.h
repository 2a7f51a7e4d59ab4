// What to write instead of a model term that the model line cannot read:
// the nearest field name for a misspelt one, the "!r" form for a random
// term written as an R formula ("(1|a:b)").
#pragma once
#include <string>
#include <string_view>

#include "shared/state/facode.h"

namespace ostrel {

// The number of single-character insertions, deletions and replacements
// that turn `a` into `b` (letters compared without case).
int edit_distance(std::string_view a, std::string_view b);

// The advice for `term` (as the model line holds it, after ":" became
// "."), or "" when there is none: for "(1|a.b)", that random terms follow
// "!r" as "a.b"; for a term one of whose parts is no field, the nearest
// field name, or the fields of the job when none is near.
std::string unknown_term_advice(const facode_t& facode, std::string_view term);

}  // namespace ostrel
