// Units (row-label) columns and the conversion dispatcher: the pair of
// types chooses the pairwise conversions.  A units column stands first,
// right after the row-label column, and counts in the sheet's
// label_columns; a sheet holds at most one.
#include "import/convert.h"

namespace ostrel::q7s {

namespace {

namespace ct = column_type;

// Changes the type of a column, directly or through an intermediate type. convert_column picks the
// route from the pair of types and calls the pairwise conversions, two in a row where no direct
// one exists. Turning a column into units also moves it to position 1 and raises label_columns;
// turning it back lowers the count, so the two must stay paired.
bool to_units(Column* c, int32_t from, int32_t units, int32_t format) {
  if (c == nullptr || c->sheet == nullptr || c->type != from || c->sheet->label_columns >= 2) return false;
  Sheet* s = c->sheet;
  if (c->position != 1) {
    auto& cols = s->columns;
    const auto at = cols.begin() + c->position;
    // The pointer is moved out before its slot is erased, so the column object survives and c
    // stays valid. Position 3 of L, A, B, C gives L, C, A, B.
    std::unique_ptr<Column> moved = std::move(*at);
    cols.erase(at);
    cols.insert(cols.begin() + 1, std::move(moved));
    renumber_columns(s);
  }
  c->type = units;
  c->format = format;
  ++s->label_columns;
  return true;
}

// The column keeps its place and its contents; only the type and the label count change.
bool from_units(Column* c, int32_t units, int32_t to) {
  if (c == nullptr || c->sheet == nullptr || c->type != units) return false;
  c->type = to;
  --c->sheet->label_columns;
  return true;
}

bool is_variate_like(int32_t type) {
  return type == ct::kScalar || type == ct::kVariate || type == ct::kMatrix || type == ct::kTable;
}

}  // namespace

bool convert_variate_to_units(Column* c) {
  return to_units(c, ct::kVariate, ct::kUnitsVariate, number_format::kGeneral);
}
bool convert_text_to_units(Column* c) { return to_units(c, ct::kText, ct::kUnitsText, number_format::kShortest); }
bool convert_units_to_variate(Column* c) { return from_units(c, ct::kUnitsVariate, ct::kVariate); }
bool convert_units_to_text(Column* c) { return from_units(c, ct::kUnitsText, ct::kText); }

// Nothing is returned: a refused or unsupported request can be told only from the column's type
// afterwards. case_blind and strip_blanks matter only when a text becomes a factor.
void convert_column(Column* c, int32_t from, int32_t to, bool case_blind, bool strip_blanks) {
  if (c == nullptr || c->sheet == nullptr || c->sheet->locked || c->protected_word != 0 || from == to) return;
  // Checked before two-step routes start, since otherwise the first step would change the column
  // and the second would then refuse it.
  const bool units_free = c->sheet->label_columns < 2;
  if (is_variate_like(from)) {
    // The conversions below start from a variate, so the other number types are relabelled first.
    // A request for kVariate is thereby complete and falls through to default.
    if (c->type == ct::kScalar || c->type == ct::kMatrix || c->type == ct::kTable) c->type = ct::kVariate;
    switch (to) {
      case ct::kFactor: convert_variate_to_factor(c, true); break;
      case ct::kText: convert_variate_to_text(c); break;
      case ct::kMatrix:
      case ct::kTable:
        if (c->type == ct::kVariate) c->type = to;
        break;
      case ct::kUnitsVariate:
        if (units_free) convert_variate_to_units(c);
        break;
      default: break;
    }
    return;
  }
  switch (from) {
    case ct::kFactor:
      if (to == ct::kText) {
        convert_factor_to_text(c);
      } else if (to == ct::kVariate) {
        // The flag is true only if the factor is displayed by something other than its level
        // numbers and level values exist.
        convert_factor_to_variate(c, c->factor_display != 0 && !c->level_values.empty());
      } else if (to == ct::kUnitsText && units_free) {
        // The second step runs only if the first succeeded.
        if (convert_factor_to_text(c)) convert_text_to_units(c);
      } else if (to == ct::kUnitsVariate && units_free) {
        if (convert_factor_to_variate(c, false)) convert_variate_to_units(c);
      }
      return;
    case ct::kText:
      if (to == ct::kFactor) convert_text_to_factor(c, case_blind, strip_blanks);
      else if (to == ct::kVariate) convert_text_to_variate(c);
      else if (to == ct::kUnitsText && units_free) convert_text_to_units(c);
      else if (to == ct::kUnitsVariate && units_free && convert_text_to_variate(c)) convert_variate_to_units(c);
      return;
    case ct::kUnitsVariate:
      // Going back to a variate first releases the label column; for a target of kVariate that is
      // the whole job.
      if (!convert_units_to_variate(c)) return;
      if (to == ct::kFactor) convert_variate_to_factor(c, true);
      else if (to == ct::kText) convert_variate_to_text(c);
      return;
    case ct::kUnitsText:
      if (!convert_units_to_text(c)) return;
      if (to == ct::kFactor) convert_text_to_factor(c, case_blind, strip_blanks);
      else if (to == ct::kVariate) convert_text_to_variate(c);
      return;
    default: return;
  }
}

}  // namespace ostrel::q7s
