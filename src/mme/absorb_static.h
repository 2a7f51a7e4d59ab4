// The sparse positions absorbed over a factor structure laid out before
// the numbers: the elimination tree and every factor row's pattern are
// found from the formed rows, consecutive positions of (nearly) the same
// pattern are grouped into blocks held as dense rectangles, and each
// block is computed from the blocks eliminated before it that reach it
// (left-looking), through relative indices instead of linked-list walks.
//
// The result is the linked path's: the same factor rows (pattern, order
// and values to rounding), pivots, log-determinant, per-term reductions
// and ranks, and the same updates of the dense block.  Whatever the
// linked path would treat otherwise (a dropped equation, a row never
// started that another row's column could start, a zero pivot that may
// be postponed) stops the attempt before anything is written, and the
// linked path runs instead.  A row never started that nothing reaches is
// a singular step copied out as nothing, as the linked path leaves it.  Singular and
// excluded equations are kept as the linked path keeps them (their row
// copied out, no update made from it), and so are multipliers too small
// to apply: the pattern written is the one the linked path's updates
// would have made.  The denominator-df marks lie in the dense positions,
// which the dense code eliminates afterwards as before.  Internal to the
// area.
#pragma once
#include <cstdint>
#include <vector>

namespace ostrel::absorb {

struct Run;

// The formed sparse equations by elimination step.  Step k eliminates
// position NEQ - k; rows are numbered the same way, so the rows of the
// dense positions NDENSE..1 are steps n..NEQ-1 (never eliminated here)
// and the data column is the last row.
struct StaticMatrix {
  int32_t n = 0;               // sparse steps (NEQ - NDENSE)
  int32_t rows = 0;            // all rows (NEQ)
  std::vector<int64_t> start;  // column k: entries start[k] .. start[k+1]-1
  std::vector<int32_t> row;    // rows below the diagonal (step numbers > k)
  std::vector<double> value;
  std::vector<double> diagonal;
  std::vector<uint8_t> excluded;  // by step: the equation's term code is negative
  std::vector<uint8_t> empty;     // by step: the row was never started (no diagonal either)
};

// The factor's layout from the elimination tree.
struct StaticLayout {
  std::vector<int32_t> parent;         // step -> its parent among the sparse steps, -1 for none
  std::vector<int64_t> upper_start;    // row i's formed elements left of the diagonal:
  std::vector<int32_t> upper;          //   the steps upper[upper_start[i] .. upper_start[i+1]-1]
  std::vector<int64_t> pattern_start;  // column k's rows below the diagonal, ascending:
  std::vector<int32_t> pattern;        //   pattern[pattern_start[k] .. pattern_start[k+1]-1]
  std::vector<int32_t> block_first;    // block b holds steps block_first[b] .. block_first[b+1]-1
  std::vector<int32_t> block_of;       // step -> block
  std::vector<int64_t> rows_start;     // block b's rows: its own steps, then the rows below
  std::vector<int32_t> block_rows;
  std::vector<int64_t> values_start;  // block b's values, row-major rows x columns

  int32_t blocks() const { return static_cast<int32_t>(block_first.size()) - 1; }
  int64_t factor_elements() const {  // of the factor rows: pattern and diagonal
    return static_cast<int64_t>(pattern.size()) + static_cast<int64_t>(parent.size());
  }
};

}  // namespace ostrel::absorb

namespace ostrel {

// The layout of the last static absorption of a run, reused while the
// formed rows keep their pattern (each iteration forms the same pattern
// in the same order with new values).
struct StaticFactorMemo {
  std::vector<int64_t> start;  // the formed pattern it was laid out for
  std::vector<int32_t> row;
  absorb::StaticLayout layout;
  std::vector<double> block_values;  // the numeric area of the blocks, reused
  int32_t refusals = 0;              // numeric attempts in a row that the linked path had to take over
};

}  // namespace ostrel

namespace ostrel::absorb {

// Reads the renumbered, repaired linked rows into `m`.  False when a row
// is one the linked path treats apart: dropped, not ending in its
// diagonal, or never started while another row holds its column.
bool read_static_matrix(const Run& r, StaticMatrix& m);

// The elimination tree, the patterns and the blocks of `m`.
void lay_out_factor(const StaticMatrix& m, StaticLayout& l);

// Absorbs the sparse positions over the static layout.  True when done
// (the factor rows, pivots and dense block written as the linked path
// would); false, with nothing written, when the linked path must run.
bool absorb_static_sparse(Run& r);

}  // namespace ostrel::absorb
