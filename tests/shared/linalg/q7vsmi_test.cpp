// Packed symmetric inverses.
//
// Reference figures come from computations written in this file that share
// nothing with the code under test:
//  - gauss_jordan: dense Gauss-Jordan inversion with partial (row) pivoting
//    on the full square matrix, which also gives log|det| as the sum of the
//    logs of its pivots;
//  - jacobi_eigenvalues: cyclic Jacobi rotations, whose eigenvalue signs
//    give the number of negative pivots of any L D L' factorisation
//    (Sylvester's law of inertia);
//  - small cases worked by hand (the working is in the comments).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "shared/interrupt.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

// ---------------------------------------------------------------------------
// Dense helpers (row-major n x n).

using Dense = std::vector<double>;

double& at(Dense& m, int n, int i, int j) { return m[(i - 1) * n + (j - 1)]; }
double at(const Dense& m, int n, int i, int j) { return m[(i - 1) * n + (j - 1)]; }

Dense unpack(const double* p, int n) {
  Dense m(n * n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) at(m, n, i, j) = p[packed_index(i, j) - 1];
  return m;
}

std::vector<double> pack(const Dense& m, int n) {
  std::vector<double> p(packed_length(n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) p[packed_index(i, j) - 1] = at(m, n, i, j);
  return p;
}

Dense multiply(const Dense& x, const Dense& y, int n) {
  Dense z(n * n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k)
      for (int j = 1; j <= n; ++j) at(z, n, i, j) += at(x, n, i, k) * at(y, n, k, j);
  return z;
}

// Sub-matrix on the given (1-based) rows and columns.
Dense submatrix(const Dense& m, int n, const std::vector<int>& rows) {
  const int r = static_cast<int>(rows.size());
  Dense s(r * r);
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= r; ++j) at(s, r, i, j) = at(m, n, rows[i - 1], rows[j - 1]);
  return s;
}

// Gauss-Jordan inversion with partial pivoting.  Returns false when a pivot
// is below 1e-12 of the largest element.
bool gauss_jordan(Dense m, int n, Dense& inv, double& logabsdet) {
  inv.assign(n * n, 0.0);
  for (int i = 1; i <= n; ++i) at(inv, n, i, i) = 1.0;
  double scale = 0.0;
  for (double v : m) scale = std::max(scale, std::fabs(v));
  logabsdet = 0.0;
  for (int c = 1; c <= n; ++c) {
    int piv = c;
    for (int i = c + 1; i <= n; ++i)
      if (std::fabs(at(m, n, i, c)) > std::fabs(at(m, n, piv, c))) piv = i;
    const double p = at(m, n, piv, c);
    if (!(std::fabs(p) > 1e-12 * scale)) return false;
    for (int j = 1; j <= n; ++j) {
      std::swap(at(m, n, c, j), at(m, n, piv, j));
      std::swap(at(inv, n, c, j), at(inv, n, piv, j));
    }
    logabsdet += std::log(std::fabs(p));
    for (int j = 1; j <= n; ++j) {
      at(m, n, c, j) /= p;
      at(inv, n, c, j) /= p;
    }
    for (int i = 1; i <= n; ++i) {
      if (i == c) continue;
      const double f = at(m, n, i, c);
      for (int j = 1; j <= n; ++j) {
        at(m, n, i, j) -= f * at(m, n, c, j);
        at(inv, n, i, j) -= f * at(inv, n, c, j);
      }
    }
  }
  return true;
}

// Eigenvalues of a symmetric matrix by cyclic Jacobi rotations.
std::vector<double> jacobi_eigenvalues(Dense m, int n) {
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j < i; ++j) off += at(m, n, i, j) * at(m, n, i, j);
    if (off < 1e-26) break;
    for (int p = 1; p <= n; ++p) {
      for (int q = p + 1; q <= n; ++q) {
        const double apq = at(m, n, p, q);
        if (apq == 0.0) continue;
        const double theta = (at(m, n, q, q) - at(m, n, p, p)) / (2.0 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 1; k <= n; ++k) {  // columns p, q
          const double mkp = at(m, n, k, p), mkq = at(m, n, k, q);
          at(m, n, k, p) = c * mkp - s * mkq;
          at(m, n, k, q) = s * mkp + c * mkq;
        }
        for (int k = 1; k <= n; ++k) {  // rows p, q
          const double mpk = at(m, n, p, k), mqk = at(m, n, q, k);
          at(m, n, p, k) = c * mpk - s * mqk;
          at(m, n, q, k) = s * mpk + c * mqk;
        }
      }
    }
  }
  std::vector<double> ev(n);
  for (int i = 1; i <= n; ++i) ev[i - 1] = at(m, n, i, i);
  return ev;
}

int count_negative(const std::vector<double>& ev) {
  return static_cast<int>(std::count_if(ev.begin(), ev.end(), [](double v) { return v < 0; }));
}

void expect_dense_near(const Dense& got, const Dense& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double scale = 1.0;
  for (double v : want) scale = std::max(scale, std::fabs(v));
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol * scale) << what << " element " << k;
}

// ---------------------------------------------------------------------------
// Running the kernels inside a larger array: a few cells before the matrix
// (base offset), a gap, the scratch at the work offset, and guard cells
// after each region that must come back untouched.

constexpr double kGuard = 12345.678;
constexpr int kBase = 3;  // cells a(1..3) precede the matrix

struct VsmiRun {
  int n_in = 0;
  std::vector<double> array;
  int64_t w = 0;
  double logdet = -999;
  std::vector<int32_t> order, list;
  int32_t mode = 0, n = 0, nneg = -999;

  double packed(int64_t k) const { return array[kBase + k - 1]; }
  Dense matrix(int order_n) const { return unpack(array.data() + kBase, order_n); }
  double scratch(int64_t c) const { return array[w + c - 1]; }
};

constexpr int32_t kUnset = -55;

VsmiRun run_vsmi(const std::vector<double>& packed, int n, int32_t mode) {
  VsmiRun run;
  run.n_in = n;
  const int64_t len = packed_length(n);
  const int64_t scratch = std::max<int64_t>({2 * n - 1, static_cast<int64_t>(n) * n / 4 + 1, 1});
  // layout: [guard x kBase][matrix][guard x 2][scratch][guard x 2]
  run.array.assign(kBase + len + 2 + scratch + 2, kGuard);
  std::copy(packed.begin(), packed.end(), run.array.begin() + kBase);
  run.w = kBase + len + 2;
  run.order.assign(n + 1, kUnset);
  run.list.assign(n + 1, kUnset);
  run.mode = mode;
  run.n = n;
  q7vsmi(run.array.data(), kBase, run.w, run.logdet, run.order.data(), run.list.data(), run.mode, run.n, run.nneg);
  for (int k = 0; k < kBase; ++k) EXPECT_EQ(run.array[k], kGuard);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(run.array[kBase + len + k], kGuard);
    EXPECT_EQ(run.array[run.w + scratch + k], kGuard);
  }
  EXPECT_EQ(run.order[n], kUnset);
  EXPECT_EQ(run.list[n], kUnset);
  return run;
}

std::vector<double> random_symmetric(std::mt19937& rng, int n, bool zero_some_diagonals) {
  Dense m(n * n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      const double v = static_cast<double>(static_cast<int>(rng() % 13) - 6) / 2.0;
      at(m, n, i, j) = at(m, n, j, i) = v;
    }
  if (zero_some_diagonals)
    for (int i = 1; i <= n; ++i)
      if (rng() % 3 == 0) at(m, n, i, i) = 0.0;
  return pack(m, n);
}

// B B' + I: positive definite.
std::vector<double> random_positive_definite(std::mt19937& rng, int n) {
  Dense b(n * n), a(n * n, 0.0);
  for (double& v : b) v = static_cast<double>(static_cast<int>(rng() % 11) - 5) / 3.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      for (int k = 1; k <= n; ++k) at(a, n, i, j) += at(b, n, i, k) * at(b, n, j, k);
      if (i == j) at(a, n, i, j) += 1.0;
    }
  return pack(a, n);
}

// B S B' with B n x r of small integers and S = diag(+-1): rank r at most,
// indefinite when S has minus signs.
std::vector<double> random_low_rank(std::mt19937& rng, int n, int r, bool indefinite) {
  Dense a(n * n, 0.0);
  std::vector<double> b(n * r), s(r, 1.0);
  for (double& v : b) v = static_cast<double>(static_cast<int>(rng() % 7) - 3);
  if (indefinite)
    for (int k = 0; k < r; k += 2) s[k] = -1.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 0; k < r; ++k) at(a, n, i, j) += b[(i - 1) * r + k] * s[k] * b[(j - 1) * r + k];
  return pack(a, n);
}

int negatives_of(int32_t nneg) { return nneg < 0 ? -nneg - 1 : nneg; }

void check_generalised_inverse(const std::vector<double>& a, int n, int rank, const VsmiRun& run, const char* what);

// ---------------------------------------------------------------------------
// q7vsmp

TEST(Q7vsmi, InterchangeMatchesDensePermutation) {
  std::mt19937 rng(5u);
  const int n = 6;
  const std::vector<double> packed = random_symmetric(rng, n, false);
  const Dense dense = unpack(packed.data(), n);
  for (auto [p, q] : {std::pair{1, 6}, {2, 4}, {4, 2}, {3, 4}, {5, 6}, {1, 2}, {3, 3}}) {
    std::vector<double> a(packed.size() + 4, kGuard);
    std::copy(packed.begin(), packed.end(), a.begin() + 2);
    q7vsmp(a.data(), 2, p, q, n);
    std::vector<int> perm(n);
    for (int i = 0; i < n; ++i) perm[i] = i + 1;
    std::swap(perm[p - 1], perm[q - 1]);
    EXPECT_EQ(unpack(a.data() + 2, n), submatrix(dense, n, perm)) << p << "," << q;
    EXPECT_EQ(a[0], kGuard);
    EXPECT_EQ(a[1], kGuard);
    EXPECT_EQ(a[a.size() - 1], kGuard);
    EXPECT_EQ(a[a.size() - 2], kGuard);
  }
}

// ---------------------------------------------------------------------------
// q7vsmi: small cases worked by hand.

TEST(Q7vsmi, TwoByTwoNeedsInterchange) {
  // Rows (0), (1, 1): the first pivot 0 fails, row 2 (diagonal 1) is
  // brought up, giving [[1,1],[1,0]]: pivots 1 and 0 - 1*1 = -1.
  // Inverse of [[0,1],[1,1]] is [[-1,1],[1,0]]; det = -1 so logdet = 0.
  VsmiRun run = run_vsmi({0, 1, 1}, 2, 0);
  EXPECT_EQ(run.mode, 0);
  EXPECT_EQ(run.n, 2);
  EXPECT_EQ(run.nneg, -2);
  EXPECT_DOUBLE_EQ(run.logdet, 0.0);
  EXPECT_DOUBLE_EQ(run.packed(1), -1.0);
  EXPECT_DOUBLE_EQ(run.packed(2), 1.0);
  EXPECT_DOUBLE_EQ(run.packed(3), 0.0);
  EXPECT_EQ(run.order[0], 1);
  EXPECT_EQ(run.order[1], 2);
  EXPECT_EQ(run.list[0], 2);  // pivot order before the reordering
  EXPECT_EQ(run.list[1], 1);
}

TEST(Q7vsmi, SingularThreeByThree) {
  // Rows (2), (1, 1), (0, 0, 0): pivots 2 and 1 - 0.5 = 0.5, the third is 0
  // with no replacement.  Inverse of [[2,1],[1,1]] = [[1,-1],[-1,2]];
  // logdet = log(2 x 0.5) = 0; row 3 is zero so its coefficients are (0, 0).
  const std::vector<double> a = {2, 1, 1, 0, 0, 0};
  {
    VsmiRun run = run_vsmi(a, 3, kVsmiInputOrder);
    EXPECT_EQ(run.mode, 1);
    EXPECT_EQ(run.n, 3);
    EXPECT_EQ(run.nneg, 0);
    EXPECT_DOUBLE_EQ(run.logdet, 0.0);
    const std::vector<double> want = {1, -1, 2, 0, 0, 0};
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(run.packed(k), want[k - 1]) << k;
    EXPECT_EQ(run.list[0], 3);
    EXPECT_EQ(run.list[1], 1);
    EXPECT_EQ(run.list[2], 2);
    EXPECT_EQ(run.scratch(1), 0.0);
    EXPECT_EQ(run.scratch(2), 0.0);
    EXPECT_EQ(run.order, (std::vector<int32_t>{1, 2, 3, kUnset}));
  }
  {
    VsmiRun run = run_vsmi(a, 3, 0);
    EXPECT_EQ(run.mode, 1);
    EXPECT_EQ(run.n, 2);
    const std::vector<double> want = {1, -1, 2, 0, 0, 0};
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(run.packed(k), want[k - 1]) << k;
  }
}

TEST(Q7vsmi, DependentRowIsSingularDespiteLargeDiagonal) {
  // Rows (1), (1, 1): second pivot 1 - 1 = 0 and no row is left to try, so
  // r = 1, S = 1.  Row 2 equals row 1 x 1: coefficient block (1).
  VsmiRun run = run_vsmi({1, 1, 1}, 2, 0);
  EXPECT_EQ(run.mode, 1);
  EXPECT_EQ(run.n, 1);
  EXPECT_EQ(run.nneg, 0);
  EXPECT_DOUBLE_EQ(run.logdet, 0.0);
  EXPECT_DOUBLE_EQ(run.packed(1), 1.0);
  EXPECT_EQ(run.packed(2), 0.0);
  EXPECT_EQ(run.packed(3), 0.0);
  EXPECT_EQ(run.list[0], 2);
  EXPECT_EQ(run.list[1], 1);
  EXPECT_DOUBLE_EQ(run.scratch(1), 1.0);
}

TEST(Q7vsmi, LaterCandidateTriedWhenFirstReplacementFails) {
  // A = rows (1), (1,1), (1,1,1), (2,3,4,9); row 3 = 2 x row 2 - row 1.
  // By hand: position 2 pivot 1 - 1 = 0 fails; row 3 is brought up
  // (order 1,3,2,4) and fails the same way; row 4 is brought up next
  // (order 1,4,2,3): L = 2, pivot 9 - 4 = 5.  Position 3 (input row 2):
  // L = (1, 1/5), pivot 1 - 1 - 1/5 = -0.2.  Position 4 (input row 3):
  // L = (1, 0.4, 2), pivot 1 - 1 - 0.8 + 0.8 = 0, no row left: singular.
  // r = 3, S = 1, one negative pivot after interchanges: nneg = -2.
  const std::vector<double> a = {1, 1, 1, 1, 1, 1, 2, 3, 4, 9};
  VsmiRun f = run_vsmi(a, 4, kVsmiFactors);
  EXPECT_EQ(f.mode, 1);
  EXPECT_EQ(f.n, 3);
  EXPECT_EQ(f.nneg, -2);
  EXPECT_EQ(f.order, (std::vector<int32_t>{1, 4, 2, 3, kUnset}));
  EXPECT_NEAR(f.packed(packed_index(2, 2)), 5.0, 1e-12);
  EXPECT_NEAR(f.packed(packed_index(3, 3)), -0.2, 1e-12);
  EXPECT_NEAR(f.logdet, std::log(5.0 * 0.2), 1e-12);

  // Plain mode: the singular input row 3 expressed through the pivot rows
  // (input rows 1, 4, 2) is (-1, 0, 2).
  VsmiRun p = run_vsmi(a, 4, 0);
  EXPECT_EQ(p.mode, 1);
  EXPECT_EQ(p.n, 3);
  EXPECT_EQ(p.list, (std::vector<int32_t>{3, 1, 4, 2, kUnset}));
  EXPECT_NEAR(p.scratch(1), -1.0, 1e-10);
  EXPECT_NEAR(p.scratch(2), 0.0, 1e-10);
  EXPECT_NEAR(p.scratch(3), 2.0, 1e-10);
  EXPECT_EQ(p.order, (std::vector<int32_t>{1, 2, 4, 3, kUnset}));
  check_generalised_inverse(a, 4, 3, p, "two failed candidates");
}

TEST(Q7vsmi, NoPivotAboveToleranceLeavesMatrixUnchanged) {
  // Every diagonal is at most t = 1e-7 (none lies in (1e-7, 1), so dmin
  // stays 1): r = 0, S = 3, nothing changed, list not set.  The second
  // matrix is regular (det = 20 - 2.5e-7 by cofactors), but only diagonal
  // pivots are used, so it is reported singular all the same.
  for (const std::vector<double>& a : {std::vector<double>(6, 0.0), std::vector<double>{0, 5, 0, 1, 2, 1e-8}}) {
    for (int32_t mode : {0, kVsmiInputOrder, kVsmiFactorInverse, kVsmiFactors}) {
      VsmiRun run = run_vsmi(a, 3, mode);
      EXPECT_EQ(run.mode, 3);
      EXPECT_EQ(run.n, mode == kVsmiInputOrder ? 3 : 0);
      EXPECT_EQ(run.nneg, 0);
      EXPECT_EQ(run.logdet, 0.0);
      for (int k = 1; k <= 6; ++k) EXPECT_EQ(run.packed(k), a[k - 1]);
      EXPECT_EQ(run.order, (std::vector<int32_t>{1, 2, 3, kUnset}));
      EXPECT_EQ(run.list, (std::vector<int32_t>(4, kUnset)));
    }
  }
}

TEST(Q7vsmi, RelativeTolerance) {
  // t = 1e-7 x dmin, dmin the smallest |diagonal| in (1e-7, 1), else 1.
  // Each case: a 2 x 2 matrix (packed), the expected number of singular
  // rows and, when regular, the expected logdet (by hand: the pivots are
  // a11 and a22 - a21^2/a11).
  struct Case {
    const char* what;
    std::vector<double> a;
    int singular;
  };
  const std::vector<Case> cases = {
      // diagonals 1e6: t = 1e-7; second pivot (1e6 + 5e-8) - 1e6 ~ 5e-8 fails.
      {"large diagonals, pivot 5e-8", {1e6, 1e6, 1e6 + 5e-8}, 1},
      // ... while a second pivot ~ 3e-7 passes.
      {"large diagonals, pivot 3e-7", {1e6, 1e6, 1e6 + 3e-7}, 0},
      // smallest diagonal 1e-5: t = 1e-12, so a pivot of 1e-10 passes ...
      {"small diagonal 1e-5", {1e-5, 0, 1e-10}, 0},
      // ... but with diagonals 1 and 1e-10, t = 1e-7 and it fails.
      {"unit diagonal", {1, 0, 1e-10}, 1},
      // a pivot equal to t is not above it.
      {"pivot equal to t", {1, 0, 1e-7}, 1},
      // dmin uses magnitudes: |-1e-3| gives t = 1e-10, pivot 1e-9 passes.
      {"negative small diagonal", {-1e-3, 0, 1e-9}, 0},
  };
  for (const Case& c : cases) {
    VsmiRun run = run_vsmi(c.a, 2, 0);
    EXPECT_EQ(run.mode, c.singular) << c.what;
    EXPECT_EQ(run.n, 2 - c.singular) << c.what;
    if (c.singular == 0) {
      const double p1 = c.a[0], p2 = c.a[2] - c.a[1] * c.a[1] / c.a[0];
      EXPECT_NEAR(run.logdet, std::log(std::fabs(p1 * p2)), 1e-6) << c.what;
    }
  }
}

// ---------------------------------------------------------------------------
// q7vsmi against the dense references.

TEST(Q7vsmi, PositiveDefiniteMatchesDenseInverse) {
  std::mt19937 rng(1234u);
  for (int n = 1; n <= 10; ++n) {
    for (int rep = 0; rep < 4; ++rep) {
      const std::vector<double> a = random_positive_definite(rng, n);
      Dense inv;
      double logabsdet;
      ASSERT_TRUE(gauss_jordan(unpack(a.data(), n), n, inv, logabsdet));
      VsmiRun run = run_vsmi(a, n, rep % 2 == 0 ? 0 : kVsmiInputOrder);
      EXPECT_EQ(run.mode, 0);
      EXPECT_EQ(run.n, n);
      EXPECT_EQ(run.nneg, 0);
      EXPECT_NEAR(run.logdet, logabsdet, 1e-9 * std::max(1.0, std::fabs(logabsdet)));
      for (int k = 1; k <= n; ++k) EXPECT_EQ(run.order[k - 1], k);
      expect_dense_near(run.matrix(n), inv, 1e-10, "positive definite");
    }
  }
}

TEST(Q7vsmi, IndefiniteMatchesDenseInverseAndInertia) {
  // Random symmetric matrices with half-integer entries, some with zero
  // diagonals so that interchanges are needed.  The number of negative
  // pivots must equal the number of negative eigenvalues; the inverse and
  // log|det| must equal Gauss-Jordan's.
  std::mt19937 rng(777u);
  int tested = 0, with_interchange = 0, blocked = 0;
  for (int n = 1; n <= 12; ++n) {
    for (int rep = 0; rep < 12; ++rep) {
      const std::vector<double> a = random_symmetric(rng, n, rep % 2 == 1);
      const Dense dense = unpack(a.data(), n);
      Dense inv;
      double logabsdet;
      if (!gauss_jordan(dense, n, inv, logabsdet)) continue;
      // Keep to comfortably regular matrices: smallest |eigenvalue| > 1e-3.
      const std::vector<double> ev = jacobi_eigenvalues(dense, n);
      if (std::any_of(ev.begin(), ev.end(), [](double v) { return std::fabs(v) < 1e-3; })) continue;
      VsmiRun run = run_vsmi(a, n, 0);
      if (run.mode != 0) {
        // Only single pivots from the diagonal are used: a regular matrix
        // whose remaining diagonals all vanish (such as [[0,1],[1,0]]) is
        // reported singular by design.  Such draws are counted, not compared.
        ++blocked;
        continue;
      }
      EXPECT_EQ(run.n, n);
      EXPECT_EQ(negatives_of(run.nneg), count_negative(ev)) << "n=" << n << " rep=" << rep;
      EXPECT_NEAR(run.logdet, logabsdet, 1e-8 * std::max(1.0, std::fabs(logabsdet)));
      expect_dense_near(run.matrix(n), inv, 1e-8, "indefinite");
      for (int k = 1; k <= n; ++k) EXPECT_EQ(run.order[k - 1], k);
      ++tested;
      if (run.nneg < 0) ++with_interchange;
    }
  }
  EXPECT_GT(tested, 60);
  EXPECT_GT(with_interchange, 10);  // the interchange path was exercised
  EXPECT_LT(blocked, tested / 4);
}

// Checks a generalised-inverse result G (n x n, input order, zero rows and
// columns at the singular rows) of the rank-deficient A.
void check_generalised_inverse(const std::vector<double>& a, int n, int rank, const VsmiRun& run, const char* what) {
  const Dense dense = unpack(a.data(), n);
  const int s = n - rank;
  ASSERT_EQ(run.mode, s) << what;
  std::vector<int> singular(run.list.begin(), run.list.begin() + s);
  std::vector<int> pivot_rows(run.list.begin() + s, run.list.begin() + n);  // pivot order
  std::vector<int> regular = pivot_rows;
  std::sort(regular.begin(), regular.end());
  std::vector<int> all(singular);
  all.insert(all.end(), regular.begin(), regular.end());
  std::sort(all.begin(), all.end());
  for (int k = 1; k <= n; ++k) ASSERT_EQ(all[k - 1], k) << what << ": list is not a permutation";

  // Regular block: Gauss-Jordan inverse of A on the regular rows.
  Dense inv;
  double logabsdet;
  ASSERT_TRUE(gauss_jordan(submatrix(dense, n, regular), rank, inv, logabsdet)) << what;
  EXPECT_NEAR(run.logdet, logabsdet, 1e-8 * std::max(1.0, std::fabs(logabsdet))) << what;

  Dense g(n * n, 0.0);  // G in input order
  if (run.n == n) {
    g = run.matrix(n);
    for (int q : singular)
      for (int j = 1; j <= n; ++j) {
        EXPECT_EQ(at(g, n, q, j), 0.0) << what << " row " << q;
      }
  } else {
    // Plain mode: the regular part only, rows in ascending input index,
    // zeros beyond position r.
    ASSERT_EQ(run.n, rank) << what;
    const Dense gr = run.matrix(rank);
    for (int k = packed_length(rank) + 1; k <= packed_length(n); ++k) EXPECT_EQ(run.packed(k), 0.0) << what;
    for (int k = 1; k <= rank; ++k) EXPECT_EQ(run.order[k - 1], regular[k - 1]) << what;
    for (int i = 1; i <= rank; ++i)
      for (int j = 1; j <= rank; ++j) at(g, n, regular[i - 1], regular[j - 1]) = at(gr, rank, i, j);
  }
  expect_dense_near(submatrix(g, n, regular), inv, 1e-8, what);
  // A G A = A over the whole matrix (A has rank r, so the regular block's
  // inverse is a generalised inverse of A).
  expect_dense_near(multiply(multiply(dense, g, n), dense, n), dense, 1e-8, what);

  // Coefficient blocks: singular row q = sum_j c_j x (pivot row j) of A.
  for (int si = 1; si <= s; ++si) {
    const int q = singular[si - 1];
    for (int col = 1; col <= n; ++col) {
      double combo = 0.0;
      for (int j = 1; j <= rank; ++j)
        combo += run.scratch(static_cast<int64_t>(si - 1) * rank + j) * at(dense, n, pivot_rows[j - 1], col);
      EXPECT_NEAR(combo, at(dense, n, q, col), 1e-8 * 100) << what << " singular row " << q << " col " << col;
    }
  }
}

TEST(Q7vsmi, SingularMatchesDenseReference) {
  std::mt19937 rng(4321u);
  int tested = 0;
  for (int n = 2; n <= 9; ++n) {
    for (int r = 1; r < n; ++r) {
      for (int rep = 0; rep < 2; ++rep) {
        const bool indefinite = rep == 1;
        const std::vector<double> a = random_low_rank(rng, n, r, indefinite);
        // The reference rank from the eigenvalues (B may be rank-deficient).
        const std::vector<double> ev = jacobi_eigenvalues(unpack(a.data(), n), n);
        const int rank =
            static_cast<int>(std::count_if(ev.begin(), ev.end(), [](double v) { return std::fabs(v) > 1e-6; }));
        if (rank == 0) continue;
        for (int32_t mode : {0, kVsmiInputOrder}) {
          VsmiRun run = run_vsmi(a, n, mode);
          check_generalised_inverse(a, n, rank, run, mode == 0 ? "plain" : "input order");
          const int neg_ev = static_cast<int>(std::count_if(ev.begin(), ev.end(), [](double v) { return v < -1e-6; }));
          EXPECT_EQ(negatives_of(run.nneg), neg_ev);
          ++tested;
        }
      }
    }
  }
  EXPECT_GT(tested, 100);
}

// ---------------------------------------------------------------------------
// q7vsmi factor modes.

TEST(Q7vsmi, FactorModesReproducePivotedMatrix) {
  std::mt19937 rng(99u);
  std::vector<std::pair<std::vector<double>, int>> cases = {
      {{0, 1, 1}, 2},                         // interchange needed
      {{0, 2, 0, 1, 3, 4, 0, 1, 1, 0}, 4},    // zero leading diagonals
      {{2, 1, 1, 0, 0, 0}, 3},                // singular last row
      {random_low_rank(rng, 6, 3, true), 6},  // singular, indefinite
      {random_symmetric(rng, 7, true), 7},
      {random_positive_definite(rng, 5), 5},
  };
  for (const auto& [a, n] : cases) {
    const Dense dense = unpack(a.data(), n);
    VsmiRun f = run_vsmi(a, n, kVsmiFactors);
    VsmiRun x = run_vsmi(a, n, kVsmiFactorInverse);
    const int r = f.n;
    const int s = f.mode;
    ASSERT_EQ(r + s, n);
    EXPECT_EQ(x.n, r);
    EXPECT_EQ(x.mode, s);
    EXPECT_EQ(x.nneg, f.nneg);
    EXPECT_EQ(x.order, f.order);
    EXPECT_EQ(f.list, (std::vector<int32_t>(n + 1, kUnset)));  // not set in -98
    for (int k = 1; k <= r; ++k) EXPECT_EQ(x.list[s + k - 1], x.order[k - 1]);

    // L D L' = P A P' on positions 1..r (P A P'(k, l) = A(order(k), order(l))).
    auto l_of = [&](int i, int j) { return i == j ? 1.0 : (j < i ? f.packed(packed_index(i, j)) : 0.0); };
    double logdet = 0.0;
    int neg = 0;
    for (int i = 1; i <= r; ++i) {
      const double d = f.packed(packed_index(i, i));
      logdet += std::log(std::fabs(d));
      neg += d < 0;
    }
    EXPECT_NEAR(f.logdet, logdet, 1e-12);
    EXPECT_EQ(negatives_of(f.nneg), neg);
    for (int i = 1; i <= r; ++i)
      for (int j = 1; j <= i; ++j) {
        double v = 0.0;
        for (int k = 1; k <= j; ++k) v += l_of(i, k) * f.packed(packed_index(k, k)) * l_of(j, k);
        EXPECT_NEAR(v, at(dense, n, f.order[i - 1], f.order[j - 1]), 1e-9 * 10) << i << "," << j;
      }
    // Singular rows keep their values on entry (pivoted).
    for (int i = r + 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j)
        EXPECT_EQ(f.packed(packed_index(i, j)), at(dense, n, f.order[i - 1], f.order[j - 1]));

    // -99: 1/d on the diagonal and X = L^-1 below: X L = I.
    auto x_of = [&](int i, int j) { return i == j ? 1.0 : (j < i ? x.packed(packed_index(i, j)) : 0.0); };
    for (int i = 1; i <= r; ++i) {
      EXPECT_NEAR(x.packed(packed_index(i, i)), 1.0 / f.packed(packed_index(i, i)), 1e-12);
      for (int j = 1; j < i; ++j) {
        double v = 0.0;
        for (int k = j; k <= i; ++k) v += x_of(i, k) * l_of(k, j);
        EXPECT_NEAR(v, 0.0, 1e-9) << i << "," << j;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// q7vsmige

struct GeRun {
  std::vector<double> array;
  double logdet = -999;
  std::vector<int32_t> list;
  int32_t s = -1, nneg = -1;
  Dense matrix(int n) const { return unpack(array.data() + kBase, n); }
};

GeRun run_vsmige(const std::vector<double>& packed, int n) {
  GeRun run;
  const int64_t len = packed_length(n);
  const int64_t scratch = std::max(2 * n - 1, 1);
  run.array.assign(kBase + len + 2 + scratch + 2, kGuard);
  std::copy(packed.begin(), packed.end(), run.array.begin() + kBase);
  const int64_t w = kBase + len + 2;
  run.list.assign(n + 1, kUnset);
  q7vsmige(run.array.data(), kBase, w, run.logdet, run.list.data(), run.s, n, run.nneg);
  for (int k = 0; k < kBase; ++k) EXPECT_EQ(run.array[k], kGuard);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(run.array[kBase + len + k], kGuard);
    EXPECT_EQ(run.array[w + scratch + k], kGuard);
  }
  EXPECT_EQ(run.list[run.s + run.nneg], kUnset);
  return run;
}

TEST(Q7vsmige, RegularMatchesDenseInverse) {
  // The pivots of the bottom-up elimination are Schur complements,
  // d(k) = det(A[k..n, k..n]) / det(A[k+1..n, k+1..n]); by the inertia
  // additivity their signs give the signs of the eigenvalues, so the
  // negative count must equal the number of negative eigenvalues.
  std::mt19937 rng(2468u);
  int tested = 0;
  for (int n = 1; n <= 10; ++n) {
    for (int rep = 0; rep < 8; ++rep) {
      const std::vector<double> a = rep < 3 ? random_positive_definite(rng, n) : random_symmetric(rng, n, false);
      const Dense dense = unpack(a.data(), n);
      Dense inv;
      double logabsdet;
      if (!gauss_jordan(dense, n, inv, logabsdet)) continue;
      const std::vector<double> ev = jacobi_eigenvalues(dense, n);
      if (std::any_of(ev.begin(), ev.end(), [](double v) { return std::fabs(v) < 1e-3; })) continue;
      GeRun run = run_vsmige(a, n);
      if (run.s != 0) continue;  // a leading Schur complement vanished: not this test's concern
      EXPECT_EQ(run.nneg, count_negative(ev));
      EXPECT_NEAR(run.logdet, logabsdet, 1e-8 * std::max(1.0, std::fabs(logabsdet)));
      expect_dense_near(run.matrix(n), inv, 1e-8, "q7vsmige regular");
      // list holds -k for the negative pivots, rows met from n down to 1.
      for (int k = 1; k < run.nneg; ++k) EXPECT_GT(-run.list[k - 1], -run.list[k]) << "descending rows";
      for (int k = 0; k < run.nneg; ++k) EXPECT_LT(run.list[k], 0);
      ++tested;
    }
  }
  EXPECT_GT(tested, 50);
}

TEST(Q7vsmige, ZeroRowInTheMiddle) {
  // 4 x 4 positive definite with row and column 2 zero: list (+2), S = 1,
  // row/column 2 of the result zero, the rest the Gauss-Jordan inverse of
  // the remaining 3 x 3 matrix.
  std::mt19937 rng(13u);
  const std::vector<double> pd = random_positive_definite(rng, 4);
  Dense dense = unpack(pd.data(), 4);
  for (int j = 1; j <= 4; ++j) at(dense, 4, 2, j) = at(dense, 4, j, 2) = 0.0;
  GeRun run = run_vsmige(pack(dense, 4), 4);
  EXPECT_EQ(run.s, 1);
  EXPECT_EQ(run.nneg, 0);
  EXPECT_EQ(run.list[0], 2);
  const Dense g = run.matrix(4);
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(at(g, 4, 2, j), 0.0);
  Dense inv;
  double logabsdet;
  ASSERT_TRUE(gauss_jordan(submatrix(dense, 4, {1, 3, 4}), 3, inv, logabsdet));
  expect_dense_near(submatrix(g, 4, {1, 3, 4}), inv, 1e-10, "zero row");
  EXPECT_NEAR(run.logdet, logabsdet, 1e-10);
}

TEST(Q7vsmige, PerRowToleranceAndListOrder) {
  // By hand.  Tolerances t(k) = max(1e-10 |a(k,k)|, 1e-12).
  struct Case {
    const char* what;
    std::vector<double> a;  // packed 2 x 2 or diagonal 4 x 4
    int n;
    std::vector<int32_t> list;
    int s, nneg;
    std::vector<double> inverse;  // packed
    double logdet;
  };
  const std::vector<Case> cases = {
      // Large and tiny diagonal: each row judged against its own diagonal,
      // so 1e-11 (t = 1e-12) is regular next to 1e10 (t = 1).
      {"large and tiny", {1e-11, 0, 1e10}, 2, {}, 0, 0, {1e11, 0, 1e-10}, std::log(1e-11) + std::log(1e10)},
      // A pivot equal to its tolerance is kept: exactly at the floor 1e-12,
      // positive and negative.
      {"at floor", {1e-12, 0, 1}, 2, {}, 0, 0, {1e12, 0, 1}, std::log(1e-12)},
      {"at floor, negative", {-1e-12, 0, 1}, 2, {-1}, 0, 1, {-1e12, 0, 1}, std::log(1e-12)},
      // Below the floor 1e-12: singular.
      {"below floor", {1e-13, 0, 1}, 2, {1}, 1, 0, {0, 0, 1}, 0.0},
      // Row 2 first: d = 1 + 1e-12; row 1 reduces to 1 - 1/(1 + 1e-12)
      // ~ 1e-12 < t(1) = 1e-10: singular, though its own diagonal is 1.
      {"dependent row", {1, 1, 1 + 1e-12}, 2, {1}, 1, 0, {0, 0, 1 / (1 + 1e-12)}, std::log(1 + 1e-12)},
      // diag(-1, 0, 2, -3): rows met 4 (negative), 3, 2 (singular), 1 (negative).
      {"mixed list",
       {-1, 0, 0, 0, 0, 2, 0, 0, 0, -3},
       4,
       {-4, 2, -1},
       1,
       2,
       {-1, 0, 0, 0, 0, 0.5, 0, 0, 0, -1.0 / 3},
       std::log(3.0) + std::log(2.0)},
  };
  for (const Case& c : cases) {
    GeRun run = run_vsmige(c.a, c.n);
    EXPECT_EQ(run.s, c.s) << c.what;
    EXPECT_EQ(run.nneg, c.nneg) << c.what;
    EXPECT_EQ(std::vector<int32_t>(run.list.begin(), run.list.begin() + c.s + c.nneg), c.list) << c.what;
    EXPECT_NEAR(run.logdet, c.logdet, 1e-9) << c.what;
    for (size_t k = 0; k < c.inverse.size(); ++k)
      EXPECT_NEAR(run.array[kBase + k], c.inverse[k], 1e-12 * std::max(1.0, std::fabs(c.inverse[k])))
          << c.what << " " << k;
  }
}

// An interrupt signal that is pending when an inverse of some hundreds of
// rows starts is acted on inside it, through the program's interrupt
// action, instead of after the whole inverse.  Each routine runs in a
// child process (a raised flag stays raised for the rest of a process)
// whose action ends it with status 42; a routine that never looks for the
// signal returns, and the child then exits with 0.
[[noreturn]] void end_interrupted(int) { ::_exit(42); }

void raise_interrupt() {
  ::signal(SIGTERM, SIG_DFL);
  install_interrupt_handlers(end_interrupted);
  ::raise(SIGTERM);
}

TEST(Q7vsmiDeathTest, PendingInterruptEndsALargeInverse) {
  constexpr int n = 200;
  std::mt19937 rng(31u);
  const std::vector<double> a = random_positive_definite(rng, n);
  EXPECT_EXIT(
      {
        raise_interrupt();
        run_vsmi(a, n, 0);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(42), "")
      << "q7vsmi";
  EXPECT_EXIT(
      {
        raise_interrupt();
        run_vsmige(a, n);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(42), "")
      << "q7vsmige";
}

}  // namespace
}  // namespace ostrel
