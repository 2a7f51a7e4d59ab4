// The merge of the working-variate spill file: every record is read in
// turn; each spilled row's file entries are merged by column with the
// entries added in memory since the spill, consumed rows are dropped, and
// the rewritten rows go to records already read (or after the last).
#include <cstdint>

#include "reml/wv_buffer.h"
#include "reml/wv_buffer_steps.h"
#include "shared/fio/write.h"
#include "shared/stop.h"

namespace ostrel {

namespace {

struct MergeState {
  WvPool& pool;
  WvSpill& spill;
  const WvWindow& window;
  int32_t n;
  int64_t start_records;  // records when the merge started
  int64_t out;            // the buffer is written as record out + 1
  int64_t reusable = 0;   // next record to overwrite once it has been read (0: none yet)
  int32_t fill = 0;
  int64_t k = 0;  // record being read

  void put(int32_t code, double value) {
    if (fill >= spill.length) wv_spill_failure(spill, "merged row longer than a record", k);
    ++fill;
    spill.codes[fill] = code;
    spill.values[fill] = value;
  }
  // Writes the buffer when the next row might not fit, then picks the
  // record the next buffer goes to.
  void write_if_full(bool force) {
    if (!(force ? fill > 0 : static_cast<int64_t>(n) + fill > spill.length)) return;
    int64_t record = out;
    q7vwvw(spill, record, fill);
    if (record > spill.records) spill.records = record;
    // A record already read is overwritten next; the mark then waits for
    // the read of the record after it.
    if (reusable != 0 && reusable <= k) {
      out = reusable - 1;
      ++reusable;
    } else {
      out = spill.records;
    }
  }
  int64_t head_of(int32_t r, int32_t pos);
  int32_t entry_count(int64_t head, int32_t pos);
  void copy_row(int64_t head, int32_t pos, int32_t count);
};

[[noreturn]] void dump_and_stop(const MergeState& m, const char* text, int32_t pos, int32_t r) {
  fio::write_free(m.spill.log_channel, text, pos, m.fill, r, m.k, m.start_records, m.spill.records);
  fio::write_free(m.spill.log_channel, m.window.mode);
  for (int32_t i = 1; i <= m.spill.length && m.spill.read_codes[i] != 0; ++i)
    fio::write_free(m.spill.log_channel, i, m.spill.read_codes[i]);
  stopnow();
}

// The head of the row whose marker stands at position pos: row r, or (for
// heads numbered by elimination position) the row at r's position.
// Returns 0 for a consumed row whose head no longer names its marker.
int64_t MergeState::head_of(int32_t r, int32_t pos) {
  const int64_t file_position = (k - 1) * spill.length + pos;
  if (pool.nodes.column(r) == -file_position) return r;
  const int64_t other = spill.inverse_order[r];
  if (other >= 1 && pool.nodes.column(other) == -file_position) return other;
  fio::write_free(spill.log_channel, "WVT BUFF errB", r, pos, k, other, file_position, pool.nodes.column(r));
  for (int64_t q = 1; q <= pool.used; ++q)
    if (pool.nodes.column(q) == q)
      fio::write_free(spill.log_channel, "WVTerr ", q, pool.nodes.next(q), pool.nodes.value(q));
  if (other >= 1 && pool.nodes.next(other) == -1) return 0;
  stopnow();
}

// The number of file entries of the row at pos (its marker included),
// recomputed from the record when the head's count does not fit it.
int32_t MergeState::entry_count(int64_t head, int32_t pos) {
  const int32_t l = spill.length;
  auto count = static_cast<int32_t>(pool.nodes.value(head));
  const bool bad_next = pos + count <= l && spill.read_codes[pos + count] > 0;
  if (count >= 1 && count <= n && pos + count - 1 <= l && !bad_next) return count;
  fio::write_free(spill.log_channel, "Q7VWVT NV", head, pos, count, n, k);
  count = 1;
  int32_t previous = 1;
  for (int32_t i = pos + 1; i <= l && spill.read_codes[i] > previous; ++i) {
    previous = spill.read_codes[i];
    ++count;
  }
  return count;
}

// Copies the row's file entries (merged with its in-memory chain) into
// the buffer and points its head at the new place.
void MergeState::copy_row(int64_t head, int32_t pos, int32_t count) {
  const ValueNodes& nd = pool.nodes;
  const int32_t start = fill + 1;
  const int32_t chain = nd.next(head);
  int64_t c = chain > 0 ? chain : 0;
  int64_t last = 0, used = 0;
  double marker_value = spill.read_values[pos];
  if (c > 0 && nd.column(c) == 1) {  // a column-1 entry added since the spill
    marker_value += nd.value(c);
    last = c;
    ++used;
    c = nd.next(c) > 0 ? nd.next(c) : 0;
  }
  put(spill.read_codes[pos], marker_value);
  for (int32_t i = pos + 1; i < pos + count; ++i) {
    const int32_t col = spill.read_codes[i];
    double v = spill.read_values[i];
    for (; c > 0 && nd.column(c) <= col; c = nd.next(c) > 0 ? nd.next(c) : 0, ++used) {
      last = c;
      if (nd.column(c) == col) v += nd.value(c);
      else put(nd.column(c), nd.value(c));
    }
    put(col, v);
  }
  for (; c > 0; c = nd.next(c) > 0 ? nd.next(c) : 0, ++used) {
    last = c;
    put(nd.column(c), nd.value(c));
  }
  if (chain > 0) wv_free_chain(pool, chain, last, used);
  nd.set(head, static_cast<int32_t>(-(out * spill.length + start)), 0, wv_entry_count_value(fill - start + 1));
}

}  // namespace

void wv_merge(WvPool& pool, int32_t n, const WvWindow& window, WvSpill& spill) {
  for (int32_t p = 1; p <= window.hi; ++p) {
    const int32_t e = window.equations.order(p);
    if (e >= 1 && e <= window.hi) spill.inverse_order[e] = p;
  }
  MergeState m{pool, spill, window, n, spill.records, spill.records};
  for (m.k = 1; m.k <= m.start_records; ++m.k) {
    wv_read_record(spill, m.k);
    if (m.reusable == 0) m.reusable = m.k;  // the first record read
    int32_t pos = 1;
    while (pos <= spill.length && spill.read_codes[pos] != 0) {
      const int32_t r = -spill.read_codes[pos];
      if (r < 2 || r > window.hi) dump_and_stop(m, "WVT BUFF errA ", pos, r);
      const int64_t head = m.head_of(r, pos);
      const int32_t count = m.entry_count(head != 0 ? head : r, pos);
      if (head != 0 && pool.nodes.next(head) != -1) {
        m.copy_row(head, pos, count);
        m.write_if_full(false);
      }
      pos += count;
    }
  }
  m.write_if_full(true);
  // Records read and not rewritten hold only rows placed elsewhere now:
  // the one reserved for a buffer that stayed empty and those after it.
  // They are emptied, so that no stale row is read again.
  const int64_t first_empty = m.out < m.start_records ? m.out + 1 : m.reusable;
  if (first_empty != 0) {
    int32_t empty = 0;
    for (int64_t record = first_empty; record <= m.start_records; ++record) {
      int64_t before = record - 1;
      q7vwvw(spill, before, empty);
    }
  }
}

}  // namespace ostrel
