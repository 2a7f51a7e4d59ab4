// The residual and random-effect structure lines as a user meets them: a
// job with two random factors reaches the end of its structure lines and
// stops at the final directives, which are not built yet (exit status 1);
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
};

Outcome run_job(const std::string& variance) {
  TempFolder folder("structures");
  write_file(folder.path() / "plates.txt", kData);
  write_file(folder.path() / "job.os",
             "Plates and samples\n y\n plate !I 3\n sample !I 2\nplates.txt\ny ~ mu !r plate sample\n" + variance);
  Outcome out;
  out.run = run_ostrel({"job.os"}, folder.path());
  out.report = read_file(folder.path() / "job.osr");
  return out;
}

bool has(const std::string& report, const std::string& lines) { return report.find(lines) != std::string::npos; }

TEST(StructureLinesE2E, TwoRandomFactorsReachTheFinalDirectives) {
  const Outcome out = run_job("1 1 2\n6 0 IDEN\nplate 1\n0 0 IDEN\nsample 1\n0 0 IDEN\n");
  EXPECT_EQ(out.run.exit_status, 1) << out.run.out;
  // With two G structures each header has a heading; each line shows its
  // dimension and model; each header its levels.
  EXPECT_TRUE(has(out.report, "\n plate variance structure is:\n      3          ID\n"
                              " Structure for plate has       3 levels defined\n"))
      << out.report;
  EXPECT_TRUE(has(out.report, "\n sample variance structure is:\n      2          ID\n"
                              " Structure for sample has       2 levels defined\n"))
      << out.report;
  EXPECT_TRUE(has(out.report, "Final directives: not built yet\n")) << out.report;
}

TEST(StructureLinesE2E, GStructureThatDoesNotCoverItsTermFails) {
  const Outcome out = run_job("1 1 1\n6 0 IDEN\nplate 1\n2 0 IDEN\n");
  EXPECT_EQ(out.run.exit_status, 1) << out.run.out;
  EXPECT_TRUE(has(out.report, "Structure / Factor mismatch")) << out.report;
  EXPECT_FALSE(has(out.report, "not built yet")) << out.report;
}

}  // namespace
}  // namespace ostrel::e2e
