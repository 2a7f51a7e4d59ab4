// The row reader of the formed objects (q7vvrw) and the row of a sparse
// symmetric special matrix held as lower rows (q7vvar).
#include "varstruct/q7vvrw.h"

#include <cstdlib>

#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/q7vvrw_rows.h"

namespace ostrel {

namespace {

using row_reader::at;
using row_reader::RowWork;
using row_reader::unpack;

// Code ranges of the storage codes read here.
constexpr int64_t kLastSmallCode = 99;
constexpr int64_t kLastDiagonalUnit = 1000;
constexpr int64_t kLastPackedUnit = 5000;
constexpr int64_t kLastBandUnit = 5100;
constexpr int64_t kLastLowerUnit = 6000;

int32_t undefined(const RowWork& w) {
  q7verror(" Q7VVRW Undefined Scructure ", 3);
  return w.fail(row_error::kUndefined);
}

// Code 0 on a special-matrix structure: c times row r of entry e.
int32_t special_row(const RowWork& w, double c) {
  const SpecialMatrixEntry entry = w.ctx.specials.entry(-w.ctx.class_word);
  int32_t kind = entry.kind();
  int64_t first = entry.real_position();
  if (kind > 10) {
    kind -= 10;
    first += entry.order();
  }
  const auto& reals = w.ctx.special_reals;
  switch (kind) {
    case 7: {
      const int64_t ip = entry.integer_position();
      const auto ints = w.ctx.special_ints;
      q7vvar(w.row, w.r, w.n, reals.subspan(at(first - 1)), c, ints.subspan(at(ip - 1)), ints.subspan(at(ip + w.n - 1)),
             0, w.ctx.pointers);
      return 0;
    }
    case 8: w.put(w.r, c * reals[at(first + w.r - 1)]); return 0;
    case 9:
      for (int32_t j = 1; j <= w.n; ++j) w.put(j, c * reals[at(first + packed_index(w.r, j) - 1)]);
      return 0;
    default: w.put(w.r, c); return w.fail(row_error::kSpecialKind);
  }
}

// Code 2: symmetric Toeplitz with first row v; over a grouping of the rows
// (record word 9 = -e, entry e of kind 10) each group is its own Toeplitz
// block whose first row is held at the group's own rows.
void toeplitz_row(const RowWork& w) {
  const int32_t link = w.ctx.record.sub_structure_count();
  if (link < 0 && w.ctx.specials.entry(-link).kind() == special_kind::kSubSection) {
    const int64_t ip = w.ctx.specials.entry(-link).integer_position();
    const auto group = [&](int32_t row) { return w.ctx.special_ints[at(ip + 2 * row - 1)]; };
    const int32_t g = group(w.r);
    for (int32_t j = g; j <= w.n && group(j) == g; ++j) w.put(j, w.v(std::abs(w.r - j) + g));
    return;
  }
  for (int32_t j = 1; j <= w.n; ++j) w.put(j, w.v(std::abs(w.r - j) + 1));
}

// Codes 3-5: symmetric band of b sub-diagonals; sub-diagonal k holds
// element (i + k, i) at position kn - k(k - 1)/2 + i - 1 from the base.
void band_row(const RowWork& w, int32_t b) {
  const int64_t n = w.n;
  const auto sub = [&](int64_t k, int64_t i) { return w.x(w.base + k * n - k * (k - 1) / 2 + i - 1); };
  for (int32_t j = w.r - b; j <= w.r + b; ++j) {
    if (j < 1 || j > w.n) continue;
    if (j == w.r) w.put(j, w.v(j));
    else if (j < w.r) w.put(j, sub(w.r - j, j));
    else w.put(j, sub(j - w.r, w.r));
  }
}

// Code 8: a diagonal; with level divisor d above 1 the block matrix
// [0, I; I, -D] of D = diag(v(1 .. n/d)).
// The identity blocks of a two-block row [0, I; I, -M] (M of order
// m = n/d): puts the 1 of the row and returns 0 for a row of the upper
// block, which has nothing else; for a lower row returns its row of M.
int32_t two_block_identity(const RowWork& w, int32_t d) {
  const int32_t m = w.n / d;
  if (w.r <= m) {
    w.put(w.r + m, 1.0);
    return 0;
  }
  w.put(w.r - m, 1.0);
  return w.r - m;
}

void diagonal_row(const RowWork& w, int32_t d) {
  if (d <= 1) {
    w.put(w.r, w.v(w.r));
    return;
  }
  if (const int32_t i = two_block_identity(w, d); i > 0) w.put(w.r, -w.v(i));
}

// A distance structure whose points fall in independent blocks (record
// word 9 = -e, entry e of kind 6000 + s with a block count of 2 or more in
// the fourth word of its coordinate record): one packed triangle per
// block.  Row r of the point pairs from word 5 on holds r's block and the
// block's first row; the block table at the entry's fifth word its order
// and the packed offset.  False when the object is not blocked.
bool blocked_packed_row(const RowWork& w) {
  const int32_t link = w.ctx.record.sub_structure_count();
  if (link >= 0 || -link > w.ctx.specials.count()) return false;
  const SpecialMatrixEntry e = w.ctx.specials.entry(-link);
  if (e.kind() <= special_kind::kCoordinatesBase || e.kind() >= special_kind::kOwnBase) return false;
  const auto ints = w.ctx.special_ints;
  const int64_t ip = e.integer_position();
  if (ip < 1 || ints[at(ip + 3)] < 2) return false;
  const int32_t block = ints[at(ip + 4 + 2 * (w.r - 1))];
  const int32_t first = ints[at(ip + 5 + 2 * (w.r - 1))];
  const int64_t bp = e.fifth_word();
  const int32_t size = ints[at(bp + 2 * block - 2)];
  const int64_t offset = ints[at(bp + 2 * block - 1)];
  const int32_t i = w.r - first + 1;
  for (int32_t j = 1; j <= size; ++j) {
    const double v = w.packed(w.base + offset, i, j);
    if (v != 0.0) w.put(first + j - 1, v);
  }
  if (w.row.count == 0) w.put(w.r, 0.0);
  return true;
}

// Code 9: a packed matrix, its exact zeros left out; with level divisor d
// above 1 the block matrix [0, I; I, -M] of M of order n/d.
void packed_row(const RowWork& w, int32_t d) {
  if (d <= 1) {
    if (blocked_packed_row(w)) return;
    for (int32_t j = 1; j <= w.n; ++j) {
      const double e = w.m(w.r, j);
      if (e != 0.0) w.put(j, e);
    }
    if (w.row.count == 0) w.put(w.r, 0.0);
    return;
  }
  const int32_t i = two_block_identity(w, d);
  if (i == 0) return;
  const int32_t m = w.n / d;
  for (int32_t j = 1; j <= m; ++j) w.put(m + j, -w.m(i, j));
}

// Code 100 + j: the only non-zero element is (j, j): 1 without values,
// v(j)^2 with them (the reciprocal variance squared for DIAG).
int32_t diagonal_unit_row(const RowWork& w, int32_t j, int32_t d) {
  if (w.r != j) return 0;
  if (w.base == 0) {
    w.put(j, 1.0);
    if (d > 1) {
      q7verror(" Q7VVRW DERIV DIAG SING G", 3);
      return w.fail(row_error::kSingularDerivative);
    }
    return 0;
  }
  w.put(j, w.v(j) * w.v(j));
  return 0;
}

// Row r of M E M, E the symmetric unit pair of (a, b) (a = b: one element).
void unit_pair_sandwich(const RowWork& w, int64_t a, int64_t b) {
  for (int32_t j = 1; j <= w.n; ++j) {
    const double e = a == b ? w.m(w.r, a) * w.m(a, j) : w.m(w.r, a) * w.m(b, j) + w.m(w.r, b) * w.m(a, j);
    w.put(j, e);
  }
}

// The symmetric unit pair (a, b) itself.
void unit_pair(const RowWork& w, int64_t a, int64_t b) {
  if (w.r == a) w.put(static_cast<int32_t>(b), 1.0);
  else if (w.r == b) w.put(static_cast<int32_t>(a), 1.0);
}

// Code 1000 + k: the unit symmetric matrix of packed element k, or its
// sandwich between the packed inverse at the base.
void packed_unit_row(const RowWork& w, int64_t k) {
  int64_t a = 0, b = 0;
  unpack(k, a, b);
  if (w.base == 0) unit_pair(w, a, b);
  else unit_pair_sandwich(w, a, b);
}

// Code 5000 + t: ones on the t-th sub- and super-diagonal, or their
// sandwich between the packed inverse at the base.
void band_unit_row(const RowWork& w, int32_t t) {
  if (w.base == 0) {
    if (w.r - t >= 1) w.put(w.r - t, 1.0);
    if (w.r + t <= w.n) w.put(w.r + t, 1.0);
    return;
  }
  for (int32_t j = 1; j <= w.n; ++j) {
    double e = 0.0;
    for (int32_t i = 1; i + t <= w.n; ++i) e += w.m(w.r, i) * w.m(i + t, j) + w.m(w.r, i + t) * w.m(i, j);
    w.put(j, e);
  }
}

// Code 5100 + k: the strictly lower pair (i, j) numbered as packed element
// k of order n - 1 (its row plus one is i).
void lower_unit_row(const RowWork& w, int64_t k) {
  int64_t a = 0, b = 0;
  unpack(k, a, b);
  if (w.base == 0) unit_pair(w, a + 1, b);
  else unit_pair_sandwich(w, a + 1, b);
}

// The row by storage code.  Returns 0, or 1 with the error word set.
int32_t row_by_code(const RowWork& w, int64_t code, int32_t d) {
  if (code == storage_code::kNoDerivative) {
    w.put(w.r, 0.0);
    return 0;
  }
  if (code >= 0 && (code <= kLastSmallCode || code == storage_code::kDiagonalUnitBase) && w.base == 0) {
    w.put(w.r, 1.0);
    return 0;
  }
  if (code == storage_code::kIdentityMultiple) {
    const double c = w.v(1);
    if (w.ctx.class_word < 0) return special_row(w, c);
    w.put(w.r, c);
    return 0;
  }
  if (code == 1) return w.fail(row_error::kUndefined);
  if (code == storage_code::kToeplitz) {
    toeplitz_row(w);
    return 0;
  }
  if (code >= storage_code::kBand1 && code <= storage_code::kBand3) {
    band_row(w, static_cast<int32_t>(code - 2));
    return 0;
  }
  if (code == 6) return w.fail(row_error::kCodeSix);
  if (code == storage_code::kDiagonal) {
    diagonal_row(w, d);
    return 0;
  }
  if (code == storage_code::kPacked) {
    packed_row(w, d);
    return 0;
  }
  if (code == 7 || (code >= 10 && code <= storage_code::kDiagonalUnitBase)) return undefined(w);
  if (code <= kLastDiagonalUnit)
    return diagonal_unit_row(w, static_cast<int32_t>(code - storage_code::kDiagonalUnitBase), d);
  if (code <= kLastPackedUnit) {
    packed_unit_row(w, code - storage_code::kPackedUnitBase);
    return 0;
  }
  if (code <= kLastBandUnit) {
    band_unit_row(w, static_cast<int32_t>(code - storage_code::kBandUnitBase));
    return 0;
  }
  if (code <= kLastLowerUnit) {
    lower_unit_row(w, code - kLastBandUnit);
    return 0;
  }
  return row_reader::factor_row(w, code);
}

// Scaling by a diagonal d on both sides, or its derivative with respect
// to the variance of row g (h = +g on first objects, -g on second ones).
void scale_by_vector(const RowWork& w, int64_t p, int32_t h) {
  const auto d = [&](int32_t i) { return w.x(p + i - 1); };
  const int32_t r = w.r;
  const auto& cols = w.row.columns;
  auto& vals = w.row.values;
  for (int32_t k = 1; k <= w.row.count; ++k) {
    const int32_t j = cols[at(k)];
    double& e = vals[at(j)];
    if (h == 0) e *= d(r) * d(j);
    else if (h == r) {
      if (j != r) e = 0.5 * e * d(j) / d(r);
    } else if (h == -r) e = 0.5 * e * d(r) * d(r) * d(r) * d(j);
    else if (h > 0) e = j == h ? 0.5 * e * d(r) / d(h) : 0.0;
    else e = j == -h ? 0.5 * e * d(r) * d(-h) * d(-h) * d(-h) : 0.0;
  }
  if (h == -r) {
    for (int32_t k = 1; k <= w.row.count; ++k) {
      if (cols[at(k)] == r) vals[at(r)] *= 2.0;
    }
  }
}

// Scaling by one value c (sigma^2 or its reciprocal): the object times c,
// the derivative with respect to sigma^2 unscaled (first objects, h > 0) or
// times c^2 (second objects, h < 0).
void scale_by_value(const RowWork& w, int64_t p, int32_t h) {
  const double c = w.x(p);
  double f = 1.0;
  if (h == 0 || (w.n > 2 && h == w.n - 1)) f = c;
  else if (h < 0) f = c * c;
  else return;
  for (int32_t k = 1; k <= w.row.count; ++k) w.row.values[at(w.row.columns[at(k)])] *= f;
}

bool factor_element_code(int64_t code) { return code > kLastLowerUnit && code <= 10000; }

}  // namespace

int32_t q7vvrw(RowBuffer& row, int64_t& t, int32_t n, const FormedObject& object, const RowContext& ctx, int32_t h,
               int32_t& error) {
  const int32_t r = static_cast<int32_t>(t % n) + 1;
  t /= n;
  row.count = 0;
  const RowWork w{object, row, ctx, n, r, std::abs(object.position), error};
  const int32_t d = ctx.record.level_divisor();
  if (row_by_code(w, object.code, d) != 0) return 1;
  if (factor_element_code(object.code)) return 0;
  if (object.scale.kind == ScaleKind::kVector) scale_by_vector(w, object.scale.position, h);
  else if (object.scale.kind == ScaleKind::kSingle) scale_by_value(w, object.scale.position, h);
  return 0;
}

void q7vvar(RowBuffer& row, int32_t i, int32_t n, std::span<const double> elements, double c,
            std::span<const int32_t> rstart, std::span<const int32_t> col, int32_t mode, std::span<int32_t> pointers) {
  row.count = 0;
  const auto put = [&](int32_t j, double v) {
    row.values[at(j)] = v;
    row.columns[at(++row.count)] = j;
  };
  // The stored lower part of row i, up to its diagonal.
  for (int64_t k = rstart[at(i)] + 1;; ++k) {
    const int32_t j = col[at(k)];
    put(j, elements[at(k)] * c);
    if (j >= i) break;
  }
  if (mode != 0) return;
  // The upper part: element (j, i) of each later row j, found by moving
  // row j's pointer past its columns below i.
  if (i == 1) {
    for (int32_t k = 1; k <= n; ++k) pointers[at(k)] = rstart[at(k)] + 1;
  }
  for (int32_t j = i + 1; j <= n; ++j) {
    int32_t& p = pointers[at(j)];
    while (col[at(p)] < i) ++p;
    if (col[at(p)] == i) put(j, elements[at(p)] * c);
  }
}

}  // namespace ostrel
