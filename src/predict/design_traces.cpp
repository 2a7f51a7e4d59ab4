// Debug traces of the prediction design, on the debug channel: the
// statement's rows, its first cells and their coefficients, the PCODE
// entries and stored rows at its end, the present counts and the chain's
// level records after the data scan, and the value node list rows at the
// end of the design.  Their columns are diagnostics, not a layout others
// read.
#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "predict/design_steps.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"

namespace ostrel::design_detail {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Items in lines of `per_line`, each line starting with `lead`.
template <class F>
void lines_of(int unit, const std::string& lead, int64_t n, int64_t per_line, F item) {
  std::string line = lead;
  for (int64_t i = 1; i <= n; ++i) {
    line += item(i);
    // A line goes out when it is full or when the last item is reached, so 7 items at 5 a line
    // give lines of 5 and 2. With n = 0 the loop never runs and not even the lead is written.
    if (i % per_line == 0 || i == n) {
      fio::write_line(unit, line);
      line = lead;
    }
  }
}

// The pairs of a present-cell list, at most `most` of them.
void list_lines(int unit, const std::string& lead, const std::map<int64_t, int64_t>& list, int64_t most) {
  std::vector<std::pair<int64_t, int64_t>> pairs(list.begin(), list.end());
  // The map is ordered by cell number, so a cap keeps the pairs with the lowest cell numbers. The
  // copy to a vector gives the item function access by position.
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(pairs.size()), most);
  lines_of(unit, lead, n, 5,
           [&](int64_t i) { return fio::format("(I10,I8)", pairs[at(i - 1)].first, pairs[at(i - 1)].second); });
}

}  // namespace

// Node e heads the list of row e, and the list goes on through `next` until index 0. Rows and list
// nodes share the one array, so a row number is also a node index.
void q7vpvd(const State& s, int32_t first, int32_t last, int unit, int32_t last_column) {
  const predict_design_t& d = s.design;
  for (int32_t e = first; e <= last; ++e) {
    // Column 0 in the head node marks a row with no entries.
    if (d.node[at(e)].column == 0) continue;
    std::string line = fio::format("(I3)", e);
    int32_t pairs = 0;
    for (int32_t k = e; k != 0; k = d.node[at(k)].next) {
      const PredictionNode& n = d.node[at(k)];
      // Stopping at the first larger column relies on a list being in ascending column order.
      // Nodes after that one are not looked at.
      if (n.column > last_column) break;
      // Six pairs fill a line, and the row number is repeated on the continuation: 8 pairs give
      // lines of 6 and 2, both starting with e.
      if (pairs == 6) {
        fio::write_line(unit, line);
        line = fio::format("(I3)", e);
        pairs = 0;
      }
      line += fio::format("(I4,F10.4)", n.column, n.value);
      ++pairs;
    }
    // Nothing is left to write when the first column already lies beyond last_column, so such a
    // row leaves no bare row number behind.
    if (pairs > 0) fio::write_line(unit, line);
  }
}

void trace_statement_start(const State& s) {
  const int unit = s.debug_channel;
  fio::write_line(unit, "****** Prediction " + std::to_string(s.k));
  fio::write_line(unit, fio::format("(' Parallel row',I5)", record(s, s.k).parallel_row));
  // Each row takes two lines, first the model factor words and then the statement's words for the
  // same r. The two zeros fill the first line up to the eight columns of the second.
  for (int32_t r = 1; r <= s.rows; ++r) {
    const PredictModelFactor& b = brow(s, r);
    const PredictFactorRow& w = srow(s, r);
    fio::write_line(unit, fio::format("(I5,8I6)", r, b.column, b.key, b.covariate_term, b.fixed_term, b.random_term,
                                      b.function_term, 0, 0));
    fio::write_line(unit, fio::format("(5X,8I6)", w.column, w.level_position, w.level_count, w.averaging_code,
                                      w.averaging_count, w.current_level, w.parallel_code, w.sort_number));
  }
}

void trace_cell(const State& s, int32_t p, int64_t index1, int64_t index2, double w) {
  // Limits the trace to the first 19 cells, whatever the size of the table.
  if (p > 19) return;
  std::string line = fio::format("(' PRD785',I6,2I8,G14.6)", p, index1, index2, w);
  for (std::size_t i = 0; i < std::min<std::size_t>(s.pseudo.size(), 8); ++i)
    line += fio::format("(G12.4)", s.pseudo[i]);
  fio::write_line(s.debug_channel, line);
}

// The map hands over the coefficients in ascending key order, five to a line. A cell without
// coefficients writes nothing.
void trace_cell_entries(const State& s, int32_t p, const std::map<int32_t, double>& coefficients) {
  if (p > 5) return;
  std::vector<std::pair<int32_t, double>> e(coefficients.begin(), coefficients.end());
  lines_of(s.debug_channel, "", static_cast<int64_t>(e.size()), 5,
           [&](int64_t i) { return fio::format("(I5,F10.5)", e[at(i - 1)].first, e[at(i - 1)].second); });
}

void trace_statement_end(const State& s) {
  const predict_design_t& d = s.design;
  const int unit = s.debug_channel;
  std::vector<int32_t> groups;
  // Entries count from 1, and at most ten groups are shown.
  for (int32_t p = 1; p <= std::min(d.current_prediction, 10); ++p) groups.push_back(d.pcode[at(p)].group);
  fio::write_free(unit, "PRD 400 PCODE", s.k, d.current_prediction, groups);
  fio::write_free(unit, "INCR PRES DIAG", s.has_present ? 1 : 0, d.node_counter, d.current_prediction);
  // The limit serves both as the number in the heading and as the last column listed: with 35
  // predictions, columns 1 to 20 of each row are written.
  const int32_t shown = std::min(d.current_prediction, 20);
  fio::write_line(unit, "Predict design matrix for first " + std::to_string(shown) + " predicted values");
  q7vpvd(s, 2, s.in->equations, unit, shown);
}

void trace_design_end(const State& s) {
  const predict_design_t& d = s.design;
  const int32_t neq = s.in->equations;
  // A large design is listed only while its lists are short: with 500 equations the node counter
  // must be below 700. INT32_MAX lifts the column limit, and the closing line below is written
  // either way.
  if (neq < 100 || d.node_counter < neq + 200) q7vpvd(s, 2, neq, s.debug_channel, INT32_MAX);
  fio::write_free(s.debug_channel, "Leaving PRD", d.current_prediction, d.variance_size);
}

void trace_present_counts(const State& s, int64_t size) {
  const int unit = s.debug_channel;
  fio::write_line(unit, fio::format("(' Size of !Present table (uncompressed)',2I10)", size,
                                    static_cast<int64_t>(s.store.prediction_space)));
  // INT64_MAX lifts the cap, so the whole list is written.
  list_lines(unit, " Pres", s.present_counts, INT64_MAX);
}

void trace_chain_records(const State& s) {
  const Chain& c = s.chain;
  if (!c.exists()) return;
  const int unit = s.debug_channel;
  // Both lists are filled in the same pass, chain position by chain position and level by level
  // from 1, so item i of one belongs to item i of the other.
  std::vector<int32_t> outer;
  std::vector<double> count;
  for (int32_t j = 1; j <= c.n; ++j)
    for (int32_t l = 1; l <= c.levels[at(j)]; ++l) {
      outer.push_back(c.outer[at(j)][at(l)]);
      count.push_back(c.count[at(j)][at(l)]);
    }
  // The cap of 500 holds for the first list alone. With 620 level records it takes 50 lines, while
  // the counts run to 62.
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(outer.size()), 500);
  lines_of(unit, " SPREStab", n, 10, [&](int64_t i) { return fio::format("(I7)", outer[at(i - 1)]); });
  lines_of(unit, " Nest Count: ", static_cast<int64_t>(count.size()), 10,
           [&](int64_t i) { return fio::format("(F8.1)", count[at(i - 1)]); });
}

void trace_present_tables(const State& s, int unit, const std::string& heading, int64_t most) {
  if (!heading.empty()) fio::write_line(unit, heading);
  list_lines(unit, " TAB", s.list1, most);
  // The second list is written under the same lead, and just when its table has more than one
  // cell.
  if (s.size2 > 1) list_lines(unit, " TAB", s.list2, most);
}

}  // namespace ostrel::design_detail
