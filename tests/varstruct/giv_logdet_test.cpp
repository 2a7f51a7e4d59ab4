// Log-determinants of supplied GIV and GRM matrices.
//
// Reference figures:
//  - the log|det| of the Gauss-Jordan elimination with partial pivoting in
//    support/dense_reference.h, on the full matrix expanded in the test;
//  - for relationship inverses built by the tabular rules from a random
//    pedigree (parents unrelated and not inbred), the closed form
//    log det A^-1 = sum of log alpha_i, alpha_i = 1, 4/3 or 2 for an
//    animal with no, one or two known parents (A = T D T', D_ii = 1/alpha_i);
//  - small cases worked by hand (working in the comments).
#include "varstruct/giv_logdet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "shared/blocks/q7vxer.h"
#include "shared/messages.h"
#include "support/block_start.h"
#include "support/dense_reference.h"
#include "support/fatal_stop.h"

namespace ostrel {
namespace {

using testing_support::DenseMatrix;

// A matrix as stored rows: the non-zero lower-triangle elements of each
// row and its diagonal (stored even when 0).
struct RowStore {
  std::vector<double> values{0.0};
  std::vector<int32_t> before{0};
  std::vector<int32_t> columns{0};
  StoredRows view() const { return StoredRows{values, before, columns}; }
  int32_t elements() const { return static_cast<int32_t>(values.size()) - 1; }
};

RowStore stored_rows(const DenseMatrix& m) {
  RowStore s;
  for (int i = 1; i <= m.order(); ++i) {
    s.before.push_back(s.elements());
    for (int j = 1; j <= i; ++j) {
      if (j < i && m(i, j) == 0.0) continue;
      s.values.push_back(m(i, j));
      s.columns.push_back(j);
    }
  }
  return s;
}

// Work areas of q7vld7 with room for `nodes` nodes (and so for a dense
// triangle of that many cells).
struct Ld7Areas {
  std::vector<double> real;
  std::vector<int32_t> counts, order, nodes;
  Ld7Areas(int n, int64_t cells)
      : real(cells + 1, -5.0), counts(n + 1, -5), order(n + 1, -5), nodes(2 * cells + 1, -5) {}
  Ld7Work view() { return Ld7Work{real, counts, order, nodes}; }
};

struct Ld7Result {
  int32_t status = -1, singular = -1;
  double logdet = -999.0;
};

Ld7Result run_ld7(const DenseMatrix& m, int64_t cells) {
  const RowStore rows = stored_rows(m);
  Ld7Areas areas(m.order(), cells);
  Ld7Result r;
  r.status = q7vld7(m.order(), rows.view(), areas.view(), r.logdet, r.singular, 0);
  return r;
}

double dense_logdet(const DenseMatrix& m) {
  DenseMatrix inv(m.order());
  double logdet = 0.0;
  EXPECT_TRUE(testing_support::dense_inverse(m, inv, logdet));
  return logdet;
}

// Whether the stored rows take the sparse route: n (n/3) >= elements before row n.
bool takes_sparse_route(const DenseMatrix& m) {
  const RowStore rows = stored_rows(m);
  return static_cast<int64_t>(m.order()) * (m.order() / 3) >= rows.before.back();
}

// Random sparse symmetric matrix: each element below the diagonal present
// with probability `fill`, uniform in [-1, 1]; diagonals dominant, their
// sign negative on every `negative_every`-th row (0: none), so that every
// pivot of an elimination without interchanges stays away from 0.
DenseMatrix random_sparse(std::mt19937& rng, int n, double fill, int negative_every) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), pick(0.0, 1.0);
  DenseMatrix m(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j < i; ++j)
      if (pick(rng) < fill) m(i, j) = m(j, i) = u(rng);
  for (int i = 1; i <= n; ++i) {
    double off = 0.0;
    for (int j = 1; j <= n; ++j)
      if (j != i) off += std::fabs(m(i, j));
    m(i, i) = (off + 0.5 + pick(rng)) * (negative_every > 0 && i % negative_every == 0 ? -1.0 : 1.0);
  }
  return m;
}

// The relationship inverse of a random pedigree by the tabular rules, with
// sum log alpha.
DenseMatrix pedigree_inverse(std::mt19937& rng, int n, double& logdet) {
  DenseMatrix a(n);
  logdet = 0.0;
  for (int i = 1; i <= n; ++i) {
    const int sire = i > 5 && rng() % 4 != 0 ? 1 + static_cast<int>(rng() % (i - 1)) : 0;
    int dam = i > 5 && rng() % 3 != 0 ? 1 + static_cast<int>(rng() % (i - 1)) : 0;
    if (dam == sire) dam = 0;
    const int known = (sire > 0) + (dam > 0);
    const double alpha = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
    logdet += std::log(alpha);
    a(i, i) += alpha;
    for (int p : {sire, dam}) {
      if (p == 0) continue;
      a(i, p) -= alpha / 2.0;
      a(p, i) -= alpha / 2.0;
      for (int q : {sire, dam})
        if (q > 0) a(p, q) += alpha / 4.0;
    }
  }
  return a;
}

class GivLogdet : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }

  // Held texts of the given severity.
  static std::vector<std::string> held(int32_t severity) {
    std::vector<std::string> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[i] == severity) out.emplace_back(q7vxer.text[i].trimmed());
    return out;
  }
};

// ---------------------------------------------------------------------------
// Stored rows: dense and sparse routes.

TEST_F(GivLogdet, DenseStoredRowsGiveTheDenseLogDeterminant) {
  std::mt19937 rng(101);
  for (int n : {2, 4, 6, 15, 40}) {
    const DenseMatrix m = testing_support::random_positive_definite(rng, n);
    ASSERT_FALSE(takes_sparse_route(m)) << n;
    const Ld7Result r = run_ld7(m, packed_length(n) + 2 * n);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.singular, 0);
    const double want = dense_logdet(m);
    EXPECT_NEAR(r.logdet, want, 1e-10 * std::fabs(want)) << n;
  }
  EXPECT_TRUE(held(severity::kWarning).empty());
}

TEST_F(GivLogdet, SparseStoredRowsGiveTheDenseLogDeterminant) {
  std::mt19937 rng(202);
  struct Case {
    int n;
    double fill;
    int negative_every;
  };
  for (const Case c :
       {Case{1, 0.0, 0}, Case{4, 0.3, 0}, Case{30, 0.1, 0}, Case{30, 0.1, 3}, Case{120, 0.02, 0}, Case{120, 0.02, 5}}) {
    const DenseMatrix m = random_sparse(rng, c.n, c.fill, c.negative_every);
    ASSERT_TRUE(takes_sparse_route(m)) << c.n;
    const Ld7Result r = run_ld7(m, 40 * c.n * c.n / 10 + 10);
    EXPECT_EQ(r.status, 0) << c.n;
    EXPECT_EQ(r.singular, 0) << c.n;
    const double want = dense_logdet(m);  // log|det|: negative pivots add log(-d)
    EXPECT_NEAR(r.logdet, want, 1e-10 * std::max(1.0, std::fabs(want))) << c.n << " " << c.negative_every;
  }
}

TEST_F(GivLogdet, PedigreeRelationshipInverseGoesTheSparseWay) {
  std::mt19937 rng(303);
  double want = 0.0;
  const DenseMatrix a = pedigree_inverse(rng, 200, want);
  ASSERT_TRUE(takes_sparse_route(a));
  const Ld7Result r = run_ld7(a, 20000);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.singular, 0);
  EXPECT_NEAR(r.logdet, want, 1e-10 * std::fabs(want));
  EXPECT_NEAR(r.logdet, dense_logdet(a), 1e-10 * std::fabs(want));
}

TEST_F(GivLogdet, ZeroRowIsOneSingularPivotOnBothRoutes) {
  std::mt19937 rng(404);
  for (bool sparse : {true, false}) {
    const int n = 8;
    DenseMatrix m = sparse ? random_sparse(rng, n, 0.2, 0) : testing_support::random_positive_definite(rng, n);
    DenseMatrix rest(n - 1);  // m without row and column 4
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        if (i == 4 || j == 4) {
          m(i, j) = 0.0;
        } else {
          rest(i - (i > 4), j - (j > 4)) = m(i, j);
        }
      }
    ASSERT_EQ(takes_sparse_route(m), sparse);
    const Ld7Result r = run_ld7(m, 400);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.singular, 1) << sparse;
    const double want = dense_logdet(rest);
    EXPECT_NEAR(r.logdet, want, 1e-10 * std::max(1.0, std::fabs(want))) << sparse;
  }
}

TEST_F(GivLogdet, SmallPivotIsSingularWhateverItsSign) {
  // Diagonal (2, +-5e-8, 3): the middle pivot is singular, log det = log 6.
  for (double tiny : {5e-8, -5e-8}) {
    DenseMatrix m(3);
    m(1, 1) = 2.0;
    m(2, 2) = tiny;
    m(3, 3) = 3.0;
    const Ld7Result r = run_ld7(m, 20);
    EXPECT_EQ(r.singular, 1);
    EXPECT_DOUBLE_EQ(r.logdet, std::log(6.0));
  }
}

TEST_F(GivLogdet, SingularPivotIsNotUsedAsADivisor) {
  // Rows (1e-9), (1, 2), (0, 1, 3).  Counts 2, 3, 2: rows 1, 3, 2 in turn.
  // Row 1's pivot 1e-9 is singular; its row and column leave the
  // elimination.  Row 3: log 3, and row 2's diagonal becomes 2 - 1/3.
  // Row 2: log(5/3).  Total log 5, the determinant of rows and columns 2, 3.
  // Dividing by the singular pivot would instead make row 2's diagonal
  // 2 - 1e9 and the total meaningless.
  DenseMatrix m(3);
  m(1, 1) = 1e-9;
  m(2, 1) = m(1, 2) = 1.0;
  m(2, 2) = 2.0;
  m(3, 2) = m(2, 3) = 1.0;
  m(3, 3) = 3.0;
  const Ld7Result r = run_ld7(m, 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.singular, 1);
  EXPECT_NEAR(r.logdet, std::log(5.0), 1e-14);

  // (0, 1; 1, 0): both pivots singular, nothing divided by 0.
  DenseMatrix swap(2);
  swap(2, 1) = swap(1, 2) = 1.0;
  const Ld7Result s = run_ld7(swap, 20);
  EXPECT_EQ(s.singular, 2);
  EXPECT_EQ(s.logdet, 0.0);
}

TEST_F(GivLogdet, FillInBeyondTheNodeStoreFailsWithTheWorkspaceCode) {
  // A ring of 6: eliminating any row joins its two neighbours, two new
  // nodes.  Building needs 2 x 12 - 6 = 18 nodes (12 stored elements).
  DenseMatrix ring(6);
  for (int i = 1; i <= 6; ++i) {
    ring(i, i) = 4.0;
    const int next = i % 6 + 1;
    ring(i, next) = ring(next, i) = 1.0;
  }
  ASSERT_TRUE(takes_sparse_route(ring));
  const Ld7Result tight = run_ld7(ring, 18);
  EXPECT_EQ(tight.status, 6);
  EXPECT_EQ(tight.singular, 0);
  EXPECT_EQ(tight.logdet, 0.0);
  const Ld7Result no_room = run_ld7(ring, 10);  // not even the stored rows fit
  EXPECT_EQ(no_room.status, 6);
  const Ld7Result room = run_ld7(ring, 40);
  EXPECT_EQ(room.status, 0);
  EXPECT_NEAR(room.logdet, dense_logdet(ring), 1e-12);
}

TEST_F(GivLogdet, DenseRouteWithoutRoomHoldsTheWorkspaceWarnings) {
  std::mt19937 rng(505);
  const DenseMatrix m = testing_support::random_positive_definite(rng, 6);
  ASSERT_FALSE(takes_sparse_route(m));
  // The triangle (21 cells) and its scratch (11 cells) need 32 cells.
  for (int pass = 0; pass < 2; ++pass) {
    const Ld7Result r = run_ld7(m, 31);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.singular, 0);
    EXPECT_EQ(r.logdet, static_cast<double>(std::log(6.0f)));  // log 6 in single precision
  }
  EXPECT_EQ(held(severity::kWarning),
            (std::vector<std::string>{"Not enough workspace to calculate LogDet of GIV matrix",
                                      "Log Likelihood value will not be correct"}));
  EXPECT_NEAR(run_ld7(m, 32).logdet, dense_logdet(m), 1e-12);
}

TEST_F(GivLogdet, StoredRowOutOfOrderIsAFaultOfTheCaller) {
  RowStore rows;
  rows.values = {0.0, 1.0, 0.5, 2.0, 3.0};
  rows.columns = {0, 1, 2, 1, 3};  // row 2 holds columns 2, 1
  rows.before = {0, 0, 1, 3};
  Ld7Areas areas(3, 20);
  double logdet = 0.0;
  int32_t singular = 0;
  testing_support::expect_fatal_stop([&] { q7vld7(3, rows.view(), areas.view(), logdet, singular, 0); });
}

// ---------------------------------------------------------------------------
// Packed GIV matrices.

struct VsdResult {
  double logdet = -999.0;
  int32_t singular = -1;
};

VsdResult run_vsd(const DenseMatrix& m) {
  const int n = m.order();
  const std::vector<double> packed = m.packed();
  std::vector<double> work(n + packed_length(n) + 2 * n, -5.0);
  std::vector<int32_t> iwork(2 * n + 1, -5);
  GivCheckArgs args;
  args.n = n;
  args.packed = packed;
  args.work = work;
  args.iwork = iwork;
  args.mode = 9;
  VsdResult r;
  EXPECT_EQ(q7vvsd(args, r.logdet, r.singular), 0);
  return r;
}

TEST_F(GivLogdet, PackedGivGivesTheDenseLogDeterminant) {
  std::mt19937 rng(606);
  for (int n : {1, 2, 5, 12, 30}) {
    const DenseMatrix m = testing_support::random_positive_definite(rng, n);
    const VsdResult r = run_vsd(m);
    EXPECT_EQ(r.singular, 0);
    const double want = dense_logdet(m);
    EXPECT_NEAR(r.logdet, want, 1e-10 * std::max(1.0, std::fabs(want))) << n;
  }
  DenseMatrix diag(3);  // diagonal 2, 3, 5: log 30
  diag(1, 1) = 2.0;
  diag(2, 2) = 3.0;
  diag(3, 3) = 5.0;
  EXPECT_DOUBLE_EQ(run_vsd(diag).logdet, std::log(30.0));
  EXPECT_TRUE(held(severity::kWarning).empty());
}

TEST_F(GivLogdet, NegativePivotIsWarnedOnceHoweverOftenChecked) {
  // Rows (4), (2, -1): pivots 4 and -1 - 2 * 2 / 4 = -2, log|det| = log 8.
  DenseMatrix m(2);
  m(1, 1) = 4.0;
  m(2, 1) = m(1, 2) = 2.0;
  m(2, 2) = -1.0;
  for (int pass = 0; pass < 3; ++pass) {
    const VsdResult r = run_vsd(m);
    EXPECT_DOUBLE_EQ(r.logdet, std::log(8.0));
    EXPECT_EQ(r.singular, 0);
  }
  EXPECT_EQ(held(severity::kWarning), (std::vector<std::string>{"GIV matrix not positive definite: Negative pivots"}));
}

TEST_F(GivLogdet, SingularPackedGivCountsItsSingularRows) {
  // A zero last row: one singular pivot, the rest factored as it is.
  std::mt19937 rng(707);
  DenseMatrix m = testing_support::random_positive_definite(rng, 5);
  DenseMatrix lead(4);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) {
      if (i == 5 || j == 5) {
        m(i, j) = 0.0;
      } else {
        lead(i, j) = m(i, j);
      }
    }
  VsdResult r = run_vsd(m);
  EXPECT_EQ(r.singular, 1);
  EXPECT_NEAR(r.logdet, dense_logdet(lead), 1e-12);
  EXPECT_TRUE(held(severity::kWarning).empty());
  // A zero middle row makes the factorisation bring a later row forward:
  // also counted singular, and the matrix reported as not positive definite.
  DenseMatrix mid = testing_support::random_positive_definite(rng, 3);
  mid(2, 1) = mid(1, 2) = mid(2, 2) = mid(3, 2) = mid(2, 3) = 0.0;
  DenseMatrix corners(2);
  corners(1, 1) = mid(1, 1);
  corners(2, 1) = corners(1, 2) = mid(3, 1);
  corners(2, 2) = mid(3, 3);
  r = run_vsd(mid);
  EXPECT_EQ(r.singular, 1);
  EXPECT_NEAR(r.logdet, dense_logdet(corners), 1e-12);
  EXPECT_EQ(held(severity::kWarning).size(), 1u);
}

// ---------------------------------------------------------------------------
// Stored rows through the sparse check (mode 7), eliminated from the last
// row up with fill-in in the overflow store.

struct Vsd7Result {
  int32_t status = -1, singular = -1;
  double logdet = -999.0;
};

// `nodes` overflow nodes of room behind the copied values.
Vsd7Result run_vsd7(const DenseMatrix& m, int nodes) {
  const int n = m.order();
  const RowStore rows = stored_rows(m);
  std::vector<double> work(rows.elements() + nodes + 1, -5.0);
  std::vector<int32_t> iwork(n + 2 * nodes + 1, -5);
  GivCheckArgs args;
  args.n = n;
  args.rows = rows.view();
  args.work = work;
  args.iwork = iwork;
  args.mode = 7;
  Vsd7Result r;
  r.status = q7vvsd(args, r.logdet, r.singular);
  return r;
}

TEST_F(GivLogdet, SparseCheckGivesTheDenseLogDeterminant) {
  std::mt19937 rng(808);
  for (int n : {1, 2, 9, 60}) {
    const DenseMatrix m = random_sparse(rng, n, 0.15, 0);
    const Vsd7Result r = run_vsd7(m, n * n);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.singular, 0);
    const double want = dense_logdet(m);
    EXPECT_NEAR(r.logdet, want, 1e-10 * std::max(1.0, std::fabs(want))) << n;
  }
  double want = 0.0;
  const DenseMatrix a = pedigree_inverse(rng, 120, want);
  const Vsd7Result r = run_vsd7(a, 120 * 120);
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.logdet, want, 1e-10 * std::fabs(want));
  EXPECT_TRUE(held(severity::kWarning).empty());
}

TEST_F(GivLogdet, SparseCheckWarnsOfNegativePivotsAndCountsSingularRows) {
  std::mt19937 rng(909);
  DenseMatrix m = random_sparse(rng, 12, 0.3, 4);
  DenseMatrix rest(11);  // m without row and column 7
  for (int i = 1; i <= 12; ++i)
    for (int j = 1; j <= 12; ++j) {
      if (i == 7 || j == 7) {
        m(i, j) = 0.0;
      } else {
        rest(i - (i > 7), j - (j > 7)) = m(i, j);
      }
    }
  for (int pass = 0; pass < 2; ++pass) {
    const Vsd7Result r = run_vsd7(m, 144);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.singular, 1);
    const double want = dense_logdet(rest);
    EXPECT_NEAR(r.logdet, want, 1e-10 * std::max(1.0, std::fabs(want)));
  }
  EXPECT_EQ(held(severity::kWarning), (std::vector<std::string>{"GIV matrix not positive definite: Negative pivots"}));
}

TEST_F(GivLogdet, SparseCheckFailsWhenTheOverflowStoreIsFull) {
  // Rows (4), (1, 4), (0, 1, 4), (1, 0, 1, 4).  Row 4 applied to row 1
  // meets (1, 1), stored; applied to row 3 it meets (3, 1), which row 3
  // does not store: row 3's two elements move to the overflow store and
  // (3, 1) takes a third node.  Row 3 applied to rows 1 and 2 meets only
  // stored elements: three nodes in all.
  DenseMatrix m(4);
  for (int i = 1; i <= 4; ++i) m(i, i) = 4.0;
  m(2, 1) = m(1, 2) = m(3, 2) = m(2, 3) = m(4, 1) = m(1, 4) = m(4, 3) = m(3, 4) = 1.0;
  EXPECT_EQ(run_vsd7(m, 2).status, 6);
  const Vsd7Result r = run_vsd7(m, 3);
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.logdet, dense_logdet(m), 1e-13);
}

}  // namespace
}  // namespace ostrel
