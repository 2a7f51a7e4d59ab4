// Shared fixture of the qualifier, number and list reader tests: clean
// blocks for each test, the report captured, a job line handed over as the
// job-line reader would, following job lines served from a file on the job
// channel, and a small column table with level labels.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "language/gtline.h"
#include "language/valuelist.h"
#include "run/run_states.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "support/run_tables.h"
#include "shared/blocks/q7vxer.h"
#include "shared/fio/channels.h"

namespace ostrel::testing_support {

// A file in a fresh temporary folder, removed with the fixture.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel_rdXXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // Writes the lines to a file of that name and returns its full path.
  std::string write(const std::string& name, const std::vector<std::string>& lines) const {
    const std::string full = path_ + "/" + name;
    std::ofstream out(full, std::ios::binary);
    for (const auto& l : lines) out << l << '\n';
    return full;
  }

 private:
  std::string path_;
};

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_first_run();
    JobReader reader = run_job_reader(test_run_state());
    gtline_reset_job(reader);
    workin.currentlu = channel::kJob;
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  void TearDown() override {
    if (fio::is_open(channel::kJob)) fio::close(channel::kJob);
    if (fio::is_open(channel::kListFile)) fio::close(channel::kListFile);
    JobReader reader = run_job_reader(test_run_state());
    gtline_reset_job(reader);
    worklg.reset();
    q7vxer.reset();
  }

  // Puts the line in `jobline` with its line length set.
  static void load_line(std::string_view line) {
    alpha.jobline.assign(line);
    workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
  }
  static std::string line_text() { return std::string(alpha.jobline.trimmed()); }

  // The lines that follow the current one in the job file.
  void follow_with(const std::vector<std::string>& lines) {
    const std::string path = folder_.write("job.os", lines);
    fio::OpenSpec request;
    request.name = path;
    request.status = fio::Status::Old;
    request.action = fio::Action::Read;
    ASSERT_EQ(fio::open(channel::kJob, request), 0);
  }

  // The report lines written so far (closes the capture).
  std::vector<std::string> report_lines() { return report_->lines(); }

  // Held deferred messages as "severity:text".
  static std::vector<std::string> held_messages() {
    std::vector<std::string> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[i] != 0)
        out.push_back(std::to_string(q7vxer.severity[i]) + ":" + std::string(q7vxer.text[i].trimmed()));
    return out;
  }

  // Column table: 1 "site" (factor of 3 levels labelled red, green, blue
  // in this order), 2 "variety" (10 levels, no labels), 3 "yield"
  // (variate), 4 "plot" (factor coded by the integers 10, 20, 30).
  // Column c is input field c.
  void define_columns() {
    const char* names[] = {"", "site", "variety", "yield", "plot"};
    const int sizes[] = {0, 3, 10, 1, 3};
    facode.columns.set_count(4);
    for (int c = 1; c <= 4; ++c) {
      facode.columns.set_name(c, names[c]);
      facode.columns.row(c).set_size(sizes[c]);
      facode.columns.row(c).set_field_count(1);
      facode.columns.row(c).code() = {0, 0, 0, c - 1, 0};
    }
    facode.label_width = 8;
    facode.label_capacity = 8;
    // Block 1: text labels in slots 1..3; block 2: integer codes at
    // positions 11..13 of the code store (its start lies above the label
    // capacity).
    reord.label_block_count = 2;
    reord.label_block[1] = {0, 3, -1, 1, {}};
    reord.label_block[2] = {10, 3, -1, 4, {}};
    reord.label_block[3] = {8, 0, -1, 0, {}};
    facode.field_label_code[1] = 1;
    facode.field_label_code[4] = 2;
    labels_ = "red     green   blue    NA1NA1XX";
    labels_.resize(8 * 8, ' ');
    codes_.assign(40, 0);
    codes_[10] = 10;  // position 11
    codes_[11] = 20;
    codes_[12] = 30;
  }
  LevelTables tables() const { return LevelTables{codes_, labels_, &reord}; }

  TempFolder folder_;
  std::string labels_;
  std::vector<int32_t> codes_;
  std::unique_ptr<ChannelCapture> report_;
};

}  // namespace ostrel::testing_support
