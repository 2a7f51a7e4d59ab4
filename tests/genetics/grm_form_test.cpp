// The genomic relationship matrix from the packed marker store equals
// VanRaden's first method computed in numpy (tests/data/grm, written by
// tests/genetics/make_grm_reference.py: 50 genotypes x 500 markers with
// missing codes); its augmented inverse is a generalised inverse; markers of weight
// 0 and the ridge act as documented.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "genetics/grm_form.h"
#include "shared/marker_store.h"
#include "genetics/q7vsmisg.h"
#include "shared/numbers.h"
#include "support/dense_gram.h"

namespace ostrel {
namespace {

using testing_support::Dense;

struct Markers {
  MarkerLayout layout{50, 500, 2};
  std::vector<int32_t> store;
  std::vector<double> centres, weights;
};

// The fixture in a 2-bit store, with the centres at the marker means and
// the weights 1 / sum 2p(1-p), as the marker reader sets them up.
Markers load() {
  Markers m;
  m.store.assign(static_cast<std::size_t>(m.layout.store_words()), 0);
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/grm/markers.txt");
  std::string line;
  for (int64_t i = 1; i <= 50 && std::getline(in, line); ++i)
    for (int64_t j = 1; j <= 500; ++j) {
      const char c = line[static_cast<std::size_t>(j - 1)];
      put_marker(m.layout, m.store, i, j, c == '9' ? kMissing : c - '0');
    }
  double variance = 0.0;
  for (int64_t j = 1; j <= 500; ++j) {
    double sum = 0.0;
    int count = 0;
    for (int64_t i = 1; i <= 50; ++i)
      if (const double v = marker_measure(m.layout, m.store, i, j); v != kMissing) {
        sum += v;
        ++count;
      }
    const double centre = sum / count;  // 2p on the measured 0..2 scale
    const double p = centre / 2.0;
    variance += 2.0 * p * (1.0 - p);
    m.centres.push_back(centre);
  }
  m.weights.assign(500, 1.0 / variance);
  return m;
}

std::vector<double> reference() {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/grm/grm_reference.txt");
  std::vector<double> g;
  for (double v; in >> v;) g.push_back(v);
  return g;
}

TEST(GrmForm, EqualsVanRadensFirstMethodAndInverts) {
  const Markers m = load();
  const std::vector<double> ref = reference();
  ASSERT_EQ(ref.size(), 1275u);
  std::vector<double> g(50 * 101, 0.0);  // room for the augmented system of the inverse
  form_grm(m.layout, m.store, m.weights, m.centres, 0.0, g);
  for (std::size_t k = 0; k < ref.size(); ++k) EXPECT_NEAR(g[k], ref[k], 1e-10 * std::max(1.0, std::fabs(ref[k]))) << k;

  Dense a(50, std::vector<double>(50));
  for (int i = 1; i <= 50; ++i)
    for (int j = 1; j <= i; ++j) a[i - 1][j - 1] = a[j - 1][i - 1] = g[packed_index(i, j) - 1];
  std::vector<int32_t> labels(100);
  for (int i = 0; i < 50; ++i) labels[i] = i + 1;
  // Centred at the sample means, every column of Z sums to 0 (a missing
  // code stands at the mean): G 1 = 0, so G has rank 49 and the augmented
  // inverse one extra row; its leading block is a generalised inverse.
  const SmisgResult r = q7vsmisg(g, 50, labels, 1e-7, 0);
  ASSERT_EQ(r.singular, 1);
  ASSERT_EQ(r.order, 51);
  Dense inv(50, std::vector<double>(50));
  for (int i = 1; i <= 50; ++i)
    for (int j = 1; j <= i; ++j) inv[i - 1][j - 1] = inv[j - 1][i - 1] = g[packed_index(i, j) - 1];
  const Dense aga = testing_support::product(testing_support::product(a, inv), a);
  for (int i = 0; i < 50; ++i)
    for (int j = 0; j < 50; ++j) EXPECT_NEAR(aga[i][j], a[i][j], 1e-9) << i << "," << j;
}

TEST(GrmForm, ZeroWeightsAndTheRidge) {
  Markers m = load();
  std::vector<double> all(1275), some(1275), ridge(1275);
  form_grm(m.layout, m.store, m.weights, m.centres, 0.0, all);
  // Markers 2..500 at weight 0 leave marker 1's rank-one matrix.
  std::vector<double> w(500, 0.0);
  w[0] = m.weights[0];
  form_grm(m.layout, m.store, w, m.centres, 0.0, some);
  for (int i = 1; i <= 50; ++i)
    for (int k = 1; k <= i; ++k) {
      const double zi = marker_measure(m.layout, m.store, i, 1), zk = marker_measure(m.layout, m.store, k, 1);
      const double expect = (zi == kMissing || zk == kMissing) ? 0.0 : w[0] * (zi - m.centres[0]) * (zk - m.centres[0]);
      EXPECT_NEAR(some[packed_index(i, k) - 1], expect, 1e-14);
    }
  // "!PE 1" starts the diagonal at 1e-5.
  form_grm(m.layout, m.store, m.weights, m.centres, 1.0, ridge);
  for (int i = 1; i <= 50; ++i)
    for (int k = 1; k <= i; ++k)
      EXPECT_NEAR(ridge[packed_index(i, k) - 1] - all[packed_index(i, k) - 1], i == k ? 1e-5 : 0.0, 1e-14);
}

}  // namespace
}  // namespace ostrel
