// Label blocks of factor fields as the data reader finds them: a block
// per labelled field, then the level-label table opened over the labels
// scratch channel.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>

#include "data/labels.h"
#include "data/levnames.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"

namespace ostrel::testing_support {

// Gives `field` the next label block, its labels starting at slot `start`.
inline void add_label_block(int32_t field, int64_t start) {
  const int32_t e = ++reord.label_block_count;
  facode.field_label_code[static_cast<std::size_t>(field)] = static_cast<int16_t>(e);
  reord.label_block[static_cast<std::size_t>(e)] = {start, 0, -1, field, {}};
}

// Opens the labels scratch channel and the table over the blocks added.
inline void open_label_table(LevelLabelTable& table) {
  fio::OpenSpec scratch;
  scratch.status = fio::Status::Scratch;
  ASSERT_EQ(fio::open(kLabelsScratchChannel, scratch), fio::kIoOk);
  initfll(table, reord.label_block_count, kLabelsScratchChannel);
}

}  // namespace ostrel::testing_support
