// Column type conversions in place and the factor-level machinery they
// share: building levels and labels, sorting labels alphabetically or in
// the natural order of compass points, day and month names, and
// renumbering a factor's cells when its levels are put in a new order.
// Each conversion returns true when it converted and false, changing
// nothing, when the column is not of the type it converts from.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/sheet.h"
#include "import/utf8.h"

namespace ostrel::q7s {

bool convert_variate_to_factor(Column* c, bool distinct_values);
bool convert_text_to_factor(Column* c, bool case_blind, bool strip_blanks);
bool convert_text_to_variate(Column* c);
bool convert_variate_to_text(Column* c);
bool convert_factor_to_text(Column* c);
bool convert_factor_to_variate(Column* c, bool use_level_values);

// Units columns: a variate or text becomes the sheet's units column (moved
// to position 1; refused when the sheet has one already), and back.
bool convert_variate_to_units(Column* c);
bool convert_text_to_units(Column* c);
bool convert_units_to_variate(Column* c);
bool convert_units_to_text(Column* c);

// Converts a column of type `from` to type `to` through the conversions
// above; nothing for a locked sheet, a protected column or a pair without
// a conversion.
void convert_column(Column* c, int32_t from, int32_t to, bool case_blind, bool strip_blanks);

// Label kinds: 0 compass points, 1 day names, 2 short month names, 3 month names.
bool q7s_fac_labels_of_type(const Column* c, int kind);
bool q7s_fac_sort_labels(Column* c, int kind);
// order[k] is the old position (0-based) of the new level k.
bool q7s_factor_reorder(Column* c, const std::vector<int64_t>& order);

// The warnings file, opened (created afresh, never through a link) on
// first use, with the text-to-number header unless `header` is false;
// null when it cannot be made.
std::FILE* q7s_open_warnings(bool header = true);

}  // namespace ostrel::q7s
