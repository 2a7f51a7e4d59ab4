// The working-variate data pass: one pass over the data values that
// collects, for the average-information matrix, the cross-products of the
// working variates with each other (Q'R^-1 Q, into the AI triangle) and
// with every equation (W'R^-1 Q, into the working-variate rows of the
// pool, by equation number).
//
// Two routes, chosen per residual section:
//  - q7vwv1, one value at a time, when the section has one residual
//    component without parameters of its own (a scaled identity or a
//    stored per-value diagonal): the value's working variates are its own
//    residual column plus its design row times the random-term working-
//    variate rows, weighted by a single factor;
//  - q7vwvx, a block of values at a time, for every other section: each
//    value's working variates sit in its row of the data-level list (the
//    residual column, the random-term rows through the design, and the
//    R-structure working variates of q7vwvr), weighted through R^-1
//    (scalar, stored diagonal, a row of a direct product, or the rows of a
//    multivariate record).
// run_data_pass walks the sections in turn and chooses the route.  Known
// weights w enter every route as the equations' data part has them:
// element (i, j) of R^-1 is multiplied by sqrt(w_i w_j).
//
// Every vector is 1-based ([0] unused).  Global blocks: none; the
// damaged-design notes go to the log channel.
#pragma once
#include <cstdint>
#include <span>

#include "mme/formed_structures.h"
#include "mme/data_part.h"
#include "model/design_rows.h"
#include "reml/value_nodes.h"
#include "reml/wv_buffer.h"
#include "reml/wv_residual.h"
#include "shared/numbers.h"
#include "varstruct/result_entry.h"
#include "shared/span1.h"

namespace ostrel {

// Failure words of the data pass (besides 6, no room in a node list).
namespace wv_pass_error {
constexpr int32_t kNoRoom = 6;
constexpr int32_t kMultivariateSection =
    2000;  // + the section number: a multivariate section with a parameterised structure
}  // namespace wv_pass_error

// The pool the cross-products with the equations go to (rows by equation,
// mode 0 of the window), with its spill.
struct WvPoolAccess {
  WvPool* pool = nullptr;
  WvSpill* spill = nullptr;
  WvWindow window;  // lo, hi, equation table; mode 0
};

// One value through the random-term rows (q7vwv1).
struct RecordPass {
  DesignRows* design = nullptr;
  int64_t row = 0;         // the value's design row
  ValueNodes random_rows;  // random-term working-variate rows, row e headed by node e
  int32_t n = 0;           // working-variate columns
  Span1<double> t;         // 1..n: the value's own variates in; a = t + sum c G(e) out
  Span1<double> v;         // 1..n: s0 a out
  double scale = 1.0;      // s0
  Span1<double> ai;        // packed triangle of order n
  WvPoolAccess target;
  int32_t log_channel = 19;
};

// Adds the value's cross-products; returns 0, or 1 with status 6 when the
// pool has no room.
int32_t q7vwv1(RecordPass& a, int32_t& status);

// The optional per-value table of the correlated and multivariate
// branches: value i of the block at row row_offset + i, leading dimension
// `rows`; column 1 the caller's, columns 2..4 written when mode > 3.
struct PerValueTable {
  Span1<double> values;  // (column - 1) rows + row at [..], 1-based
  int64_t rows = 0;
  int32_t mode = 0;
  double& at(int64_t row, int32_t column) const { return values[(column - 1) * rows + row]; }
};

// A block of values of one residual section (q7vwvx).  Value i (1 ..
// count) of the block is value first_value + i of the pass (its design row
// through the value index), its data-level row is headed by node
// node_offset + i, and it is value section_offset + i of its section (the
// index along the section's R structure).
struct SectionPass {
  DesignRows* design = nullptr;
  Span1<const int64_t> value_index;  // empty: pass value k is design row k
  int64_t first_value = 0;
  int64_t count = 0;
  ValueNodes data_rows;
  int64_t node_offset = 0;
  int64_t section_offset = 0;
  int32_t section = 0;  // section number (failure words)
  int32_t n = 0;
  Span1<double> ai;
  WvPoolAccess target;

  const FormedStructures* formed = nullptr;
  int32_t structure = 0;                     // the section's R structure s
  int32_t component_count = 1;               // components s, s + 1, ...
  Span1<const double> gamma;                 // parameter values
  double sigma2 = 1.0;                       // the section's residual variance
  MultivariateRows* multivariate = nullptr;  // the multivariate branch when set
  int64_t first_record = 0;                  // multivariate: records before the block
  int64_t band_record = 0;                   // multivariate: records before the block in a stored band
  double missing = kMissing;                 // the missing-value marker
  Span1<const double> weight_roots;          // square roots of the known weights by pass value; empty: none

  Span1<double> v;                 // work 1..n
  ProductWork* product = nullptr;  // rows of a direct product
  ProductRow* row = nullptr;       // 1..block values
  Span1<double> block_rows;        // multivariate: 1..count (count traits' rows)
  PerValueTable table;
  int32_t log_channel = 19;

  int64_t design_row(int64_t i) const {
    const int64_t k = first_value + i;
    return value_index.empty() ? k : value_index[k];
  }
};

// Adds the cross-products of the block's values; returns 0, or 1 with the
// status set (6 no room, 2000 + section, or the row reader's word).
int32_t q7vwvx(SectionPass& a, int32_t& status);

// One residual section of the pass: its values, its R structure and its
// residual variance.
struct DataPassSection {
  int64_t value_count = 0;
  int32_t structure = 0;           // the R structure s
  int32_t component_count = 1;     // components s, s + 1, ...
  int32_t residual_parameter = 0;  // r (0: none)
  double sigma2 = 1.0;             // the section's residual variance
};

// Everything step 38 of the iteration reads and writes.
struct DataPassArgs {
  Span1<const DataPassSection> sections;  // 1..sections
  Span1<const int64_t> value_index;       // pass value k is design row value_index[k]; empty: row k
  DesignRows* design = nullptr;
  Span1<const double> solutions;  // by equation, for the fitted values
  int32_t neq = 0;
  Span1<double> residuals;    // residual array: column c of value k at (c - 1) residual_rows + k
  int64_t residual_rows = 0;  // its leading dimension (at least the values)
  int32_t residual_columns = 1;
  bool patterns = false;  // missing-value patterns exist: missing values are skipped
  double missing = kMissing;
  Span1<const double> weight_roots;  // square roots of the known weights by pass value; empty: none

  const FormedStructures* formed = nullptr;
  Span1<const double> gamma;
  ResultEntries parameter_entries;  // by parameter: dG/dtheta (q7vwvr)
  Span1<const int32_t> column_of;   // working-variate column by parameter (0: not live)
  int32_t n = 0;                    // live parameters
  int32_t scale_parameter = 0;      // the scale parameter (0: none)
  // By equation: the solution of a fixed term's equation, 0 for the
  // others.  Set, the scale parameter's working variate is y - X b (H P y,
  // whose cross-products with the fixed equations vanish) instead of y;
  // empty: y.  Both give the same AI matrix, since P X = 0; only the
  // cross-products with the equations differ.
  Span1<const double> fixed_solutions;
  Span1<double> ai;  // packed AI triangle of order n: Q'R^-1 Q added

  ValueNodes random_rows;     // random-term rows by equation (q7vwvg)
  ValueNodes data_rows;       // the data-level list: heads 1..values
  int64_t data_capacity = 0;  // nodes the data-level list may use
  int64_t data_count = 0;     // out: its node count at the end
  WvPoolAccess target;        // the pool rows by equation

  MultivariateRows* multivariate = nullptr;  // sections with several traits and patterns
  int32_t mode = 0;                          // the multivariate method of q7vwvr when >= 1
  ProductWork* product = nullptr;
  ProductRow* row = nullptr;  // 1..largest block
  WvRowWork row_work;         // q7vwvr's row buffers
  Span1<double> t;            // work 1..n
  Span1<double> v;            // work 1..n
  Span1<double> block;        // work 1..largest block (e, f of q7vwvr follow)
  Span1<double> e;            // work 1..largest block
  Span1<double> f;            // work 1..largest block
  PerValueTable table;
  bool skip_last_flush = false;   // solver option 2: the last block is not flushed
  bool progress_letters = false;  // "W" on standard output after sections 1..9 and every tenth
  int32_t log_channel = 19;
};

// The block length of a section with several residual components whose
// R structure is an identity of order `order`: the largest multiple of
// values / order not above 1000 (0: no blocks).
int64_t data_pass_block_length(int64_t values, int32_t order);

// Step 38: every section in turn.  Returns 0, or 1 with the status set
// (6 no room, or a callee's word).
int32_t run_data_pass(DataPassArgs& a, int32_t& status);

}  // namespace ostrel
