#include "run/aidata_constraints.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "run/job_lines.h"
#include "run/run_states.h"
#include "model/e4dsum.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/echo.h"
#include "shared/numbers.h"
#include "varstruct/aivcc.h"
#include "varstruct/aivcm.h"
#include "varstruct/constraint_area.h"
#include "varstruct/residual_terms.h"
#include "varstruct/structure_areas.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

// Words the iterations take behind the constraint areas: 8 per parameter
// and 32 more.
constexpr int64_t kIterationWordsPerParameter = 8;
constexpr int64_t kIterationExtraWords = 32;

// The number of design records whose sorted keys are listed.
constexpr std::size_t kListedKeyCount = 20;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The first record with parameters that begins at parameter j, or none.
int32_t structure_beginning_at(const StructureTable& table, int32_t j) {
  for (int32_t s = 1; s <= table.count(); ++s) {
    const StructureRecord r = table.record(s);
    if (r.first_parameter() == j && r.parameter_count() > 0) return s;
  }
  return 0;
}

// Moves the p parameters at j.. down to i.. and marks the places they
// leave behind the moved block missing.
void move_parameters(ParameterVectors& v, std::span<int32_t> vc, int32_t i, int32_t j, int32_t p) {
  for (int32_t k = 0; k < p; ++k) {
    v.value[at(i + k)] = v.value[at(j + k)];
    v.constraint[at(i + k)] = v.constraint[at(j + k)];
    v.type[at(i + k)] = v.type[at(j + k)];
    v.equate[at(i + k)] = v.equate[at(j + k)];
    vc[at(i + k)] = vc[at(j + k)];
  }
  for (int32_t k = i + p; k <= j + p - 1; ++k) {
    v.value[at(k)] = kMissing;
    v.equate[at(k)] = 0;
  }
}

bool starts_vcm(RunState& run) {
  const std::string_view line = run.alpha.jobline.view();
  return line.starts_with("VCM") || line.starts_with("vcm");
}

// The next line for a "!VCC" line: the unconsumed line, else a new one.
bool next_constraint_line(RunState& run, int32_t& job_channel) {
  if (line_unconsumed(run)) {
    clear_unconsumed_mark(run);
    return true;
  }
  return read_job_line(run, job_channel);
}

// The line after the last "!VCC" line: at the end of the statement holder
// the holder goes and the job file is read again; a line read here is
// left marked for the trailing-line check, which would otherwise read
// past it.
void line_after_constraints(RunState& run, int32_t& job_channel) {
  if (read_job_line(run, job_channel)) {
    mark_line_unconsumed(run);
    return;
  }
  if (job_channel == channel::kSideTable) {
    fio::close(channel::kSideTable, fio::Disposition::Delete);
    job_channel = channel::kJob;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

bool line_unconsumed(RunState& run) { return run.alpha.jobline.at(kUnconsumedMarkPosition) == kUnconsumedMark; }
void mark_line_unconsumed(RunState& run) { run.alpha.jobline.at(kUnconsumedMarkPosition) = kUnconsumedMark; }
void clear_unconsumed_mark(RunState& run) {
  if (line_unconsumed(run)) run.alpha.jobline.at(kUnconsumedMarkPosition) = ' ';
}

void close_parameter_gaps(ParameterVectors& p, std::span<int32_t> vc_codes, const StructureTable& table,
                          int32_t term_count) {
  int32_t& total = *p.total;
  for (int32_t i = term_count + 1; i <= total; ++i) {
    if (p.value[at(i)] != kMissing) continue;
    int32_t j = i + 1;
    while (j <= total && p.value[at(j)] == kMissing) ++j;
    if (j > total) {
      total = i - 1;
      break;
    }
    const int32_t s = structure_beginning_at(table, j);
    if (s == 0) continue;  // no structure behind the gap: it stays
    const int32_t count = table.record(s).parameter_count();
    move_parameters(p, vc_codes, i, j, count);
    for (int32_t r = 1; r <= table.count(); ++r)
      if (table.record(r).first_parameter() == j) table.record(r).first_parameter() = i;
  }
}

void equate_vc_codes(const ParameterVectors& p, std::span<int32_t> vc_codes) {
  for (int32_t i = 1; i <= *p.total; ++i) {
    const int32_t group = p.equate[at(i)];
    if (group <= 0) continue;
    int32_t j = 1;
    while (p.equate[at(j)] != group) ++j;  // stops at i at the latest
    vc_codes[at(i)] = j;
  }
}

int32_t fill_vc_flags(std::span<const int32_t> vc_codes, int32_t total, std::span<double> flags) {
  int32_t largest = 0;
  for (int32_t k = 1; k <= total; ++k) {
    flags[at(k)] = vc_codes[at(k)] > 0 ? 1.0 : 0.0;
    largest = std::max(largest, vc_codes[at(k)]);
  }
  return largest;
}

RunEnd read_constraint_lines(RunState& run, ConstraintLines& lines) {
  run.workch.error_text = "VCC Gamma Constraint READ error";
  if (lines.announced > 0) {
    echo(" For setting !VCC constraints, use the parameter numbers");
    echo("          given in .tsv file.");
  }
  run.workin.aiopt[iteration_option::kVccMark] = lines.total + 1;

  if (starts_vcm(run)) {
    run.workch.error_text = "VCM Gamma Constraint READ error";
    // The mark goes before the reader sees the line: it is no text of it.
    clear_unconsumed_mark(run);
    int64_t used = 0;
    if (lines.read_vcm(used) != 0) return RunEnd::kFailure;
    lines.map.skip(2 * used);
  }

  for (int32_t k = 1; k <= lines.announced; ++k) {
    run.workch.error_text = "Error setting constraints (!VCC) on variance components";
    if (!next_constraint_line(run, lines.job_channel)) return RunEnd::kFailure;
    // A line that cannot be processed fails the run: the lines after it
    // constrain parameters on the assumption that it took effect.
    if (lines.read_vcc() != 0) {
      return RunEnd::failure(" Failed to process !VCC constraint lines ");
    }
    lines.largest_vc_code += 1;
  }
  if (lines.announced > 0) line_after_constraints(run, lines.job_channel);
  return RunEnd::kGoOn;
}

void order_records(std::span<const int32_t> keys, std::span<int32_t> order, int32_t channel) {
  keynkey(keys, order);
  if (keys.size() != kListedKeyCount) return;
  std::vector<int32_t> sorted(kListedKeyCount);
  for (std::size_t i = 0; i < kListedKeyCount; ++i) sorted[at(order[i] - 1)] = keys[i];
  std::string line;
  for (int32_t key : sorted) line += " " + std::to_string(key);
  fio::write_line(channel, line);
}

void fix_generalized_residuals(std::span<int32_t> sections, int32_t section_count, ParameterVectors& p,
                               double overdispersion, bool estimate, double& dispersion) {
  for (int32_t s = 1; s <= section_count; ++s) {
    const int32_t k = SectionRecord(sections, s).variance_parameter();
    if (k < 1 || k > *p.total) continue;
    p.value[at(k)] = overdispersion;
    p.constraint[at(k)] = estimate ? constraint_code::kUnbounded : constraint_code::kFixed;
  }
  dispersion = overdispersion;
}

// ---------------------------------------------------------------------------

namespace {

// Steps that run only when the list came from structure lines: gaps and
// equated parameters.
void final_parameter_list(RunState& run, StructureAreas& a) {
  close_parameter_gaps(a.parameters, a.vc_codes, a.table, run.workin.model_term_count);
  equate_vc_codes(a.parameters, a.vc_codes);
}

std::span<double> flag_vector(Workspace& x, int64_t start, int32_t total) {
  x.x(start + total);  // bounds check
  return std::span<double>(&x.x(start), at(total) + 1);
}

void order_design_records(RunState& run, Workspace& x) {
  const IntArea& keys = run.workin.record_keys;
  if (!keys.placed() || keys.count() <= 0) return;
  // The order vector follows the keys.
  const IntArea order("record order", keys.end(), keys.count());
  order_records(keys.view(x), order.view(x), run.workin.screen_channel);
}

}  // namespace

RunEnd aidata_parameter_list(RunState& run, Workspace& x, StructureAreas& a, int32_t& job_channel,
                             const ParameterListReaders& readers) {
  if (run.workin.variance_form == 1) final_parameter_list(run, a);

  const int32_t total = run.workin.parameter_total;
  // The flag vector at the next free word.
  run.workin.vc_flags = x.map().take_reals("VC flags", total);
  // The constraint lines turn the flags into the link ratios.
  run.workin.link_ratios = RealArea("link ratios", run.workin.vc_flags.first(), total);
  std::span<double> flags = flag_vector(x, run.workin.vc_flags.base(), total);
  run.workin.largest_vc_code = fill_vc_flags(a.vc_codes, total, flags);

  ConstraintLines lines{job_channel,
                        run.workin.continuation_setting,  // the "!VCC" lines the header's "!CON" announced
                        total,
                        run.workin.largest_vc_code,
                        x.map(),
                        [&](int64_t& used) { return readers.vcm(flags, used); },
                        [&]() { return readers.vcc(flags); }};
  const RunEnd end = read_constraint_lines(run, lines);
  if (end != RunEnd::kGoOn) return end;

  order_design_records(run, x);

  run.workin.constraint_line_count = 1;
  run.workin.iteration_area =
      x.map().take_reals("iteration area", kIterationWordsPerParameter * total + kIterationExtraWords);

  if (run.modelline.distribution > 1 || run.modelline.link > 1) {
    run.workch.error_text = "Data structure does not suit GLMM";
    fix_generalized_residuals(a.sections, run.workin.section_count, a.parameters, run.modelline.overdispersion,
                              run.modelline.estimate_dispersion, run.workdp.dispersion);
  }
  return RunEnd::kGoOn;
}

std::span<double> run_link_ratios(RunState& run, Workspace& x) {
  if (!run.workin.link_ratios.placed()) return {};
  return flag_vector(x, run.workin.link_ratios.base(), run.workin.parameter_total);
}

std::span<double> run_vcm_area(RunState& run, Workspace& x, std::span<const int32_t> vc_codes) {
  const int32_t total = run.workin.parameter_total;
  if (!run.workin.link_ratios.placed()) return {};
  bool modelled = false;
  for (int32_t k = 1; k <= total && at(k) < vc_codes.size(); ++k) modelled = modelled || vc_codes[at(k)] < 0;
  if (!modelled) return {};
  // Word 1 follows the last link ratio; M and the least-squares matrix
  // follow the header.
  const int64_t first = run.workin.link_ratios.base() + total + 1;
  const ConstraintModelArea header(std::span<double>(&x.x(first) - 1, 2));
  const int64_t words = 2 * header.size() - 1;
  x.x(first + words - 1);  // bounds check of the last word
  return std::span<double>(&x.x(first) - 1, at(words) + 1);
}

ParameterListReaders run_constraint_readers(RunState& run, Workspace& x) {
  // The VC codes of the run and, as link ratios, the flag vector the
  // parameter list passes; the "!OF" offset lives from line to line.
  auto ties_of = [&run, &x](std::span<double> flags) {
    const int32_t total = run.workin.parameter_total;
    x.ix(run.workin.vc_codes.base() + total);  // bounds check of the last code
    return ParameterTies{std::span<int32_t>(&x.ix(run.workin.vc_codes.base()), at(total) + 1), flags};
  };
  auto offset = std::make_shared<int32_t>(0);
  ParameterListReaders r;
  r.vcm = [&run, &x, ties_of](std::span<double> flags, int64_t& used) {
    ParameterTies ties = ties_of(flags);
    // The constraint model area takes the free words above the next free
    // word, up to the data records kept at the top of the workspace.
    const int64_t first = x.map().next_free();
    const int64_t end = run.workin.scratch_channel > 0
                            ? x.lenx()
                            : run.reord.record_base - run.workin.stored_record_count * run.reord.record_length;
    if (end - first < 2) {
      run.workch.error_text = "Insufficient workspace.";
      return 1;
    }
    std::span<double> area(&x.x(first) - 1, at(end - first) + 1);
    std::vector<int32_t> integers(at(6 * static_cast<int64_t>(run.workin.parameter_total) + 2), 0);
    const JobReader reader = run_job_reader(run);
    return aivcm(ties, area, used, integers, run_vcm(reader, run.alpha, run.workin, run.facode.parameters));
  };
  r.vcc = [&run, &x, ties_of, offset](std::span<double> flags) {
    ParameterTies ties = ties_of(flags);
    const StructureTable table = run_structure_table(x, run.workin);
    const std::size_t n = at(run.workin.parameter_total) + 1;
    std::vector<double> coefficients(n, 0.0), item_coefficients(n, 0.0);
    std::vector<int32_t> item_first(n, 0), item_last(n, 0);
    const ConstraintLineWork work{coefficients, item_first, item_last, item_coefficients};
    int32_t ties_made = 0;
    JobReader reader = run_job_reader(run);
    return aivcc(reader, ties, *offset, ties_made, run_constraint_lines(table, run.alpha, run.workin, run.facode),
                 work);
  };
  return r;
}

}  // namespace ostrel
