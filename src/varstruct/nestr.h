// Sub-sections ("!SUB"): for the run of data records a structure spans,
// the values of the nesting field and where each run of equal values
// starts, kept in the special integer store for the formation.
#pragma once
#include <cstdint>
#include <span>

#include "data/record_store.h"
#include "shared/status.h"
#include "shared/workspace.h"
#include "varstruct/special_matrix.h"
#include "varstruct/structure_record.h"

namespace ostrel {

struct NestrArgs {
  // The structure the entry belongs to: its dimension n is the number of
  // records, its coordinate field (1 or more) asks for a coordinate area.
  StructureRecord record;
  // The special-matrix table and the number of the sub-section entry.
  // On entry its word 3 holds the nesting data field f and word 4 the
  // data-record offset o; on return word 3 holds the real position of the
  // coordinate area (0 without a coordinate field) and word 4 the integer
  // position of the pair list.
  SpecialMatrixTable table;
  int32_t entry_number = 0;
  // The next free real word p: the pair list takes real words p ..
  // p + n - 1 (integers 2p - 1 .. 2p + 2n - 2), the coordinate area the n
  // words after it; the word advances past what is taken.
  int64_t& next_free_word;
  // The last real word the areas may use (the room below the records).
  int64_t last_usable_word = 0;
  // Data records 1 .. record_count are fetched from the record store into
  // the buffer (field f at buffer[f - 1]).
  int32_t record_count = 0;
  Workspace& ws;
  const RecordStore& records;
  std::span<double> record_buffer;
};

// Failure codes.
constexpr int32_t kNestrOk = 0;
constexpr int32_t kNestrFailed = 1;  // bad entry, records outside the data, or a record fetch failed
constexpr int32_t kNestrNoRoom = 6;  // the areas do not fit: "Insufficient workspace."

// The outcome: the failure code (the job status of a failure for want of
// room is 6) and the status with the failure's text.
struct [[nodiscard]] NestrResult {
  int32_t code = kNestrOk;
  Status status;
};

// Writes, for record i = 1 .. n of the run o + 1 .. o + n, the pair
// (v, r) at integers 2p - 1 + 2(i - 1) and 2p + 2(i - 1): v the integer
// part of the record's field f, r the index of the first record of the
// current run of equal values.  On failure neither the entry nor the next
// free word has changed.
NestrResult nestr(NestrArgs& args);

}  // namespace ostrel
