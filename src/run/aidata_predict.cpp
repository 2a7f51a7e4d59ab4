#include "run/aidata_predict.h"
#include "run/predict_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "run/record_fetch.h"
#include "diagnostics/plotio.h"
#include "diagnostics/pplot.h"
#include "predict/design.h"
#include "predict/preamble_input.h"
#include "predict/q7vprr.h"
#include "predict/tabulate.h"
#include "run/run_states.h"
#include "shared/blocks/aixml.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

// Nodes of the prediction rows beyond the row heads: half the free
// workspace, within bounds that keep the store's own memory modest.
constexpr int64_t kFewestNodes = 10000;
constexpr int64_t kMostNodes = 2000000;

// The terms' selection numbers (their smoothing values), by term number,
// place 0 unused; empty before they are laid out.
std::vector<int32_t> term_selection(RunState& run, Workspace& ws) {
  std::vector<int32_t> selection;
  if (!run.workin.smoothing_copy.placed()) return selection;
  selection.assign(1, 0);
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) selection.push_back(run.workin.smoothing_copy.at(ws, t));
  return selection;
}

}  // namespace

PredictStatementState predict_statement_blocks(RunState& run) {
  return {run.predict_store, run.alpha,     run.workin, run.facode,       run.dataline,       run.smllcm,
          run.reord,         run.modelline, aixml,      run.worklg.debug, run_job_reader(run)};
}

int32_t predict_statement(RunState& run, int32_t mode, Workspace* ws) {
  if (is_predict_statement(run.alpha.jobline.view()))
    run.workch.error_text = run.alpha.jobline.sub(1, kErrorTextLength);
  // The terms' selection numbers: a term of another submodel takes no
  // part in the factor table -- among them the factors that completing the
  // model line appended (submodel 1), so that a factor met only inside a
  // random interaction counts as random there, not as a fixed factor.
  std::vector<int32_t> selection;
  if (ws != nullptr) selection = term_selection(run, *ws);
  return q7vprs(predict_statement_blocks(run), mode, ws, selection);
}

TabulateState tabulate_blocks(RunState& run) {
  return {run.alpha, run.facode, run.reord, run.workin, run.dataline, run.workch, run_job_reader(run)};
}

void run_prediction_design(RunState& run, Workspace& ws, DesignRows& rows) {
  if (run.predict_store.statement_count == 0) return;
  if (prediction_room(ws.lenx(), rows.equation_count, channel::kReport) == PredictionRoom::kCancelled) {
    run.predict_store.statement_count = 0;
    return;
  }
  PredictDesignInput in;
  in.rows = &rows;
  in.ws = &ws;
  in.equations = rows.equation_count;
  in.free_words = std::max<int64_t>(ws.lenx() - ws.map().next_free(), 0);
  in.pcode_capacity = prediction_pcode_capacity(run.predict_store, in.equations);
  in.node_capacity = static_cast<int32_t>(in.equations + std::clamp(in.free_words / 2, kFewestNodes, kMostNodes));
  in.record_length = run.reord.record_length;
  // Terms of another submodel take no part: among them the data columns
  // that the model gained from its functions (a pol(x,2) brings x), which
  // carry submodel 1 and, fitted after the function, are aliased.
  const std::vector<int32_t> selection = term_selection(run, ws);
  in.selection = selection;
  in.selector = run.dataline.sm;
  const PredictDesignState state{
      run.prediction_design, run.predict_store, run.workin,      run.facode, run.alpha, run.smllcm,
      run.bisqucom,          run.markercommon,  run.worklg.debug};
  int32_t result = q7vprd(in, state);
  // A full PCODE table for the first statement: once more with twice the room.
  if (result == kDesignDone && run.predict_store.statement[1].skip_mark == -5) {
    for (int32_t k = 1; k <= run.predict_store.statement_count; ++k)
      if (run.predict_store.statement[static_cast<std::size_t>(k)].skip_mark == -5)
        run.predict_store.statement[static_cast<std::size_t>(k)].skip_mark = 0;
    in.pcode_capacity *= 2;
    result = q7vprd(in, state);
  }
  // The screen shows how the forming went; the iterations go on without
  // predictions when it failed.
  if (result == kDesignFailed) {
    fio::write_line(run.workin.screen_channel, " Predict Design FAILED");
    fio::write_line(channel::kReport, " Prediction design failed: no predictions are formed.");
    return;
  }
  fio::write_line(run.workin.screen_channel, " Predict Design Done");
  predict_design_t& d = run.prediction_design;
  d.predicted_value.assign(static_cast<std::size_t>(d.current_prediction) + 1, 0.0);
  if (d.current_prediction >= 1) d.predicted_value[1] = kPredictionPending;
  d.variance.assign(static_cast<std::size_t>(std::max<int64_t>(d.variance_size, 0)) + 1, 0.0);
}

std::function<int32_t(const AbsorbArgs&, std::span<const FoldedXfaTerm>)> prediction_work(RunState& run,
                                                                                          bool final_iteration,
                                                                                          bool debug) {
  predict_design_t& d = run.prediction_design;
  if (!final_iteration || d.current_prediction < 1 || d.predicted_value.size() < 2 ||
      d.predicted_value[1] != kPredictionPending)
    return {};
  return [&run, debug](const AbsorbArgs& absorbed, std::span<const FoldedXfaTerm> folded) {
    // Predictions that name the equations of zero-variance XFA traits are
    // carried by the factor equations that stand for them.
    const std::vector<TiedTerm> tied = xfa_tied_terms(folded);
    const int32_t status =
        predict_after_absorption(run.prediction_design, absorbed, tied, debug, run.workin.screen_channel);
    if (status != 0) run.workin.job_status = status;
    return status;
  };
}

namespace {

// Classify rows of statement g in table order (the design's odometer: by
// sort number, the last fastest), as the design stepped them.
std::vector<int32_t> classify_rows(RunState& run, int32_t g) {
  std::vector<int32_t> rows;
  const int32_t n = run.predict_store.factor_count;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t r = run.predict_store.statement_row(g, i).sort_number;
    if (r < 1 || r > n) continue;
    const PredictFactorRow& row = run.predict_store.statement_row(g, r);
    if (row.column >= 1 && row.current_level >= 0 && row.parallel_code >= 0) rows.push_back(r);
  }
  return rows;
}

// Values per level of a factor row: the field count of a factor of several fields.
int32_t level_width_of(RunState& run, int32_t r) {
  const PredictModelFactor& b = run.predict_store.model_factor[static_cast<std::size_t>(r)];
  return std::max({1, -b.fixed_term, -b.random_term});
}

std::string trimmed_text(const std::string& t) {
  const std::size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

// The level values of a classify row (the first value of each level).
std::vector<double> level_values(RunState& run, int32_t g, int32_t r) {
  const PredictFactorRow& row = run.predict_store.statement_row(g, r);
  const int32_t m = level_width_of(run, r);
  std::vector<double> values;
  for (int32_t l = 0; l < row.level_count / m; ++l)
    values.push_back(run.predict_store.level_value[static_cast<std::size_t>(row.level_position + l * m)]);
  return values;
}

// A covariate value as a row label: a whole number (within 1e-5) as an
// integer, any other value with four decimals.
std::string covariate_text(double x) {
  const double n = std::round(x);
  if (std::fabs(x - n) <= 1e-5) return fio::format("(I0)", static_cast<int64_t>(n));
  return trimmed_text(fio::format("(F12.4)", x));
}

// The traits of statement g's rows, as the design loops over them: the
// trait factor's listed levels when it is classified, none (one row) when
// it is averaged with weights, else every trait of the analysis.
struct TableTraits {
  std::string name = "Trait";  // the trait factor's name
  std::vector<int32_t> traits;
};

TableTraits table_traits(RunState& run, int32_t g) {
  TableTraits out;
  for (int32_t r = 1; r <= run.predict_store.factor_count; ++r) {
    const int32_t c = run.predict_store.model_factor[static_cast<std::size_t>(r)].column;
    if (!run.facode.columns.valid(c) || table_column(run.facode, c).kind() != column_kind::kTrait) continue;
    out.name = std::string(run.facode.columns.name(c).trimmed());
    const PredictFactorRow& row = run.predict_store.statement_row(g, r);
    if (row.column != 0 && row.level_count >= 1) {
      for (int32_t l = 0; l < row.level_count; ++l)
        out.traits.push_back(static_cast<int32_t>(
            std::lround(run.predict_store.level_value[static_cast<std::size_t>(row.level_position + l)])));
      return out;
    }
    if (row.averaging_code > 0 && row.averaging_count > 0) return out;
    break;
  }
  for (int32_t t = 1; t <= run.facode.trait_count; ++t) out.traits.push_back(t);
  return out;
}

// The response name of trait t.
std::string trait_name(RunState& run, int32_t t) {
  const std::size_t i = static_cast<std::size_t>(t);
  if (t < 1 || i >= run.workin.trait_column_list.size()) return std::to_string(t);
  const int32_t c = run.workin.trait_column_list[i];
  return run.facode.columns.valid(c) ? std::string(run.facode.columns.name(c).trimmed()) : std::to_string(t);
}

// The level texts of a classify row: the data input's labels of a factor,
// the values of a covariate.
std::vector<std::string> level_texts(RunState& run, int32_t g, int32_t r, const LevelLabelTable* labels) {
  const PredictFactorRow& row = run.predict_store.statement_row(g, r);
  const PredictModelFactor& b = run.predict_store.model_factor[static_cast<std::size_t>(r)];
  // The covariate of a fac( term is a factor's only by its term: it is
  // classified at the values given, which its labels show.
  const auto made_from_covariate = [&run](int32_t t) {
    return t > 0 && run.facode.columns.valid(t) && table_column(run.facode, t).kind() == column_kind::kFactorOfVariate;
  };
  const bool factor = (b.fixed_term != 0 || b.random_term != 0) && !made_from_covariate(b.fixed_term) &&
                      !made_from_covariate(b.random_term);
  const int32_t m = level_width_of(run, r);
  const ColumnView v = table_column(run.facode, row.column);
  TabulateFactor f;
  f.column = row.column;
  f.field = v.first_input_field();
  f.levels = v.size();
  f.kind = v.kind();
  std::vector<std::string> texts;
  for (int32_t l = 0; l < row.level_count / m; ++l) {
    const double x = run.predict_store.level_value[static_cast<std::size_t>(row.level_position + l * m)];
    texts.push_back(factor ? trimmed_text(tabulate_level_text(run.facode, run.reord, f,
                                                              static_cast<int32_t>(std::lround(x)), labels))
                           : covariate_text(x));
  }
  return texts;
}

// The panel grid of the plots of predicted values, kept from one
// statement's plot to the next.
PredictPlotMemory plot_memory;

// The plot of predicted values of statement g from its labelled table:
// the multi-level classify factors are drawn, one-level ones are the
// factors it is evaluated at; the data records come from the record store.
PredictPlotInput plot_input(RunState& run, const RecordStore* records, int32_t g, const PredictTableRequest& q) {
  PredictPlotInput in;
  in.statement = g;
  in.options = run.predict_store.plot_options[static_cast<std::size_t>(g)];
  in.save_name = run.predict_store.plot_save_name[static_cast<std::size_t>(g)];
  in.label_width = std::max(run.facode.label_width, 12);
  in.screen_channel = run.workin.screen_channel;
  const std::vector<int32_t> rows = classify_rows(run, g);
  std::vector<std::size_t> drawn;  // table columns of the drawn factors
  for (std::size_t i = 0; i < rows.size() && i < q.level_labels.size(); ++i) {
    const int32_t r = rows[i];
    const PredictFactorRow& row = run.predict_store.statement_row(g, r);
    const PredictModelFactor& b = run.predict_store.model_factor[static_cast<std::size_t>(r)];
    const ColumnView v = table_column(run.facode, row.column);
    const bool trait = v.kind() == column_kind::kTrait;
    const bool factor = b.fixed_term != 0 || b.random_term != 0;
    const int32_t m = level_width_of(run, r);
    const std::size_t n = q.level_labels[i].size();
    const auto level_value = [&](std::size_t l) {
      return run.predict_store
          .level_value[static_cast<std::size_t>(row.level_position) + l * static_cast<std::size_t>(m)];
    };
    if (n == 1) {
      PlotOtherFactor o;
      o.field = trait ? 0 : v.first_input_field();
      o.trait = trait;
      o.covariate = !factor;
      o.value = level_value(0);
      in.evaluated.push_back(o);
      continue;
    }
    PlotFactor f;
    f.name = q.classify_names[i];
    f.column = row.column;
    f.field = trait ? 0 : v.first_input_field();
    f.kind = trait ? kLabelTrait : factor ? kLabelText : kLabelNone;
    f.covariate = !factor && !trait;
    for (std::size_t l = 0; l < n; ++l) {
      f.cell_values.push_back(factor || trait ? static_cast<double>(l + 1) : level_value(l));
      f.data_values.push_back(level_value(l));
      f.labels.push_back(q.level_labels[i][l]);
    }
    in.factors.push_back(f);
    drawn.push_back(i);
  }
  // Factors averaged with weights of their own (given, or over the levels
  // seen in the data): records at a level of no weight are not drawn.
  for (int32_t r = 1; r <= run.predict_store.factor_count; ++r) {
    const PredictFactorRow& row = run.predict_store.statement_row(g, r);
    const PredictModelFactor& b = run.predict_store.model_factor[static_cast<std::size_t>(r)];
    if (row.column != 0 || row.averaging_code <= 0 || row.averaging_count <= 0 || !run.facode.columns.valid(b.column))
      continue;
    const ColumnView v = table_column(run.facode, b.column);
    PlotOtherFactor o;
    o.trait = v.kind() == column_kind::kTrait;
    o.field = o.trait ? 0 : v.first_input_field();
    o.covariate = b.fixed_term == 0 && b.random_term == 0;
    for (int32_t j = 0; j < row.averaging_count && row.averaging_code + j <= kLevelValueCapacity; ++j)
      o.weights.push_back(run.predict_store.level_value[static_cast<std::size_t>(row.averaging_code + j)]);
    in.averaged.push_back(o);
  }
  for (std::size_t i = 0; i < q.rows.size(); ++i) {
    const int64_t k = q.first_entry + static_cast<int64_t>(i);
    if (q.results.pcode.group(k) <= 0 && q.estimability >= 0) continue;  // not printed
    PlotCell c;
    c.value = q.results.value(k);
    c.se = std::sqrt(std::fabs(q.results.v(k, k)));
    for (const std::size_t col : drawn) c.level.push_back(q.rows[i][col] + 1);
    in.cells.push_back(c);
  }
  for (std::size_t t = 1; t < run.workin.trait_field_list.size(); ++t) {
    in.response_fields.push_back(run.workin.trait_field_list[t]);
    const int32_t column = t < run.workin.trait_column_list.size() ? run.workin.trait_column_list[t] : 0;
    in.response_names.push_back(column >= 1 ? std::string(run.facode.columns.name(column).trimmed()) : "");
  }
  if (!in.response_fields.empty()) in.response_field = in.response_fields[0];
  in.field_names.assign(static_cast<std::size_t>(std::max(run.reord.record_length, 0)) + 1, "");
  for (int32_t f = 1; f <= run.reord.record_length && f <= facode_t::kMaxColumns; ++f)
    in.field_names[static_cast<std::size_t>(f)] = std::string(run.facode.columns.name(f).trimmed());
  if (records != nullptr && run.reord.record_length > 0) {
    in.record_count = run.workin.data_record_count;
    in.read_record = [&run, records](int64_t r, std::vector<double>& record) {
      std::vector<double> buffer(static_cast<std::size_t>(run.reord.record_length), kMissing);
      if (!fetch_run_record(run, *records, r, buffer)) return;
      for (std::size_t i = 0; i < buffer.size() && i + 1 < record.size(); ++i) record[i + 1] = buffer[i];
    };
  }
  return in;
}

}  // namespace

void run_prediction_report(RunState& run, double residual_variance, const std::string& cycle,
                           const LevelLabelTable* labels, const RecordStore* records) {
  predict_design_t& d = run.prediction_design;
  if (d.current_prediction < 1) return;
  const int64_t n = d.current_prediction;
  // The equations were absorbed at a unit residual variance: the variances
  // of the predictions take the fitted one.
  for (std::size_t k = 1; k < d.variance.size(); ++k) d.variance[k] *= residual_variance;
  // Scratch for SEDs and margins: the variance store holds a full packed
  // block only for statements that ask for them, so its size (checked
  // against the workspace by the design) bounds what they need; sizing it
  // n(n+1)/2 would allocate gigabytes for a long table of variances only.
  std::vector<double> work(static_cast<std::size_t>(d.variance_size + 8 * n + 1024), 0.0);
  std::vector<int32_t> ints(static_cast<std::size_t>(4 * n + 1024), 0);
  PredictReportContext ctx;
  ctx.channel = run.workin.prediction_channel;
  ctx.screen_channel = run.workin.screen_channel;
  ctx.cycle = cycle;
  ctx.has_associate_list = run.predict_store.statement[1].associate_position > 0;
  ctx.scale = residual_variance;
  ctx.label_width = std::max(run.facode.label_width, 12);
  ctx.work = work;
  ctx.ints = ints;
  ctx.label_statement = [&run, labels](int32_t g, PredictTableRequest& q) {
    std::vector<int32_t> counts;
    for (const int32_t r : classify_rows(run, g)) {
      q.classify_names.push_back(
          std::string(run.facode.columns.name(run.predict_store.statement_row(g, r).column).trimmed()));
      q.level_labels.push_back(level_texts(run, g, r, labels));
      q.level_values.push_back(level_values(run, g, r));
      counts.push_back(static_cast<int32_t>(q.level_labels.back().size()));
    }
    // Several traits in the table: the trait is the last column, its
    // responses changing fastest, as the design numbered the predictions.
    if (const TableTraits traits = table_traits(run, g); traits.traits.size() > 1) {
      q.classify_names.push_back(traits.name);
      q.level_labels.emplace_back();
      q.level_values.emplace_back();
      for (const int32_t t : traits.traits) {
        q.level_labels.back().push_back(trait_name(run, t));
        q.level_values.back().push_back(t);
      }
      counts.push_back(static_cast<int32_t>(traits.traits.size()));
    }
    for (const int32_t c : counts)
      if (c < 1) return false;
    // The preamble explains how the statement's predictions were formed.
    q.preamble = [&run, g, labels, channel = q.channel, separator = predict_separator(q.style)[0]] {
      write_preamble(statement_preamble_input(
          {run.predict_store, run.prediction_design, run.facode, run.alpha, run.smllcm, run.workin, run.reord}, g,
          channel, separator, labels));
    };
    // The cells of the table, the last column fastest.
    std::vector<int32_t> index(counts.size(), 0);
    for (bool more = true; more;) {
      q.rows.push_back(index);
      more = false;
      for (std::size_t i = index.size(); i-- > 0;) {
        if (++index[i] < counts[i]) {
          more = true;
          break;
        }
        index[i] = 0;
      }
    }
    return true;
  };
  // Plots are drawn with graphics on; a batch run writes their pages as
  // hardcopies and never waits.
  ctx.plot_statement = [&run, records](int32_t g, const PredictTableRequest& q) {
    if (!run.worklg.graphics) return;
    PlotContext plots = run_plot_context(run);
    if (run.facode.hardcopy_counter < 0) plotio(plots, run.worklg.graphics);
    if (!run.worklg.graphics) return;
    const PredictPlotInput in = plot_input(run, records, g, q);
    if (in.factors.empty() || in.cells.size() < 2) return;
    q7vprt(plots, in, plot_memory);
  };
  q7vprr(ctx, run.predict_store, run.prediction_design);
}

}  // namespace ostrel
