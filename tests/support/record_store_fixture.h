// Shared fixture of the tests that read data records: blocks as a run
// starts them, a small workspace holding the records (no scratch file),
// the report captured, and helpers to store records field by field.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "shared/blocks/q7vxer.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/workspace.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel::testing_support {

class RecordStoreTest : public ::testing::Test {
 protected:
  static constexpr int64_t kWords = 20000;

  // Records of `fields` fields each, kept at the top of the workspace.
  void start_records(int32_t fields) {
    start_first_run();
    q7vxer.reset();
    ASSERT_TRUE(ws_.allocate(kWords));
    reord.record_length = fields;
    reord.record_base = kWords - 1;
    workin.scratch_channel = -1;  // records in the workspace
    ws_.map().move_to(1);
    records_.lay_out({&ws_, fields, kWords - 1, -1, &ws_.map()});
    buffer_.assign(static_cast<std::size_t>(fields), 0.0);
    stored_ = 0;
    new_report();
  }
  // A fresh capture of the report (the old one is closed first, so that
  // closing it does not close the new one).
  void new_report() {
    report_.reset();
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  void TearDown() override {
    report_.reset();
    q7vxer.reset();
  }

  // Stores each row as the next record (record 1 first).
  void store(const std::vector<std::vector<double>>& rows) {
    for (const auto& r : rows) {
      std::vector<double> rec = r;
      ASSERT_TRUE(records_.store(++stored_, rec).ok);
    }
  }

  std::vector<std::string> report_lines() { return report_->lines(); }

  Workspace ws_;
  RecordStore records_;
  std::vector<double> buffer_;
  int32_t stored_ = 0;
  std::unique_ptr<ChannelCapture> report_;
};

}  // namespace ostrel::testing_support
