/*
 * Counts the variance parameters left to estimate in composite residual and G structures, reports
 * counts other than 1, and adds a parameter to a G term that has none. structurecheck walks the
 * residual sections first, which are only read, then the model terms in order. check_g_term turns
 * a term code into a range of records, counts over it, and hands a count of 0 to insert_variance.
 * That step renumbers the shared parameter vectors, VC codes and structure table in place, so
 * later terms are judged on the updated records.
 */
#include "varstruct/structurecheck.h"

#include <algorithm>
#include <string>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

constexpr int32_t kStructureCountUnit = 10000;  // term code = 10000 x structures + first record
constexpr int32_t kWarningLevel = 2;
constexpr int32_t kErrorLevel = 3;
constexpr int32_t kLogUnit = 19;

// The inserted variance: value 0.1, positive, a ratio to the residual.
constexpr double kInsertedValue = 0.1;

std::string_view column_name(const StructureCheckRun& run, int32_t c) {
  // Column numbers are 1-based, so 0 and numbers past the list give an empty name instead of a
  // read outside the span.
  if (c < 1 || static_cast<std::size_t>(c) >= run.column_names.size()) return {};
  return run.column_names[static_cast<std::size_t>(c)].view();
}

std::string trimmed_name(const StructureCheckRun& run, int32_t c) {
  const std::string_view n = column_name(run, c);
  return std::string(n.substr(0, len_trim(n)));
}

// A parameter's constraint code; 0 for a number that names no parameter
// (a section without its own variance has parameter 0).
int32_t constraint_of(const ParameterVectors& p, int32_t k) {
  return k >= 1 && k <= *p.total && static_cast<std::size_t>(k) < p.constraint.size()
             ? p.constraint[static_cast<std::size_t>(k)]
             : 0;
}
double value_of(const ParameterVectors& p, int32_t k) {
  return k >= 1 && k <= *p.total && static_cast<std::size_t>(k) < p.value.size() ? p.value[static_cast<std::size_t>(k)]
                                                                                 : 0.0;
}
bool names_parameter(const ParameterVectors& p, int32_t k) { return k >= 1 && k <= *p.total; }

// Whether a residual section component with parameters carries a variance.
bool residual_record_counts(const StructureRecord& r, const ParameterVectors& p) {
  const int32_t form = r.form_class();
  if (form <= form_class::kIdentity) return true;
  // Up to kOwn, a variance shows as a parameter beyond those of the model: 2 parameters against 1
  // count, 1 against 1 do not.
  if (form <= form_class::kOwn) return r.parameter_count() != r.model_parameter_count();
  // Past kOwn the first parameter's constraint code decides, so a structure whose first parameter
  // is fixed adds nothing to estimate.
  return constraint_of(p, r.first_parameter()) < constraint_code::kFixed;
}

// The general rule for a G component with parameters.
bool g_record_counts(const StructureRecord& r) {
  const int32_t form = r.form_class();
  // Unlike the residual rule, forms from kOwn up count here whatever their parameter counts or
  // constraint codes.
  if (form <= form_class::kIdentity || form >= form_class::kOwn) return true;
  return r.parameter_count() != r.model_parameter_count();
}

// ---------------------------------------------------------------------------
// Residual sections

void write_section_diagnostics(const StructureTable& table, std::span<const int32_t> entry, int32_t s,
                               const ParameterVectors& p, const StructureCheckRun& run) {
  const int32_t variance = entry[1];
  fio::write(run.diagnostic_unit, "(5I5,F8.3,A)", s, entry[0], entry[1], entry[2], constraint_of(p, variance),
             value_of(p, variance), " R structure check");
  std::vector<int32_t> words;
  for (int32_t k = 0; k < run.structures_per_section; ++k) {
    const auto w = table.record(entry[2] + k).words(StructureWord::kDimension, StructureWord::kModelParameterCount);
    words.insert(words.end(), w.begin(), w.end());
  }
  if (!words.empty()) fio::write(run.diagnostic_unit, "(15I5)", words);
}

void check_section(const StructureTable& table, std::span<const int32_t> entry, int32_t s, const ParameterVectors& p,
                   const StructureCheckRun& run) {
  const int32_t variance = entry[1];
  const int32_t first = entry[2];
  // The section's own variance opens the count only for a single residual trait and while it is
  // not fixed. names_parameter keeps out number 0, for which constraint_of returns a filler 0 and
  // not a real code.
  int32_t count =
      run.residual_traits == 1 && names_parameter(p, variance) && constraint_of(p, variance) < constraint_code::kFixed
          ? 1
          : 0;
  if (first <= 0) return;
  // The last record needed is first + structures - 1: first 5 with 2 structures needs a table of
  // at least 6.
  if (first + run.structures_per_section - 1 > table.count()) return;  // records the table does not hold
  for (int32_t k = 0; k < run.structures_per_section; ++k) {
    const StructureRecord r = table.record(first + k);
    if (r.parameter_count() > 0 && residual_record_counts(r, p)) ++count;
  }
  if (count == 1) return;
  // Only the warning is limited to link 1 without weights; the diagnostics below are written for
  // other runs too.
  if (run.link == 1 && run.weight_column == 0) {
    fio::write_line(channel::kReport, "");
    fio::write(channel::kReport, "(' Warning: R structure for section ',I0,' appears to have ',I0,A)", s, count,
               " variance scale parameters to estimate.");
    fio::write_line(channel::kReport, " *******  Normally (only) 1 structure term includes a variance.");
    fio::write_line(channel::kReport, std::string(10, ' ') + "Maybe you should set !SIGMAPAR");
  }
  if (run.diagnostic_unit == kLogUnit) write_section_diagnostics(table, entry, s, p, run);
}

// ---------------------------------------------------------------------------
// G terms

// The variance count of a term's records f .. f + a - 1, with the message
// about a one-level structure of several parameters.
int32_t count_g_variances(const StructureTable& table, int32_t f, int32_t a, const StructureCheckRun& run) {
  int32_t count = 0;
  for (int32_t s = f; s < f + a; ++s) {
    const StructureRecord r = table.record(s);
    if (r.parameter_count() <= 0) continue;
    const bool one_level = r.dimension() == 1;
    // A one-level identity or US structure counts as a variance at once, which also skips the
    // message about excess parameters below.
    if (one_level && (r.form_class() == form_class::kIdentity || r.form_class() == form_class::kUs)) {
      ++count;
      continue;
    }
    if (one_level && r.parameter_count() > 1) {
      std::string text = "Overparamaterized variance model: ";
      if (r.structure_column() > 0) text += column_name(run, r.structure_column());
      q7verror(text, kErrorLevel);
    }
    if (g_record_counts(r)) ++count;
  }
  return count;
}

void write_g_warning(const StructureTable& table, int32_t f, int32_t a, int32_t count, const StructureCheckRun& run) {
  int64_t levels = 1;
  // The levels of a direct product are its dimensions multiplied, for example 4 x 25 = 100.
  for (int32_t s = f; s < f + a; ++s) levels *= table.record(s).dimension();
  const int32_t term_column = table.record(f).term_column();
  const std::string tail = " has " + std::to_string(count) + " variance scale parameters to estimate";
  fio::write_line(channel::kReport, "");
  if (term_column > 0) {
    fio::write_line(channel::kReport, " Warning: G structure for " + trimmed_name(run, term_column) + tail);
  } else {
    fio::write_line(channel::kReport,
                    " Warning: G structure for term with " + std::to_string(levels) + " levels" + tail);
  }
  fio::write_line(channel::kReport, " *******  Normally (only) 1 structure term includes a variance.");
  fio::write_line(channel::kReport, "");
}

// Moves entries q .. total of a 1-based vector up by one place and puts
// `value` at q.
void open_place(std::span<int32_t> v, int32_t q, int32_t total, int32_t value) {
  // Going from the top down moves an entry before its place is overwritten. With total 5 and q 4,
  // entry 5 goes to 6 and 4 to 5, which frees place 4; with q = total + 1 nothing moves. The span
  // must reach index total + 1.
  for (int32_t k = total; k >= q; --k) v[static_cast<std::size_t>(k + 1)] = v[static_cast<std::size_t>(k)];
  v[static_cast<std::size_t>(q)] = value;
}

// Room for parameter number total + 1 (and q) in the limit and in every vector.
bool room_for_insertion(const ParameterVectors& p, std::span<int32_t> vc_codes, int32_t q) {
  // Numbers are 1-based, so a vector needs more elements than the highest number written: total 5
  // and q 4 require a size of at least 7.
  const auto needed = static_cast<std::size_t>(std::max(*p.total + 1, q));
  return *p.total + 1 <= p.limit && q <= p.limit && needed < p.value.size() && needed < p.constraint.size() &&
         needed < p.type.size() && needed < p.equate.size() && needed < vc_codes.size();
}

void write_renumbered_records(const StructureTable& table, int32_t receiver, const StructureCheckRun& run) {
  for (int32_t s = receiver; s <= table.count(); ++s) {
    const StructureRecord r = table.record(s);
    fio::write(run.diagnostic_unit, "(' Structure',I8,I8,5I6,I6)", s,
               r.words(StructureWord::kDimension, StructureWord::kSubKind), r.scale_parameter());
  }
}

// Inserts the missing variance of the term's records f .. f + a - 1 into
// the last of them that has parameters.  `name` names the term in the
// messages that refuse the insertion.
void insert_variance(const StructureTable& table, int32_t f, int32_t a, const std::string& name,
                     std::span<int32_t> vc_codes, ParameterVectors& p, const StructureCheckRun& run) {
  // Kept apart from the receiver: the warning names the term's last record even when an earlier
  // one takes the variance.
  const StructureRecord last = table.record(f + a - 1);
  int32_t receiver = f + a - 1;
  while (receiver >= f && table.record(receiver).parameter_count() <= 0) --receiver;
  if (receiver < f) {  // no record can carry a parameter: nothing is changed
    q7verror("No G parameter can hold the variance of " + name, kErrorLevel);
    return;
  }
  StructureRecord r = table.record(receiver);
  // The new parameter goes right behind the receiver's own: first 4 with 2 parameters gives q = 6,
  // and the old 6 becomes 7.
  const int32_t q = r.first_parameter() + r.parameter_count();
  // Tested before the first write, so a refused insertion leaves vectors, codes and table as they
  // were.
  if (!room_for_insertion(p, vc_codes, q)) {
    q7verror("Maximum number of variance parameters exceeded", kErrorLevel);
    return;
  }
  if (last.structure_column() > 0)
    q7verror("Error in specification of " + trimmed_name(run, last.term_column()) + ";" +
                 trimmed_name(run, last.structure_column()),
             kWarningLevel);
  q7verror("Missing Variance inserted: fix G structure and rerun.", kWarningLevel);

  const int32_t total = *p.total;
  // Parameters q .. total move up one place; equated parameters keep
  // their groups under their new numbers.
  for (int32_t k = total; k >= q; --k) p.copy(k, k + 1, true);
  p.set_value(q, kInsertedValue);
  p.set_constraint(q, constraint_code::kPositive);
  p.set_type(q, type_code::kRatio);
  p.equate_in(q, 0);
  open_place(vc_codes, q, total, 0);
  *p.total = total + 1;

  r.scale_parameter() = q;
  // A count of 0 means the receiver had exactly its model's parameters, since g_record_counts
  // accepts the other cases. One more makes the two counts differ, so the same rule would now find
  // its variance.
  r.parameter_count() += 1;
  // Records behind the receiver are taken to own parameters from q up, so their first numbers
  // follow the shift. This relies on parameters being numbered in table order.
  for (int32_t s = receiver + 1; s <= table.count(); ++s) {
    StructureRecord later = table.record(s);
    if (later.parameter_count() > 0) later.first_parameter() += 1;
  }
  if (run.diagnostic_unit == kLogUnit) write_renumbered_records(table, receiver, run);
}

void check_g_term(const StructureTable& table, int32_t t, int32_t code, std::span<int32_t> vc_codes,
                  ParameterVectors& p, const StructureCheckRun& run) {
  // Code 20007 gives a = 2 and f = 7, that is records 7 and 8.
  const int32_t a = code / kStructureCountUnit;
  const int32_t f = code % kStructureCountUnit;
  if (f < 1 || f + a - 1 > table.count()) return;  // records the table does not hold
  const int32_t count = count_g_variances(table, f, a, run);
  if (count == 1) return;
  // The count is not taken again after the insertion, so the warning below still reports 0,
  // whether the variance was added or refused.
  if (count == 0) {
    const int32_t term_column = table.record(f).term_column();
    const std::string name = term_column > 0 ? trimmed_name(run, term_column) : "term " + std::to_string(t);
    insert_variance(table, f, a, name, vc_codes, p, run);
  }
  write_g_warning(table, f, a, count, run);
}

}  // namespace

StructureCheckRun structure_check_run(const workin_t& workin, const modelline_t& modelline, const facode_t& facode) {
  StructureCheckRun run;
  run.section_count = workin.section_count;
  run.structures_per_section = workin.residual_dimension_count;
  run.term_count = workin.model_term_count;
  run.residual_traits = workin.residual_trait_count;
  run.link = modelline.link;
  run.weight_column = modelline.weight_field;
  run.diagnostic_unit = workin.screen_channel;
  // The run holds only a span, so the names it points at must outlive it.
  run.column_names = facode.columns.names();
  return run;
}

void structurecheck(const StructureTable& table, std::span<const int32_t> sections, std::span<const int32_t> term_codes,
                    std::span<int32_t> vc_codes, ParameterVectors& parameters, const StructureCheckRun& run) {
  // Sections come before any G insertion, so their variance numbers are looked up in the numbering
  // they were given in.
  for (int32_t s = 1; s <= run.section_count; ++s) {
    // Section 2 has its words at 4 .. 6, so the span must hold at least 7 elements; a shorter one
    // ends the loop.
    const auto at = static_cast<std::size_t>(3 * (s - 1) + 1);
    if (at + 3 > sections.size()) break;
    check_section(table, sections.subspan(at, 3), s, parameters, run);
  }
  // Term codes hold record numbers, which an insertion leaves alone; the parameter numbers that
  // move are read from the table when a term is reached.
  for (int32_t t = 1; t <= run.term_count && static_cast<std::size_t>(t) < term_codes.size(); ++t) {
    const int32_t code = term_codes[static_cast<std::size_t>(t)];
    if (code >= kStructureCountUnit) check_g_term(table, t, code, vc_codes, parameters, run);
  }
}

}  // namespace ostrel
