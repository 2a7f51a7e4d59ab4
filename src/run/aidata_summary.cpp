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
#include "diagnostics/aidplt.h"
#include "diagnostics/plotio.h"
#include "language/crossval.h"
#include "model/e4dsum.h"
#include "run/aidata_read.h"
#include "run/run_states.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/bisqucom.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/markercommon.h"
#include "shared/blocks/modelline.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workdp.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"
#include "shared/column_kinds.h"
#include "shared/blocks/columns.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/numbers.h"
#include "run/global_run_state.h"

namespace ostrel {
namespace {

constexpr int kReport = channel::kReport;
constexpr int64_t kWordsPerMegabyte = 125000;

std::string name_of(int32_t c) { return std::string(alpha.fieldname[static_cast<std::size_t>(c)].trimmed()); }

// The equations of the design are numbered in 32 bits.
constexpr int64_t kMaxEquations = INT32_MAX;

// A term's levels, or the equations of the terms together, beyond what the
// design can number: refused before any table is sized from them.
RunEnd too_many(const std::string& line, const std::string& fault) {
  echo(" Error: " + line);
  workch.error_text = fault;
  return RunEnd::kFailure;
}
int32_t& term(int32_t t) { return workin.model_term_list[static_cast<std::size_t>(t)]; }
int32_t& group(int32_t t) { return smllcm.term_group[static_cast<std::size_t>(t)]; }

// The initial value of term t; past the parameters' places a term reads
// as fixed (0) and takes no writes.
double initial_value(int32_t t) { return facode.parameters.value(t); }
void set_initial_value(int32_t t, double v) { facode.parameters.set_value(t, v); }

// The positions of the term list walked here: up to the column count, or
// further when repeated terms make the list longer than that.
int32_t last_position() {
  return std::min<int32_t>(
      std::max(facode.column_count, workin.model_term_count),
      std::min<int32_t>(facode_t::kMaxColumns, static_cast<int32_t>(workin.model_term_list.size()) - 1));
}

// The statistics of record position j (after the data summary: minimum,
// mean, maximum, standard deviation).
const std::array<double, 4>& statistics(int32_t j) {
  static const std::array<double, 4> none{1.0, 0.0, 0.0, 0.0};
  if (j < 1 || j > smllcm_t::kMaxFields) return none;
  return smllcm.field_statistics[static_cast<std::size_t>(j)];
}

class SummaryPhase {
 public:
  SummaryPhase(Workspace& x, int64_t lenx, LevelLabelTable& labels, const RecordStore& records)
      : x_(x), lenx_(lenx), labels_(labels), records_(records) {}
  RunEnd run();

 private:
  bool smoothing_fits(int32_t t) const {
    return workin.smoothing_copy_start > 0 && t >= 1 && t <= workin.model_term_count &&
           workin.smoothing_copy_start + t <= 2 * lenx_;
  }
  int32_t smoothing(int32_t t) { return smoothing_fits(t) ? x_.ix(workin.smoothing_copy_start + t) : 0; }
  void set_smoothing(int32_t t, int32_t v) {
    if (smoothing_fits(t)) x_.ix(workin.smoothing_copy_start + t) = v;
  }
  void trace(const std::string& text) const {
    if (worklg.debug_print) fio::write_line(workin.screen_channel, text);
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

  Workspace& x_;
  int64_t lenx_;
  LevelLabelTable& labels_;  // the run's level-label table
  const RecordStore& records_;
  int32_t order_start_ = 0;  // 0: no ordering of the terms
};

// ---------------------------------------------------------------------------

RunEnd SummaryPhase::response_area() {
  build_trait_lists();
  if (workin.trait_field_list.size() < 2) {
    workch.error_text = " invalid analysis trait number";
    return RunEnd::kFailure;
  }

  const int64_t f = workin.next_free_word;
  int64_t n = facode.trait_count;
  const int64_t records = workin.record_count;
  workin.response_area_start = f + 1;
  workin.response_kind = 1;
  workin.response_integer_start = 2 * (n * records + f + 1);

  if (modelline.distribution == 9) {
    workch.error_text = " Threshold model specification";
    if (f + 1 > lenx_) return RunEnd::kFailure;
    x_.x(f + 1) = 0.0;
    workin.response_area_start = f + 2;
    workin.response_kind = 2;
    const int32_t thresholds = modelline.threshold_count;
    if (thresholds == 1) return RunEnd::kFailure;
    if (n < thresholds) {
      const auto& s = statistics(workin.trait_field_list[1]);
      if (n != 1 || std::trunc(s[smllcm_t::kMin]) > 1.0 || std::trunc(s[smllcm_t::kMax]) <= thresholds)
        return RunEnd::kFailure;
      facode.trait_count = thresholds;
      n = thresholds;
    }
    workin.trait_field_list.resize(static_cast<std::size_t>(n) + 1, workin.trait_field_list[1]);
    workin.trait_column_list.resize(static_cast<std::size_t>(n) + 1, workin.trait_column_list[1]);
    workin.response_integer_start = 2 * (workin.response_area_start + 2 * n * records);
  }

  workin.response_area_copy = workin.response_area_start;
  workin.response_unit = 1;
  int64_t g = 0;
  const int32_t grouping = modelline.quadrature_grouping;
  if (valid_column(grouping))
    g = (2 * static_cast<int64_t>(modelline.quadrature_nodes) + 2) * table_column(grouping).size();
  workin.response_integer_start += g;
  workin.response_integer_end = n * records + g + workin.response_integer_start;
  workin.next_free_word = (2 * workin.response_integer_end - workin.response_integer_start) / 2 + 1;
  return workspace_for_areas(f + 1);
}

// The areas laid out here (from first_word on) must stay below the stored
// records (when they are held in the workspace) and inside the workspace.
RunEnd SummaryPhase::workspace_for_areas(int64_t first_word) {
  int64_t limit = lenx_;
  if (workin.scratch_channel <= 0) limit = reord.record_base - workin.stored_record_count * reord.record_length;
  return claim_workspace(global_run_state(), first_word, workin.next_free_word, limit, lenx_);
}

RunEnd SummaryPhase::binomial_check() {
  if (modelline.distribution != 2) return RunEnd::kGoOn;
  double m = workdp.binomial_mean;
  if (!(m > 1.0)) return RunEnd::kGoOn;
  if (modelline.weight_field > 0) {
    worklg.binomial_total = true;
    const double totals = statistics(modelline.weight_field)[smllcm_t::kSum];
    if (totals > m) {
      m /= totals;
      workdp.binomial_mean = m;
    }
  }
  if (m < 1.0) return RunEnd::kGoOn;
  fio::write(kReport, "(' Error:  Alleged binomial variable has mean of',F10.2/10X,'which exceeds 1.0')", m);
  workch.error_text = "Invalid Binomial Variable";
  workin.job_status = 9;
  return RunEnd::kFailure;
}

void SummaryPhase::quadrature_areas() {
  workin.quadrature_triangle = 0;
  const int32_t grouping = modelline.quadrature_grouping;
  if (!valid_column(grouping)) return;
  const int64_t levels = table_column(grouping).size();
  const int64_t p = modelline.quadrature_nodes;
  const int64_t d = modelline.quadrature_dimension;
  auto& a = workin.quadrature_area;
  a[1] = workin.next_free_word + 2 + ((p + 1) * levels) / 2;
  workin.quadrature_triangle = static_cast<int32_t>(d * (d + 1) / 2);
  a[2] = a[1] + p * d;
  a[3] = a[2] + p;
  a[4] = a[3] + p;
  a[5] = a[3] + p + 10;
  workin.quadrature_fifth_copy = a[5];
  a[6] = a[3] + p + 38;
  workin.next_free_word = a[6] + d * workin.record_count * facode.trait_count;
}

// Repeated terms: the first occurrence stays, later ones are dropped; the
// kept terms close up.
void SummaryPhase::drop_repeated_terms() {
  workch.error_text = " Invalid factor in model";
  dataline.design_declaration_count = 0;
  std::vector<int32_t> first(static_cast<std::size_t>(facode.column_count) + 1, 0);
  int32_t kept = 0;
  for (int32_t t = 1; t <= last_position(); ++t) {
    const int32_t c = term(t);
    if (c <= 0 || !valid_column(c)) continue;
    if (first[static_cast<std::size_t>(c)] == 0) {
      first[static_cast<std::size_t>(c)] = t;
      ++kept;
      if (kept < t) {
        term(kept) = c;
        set_initial_value(kept, initial_value(t));
        set_smoothing(kept, smoothing(t));
        group(kept) = group(t);
        term(t) = 0;
        set_initial_value(t, 0.0);
      }
    } else {
      echo(fio::format("(' Warning: Second occurrence of ',A,' is dropped from the model.[ ',I3,I4,' ]')", name_of(c),
                       first[static_cast<std::size_t>(c)], t));
      term(t) = -c;
    }
  }
}

RunEnd SummaryPhase::data_checks() {
  if (workin.stored_record_count < 2) {
    workch.error_text = "Insufficient data to analyse";
    return RunEnd::kFailure;
  }
  // After the summary a field without a present non-zero value holds zeros
  // for its minimum and maximum.
  const auto& s = statistics(workin.trait_field_list[1]);
  if (s[smllcm_t::kMin] > s[smllcm_t::kMax] || (s[smllcm_t::kMin] == 0.0 && s[smllcm_t::kMax] == 0.0)) {
    workch.error_text = "No variation in response variable";
    return RunEnd::kFailure;
  }
  return RunEnd::kGoOn;
}

// A random term that is a variate (a field declared without levels) is
// fitted as one covariate effect.  When its values look like the codes of
// a factor (whole numbers, at least three distinct values, each present on
// two records or more on average) the field was most likely meant as a
// factor: the run says so and how to declare it; the fit is unchanged.
void SummaryPhase::variates_like_factors() {
  const int64_t records = workin.stored_record_count;
  const int32_t length = reord.record_length;
  if (records < 6 || length < 1) return;
  std::vector<double> record(static_cast<std::size_t>(length) + 1, 0.0);
  for (int32_t t = 1; t <= workin.model_term_count; ++t) {
    const int32_t c = term(t);
    const double v = initial_value(t);
    if (c <= 0 || !valid_column(c) || v == 0.0 || v == kMissing) continue;
    const ColumnView col = table_column(c);
    // A data field of one value per record (word 1 its declared size, 1),
    // not a function such as lin( that reads the field after it.
    if (col.field_count() != 1 || col.size() != 1 || col.declared_size() != 1) continue;
    const int32_t p = col.first_input_field();
    if (p < 1 || p > length || column_of_record_position(p) != c) continue;
    std::set<double> values;
    int64_t present = 0;
    bool whole = true;
    for (int64_t n = 1; n <= records && whole && n <= INT32_MAX; ++n) {
      if (!fetch_for_run(records_, n, std::span<double>(record).subspan(1), workch.error_text)) return;
      const double y = record[static_cast<std::size_t>(p)];
      if (y == kMissing) continue;
      whole = std::fabs(y) < 1e9 && y == std::floor(y);
      ++present;
      if (values.size() <= static_cast<std::size_t>(records / 2)) values.insert(y);
    }
    if (!whole || values.size() < 3 || static_cast<int64_t>(values.size()) * 2 > present) continue;
    const std::string name = name_of(c);
    const auto whole_text = [](double y) { return std::to_string(static_cast<int64_t>(y)); };
    echo(" Notice: The random term " + name + " is a variate (declared without levels) and is fitted as a");
    echo("         covariate, but its " + std::to_string(present) + " values are " + std::to_string(values.size()) +
         " whole numbers from " + whole_text(*values.begin()) + " to " + whole_text(*values.rbegin()) +
         ", as the codes of a factor are.");
    echo("         To fit it as a factor, declare it so in the field definitions:  " + name + " !I");
  }
}

void SummaryPhase::and_partners() {
  int32_t partner = 0;
  for (int32_t t = 1; t <= last_position(); ++t) {
    const int32_t c = term(t);
    if (c <= 0 || !valid_column(c)) continue;
    if (table_column(c).kind() != column_kind::kAnd) {
      partner = c;
      continue;
    }
    if (partner == 0) continue;
    fio::write_line(kReport, "");
    if (table_column(c).size() == table_column(partner).size()) {
      fio::write_line(kReport, " Notice: Ostrel assumes " + name_of(partner) + " and " + name_of(c));
      fio::write_line(kReport, std::string(10, ' ') + " have the same levels in the same order.");
    } else {
      const std::string first = " Warning: " + name_of(partner) + " and " + name_of(c) + " have different sizes [" +
                                fio::format("(2I6)", table_column(partner).size(), table_column(c).size()) + "]";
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
  int32_t v = dataline.den;
  if (v <= 0) {
    v = 800;
    dataline.den = v;
  }
  const int32_t limit = std::min(v, 8000) + 1;
  workin.dense_limit = limit;
  for (int32_t t = workin.model_term_count + 1; t <= last_position(); ++t) term(t) = 0;
  if (dataline.des > 0) dataline.reorder = false;
  order_start_ = 0;
  if (!dataline.reorder && dataline.gde <= 0) return;

  if (worklg.debug_print) {
    std::vector<int32_t> list;
    for (int32_t t = 1; t <= workin.model_term_count; ++t) list.push_back(term(t));
    if (!list.empty()) fio::write(workin.screen_channel, "(10I5)", list);
  }
  int64_t d = 0;  // sizes add up past 32 bits when a term is huge
  int32_t p = 1;
  std::vector<int32_t> dense;
  for (;; ++p) {
    const int32_t c = p <= last_position() ? term(p) : 0;
    if (c > 0) d += table_column(c).size();
    if (c == 0 || initial_value(p) != 0.0 || group(p) > 0 || smoothing(p) > 0 ||
        (c > 0 && table_column(c).kind() == column_kind::kMissingValues) || d >= limit)
      break;
    dense.push_back(c);
  }
  const int32_t at_p = p <= last_position() ? term(p) : 0;
  if (d >= limit && at_p > 0 && initial_value(p) == 0.0 && table_column(at_p).kind() != column_kind::kMissingValues) {
    fio::write_line(kReport, "");
    fio::write_line(kReport, " Notice: Too many fixed terms for !DENSE block.");
    fio::write_line(kReport, std::string(9, ' ') + name_of(at_p) + " is moved to SPARSE block");
    if (d < 7000)
      fio::write_line(kReport, std::string(10, ' ') + "Use !DENSE " + std::to_string(d + 2) + " to include " +
                                   name_of(at_p) + " in Wald F table");
  }
  if (dataline.reorder) {
    // Reversed, then every and( term put back after its partner.
    for (std::size_t i = 0; i < dense.size(); ++i) term(static_cast<int32_t>(i + 1)) = dense[dense.size() - 1 - i];
    for (int32_t t = p - 2; t >= 1; --t) {
      if (term(t) > 0 && table_column(term(t)).kind() == column_kind::kAnd) std::swap(term(t), term(t + 1));
    }
  }
  workin.dense_limit = static_cast<int32_t>(std::min<int64_t>(d + 1, std::numeric_limits<int32_t>::max()));
  if (dataline.gde > 0 && at_p > 0 && table_column(at_p).kind() == column_kind::kIdentity &&
      table_column(at_p).relationship_code() > 0) {
    fio::write_line(kReport, " Notice: Random model term " + name_of(at_p) + " is included in the DENSE equations.");
    fio::write_line(kReport, std::string(9, ' ') + "Use  !GDENSE -1  before model line to cancel this action.");
    dataline.gde = table_column(at_p).size();
    order_start_ = p + 1;
  } else {
    dataline.gde = 0;
    if (at_p == 0) return;
    if (at_p > 0) workin.dense_limit = static_cast<int32_t>(d - table_column(at_p).size() + 1);
    order_start_ = p;
  }
  trace(fio::free_format("Check Link", p, at_p, group(p)));
}

// A term that must keep its place: in a group, an and( term, or followed by one.
bool stays_in_place(int32_t t) {
  const int32_t c = term(t);
  if (c <= 0) return true;
  if (group(t) != 0 || table_column(c).kind() == column_kind::kAnd) return true;
  const int32_t next = t + 1 <= last_position() ? term(t + 1) : 0;
  return next > 0 && table_column(next).kind() == column_kind::kAnd;
}

// The terms from `start` on, each place taken by the smallest later term
// that is smaller than the one there.
void SummaryPhase::order_terms(int32_t start) {
  for (int32_t k = start; k >= 1 && k <= last_position() && term(k) != 0; ++k) {
    trace(fio::free_format(k, term(k), group(k), table_row(k).constraint(), initial_value(k)));
    if (stays_in_place(k)) continue;
    int32_t best = 0;
    int32_t best_size = table_column(term(k)).size();
    for (int32_t j = k + 1; j <= last_position() && term(j) != 0; ++j) {
      if (stays_in_place(j)) continue;
      if (table_column(term(j)).size() < best_size) {
        best = j;
        best_size = table_column(term(j)).size();
      }
    }
    if (best == 0) continue;
    const int32_t c = term(best);
    const int32_t g = group(best);
    const double v = initial_value(best);
    const int32_t s = smoothing(best);
    for (int32_t j = best; j > k; --j) {
      term(j) = term(j - 1);
      group(j) = group(j - 1);
      set_initial_value(j, initial_value(j - 1));
      if (workin.smoothing_flag != 0) set_smoothing(j, smoothing(j - 1));
    }
    term(k) = c;
    group(k) = g;
    set_initial_value(k, v);
    if (workin.smoothing_flag != 0) set_smoothing(k, s);
    if (worklg.debug)
      fio::write(workin.screen_channel, "(' Order',I3,' ',A21,I6,F9.3,I4,' ',A21,I6,F9.3)", k,
                 alpha.fieldname[static_cast<std::size_t>(c)].sub(1, 21), table_column(c).size(), initial_value(k),
                 best, alpha.fieldname[static_cast<std::size_t>(term(best))].sub(1, 21),
                 table_column(term(best)).size(), initial_value(best));
  }
}

// Every kept term gets its number of levels; the equations and the dense
// count are counted.
RunEnd SummaryPhase::term_levels() {
  int64_t equations = 1;
  int32_t d = 1;
  bool counting = true;
  int32_t first_random = 0;
  int32_t count = 0;
  for (int32_t t = 1; t <= last_position(); ++t) {
    smllcm.rlevel[static_cast<std::size_t>(t)] = 0;
    facode.parameters.set_constraint(t, 0);
    facode.flainv[static_cast<std::size_t>(t)] = 0;
    const int32_t c = term(t);
    if (c <= 0 || !valid_column(c)) continue;
    workch.error_text = " Invalid model factor " + name_of(c);
    int32_t& levels = smllcm.rlevel[static_cast<std::size_t>(t)];
    const ColumnView col = table_column(c);
    levels = col.size();
    facode.parameters.set_constraint(t, col.constraint());
    if (worklg.debug_print) {
      const auto w = col.listing();
      fio::write(workin.screen_channel, "(I3,1X,A32,I9,5I7,F9.2)", t,
                 alpha.fieldname[static_cast<std::size_t>(c)].sub(1, 32), col.size(), w[0], w[1], w[2], w[3], levels,
                 initial_value(t));
    }
    if (col.kind() == column_kind::kPedigree && initial_value(t) != 0.0) col.set_relationship_code(1);
    if (col.kind() == column_kind::kIdentity && col.relationship_code() >= workin.special_structure_count) {
      workch.error_text = "No .giv file for " + name_of(c);
      return RunEnd::kFailure;
    }
    if (levels <= 0) {
      fio::write_line(workin.screen_channel, " Notice: Null model term " + name_of(c));
      if (initial_value(t) != 0.0) return RunEnd::kFailure;
    }
    if (table_column(c).kind() == column_kind::kAnd) {
      if (equations <= levels) return RunEnd::kFailure;
      levels = 0;
      set_initial_value(t, 0.0);
    }
    if (levels > kMaxFactorLevels) {
      const std::string most = std::to_string(kMaxFactorLevels);
      return too_many(
          name_of(c) + " has " + std::to_string(levels) + " levels; a model term may have at most " + most + " levels.",
          "Too many levels [max " + most + "] for " + name_of(c));
    }
    equations += levels;
    if (equations > kMaxEquations) {
      const std::string most = std::to_string(kMaxEquations);
      return too_many("The model terms up to " + name_of(c) + " have " + std::to_string(equations) +
                          " equations; a model may have at most " + most + " equations.",
                      "Too many equations [max " + most + "] at " + name_of(c));
    }
    const double v = initial_value(t);
    const bool random = v != 0.0 && v != kMissing;
    if (counting) {
      if (random) {
        counting = false;
      } else if (v == 0.0) {
        if (static_cast<int64_t>(d) + levels <= workin.dense_limit) d += levels;
        else counting = false;
      }
    }
    count = t;
    if (random && first_random == 0) first_random = t;
  }
  workin.model_term_count = count;
  workin.equation_count = equations;
  workin.first_random_term = first_random == 0 ? count : first_random;
  if (workin.smoothing_flag != 0 && worklg.debug)
    for (int32_t t = 1; t <= count; ++t)
      if (term(t) > 0)
        fio::write(workin.screen_channel, "(' SUBMODEL',I3,I8,2X,A)", smoothing(t), table_column(term(t)).size(),
                   name_of(term(t)));
  workin.dense_size = d;
  workin.dense_count = dataline.gde > 0 ? d + dataline.gde : d;
  return RunEnd::kGoOn;
}

RunEnd SummaryPhase::workspace_estimate() {
  if (facode.workspace_status != -1 || lenx_ >= 120000000) return RunEnd::kGoOn;
  const int64_t e = std::max<int64_t>(workin.record_count * facode.trait_count, workin.equation_count);
  if (e > 100000) facode.workspace_status = 2048;
  else if (e > 50000 && lenx_ < 32000000) facode.workspace_status = 512;
  else if (e > 25000 && lenx_ < 8000000) facode.workspace_status = 128;
  if (worklg.debug)
    fio::write_line(workin.screen_channel, fio::free_format("Memory", workin.equation_count, workin.record_count,
                                                            facode.trait_count, lenx_, facode.workspace_status));
  if (facode.workspace_status > 0 && workspace_rerun_needed(global_run_state(), lenx_)) return RunEnd::kRerun;
  return RunEnd::kGoOn;
}

RunEnd SummaryPhase::run() {
  trace(fio::free_format("Calling AIDSUM spline & summary"));
  RunEnd end = response_area();
  if (end != RunEnd::kGoOn) return end;

  DataSummaryState state = run_data_summary_state(global_run_state());
  if (aidsum(x_, lenx_, labels_, records_, state) != 0) return RunEnd::kFailure;
  if (dataline.sum > 0) {
    trace("Calling AIDDIS");
    aiddis({alpha, facode, reord, smllcm, workin.record_count, workch.error_text}, records_);
  }
  trace("AIDSUM done");

  end = binomial_check();
  if (end != RunEnd::kGoOn) return end;
  if (dataline.kcv > 0) {
    const KcvRecordFetch fetch = [this](int64_t n, std::span<double> record) {
      return n <= INT32_MAX && fetch_for_run(records_, n, record.subspan(1), workch.error_text);
    };
    crossvala({dataline, workin, reord, facode, alpha}, x_, workin.read_record_count, fetch);
  }
  quadrature_areas();
  end = workspace_for_areas(workin.response_area_start);
  if (end != RunEnd::kGoOn) return end;
  if (worklg.debug)
    fio::write_line(workin.screen_channel,
                    fio::free_format(" KWT KWTCOL KEY YXZ", workin.response_area_start, workin.response_kind,
                                     workin.response_integer_start, workin.next_free_word));
  if (workin.stored_record_count == 0) return RunEnd::kFailure;

  if (worklg.graphics && (dataline.plot[1].x > 0 || facode.trait_count > 1)) {
    PlotContext plots = run_plot_context(global_run_state());
    if (facode.hardcopy_counter < 0) plotio(plots, worklg.graphics);
    DataPlotRequest r;
    r.fetch = [this](int64_t n, std::span<double> record) {
      return n <= INT32_MAX && fetch_for_run(records_, n, record, workch.error_text);
    };
    r.record_length = reord.record_length;
    r.records = workin.stored_record_count;
    r.traits = std::max(facode.trait_count, 1);
    r.res_unit = channel::kResidualStats;
    r.report_channel = channel::kReport;
    for (int32_t j = 1; j <= dataline.current_plot_slot && j <= dataline_t::kMaxPlotSlots && worklg.graphics; ++j) {
      const dataline_t::PlotSlot& slot = dataline.plot[static_cast<std::size_t>(j)];
      r.x = slot.x;
      r.y = slot.y;
      r.g = slot.g;
      r.join = slot.j;
      r.request = j;
      aidplt(plots, r);
    }
  }

  drop_repeated_terms();
  end = data_checks();
  if (end != RunEnd::kGoOn) return end;
  and_partners();
  dense_block();
  if (dataline.reorder && order_start_ > 0) order_terms(order_start_);
  end = term_levels();
  if (end != RunEnd::kGoOn) return end;
  variates_like_factors();
  return workspace_estimate();
}

}  // namespace

RunEnd aidata_data_summaries(Workspace& x, int64_t lenx, LinePhases& state, const RecordStore& records) {
  SummaryPhase phase(x, lenx, state.label_table, records);
  return phase.run();
}

}  // namespace ostrel
