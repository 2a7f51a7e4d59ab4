// Spatial autoregressive structures (SAR, SAR2) in the formation driver.
//
// Reference figures: the dense model builds the autocovariances of the
// autoregressive process from its moving-average weights (psi_0 = 1,
// psi_j = phi1 psi_{j-1} + phi2 psi_{j-2} + phi3 psi_{j-3}, gamma_k =
// sum_j psi_j psi_{j+k} over 4000 weights), independently of the
// Yule-Walker start and the closed-form precision band of the program;
// the correlation form divides by gamma_0.  The fixture compares R, R^-1
// and log det R with that model, and the traces and derivative objects
// with central differences of the formed structure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/formation_fixture.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

// R of order n for the AR coefficients phi (correlation or unit-innovation
// covariance form).
Dense autoregressive_model(const std::vector<double>& phi, int32_t n, bool correlation) {
  const int32_t weights = 4000;
  std::vector<double> psi(weights, 0.0);
  psi[0] = 1.0;
  for (int32_t j = 1; j < weights; ++j)
    for (std::size_t k = 1; k <= phi.size() && static_cast<int32_t>(k) <= j; ++k)
      psi[static_cast<std::size_t>(j)] += phi[k - 1] * psi[static_cast<std::size_t>(j) - k];
  std::vector<double> gamma(static_cast<std::size_t>(n), 0.0);
  for (int32_t k = 0; k < n; ++k)
    for (int32_t j = 0; j + k < weights; ++j)
      gamma[static_cast<std::size_t>(k)] += psi[static_cast<std::size_t>(j)] * psi[static_cast<std::size_t>(j + k)];
  Dense r(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j)
      r(i, j) = gamma[static_cast<std::size_t>(std::abs(i - j))] / (correlation ? gamma[0] : 1.0);
  return r;
}

std::vector<double> sar_coefficients(const std::vector<double>& g, int32_t f, int32_t count) {
  const double r1 = g[static_cast<std::size_t>(f)];
  if (count == 1) return {r1, -r1 * r1 / 4.0};
  const double r2 = g[static_cast<std::size_t>(f + 1)];
  return {r1 + 2 * r2, -(2 * r1 + r2) * r2, r1 * r2 * r2};
}

class FormationSarTest : public FormationTest {};

TEST_F(FormationSarTest, SarAndSar2MatchTheAutoregressiveProcess) {
  struct Case {
    std::vector<double> rho;
    int32_t n;
  };
  const std::vector<Case> cases = {
      {{0.4}, 3}, {{0.4}, 4}, {{-0.7}, 5}, {{0.9}, 8}, {{0.3, 0.5}, 4}, {{-0.4, 0.6}, 6}, {{0.5, -0.2}, 9},
  };
  for (const Case& c : cases) {
    for (int32_t sub_kind : {1, 2}) {
      for (bool common : {false, true}) {
        SCOPED_TRACE("order " + std::to_string(c.n) + " parameters " + std::to_string(c.rho.size()) + " sub-kind " +
                     std::to_string(sub_kind) + (common ? " with sigma^2" : ""));
        SetUp();
        std::vector<double> values = c.rho;
        if (common) values.push_back(2.3);
        const int32_t f = add_parameters(values);
        const int32_t count = static_cast<int32_t>(c.rho.size());
        const int32_t s = add_structure(c.n, form_class::kSar, f, static_cast<int32_t>(values.size()));
        record(s).sub_kind() = sub_kind;
        std::vector<FormationTest::ParameterRead> reads;
        for (int32_t j = 0; j < count; ++j) reads.push_back({f + j, 0, 0});
        if (common) {
          record(s).scale_parameter() = f + count;
          reads.push_back({f + count, 1, -1});
        }
        const int32_t n = c.n;
        check_formed_structure(
            s, n,
            [f, n, count, sub_kind, common](const std::vector<double>& g) {
              const Dense r = autoregressive_model(sar_coefficients(g, f, count), n, sub_kind == 1);
              return common ? r.scaled(g[static_cast<std::size_t>(f + count)]) : r;
            },
            reads);
        for (int32_t j = 0; j < count; ++j) EXPECT_EQ(type_[static_cast<std::size_t>(f + j)], type_code::kCorrelation);
        const ResultEntry e = structure_entries_[static_cast<std::size_t>(s)];
        EXPECT_EQ(e.first.code, storage_code::kToeplitz);
        EXPECT_EQ(e.second.code, count == 1 ? storage_code::kBand2 : storage_code::kBand3);
      }
    }
  }
}

// SAR with rho = 0.4 is AR(2) with phi1 = 0.4, phi2 = -0.04: its first
// correlation is 0.4 / 1.04.  rho = 1 is pulled back to 1 / (1 + 0.01),
// and SAR2 with equal roots 0.5 has its second moved to 0.98 x 0.5
// (single-precision constants).
TEST_F(FormationSarTest, FirstCorrelationAndPulledBackParametersByHand) {
  const int32_t f = add_parameters({0.4});
  add_structure(5, form_class::kSar, f, 1);
  form();
  ASSERT_EQ(args().error, 0);
  const Dense r = expand(structure_entries_[1].first, 1, 5);
  EXPECT_NEAR(r(1, 2), 0.4 / 1.04, 1e-15);

  SetUp();
  add_structure(5, form_class::kSar, add_parameters({1.0}), 1);
  add_structure(5, form_class::kSar, add_parameters({0.5, 0.5}), 2);
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], 1.0 / (1.0 + sp(0.01f)));
  EXPECT_EQ(gamma_[2], 0.5);
  EXPECT_EQ(gamma_[3], 0.5 * sp(0.98f));
}

// Too short a series becomes AR with one parameter; order 4 with three
// model parameters fails with 1014.
TEST_F(FormationSarTest, ShortSeriesAndWrongCounts) {
  for (const auto& [n, count] : {std::pair{2, 1}, std::pair{3, 2}}) {
    SetUp();
    const int32_t s = add_structure(n, form_class::kSar, add_parameters(std::vector<double>(count, 0.3)), count);
    form();
    EXPECT_EQ(record(s).form_class(), form_class::kAr);
    EXPECT_EQ(record(s).parameter_count(), 1);
  }
  SetUp();
  add_structure(4, form_class::kSar, add_parameters({0.3, 0.2, 0.1}), 3);
  form();
  EXPECT_EQ(args().error, 1014);
}

}  // namespace
}  // namespace ostrel
