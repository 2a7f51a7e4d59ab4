#include "run/aidata_tables.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "run/aidata_handoff.h"
#include "run/aidata_records.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// The stem of the job name: the text before ".os" when it ends so.
std::string table_base(RunState& run) {
  std::string name = trimmed(run.alpha.jobname.view());
  if (name.ends_with(".os")) name.resize(name.size() - 3);
  return name;
}

// The largest starting value in size that the iterations take.
constexpr double kLargestStart = 1e100;

}  // namespace

ParameterTableArgs run_parameter_table_args(RunState& run, StructureAreas& areas, int32_t mode, TableStore& store) {
  const int32_t ngam = std::clamp(run.workin.parameter_total, 0, run.workin.parameter_limit);
  const auto size = static_cast<std::size_t>(ngam) + 1;
  // One word more than the parameters: the constraint model area's header
  // (0: no VCM constraints).
  store.link_ratios.assign(size + 1, 0.0);
  store.relationship_flag = 0;
  for (std::size_t k = 1; k < size && k < areas.vc_codes.size(); ++k) {
    if (areas.vc_codes[k] > 0) {
      store.link_ratios[k] = 1.0;
      store.relationship_flag = 1;
    }
  }
  const int32_t terms = run.workin.model_term_count;
  store.term_columns.assign(run.workin.model_term_list.begin(), run.workin.model_term_list.begin() + terms + 1);
  const auto names = run.facode.columns.names();
  store.field_names.assign(names.begin(), names.end());

  ParameterTableArgs a(areas.table);
  a.mode = mode;
  a.parameter_count = ngam;
  a.gamma = areas.parameters.value.subspan(0, size);
  a.constraint_codes = areas.parameters.constraint.subspan(0, size);
  a.type_codes = areas.parameters.type.subspan(0, size);
  a.section_records = areas.sections;
  a.section_count = run.workin.section_count;
  a.term_columns = store.term_columns;
  a.term_codes = areas.term_codes;
  a.model_term_count = terms;
  a.field_names = store.field_names;
  a.ties = ParameterTies{areas.vc_codes.subspan(0, std::min(size, areas.vc_codes.size())), store.link_ratios};
  a.relationship_flag = &store.relationship_flag;
  a.screen_channel = run.workin.screen_channel;
  a.base_name = table_base(run);
  a.read_name = trimmed(run.alpha.filework.view());
  return a;
}

int32_t refuse_invalid_starts(RunState& run, StructureAreas& areas) {
  TableStore store;
  ParameterTableArgs a = run_parameter_table_args(run, areas, tsv_mode::kWriteInitial, store);
  // Left out of the variance checks: the parameters of US matrices (any
  // start is repaired, or kept on purpose when its constraints ask for it)
  // and the loadings of XFA structures (after their p specific variances),
  // which are no variances: they take their type at the first formation,
  // and either sign is a start.
  std::vector<bool> exempt(a.gamma.size(), false);
  for (int32_t s = 1; s <= a.structures.count(); ++s) {
    const StructureRecord r = a.structures.record(s);
    int32_t from = 0;
    if (r.form_class() == form_class::kXfa) from = std::max(r.dimension() - r.sub_kind(), 0);
    else if (r.form_class() != form_class::kUs) continue;
    for (int32_t j = from; j < r.parameter_count(); ++j) {
      const auto p = static_cast<std::size_t>(r.first_parameter() + j);
      if (p < exempt.size()) exempt[p] = true;
    }
  }
  int32_t refused = 0;
  for (const ListedParameter& p : listed_parameters(a)) {
    const auto k = static_cast<std::size_t>(p.number);
    const double v = a.gamma[k];
    if (v == kMissing) continue;
    const bool variance = a.type_codes[k] <= type_code::kRatio;
    std::string expected;
    if (!(std::fabs(v) <= kLargestStart))
      expected = "a finite value of at most " + value_text(kLargestStart) + " in size";
    else if (v < 0.0 && variance && a.constraint_codes[k] == constraint_code::kPositive && !exempt[k])
      expected = "a value of zero or more: the parameter is a variance held positive (P)";
    if (expected.empty()) {
      // A variance left unbounded (U) may start below zero; the iterations
      // then often carry it far below, so the run tells which one it is.
      if (v < 0.0 && variance && a.constraint_codes[k] == constraint_code::kUnbounded && !exempt[k]) {
        const std::string what = " Warning: Parameter " + std::to_string(p.number) + " (" + trimmed(p.label) +
                                 ") is a variance that starts below zero, at " + value_text(v) + ".";
        for (const int unit : {run.workin.screen_channel, static_cast<int32_t>(channel::kReport)}) {
          fio::write_line(unit, what);
          fio::write_line(unit,
                          "          It is unbounded (U), so the iterations may take it further below zero;"
                          " give !GP to hold it positive.");
        }
      }
      continue;
    }
    ++refused;
    const std::string what = " Error: Starting value " + value_text(v) + " of parameter " + std::to_string(p.number) +
                             " (" + trimmed(p.label) + ") is not valid.";
    for (const int unit : {run.workin.screen_channel, static_cast<int32_t>(channel::kReport)}) {
      fio::write_line(unit, what);
      fio::write_line(unit, "        Expected " + expected + ".");
    }
  }
  return refused;
}

int32_t aidata_read_table(RunState& run, StructureAreas& areas, int32_t kind) {
  TableStore store;
  const int32_t mode = kind == continuation_kind::kMatrix ? tsv_mode::kReadLatest : tsv_mode::kReadInitial;
  ParameterTableArgs a = run_parameter_table_args(run, areas, mode, store);
  return tsvio(a);
}

void aidata_initial_table(RunState& run, StructureAreas& areas) {
  TableStore store;
  ParameterTableArgs a = run_parameter_table_args(run, areas, tsv_mode::kWriteInitial, store);
  tsvio(a);
}

void aidata_latest_table(RunState& run, StructureAreas& areas) {
  TableStore store;
  ParameterTableArgs a = run_parameter_table_args(run, areas, tsv_mode::kWriteLatest, store);
  tsvio(a);
}

}  // namespace ostrel
