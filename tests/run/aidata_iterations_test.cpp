// The run's hand-over to the iteration driver: the restart file is
// rewritten after every accepted iteration with the values the update
// left, and reads back; the way the analysis ends becomes the run's end.
#include "run/aidata_iterations.h"
#include "support/run_tables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/messages.h"
#include "support/block_start.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The value block of a restart file: the size line gives the parameter
// count G, the block of G values follows the five comment lines.
std::vector<double> restart_values(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) return {};
  std::istringstream sizes(lines[0]);
  int64_t n = 0, g = 0;
  sizes >> n >> g;
  std::vector<double> values;
  for (std::size_t at = 6; at < lines.size() && static_cast<int64_t>(values.size()) < g; ++at) {
    std::istringstream row(lines[at]);
    for (double v; row >> v;) values.push_back(v);
  }
  return values;
}

// A job of two parameters: a random term "plot" of 6 levels (parameter 1,
// type G) and one residual section over an identity of 12 records
// (parameter 2, type V).
class RunIterations : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    q7vcormsg("", 0);
    start = fs::current_path();
    folder = fs::temp_directory_path() / ("ostrel_runit_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    fio::OpenSpec rsv;
    rsv.name = (folder / "job.rsv").string();
    ASSERT_EQ(fio::open(kRestartFileChannel, rsv), fio::kIoOk);

    workin.parameter_total = 2;
    workin.equation_count = 8;
    workin.section_count = 1;
    workin.residual_dimension_count = 1;
    workin.model_term_count = 2;
    workin.model_term_list[1] = 1;
    workin.model_term_list[2] = 2;
    facode.columns.set_count(2);
    facode.columns.row(1).set_size(1);
    facode.columns.row(2).set_size(6);
    facode.columns.set_name(1, "mu");
    facode.columns.set_name(2, "plot");
    facode.trait_count = 1;
    dataline.max_iterations = 3;
    StructureRecord r = table.record(1);
    r.dimension() = 12;
    structure_count = 1;
  }
  void TearDown() override {
    fio::close(kRestartFileChannel);
    fs::current_path(start);
    fs::remove_all(folder);
  }

  StructureAreas areas() {
    return StructureAreas{table,
                          sections,
                          term_codes,
                          vc_codes,
                          ParameterVectors{gamma, constraint, type, equate, &workin.parameter_total, 2},
                          {},
                          nullptr,
                          0,
                          nullptr};
  }

  fs::path start, folder;
  std::vector<double> gamma{0.0, 0.1, 1.0};
  std::vector<int32_t> constraint{0, 1, 1}, type{0, 2, 1}, equate{0, 0, 0};
  std::vector<int32_t> sections{0, 12, 2, 1};
  std::vector<int32_t> term_codes{0, 0, 1}, vc_codes{0, 0, 0};
  std::vector<int32_t> words = std::vector<int32_t>(2 * StructureRecord::kLength, 0);
  int32_t structure_count = 1;
  StructureTable table{words, structure_count};
};

TEST_F(RunIterations, RestartFileHoldsTheValuesOfEveryIteration) {
  // Each iteration doubles the term variance; before iteration k the file
  // must hold the values after iteration k - 1 (0.1 x 2^(k-1)).
  std::vector<std::vector<double>> seen;
  auto iteration = [&](AiworkState& s) {
    seen.push_back(restart_values(folder / "job.rsv"));
    s.last.logl = -10.0 * s.iteration;
    s.last.nedf = 11;
    s.last.ai_dimension = 2;
    s.last.change_percent = 50;
    s.parameters.value[1] *= 2.0;
  };
  int64_t lenx = 100000;
  StructureAreas a = areas();
  EXPECT_EQ(aidata_iterations(test_run_state(), lenx, a, iteration), RunEnd::kNormal);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].empty());  // nothing written before the first iteration
  EXPECT_EQ(seen[1], (std::vector<double>{0.2, 1.0}));
  EXPECT_EQ(seen[2], (std::vector<double>{0.4, 1.0}));
  EXPECT_EQ(restart_values(folder / "job.rsv"), (std::vector<double>{0.8, 1.0}));
}

TEST_F(RunIterations, FaultEndsTheRunThroughTheFailureClosing) {
  auto iteration = [&](AiworkState& s) {
    s.last.logl = -10.0;
    s.last.nedf = 11;                         // residual degrees of freedom left
    s.last.error = s.iteration == 2 ? 7 : 0;  // ordering failed
    s.last.change_percent = 50;
    s.last.nedf = 10;  // the first iteration's fit leaves residual degrees of freedom
  };
  int64_t lenx = 100000;
  StructureAreas a = areas();
  EXPECT_EQ(aidata_iterations(test_run_state(), lenx, a, iteration), RunEnd::kFailure);
  EXPECT_EQ(workin.job_status, 7);
}

// A workspace shortage in iteration 1 becomes the job's workspace request:
// the workspace words / 32000 (10^6 / 32000 = 31.25, truncated: 31), more
// than the 8 megabytes it has (10^6 / 125000), so the job runs again.
TEST_F(RunIterations, WorkspaceShortageOfTheFirstIterationRunsTheJobAgain) {
  auto iteration = [&](AiworkState& s) {
    s.last.logl = -10.0;
    s.last.error = 6;
  };
  int64_t lenx = 1000000;
  StructureAreas a = areas();
  EXPECT_EQ(aidata_iterations(test_run_state(), lenx, a, iteration), RunEnd::kRerun);
  EXPECT_EQ(facode.workspace_status, 31);
}

}  // namespace
}  // namespace ostrel
