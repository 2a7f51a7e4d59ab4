/*
 * Turns a sub-section entry holding a data field and record offset into one that points at a list
 * of (value, run start) pairs. The entry, record range, field and room are checked before the
 * records are read, and the entry and free-word counter move last.
 */
#include "varstruct/nestr.h"

#include <climits>
#include <string>
#include <utility>

#include "data/record_store.h"

namespace ostrel {

namespace {

NestrResult fail(int32_t code, Status status) { return {code, std::move(status)}; }
NestrResult fail(int32_t code, std::string text) { return fail(code, Status::failure(std::move(text))); }

}  // namespace

NestrResult nestr(NestrArgs& a) {
  if (a.entry_number < 1 || a.entry_number > a.table.capacity())
    return fail(kNestrFailed, "Sub-section entry " + std::to_string(a.entry_number) + " not in table");
  SpecialMatrixEntry entry = a.table.entry(a.entry_number);
  // Both words are overwritten with positions at the end, so a second call on the same entry would
  // misread those as field and offset.
  const int32_t field = entry.real_position();
  const int32_t offset = entry.integer_position();
  const int32_t n = a.record.dimension();
  if (n < 1 || offset < 0 || static_cast<int64_t>(offset) + n > a.record_count)
    return fail(kNestrFailed, "Sub-section records " + std::to_string(offset + 1) + " to " +
                                  std::to_string(static_cast<int64_t>(offset) + n) + " not in data");
  if (field < 1 || static_cast<std::size_t>(field) > a.record_buffer.size())
    return fail(kNestrFailed, "Sub-section nesting field " + std::to_string(field) + " not in records");

  const int64_t p = a.next_free_word;
  const bool coordinates = a.record.coordinate_field() >= 1;
  // With p = 10 and n = 3 the pairs fill reals 10 to 12 (integers 19 to 24); coordinates add reals
  // 13 to 15.
  const int64_t taken = coordinates ? 2 * static_cast<int64_t>(n) : n;
  // The entry keeps 32-bit positions: the pair list must lie below 2^31 integers.
  if (p < 1 || p + taken - 1 > a.last_usable_word || 2 * (p + n) > INT32_MAX)
    return fail(kNestrNoRoom, "Insufficient workspace.");

  // Pairs first, into the area; the entry changes only once all are read.
  const int64_t pairs = 2 * p - 1;
  int32_t previous = 0;
  int32_t run_start = 1;
  for (int32_t i = 1; i <= n; ++i) {
    if (Status fetched = fetch_for_run(a.records, offset + i, a.record_buffer); fetched.failed())
      return fail(kNestrFailed, std::move(fetched));
    const int32_t v = static_cast<int32_t>(a.record_buffer[static_cast<std::size_t>(field - 1)]);
    // Only neighbours are compared, so a returning value opens a new run: 5 5 7 5 gives starts 1 1
    // 3 4.
    if (i == 1 || v != previous) run_start = i;
    previous = v;
    a.ws.ix(pairs + 2 * (i - 1)) = v;
    a.ws.ix(pairs + 2 * (i - 1) + 1) = run_start;
  }
  entry.integer_position() = static_cast<int32_t>(pairs);
  // The coordinate area is only reserved here, not filled.
  entry.real_position() = coordinates ? static_cast<int32_t>(p + n) : 0;
  a.next_free_word = p + taken;
  return {};
}

}  // namespace ostrel
