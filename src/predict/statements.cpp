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
#include "shared/blocks/aixml.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/modelline.h"
#include "shared/blocks/predict_store.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/opentxtcsv.h"
#include "shared/xmlwriter.h"

namespace ostrel {

std::string predict_xml_tag(int32_t k) {
  // Two digits at least, as "Predict_01"; three for statement 100.
  const std::string digits = std::to_string(k);
  return "Predict_" + (digits.size() < 2 ? "0" + digits : digits);
}

namespace {

bool is_predict_line() {
  const std::string_view head = alpha.jobline.sub(1, 4);
  return head == "PRED" || head == "PRed" || head == "Pred" || head == "pred";
}

// The prediction file: opened on the prediction channel (unless that is
// the report) with its heading.
void open_prediction_file() {
  const int unit = workin.prediction_channel;
  if (unit < 8) return;
  if (predict_store.file_style == 0) predict_store.file_style = dataline.pvs_style;
  if (predict_store.file_style == 0 && dataline.txt >= 1) predict_store.file_style = dataline.txt;
  predict_store.separator = "    ";
  opentxtcsv(unit, alpha.outname.trimmed(), "pvs", predict_store.file_style, predict_store.separator,
             alpha.posmode.trimmed());
  const std::string base(alpha.outname.trimmed());
  fio::write_line(unit, " " + std::string(alpha.jobtitle.sub(1, 58)) + " " + std::string(alpha.runstamp.sub(1, 20)));
  fio::write_line(unit, std::string(60, ' ') + base.substr(base.size() > 20 ? base.size() - 20 : 0));
  fio::write_line(unit, "");
  fio::write_line(unit, " Ecode is E for Estimable, * for Not Estimable");
  fio::write_line(unit, "");
}

// The first statement of a job: the file, the shared areas and block 0.
bool first_statement(std::span<const int32_t> selection) {
  open_prediction_file();
  predict_store.level_value_next = 1;
  predict_store.integer_list_next = 1;
  predict_store.factor_count = 0;
  predict_store.row.fill(PredictFactorRow{});
  predict_store.model_factor.fill(PredictModelFactor{});
  return build_model_factors(selection, dataline.sm);
}

void refuse(int32_t n, std::string_view why) {
  const int unit = workin.prediction_channel;
  fio::write_line(unit, fio::format("(' Warning: PREDICT LINE',I4,' IGNORED - ',A)", n, why));
  fio::write_line(unit, std::string(alpha.jobline.sub(1, 72)));
}

// The statement limits: 100 statements, the rows of the factor table, the
// level value area.  False (after the warning) when the statement cannot
// be numbered.
bool within_limits() {
  const int32_t n = predict_store.statement_count;
  const int32_t f = predict_store.factor_count;
  if (n >= kMaxPredictStatements || n * f > kMaxPredictFactorRows - 3 * f) {
    refuse(n, "TOO MANY");
    return false;
  }
  if (predict_store.level_value_next > kLevelValueFull) {
    refuse(n, "OUT OF SPACE");
    return false;
  }
  return true;
}

void initialise_record(int32_t k) {
  PredictStatement& s = predict_store.statement[static_cast<std::size_t>(k)];
  s = PredictStatement{};
  s.transformation_code = modelline.link;
  for (int32_t r = 1; r <= predict_store.factor_count; ++r) predict_store.statement_row(k, r) = PredictFactorRow{};
}

}  // namespace

int32_t q7vprs(int32_t /*mode*/, Workspace* ws, std::span<const int32_t> selection) {
  if (!is_predict_line()) {
    workin.job_status = 0;
    fio::write_line(channel::kReport, " Skipping: " + std::string(alpha.jobline.sub(1, 60)));
    fio::write_line(channel::kReport, std::string(10, ' ') + "Expected a PREDICT statement");
    return kPredictSkipped;
  }
  workch.error_text = alpha.jobline.sub(1, kErrorTextLength);
  if (worklg.debug) trace_predict_line();
  upcase(alpha.jobline, workin.line_length);
  if (predict_store.statement_count == 0 && predict_store.factor_count == 0 && !first_statement(selection)) {
    refuse(predict_store.statement_count, "TOO MANY FACTORS IN THE MODEL");
    return kPredictKept;
  }
  if (worklg.debug && predict_store.statement_count == 0) trace_model_factors();
  if (!within_limits()) return kPredictKept;
  const int32_t k = ++predict_store.statement_count;
  if (aixml.xmlout) xmla(predict_xml_tag(k), alpha.jobline.trimmed());
  initialise_record(k);
  return scan_statement(k, ws);
}

void q7vpri() {
  std::array<double, kTpListWords + 1>& tp = predict_store.tp_list;
  const std::string line(alpha.jobline.sub(1, 30));
  const int32_t columns = facode.column_count;
  int32_t only = option("!ONL!onl", 4, 1);
  if (only == 0) only = option("!USE!use", 4, 1);
  // The reader makes a new column of "a.b"; the model's own column of the
  // same two factors stands for it, and the new one is dropped.
  if (only > columns && valid_column(only) && table_column(only).field_count() == 0) {
    const ColumnView made = table_column(only);
    for (int32_t c = 1; c <= columns; ++c) {
      const ColumnView old = table_column(c);
      if (old.field_count() != 0 || !old.is_combination()) continue;
      if (old.left_column() != made.left_column() || old.right_column() != made.right_column()) continue;
      facode.column_count = columns;
      only = c;
      break;
    }
  }
  bool ok = valid_column(only) && table_column(only).field_count() == 0;
  const std::size_t av =
      alpha.jobline.view().substr(0, static_cast<std::size_t>(std::max(workin.line_length, 0))).find("!AV");
  int32_t size = 0;
  if (ok && av != std::string_view::npos) {
    const int32_t factor = option("!AV!AV", 3, 1);
    size = size_or_zero(factor);
    const ColumnView c = table_column(only);
    ok = size >= 1 && size <= kTpListWords - 2 && (size == c.left_size() || size == c.right_size());
  } else {
    ok = false;
  }
  int32_t count = 0;
  if (ok) {
    int32_t job = channel::kJob;
    int32_t position = static_cast<int32_t>(av) + 1;
    const std::span<double> values(tp.data() + 3, static_cast<std::size_t>(kTpListWords - 2));
    ok = q7vpvc(job, channel::kReport, position, values, size, count, false) == 0 && count == size;
  }
  tp[1] = count;
  tp[2] = ok ? only : 0;
  if (!ok) q7verror("Max is 20: Failed to parse " + line, 2);
}

}  // namespace ostrel
