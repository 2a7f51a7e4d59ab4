// The frame of the result sections: the report units called in their
// order over the inputs the finished run left.
#include "run/aidrpt.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/aixfad.h"
#include "diagnostics/plotio.h"
#include "diagnostics/resplots.h"
#include "diagnostics/variogram.h"
#include "language/crossval.h"
#include "report/fish.h"
#include "report/aiscrn.h"
#include "report/covariance_listing.h"
#include "report/fitted_files.h"
#include "report/matprt.h"
#include "report/selind.h"
#include "report/term_sections.h"
#include "run/aidata_complete.h"
#include "run/aidata_record_order.h"
#include "run/run_states.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

std::string base_name(RunState& run) { return std::string(run.alpha.outname.trimmed()); }
std::string position_mode(RunState& run) {
  return run.alpha.posmode.trimmed().empty() ? std::string("ASIS") : std::string(run.alpha.posmode.trimmed());
}

// The style of a side table: its own setting, or the run's default table
// style when that is 0.
int32_t side_table_style(RunState& run, int32_t setting) { return setting != 0 ? setting : run.dataline.txt; }

// The labels of the levels of a term's column: the texts of its block of
// the label directory for an alphanumeric factor, the pedigree identities
// for a factor coded through the pedigree (a pedigree field, nrm(, ide(,
// giv( of it); none when its levels are numbered.
struct TermLabels {
  std::vector<std::string> texts;  // 1-based; a pedigree's identities are formed on demand
  LabelBlockView view;
  int32_t source = 0;                              // the label directory entry, kPedigreeSource, 0: levels are numbered
  const PedigreeIdentities* identities = nullptr;  // the pedigree's identities (kPedigreeSource)
};

// The label source of the levels of a pedigree-coded column: a text list
// whose entry k is the identity of pedigree code k.
constexpr int32_t kPedigreeSource = -3;

TermLabels term_labels(RunState& run, const LevelLabelTable* table, int32_t column) {
  TermLabels l;
  if (table == nullptr || !run.facode.columns.valid(column) || table_column(run.facode, column).field_count() < 1)
    return l;
  const int32_t field = table_column(run.facode, column).first_input_field();
  if (field < 1 || field > facode_t::kMaxFields) return l;
  const int32_t e = run.facode.field_label_code[at(field)];
  if (e == kPedigreeFieldLabelCode && table->pedigree.present()) {
    l.source = kPedigreeSource;
    l.identities = &table->pedigree;
    return l;
  }
  if (e < 1 || e > run.reord.label_block_count) return l;
  const auto& block = run.reord.label_block[at(e)];
  if (block.block_start >= table->capacity) return l;  // integer codes: numbered levels
  // Text k is the label of fitted level k: a sorted factor's levels are
  // its labels' sorted ranks.
  l.texts.assign(1, std::string());
  for (int64_t k = 1; k <= block.label_count; ++k) {
    const int64_t slot = block.block_start + run.reord.met_level(e, k);
    if (slot > table->capacity) break;
    l.texts.emplace_back(table->slot(slot));
  }
  l.view = LabelBlockView{false, static_cast<int64_t>(l.texts.size()) - 1, 0, l.texts, {}, {}};
  l.source = e;
  return l;
}

// The level texts of a labelled column, 1-based (the identities of a
// pedigree-coded one).
const std::vector<std::string>& label_texts(TermLabels& l) {
  if (l.identities != nullptr && l.texts.empty()) {
    l.texts.assign(1, std::string());
    for (int64_t k = 1; k <= l.identities->count; ++k) l.texts.push_back(l.identities->label(k));
  }
  return l.texts;
}

// Section 5: the variance matrix of every structure with parameters, under
// the name of the term whose variance it builds ("Residual" for the
// others); a structure of dimension 8 or more only at brief level 0.  The
// formed matrices are those of the last formation of the iterations.
void structure_matrices(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms, double sigma2) {
  const StructureAreas& areas = *frame.areas;
  const int32_t count = std::min(run.workin.structure_record_count, areas.table.capacity());
  for (int32_t k = 1; k <= count; ++k) {
    const StructureRecord rec = areas.table.record(k);
    if (rec.parameter_count() == 0 || (run.workin.b_value != 0 && rec.dimension() >= 8)) continue;
    std::string name = "Residual";
    for (std::size_t t = 1; t < terms.size(); ++t) {
      const int32_t code = terms[t].structure_code;
      const int32_t a = code / 10000, b = code % 10000;
      if (code > 10000 && k >= b && k < b + a) name = terms[t].name;
    }
    MatrixDisplay d;
    d.gamma = areas.parameters.value;
    d.dimension = rec.dimension();
    d.form_class = rec.form_class();
    d.first_parameter = rec.first_parameter();
    d.parameter_count = rec.parameter_count();
    d.block_count = rec.level_divisor();
    if (rec.form_class() == form_class::kXfa) d.factors = rec.sub_kind();
    const std::vector<StoredStructure>& stored = frame.iteration->kept.stored_structures;
    if (at(k) < stored.size()) d.stored = &stored[at(k)];
    d.display_name = name;
    d.sigma2 = sigma2;
    d.channel = frame.state->settings.report_channel;
    matprt(d);
    // The variance partition of an XFA term, to the residual-statistics file.
    const std::span<const double> gamma = areas.parameters.value;
    if (rec.form_class() == form_class::kXfa && name != "Residual" && rec.first_parameter() >= 1 &&
        at(rec.first_parameter()) < gamma.size() && fio::is_open(channel::kResidualStats))
      aixfad(gamma.subspan(at(rec.first_parameter())), rec.dimension(), rec.sub_kind(), channel::kResidualStats, name);
    const std::vector<double>& scores = frame.iteration->score_tests;
    if (at(k) < scores.size()) {
      const int32_t column = rec.structure_column();
      const std::string factor = column >= 1 && column <= run.facode.columns.count()
                                     ? std::string(run.facode.columns.name(column).trimmed())
                                     : "";
      write_score_test(d.channel, k, rec, scores[at(k)], factor);
    }
  }
}

// The covariance listings of a two-factor term with a variance structure
// (brief level 0), to the residual-statistics file.  No plots are drawn.
void term_listings(RunState& run, const AidrptRun& frame, const RunTerm& rt, std::size_t index, double scale) {
  if (run.workin.b_value != 0 || rt.structure_code < 2 || !run.facode.columns.valid(rt.column)) return;
  const ColumnView col = table_column(run.facode, rt.column);
  if (!col.is_combination() || col.left_size() < 2 || !fio::is_open(channel::kResidualStats)) return;
  const RunIteration& it = *frame.iteration;
  const int64_t before = rt.first_equation - 1;
  if (rt.size < 1 || at(before + rt.size) >= it.solutions.size()) return;
  if (static_cast<int64_t>(col.left_size()) * col.right_size() != rt.size) return;
  CovarianceListing c;
  c.effects = std::span<const double>(it.solutions).subspan(at(before), at(rt.size) + 1);
  c.first_size = col.left_size();
  c.second_size = col.right_size();
  c.structure_code = rt.structure_code;
  c.table = &frame.areas->table;
  c.gamma = frame.areas->parameters.value;
  c.scale = scale;
  c.term_name = rt.name;
  c.channel = channel::kResidualStats;
  c.term_index = static_cast<int32_t>(index);
  aiduus(c);
}

// The sample variogram of a random term's predicted effects: for a
// distance structure on points, the scattered-point variogram; for two
// autoregressive or moving-average dimensions (at most 10000 cells), the
// grid variogram, which goes with the plots and so only when graphics are
// on.
void term_variograms(RunState& run, const AidrptRun& frame, const RunTerm& rt, std::size_t index) {
  const int32_t count = rt.structure_code / 10000, first = rt.structure_code % 10000;
  const StructureAreas& areas = *frame.areas;
  if (rt.structure_code <= 10000 || first < 1 || first + count - 1 > areas.table.capacity() ||
      !fio::is_open(channel::kResidualStats))
    return;
  const std::span<const double> effects =
      std::span<const double>(frame.iteration->solutions).subspan(at(rt.first_equation), at(rt.size));
  const StructureRecord r1 = areas.table.record(first);
  if (count == 1 && r1.form_class() == form_class::kDistance && r1.dimension() == rt.size && frame.ws) {
    distance_variogram(run, *frame.ws, first, effects, -static_cast<int32_t>(index), rt.name);
    return;
  }
  if (count != 2 || !run.worklg.graphics) return;
  const StructureRecord r2 = areas.table.record(first + 1);
  const auto autoregressive = [](const StructureRecord& r) { return r.form_class() >= 1 && r.form_class() <= 3; };
  if (!autoregressive(r1) || !autoregressive(r2) || int64_t{r1.dimension()} * r2.dimension() != rt.size ||
      rt.size > 10000)
    return;
  PlotContext plots = run_plot_context(run);
  if (run.facode.hardcopy_counter < 0) plotio(plots, run.worklg.graphics);
  if (!run.worklg.graphics) return;
  GridVariogramArgs g;
  g.name = rt.name;
  g.y = effects;
  g.rows = r1.dimension();
  g.columns = r2.dimension();
  g.unit = channel::kResidualStats;
  g.two_sided = run.dataline.two;
  const GridVariogram v = s2dsvg(g);
  // The plot label: "  M" and the term number, "T" and "-" filling blanks.
  std::string label = "  M" + fio::format("(I3)", static_cast<int32_t>(index)) + "  ";
  if (label[3] == ' ') label[3] = 'T';
  if (label[4] == ' ') label[4] = '-';
  // The plots name what they show: the term's predicted effects (the
  // plot label adds the term number), as the residual plots name the
  // residuals.
  const std::string shown = rt.name + " effects";
  if (v.made && int64_t{v.row_classes} * g.columns > 2)
    plotvg(plots, label, shown, grid_surface(v, g.columns), run.worklg.graphics);
  plotres(plots, label, shown, effects, g.columns, g.rows, 0.0, run.worklg.graphics);
}

// Section 12: the regression screen of the dense fixed terms ("!SCR").
void regression_screen(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms, double sigma2) {
  if (run.dataline.scr < 1) return;
  const RunIteration& it = *frame.iteration;
  const std::vector<double> dense = run_dense_block(it, sigma2);
  const ScreenMatrix p = screen_matrix(dense, it.dense_order, frame.state->last.nedf);
  // The dense terms in model order, each a factor by the number of its
  // retained equations.
  std::vector<ScreenFactor> factors;
  int32_t dense_terms = 0, interactions = 0;
  int64_t e = 1;
  for (std::size_t t = 1; t < terms.size() && e < it.dense_order; ++t) {
    const RunTerm& rt = terms[t];
    ++dense_terms;
    if (field_count_or_zero(run.facode, rt.column) == 0) ++interactions;
    int32_t df = 0;
    for (int64_t q = e; q < e + rt.size && q <= it.dense_order - 1; ++q) df += p.kept[at(q)] ? 1 : 0;
    e += rt.size;
    if (df > 0) factors.push_back(ScreenFactor{df, rt.column});
  }
  ScreenArgs a;
  a.screen = p.p;
  a.factors = factors;
  a.nedf = frame.state->last.nedf;
  a.scr = run.dataline.scr;
  a.smx = run.dataline.smx;
  a.report_channel = frame.state->settings.report_channel;
  a.screen_channel = frame.state->settings.screen_channel;
  aiscrn(a, dense_terms, interactions);
}

// The effects of the cross-validation factor's term go to the area that
// keeps them over the runs of the cycle: the term of the factor itself,
// else its copy under a structure model.
void crossval_effects(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms) {
  if (run.dataline.kcv <= 0 || frame.design == nullptr || frame.design->ws == nullptr) return;
  const RunIteration& it = *frame.iteration;
  const RunTerm* chosen = nullptr;
  for (std::size_t t = 1; t < terms.size(); ++t) {
    const RunTerm& rt = terms[t];
    if (!crossval_term(run.facode, run.dataline.kcv, rt.column) || rt.size < 1 ||
        at(rt.first_equation - 1 + rt.size) >= it.solutions.size())
      continue;
    if (chosen == nullptr || rt.column == run.dataline.kcv) chosen = &rt;
  }
  if (chosen == nullptr) return;
  crossvalb({run.dataline, run.workin, run.reord, run.facode, run.alpha}, *frame.design->ws,
            std::span<const double>(it.solutions).subspan(at(chosen->first_equation - 1), at(chosen->size) + 1));
}

// Whether term t belongs to the model the run reports: the terms that
// completing the model line appended (the factors met only inside
// interactions, submodel 1) are left out of the equations of submodel 0
// and so out of its solutions; after imputation rounds every stage's terms
// are reported together.
bool reported_term(RunState& run, const RunIteration& it, std::size_t t) {
  if (run.dataline.imputation_count > 0) return true;
  const int32_t submodel = t < it.term_submodels.size() ? it.term_submodels[t] : 0;
  return submodel < 1 || submodel == it.submodel;
}

// Section 7: the solution file, one block of lines per term of the model.
// Returns the count of effects the alternative outlier method marks.
int32_t solution_file(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms, double scale_root) {
  RunIteration& it = *frame.iteration;
  FixedText<4> separator;
  const int32_t style = side_table_style(run, run.dataline.sln_style);
  int32_t outliers = 0;
  if (!open_side_table(kSideTableChannel, base_name(run), "sln", style, separator, position_mode(run))) return outliers;
  xmla("Solutions", "open");
  // The outlier columns need the statistics of the final iteration.
  const int64_t n = static_cast<int64_t>(it.solutions.size()) - 1;
  const int32_t effect_outlier =
      frame.state->settings.out >= 2 && std::ssize(it.effect_outliers) == 3 * n + 1 ? frame.state->settings.out : 1;
  write_sln_heading(kSideTableChannel, separator, effect_outlier);
  for (std::size_t t = 1; t < terms.size(); ++t) {
    const RunTerm& rt = terms[t];
    const int64_t before = rt.first_equation - 1;
    if (rt.size < 1 || at(before + rt.size) >= it.solutions.size() || !reported_term(run, it, t)) continue;
    term_listings(run, frame, rt, t, scale_root * scale_root);
    term_variograms(run, frame, rt, t);
    const TermLabels labels = term_labels(run, frame.labels, rt.column);
    SolutionTerm term;
    term.name = rt.name;
    term.effects = rt.size;
    term.code = run.facode.columns.valid(rt.column) ? table_column(run.facode, rt.column).code() : ColumnCode{};
    term.label_source = labels.source;
    term.block = labels.source > 0 ? &labels.view : nullptr;
    if (labels.identities != nullptr)
      term.packed_text = [identities = labels.identities](int64_t k) {
        // A level beyond the pedigree (a relationship matrix of larger
        // order) keeps its number.
        const std::string id = identities->label(k);
        return id.empty() ? fio::format("(I10)", k) : id;
      };
    SolutionValues values;
    values.solutions = std::span<double>(it.solutions).subspan(at(before), at(rt.size) + 1);
    values.standard_errors = std::span<const double>(it.inverse_diagonal).subspan(at(before), at(rt.size) + 1);
    values.scale_root = scale_root;
    values.effect_outlier = effect_outlier;
    if (effect_outlier >= 2) {
      values.gi_effects = std::span<double>(it.effect_outliers).subspan(at(n + before), at(rt.size) + 1);
      values.aom_variances = std::span<const double>(it.effect_outliers).subspan(at(2 * n + before), at(rt.size) + 1);
    }
    aidsln(kSideTableChannel, term, values, separator, outliers);
  }
  xmla("Solutions", "close");
  return outliers;
}

// Section 8: the fitted-value file.  aidrst runs in every case; the file
// is written when its style is not negative.  Returns the count of
// residuals the alternative outlier method marks.
int32_t fitted_file(RunState& run, const AidrptRun& frame, double sigma2) {
  RunIteration& it = *frame.iteration;
  const int64_t n = frame.design != nullptr ? frame.design->row_count : 0;
  const int32_t style = side_table_style(run, run.dataline.yht_style);
  FittedArgs f;
  // The rows lie in the sorted order of the records; the file lists them
  // in the user's.
  const std::vector<int64_t> record_map =
      frame.design != nullptr ? run_record_order(run, *frame.design->ws, n) : std::vector<int64_t>(1, 0);
  std::vector<double> response(it.values.begin(), it.values.end());
  response.resize(at(n) + 1, 0.0);
  std::vector<double> residuals(it.residuals.begin(), it.residuals.end());
  residuals.resize(at(n) + 1, 0.0);
  // The hat values of the last iteration (0 where none were formed).
  std::vector<double> leverages(it.leverages.begin(), it.leverages.end());
  leverages.resize(at(n) + 1, 0.0);
  f.record_map = record_map;
  f.records = n;
  f.residuals = residuals;
  f.leverages = leverages;
  f.response = response;
  f.sigma_root = std::sqrt(std::max(sigma2, 0.0));
  f.distribution = std::max(run.modelline.distribution, 1);
  f.link = std::max(run.modelline.link, 1);
  f.traits = std::max(run.facode.trait_count, 1);
  f.style = style;
  f.channel = kSideTableChannel;
  if (style >= 0 && n > 0) {
    fio::close(kSideTableChannel);
    if (!open_side_table(kSideTableChannel, base_name(run), "yht", style, f.separator, position_mode(run)))
      f.style = -1;
  } else {
    f.style = -1;
  }
  const int32_t word = frame.state->settings.out_residuals;
  if (word >= 3 && std::ssize(it.residual_outliers) == 3 * n + 1) {
    f.residual_outlier = word;
    f.rinv_residuals = std::span<const double>(it.residual_outliers).subspan(at(n), at(n) + 1);
    f.rinv_variances = std::span<const double>(it.residual_outliers).subspan(at(2 * n), at(n) + 1);
  }
  int32_t outliers = 0;
  aidrst(f, outliers);
  fio::close(kSideTableChannel);
  return outliers;
}

// Section 9: the Wald F table of the fixed terms.  The table has the
// DenDF and probability columns when denominator df were asked for; no
// route forms them yet, so the rows carry the residual df (see
// apply_wald_results).  False when an F was not finite (no table).
bool wald_table(RunState& run, const AidrptRun& frame, const std::vector<WaldTerm>& rows, const RunWald& wald,
                std::size_t terms, double sigma2, double scale) {
  const AiworkState& s = *frame.state;
  std::vector<double> f_inc(terms, 0.0);
  WaldTableArgs w;
  w.terms = rows;
  w.f_incremental = f_inc;
  w.dense_rows = frame.iteration->dense_order;  // the response row and the dense equations
  w.conditional_tests = run.workin.wald_test_kind > 0;
  w.dendf_code = wald.dendf_code;
  w.nedf = s.last.nedf;
  w.sigma2 = sigma2;
  w.scale = scale;
  w.report_channel = s.settings.report_channel;
  w.screen_channel = s.settings.screen_channel;
  // The table prints 1 - this value; an F of zero or below must give
  // p = 1, which fish alone does not (it returns 1 there).
  w.f_distribution = [](double f, int32_t n1, int32_t n2) { return 1.0 - wald_p_value(f, n1, n2); };
  return write_wald_table(w);
}

// Level labels of the terms for the fixed-effect table, by list index.
std::vector<TermLabels> report_labels(RunState& run, const AidrptRun& frame, std::vector<WaldTerm>& rows) {
  std::vector<TermLabels> labels;
  labels.reserve(rows.size());
  for (WaldTerm& w : rows) labels.push_back(term_labels(run, frame.labels, w.term.number));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (labels[k].source == 0) continue;
    rows[k].term.level_kind = LevelKind::Text;
    rows[k].term.level_texts = label_texts(labels[k]);
  }
  return labels;
}

// Sections 10 to 12 (brief level 0 or less): the notices under the Wald
// table, the table of fixed-effect solutions over V, the summary line of
// each random term and the warning on too large standard errors.  The
// DenDF notice names the route when denominator df were formed.
void term_summaries(RunState& run, const AidrptRun& frame, std::vector<WaldTerm>& rows, const RunWald& wald,
                    bool fcon_not_adjusted, std::span<const double> dense, double scale) {
  if (run.workin.b_value > 0) return;
  RunIteration& it = *frame.iteration;
  const int report = frame.state->settings.report_channel;
  write_wald_notices(wald.kr_dendf.empty() ? 0 : wald.dendf_code, fcon_not_adjusted, wald.adjusted ? 1 : 0,
                     run.modelline.distribution, run.modelline.link, report);
  const std::vector<TermLabels> labels = report_labels(run, frame, rows);
  std::vector<ReportTerm> terms;
  for (const WaldTerm& w : rows) terms.push_back(w.term);
  SolutionSectionArgs a;
  a.terms = terms;
  // Solution e is equation e + 1: equation 1 is the response.
  a.solutions = std::span<const double>(it.solutions).subspan(1);
  a.standard_errors = std::span<const double>(it.inverse_diagonal).subspan(1);
  a.dense_block = dense;
  a.dense_rows = it.dense_order;
  a.scale = scale;
  a.brief = run.workin.b_value;
  a.channel = report;
  const int32_t too_large = write_fixed_solutions(a);
  write_random_terms(a);
  write_large_se_warning(too_large, report, frame.state->settings.screen_channel);
}

// The selection-index table of the term named by the selection-index
// setting (the pair term column, trait count at its workspace position,
// the n index weights after it), at brief level 0 or less.  A term that
// does not cross a factor with that many traits gets a Notice instead.
void selection_index(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms, double sigma2) {
  const int64_t p = run.workin.selection_index.first();
  if (!run.workin.selection_index.placed() || run.workin.b_value > 0 || frame.design == nullptr ||
      frame.design->ws == nullptr)
    return;
  Workspace& ws = *frame.design->ws;
  if (p + 1 > ws.lenx()) return;
  const int64_t column = nint(ws.x(p));
  const int64_t traits = nint(ws.x(p + 1));
  const RunIteration& it = *frame.iteration;
  for (std::size_t t = 1; t < terms.size(); ++t) {
    const RunTerm& rt = terms[t];
    if (rt.column != column || rt.size < 1 || rt.first_equation < it.dense_order) continue;
    const ColumnView col = table_column(run.facode, rt.column);
    const int32_t first = col.left_size(), second = col.right_size();
    if (col.field_count() > 0 || traits < 1 || (traits != first && traits != second) || p + 1 + traits > ws.lenx() ||
        int64_t{first} * second != rt.size || at(rt.first_equation - 1 + rt.size) >= it.solutions.size()) {
      q7verror("Selection Index calculation failed", 1);
      continue;
    }
    std::vector<double> weights(at(traits) + 1, 0.0);
    for (int64_t j = 1; j <= traits; ++j) weights[at(j)] = ws.x(p + 1 + j);
    TermLabels first_labels = term_labels(run, frame.labels, col.left_column());
    TermLabels second_labels = term_labels(run, frame.labels, col.right_column());
    SelectionIndexArgs a;
    a.solutions = std::span<const double>(it.solutions).subspan(at(rt.first_equation - 1), at(rt.size) + 1);
    a.weights = weights;
    a.traits = static_cast<int32_t>(traits);
    a.first_size = first;
    a.second_size = second;
    a.inverse = &it.held_inverse;
    a.base = static_cast<int32_t>(rt.first_equation - 1);
    a.sigma2 = sigma2;
    a.first_names.texts = label_texts(first_labels);
    a.second_names.texts = label_texts(second_labels);
    a.channel = kSideTableChannel;
    a.trace_channel = channel::kResidualStats;
    FixedText<4> separator;
    fio::close(kSideTableChannel);
    if (!open_side_table(kSideTableChannel, base_name(run), "sli", 0, separator, "ASIS")) return;
    selind(a);
    fio::close(kSideTableChannel);
  }
}

// The ".vrb" file ("!VR" 1 or more): sigma^2, the solutions of the dense
// equations and their inverse coefficient block times the scale, from V.
// With "!KAD 2" and no denominator-df route the block is the dense part of
// the inverse augmented by the AI matrix, which the final iteration formed
// for this file (when it had room).
void vrb_file(RunState& run, const RunIteration& it, const AiworkSettings& settings, std::span<const double> dense,
              double sigma2, double scale) {
  if (run.dataline.vr < 1) return;
  const int32_t e = std::max(it.dense_order - 1, 0);
  const bool augmented = settings.kad == 2 && settings.ddf < 1 && e >= 1 &&
                         it.augmented_inverse.size() == it.dense_inverse.size() &&
                         static_cast<int64_t>(it.augmented_inverse.size()) > packed_length(e + 1);
  std::span<const double> from = augmented ? std::span<const double>(it.augmented_inverse) : dense;
  std::vector<double> solutions(at(e) + 1, 0.0);
  std::vector<double> block(at(packed_index(e, e)) + 1, 0.0);
  for (int32_t i = 1; i <= e; ++i) {
    solutions[at(i)] = dense[at(packed_index(i + 1, 1))];
    for (int32_t j = 1; j <= i; ++j) block[at(packed_index(i, j))] = from[at(packed_index(i + 1, j + 1))];
  }
  VrbInput v;
  const std::string base = base_name(run), position = position_mode(run);
  v.base = base;
  v.position = position;
  v.sigma2 = sigma2;
  v.scale = scale;
  v.dense = e;
  v.solutions = solutions;
  v.dense_inverse = block;
  vc_write_vrb(v);
}

}  // namespace

int32_t aidrpt(RunState& run, AidrptRun& frame) {
  const AiworkState& s = *frame.state;
  RunIteration& it = *frame.iteration;
  // Sections 1 and 2: the singularity warning, the table, ".vvp".
  VcInputStore store;
  VcReportInput vc = run_vc_input(run, frame, store);
  const VcReportResult table = aidrpt_variance_components(vc);
  // Section 3: standard errors of all solutions.
  vc_standard_errors(it.inverse_diagonal, static_cast<int64_t>(it.inverse_diagonal.size()) - 1);
  const std::vector<RunTerm> terms = run_terms(run, frame.areas->term_codes);
  const double scale = table.scale;
  structure_matrices(run, frame, terms, s.last.sigma2);
  crossval_effects(run, frame, terms);
  const int32_t large_effects = solution_file(run, frame, terms, std::sqrt(std::max(scale, 0.0)));
  marker_effects_report(run, frame, terms, s.last.sigma2);
  const int32_t large_residuals = fitted_file(run, frame, s.last.sigma2);
  write_outlier_notices(large_effects, large_residuals, s.settings.report_channel);
  std::vector<WaldTerm> rows = run_wald_terms(terms, it.term_ss, it.term_rank, s.last.sigma2);
  std::vector<double> dense = run_dense_block(it, s.last.sigma2);
  const RunWald wald = run_wald_tests(run, frame, terms, dense);
  const bool fcon_not_adjusted = apply_wald_results(run, wald, dense, it.dense_order, s.last.nedf, rows);
  frame.wald_not_finite = !wald_table(run, frame, rows, wald, terms.size(), s.last.sigma2, scale);
  selection_index(run, frame, terms, s.last.sigma2);
  term_summaries(run, frame, rows, wald, fcon_not_adjusted, dense, scale);
  vrb_file(run, it, s.settings, dense, s.last.sigma2, scale);
  regression_screen(run, frame, terms, s.last.sigma2);
  q7verror("", -s.settings.report_channel);
  return table.changing;
}

}  // namespace ostrel
