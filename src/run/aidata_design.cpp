#include "run/aidata_design.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "language/intlist.h"
#include "language/option.h"
#include "language/pickds.h"
#include "model/desfile.h"
#include "model/e4dsgn.h"
#include "predict/statements.h"
#include "run/predict_blocks.h"
#include "predict/tabulate.h"
#include "run/aidata_lines.h"
#include "run/aidata_quad.h"
#include "run/aidata_rstructures.h"
#include "run/aidata_structures.h"
#include "run/run_states.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/getrcov.h"
#include "varstruct/code_letters.h"

namespace ostrel {
namespace {

constexpr std::string_view kResidualStatementName = "RESIDUAL statement";

// The model-structure mark: a column that carries a variance structure of
// the model line (a structure term, a relationship model of order above 1,
// or an "xfa" name that is not a function).
bool model_structure_mark(RunState& run) {
  for (int32_t c = run.facode.columns.count(); c >= 1; --c) {
    const ColumnView code = table_column(run.facode, c);
    if (code.kind() == column_kind::kStructure) return true;
    if (code.kind() == column_kind::kIdentity && code.relationship_code() > 1) return true;
    const std::string_view name = run.facode.columns.name(c).view();
    if (name.substr(0, 3) == "xfa" && name.size() > 3 && name[3] != '(') return true;
  }
  return false;
}

// The generalized-model record area: n + 1 reals and n + 1 integers; a
// cumulative multinomial keeps two weights per row (the diagonal and the
// coupling of its tri-diagonal block), so its reals take 2n + 1 words.
int64_t generalized_real_words(RunState& run, int64_t n) { return run.modelline.distribution == 9 ? 2 * n + 1 : n + 1; }

// The lowest data record when the records are held in the workspace, the
// record base when they are on the scratch file.
int64_t records_top(RunState& run) {
  return run.workin.scratch_channel > 0
             ? run.reord.record_base
             : run.reord.record_base - run.workin.data_record_count * static_cast<int64_t>(run.reord.record_length);
}

// The first word above the free words.
int64_t free_words_limit(RunState& run, const Workspace& x) { return std::min(records_top(run), x.lenx()); }

// Claims the generalized-model record area.  It must lie in the workspace;
// that it stays below the stored records is checked with the design's
// lists, which are laid out above it.
RunEnd claim_generalized_area(RunState& run, Workspace& x, int64_t lenx) {
  const int64_t n = static_cast<int64_t>(run.workin.data_record_count) * std::max(run.facode.trait_count, 1);
  // Entry k (the response of record k) is real word first free + k: the
  // free word itself comes before entry 1.
  const int64_t before = x.map().next_free();
  x.map().skip(1);
  run.workin.generalized_area =
      x.map().take_reals("generalized-model records", generalized_real_words(run, n) + (n + 1) / 2 + 2);
  return claim_workspace(run, before, x.map().next_free(), lenx, lenx);
}

// Header qualifiers; each sets its word only while the word is 0.  On a
// RESIDUAL statement they are taken before the statement reader parses
// the line as model terms, which would not leave them for later.
void take_header_qualifiers(RunState& run) {
  JobReader reader = run_job_reader(run);
  if (run.dataline.section_field == 0) run.dataline.section_field = option(reader, "!SEC!sec", 4, 0);
  if (run.dataline.row_field == 0) run.dataline.row_field = option(reader, "!ROW!row", 4, 0);
  if (run.dataline.column_field == 0) run.dataline.column_field = option(reader, "!COL!col", 4, 0);
  if (run.dataline.residual_trait == 0) run.dataline.residual_trait = option(reader, "!ASM!ASU", 4, 1);
  if (run.workin.continuation_setting == 0) run.workin.continuation_setting = option(reader, "!CON!con", 4, 1);
  if (run.modelline.weight_field == 0) {
    const int32_t w = option(reader, "!WT!wt", 3, 0);
    if (w > 0 && w <= run.facode.columns.count())
      run.modelline.weight_field = table_column(run.facode, w).first_input_field();
  }
  if (option(reader, "!NOD!nod", 4, 1) != 0) run.worklg.graphics = false;
}

void set_header_error_text(RunState& run, std::string_view line) {
  run.workch.error_text = "Error in variance header line: " + std::string(line.substr(0, len_trim(line)));
}

void read_header_qualifiers(RunState& run) {
  take_header_qualifiers(run);
  set_header_error_text(run, run.alpha.jobline.view());
}

// A held MODIFY line: the model term between its eighth character and the
// first ";" gets constraint letters ("!G") and an initial value ("!I").
void modify_term(RunState& run, const std::string& line) {
  JobReader reader = run_job_reader(run);
  const std::size_t semi = line.find(';');
  if (line.size() <= 7 || semi == std::string::npos || semi <= 7) return;
  std::string name = line.substr(7, semi - 7);
  name.erase(0, name.find_first_not_of(' '));
  name.erase(name.find_last_not_of(' ') + 1);
  const int32_t c = name.empty() ? 0 : whereis(reader, name);
  int32_t term = 0;
  for (int32_t t = 1; t <= run.workin.model_term_count && term == 0; ++t)
    if (c > 0 && run.workin.model_term_list[t] == c) term = t;
  if (term == 0) return;  // names no model term: skipped quietly
  if (run.facode.parameters.value(term) == 0.0) {
    fio::write_line(channel::kReport, " Warning: Failed to parse " + line);
    return;
  }
  if (const std::size_t g = run.alpha.jobline.index("!G"); g > 0) {
    // The letters start at the term's own parameter; the terms' codes end
    // at the last model term.
    int32_t next = term;
    int32_t last_code = 0;
    // The letters are read into a copy of the terms' codes, then stored.
    const int32_t terms = run.workin.model_term_count;
    std::vector<int32_t> term_codes(static_cast<std::size_t>(terms) + 1, 0);
    for (int32_t t = 1; t <= terms; ++t) term_codes[static_cast<std::size_t>(t)] = run.facode.parameters.constraint(t);
    setrgmstr(run.alpha.jobline, term_codes, static_cast<int32_t>(g), next, last_code);
    for (int32_t t = 1; t <= terms; ++t)
      run.facode.parameters.set_constraint(t, term_codes[static_cast<std::size_t>(t)]);
  }
  if (const double v = dpoptn(reader, "!I!i", 2, 0.0); v != 0.0) run.facode.parameters.set_value(term, v);
}

// The statements held on the statement holder before the header are read
// back now: TABULATE statements and MODIFY lines; anything else is noted
// and skipped.  The header line is kept meanwhile.
void read_back_held_statements(RunState& run, Workspace& x, const RecordStore& records, const LevelLabelTable* labels) {
  if (run.workin.held_statement_count <= 0 && !fio::is_open(channel::kSideTable)) return;
  run.alpha.jobline2 = run.alpha.jobline;
  const int32_t saved_length = run.workin.line_length;
  run.workin.held_statement_count = 0;
  fio::rewind(channel::kSideTable);
  if (run.reader_state.held_line_flag) {
    // Text after "//" on the header line would be taken as the next line.
    fio::write_line(channel::kReport,
                    " Error: Problem parsing \"//" + std::string(run.reader_state.heldline.trimmed()) + "\"");
    fio::write_line(channel::kReport, std::string(8, ' ') + "Move this text onto a separate line.");
  }
  std::string line;
  while (fio::read_line(channel::kSideTable, line) == fio::kIoOk) {
    run.alpha.jobline = line;
    run.workin.line_length = static_cast<int32_t>(std::min<std::size_t>(len_trim(line), 4095)) + 1;
    const std::string_view head = run.alpha.jobline.sub(1, 2);
    if (head == "TA" || head == "Ta" || head == "ta") {
      aitabl(tabulate_blocks(run), x, records, labels);
    } else if (run.alpha.jobline.sub(1, 6) == "MODIFY") {
      modify_term(run, line);
    } else if (len_trim(line) > 0 && line.substr(0, line.find_first_not_of(' ') + 1).back() != '#') {
      // (the holder's own heading line starts with "#")
      q7verror(" Ignoring unexpected text:" + std::string(run.alpha.jobline.sub(1, 40)), 1);
    }
  }
  fio::rewind(channel::kSideTable);
  run.alpha.jobline = run.alpha.jobline2;
  run.workin.line_length = saved_length;
}

// One header item: a number as written, or a name read by the term reader
// in `mode` (a factor's level count, a column, a field number).
Status read_header_item(RunState& run, int32_t& value, int32_t& position, int32_t mode) {
  JobReader reader = run_job_reader(run);
  const int32_t last = std::clamp(run.workin.line_length - 1, 0, kJobLineLength);
  while (position <= last && run.alpha.jobline.at(static_cast<std::size_t>(position)) == ' ') ++position;
  if (position > last) {
    value = 0;
    return Status::success();
  }
  if (run.alpha.jobline.at(static_cast<std::size_t>(position)) < '@') {
    int32_t ivalue = 0;
    double real = 0.0;
    JobReader reader = run_job_reader(run);
    const NumberInfo info = read_number(reader, std::span<char>(run.alpha.jobline.data(), kJobLineLength), position,
                                        ivalue, real, last, true);
    value = ivalue;
    if (info.kind != NumberKind::kNumber) return Status::success();
    return check_count_word(run, info, real, ivalue, "The variance header");
  }
  return pickds(reader, value, position, mode) == 0 ? Status::success() : Status::failure();
}

// The items of a numeric header: sections, residual dimensions, G
// structures and (while none is set) the weight field.  Missing items read
// as 0: " 0 0 0 0 " is written at the first run of nine blanks.
Status read_header_items(RunState& run) {
  const std::size_t gap = run.alpha.jobline.index("         ");
  if (gap > 0) {
    run.alpha.jobline.set(gap, gap + 8, " 0 0 0 0 ");
    run.workin.line_length = static_cast<int32_t>(gap + 9);
  }
  int32_t position = 1;
  if (Status item = read_header_item(run, run.workin.section_count, position, pickds_mode::kSize); item.failed())
    return item;
  if (Status item = read_header_item(run, run.workin.residual_dimension_count, position, pickds_mode::kExisting);
      item.failed())
    return item;
  if (Status item = read_header_item(run, run.workin.g_structure_count, position, pickds_mode::kExisting);
      item.failed())
    return item;
  if (run.modelline.weight_field == 0) {
    int32_t w = 0;
    if (Status item = read_header_item(run, w, position, pickds_mode::kFieldNumber); item.failed()) return item;
    run.modelline.weight_field = std::max(w, 0);
  }
  if (run.dataline.row_field > 0 && run.dataline.column_field > 0) {
    if (run.workin.section_count == 0) run.workin.section_count = 1;
    if (run.dataline.section_field > 0) {
      // The section column names a column whose level count is taken; one
      // beyond the defined columns is a fault of the header.
      if (!run.facode.columns.valid(run.dataline.section_field)) {
        fio::write_line(channel::kReport, " Error: !SECTION names column " +
                                              std::to_string(run.dataline.section_field) + " but only " +
                                              std::to_string(run.facode.columns.count()) + " columns are defined");
        return Status::failure();
      }
      run.workin.section_count = table_column(run.facode, run.dataline.section_field).size();
    }
    if (run.workin.residual_dimension_count == 0) run.workin.residual_dimension_count = 2;
    run.worklg.spatial = true;
  }
  return Status::success();
}

// The analysis-record areas: the row-start list and the weight list from
// the next free word, then the design lists from the area mark up to what
// the records stored in the workspace and the equation numbers (kept in
// the upper half) leave free.  The two lists must fit below the stored
// records.
RunEnd lay_out_design_lists(RunState& run, Workspace& x, int64_t lenx, int64_t records, DesignRows& rows) {
  rows = DesignRows{};
  rows.ws = &x;
  rows.row_start_list = x.map().next_free();
  x.map().skip(records + 2);
  rows.weight_base = x.map().next_free();
  rows.weight_stride = 1;
  x.map().skip(records + 2);
  const RunEnd end = claim_workspace(run, rows.row_start_list, x.map().next_free(), free_words_limit(run, x), lenx);
  if (end != RunEnd::kGoOn) return end;
  run.workin.area_mark = x.map().next_free();
  rows.base = run.workin.area_mark;
  rows.count = rows.base;
  const int64_t h = x.half();
  rows.equation_origin = 2 * h;
  rows.capacity = std::max<int64_t>(std::min(h + rows.base / 2 - 1, 2 * (records_top(run) - h) - 2), rows.base);
  return RunEnd::kGoOn;
}

// The trait response positions and columns for the design pass.
void trait_lists(RunState& run, std::vector<int32_t>& positions, std::vector<int32_t>& columns) {
  positions.clear();
  columns.clear();
  for (std::size_t k = 1; k < run.workin.trait_field_list.size() && k < run.workin.trait_column_list.size(); ++k) {
    positions.push_back(run.workin.trait_field_list[k]);
    columns.push_back(run.workin.trait_column_list[k]);
  }
}

void framed_error(std::initializer_list<std::string> lines) {
  const std::string stars(66, '*');
  fio::write_line(channel::kReport, stars);
  for (const std::string& line : lines) fio::write_line(channel::kReport, line);
  fio::write_line(channel::kReport, stars);
}

bool model_has_trait(RunState& run) {
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) {
    const int32_t c = run.workin.model_term_list[t];
    if (c > 0 && run.facode.columns.name(c).trimmed() == "Trait") return true;
  }
  return false;
}

// The equation-ordering nest (!NEST): the nesting column becomes the first
// equation of the term that nests on it.
void nest_equations(RunState& run) {
  int32_t& nest = run.dataline.nes;
  if (nest <= 0) return;
  int64_t first = 1;
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) {
    const int32_t c = run.workin.model_term_list[t];
    if (c <= 0 || c > run.facode.columns.count()) continue;
    const ColumnView code = table_column(run.facode, c);
    const int32_t fields = code.field_count();
    if (fields == 0 && (c == nest || code.left_column() == nest || code.right_column() == nest)) {
      fio::write(channel::kReport, "(' Equation ordering: nesting on ',A24,2I7)", run.facode.columns.name(c).sub(1, 24),
                 code.left_size(), code.right_size());
      nest = static_cast<int32_t>(first);
      run.workin.nest_code = code.left_size();
      run.workin.nest_term = t;
      return;
    }
    if (fields > 0 && c == nest) {
      nest = static_cast<int32_t>(first);
      run.workin.nest_code = 1;
      run.workin.nest_term = t;
      return;
    }
    first += std::max(code.size(), 0);
  }
  if (nest > run.facode.columns.count() && nest < facode_t::kMaxColumns)
    run.facode.columns.set_name(nest, fio::format("('Factor',I4)", nest));
  fio::write(channel::kReport, "(' Warning: !NEST qualifier ignored. ',A20,' was not found in the model')",
             nest <= facode_t::kMaxColumns ? run.facode.columns.name(nest).sub(1, 20) : std::string_view());
  nest = 0;
}

// The locator of a generalized (or weighted, or linked) model in the first
// five integer words: analysis records, the code (8, or 3 with several
// thresholds), the start of the generalized-model record area, the weight
// list, and the thresholds.
void write_generalized_locator(RunState& run, const DesignRows& rows) {
  const bool normal_plain = run.modelline.distribution == 1 && !weighted_records(run) && run.modelline.link == 1;
  if (normal_plain || !run.workin.generalized_area.placed()) return;
  Workspace& x = *rows.ws;
  const int32_t thresholds = run.modelline.threshold_count;
  x.ix(1) = static_cast<int32_t>(std::min<int64_t>(run.workin.design_record_count, INT32_MAX));
  x.ix(2) = thresholds > 1 ? 3 : 8;
  x.ix(3) = static_cast<int32_t>(run.workin.generalized_area.first());
  x.ix(4) = static_cast<int32_t>(rows.weight_base + 1);
  x.ix(5) = thresholds > 1 ? thresholds : 0;
  run.workin.generalized_locator = x.ix(3);
  // The records' weight blocks serve one section of records by thresholds
  // ("units" by the thresholds' matrix, the form the residual line must
  // take): other layouts are warned of.
  if (thresholds > 1 && (run.workin.section_count > 1 || run.workin.residual_dimension_count > 2))
    q7verror("Sorry. Multiple threshold model not allowed in this R structure", 2);  // a Warning
}

// A RESIDUAL statement that could not be read: its status 1 would be
// shown as a failed convergence, so the run ends with its own text
// instead; a term that is no field, function or argument ("residual unit",
// "ar1(rows)") is named with the statement's line.
void residual_statement_fault(RunState& run, const std::string& statement) {
  if (run.workin.job_status != 1) return;
  run.workin.job_status = 0;
  if (run.workch.error_text.trimmed() != " Error: Failed to parse RESIDUAL line.") return;
  const JobReader reader = run_job_reader(run);
  const std::string place = job_line_place(reader);
  for (int unit : {channel::kScreen, channel::kReport}) {
    fio::write_line(unit, " Error at " + place +
                              ": the RESIDUAL statement names a term that is not in the model or "
                              "data: " +
                              statement);
    fio::write_line(unit,
                    "        Its terms are made of the fields defined and \"units\", as in \"residual units\" or "
                    "\"residual ar1(row).ar1(col)\".");
  }
  run.workch.error_text = "RESIDUAL term not in the model or data (" + place + ")";
}

}  // namespace

HeaderLine classify_header_line(std::string_view line) {
  std::string two(line.substr(0, std::min<std::size_t>(2, line.size())));
  for (char& c : two) c = ascii_upper(c);
  if (two == "PR") return HeaderLine::kPredict;
  if (two == "TP") return HeaderLine::kPredictQualifiers;
  if (two == "TA") return HeaderLine::kTabulate;
  if (two == "RE" || two == "CR") return HeaderLine::kResidual;
  if (two == "VC" || two == "VS" || two == "MO") return HeaderLine::kNoStructures;
  return HeaderLine::kHeader;
}

void default_iteration_settings(int32_t distribution, int32_t traits, int32_t& iteration_limit, double& step_factor) {
  if (iteration_limit == -2) iteration_limit = distribution == 1 ? 10 * traits : 20;
  if (step_factor == 0.0) step_factor = traits > 1 ? sp(0.3f) : sp(0.316f);
  if (iteration_limit < 3) step_factor = 1.0;
}

RunEnd aidata_variance_header(RunState& run, Workspace& x, int64_t lenx, int32_t& job_channel,
                              const RecordStore& records, const LevelLabelTable* labels) {
  JobReader reader = run_job_reader(run);
  run.workin.data_record_count = static_cast<int32_t>(std::min<int64_t>(run.workin.record_count, INT32_MAX));
  run.workin.record_count = 0;
  run.workch.error_text = "R header SECTIONS DIMNS GSTRUCT ";
  run.workin.section_count = run.workin.residual_dimension_count = run.workin.g_structure_count = 0;

  const int32_t d = run.modelline.distribution;
  run.workin.generalized_area = {};
  run.workin.area_mark = x.map().next_free();
  run.workin.residual_statement = {};
  run.worklg.spatial = false;
  run.workin.job_status = 0;
  default_iteration_settings(d, std::max(run.facode.trait_count, 1), run.dataline.max_iterations,
                             run.dataline.step_factor);
  const bool structure_mark = model_structure_mark(run);

  bool numeric = false;
  // A "!JOB" line that ends this section's input must stay the job line:
  // the line reader keeps returning the end while it is, and the search
  // for the next section starts from it.
  FixedText<kJobLineLength> section_end;
  int32_t section_end_length = 0;
  for (;;) {
    run.alpha.jobline.clear();
    run.workin.line_length = 1;
    if (gtline(reader, job_channel) != 0) {
      if (run.alpha.jobline.view().starts_with("!JOB") || run.alpha.jobline.view().starts_with("!job")) {
        section_end = run.alpha.jobline;
        section_end_length = run.workin.line_length;
      }
      // No header: the defaults, or the model's own structures.
      run.alpha.jobline = kDefaultVarianceHeader;
      run.workin.line_length = static_cast<int32_t>(kDefaultVarianceHeader.size());
      run.workin.job_status = 0;
      run.workin.variance_form = structure_mark ? 1 : -1;
      numeric = !structure_mark;
      break;
    }
    if (run.alpha.jobline.index("!") > 0) {
      upcase(run.alpha.jobline, run.workin.line_length);
      fio::write_line(channel::kReport, " QUALIFIERS: " + std::string(run.alpha.jobline.trimmed()));
      if (const std::size_t fow = run.alpha.jobline.index("!FOW"); fow > 0) {
        // The !FOWN area starts at the next free word when none is set yet;
        // getfown sets that start itself together with the area's offset
        // word (setting only the start here left the offset word unset, and
        // every statement was refused for want of room).
        const int32_t columns = run.facode.columns.count();
        getfown(reader, x);
        run.workin.area_mark = x.map().next_free();
        if (run.facode.columns.count() != columns) {
          fio::write_line(channel::kReport, " Notice: This !FOWN statement refers to model terms not in model.");
          fio::write_line(channel::kReport, std::string(9, ' ') + std::string(run.alpha.jobline.trimmed()));
        }
        run.alpha.jobline.set(fow, fow + 4, "     ");
        continue;
      }
    }
    const HeaderLine kind = classify_header_line(run.alpha.jobline.view());
    if (kind == HeaderLine::kPredict) {
      predict_statement(run, 0, &x);
      continue;
    }
    if (kind == HeaderLine::kPredictQualifiers) {
      q7vpri(predict_statement_blocks(run));
      continue;
    }
    if (kind == HeaderLine::kTabulate) {
      aitabl(tabulate_blocks(run), x, records, labels);
      continue;
    }
    if (kind == HeaderLine::kResidual) {
      run.workin.variance_form = 1;
      x.map().skip(1);
      // The statement reader lays out its term list from the free word.
      run.workin.residual_statement = RealArea(kResidualStatementName, x.map().next_free(), 0);
      run.alpha.jobline.set(1, 2, "Re");
      const std::string statement(run.alpha.jobline.trimmed());
      take_header_qualifiers(run);
      if (const Status read =
              getrcov(x, run.workin.residual_statement.first(),
                      ResidualStatementState{run.workin, run.dataline, run.facode, run.worklg, run.alpha, reader});
          read.failed()) {
        // The fault reads the statement's failure text (and may replace it).
        const RunEnd end = fail_with(run, read);
        residual_statement_fault(run, statement);
        return end;
      }
      const int64_t list_first = run.workin.residual_statement.first();
      run.workin.residual_statement = RealArea(kResidualStatementName, list_first, x.map().next_free() - list_first);
      run.workin.area_mark = x.map().next_free();
      set_header_error_text(run, statement);
      break;
    }
    if (kind == HeaderLine::kNoStructures) {
      run.workin.variance_form = 1;
      run.workin.section_count = run.workin.residual_dimension_count = run.workin.g_structure_count = 0;
      run.alpha.jobline.set(1, 2, run.alpha.jobline.at(2) == 'C' || run.alpha.jobline.at(2) == 'c' ? "VC" : "VS");
      break;
    }
    run.workin.variance_form = -1;
    numeric = true;
    break;
  }
  Status header_read;
  if (numeric) {
    read_header_qualifiers(run);
    read_back_held_statements(run, x, records, labels);
    header_read = read_header_items(run);
  }
  if (section_end_length > 0) {
    run.alpha.jobline = section_end;
    run.workin.line_length = section_end_length;
  }
  if (header_read.failed()) return RunEnd::failure(header_read.text());
  // The weight list of weighted or generalized records.  The fit by
  // quadrature takes the same area: its pass leaves the working weights in
  // the weight list that the residual reads.  So does the cumulative
  // multinomial: its records' tri-diagonal weight blocks are the band the
  // residual forming reads.  It is claimed once the header is read, so
  // that weights named on the header and weights that a "!CALC" program
  // assigns without a weight field (its lines before or after the model
  // line) are known.
  if (weighted_records(run) || d + run.modelline.link > 2) {
    if (const RunEnd end = claim_generalized_area(run, x, lenx); end != RunEnd::kGoOn) return end;
    run.workin.area_mark = x.map().next_free();
  }

  // Response-dependent settings.
  if (d == 1) {
    run.workdp.scale_start = 0.0;
  } else {
    run.dataline.step_factor = 0.01;
    run.workdp.scale_start = 1.0;
  }
  if (run.modelline.weight_field > run.reord.record_length) return RunEnd::kFailure;
  if (run.workin.section_count > 0 && run.workin.missing_value_handling == 0) run.workin.missing_value_handling = -1;
  return RunEnd::kGoOn;
}

void name_missing_design_value(RunState& run, const DesignRows& rows, const LinePhases& lines,
                               std::string_view failure_text) {
  const int32_t field = rows.first_missing_field;
  if (rows.first_missing_record == 0 || field < 1 ||
      failure_text.substr(0, len_trim(failure_text)) != "Missing values in design variables/factors")
    return;
  std::string name = "at record position " + std::to_string(field);
  for (int32_t c = 1; c <= run.facode.columns.count(); ++c)
    if (table_column(run.facode, c).first_input_field() == field) {
      name = std::string(run.facode.columns.name(c).trimmed());
      break;
    }
  // The data line is known when the reading met this record first with
  // the value missing (a text file).
  const auto i = static_cast<std::size_t>(field - 1);
  std::string place;
  if (i < lines.first_missing_record.size() && lines.first_missing_record[i] == rows.first_missing_record &&
      lines.first_missing_line[i] > 0)
    place = " (data line " + std::to_string(lines.first_missing_line[i]) + " of " + lines.data_file + ")";
  echo(" Error: Field " + name + " is missing in record " + std::to_string(rows.first_missing_record) + place +
       ", and the model uses it.");
  echo(
      "        Give it a value, or add !MVINCLUDE (taken as zero) or !MVREMOVE (record dropped) to the data-file line.");
}

RunEnd aidata_design(RunState& run, Workspace& x, int64_t& lenx, DesignRows& rows, const RecordStore& records) {
  run.workch.error_text = "Forming design matrices";
  const FixedText<kJobLineLength> saved_line = run.alpha.jobline;
  const int32_t saved_length = run.workin.line_length;
  if (run.modelline.distribution == 9 && !model_has_trait(run)) {
    framed_error({" Error: The model term \"Trait\" must be fitted in !MULTINOMIAL models",
                  std::string(20, ' ') + "to model the Thresholds."});
    return RunEnd::failure("\"Trait\" is not in the model.");
  }

  const int64_t traits = std::max(run.facode.trait_count, 1);
  if (const RunEnd end =
          lay_out_design_lists(run, x, lenx, static_cast<int64_t>(run.workin.data_record_count) * traits, rows);
      end != RunEnd::kGoOn)
    return end;
  std::vector<int32_t> positions, columns;
  trait_lists(run, positions, columns);
  const std::vector<int32_t> terms(run.workin.model_term_list.begin() + 1,
                                   run.workin.model_term_list.begin() + 1 + run.workin.model_term_count);
  DesignPassInput in;
  in.data_record_count = run.workin.data_record_count;
  in.records = &records;
  in.record_length = run.reord.record_length;
  in.largest_recoded_id = run.workin.first_run_pedigree_size;  // pedigree codes run 1..entries
  in.model_terms = terms;
  in.submodel_setting = run.dataline.sm;
  in.response_position = positions;
  in.response_column = columns;
  in.mv_column = run.workin.missing_value_handling;
  in.missing_value_mode = run.dataline.missing_value_handling;
  in.weight_field = run.modelline.weight_field;
  in.second_weight_field = run.modelline.second_weight_field;
  in.debug = run.worklg.debug;
  in.screen_channel = run.workin.screen_channel;
  run.workin.job_status = 0;
  DesignPassState state = run_design_pass_state(run);
  Status formed = aidsgn(x, rows, in, state);
  run.workin.design_record_count = rows.row_count;
  if (run.workin.generalized_area.placed()) {
    // Its integer part numbers the analysis records; its real part takes
    // their responses.
    const int64_t n = run.workin.design_record_count;
    const int64_t integers = 2 * (run.workin.generalized_area.base() + generalized_real_words(run, n));
    for (int64_t k = 1; k <= n; ++k) {
      run.workin.generalized_area.at(x, k) = rows.row(k).response();
      x.ix(integers + k) = static_cast<int32_t>(k);
    }
  }
  // The job line as it was before the design (the end of a "!JOB"
  // section's input, say), whatever the run does next.
  run.alpha.jobline = saved_line;
  run.workin.line_length = saved_length;
  if (formed.failed()) {
    // The pass's status (a count of missing values, say) is no failure
    // code whose text would stand; a failure the pass did not word is the
    // phase's.
    run.workin.job_status = 0;
    return fail_with(run, std::move(formed).or_text("Forming design matrices"));
  }
  if (run.dataline.des != 0) {
    run.workch.error_text = "Write Design Matrix";
    if (!writedesignmat(rows, run.alpha.outname.trimmed())) return RunEnd::kFailure;
    return RunEnd::kNormal;
  }

  if (run.workin.design_record_count <= 1) {
    std::string text = "   No records included in design matrix. Check !MVREMOVE";
    if (run.workin.design_record_count == 1) text.replace(0, 13, "Only 1 record");
    return RunEnd::failure(text);
  }
  if (run.dataline.missing_value_handling == -1 && run.modelline.distribution != 1 &&
      run.workin.design_record_count % std::max<int64_t>(run.workin.data_record_count, 1) != 0) {
    fio::write_line(channel::kReport, " Error: Sorry but !MVREMOVE may not be used with GL(M)M modls");
    fio::write_line(
        channel::kReport,
        std::string(8, ' ') + "Use transformations to drop records with missing values in design variables.");
    return RunEnd::failure("Use transformations rather than !MVREMOVE to drop records");
  }
  if (run.modelline.quadrature_grouping > 0) {
    if (const std::string refused = quadrature_model_unsupported(run); !refused.empty()) {
      return RunEnd::failure(refused);
    }
  }

  nest_equations(run);
  if (run.dataline.em != 0) fio::write_line(channel::kReport, " Allowing EM updates on US x I structures");

  // The equation numbers are packed behind the values, so that the upper
  // half is free again.
  const int64_t entries = rows.count - rows.base;
  const int64_t packed = 2 * rows.count;
  if (3 * rows.count > lenx || packed + entries > 2 * lenx) {
    run.workin.job_status = 6;
    return RunEnd::kFailure;
  }
  for (int64_t p = rows.base + 1; p <= rows.count; ++p) x.ix(packed + (p - rows.base)) = rows.equation(p);
  rows.equation_origin = packed - rows.base;
  x.map().move_to(rows.base + 2 + (3 * entries + 1) / 2);
  run.workin.area_mark = entries;

  // Will the equations fit?  Estimates from the dense block, the record
  // length and the equations.
  const int64_t dense = run.workin.dense_size;
  const int64_t dense_packed = dense * (dense + 1) / 2;
  const int64_t length = run.reord.record_length;
  const int64_t equations = rows.equation_count;
  const int64_t f = x.map().next_free();
  const int64_t w = lenx / 16;
  if (dense_packed / 2 + (length * equations) / 4 + f / 4 > w && run.facode.workspace_status == -1) {
    fio::write_free(channel::kScreen, " Attempting to increase Workspace: ", lenx);
    run.facode.workspace_status = static_cast<int32_t>(std::min<int64_t>(lenx / 32000, INT32_MAX));
    return RunEnd::kRerun;
  }
  if (length * equations + 2 * dense_packed + f > w) {
    fio::write_line(channel::kScreen, " Notice: This job may require more workspace.");
    fio::write_line(channel::kReport, " Notice: This job may require more workspace.");
  }
  // The iterations' work areas are laid out from the middle of what the
  // design leaves; the starting-value area is placed again, for the final
  // parameter count, when the structures are complete.
  run.workin.design_end_position = rows.count;
  run.workin.iteration_areas.starting_values = RealArea("starting values", (rows.count + lenx) / 2 - 2503, 2503);

  // The residual trait count and the default residual layout.
  run.workch.error_text = "Missing values in the data are not accommodated in the model specified.";
  run.workin.residual_trait_count = static_cast<int32_t>(traits);
  int64_t per_trait = run.workin.design_record_count / traits;
  const int32_t s = run.dataline.residual_trait;
  if (s == 1) {
    run.workin.residual_trait_count = 1;
    if (per_trait != run.workin.data_record_count && run.workin.missing_value_handling == -2)
      fio::write_line(channel::kReport, " Warning: You may need to explicitly fit missing values!");
  } else if (s > 1) {
    run.workin.residual_trait_count = s;
    per_trait = run.workin.design_record_count / s;
    if (run.workin.data_record_count != run.workin.design_record_count && run.workin.residual_dimension_count > 1)
      fio::write_line(channel::kReport, " Warning: You may need to explicitly fit missing values!");
    if (run.modelline.weight_field > 0) {
      fio::write_line(channel::kReport, " Warning: Ostrel may not converge correctly when !ASMV " + std::to_string(s) +
                                            " is used with weights");
      fio::write_line(channel::kReport,
                      std::string(10, ' ') + " that vary across traits.  Use  a univariate form instead.");
    }
  }
  write_generalized_locator(run, rows);
  run.workin.default_residual = run.workin.section_count == 0;
  if (run.workin.section_count == 0) {
    run.workin.section_count = 1;
    run.workin.residual_dimension_count = std::min(run.workin.residual_trait_count, 2);
  }
  if (run.workin.residual_dimension_count == 0) run.workin.residual_dimension_count = 2;
  return RunEnd::kGoOn;
}

}  // namespace ostrel
