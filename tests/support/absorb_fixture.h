// Absorption of a test system: the store, the equation table and the
// result vectors of one q7vxxa call, with the system put into the store
// and the sparse positions given an order.
#pragma once
#include <cstdint>
#include <vector>

#include "mme/absorb.h"
#include "support/mme_systems.h"

namespace ostrel::testing_support {

struct Absorption {
  StoreBuffers buffers;
  TableBuffer table;
  std::vector<int32_t> sizes;  // [0] unused
  std::vector<double> solutions, imputed, work, pivots, term_ss;
  std::vector<int32_t> term_rank;
  AbsorbArgs args;
  int32_t ierr = 0;

  Absorption(const Absorption&) = delete;
  Absorption& operator=(const Absorption&) = delete;

  // term_codes: by equation (1 for the data column is given as 0);
  // term_sizes: equations per term.
  Absorption(const System& sys, int32_t ndense, const std::vector<int32_t>& term_codes,
             const std::vector<int32_t>& term_sizes, int64_t maxlx = 0)
      : buffers(sys.n, ndense, maxlx > 0 ? maxlx : 4 * sys.n * sys.n + 50), table(term_codes) {
    put_into_store(sys, buffers.store);
    sizes.push_back(0);
    sizes.insert(sizes.end(), term_sizes.begin(), term_sizes.end());
    const size_t n1 = static_cast<size_t>(sys.n + 1);
    solutions.assign(n1, 0.0);
    imputed.assign(n1, 0.0);
    work.assign(n1, 0.0);
    pivots.assign(n1, 0.0);
    term_ss.assign(sizes.size(), 0.0);
    term_rank.assign(sizes.size(), 0);
    args.store = &buffers.store;
    args.table = table.table;
    args.term_sizes = sizes;
    args.solutions = solutions;
    args.work = work;
    args.pivots = pivots;
    args.term_ss = term_ss;
    args.term_rank = term_rank;
  }

  // Order words of the sparse positions: order[p] for p = NDENSE+1..n.
  void set_order(const std::vector<int>& order) {
    for (size_t p = 1; p < order.size(); ++p) table.table.order(static_cast<int64_t>(p)) = order[p];
  }
  std::vector<int> order() const {
    std::vector<int> o(1, 0);
    for (int32_t p = 1; p <= buffers.store.neq; ++p) o.push_back(table.table.order(p));
    return o;
  }

  int32_t run() {
    q7vxxa(args, ierr);
    return ierr;
  }
  double ypy() const { return buffers.store.dense(1, 1); }
};

}  // namespace ostrel::testing_support
