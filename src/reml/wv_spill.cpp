// The spill of the working-variate buffer: whole rows written to a scratch
// file when the pool runs short, and the merge that rewrites the file with
// the entries added in memory since, dropping consumed rows.
#include <cmath>
#include <cstring>
#include <vector>

#include "reml/wv_buffer.h"
#include "reml/wv_buffer_steps.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/stop.h"

namespace ostrel {

namespace {

void room_test(WvPool& pool, int32_t n) {
  if (pool.free_count + pool.capacity - pool.used < n) pool.free_count = -pool.capacity;
}

// Counts the free list and corrects a free count that disagrees.
void check_free_list(WvPool& pool, const WvSpill& spill) {
  int64_t counted = 0;
  int64_t k = pool.free_head;
  while (pool.nodes.next(k) != 0 && counted <= pool.capacity) {
    ++counted;
    k = pool.nodes.next(k);
  }
  if (counted != pool.free_count) {
    fio::write_free(spill.log_channel, "NFREE ERROR", counted, pool.free_count, k);
    pool.free_count = counted;
  }
}

// The entries row r takes in the file (at most; tiny values are dropped).
int64_t row_entries(const ValueNodes& nd, int32_t r) {
  int64_t entries = nd.column(r) == 1 ? 1 : 2;
  for (int64_t k = nd.next(r); k > 0; k = nd.next(k)) ++entries;
  return entries;
}

// Spills row r into the record buffer from position fill + 1.
void spill_row(WvPool& pool, WvSpill& spill, int32_t r, int32_t& fill) {
  const ValueNodes& nd = pool.nodes;
  const int32_t s = fill + 1;
  spill.codes[s] = -r;
  if (nd.column(r) == 1) {
    spill.values[s] = nd.value(r);
    fill = s;
  } else {
    spill.values[s] = 0.0;
    spill.codes[s + 1] = nd.column(r);
    spill.values[s + 1] = nd.value(r);
    fill = s + 1;
  }
  int64_t last = 0, freed = 0;
  for (int64_t k = nd.next(r); k > 0; k = nd.next(k)) {
    if (std::fabs(nd.value(k)) > 1e-15) {
      ++fill;
      spill.codes[fill] = nd.column(k);
      spill.values[fill] = nd.value(k);
    }
    last = k;
    ++freed;
  }
  wv_free_chain(pool, nd.next(r), last, freed);
  nd.set(r, static_cast<int32_t>(-(spill.records * spill.length + s)), 0, wv_entry_count_value(fill - s + 1));
}

void open_spill(WvSpill& spill) {
  fio::OpenSpec spec;
  spec.status = fio::Status::Scratch;
  spec.form = fio::Form::Unformatted;
  spec.access = fio::Access::Direct;
  spec.recl = 12 * static_cast<int64_t>(spill.length);
  spill.channel = -spill.channel;
  if (fio::open(spill.channel, spec) != fio::kIoOk) wv_spill_failure(spill, "open", 0);
  spill.records = 0;
  fio::write_free(spill.log_channel, "TEMPWV ", spill.length);
}

}  // namespace

double wv_entry_count_value(int32_t entries) { return static_cast<double>(static_cast<float>(entries - 1) + 1.01f); }

void wv_free_chain(WvPool& pool, int64_t first, int64_t last, int64_t count) {
  if (count == 0) return;
  pool.nodes.next(last) = static_cast<int32_t>(pool.free_head);
  pool.free_head = first;
  pool.free_count += count;
}

void wv_spill_failure(const WvSpill& spill, const char* what, int64_t record) {
  fio::write_free(spill.log_channel, " STOP: working-variate spill file", what, record);
  stopnow();
}

void q7vwvw(WvSpill& spill, int64_t& record, int32_t& fill) {
  const std::size_t l = static_cast<std::size_t>(spill.length);
  if (fill < spill.length) {
    spill.codes[fill + 1] = 0;
    spill.values[fill + 1] = 0.0;
  }
  ++record;
  std::vector<std::byte> bytes(12 * l);
  std::memcpy(bytes.data(), &spill.values[1], 8 * l);
  std::memcpy(bytes.data() + 8 * l, &spill.codes[1], 4 * l);
  if (fio::write_direct(spill.channel, record, bytes) != fio::kIoOk) wv_spill_failure(spill, "write", record);
  fill = 0;
}

void wv_read_record(WvSpill& spill, int64_t k) {
  const std::size_t l = static_cast<std::size_t>(spill.length);
  std::vector<std::byte> bytes(12 * l);
  if (fio::read_direct(spill.channel, k, bytes) != fio::kIoOk) wv_spill_failure(spill, "read", k);
  std::memcpy(&spill.read_values[1], bytes.data(), 8 * l);
  std::memcpy(&spill.read_codes[1], bytes.data() + 8 * l, 4 * l);
}

void wv_close_spill(WvSpill& spill) {
  if (spill.channel > 0) {
    fio::close(spill.channel, fio::Disposition::Delete);
    spill.channel = -spill.channel;
  }
}

void q7vwvt(WvPool& pool, int32_t n, const WvWindow& window, WvSpill& spill) {
  if (spill.channel == 0) {
    room_test(pool, n);
    return;
  }
  if (spill.channel < 0) open_spill(spill);
  check_free_list(pool, spill);
  int32_t fill = 0;
  bool enough = false;
  for (int32_t r = window.hi; r > window.lo && !enough; --r) {
    if (pool.nodes.column(r) < 1 || pool.nodes.next(r) <= 0) continue;
    const int32_t word =
        window.mode == 0 ? window.equations.term_code(r) : window.equations.term_code(window.equations.order(r));
    if (word < 0) fio::write_free(spill.log_channel, "Sing WV ", window.mode, r, word);
    // A row never continues into the next record: a row longer than the
    // room left goes to a fresh record, and one longer than a record
    // cannot be held at all.
    const int64_t entries = row_entries(pool.nodes, r);
    if (fill > 0 && fill + entries > spill.length) q7vwvw(spill, spill.records, fill);
    if (entries > spill.length) wv_spill_failure(spill, "row longer than a record", r);
    spill_row(pool, spill, r, fill);
    if (fill + n > spill.length) {
      q7vwvw(spill, spill.records, fill);
      enough = pool.free_count > 10 * static_cast<int64_t>(n);
    }
  }
  if (!enough) {
    fio::write_free(spill.log_channel, "In WVT: WVXP too big", fill, " + ", n, " > ", spill.length, pool.free_count,
                    spill.length, spill.records, window.lo, window.hi, n, window.mode);
    if (fill > 0) q7vwvw(spill, spill.records, fill);
    wv_merge(pool, n, window, spill);
  }
  room_test(pool, n);
}

}  // namespace ostrel
