// The inverse row store: the sparse lower triangle of a pedigree inverse
// kept as one singly linked list of nodes per row, and its packed form.
//
// Node k (1-based) has a column, a next link (0 or below ends the row) and
// a value.  Node r, r = 1..n, is the head of row r and never moves; new
// nodes are taken at counter + 1.  Row r holds the elements (r, c), c <= r,
// in ascending column order; its head is created as the diagonal, so the
// diagonal is always the last node of the row.  An element (i, j) lives in
// row max(i, j) at column min(i, j).
//
// None of these routines reads or writes a global block.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Status words of the inverse builders besides 0 (success) and the number
// of the entry that stopped a build.
constexpr int32_t kAinvWorkspace = 6;    // the store or a work area is too small
constexpr int32_t kAinvOrderError = 99;  // a parent does not precede its offspring

// A view over the caller's node areas (workspace areas in the program).
struct InverseRowStore {
  // 1-based pairs: column of node k at [2k-1], next link at [2k]; [0] unused.
  std::span<int32_t> nodes;
  // Value of node k at [k]; [0] unused.
  std::span<double> values;
  // Most nodes the store may hold; must not exceed what both spans hold.
  int64_t capacity = 0;
  // Number of the last node in use.
  int64_t counter = 0;

  int32_t& column(int64_t k) { return nodes[2 * k - 1]; }
  int32_t& link(int64_t k) { return nodes[2 * k]; }
  double& value(int64_t k) { return values[k]; }
  int32_t column(int64_t k) const { return nodes[2 * k - 1]; }
  int32_t link(int64_t k) const { return nodes[2 * k]; }
  double value(int64_t k) const { return values[k]; }
  // Capacity clipped to what the spans hold and 4-byte links can reach.
  int64_t room() const;
};

// Makes node r the head of an empty row r: column r, link 0, value v.
void start_row(InverseRowStore& store, int32_t r, double v);

// q7vaia: adds v at (max(i, j), min(i, j)).  A new node is checked against
// the capacity before it is taken: returns 0, or kAinvWorkspace with the
// store unchanged when it has no room for the node.
int32_t q7vaia(InverseRowStore& store, int32_t i, int32_t j, double v);

// q7vllin: adds the contributions of entry i with first parent s and second
// parent d (0 or below: unknown; both must precede i), parent coefficients
// coef[0] for s and coef[1] for d, and alpha = 1/D(i).  Row i starts afresh
// as its diagonal alpha.  flag: for s = d > 0, 1 adds alpha (c1 + c2)^2 at
// (s, s) and -alpha (c1 + c2) at (i, s); any other flag alpha and -alpha.
// Returns 0, or kAinvWorkspace as soon as a node would pass the capacity
// (the contributions of i are then incomplete).
int32_t q7vllin(InverseRowStore& store, int32_t i, int32_t s, int32_t d, const double (&coef)[2], double alpha,
                int32_t flag);

// The off-row-head elements that entry i with parents s and d (0 or below:
// unknown), coefficients coef and weight alpha adds, in q7vllin's order,
// each through add(row or column, row or column, value), which returns a
// status; stops at the first non-zero status and returns it.  The diagonal
// alpha at (i, i) is the caller's.
template <class Add>
int32_t for_each_contribution(int32_t i, int32_t s, int32_t d, const double (&coef)[2], double alpha, int32_t flag,
                              Add&& add) {
  const double c1 = coef[0];
  const double c2 = coef[1];
  const double a = alpha;
  int32_t status = 0;
  auto put = [&](int32_t r, int32_t c, double v) {
    if (status == 0) status = add(r, c, v);
  };
  if (s > 0 && d == s) {
    const double c12 = flag == 1 ? c1 + c2 : 1.0;
    put(s, s, a * c12 * c12);
    put(i, s, -a * c12);
  } else if (s > 0 && d > 0) {
    put(s, s, a * c1 * c1);
    put(d, d, a * c2 * c2);
    put(d, s, a * c1 * c2);
    put(i, s, -a * c1);
    put(i, d, -a * c2);
  } else if (s > 0) {
    put(s, s, a * c1 * c1);
    put(i, s, -a * c1);
  } else if (d > 0) {
    put(d, d, a * c2 * c2);
    put(i, d, -a * c2);
  }
  return status;
}

// Parent coefficients of the plain autosomal pedigree.
constexpr double kHalfAndHalf[2] = {0.5, 0.5};

// Arguments of q7vaip.
struct PackArgs {
  int32_t n = 0;  // rows 1..n of the store are packed
  // mode: odd copies the values to packed_values, 2 or 3 the index to
  // packed_index (the readers pass 3).
  int32_t mode = 3;
  // Out, 1-based: the values row by row, columns ascending, diagonal last;
  // needs store.counter + 1 elements when the mode asks for it.
  std::span<double> packed_values;
  // Out, 1-based: [r], r = 1..n, the number of values before row r, then
  // [n + t] the column of value t; needs n + store.counter + 1 elements.
  std::span<int32_t> packed_index;
  // In, 1-based: x(k); out: F(k) = x(k) - c, results below 1e-9 set to 0
  // (c = 1 turns the builders' 1 + F into F; c = 0 cleans F itself).
  // Either may be empty to skip this step.
  std::span<const double> x;
  std::span<double> f;
  double c = 0.0;
  int32_t screen = 6;  // channel of the "AINVOR" line (0: none)
};

// q7vaip: packs rows 1..n of the store and cleans the inbreeding values.
// Returns 0, or kAinvWorkspace (nothing written) when an output span is
// too small or a row runs past the store.  A row whose last column is not
// its own number gives the "AINVOR" line on the screen; packing goes on.
int32_t q7vaip(const InverseRowStore& store, const PackArgs& args);

}  // namespace ostrel
