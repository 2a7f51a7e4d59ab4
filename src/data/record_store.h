// The record store: the data records of a job, stored once as they are read
// and fetched again in every iteration.
//
// A record is `length` 8-byte words (factor levels held as codes).  The
// records live either in the direct-access scratch file on the scratch
// channel (channel above 0, records of 8 x length bytes, opened by the job
// driver) or, when the channel is 0 or negative, at the top of the
// workspace below the record base: record n occupies
// x(base - n L + 1) .. x(base - n L + L), record 1 directly below the base,
// later records further down.
//
// The job driver lays the store out once the record length, the record
// base and the scratch channel of a run are known, and hands it the level
// maps once the level labels have been sorted after reading: from then on
// every fetched record has the codes of its mapped factors replaced by
// their new codes from the level maps in the workspace.  Each caller owns
// the buffer it fetches into.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// The outcome of a fetch: ok, or the reason the record cannot be
// delivered, in the words of the run's error text.
struct RecordStatus {
  bool ok = true;
  std::string text;
  explicit operator bool() const { return ok; }
};

// The level map of one sorted factor: the new code (sorted rank) of the
// level met g-th in the data is rank[g - 1].
struct LevelMap {
  int32_t block = 0;          // entry of the label directory (named in failure texts)
  std::vector<int32_t> rank;  // one entry per level with a map entry
  int64_t record_word = 0;    // the record position whose codes the map renews
};

class RecordStore {
 public:
  struct Layout {
    Workspace* ws = nullptr;
    int32_t length = 0;           // words of a record
    int64_t base = 0;             // records lie downward from here
    int32_t scratch_channel = 0;  // above 0: records in the scratch file on this channel
    // The map of the areas claimed below the records (they end at its
    // free word); it is read at every store, as those areas may grow
    // while the records are read.  Null: nothing is claimed.
    const WorkspaceMap* claimed = nullptr;
  };

  RecordStore() = default;
  explicit RecordStore(const Layout& layout) : layout_(layout) {}

  // A new layout; level maps of an earlier layout no longer apply.
  void lay_out(const Layout& layout) {
    layout_ = layout;
    maps_.clear();
  }
  // From now on fetched records take the sorted level codes.
  void map_levels(std::vector<LevelMap> maps) { maps_ = std::move(maps); }

  int32_t length() const { return layout_.length; }
  // A buffer of one record, every word `fill`.
  std::vector<double> buffer(double fill = 0.0) const {
    return std::vector<double>(static_cast<std::size_t>(std::max(layout_.length, 1)), fill);
  }

  // Stores record[0 .. L-1] as record `record_number` (1, 2, ...).  A
  // record that cannot be stored is fatal: the program writes the
  // documented message to the report and stops (exit status 2).  In the
  // workspace a record may use neither the lowest L + 1 words nor any
  // word below the claimed end, so the records never overwrite the areas
  // claimed below them.  Returns a failure without storing when the
  // request itself is unusable (record number below 1, record length
  // unusable, or a buffer shorter than L).
  RecordStatus store(int64_t record_number, std::span<const double> record);

  // Fetches record `record_number` into record[0 .. L-1] (the buffer must
  // hold at least L words).  Fails with the reason when the record cannot
  // be delivered: the scratch file cannot be read, the record lies outside
  // the workspace, a level code lies outside its level map, record number
  // below 1, or the record length is unusable.  The store does not switch
  // to the workspace after a failed read: the workspace never held the
  // records.
  RecordStatus fetch(int64_t record_number, std::span<double> record) const;

 private:
  RecordStatus remap(std::span<double> record, int64_t record_number) const;

  Layout layout_;
  std::vector<LevelMap> maps_;
};

// Fetches a record for a step of the run; a failure carries the reason in
// the words of the run's error text.
Status fetch_for_run(const RecordStore& records, int64_t record_number, std::span<double> record);

}  // namespace ostrel
