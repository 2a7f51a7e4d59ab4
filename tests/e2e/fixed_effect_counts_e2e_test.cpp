// Counts in the job that the fit cannot hold: more fixed-effect columns
// than records, and a conditional-test count beyond the model terms.
// Before, the first ended "Job aborted" with a NaN LogL and an infinite S2
// (or, from about 900 covariates on, with the internal check "Sorted record
// map does not match the analysis records": the VC flags were laid over
// the record map), and "!FCON 2147483647" overflowed a sum of 32-bit words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

// y and covariates a1..aP on n records, from a fixed linear congruential
// stream (values in [-1, 1) with three decimals); the model line is split
// over continuation lines of at most 800 characters.
void write_covariate_job(const std::filesystem::path& folder, int records, int covariates) {
  uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(static_cast<int64_t>((state >> 33) % 2000) - 1000) / 1000.0;
  };
  std::string data = "y";
  std::string job = "Many covariates\n y\n";
  std::string model_lines;
  std::string model = "y ~ mu";
  for (int c = 1; c <= covariates; ++c) {
    const std::string name = "a" + std::to_string(c);
    data += "," + name;
    job += " " + name + "\n";
    if (model.size() + name.size() + 2 > 800) {
      model_lines += model + ",\n";
      model.clear();
    }
    model += " " + name;
  }
  data += "\n";
  for (int r = 0; r < records; ++r) {
    data += std::to_string(10.0 + next());
    for (int c = 1; c <= covariates; ++c) data += "," + std::to_string(next());
    data += "\n";
  }
  write_file(folder / "d.csv", data);
  write_file(folder / "t.os", job + "d.csv !SKIP 1\n" + model_lines + model + "\nresidual units\n");
}

TEST(FixedEffectCounts, NoResidualDegreesOfFreedomIsNamed) {
  struct Case {
    int records, covariates;
  };
  // mu and 29 covariates on 30 records leave 0 df; 40 and 900 are more
  // columns than records (900 also lays more VC flags than the room
  // before the record map held).
  const Case cases[] = {{30, 29}, {30, 40}, {30, 900}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.covariates) + " covariates");
    TempFolder folder("no-df");
    write_covariate_job(folder.path(), c.records, c.covariates);
    const ProgramRun run = run_ostrel({"t.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_NE(run.out.find(" Error: No residual degrees of freedom: the fixed effects take up all 30 data values "
                           "(residual df 0)."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("LogL="), std::string::npos) << "no iteration line may be printed: " << run.out;
    EXPECT_EQ(run.out.find("NaN"), std::string::npos) << run.out;
  }
}

TEST(FixedEffectCounts, OneResidualDegreeOfFreedomStillFits) {
  TempFolder folder("one-df");
  write_covariate_job(folder.path(), 30, 28);
  const ProgramRun run = run_ostrel({"t.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find(" 1 df"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("LogL Converged"), std::string::npos) << run.out;
}

TEST(FixedEffectCounts, ConditionalTestCountBeyondTheTermsIsNamed) {
  struct Case {
    const char* qualifier;  // as written on the data-file line
    int status;
  };
  const Case cases[] = {
      {"!FCON 2147483647", 1},
      {"!FCON 99999999999", 1},
      {"!TYPE -2147483648", 1},
      {"!FCON 5001", 1},
      {"!FCON 5000", 0},  // as many as the model may have terms: all of them
      {"!FCON", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifier);
    TempFolder folder("fcon");
    copy_example_folder("dyestuff", folder.path());
    write_file(folder.path() / "t.os", std::string("Dyestuff\n Batch !A\n Yield\ndyestuff.csv !SKIP 1 ") + c.qualifier +
                                           "\nYield ~ mu !r Batch\nresidual units\n");
    const ProgramRun run = run_ostrel({"t.os"}, folder.path());
    EXPECT_EQ(run.exit_status, c.status) << run.out;
    if (c.status == 1)
      EXPECT_NE(run.out.find(std::string(c.qualifier) + " is out of range: at most 5000 model terms"),
                std::string::npos)
          << run.out;
    else EXPECT_NE(run.out.find("LogL Converged"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace ostrel::e2e
