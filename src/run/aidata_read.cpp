/*
 * Takes an analysis from its list of model terms to stored data records. aidata_data_records
 * completes the term list, fixes where the records lie in the workspace, copies the terms'
 * smoothing values and runs the record loop; finish_reading then publishes the counts and field
 * statistics and puts factor levels in order. The steps share the run's blocks and their order
 * counts: rlevel holds smoothing values until the end of the data, when missing counts replace
 * them. An analysis that reuses kept data skips the reading. Success, failure or a rerun goes back
 * as a RunEnd.
 */
#include "run/aidata_read.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/labels.h"
#include "data/rddata.h"
#include "data/vll.h"
#include "run/aidata_records.h"
#include "run/run_states.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

constexpr int32_t kGuardWord = -150149;

std::string name_of(RunState& run, int32_t c) { return std::string(run.facode.columns.name(c).trimmed()); }

// The earliest data column that reads input field `field` (1-based); 0 none.
int32_t column_reading(RunState& run, int32_t field) {
  // Offsets count from 0 and fields from 1, so field 3 is matched by offset 2. Columns without
  // fields or with a negative kind are passed over, and the first match wins, which gives several
  // columns over one field a single representative.
  for (int32_t c = 1; c <= run.facode.columns.count(); ++c)
    if (table_column(run.facode, c).field_count() > 0 && table_column(run.facode, c).kind() >= 0 &&
        table_column(run.facode, c).field_offset() == field - 1)
      return c;
  return 0;
}

// Kinds whose values are worked out from a field that another column may read;
// complete_model_terms follows them to that column instead of adding them as terms.
bool is_function_of_field(int32_t k) {
  switch (k) {
    case column_kind::kSpline:
    case column_kind::kFactorOfVariate:
    case column_kind::kPolynomial:
    case column_kind::kCovariateFunction:
    case column_kind::kLegendre:
    case column_kind::kMbf:
    case column_kind::kSubset:
    case column_kind::kMdz:
    case column_kind::kMdf: return true;
    default: return false;
  }
}

bool in_term_list(RunState& run, int32_t c) {
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t)
    if (run.workin.model_term_list[t] == c) return true;
  return false;
}

// Puts column c at the end of the parallel term arrays; a full list is left unchanged. The rlevel
// of 1 counts as a smoothing value in the later term scan, which turns smoothing_flag on.
void append_term(RunState& run, int32_t c) {
  if (run.workin.model_term_count >= workin_t::kMaxModelTerms) return;
  const int32_t t = ++run.workin.model_term_count;
  run.workin.model_term_list[t] = c;
  run.smllcm.rlevel[t] = 1;
  run.smllcm.term_group[t] = 0;
  run.facode.parameters.set_value(t, 0.0);
  if (run.worklg.debug)
    fio::write_free(run.workin.screen_channel, "Adding ", name_of(run, c), t, table_column(run.facode, c).size());
}

}  // namespace

// Lists, trait by trait, the response column and the record field its values come from. Both lists
// start with a filler entry so that traits count from 1, and they grow in step. At most 20
// responses are read, ending at the first entry that is not positive.
void build_trait_lists(RunState& run) {
  run.workin.trait_field_list.assign(1, 0);
  run.workin.trait_column_list.assign(1, 0);
  for (int32_t k = 1; k <= 20 && run.modelline.response_list[static_cast<std::size_t>(k)] > 0; ++k) {
    const int32_t c = run.modelline.response_list[static_cast<std::size_t>(k)];
    if (c > run.facode.columns.count()) break;
    const ColumnView response = table_column(run.facode, c);
    for (int32_t i = 1; i <= std::max(response.size(), 1); ++i) {
      // The filler is part of size(), so with 2 traits the list is full at size 3. The break
      // leaves the inner loop only; later responses meet the same test and add nothing.
      if (static_cast<int32_t>(run.workin.trait_field_list.size()) > std::max(run.facode.trait_count, 1)) break;
      run.workin.trait_column_list.push_back(c);
      // A response with one field repeats that field for each element; one with several fields
      // takes them in turn, so offset 4 with 3 elements gives fields 5, 6 and 7.
      run.workin.trait_field_list.push_back(response.field_offset() + (response.field_count() == 1 ? 1 : i));
    }
  }
}

// Adds to the model the simple columns that its interactions, structures and functions are built
// from, unless they are listed already. Nothing happens for a run with sm or des set, or when a
// term has a positive rlevel; in those cases terms marked -1 stay in the list too.
void complete_model_terms(RunState& run) {
  const int32_t n = run.workin.model_term_count;
  if (run.dataline.sm != 0 || run.dataline.des != 0) return;
  for (int32_t t = 1; t <= n; ++t)
    if (run.smllcm.rlevel[t] > 0) return;

  for (int32_t t = 1; t <= n; ++t) {
    std::vector<int32_t> stack{run.workin.model_term_list[t]};
    int guard = 0;
    // The guard ends the walk if column definitions refer to each other in a circle; it starts
    // afresh for each term.
    while (!stack.empty() && ++guard < 10000) {
      int32_t c = stack.back();
      stack.pop_back();
      if (c <= 0 || c > run.facode.columns.count()) continue;
      const ColumnView col = table_column(run.facode, c);
      const int32_t fields = col.field_count();
      const int32_t k = col.kind();
      if (col.is_combination() && col.right_column() > 0) {  // interaction A by B
        // The right side goes on the stack first so that the left side is taken off first: A by B
        // adds A before B.
        stack.push_back(col.right_column());
        stack.push_back(col.left_column());
        continue;
      }
      if (k == column_kind::kStructure) {
        stack.push_back(col.structure_factor());
        continue;
      }
      if (is_function_of_field(k)) {
        if (col.value_count() != 0) stack.push_back(column_reading(run, col.first_input_field()));
        continue;
      }
      // A plain column is replaced by the first one that reads its field, so that two names for
      // one field lead to the same term.
      if (fields == 1 && k >= 0) c = std::max(column_reading(run, col.first_input_field()), 1);
      if (table_column(run.facode, c).size() > 0 && !in_term_list(run, c)) append_term(run, c);
    }
  }
  // Terms marked -1 are taken out.
  int32_t kept = 0;
  // Packs the list in place. kept never passes t, so no entry is overwritten before it is read:
  // with term 2 of 3 marked -1, term 3 moves to place 2. The list, rlevel, the groups and the
  // parameter values must move together, as they share the term number.
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) {
    if (run.smllcm.rlevel[t] == -1) continue;
    ++kept;
    run.workin.model_term_list[kept] = run.workin.model_term_list[t];
    run.smllcm.rlevel[kept] = run.smllcm.rlevel[t];
    run.smllcm.term_group[kept] = run.smllcm.term_group[t];
    run.facode.parameters.copy_value(t, kept);
  }
  // This clears up to the old count, so it has to come before the count is lowered.
  for (int32_t t = kept + 1; t <= run.workin.model_term_count; ++t) run.workin.model_term_list[t] = 0;
  run.workin.model_term_count = kept;
}

namespace {

// The analysis heading and the response title.
void write_analysis_heading(RunState& run) {
  std::vector<int32_t> responses;
  for (int32_t k = 1; k <= 20 && run.modelline.response_list[k] > 0; ++k)
    responses.push_back(run.modelline.response_list[k]);
  if (responses.empty()) return;
  run.workch.response_title = run.facode.columns.name(responses[0]).sub(1, kColumnNameLength);
  auto heading = [](std::string_view prefix, std::string_view names) {
    return std::string(prefix) + "variate analysis of " + std::string(names);
  };
  if (responses.size() == 1) {
    echo("");
    echo(heading(" Uni", name_of(run, responses[0])));
    return;
  }
  if (responses.size() == 2) {
    const std::string first = name_of(run, responses[0]) + " ";
    echo("");
    echo(heading(" Bi", first + "and " + name_of(run, responses[1])));
    run.workch.response_title.set(first.size() + 1, 80 - first.size(), name_of(run, responses[1]));
    return;
  }
  std::string slots;
  std::size_t place = 1;
  for (std::size_t i = 0; i < responses.size(); ++i) {
    // Names are cut or padded to 15 characters, so four fill a line of 60 and the line is written;
    // a last, shorter line goes out after the loop.
    std::string name = name_of(run, responses[i]).substr(0, 15);
    name.resize(15, ' ');
    slots += name;
    if (slots.size() == 60) {
      fio::write_line(channel::kReport, "");
      fio::write_line(channel::kReport, heading(" Multi", slots));
      slots.clear();
    }
    if (place <= 80) {
      run.workch.response_title.set(place, 81 - place, name_of(run, responses[i]));
      const std::size_t left = responses.size() - i - 1;
      const std::size_t double_blank = run.workch.response_title.index("  ");
      // The latest start for the next name shares what is left of the title evenly: the first of
      // three names at place 1 gives 1 + 79 / 3 = 27.
      const std::size_t step = place + (80 - place) / (left + 1);
      place = double_blank > 0 ? std::min(double_blank, step) : step;
      if (place <= 1) place = step;
    }
  }
  if (!slots.empty()) {
    fio::write_line(channel::kReport, "");
    fio::write_line(channel::kReport, heading(" Multi", slots));
  }
}

// The missing-value handling word from the distribution, the trait count
// and the residual-trait setting.
void set_missing_value_handling(RunState& run) {
  const int32_t d = run.modelline.distribution;
  const int32_t n = run.facode.trait_count;
  int32_t& a = run.dataline.residual_trait;
  int32_t& mv = run.workin.missing_value_handling;
  // Remembered because a may be set to 1 just below, and distribution 9 has to put it back to 0.
  const bool a_was_zero = a == 0;
  if (a == 0 && n > 1) {
    // A positive mv is the column number of the mv term, set by the term scan, so here it means
    // that the model has such a term.
    if (d > 1 || run.modelline.link > 1 || mv > 0) {
      a = 1;
    } else {
      if (mv == 0) mv = -1;
      return;
    }
  }
  if (a_was_zero && d == 9) {
    a = 0;
    if (mv == 0 && n > 1) mv = -1;
    return;
  }
  // Only a word still at 0 is filled in. Two traits with a residual trait setting of 1 give -2,
  // one trait with a setting of 2 gives -1, and one trait with a setting of 0 or 1 leaves it at 0.
  if (mv == 0) {
    if (a == 1 && n > 1) mv = -2;
    else if (a != 1 && (n > 1 || a > 1)) mv = -1;
  }
}

// The sort-key area of the grid fill-out and the records must fit the
// workspace: the position that the reading's areas reach, in integer words.
int64_t sort_key_start(RunState& run, int64_t ksrc, int64_t h, int64_t lenx) {
  const int64_t length = std::min(run.reord.record_length, kSortKeyPositions);
  int64_t kcv = ksrc + length + run.facode.label_capacity - (h - 1700) + lenx + 2;
  if (run.dataline.row_field > 0 || run.dataline.column_field > 0 || run.dataline.section_field > 0) {
    auto size_of = [&run](int32_t field) {
      const int32_t c = field > 0 ? column_reading(run, field) : 0;
      return c > 0 ? static_cast<int64_t>(table_column(run.facode, c).size()) : 0;
    };
    // The constants added keep the product positive when a field has no column. A grid of 10 rows
    // and 20 columns gives (2 * 10 + 20) * (20 + 10) = 1200, and 3 sections make it 6000. Without
    // a row field the product starts from 2.
    int64_t s = 2;
    if (run.dataline.row_field > 0) s = 2 * size_of(run.dataline.row_field) + 20;
    if (run.dataline.column_field > 0) s *= size_of(run.dataline.column_field) + 10;
    if (run.dataline.section_field > 0) s *= size_of(run.dataline.section_field) + 2;
    kcv += s;
    if (run.worklg.debug)
      fio::write_free(run.workin.screen_channel, " Warning: Problem in aidata: KSRC,KCV,II", ksrc, kcv, s);
  }
  return kcv;
}

// What the record loop needs from the run's settings.
void set_up_loop(RunState& run, RecordLoop& loop, const LinePhases& state, int64_t lenx) {
  loop.input_kind = state.input_kind;
  loop.data_channel = run.workin.data_channel;
  loop.input_fields = run.workin.read_field_count;
  loop.record_length = run.reord.record_length;
  loop.record_limit = run.dataline.record_limit;
  loop.transformations = run.facode.transformation_count > 0;
  loop.filter_position = run.dataline.filter_column;
  loop.select_value = run.dataline.select_value;
  loop.exclude_value = run.dataline.exclude_value;
  loop.select_label_length = run.dataline.select_label_length;
  const int32_t y = run.modelline.response_list[1];
  loop.response_position = std::abs(table_column(run.facode, y).field_offset()) + 1;
  loop.mv_handling = run.workin.missing_value_handling;
  loop.weight_position = run.modelline.weight_field;
  loop.second_weight_position = std::max(run.modelline.second_weight_field, 0);
  loop.lenx = lenx;
  loop.workspace_status = run.facode.workspace_status;
  loop.copy_mode = run.workin.binary_copy_mode;
  loop.print = run.dataline.print_setting != 0;
  loop.recode = run.dataline.recode > 0;
  loop.data_file = state.data_file;
  build_trait_lists(run);
  loop.trait_positions.assign(run.workin.trait_field_list.begin() + 1, run.workin.trait_field_list.end());
}

// The record reader's state from the data-file line.
void set_up_text_reading(RunState& run, RddataState& text) {
  text = RddataState{};
  if (run.dataline.csv != 0) text.mode = separator_mode::kComma;
  text.special = run.dataline.spe != 0;
  text.layout = run.dataline.format_fields;
  if (run.dataline.select_label_length > 0 && run.dataline.filter_column > 0) {
    text.filter_field = run.dataline.filter_column;  // already its record position
    text.filter_text = std::string(run.dataline.select_label.view());
    text.filter_exclude = run.dataline.exclude_value != 0;
  }
}

// The closed identity table that the pedigree line left in the workspace.
RddataPedigree pedigree_identities(RunState& run, Workspace& ws) {
  RddataPedigree p;
  const int32_t n = run.workin.pedigree_identities;
  const int32_t form = run.workin.pedigree_pack_form;
  const int64_t table_words =
      form > 2 ? int64_t{n} + run.workin.pedigree_identity_words : (form == 2 ? 2 * int64_t{n} : n);
  // The block holds n order words followed at once by the table: with 50 identities of form 2,
  // words 0 to 49 and then 100 table words. The spans point into the workspace, so the block must
  // stay in place while the reader uses them.
  int32_t* first = ws.idata() + run.workin.identity_block.base();
  p.idorder = std::span<int32_t>(first, static_cast<std::size_t>(n));
  p.idtable = std::span<int32_t>(first + n, static_cast<std::size_t>(table_words));
  p.idwords = run.workin.pedigree_identity_words;
  p.idform = form;
  p.idbase = n;
  p.nident = n;
  p.upper_case = run.workin.pedigree_upper_case;
  return p;
}

// The read-error report's context: the failing field's column and line.
ReadErrorContext error_context(RunState& run, const RecordLoop& loop) {
  ReadErrorContext ctx;
  // A long line comes in pieces; the failure keeps the whole of it.
  ctx.line = !loop.failure.text.empty() ? std::string_view(loop.failure.text)
                                        : run.alpha.jobline.view().substr(0, len_trim(run.alpha.jobline.view()));
  const int32_t c = column_reading(run, loop.failure.field);
  ctx.field_name = c > 0 ? name_of(run, c) : std::to_string(loop.failure.field);
  ctx.pedigree_field = c > 0 && table_column(run.facode, c).kind() == column_kind::kPedigree;
  ctx.file_name = fio::name_of(run.workin.data_channel);
  ctx.line_number = loop.failure.line;  // as the data file numbers its lines (0 for binary records)
  ctx.fields_defined = run.workin.read_field_count;
  return ctx;
}

// How much of the data file is left when reading stops early: the next
// line and the count of lines left go to the report (text input only), and
// the data file is closed.  Returns the lines left.
int64_t manyleft(RunState& run, const RecordLoop& loop) {
  int64_t left = 0;
  // Binary input is closed uncounted; the 0 returned makes level_notices use its fixed factor.
  if (loop.input_kind != 0) {
    fio::close(run.workin.data_channel);
    return left;
  }
  std::string line;
  if (fio::read_line(run.workin.data_channel, line) == fio::kIoOk) {
    fio::write_line(channel::kReport, " Next Data line begins: " + line.substr(0, 60));
    left = 1;
    while (fio::read_line(run.workin.data_channel, line) == fio::kIoOk) ++left;
  }
  fio::write_line(channel::kReport,
                  " Notice: Data input was aborted after reading " + std::to_string(loop.records_read) + " records.");
  fio::write_line(channel::kReport, std::string(9, ' ') + std::to_string(left) + " lines remain in the data file.");
  fio::close(run.workin.data_channel);
  return left;
}

// The level notices of a factor with more levels than declared.
void level_notices(RunState& run, const RecordLoop& loop, int64_t lines_left) {
  // Scales the levels seen so far up to the whole file: 1000 records read and 500 lines left give
  // 1501 / 1000, so 120 labels lead to a suggestion of about 180. With nothing left to count, the
  // suggestion is 10 percent above the labels found.
  const double g = lines_left == 0 ? 1.1
                                   : static_cast<double>(static_cast<float>(loop.records_read + lines_left + 1) /
                                                         static_cast<float>(std::max<int64_t>(loop.records_read, 1)));
  for (int32_t f = 1; f <= run.workin.read_field_count; ++f) {
    const int32_t k = run.facode.field_label_code[static_cast<std::size_t>(f)];
    if (k <= 0) continue;
    const int32_t c = column_reading(run, f);
    const auto& block = run.reord.label_block[static_cast<std::size_t>(k)];
    const int32_t declared = c > 0 ? table_column(run.facode, c).size() : 0;
    dispfll(c > 0 ? name_of(run, c) : std::string(), k, *loop.table, declared);
    if (block.label_count > declared + 10) {
      const std::string notice =
          fio::format("(' Notice: The declared number of levels for ',A24)", c > 0 ? name_of(run, c) : "");
      const std::string advice = std::string(9, ' ') + "should be increased from " + std::to_string(declared) +
                                 " to about " + std::to_string(nint(static_cast<double>(block.label_count) * g));
      for (int unit : {channel::kScreen, channel::kReport}) {
        fio::write_line(unit, notice);
        fio::write_line(unit, advice);
      }
    }
  }
}

// The report of a record that cannot be decoded; the run then ends.
RunEnd report_read_error(RunState& run, const RecordLoop& loop) {
  // The context and the failure text are made while the data channel is still open, as manyleft
  // reads on and closes it.
  const ReadErrorContext ctx = error_context(run, loop);
  const std::string failure = read_error_report(loop, ctx);
  // The choice hangs on the opening words of the text from read_error_report; if they change
  // there, the level notices stop.
  if (failure.starts_with("Increase declared levels for factor ")) level_notices(run, loop, manyleft(run, loop));
  fio::close(run.workin.data_channel);
  return RunEnd::failure(failure);
}

// The end of the data: the summary, the level labels saved or restored,
// the checks of the records kept, and the level order.
RunEnd finish_reading(RunState& run, Workspace& x, int64_t lenx, RecordLoop& loop) {
  fio::close(run.workin.data_channel);
  if (run.dataline.print_setting != 0) {
    fio::close(kPrintChannel);
    run.alpha.jobline.clear();
  }
  if (run.workin.binary_copy_mode != 0) fio::close(kRecordCopyChannel);
  // The scratch store writes its records behind: the last ones go out now,
  // so that a full disk shows here and not at the first read-back.
  if (run.workin.scratch_channel > 0 && fio::flush(run.workin.scratch_channel) != fio::kIoOk) {
    return RunEnd::failure(" Error writing the data records to the scratch file");
  }
  run.workin.record_count = loop.record_count;
  run.workin.stored_record_count = loop.stored;
  run.workin.read_record_count = loop.records_read;
  // The field statistics go to the data summary; the missing counts take
  // the place of the terms' smoothing values, which are kept in their copy.
  for (std::size_t i = 0; i < loop.stat_min.size(); ++i) {
    run.smllcm.field_statistics[i + 1] = {loop.stat_min[i], loop.stat_sum[i], loop.stat_max[i], loop.stat_sumsq[i]};
    run.smllcm.field_zero_count[i + 1] = loop.stat_zero[i];
    // Statistics count fields from 0 and the summary from 1. The missing count is capped at
    // INT32_MAX so that it fits in rlevel.
    run.smllcm.rlevel[i + 1] = static_cast<int32_t>(std::min<int64_t>(loop.stat_missing[i], INT32_MAX));
  }

  auto between = [&] {
    if (loop.input_kind != 0 || run.workin.binary_copy_mode + run.dataline.res > 0) {
      const VllResult saved =
          savevll({run.alpha, run.facode, run.smllcm, run.reord, run.pedalfsize.entries}, {},
                  run.workin.pedigree_identity_kind, lenx, *loop.table, loop.input_kind != 0 ? 1 : 0);
      if (!saved.message.empty()) fio::write_line(channel::kReport, saved.message);
    }
    // (A merge file's records are not merged by the reader yet, so there
    // is no merge count to report.)
    run.workin.line_counter = run.workin.data_record_count;
  };
  if (const Status end = end_of_data(run, loop, run.dataline.csv != 0, between); end.failed())
    return RunEnd::failure(end.text());
  if (const RddataState* text = loop.text_state; text != nullptr && text->unlisted_labels > 0) {
    const int32_t c = column_reading(run, text->first_unlisted_field);
    const std::string field = c > 0 ? name_of(run, c) : std::to_string(text->first_unlisted_field);
    echo(" Warning: " + std::to_string(text->unlisted_labels) + " records had a label not in the !L list of " + field +
         "; they were given levels after the listed ones.");
    echo(std::string(10, ' ') + "The first was \"" + text->first_unlisted_label + "\" in data line " +
         std::to_string(text->first_unlisted_line) + ".");
  }

  const int64_t length = run.reord.record_length;
  // Twice a real word position is an integer position. Records held in memory lie below
  // record_base: 2000 records of length 20 under base 1000000 give 2 * 960000 - 2 = 1919998, while
  // a scratch file on channel 21 needs room for one record only.
  int64_t b = run.workin.scratch_channel == 21 ? 2 * (run.reord.record_base - length) - 2
                                               : 2 * (run.reord.record_base - run.workin.record_count * length) - 2;
  if (run.workin.scratch_channel == 21 && run.worklg.debug)
    fio::write_line(run.workin.screen_channel, " Data is held on scratch file to increase RAM available");
  // lenx counts real words, so integer position lenx is the middle of the workspace; the records
  // may not reach below it.
  if (b < lenx) {
    if (run.worklg.debug)
      fio::write_free(run.workin.screen_channel, " KDBASE=", b, run.reord.record_base, lenx,
                      run.workin.data_record_count, length, run.workin.scratch_channel);
    run.workin.job_status = 6;
    return RunEnd::kFailure;
  }
  if (run.reord.label_map_state > 0) {
    // Set in advance, since the failure return below carries no text of its own.
    run.workch.error_text = "Failed ordering Level labels";
    const int64_t free_length = (b - lenx) / 2;
    reordd(std::span<int32_t>(&x.ix(1), static_cast<std::size_t>(2 * free_length)), free_length, *loop.table);
    if (run.reord.label_map_state <= 0) return RunEnd::kFailure;
    // The stored records hold codes in reading order, so they are recoded when the state is above
    // 1; at exactly 1 they are left as they are.
    if (run.reord.label_map_state > 1) loop.records->map_levels(sorted_level_maps(run.reord));
  }
  // A later analysis that reuses the data takes its counts from here.
  run.workin.kept_record_count = run.workin.stored_record_count;
  return RunEnd::kGoOn;
}

}  // namespace

RunEnd aidata_data_records(RunState& run, Workspace& x, int64_t lenx, LinePhases& state, RecordStore& records) {
  complete_model_terms(run);
  // A negative ci names a term by its place, so -3 becomes the column of term 3. This waits for
  // the finished term list, because taking out terms shifts the places.
  if (run.dataline.ci < 0 && -run.dataline.ci <= run.workin.model_term_count)
    run.dataline.ci = run.workin.model_term_list[-run.dataline.ci];

  // Trait lists and the record base.
  const int64_t h = run.reord.record_base - lenx / 12500;
  const int64_t m = std::max(run.facode.trait_count, run.reord.record_length);
  const int64_t trait_area = h - 2 * m - 1702 - run.facode.trait_count;
  if (run.worklg.debug)
    fio::write_free(run.workin.screen_channel, "LIBFLL", run.reord.record_base, h - 1700, h - 2 * m - 1702);
  // Halving turns an integer position into a real word: with lenx 1000000, trait_area 990000 and
  // 50 columns, 1989948 / 2 - 1 gives 994973. The store must be laid out after this, as it takes
  // the new base.
  run.reord.record_base = (lenx + trait_area - run.facode.columns.count() - 2) / 2 - 1;
  records.lay_out({&x, run.reord.record_length, run.reord.record_base, run.workin.scratch_channel, &x.map()});

  write_analysis_heading(run);
  if (run.facode.trait_count > 1) {
    bool trait_column = false;
    for (int32_t c = 1; c <= run.facode.columns.count(); ++c)
      trait_column = trait_column || table_column(run.facode, c).kind() == column_kind::kTrait;
    if (!trait_column) {
      fio::write_line(channel::kReport, " Warning: It is usual to include Trait in the");
      fio::write_line(channel::kReport, std::string(10, ' ') + "multivariate analysis model");
    }
  }

  // Term scan.
  run.workin.missing_value_handling = 0;  // the mv term sets it; the policy follows below
  run.workin.smoothing_flag = 0;
  // If more than one term is of the missing value kind, the last one is kept. Empty places are
  // skipped, but a column number beyond the table ends the run.
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) {
    const int32_t c = run.workin.model_term_list[t];
    if (c <= 0) continue;
    if (c > run.facode.columns.count()) return RunEnd::kFailure;
    if (run.smllcm.rlevel[t] > 0) run.workin.smoothing_flag = 1;
    if (table_column(run.facode, c).kind() == column_kind::kMissingValues) run.workin.missing_value_handling = c;
  }

  // The terms' smoothing values, kept below the areas of later phases.
  // They start at the integer after the free word's second one, and the
  // free word moves on by half the term count rounded up: the last value of
  // an odd count lies in the word the next phase starts at.
  run.workin.smoothing_copy = IntArea("smoothing values", 2 * x.map().next_free() + 1, run.workin.model_term_count);
  // With next free word 100 and five terms, the values take integers 201 to 205 and the free word
  // moves to 103.
  x.map().skip((run.workin.model_term_count + 1) / 2);
  // With the flag off the copy is all zeros, so negative marks do not reach it. It has to be
  // filled before the reading ends, when rlevel is overwritten.
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t)
    run.workin.smoothing_copy.at(x, t) = run.workin.smoothing_flag != 0 ? run.smllcm.rlevel[t] : 0;
  run.workin.hidden_equation_count = 0;
  run.workin.hidden_term.clear();

  if (run.worklg.debug_print) {
    fio::write_line(run.workin.screen_channel, " Column table: number, name, fields, size, code words");
    for (int32_t c = 1; c <= run.facode.columns.count(); ++c) {
      const ColumnView col = table_column(run.facode, c);
      const auto w = col.listing();
      fio::write(run.workin.screen_channel, "(I3,1X,A32,I4,5I8,2I4)", c, run.facode.columns.name(c).sub(1, 32),
                 col.field_count(), col.size(), w[0], w[1], w[2], w[3], col.constraint(),
                 c <= smllcm_t::kMaxFields ? run.smllcm.rlevel[c] : 0);
    }
  }

  // Checks before reading.
  if (run.dataline.filter_column > run.reord.record_length) {
    return RunEnd::failure(" Invalid weight/filter column number");
  }
  const int32_t y = run.modelline.response_list[1];
  if (y <= 0 || std::abs(table_column(run.facode, y).field_offset()) + 1 > run.reord.record_length) {
    return RunEnd::failure(" invalid analysis trait number");
  }
  // The reader's integer areas start above the cross-validation map that
  // an earlier run of the cycle left in the workspace.
  int64_t ksrc = std::max<int64_t>(2 * x.map().next_free() + 5, 0);
  if (run.workin.crossval_effects.placed()) {
    const int64_t map = run.workin.crossval_folds.first();
    ksrc = std::max(ksrc, map + map / 2 - run.workin.crossval_effects.first());
  }
  const int64_t kcv = sort_key_start(run, ksrc, h, lenx);
  // Only a status of -1 leads to a rerun here; otherwise the reading goes on. The new status is
  // kcv / 16000, so 8000000 gives 500, held within 32 bits.
  if (kcv > lenx / 2 && run.facode.workspace_status == -1) {
    run.facode.workspace_status = static_cast<int32_t>(std::min<int64_t>(kcv / 16000, INT32_MAX));
    workspace_rerun_needed(run, lenx);  // the notice that the job runs again
    return RunEnd::kRerun;
  }

  run.workin.stored_record_count = 0;
  run.workin.record_count = 0;
  run.workin.data_record_count = run.workin.line_counter;
  run.workch.error_text = " ERROR Reading the data";
  // Has to follow the term scan, which leaves the column of the mv term, or 0, in
  // missing_value_handling.
  set_missing_value_handling(run);
  // The name is looked up while filter_column is still a column number; just after, it becomes a
  // position in the record.
  const std::string filter_name =
      run.dataline.filter_column > 0 ? name_of(run, run.dataline.filter_column) : std::string();
  if (run.dataline.filter_column > 0)
    run.dataline.filter_column = table_column(run.facode, run.dataline.filter_column).first_input_field();

  if (run.workin.data_reuse > 0) {
    run.workin.stored_record_count = run.workin.record_count = run.workin.kept_record_count;
    // The kept records hold the codes in data order: the sorted factors'
    // maps apply to them again, as in the run that read them.
    if (restore_level_maps(run.reord)) records.map_levels(sorted_level_maps(run.reord));
    return RunEnd::kGoOn;
  }

  // Reading.
  run.alpha.jobline = "datafile";
  run.alpha.jobline2.clear();
  // The loop points at the reader and the text state below: it lives only
  // while they do.
  RecordLoop loop;
  set_up_loop(run, loop, state, lenx);
  loop.filter_position = run.dataline.filter_column;
  loop.filter_name = filter_name;
  RddataState text;
  set_up_text_reading(run, text);
  RddataPedigree pedigree;
  if (run.workin.identity_block.placed()) {
    pedigree = pedigree_identities(run, x);
    text.pedigree = &pedigree;
  }
  int32_t data_channel = run.workin.data_channel;
  const DataLineReader reader =
      gtline_reader(run_job_reader(run), run.alpha.jobline, run.workin.line_length, data_channel, &text.file_line);
  loop.reader = &reader;
  loop.table = &state.label_table;
  loop.text_state = &text;
  loop.records = &records;

  // -1 leaves the filling of the grid off and 0 turns it on. Filling takes row and column fields
  // that columns read and an mv term; the negative handling words count as having none.
  run.workin.grid_count = -1;
  if (run.dataline.row_field > 0 && run.dataline.column_field > 0) {
    if (run.workin.missing_value_handling <= 0) {
      fio::write_line(channel::kReport, " Notice: You must include \"mv\" in the linear model");
      fio::write_line(channel::kReport, std::string(10, ' ') + "if you want Ostrel to fill-out the spatial grid.");
    } else {
      const int32_t rc = column_reading(run, run.dataline.row_field),
                    cc = column_reading(run, run.dataline.column_field);
      if (rc > 0 && cc > 0) run.workin.grid_count = 0;
    }
  }

  const RecordLoopEnd end = read_data_records(run, loop, x);
  // Copied before the outcome is looked at, so that the caller has them after a failure too.
  state.first_missing_record = loop.first_missing_record;
  state.first_missing_line = loop.first_missing_line;
  switch (end) {
    case RecordLoopEnd::kDataEnd: break;
    case RecordLoopEnd::kReadError: return report_read_error(run, loop);
    case RecordLoopEnd::kFailure: return RunEnd::kFailure;
    case RecordLoopEnd::kRerun:
      // The loop works on its own copy of the status, so a new value has to be handed back before
      // the notice is written.
      run.facode.workspace_status = loop.workspace_status;
      workspace_rerun_needed(run, lenx);  // the notice that the job runs again
      return RunEnd::kRerun;
  }
  return finish_reading(run, x, lenx, loop);
}

}  // namespace ostrel
