/*
 * Bridges the prediction design and its two consumers: the numerical work run straight after an
 * absorption, and the report printed at the end. The first half only binds the design's arrays to
 * the work's arguments, so results land in the design itself. The report walks the statements in
 * order, builds one table request for each kept statement, lets the caller's hook add labels, then
 * prints and optionally plots it. A running count of the entries used is finally compared with the
 * design's own total.
 */
#include "predict/q7vprr.h"

#include <algorithm>

#include "shared/state/predict_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"

namespace ostrel {

// The design's arrays are passed as views and its node counter by reference, so values, variances
// and counter growth are seen in the design afterwards. The row list itself is a local, needed
// only until the call returns.
int32_t predict_after_absorption(predict_design_t& design, const AbsorbArgs& absorbed, std::span<const TiedTerm> tied,
                                 bool debug, int32_t debug_channel) {
  PredictionRows rows{design.node, design.node_counter, design.node_capacity};
  PredictWorkArgs a;
  a.store = absorbed.store;
  a.table = absorbed.table;
  a.pivots = absorbed.pivots;
  a.rows = &rows;
  a.pcode = PcodeTable{design.pcode};
  a.pv = design.predicted_value;
  a.var = design.variance;
  a.tied = tied;
  a.debug = debug;
  a.debug_channel = debug_channel;
  return q7vpra(a);
}

namespace {

void opening_lines(const PredictReportContext& ctx) {
  const int32_t ch = ctx.channel;
  fio::write_line(ch, " The predictions are obtained by averaging across the hypertable");
  fio::write_line(ch, "        calculated from model terms constructed solely from factors");
  fio::write_line(ch, "        in the averaging and classify sets.");
  fio::write_line(ch, " Use !AVERAGE to move ignored factors into the averaging set.");
  if (ctx.has_associate_list) {
    fio::write_line(ch, " Associated factors are all included unless model terms");
    fio::write_line(ch, "        involving them are explicitly IGNOREd.");
  }
}

// Style and power settings come from the store and are the same for each statement; the rest is
// per statement or from the context. Labels and rows are left for the label hook to fill.
PredictTableRequest statement_request(const PredictReportContext& ctx, const predict_store_t& store,
                                      predict_design_t& d, int32_t g) {
  const PredictStatement& st = store.statement[static_cast<std::size_t>(g)];
  PredictTableRequest q;
  q.statement = g;
  q.channel = ctx.channel;
  q.style = store.file_style;
  q.cycle = ctx.cycle;
  q.decimals = st.decimals;
  q.estimability = st.estimability;
  q.link = st.transformation_code;
  q.power = store.power;
  q.power_offset = store.power_offset;
  q.margin_code = st.margin_code;
  q.sed_code = st.sed_code;
  q.interpolation = st.interpolation;
  q.label_width = ctx.label_width;
  q.first_entry = d.statement[static_cast<std::size_t>(g)].first_prediction;
  q.results = PredictionResults{d.predicted_value, d.variance, PcodeTable{d.pcode}};
  q.scale = ctx.scale;
  q.message_channel = ctx.screen_channel;
  q.work = ctx.work;
  q.ints = ctx.ints;
  return q;
}

}  // namespace

void q7vprr(const PredictReportContext& ctx, const predict_store_t& store, predict_design_t& d) {
  // Entry 0 is not used, so the size test must come first. This return skips the closing of the
  // prediction channel below.
  if (d.pcode.size() > 1 && d.pcode[1].first_word == kPcodeAborted) {
    const std::string text = " Prediction aborted: Insufficient space for absorption";
    fio::write_line(channel::kReport, text);
    fio::write_line(ctx.screen_channel, text);
    return;
  }
  opening_lines(ctx);
  int64_t consumed = 0;
  bool stopped = false;  // a statement mean out of step: only the file is closed
  for (int32_t g = 1; g <= store.statement_count && !stopped; ++g) {
    const PredictStatement& st = store.statement[static_cast<std::size_t>(g)];
    const DesignedStatement& ds = d.statement[static_cast<std::size_t>(g)];
    if (st.skip_mark < 0 || ds.first_prediction <= 0) {
      // An abandoned statement's numbers are allocated but not reported.
      consumed = std::max<int64_t>(consumed, ds.held_last);
      continue;
    }
    PredictTableRequest q = statement_request(ctx, store, d, g);
    // Ending here does not set stopped, so the entry count is still checked and a shortfall still
    // gives the warning.
    if (!ctx.label_statement || !ctx.label_statement(g, q)) break;
    const PredictTableResult r = write_prediction_table(q);
    // The table returns the entry after its last one: a next entry of 11 means 10 are consumed.
    consumed = r.next_entry - 1;
    stopped = r.abort;
    if (!stopped && st.plot_switch == -1 && ctx.plot_statement) ctx.plot_statement(g, q);
  }
  if (!stopped && consumed != d.current_prediction) {
    fio::write_line(ctx.channel, " Warning: The labels for predictions are erroneous");
    fio::write(ctx.channel, "(12X,A,2I5)", "because there were more or less than expected.", consumed,
               d.current_prediction);
  }
  // Only a channel numbered above the report's is closed, so a report sharing the main channel
  // stays open.
  if (ctx.channel > channel::kReport && fio::is_open(ctx.channel)) fio::close(ctx.channel);
}

}  // namespace ostrel
