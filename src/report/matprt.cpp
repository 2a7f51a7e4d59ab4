// matprt: the covariance/correlation display of a structured variance term.
#include "report/matprt.h"

#include <cmath>

#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/structure_record.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

std::string trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// An identity matrix held as parameters: its first three values are
// exactly 1, 0 and 1 and its values add up exactly to its order.
bool held_identity(std::span<const double> m, int32_t n) {
  if (n < 2 || m[1] != 1.0 || m[2] != 0.0 || m[3] != 1.0) return false;
  double sum = 0.0;
  for (int64_t k = 1; k <= packed_index(n, n); ++k) sum += m[at(k)];
  return sum == static_cast<double>(n);
}

}  // namespace

std::vector<std::vector<double>> display_rows(std::span<const double> m, int32_t n, double sigma2) {
  // The scale vector: 1/sqrt|m_ii|, 0 where the variance is 0.
  std::vector<double> q(at(n) + 1, 0.0);
  for (int32_t i = 1; i <= n; ++i) {
    const double r = std::sqrt(std::fabs(m[at(packed_index(i, i))]));
    q[at(i)] = r > 0.0 ? 1.0 / r : 0.0;
  }
  std::vector<std::vector<double>> rows(at(n) + 1);
  for (int32_t i = 1; i <= n; ++i) {
    std::vector<double>& row = rows[at(i)];
    for (int32_t j = 1; j <= i; ++j) row.push_back(m[at(packed_index(i, j))] * sigma2);
    for (int32_t j = i + 1; j <= n; ++j) row.push_back(q[at(i)] * m[at(packed_index(j, i))] * q[at(j)]);
  }
  return rows;
}

bool matprt(const MatrixDisplay& d) {
  const int32_t n = d.dimension;
  if (d.form_class != form_class::kUs || n < 1 || d.first_parameter < 1) return false;
  const int64_t last = d.first_parameter + packed_index(n, n) - 1;
  if (last >= static_cast<int64_t>(d.gamma.size())) return false;
  const std::span<const double> m = d.gamma.subspan(at(d.first_parameter - 1), at(packed_index(n, n)) + 1);
  if (held_identity(m, n)) return false;
  std::string name(d.display_name.substr(0, 20));
  fio::write(d.channel, "(A,A,1X,A)", " Covariance/Variance/Correlation Matrix ",
             trimmed(kFormClassNames[at(form_class::kUs)]), trimmed(name));
  const std::vector<std::vector<double>> rows = display_rows(m, n, d.sigma2);
  for (int32_t i = 1; i <= n; ++i) fio::write(d.channel, "(8G12.4)", rows[at(i)]);
  return true;
}

}  // namespace ostrel
