/*
 * Gathers what the preamble writer needs for one statement into a single PreambleInput.
 * statement_preamble_input drives the work: it copies the statement's settings, turns the
 * associate chains into names, visits the factor rows by sort number, then lets count_cells and
 * model_terms add to the same input. The helpers answer a column or field number out of range with
 * an empty name or a zero mean instead of indexing outside the tables. The result is not
 * self-contained: its level values and its label function still refer to the source blocks, which
 * must outlive it.
 */
#include "predict/preamble_input.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "predict/design.h"
#include "predict/tabulate.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"

namespace ostrel {

namespace {

std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

std::string column_name(const PreambleSources& src, int32_t c) {
  if (c < 1 || c > facode_t::kMaxColumns) return {};
  return std::string(src.facode.columns.name(c).trimmed());
}

// Mean of the data field at record position `slot` (the data summary leaves
// the means in the sum slots of the field statistics).
double field_mean(const PreambleSources& src, int32_t slot) {
  if (slot < 1 || slot > smllcm_t::kMaxFields) return 0.0;
  return src.smllcm.field_statistics[at(slot)][smllcm_t::kSum];
}

// The factor rows of statement 1's associate list (its chains, in order).
std::vector<std::vector<int32_t>> associate_chains(const PreambleSources& src) {
  const int32_t p = src.store.statement[1].associate_position;
  if (p <= 0 || p >= kIntegerListCapacity) return {};
  const int32_t count = src.store.integer_list[at(p)];
  // The header word packs both chain lengths as tens and units: 32 means a chain of three rows and
  // then one of two. With 30 there is a single chain, since a zero length is skipped.
  const int32_t first = count / 10, second = count % 10;
  std::vector<std::vector<int32_t>> chains;
  int32_t q = p + 1;
  for (const int32_t n : {first, second}) {
    if (n <= 0) continue;
    std::vector<int32_t> chain;
    // q runs on from one chain to the next. With the header 32 at position 50, the first chain
    // takes words 51 to 53 and the second 54 and 55.
    for (int32_t i = 0; i < n && q <= kIntegerListCapacity; ++i, ++q) chain.push_back(src.store.integer_list[at(q)]);
    chains.push_back(chain);
  }
  return chains;
}

PreambleFactor factor_of(const PreambleSources& src, int32_t g, int32_t r,
                         const std::vector<std::vector<int32_t>>& chains) {
  PreambleFactor f;
  f.model = src.store.model_factor[at(r)];
  f.row = src.store.statement_row(g, r);
  f.name = column_name(src, f.model.column);
  // The column table is consulted only for a valid column; otherwise the level count stays 0 and
  // the field count 1.
  if (src.facode.columns.valid(f.model.column)) {
    f.column_levels = table_column(src.facode, f.model.column).size();
    f.column_fields = std::max(table_column(src.facode, f.model.column).field_count(), 1);
  }
  f.mean = field_mean(src, f.model.key);
  for (const auto& chain : chains) f.associated = f.associated || std::ranges::count(chain, r) > 0;
  return f;
}

void count_cells(const PreambleSources& src, int32_t g, PreambleInput& in) {
  const predict_design_t& d = src.design;
  if (at(g) >= d.statement.size()) return;
  const DesignedStatement& ds = d.statement[at(g)];
  // The range is held inside the PCODE table at both ends. Entries with groups 3, 0, -4 and 5 add
  // one empty and one aliased cell.
  for (int32_t k = std::max(ds.first_prediction, 1); k <= ds.last_prediction && at(k) < d.pcode.size(); ++k) {
    if (d.pcode[at(k)].group == 0) ++in.empty_cells;
    if (d.pcode[at(k)].group < 0) ++in.aliased_cells;
  }
}

void model_terms(const PreambleSources& src, const PredictStatement& st, PreambleInput& in) {
  in.has_ignore_list = st.ignore_list_position > 0;
  if (!in.has_ignore_list) return;
  // A random term enters a prediction only through the factors the
  // statement names or averages: without "!USE"/"!ONLY" it is not claimed
  // as included.
  const std::vector<int32_t> random = prediction_term_flags(src.workin.model_term_count, src.facode.parameters);
  for (int32_t t = 1; t <= src.workin.model_term_count; ++t) {
    const int32_t c = src.workin.model_term_list[at(t)];
    PreambleTerm term;
    term.name = column_name(src, c);
    // Word t of the ignore list belongs to term t: with the list at position 40, term 3 reads word
    // 42. A word past the list's end counts as 0.
    const int32_t p = st.ignore_list_position + t - 1;
    term.ignore_word = p <= kIntegerListCapacity ? src.store.integer_list[at(p)] : 0;
    term.kept_out = at(t) < random.size() && random[at(t)] != 0;
    term.kind_minus4 = src.facode.columns.valid(c) && table_column(src.facode, c).kind() == column_kind::kMissingValues;
    in.terms.push_back(term);
  }
}

}  // namespace

PreambleInput statement_preamble_input(const PreambleSources& src, int32_t g, int32_t channel, char separator,
                                       const LevelLabelTable* labels) {
  const PredictStatement& st = src.store.statement[at(g)];
  PreambleInput in;
  in.channel = channel;
  in.separator = separator;
  in.trait_count = std::max(src.facode.trait_count, 1);
  for (std::size_t t = 1; t < src.workin.trait_column_list.size(); ++t)
    in.response_names.push_back(column_name(src, src.workin.trait_column_list[t]));
  in.level_values = std::span<const double>(src.store.level_value);
  in.interaction_rule = st.interaction_rule;
  in.present_weights_position = st.present_weights_position;
  const auto chains = associate_chains(src);
  for (const auto& chain : chains) {
    std::vector<std::string> names;
    for (const int32_t r : chain)
      if (r >= 1 && r <= src.store.factor_count)
        names.push_back(column_name(src, src.store.model_factor[at(r)].column));
    in.associate_chains.push_back(names);
  }
  // The rows in table order: place i holds the row numbered by its sort word.
  const int32_t n = src.store.factor_count;
  for (int32_t i = 1; i <= n; ++i) {
    // i is a place in the table and r the row that stands there. A sort word outside 1..n drops
    // the place, which keeps r a valid index in factor_of.
    const int32_t r = src.store.statement_row(g, i).sort_number;
    if (r >= 1 && r <= n) in.factors.push_back(factor_of(src, g, r, chains));
  }
  count_cells(src, g, in);
  model_terms(src, st, in);
  std::vector<PreambleFactor> factors = in.factors;
  // The index i counts from 0 in the order of in.factors and is not a row number. The factors are
  // captured by copy, so the function keeps working when the input is copied or moved; the label
  // table and the two blocks are held by address.
  in.level_label = [factors, labels, &facode = src.facode, &reord = src.reord](std::size_t i, double x) {
    const PreambleFactor& f = factors[i];
    TabulateFactor t;
    t.column = f.model.column;
    t.field = table_column(facode, f.model.column).first_input_field();
    t.levels = f.column_levels;
    t.kind = table_column(facode, f.model.column).kind();
    return tabulate_level_text(facode, reord, t, static_cast<int32_t>(std::lround(x)), labels);
  };
  return in;
}

}  // namespace ostrel
