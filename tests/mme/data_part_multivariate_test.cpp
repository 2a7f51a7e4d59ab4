// The data part of a multivariate residual section with missing traits,
// against a dense calculation: R is block diagonal over the records, each
// block the present traits' submatrix of the trait covariance V divided by
// the record's multiplier; values with a missing response have no row in
// X; C = X' R^-1 X and log|R| = sum of the blocks' log-determinants, all
// by Gauss-Jordan in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mme/data_part.h"
#include "support/block_start.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

constexpr int kTraits = 3;
constexpr int kRecords = 5;
// Trait presence per record: record 2 lacks trait 3, record 4 has only trait 3.
constexpr bool kPresent[kRecords][kTraits] = {{1, 1, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 1}, {1, 1, 1}};
constexpr int kPattern[kRecords] = {1, 2, 1, 3, 1};
constexpr int kGroup[kRecords] = {1, 2, 2, 1, 2};

// Equations: 2..4 the trait means, 5..10 a group factor by trait.
void fill_design(DesignOwner& d) {
  for (int r = 1; r <= kRecords; ++r)
    for (int l = 1; l <= kTraits; ++l) {
      const double response = kPresent[r - 1][l - 1] ? 2.0 + std::sin(1.3 * (3 * r + l)) : kMissing;
      d.add(response, {{1 + l, 1.0}, {4 + 3 * (kGroup[r - 1] - 1) + l, 1.0}});
    }
}

// The present traits' inverse of V with zero rows and columns elsewhere.
Mat masked_inverse(const Mat& v, const bool* present) {
  std::vector<int> idx;
  for (int l = 1; l <= v.n; ++l)
    if (present[l - 1]) idx.push_back(l);
  Mat sub(static_cast<int>(idx.size()), static_cast<int>(idx.size()));
  for (int i = 1; i <= sub.n; ++i)
    for (int j = 1; j <= sub.n; ++j) sub(i, j) = v(idx[i - 1], idx[j - 1]);
  const Mat si = inverse(sub);
  Mat full(v.n, v.n);
  for (int i = 1; i <= sub.n; ++i)
    for (int j = 1; j <= sub.n; ++j) full(idx[i - 1], idx[j - 1]) = si(i, j);
  return full;
}

// One multivariate section over all of the design's values: R structure 1,
// the traits' structure 2, unscaled and unweighted.
DataPartArgs section_args(StoreOwner& store, DesignOwner& design, const FormedStructures& fs,
                          const std::vector<double>& gamma, int traits, const std::vector<ResidualPattern>& patterns,
                          const std::vector<int32_t>& record_patterns, WorkOwner& work) {
  DataPartArgs a;
  a.store = &store.s;
  a.design = &design.rows;
  a.value_count = design.rows.row_count;
  a.formed = &fs;
  a.structure = 1;
  a.gamma = gamma;
  a.traits = traits;
  a.patterns = patterns;
  a.record_patterns = record_patterns;
  a.work = &work.data;
  return a;
}

struct Case {
  std::string name;
  double sigma2;
  bool stored_values;  // the R structure is a known matrix with one stored value per record
  bool weighted = false;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class MultivariateTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(MultivariateTest, EquationsAndLogDeterminantMatchDenseCalculation) {
  const Case& k = GetParam();
  DesignOwner design(10);
  fill_design(design);
  const Mat v = spd(kTraits, 0.3);
  const double stored[kRecords] = {1.0, 2.0, 0.5, 1.5, 4.0};

  FormedOwner formed;
  std::vector<double> gamma(4, 1.0);
  if (k.stored_values) {
    const int32_t e = formed.add_special(kRecords, 8, std::vector<double>(stored, stored + kRecords), {});
    formed.set_multiple(formed.add_structure(kRecords, -e), 1.0, 0.0);
  } else {
    formed.set_multiple(formed.add_structure(kRecords, form_class::kIdentity), 1.0, 0.0);
  }
  const int32_t us = formed.add_structure(kTraits, form_class::kUs, 1, 6);
  // The traits' structure as formed for patterns: one masked inverse per
  // pattern, log det weighted by the pattern's records.
  std::vector<ResidualPattern> patterns(4);
  const int first_of[4] = {0, 0, 1, 3};
  double us_logdet = 0.0;
  for (int p = 1; p <= 3; ++p) {
    const Mat pi = masked_inverse(v, kPresent[first_of[p]]);
    patterns[static_cast<std::size_t>(p)].inverse = FormedObject{9, ScaleRef::none(), formed.put(packed(pi)), 0};
  }
  // log|V_p| of every record's present block, from the submatrix itself.
  for (int r = 0; r < kRecords; ++r) {
    std::vector<int> idx;
    for (int l = 1; l <= kTraits; ++l)
      if (kPresent[r][l - 1]) idx.push_back(l);
    Mat sub(static_cast<int>(idx.size()), static_cast<int>(idx.size()));
    for (int i = 1; i <= sub.n; ++i)
      for (int j = 1; j <= sub.n; ++j) sub(i, j) = v(idx[i - 1], idx[j - 1]);
    us_logdet += logdet(sub);
  }
  formed.logdets[us] = us_logdet;
  std::vector<int32_t> record_patterns(kRecords + 1, 0);
  for (int r = 1; r <= kRecords; ++r) record_patterns[static_cast<std::size_t>(r)] = kPattern[r - 1];

  StoreOwner store(10, 1, 2000);
  WorkOwner work(64);
  const FormedStructures fs = formed.view();
  DataPartArgs a = section_args(store, design, fs, gamma, kTraits, patterns, record_patterns, work);
  a.sigma2 = k.sigma2;
  // Weights by data value, square roots passed.
  std::vector<double> weights(kRecords * kTraits + 1, 0.0), roots;
  for (int v = 1; v <= kRecords * kTraits; ++v) weights[static_cast<std::size_t>(v)] = 0.5 + 0.25 * (v % 4);
  for (double w : weights) roots.push_back(std::sqrt(w));
  if (k.weighted) a.weight_roots = roots;
  q7vxxs(a);
  ASSERT_EQ(a.error, 0);

  // Dense: the present values only; block r of R is sigma^2 V_present / d_r.
  std::vector<int> rows;
  for (int r = 1; r <= kRecords; ++r)
    for (int l = 1; l <= kTraits; ++l)
      if (kPresent[r - 1][l - 1]) rows.push_back((r - 1) * kTraits + l);
  const Mat xall = design.x();
  const int n = static_cast<int>(rows.size());
  Mat x(n, 10);
  Mat r_full(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int e = 1; e <= 10; ++e) x(i, e) = xall(rows[i - 1], e);
    for (int j = 1; j <= n; ++j) {
      const int ri = (rows[i - 1] - 1) / kTraits;
      const int rj = (rows[j - 1] - 1) / kTraits;
      if (ri != rj) continue;
      const double d = k.stored_values ? stored[ri] : 1.0;
      r_full(i, j) = k.sigma2 * v((rows[i - 1] - 1) % kTraits + 1, (rows[j - 1] - 1) % kTraits + 1) / d;
    }
  }
  double ld = 0.0;
  Mat ri = inverse(r_full, &ld);
  if (k.weighted)
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        ri(i, j) *= roots[static_cast<std::size_t>(rows[i - 1])] * roots[static_cast<std::size_t>(rows[j - 1])];
  expect_matrix_near(store.dense(), multiply(multiply(transpose(x), ri), x), k.name.c_str());
  EXPECT_NEAR(a.logdet_sum, ld, 1e-10 * (1.0 + std::fabs(ld))) << k.name;
  EXPECT_EQ(a.skipped, kRecords * kTraits - n) << "each missing response is counted by itself";
}

INSTANTIATE_TEST_SUITE_P(Sections, MultivariateTest,
                         ::testing::Values(Case{"unscaled", 1.0, false}, Case{"scaled_by_sigma2", 2.0, false},
                                           Case{"stored_value_per_record", 1.0, true},
                                           Case{"stored_values_and_sigma2", 0.5, true},
                                           Case{"weighted", 2.0, false, true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// Form class -1 with G-inverse record 1 of storage kind 3 and word 5 equal
// to the trait count: each record's R^-1 is the tridiagonal band stored for
// it (2t values a record: the diagonal of trait l at offset 2(l - 1), the
// coupling of l and l + 1 at offset 2l - 1).
TEST(MultivariateBandTest, RecordBlocksFromTheStoredBand) {
  start_first_run();
  DesignOwner design(10);
  for (int r = 1; r <= kRecords; ++r)
    for (int l = 1; l <= kTraits; ++l)
      design.add(2.0 + std::sin(1.3 * (3 * r + l)), {{1 + l, 1.0}, {4 + 3 * (kGroup[r - 1] - 1) + l, 1.0}});
  std::vector<double> band;
  Mat ri(kRecords * kTraits, kRecords * kTraits);
  for (int r = 0; r < kRecords; ++r)
    for (int off = 0; off < 2 * kTraits; ++off) {
      const double v = off % 2 == 0 ? 2.0 + 0.1 * (r + off) : -0.3 - 0.05 * r;
      band.push_back(v);
      const int l = off / 2 + 1;  // diagonal of l, or the coupling of l and l + 1
      if (off % 2 == 0) ri(r * kTraits + l, r * kTraits + l) = v;
      else if (l < kTraits) ri(r * kTraits + l, r * kTraits + l + 1) = ri(r * kTraits + l + 1, r * kTraits + l) = v;
    }
  FormedOwner formed;
  const int32_t e = formed.add_special(kRecords, 3, band, {}, kTraits);
  ASSERT_EQ(e, 1);
  formed.set_multiple(formed.add_structure(kRecords, -1), 1.0, 0.0);
  formed.add_structure(kTraits, form_class::kUs, 1, 6);
  std::vector<ResidualPattern> patterns(2);
  std::vector<int32_t> record_patterns(kRecords + 1, 1);
  std::vector<double> gamma(4, 1.0);
  const FormedStructures fs = formed.view();
  StoreOwner store(10, 1, 2000);
  WorkOwner work(64);
  DataPartArgs a = section_args(store, design, fs, gamma, kTraits, patterns, record_patterns, work);
  q7vxxs(a);
  ASSERT_EQ(a.error, 0);
  const Mat x = design.x();
  expect_matrix_near(store.dense(), multiply(multiply(transpose(x), ri), x), "stored band");
}

// Two traits over 60 records, trait 2 missing in every seventh record, the
// records' animals and herds in scrambled order: equations 2..3 the trait
// means, 4..43 animal (20 levels) by trait, 44..47 herd (4 levels), one
// effect for both traits.  Each herd row gains some thirty columns in no
// order, first in the pass over trait 1 and then again in the pass over
// trait 2, so the walk starts kept for it over the whole section are used
// and extended by both passes.  Reference: X' R^-1 X by the dense
// calculation above.
TEST(MultivariateLongRowsTest, RowsGrownByBothTraitPassesMatchDenseCalculation) {
  constexpr int traits = 2, records = 60, animals = 20, herds = 4, neq = 47;
  auto present = [](int r, int l) { return l == 1 || r % 7 != 0; };
  auto animal = [](int r) { return (r * 7) % animals + 1; };
  auto herd = [](int r) { return (r * 5 + r / 9) % herds + 1; };
  DesignOwner design(neq);
  for (int r = 1; r <= records; ++r)
    for (int l = 1; l <= traits; ++l) {
      const double response = present(r, l) ? 3.0 + std::cos(0.7 * (2 * r + l)) : kMissing;
      design.add(response, {{1 + l, 1.0}, {3 + traits * (animal(r) - 1) + l, 1.0}, {43 + herd(r), 1.0}});
    }
  const Mat v = spd(traits, 0.9);
  FormedOwner formed;
  std::vector<double> gamma(4, 1.0);
  formed.set_multiple(formed.add_structure(records, form_class::kIdentity), 1.0, 0.0);
  const int32_t us = formed.add_structure(traits, form_class::kUs, 1, 3);
  const bool both[traits] = {true, true}, first_only[traits] = {true, false};
  std::vector<ResidualPattern> patterns(3);
  patterns[1].inverse = FormedObject{9, ScaleRef::none(), formed.put(packed(masked_inverse(v, both))), 0};
  patterns[2].inverse = FormedObject{9, ScaleRef::none(), formed.put(packed(masked_inverse(v, first_only))), 0};
  std::vector<int32_t> record_patterns(records + 1, 0);
  int missing = 0;
  for (int r = 1; r <= records; ++r) {
    record_patterns[static_cast<std::size_t>(r)] = present(r, 2) ? 1 : 2;
    missing += present(r, 2) ? 0 : 1;
  }
  formed.logdets[us] = (records - missing) * logdet(v) + missing * std::log(v(1, 1));

  StoreOwner store(neq, 1, 20000);
  WorkOwner work(2 * records + 8);
  const FormedStructures fs = formed.view();
  DataPartArgs a = section_args(store, design, fs, gamma, traits, patterns, record_patterns, work);
  q7vxxs(a);
  ASSERT_EQ(a.error, 0);

  std::vector<int> rows;
  for (int r = 1; r <= records; ++r)
    for (int l = 1; l <= traits; ++l)
      if (present(r, l)) rows.push_back((r - 1) * traits + l);
  const Mat xall = design.x();
  const int n = static_cast<int>(rows.size());
  Mat x(n, neq);
  Mat r_full(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int e = 1; e <= neq; ++e) x(i, e) = xall(rows[i - 1], e);
    for (int j = 1; j <= n; ++j)
      if ((rows[i - 1] - 1) / traits == (rows[j - 1] - 1) / traits)
        r_full(i, j) = v((rows[i - 1] - 1) % traits + 1, (rows[j - 1] - 1) % traits + 1);
  }
  double ld = 0.0;
  const Mat ri = inverse(r_full, &ld);
  expect_matrix_near(store.dense(), multiply(multiply(transpose(x), ri), x), "long rows");
  EXPECT_NEAR(a.logdet_sum, ld, 1e-10 * (1.0 + std::fabs(ld)));
  EXPECT_EQ(a.skipped, missing);
}

}  // namespace
}  // namespace ostrel
