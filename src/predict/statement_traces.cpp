/*
 * Prints the PREDICT parser's state to the screen channel for debugging: the raw line, the model's
 * factor rows and one statement with its rows. The listings only read the state passed in. Both
 * row listings run from row 1 to the factor count, and a statement's row takes its key and column
 * name from the model row of the same number, so the model rows must be built first.
 */
#include "predict/statement_traces.h"

#include <string>

#include "shared/column_view.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

// An invalid column gives blanks of the same width, so the numbers printed after the name stay in
// line.
std::string name_of(const PredictStatementState& st, int32_t c, std::size_t width) {
  if (!st.facode.columns.valid(c)) return std::string(width, ' ');
  return std::string(st.facode.columns.name(c).sub(1, width));
}

}  // namespace

void trace_predict_line(const PredictStatementState& st) {
  fio::write_free(st.workin.screen_channel, std::string(st.alpha.jobline.sub(1, 80)));
}

void trace_model_factors(const PredictStatementState& st) {
  const int unit = st.workin.screen_channel;
  for (int32_t r = 1; r <= st.store.factor_count; ++r) {
    const PredictModelFactor& b = st.store.model_factor[at(r)];
    fio::write_line(unit, "  " + name_of(st, b.column, 22) +
                              fio::format("(6I5)", b.column, b.key, b.covariate_term, b.fixed_term, b.random_term,
                                          b.function_term));
    // The key is also the index into the field statistics. A row whose key is below 1, past the
    // record or past the statistics table gets no second line, which keeps the lookup within
    // range.
    if (b.key < 1 || b.key > st.reord.record_length || b.key > smllcm_t::kMaxFields) continue;
    const auto& f = st.smllcm.field_statistics[at(b.key)];
    fio::write_line(unit, std::string(24, ' ') + fio::format("(4F10.3)", f[0], f[1], f[2], f[3]));
  }
}

void trace_statement(const PredictStatementState& st, int32_t k) {
  const int unit = st.workin.screen_channel;
  const PredictStatement& s = st.store.statement[at(k)];
  // Paired with the labels below by index alone, so the two lists must keep the same order:
  // words[3], the parallel row, prints after PARL. A new word needs a label at the same place.
  const int32_t words[16] = {s.decimals,
                             s.estimability,
                             s.interpolation,
                             s.parallel_row,
                             s.margin_code,
                             s.sed_code,
                             s.plot_switch,
                             s.present_weights_position,
                             s.associate_position,
                             s.averaging_word,
                             s.transformation_code,
                             s.cell_count,
                             s.interaction_rule,
                             s.ignore_list_position,
                             s.debug_switch,
                             s.skip_mark};
  static const char* const labels[16] = {"  SORT", " ALIAS", " -ITRP", "  PARL", "  FITM", "SEDVPV",
                                         "  PLOT", "  -TAB", "  NEST", "  -AVE", "  TRAN", "  -REF",
                                         "  RULE", "   IGN", "      ", "  BASE"};
  std::string first = fio::format("(' Predict line',I3)", k);
  std::string second;
  // The first eight pairs follow the statement number and the other eight go on the second line. A
  // label of 6 characters and a value of 4 make 10 columns a pair.
  for (int i = 0; i < 16; ++i) (i < 8 ? first : second) += labels[i] + fio::format("(I4)", words[i]);
  fio::write_line(unit, first);
  fio::write_line(unit, second);
  fio::write_line(unit, " ADDR Label        FACT ADDR LEVS AWTS .... .... PARL SORT");
  for (int32_t r = 1; r <= st.store.factor_count; ++r) {
    // Row r is printed from two places: b is common to the whole model, w belongs to statement k.
    const PredictModelFactor& b = st.store.model_factor[at(r)];
    const PredictFactorRow& w = st.store.statement_row(k, r);
    fio::write_line(unit, fio::format("(I5)", b.key) + " " + name_of(st, b.column, 12) +
                              fio::format("(8I5)", w.column, w.level_position, w.level_count, w.averaging_code,
                                          w.averaging_count, w.current_level, w.parallel_code, w.sort_number));
  }
}

}  // namespace ostrel
