// The symmetric structure of the sparse equations in the list space: the
// store's rows hold the lower triangle; each off-diagonal sparse entry
// (r, j) is mirrored into row j, so that every list holds all of its
// equation's neighbours in ascending order.
#include <cstdint>

#include "mme/ordering_run.h"
#include "shared/interrupt.h"

namespace ostrel {

namespace {

// Copies the store's first nodes into the list space and notes each row's
// last node (its diagonal) in iw word 2.
void copy_store(OrderRun& run, int32_t nodes) {
  ListSpace& s = run.lists();
  const OrderLists& a = run.a;
  for (int32_t k = 1; k <= nodes; ++k) {
    s.value(k) = run.args.store.column(k);
    s.next(k) = run.args.store.next(k);
  }
  for (int32_t k = 1; k <= nodes; ++k) {
    const int32_t column = s.value(k);
    if (s.next(k) == 0 && column >= 1 && column <= a.neq) a.iw.second(column) = k;
  }
}

// Walks the stored part of row r (head to diagonal): counts its entries,
// unlinks columns of dropped rows and mirrors sparse columns j < r into
// row j after j's diagonal.  False when no node is left for a mirror.
bool mirror_row(OrderRun& run, int32_t r) {
  ListSpace& s = run.lists();
  const OrderLists& a = run.a;
  const int32_t h = a.head(r);
  const int32_t tail = a.iw.second(r);
  int32_t prev = 0;
  for (int32_t k = h; k > 0;) {
    const int32_t j = s.value(k);
    const int32_t after = s.next(k);
    if (j > a.ndense && j < r && run.args.store.column(a.head(j)) == 0) {
      s.next(prev) = after;  // a column whose row was dropped leaves the list
      s.release(k, k);
    } else {
      if (j >= 1 && j <= a.ndense) {
        ++a.row_length(j);
      } else if (j > a.ndense && j < r) {
        // The length-only orderer's code 4 counts the exact zeros met at
        // each sparse column (kept in delay word 1 until classified).
        if (run.zero_counts && run.args.store.value(k) == 0.0) ++a.delay.first(j);
        const int32_t t = s.take();
        if (t == 0) return false;
        const int32_t j_tail = a.iw.second(j);
        s.value(t) = r;
        s.next(t) = s.next(j_tail);
        s.next(j_tail) = t;
        ++a.row_length(j);
      }
      ++a.row_length(r);
      prev = k;
    }
    if (k == tail) break;
    k = after;
  }
  return true;
}

}  // namespace

// Step 6.  Needs room for the copy plus one node per off-diagonal sparse
// entry; a list space too small for it fails the ordering with the
// workspace shortage shown in nodes_in_use.
bool build_symmetric_structure(OrderRun& run) {
  ListSpace& s = run.lists();
  const OrderLists& a = run.a;
  const int32_t nodes = s.nodes_in_use();
  if (nodes > s.capacity() || run.args.store.lx > nodes) {
    s.nodes_in_use() = s.capacity() + 1;
    run.fail(0);
    return false;
  }
  copy_store(run, nodes);
  for (int32_t e = 1; e <= a.neq; ++e) a.delay.first(e) = 0;
  for (int32_t r = a.neq; r > a.ndense; --r) {
    if ((r & 4095) == 0) check_interrupt();
    const int32_t h = a.head(r);
    if (s.value(h) == 0) {  // a dropped row: its nodes are released
      if (s.next(h) > 0) s.release_to_end(s.next(h));
      s.next(h) = 0;
      ++a.row_length(r);
    } else if (run.args.store.next(h) == -1) {  // a row never started
      ++a.row_length(r);
    } else if (!mirror_row(run, r)) {
      s.nodes_in_use() = s.capacity() + 1;
      run.fail(r);
      return false;
    }
  }
  if (run.zero_counts) {
    classify_zero_rows(run);
    return true;
  }
  for (int32_t e = 1; e <= a.neq; ++e) {
    a.delay.first(e) = 0;
    a.delay.second(e) = 0;
  }
  return true;
}

}  // namespace ostrel
