// q7vwve: after an XFA term with a zero specific variance has put Lagrange
// equations into the store, their solutions are recomputed by forward
// substitution over the rows of the sparse equations, and the order of
// those equations is checked (they must follow the others).
#include "reml/wv_random.h"
#include "shared/messages.h"

namespace ostrel {

namespace {
std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }
}  // namespace

int32_t q7vwve(const EquationOrderCheck& a) {
  const auto column = [&](int64_t k) { return a.pairs[at(2 * k - 1)]; };
  const auto value = [&](int64_t k) { return a.values[at(k + a.value_offset)]; };
  const auto node_of = [&](int64_t q) { return static_cast<int64_t>(a.pairs[at(2 * (q + a.pair_offset))]); };
  const auto position = [&](int64_t c) { return static_cast<int64_t>(a.order[at(2 * c)]); };
  int64_t d = 0;
  int32_t errors = 0;
  for (int64_t q = a.first + 1; q <= a.last; ++q) {
    const int64_t v = node_of(q);
    if (column(v) != 0) {
      if (d > 0) ++errors;  // an ordinary equation after the first Lagrange one
      continue;
    }
    if (v == node_of(q - 1)) continue;  // an empty row
    if (d == 0) d = q;
    double x = value(v);
    // The row's elements below v, columns rising, up to the first
    // Lagrange equation (a column word of 0 is no element).
    for (int64_t k = v - 1; k >= 1 && column(k) >= 1 && column(k) < d; --k)
      x -= value(k) * a.solutions[position(column(k))];
    a.solutions[position(q)] = x;
  }
  if (errors > 0) {
    q7verror("Q7VWVE XFA Equation order error.", 3);
    return 1;
  }
  return 0;
}

}  // namespace ostrel
