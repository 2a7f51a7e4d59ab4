// The component table of the functions of variance components: estimates,
// their variance matrix and their names, extended by every function that
// appends a component.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "shared/numbers.h"

namespace ostrel {

constexpr std::size_t kComponentNameLength = 48;

// The text without its leading and trailing blanks.
inline std::string trim_blanks(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// Components 1..k.  `e` and `v` lie in the caller's work areas: e(1..K)
// (e[0] unused) and the packed lower triangle of V, element (i, j) at
// packed_index(i, j) (v[0] unused), K(K+1)/2 elements.  Names are 48
// characters: 1-40 the name, 41-48 the parameter tag of the report line.
struct VcTable {
  int32_t k = 0;
  int32_t capacity = 0;  // K
  std::span<double> e;
  std::span<double> v;
  std::vector<std::string> names;  // 1..K

  // The table over the caller's areas; e needs K+1 words, v K(K+1)/2+1.
  VcTable(std::span<double> estimates, std::span<double> variances, int32_t capacity_k)
      : capacity(capacity_k),
        e(estimates),
        v(variances),
        names(static_cast<std::size_t>(capacity_k) + 1, std::string(kComponentNameLength, ' ')) {}

  double& cov(int32_t i, int32_t j) {
    return i >= j ? v[static_cast<std::size_t>(packed_index(i, j))] : v[static_cast<std::size_t>(packed_index(j, i))];
  }
  double& est(int32_t i) { return e[static_cast<std::size_t>(i)]; }
  std::string& name(int32_t i) { return names[static_cast<std::size_t>(i)]; }
  std::string tag(int32_t i) const { return names[static_cast<std::size_t>(i)].substr(40, 8); }
  void set_name(int32_t i, std::string_view text);
};

// Where the results go: the ".pvc" file, the screen channel and the
// terminal (standard output).  Each receives whole lines.
struct PvcSinks {
  std::function<void(const std::string&)> pvc;
  std::function<void(const std::string&)> screen;
  std::function<void(const std::string&)> terminal;
};

// Evaluates one function line whose component names have been replaced by
// numbers.  May append components, change names and the detailed-output
// flag.  Returns false when the line failed (its failure text written).
bool vcfunc(VcTable& t, std::string line, bool& detailed, const PvcSinks& out);

// The elementary calculations, for the tests and the expansions.
// Linear function: appends c(k+1) + sum c(j)E(j), j <= k; c holds k+2
// values (c[0] unused).
void vc_linear(VcTable& t, std::span<const double> c);
// Ratio E(n)/E(d) and its delta-method variance (0 and 0 when the
// denominator is not positive or E(n) is 0).
struct VcRatio {
  double value = 0.0;
  double variance = 0.0;
};
VcRatio vc_ratio(VcTable& t, int32_t n, int32_t d);
// Correlation E(ab)/sqrt(E(a)E(b)) and its variance.
VcRatio vc_correlation(VcTable& t, int32_t a, int32_t ab, int32_t b);
// Writes E(i)E(j) with its covariances at number `target` (k + 1 appends).
void vc_product(VcTable& t, int32_t i, int32_t j, int32_t target);
// Copies component j to number i (i <= k+1, j <= k); false otherwise.
bool vc_copy(VcTable& t, int32_t i, int32_t j);
// Square root of component s at number n (n > k); false when E(s) <= 0
// (the root of |E(s)| is taken; with E(s) = 0 its row is zero).
bool vc_sqrt(VcTable& t, int32_t n, int32_t s);

}  // namespace ostrel
