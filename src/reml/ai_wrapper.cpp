// q7vwva: the AI step of one iteration over the working-variate pool.
#include "reml/ai_wrapper.h"

#include <algorithm>
#include <cmath>

#include "shared/fio/write.h"
#include "reml/wv_buffer_steps.h"
#include "shared/span1.h"

namespace ostrel {

PoolRows::PoolRows(WvPool& pool, WvSpill& spill, const WvWindow& window, int32_t n)
    : pool_(pool), spill_(spill), window_(window), n_(n) {}

// A spilled row: its record is read and the row's entries (the marker
// carrying column 1) go into the working row.  The marker, the count and
// every column are checked against the record before use: a row that does
// not match its head is a damaged spill file, which ends the run.
void PoolRows::take_spilled(int32_t p, Span1<double> row) {
  const ValueNodes& nd = pool_.nodes;
  const int64_t l = spill_.length;
  const int64_t q = -static_cast<int64_t>(nd.column(p)) - 1;
  const int64_t record = q / l + 1;
  const int64_t start = q % l + 1;
  const auto count = static_cast<int64_t>(nd.value(p));
  if (record > spill_.records || count < 1 || start + count - 1 > l) wv_spill_failure(spill_, "row", record);
  wv_read_record(spill_, record);
  const int32_t marker = -spill_.read_codes[start];
  if (marker != p && marker != window_.equations.order(p)) wv_spill_failure(spill_, "marker", record);
  row[1] += spill_.read_values[start];
  for (int64_t i = start + 1; i < start + count; ++i) {
    const int32_t c = spill_.read_codes[i];
    if (c < 2 || c > n_) wv_spill_failure(spill_, "column", record);
    row[c] += spill_.read_values[i];
  }
}

bool PoolRows::take(int32_t p, Span1<double> row) {
  const ValueNodes& nd = pool_.nodes;
  const int32_t head_column = nd.column(p);
  if (head_column == 0) return false;
  if (head_column > 0) {
    row[head_column] = nd.value(p);
  } else {
    take_spilled(p, row);
  }
  if (nd.next(p) > 0) {  // the rest of the row (or the chain added since the spill) goes to the free list
    int64_t last = 0, length = 0;
    for (int64_t k = nd.next(p); k > 0; k = nd.next(k)) {
      row[nd.column(k)] += nd.value(k);
      last = k;
      ++length;
    }
    nd.next(last) = static_cast<int32_t>(pool_.free_head);
    pool_.free_head = nd.next(p);
    pool_.free_count += length;
  }
  nd.next(p) = -1;  // consumed
  return true;
}

bool PoolRows::accumulate(int32_t target, double multiplier, std::span<const double> row) {
  q7vwvv(pool_, target, multiplier, row, n_, window_, spill_);
  return pool_.free_count >= 0;
}

namespace {

// Step 1: the XFA transfer of every term whose product has XFA at an end.
bool xfa_transfer(AiStepArgs& a) {
  WvPool& pool = *a.pool;
  const TermTables& tt = a.terms;
  int64_t r = 1;
  for (int32_t t = 1; t <= tt.count; r += tt.equations[t], ++t) {
    const int32_t code = tt.structure_codes[t];
    if (code < 10000 || code % 10000 < 1) continue;
    const int32_t count = code / 10000, first = code % 10000, last = first + count - 1;
    int32_t big_k = 1;
    for (int32_t s = first; s <= last; ++s) big_k *= tt.structures->record(s).dimension();
    if (pool.used >= pool.capacity) return false;
    const StructureRecord head = tt.structures->record(first);
    const StructureRecord tail = tt.structures->record(last);
    const StructureRecord* xfa = nullptr;
    int32_t layout = 0;
    if (count >= 2 && head.form_class() == form_class::kXfa) {
      xfa = &head;
      layout = 1;
    } else if (tail.form_class() == form_class::kXfa) {
      xfa = &tail;
      layout = 2;
    }
    if (xfa == nullptr) continue;
    const int32_t k = xfa->dimension(), factors = xfa->sub_kind();
    const int32_t m = big_k / k;
    const std::span<const double> values = tt.gamma.subspan(static_cast<std::size_t>(xfa->first_parameter() - 1));
    const int32_t first_count = layout == 1 ? k : m, second_count = layout == 1 ? m : k;
    if (q7vwvb(pool, r, first_count, second_count, layout, factors, values, k - factors) != 0) return false;
  }
  return true;
}

// Step 3: the row heads move from equation numbers to positions, cycle by
// cycle of the order words.  False when the order words are not a
// permutation (a cycle leaves 1..NEQ or does not close).
bool reorder_heads(AiStepArgs& a) {
  const RowStore& s = *a.store;
  const ValueNodes& nd = a.pool->nodes;
  const EquationTable& t = a.table;
  for (int32_t q = s.ndense; q <= s.neq; ++q) a.row_flags[q] = 0;
  for (int32_t q = s.ndense; q <= s.neq; ++q) {
    if (t.order(q) == q || a.row_flags[q] != 0) continue;
    const int32_t col = nd.column(q), nxt = nd.next(q);
    const double val = nd.value(q);
    int32_t j = q;
    for (int32_t steps = 0; t.order(j) != q; ++steps) {
      const int32_t from = t.order(j);
      if (from < 1 || from > s.neq || steps > s.neq) return false;
      nd.copy(from, j);
      a.row_flags[j] = 1;
      j = from;
    }
    nd.set(j, col, nxt, val);
    a.row_flags[j] = 1;
  }
  return true;
}

}  // namespace

void q7vwva(AiStepArgs& a, int32_t& ierr) {
  RowStore& s = *a.store;
  // The highest factor node is an empty row when dropped equations were
  // eliminated first: only then can an XFA term have dropped traits.
  if (s.neq > s.ndense && s.istart(s.neq) > 0 && s.column(s.istart(s.neq)) == 0 && !xfa_transfer(a)) {
    ierr = kAiNoRoom;
    return;
  }
  if (!reorder_heads(a)) {
    fio::write_free(a.log_channel, " Working-variate rows: the order words are not a permutation");
    ierr = kPartialInverseRebuild;
    return;
  }
  const WvWindow window{s.ndense, s.neq, a.table, 1};
  PoolRows rows(*a.pool, *a.spill, window, a.n);
  AiAbsorbArgs absorb;
  absorb.store = &s;
  absorb.table = a.table;
  absorb.pivots = a.pivots;
  absorb.n = a.n;
  absorb.ai = a.ai;
  absorb.working_row = a.working_row;
  if (a.request > 0) absorb.dense_rows = a.dense_rows;
  absorb.log_channel = a.log_channel;
  absorb_working_variates(absorb, rows, ierr);
  if (ierr != 0) return;
  if (a.request > 0) {
    AugmentedInverseArgs aug{&s, a.n, a.ai, a.dense_rows, a.augmented_work, a.result, a.request};
    q7vwvk(aug);
    a.request = aug.request;
  }
  PartialInverseArgs pi;
  pi.store = &s;
  pi.table = a.table;
  pi.pivots = a.pivots;
  pi.multipliers = a.working_row;
  pi.row_flags = a.row_flags;
  pi.swap_count = a.swap_count;
  pi.dropped = a.dropped;
  pi.trace = a.trace;
  pi.message_channel = a.message_channel;
  form_partial_inverse(pi, ierr);
}

void close_ai_spill(WvSpill& spill) { wv_close_spill(spill); }

}  // namespace ostrel
