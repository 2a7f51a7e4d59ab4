// Default print widths of columns, worked out from what the cells hold
// when a reader has made a column.
#include <algorithm>
#include <cmath>

#include "import/dates.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

int64_t length_of(const std::string& text) { return static_cast<int64_t>(text.size()); }

// Content width of a factor by how its levels are shown.
int64_t factor_width(Column* c, double missing) {
  switch (c->factor_display) {
    case 0:
      // Level numbers: one more than the digits of the largest level.
      return static_cast<int64_t>(std::ceil(std::log10(static_cast<double>(std::max<int64_t>(c->nlevels, 0)) + 1))) + 1;
    case 1: {
      int64_t w = 0;
      for (const double v : c->level_values) w = std::max(w, length_of(write_num(v, c->format, c->decimals, missing)));
      return w;
    }
    case 2: {
      int64_t w = 0;
      for (const std::string& l : c->labels) w = std::max(w, length_of(l));
      c->label_width = w;
      return w;
    }
    default: return 2;
  }
}

}  // namespace

int64_t q7s_set_default_column_width(Column* c) {
  if (c == nullptr) return 0;
  const double missing = c->sheet != nullptr ? c->sheet->missing : q7s_missing;
  if (c->format == number_format::kDate) {
    // Dates are written in the column's own base and format.
    q7s_state.gregorian = c->date_base;
    q7s_state.date_format = c->date_format;
  }
  int64_t w = 2;
  if (c->type == column_type::kFactor) {
    w = std::max(w, factor_width(c, missing));
  } else if (is_text_type(c->type)) {
    int64_t widest = 0;
    for (const std::string& t : c->texts) widest = std::max(widest, length_of(t));
    c->nlevels = widest;
    w = std::max(w, widest);
  } else {
    // The text of every value, a missing one written "*", grows as needed.
    for (const double v : c->numbers) w = std::max(w, length_of(write_num(v, c->format, c->decimals, missing)));
  }
  const int64_t name_length = std::min<int64_t>(length_of(c->name), 11);
  c->width = name_length < w ? w + 1 : name_length + 1;
  return c->width;
}

}  // namespace ostrel::q7s
