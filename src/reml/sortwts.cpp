#include "reml/sortwts.h"
#include "shared/span1.h"

namespace ostrel {

bool sortwts(Span1<const double> a, Span1<double> b, Span1<const int32_t> index, int64_t nval) {
  const auto n = static_cast<std::size_t>(nval < 0 ? 0 : nval);
  if (b.size() <= n || index.size() <= n) return false;
  // Every index is checked before the first value moves, so that a bad map
  // leaves the target as it was.
  for (std::size_t k = 1; k <= n; ++k)
    if (index[k] < 1 || static_cast<std::size_t>(index[k]) >= a.size()) return false;
  for (std::size_t k = 1; k <= n; ++k) b[k] = a[index[k]];
  return true;
}

}  // namespace ostrel
