// The hand-off to the iterations: the continuation file, the iteration
// settings, lines left at the end of the job, held parameters and the
// held-error check.  Expected values are worked out by hand from the rules
// of each step (the arithmetic is in the comments).
#include "run/aidata_handoff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "run/aidata_constraints.h"
#include "run/run_states.h"
#include "run/structure_job_fixture.h"
#include "support/run_tables.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "support/job_reader_fixture.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::JobReaderTest;
using testing_support::StructureJobTest;

// A fresh folder as the working folder, with the report captured.
class HandoffFolderTest : public JobReaderTest {
 protected:
  void SetUp() override {
    JobReaderTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
    screen_ = std::make_unique<ChannelCapture>(channel::kScreen);
  }
  void TearDown() override {
    report_.reset();
    screen_.reset();
    std::filesystem::current_path(old_dir_);
    JobReaderTest::TearDown();
  }
  std::filesystem::path old_dir_;
  std::unique_ptr<ChannelCapture> report_, screen_;
};

TEST_F(HandoffFolderTest, ContinuationFileByNameFlagsAndWhatExists) {
  write_file("run1.rsv", "x\n");
  write_file("old.tsv", "x\n");
  write_file("old.msv", "x\n");
  struct Case {
    const char* requested;
    bool continue_run, tsv, msv;
    const char* name;
    int32_t kind;
    bool tsv_after, msv_after;
  };
  const Case cases[] = {
      {"*DEFAULT*", true, false, false, "run1.rsv", continuation_kind::kRestart, false, false},
      {"old.tsv", true, false, false, "old.tsv", continuation_kind::kTable, true, false},
      {"old", true, false, true, "old.msv", continuation_kind::kMatrix, false, true},
      {"old", true, true, false, "old.tsv", continuation_kind::kTable, true, false},
      // No "other.rsv": the run's own restart file is named instead and the
      // table flags go.
      {"other", false, true, false, "run1.rsv", continuation_kind::kNone, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    bool tsv = c.tsv, msv = c.msv;
    ContinuationFile file;
    choose_continuation_file(c.requested, "run1", c.continue_run, tsv, msv, file);
    EXPECT_EQ(file.name, c.name);
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(tsv, c.tsv_after);
    EXPECT_EQ(msv, c.msv_after);
  }
  // None of these looked for a file in vain while continuing.
  EXPECT_TRUE(report_->lines().empty());
}

TEST_F(HandoffFolderTest, MissingRestartFileWarnsWhenContinuing) {
  bool tsv = false, msv = false;
  ContinuationFile file;
  choose_continuation_file("*DEFAULT*", "job2", true, tsv, msv, file);
  EXPECT_EQ(file.name, "job2.rsv");
  EXPECT_EQ(file.kind, continuation_kind::kNone);
  EXPECT_EQ(report_->lines(), (std::vector<std::string>{"", " Warning: Failed to find file job2.rsv", ""}));

  // An empty request keeps the earlier answer.
  choose_continuation_file("   ", "job3", true, tsv, msv, file);
  EXPECT_EQ(file.name, "job2.rsv");
}

TEST(IterationSettings, LimitOfSeveralSectionsAndFirstValuedParameter) {
  // Places 1..6: 0, missing, 0, 0.5, 0.1, 0.2: the first valued is 4.
  const std::vector<double> values = {0.0, 0.0, kMissing, 0.0, 0.5, 0.1, 0.2};
  EXPECT_EQ(first_valued_parameter(values, 0, 6), 4);
  EXPECT_EQ(first_valued_parameter(values, 5, 6), 5);
  // Nothing valued before the last place: the search stops there.
  const std::vector<double> empty = {0.0, 0.0, kMissing, 0.0};
  EXPECT_EQ(first_valued_parameter(empty, 0, 3), 3);

  // 20 + (45 - 4) / 10 = 24; other limits and one section keep theirs.
  EXPECT_EQ(section_iteration_limit(10, 2, 45, 4), 24);
  EXPECT_EQ(section_iteration_limit(10, 1, 45, 4), 10);
  EXPECT_EQ(section_iteration_limit(11, 3, 45, 4), 11);
}

TEST(IterationSettings, SolverChoice) {
  struct Case {
    int32_t blup, limit;
    bool normal_identity;
    int64_t equations;
    int32_t solver, limit_after;
    bool notice;
  };
  const Case cases[] = {
      {0, 20, true, 200000, 0, 20, false},
      {1, 20, true, 100000, 1, 20, false},  // not more than 100000 equations
      {1, 20, true, 100001, 4, 1, true},
      {1, 20, false, 200000, 1, 20, false},  // not a normal identity-link model
      {4, 30, true, 10, 4, 1, true},
      // 13 mod 10 + 10 x (250 div 10) = 3 + 250.
      {13, 250, true, 10, 253, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blup << " " << c.limit << " " << c.equations);
    ChannelCapture report(channel::kReport);
    int32_t limit = c.limit;
    EXPECT_EQ(choose_solver(c.blup, limit, c.normal_identity, c.equations), c.solver);
    EXPECT_EQ(limit, c.limit_after);
    const std::vector<std::string> lines = report.lines();
    if (c.notice) {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           " Notice: Use  !BLUP 4  to solve the MME by PCG iteration,",
                           "              !BLUP i [10<i<19] for Gauss-Seidel iteration with relaxer i/10."}));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(HeldParameters, HeldCodesFromTheFirstValuedParameterBecomeFixed) {
  const std::vector<int32_t> codes = {0, 14, 1, 14, 3, 14};
  auto parameters = std::make_unique<VarianceParameters>();
  for (int32_t k = 1; k <= 5; ++k) parameters->set_constraint(k, codes[static_cast<std::size_t>(k)]);
  fix_held_parameters(*parameters, 2, 4);
  std::vector<int32_t> fixed(6, 0);
  for (int32_t k = 1; k <= 5; ++k) fixed[static_cast<std::size_t>(k)] = parameters->constraint(k);
  EXPECT_EQ(fixed, (std::vector<int32_t>{0, 14, 1, 4, 3, 14}));
}

// (The PREDICT statement names no factor: this job has no model, and a
// statement naming a factor that is not in it is skipped, which the check
// reports like any other line.)
TEST_F(HandoffFolderTest, TrailingPredictIsTakenAndAnyOtherLineIsReported) {
  int32_t ch = start_reading("predict !SED\nsome other text\nlast\n");
  JobReader reader = run_job_reader(test_run_state());
  ASSERT_EQ(gtline(reader, ch), 0);
  mark_line_unconsumed(test_run_state());
  check_trailing_lines(test_run_state(), ch, false);
  EXPECT_FALSE(fio::is_open(channel::kJob));
  const std::vector<std::string> expected = {" Warning: Extra lines on the end of the input file are ignored from",
                                             " some other text"};
  EXPECT_EQ(screen_->lines(), expected);
  const std::vector<std::string> report = report_->lines();
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(report.end() - 2, report.end()), expected);
}

TEST_F(HandoffFolderTest, StopLineAndEndOfInputEndTheCheckQuietly) {
  for (const char* job : {"!STOP\nignored text\n", "predict row\n"}) {
    SCOPED_TRACE(job);
    fio::close(channel::kJob);
    int32_t ch = start_reading(job);
    check_trailing_lines(test_run_state(), ch, false);
    EXPECT_FALSE(fio::is_open(channel::kJob));
  }
  EXPECT_TRUE(screen_->lines().empty());
}

TEST_F(HandoffFolderTest, HeldErrorStopsTheRunAfterTheMessagesArePrinted) {
  q7verror("Interaction a.b.c to big to expand inline", 3);
  q7verror("A note", 1);
  EXPECT_TRUE(held_errors_stop_run());
  EXPECT_EQ(q7verrlev(1), 0);  // printed and cleared
  bool listed = false;
  for (const std::string& line : report_->lines())
    listed = listed || line.find("Interaction a.b.c to big to expand inline") != std::string::npos;
  EXPECT_TRUE(listed);

  q7verror("A warning only", 2);
  EXPECT_FALSE(held_errors_stop_run());
}

// ---------------------------------------------------------------------------
// The hand-off of a small job carried through the design with its
// structures set up: mu and the random col are parameters 1 and 2, the
// residual ar1(row).ar1(col) adds the section variance 3 and the two
// correlations 4 and 5.

constexpr std::string_view kFields = " yield\n row !I 4\n col !I 3\n";
constexpr std::string_view kData =
    "4.1 1 1\n5.3 1 2\n3.8 1 3\n6.0 2 1\n5.5 2 2\n4.9 2 3\n"
    "5.2 3 1\n6.1 3 2\n4.4 3 3\n5.0 4 1\n5.8 4 2\n4.7 4 3\n";

class HandoffJobTest : public StructureJobTest {
 protected:
  void SetUp() override {
    StructureJobTest::SetUp();
    screen_ = std::make_unique<ChannelCapture>(channel::kScreen);
  }
  void TearDown() override {
    screen_.reset();
    for (int unit : {16, 18}) fio::close(unit);  // the restart file and its index
    StructureJobTest::TearDown();
  }
  void prepare(std::string_view trailing = "predict col\n") {
    const std::string job =
        std::string(kFields) + "data.txt\nyield ~ mu !r col\nresidual ar1(row).ar1(col)\n" + std::string(trailing);
    ASSERT_EQ(run_to_design(job, "data.txt", kData), RunEnd::kGoOn) << workch.error_text.trimmed();
    start_structures();
    ASSERT_EQ(residual_statement(), 0) << workch.error_text.trimmed();
    ASSERT_EQ(workin.parameter_total, 5);
    alpha.jobname = "job";
  }
  // The hand-off on the fixture's structure areas.
  RunEnd handoff() {
    StructureAreas areas{table(),           section_records_, term_codes_, vc_codes_,    parameters(),
                         trait_covariance_, &setstr_state_,   0,           &job_channel_};
    return aidata_handoff(test_run_state(), ws_, areas, job_channel_);
  }
  std::unique_ptr<ChannelCapture> screen_;
};

TEST_F(HandoffJobTest, IterationSettingsAreHandedOn) {
  prepare();
  workin.aiopt[iteration_option::kIterationCount] = 7;
  ASSERT_EQ(handoff(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(workch.error_text.trimmed(), " Warning: LogL not converged");
  EXPECT_EQ(workin.first_valued_parameter, 2);
  EXPECT_TRUE(workin.first_valued_marked);  // 5 - 2 > 2
  EXPECT_EQ(workin.aiopt[iteration_option::kIterationCount], 0);
  EXPECT_EQ(workin.aiopt[iteration_option::kRunState], 1);
  EXPECT_EQ(workin.aiopt[iteration_option::kEmOption], 5);
  EXPECT_EQ(workin.aiopt[iteration_option::kSolver], 0);
  EXPECT_EQ(workdp.previous_logl, static_cast<double>(-1.2e21f));
  // A univariate normal model's limit of 10 x 1 trait, one section.
  EXPECT_EQ(dataline.max_iterations, 10);
  EXPECT_FALSE(fio::is_open(channel::kJob));
  EXPECT_TRUE(std::filesystem::exists("job.rsv"));
}

// A "!HIGH" list reaches the iteration's orderers: its count and integer
// position are the option words they read, and the list holds the
// equations of the first levels of the named term (col's first two levels
// are equations 3 and 4, after the response's 1 and mu's 2).
TEST_F(HandoffJobTest, HighListIsHandedToTheOrderers) {
  prepare();
  dataline.high[1] = {workin.model_term_list[2], 2};
  ASSERT_EQ(handoff(), RunEnd::kGoOn) << workch.error_text.trimmed();
  ASSERT_EQ(workin.aiopt[iteration_option::kAbsorbLastCount], 2);
  const int32_t at = workin.aiopt[iteration_option::kAbsorbLastPosition];
  EXPECT_EQ(at, workin.high_terms.first());
  EXPECT_EQ(ws_.ix(at), 3);
  EXPECT_EQ(ws_.ix(at + 1), 4);
}

TEST_F(HandoffJobTest, FinalIterationAndAZeroLimit) {
  prepare();
  worklg.final_iteration = true;
  ASSERT_EQ(handoff(), RunEnd::kGoOn);
  EXPECT_EQ(workch.error_text.trimmed(), " Warning: Only one iteration performed");
  EXPECT_EQ(dataline.max_iterations, 1);
  EXPECT_EQ(dataline.step_factor, 1.0);

  restart();
  prepare();
  dataline.max_iterations = 0;
  EXPECT_EQ(handoff(), RunEnd::kNormal);
  EXPECT_TRUE(report_has(" Model not processed because !MAXIT 0 is set"));
}

// Held parameters from the first valued one on become fixed, although the
// iterations read that place marked (5 - 2 > 2).
TEST_F(HandoffJobTest, HoldListFixesHeldParameters) {
  prepare();
  dataline.hold_list_count = 1;
  facode.parameters.set_constraint(1, kHeldConstraintCode);  // before the first valued parameter
  facode.parameters.set_constraint(2, kHeldConstraintCode);
  facode.parameters.set_constraint(4, kHeldConstraintCode);
  const int32_t section_variance_code = facode.parameters.constraint(3);
  ASSERT_EQ(handoff(), RunEnd::kGoOn);
  EXPECT_TRUE(workin.first_valued_marked);
  EXPECT_EQ(facode.parameters.constraint(1), kHeldConstraintCode);
  EXPECT_EQ(facode.parameters.constraint(2), constraint_code::kFixed);
  EXPECT_EQ(facode.parameters.constraint(3), section_variance_code);
  EXPECT_EQ(facode.parameters.constraint(4), constraint_code::kFixed);
}

TEST_F(HandoffJobTest, QueuedErrorNeverReachesTheIterations) {
  prepare();
  q7verror("Interaction a.b.c to big to expand inline", 3);
  const RunEnd end = handoff();
  EXPECT_EQ(end, RunEnd::kFailure);
  EXPECT_EQ(end.text(), "Errors were reported in the job: see the messages above");
  EXPECT_EQ(q7verrlev(1), 0);
}

// A continuation without a restart file to read: the warning, the read's
// failure notice (no size line, code 90), and the run goes on from the
// job's own starting values.
TEST_F(HandoffJobTest, ContinuingWithoutARestartFileStartsFromTheJobsValues) {
  prepare();
  worklg.continue_run = true;
  const auto values = facode.parameters.values();
  const std::vector<double> before(values.begin(), values.begin() + 6);
  EXPECT_EQ(handoff(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_TRUE(report_has(" Warning: Failed to find file job.rsv"));
  EXPECT_TRUE(report_has(" Notice: Failed to read .rsv file  90 0"));
  EXPECT_EQ(std::vector<double>(values.begin(), values.begin() + 6), before);
}

// The listing of option "E": every column (name A20, size, field count
// and the code words, 6I6), the sections line, each structure record, each
// parameter (value E10.3, constraint, type and VC code 3I6), each model
// term (name A20, structure code I8, prediction word I4) and each
// relationship record in use (5I6).
TEST_F(HandoffJobTest, ParameterListing) {
  prepare();
  check_structures(2);
  term_codes_[2] = 10003;  // a code to see in the term lines
  const std::vector<int32_t> relationship = {7, 8, 9, 10, 11};
  ChannelCapture listing(channel::kSideTable);
  list_run_setup(test_run_state(), channel::kSideTable, table(), parameters(), vc_codes_, term_codes_, relationship);
  const std::vector<std::string> lines = listing.lines();
  const auto columns = static_cast<std::size_t>(facode.columns.count());
  ASSERT_EQ(lines.size(), columns + 1u + 2u + 5u + 2u + 1u);
  // Column 2 is the field row: 4 levels, one field.
  EXPECT_EQ(lines[1].substr(0, 32), "row                      4     1");
  // One section of two dimensions; no G structures.
  EXPECT_EQ(lines[columns], "Sections:     1     2     0");
  // The records' dimensions lead their lines: AR1 over the 4 rows, then
  // AR1 over the 3 columns.
  EXPECT_EQ(lines[columns + 1].substr(0, 6), "     4");
  EXPECT_EQ(lines[columns + 2].substr(0, 6), "     3");
  // Parameter 1 (mu): 0, no constraint; parameter 2 (col): 0.1 written as
  // 0.100E+00; the section variance 1.0; the correlations start at 0.1
  // (single precision: 0.100000001 is 0.100E+00 to 3 digits).
  const std::size_t first = columns + 3;
  EXPECT_EQ(lines[first].substr(0, 10), " 0.000E+00");
  EXPECT_EQ(lines[first + 1].substr(0, 10), " 0.100E+00");
  EXPECT_EQ(lines[first + 2].substr(0, 10), " 0.100E+01");
  EXPECT_EQ(lines[first + 3].substr(0, 10), " 0.100E+00");
  EXPECT_EQ(lines[first + 4].substr(0, 10), " 0.100E+00");
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const std::string& line = lines[first + static_cast<std::size_t>(k - 1)];
    ASSERT_EQ(line.size(), 28u);
    EXPECT_EQ(std::stoi(line.substr(10, 6)), facode.parameters.constraint(k));
    EXPECT_EQ(std::stoi(line.substr(16, 6)), type_codes_[static_cast<std::size_t>(k)]);
    EXPECT_EQ(std::stoi(line.substr(22, 6)), 0);
  }
  // The terms mu and col, col with the code set above; no prediction area.
  EXPECT_EQ(lines[first + 5], "mu                         0   0");
  EXPECT_EQ(lines[first + 6], "col                    10003   0");
  EXPECT_EQ(lines[first + 7], "     7     8     9    10    11");
}

}  // namespace
}  // namespace ostrel
