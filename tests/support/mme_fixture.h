// Building blocks of the tests of the mixed-model equations: a linked row
// store with its arrays, design rows in a small workspace, a structure
// table with hand-made result entries and special matrices, the work
// vectors of the forming routines, and the dense calculations the tests
// compare with (matrices, Kronecker products, Gauss-Jordan inverses and
// log-determinants) written here independently of the code under test.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "mme/formed_structures.h"
#include "mme/ginverse_blocks.h"
#include "mme/data_part.h"
#include "mme/row_store.h"
#include "model/design_rows.h"
#include "support/design_rows_fixture.h"
#include "shared/numbers.h"
#include "shared/workspace.h"

namespace ostrel::testing_support {

// ---------------------------------------------------------------------------
// Dense matrices (1-based, row-major).

struct Mat {
  int n = 0;
  int m = 0;
  std::vector<double> a;
  Mat() = default;
  Mat(int rows, int cols) : n(rows), m(cols), a(static_cast<std::size_t>(rows) * cols, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>(i - 1) * m + (j - 1)]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>(i - 1) * m + (j - 1)]; }
};

inline Mat identity(int n, double c = 1.0) {
  Mat r(n, n);
  for (int i = 1; i <= n; ++i) r(i, i) = c;
  return r;
}

inline Mat transpose(const Mat& x) {
  Mat r(x.m, x.n);
  for (int i = 1; i <= x.n; ++i)
    for (int j = 1; j <= x.m; ++j) r(j, i) = x(i, j);
  return r;
}

inline Mat multiply(const Mat& x, const Mat& y) {
  Mat r(x.n, y.m);
  for (int i = 1; i <= x.n; ++i)
    for (int k = 1; k <= x.m; ++k)
      for (int j = 1; j <= y.m; ++j) r(i, j) += x(i, k) * y(k, j);
  return r;
}

inline Mat add(const Mat& x, const Mat& y) {
  Mat r = x;
  for (std::size_t k = 0; k < r.a.size(); ++k) r.a[k] += y.a[k];
  return r;
}

inline Mat scaled(const Mat& x, double c) {
  Mat r = x;
  for (double& v : r.a) v *= c;
  return r;
}

// Kronecker product, the first factor varying slowest.
inline Mat kron(const Mat& x, const Mat& y) {
  Mat r(x.n * y.n, x.m * y.m);
  for (int i = 1; i <= x.n; ++i)
    for (int j = 1; j <= x.m; ++j)
      for (int k = 1; k <= y.n; ++k)
        for (int l = 1; l <= y.m; ++l) r((i - 1) * y.n + k, (j - 1) * y.m + l) = x(i, j) * y(k, l);
  return r;
}

// Gauss-Jordan inverse with partial pivoting; log|det| from the pivots.
inline Mat inverse(Mat x, double* logabsdet = nullptr) {
  const int n = x.n;
  Mat inv = identity(n);
  double ld = 0.0;
  for (int c = 1; c <= n; ++c) {
    int p = c;
    for (int i = c + 1; i <= n; ++i)
      if (std::fabs(x(i, c)) > std::fabs(x(p, c))) p = i;
    for (int j = 1; j <= n; ++j) {
      std::swap(x(c, j), x(p, j));
      std::swap(inv(c, j), inv(p, j));
    }
    const double d = x(c, c);
    ld += std::log(std::fabs(d));
    for (int j = 1; j <= n; ++j) {
      x(c, j) /= d;
      inv(c, j) /= d;
    }
    for (int i = 1; i <= n; ++i) {
      if (i == c) continue;
      const double f = x(i, c);
      for (int j = 1; j <= n; ++j) {
        x(i, j) -= f * x(c, j);
        inv(i, j) -= f * inv(c, j);
      }
    }
  }
  if (logabsdet != nullptr) *logabsdet = ld;
  return inv;
}

inline double logdet(const Mat& x) {
  double ld = 0.0;
  inverse(x, &ld);
  return ld;
}

// A symmetric positive definite matrix of order n from a fixed recipe:
// B B' + n I with B(i, j) = sin(seed + 3i + 7j).
inline Mat spd(int n, double seed) {
  Mat b(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) b(i, j) = std::sin(seed + 3.0 * i + 7.0 * j);
  return add(multiply(b, transpose(b)), identity(n, n));
}

inline std::vector<double> packed(const Mat& x) {
  std::vector<double> p;
  for (int i = 1; i <= x.n; ++i)
    for (int j = 1; j <= i; ++j) p.push_back(x(i, j));
  return p;
}

// Every element of `got` within 1e-10 x the largest magnitude of `want`:
// the forming adds the same products as the dense calculation, in another
// order, so only rounding separates them.
inline void expect_matrix_near(const Mat& got, const Mat& want, const char* what) {
  ASSERT_EQ(got.n, want.n) << what;
  ASSERT_EQ(got.m, want.m) << what;
  double scale = 0.0;
  for (double v : want.a) scale = std::max(scale, std::fabs(v));
  for (int i = 1; i <= want.n; ++i)
    for (int j = 1; j <= want.m; ++j)
      EXPECT_NEAR(got(i, j), want(i, j), 1e-10 * scale) << what << " element (" << i << ", " << j << ")";
}

// The substitution of folded equations: T maps the kept equations (those
// not folded, in ascending order) to themselves and each folded equation
// to sum lambda x its factor equations.  `folds` lists (folded equation,
// factor equation, lambda).
struct Fold {
  int folded = 0;
  int factor = 0;
  double lambda = 0.0;
};
inline Mat substitution_matrix(int neq, const std::vector<Fold>& folds, std::vector<int>& kept) {
  std::vector<bool> gone(static_cast<std::size_t>(neq) + 1, false);
  for (const Fold& f : folds) gone[static_cast<std::size_t>(f.folded)] = true;
  kept.clear();
  for (int e = 1; e <= neq; ++e)
    if (!gone[static_cast<std::size_t>(e)]) kept.push_back(e);
  Mat t(neq, static_cast<int>(kept.size()));
  for (std::size_t q = 0; q < kept.size(); ++q) t(kept[q], static_cast<int>(q) + 1) = 1.0;
  for (const Fold& f : folds) {
    const auto col = std::find(kept.begin(), kept.end(), f.factor) - kept.begin();
    t(f.folded, static_cast<int>(col) + 1) = f.lambda;
  }
  return t;
}

// The rows and columns `kept` of c.
inline Mat restricted(const Mat& c, const std::vector<int>& kept) {
  Mat r(static_cast<int>(kept.size()), static_cast<int>(kept.size()));
  for (int a = 1; a <= r.n; ++a)
    for (int b = 1; b <= r.n; ++b) r(a, b) = c(kept[a - 1], kept[b - 1]);
  return r;
}

// ---------------------------------------------------------------------------
// The linked row store.

struct StoreOwner {
  std::vector<double> val;
  std::vector<int32_t> ipair;
  RowStore s;

  StoreOwner(int32_t neq, int32_t ndense, int64_t maxlx) {
    const int64_t nt = packed_length(ndense);
    val.assign(static_cast<std::size_t>(nt + maxlx + 1), 0.0);
    ipair.assign(static_cast<std::size_t>(2 * maxlx + 1), 0);
    s.val = val;
    s.ipair = ipair;
    s.neq = neq;
    s.ndense = ndense;
    s.nt = nt;
    s.maxlx = maxlx;
    s.start_rows();
  }

  // The equations read back from the store as a full symmetric matrix:
  // the dense block and every linked row, walked from its head.
  Mat dense() const {
    Mat c(s.neq, s.neq);
    for (int i = 1; i <= s.ndense; ++i)
      for (int j = 1; j <= i; ++j) c(i, j) = c(j, i) = s.val[static_cast<std::size_t>(packed_index(i, j))];
    for (int32_t e = s.ndense + 1; e <= s.neq; ++e) {
      int last = 0;
      for (int64_t node = s.head(e); node > 0; node = s.next(node)) {
        const int32_t col = s.column(node);
        if (node != s.head(e)) {
          EXPECT_GT(col, last) << "row " << e << " not in ascending column order";
          EXPECT_LE(col, e) << "row " << e << " holds a column above its diagonal";
        }
        last = std::max(col, last);
        if (col >= 1) c(e, col) = c(col, e) = s.value(node);
      }
    }
    return c;
  }

  bool started(int32_t e) const { return s.is_dense(e) || s.next(s.head(e)) != -1; }
};

// ---------------------------------------------------------------------------
// Design rows in a small workspace.

struct DesignOwner : DesignRowsOwner {
  using DesignRowsOwner::DesignRowsOwner;

  // X with the data column in front: X(v, 1) the response, X(v, e) the
  // coefficient of equation e.
  Mat x() {
    Mat m(static_cast<int>(rows.row_count), rows.equation_count);
    for (int64_t v = 1; v <= rows.row_count; ++v) {
      DesignRow r = rows.row(v);
      m(static_cast<int>(v), 1) = r.response();
      for (const DesignEntry& d : r) m(static_cast<int>(v), d.equation) += d.value;
    }
    return m;
  }
};

// ---------------------------------------------------------------------------
// Structures with hand-made result entries, as the formation leaves them.

struct FormedOwner {
  std::vector<int32_t> words = std::vector<int32_t>(16 * 20, 0);
  int32_t count = 0;
  std::vector<ResultEntry> entries = std::vector<ResultEntry>(21);
  std::vector<double> values = std::vector<double>(1, 0.0);
  std::vector<double> logdets = std::vector<double>(21, 0.0);
  std::vector<int32_t> special_words = std::vector<int32_t>(5 * 10 + 1, 0);
  int32_t special_count = 0;
  std::vector<double> special_reals = std::vector<double>(1, 0.0);
  std::vector<int32_t> special_ints = std::vector<int32_t>(1, 0);

  StructureTable table() { return StructureTable(words, count); }
  StructureRecord record(int32_t s) { return table().record(s); }

  int32_t add_structure(int32_t order, int32_t form_class, int32_t first_parameter = 0, int32_t parameter_count = 0) {
    ++count;
    StructureRecord r = table().record(count);
    r.dimension() = order;
    r.form_class() = form_class;
    r.first_parameter() = first_parameter;
    r.parameter_count() = parameter_count;
    r.level_divisor() = 1;
    return count;
  }

  int64_t put(const std::vector<double>& v) {
    const int64_t p = static_cast<int64_t>(values.size());
    values.insert(values.end(), v.begin(), v.end());
    return p;
  }

  // gamma x identity (or gamma x a known matrix): entry (0, p, 0, p + 1)
  // with gamma at p and 1/gamma at p + 1; log det as given.
  void set_multiple(int32_t s, double gamma, double ld) {
    const int64_t p = put({gamma, 1.0 / gamma});
    entries[static_cast<std::size_t>(s)] = ResultEntry{{0, ScaleRef::none(), p, 0}, {0, ScaleRef::none(), p + 1, 0}};
    logdets[static_cast<std::size_t>(s)] = ld;
  }
  // V of any form: its inverse packed (code 9), log det V.
  void set_matrix(int32_t s, const Mat& v) {
    double ld = 0.0;
    const Mat vi = inverse(v, &ld);
    const int64_t p = put(packed(vi));
    entries[static_cast<std::size_t>(s)] = ResultEntry{{0, ScaleRef::none(), 0, 0}, {9, ScaleRef::none(), p, 0}};
    logdets[static_cast<std::size_t>(s)] = ld;
  }
  // DIAG: variances d; the inverse as code 8.
  void set_diagonal(int32_t s, const std::vector<double>& d) {
    std::vector<double> r;
    double ld = 0.0;
    for (double v : d) {
      r.push_back(1.0 / v);
      ld += std::log(v);
    }
    const int64_t pv = put(d);
    const int64_t pr = put(r);
    entries[static_cast<std::size_t>(s)] = ResultEntry{{8, ScaleRef::none(), pv, 0}, {8, ScaleRef::none(), pr, 0}};
    logdets[static_cast<std::size_t>(s)] = ld;
  }

  // A special matrix (G-inverse record): returns its number e.
  int32_t add_special(int32_t order, int32_t kind, const std::vector<double>& reals, const std::vector<int32_t>& ints,
                      int32_t fifth = 0) {
    ++special_count;
    SpecialMatrixEntry e = SpecialMatrixTable(special_words, special_count).entry(special_count);
    e.order() = order;
    e.kind() = kind;
    e.real_position() = static_cast<int32_t>(special_reals.size());
    e.integer_position() = ints.empty() ? 0 : static_cast<int32_t>(special_ints.size());
    e.fifth_word() = fifth;
    special_reals.insert(special_reals.end(), reals.begin(), reals.end());
    special_ints.insert(special_ints.end(), ints.begin(), ints.end());
    return special_count;
  }

  FormedStructures view() {
    return FormedStructures{
        table(),       entries,     values, logdets, SpecialMatrixTable(special_words, special_count),
        special_reals, special_ints};
  }
};

// A known matrix K (given whole) stored as sparse lower rows (kind 7): row
// pointers, then the columns; the values in the same order.
inline std::pair<std::vector<double>, std::vector<int32_t>> sparse_rows(const Mat& k) {
  std::vector<double> vals;
  std::vector<int32_t> starts;
  std::vector<int32_t> cols;
  for (int i = 1; i <= k.n; ++i) {
    starts.push_back(static_cast<int32_t>(vals.size()));
    for (int j = 1; j <= i; ++j)
      if (k(i, j) != 0.0 || j == i) {
        vals.push_back(k(i, j));
        cols.push_back(j);
      }
  }
  starts.insert(starts.end(), cols.begin(), cols.end());
  return {vals, starts};
}

// ---------------------------------------------------------------------------
// Work vectors of the forming routines, all of one generous size.

struct WorkOwner {
  int n;
  std::vector<double> d1, d2, d3, d4, d5, d6, d7, d8;
  std::vector<int32_t> i1, i2, i3, i4, i5, i6, i7, i8, i9;
  DataPartWork data;
  BlockWork blocks;
  XfaWork xfa;

  explicit WorkOwner(int size)
      : n(size + 1),
        d1(n),
        d2(n),
        d3(n),
        d4(n),
        d5(n),
        d6(n),
        d7(n),
        d8(n),
        i1(n),
        i2(n),
        i3(n),
        i4(n),
        i5(n),
        i6(n),
        i7(n),
        i8(n),
        i9(n) {
    const ProductWork product{d1, i1, i2, d2, i3};
    data = DataPartWork{d3, i4, i5, d4, product, ProductRow{i6, d5, 0}};
    blocks = BlockWork{product, ProductRow{i7, d6, 0}, ProductRow{i8, d7, 0}, ProductRow{i9, d8, 0}};
  }
};

}  // namespace ostrel::testing_support
