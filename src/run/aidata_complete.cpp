#include "run/aidata_complete.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_states.h"
#include "shared/column_view.h"
#include "shared/column_kinds.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "language/gtline.h"
#include "run/aidata_structures.h"
#include "shared/numbers.h"
#include "varstruct/newstr.h"
#include "varstruct/structure_areas.h"
#include "varstruct/structure_tables.h"
#include "varstruct/structurecheck.h"

namespace ostrel {

namespace {

std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

std::string term_name(RunState& run, int32_t k) {
  return std::string(run.facode.columns.name(run.workin.model_term_list[at(k)]).trimmed());
}

// The next record of the table, cleared; nullopt-like failure when full.
bool append_record(RunState& run, StructureTable& table, int32_t& number) {
  run.workch.error_text = "Overflow structure table";
  if (table.full()) return false;
  number = ++table.count();
  std::ranges::fill(table.record(number).all(), 0);
  return true;
}

// A record of a term tied to special structure m (form class -m).
void special_record(StructureRecord r, int32_t dimension, int32_t m, int32_t column, int32_t spanned) {
  r.dimension() = dimension;
  r.form_class() = -m;
  r.sub_kind() = 1;
  r.term_column() = column;
  r.structure_column() = spanned;
}

// The term's equations tied to special structure m = j + 1: one record
// when the term spans the structure, two (structure by identity, in the
// order of the factors) when one factor of an interaction does.
bool link_term(RunState& run, Workspace& ws, StructureAreas& a, int32_t k, int32_t j) {
  const int32_t c = run.workin.model_term_list[at(k)];
  const ColumnView col = table_column(run.facode, c);
  run.workch.error_text = "Check structure for " + term_name(run, k);
  const int32_t m = j + 1;
  const int32_t s = m <= kMaxSpecialStructures ? special_block(ws, m, special_word::kSize) : 0;
  const int32_t size = run.smllcm.rlevel[at(k)];
  int32_t first = 0;
  if (s > 0 && size == s) {
    if (!append_record(run, a.table, first)) return false;
    const StructureRecord r = a.table.record(first);
    special_record(r, s, m, c, c);
    r.parameter_count() = 1;
    r.first_parameter() = k;
    a.term_codes[at(k)] = 10000 + first;
    return true;
  }
  const bool left = col.field_count() == 0 && s > 0 && col.left_size() == s;
  const bool right = !left && col.field_count() == 0 && s > 0 && col.right_size() == s;
  if (!left && !right) {
    a.term_codes[at(k)] = k;
    if (j >= 2) q7verror("Check IDV structure is correct for " + term_name(run, k), 1);
    return true;
  }
  // The special record spans the factor of size s, the identity the other.
  const int32_t special_factor = left ? col.left_column() : col.right_column();
  const int32_t other_factor = left ? col.right_column() : col.left_column();
  int32_t second = 0;
  if (!append_record(run, a.table, first) || !append_record(run, a.table, second)) return false;
  const StructureRecord special = a.table.record(left ? first : second);
  const StructureRecord identity = a.table.record(left ? second : first);
  special_record(special, s, m, c, std::abs(special_factor));
  special.level_divisor() = 1;
  identity.dimension() = size / s;
  identity.parameter_count() = 1;
  identity.form_class() = form_class::kIdentity;
  identity.first_parameter() = k;
  identity.sub_kind() = 1;
  identity.term_column() = c;
  identity.level_divisor() = 1;
  identity.structure_column() = std::abs(other_factor);
  a.term_codes[at(k)] = 20000 + first;
  return true;
}

// A term interacting with Trait in a multi-trait analysis without G
// lines: an unstructured trait matrix by an identity over the other
// factor's levels.
bool trait_by_identity(RunState& run, StructureAreas& a, int32_t k, int32_t t) {
  const int32_t c = run.workin.model_term_list[at(k)];
  ParameterVectors& p = a.parameters;
  const int32_t n = t * (t + 1) / 2;
  run.workch.error_text = "Maximum number of variance parameters exceeded";
  if (!p.room_for(n) || static_cast<int32_t>(a.trait_covariance.size()) <= n) return false;
  int32_t us = 0, id = 0;
  if (!append_record(run, a.table, us) || !append_record(run, a.table, id)) return false;
  const StructureRecord u = a.table.record(us);
  std::ranges::copy(a.setstr_state->us_template, u.all().begin());
  u.dimension() = t;
  u.parameter_count() = n;
  u.model_parameter_count() = n;
  u.first_parameter() = *p.total + 1;
  u.term_column() = c;
  u.structure_column() = table_column(run.facode, c).left_column();
  for (int32_t i = 1, q = 0; i <= t; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      ++q;
      p.append(static_cast<double>(static_cast<float>(a.trait_covariance[at(q)]) * 0.033f),
               i == j ? constraint_code::kPositive : constraint_code::kUnbounded,
               i == j ? type_code::kVariance : type_code::kCovariance);
    }
  }
  const StructureRecord r = a.table.record(id);
  std::ranges::copy(a.setstr_state->identity_template, r.all().begin());
  r.dimension() = run.smllcm.rlevel[at(k)] / t;
  r.term_column() = c;
  r.structure_column() = table_column(run.facode, c).right_column();
  a.term_codes[at(k)] = 20000 + us;
  fio::write_line(channel::kReport, " Assuming US x I, variance structure for " + term_name(run, k));
  return true;
}

// Every other random term: out of the variance model, a trait matrix, or
// a scaled identity on its own parameter.
bool general_rule(RunState& run, StructureAreas& a, int32_t k) {
  const int32_t c = run.workin.model_term_list[at(k)];
  const ColumnView col = table_column(run.facode, c);
  ParameterVectors& p = a.parameters;
  const int32_t traits = run.workin.residual_trait_count;
  if (p.value[at(k)] < -1000.0) {
    a.term_codes[at(k)] = -999;
    return true;
  }
  if (run.workin.g_structure_count == 0 && traits > 1 && col.kind() > 0 && col.left_size() == traits &&
      col.field_count() == 0)
    return trait_by_identity(run, a, k, traits);
  a.term_codes[at(k)] = k;
  p.set_constraint(k, std::max(p.constraint[at(k)], constraint_code::kPositive));
  return true;
}

// A structure-function term: its records made by setstr.
bool structure_function(RunState& run, StructureAreas& a, int32_t k) {
  std::array<int32_t, 3> triple{};
  const int32_t first = a.table.count() + 1;
  const int32_t before = *a.parameters.total;
  SetstrArgs args{
      a.table,           first, run.workin.model_term_list[at(k)], k, false, a.trait_covariance, a.parameters,
      run.smllcm.rlevel, triple};
  SetstrResult result;
  if (const Status built = setstr(args, *a.setstr_state, result, run_structure_state(run)); built.failed()) {
    fail_with(run, built);  // the bool chain ends the phase with kFailure
    return false;
  }
  a.table.count() += result.record_count;
  if (result.record_count > 0) a.term_codes[at(k)] = 10000 * result.record_count + first;
  // A structure with variances of its own (us(Trait), diag(), a "v" or
  // "h" suffix) carries the term's variance: the term keeps no parameter
  // of its own, as under a structure header.
  if (result.record_count > 0 && result.lacking_count == kOwnVarianceMark) a.parameters.value[at(k)] = kMissing;
  fio::write_line(channel::kReport, fio::format("(2X,A32,' [',I0,1X,I0,'] initialized.')", term_name(run, k),
                                                before + 1, *a.parameters.total));
  return true;
}

// An xfa column: its record made by newstr.
bool factor_column(RunState& run, StructureAreas& a, int32_t k) {
  const int32_t c = run.workin.model_term_list[at(k)];
  int32_t number = 0;
  if (!append_record(run, a.table, number)) return false;
  int32_t correlations = 0;
  if (const Status built = newstr(a.table.record(number), c, a.trait_covariance, k, correlations, c, a.parameters,
                                  false, run_structure_state(run));
      built.failed()) {
    fail_with(run, built);  // the bool chain ends the phase with kFailure
    return false;
  }
  a.term_codes[at(k)] = 10000 + number;
  return true;
}

bool default_structure(RunState& run, Workspace& ws, StructureAreas& a, int32_t k) {
  const int32_t c = run.workin.model_term_list[at(k)];
  const ColumnView col = table_column(run.facode, c);
  const bool function = run.facode.columns.name(c).view().find('(') != std::string_view::npos;
  // A start below -1000 takes any random term out of the variance model.
  if (a.parameters.value[at(k)] < -1000.0) return general_rule(run, a, k);
  if (!function) {
    // A pedigree factor named bare carries the pedigree in its code (set
    // when the term was taken as random), so it gets the relationship
    // inverse exactly as nrm() of it does.
    if (col.field_count() > 0 && col.kind() == column_kind::kPedigree && col.relationship_code() > 0)
      return link_term(run, ws, a, k, col.relationship_code());
    if (col.field_count() > 0) {
      a.term_codes[at(k)] = k;
      return true;
    }
    if (col.kind() > 0) {
      const bool pedigree = words_or_blank(run.facode, col.left_column()).kind() == column_kind::kPedigree ||
                            words_or_blank(run.facode, std::abs(col.right_column())).kind() == column_kind::kPedigree;
      if (pedigree) return link_term(run, ws, a, k, 1);
      a.term_codes[at(k)] = k;
      return true;
    }
    return general_rule(run, a, k);
  }
  const int32_t kind = col.kind();
  if (kind == column_kind::kQtl || kind == column_kind::kAt || kind == column_kind::kSubset ||
      kind == column_kind::kBisquare)
    return general_rule(run, a, k);
  if (kind == column_kind::kStructure) return factor_column(run, a, k);
  // An interaction with a structure function among its factors (such as
  // us(Trait).nrm(animal) or site.ar1(row)) carries its own structure:
  // one record per component, as the structure lines would give.
  if (kind > 0 && (col.field_count() > 0 || has_structure_function(run.facode, c)))
    return structure_function(run, a, k);
  if (col.relationship_code() > 0 && kind != column_kind::kUnits)
    return link_term(run, ws, a, k, col.relationship_code());
  return general_rule(run, a, k);
}

void report_overlay(RunState& run, int32_t by, int32_t overlaid) {
  fio::write_line(channel::kReport, " Structure " + term_name(run, by) + " overlays " + term_name(run, overlaid));
}

// A run of overlay terms ending at k: the neighbour whose size the run's
// sizes cancel is overlaid.  Returns the term before the run.
int32_t overlay_run(RunState& run, StructureAreas& a, int32_t k) {
  auto& size = run.smllcm.rlevel;
  int32_t j = k, sum = 0;
  while (j >= 1 && size[at(j)] < 0) sum += size[at(j--)];
  int32_t overlaid = 0;
  if (j >= 1 && sum + size[at(j)] == 0) {
    overlaid = j;
  } else if (k < run.workin.model_term_count && sum + size[at(k + 1)] == 0) {
    overlaid = k + 1;
  }
  if (overlaid == 0) {
    // The run is left as it was: no term outside it is changed.
    q7verror("Failed overlaying " + term_name(run, k), 2);
    return j;
  }
  for (int32_t t = j + 1; t <= k; ++t) {
    report_overlay(run, t, overlaid);
    size[at(t)] = -size[at(t)];
  }
  run.workin.equation_count -= size[at(overlaid)];
  size[at(overlaid)] = 0;
  a.term_codes[at(overlaid)] = -overlaid;
  a.parameters.value[at(overlaid)] = kMissing;
  return j;
}

// A single overlay term k: the terms after it (else before it) whose sizes
// cancel k's are overlaid.  True when k is to be removed.
bool overlay_single(RunState& run, StructureAreas& a, int32_t k, int32_t first_random) {
  auto& size = run.smllcm.rlevel;
  int32_t from = 0, to = 0;
  int32_t sum = size[at(k)];
  for (int32_t t = k + 1; t <= run.workin.model_term_count && sum < 0; ++t) {
    sum += size[at(t)];
    if (sum == 0) from = k + 1, to = t;
  }
  sum = size[at(k)];
  for (int32_t t = k - 1; from == 0 && t >= first_random && sum < 0; --t) {
    sum += size[at(t)];
    if (sum == 0) from = t, to = k - 1;
  }
  if (from == 0) {
    q7verror("Failed overlaying " + term_name(run, k), 2);
    return false;
  }
  for (int32_t t = from; t <= to; ++t) {
    report_overlay(run, k, t);
    if (a.term_codes[at(t)] > 10000) nullstr(a.term_codes[at(t)], a.table, a.parameters);
    a.term_codes[at(t)] = -k;
    a.parameters.value[at(t)] = kMissing;
  }
  const int32_t code = a.term_codes[at(k)];
  if (code > 0 && code < 10000) {
    // k's own scaled identity: k's parameter leaves with k, so the first
    // overlaid term takes its value and codes into its own place.
    a.parameters.copy(k, from, false);
    a.term_codes[at(from)] = from;
  } else {
    a.term_codes[at(from)] = code;
  }
  return true;
}

bool term_hidden(RunState& run, int32_t k) {
  return at(k) < run.workin.hidden_term.size() && run.workin.hidden_term[at(k)] != 0;
}

// Term numbers held in term structure codes follow the removal of term k.
int32_t renumbered(int32_t code, int32_t k) {
  if (code > k && code < 10000) return code - 1;
  if (code < -k && code != -999) return code + 1;
  return code;
}

// Term k leaves the model: its equations, its entries of the per-term
// lists and its own parameter k (later parameters move down one place).
void remove_term(RunState& run, StructureAreas& a, int32_t k) {
  const int32_t n = run.workin.model_term_count;
  run.workin.equation_count -= size_or_zero(run.facode, run.workin.model_term_list[at(k)]);
  for (int32_t t = k; t < n; ++t) {
    run.workin.model_term_list[at(t)] = run.workin.model_term_list[at(t + 1)];
    run.smllcm.rlevel[at(t)] = run.smllcm.rlevel[at(t + 1)];
    a.term_codes[at(t)] = a.term_codes[at(t + 1)];
  }
  a.term_codes[at(n)] = 0;
  std::vector<int32_t>& hidden = run.workin.hidden_term;
  if (at(k) < hidden.size()) hidden.erase(hidden.begin() + k);
  for (int32_t t = 1; t < n; ++t) a.term_codes[at(t)] = renumbered(a.term_codes[at(t)], k);
  a.parameters.remove(k);
  for (int32_t r = 1; r <= a.table.count(); ++r)
    if (a.table.record(r).first_parameter() > k) --a.table.record(r).first_parameter();
  run.workin.model_term_count = n - 1;
}

}  // namespace

RunEnd default_structures(RunState& run, Workspace& ws, StructureAreas& areas) {
  for (int32_t k = 1; k <= run.workin.model_term_count; ++k) {
    if (areas.term_codes[at(k)] != 0 || areas.parameters.value[at(k)] == 0.0) continue;
    if (!default_structure(run, ws, areas, k)) return RunEnd::kFailure;
  }
  return RunEnd::kGoOn;
}

void overlay_terms(RunState& run, StructureAreas& areas) {
  int32_t first_random = 1;
  while (first_random <= run.workin.model_term_count && areas.parameters.value[at(first_random)] == 0.0) ++first_random;
  std::vector<int32_t> removed;  // in descending order, so each removal leaves the others' numbers
  for (int32_t k = run.workin.model_term_count; k >= first_random; --k) {
    const int32_t c = run.workin.model_term_list[at(k)];
    if (run.smllcm.rlevel[at(k)] < 0) {
      if (k > 1 && run.smllcm.rlevel[at(k - 1)] < 0) {
        k = overlay_run(run, areas, k) + 1;
      } else if (overlay_single(run, areas, k, first_random)) {
        removed.push_back(k);
      }
    } else if (words_or_blank(run.facode, c).kind() == column_kind::kStructure &&
               words_or_blank(run.facode, c).structure_factor() == 0) {
      if (term_hidden(run, k)) run.workin.hidden_equation_count -= run.smllcm.rlevel[at(k)];
      removed.push_back(k);
    }
  }
  for (const int32_t k : removed) remove_term(run, areas, k);
}

RunEnd spatial_blocks(RunState& run, Workspace& ws, StructureAreas& areas) {
  run.workch.error_text = "Failed while setting up spatial structures";
  for (int32_t r = 1; r <= areas.table.count(); ++r) {
    const StructureRecord rec = areas.table.record(r);
    const bool distance = rec.form_class() == form_class::kDistance;
    if (!distance && rec.form_class() != form_class::kOwn) continue;
    if (run.workin.special_structure_count >= kMaxSpecialStructures) {
      return RunEnd::failure(" Out of space for Special Structures");
    }
    const int32_t k = ++run.workin.special_structure_count;
    for (int w = 1; w <= 5; ++w) special_block(ws, k, w) = 0;
    special_block(ws, k, special_word::kSize) = rec.dimension();
    special_block(ws, k, special_word::kCode) = (distance ? kDistanceBlock : kOwnBlock) + r;
    const int32_t named = rec.structure_column();
    run.workch.relationship_name[at(k)] = run.facode.columns.valid(named) ? run.facode.columns.name(named).sub(1, 12)
                                          : distance                      ? std::string_view("Spatial")
                                                                          : std::string_view("OWN R");
  }
  return RunEnd::kGoOn;
}

void vc_codes_and_check(RunState& run, Workspace& ws, StructureAreas& areas) {
  ParameterVectors& p = areas.parameters;
  const int32_t total = *p.total;
  std::fill(areas.vc_codes.begin() + 1, areas.vc_codes.begin() + total + 1, 0);
  p.equate_in(total + 1, 0);
  const int32_t fallback =
      run.workin.residual_trait_count + run.workin.section_count == 2 ? type_code::kRatio : type_code::kVariance;
  for (int32_t k = 1; k <= total; ++k) {
    const bool unset_term = k <= run.workin.model_term_count && p.value[at(k)] == 0.0 && areas.term_codes[at(k)] == 0;
    if ((p.type[at(k)] <= 0 || p.type[at(k)] > 7) && !unset_term) p.set_type(k, fallback);
    const int32_t group = p.equate[at(k)];
    if (group <= 0) continue;
    int32_t j = 1;
    while (p.equate[at(j)] != group) ++j;
    areas.vc_codes[at(k)] = j;
  }
  for (int32_t s = 1; s <= run.workin.section_count; ++s) {
    const int32_t v = areas.sections[at(3 * (s - 1) + 2)];
    if (v > 0) p.set_type(v, type_code::kVariance);
  }
  structurecheck(areas.table, areas.sections, areas.term_codes, areas.vc_codes, p,
                 structure_check_run(run.workin, run.modelline, run.facode));
  // The next free word follows the VC codes but never comes back over the
  // record map and the trait covariance laid out behind their room: the
  // map orders the rows for the iterations and the output, and the VC
  // flags and iteration area of a model with many parameters would
  // otherwise be laid over it.
  const int64_t vc_end = (*p.total + areas.vc_code_start + 3) / 2;
  const RealArea& kept = run.workin.trait_covariance;
  ws.map().move_to(kept.placed() ? std::max(vc_end, kept.end()) : vc_end);
}

void hold_parameters(std::span<const int32_t> list, int32_t first, int32_t last, int32_t section_variance,
                     std::span<int32_t> constraint) {
  auto hold = [&](int32_t q) {
    if (q < first || q > last || constraint[at(q)] >= constraint_code::kFixed) return;
    constraint[at(q)] = 14;
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const int32_t entry = list[i];
    if (entry >= 0) {
      hold(entry);
      continue;
    }
    // A range from the entry before to -entry; the single section's
    // variance inside it stays free.
    const int32_t from = i > 0 ? list[i - 1] + 1 : first;
    for (int32_t q = from; q <= -entry; ++q)
      if (q != section_variance) hold(q);
  }
}

void list_structure_table(RunState& run, const StructureAreas& areas) {
  const int unit = run.workin.screen_channel;
  std::vector<int32_t> sizes(run.smllcm.rlevel.begin() + 1,
                             run.smllcm.rlevel.begin() + 1 + run.workin.model_term_count);
  fio::write(unit, "('LEVELS'/(10I8))", sizes);
  fio::write_line(unit, "SECTIONS");
  for (int32_t s = 1; s <= run.workin.section_count; ++s)
    fio::write(unit, "(4I8)", s, areas.sections[at(3 * s - 2)], areas.sections[at(3 * s - 1)],
               areas.sections[at(3 * s)]);
  std::vector<int32_t> types(areas.parameters.type.begin() + 1,
                             areas.parameters.type.begin() + 1 + *areas.parameters.total);
  fio::write(unit, "('TYPE'/(20I4))", types);
  fio::write_line(unit, "STRUCT");
  for (int32_t r = 1; r <= areas.table.count(); ++r) {
    const std::span<int32_t> w = areas.table.record(r).all();
    fio::write(unit, "(I4,':',16I6)", r, std::vector<int32_t>(w.begin(), w.end()));
  }
}

void iteration_option_words(std::span<int32_t> aiopt, int32_t& thread_count) {
  const bool wide = aiopt[iteration_option::kEquationOptionWidth] > 0;
  aiopt[iteration_option::kRecordOptionWidth] = wide ? 4 : 1;
  aiopt[iteration_option::kEquationOptionWidth] = wide ? 3 : 1;
  // The program runs its iterations on one thread.
  if (thread_count > 0) thread_count = 1;
}

workin_t::IterationAreas iteration_areas(int64_t design_end, int64_t lenx, int64_t parameters, int64_t records,
                                         int64_t equations, std::span<const int32_t> aiopt) {
  // Each area ends where the one above it begins.
  auto below = [](const RealArea& above, std::string_view name, int64_t words) {
    return RealArea(name, above.first() - words, words);
  };
  workin_t::IterationAreas a;
  const int64_t triangle = parameters * (parameters + 3) / 2;
  a.starting_values = RealArea("starting values", (design_end + lenx) / 2 - triangle, triangle);
  a.equation_vector = below(a.starting_values, "equation vector", equations);
  a.record_options = below(a.equation_vector, "record options", records * aiopt[iteration_option::kRecordOptionWidth]);
  a.record_parameters = below(a.record_options, "record parameters", std::max(records, parameters) + 1);
  int64_t equation_words = equations * aiopt[iteration_option::kEquationOptionWidth];
  if (aiopt[iteration_option::kExtraEquationVector] > 0) equation_words += equations;
  a.equation_options = below(a.record_parameters, "equation options", equation_words);
  return a;
}

void iteration_settings(RunState& run, Workspace& ws, StructureAreas& areas) {
  const std::string count_line =
      fio::format("(' Forming',I9,' equations:',I4,' dense.')",
                  run.workin.equation_count - run.workin.hidden_equation_count - 1, run.workin.dense_limit - 1);
  fio::write_line(channel::kReport, count_line);
  if (run.workin.screen_channel == channel::kLog) {
    fio::write_line(channel::kLog, count_line + fio::format("(I8,' hidden.')", run.workin.hidden_equation_count));
  } else {
    fio::write_line(run.workin.screen_channel, count_line);
  }

  const double step = run.dataline.step_factor;
  if (step > 0.0 && step < sp(0.95f)) {
    fio::write_line(channel::kReport, fio::format("(' Initial updates will be shrunk by factor ',F8.3)", step));
  } else if (step > sp(1.05f)) {
    fio::write_line(channel::kReport,
                    fio::format("(' Initial updates will be shrunk by factor ',F8.3,' SC')", 1.0 / step));
  }

  iteration_option_words(run.workin.aiopt, run.workin.thread_count);

  ParameterVectors& p = areas.parameters;
  if (run.dataline.variance_scale > 0 && areas.trait_covariance.size() > 1) {
    for (int32_t k = 1; k <= run.workin.model_term_count; ++k)
      if (p.value[at(k)] == sp(0.1f)) p.set_value(k, 0.1 * areas.trait_covariance[1]);
  }

  run.workin.iteration_areas =
      iteration_areas(run.workin.design_end_position, ws.lenx(), *p.total, run.workin.design_record_count,
                      run.workin.equation_count, run.workin.aiopt);

  if (run.dataline.hold_list_position > 0 && run.dataline.hold_list_count > 0) {
    const std::span<const int32_t> list(&ws.ix(run.dataline.hold_list_position),
                                        static_cast<std::size_t>(run.dataline.hold_list_count));
    const int32_t section_variance = run.workin.section_count == 1 ? areas.sections[2] : 0;
    const int32_t first = std::max(run.workin.first_random_term, 1);
    hold_parameters(list, first, *p.total, section_variance, p.constraint);
  }
}

StructureAreas run_structure_areas(RunState& run, Workspace& ws, int32_t& job_channel, SetstrState& setstr_state,
                                   const RecordStore& stored) {
  // Entries 0 .. count of an area (entry 0 the word before it).
  auto ints = [&](const IntArea& area, int64_t count) {
    if (!area.placed()) return std::span<int32_t>();
    ws.ix(area.base() + count);  // bounds check of the last entry
    return std::span<int32_t>(ws.idata() + (area.base() - 1), static_cast<std::size_t>(count) + 1);
  };
  const int64_t records = run.workin.structure_table.count() / StructureRecord::kLength;
  StructureAreas a{StructureTable(ints(run.workin.structure_table, records * StructureRecord::kLength).subspan(1),
                                  run.workin.structure_record_count),
                   ints(run.workin.section_records, 3 * run.workin.section_count),
                   ints(run.workin.term_structure_codes, run.workin.model_term_count),
                   ints(run.workin.vc_codes, run.workin.parameter_limit),
                   run_parameters(ws, run.workin, run.facode.parameters),
                   // The starting trait covariance scales the structures
                   // made here (US x I, and those of model-line functions).
                   run.workin.trait_covariance.placed() ? run_trait_covariance(ws, run.workin) : std::span<double>(),
                   &setstr_state, run.workin.vc_codes.base(), &job_channel, &stored};
  return a;
}

RunEnd aidata_complete_structures(RunState& run, Workspace& ws, StructureAreas& areas) {
  if (RunEnd end = default_structures(run, ws, areas); end != RunEnd::kGoOn) return end;
  overlay_terms(run, areas);
  if (areas.table.count() > areas.table.capacity()) return RunEnd::failure("Overflow structure table");
  if (RunEnd end = spatial_blocks(run, ws, areas); end != RunEnd::kGoOn) return end;
  vc_codes_and_check(run, ws, areas);
  if (RunEnd end = special_structures(run, ws, areas); end != RunEnd::kGoOn) return end;
  iteration_settings(run, ws, areas);
  return RunEnd::kGoOn;
}

}  // namespace ostrel
