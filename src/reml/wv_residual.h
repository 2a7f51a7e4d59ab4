// Working variates of variance structures: for every variance parameter
// theta of a direct product G_1 x ... x G_m of structures, the vector
// (dG/dtheta) G^-1 s of a given vector s (the residuals of a block of data
// records, or the predicted effects of a random term), inserted column by
// column into one working-variate row per element of s.
//
// A vector of the product has L = n_1 ... n_m elements, the first
// structure's index varying slowest.  Along structure j, with outer count
// o = n_1 ... n_(j-1) and inner count c = n_(j+1) ... n_m, element
// (a, r, b) (0-based) lies at a n_j c + r c + b + 1 of the 1-based vector.
//
// Also here: the small row services of the residual pass (insert one
// value, the fitted value of a design row, a design row times the
// equation-level rows).
//
// Every vector is 1-based ([0] unused).  Global blocks: none; the one
// Error goes to the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "mme/formed_structures.h"
#include "mme/data_part.h"
#include "reml/value_nodes.h"
#include "varstruct/result_entry.h"
#include "shared/span1.h"

namespace ostrel {

// Error words of the working-variate routines.
namespace wv_error {
constexpr int32_t kNoRoom = 6;          // the node list is full
constexpr int32_t kXfaNotAtEnd = 2015;  // XFA factor fill without an XFA end
constexpr int32_t kMultivariateNoParameters = 2111;
}  // namespace wv_error

// Inserts `value` at `column` of the row headed by node `head`: an empty
// head takes it in place; an existing column is added to; a smaller column
// than a node's is written into that node after its content moved to a new
// node.  The capacity is not tested (the caller tests room).  A cursor
// above 0 starts the walk when its column is not above `column` and is
// left at the node that now holds the column; a cursor of 0 is never used.
void q7vwvs(const ValueNodes& nodes, int64_t& count, int64_t& cursor, int64_t head, int32_t column, double value);

// Sum of coefficient(i) vector(equation(i)) over i = start + 1, ... while
// equation(i) > 1, stopping (with the partial sum) at the first equation
// above n.
double q7vybr(Span1<const double> coefficients, Span1<const int32_t> equations, Span1<const double> vector, int32_t n,
              int64_t start);

// For each design entry i = start + 1, ... while equation(i) > 1: the
// source row headed by node equation(i) (skipped when empty) times
// coefficient(i) is inserted into the target row `head` (q7vwvs with the
// same cursor).
void q7vwvz(const ValueNodes& target, int64_t head, int64_t& cursor, int64_t& count, Span1<const double> coefficients,
            Span1<const int32_t> equations, const ValueNodes& source, int64_t start);

// The row reader's buffers for one structure of order up to n: values and
// columns of n + 1 cells, and the pointer vector (n + 1 cells).
struct WvRowWork {
  Span1<double> values;
  Span1<int32_t> columns;
  std::span<int32_t> pointers;
};

// The matrix D of order d that q7vwvp multiplies with: an object of
// structure `structure` read with derivative number max(derivative, 0).
struct AlongStructure {
  const FormedStructures* formed = nullptr;
  int32_t structure = 0;
  FormedObject object;
  int32_t derivative = 0;
  int32_t form_class = 0;      // a multiple of the identity is applied directly when this is >= 0
  double diagonal_fill = 1.0;  // replaces a diagonal element that is exactly 0
};

// Y := (I_e x D x I_c) X, X and Y of c d e elements.  Returns 0, or 1 when
// the row reader failed (error word set).
int32_t q7vwvp(Span1<const double> x, int64_t c, int32_t d, int64_t e, Span1<double> y, const AlongStructure& along,
               WvRowWork& work, int32_t& error);

// The target of the working variates: node rows row_offset + 1 ...
// row_offset + L of `nodes`, new nodes from `count`, at most `capacity`.
struct WvTarget {
  ValueNodes nodes;
  int64_t row_offset = 0;
  int64_t count = 0;  // in/out
  int64_t capacity = 0;
};

// Direct insertion of the working variates of a DIAG, US, CHOL or
// identity-like structure from e (G^-1 already applied), laid out as
// (o, d, c).  With `block` the elements are negated and only the rows
// d/2 .. d - 1 take part.  Returns 0, or 1 with error word 6 when the node
// list has no room.
struct DirectInsertion {
  WvTarget* target = nullptr;
  int32_t first_column = 0;  // the column of the structure's first parameter
  int64_t c = 1;
  int32_t d = 1;
  int64_t o = 1;
  Span1<double> e;
  int32_t form_class = 0;
  Span1<const double> values;  // structure values (CHOL: the factor, packed by rows)
  int64_t matrix_position = 0;
  bool block = false;
};
int32_t q7vwvu(const DirectInsertion& a, int32_t& error);

// The arguments of q7vwvr.
struct ProductVariates {
  const FormedStructures* formed = nullptr;
  WvTarget* target = nullptr;
  int64_t length = 0;  // L
  int32_t first_structure = 0;
  int32_t count = 1;                         // m
  Span1<const double> input;                 // s, 1..L
  bool xfa_flag = false;                     // the XFA end fill of the other structures
  Span1<const double> gamma;                 // parameter values
  ResultEntries parameter_entries;           // by parameter: the first object is dG/dtheta
  Span1<const int32_t> column_of;            // working-variate column by parameter
  int32_t xfa_position = -1;                 // -1: no XFA treatment; else the XFA structure's place (0-based)
  int32_t mode = 0;                          // >= 1: the multivariate residual method
  MultivariateRows* multivariate = nullptr;  // mode >= 1: the section's rows
  int64_t first_record = 0;                  // mode >= 1: records before the block
  int64_t band_record = 0;                   // mode >= 1: records before the block in a stored band
  WvRowWork row;                             // for the largest order
  Span1<double> e;                           // 1..L
  Span1<double> f;                           // 1..L
};

// The working variates of every parameter of the product (dense method,
// mode < 1) or of a multivariate residual block (mode >= 1).  Returns 0, or
// 1 with the error word set (6 no room, 2015, 2111, or the row reader's).
int32_t q7vwvr(ProductVariates& a, int32_t& error);

}  // namespace ostrel
