// What the prediction design leaves for the prediction work in the final
// iteration and for the prediction report: the PCODE table, the prediction
// rows stored by equation in a value node list, the statement ranges, the
// association block and the size of the prediction variance store; and the
// places of the results that the prediction work fills.
//
// The design (predict/design.h) writes every store through the checked
// members below: a write beyond a store's capacity is refused (the member
// returns false) and the design turns that into the statement's skip mark,
// so no store is ever written past its end.  Numbers of predictions and
// equations are 1-based; index 0 of every vector is unused.
#pragma once
#include <cstdint>
#include <vector>

namespace ostrel {

// The value of the first predicted value while the prediction work has not
// run on the design (the pending mark).
constexpr double kPredictionPending = -1.23e23;
// Dense-list marker of a present-cell list (second word of its first pair).
constexpr int32_t kDensePresentList = -111;

// One PCODE entry per prediction.
struct PcodeEntry {
  // Start of the prediction's block in the prediction variance store, less
  // the first prediction of its group; filled by the prediction work.
  int64_t first_word = 0;
  // 0 when allocated; the prediction itself for a variances-only statement
  // (and for its statement mean), else the statement's first prediction;
  // made negative by the prediction work when it is not estimable.
  int32_t group = 0;
};

// One node of the prediction rows: prediction number (column), next node
// of the same row (0 ends it) and the coefficient.  Node e (1..NEQ) heads
// the row of equation e; a head with column <= 0 is an empty row; columns
// ascend along a row.
struct PredictionNode {
  int32_t column = 0;
  int32_t next = 0;
  double value = 0.0;
};

// The prediction range of one statement as the design left it.
struct DesignedStatement {
  int32_t first_prediction = 0;  // 0 when the statement was not designed
  int32_t last_prediction = 0;   // the last cell's prediction (statement mean excluded)
  int32_t mean_prediction = 0;   // the statement mean (variances-only statements), else 0
  int32_t cells = 0;             // predictions of the table (classify cells x traits)
  bool variances_only = false;   // neither SEDs nor margins asked for
  int32_t held_last = 0;         // abandoned: the last prediction number it keeps, else 0
};

struct predict_design_t {
  int32_t equations = 0;  // NEQ the rows were formed over (equation 1 the response)

  // The PCODE table, entries 1..pcode_capacity.
  std::vector<PcodeEntry> pcode;
  int32_t pcode_capacity = 0;
  // The number of the last prediction allocated.
  int32_t current_prediction = 0;

  // The prediction rows by equation: nodes 1..node_capacity, heads 1..NEQ.
  std::vector<PredictionNode> node;
  int32_t node_capacity = 0;
  int32_t node_counter = 0;  // the last node in use
  // Per row (equation) the node last written in it (a start for the next
  // insertion, since predictions arrive in ascending order).
  std::vector<int32_t> row_cache;

  // Words of the prediction variance store: for a statement of n
  // predictions n(n+1)/2 when it asks for SEDs or margins, else n + 1.
  // Counted in 64 bits and checked against the free workspace by the design.
  int64_t variance_size = 0;

  // Per statement (1..100) what was designed.
  std::vector<DesignedStatement> statement;

  // The association block of an associated chain whose second component
  // has a factor: 27 header words then the outer cell of every equation
  // (empty when there is none).
  std::vector<int32_t> association;

  // Results of the prediction work: the predicted value of every
  // prediction (element 1 holds kPredictionPending until the work has run)
  // and the packed prediction variance store laid out by the PCODE table.
  std::vector<double> predicted_value;
  std::vector<double> variance;

  // Invalid arguments of sqrt/log/exp/inv terms met while forming rows.
  int32_t invalid_function_arguments = 0;

  // Sets the stores up for a design over `neq` equations with the given
  // capacities: every row empty, every row's cache on its head.
  void prepare(int32_t neq, int32_t pcode_entries, int32_t nodes) {
    equations = neq;
    pcode.assign(static_cast<std::size_t>(pcode_entries) + 1, PcodeEntry{});
    pcode_capacity = pcode_entries;
    current_prediction = 0;
    node.assign(static_cast<std::size_t>(nodes) + 1, PredictionNode{});
    node_capacity = nodes;
    node_counter = neq;
    row_cache.assign(static_cast<std::size_t>(neq) + 1, 0);
    for (int32_t e = 1; e <= neq; ++e) row_cache[static_cast<std::size_t>(e)] = e;
    variance_size = 0;
    statement.assign(101, DesignedStatement{});
    association.clear();
    predicted_value.clear();
    variance.clear();
    invalid_function_arguments = 0;
  }

  // The coefficient of prediction p on equation e (0 when absent).
  double coefficient(int32_t e, int32_t p) const {
    if (e < 1 || e > equations) return 0.0;
    for (int32_t k = e; k != 0; k = node[static_cast<std::size_t>(k)].next) {
      const PredictionNode& n = node[static_cast<std::size_t>(k)];
      if (n.column <= 0) return 0.0;
      if (n.column == p) return n.value;
      if (n.column > p) return 0.0;
    }
    return 0.0;
  }

  void reset() { *this = predict_design_t{}; }
  // The design is formed anew in every run.
  void reset_job() { reset(); }
  void reset_run() { reset(); }
};

}  // namespace ostrel
