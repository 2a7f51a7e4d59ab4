/*
 * Forms the covariance matrix of the residuals among the levels of the smaller dimension and
 * writes it to a.unit. varres_products sums the packed lower triangle over the units of the larger
 * dimension. varres then takes standard deviations from its diagonal, prints covariances up to the
 * diagonal and correlations beyond it, and adds the fitted values when there are some and their
 * storage code is one it can lay out.
 */
#include "diagnostics/varres.h"

#include <algorithm>
#include <cmath>

#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

double at_or_zero(std::span<const double> v, int64_t k) { return k >= 0 && at(k) < v.size() ? v[at(k)] : 0.0; }

std::string padded(std::string text, std::size_t n) {
  text.resize(n, ' ');
  return text;
}

}  // namespace

std::vector<double> varres_products(const VarresArgs& a) {
  const bool first_smaller = a.dim1 <= a.dim2;
  const int64_t d = std::max(std::min(a.dim1, a.dim2), 0);
  const int64_t m = std::max(a.dim1, a.dim2);
  std::vector<double> p(at(packed_index(d, d)) + 1, 0.0);
  if (m < 1) return p;
  // Value of level k in unit j.
  const auto e = [&](int64_t k, int64_t j) {
    // The first structure's index runs slowest, so a level is a run of m values when that
    // structure is the smaller, and a stride of d otherwise. With dim1 = 3 and dim2 = 2, level 2
    // of unit 1 is at (1 - 1) 2 + 2 - 1 = 1.
    return at_or_zero(a.residuals, first_smaller ? (k - 1) * m + j - 1 : (j - 1) * d + k - 1);
  };
  for (int64_t j = 1; j <= m; ++j)
    for (int64_t k = 1; k <= d; ++k)
      for (int64_t l = 1; l <= k; ++l) p[at(packed_index(k, l))] += e(k, j) * e(l, j);
  // The sums become mean products on the residual degrees of freedom instead of the unit count: 2
  // levels, 10 units and nedf = 16 give the factor 2 / 16 = 0.125, not 1 / 10.
  const double f = static_cast<double>(d) / std::max(1, a.nedf);
  for (std::size_t i = 1; i < p.size(); ++i) p[i] *= f;
  return p;
}

void varres(const VarresArgs& a) {
  fio::write(a.unit, "(/,A,I3)", "  Covariance/Variance/Correlation matrix of " + padded(a.label, 12) + " Section",
             a.section);
  const int64_t d = std::max(std::min(a.dim1, a.dim2), 0);
  const std::vector<double> p = varres_products(a);
  std::vector<double> sd(at(d) + 1, 0.0);
  for (int64_t k = 1; k <= d; ++k) sd[at(k)] = std::sqrt(std::max(p[at(packed_index(k, k))], 0.0));
  for (int64_t k = 1; k <= d; ++k) {
    std::vector<double> row;
    for (int64_t l = 1; l <= k; ++l) row.push_back(p[at(packed_index(k, l))]);
    // A level without residual spread has no correlations: they show as 0.
    for (int64_t l = k + 1; l <= d; ++l) {
      const double s = sd[at(k)] * sd[at(l)];
      row.push_back(s > 0.0 ? p[at(packed_index(l, k))] / s : 0.0);
    }
    fio::write(a.unit, "(2X,8F9.3)", row);
  }
  if (a.fitted.empty() || (a.fitted_code != 9 && a.fitted_code != 8 && a.fitted_code != 2)) return;
  fio::write(a.unit, "(/,A)",
             "  Fitted Covariance/Variance matrix of " + padded(a.label, 12) + " is " + padded(a.model_name, 12));
  if (a.fitted_code == 9) {
    for (int64_t k = 1; k <= d; ++k) {
      std::vector<double> row;
      for (int64_t l = 1; l <= k; ++l) row.push_back(at_or_zero(a.fitted, packed_index(k, l)));
      fio::write(a.unit, "(2X,8F9.3)", row);
    }
  } else {
    std::vector<double> row;
    for (int64_t k = 1; k <= d; ++k) row.push_back(at_or_zero(a.fitted, k));
    fio::write(a.unit, "(2X,8F9.3)", row);
  }
}

}  // namespace ostrel
