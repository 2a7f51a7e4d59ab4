// q7veig: eigen analysis of the matrix of a structured variance term.
#include "varstruct/q7veig.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/q7vvev.h"
#include "varstruct/work_check.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

std::string trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// A vector whose squares add up to less than this is left unscaled.
const double kSmallVector = sp(1e-8f);

// Unit length, and the orientation with at most half of the elements
// negative (exactly half: a non-negative first element).
void orient(std::vector<double>& v, int32_t d) {
  double squares = 0.0;
  int32_t negative = 0;
  for (int32_t i = 1; i <= d; ++i) squares += v[at(i)] * v[at(i)];
  if (squares > kSmallVector) {
    const double r = 1.0 / std::sqrt(squares);
    for (int32_t i = 1; i <= d; ++i) v[at(i)] *= r;
  }
  for (int32_t i = 1; i <= d; ++i) negative += v[at(i)] < 0.0 ? 1 : 0;
  if (2 * negative > d || (2 * negative == d && v[1] < 0.0))
    for (int32_t i = 1; i <= d; ++i) v[at(i)] = -v[at(i)];
}

}  // namespace

int32_t xfa_factor_rows(std::string_view label) {
  for (int32_t k = 2; k <= 5; ++k)
    if (label.find("xfa" + std::to_string(k)) != std::string_view::npos) return k;
  for (int32_t k : {5, 2, 3, 4})
    if (label.find("," + std::to_string(k) + ")") != std::string_view::npos) return k;
  return 1;
}

std::optional<EigenSummary> eigen_summary(std::span<const double> packed, int32_t n, std::span<double> work,
                                          std::string_view model, std::string_view label, double scale) {
  if (n > kEigenLargestOrder || n < 1) return std::nullopt;
  require_cells("q7veig", "the work array", work.size(), q7veig_work_cells(n) + 1);
  require_cells("q7veig", "the matrix", packed.size(), packed_index(n, n) + 1);
  int32_t d = n;
  if (trimmed(model) == "XFA") d -= xfa_factor_rows(label);
  if (d < 1) return std::nullopt;
  const int32_t m = std::min(d, kEigenShown);
  const EigenArrays w = eigen_arrays_over(work, n, m);
  // B = s A + s I over the leading d x d block: the shift keeps the
  // decomposition away from a singular matrix; it is taken off again.
  EigenSummary r;
  r.order = d;
  double trace = 0.0;
  for (int32_t i = 1; i <= d; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      const double v = scale * packed[at(packed_index(i, j))];
      w.a[at(static_cast<int64_t>(j - 1) * n + i)] = v;
      w.a[at(static_cast<int64_t>(i - 1) * n + j)] = v;
    }
    w.a[at(static_cast<int64_t>(i - 1) * n + i)] += scale;
    trace += scale * packed[at(packed_index(i, i))];
  }
  if (q7vvev(d, n, m, w) > 0) return std::nullopt;
  double shown = 0.0;
  for (int32_t c = 1; c <= m; ++c) {
    const double v = w.values[at(c)] - scale;
    r.values.push_back(v);
    r.shares.push_back(100.0 * v / trace);
    shown += v;
    std::vector<double> vec(at(d) + 1, 0.0);
    for (int32_t i = 1; i <= d; ++i) vec[at(i)] = w.loadings[at(static_cast<int64_t>(c - 1) * n + i)];
    orient(vec, d);
    r.vectors.push_back(std::move(vec));
  }
  r.unreported = 100.0 - 100.0 * shown / trace;
  return r;
}

bool q7veig(std::span<const double> packed, int32_t n, std::span<double> work, int channel, std::string_view model,
            std::string_view label, double scale) {
  const std::optional<EigenSummary> r = eigen_summary(packed, n, work, model, label, scale);
  if (!r) return false;
  const int32_t m = static_cast<int32_t>(r->values.size());
  fio::write_line(channel, "");
  fio::write_line(channel, " Eigen Analysis of " + trimmed(model) + " matrix for " + trimmed(label));
  if (r->order > m)
    fio::write(channel, "(I13,' root(s) explaining',F7.3,'% of the trace is/are not reported.')", r->order - m,
               r->unreported);
  // The row names are padded on the right to their 12 columns.
  fio::write(channel, "(1X,A12,10F10.3)", std::string("Eigen values"), r->values);
  fio::write(channel, "(1X,A12,10F10.3)", std::string("Percentage  "), r->shares);
  for (int32_t i = 1; i <= r->order; ++i) {
    std::vector<double> row;
    for (const std::vector<double>& v : r->vectors) row.push_back(v[at(i)]);
    fio::write(channel, "(1X,I6,6X,10F10.4)", i, row);
  }
  return true;
}

}  // namespace ostrel
