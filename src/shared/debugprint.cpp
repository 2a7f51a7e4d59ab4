/*
 * Prints labelled vectors, packed triangles and equation rows to a channel through fio::write. The
 * functions share no state, so they can be called in any order. What each prints is bounded by the
 * length of the spans it is given, and for the vectors and the dense triangle by a fixed count as
 * well. In the formats that have a colon, output stops there once the values run out, and the part
 * after the slash lays out the continuation lines.
 */
#include "shared/debugprint.h"

#include <algorithm>
#include <vector>

#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

constexpr std::size_t kTriangleValues = 91;  // a packed triangle of order 13
constexpr std::size_t kVectorValues = 700;
constexpr int64_t kAllDenseRows = 120;  // up to this order every row is shown
// Rows shown once the order passes kAllDenseRows: order 120 prints 120 rows, order 121 only 28.
constexpr int64_t kFewDenseRows = 28;

// The label as a 10-character field.
FixedText<10> label10(std::string_view label) { return FixedText<10>(label); }

}  // namespace

void q7vplt(std::string_view label, std::span<const double> values, int unit) {
  const std::size_t n = std::min(values.size(), kTriangleValues);
  const FixedText<10> lab = label10(label);
  if (n == 0) {
    fio::write(unit, "(13X,A)", lab.trimmed());
    return;
  }
  fio::write(unit, "(E13.6,A)", values[0], lab.trimmed());
  // Row k of the triangle holds values k(k-1)/2+1 .. k(k+1)/2.
  for (std::size_t k = 2;; ++k) {
    const std::size_t first = k * (k - 1) / 2;  // 0-based start of row k
    if (first >= n) break;
    // The last row may be partial: with n = 5, row 3 starts at 3 and prints 2 values.
    const std::size_t count = std::min(k, n - first);
    fio::write(unit, "(13E13.6)", values.subspan(first, count));
  }
}

void q7vpdpv(std::string_view label, std::span<const double> values, int unit) {
  const std::size_t n = std::min(values.size(), kVectorValues);
  fio::write(unit, "(1X,A10,2X,6G12.5:/(7G12.5))", label10(label), values.first(n));
}

void q7vpiv(std::string_view label, std::span<const int32_t> values, int unit) {
  const std::size_t n = std::min(values.size(), kVectorValues);
  fio::write(unit, "(' Vector ',A10,5I10:/(7I10))", label10(label), values.first(n));
}

void q7vpll(std::string_view label, const EquationsView& eq, int unit) {
  fio::write(unit, "(1X,A)", label10(label).trimmed());

  const int64_t shown = eq.dense_order <= kAllDenseRows ? eq.dense_order : kFewDenseRows;
  const auto available = static_cast<int64_t>(eq.dense.size());
  for (int64_t k = 1; k <= shown; ++k) {
    const int64_t first = packed_length(k - 1);  // 0-based start of row k
    if (first >= available) break;               // never read past the values given
    const int64_t count = std::min(k, available - first);
    fio::write(unit, "(I6,7G12.5:/(6X,7G12.5))", k,
               eq.dense.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
  }

  for (const SparseRowView& r : eq.sparse_rows) {
    // Columns and values alternate in one flat list because the format takes them in turn as I4
    // and G12.5.
    std::vector<fio::Item> pairs;
    pairs.reserve(2 * r.entries.size());
    for (const SparseEntry& e : r.entries) {
      pairs.push_back(fio::Item::integer(e.column));
      pairs.push_back(fio::Item::real(e.value));
    }
    fio::write(unit, "(I6,7(I4,G12.5):/(6X,7(I4,G12.5)))", r.row, pairs);
  }
}

}  // namespace ostrel
