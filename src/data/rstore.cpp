#include "data/rstore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/blocks/reord.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workin.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/stop.h"

namespace ostrel {
namespace {

int32_t fail(const std::string& text) {
  workch.error_text = text;
  return kRstoreFailed;
}

// The report lines of a record that cannot be stored.
void write_no_room_message(int32_t n) {
  fio::write_records(
      channel::kReport,
      {" Fatal Error: Insufficent memory to hold data and scratch file not available.",
       fio::format("(I10)", n) + " records read.  Check TEMP directory (e.g. /tmp) is not full (df -k;ls -lt /tmp)",
       "        Try !NOSCRATCH     to hold data in core, or",
       "            !NOSCRATCH 2   to put scratch file in current folder."});
}

[[noreturn]] void scratch_write_failed(int32_t unit, int32_t n, int status) {
  write_no_room_message(n);
  fio::write_free(channel::kScreen, "Can't write scratch file", unit, n, status);
  std::fputs("SCRATCH FILE DATA STORAGE ERROR\n", stderr);
  stopnow();
}

// First workspace word of record n (the record runs L words up from it).
int64_t first_word(int32_t n, int32_t length) {
  return reord.record_base - static_cast<int64_t>(n) * length + 1;
}

void store(Workspace& ws, std::span<const double> record, int32_t n, int32_t length) {
  const int32_t unit = workin.scratch_channel;
  if (unit > 0) {
    const int status = fio::write_direct(unit, n, std::as_bytes(record));
    if (status != fio::kIoOk) scratch_write_failed(unit, n, status);
    return;
  }
  // The record keeps clear of the lowest L + 1 words and of every area
  // claimed below the next free word, and stays inside the workspace.
  const int64_t first = first_word(n, length);
  const int64_t lowest = std::max<int64_t>(static_cast<int64_t>(length) + 2, workin.next_free_word);
  if (first < lowest || first + length - 1 > ws.lenx()) {
    write_no_room_message(n);
    stopnow();
  }
  for (int32_t i = 0; i < length; ++i) ws.x(first + i) = record[static_cast<std::size_t>(i)];
}

// New codes of the mapped factors: the level map of a block holds at
// integer word 2 (offset + g) the new code of level g.
int32_t remap(Workspace& ws, std::span<double> record, int32_t k, int32_t length) {
  const int32_t blocks = std::min<int32_t>(reord.label_block_count, reord_t::kMaxBlocks);
  for (int32_t b = 1; b <= blocks; ++b) {
    const auto& block = reord.label_block[static_cast<std::size_t>(b)];
    const int64_t offset = block.level_map_offset;
    if (offset <= 0) continue;
    const int64_t position = block.record_word;
    if (position < 1 || position > length) {
      return fail("Record store: level map " + std::to_string(b) + " names record position " +
                  std::to_string(position));
    }
    double& value = record[static_cast<std::size_t>(position - 1)];
    if (!(value >= 1.0)) continue;  // missing, 0 or negative codes keep their value
    const double level = std::trunc(value);
    // A code beyond the block's levels has no map entry: reading one would
    // take another block's word (or leave the workspace).
    if (level > static_cast<double>(block.label_count) || offset + static_cast<int64_t>(level) > ws.lenx()) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.15g", value);
      return fail("Record store: code " + std::string(shown) + " of record " + std::to_string(k) +
                  " is outside its level map");
    }
    value = ws.ix(2 * (offset + static_cast<int64_t>(level)));
  }
  return kRstoreOk;
}

int32_t fetch(Workspace& ws, std::span<double> record, int32_t k, int32_t length) {
  const int32_t unit = workin.scratch_channel;
  if (unit > 0) {
    const int status = fio::read_direct(unit, k, std::as_writable_bytes(record));
    if (status != fio::kIoOk) {
      return fail("Error reading data record " + std::to_string(k) + " from the scratch file (IO status " +
                  std::to_string(status) + ")");
    }
  } else {
    const int64_t first = first_word(k, length);
    if (first < 1 || first + length - 1 > ws.lenx()) {
      return fail("Data record " + std::to_string(k) + " lies outside the workspace");
    }
    for (int32_t i = 0; i < length; ++i) record[static_cast<std::size_t>(i)] = ws.x(first + i);
  }
  if (reord.label_map_state > 1) return remap(ws, record, k, length);
  return kRstoreOk;
}

}  // namespace

int32_t rstore(Workspace& ws, std::span<double> record, int32_t n) {
  const int32_t length = reord.record_length;
  if (length < 1 || length > kMaxRecordLength || record.size() < static_cast<std::size_t>(length)) {
    return fail("Record store: record length " + std::to_string(length) + " is not usable");
  }
  const std::span<double> words = record.first(static_cast<std::size_t>(length));
  if (n >= 1) {
    store(ws, words, n, length);
    return kRstoreOk;
  }
  if (n == 0 || n == INT32_MIN) return fail("Record store: no data record " + std::to_string(n));
  return fetch(ws, words, -n, length);
}

}  // namespace ostrel
