// Factor level helpers and level order lists.
#include "import/levels.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "import/convert.h"
#include "import/dates.h"

namespace ostrel::q7s {

namespace {

// Gives factors default labels or level values, adds levels, and applies a level order list. For a
// list, q7s_reorder_levels_from_list decides whether it holds texts or numbers, splits it with
// order_list_items and adds levels when the item count differs from the factor's. It then either
// names the levels by position or matches items to levels and passes the resulting order to
// q7s_factor_reorder. The default helpers need a factor that belongs to a sheet, which this test
// checks.
bool is_factor_of_sheet(const Column* c) {
  return c != nullptr && c->type == column_type::kFactor && c->sheet != nullptr;
}

// Labels are cut by this when stored and list items when compared, so an overlong item still
// matches the label it once made.
std::string head40(std::string_view t) { return utf8_head(t, 40); }

// The number an item reads as: something consumed and no range error.
bool item_number(const std::string& item, double& v) {
  if (item.empty()) return false;
  // strtod sets errno on a range error but does not clear it, so a value left by an earlier call
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  v = std::strtod(item.c_str(), &end);
  return end != item.c_str() && errno == 0 && std::isfinite(v);
}

std::string whole_text(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.12g", v);
  return b;
}

}  // namespace

// Level values are written out in the column's own format, so the labels must be made before the
// format is reset below. Levels without a value get their number: with three levels and two values
// the third label is "3".
bool q7s_fac_default_labels(Column* c) {
  if (!is_factor_of_sheet(c)) return false;
  const auto n = static_cast<std::size_t>(std::max<int64_t>(c->nlevels, 0));
  std::vector<std::string> labels(n);
  // write_num is not passed the date settings, so they are put into the shared state, where they
  // stay after the return.
  if (!c->level_values.empty() && c->format == number_format::kDate) {
    q7s_state.date_format = c->date_format;
    q7s_state.gregorian = c->date_base;
  }
  for (std::size_t i = 0; i < n; ++i) {
    labels[i] = i < c->level_values.size()
                    ? head40(write_num(c->level_values[i], c->format, c->decimals, c->sheet->missing))
                    : std::to_string(i + 1);
  }
  c->labels = std::move(labels);
  c->label_width = 0;
  for (const std::string& l : c->labels)
    c->label_width = std::max<int64_t>(c->label_width, static_cast<int64_t>(l.size()));
  c->factor_display = 2;
  c->format = number_format::kShortest;
  return true;
}

// Levels not covered by `values`, or all of them when it is null, get 1, 2, 3 and so on. `values`
// must not point at the column's own level_values, which are overwritten with zeros first.
bool q7s_fac_default_levels(Column* c, const std::vector<double>* values) {
  if (!is_factor_of_sheet(c)) return false;
  const auto n = static_cast<std::size_t>(std::max<int64_t>(c->nlevels, 0));
  c->level_values.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    c->level_values[i] = values != nullptr && i < values->size() ? (*values)[i] : static_cast<double>(i + 1);
  c->factor_display = 1;
  c->format = number_format::kGeneral;
  return true;
}

int64_t q7s_add_new_factor_item(Column* c, const std::string& text, bool is_value) {
  if (c == nullptr || c->type != column_type::kFactor) return 0;
  int64_t m = c->nlevels + 1;
  if (!c->labels.empty()) {
    // Brings the list to the old level count first, so the new label lands at the index of the new
    // level.
    c->labels.resize(static_cast<std::size_t>(m - 1));
    c->labels.push_back(head40(text));
    c->label_width = std::max<int64_t>(c->label_width, static_cast<int64_t>(c->labels.back().size()));
  } else if (!c->level_values.empty()) {
    c->level_values.resize(static_cast<std::size_t>(m - 1));
    c->level_values.push_back(is_value ? std::atof(text.c_str()) : static_cast<double>(m));
  } else {
    // With neither labels nor values a level is only a number, and the count may jump to it:
    // adding "7" to 3 levels gives 7, while "2" or "250" gives 4.
    const long v = std::atol(text.c_str());
    if (v > m && v <= 200) m = v;
  }
  c->nlevels = m;
  return m;
}

// Blanks around an item are dropped, but those inside quotes are kept, and a doubled quote stands
// for one. The input 'a, b' ,c) gives "a, b" and "c". A quote that does not start the item is an
// ordinary character.
std::vector<std::string> order_list_items(std::string_view list) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false, at_start = true;
  std::size_t kept = 0;  // characters of the item that blanks are never trimmed from (quoted ones)
  std::size_t i = 0;
  const auto finish = [&]() {
    while (item.size() > kept && item.back() == ' ') item.pop_back();
    items.push_back(item);
    item.clear();
    kept = 0;
    at_start = true;
  };
  for (; i < list.size(); ++i) {
    const char ch = list[i];
    if (quoted) {
      if (ch == '\'') {
        if (i + 1 < list.size() && list[i + 1] == '\'') {
          item += '\'';
          ++i;
        } else {
          quoted = false;
          kept = item.size();
        }
      } else {
        item += ch;
      }
      continue;
    }
    if (ch == ',') {
      finish();
      continue;
    }
    if (ch == ')') break;
    if (at_start && ch == ' ') continue;
    if (at_start && ch == '\'') {
      quoted = true;
      at_start = false;
      continue;
    }
    at_start = false;
    item += ch;
  }
  // The last item has no comma after it and is closed here, so an empty list still gives one empty
  // item.
  finish();
  return items;
}

bool q7s_reorder_levels_from_list(Column* c, std::string order) {
  if (c == nullptr || c->type != column_type::kFactor || c->nlevels < 2 || order.size() < 2) return false;
  std::size_t p = 1;
  bool text_mode = false;
  if (order[p] == 'T' || order[p] == 't') {
    text_mode = true;
    ++p;
  } else {
    // Without a "T", one character that cannot belong to a number list makes it a text list.
    text_mode = order.find_first_not_of("(0123456789.+-eE, )", p) != std::string::npos;
  }
  if (p < order.size() && order[p] == '(') ++p;
  while (p < order.size() && order[p] == ' ') ++p;
  const std::vector<std::string> items = order_list_items(std::string_view(order).substr(p));
  const auto count = static_cast<int64_t>(items.size());
  const auto has_value = [c](double v) {
    return std::find(c->level_values.begin(), c->level_values.end(), v) != c->level_values.end();
  };
  const auto has_label = [c](const std::string& l) {
    return std::find(c->labels.begin(), c->labels.end(), l) != c->labels.end();
  };

  if (count != c->nlevels) {
    if (text_mode && !c->labels.empty()) {
      // has_label looks at the labels as they grow, so a new item that is repeated in the list is
      // added once. With labels low and high, the list (low,medium,high) adds medium as the third
      // level.
      for (const std::string& it : items)
        if (!has_label(head40(it))) q7s_add_new_factor_item(c, it, false);
    } else if (text_mode && !c->level_values.empty()) {
      for (int64_t q = c->nlevels + 1; q <= count; ++q) {
        // Starts at the level's own number and moves up past values in use: with values 1, 2 and
        // 4, the fourth level gets 5.
        double v = static_cast<double>(q);
        while (has_value(v)) v += 1;
        q7s_add_new_factor_item(c, whole_text(v), true);
      }
    } else if (!text_mode && !c->labels.empty()) {
      for (int64_t q = c->nlevels + 1; q <= count; ++q) {
        double v = static_cast<double>(q);
        while (has_label(whole_text(v))) v += 1;
        q7s_add_new_factor_item(c, whole_text(v), false);
      }
    } else if (!text_mode && !c->level_values.empty()) {
      for (const std::string& it : items) {
        double v = 0;
        if (item_number(it, v) && !has_value(v)) q7s_add_new_factor_item(c, it, true);
      }
    } else {
      c->nlevels = std::max(c->nlevels, count);
    }
  }
  const int64_t n = c->nlevels;
  // Here the list names the levels instead of ordering them: the first item labels level 1, and so
  // on. An empty item leaves the default label.
  if (text_mode && c->labels.empty()) {
    if (!q7s_fac_default_labels(c)) return false;
    for (std::size_t i = 0; i < items.size() && i < c->labels.size(); ++i)
      if (!items[i].empty()) c->labels[i] = head40(items[i]);
    c->label_width = 0;
    for (const std::string& l : c->labels)
      c->label_width = std::max<int64_t>(c->label_width, static_cast<int64_t>(l.size()));
    return true;
  }
  if (!text_mode && c->level_values.empty()) {
    if (!q7s_fac_default_levels(c, nullptr)) return false;
    if (!c->labels.empty()) c->factor_display = 2;  // labels stay what the factor shows
    // A number that is not a level number from 1 to n shows that the items are values. For 3
    // levels, (10,20,30) sets the level values in place, while (3,1,2) goes on to the reordering.
    bool level_numbers = true;
    for (const std::string& it : items) {
      double v = 0;
      if (item_number(it, v) && !(v == std::floor(v) && v >= 1 && v <= static_cast<double>(n))) level_numbers = false;
    }
    if (!level_numbers) {
      for (std::size_t i = 0; i < items.size() && i < c->level_values.size(); ++i) {
        double v = 0;
        if (item_number(items[i], v)) c->level_values[i] = v;
      }
      return true;
    }
  }
  // Holds old level indices from 0 in their new order: (3,1,2) gives 2, 0, 1.
  std::vector<int64_t> new_order;
  std::vector<bool> placed(static_cast<std::size_t>(n), false);
  for (const std::string& it : items) {
    double v = 0;
    const bool number = !text_mode && item_number(it, v);
    for (int64_t k = 0; k < n && static_cast<int64_t>(new_order.size()) < n; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      const bool match = text_mode ? (kk < c->labels.size() && c->labels[kk] == head40(it))
                                   : (number && kk < c->level_values.size() && c->level_values[kk] == v);
      if (match) {
        new_order.push_back(k);
        placed[kk] = true;
      }
    }
  }
  // Levels the list leaves out follow in their old order, so (3,1) on levels 1 to 4 gives 2, 0, 1,
  // 3.
  for (int64_t k = 0; k < n; ++k)
    if (!placed[static_cast<std::size_t>(k)]) new_order.push_back(k);
  return q7s_factor_reorder(c, new_order);
}

}  // namespace ostrel::q7s
