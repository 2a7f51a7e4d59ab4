// Readers of the matrix forms of G-inverse and relationship-matrix files.
//
// Each reader takes its lines or binary records through a source (so that
// files, tests and the fuzz target feed them alike), checks every count
// against the values that are allowed to be stored (the room, in 8-byte
// words) and against the bytes of each record, and returns the lower
// triangle of a symmetric matrix, or a failure that says what was met.
// No reader writes messages; getgiv reports what they return.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

// Where the lines or records come from: each call gives the next one and
// returns 0, fio::kIoEnd at the end, or another error number.
struct MatrixSource {
  std::function<int(std::string&)> line;
  std::function<int(std::vector<std::byte>&)> record;
};

// Why a reader stopped.
enum class MatrixFailure {
  kNone,
  kReading,     // a value that cannot be read, an element out of order, a bad record
  kSpace,       // the matrix needs more room than there is
  kShort,       // a dense matrix of stated order ended early
  kSparseRows,  // the stored values do not match the row list
};

// The matrix read: a packed lower triangle (`packed`, n(n+1)/2 values by
// rows) or, for a sparse G-inverse, stored rows: `values` in file order,
// `row_end[i]` (i = 0..n) the values stored up to and including row i
// (row_end[0] = 0), `columns` the column of each value.
struct MatrixRead {
  MatrixFailure failure = MatrixFailure::kNone;
  int64_t n = 0;
  bool sparse = false;
  std::vector<double> packed;
  std::vector<double> values;
  std::vector<int64_t> row_end;
  std::vector<int32_t> columns;
  int64_t zero_pivots = 0;                   // sparse: diagonals of magnitude below the tolerance
  std::vector<int64_t> zero_pivot_rows;      // sparse: their rows
  std::vector<int64_t> negative_pivot_rows;  // sparse: diagonals below minus the tolerance
  // What the reading error met.
  int64_t stored = 0;
  int64_t row = 0;
  int64_t read_row = 0;
  int64_t read_column = 0;
  double read_value = 0.0;
};

// Sparse triples of a G-inverse; the first triple (1, 1, first_value) has
// been read already.  `room` bounds the words the values and their lists
// take.
MatrixRead read_sparse_triples(MatrixSource& src, double first_value, double tolerance, int64_t room);

// Triples into a dense packed triangle (a relationship matrix given as
// triples); the first triple (1, 1, first_value) has been read already.
MatrixRead read_triples_dense(MatrixSource& src, double first_value, int64_t room);

// Dense rows, row i as i values each starting on a new line, to the end of
// the input.  Row 1 is given (`first_value`).
MatrixRead read_dense_rows(MatrixSource& src, double first_value, int64_t room);

// A dense matrix of stated order n: n(n+1)/2 values in free format from
// `first_line` on.
MatrixRead read_dense_order(MatrixSource& src, const std::string& first_line, int64_t n, int64_t room);

// Binary rows: one record per row i holding at least i 4-byte (single)
// or 8-byte reals, to the end of the input.
MatrixRead read_binary_rows(MatrixSource& src, bool single, int64_t room);

// The words a sparse matrix of order n with nz values takes: the values,
// then n row pointers and nz columns as 4-byte integers.
int64_t sparse_words(int64_t n, int64_t nz);

}  // namespace ostrel
