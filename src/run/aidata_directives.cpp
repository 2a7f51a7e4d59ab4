#include "run/aidata_directives.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "language/gtline.h"
#include "run/job_lines.h"
#include "run/aidata_structures.h"
#include "language/option.h"
#include "language/pickds.h"
#include "language/term_text.h"
#include "predict/statements.h"
#include "run/predict_blocks.h"
#include "run/run_states.h"
#include "predict/tabulate.h"
#include "run/run_states.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/modstr.h"
#include "varstruct/residual_terms.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

enum class Key { kPredict, kTp, kTabulate, kStructure, kOther };

Key directive_key(RunState& run) {
  const std::string_view k = run.alpha.jobline.sub(1, 2);
  if (k == "Pr" || k == "pr" || k == "PR") return Key::kPredict;
  if (k == "TP" || k == "Tp" || k == "tp") return Key::kTp;
  if (k == "Ta" || k == "ta" || k == "TA") return Key::kTabulate;
  if (k == "Mo" || k == "mo" || k == "MO" || k == "VS") return Key::kStructure;
  return Key::kOther;
}

std::string line_text(RunState& run) {
  return std::string(run.alpha.jobline.sub(1, static_cast<std::size_t>(std::max(run.workin.line_length - 1, 0))));
}

void set_line(RunState& run, std::string_view text) {
  run.alpha.jobline = text;
  run.workin.line_length = static_cast<int32_t>(std::min<std::size_t>(len_trim(text), kJobLineLength - 1)) + 1;
}

// The next held statement; lines of the holder's own heading ("#") are
// passed over.  False at the end of the holder.
bool next_held_line(RunState& run) {
  std::string line;
  while (fio::read_line(channel::kSideTable, line) == fio::kIoOk) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '#') continue;
    set_line(run, line);
    fio::write_free(run.workin.screen_channel, line_text(run));
    return true;
  }
  return false;
}

// The structure term as the user wrote it, from the statement that the
// model-line reader made of the values written in one of its components:
// "MODIFY <term>;<component>) <values and qualifiers>", the values (plain
// numbers) preceded by "!IN".  They go back into the component inside the
// term: "MODIFY ieuc(fac(x,y));ieuc(fac(x,y)) !IN 0.9 !GF" was written
// "ieuc(fac(x,y), 0.9 !GF)".  Empty for any other line.
std::string term_as_written(std::string_view statement) {
  if (!statement.starts_with("MODIFY ")) return {};
  const std::size_t semi = statement.find(';');
  if (semi == std::string_view::npos) return {};
  const std::string_view term = term_text::trim(statement.substr(7, semi - 7));
  const std::string_view rest = statement.substr(semi + 1);
  const std::size_t open = rest.find('(');
  if (open == std::string_view::npos || rest.find_first_not_of(' ') != 0) return {};
  const std::size_t close = term_text::matching_close(rest, open);
  if (close == std::string_view::npos) return {};
  const std::string_view component = rest.substr(0, close + 1);
  std::string_view extra = term_text::trim(rest.substr(close + 1));
  if (extra.starts_with("!IN ")) extra = term_text::trim(extra.substr(4));
  const std::size_t at_term = term.find(component);
  if (extra.empty() || at_term == std::string_view::npos) return {};
  const std::size_t end = at_term + component.size() - 1;  // the component's ")"
  return std::string(term.substr(0, end)) + ", " + std::string(extra) + std::string(term.substr(end));
}

void parsed_trace(RunState& run) {
  if (run.worklg.debug_print)
    fio::write_line(run.workin.screen_channel, std::string(run.alpha.jobline.sub(1, 60)) + " parsed");
}

RunEnd dispatch(RunState& run, Workspace& ws, StructureAreas& areas, DirectiveLog& log, Key key,
                const LevelLabelTable* labels, std::string_view as_written) {
  switch (key) {
    case Key::kPredict:
      if (predict_statement(run, 1, &ws) != kPredictSkipped) {
        parsed_trace(run);
        ++log.predict_statements;
      }
      return RunEnd::kGoOn;
    case Key::kTp:
      run.alpha.jobline.set(1, 2, "TP");
      q7vpri(predict_statement_blocks(run));
      return RunEnd::kGoOn;
    case Key::kTabulate:
      aitabl(tabulate_blocks(run), ws, *areas.records, labels);
      ++log.tabulate_statements;
      return RunEnd::kGoOn;
    case Key::kStructure: return vs_statement(run, ws, areas, log, as_written);
    case Key::kOther: break;
  }
  return RunEnd::kGoOn;
}

}  // namespace

RunEnd aidata_final_directives(RunState& run, Workspace& ws, StructureAreas& areas, int32_t& job_channel,
                               DirectiveLog& log, const LevelLabelTable* labels) {
  run.workch.error_text = "Parsing final directives";
  log.modified.assign(static_cast<std::size_t>(areas.table.capacity()) + 1, false);
  const bool hold = run.workin.variance_form == 1 && fio::is_open(channel::kSideTable);
  bool from_holder = false;
  for (;;) {
    const std::string_view head = run.alpha.jobline.sub(1, 2);
    if (head != "VS" && head != "VC") {
      bool read = false;
      if (from_holder) {
        read = next_held_line(run);
      } else {
        read = read_job_line(run, job_channel);
      }
      if (!read) {
        if (from_holder || !hold) break;
        // The end of the job file: the held statements come now.
        fio::rewind(channel::kSideTable);
        run.alpha.jobline.set(1, 12, "");
        from_holder = true;
        continue;
      }
    }
    const Key key = directive_key(run);
    if (key == Key::kOther) {
      if (hold && !from_holder) {
        // The line goes to the end of the holder and comes back last.
        fio::write_line(channel::kSideTable, line_text(run));
        fio::rewind(channel::kSideTable);
        run.alpha.jobline.clear();
        from_holder = true;
        continue;
      }
      run.alpha.jobline.at(kUnconsumedMarkPosition) = kUnconsumedMark;
      break;
    }
    const std::string as_read = line_text(run);
    const std::string as_written = from_holder ? term_as_written(as_read) : std::string();
    if (RunEnd end = dispatch(run, ws, areas, log, key, labels, as_written); end != RunEnd::kGoOn) {
      // The failure shows the statement as read, not what its reading
      // left of it; a statement made from the values of a structure term
      // shows that term as the user wrote it.
      set_line(run, as_written.empty() ? as_read : as_written);
      return end;
    }
    run.alpha.jobline.set(1, 2, "  ");
  }
  return RunEnd::kGoOn;
}

namespace {

// A target of a VS statement: a column, or the number of a structure.
struct Target {
  std::string name;
  int32_t column = 0;
  bool number = false;
};

bool read_target(RunState& run, std::string_view token, Target& t) {
  JobReader reader = run_job_reader(run);
  t.name = std::string(token);
  if (std::all_of(token.begin(), token.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    t.number = true;
    t.column = std::stoi(t.name);
  } else if (pickds_term(reader, token, t.column, pickds_mode::kExisting) != 0) {
    return false;
  }
  if (t.column <= 0 || t.column > run.facode.columns.count()) {
    fio::write_line(channel::kReport, " Error: " + t.name + " was not found in model.");
    return false;
  }
  return true;
}

// The targets between the key word and the first " !": one or two terms
// separated by blanks, commas or "in"; with a ";" the text before it is
// the term and the text after it the structure.  The text read is blanked so modstr sees only the
// qualifiers.
bool read_targets(RunState& run, Target& t1, Target& t2, bool& second) {
  const std::string line = line_text(run);
  const std::size_t start = line.find(' ');
  const std::size_t quals = line.find(" !");
  if (start == std::string::npos || quals == std::string::npos) return false;
  std::string text = line.substr(start, quals - start);
  std::vector<std::string> tokens;
  const bool term_first = text.find(';') != std::string::npos;
  if (const std::size_t semi = text.find(';'); semi != std::string::npos) {
    const std::string first = text.substr(0, semi);
    const std::size_t a = first.find_first_not_of(' '), b = first.find_last_not_of(' ');
    if (a == std::string::npos) return false;
    tokens.push_back(first.substr(a, b - a + 1));
    text = text.substr(semi + 1);
  }
  // A comma or blank inside brackets belongs to the term ("fac(x,y)").
  int depth = 0;
  for (char& c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && c == ',') c = ' ';
  }
  std::size_t i = 0;
  while ((i = text.find_first_not_of(' ', i)) != std::string::npos) {
    std::size_t e = i;
    for (int d = 0; e < text.size() && (d > 0 || text[e] != ' '); ++e) {
      if (text[e] == '(') ++d;
      if (text[e] == ')') --d;
    }
    const std::string word = text.substr(i, e - i);
    if (word != "in" && word != "IN") tokens.push_back(word);
    i = e;
  }
  if (tokens.empty() || tokens.size() > 2) return false;
  // "term;component" (the statements made of values written inside a
  // structure function): the component is the structure, found in the
  // term, as in "component in term".
  if (term_first && tokens.size() == 2) std::swap(tokens[0], tokens[1]);
  if (!read_target(run, tokens[0], t1)) return false;
  second = tokens.size() == 2;
  if (second && !read_target(run, tokens[1], t2)) return false;
  run.alpha.jobline.set(start + 1, quals, "");
  return true;
}

// The model term whose column is c; 0 when none.
int32_t model_term_of(RunState& run, int32_t c) {
  for (int32_t k = 1; k <= run.workin.model_term_count; ++k)
    if (run.workin.model_term_list[at(k)] == c) return k;
  return 0;
}

void apply_qualifiers(RunState& run, Workspace& ws, StructureAreas& a, int32_t s, std::string_view as_written = {}) {
  modstr(a.table.record(s), a.parameters, std::span<double>(ws.xdata(), static_cast<std::size_t>(ws.lenx())), a.table,
         ModstrLine{run.alpha, run.facode, run.workin, run_job_reader(run)}, as_written);
}

// A simple random term named twice: a one-parameter identity structure
// that takes over the term's own parameter.
RunEnd own_identity(RunState& run, Workspace& ws, StructureAreas& a, int32_t term, int32_t column) {
  ParameterVectors& p = a.parameters;
  if (a.table.full()) return RunEnd::failure("Overflow structure table");
  if (!p.room_for(1)) return RunEnd::failure("Maximum number of variance parameters exceeded");
  run.workch.error_text = "Parsing final directives";
  const int32_t s = ++a.table.count();
  const StructureRecord r = a.table.record(s);
  std::ranges::fill(r.all(), 0);
  const int32_t q = p.append(p.value[at(term)], p.constraint[at(term)], 0);
  r.dimension() = table_column(run.facode, column).size();
  r.parameter_count() = 1;
  r.form_class() = form_class::kIdentity;
  r.first_parameter() = q;
  r.term_column() = column;
  r.structure_column() = column;
  p.set_value(term, kMissing);
  a.term_codes[at(term)] = 10000 + s;
  a.vc_codes[at(q)] = 0;
  apply_qualifiers(run, ws, a, s);
  return RunEnd::kGoOn;
}

// t1 "in" a term t2 of the same size: the constraint letter after "!G"
// and the "!INI" value of t2's own parameter.
RunEnd term_parameter(RunState& run, StructureAreas& a, const Target& t2) {
  ParameterVectors& p = a.parameters;
  const int32_t term = model_term_of(run, t2.column);
  if (term == 0 || p.value[at(term)] == 0.0 || p.value[at(term)] == kMissing) {
    fio::write_line(channel::kReport, " Error: " + t2.name + " has no variance parameter of its own to modify.");
    return RunEnd::kFailure;
  }
  const std::string line = line_text(run);
  if (const std::size_t g = line.find("!G"); g != std::string::npos && g + 2 < line.size()) {
    const char letter = line[g + 2];
    if (letter == 'U') p.set_constraint(term, constraint_code::kUnbounded);
    if (letter == 'P') p.set_constraint(term, constraint_code::kPositive);
    if (letter == 'F') p.set_constraint(term, constraint_code::kFixed);
  }
  JobReader reader = run_job_reader(run);
  p.set_value(term, dpoptn(reader, "!INI!ini", 4, 0.1));
  return RunEnd::kGoOn;
}

RunEnd not_found(RunState& run, Workspace& ws, StructureAreas& a, const Target& t1, const Target& t2, bool second) {
  if (!second) {
    fio::write_line(channel::kReport, " Error: " + t1.name + " is not listed as a RANDOM term in the model.");
    return RunEnd::kFailure;
  }
  const int32_t term = model_term_of(run, t1.column);
  if (t1.column == t2.column && term > 0) return own_identity(run, ws, a, term, t1.column);
  if (t1.column == t2.column || size_or_zero(run.facode, t1.column) != size_or_zero(run.facode, t2.column)) {
    fio::write_line(channel::kReport, " Error: No structure vector set up for " + t1.name + " in " + t2.name);
    fio::write_line(channel::kReport, std::string(8, ' ') + "Cannot apply variance structure qualifiers.");
    return RunEnd::kFailure;
  }
  return term_parameter(run, a, t2);
}

// The data records before structure s: those of the sections before the
// section that holds it (none for a G structure).
int64_t records_before(RunState& run, const StructureAreas& a, int32_t s) {
  int64_t before = 0;
  for (int32_t k = 1; k <= run.workin.section_count; ++k) {
    const SectionRecord sec(a.sections, k);
    const int32_t next = k < run.workin.section_count ? SectionRecord(a.sections, k + 1).first_structure()
                                                      : sec.first_structure() + run.workin.residual_dimension_count;
    if (s >= sec.first_structure() && s < next) return before;
    before += sec.units();
  }
  return 0;
}

// The integer position of record s in the workspace, 0 when the table
// lies elsewhere.
int64_t record_position(Workspace& ws, const StructureRecord& r) {
  const int32_t* word = r.all().data();
  const int32_t* first = ws.idata();
  if (word < first || word >= first + 2 * ws.lenx()) return 0;
  return (word - first) + 1;
}

// Sub-sections asked for by the qualifiers of structure s: a special
// structure named "SubSection R" whose nesting list nestr builds from the
// records the structure spans; the record's sub-structure word then names
// it (as minus its number).
RunEnd subsections(RunState& run, Workspace& ws, StructureAreas& a, int32_t s) {
  const StructureRecord r = a.table.record(s);
  if (run.workin.residual_dimension_count > 1)
    q7verror("!SUBSECTION not permitted in multidimension R structures", severity::kWarning);
  if (s > run.workin.section_count) q7verror("!SUBSECTION not permitted in G structures", severity::kWarning);
  if (r.form_class() == form_class::kDistance) return distance_subsections(run, ws, a, s);
  const int32_t k = add_special_structure(
      run, ws,
      {r.dimension(), kNestingBlock, r.sub_structure_count(), static_cast<int32_t>(records_before(run, a, s)),
       static_cast<int32_t>(record_position(ws, r))},
      "SubSection R");
  if (k == 0) {
    return RunEnd::failure(" Out of space for Special Structures");
  }
  return nesting_block(run, ws, a.records, k, r);
}

}  // namespace

RunEnd vs_statement(RunState& run, Workspace& ws, StructureAreas& areas, DirectiveLog& log,
                    std::string_view as_written) {
  run.workch.error_text = "Parsing final directives";
  run.alpha.jobline.set(1, 2, "Mo");
  if (run.workin.screen_channel == channel::kLog)
    fio::write_free(channel::kLog, "Processing " + std::string(run.alpha.jobline.sub(1, 72)));
  for (int32_t i = 1; i < run.workin.line_length; ++i)
    if (run.alpha.jobline.at(at(i)) == ':') run.alpha.jobline.at(at(i)) = '.';
  Target t1, t2;
  bool second = false;
  if (!read_targets(run, t1, t2, second)) return RunEnd::kFailure;
  ++log.structure_statements;
  const StructureTable& table = areas.table;
  for (int32_t s = 1; s <= table.count(); ++s) {
    const StructureRecord r = table.record(s);
    if (r.structure_column() != t1.column || (second && r.term_column() != t2.column) || log.modified[at(s)]) continue;
    apply_qualifiers(run, ws, areas, s, as_written);
    log.modified[at(s)] = true;
    parsed_trace(run);
    if (r.sub_structure_count() > 0) return subsections(run, ws, areas, s);
    return RunEnd::kGoOn;
  }
  if (t1.number && t1.column <= table.count() && table.record(t1.column).structure_column() == 0) {
    apply_qualifiers(run, ws, areas, t1.column, as_written);
    return RunEnd::kGoOn;
  }
  return not_found(run, ws, areas, t1, t2, second);
}

}  // namespace ostrel
