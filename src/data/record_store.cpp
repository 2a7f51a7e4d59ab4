/*
 * Keeps fixed-length data records in one of two places, chosen on every call by the scratch
 * channel: a direct-access file or the workspace. A store runs out of room or fails to write only
 * by ending the run, whereas an unusable request comes back as a failure text. A fetch copies the
 * record into the caller's buffer and then, once level maps are installed, renews the factor codes
 * there. The stored words keep the codes they were stored with, so repeated fetches start from the
 * same values.
 */
#include "data/record_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/stop.h"

namespace ostrel {
namespace {

RecordStatus failure(std::string text) { return RecordStatus{false, std::move(text)}; }

// The report lines of a record that cannot be stored.
void write_no_room_message(int64_t n) {
  fio::write_records(
      channel::kReport,
      {" Fatal Error: Insufficent memory to hold data and scratch file not available.",
       fio::format("(I10)", n) + " records read.  Check TEMP directory (e.g. /tmp) is not full (df -k;ls -lt /tmp)",
       "        Try !NOSCRATCH     to hold data in core, or",
       "            !NOSCRATCH 2   to put scratch file in current folder."});
}

// Since this never returns, a store reports success only after a good write.
[[noreturn]] void scratch_write_failed(int32_t unit, int64_t n, int status) {
  write_no_room_message(n);
  fio::write_free(channel::kScreen, "Can't write scratch file", unit, n, status);
  std::fputs("SCRATCH FILE DATA STORAGE ERROR\n", stderr);
  stopnow();
}

// First workspace word of record n (the record runs L words up from it).
int64_t first_word(int64_t base, int64_t n, int32_t length) { return base - n * length + 1; }

// The record length and the buffer serve a request.
bool usable(int32_t length, std::size_t buffer_size) {
  // Has to hold before the callers cut the buffer with span::first, which is undefined for a count
  // beyond the span.
  return length >= 1 && length <= kMaxRecordLength && buffer_size >= static_cast<std::size_t>(length);
}

// Also the answer to a buffer that is too short, so the length named may itself be in range.
RecordStatus unusable_length(int32_t length) {
  return failure("Record store: record length " + std::to_string(length) + " is not usable");
}

}  // namespace

RecordStatus RecordStore::store(int64_t record_number, std::span<const double> record) {
  const int32_t length = layout_.length;
  if (!usable(length, record.size())) return unusable_length(length);
  if (record_number < 1) return failure("Record store: no data record " + std::to_string(record_number));
  const std::span<const double> words = record.first(static_cast<std::size_t>(length));
  const int32_t unit = layout_.scratch_channel;
  if (unit > 0) {
    const int status = fio::write_direct(unit, record_number, std::as_bytes(words));
    if (status != fio::kIoOk) scratch_write_failed(unit, record_number, status);
    return {};
  }
  // The record keeps clear of the lowest L + 1 words and of every area
  // claimed below the claimed end, and stays inside the workspace.
  Workspace& ws = *layout_.ws;
  // With base 1000 and length 10, record 1 fills words 991 to 1000 and record 3 words 971 to 980.
  const int64_t first = first_word(layout_.base, record_number, length);
  const int64_t claimed = layout_.claimed != nullptr ? layout_.claimed->next_free() : 0;
  // With length 10 and nothing claimed the lowest first word is 12; a claimed end of 500 raises it
  // to 500.
  const int64_t lowest = std::max<int64_t>(static_cast<int64_t>(length) + 2, claimed);
  if (first < lowest || first + length - 1 > ws.lenx()) {
    write_no_room_message(record_number);
    stopnow();
  }
  for (int32_t i = 0; i < length; ++i) ws.x(first + i) = words[static_cast<std::size_t>(i)];
  return {};
}

RecordStatus RecordStore::fetch(int64_t record_number, std::span<double> record) const {
  const int32_t length = layout_.length;
  if (!usable(length, record.size())) return unusable_length(length);
  if (record_number < 1) return failure("Record store: no data record " + std::to_string(record_number));
  const std::span<double> words = record.first(static_cast<std::size_t>(length));
  const int32_t unit = layout_.scratch_channel;
  if (unit > 0) {
    const int status = fio::read_direct(unit, record_number, std::as_writable_bytes(words));
    if (status != fio::kIoOk) {
      return failure("Error reading data record " + std::to_string(record_number) +
                     " from the scratch file (IO status " + std::to_string(status) + ")");
    }
  } else {
    Workspace* ws = layout_.ws;
    const int64_t first = first_word(layout_.base, record_number, length);
    // Tests the workspace bounds only: a number within them that was never stored yields whatever
    // those words hold.
    if (ws == nullptr || first < 1 || first + length - 1 > ws->lenx())
      return failure("Data record " + std::to_string(record_number) + " lies outside the workspace");
    for (int32_t i = 0; i < length; ++i) words[static_cast<std::size_t>(i)] = ws->x(first + i);
  }
  // If the remap fails, the buffer is already filled and earlier maps may have been applied to it.
  return maps_.empty() ? RecordStatus{} : remap(words, record_number);
}

// New codes of the mapped factors.  Missing, 0 and negative codes keep
// their value; a code beyond the factor's levels has no map entry and
// fails the fetch.
RecordStatus RecordStore::remap(std::span<double> record, int64_t record_number) const {
  for (const LevelMap& map : maps_) {
    const int64_t position = map.record_word;
    if (position < 1 || position > static_cast<int64_t>(record.size())) {
      return failure("Record store: level map " + std::to_string(map.block) + " names record position " +
                     std::to_string(position));
    }
    double& value = record[static_cast<std::size_t>(position - 1)];
    // Written as a negation so that a NaN, for which every comparison is false, is skipped too.
    if (!(value >= 1.0)) continue;
    const double level = std::trunc(value);
    // Compared as doubles before the cast below, because converting a huge or infinite value to an
    // integer is undefined.
    if (level > static_cast<double>(map.rank.size())) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.15g", value);
      return failure("Record store: code " + std::string(shown) + " of record " + std::to_string(record_number) +
                     " is outside its level map");
    }
    // With ranks {2, 3, 1}, code 3 becomes 1; a code of 2.7 is cut to level 2 and becomes 3.
    value = map.rank[static_cast<std::size_t>(level) - 1];
  }
  return {};
}

Status fetch_for_run(const RecordStore& records, int64_t record_number, std::span<double> record) {
  RecordStatus got = records.fetch(record_number, record);
  if (!got) return Status::failure(std::move(got.text));
  return Status::success();
}

}  // namespace ostrel
