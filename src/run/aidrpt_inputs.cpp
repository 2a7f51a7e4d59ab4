// The inputs of the report units, filled from what the finished run left
// in its blocks, its structure areas and the iteration's result vectors.
#include <algorithm>
#include <cmath>

#include "run/aidrpt.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A copy of v[0..n] padded with `fill` where v is shorter.
template <class T>
std::vector<T> copy_padded(std::span<const T> v, int32_t n, T fill) {
  std::vector<T> out(at(n) + 1, fill);
  for (std::size_t k = 1; k < out.size() && k < v.size(); ++k) out[k] = v[k];
  return out;
}

// The largest order n whose packed triangle n(n+1)/2 fits 1..size-1.
int32_t packed_order_within(std::size_t size, int32_t wanted) {
  int32_t n = std::max(wanted, 0);
  while (n > 0 && at(packed_index(n, n)) >= size) --n;
  return n;
}

// The inverse of the AI matrix in the order the component table reads it:
// the table lists parameter k (n-th) when its value is set and it lies at
// or after the residual parameter r or is not 0, and reads element (n, n')
// of the inverse.  The iteration's inverse is by its own live positions,
// which can hold parameters the table does not list (the fixed scale of a
// residual with several sections, a zero structure parameter before r), so
// the elements are moved by parameter; a listed parameter that was not live
// gets zeros.
std::vector<double> ai_inverse_by_listing(const Iteration& kept, std::span<const double> value, int32_t ngam,
                                          int32_t r) {
  const std::vector<double>& ai = kept.ai_inverse;
  if (ai.empty()) return std::vector<double>(1, 0.0);
  std::vector<int32_t> live_position(static_cast<std::size_t>(std::max(ngam, 0)) + 1, 0);
  for (std::size_t p = 1; p < kept.ai_parameters.size(); ++p) {
    const int32_t k = kept.ai_parameters[p];
    if (k >= 1 && k <= ngam) live_position[static_cast<std::size_t>(k)] = static_cast<int32_t>(p);
  }
  if (kept.ai_parameters.size() <= 1) return ai;  // no live list kept: the inverse as it stands
  std::vector<int32_t> listed{0};
  for (int32_t k = 1; k <= ngam && k < static_cast<int32_t>(value.size()); ++k) {
    const double g = value[static_cast<std::size_t>(k)];
    if (g != kMissing && (k >= r || g != 0.0)) listed.push_back(k);
  }
  const auto n = static_cast<int64_t>(listed.size()) - 1;
  std::vector<double> out(static_cast<std::size_t>(std::max<int64_t>(packed_length(n), ai.size() - 1)) + 1, 0.0);
  for (int64_t i = 1; i <= n; ++i) {
    const int32_t pi = live_position[static_cast<std::size_t>(listed[static_cast<std::size_t>(i)])];
    for (int64_t j = 1; j <= i; ++j) {
      const int32_t pj = live_position[static_cast<std::size_t>(listed[static_cast<std::size_t>(j)])];
      const int64_t from = pi >= 1 && pj >= 1 ? packed_index(pi, pj) : 0;
      if (from >= 1 && from < static_cast<int64_t>(ai.size()))
        out[static_cast<std::size_t>(packed_index(i, j))] = ai[static_cast<std::size_t>(from)];
    }
  }
  return out;
}

}  // namespace

std::vector<RunTerm> run_terms(RunState& run, std::span<const int32_t> term_codes) {
  std::vector<RunTerm> terms(1);
  int64_t next = 2;  // equation 1 is the data column
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) {
    RunTerm term;
    term.column = run.workin.model_term_list[at(t)];
    if (run.facode.columns.valid(term.column)) term.name = run.facode.columns.name(term.column).trimmed();
    term.structure_code = at(t) < term_codes.size() ? term_codes[at(t)] : 0;
    term.size = run.smllcm.rlevel[at(t)];
    term.first_equation = next;
    next += term.size;
    terms.push_back(term);
  }
  return terms;
}

VcReportInput run_vc_input(RunState& run, const AidrptRun& frame, VcInputStore& store) {
  const AiworkState& s = *frame.state;
  StructureAreas& areas = *frame.areas;
  VcReportInput in;
  in.ngam = std::clamp(run.workin.parameter_total, 0, run.workin.parameter_limit);
  in.value = areas.parameters.value;
  in.constraint = areas.parameters.constraint;
  in.type = areas.parameters.type;
  // The values the last iteration started from are the previous values of
  // the "% C" column.
  store.previous = copy_padded<double>(s.held, in.ngam, 0.0);
  in.previous = store.previous;
  store.vc_codes = copy_padded<int32_t>(areas.vc_codes, in.ngam, 0);
  in.vc_code = store.vc_codes;
  in.residual_parameter = areas.sections.size() > 2 ? areas.sections[2] : 0;
  store.ai_inverse = ai_inverse_by_listing(frame.iteration->kept, in.value, in.ngam, in.residual_parameter);
  in.nv = packed_order_within(store.ai_inverse.size(), s.last.ai_dimension);
  in.ai_inverse = store.ai_inverse;
  in.sigma2 = s.last.sigma2;
  in.residual_traits = std::max(run.facode.trait_count, 1);

  in.terms.assign(1, VcTerm{});
  for (const RunTerm& t : run_terms(run, areas.term_codes)) {
    if (t.column == 0) continue;
    // Word 1 marks a relationship-matrix column (-1 NRM, -2 GRM), word 4
    // its relationship code.
    const ConstColumnWords code = words_or_blank(run.facode, t.column);
    in.terms.push_back(VcTerm{t.name, t.structure_code, static_cast<int32_t>(t.size), static_cast<int32_t>(t.size),
                              code.kind(), code.relationship_code()});
  }
  in.structures = &areas.table;
  in.structure_count = std::min(run.workin.structure_record_count, areas.table.capacity());
  in.sections = std::max(run.workin.section_count, 1);
  in.section_dimensions = std::max(run.workin.residual_dimension_count, 1);
  in.residual.assign(at(in.sections) + 1, VcResidualSection{});
  for (int32_t r = 1; r <= in.sections && at(3 * r) < areas.sections.size(); ++r)
    in.residual[at(r)] =
        VcResidualSection{areas.sections[at(3 * r - 2)], areas.sections[at(3 * r - 1)], areas.sections[at(3 * r)]};
  in.column_names.assign(at(run.facode.columns.count()) + 1, std::string());
  in.column_sizes.assign(at(run.facode.columns.count()) + 1, 0);
  for (int32_t c = 1; c <= run.facode.columns.count(); ++c) {
    in.column_names[at(c)] = run.facode.columns.name(c).trimmed();
    in.column_sizes[at(c)] = table_column(run.facode, c).size();
  }
  in.weighted = run.modelline.weight_field != 0;
  in.data_records = static_cast<int32_t>(run.workin.design_record_count / std::max(run.facode.trait_count, 1));
  in.singular_pivots = s.last.ai_singular;
  in.report_channel = s.settings.report_channel;
  in.screen_channel = s.settings.screen_channel;
  in.vvp_channel = fio::is_open(channel::kVvp) ? channel::kVvp : 0;
  // From the second cycle of a cycling job on, the table is also copied
  // into ".vvp": the functions of the components of a later cycle read it
  // there, the report holding the tables of every cycle.
  in.run_part_counter = run.workin.run_total > 1 ? run.workin.run_counter : 0;
  return in;
}

double incremental_wald_f(double reduction, int32_t rank, double sigma2) {
  if (rank < 1 || !(sigma2 > 0.0)) return 0.0;
  return reduction / rank / sigma2;
}

std::vector<WaldTerm> run_wald_terms(const std::vector<RunTerm>& terms, std::span<const double> term_ss,
                                     std::span<const int32_t> term_rank, double sigma2) {
  std::vector<WaldTerm> rows;
  for (std::size_t t = 1; t < terms.size(); ++t) {
    const RunTerm& rt = terms[t];
    WaldTerm w;
    w.term.number = rt.column;
    w.term.name = rt.name;
    w.term.size = rt.size;
    w.term.first_effect = rt.first_equation - 1;
    w.term.numdf = t < term_rank.size() ? term_rank[t] : 0;
    w.structure_code = rt.structure_code;
    w.incremental = incremental_wald_f(t < term_ss.size() ? term_ss[t] : 0.0, w.term.numdf, sigma2);
    rows.push_back(w);
  }
  return rows;
}

}  // namespace ostrel
