// Working state of the prediction design shared by its steps: the
// statement being designed, its pseudo data record and the term
// evaluation (design_terms.cpp), the present tables (design_present.cpp)
// and the driver (design.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "predict/design.h"

namespace ostrel::design_detail {

// One entry of the factor table of the present phase.
struct PresentFactor {
  int32_t levels = 0;
  int32_t offset = 0;  // equations before the factor's main-effect term
  int32_t slot = 0;    // row of the predict factor table
  int32_t set = 0;     // the statement row's averaging code while a statement is designed
};

// A present-cell list of one statement: count (later share divisor) by
// 0-based cell index of its table.
using PresentList = std::map<int64_t, int64_t>;

// The "!ASSOCIATE" chain of the job: factors 1..n, factors 1..split the
// first component, split + 1 .. n the second.  Per factor and level
// (1-based): the outer cell (the combination of the levels of the
// component's earlier factors in which the level occurs; 0 when it does
// not occur), the data's record count, and the weight of the statement
// being designed.
//
// A crossed factor (one smaller than the factor before it, kept in place
// by "!CROSS") has its levels repeated within every level of the factor
// before it: its chain levels are the combinations (outer level b, own
// level c), numbered (b - 1) x own levels + c, so that they nest like any
// other chain level.
struct Chain {
  int32_t n = 0;
  int32_t split = 0;
  std::vector<int32_t> row, levels, offset;  // 1..n; offset: equations before the factor's term
  std::vector<int32_t> segment;              // 1..n: start of the factor's levels in the association block
  std::vector<std::vector<int32_t>> outer;   // [j][level]
  std::vector<std::vector<double>> count;    // [j][level]: records at the level
  std::vector<std::vector<double>> weight;   // [j][level]: the statement's chain weight
  int32_t fixed[3] = {0, 0, 0};              // per component: its classified factor (0: none)
  int32_t crossed = 0;                       // chain position of the crossed factor (0: none)
  int32_t crossed_levels = 0;                // its own level count
  // With the crossed factor classified: the weights of its component for
  // each of its own levels ([c][j][level]), the chain restricted to the
  // combinations that hold level c.
  std::vector<std::vector<std::vector<double>>> crossed_weight;
  bool crossed_classified = false;
  int32_t nesting_errors = 0;
  bool exists() const { return n > 0; }
  // Levels of factor j as its model term numbers them.
  int32_t own_levels(int32_t j) const { return j == crossed ? crossed_levels : levels[static_cast<std::size_t>(j)]; }
  // The own level of chain level l of factor j.
  int32_t own_level(int32_t j, int32_t l) const { return j == crossed ? (l - 1) % crossed_levels + 1 : l; }
  int32_t first_of(int32_t j) const { return j > split ? split + 1 : 1; }
  int32_t last_of(int32_t j) const { return j > split ? n : split; }
  int32_t component(int32_t j) const { return j > split ? 2 : 1; }
  // The chain position of factor row r (0: not in the chain).
  int32_t position(int32_t r) const {
    for (int32_t j = 1; j <= n; ++j)
      if (row[static_cast<std::size_t>(j)] == r) return j;
    return 0;
  }
  // The level of factor i (i < j, same component) enclosing level l of j.
  int32_t enclosing(int32_t j, int32_t l, int32_t i) const;
};

struct State {
  State(const PredictDesignInput& input, const PredictDesignState& blocks)
      : in(&input),
        design(blocks.design),
        store(blocks.store),
        workin(blocks.workin),
        facode(blocks.facode),
        alpha(blocks.alpha),
        smllcm(blocks.smllcm),
        bisqucom(blocks.bisqucom),
        markercommon(blocks.markercommon) {}
  const PredictDesignInput* in = nullptr;
  // The blocks of PredictDesignState.
  predict_design_t& design;
  predict_store_t& store;
  const workin_t& workin;
  const facode_t& facode;
  const alpha_t& alpha;
  const smllcm_t& smllcm;
  bisqucom_t& bisqucom;
  const markercommon_t& markercommon;
  bool debug = false;                // the run's debug flag
  int32_t debug_channel = 6;         // the screen channel
  bool trace = false;                // debug traces of the statement being designed ("!DEB" or the run's flag)
  std::vector<int32_t> flags;        // term flag list, 1-based
  std::vector<int32_t> term_offset;  // equations before each model term, 1-based
  std::vector<int32_t> field_map;    // factor row by field position 0 .. record length
  std::vector<double> value_sum;     // per equation: sum of its design values
  std::vector<int64_t> entry_count;  // per equation: design entries
  // Present phase of the run.
  std::vector<PresentFactor> present;
  std::map<int64_t, int64_t> present_counts;  // by cell number of the full present table
  // The statement being designed.
  int32_t k = 0;
  int32_t rows = 0;                // factor rows per block
  std::vector<double> pseudo;      // pseudo data record, slots 0 .. record length
  std::vector<double> weight_sum;  // per row: sum of its "!AVERAGE" values (0: none)
  bool normalise = false;
  int32_t trait_row = 0;
  bool abandoned = false;
  std::string uneven_factor;  // averaged with a weight count differing from its levels
  int32_t uneven_levels = 0;
  // Present tables of the statement.
  PresentList list1, list2;
  int64_t size1 = 1, size2 = 1;
  bool has_present = false;
  std::vector<double> user_weights;  // "!PRWTS" in the order of table 1 (empty: none)
  Chain chain;
  int32_t chain_warned_term = 0;  // the model term last warned of two associated factors
};

PredictStatement& record(const State& s, int32_t k);
PredictFactorRow& srow(const State& s, int32_t r);
const PredictModelFactor& brow(const State& s, int32_t r);
void out(const State& s, const std::string& line);
std::string column_name(const State& s, int32_t c, std::size_t width);

// Abandons the statement with skip mark -1 after the message lines.
void abandon(State& s, const std::vector<std::string>& lines);

// The coefficients of model term t (its column m) at the pseudo record,
// dense over the term's equations; false when the statement is abandoned.
bool term_row(State& s, int32_t t, bool forced, std::vector<double>& coefficients);

// Present phase: the factor table (false: the design fails), the data
// scan's counts of one row's levels, and per statement its lists and the
// weight of the cell in the pseudo record.
// The associate chain (design_chain.cpp): its set-up from the parser's
// list (false: no statement can be designed), the nesting of one data
// record's levels, the weights of a statement (false: abandoned), the
// levels that a classified chain factor's level implies for the factors
// enclosing it, and the weight of a level of an averaged chain factor in
// the current cell.
bool chain_setup(State& s);
void chain_record(State& s, int64_t record, const std::vector<int32_t>& equations);
bool chain_weights(State& s);
void chain_enclosing_levels(State& s);
double chain_weight(const State& s, int32_t r, int32_t level);
void association_block(const State& s);

bool present_factor_table(State& s);
bool present_tables(State& s);
// The cell's weight; its positions in the two present tables when asked.
double present_weight(const State& s, int64_t* index1 = nullptr, int64_t* index2 = nullptr);

// Debug traces (design_traces.cpp) on the debug channel.
// Rows first..last of the value node list, columns up to last_column.
void q7vpvd(const State& s, int32_t first, int32_t last, int unit, int32_t last_column);
void trace_statement_start(const State& s);
// The first cells of a statement (predictions up to 19) and the
// coefficients of the first five predictions.
void trace_cell(const State& s, int32_t p, int64_t index1, int64_t index2, double w);
void trace_cell_entries(const State& s, int32_t p, const std::map<int32_t, double>& coefficients);
void trace_statement_end(const State& s);
void trace_design_end(const State& s);
// After the data scan: the present table's size and counts, the chain's
// outer cells and level counts.
void trace_present_counts(const State& s, int64_t size);
void trace_chain_records(const State& s);
// A statement's present lists (at most `most` pairs of each) under a heading.
void trace_present_tables(const State& s, int unit, const std::string& heading, int64_t most);

}  // namespace ostrel::design_detail
