/*
 * Prints the variance partition level by level, then a line of averages. aixfad reads variances
 * and loadings straight from the parameter vector, builds a bar and a value list for the level,
 * and hands both to level_line. The averages are gathered in the same order as the values, so one
 * layout serves both kinds of line.
 */
#include "diagnostics/aixfad.h"

#include <algorithm>
#include <string>
#include <vector>

#include "shared/fio/write.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A level line, or the average line with level 0.
void level_line(int unit, int32_t level, const std::string& bar, std::span<const double> values) {
  const char* layout = values[0] > 100.0 ? "(I4,1X,A52,F10.1,F6.1,11F10.1)" : "(I4,1X,A52,F10.4,F6.1,11F10.4)";
  fio::write(unit, layout, level, " " + bar, values);
}

}  // namespace

void aixfad(std::span<const double> parameters, int32_t d, int32_t k, int unit, std::string_view name) {
  const int32_t e = d - k;
  const int32_t m = std::min(k, 10);
  if (e < 1 || k < 0 || parameters.size() < at(int64_t{e} + int64_t{e} * k)) return;
  fio::write(unit, "(/,' DISPLAY of variance partitioning for XFA structure in ',A,/,' Lvl  |',9('----+'),A)",
             std::string(name.substr(0, 24)), "----|  TotalVar %expl    PsiVar  Loadings");
  // The e specific variances come first, so loading column j starts at j * e: with e = 4, loading
  // (3, 2) is at index 10.
  const auto loading = [&](int32_t t, int32_t j) { return parameters[at(int64_t{j} * e + t - 1)]; };
  // Averages: total, explained fraction, specific variance, m loadings.
  std::vector<double> average(at(m) + 3, 0.0);
  for (int32_t t = 1; t <= e; ++t) {
    std::string bar = "|" + std::string(49, ' ') + "|";
    const double psi = parameters[at(t - 1)];
    double total = psi;
    for (int32_t j = 1; j <= m; ++j) total += loading(t, j) * loading(t, j);
    double w = 0.0;
    if (total > 0.0) {
      for (int32_t j = 1; j <= m; ++j) {
        w += loading(t, j) * loading(t, j);
        // A share of 0 gives p = 1 and a share of 1 gives p = 51, the two end bars. A negative psi
        // can push w past the total; the break then keeps the index inside the 51 characters.
        const auto p = static_cast<int64_t>(50.0 * w / total + 1.5);
        if (p >= 52) break;
        // An earlier factor's mark stays.
        char& c = bar[at(p - 1)];
        if (c == ' ' || c == '|') c = static_cast<char>('1' + j - 1);
      }
    }
    // A level without variance explains nothing.
    const double f = total > 0.0 ? w / total : 0.0;
    std::vector<double> values = {total, 100.0 * f, psi};
    for (int32_t j = 1; j <= m; ++j) values.push_back(loading(t, j));
    level_line(unit, t, bar, values);
    average[0] += total;
    // Summed as a fraction for each level, so the average is the mean of the levels' shares, not
    // the share of the mean total.
    average[1] += f;
    average[2] += psi;
    for (int32_t j = 1; j <= m; ++j) average[at(j + 2)] += loading(t, j);
  }
  for (double& a : average) a /= e;
  average[1] *= 100.0;
  level_line(unit, 0, "|----+----+----+----+----+----+----+----+-- Average", average);
}

}  // namespace ostrel
