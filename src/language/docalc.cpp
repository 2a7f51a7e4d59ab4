/*
 * Runs a compiled list of arithmetic steps over the data rows, one record (a group of
 * `trait_count` rows) at a time. For each step due at this iteration, two operands are read from
 * scratch registers, constants or the caller's vectors, combined, and the result written back at
 * once, so later steps and later records see it. `first_row_` ties the register lookups to the
 * current record and must be set before any of them. After the last record a summary goes to the
 * log and the residual statistics.
 */
#include "language/docalc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "language/iftest.h"
#include "shared/state/calcarray.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"

namespace ostrel {
namespace {

// Letter number from 1, so 'A' gives 1 and 'W' gives 23; being constexpr, it can serve as a case
// label against `calc_letter_number`.
constexpr int letter(char c) { return c - 'A' + 1; }

// Whether a record of this when-code runs at this iteration: only FIRST
// records at iteration 1; later, EVERY records, ODD records at odd and
// EVEN records at even iterations.
bool runs_at(int8_t when, int32_t iteration) {
  if (iteration <= 1) return when == calc_when::kFirst;
  switch (when) {
    case calc_when::kEvery: return true;
    case calc_when::kOdd: return iteration % 2 == 1;
    case calc_when::kEven: return iteration % 2 == 0;
    default: return false;
  }
}

double apply(int8_t op, double a, double b) {
  switch (op) {
    case calc_op::kCopy: return a;
    case calc_op::kAdd: return a + b;
    case calc_op::kSubtract: return a - b;
    case calc_op::kMultiply: return a * b;
    case calc_op::kDivide: return a / b;
    case calc_op::kPower: return std::pow(a, b);
    case calc_op::kAbs: return std::fabs(a);
    // The cap keeps a large exponent finite: exp(20) is about 4.85e8 and becomes 2e8, and an
    // overflow to infinity becomes 2e8 too, so the finite check in `run` does not report it.
    case calc_op::kExp: return std::min(std::exp(a), 2e8);
    case calc_op::kLog: return std::log(a);
    // Zero and negative arguments give 0 rather than a NaN, unlike kLog, whose infinity or NaN
    // reaches the finite check in `run`.
    case calc_op::kSqrt: return a > 0.0 ? std::sqrt(a) : 0.0;
    case calc_op::kMax: return std::max(a, b);
    case calc_op::kMin: return std::min(a, b);
    default: return 0.0;
  }
}

class Evaluator {
 public:
  Evaluator(const calcarray_t& program, const CalcView& v, bool debug)
      : program_(program),
        v_(v),
        debug_(debug),
        traits_(std::max(v.trait_count, 1)),
        fields_(static_cast<std::size_t>(std::max(v.record_length, 0)) + 1) {}

  void run() {
    const int64_t rows = static_cast<int64_t>(v_.weights.size());
    // Rounds up so that a last, incomplete record is still processed: 7 rows with 2 traits make 4
    // records, and in the fourth `row_of(2)` gives -1.
    const int64_t records = (rows + traits_ - 1) / traits_;
    // Operations are traced for one iteration more than the row listing in `write_summary`: with 2
    // traits, up to iteration 3 against 2.
    const bool trace = debug_ && v_.iteration <= v_.trait_count + 1;
    for (int64_t rec = 1; rec <= records; ++rec) {
      first_row_ = (rec - 1) * traits_;
      // Data fields are fetched only when the program refers to one; otherwise `fields_` keeps its
      // initial zeros.
      if (program_.field_reference != 0) fetch(rec);
      for (int32_t k = 1; k <= program_.count; ++k) {
        const CalcRecord& r = program_.record[k];
        if (!runs_at(r.when, v_.iteration)) continue;
        // Both operands are evaluated even when the operation uses only the first, so an
        // unreachable second register is still reported.
        const double a = value_of(r.operand1, r.constant1);
        const double b = value_of(r.operand2, r.constant2);
        const double result = apply(r.op, a, b);
        if (!std::isfinite(result)) q7verror(" CALC result is not a finite number", 2);
        if (trace && rec == 1) trace_record(k, r, result, a, b);
        store(r.target, result);
      }
    }
    write_summary(rows);
  }

 private:
  void too_large(int reg_letter) {
    q7verror(std::string(" CALC ") + static_cast<char>('A' + reg_letter - 1) + "# reference too large", 3);
  }

  // Position of trait i's row of the current record, or -1 when the record
  // has no such row.
  int64_t row_of(int index) const {
    if (index > traits_) return -1;
    const int64_t row = first_row_ + index - 1;
    return row < static_cast<int64_t>(v_.weights.size()) ? row : -1;
  }

  // Element i - 1 of a vector of numbered items, or nullptr beyond it.
  template <class T>
  static T* item(std::span<T> s, int index) {
    // The index must be at least 1, since only the upper end is tested; `value_of` and `store`
    // ensure this by handling index 0 first.
    return index <= static_cast<int>(s.size()) ? &s[static_cast<std::size_t>(index - 1)] : nullptr;
  }
  template <class T>
  static T* at_row(std::span<T> s, int64_t row) {
    return row >= 0 && row < static_cast<int64_t>(s.size()) ? &s[static_cast<std::size_t>(row)] : nullptr;
  }

  double* response_of(int index) {
    const int64_t row = row_of(index);
    if (row < 0) return nullptr;
    // Without a map, the response sits at the row's own position; with one, the stored position is
    // 1-based, so 5 means `responses[4]`, and 0 becomes -1, which `at_row` turns into nullptr.
    if (v_.row_to_response.empty()) return at_row(v_.responses, row);
    const int32_t* position = at_row(v_.row_to_response, row);
    return position == nullptr ? nullptr : at_row(v_.responses, int64_t{*position} - 1);
  }

  // A value that a register cannot reach reads as 0, with the deferred
  // Error that names the register's letter.
  template <class T>
  double read(const T* p, int reg_letter) {
    if (p != nullptr) return *p;
    too_large(reg_letter);
    return 0.0;
  }

  double value_of(int16_t reg, double constant) {
    if (reg == 0) return constant;
    const int l = calc_letter_number(reg);
    const int i = calc_index(reg);
    // Index 0 means the scratch register for every letter, even those that name a vector when
    // indexed: W0 is scratch, W1 the weight of the record's first row.
    if (i == 0) return scratch_[static_cast<std::size_t>(l)];
    switch (l) {
      case letter('G'): return read(item(v_.gamma, i), l);
      case letter('H'): return read(at_row(v_.hat_values, row_of(i)), l);
      case letter('L'): {
        // The parameter must exist in both the current and the previous vector, as `item` checks
        // only the one it is given.
        const double* last = i <= static_cast<int>(v_.gamma.size()) ? item(v_.last_gamma, i) : nullptr;
        return read(last, l) * v_.residual_variance;
      }
      case letter('P'): {
        const double* g = item(v_.gamma, i);
        if (g == nullptr) return read(g, l);
        // A positive parameter is scaled by the residual variance, any other is replaced by it:
        // with variance 4, a value of 0.5 reads as 2 and a value of 0 reads as 4.
        return *g > 0.0 ? *g * v_.residual_variance : v_.residual_variance;
      }
      case letter('R'): return read(at_row(v_.residuals, row_of(i)), l);
      case letter('S'): return read(item(v_.solutions, i), l);
      case letter('V'): return read(i <= v_.record_length ? &fields_[static_cast<std::size_t>(i)] : nullptr, l);
      case letter('W'): return read(at_row(v_.weights, row_of(i)), l);
      case letter('Y'): return read(response_of(i), l);
      default: return scratch_[static_cast<std::size_t>(l)];
    }
  }

  void store(int16_t reg, double value) {
    const int l = calc_letter_number(reg);
    const int i = calc_index(reg);
    if (i == 0) {
      scratch_[static_cast<std::size_t>(l)] = value;
      return;
    }
    double* slot = nullptr;
    switch (l) {
      case letter('W'):
        slot = at_row(v_.weights, row_of(i));
        if (slot != nullptr) {
          // Counted per assignment, not per record, and only when the row exists, so two
          // assignments to W1 in one record both enter the average.
          ++weight_count_[static_cast<std::size_t>(i)];
          weight_sum_[static_cast<std::size_t>(i)] += value;
        }
        break;
      case letter('Y'): slot = response_of(i); break;
      case letter('S'): slot = item(v_.solutions, i); break;
      // Read-only letters such as G or R land here as well: storing to G3 changes G0, while
      // reading G3 still gives the variance parameter.
      default:
        // Other letters with an index name their scratch register.
        if (first_row_ < 2 && v_.iteration <= v_.trait_count) {
          fio::write_line(channel::kReport, " CALC WARNING: " + register_name(reg) + " is treated as " +
                                                static_cast<char>('A' + l - 1) + "0");
        }
        scratch_[static_cast<std::size_t>(l)] = value;
        return;
    }
    if (slot == nullptr) {
      too_large(l);
      return;
    }
    *slot = value;
  }

  void fetch(int64_t rec) {
    // Clearing first keeps the previous record's values from showing through where the fetch fails
    // or fills only some fields.
    std::fill(fields_.begin(), fields_.end(), 0.0);
    if (!v_.fetch_record || !v_.fetch_record(rec, fields_)) {
      q7verror(" CALC could not fetch data record " + std::to_string(rec), 3);
    }
  }

  void trace_record(int32_t k, const CalcRecord& r, double result, double a, double b) {
    const std::string ta = fio::format("(F12.4)", a);
    const std::string tb = fio::format("(F12.4)", b);
    fio::write(channel::kLog, "(A,I3,F12.4,A,A)", " CALC ", k, result, " = ", calc_operation_text(r.op, ta, tb));
  }

  void write_summary(int64_t rows) {
    if (fio::is_open(channel::kLog)) {
      if (debug_ && v_.iteration <= v_.trait_count) {
        fio::write_line(channel::kLog, " CALC record");
        fio::write_line(channel::kLog, " WT, OBS, HAT");
        for (int64_t row = 0; row < rows; ++row) {
          fio::write(channel::kLog, "(I8,3F12.4)", row + 1, row_value(v_.weights, row), response_at_row(row),
                     row_value(v_.hat_values, row));
        }
        for (int64_t row = 0; row < rows; ++row) {
          if (v_.weights[static_cast<std::size_t>(row)] > 10.0) {
            fio::write(channel::kLog, "(A,I8,F12.4)", " CALC weight above 10 at row", row + 1,
                       v_.weights[static_cast<std::size_t>(row)]);
          }
        }
      }
      // Hat, residual, weight and response of a few sample rows.
      std::string line = " CALC HRWY";
      for (const int64_t row : {0, 35, 70, 105}) {
        // The sample rows ascend, so the first one past the end finishes the list; with 50 rows
        // only rows 0 and 35 are shown.
        if (row >= rows) break;
        line += fio::format("(4F12.4)", row_value(v_.hat_values, row), row_value(v_.residuals, row),
                            row_value(v_.weights, row), response_at_row(row));
      }
      fio::write_line(channel::kLog, line);
    }
    // These averages are written whether or not the log is open, and only for W1 and W2; the count
    // test avoids dividing by zero.
    for (const int i : {1, 2}) {
      const auto n = weight_count_[static_cast<std::size_t>(i)];
      if (n > 0) {
        fio::write(channel::kResidualStats, "(A,I2,F12.4)", " Notice: Average recalculated weight", i,
                   weight_sum_[static_cast<std::size_t>(i)] / static_cast<double>(n));
      }
    }
  }

  template <class T>
  static double row_value(std::span<T> s, int64_t row) {
    const T* p = at_row(s, row);
    return p == nullptr ? 0.0 : *p;
  }
  double response_at_row(int64_t row) {
    const int64_t saved = first_row_;
    // Borrows `response_of` for an arbitrary row by making that row the start of a record, so
    // index 1 resolves to it; the old start is then restored.
    first_row_ = row;
    const double* p = response_of(1);
    first_row_ = saved;
    return p == nullptr ? 0.0 : *p;
  }

  // Both references are held, not copied, so the program and the view must outlive the evaluator.
  const calcarray_t& program_;
  const CalcView& v_;
  bool debug_;                               // trace the first record's operations and the rows to the log
  int32_t traits_;                           // rows per record, at least 1
  // Has one slot more than the record length, because slot 0 is unused and field numbers index it
  // directly.
  std::vector<double> fields_;               // slot i holds field i of the current record
  // Not cleared between records, so a program can accumulate a total across them.
  std::array<double, 27> scratch_{};         // scratch register of letter 1..26
  std::array<int64_t, 100> weight_count_{};  // assignments to W i, i = 1..99
  std::array<double, 100> weight_sum_{};
  int64_t first_row_ = 0;  // the current record's first row
};

}  // namespace

// A new evaluator for each call means scratch registers and weight averages start from zero at
// every iteration.
void docalc(const calcarray_t& program, const CalcView& view, bool debug) { Evaluator(program, view, debug).run(); }

}  // namespace ostrel
