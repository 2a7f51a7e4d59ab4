// The workspace a job runs in: a job that needs more than the default is
// given it before its run starts (one start line, nothing read twice); a
// pedigree that does not fit in a workspace the user chose takes a larger
// one; a pedigree in error ends the run with its fault and is not tried
// again in larger workspaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How many runs the program started: each writes one "Ostrel Started" line.
int starts(const std::string& screen) {
  int n = 0;
  for (auto at = screen.find("Ostrel Started"); at != std::string::npos; at = screen.find("Ostrel Started", at + 1))
    ++n;
  return n;
}

// A sorted pedigree of n animals: 1000 founders, then every animal with an
// odd sire and an even dam born before it, chosen by multiplicative
// hashing, so that parents are shared widely as in a breeding population.
std::string large_pedigree(int64_t n) {
  std::string text;
  text.reserve(static_cast<std::size_t>(n) * 20);
  char line[64];
  for (int64_t i = 1; i <= n; ++i) {
    int64_t sire = 0, dam = 0;
    if (i > 1000) {
      const int64_t k = (i - 1) / 2;
      sire = 2 * ((i * 7919) % k) + 1;
      dam = 2 * ((i * 104729) % k) + 2;
    }
    std::snprintf(line, sizeof line, "%lld %lld %lld\n", static_cast<long long>(i), static_cast<long long>(sire),
                  static_cast<long long>(dam));
    text += line;
  }
  return text;
}

struct PedigreeJob {
  ProgramRun run;
  std::string report;
};

// y ~ mu over 50 records of the first animals: the pedigree is read and
// its inverse formed, the fit itself is the mean and variance of y.
PedigreeJob run_pedigree_job(const std::string& tag, const std::string& pedigree,
                             const std::vector<std::string>& options) {
  TempFolder folder(tag);
  write_file(folder.path() / "ped.txt", pedigree);
  std::string data = "animal y\n";
  for (int i = 1; i <= 50; ++i) data += std::to_string(i) + " " + std::to_string(10 + (i * 37) % 11) + "\n";
  write_file(folder.path() / "data.txt", data);
  write_file(folder.path() / "job.os",
             "Pedigree workspace\n animal !P\n y\nped.txt\ndata.txt !SKIP 1\ny ~ mu\nresidual units\n");
  std::vector<std::string> args = options;
  args.push_back("job.os");
  PedigreeJob j;
  j.run = run_ostrel(args, folder.path());
  j.report = read_file(folder.path() / "job.osr");
  return j;
}

// The y values above are 10 + (37 i mod 11), i = 1..50; their variance
// with 49 degrees of freedom, by hand: the residues 37 i mod 11 run through
// 0..10 in a cycle of 11 (4 i mod 11), so i = 1..44 hold each residue 4
// times and i = 45..50 add 4, 8, 1, 5, 9, 2.  Sum of residues 4 x 55 + 29 =
// 249, sum of squares 4 x 385 + 191 = 1731; S2 = (1731 - 249^2 / 50) / 49
// = 10.020816...
constexpr double kPedigreeJobS2 = (1731.0 - 249.0 * 249.0 / 50.0) / 49.0;

// 10^5 animals do not fit in 32 Mbytes: the reader's identity table would,
// the inverse builder's areas would not.
TEST(WorkspaceSizeE2E, LargePedigreeRunsInTheDefaultWorkspace) {
  const PedigreeJob j = run_pedigree_job("ws-ped", large_pedigree(100000), {});
  EXPECT_EQ(j.run.exit_status, 0) << j.run.out;
  EXPECT_EQ(starts(j.run.out), 1) << j.run.out;
  EXPECT_FALSE(has(j.run.out, "Resize Workspace")) << j.run.out;
  EXPECT_TRUE(has(j.report, "PEDIGREE [ped.txt ] has   100000 identities")) << j.report;
  EXPECT_NEAR(last_s2(j.report), kPedigreeJobS2, 1e-4) << j.report;
}

// A size given on the command line is kept for the start; the pedigree
// that does not fit in it asks for the larger workspace, and the job runs
// again there once.
TEST(WorkspaceSizeE2E, PedigreeThatDoesNotFitAGivenSizeTakesALargerOne) {
  const PedigreeJob j = run_pedigree_job("ws-ped-s2", large_pedigree(100000), {"-s2"});
  EXPECT_EQ(j.run.exit_status, 0) << j.run.out;
  EXPECT_EQ(starts(j.run.out), 2) << j.run.out;
  EXPECT_TRUE(has(j.run.out, " Notice: Resize Workspace")) << j.run.out;
  EXPECT_FALSE(has(j.run.out, "Pedigree in error")) << j.run.out;
  EXPECT_TRUE(has(j.report, "PEDIGREE [ped.txt ] has   100000 identities")) << j.report;
  EXPECT_NEAR(last_s2(j.report), kPedigreeJobS2, 1e-4) << j.report;
}

struct PedigreeFault {
  const char* name;
  const char* pedigree;
  const char* text;
};

class WorkspacePedigreeFaultsE2E : public ::testing::TestWithParam<PedigreeFault> {};

// A pedigree in error ends the run once, with what is wrong, in the
// default workspace and in a small one the user chose alike.
TEST_P(WorkspacePedigreeFaultsE2E, AreNotRetriedInLargerWorkspaces) {
  const PedigreeFault& c = GetParam();
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-s2"}}) {
    const PedigreeJob j = run_pedigree_job(std::string("ws-fault-") + c.name, c.pedigree, options);
    EXPECT_EQ(j.run.exit_status, 1) << j.run.out;
    EXPECT_EQ(starts(j.run.out), 1) << j.run.out;
    EXPECT_FALSE(has(j.run.out, "Resize Workspace")) << j.run.out;
    EXPECT_TRUE(has(j.report, c.text)) << j.report;
    EXPECT_TRUE(has(j.report, "Pedigree in error")) << j.report;
    EXPECT_FALSE(has(j.report, "does not fit in the")) << j.report;  // not taken for a shortage of room
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, WorkspacePedigreeFaultsE2E,
                         ::testing::Values(
                             // 2 is the parent of 3 and 3 of 2: a loop, met as a line whose
                             // animal was already seen as a parent.
                             PedigreeFault{"loop", "1 0 0\n2 3 1\n3 2 1\n",
                                           "previously appeared (as a parent?) without parentage information"},
                             PedigreeFault{"duplicate", "1 0 0\n2 0 0\n3 1 2\n3 2 1\n",
                                           "previously appeared with conflicting parentage information"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 26,000 records of y ~ mu !r grp (40 groups): more records than the
// default workspace is meant for, so the run used to stop after reading
// them and start again in 128 Mbytes.  The values are fixed formulas of
// the record number (no random numbers), written with four decimals.
std::string many_records() {
  std::string text = "grp y\n";
  char line[64];
  for (int i = 1; i <= 26000; ++i) {
    const int g = i % 40 + 1;
    const double effect = ((g * 37) % 17 - 8) * 0.25;
    const double noise = (static_cast<double>((int64_t{i} * 7919) % 1009) / 1009.0 - 0.5) * 3.0;
    std::snprintf(line, sizeof line, "%d %.4f\n", g, 10.0 + effect + noise);
    text += line;
  }
  return text;
}

struct FitRun {
  ProgramRun run;
  std::string report, rsv, xml;
};

FitRun run_records_job(const std::string& tag, const std::vector<std::string>& options) {
  TempFolder folder(tag);
  write_file(folder.path() / "data.txt", many_records());
  write_file(folder.path() / "job.os",
             "Many records\n grp !I 40\n y\ndata.txt !SKIP 1\ny ~ mu !r grp\nresidual units\n");
  std::vector<std::string> args = options;
  args.push_back("job.os");
  FitRun f;
  f.run = run_ostrel(args, folder.path());
  f.report = read_file(folder.path() / "job.osr");
  f.rsv = read_file(folder.path() / "job.rsv");
  f.xml = read_file(folder.path() / "job.xml");
  return f;
}

// Reference: the same 26,000 records written by Python with the formulas
// above and fitted in R with lme4 (REML):
//   python3 -c "print('grp y')
//   for i in range(1,26001):
//       g=i%40+1; e=((g*37)%17-8)*0.25; n=(((i*7919)%1009)/1009.0-0.5)*3.0
//       print('%d %.4f'%(g,10.0+e+n))" > data.txt
//   Rscript -e 'library(lme4); d <- read.table("data.txt", header=TRUE);
//     m <- lmer(y ~ 1 + (1|grp), d, REML=TRUE);
//     print(as.data.frame(VarCorr(m)), digits=12); print(logLik(m), digits=12)'
// gives the residual variance, the group variance and the REML
// log-likelihood below; the program's log-likelihood omits the constant
// -(nu/2) ln(2 pi), nu = 26000 - 1.
constexpr double kResidual = 0.751069884566;
constexpr double kGroup = 1.535889619668;
constexpr double kLogL = -33315.1387581;

TEST(WorkspaceSizeE2E, ManyRecordsFitInOneRunWithTheFiguresOfALargeGivenSize) {
  const FitRun sized = run_records_job("ws-records", {"-X"});
  const FitRun given = run_records_job("ws-records-w1", {"-Xw1"});
  ASSERT_EQ(sized.run.exit_status, 0) << sized.run.out;
  ASSERT_EQ(given.run.exit_status, 0) << given.run.out;
  EXPECT_EQ(starts(sized.run.out), 1) << sized.run.out;
  EXPECT_FALSE(has(sized.run.out, "Resize Workspace")) << sized.run.out;
  // The same fit as in the 1000 Mbytes asked for: the same last S2,
  // log-likelihood and parameter values to the digits written.
  EXPECT_EQ(last_s2(sized.report), last_s2(given.report));
  EXPECT_EQ(last_logl(sized.xml), last_logl(given.xml));
  const std::vector<double> a = rsv_values(sized.rsv);
  const std::vector<double> b = rsv_values(given.rsv);
  EXPECT_EQ(a, b) << sized.rsv;
  // And the fit is lme4's: S2 is the residual variance, the group
  // variance is gamma x S2 (gamma is parameter 2 of the restart file,
  // the residual parameter 3 is 1), to the five digits the report writes.
  ASSERT_GE(a.size(), 4u) << sized.rsv;
  const double s2 = last_s2(sized.report);
  EXPECT_NEAR(s2, kResidual, 1e-5);
  EXPECT_NEAR(a[2] * s2, kGroup, 1e-4);
  EXPECT_NEAR(last_report_logl(sized.report) - 25999.0 / 2.0 * std::log(2.0 * M_PI), kLogL, 0.01);
}

// 5,000 records of 61 fields: the reading holds at most the workspace /
// (16 x the record length) records, about 3,900 of these in 32 Mbytes, so
// the run used to stop while reading and start again in 125 Mbytes.  The values are
// fixed formulas of the record and field numbers.
std::string wide_records() {
  std::string text = "y";
  for (int k = 1; k <= 60; ++k) text += " x" + std::to_string(k);
  text += "\n";
  char value[32];
  for (int64_t i = 1; i <= 5000; ++i) {
    double x[61];
    double sum = 0.0;
    for (int64_t k = 1; k <= 60; ++k) {
      x[k] = static_cast<double>((i * (2 * k + 1) * 7919 + k * 104729) % 2003) / 2003.0 - 0.5;
      if (k <= 5) sum += x[k];
    }
    const double noise = static_cast<double>((i * 15485863) % 1009) / 1009.0 - 0.5;
    std::snprintf(value, sizeof value, "%.4f", sum + noise);
    text += value;
    for (int k = 1; k <= 60; ++k) {
      std::snprintf(value, sizeof value, " %.4f", x[k]);
      text += value;
    }
    text += "\n";
  }
  return text;
}

// Reference: the same records written by Python with the formulas above
//   for i in range(1,5001):
//       xs=[((i*(2*k+1)*7919 + k*104729) % 2003)/2003.0 - 0.5 for k in range(1,61)]
//       noise=((i*15485863) % 1009)/1009.0 - 0.5
//       print(' '.join(['%.4f'%(sum(xs[:5])+noise)]+['%.4f'%x for x in xs]))
// and fitted by least squares in R:
//   Rscript -e 'd <- read.table("data.txt", header=TRUE); m <- lm(y ~ ., d);
//     print(summary(m)$sigma^2, digits=12); print(m$rank)'
// residual variance 0.0841026950848 with rank 61 (4939 df).
TEST(WorkspaceSizeE2E, ManyFieldsAreReadInOneRun) {
  TempFolder folder("ws-fields");
  write_file(folder.path() / "data.txt", wide_records());
  std::string job = "Many fields\n y\n";
  std::string model = "y ~ mu";
  for (int k = 1; k <= 60; ++k) {
    job += " x" + std::to_string(k) + "\n";
    model += " x" + std::to_string(k);
  }
  write_file(folder.path() / "job.os", job + "data.txt !SKIP 1\n" + model + "\nresidual units\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(starts(run.out), 1) << run.out;
  EXPECT_TRUE(has(report, "4939 df")) << report;
  EXPECT_NEAR(last_s2(report), 0.0841026950848, 1e-6) << report;  // five digits written
}

}  // namespace
}  // namespace ostrel::e2e
