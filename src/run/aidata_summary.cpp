/*
 * Summarises the stored data and settles the order, levels and equation counts of the model terms
 * before the fit. One call builds a SummaryPhase whose run() goes through the steps once: lay out
 * the response areas in the workspace, take the statistics, check the response, place the
 * quadrature areas, make the plots, then tidy and size the term list. The steps share the run
 * state, so each reads what earlier ones left, above all the field statistics, the map's next free
 * word and the term list. A term's column, group, initial value and smoothing value sit in
 * parallel lists under one position and have to move together. A step that ends with anything but
 * kGoOn ends the phase.
 */
#include "run/aidata_summary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "data/aiddis.h"
#include "data/record_store.h"
#include "run/record_fetch.h"
#include "diagnostics/aidplt.h"
#include "diagnostics/plotio.h"
#include "language/crossval.h"
#include "model/e4dsum.h"
#include "run/aidata_read.h"
#include "run/run_states.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

constexpr int kReport = channel::kReport;
constexpr int64_t kWordsPerMegabyte = 125000;

std::string name_of(RunState& run, int32_t c) { return std::string(run.facode.columns.name(c).trimmed()); }

// The equations of the design are numbered in 32 bits.
constexpr int64_t kMaxEquations = INT32_MAX;

// A term's levels, or the equations of the terms together, beyond what the
// design can number: refused before any table is sized from them.
RunEnd too_many(const std::string& line, const std::string& fault) {
  // The long line is echoed to the user while the short one travels with the failure, so the two
  // texts may differ.
  echo(" Error: " + line);
  return RunEnd::failure(fault);
}
// Positions count from 1 and are not range-checked here, so callers stay within last_position(). A
// positive entry is a column, 0 an empty place, and a negative one a dropped repeat.
int32_t& term(RunState& run, int32_t t) { return run.workin.model_term_list[static_cast<std::size_t>(t)]; }
int32_t& group(RunState& run, int32_t t) { return run.smllcm.term_group[static_cast<std::size_t>(t)]; }

// The initial value of term t; past the parameters' places a term reads
// as fixed (0) and takes no writes.
double initial_value(RunState& run, int32_t t) { return run.facode.parameters.value(t); }
void set_initial_value(RunState& run, int32_t t, double v) { run.facode.parameters.set_value(t, v); }

// The positions of the term list walked here: up to the column count, or
// further when repeated terms make the list longer than that.
int32_t last_position(RunState& run) {
  // The list's place 0 is unused, hence size minus 1. With 40 columns and 55 listed terms the walk
  // goes to 55, as long as the list and the column maximum reach that far.
  return std::min<int32_t>(
      std::max(run.facode.columns.count(), run.workin.model_term_count),
      std::min<int32_t>(facode_t::kMaxColumns, static_cast<int32_t>(run.workin.model_term_list.size()) - 1));
}

// The statistics of record position j (after the data summary: minimum,
// mean, maximum, standard deviation).
const std::array<double, 4>& statistics(RunState& run, int32_t j) {
  // An unknown field gets minimum 1 above maximum 0, an impossible range, so data_checks() refuses
  // it as having no variation instead of reading outside the table.
  static const std::array<double, 4> none{1.0, 0.0, 0.0, 0.0};
  if (j < 1 || j > smllcm_t::kMaxFields) return none;
  return run.smllcm.field_statistics[static_cast<std::size_t>(j)];
}

// Holds references only, so the run state, workspace, labels and records must outlive it. The one
// value it keeps between steps is order_start_, set by dense_block() and used by order_terms().
class SummaryPhase {
 public:
  SummaryPhase(RunState& run, Workspace& x, int64_t lenx, LevelLabelTable& labels, const RecordStore& records)
      : run_(run), x_(x), lenx_(lenx), labels_(labels), records_(records) {}
  RunEnd run();

 private:
  // Integers lie two to a workspace word, so an integer index may go up to 2 * lenx_. Smoothing
  // values exist for the listed model terms only, and not at all when the area was not placed.
  bool smoothing_fits(int32_t t) const {
    const IntArea& values = run_.workin.smoothing_copy;
    return values.placed() && t >= 1 && t <= run_.workin.model_term_count && values.base() + t <= 2 * lenx_;
  }
  // A position without a smoothing value reads as 0, which the dense block takes as no smoothing.
  // Writes to such a position are dropped, so callers need no test of their own.
  int32_t smoothing(int32_t t) { return smoothing_fits(t) ? run_.workin.smoothing_copy.at(x_, t) : 0; }
  void set_smoothing(int32_t t, int32_t v) {
    if (smoothing_fits(t)) run_.workin.smoothing_copy.at(x_, t) = v;
  }
  void trace(const std::string& text) const {
    if (run_.worklg.debug_print) fio::write_line(run_.workin.screen_channel, text);
  }

  RunEnd response_area();
  RunEnd binomial_check();
  void quadrature_areas();
  RunEnd workspace_for_areas(int64_t first_word);
  void drop_repeated_terms();
  RunEnd data_checks();
  void and_partners();
  void dense_block();
  void order_terms(int32_t start);
  RunEnd term_levels();
  void variates_like_factors();
  RunEnd workspace_estimate();

  RunState& run_;
  Workspace& x_;
  int64_t lenx_;
  LevelLabelTable& labels_;  // the run's level-label table
  const RecordStore& records_;
  int32_t order_start_ = 0;  // 0: no ordering of the terms
};

// ---------------------------------------------------------------------------

RunEnd SummaryPhase::response_area() {
  // The trait lists are rebuilt first because the layout below depends on them. They count from 1,
  // so a size under 2 means that no trait was found.
  build_trait_lists(run_);
  if (run_.workin.trait_field_list.size() < 2) {
    return RunEnd::failure(" invalid analysis trait number");
  }

  const int64_t f = x_.map().next_free();
  int64_t n = run_.facode.trait_count;
  const int64_t records = run_.workin.record_count;
  int64_t reals_first = f + 1;
  run_.workin.response_kind = 1;
  // The base is an integer index, twice a word index. With f = 1000, 2 traits and 50 records the
  // reals start at 1001 and the base is 2202, which gives 2202 / 2 - 1001 = 100 reals, one per
  // trait and record.
  int64_t integer_base = 2 * (n * records + f + 1);

  if (run_.modelline.distribution == 9) {
    // Set before the tests because the failures below carry no text of their own.
    run_.workch.error_text = " Threshold model specification";
    if (f + 1 > lenx_) return RunEnd::kFailure;
    x_.x(f + 1) = 0.0;
    // The zeroed word f + 1 stays in front of the responses, so the reals begin one word later
    // than in the ordinary layout.
    reals_first = f + 2;
    run_.workin.response_kind = 2;
    const int32_t thresholds = run_.modelline.threshold_count;
    if (thresholds == 1) return RunEnd::kFailure;
    // Fewer traits than thresholds is accepted only for a single trait holding class numbers: its
    // minimum must truncate to 1 or less and its maximum to more than the threshold count. With 3
    // thresholds, values 1 to 4 pass and the run goes on with 3 traits; values 1 to 3 fail.
    if (n < thresholds) {
      const auto& s = statistics(run_, run_.workin.trait_field_list[1]);
      if (n != 1 || std::trunc(s[smllcm_t::kMin]) > 1.0 || std::trunc(s[smllcm_t::kMax]) <= thresholds)
        return RunEnd::kFailure;
      run_.facode.trait_count = thresholds;
      n = thresholds;
    }
    // The added traits all read the field and column of the first one, so every threshold sees the
    // same response.
    run_.workin.trait_field_list.resize(static_cast<std::size_t>(n) + 1, run_.workin.trait_field_list[1]);
    run_.workin.trait_column_list.resize(static_cast<std::size_t>(n) + 1, run_.workin.trait_column_list[1]);
    // This layout takes two reals per trait and record. With f = 1000, 3 traits and 50 records the
    // reals start at 1002, the base is 2604 and the area has 1302 - 1002 = 300 reals.
    integer_base = 2 * (reals_first + 2 * n * records);
  }

  // The reals end where the integer part's base word begins.
  run_.workin.response_reals = RealArea("responses", reals_first, integer_base / 2 - reals_first);
  run_.workin.response_unit = 1;
  // Extra integers for quadrature, 0 without a valid grouping column. With 5 nodes and 20 levels
  // it is (10 + 2) * 20 = 240. The number is even, so the base stays even. It is added after the
  // reals were sized, which keeps it out of their count.
  int64_t g = 0;
  const int32_t grouping = run_.modelline.quadrature_grouping;
  if (run_.facode.columns.valid(grouping))
    g = (2 * static_cast<int64_t>(run_.modelline.quadrature_nodes) + 2) * table_column(run_.facode, grouping).size();
  integer_base += g;
  const IntArea& integers = run_.workin.response_integers =
      IntArea("response integers", integer_base + 1, n * records + g);
  const int64_t last = integers.base() + integers.count();
  // Twice the last index less the base is the base plus two counts, so room for double the integer
  // count is set aside. With base 2202 and 100 integers the next area starts at word (4604 - 2202)
  // / 2 + 1 = 1202.
  x_.map().move_to((2 * last - integers.base()) / 2 + 1);
  return workspace_for_areas(f + 1);
}

// The areas laid out here (from first_word on) must stay below the stored
// records (when they are held in the workspace) and inside the workspace.
RunEnd SummaryPhase::workspace_for_areas(int64_t first_word) {
  // Without a scratch channel the records occupy the words below record_base. With record_base
  // 900000 and 1000 records of 20 words, the areas must stay under 880000.
  int64_t limit = lenx_;
  if (run_.workin.scratch_channel <= 0)
    limit = run_.reord.record_base - run_.workin.stored_record_count * run_.reord.record_length;
  return claim_workspace(run_, first_word, x_.map().next_free(), limit, lenx_);
}

RunEnd SummaryPhase::binomial_check() {
  // Needs the mean left by the data summary, so it runs after aidsum().
  if (run_.modelline.distribution != 2) return RunEnd::kGoOn;
  double m = run_.workdp.binomial_mean;
  if (!(m > 1.0)) return RunEnd::kGoOn;
  // With a weight field the response may be counts out of totals, so the mean is brought to a
  // proportion: 12 against 20 becomes 0.6 and passes. When the totals do not exceed the mean it
  // stays above 1 and the run ends with the error below.
  if (run_.modelline.weight_field > 0) {
    run_.worklg.binomial_total = true;
    const double totals = statistics(run_, run_.modelline.weight_field)[smllcm_t::kSum];
    if (totals > m) {
      m /= totals;
      run_.workdp.binomial_mean = m;
    }
  }
  if (m < 1.0) return RunEnd::kGoOn;
  fio::write(kReport, "(' Error:  Alleged binomial variable has mean of',F10.2/10X,'which exceeds 1.0')", m);
  run_.workin.job_status = 9;
  return RunEnd::failure("Invalid Binomial Variable");
}

void SummaryPhase::quadrature_areas() {
  // Stays 0 when there is no valid grouping column, and then no quadrature area is placed.
  run_.workin.quadrature_triangle = 0;
  const int32_t grouping = run_.modelline.quadrature_grouping;
  if (!run_.facode.columns.valid(grouping)) return;
  const int64_t levels = table_column(run_.facode, grouping).size();
  const int64_t p = run_.modelline.quadrature_nodes;
  const int64_t d = run_.modelline.quadrature_dimension;
  auto& a = run_.workin.quadrature_area;
  // A gap of 2 + (p + 1) levels / 2 words, then the areas one after another.
  x_.map().skip(2 + ((p + 1) * levels) / 2);
  // The size of a packed triangle, for example 2 * 3 / 2 = 3 for two dimensions. The areas after
  // it are taken in sequence from the map, so their order fixes where they lie.
  run_.workin.quadrature_triangle = static_cast<int32_t>(d * (d + 1) / 2);
  a[1] = x_.map().take_reals("quadrature work 1", p * d);
  a[2] = x_.map().take_reals("quadrature work 2", p);
  a[3] = x_.map().take_reals("quadrature work 3", p);
  a[4] = x_.map().take_reals("quadrature work 4", 10);
  a[5] = x_.map().take_reals("quadrature block", 28);
  a[6] = x_.map().take_reals("quadrature work 6", d * run_.workin.record_count * run_.facode.trait_count);
}

// Repeated terms: the first occurrence stays, later ones are dropped; the
// kept terms close up.
void SummaryPhase::drop_repeated_terms() {
  run_.workch.error_text = " Invalid factor in model";
  run_.dataline.design_declaration_count = 0;
  // Indexed by column, it holds the position where the column was first met, with 0 for not yet
  // seen.
  std::vector<int32_t> first(static_cast<std::size_t>(run_.facode.columns.count()) + 1, 0);
  int32_t kept = 0;
  for (int32_t t = 1; t <= last_position(run_); ++t) {
    const int32_t c = term(run_, t);
    if (c <= 0 || !run_.facode.columns.valid(c)) continue;
    if (first[static_cast<std::size_t>(c)] == 0) {
      first[static_cast<std::size_t>(c)] = t;
      ++kept;
      // True only once a gap has opened. For columns 4, 7, 4, 9 the third entry becomes -4, then 9
      // moves from place 4 to place 3 and the list ends as 4, 7, 9, 0. The companion values move
      // along, or the term would take over those of the dropped one.
      if (kept < t) {
        term(run_, kept) = c;
        set_initial_value(run_, kept, initial_value(run_, t));
        set_smoothing(kept, smoothing(t));
        group(run_, kept) = group(run_, t);
        term(run_, t) = 0;
        set_initial_value(run_, t, 0.0);
      }
    } else {
      echo(fio::format("(' Warning: Second occurrence of ',A,' is dropped from the model.[ ',I3,I4,' ]')",
                       name_of(run_, c), first[static_cast<std::size_t>(c)], t));
      // Negated instead of cleared, so a repeat at the end of the list remains as a negative
      // entry. Later steps treat entries of 0 or less as no term.
      term(run_, t) = -c;
    }
  }
}

RunEnd SummaryPhase::data_checks() {
  // Stops the run before any term is sized.
  if (run_.workin.stored_record_count < 2) {
    return RunEnd::failure("Insufficient data to analyse");
  }
  // After the summary a field without a present non-zero value holds zeros
  // for its minimum and maximum.
  const auto& s = statistics(run_, run_.workin.trait_field_list[1]);
  if (s[smllcm_t::kMin] > s[smllcm_t::kMax] || (s[smllcm_t::kMin] == 0.0 && s[smllcm_t::kMax] == 0.0)) {
    return RunEnd::failure("No variation in response variable");
  }
  return RunEnd::kGoOn;
}

// A random term that is a variate (a field declared without levels) is
// fitted as one covariate effect.  When its values look like the codes of
// a factor (whole numbers, at least three distinct values, each present on
// two records or more on average) the field was most likely meant as a
// factor: the run says so and how to declare it; the fit is unchanged.
void SummaryPhase::variates_like_factors() {
  const int64_t records = run_.workin.stored_record_count;
  const int32_t length = run_.reord.record_length;
  // The notice needs three distinct values on two records each, so fewer than six records cannot
  // give one.
  if (records < 6 || length < 1) return;
  // Place 0 is unused so that a record position indexes the buffer directly; the fetch therefore
  // fills it from place 1.
  std::vector<double> record(static_cast<std::size_t>(length) + 1, 0.0);
  for (int32_t t = 1; t <= run_.workin.model_term_count; ++t) {
    const int32_t c = term(run_, t);
    const double v = initial_value(run_, t);
    if (c <= 0 || !run_.facode.columns.valid(c) || v == 0.0 || v == kMissing) continue;
    const ColumnView col = table_column(run_.facode, c);
    // A data field of one value per record (word 1 its declared size, 1),
    // not a function such as lin( that reads the field after it.
    if (col.field_count() != 1 || col.size() != 1 || col.declared_size() != 1) continue;
    const int32_t p = col.first_input_field();
    // The position must lead back to the same column, otherwise the values read would belong to
    // another field.
    if (p < 1 || p > length || column_of_record_position(run_.facode, p) != c) continue;
    std::set<double> values;
    int64_t present = 0;
    bool whole = true;
    for (int64_t n = 1; n <= records && whole && n <= INT32_MAX; ++n) {
      // This step only gives advice, so a record that cannot be fetched ends it quietly and the
      // run goes on.
      if (!fetch_run_record(run_, records_, n, std::span<double>(record).subspan(1))) return;
      const double y = record[static_cast<std::size_t>(p)];
      if (y == kMissing) continue;
      // The bound keeps the values well inside the range of the integer conversion used in the
      // notice. One fractional value ends the scan through the loop condition.
      whole = std::fabs(y) < 1e9 && y == std::floor(y);
      ++present;
      // Collecting stops once the count can no longer pass. With 10 records the set grows to 6 at
      // most, and 6 * 2 exceeds the 10 values that can be present.
      if (values.size() <= static_cast<std::size_t>(records / 2)) values.insert(y);
    }
    // With 12 present values, 4 distinct ones pass (8 <= 12) and 7 do not (14 > 12).
    if (!whole || values.size() < 3 || static_cast<int64_t>(values.size()) * 2 > present) continue;
    const std::string name = name_of(run_, c);
    const auto whole_text = [](double y) { return std::to_string(static_cast<int64_t>(y)); };
    echo(" Notice: The random term " + name + " is a variate (declared without levels) and is fitted as a");
    // The set is sorted, so its first and last elements are the smallest and largest value.
    echo("         covariate, but its " + std::to_string(present) + " values are " + std::to_string(values.size()) +
         " whole numbers from " + whole_text(*values.begin()) + " to " + whole_text(*values.rbegin()) +
         ", as the codes of a factor are.");
    echo("         To fit it as a factor, declare it so in the field definitions:  " + name + " !I");
  }
}

void SummaryPhase::and_partners() {
  // The latest term that is not an and( term. Several and( terms in a row are all compared with
  // this same one.
  int32_t partner = 0;
  for (int32_t t = 1; t <= last_position(run_); ++t) {
    const int32_t c = term(run_, t);
    if (c <= 0 || !run_.facode.columns.valid(c)) continue;
    if (table_column(run_.facode, c).kind() != column_kind::kAnd) {
      partner = c;
      continue;
    }
    if (partner == 0) continue;
    fio::write_line(kReport, "");
    if (table_column(run_.facode, c).size() == table_column(run_.facode, partner).size()) {
      fio::write_line(kReport, " Notice: Ostrel assumes " + name_of(run_, partner) + " and " + name_of(run_, c));
      fio::write_line(kReport, std::string(10, ' ') + " have the same levels in the same order.");
    } else {
      // A difference in size is only warned about here; the harder test on an and( term's levels
      // is made in term_levels().
      const std::string first =
          " Warning: " + name_of(run_, partner) + " and " + name_of(run_, c) + " have different sizes [" +
          fio::format("(2I6)", table_column(run_.facode, partner).size(), table_column(run_.facode, c).size()) + "]";
      const std::string second = std::string(10, ' ') + "They should be the same size with levels in the same order.";
      for (int unit : {kReport, channel::kScreen}) {
        fio::write_line(unit, first);
        fio::write_line(unit, second);
      }
    }
  }
}

// The leading fixed terms form the dense block.
void SummaryPhase::dense_block() {
  // A size of 0 or less takes the default of 800, which gives a limit of 801. The loop below stops
  // when the sum reaches the limit, so 800 equations still fit and 801 do not.
  int32_t v = run_.dataline.den;
  if (v <= 0) {
    v = 800;
    run_.dataline.den = v;
  }
  const int32_t limit = std::min(v, 8000) + 1;
  run_.workin.dense_limit = limit;
  // Clears whatever lies behind the model terms, so the walks below, which go to last_position(),
  // meet zeros there.
  for (int32_t t = run_.workin.model_term_count + 1; t <= last_position(run_); ++t) term(run_, t) = 0;
  if (run_.dataline.des > 0) run_.dataline.reorder = false;
  // The early return leaves this at 0, and run() then skips the ordering.
  order_start_ = 0;
  if (!run_.dataline.reorder && run_.dataline.gde <= 0) return;

  if (run_.worklg.debug_print) {
    std::vector<int32_t> list;
    for (int32_t t = 1; t <= run_.workin.model_term_count; ++t) list.push_back(term(run_, t));
    if (!list.empty()) fio::write(run_.workin.screen_channel, "(10I5)", list);
  }
  int64_t d = 0;  // sizes add up past 32 bits when a term is huge
  int32_t p = 1;
  std::vector<int32_t> dense;
  // Takes leading terms until one is absent, has an initial value, is grouped or smoothed, holds
  // the missing-value kind, or brings the sum to the limit. The size of the term that stops the
  // loop is already in d, which the steps after it have to allow for.
  for (;; ++p) {
    const int32_t c = p <= last_position(run_) ? term(run_, p) : 0;
    if (c > 0) d += table_column(run_.facode, c).size();
    if (c == 0 || initial_value(run_, p) != 0.0 || group(run_, p) > 0 || smoothing(p) > 0 ||
        (c > 0 && table_column(run_.facode, c).kind() == column_kind::kMissingValues) || d >= limit)
      break;
    dense.push_back(c);
  }
  const int32_t at_p = p <= last_position(run_) ? term(run_, p) : 0;
  // Tells a stop caused by size from a stop at the end of the list, at a term with an initial
  // value or at the missing-value kind.
  if (d >= limit && at_p > 0 && initial_value(run_, p) == 0.0 &&
      table_column(run_.facode, at_p).kind() != column_kind::kMissingValues) {
    fio::write_line(kReport, "");
    fio::write_line(kReport, " Notice: Too many fixed terms for !DENSE block.");
    fio::write_line(kReport, std::string(9, ' ') + name_of(run_, at_p) + " is moved to SPARSE block");
    if (d < 7000)
      fio::write_line(kReport, std::string(10, ' ') + "Use !DENSE " + std::to_string(d + 2) + " to include " +
                                   name_of(run_, at_p) + " in Wald F table");
  }
  // Only the columns are rearranged: the loop admitted terms with initial value 0 and without a
  // group or smoothing value, so there is nothing else to carry along.
  if (run_.dataline.reorder) {
    // Reversed, then every and( term put back after its partner.
    for (std::size_t i = 0; i < dense.size(); ++i)
      term(run_, static_cast<int32_t>(i + 1)) = dense[dense.size() - 1 - i];
    // Walking from the back moves each and( term one place down past its partner. Terms A, B,
    // and(C), D reverse to D, and(C), B, A and end as D, B, and(C), A.
    for (int32_t t = p - 2; t >= 1; --t) {
      if (term(run_, t) > 0 && table_column(run_.facode, term(run_, t)).kind() == column_kind::kAnd)
        std::swap(term(run_, t), term(run_, t + 1));
    }
  }
  run_.workin.dense_limit = static_cast<int32_t>(std::min<int64_t>(d + 1, std::numeric_limits<int32_t>::max()));
  // With !GDENSE in force, a term of the identity kind with a relationship code that follows the
  // fixed block joins the dense equations. Its size replaces the option's value, its equations
  // stay in dense_limit, and ordering starts behind it.
  if (run_.dataline.gde > 0 && at_p > 0 && table_column(run_.facode, at_p).kind() == column_kind::kIdentity &&
      table_column(run_.facode, at_p).relationship_code() > 0) {
    fio::write_line(kReport,
                    " Notice: Random model term " + name_of(run_, at_p) + " is included in the DENSE equations.");
    fio::write_line(kReport, std::string(9, ' ') + "Use  !GDENSE -1  before model line to cancel this action.");
    run_.dataline.gde = table_column(run_.facode, at_p).size();
    order_start_ = p + 1;
  } else {
    run_.dataline.gde = 0;
    // No term follows, so the whole model is in the block and nothing is left to order.
    if (at_p == 0) return;
    // Takes the stopping term out again. With dense terms of 1, 4 and 20 levels followed by one of
    // 300, d is 325 and the limit becomes 26, which is just what term_levels() reaches when it
    // counts from 1.
    if (at_p > 0) run_.workin.dense_limit = static_cast<int32_t>(d - table_column(run_.facode, at_p).size() + 1);
    order_start_ = p;
  }
  trace(fio::free_format("Check Link", p, at_p, group(run_, p)));
}

// A term that must keep its place: in a group, an and( term, or followed by one.
bool stays_in_place(RunState& run, int32_t t) {
  const int32_t c = term(run, t);
  // Empty places and dropped repeats are never moved or chosen.
  if (c <= 0) return true;
  if (group(run, t) != 0 || table_column(run.facode, c).kind() == column_kind::kAnd) return true;
  const int32_t next = t + 1 <= last_position(run) ? term(run, t + 1) : 0;
  return next > 0 && table_column(run.facode, next).kind() == column_kind::kAnd;
}

// The terms from `start` on, each place taken by the smallest later term
// that is smaller than the one there.
void SummaryPhase::order_terms(int32_t start) {
  // Sizes 50, 10, 30 become 10, 50, 30 in the first pass and 10, 30, 50 in the second. The
  // comparison is strict, so terms of equal size keep the order in which they stand.
  for (int32_t k = start; k >= 1 && k <= last_position(run_) && term(run_, k) != 0; ++k) {
    trace(fio::free_format(k, term(run_, k), group(run_, k), table_row(run_.facode, k).constraint(),
                           initial_value(run_, k)));
    if (stays_in_place(run_, k)) continue;
    int32_t best = 0;
    int32_t best_size = table_column(run_.facode, term(run_, k)).size();
    for (int32_t j = k + 1; j <= last_position(run_) && term(run_, j) != 0; ++j) {
      if (stays_in_place(run_, j)) continue;
      if (table_column(run_.facode, term(run_, j)).size() < best_size) {
        best = j;
        best_size = table_column(run_.facode, term(run_, j)).size();
      }
    }
    if (best == 0) continue;
    const int32_t c = term(run_, best);
    const int32_t g = group(run_, best);
    const double v = initial_value(run_, best);
    const int32_t s = smoothing(best);
    // Works from the back so that each entry is copied before it is overwritten. The terms in
    // between shift by one place with their order unchanged, so an and( term stays next to its
    // partner.
    for (int32_t j = best; j > k; --j) {
      term(run_, j) = term(run_, j - 1);
      group(run_, j) = group(run_, j - 1);
      set_initial_value(run_, j, initial_value(run_, j - 1));
      if (run_.workin.smoothing_flag != 0) set_smoothing(j, smoothing(j - 1));
    }
    term(run_, k) = c;
    group(run_, k) = g;
    set_initial_value(run_, k, v);
    if (run_.workin.smoothing_flag != 0) set_smoothing(k, s);
    if (run_.worklg.debug)
      fio::write(run_.workin.screen_channel, "(' Order',I3,' ',A21,I6,F9.3,I4,' ',A21,I6,F9.3)", k,
                 run_.facode.columns.name(c).sub(1, 21), table_column(run_.facode, c).size(), initial_value(run_, k),
                 best, run_.facode.columns.name(term(run_, best)).sub(1, 21),
                 table_column(run_.facode, term(run_, best)).size(), initial_value(run_, best));
  }
}

// Every kept term gets its number of levels; the equations and the dense
// count are counted.
RunEnd SummaryPhase::term_levels() {
  // Both counts start at 1 ahead of the terms, so terms of 1, 4 and 20 levels give 26. The sum is
  // 64 bits wide and tested after each term, so it is caught above the 32-bit limit before it
  // could overflow.
  int64_t equations = 1;
  int32_t d = 1;
  // Turns off at the first random term or the first fixed term that does not fit, and is not
  // turned on again, so the dense part is one unbroken leading run. A term whose initial value is
  // kMissing neither adds to it nor ends it.
  bool counting = true;
  int32_t first_random = 0;
  int32_t count = 0;
  for (int32_t t = 1; t <= last_position(run_); ++t) {
    run_.smllcm.rlevel[static_cast<std::size_t>(t)] = 0;
    run_.facode.parameters.set_constraint(t, 0);
    run_.facode.flainv[static_cast<std::size_t>(t)] = 0;
    const int32_t c = term(run_, t);
    if (c <= 0 || !run_.facode.columns.valid(c)) continue;
    run_.workch.error_text = " Invalid model factor " + name_of(run_, c);
    // A reference into the stored table, so setting it to 0 for an and( term below changes the
    // recorded levels as well.
    int32_t& levels = run_.smllcm.rlevel[static_cast<std::size_t>(t)];
    const ColumnView col = table_column(run_.facode, c);
    levels = col.size();
    run_.facode.parameters.set_constraint(t, col.constraint());
    if (run_.worklg.debug_print) {
      const auto w = col.listing();
      fio::write(run_.workin.screen_channel, "(I3,1X,A32,I9,5I7,F9.2)", t, run_.facode.columns.name(c).sub(1, 32),
                 col.size(), w[0], w[1], w[2], w[3], levels, initial_value(run_, t));
    }
    if (col.kind() == column_kind::kPedigree && initial_value(run_, t) != 0.0) col.set_relationship_code(1);
    // The code has to lie below the number of special structures.
    if (col.kind() == column_kind::kIdentity && col.relationship_code() >= run_.workin.special_structure_count) {
      return RunEnd::failure("No .giv file for " + name_of(run_, c));
    }
    if (levels <= 0) {
      fio::write_line(run_.workin.screen_channel, " Notice: Null model term " + name_of(run_, c));
      // A term without levels is tolerated only when its initial value is 0.
      if (initial_value(run_, t) != 0.0) return RunEnd::kFailure;
    }
    if (table_column(run_.facode, c).kind() == column_kind::kAnd) {
      // An and( term adds no equations of its own, so enough must already be counted. After a
      // single partner of 20 levels the count is 21: 20 levels pass and 21 fail. It then goes on
      // with 0 levels and as fixed.
      if (equations <= levels) return RunEnd::kFailure;
      levels = 0;
      set_initial_value(run_, t, 0.0);
    }
    if (levels > kMaxFactorLevels) {
      const std::string most = std::to_string(kMaxFactorLevels);
      return too_many(name_of(run_, c) + " has " + std::to_string(levels) + " levels; a model term may have at most " +
                          most + " levels.",
                      "Too many levels [max " + most + "] for " + name_of(run_, c));
    }
    equations += levels;
    if (equations > kMaxEquations) {
      const std::string most = std::to_string(kMaxEquations);
      return too_many("The model terms up to " + name_of(run_, c) + " have " + std::to_string(equations) +
                          " equations; a model may have at most " + most + " equations.",
                      "Too many equations [max " + most + "] at " + name_of(run_, c));
    }
    // Read again here because an and( term has just had its value set to 0.
    const double v = initial_value(run_, t);
    const bool random = v != 0.0 && v != kMissing;
    if (counting) {
      if (random) {
        counting = false;
      } else if (v == 0.0) {
        if (static_cast<int64_t>(d) + levels <= run_.workin.dense_limit) d += levels;
        else counting = false;
      }
    }
    // Holds the last position with a valid term, so gaps and dropped entries before it remain part
    // of the count.
    count = t;
    if (random && first_random == 0) first_random = t;
  }
  run_.workin.model_term_count = count;
  run_.workin.equation_count = equations;
  // Without a random term this points at the last term.
  run_.workin.first_random_term = first_random == 0 ? count : first_random;
  if (run_.workin.smoothing_flag != 0 && run_.worklg.debug)
    for (int32_t t = 1; t <= count; ++t)
      if (term(run_, t) > 0)
        fio::write(run_.workin.screen_channel, "(' SUBMODEL',I3,I8,2X,A)", smoothing(t),
                   table_column(run_.facode, term(run_, t)).size(), name_of(run_, term(run_, t)));
  run_.workin.dense_size = d;
  // Terms of 25 levels with a !GDENSE term of 300 give a dense size of 26 and a dense count of
  // 326.
  run_.workin.dense_count = run_.dataline.gde > 0 ? d + run_.dataline.gde : d;
  return RunEnd::kGoOn;
}

RunEnd SummaryPhase::workspace_estimate() {
  // Acts only while the workspace status is still -1 and the workspace is below the largest bound.
  if (run_.facode.workspace_status != -1 || lenx_ >= 120000000) return RunEnd::kGoOn;
  const int64_t e = std::max<int64_t>(run_.workin.record_count * run_.facode.trait_count, run_.workin.equation_count);
  // The larger of data values and equations decides. With 60000, a workspace of 16000000 words
  // gives 512, while one of 40000000 meets no case and leaves the status at -1.
  if (e > 100000) run_.facode.workspace_status = 2048;
  else if (e > 50000 && lenx_ < 32000000) run_.facode.workspace_status = 512;
  else if (e > 25000 && lenx_ < 8000000) run_.facode.workspace_status = 128;
  if (run_.worklg.debug)
    fio::write_line(run_.workin.screen_channel,
                    fio::free_format("Memory", run_.workin.equation_count, run_.workin.record_count,
                                     run_.facode.trait_count, lenx_, run_.facode.workspace_status));
  // A status set above does not force a rerun by itself; the helper decides from the current
  // length.
  if (run_.facode.workspace_status > 0 && workspace_rerun_needed(run_, lenx_)) return RunEnd::kRerun;
  return RunEnd::kGoOn;
}

RunEnd SummaryPhase::run() {
  trace(fio::free_format("Calling AIDSUM spline & summary"));
  RunEnd end = response_area();
  if (end != RunEnd::kGoOn) return end;

  DataSummaryState state = run_data_summary_state(run_);
  // Fills the statistics and the binomial mean that the checks below read, so it has to come
  // before them.
  if (const Status summed = aidsum(x_, lenx_, labels_, records_, state); summed.failed())
    return fail_with(run_, summed);
  if (run_.dataline.sum > 0) {
    trace("Calling AIDDIS");
    aiddis({run_.alpha, run_.facode, run_.reord, run_.smllcm, run_.workin.record_count}, records_);
  }
  trace("AIDSUM done");

  end = binomial_check();
  if (end != RunEnd::kGoOn) return end;
  if (run_.dataline.kcv > 0) {
    const KcvRecordFetch fetch = [this](int64_t n, std::span<double> record) {
      // The fetch starts at place 1 of the span given here, while the plot fetch further down
      // fills its span from the start. Record numbers above INT32_MAX count as not fetched.
      return n <= INT32_MAX && fetch_run_record(run_, records_, n, record.subspan(1));
    };
    crossvala({run_.dataline, run_.workin, run_.reord, run_.facode, run_.alpha}, x_, run_.workin.read_record_count,
              fetch);
  }
  quadrature_areas();
  // Claimed a second time because the quadrature areas have moved the map's free word since
  // response_area().
  end = workspace_for_areas(run_.workin.response_reals.first());
  if (end != RunEnd::kGoOn) return end;
  if (run_.worklg.debug)
    fio::write_line(
        run_.workin.screen_channel,
        fio::free_format(" KWT KWTCOL KEY YXZ", run_.workin.response_reals.first(), run_.workin.response_kind,
                         run_.workin.response_integers.base(), x_.map().next_free()));
  if (run_.workin.stored_record_count == 0) return RunEnd::kFailure;

  // Plots are made when the first slot names an x field or there is more than one trait. The loop
  // tests the graphics switch on each pass, so plotting ends as soon as it is turned off.
  if (run_.worklg.graphics && (run_.dataline.plot[1].x > 0 || run_.facode.trait_count > 1)) {
    PlotContext plots = run_plot_context(run_);
    if (run_.facode.hardcopy_counter < 0) plotio(plots, run_.worklg.graphics);
    DataPlotRequest r;
    r.fetch = [this](int64_t n, std::span<double> record) {
      return n <= INT32_MAX && fetch_run_record(run_, records_, n, record);
    };
    r.record_length = run_.reord.record_length;
    r.records = run_.workin.stored_record_count;
    r.traits = std::max(run_.facode.trait_count, 1);
    r.res_unit = channel::kResidualStats;
    r.report_channel = channel::kReport;
    for (int32_t j = 1; j <= run_.dataline.current_plot_slot && j <= dataline_t::kMaxPlotSlots && run_.worklg.graphics;
         ++j) {
      const dataline_t::PlotSlot& slot = run_.dataline.plot[static_cast<std::size_t>(j)];
      r.x = slot.x;
      r.y = slot.y;
      r.g = slot.g;
      r.join = slot.j;
      r.request = j;
      aidplt(plots, r);
    }
  }

  // Repeats go first, so that partners and block sizes are worked out on the closed-up list.
  drop_repeated_terms();
  end = data_checks();
  if (end != RunEnd::kGoOn) return end;
  and_partners();
  dense_block();
  if (run_.dataline.reorder && order_start_ > 0) order_terms(order_start_);
  // Has to follow the ordering: levels and constraints are stored by position, and order_terms()
  // does not move them.
  end = term_levels();
  if (end != RunEnd::kGoOn) return end;
  variates_like_factors();
  return workspace_estimate();
}

}  // namespace

// The phase object lives for this one call; its results stay in the run state and the workspace.
RunEnd aidata_data_summaries(RunState& run, Workspace& x, int64_t lenx, LinePhases& state, const RecordStore& records) {
  SummaryPhase phase(run, x, lenx, state.label_table, records);
  return phase.run();
}

}  // namespace ostrel
