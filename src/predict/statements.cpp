/*
 * Takes a PREDICT line from recognition to a numbered, cleared record that scan_statement then
 * fills, and reads the separate TP line into its own list. The first PREDICT statement also opens
 * the prediction file and builds the model's factor rows, which later statements share. The
 * statement and factor counts in the store decide whether that set-up is still due and whether
 * another statement fits. Limits are checked before a number is taken, because the number selects
 * the record and the rows that are then overwritten.
 */
#include "predict/statements.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "language/gtline.h"
#include "language/option.h"
#include "language/pickds.h"
#include "language/valuelist.h"
#include "predict/model_factors.h"
#include "predict/statement_scan.h"
#include "predict/statement_traces.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/opentxtcsv.h"
#include "shared/xmlwriter.h"

namespace ostrel {

// Four spellings are accepted, so "pRED" is not a match. A line shorter than four characters gives
// a shorter head, which equals none of them.
bool is_predict_statement(std::string_view line) {
  const std::string_view head = line.substr(0, 4);
  return head == "PRED" || head == "PRed" || head == "Pred" || head == "pred";
}

std::string predict_xml_tag(int32_t k) {
  // Two digits at least, as "Predict_01"; three for statement 100.
  const std::string digits = std::to_string(k);
  return "Predict_" + (digits.size() < 2 ? "0" + digits : digits);
}

namespace {

// The prediction file: opened on the prediction channel (unless that is
// the report) with its heading.
void open_prediction_file(const PredictStatementState& st) {
  const int unit = st.workin.prediction_channel;
  if (unit < 8) return;
  // A style already in the store wins, then the PVS style, then the general text style if it is 1
  // or more.
  if (st.store.file_style == 0) st.store.file_style = st.dataline.pvs_style;
  if (st.store.file_style == 0 && st.dataline.txt >= 1) st.store.file_style = st.dataline.txt;
  st.store.separator = "    ";
  opentxtcsv(unit, st.alpha.outname.trimmed(), "pvs", st.store.file_style, st.store.separator,
             st.alpha.posmode.trimmed());
  const std::string base(st.alpha.outname.trimmed());
  fio::write_line(unit,
                  " " + std::string(st.alpha.jobtitle.sub(1, 58)) + " " + std::string(st.alpha.runstamp.sub(1, 20)));
  // The last 20 characters of the output name, set after 60 blanks to end at column 80. A name of
  // 26 characters is printed from its seventh; a shorter one than 20 is printed whole.
  fio::write_line(unit, std::string(60, ' ') + base.substr(base.size() > 20 ? base.size() - 20 : 0));
  fio::write_line(unit, "");
  fio::write_line(unit, " Ecode is E for Estimable, * for Not Estimable");
  fio::write_line(unit, "");
}

// The first statement of a job: the file, the shared areas and block 0.
bool first_statement(const PredictStatementState& st, std::span<const int32_t> selection) {
  open_prediction_file(st);
  // Both areas are filled from word 1, so these hold the next free word and not a count.
  st.store.level_value_next = 1;
  st.store.integer_list_next = 1;
  st.store.factor_count = 0;
  st.store.row.fill(PredictFactorRow{});
  st.store.model_factor.fill(PredictModelFactor{});
  return build_model_factors(st, selection, st.dataline.sm);
}

void refuse(const PredictStatementState& st, int32_t n, std::string_view why) {
  const int unit = st.workin.prediction_channel;
  fio::write_line(unit, fio::format("(' Warning: PREDICT LINE',I4,' IGNORED - ',A)", n, why));
  fio::write_line(unit, std::string(st.alpha.jobline.sub(1, 72)));
}

// The statement limits: 100 statements, the rows of the factor table, the
// level value area.  False (after the warning) when the statement cannot
// be numbered.
bool within_limits(const PredictStatementState& st) {
  const int32_t n = st.store.statement_count;
  const int32_t f = st.store.factor_count;
  // A statement is taken while (n + 3) * f rows fit the table: with 10 factors and 4 statements so
  // far, 70 rows are needed. Written as a subtraction on the right, the test is the same.
  if (n >= kMaxPredictStatements || n * f > kMaxPredictFactorRows - 3 * f) {
    refuse(st, n, "TOO MANY");
    return false;
  }
  if (st.store.level_value_next > kLevelValueFull) {
    refuse(st, n, "OUT OF SPACE");
    return false;
  }
  return true;
}

// Clears whatever the record and its rows held, so the scan starts from defaults. The
// transformation code is the one default that comes from the model.
void initialise_record(const PredictStatementState& st, int32_t k) {
  PredictStatement& s = st.store.statement[static_cast<std::size_t>(k)];
  s = PredictStatement{};
  s.transformation_code = st.modelline.link;
  for (int32_t r = 1; r <= st.store.factor_count; ++r) st.store.statement_row(k, r) = PredictFactorRow{};
}

}  // namespace

int32_t q7vprs(const PredictStatementState& st, int32_t /*mode*/, Workspace* ws, std::span<const int32_t> selection) {
  // Tested before anything is counted or upper-cased, so a foreign line uses up no statement
  // number and is reported as it was typed.
  if (!is_predict_statement(st.alpha.jobline.view())) {
    st.workin.job_status = 0;
    fio::write_line(channel::kReport, " Skipping: " + std::string(st.alpha.jobline.sub(1, 60)));
    fio::write_line(channel::kReport, std::string(10, ' ') + "Expected a PREDICT statement");
    return kPredictSkipped;
  }
  if (st.debug) trace_predict_line(st);
  upcase(st.alpha.jobline, st.workin.line_length);
  // The factor count is tested too because a first statement refused by the limits leaves the
  // statement count at 0; without that test the next one would open the file again and rebuild the
  // rows.
  if (st.store.statement_count == 0 && st.store.factor_count == 0 && !first_statement(st, selection)) {
    refuse(st, st.store.statement_count, "TOO MANY FACTORS IN THE MODEL");
    return kPredictKept;
  }
  if (st.debug && st.store.statement_count == 0) trace_model_factors(st);
  if (!within_limits(st)) return kPredictKept;
  // The number is taken before the scan, so a statement that the scan skips still occupies its
  // record.
  const int32_t k = ++st.store.statement_count;
  if (st.aixml.xmlout) xmla(predict_xml_tag(k), st.alpha.jobline.trimmed());
  initialise_record(st, k);
  return scan_statement(st, k, ws);
}

void q7vpri(const PredictStatementState& st) {
  JobReader reader = st.reader;
  std::array<double, kTpListWords + 1>& tp = st.store.tp_list;
  const std::string line(st.alpha.jobline.sub(1, 30));
  // Counted before the options are read: a column number above this is one that this line has just
  // added.
  const int32_t columns = st.facode.columns.count();
  int32_t only = option(reader, "!ONL!onl", 4, 1);
  if (only == 0) only = option(reader, "!USE!use", 4, 1);
  // The reader makes a new column of "a.b"; the model's own column of the
  // same two factors stands for it, and the new one is dropped.
  if (only > columns && st.facode.columns.valid(only) && table_column(st.facode, only).field_count() == 0) {
    const ColumnView made = table_column(st.facode, only);
    for (int32_t c = 1; c <= columns; ++c) {
      const ColumnView old = table_column(st.facode, c);
      if (old.field_count() != 0 || !old.is_combination()) continue;
      // Left and right must match in the same order, so a.b does not stand for b.a.
      if (old.left_column() != made.left_column() || old.right_column() != made.right_column()) continue;
      st.facode.columns.set_count(columns);
      only = c;
      break;
    }
  }
  bool ok = st.facode.columns.valid(only) && table_column(st.facode, only).field_count() == 0;
  const std::size_t av =
      st.alpha.jobline.view().substr(0, static_cast<std::size_t>(std::max(st.workin.line_length, 0))).find("!AV");
  int32_t size = 0;
  if (ok && av != std::string_view::npos) {
    const int32_t factor = option(reader, "!AV!AV", 3, 1);
    size = size_or_zero(st.facode, factor);
    const ColumnView c = table_column(st.facode, only);
    // Words 1 and 2 of the list are taken by the count and the column, which leaves kTpListWords -
    // 2 for levels. The factor's size must also equal that of one side of the interaction.
    ok = size >= 1 && size <= kTpListWords - 2 && (size == c.left_size() || size == c.right_size());
  } else {
    ok = false;
  }
  int32_t count = 0;
  if (ok) {
    int32_t job = channel::kJob;
    // The search result counts from 0 and line positions from 1, so this is the position of the
    // "!" itself.
    int32_t position = static_cast<int32_t>(av) + 1;
    const std::span<double> values(tp.data() + 3, static_cast<std::size_t>(kTpListWords - 2));
    JobReader reader = st.reader;
    // The list must give exactly as many levels as the factor has; a short list fails as a whole.
    ok = q7vpvc(reader, job, channel::kReport, position, values, size, count, false) == 0 && count == size;
  }
  // The count is stored even after a failure, so it is word 2, and not word 1, that tells whether
  // the list can be used.
  tp[1] = count;
  tp[2] = ok ? only : 0;
  if (!ok) q7verror("Max is 20: Failed to parse " + line, 2);
}

}  // namespace ostrel
