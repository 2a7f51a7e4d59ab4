// A test system absorbed and then inverted on the factor's pattern: the
// absorption of support/absorb_fixture.h plus the arguments of the
// partial inverse over vectors of its own.
#pragma once
#include <cstdint>
#include <vector>

#include "reml/partial_inverse.h"
#include "support/absorb_fixture.h"

namespace ostrel::testing_support {

struct Inversion {
  Absorption ab;
  std::vector<double> multipliers;
  std::vector<int32_t> flags;
  PartialInverseArgs args;
  int32_t ierr = 0;

  Inversion(const System& sys, int32_t ndense, const std::vector<int32_t>& codes, const std::vector<int32_t>& sizes,
            int64_t maxlx = 0)
      : ab(sys, ndense, codes, sizes, maxlx),
        multipliers(static_cast<size_t>(sys.n + 1), 0.0),
        flags(static_cast<size_t>(sys.n + 1), 0) {}

  // Absorbs in the given order, then forms the partial inverse.
  int32_t run(const std::vector<int>& order) {
    ab.set_order(order);
    if (ab.run() != 0) return -1;
    args.store = &ab.buffers.store;
    args.table = ab.table.table;
    args.pivots = ab.pivots;
    args.multipliers = multipliers;
    args.row_flags = flags;
    args.swap_count = ab.args.swap_count;
    form_partial_inverse(args, ierr);
    return ierr;
  }

  // The rebuilt row of sparse equation e as (equation, value), top first.
  Row row(int32_t e) const {
    const RowStore& s = ab.buffers.store;
    return factor_row(s, s.istart(e), s.istart(e - 1));
  }
};

}  // namespace ostrel::testing_support
