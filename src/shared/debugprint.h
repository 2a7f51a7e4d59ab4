// Debug printers of vectors and matrices, written to a channel when the
// debug flags ask for them.  Each takes a label of 10 characters (cut or
// blank-padded), the data and the channel.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel {

// The first value followed by the label, then values 2..91 at most as the
// rows 2..13 of a packed lower triangle, one row a line.
void q7vplt(std::string_view label, std::span<const double> values, int unit);

// A blank, the label, 2 blanks and six values, then seven values a line;
// at most 700 values.
void q7vpdpv(std::string_view label, std::span<const double> values, int unit);

// " Vector ", the label and five integers, then seven a line; at most 700.
void q7vpiv(std::string_view label, std::span<const int32_t> values, int unit);

// One stored value of a sparse row of the mixed-model equations.
struct SparseEntry {
  int64_t column = 0;
  double value = 0.0;
};

struct SparseRowView {
  int64_t row = 0;
  std::span<const SparseEntry> entries;
};

// The mixed-model equations as the printer sees them: the dense block as a
// packed lower triangle of order `dense_order`, then the sparse rows.  A
// row store adapts to this by filling the views.
struct EquationsView {
  int64_t dense_order = 0;
  std::span<const double> dense;  // packed_length(dense_order) values
  std::span<const SparseRowView> sparse_rows;
};

// The label, the dense triangle (every row up to 120 rows, else the first
// 28) and each sparse row as its number and (column, value) pairs, seven
// pairs a line.
void q7vpll(std::string_view label, const EquationsView& equations, int unit);

}  // namespace ostrel
