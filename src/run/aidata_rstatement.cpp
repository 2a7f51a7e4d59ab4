// The residual structures of a RESIDUAL statement: the sections that the
// statement implies, adapted to weights, to generalized responses and to
// the sigma form, and checked against the records.
#include <algorithm>
#include <string>

#include "run/aidata_rspatial.h"
#include "run/aidata_rstructures.h"
#include "run/residual_statement_args.h"
#include "run/run_states.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "run/aidata_structures.h"
#include "varstruct/residual_terms.h"
#include "varstruct/setrcov.h"
#include "varstruct/structure_areas.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

const std::string kTen(10, ' ');

// One section of D = 1 in the sigma form whose variance is fixed at 1 and
// whose structure has no parameter: the structure takes the variance.
void sigma_variance(RunState& run, StructureTable& table, std::span<int32_t> sections, ParameterVectors& p,
                    std::span<double> covariance) {
  const SectionRecord sec(sections, 1);
  const auto k = static_cast<std::size_t>(sec.variance_parameter());
  StructureRecord first = table.record(sec.first_structure());
  if (run.workin.section_count != 1 || run.dataline.variance_scale <= 0 || sec.variance_parameter() != *p.total ||
      p.constraint[k] != constraint_code::kFixed || p.value[k] != 1.0 || first.parameter_count() != 0 || !p.room_for(1))
    return;
  const int32_t n = ++*p.total;
  p.set_constraint(n, constraint_code::kPositive);
  p.set_value(n, sp(0.35f) * covariance[1]);
  first.first_parameter() = n;
  first.parameter_count() = 1;
}

// A one-parameter free structure starts at the overdispersion factor.
void start_at_overdispersion(RunState& run, const StructureRecord& r, ParameterVectors& p) {
  if (r.parameter_count() != 1) return;
  const auto k = static_cast<std::size_t>(r.first_parameter());
  if (p.constraint[k] != constraint_code::kFixed) p.set_value(r.first_parameter(), run.modelline.overdispersion);
}

// Several sections of weighted identities: the first keeps the locator,
// each further one gets a weighting block.
bool weighting_blocks(RunState& run, Workspace& x, StructureTable& table, std::span<int32_t> sections,
                      ParameterVectors& p) {
  const StructureRecord first = table.record(SectionRecord(sections, 1).first_structure());
  if (first.form_class() != form_class::kIdentity && first.form_class() != form_class::kWeightedIdentity) return true;
  for (int32_t s = 1; s <= run.workin.section_count; ++s)
    if (table.record(SectionRecord(sections, s).first_structure()).form_class() > 0) return true;
  start_at_overdispersion(run, first, p);
  if (run.workin.generalized_locator != 0) x.ix(1) = SectionRecord(sections, 1).units();
  int64_t before = SectionRecord(sections, 1).units();
  for (int32_t s = 2; s <= run.workin.section_count; ++s) {
    const SectionRecord sec(sections, s);
    StructureRecord r = table.record(sec.first_structure());
    const int64_t position = before + run.workin.generalized_area.first();
    const int32_t k =
        add_special_structure(run, x, {r.dimension(), 8, static_cast<int32_t>(position), 0, 0}, "Weights");
    if (k == 0) return false;
    r.form_class() = -k;
    start_at_overdispersion(run, r, p);
    before += sec.units();
  }
  return true;
}

}  // namespace

RunEnd residual_statement_structures(RunState& run, Workspace& x, const RecordStore& records, SetstrState& state,
                                     const LevelLabelTable* labels) {
  StructureTable table = run_structure_table(x, run.workin);
  std::span<int32_t> sections = run_section_records(x, run.workin);
  ParameterVectors p = run_parameters(x, run.workin, run.facode.parameters);
  std::span<double> covariance = run_trait_covariance(x, run.workin);
  int64_t units = 0;
  SetrcovArgs a = run_setrcov_args(run, x, sections, table, covariance, units, p, state);
  if (const Status built = setrcov(a, run_structure_state(run)); built.failed()) return fail_with(run, built);
  const int32_t dims = run.workin.residual_dimension_count;
  table.count() = run.workin.section_count * dims;

  if (dims == 1) {
    sigma_variance(run, table, sections, p, covariance);
    if (weighted_or_generalized(run))
      for (int32_t s = 1; s <= run.workin.section_count; ++s) {
        StructureRecord r = table.record(SectionRecord(sections, s).first_structure());
        if (r.form_class() == form_class::kIdentity) r.form_class() = form_class::kWeightedIdentity;
      }
  }

  // Several traits need an identity by an unstructured matrix of them.
  const bool trait_form = dims == 2 && table.record(2).form_class() == form_class::kUs;
  if (run.workin.residual_trait_count > 1 && !trait_form) {
    if (run.dataline.residual_trait != 0)
      fio::write_line(channel::kReport, kTen + "The !ASMV qualifier may only be used with a units.us()  residual.");
    run.dataline.residual_trait = 1;
    run.workin.residual_trait_count = 1;
    fio::write_line(channel::kReport,
                    " Notice: !ASUV must be set since the multivariate residual is not units.us(Trait).");
    fio::write_line(channel::kReport, kTen + "Include mv in the model if there are any missing values in the data.");
    if (run.workin.missing_value_handling <= 0) {
      return RunEnd::failure("Missing values in the data are not accommodated in the model specified.");
    }
  }
  run.workin.g_structure_count = 0;

  const bool sort = run.dataline.section_field > 0 || (run.workin.residual_trait_count == 1 && dims == 2 &&
                                                       run.dataline.row_field > 0 && run.dataline.column_field > 0);
  if (sort) {
    if (RunEnd end = sort_residual_sections(run, x, records, labels); end != RunEnd::kGoOn) return end;
  } else if (units != run.workin.design_record_count) {
    fio::write(channel::kReport,
               "(' Error: There are ',I0,' data records but RESIDUAL model implies ',I0,' data records.')",
               run.workin.design_record_count, units);
    return RunEnd::failure("RESIDUAL structure does not match records in data");
  }
  if (run.workin.section_count > 1 && dims == 1 && weighted_or_generalized(run) &&
      !weighting_blocks(run, x, table, sections, p)) {
    return RunEnd::failure(" Out of space for Special Structures");
  }
  return RunEnd::kGoOn;
}

RunEnd aidata_residual_structures(RunState& run, Workspace& x, const RecordStore& records, int32_t& job_channel,
                                  const DesignRows& rows, SetstrState& setstr_state, const LevelLabelTable* labels) {
  if (run.workin.residual_statement.placed())
    return residual_statement_structures(run, x, records, setstr_state, labels);
  const SectionLabels section_labels = run_section_labels(run, labels);
  if (run.worklg.spatial) return spatial_residual(run, x, records, section_labels);
  return residual_structure_lines(run, x, records, job_channel, rows, section_labels, labels);
}

}  // namespace ostrel
