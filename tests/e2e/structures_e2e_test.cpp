// The residual and random-effect structure lines as a user meets them: a
// job with two random factors goes through its structure lines and the
// final directives; its ID structures carry no variance, an Error held
// for the job that stops it before the iterations (exit status 1);
// the report shows each structure as it was read.  A G structure that
// does not cover its term ends the run with its failure text.  Expected
// lines are written by hand from the report layouts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

// Three plates by two samples.
const std::string kData = "24 1 1\n23 1 2\n25 2 1\n22 2 2\n26 3 1\n24 3 2\n";

struct Outcome {
  ProgramRun run;
  std::string report;
  std::string rsv;  // the restart file the iterations leave
};

Outcome run_job(const std::string& variance) {
  TempFolder folder("structures");
  write_file(folder.path() / "plates.txt", kData);
  write_file(folder.path() / "job.os",
             "Plates and samples\n y\n plate !I 3\n sample !I 2\nplates.txt\ny ~ mu !r plate sample\n" + variance);
  Outcome out;
  out.run = run_ostrel({"job.os"}, folder.path());
  out.report = read_file(folder.path() / "job.osr");
  out.rsv = read_file(folder.path() / "job.rsv");
  return out;
}

bool has(const std::string& report, const std::string& lines) { return report.find(lines) != std::string::npos; }

TEST(StructureLinesE2E, TwoRandomFactorsWithoutVariancesStopBeforeTheIterations) {
  const Outcome out = run_job("1 1 2\n6 0 IDEN\nplate 1\n0 0 IDEN\nsample 1\n0 0 IDEN\n");
  EXPECT_EQ(out.run.exit_status, 1) << out.run.out;
  // With two G structures each header has a heading; each line shows its
  // dimension and model; each header its levels.
  EXPECT_TRUE(has(out.report,
                  "\n plate variance structure is:\n      3          ID\n"
                  " Structure for plate has       3 levels defined\n"))
      << out.report;
  EXPECT_TRUE(has(out.report,
                  "\n sample variance structure is:\n      2          ID\n"
                  " Structure for sample has       2 levels defined\n"))
      << out.report;
  EXPECT_TRUE(has(out.report, "   Error: No G parameter can hold the variance of term 2\n")) << out.report;
  EXPECT_TRUE(has(out.report, " Finished: ")) << out.report;
  EXPECT_TRUE(has(out.report, "Errors were reported in the job: see the messages above\n")) << out.report;
  EXPECT_FALSE(has(out.report, "not built yet")) << out.report;
}

TEST(StructureLinesE2E, GStructureThatDoesNotCoverItsTermFails) {
  const Outcome out = run_job("1 1 1\n6 0 IDEN\nplate 1\n2 0 IDEN\n");
  EXPECT_EQ(out.run.exit_status, 1) << out.run.out;
  EXPECT_TRUE(has(out.report, "Structure / Factor mismatch")) << out.report;
  EXPECT_FALSE(has(out.report, "not built yet")) << out.report;
}

// Lines left after the last directive: a PREDICT statement is still
// taken, any other line is reported and the rest ignored.
TEST(StructureLinesE2E, StrayLineAtTheEndIsReported) {
  const Outcome out = run_job("1 1 0\n6 0 IDEN\nstray words\nmore words\n");
  EXPECT_TRUE(has(out.report, " Warning: Extra lines on the end of the input file are ignored from\n stray words\n"))
      << out.report;
  EXPECT_TRUE(has(out.report, "   1 LogL=")) << out.report;  // the run goes on to the iterations
}

// "!MAXIT 0" ends the run normally before the iterations.
TEST(StructureLinesE2E, ZeroIterationLimitEndsWithoutIterations) {
  TempFolder folder("maxit");
  write_file(folder.path() / "plates.txt", kData);
  write_file(folder.path() / "job.os", "Plates\n y\n plate !I 3\n sample !I 2\nplates.txt !MAXIT 0\ny ~ mu !r plate\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(has(report, " Model not processed because !MAXIT 0 is set\n")) << report;
  EXPECT_FALSE(has(report, "not built yet")) << report;
}

// The restart file's line of parameter k ("" when it has none).
std::string parameter_line(const std::string& rsv, int k) {
  const std::string head = (k < 10 ? "   " : "  ") + std::to_string(k) + ", ";
  const std::size_t at = rsv.find("\n" + head);
  if (at == std::string::npos) return {};
  const std::size_t end = rsv.find('\n', at + 1);
  return rsv.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The restart file of a run whose residual variance (parameter 4, after
// mu and the two terms) is tied to parameter 2 with ratio 1: parameter 4
// is the tied member (constraint letter C) that keeps parameter 2's value
// throughout, and names its leader 2 and link ratio 1 (I4, then G13.6).
void expect_residual_tied_to_parameter_2(const std::string& rsv) {
  const std::string member = parameter_line(rsv, 4), leader = parameter_line(rsv, 2);
  ASSERT_EQ(member.size(), 45u) << rsv;
  ASSERT_EQ(leader.size(), 45u) << rsv;
  EXPECT_EQ(member.substr(0, 12), "   4, V, C, ") << rsv;
  EXPECT_EQ(member.substr(12, 16), leader.substr(12, 16)) << rsv;  // the value (G16.8)
  EXPECT_EQ(member.substr(28), "   2  1.00000    ") << rsv;
  EXPECT_EQ(leader.substr(28), "   2  1.00000    ") << rsv;
}

// A constraint line announced by "!CON" on the header ties the residual
// variance to parameter 2.  A line naming a parameter beyond the total
// fails the run, and no later line is read.
TEST(StructureLinesE2E, ConstraintLinesTieParametersOrFailTheRun) {
  const Outcome tied = run_job("1 1 0 !CON 1\n0 0 IDEN\n2 4\n");
  EXPECT_TRUE(has(tied.report, " For setting !VCC constraints, use the parameter numbers\n")) << tied.report;
  expect_residual_tied_to_parameter_2(tied.rsv);
  EXPECT_TRUE(has(tied.report, "   1 LogL=")) << tied.report;

  // "!CON" on a RESIDUAL statement announces the line as well.
  const Outcome statement = run_job("residual units !CON 1\n2 4\n");
  expect_residual_tied_to_parameter_2(statement.rsv);

  const Outcome refused = run_job("1 1 0 !CON 2\n0 0 IDEN\n2 9\n2 4\n");
  EXPECT_EQ(refused.run.exit_status, 1) << refused.run.out;
  EXPECT_TRUE(has(refused.report, "Failed to process !VCC constraint lines")) << refused.report;
  EXPECT_FALSE(has(refused.report, "Iterations: not built yet")) << refused.report;
}

}  // namespace
}  // namespace ostrel::e2e
