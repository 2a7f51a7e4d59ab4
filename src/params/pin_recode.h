// Component names in a function line replaced by component numbers.
#pragma once
#include <string>

#include "params/vc_table.h"

namespace ostrel {

// The notice written before the first line that is skipped.
void write_darovado_notice(const PvcSinks& out, const std::string& line);

// Replaces each component name after the label of `line` (from the first
// blank at or after column 4) by its number, a term name by its range
// first:last and name[b] or name[a:b] by the numbers of the term's b-th or
// a-th to b-th components.  Returns false (its messages written) when a
// name matches no component or a subscript is unusable.
bool recode(std::string& line, VcTable& t, const PvcSinks& out);

}  // namespace ostrel
