// A covariable term from its declaration line to the design rows: the
// "!MBF" line reads a small table file into the workspace and records it
// in the table directory, the set-up matches every data record to a row by
// its key, and the design pass gives each record the values of its row.
// The writer, the matcher and the design code meet only through the
// directory entry, so this catches any of them placing the table one word
// away from where the others look.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/qualines.h"
#include "design_fixture.h"
#include "model/setup_terms.h"
#include "run/run_states.h"
#include "support/run_tables.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::DesignFixture;
using testing_support::succeeded;

class MbfDesign : public DesignFixture {
 protected:
  void SetUp() override {
    DesignFixture::SetUp();
    dataline.pp = 0;
    design_file_readers = DesignFileReaders{};
    residual_ = std::make_unique<ChannelCapture>(11);
    char tmpl[] = "/tmp/mbfdesignXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    residual_.reset();
    std::filesystem::remove_all(dir_);
    DesignFixture::TearDown();
  }
  std::string text_file(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::unique_ptr<ChannelCapture> residual_;
  std::filesystem::path dir_;
};

// Table rows (key, v1, v2), given out of key order in the file:
//   10 -> (1.25, -4), 20 -> (2.5, 6), 30 -> (-0.75, 8).
// Records (y, x) = (10, 20), (20, 10), (30, 30), (40, 20): by hand each
// record takes the row of its key, so its two design entries are
//   record 1: 2.5, 6;  record 2: 1.25, -4;  record 3: -0.75, 8;
//   record 4: 2.5, 6.
TEST_F(MbfDesign, EveryRecordTakesTheValuesOfItsKeyRow) {
  field("y", 1);
  field("x", 2);
  const int32_t b = add_column("mbf(x,2)", column_kind::kMbf, 1, column_kind::kMbf, 0, 1, 2);
  ws.map().move_to(200);

  const std::string path = text_file("cov.txt", "20 2.5 6\n30 -0.75 8\n10 1.25 -4\n");
  alpha.jobline.assign("!MBF mbf(x,2) " + path);
  workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
  DataLineState options{
      alpha, dataline, facode, reord, smllcm, workch, workin, worklg, run_job_reader(test_run_state())};
  const QualifierLineResult read = process_qualifier_line(options, ws);
  ASSERT_EQ(read.outcome, qualifier_line::kDone) << read.status.text();
  ASSERT_EQ(facode.columns.row(b).code()[2], 1);
  // Three rows of a key and two values take 9 words from word 200 on.
  EXPECT_EQ(ws.map().next_free(), 209);

  store({{10, 20}, {20, 10}, {30, 30}, {40, 20}});
  workin.record_count = record_count;
  ASSERT_TRUE(succeeded(setup_terms()));
  EXPECT_EQ(workin.unmatched_record_count, 0);
  ASSERT_EQ(facode.columns.row(b).size(), 2);

  run({b}, {1});
  ASSERT_EQ(workin.job_status, 0) << outcome.text();
  ASSERT_EQ(rows.row_count, 4);
  const double want[4][3] = {{10, 2.5, 6}, {20, 1.25, -4}, {30, -0.75, 8}, {40, 2.5, 6}};
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r + 1);
    const std::vector<double> d = dense(r + 1);
    ASSERT_EQ(d.size(), 3u);
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(d[static_cast<std::size_t>(j)], want[r][j]) << j;
  }
}

}  // namespace
}  // namespace ostrel
