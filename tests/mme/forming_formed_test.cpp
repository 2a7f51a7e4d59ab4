// The equations formed from structures as the structure formation q7vvsf
// leaves them (its result entries, values and log-determinants, the
// special-matrix log-determinants and the pattern inverses of a
// multivariate residual), against a dense calculation from the parameter
// values alone: X'R^-1X + G^-1 with R and G built whole and inverted by
// Gauss-Jordan in the test.
#include <gtest/gtest.h>

#include <cmath>

#include "mme/ginverse_blocks.h"
#include "mme/data_part.h"
#include "support/formation_fixture.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

class FormingFromFormationTest : public FormationTest {
 protected:
  FormedStructures formed() {
    return FormedStructures{table(),    structure_entries_, args().work,  logdets_,
                            specials(), special_reals_,     special_ints_};
  }
};

// Mean, us(2).id(3) with a variance on the identity, and a G-inverse of
// order 4 held packed with its variance; a scaled-identity residual.
TEST_F(FormingFromFormationTest, UnivariateModelWithRandomTerms) {
  const int32_t p_us = add_parameters({2.0, 0.5, 1.5});
  const int32_t p_id = add_parameters({1.7});
  const int32_t p_giv = add_parameters({0.6});
  const Mat kinv = spd(4, 0.5);
  const int32_t e = add_special(4, 9, 0.0, packed(kinv), {}, 0);
  add_structure(8, form_class::kIdentity, 0, 0);  // the residual
  const int32_t s_us = add_structure(2, form_class::kUs, p_us, 3);
  add_structure(3, form_class::kIdentity, p_id, 1);
  const int32_t s_giv = add_structure(4, -e, p_giv, 1);
  form();
  ASSERT_EQ(args().error, 0);
  const FormedStructures fs = formed();

  DesignOwner design(12);
  for (int v = 1; v <= 8; ++v)
    design.add(1.0 + 0.3 * v, {{2, 1.0}, {2 + 1 + (v % 6), 1.0}, {8 + 1 + (v % 4), 0.5 + 0.1 * v}});
  StoreOwner store(12, 1, 2000);
  WorkOwner work(64);
  const double sigma2 = 1.3;
  DataPartArgs d;
  d.store = &store.s;
  d.design = &design.rows;
  d.value_count = 8;
  d.formed = &fs;
  d.structure = 1;
  d.gamma = gamma_;
  d.sigma2 = sigma2;
  d.work = &work.data;
  q7vxxs(d);
  ASSERT_EQ(d.error, 0);
  EXPECT_NEAR(d.logdet_sum, 8 * std::log(sigma2), 1e-12);

  std::vector<int32_t> sizes{0, 1, 6, 4}, codes{0, 0, 20000 + s_us, 10000 + s_giv};
  RandomBlocksArgs g;
  g.store = &store.s;
  g.term_sizes = sizes;
  g.term_codes = codes;
  g.gamma = gamma_;
  g.formed = &fs;
  g.work = &work.blocks;
  g.xfa = &work.xfa;
  q7vxxg(g);
  ASSERT_EQ(g.error, 0);

  Mat us(2, 2);
  us(1, 1) = 2.0;
  us(2, 1) = us(1, 2) = 0.5;
  us(2, 2) = 1.5;
  const Mat g_us = inverse(kron(us, identity(3, 1.7)));
  const Mat g_giv = inverse(scaled(inverse(kinv), 0.6));
  const Mat x = design.x();
  Mat want = scaled(multiply(transpose(x), x), 1.0 / sigma2);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) want(2 + i, 2 + j) += g_us(i, j);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) want(8 + i, 8 + j) += g_giv(i, j);
  expect_matrix_near(store.dense(), want, "formed structures");
}

// A three-trait residual us(Trait) on id(records) with missing traits: the
// formation's pattern inverses and pattern-weighted log det feed the
// multivariate data part; ln|R| and the equations match the dense R, block
// diagonal over the records' present traits.
TEST_F(FormingFromFormationTest, MultivariateResidualWithPatternsFromTheFormation) {
  constexpr int t = 3;
  constexpr int records = 6;
  const bool present[records][t] = {{1, 1, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 1}, {1, 1, 0}, {1, 1, 1}};
  const int32_t codes[records] = {1, 2, 1, 3, 2, 1};  // pattern numbers by record
  const int32_t p_us = add_parameters({2.0, 0.4, 1.5, -0.3, 0.2, 1.1});
  add_structure(records, form_class::kIdentity, 0, 0);
  const int32_t s_us = add_structure(t, form_class::kUs, p_us, 6);
  trait_count = t;
  std::vector<ResidualPattern> patterns{ResidualPattern{}};
  patterns.push_back(ResidualPattern{7, s_us * kPatternStructureFactor + 3, {}});  // all present
  patterns.push_back(ResidualPattern{6, s_us * kPatternStructureFactor + 2, {}});  // traits 1 and 2
  patterns.push_back(ResidualPattern{1, s_us * kPatternStructureFactor + 1, {}});  // trait 3
  std::vector<double> mask(t + 1, 0.0);
  args_ = std::make_unique<FormationArgs>(make_args());
  args().residual.patterns = patterns;
  args().residual.count = 3;
  args().residual.trait_count = t;
  args().residual.mask = mask;
  args().residual_structure_count = 2;
  q7vvsf(args());
  ASSERT_EQ(args().error, 0);
  const FormedStructures fs = formed();

  DesignOwner design(8);
  for (int r = 1; r <= records; ++r)
    for (int l = 1; l <= t; ++l)
      design.add(present[r - 1][l - 1] ? 1.5 + std::cos(0.8 * (3 * r + l)) : kMissing,
                 {{1 + l, 1.0}, {4 + (r % 2) * 2 + (l > 1 ? 1 : 0), 1.0}});
  std::vector<int32_t> record_patterns{0};
  for (int32_t c : codes) record_patterns.push_back(c);
  StoreOwner store(8, 1, 2000);
  WorkOwner work(64);
  DataPartArgs d;
  d.store = &store.s;
  d.design = &design.rows;
  d.value_count = records * t;
  d.formed = &fs;
  d.structure = 1;
  d.gamma = gamma_;
  d.sigma2 = 0.8;
  d.traits = t;
  d.patterns = patterns;
  d.record_patterns = record_patterns;
  d.work = &work.data;
  q7vxxs(d);
  ASSERT_EQ(d.error, 0);

  Mat v(t, t);
  for (int i = 1; i <= t; ++i)
    for (int j = 1; j <= i; ++j) v(i, j) = v(j, i) = gamma_[static_cast<std::size_t>(p_us + packed_index(i, j) - 1)];
  std::vector<int> rows;
  for (int r = 1; r <= records; ++r)
    for (int l = 1; l <= t; ++l)
      if (present[r - 1][l - 1]) rows.push_back((r - 1) * t + l);
  const int n = static_cast<int>(rows.size());
  const Mat xall = design.x();
  Mat x(n, 8), rm(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int e = 1; e <= 8; ++e) x(i, e) = xall(rows[i - 1], e);
    for (int j = 1; j <= n; ++j)
      if ((rows[i - 1] - 1) / t == (rows[j - 1] - 1) / t)
        rm(i, j) = 0.8 * v((rows[i - 1] - 1) % t + 1, (rows[j - 1] - 1) % t + 1);
  }
  double ld = 0.0;
  const Mat ri = inverse(rm, &ld);
  expect_matrix_near(store.dense(), multiply(multiply(transpose(x), ri), x), "multivariate");
  EXPECT_NEAR(d.logdet_sum, ld, 1e-10 * std::fabs(ld));
  EXPECT_EQ(d.skipped, records * t - n);
}

}  // namespace
}  // namespace ostrel
