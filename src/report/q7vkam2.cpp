// Recording of the NumDF table during the first absorption of a run.
#include <vector>
#include <cmath>

#include "report/wald_tests.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Rank of the diagonal block of equations first+1..first+size of the
// packed matrix: eliminated from its last row up, a row counting when its
// pivot is above its equation's tolerance.
int32_t block_rank(const NumDfRecording& rec, int32_t first, int32_t size) {
  std::span<double> s = rec.scratch;
  for (int32_t r = 1; r <= size; ++r) {
    for (int32_t c = 1; c <= r; ++c) s[packed_index(r, c)] = rec.matrix[packed_index(first + r, first + c)];
  }
  int32_t count = 0;
  for (int32_t m = size; m >= 1; --m) {
    const double pivot = s[packed_index(m, m)];
    if (!(std::fabs(pivot) > rec.pivots[first + m])) continue;
    ++count;
    for (int32_t k = 1; k < m; ++k) {
      const double amk = s[packed_index(m, k)];
      for (int32_t l = 1; l <= k; ++l) s[packed_index(k, l)] -= amk * s[packed_index(m, l)] / pivot;
    }
  }
  return count;
}

}  // namespace

void q7vkam2(const NumDfRecording& rec, int32_t& next_equation, int32_t& term_index) {
  const int32_t g = rec.table[2];
  const int32_t t = term_index;
  // o(i): the equation before term i's first (the response row is 1).
  std::vector<int32_t> o(g + 2);
  o[1] = 1;
  for (int32_t i = 1; i <= g; ++i) o[i + 1] = o[i] + rec.term_sizes[i];
  if (t < g) {
    // Term t+1 has just been eliminated: its non-singular pivots.
    int32_t count = 0;
    for (int32_t e = o[t + 1] + 1; e <= o[t + 2]; ++e) {
      if (rec.pivots[e] != 0.0) ++count;  // a NaN counts as well
    }
    rec.table[numdf_cell(g, t + 1, t + 1)] = count;
  }
  if (next_equation == 1) {
    next_equation = 0;
    return;
  }
  term_index = t - 1;
  next_equation = o[t];
  for (int32_t i = 1; i < t; ++i) rec.table[numdf_cell(g, i, t)] = block_rank(rec, o[i], rec.term_sizes[i]);
}

}  // namespace ostrel
