// The working-variate buffer: scaled accumulation into a row and the
// handing out of pool nodes.
#include "reml/wv_buffer.h"

#include <cmath>

#include "reml/wv_buffer_steps.h"
#include "shared/fio/write.h"
#include "shared/stop.h"
#include "shared/span1.h"

namespace ostrel {

void WvPool::start(int32_t neq) {
  for (int64_t k = 1; k <= static_cast<int64_t>(neq) + 1; ++k) nodes.set(k, 0, 0, 0.0);
  used = static_cast<int64_t>(neq) + 1;
  free_head = used;
  free_count = 0;
}

bool wv_make_room(WvPool& pool, int32_t n, const WvWindow& window, WvSpill& spill) {
  if (pool.free_count < 0) return false;
  if (pool.used > pool.capacity - 2 * static_cast<int64_t>(n) && pool.free_count < n) {
    q7vwvt(pool, n, window, spill);
    if (pool.free_count < 0) return false;
    if (pool.used > pool.capacity) {
      fio::write_free(spill.log_channel, " STOP: Q7VWVV a ", pool.used, pool.capacity, pool.free_count, pool.free_head);
      stopnow();
    }
  }
  return true;
}

// A node for a new entry: from the free list, or the next never used.  A
// free list that claims free nodes but has none to hand out means the
// counters are corrupt: that ends the run.
int64_t wv_take_node(WvPool& pool, WvSpill& spill, const char* where) {
  if (pool.nodes.next(pool.free_head) == 0) {
    if (pool.free_count > 0) {
      fio::write_free(spill.log_channel, where, pool.free_count, pool.free_head, pool.used);
      stopnow();
    }
    return ++pool.used;
  }
  const int64_t k = pool.free_head;
  pool.free_head = pool.nodes.next(k);
  --pool.free_count;
  return k;
}

void q7vwvv(WvPool& pool, int64_t head, double c, Span1<const double> v, int32_t n, const WvWindow& window,
            WvSpill& spill) {
  if (std::fabs(c) < 1e-15) return;
  if (!wv_make_room(pool, n, window, spill)) return;
  const ValueNodes& nd = pool.nodes;
  int64_t s = head;
  for (int32_t j = 1; j <= n; ++j) {
    const double p = c * v[j];
    if (std::fabs(p) <= 1e-15) continue;
    for (;;) {
      if (s < 1 || s > pool.capacity) {
        fio::write_free(spill.log_channel, " STOP: Q7VWVV b", head, j, pool.free_count, pool.free_head, s,
                        pool.capacity);
        stopnow();
      }
      const int32_t col = nd.column(s);
      if (col == 0) {  // an empty head
        nd.set(s, j, 0, p);
        break;
      }
      if (col == j) {
        nd.value(s) += p;
        break;
      }
      if (col > j) {  // in front of s: s's content moves to a new node
        const int64_t t = wv_take_node(pool, spill, " STOP: Q7VWVV IB");
        nd.copy(s, t);
        nd.set(s, j, static_cast<int32_t>(t), p);
        break;
      }
      if (nd.next(s) > 0) {
        s = nd.next(s);
        continue;
      }
      const int64_t t = wv_take_node(pool, spill, " STOP: Q7VWVV IA");
      nd.next(s) = static_cast<int32_t>(t);
      nd.set(t, j, 0, p);
      s = t;
      break;
    }
  }
}

}  // namespace ostrel
