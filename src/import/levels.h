// Factor level helpers: default labels and level values, adding a level,
// and level order lists ("!(3,1,2)", "!T(low,medium,high)") that name the
// order or the labels of a factor's levels.
#pragma once
#include <string>
#include <vector>

#include "import/sheet.h"

namespace ostrel::q7s {

bool q7s_fac_default_labels(Column* c);
bool q7s_fac_default_levels(Column* c, const std::vector<double>* values);
// The factor's new level count, 0 when refused.
int64_t q7s_add_new_factor_item(Column* c, const std::string& text, bool is_value);
bool q7s_reorder_levels_from_list(Column* c, std::string order);
// The items of an order list (after the "!", the "T" and the "(").
std::vector<std::string> order_list_items(std::string_view list);

}  // namespace ostrel::q7s
