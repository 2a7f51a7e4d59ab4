// The ".sco" and ".aim" score files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reml/iteration_history.h"
#include "shared/fio/channel_numbers.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Lines file_lines(const fs::path& p) {
  Lines out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ScoreFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    folder = fs::temp_directory_path() / ("ostrel_sco_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    args.scores = scores;
    args.values = values;
    args.ai = ai;
    args.type_codes = types;
    args.constraint_codes = constraints;
    args.vc_codes = vc;
    args.parameter_count = 7;
    args.skip_position = 2;
    args.base_name = (folder / "job").string();
    for (std::size_t i = 1; i < ai.size(); ++i) ai[i] = static_cast<double>(i);  // element at packed position i is i
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
  // Parameters: 1 free; 2 without a type (no score); 3 tied to 1 (a
  // score position, not listed); 4 without a value (no score); 5 and 6
  // modelled by a constraint model (6 has a zero score: not listed); 7 a
  // leader of its own tie.  Score position 2 belongs to no parameter.
  std::vector<double> values{0, 2.5, 1.0, 0.75, kMissing, 0.0123, 1.0, 4.0};
  std::vector<int32_t> types{0, 1, 0, 1, 3, 2, 1, 1};
  std::vector<int32_t> constraints{0, 1, 1, 1, 1, 3, 1, 14};
  std::vector<int32_t> vc{0, 0, 0, 1, 0, -5, -5, 7};
  std::vector<double> scores{0, 0.5, 99.0, 3.0, -0.125, 0.0, 1e-5};
  std::vector<double> ai = std::vector<double>(22, 0.0);  // order 6
  ScoreFileArgs args;
};

// Expected lines written by gfortran: the header by a list-directed write
// (one leading blank), the lines by (I4,G14.6,2I4,G16.8,I6) and the AI
// rows by (5G16.8), each row a new write (/tmp program sco.f90).  The
// listed parameters 1, 5 and 7 take score positions 1, 4 and 6, so their
// AI rows hold the packed elements (1,1); (4,1), (4,4); (6,1), (6,4),
// (6,6), i.e. positions 1; 7, 10; 16, 19, 21.
TEST_F(ScoreFilesTest, ListsTheFreeParametersAndTheirAiRows) {
  ASSERT_EQ(prscore(args), 0);
  EXPECT_EQ(
      file_lines(folder / "job.sco"),
      (Lines{"       Gamma   TypeC   ConC   Score  VCcode", "   1   2.50000       1   1  0.50000000         0",
             "   5  0.123000E-01   2   3 -0.12500000         1", "   7   4.00000       1  14  0.10000000E-04     7"}));
  EXPECT_EQ(file_lines(folder / "job.aim"), (Lines{"   1.0000000    ", "   7.0000000       10.000000    ",
                                                   "   16.000000       19.000000       21.000000    "}));
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A later cycle appends to the files of the earlier ones.
TEST_F(ScoreFilesTest, AppendingKeepsTheEarlierCycles) {
  ASSERT_EQ(prscore(args), 0);
  args.append = true;
  ASSERT_EQ(prscore(args), 0);
  const Lines sco = file_lines(folder / "job.sco");
  ASSERT_EQ(sco.size(), 8u);
  EXPECT_EQ(Lines(sco.begin(), sco.begin() + 4), Lines(sco.begin() + 4, sco.end()));
  EXPECT_EQ(file_lines(folder / "job.aim").size(), 6u);
}

// Files that cannot be written are named in a warning on the report and
// the status says so; no partial file is left.
TEST_F(ScoreFilesTest, AFileThatCannotBeWrittenIsReported) {
  testing_support::ChannelCapture report(channel::kReport);
  args.base_name = (folder / "missing_folder" / "job").string();
  EXPECT_EQ(prscore(args), kScoreFileFailed);
  EXPECT_EQ(report.lines(), (Lines{" Warning: the score file " + args.base_name + ".sco could not be written.",
                                   " Warning: the score file " + args.base_name + ".aim could not be written."}));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace ostrel
