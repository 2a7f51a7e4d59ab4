// Inbreeding by ancestor tracing called on its own: F and D against hand
// figures, and the refusals of a pedigree out of order or short areas.
#include <gtest/gtest.h>

#include <vector>

#include "genetics/inbreeding.h"
#include "genetics/inverse_rows.h"
#include "pedigree_fixture.h"

namespace ostrel {
namespace {

struct Traced {
  std::vector<double> f, d, l;
  std::vector<int32_t> waiting;
  int32_t status;
};

Traced trace(const testing_support::Pedigree& p, size_t shorten = 0) {
  Traced r{std::vector<double>(p.n + 1, -5.0), std::vector<double>(p.n + 1, -5.0), std::vector<double>(p.n + 1, 0.0),
           std::vector<int32_t>(inbreeding_int_words(p.n) - shorten, 0), 0};
  r.status = inbreeding_meuwissen_luo(InbreedingArgs{p.parents, p.n, r.f, r.d, r.l, r.waiting});
  return r;
}

// By hand: 1, 2 founders; 3 = (1, 2); 4 = (3, 2): F(4) = a(3, 2)/2 = 0.25,
// D(4) = 0.5; 5 = (4, 3): a(4, 3) = (a(3, 3) + a(2, 3))/2 = (1 + 0.5)/2,
// F(5) = 0.375, D(5) = 0.5 - 0.25/4; 6 = (4, 3), a full sib: F(6) = F(5);
// 7 = (5, 0): D = 0.75 - 0.375/4, F = 0; 8 = (0, 0): D = 1.
TEST(Inbreeding, TracedFAndDAsWorkedByHand) {
  testing_support::Pedigree p;
  for (auto [s, d] :
       std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 0}, {1, 2}, {3, 2}, {4, 3}, {4, 3}, {5, 0}, {0, 0}})
    p.add(s, d);
  const Traced r = trace(p);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.f[0], -1.0);
  const double f[] = {0, 0, 0, 0.25, 0.375, 0.375, 0, 0};
  const double d[] = {1, 1, 0.5, 0.5, 0.5 - 0.0625, 0.5 - 0.0625, 0.75 - 0.09375, 1};
  for (int32_t k = 1; k <= 8; ++k) {
    EXPECT_NEAR(r.f[k], f[k - 1], 1e-15) << k;
    EXPECT_NEAR(r.d[k], d[k - 1], 1e-15) << k;
  }
  for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(r.l[k], 0.0) << "tracing value left at " << k;
}

// Twelve generations of 150 entries, each mated at random within the
// generation before: the late entries have hundreds of ancestors and more
// than a hundred wait at once, so they outgrow the heap and move to the
// mask tree (two levels for 1800 entries); the early generations stay in
// the heap.  F against diag(A) - 1 of the tabular A (pedigree_fixture.h).
TEST(Inbreeding, DeepPedigreeMatchesTabularA) {
  testing_support::Pedigree p;
  std::mt19937 gen(99u);
  constexpr int32_t kWidth = 150;
  for (int32_t k = 0; k < kWidth; ++k) p.add(0, 0);
  for (int32_t g = 1; g < 12; ++g) {
    std::uniform_int_distribution<int32_t> pick(kWidth * (g - 1) + 1, kWidth * g);
    for (int32_t k = 0; k < kWidth; ++k) p.add(pick(gen), pick(gen));
  }
  const testing_support::Dense a = testing_support::tabular_a(p);
  const Traced r = trace(p);
  ASSERT_EQ(r.status, 0);
  double worst = 0.0;
  for (int32_t k = 1; k <= p.n; ++k) worst = std::max(worst, std::fabs(r.f[k] - std::min(a(k, k) - 1.0, 0.99999)));
  EXPECT_LT(worst, 1e-12);
  EXPECT_GT(r.f[p.n], 0.0);
}

TEST(Inbreeding, OutOfOrderPedigreeOrShortAreasAreRefused) {
  testing_support::Pedigree later;
  later.add(0, 0);
  later.add(3, 1);
  later.add(0, 0);
  EXPECT_EQ(trace(later).status, kAinvOrderError);
  testing_support::Pedigree negative;
  negative.add(0, 0);
  negative.add(-1, 1);
  EXPECT_EQ(trace(negative).status, kAinvOrderError);
  const testing_support::Pedigree p = testing_support::generate_pedigree(20, 3u, false);
  EXPECT_EQ(trace(p, 1).status, kAinvWorkspace);
}

}  // namespace
}  // namespace ostrel
