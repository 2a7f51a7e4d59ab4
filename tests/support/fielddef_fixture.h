// Fixture of the field-definition tests: a job file written into a fresh
// temporary folder (which is made the working folder, as the driver does),
// its first line read into the job line as the driver hands it over, and
// the report captured.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/fielddef.h"
#include "data/labels.h"
#include "data/levnames.h"
#include "language/gtline.h"
#include "run/run_states.h"
#include "support/job_reader_fixture.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/blocks/q7vxer.h"
#include "shared/fio/channels.h"
#include "shared/workspace.h"

namespace ostrel::testing_support {

class FieldDefTest : public JobReaderTest {
 protected:
  void SetUp() override {
    JobReaderTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    alpha.optfirst20 = "!";
    facode.label_capacity = 2000;
    reord.record_base = kInitialRecordBase;
    ASSERT_TRUE(ws_.allocate(20000));
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  void TearDown() override {
    report_.reset();
    for (int unit : {kLabelsScratchChannel, kLabelFileChannel}) fio::close(unit);
    std::filesystem::current_path(old_dir_);
    JobReaderTest::TearDown();
  }

  // Runs the field definitions over the job text (its first line is the
  // first definition line).  Returns 0 when they succeed, 1 when they fail;
  // aidtin's result is kept in end_.
  int run(std::string_view job) {
    int32_t ch = start_reading(job);
    JobReader reader = run_job_reader(test_run_state());
    EXPECT_EQ(gtline(reader, ch), 0);
    workin.currentlu = channel::kJob;
    FieldDefState definitions{alpha, facode, reord, smllcm, workin, worklg, q7kcrn, run_job_reader(test_run_state())};
    end_ = aidtin(definitions, status_, ws_, slots_);
    return end_.status.failed() ? 1 : 0;
  }

  // The failure's text as the run's text area takes it (its first
  // kErrorTextLength characters, trailing blanks dropped).
  std::string failure_text() const { return std::string(FixedText<kErrorTextLength>(end_.status.text()).trimmed()); }
  FieldDefinitionsEnd end_;

  // The lines written to the report so far (ends the capture).
  std::vector<std::string> report_lines() { return report_->lines(); }
  bool report_has(const std::string& line) {
    if (!report_cache_) report_cache_ = report_lines();
    for (const auto& l : *report_cache_)
      if (l == line) return true;
    return false;
  }

  // The records written to the labels scratch channel.
  static std::vector<std::string> scratch_records() {
    std::vector<std::string> out;
    if (!fio::is_open(kLabelsScratchChannel)) return out;
    fio::rewind(kLabelsScratchChannel);
    for (std::string r; fio::read_line(kLabelsScratchChannel, r) == fio::kIoOk;) out.push_back(r);
    return out;
  }

  static std::string name(int column) { return std::string(facode.columns.name(column).trimmed()); }

  // The level-label table sized from the column table's settings and
  // filled from the labels scratch file, as the driver sets it up before
  // the records are read.
  // The level-label table as the job driver lays it out (the field
  // definitions carved integer blocks downward from the record base 10000).
  void build_label_table() {
    lay_out_label_table(table_, storage_, reord, facode.field_label_code, facode.label_capacity, facode.label_width,
                        kInitialRecordBase, kLabelsScratchChannel);
  }

  static constexpr int64_t kInitialRecordBase = 10000;
  LabelTableStorage storage_;
  LevelLabelTable table_;

  std::filesystem::path old_dir_;
  Workspace ws_;
  int32_t slots_ = -7;
  int32_t status_ = 99;
  std::unique_ptr<ChannelCapture> report_;
  std::optional<std::vector<std::string>> report_cache_;
};

}  // namespace ostrel::testing_support
