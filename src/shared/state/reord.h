// Label-block directory of the labelled factors and the label map state.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "shared/limits.h"

namespace ostrel {

struct reord_t {
  // One entry per labelled factor.
  struct LabelBlock {
    int64_t block_start = 0;  // labels in slots start+1..; above the label capacity: integer codes
    int64_t label_count = 0;
    int64_t level_map_offset = -1;  // negative: levels keep the order met; else where the level map lies
    int64_t record_word = 0;        // the input field whose values the block codes
    // After sorting: the level met (in data order) at each sorted rank,
    // rank m at m - 1.  Kept here, not only in the workspace map, so that
    // the labels and a later run that reuses the records can follow it.
    std::vector<int32_t> met_order;
  };
  static constexpr int kMaxBlocks = kMaxLabelBlocks;
  // Entries 1..label_block_count; the entry after the last one used holds
  // block start = label capacity.
  std::array<LabelBlock, kMaxBlocks + 2> label_block{};
  int32_t label_block_count = 0;
  // -1 no factor sorted; 1 sorting asked for; after sorting the free length
  // left (above 1: the level maps are in place).
  int64_t label_map_state = -1;
  // Data records are stored downward from here (lenx - 1 at every run start).
  int64_t record_base = 0;
  // Input fields (64-bit reals) of a data record, at most 50000.
  int32_t record_length = 0;
  // Column level bound given to each column as it is named ("!PRA" lowers
  // it to the column's number, "!PRO" raises it back to the default).
  int32_t level_bound_default = kLevelBoundDefault;

  // Whether the fitted levels of entry e are the sorted ranks of its
  // labels: the level maps of this run are in force and e was sorted.
  bool sorted(int32_t e) const {
    if (e < 1 || e > label_block_count || e > kMaxBlocks || label_map_state <= 1) return false;
    const LabelBlock& block = label_block[static_cast<std::size_t>(e)];
    return block.level_map_offset > 0 && !block.met_order.empty();
  }
  // The level met in data order (the position of its label or code in the
  // block) behind fitted level `level` of entry e.
  int64_t met_level(int32_t e, int64_t level) const {
    if (!sorted(e)) return level;
    const std::vector<int32_t>& order = label_block[static_cast<std::size_t>(e)].met_order;
    return level >= 1 && level <= static_cast<int64_t>(order.size()) ? order[static_cast<std::size_t>(level - 1)]
                                                                     : level;
  }
  // The fitted level of the label met at position `met` of entry e.
  int64_t fitted_level(int32_t e, int64_t met) const {
    if (!sorted(e)) return met;
    const std::vector<int32_t>& order = label_block[static_cast<std::size_t>(e)].met_order;
    for (std::size_t m = 0; m < order.size(); ++m)
      if (order[m] == met) return static_cast<int64_t>(m) + 1;
    return met;
  }

  void reset() { *this = reord_t{}; }

  // Nothing is restored at a job or run start: the run scalars set the map
  // state and the record base, the field definitions the rest, and the end
  // of a run that keeps no data for the next empties the directory.
  void reset_job() {}
  void reset_run() {}
};

}  // namespace ostrel
