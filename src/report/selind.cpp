/*
 * Builds the selection-index table one level at a time and returns the number of lines written.
 * selind first decides which factor of the crossed term holds the traits; that fixes the stride
 * between the equations of one level. For each level it then sums weight times solution, takes the
 * variance of that sum from getcii, the name from flname, and writes a line. Weights or solutions
 * outside their vectors count as 0.
 */
#include "report/selind.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

double weight(const SelectionIndexArgs& a, int32_t j) {
  return j >= 1 && at(j) < a.weights.size() ? a.weights[j] : 0.0;
}

double solution(const SelectionIndexArgs& a, int64_t k) {
  return k >= 1 && at(k) < a.solutions.size() ? a.solutions[k] : 0.0;
}

}  // namespace

std::string flname(const LevelNames& names, int64_t level) {
  if (level >= 1 && at(level) < names.texts.size()) {
    std::string text = names.texts[level].substr(0, 32);
    text.resize(32, ' ');
    return text;
  }
  const int64_t shown = level >= 1 && at(level) < names.codes.size() ? names.codes[level] : level;
  // I12 and 8 blanks, the rest of the 32 characters blank.
  return fio::format("(I12)", shown) + std::string(20, ' ');
}

double getcii(const SelectionIndexArgs& a, int64_t level, int32_t stride) {
  if (a.inverse == nullptr) return 0.0;
  const int64_t n = a.traits;
  // Equation of the level's first trait. With base 10, 3 traits and level 2, stride 1 gives 14
  // (traits at 14, 15, 16); stride 5 gives 12 (12, 17, 22).
  const int64_t first = a.base + (stride == 1 ? n * (level - 1) : level - 1) + 1;
  const bool trace = level <= 10 && a.trace_channel > 0 && fio::is_open(a.trace_channel);
  double sum = 0.0;
  for (int32_t j = 1; j <= n; ++j) {
    const double bj = weight(a, j);
    if (bj == 0.0) continue;
    const int64_t ej = first + int64_t{j - 1} * stride;
    // The diagonal counts half, as every pair of the block is met twice
    // over the rows of its two traits.
    for (int32_t w = 0; w < j; ++w) {
      const int64_t v = ej - int64_t{w} * stride;
      bool held = false;
      const double g = held_inverse_element(*a.inverse, ej, v, held);
      if (!held) continue;
      // With b = (1, 2), C11 = 4, C12 = 1 and C22 = 3 the sum is 2 + 2 + 6 = 10, which the final
      // doubling turns into b'Cb = 20.
      sum += w == 0 ? 0.5 * g * bj * bj : bj * g * weight(a, j - w);
      if (trace) fio::write_free(a.trace_channel, j, j - w, v, ej, g);
    }
  }
  return 2.0 * a.sigma2 * sum;
}

int64_t selind(const SelectionIndexArgs& a) {
  const int32_t n = a.traits;
  // When both factors have n levels, the second is taken as the traits.
  const bool traits_second = a.second_size == n;
  const int64_t levels = traits_second ? a.first_size : a.second_size;
  const int32_t stride = traits_second ? 1 : a.second_size;
  for (int64_t i = 1; i <= levels; ++i) {
    double index = 0.0;
    for (int32_t j = 1; j <= n; ++j) {
      const int64_t k = traits_second ? int64_t{n} * (i - 1) + j : int64_t{j - 1} * a.second_size + i;
      index += weight(a, j) * solution(a, k);
    }
    const double variance = getcii(a, i, stride);
    const std::string name = flname(traits_second ? a.first_names : a.second_names, i);
    // A variance below 0 is raised to 0, as its square root would be NaN.
    fio::write(a.channel, "(A32,2F10.5)", name, index, std::sqrt(std::max(variance, 0.0)));
  }
  return levels;
}

}  // namespace ostrel
