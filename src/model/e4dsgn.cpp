// The design formation pass: the record loop, the response of every trait,
// weights, missing responses and missing design values, the tidying of a
// row and the summary written to the report.
#include "model/e4dsgn.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/record_store.h"
#include "model/e4dsgn_pass.h"
#include "shared/state/smllcm.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/progress.h"

namespace ostrel {

namespace design_pass {

// Turns stored data records into sparse design rows, one for each trait whose response and design
// values allow it. aidsgn hides void terms, fetches a record at a time and hands each trait to
// analysis_record, which derives the response, opens the row, lets term_entries add the design
// entries, then settles missing values and tidies the row. The Pass carries the current record,
// trait and running counts between these steps. A failure sets its stop flag, which ends both
// loops. Only a pass that ran to the end has its level counts checked and its missing values
// reported.
int64_t int_part(double v) {
  constexpr double kLimit = 1.0e15;
  // NaN and very large values are settled before the cast, because converting a double that does
  // not fit the integer type is undefined.
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return static_cast<int64_t>(kLimit);
  if (v <= -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(v);
}

double Pass::field(int64_t position) const {
  // Position 0 stands for the trait number, so a term can use the trait like a data field. A
  // position outside the record reads as missing instead of faulting.
  if (position == 0) return static_cast<double>(trait);
  if (!position_ok(position)) return kMissing;
  return static_cast<std::size_t>(position) < fields.size() ? fields[static_cast<std::size_t>(position)] : kMissing;
}

namespace {

int32_t status_word(int64_t v) {
  // The lower bound of 1 keeps a failure status from being zero, for instance when a pass fails
  // before its first row and the row count is still 0.
  return static_cast<int32_t>(std::clamp<int64_t>(v, 1, std::numeric_limits<int32_t>::max()));
}

// The name of the column whose fields include record position f.
std::string field_name(const Pass& p, int32_t f) {
  // The first column in table order that covers f gives the name. An offset of 4 with 3 fields
  // covers positions 5, 6 and 7; an empty name comes back when no column matches.
  for (int32_t c = 1; c <= p.st.columns.columns.count(); ++c) {
    const ColumnView col = p.column(c);
    const int32_t fc = col.field_count();
    const int32_t w3 = col.field_offset();
    if (fc >= 1 && w3 < f && f <= w3 + fc) return std::string(p.st.columns.columns.name(c).trimmed());
  }
  return {};
}

}  // namespace

// Replaces whatever outcome was held before, unlike fail_keep_text. The stop flag makes the record
// and trait loops of aidsgn end at their next test.
void Pass::fail(int64_t status, const std::string& step_text) {
  st.run.job_status = status_word(status);
  outcome = Status::failure(step_text);
  stop = Stop::kFailed;
}

void Pass::fail_keep_text(int64_t status) {
  st.run.job_status = status_word(status);
  // A failure already recorded keeps its text; a bare failure is stored just when the outcome is
  // still good.
  if (outcome.ok()) outcome = Status::failure();
  stop = Stop::kFailed;
}

void Pass::missaction(int32_t position) {
  if (term_missing_closed) return;
  if (in.submodel_setting == 0 && term_submodel_code == 1) return;
  // The count goes on rising past the four positions the list can hold, so it is capped before it
  // is used as a bound: a count of 6 still searches 4 slots.
  const int32_t kept = std::min<int32_t>(term_missing_count, 4);
  for (int32_t i = 0; i < kept; ++i)
    if (term_missing[static_cast<std::size_t>(i)] == position) return;
  // With a mode of 0 or above, a missing design value in a row whose response is missing too
  // raises this flag and is left out of the term's count. A negative mode counts it like any
  // other.
  if (response_missing && in.missing_value_mode >= 0) {
    missing_with_response = true;
    return;
  }
  ++term_missing_count;
  if (term_missing_count <= 4) term_missing[static_cast<std::size_t>(term_missing_count - 1)] = position;
  // Mode 0 ends in a failure in write_summary, so the record and field are named here as they are
  // met, but just when the screen channel is the log.
  if (in.screen_channel == channel::kLog && in.missing_value_mode == 0)
    fio::write(in.screen_channel, "(A,I8,A,I4,2X,A)", " Missing Value in Design: record", record, " Field", position,
               field_name(*this, position));
}

namespace {

constexpr double kTwoPi = 6.2831854820251465;  // twice the single-precision pi

// The response of trait t derived from the record value y by the function
// of the response column.  A derivation out of range gives the missing
// code; an invalid "pow(" argument also counts.
double derive_response(Pass& p, int32_t column, double y) {
  const ColumnView code = p.column(column);
  const double a = code.real_argument();
  const int32_t t = p.trait;
  const bool missing = y == kMissing;
  const int32_t kind = code.kind();
  switch (kind) {
    case column_kind::kLin:
      // Several traits whose first and last response columns agree share one category variate, and
      // trait t gets an indicator of category t. With three traits, y = 2 gives 0, 1, 0; a missing
      // y gives 0 for each trait, not the missing code.
      if (p.trait_count > 1 && !p.in.response_column.empty() &&
          p.in.response_column.front() == p.in.response_column.back())
        return (!missing && y == static_cast<double>(t)) ? 1.0 : 0.0;
      return y;
    case column_kind::kSubset:
      if (code.field_count() >= 2) {
        int64_t pos;
        if (code.value_list_base() == 0) {
          // No list: the value count names the field.
          pos = code.input_field(code.value_count());
        } else {
          // Trait t takes the field named by list value t; the list has
          // |value count| values (negated when they are not ascending).
          const int64_t listed = std::abs(static_cast<int64_t>(code.value_count()));
          const int64_t q = static_cast<int64_t>(code.value_list_base()) + t;
          // Both the list length and the workspace end are tested before the list value is read,
          // so a trait with no list value gets a missing response.
          if (t < 1 || t > listed || q < 1 || q > p.ws.lenx()) return kMissing;
          // List values number the fields within the column, so they are added to its offset:
          // offset 4 and list value 3 read record position 7.
          pos = code.field_offset() + int_part(p.ws.x(q));
        }
        return p.position_ok(pos) ? p.field(pos) : kMissing;
      }
      return y;
    case column_kind::kGroup:
      if (p.trait_count > 1) {
        const int64_t start = static_cast<int64_t>(code.value_list_base()) + 1;
        const int64_t n = code.value_count();
        // An empty group map, or one that runs outside the workspace, gives 0 and not the missing
        // code.
        if (n < 1 || start < 1 || start + n - 1 > p.ws.lenx()) return 0.0;
        const std::span<const double> map(&p.ws.x(start), static_cast<std::size_t>(n));
        // The response is an indicator: 1 for the trait whose number equals the group that y maps
        // to, 0 for the others.
        return groupfac(y, map, n) == t ? 1.0 : 0.0;
      }
      return y;
    case column_kind::kPower: {
      if (missing) return kMissing;
      const double w = y + a;
      // The power is held in thousandths, so 500 means a square root. The codes 1000, 2000 and
      // 3000 are handled apart by multiplication, which also lets a negative base through.
      const int32_t pw = code.power_code();
      if (pw == 1000) return w;
      if (pw == 2000) return w * w;
      if (pw == 3000) return w * w * w;
      const double tiny = sp(1e-8f);
      if (w > tiny) return std::pow(w, static_cast<double>(static_cast<float>(pw) * 0.001f));
      // A base within 1e-8 of zero counts as zero and gives 0. Beyond that on the negative side
      // the power is refused, counted for the report and returned as missing.
      if (w > -tiny) return 0.0;
      ++p.invalid_pow;
      return kMissing;
    }
    case column_kind::kAt: return std::fabs(y - static_cast<double>(code.level())) < 1e-8 ? 1.0 : 0.0;
    case column_kind::kAbs: return missing ? kMissing : std::fabs(y);
    default: break;
  }
  // This test relies on the kind numbers from kLessThan to kSin being one unbroken range. A kind
  // inside it without a case below falls out of the switch and returns y unchanged.
  if (kind >= column_kind::kLessThan && kind <= column_kind::kSin) {
    if (missing) return kMissing;
    const double w = y + a;
    switch (kind) {
      // Here a is the period and not a shift: with a = 12, y = 3 gives the sine of a quarter turn,
      // about 1.
      case column_kind::kSin: return std::sin(kTwoPi * y / a);
      case column_kind::kCos: return std::cos(kTwoPi * y / a);
      case column_kind::kSqrt: return w < 0.0 ? kMissing : std::sqrt(w);
      // Exponents beyond 35 on either side become missing, so -40 gives the missing code and not a
      // value near zero.
      case column_kind::kExp: return std::fabs(w) > 35.0 ? kMissing : std::exp(w);
      case column_kind::kInverse: return w == 0.0 ? kMissing : 1.0 / w;
      case column_kind::kLog: return w <= 0.0 ? kMissing : std::log(w);
      // The two comparisons use y itself, not the shifted w, and are strict, so y equal to a gives
      // 0 in both.
      case column_kind::kGreaterThan: return y > a ? 1.0 : 0.0;
      case column_kind::kLessThan: return y < a ? 1.0 : 0.0;
      default: break;
    }
  }
  return y;
}

// Marks the model terms whose column tree holds an alias of nothing (an
// alias column with word 3 = 0): their field count becomes -1 so that the
// walk skips them.  Returns the (column, field count) pairs to restore.
std::vector<std::pair<int32_t, int32_t>> mark_void_terms(std::span<const int32_t> terms, facode_t& columns) {
  std::vector<std::pair<int32_t, int32_t>> marks;
  std::vector<int32_t> stack;
  for (const int32_t term : terms) {
    if (term < 1 || term > columns.columns.count()) continue;
    stack.assign(1, term);
    bool is_void = false;
    int32_t visited = 0;
    // The bound on visited ends the walk even if combination columns refer to one another in a
    // circle, which would otherwise keep the stack filled for ever.
    while (!stack.empty() && !is_void && visited <= columns.columns.count() + 1) {
      const int32_t x = stack.back();
      stack.pop_back();
      ++visited;
      if (x < 1 || x > columns.columns.count()) continue;
      const ColumnView code = table_column(columns, x);
      if (code.kind() == column_kind::kStructure && code.structure_factor() == 0) {
        is_void = true;
      } else if (code.is_combination() && code.right_column() > 0) {
        stack.push_back(code.left_column());
        stack.push_back(code.right_column());
      }
    }
    const ColumnView marked = table_column(columns, term);
    // A term listed twice is found at -1 the second time and is skipped, so the saved pair holds
    // the real field count and the restore cannot write -1 back.
    if (is_void && marked.field_count() != -1) {
      marks.emplace_back(term, marked.field_count());
      marked.set_field_count(-1);
    }
  }
  return marks;
}

// Takes the marks off, newest first. aidsgn calls it before each of its returns that follow the
// marking, so the column table gets its field counts back after a failed pass too.
void remove_void_marks(const std::vector<std::pair<int32_t, int32_t>>& marks, facode_t& columns) {
  for (auto it = marks.rbegin(); it != marks.rend(); ++it) table_column(columns, it->first).set_field_count(it->second);
}

// Sorts the row from position `first` to the last entry by equation
// (adjacent exchange, stepping back after each exchange) and merges
// entries of equal equation into one holding their sum.
void tidy_row(DesignRows& rows, int64_t first) {
  // The row must be the last one in the lists and hold at least its response entry. Equations 1,
  // 5, 3, 5 become 1, 3, 5, 5 here, and the merge below leaves 1, 3, 5. Entries of equal equation
  // are not exchanged, so they keep their order.
  for (int64_t p = first + 1; p <= rows.count;) {
    if (p > first && rows.equation(p - 1) > rows.equation(p)) {
      std::swap(rows.equation(p - 1), rows.equation(p));
      std::swap(rows.value(p - 1), rows.value(p));
      if (p > first + 1) --p;
    } else {
      ++p;
    }
  }
  int64_t out = first;
  for (int64_t p = first + 1; p <= rows.count; ++p) {
    if (rows.equation(p) == rows.equation(out)) {
      rows.value(out) += rows.value(p);
    } else {
      ++out;
      rows.equation(out) = rows.equation(p);
      rows.value(out) = rows.value(p);
    }
  }
  // Lowering the count frees the merged slots, and the next row starts directly after this one
  // because its row start is taken from this count.
  rows.count = out;
}

void report(const std::string& line) { fio::write_line(channel::kReport, line); }

std::string indented(int n, const std::string& text) { return std::string(static_cast<std::size_t>(n), ' ') + text; }

void write_summary(Pass& p) {
  const int32_t mode = p.in.missing_value_mode;
  if (p.any_missing_recorded) {
    const int32_t limit_columns = std::min(p.st.columns.columns.count(), p.in.record_length);
    const int32_t limit_fields = std::min(p.in.record_length, 100);
    int64_t total = 0;
    std::string names;
    for (int32_t c = 1; c <= limit_columns; ++c) {
      const int32_t fc = p.column(c).field_count();
      const int32_t first = p.column(c).first_input_field();
      if (fc < 1 || first < 1 || first > limit_fields) continue;
      // Every field of the column counts, not only its first: a column
      // missing only in a later field is listed too.
      int64_t column_total = 0;
      // Counts are kept for positions up to 200, the same limit analysis_record applies when it
      // adds to them.
      for (int32_t f = first; f < first + fc && f <= 200; ++f)
        column_total += p.missing_field_count[static_cast<std::size_t>(f)];
      if (column_total == 0) continue;
      total += column_total;
      std::string name(p.st.columns.columns.name(c).view().substr(0, 40));
      name.erase(name.find_last_not_of(' ') + 1);
      if (!names.empty()) names += ' ';
      names += name;
    }
    report(" Notice: " + std::to_string(total) + " missing value(s) detected in the design variables: " + names);
    if (p.missing_with_response) report(indented(9, "not counting instances where the response (Y) was also missing."));
    // The missing value mode decides the result: 0 fails the pass, a negative mode has dropped or
    // annulled the rows, a positive one has used zeros. Mode 0 fails here and not at the first
    // missing value, so that the total covers the whole data.
    if (mode == 0) {
      report(indented(9, "You must either insert the !MVINCLUDE qualifier"));
      report(indented(9, "for Ostrel to treat missing values as zeros"));
      report(indented(9, "or delete the records with these missing values (!MVREMOVE)."));
      p.fail(total, "Missing values in design variables/factors");
    } else if (mode < 0) {
      if (p.record_affected) {
        // This condition must match the one in analysis_record that chooses between annulling the
        // response and removing the row, or the report would describe the wrong action.
        if (p.in.mv_column == -1 && p.trait_count > 1) {
          report(indented(9, "The analysis records involved have been annulled by converting"));
          report(indented(9, "the response (Y) to a missing value."));
        } else {
          report(indented(9, "The analysis records involved have been excluded from analysis"));
          report(indented(9, "because !MVREMOVE was specified."));
        }
      }
    } else {
      report(indented(9, "They were treated as zeros."));
      if (p.covariate_missing) report(indented(9, "This may be reasonable if all covariates involved are centred."));
    }
    if (p.dropped_responses > 0) {
      report(" Notice: " + std::to_string(p.dropped_responses) + " analysis records were dropped because the");
      report(indented(20, "response variable was missing."));
    }
    if (p.uneven_drops > 0) {
      report(" Warning: Dropped records were not evenly distributed across the traits.");
      report(indented(10, "This will miss-align the residuals to any"));
      report(indented(20, "multivariate R structure that might be fitted. [" + std::to_string(p.uneven_drops) + "]"));
      if (p.dropped_responses > 0) {
        report(indented(10, "Include the model term \"mv\" to restore the balance by"));
        report(indented(20, "estimating these missing values."));
      }
    }
  } else if (p.missing_with_response) {
    report(" Warning:   Missing values were detected in the design variables");
    report(indented(10, "and were treated as zeros.  They were all associated with missing"));
    report(indented(10, "values in the response variable."));
  }
  if (p.invalid_pow > 0) {
    report(" Warning: In " + std::to_string(p.invalid_pow) + " instances the pow() terms have generaed");
    report(indented(10, "missing values which are treated as ZERO"));
  }
}

// After the last record: a "units" term that handed out more levels than
// it declared fails the pass (the warning on the report says why).
void check_units_counts(Pass& p) {
  for (const int32_t c : p.in.model_terms) {
    if (c < 1 || c > p.st.columns.columns.count()) continue;
    const ColumnView code = p.column(c);
    const int32_t size = code.size();
    if (code.kind() != column_kind::kUnits || code.level_counter() <= size) continue;
    // The loop goes on after a bad term so that each one is reported; the status ends up as the
    // column number of the last. The stop flag is not set, so write_summary still runs.
    p.st.run.job_status = c;
    if (p.outcome.ok()) p.outcome = Status::failure();
    report(" Warning: Error in number of levels declared for " + std::string(p.st.columns.columns.name(c).trimmed()));
    report(fio::format("(I15,A,I10,A)", size, " levels declared but", code.level_counter(), " are present"));
    report(indented(10, "Increase the number declared and rerun"));
  }
}

void debug_trace(Pass& p, int64_t response_position) {
  // Thins the trace on long runs: 1900 records give (1900 + 100) / 20 = 100, so records 1 to 9 and
  // then 100, 200 and so on qualify.
  const int64_t every = (p.in.data_record_count + 100) / 20;
  if (!(p.record <= 9 || (every > 0 && p.record % every == 0))) return;
  std::string line =
      " Record " + std::to_string(p.record) + " weight " + fio::format("(G12.5)", p.rows.weight(p.rows.row_count));
  for (int64_t q = response_position; q <= p.rows.count; ++q)
    line += " (" + std::to_string(p.rows.equation(q)) + "," + fio::format("(G12.5)", p.rows.value(q)) + ")";
  fio::write_line(p.in.screen_channel, line);
}

// One analysis record of data record p.record, trait p.trait.
void analysis_record(Pass& p) {
  const int32_t t = p.trait;
  const std::size_t ti = static_cast<std::size_t>(t - 1);

  // A response position outside the record gives a missing response, not
  // whatever the previous trait or record left.
  const int32_t position = ti < p.in.response_position.size() ? p.in.response_position[ti] : 0;
  const double y = p.position_ok(position) ? p.field(position) : kMissing;
  const int32_t column = ti < p.in.response_column.size() ? p.in.response_column[ti] : 0;
  // Without a valid response column the record value is used as it stands.
  const double response = (column >= 1 && column <= p.st.columns.columns.count()) ? derive_response(p, column, y) : y;

  p.response_missing = response == kMissing;
  p.mv_number = 0;
  p.mv_pending = false;
  if (p.response_missing) {
    if (p.in.mv_column > 0) {
      // Each missing response takes the next level of the mv column, so with 3 levels declared a
      // fourth missing response fails the pass.
      const int64_t k = ++p.mv_count;
      const int32_t levels = p.column(p.in.mv_column).size();
      if (k > levels) {
        report(fio::format("(A,3I10)", " Record NMISS,FLEVEL", p.rows.row_count, k, levels));
        p.fail(p.rows.row_count, "Missing Value Miscount forming design");
        return;
      }
      p.mv_number = k;
      p.mv_pending = true;
    } else if (p.in.mv_column != -1) {
      ++p.dropped_responses;
      // Drops that take whole records come in trait order, so the running count and the trait
      // agree modulo the trait count. With two traits, a first drop at trait 2 compares 1 with 0
      // and counts as uneven.
      if (p.trait_count > 1 && p.dropped_responses % p.trait_count != t % p.trait_count) ++p.uneven_drops;
      return;
    }
  }

  const int64_t n = ++p.rows.row_count;
  // The start must be taken before the response is appended. With base 100 and count 130 it is 30,
  // and the response lands at 131.
  p.rows.set_row_start(n, p.rows.count - p.rows.base);
  // A removed row gives its number back, so the slot may exist already; it is then overwritten and
  // the list is not extended.
  if (p.rows.sources.size() <= static_cast<std::size_t>(n)) p.rows.sources.resize(static_cast<std::size_t>(n) + 1);
  p.rows.sources[static_cast<std::size_t>(n)] = RowSource{p.record, t};
  int32_t weight_field = p.in.weight_field;
  // The second weight field replaces the first for trait 2 alone; other traits stay with the
  // first.
  if (p.in.second_weight_field > 0 && t == 2) weight_field = p.in.second_weight_field;
  double weight = 1.0;
  if (weight_field > 0) {
    weight = p.field(weight_field);
    // A missing weight becomes 0, so the missing code does not enter the weight list as a number.
    if (weight == kMissing) weight = 0.0;
  }
  p.rows.weight(n) = weight;
  const int64_t response_position = p.rows.count + 1;
  if (!p.rows.append(1, response)) {
    p.fault_out_of_memory();
    return;
  }

  p.record_has_missing = false;
  p.term_entries();
  if (p.stop != Stop::kNone) return;

  if (p.record_has_missing) {
    p.any_missing_recorded = true;
    if (p.rows.first_missing_record == 0 && !p.marked_fields.empty()) {
      p.rows.first_missing_record = p.record;
      p.rows.first_missing_field = p.marked_fields.front();
    }
    const int32_t limit = std::min(p.in.record_length, 200);
    // Counts each marked field for this row and lowers its flag, so the next row starts with
    // nothing marked. Fields beyond the limit are unmarked too, but not counted.
    for (const int32_t f : p.marked_fields) {
      if (f <= limit) ++p.missing_field_count[static_cast<std::size_t>(f)];
      p.field_marked[static_cast<std::size_t>(f)] = false;
    }
    p.marked_fields.clear();
    // Traced before the row number may be taken back below, because the trace reads the weight of
    // the current last row.
    if (p.in.debug) debug_trace(p, response_position);
    if (p.in.missing_value_mode <= 0) {
      ++p.removed_for_missing;
      // With several traits and code -1 the row stays and its response is set to missing, which
      // keeps the number of rows per record even. Otherwise the row is removed.
      if (p.in.mv_column == -1 && p.trait_count > 1) {
        p.rows.value(response_position) = kMissing;
        if (!p.response_missing) p.record_affected = true;
      } else {
        // Giving back the row number is what removes the row. Its entries stay in the lists, and
        // the next row starts after them under the same number.
        --p.rows.row_count;
        // The mv level is handed back as well, so the levels in use stay consecutive with no gap
        // for the removed row.
        if (p.mv_number > 0) --p.mv_count;
        p.record_affected = true;
        if (p.trait_count > 1 && p.removed_for_missing % p.trait_count != t % p.trait_count) ++p.uneven_drops;
      }
    }
  }
  if (p.sort_rows) tidy_row(p.rows, response_position);
}

}  // namespace

}  // namespace design_pass

int32_t design_equation_count(std::span<const int32_t> model_terms, const facode_t& columns) {
  // Starts at 1 for the response equation. Terms of sizes 3 and 4 with a void term between them
  // give 8. The sum is kept in 64 bits and capped, so large terms cannot wrap it.
  int64_t total = 1;
  for (const int32_t c : model_terms) {
    if (!columns.columns.valid(c)) continue;
    const ConstColumnView col = table_column(columns, c);
    if (col.field_count() == -1) continue;
    if (col.kind() == column_kind::kAnd) continue;
    total += std::max(0, col.size());
  }
  return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

Status aidsgn(Workspace& ws, DesignRows& rows, const DesignPassInput& in, DesignPassState& state) {
  using namespace design_pass;
  Pass p(ws, rows, in, state);
  rows.ws = &ws;
  rows.row_count = 0;
  rows.overflowed = false;
  rows.first_missing_record = 0;
  rows.first_missing_field = 0;
  rows.sources.assign(1, RowSource{});
  // Room for one source per record and trait plus the unused slot 0: 100 records with 2 traits
  // reserve 201. A negative record count is taken as none.
  rows.sources.reserve(static_cast<std::size_t>(std::max<int64_t>(in.data_record_count, 0)) *
                           std::max<std::size_t>(in.response_position.size(), 1) +
                       1);
  p.trait_count = std::max<int32_t>(1, static_cast<int32_t>(in.response_position.size()));
  p.marked_fields.reserve(64);

  int32_t largest_column = 0;
  for (const int32_t c : in.model_terms) largest_column = std::max(largest_column, c);
  // Sized by the larger of the highest term number and the column count, plus one, so that a
  // column number can index it directly.
  p.level_counter_record.assign(static_cast<std::size_t>(std::max(largest_column, state.columns.columns.count())) + 1,
                                0);

  // The marks must be in place before the equations are counted, since the count skips a void term
  // by its field count of -1.
  const auto marks = mark_void_terms(in.model_terms, state.columns);
  rows.equation_count = design_equation_count(in.model_terms, state.columns);

  if (in.record_length < 1 || in.record_length > smllcm_t::kMaxFields) {
    remove_void_marks(marks, state.columns);
    p.fail(1, "Faulted forming design matrix");
    return std::move(p.outcome);
  }
  p.fields.assign(static_cast<std::size_t>(in.record_length) + 1, 0.0);
  // The buffer starts at slot 1, so record position k lands in fields[k], the index that
  // Pass::field uses.
  const std::span<double> buffer = std::span<double>(p.fields).subspan(1);
  ProgressLine progress("Forming the design", "records", in.data_record_count);
  for (int64_t r = 1; r <= in.data_record_count && p.stop == Stop::kNone; ++r) {
    check_interrupt();
    progress.at(r - 1);
    Status fetched = in.records != nullptr ? fetch_for_run(*in.records, r, buffer) : Status::failure();
    if (fetched.failed()) {
      // The reason of the store, if it gave one (none without a store).
      p.fail_keep_text(std::max<int64_t>(1, rows.row_count));
      // The call above is made for the status and the stop flag; the outcome it leaves is replaced
      // by what the fetch returned.
      p.outcome = std::move(fetched);
      break;
    }
    p.record = r;
    for (int32_t t = 1; t <= p.trait_count && p.stop == Stop::kNone; ++t) {
      p.trait = t;
      analysis_record(p);
    }
  }
  remove_void_marks(marks, state.columns);
  // A stopped pass leaves before the checks below, as its counts would cover just part of the
  // data.
  if (p.stop != Stop::kNone) return std::move(p.outcome);

  // The order matters: in mode 0 write_summary may call fail, which then replaces the status and
  // outcome set by this check.
  check_units_counts(p);
  write_summary(p);
  return std::move(p.outcome);
}

}  // namespace ostrel
