#include "run/aidata_leverages.h"

#include <algorithm>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "run/record_fetch.h"
#include "diagnostics/aircinv.h"
#include "diagnostics/airhat.h"
#include "diagnostics/auto2d.h"
#include "diagnostics/plotio.h"
#include "diagnostics/reschk.h"
#include "diagnostics/variogram.h"
#include "diagnostics/varres.h"
#include "language/docalc.h"
#include "reml/sortwts.h"
#include "run/aidata_complete.h"
#include "run/aidata_record_order.h"
#include "run/aidata_records.h"
#include "run/run_states.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The variance parameter of the first residual section (1 when it has
// none): the residual variance on the inverse's scale.
int32_t first_section_parameter(const RunIteration& it) {
  return it.sections.size() >= 2 ? it.sections[1].variance_parameter : 0;
}

double parameter_value(int32_t k, std::span<const double> gamma) {
  return k >= 1 && at(k) < gamma.size() ? gamma[at(k)] : 1.0;
}

std::vector<int32_t> term_sizes(RunState& run) {
  const int32_t terms = std::max(run.workin.model_term_count, 0);
  std::vector<int32_t> sizes(at(terms) + 1, 0);
  for (int32_t k = 1; k <= terms; ++k) sizes[at(k)] = run.smllcm.rlevel[at(k)];
  return sizes;
}

// The term that "!CI" names: the term whose column is the request, else
// the request-th term; 1 (all random terms) for a request of 1 or less or
// beyond the terms.
int32_t cii_selector(RunState& run, int32_t request) {
  const int32_t terms = run.workin.model_term_count;
  for (int32_t k = 1; k <= terms; ++k)
    if (run.workin.model_term_list[at(k)] == request) return k;
  if (request <= 1 || request > terms) return 1;
  return request;
}

void write_cinverse(RunState& run, const RunIteration& it, const AiworkState& s) {
  const int32_t selector = cii_selector(run, run.dataline.ci);
  std::string name = "All random terms";
  if (selector >= 2) {
    const int32_t column = run.workin.model_term_list[at(selector)];
    if (run.facode.columns.valid(column)) name = std::string(run.facode.columns.name(column).trimmed());
  }
  name.resize(20, ' ');
  fio::write_line(channel::kReport, " Notice: " + name + " portion of C-Inverse written to file.");
  const std::vector<int32_t> sizes = term_sizes(run);
  AircinvArgs a;
  a.inverse = &it.held_inverse;
  a.term_sizes = sizes;
  a.selector = selector;
  a.scale = run_inverse_scale(run, it, s.parameters.value, s.parameters.constraint, s.last.sigma2);
  a.job_name = std::string(run.alpha.jobname.trimmed());
  a.file_name = std::string(run.alpha.outname.trimmed()) + ".cii";
  const FoldedEquations folded(it.folded_links, it.held_inverse.n);
  a.folded = &folded;
  aircinv(a);
}

// The data records of a "!CALC" program, fetched from the record store.
bool fetch_data_record(RunState& run, const RecordStore* records, int64_t record, std::span<double> fields) {
  const int32_t length = run.reord.record_length;
  if (records == nullptr || length < 1 || fields.size() < at(length) + 1 || record < 1 || record > INT32_MAX)
    return false;
  return fetch_run_record(run, *records, record, fields.subspan(1, at(length)));
}

}  // namespace

// The residual variance of section k's R on the equations' scale: its
// variance parameter (1 when none) times the variance of every identity
// structure of the section that carries one (the variance
// parameterisation puts the residual variance there).
double section_variance(RunState& run, const RunIteration& it, const StructureTable* table,
                        std::span<const double> gamma, std::size_t k) {
  double v = parameter_value(it.sections[k].variance_parameter, gamma);
  const int32_t first = it.sections[k].structure;
  if (table == nullptr || first < 1) return v;
  const int32_t per_section = std::max(run.workin.residual_dimension_count, 1);
  for (int32_t d = 0; d < per_section && first + d <= table->capacity(); ++d) {
    const StructureRecord rec = table->record(first + d);
    if (rec.form_class() == 0 && rec.parameter_count() >= 1) v *= parameter_value(rec.first_parameter(), gamma);
  }
  return v;
}

std::vector<double> row_residual_variances(RunState& run, const RunIteration& it, const StructureTable* table,
                                           std::span<const double> gamma, int64_t n) {
  const double first = it.sections.size() >= 2 ? section_variance(run, it, table, gamma, 1) : 1.0;
  std::vector<double> out(at(n) + 1, first);
  int64_t covered = 0;
  for (std::size_t k = 1; k < it.sections.size(); ++k) covered += it.sections[k].values;
  if (covered != n) return out;
  int64_t r = 1;
  for (std::size_t k = 1; k < it.sections.size(); ++k) {
    const double v = section_variance(run, it, table, gamma, k);
    for (int64_t q = 0; q < it.sections[k].values; ++q, ++r) out[at(r)] = v;
  }
  return out;
}

double run_inverse_scale(RunState& run, const RunIteration& it, std::span<const double> gamma,
                         std::span<const int32_t> constraint, double sigma2) {
  if (std::max(run.facode.trait_count, 1) == 1 && run.workin.section_count <= 1) {
    const int32_t k = first_section_parameter(it);
    if (k >= 1 && at(k) < gamma.size() && at(k) < constraint.size() &&
        constraint[at(k)] % 10 == constraint_code::kFixed && gamma[at(k)] != 1.0)
      return 1.0;
  }
  return sigma2;
}

void run_hat_values(RunState& run, DesignRows& design, RunIteration& it, const AiworkState& s,
                    const StructureAreas* areas) {
  const int64_t n = design.row_count;
  it.leverages.clear();
  if (it.held_inverse.empty() || n < 1) return;
  // The diagonal of the hat matrix W C^-1 W' R^-1 with C^-1 on the scale
  // of the residual variance: each record's form times its weight over its
  // section's residual variance on that scale.
  const std::vector<double> parameter =
      row_residual_variances(run, it, areas != nullptr ? &areas->table : nullptr, s.parameters.value, n);
  std::vector<double> factors(at(n) + 1, 0.0);
  for (int64_t r = 1; r <= n; ++r) factors[at(r)] = parameter[at(r)] > 0.0 ? design.weight(r) / parameter[at(r)] : 0.0;
  std::vector<double> hat(at(n) + 1, 0.0);
  std::vector<double> residuals(it.residuals.begin(), it.residuals.end());
  residuals.resize(at(n) + 1, 0.0);
  AirhatArgs a;
  a.inverse = &it.held_inverse;
  a.rows = &design;
  a.equation_flags = it.inverse_diagonal;
  a.record_factors = factors;
  a.residuals = residuals;
  a.hat = hat;
  a.missing = kMissing;
  const FoldedEquations folded(it.folded_links, it.held_inverse.n);
  a.folded = &folded;
  if (!airhat(a)) return;
  it.leverages = std::move(hat);
  for (int64_t r = 1; r <= n && at(r) < it.residuals.size(); ++r) it.residuals[at(r)] = residuals[at(r)];
}

// The fitted matrix of structure k for the residual covariance listing:
// a US structure from its parameters, a DIAG one its variances, another
// its packed matrix from the last formation; all times sigma^2.
void fitted_matrix(const StructureAreas& areas, const RunIteration& it, int32_t k, double sigma2, VarresArgs& v,
                   std::vector<double>& store) {
  const StructureRecord rec = areas.table.record(k);
  const int32_t d = rec.dimension();
  const std::span<const double> gamma = areas.parameters.value;
  const int32_t form = rec.form_class();
  if (form >= 0 && at(form) < kFormClassNames.size()) v.model_name = std::string(kFormClassNames[at(form)]);
  const int64_t count = form == form_class::kUs ? packed_index(d, d) : d;
  if ((form == form_class::kUs || form == form_class::kDiag) && rec.first_parameter() >= 1 &&
      at(rec.first_parameter() + count - 1) < gamma.size()) {
    store.assign(1, 0.0);
    for (int64_t i = 0; i < count; ++i) store.push_back(gamma[at(rec.first_parameter() + i)] * sigma2);
    v.fitted_code = form;
  } else if (at(k) < it.kept.stored_structures.size() && it.kept.stored_structures[at(k)].first.present) {
    const StoredMatrix& m = it.kept.stored_structures[at(k)].first;
    store.assign(m.values.size(), 0.0);
    for (int32_t i = 1; i <= m.order; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        const double q = m.scale.empty() ? 1.0 : m.scale[at(i)] * m.scale[at(j)];
        if (at(packed_index(i, j)) < m.values.size())
          store[at(packed_index(i, j))] = m.values[at(packed_index(i, j))] * q * sigma2;
      }
    v.fitted_code = 9;
  }
  v.fitted = store;
}

// "!SPA": the residual covariance of section k when it is the direct
// product of two structures.
void residual_covariance(RunState& run, const StructureAreas& areas, const RunIteration& it, const AiworkState& s,
                         int32_t k, std::span<const double> residuals) {
  if (!run.dataline.spa || run.workin.residual_dimension_count != 2) return;
  const int32_t first = it.sections[at(k)].structure;
  if (first < 1 || first + 1 > std::min(run.workin.structure_record_count, areas.table.capacity())) return;
  VarresArgs v;
  v.section = k;
  v.residuals = residuals;
  v.dim1 = areas.table.record(first).dimension();
  v.dim2 = areas.table.record(first + 1).dimension();
  if (static_cast<int64_t>(v.dim1) * v.dim2 != static_cast<int64_t>(residuals.size())) return;
  v.nedf = s.last.nedf;
  v.unit = channel::kResidualStats;
  std::vector<double> store;
  fitted_matrix(areas, it, first + 1, s.last.sigma2, v, store);
  varres(v);
}

// The residual field of a single-trait section k with two residual
// structures (rows x columns), neither beyond the distance forms: the
// number of its first structure, else 0.
int32_t field_structure(RunState& run, const StructureAreas* areas, const RunIteration& it, int32_t k, int64_t values) {
  if (areas == nullptr || run.workin.residual_dimension_count != 2) return 0;
  if (std::max(run.facode.trait_count, 1) != 1) return 0;
  const int32_t first = it.sections[at(k)].structure;
  if (first < 1 || first + 1 > std::min(run.workin.structure_record_count, areas->table.capacity())) return 0;
  const StructureRecord r1 = areas->table.record(first), r2 = areas->table.record(first + 1);
  if (r1.form_class() > form_class::kDistance || r2.form_class() > form_class::kDistance) return 0;
  if (static_cast<int64_t>(r1.dimension()) * r2.dimension() != values) return 0;
  return first;
}

// The spatial diagnostics of section k's field: the residual variance of
// the section, the field named by the last structure's factor.
void spatial_diagnostics(RunState& run, const StructureAreas& areas, const RunIteration& it, const AiworkState& s,
                         int32_t k, int32_t first, std::span<const double> residuals) {
  const StructureRecord r1 = areas.table.record(first), r2 = areas.table.record(first + 1);
  Auto2dArgs a;
  a.section = k;
  a.y = residuals;
  a.variance = s.last.sigma2;
  if (it.sections[at(k)].variance_parameter >= 1)
    a.variance *= parameter_value(it.sections[at(k)].variance_parameter, areas.parameters.value);
  a.rows = r1.dimension();
  a.columns = r2.dimension();
  a.unit = channel::kResidualStats;
  a.observations = static_cast<int64_t>(residuals.size());
  a.copy_unit = s.settings.screen_channel;
  const int32_t column = r2.structure_column();
  a.name = column >= 1 && column <= run.facode.columns.count() ? std::string(run.facode.columns.name(column).trimmed())
                                                               : std::string("Residuals");
  a.report_channel = s.settings.report_channel;
  a.screen_channel = s.settings.screen_channel;
  a.variogram = run.dataline.spa;
  a.two_sided = run.dataline.two;
  a.graphics = run.worklg.graphics;
  PlotContext plots = run_plot_context(run);
  auto2d(plots, a);
}

// The sample variogram of residual section k when its one residual
// structure is a distance model: the structure's points, when there is one
// per residual, with the residuals in point order.
void residual_distance_variogram(RunState& run, Workspace& ws, const StructureAreas& areas, const RunIteration& it,
                                 int32_t k, std::span<const double> residuals) {
  if (run.workin.residual_dimension_count != 1) return;
  const int32_t r = it.sections[at(k)].structure;
  if (r < 1 || r > std::min(run.workin.structure_record_count, areas.table.capacity())) return;
  const StructureRecord rec = areas.table.record(r);
  if (rec.form_class() != form_class::kDistance || static_cast<int64_t>(rec.dimension()) != std::ssize(residuals))
    return;
  distance_variogram(run, ws, r, residuals, k, "");
}

void run_residual_checks(RunState& run, const DesignRows& design, const RunIteration& it, const AiworkState& s,
                         const StructureAreas* areas, Workspace* ws) {
  const int64_t rows = design.row_count;
  if (rows < 1 || it.residuals.size() < at(rows) + 1 || it.values.size() < at(rows) + 1) return;
  if (it.sections.size() < 2 || !fio::is_open(channel::kResidualStats)) return;
  std::vector<double> all(it.residuals.begin() + 1, it.residuals.begin() + rows + 1);
  std::vector<double> fitted_all(at(rows), 0.0);
  for (int64_t r = 1; r <= rows; ++r)
    fitted_all[at(r - 1)] = all[at(r - 1)] == kMissing ? kMissing : it.values[at(r)] - all[at(r - 1)];
  // The rows lie in section order; sections whose counts do not cover the
  // rows are checked as one.
  const auto sections = static_cast<int32_t>(it.sections.size()) - 1;
  int64_t covered = 0;
  for (int32_t k = 1; k <= sections; ++k) covered += it.sections[at(k)].values;
  const bool by_section = sections >= 2 && covered == rows;
  int64_t offset = 0;
  for (int32_t k = 1; k <= (by_section ? sections : 1); ++k) {
    const int64_t count = by_section ? it.sections[at(k)].values : rows;
    const std::span<const double> residuals = std::span<const double>(all).subspan(at(offset), at(count));
    const std::span<const double> fitted = std::span<const double>(fitted_all).subspan(at(offset), at(count));
    offset += count;
    if (count < 1) continue;
    if (areas != nullptr) residual_covariance(run, *areas, it, s, k, residuals);
    // Several traits (up to 12) of a single section are checked side by
    // side, records x traits.
    const int32_t traits = std::max(run.facode.trait_count, 1);
    const bool side_by_side = !by_section && traits >= 2 && traits <= 12 && count % traits == 0;
    ResidualCheck c;
    c.section = k;
    c.residuals = residuals;
    c.fitted = fitted;
    c.n = side_by_side ? count / traits : count;
    c.nt = side_by_side ? traits : 1;
    // The records of a residual field are listed by its spatial diagnostics.
    const int32_t field = field_structure(run, areas, it, k, count);
    c.listing = field == 0;
    c.unit = channel::kResidualStats;
    c.graphics = run.worklg.graphics;
    c.trace_level = s.settings.out_residuals;
    c.report_channel = s.settings.report_channel;
    c.screen_channel = s.settings.screen_channel;
    PlotContext plots = run_plot_context(run);
    reschk(plots, c);
    if (areas != nullptr && ws != nullptr) residual_distance_variogram(run, *ws, *areas, it, k, residuals);
    if (field > 0) spatial_diagnostics(run, *areas, it, s, k, field, residuals);
  }
}

void run_end_leverages(RunState& run, DesignRows& design, RunIteration& it, const AiworkState& s,
                       const StructureAreas* areas, Workspace* ws) {
  // The kit is started once per run, before the first plot of the
  // diagnostics.
  if (run.worklg.graphics && run.facode.hardcopy_counter < 0) {
    PlotContext plots = run_plot_context(run);
    plotio(plots, run.worklg.graphics);
  }
  run_residual_checks(run, design, it, s, areas, ws);
  if (run.dataline.ci > 0 && !it.held_inverse.empty()) write_cinverse(run, it, s);
  run_hat_values(run, design, it, s, areas);
}

int32_t run_calc_program(RunState& run, Workspace& ws, DesignRows& design, RunIteration& it, const AiworkState& s,
                         const StructureAreas* areas) {
  const int64_t n = design.row_count;
  if (n < 1) return 0;
  if (s.iteration >= 2) run_hat_values(run, design, it, s, areas);
  // The program walks the records in data order, so that a record's fields
  // and its rows belong together; the rows lie in the sorted order.
  const std::vector<int64_t> map = run_record_order(run, ws, n);
  std::vector<double> by_row(at(n) + 1, 0.0);
  const auto data_order = [&](auto value_of) {
    for (int64_t r = 1; r <= n; ++r) by_row[at(r)] = value_of(r);
    std::vector<double> out = in_data_order(by_row, map);
    return out.empty() ? by_row : out;
  };
  std::vector<double> weights = data_order([&](int64_t r) { return design.weight(r); });
  std::vector<double> responses = data_order([&](int64_t r) { return design.row(r).response(); });
  const std::vector<double> residuals =
      data_order([&](int64_t r) { return at(r) < it.residuals.size() ? it.residuals[at(r)] : 0.0; });
  const std::vector<double> hats =
      data_order([&](int64_t r) { return at(r) < it.leverages.size() ? it.leverages[at(r)] : 0.0; });
  std::vector<double> solutions(it.solutions.begin() + (it.solutions.empty() ? 0 : 1), it.solutions.end());
  const std::span<const double> gamma = s.parameters.value.subspan(std::min<std::size_t>(1, s.parameters.value.size()));
  const std::span<const double> held = std::span<const double>(s.held).subspan(std::min<std::size_t>(1, s.held.size()));

  CalcView v;
  v.iteration = s.iteration;
  v.trait_count = std::max(run.facode.trait_count, 1);
  v.weights = std::span<double>(weights).subspan(1);
  v.residuals = std::span<const double>(residuals).subspan(1);
  v.hat_values = std::span<const double>(hats).subspan(1);
  v.responses = std::span<double>(responses).subspan(1);
  v.solutions = solutions;
  v.gamma = gamma.subspan(0, std::min<std::size_t>(gamma.size(), at(std::max(s.parameters.count, 0))));
  v.last_gamma = held;
  v.residual_variance = s.last.sigma2;
  v.record_length = run.reord.record_length;
  const RecordStore* records = areas != nullptr ? areas->records : nullptr;
  v.fetch_record = [&run, records](int64_t record, std::span<double> fields) {
    return fetch_data_record(run, records, record, fields);
  };
  docalc(run.calcarray, v, run.worklg.debug);
  int32_t unusable = 0;
  for (double& w : v.weights)
    if (!usable_weight(w)) {
      w = 0.0;
      ++unusable;
    }

  // Back into the rows' order: value k of the sorted order is data value
  // map(k).
  std::vector<int32_t> index(at(n) + 1, 0);
  for (int64_t k = 1; k <= n; ++k) index[at(k)] = static_cast<int32_t>(map[at(k)]);
  std::vector<double> sorted(at(n) + 1, 0.0);
  if (sortwts(weights, sorted, index, n))
    for (int64_t r = 1; r <= n; ++r) design.weight(r) = sorted[at(r)];
  if (sortwts(responses, sorted, index, n))
    for (int64_t r = 1; r <= n; ++r) design.row(r).response() = sorted[at(r)];
  for (std::size_t k = 0; k < solutions.size() && k + 1 < it.solutions.size(); ++k) it.solutions[k + 1] = solutions[k];
  return unusable;
}

std::string calc_program_unsupported(RunState& run) {
  // A program that assigns weights sets the model up with a weight list
  // (as a weight field does) when its lines come before the residual line
  // or the variance header; one compiled later finds the residual formed
  // without weights.
  if (run.modelline.weight_field > 0 || !run.calcarray.assigns_weights()) return {};
  if (run.modelline.distribution * run.modelline.link >= 2 || run.workin.generalized_locator != 0) return {};
  return "!CALC weights without a weight field: put !CALC before the residual line";
}

}  // namespace ostrel
