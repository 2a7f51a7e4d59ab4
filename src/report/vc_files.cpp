// The variance matrix of the variance components in ".vvp" and the file
// with extension "vrb".
#include <vector>

#include "report/vc_report.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/numbers.h"
#include "shared/opentxtcsv.h"
#include "shared/span1.h"

namespace ostrel {

// Handles the packed lower triangle of the variance matrix and writes it to two files.
// vc_compact_matrix closes up rows and columns marked for removal, in place, and returns the new
// order, which vc_write_vvp_matrix needs to print the right rows. vc_write_vrb is independent of
// that and builds its own triangle from sigma2, the solutions and the dense inverse.
int32_t vc_compact_matrix(Span1<double> v, int32_t n) {
  for (int32_t drop = n; drop >= 1; --drop) {
    // A diagonal of exactly -1 is the removal mark. Going from the last row down leaves the marks
    // of earlier rows in place.
    if (v[packed_index(drop, drop)] != -1.0) continue;
    // Shift every element after row `drop` down over the removed row and column.
    int64_t to = packed_index(drop, 1);
    // Targets stay behind sources, so no unread element is overwritten: dropping 2 of 3 moves
    // (3,1) to (2,1) and (3,3) to (2,2).
    for (int32_t i = drop + 1; i <= n; ++i) {
      for (int32_t j = 1; j <= i; ++j) {
        if (j == drop) continue;
        v[to++] = v[packed_index(i, j)];
      }
    }
    --n;
  }
  return n;
}

void vc_write_vvp_matrix(int channel, std::span<const double> v, int32_t n) {
  fio::write(channel, "(' Variance of Variance components ',I5)", n);
  for (int32_t i = 1; i <= n; ++i) {
    fio::write(channel, "(6G14.6)",
               v.subspan(static_cast<std::size_t>(packed_index(i, 1)), static_cast<std::size_t>(i)));
  }
}

int vc_write_vrb(const VrbInput& in) {
  FixedText<4> separator;
  const int status = opentxtcsv(in.channel, in.base, "vrb", 0, separator, in.position);
  if (status != 0) return status;
  const int32_t m = 1 + in.dense;
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(packed_index(m, m)));
  values.push_back(static_cast<float>(in.sigma2));
  // Each row starts with a solution, followed by its scaled inverse row. For dense 2 the order is
  // sigma2, b1, v11, b2, v21, v22.
  for (int32_t r = 2; r <= m; ++r) {
    values.push_back(static_cast<float>(in.solutions[r - 1]));
    for (int32_t j = 2; j <= r; ++j) {
      values.push_back(static_cast<float>(in.dense_inverse[packed_index(r - 1, j - 1)] * in.scale));
    }
  }
  fio::write(in.channel, "(5E15.6)", values);
  return fio::close(in.channel);
}

}  // namespace ostrel
