// A job that does not fit in the workspace it started in runs again in a
// larger one: the screen says so and shows a second start, and the run in
// the larger workspace ends as a run that had enough room from the start
// (the same fit, the same files).  When the workspace can grow no further
// the run ends in failure with the workspace text; when no larger block
// can be had at all the program stops, and the report says why.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// 24,000 records of six two-level factors a b c d e g, a group grp of 40
// levels and a response y, as fixed formulas of the record number i (no
// random numbers): the factor levels are bits 14, 17, ..., 29 of the
// multiplicative hash i x 2654435761 mod 2^32, so that all 64 cells are
// filled; y is written with four decimals.
std::string interaction_records() {
  std::string text = "a b c d e g grp y\n";
  char line[96];
  for (int64_t i = 1; i <= 24000; ++i) {
    const uint64_t h = (static_cast<uint64_t>(i) * 2654435761u) % (uint64_t{1} << 32);
    int lv[6];
    for (int k = 0; k < 6; ++k) lv[k] = static_cast<int>((h >> (14 + 3 * k)) & 1) + 1;
    const int64_t grp = i % 40 + 1;
    const double effect = static_cast<double>((grp * 37) % 17 - 8) * 0.25;
    const double noise = (static_cast<double>((i * 7919) % 1009) / 1009.0 - 0.5) * 3.0;
    const double y = 10.0 + 0.3 * lv[0] - 0.2 * lv[1] + 0.1 * lv[2] * lv[3] + effect + noise;
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d %lld %.4f\n", lv[0], lv[1], lv[2], lv[3], lv[4], lv[5],
                  static_cast<long long>(grp), y);
    text += line;
  }
  return text;
}

// y ~ mu and every interaction of the six factors (63 terms) with grp
// random: 64 design entries for each of the 24,000 records, about 4.6
// million words, more than a workspace of 33 Mbytes (4.125 million words)
// holds, far less than 132 Mbytes.
std::string interaction_job() {
  const char* factors[] = {"a", "b", "c", "d", "e", "g"};
  std::string job = "Interactions of six factors\n";
  for (const char* f : factors) job += std::string(" ") + f + " !I 2\n";
  job += " grp !I 40\n y\ndata.txt !SKIP 1 !MAXIT 40\ny ~ mu";
  for (int size = 1; size <= 6; ++size) {  // main effects first, then the interactions by order
    for (int set = 1; set < 64; ++set) {
      if (std::popcount(static_cast<unsigned>(set)) != size) continue;
      std::string term;
      for (int k = 0; k < 6; ++k)
        if (set & (1 << k)) term += (term.empty() ? "" : ".") + std::string(factors[k]);
      job += " " + term;
    }
  }
  return job + " !r grp\nresidual units\n";
}

// The names of the files in a folder, without the captured streams.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  names.erase("stdout.captured");
  names.erase("stdin.given");
  return names;
}

struct FitRun {
  ProgramRun run;
  std::string report, rsv, sln;
  std::set<std::string> files;
};

// Sets an environment variable for the runs started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

FitRun run_interaction_job(const std::string& tag, const std::string& option) {
  TempFolder folder(tag);
  write_file(folder.path() / "data.txt", interaction_records());
  write_file(folder.path() / "job.os", interaction_job());
  FitRun f;
  f.run = run_ostrel({option, "job.os"}, folder.path());
  f.report = read_file(folder.path() / "job.osr");
  f.rsv = read_file(folder.path() / "job.rsv");
  f.sln = read_file(folder.path() / "job.sln");
  f.files = files_in(folder.path());
  return f;
}

// The iteration lines of a report ("   1 LogL=-9198.52     S2= ...").
std::vector<std::string> iteration_lines(const std::string& report) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(report))
    if (has(line, " LogL=") && has(line, " S2=")) lines.push_back(line);
  return lines;
}

// Reference: the same records written by Python with the formulas above
//   python3 -c "print('a b c d e g grp y')
//   for i in range(1,24001):
//       h=(i*2654435761)%(2**32); lv=[((h>>(14+3*k))&1)+1 for k in range(6)]
//       grp=i%40+1; eff=((grp*37)%17-8)*0.25; noise=(((i*7919)%1009)/1009.0-0.5)*3.0
//       y=10.0+0.3*lv[0]-0.2*lv[1]+0.1*lv[2]*lv[3]+eff+noise
//       print('%d %d %d %d %d %d %d %.4f'%tuple(lv+[grp,y]))" > data.txt
// and fitted in R with lme4 (REML):
//   Rscript -e 'library(lme4); d <- read.table("data.txt", header=TRUE);
//     for (v in c("a","b","c","d","e","g","grp")) d[[v]] <- factor(d[[v]]);
//     m <- lmer(y ~ a*b*c*d*e*g + (1|grp), d, REML=TRUE);
//     print(as.data.frame(VarCorr(m)), digits=12); print(logLik(m), digits=12)'
// gives the residual and group variances and the REML log-likelihood below
// (64 fixed effects, all estimable); the program's log-likelihood omits
// the constant -(nu/2) ln(2 pi), nu = 24000 - 64.
constexpr double kResidual = 0.752325741631;
constexpr double kGroup = 1.535988843937;
constexpr double kLogL = -30886.0296121;

// "-w33" starts the job in 33 Mbytes: the design does not fit, the run
// ends short of workspace and the job runs again in four times as much.
// "-w1" gives it 1000 Mbytes from the start.
TEST(WorkspaceRerunE2E, JobRunsAgainInFourTimesTheWorkspaceAndEndsWithTheFitOfALargeOne) {
  const FitRun rerun = run_interaction_job("rerun-w33", "-w33");
  const FitRun large = run_interaction_job("rerun-w1", "-w1");
  ASSERT_EQ(large.run.exit_status, 0) << large.run.out;
  EXPECT_EQ(count_of(large.run.out, "Ostrel Started"), 1u) << large.run.out;

  // Two starts: the banner of each names its workspace; the notice
  // between them gives the new size.
  EXPECT_EQ(rerun.run.exit_status, 0) << rerun.run.out;
  EXPECT_EQ(count_of(rerun.run.out, "Ostrel Started"), 2u) << rerun.run.out;
  const auto first = rerun.run.out.find("     33 Mbyte  job");
  const auto notice = rerun.run.out.find(" Notice: Resize Workspace  !WORKSPACE          132\n");
  const auto second = rerun.run.out.find("    132 Mbyte  job");
  ASSERT_NE(first, std::string::npos) << rerun.run.out;
  ASSERT_NE(notice, std::string::npos) << rerun.run.out;
  ASSERT_NE(second, std::string::npos) << rerun.run.out;
  EXPECT_LT(first, notice);
  EXPECT_LT(notice, second);
  EXPECT_EQ(count_of(rerun.run.out, "Resize Workspace"), 1u) << rerun.run.out;
  // The failure that sent the job round again is not reported as one.
  EXPECT_FALSE(has(rerun.run.out, "Fault:")) << rerun.run.out;
  EXPECT_FALSE(has(rerun.report, "Fault:")) << rerun.report;
  EXPECT_TRUE(has(rerun.report, "    132 Mbyte  job")) << rerun.report;
  EXPECT_TRUE(has(rerun.report, "LogL Converged")) << rerun.report;

  // The same fit to the last digit written: every iteration line (LogL
  // and S2), the restart values and the solutions.
  EXPECT_EQ(iteration_lines(rerun.report), iteration_lines(large.report));
  EXPECT_FALSE(iteration_lines(rerun.report).empty()) << rerun.report;
  EXPECT_EQ(rsv_values(rerun.rsv), rsv_values(large.rsv));
  EXPECT_EQ(rerun.sln, large.sln);
  // And the same files: nothing of the abandoned pass is left behind.
  EXPECT_EQ(rerun.files, large.files);

  // The fit is lme4's: S2 is the residual variance, the group variance is
  // gamma x S2 (gamma: the value before the residual's 1 at the end of
  // the restart values), to the five digits the report writes.
  const std::vector<double> v = rsv_values(rerun.rsv);
  ASSERT_GE(v.size(), 3u) << rerun.rsv;
  const double s2 = last_s2(rerun.report);
  EXPECT_NEAR(s2, kResidual, 1e-5);
  EXPECT_EQ(v[v.size() - 1], 1.0);
  EXPECT_NEAR(v[v.size() - 2] * s2, kGroup, 1e-4);
  EXPECT_NEAR(last_report_logl(rerun.report) - 23936.0 / 2.0 * std::log(2.0 * M_PI), kLogL, 0.01);
}

// 30,000 records of "y x": the reading holds at most the workspace / (16 x
// 10) records, 25,000 in 32 Mbytes ("-s2"), so it stops at the 25,000th
// and the job runs again in about four times the workspace, with the
// notice that says so between the two starts.  "!DES" ends the run once
// the design is written.
TEST(WorkspaceRerunE2E, RecordsBeyondWhatTheReadingHoldsRunAgainWithTheNotice) {
  TempFolder folder("rerun-records");
  std::string data;
  for (int i = 0; i < 30000; ++i) data += std::to_string(i % 97) + " " + std::to_string(i % 13 + 1) + "\n";
  write_file(folder.path() / "d.txt", data);
  write_file(folder.path() / "job.os", "Title\n y\n x 13\nd.txt !DES\ny ~ mu x\n");
  const ProgramRun run = run_ostrel({"-s2", "job.os"}, folder.path());
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(count_of(run.out, "Ostrel Started"), 2u) << run.out;
  const auto first = run.out.find("     32 Mbyte  job");
  const auto notice = run.out.find(" Notice: Resize Workspace  !WORKSPACE          125\n");
  const auto second = run.out.find("    125 Mbyte  job");
  ASSERT_NE(first, std::string::npos) << run.out;
  ASSERT_NE(notice, std::string::npos) << run.out;
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_LT(first, notice);
  EXPECT_LT(notice, second);
  // Every record is read in the second run and none twice.
  EXPECT_EQ(count_of(run.out, "Summary of 30000 records retained of 30000 read"), 1u) << run.out;
  EXPECT_TRUE(has(report, "Summary of 30000 records retained of 30000 read")) << report;
  EXPECT_TRUE(has(report, "Write Design Matrix")) << report;
}

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_ASAN 1
#endif
#endif

// The end of the growth.  One allocation is capped at 33 MiB (34,603,008
// bytes: the sanitizer's limit, beyond which a block comes back as none),
// and the job needs the 4.6 million words of its design (about 37
// Mbytes).  The block asked for after the first run then shrinks in steps
// of 1 Mbyte (10^6 bytes) to the 34 Mbytes that can be had.
struct GrowthEnd {
  const char* name;
  const char* option;               // the workspace the job starts in
  int exit_status;                  // README "Exit status": 1 a run failed, 2 a fatal stop
  int starts;                       // runs started
  std::vector<const char*> screen;  // lines on the screen, in this order
  std::vector<const char*> report;  // lines in the report, in this order
};

class WorkspaceGrowthEndE2E : public ::testing::TestWithParam<GrowthEnd> {};

TEST_P(WorkspaceGrowthEndE2E, EndsWithTheWorkspaceTextAndItsStatus) {
#ifndef OSTREL_ASAN
  GTEST_SKIP() << "the allocation cap is set through the address sanitizer's options";
#else
  const GrowthEnd& c = GetParam();
  std::string options = "allocator_may_return_null=1:max_allocation_size_mb=33";
  if (const char* given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0')
    options = std::string(given) + ":" + options;
  const ScopedEnv cap("ASAN_OPTIONS", options);
  const FitRun f = run_interaction_job(std::string("rerun-") + c.name, c.option);
  EXPECT_EQ(f.run.exit_status, c.exit_status) << f.run.out;
  EXPECT_EQ(count_of(f.run.out, "Ostrel Started"), static_cast<std::size_t>(c.starts)) << f.run.out;
  EXPECT_EQ(count_of(f.run.out, "Resize Workspace"), 1u) << f.run.out;
  std::size_t at = 0;
  for (const char* line : c.screen) {
    at = f.run.out.find(std::string(line) + "\n", at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << f.run.out;
  }
  at = 0;
  for (const char* line : c.report) {
    at = f.report.find(std::string(line) + "\n", at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << f.report;
  }
  EXPECT_FALSE(has(f.report, " LogL=")) << f.report;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WorkspaceGrowthEndE2E,
    ::testing::Values(
        // From 33 Mbytes the job asks for 132 and gets 34: a workspace
        // that was cut short grows no further, and the job that does not
        // fit there either ends in failure, not run a third time.
        GrowthEnd{
            "cut-short",
            "-w33",
            1,
            2,
            {"     33 Mbyte  job", " Notice: Resize Workspace  !WORKSPACE          132",
             " Failed to allocate      132 Mbyte workspace.", "     34 Mbyte  job", " Fault: Insufficient workspace."},
            {"     34 Mbyte  job", " Fault: Insufficient workspace."}},
        // From 34 Mbytes the job asks for 136 and nothing larger than the
        // 34 it held can be had: the program stops, and the report of the
        // run that asked says why.
        GrowthEnd{"none-larger",
                  "-w34",
                  2,
                  1,
                  {"     34 Mbyte  job", " Notice: Resize Workspace  !WORKSPACE          136",
                   " Failed to allocate      136 Mbyte workspace.", " Failed to allocate       34 Mbyte workspace."},
                  {"     34 Mbyte  job", " Notice: Resize Workspace  !WORKSPACE          136",
                   " Failed to allocate      136 Mbyte workspace.", " Failed to allocate       34 Mbyte workspace."}}),
    [](const auto& info) { return std::string(info.param.name) == "cut-short" ? "CutShort" : "NoneLarger"; });

}  // namespace
}  // namespace ostrel::e2e
