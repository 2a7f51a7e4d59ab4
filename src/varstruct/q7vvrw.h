// Rows of the formed objects of the structure formation.  The equation,
// working-variate and score routines never expand a structure's matrix,
// inverse or derivative whole: they ask for it one row at a time, in
// increasing row order, and get the row's values by column with the list
// of the columns that carry values.
//
// Every vector is 1-based ([0] unused).  The object is a FormedObject of a
// result entry (result_entry.h): its storage code, its typed scale (none,
// one value, or a diagonal of n values on both sides; the kind decides,
// never the position), the position of its values in the real work area
// (negative on the second object of the factor codes) and, for the factor
// codes, their extra word.  No global block is read; the one message is
// put on the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "varstruct/result_entry.h"
#include "varstruct/special_matrix.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// Failure codes of the row reader.
namespace row_error {
constexpr int32_t kSingularDerivative = 108;  // code 100 + j without values, level divisor above 1
constexpr int32_t kCodeSix = 115;             // storage code 6
constexpr int32_t kSpecialKind = 116;         // code 0 on a special matrix of another kind
constexpr int32_t kUndefined = 119;           // code 1, 7, 10-100 with values, or a code not formed
}  // namespace row_error

// One row: values(j) for each listed column j = columns(1 .. count).  Only
// the listed places are written, so the caller clears `values` before each
// call.  Both spans need n + 1 cells.
struct RowBuffer {
  std::span<double> values;
  std::span<int32_t> columns;
  int32_t count = 0;
};

// What stays the same over the rows of one object.
struct RowContext {
  std::span<const double> work;  // real work area
  StructureRecord record;        // words 9 and 15 are read
  int32_t class_word = 0;        // form class; -e: the matrix is special entry e
  SpecialMatrixTable specials{{}, 0};
  std::span<const double> special_reals;
  std::span<const int32_t> special_ints;
  std::span<int32_t> pointers;  // n cells kept by the caller for kind 7 rows
};

// Row r = (t mod n) + 1 of the object of order n; t becomes t div n.
// `h` selects the object (0) or its derivative with respect to the
// variance of row g of a scale vector (+g on first objects, -g on second
// objects); on a single-value scale a positive h (other than n - 1 when n
// is above 2) gives the object unscaled and a negative h multiplies it by
// the square of the value.  Returns 0, or 1 with `error` set (108, 115,
// 116 or 119).
int32_t q7vvrw(RowBuffer& row, int64_t& t, int32_t n, const FormedObject& object, const RowContext& ctx, int32_t h,
               int32_t& error);

// Row i of the sparse symmetric matrix of order n held as lower rows:
// rstart(i) elements are stored ahead of row i, col(k) is the column of
// element k, each row ends with its diagonal; values(col) = element x c.
// Mode 0 completes the row from the later rows through `pointers`, which
// row 1 sets up (rows must come in increasing order from row 1); any other
// mode gives the lower part only.
void q7vvar(RowBuffer& row, int32_t i, int32_t n, std::span<const double> elements, double c,
            std::span<const int32_t> rstart, std::span<const int32_t> col, int32_t mode, std::span<int32_t> pointers);

}  // namespace ostrel
