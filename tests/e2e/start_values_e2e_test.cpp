// Starting values and weights that the iterations cannot use.
//
// A restart file (".rsv") that fails to read gives none of its values:
// before, the values read up to the failing line were kept, so one
// duplicated parameter line moved every later value onto the next
// parameter (a US matrix that was no longer positive definite, a LogL
// above the true maximum and exit status 0).  The reference for the
// continued run is the fresh run of the same job in the same test: a run
// that takes nothing from the file must repeat it exactly.
//
// A starting value that cannot start the iterations (not finite, beyond
// 1e100, or below zero for a variance held positive) stops the run with the
// parameter named; so does a weight that is negative, not finite or beyond
// 1e100, with its record, field and value.  A zero weight keeps its
// meaning: the record counts for nothing, so the fit equals the fit of the
// data without that record (both runs in the same test).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The restart file's parameter lines ("   3, V, P,  ...") by their place
// among the file's lines.
std::vector<std::size_t> parameter_lines(const std::vector<std::string>& lines) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const auto comma = l.find(',');
    if (comma == std::string::npos || comma == 0) continue;
    const std::string number = l.substr(0, comma);
    if (number.find_first_not_of(' ') != std::string::npos &&
        number.find_first_not_of(" 0123456789") == std::string::npos && l.size() > comma + 4 &&
        std::isalpha(static_cast<unsigned char>(l[comma + 2])))
      out.push_back(i);
  }
  return out;
}

// The sleepstudy_us job of `folder` starts from its restart file.
void continue_from_restart_file(const std::filesystem::path& folder) {
  std::string job = read_file(folder / "sleepstudy_us.os");
  const std::string data_line = "sleepstudy.csv !SKIP 1";
  job.replace(job.find(data_line), data_line.size(), data_line + " !CONTINUE");
  write_file(folder / "sleepstudy_us.os", job);
}

void expect_same_fit(const Fit& got, const Fit& fresh) {
  EXPECT_EQ(last_logl(got.xml), last_logl(fresh.xml)) << got.report;
  const std::vector<double> a = rsv_values(got.rsv), b = rsv_values(fresh.rsv);
  ASSERT_EQ(a.size(), b.size()) << got.rsv;
  for (std::size_t k = 1; k < a.size(); ++k) EXPECT_EQ(a[k], b[k]) << "parameter " << k;
}

TEST(RestartFile, OneThatFailsToReadGivesNoValueAndTheRunRepeatsTheFreshFit) {
  TempFolder folder("rsv-fails");
  copy_example_folder("sleepstudy", folder.path());
  const Fit fresh = run_job_in(folder.path(), "sleepstudy_us");
  ASSERT_EQ(fresh.exit_status, 0) << fresh.report;
  const std::vector<std::string> rsv = split_lines(fresh.rsv);
  const std::vector<std::size_t> params = parameter_lines(rsv);
  // The two section lines of the residual, then the subject US (three
  // lines) and the units term.
  ASSERT_GE(params.size(), 4u) << fresh.rsv;

  std::string job = read_file(folder.path() / "sleepstudy_us.os");
  const std::string data_line = "sleepstudy.csv !SKIP 1";
  job.replace(job.find(data_line), data_line.size(), data_line + " !CONTINUE");

  struct Case {
    const char* what;
    std::vector<std::string> (*damage)(std::vector<std::string>, const std::vector<std::size_t>&);
  };
  const Case cases[] = {
      {"a parameter line of the US matrix twice",
       [](std::vector<std::string> l, const std::vector<std::size_t>& p) {
         l.insert(l.begin() + static_cast<std::ptrdiff_t>(p[p.size() - 2]), l[p[p.size() - 2]]);
         return l;
       }},
      {"a parameter line of the US matrix missing",
       [](std::vector<std::string> l, const std::vector<std::size_t>& p) {
         l.erase(l.begin() + static_cast<std::ptrdiff_t>(p[p.size() - 2]));
         return l;
       }},
      {"a word where the last value stands",
       [](std::vector<std::string> l, const std::vector<std::size_t>& p) {
         std::string& last = l[p.back()];
         last = last.substr(0, last.find(',', last.find(',', last.find(',') + 1) + 1) + 1) + " abc";
         return l;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(folder.path() / "sleepstudy_us.os", job);
    const std::string damaged = joined(c.damage(rsv, params));
    write_file(folder.path() / "sleepstudy_us.rsv", damaged);
    const Fit again = run_job_in(folder.path(), "sleepstudy_us");
    EXPECT_EQ(again.exit_status, 0) << again.report;
    EXPECT_TRUE(has(again.report, "Notice: Failed to read .rsv file")) << damaged << again.report;
    EXPECT_TRUE(has(again.report,
                    " Notice: No value of the .rsv file is used: the run starts from the job's own "
                    "starting values."))
        << again.report;
    EXPECT_TRUE(has(again.report, "LogL Converged")) << again.report;
    expect_same_fit(again, fresh);
  }
}

// A heading given twice: the second copy stands where a term line is
// read, and was taken as a term of no structures, so the rest of the file
// was used as if it were whole.  Such a file fails to read like the ones
// above: the residual's last heading and the file's last line, each twice.
TEST(RestartFile, OneWithAHeadingWhereATermLineStandsGivesNoValue) {
  TempFolder folder("rsv-twice");
  copy_example_folder("sleepstudy", folder.path());
  const Fit fresh = run_job_in(folder.path(), "sleepstudy_us");
  ASSERT_EQ(fresh.exit_status, 0) << fresh.report;
  continue_from_restart_file(folder.path());
  const std::vector<std::string> rsv = split_lines(fresh.rsv);
  std::vector<std::size_t> headings;
  for (std::size_t i = 0; i < rsv.size(); ++i)
    if (rsv[i].starts_with(" STRUCTURE ")) headings.push_back(i);
  // The residual's heading, the subject US and the units term.
  ASSERT_EQ(headings.size(), 3u) << fresh.rsv;
  for (const std::size_t at : {headings.front(), headings.back()}) {
    SCOPED_TRACE(rsv[at]);
    std::vector<std::string> lines = rsv;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), lines[at]);
    const std::string damaged = joined(lines);
    write_file(folder.path() / "sleepstudy_us.rsv", damaged);
    const Fit again = run_job_in(folder.path(), "sleepstudy_us");
    EXPECT_EQ(again.exit_status, 0) << again.report;
    EXPECT_TRUE(has(again.report, "Notice: Failed to read .rsv file")) << damaged << again.report;
    EXPECT_TRUE(has(again.report,
                    " Notice: No value of the .rsv file is used: the run starts from the job's own "
                    "starting values."))
        << again.report;
    expect_same_fit(again, fresh);
  }
}

// The restart file with the value of parameter `number` replaced.
std::string with_value(const std::string& rsv, int number, const std::string& value) {
  std::vector<std::string> lines = split_lines(rsv);
  for (const std::size_t i : parameter_lines(lines)) {
    std::string& l = lines[i];
    if (std::stoi(l.substr(0, l.find(','))) != number) continue;
    l = l.substr(0, l.find(',', l.find(',', l.find(',') + 1) + 1) + 1) + " " + value + " 0 0";
  }
  return joined(lines);
}

// Values that a restart file gives are checked as the job's own are.
TEST(RestartFile, AValueTheIterationsCannotUseStopsTheRunNamingTheParameter) {
  TempFolder folder("rsv-values");
  copy_example_folder("sleepstudy", folder.path());
  const Fit fresh = run_job_in(folder.path(), "sleepstudy_us");
  ASSERT_EQ(fresh.exit_status, 0) << fresh.report;
  continue_from_restart_file(folder.path());
  const struct {
    int number;
    const char* value;
    std::string text;
  } cases[] = {
      {5, "-5",
       " Error: Starting value -5 of parameter 5 (Variance 1) is not valid.\n        Expected a value of zero or more: "
       "the parameter is a variance held positive (P).\n"},
      {7, "1e300",
       " Error: Starting value 1e+300 of parameter 7 (STRUCTURE_2_2) is not valid.\n        Expected a finite value "
       "of at most 1e+100 in size.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string changed = with_value(fresh.rsv, c.number, c.value);
    ASSERT_NE(changed, fresh.rsv);
    write_file(folder.path() / "sleepstudy_us.rsv", changed);
    const ProgramRun run = run_ostrel({"sleepstudy_us.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_TRUE(has(run.out, c.text)) << changed << run.out;
    EXPECT_FALSE(has(run.out, "LogL=")) << run.out;
  }
}

// Random intercepts and slopes by subject with the subject structure on a
// line of its own: parameters 6 and 7 (STRUCTURE_2_1 and _2_2).
std::string sleepstudy_job(const std::string& structure_line) {
  return "Sleep study\n Reaction\n Days\n Subject !A 18\nsleepstudy.csv !SKIP 1\n"
         "Reaction ~ mu Days !r Subject Subject.Days\n1 1 1\n0 0 IDEN\nSubject 2\n" +
         structure_line + "\n18 0 IDEN\n";
}

// Random intercepts by subject; `term` is the random part of the model
// line (parameter 3 is the subject variance ratio, held positive).
std::string intercepts_job(const std::string& term) {
  return "Sleep study\n Reaction\n Days\n Subject !A 18\nsleepstudy.csv !SKIP 1\nReaction ~ mu Days !r " + term +
         "\nresidual units\n";
}

const std::string kTooLarge = "        Expected a finite value of at most 1e+100 in size.";
const std::string kHeldPositive =
    "        Expected a value of zero or more: the parameter is a variance held positive (P).";

TEST(StartingValues, OnesTheIterationsCannotUseStopTheRunNamingTheParameter) {
  struct Case {
    const char* what;
    std::string job;
    std::string error;     // the first line of the text
    std::string expected;  // its second line
  };
  const Case cases[] = {
      {"a variance of 1e300 in a DIAG structure", sleepstudy_job("2 0 DIAG 1e300 0.05"),
       " Error: Starting value 1e+300 of parameter 6 (STRUCTURE_2_1) is not valid.", kTooLarge},
      {"a covariance of 1e300 in a US matrix", sleepstudy_job("2 0 US 0.9 1e300 0.05"),
       " Error: Starting value 1e+300 of parameter 7 (STRUCTURE_2_2) is not valid.", kTooLarge},
      {"a DIAG variance held positive below zero", sleepstudy_job("2 0 DIAG -5 0.05 !GP"),
       " Error: Starting value -5 of parameter 6 (STRUCTURE_2_1) is not valid.", kHeldPositive},
      {"a model-line term's variance ratio below zero", intercepts_job("Subject -5"),
       " Error: Starting value -5 of parameter 3 (Subject) is not valid.", kHeldPositive},
      {"a model-line term's variance ratio of 1e300", intercepts_job("Subject 1e300"),
       " Error: Starting value 1e+300 of parameter 3 (Subject) is not valid.", kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("bad-start");
    copy_example_folder("sleepstudy", folder.path());
    write_file(folder.path() / "t.os", c.job);
    const ProgramRun run = run_ostrel({"t.os"}, folder.path());
    const std::string report = read_file(folder.path() / "t.osr");
    EXPECT_EQ(run.exit_status, 1) << run.out;
    for (const std::string& text : {run.out, report}) {
      EXPECT_TRUE(has(text, c.error + "\n" + c.expected + "\n")) << text;
      EXPECT_FALSE(has(text, "LogL=")) << "no iteration may run: " << text;
    }
  }
}

// Starts the program documents stay: a US matrix that is not positive
// definite is modified at the first iteration, and a negative start is
// taken where the constraint allows it (U, the default of structure lines
// and "!GU" on a model term).  Whether such a fit converges is not the
// point here: the iterations start.
TEST(StartingValues, DocumentedStartsStillStartTheIterations) {
  const struct {
    std::string job;
    const char* note;  // a text the run must show, or none
  } cases[] = {
      {sleepstudy_job("2 0 US 0.9 5 0.05"), "US matrix is not positive definite! Modified"},
      {sleepstudy_job("2 0 DIAG -0.5 0.05"), nullptr},
      {intercepts_job("Subject -5 !GU"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    TempFolder folder("good-start");
    copy_example_folder("sleepstudy", folder.path());
    write_file(folder.path() / "t.os", c.job);
    const ProgramRun run = run_ostrel({"t.os"}, folder.path());
    EXPECT_FALSE(has(run.out, "Starting value")) << run.out;
    EXPECT_TRUE(has(run.out, "   1 LogL=")) << run.out;
    if (c.note != nullptr) {
      EXPECT_TRUE(has(run.out, c.note)) << run.out;
    }
  }
}

// sleepstudy.csv with a weight column: every record 1, except record
// `record` (1-based), which gets `weight`; `drop` leaves that record out
// instead.
std::string weighted_data(const fs::path& folder, int record, const std::string& weight, bool drop = false) {
  const std::vector<std::string> lines = split_lines(read_file(folder / "sleepstudy.csv"));
  std::string out = lines[0] + ",w\n";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const bool it = static_cast<int>(i) == record;
    if (it && drop) continue;
    out += lines[i] + "," + (it ? weight : "1") + "\n";
  }
  return out;
}

const std::string kWeightedJob =
    "Sleep study, weighted\n Reaction\n Days\n Subject !A 18\n w\nw.csv !SKIP 1\n"
    "Reaction !WT w ~ mu Days !r Subject\nresidual units\n";

TEST(Weights, OnesThatCannotWeighARecordStopTheRunNamingIt) {
  struct Case {
    const char* what;
    int record;
    const char* weight;
    const char* shown;  // as the text shows it
  };
  const Case cases[] = {
      {"negative", 7, "-2", "-2"},
      {"far too large", 12, "1e300", "1e+300"},
      {"negative in the last record", 180, "-0.5", "-0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("bad-weight");
    copy_example_folder("sleepstudy", folder.path());
    write_file(folder.path() / "w.csv", weighted_data(folder.path(), c.record, c.weight));
    write_file(folder.path() / "t.os", kWeightedJob);
    const ProgramRun run = run_ostrel({"t.os"}, folder.path());
    const std::string report = read_file(folder.path() / "t.osr");
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const std::string text = " Error: Record " + std::to_string(c.record) + ", field 4 (w): the weight " + c.shown +
                             " is not usable.\n        Expected a weight of zero or more and at most 1e+100; a zero "
                             "or missing weight leaves the record out.\n";
    EXPECT_TRUE(has(run.out, text)) << run.out;
    EXPECT_TRUE(has(report, text)) << report;
    EXPECT_FALSE(has(run.out, "LogL=")) << run.out;
  }
}

TEST(Weights, AZeroWeightLeavesTheRecordOut) {
  TempFolder folder("zero-weight");
  copy_example_folder("sleepstudy", folder.path());
  write_file(folder.path() / "t.os", kWeightedJob);
  write_file(folder.path() / "w.csv", weighted_data(folder.path(), 40, "0"));
  const Fit zero = run_job_in(folder.path(), "t");
  ASSERT_EQ(zero.exit_status, 0) << zero.report;
  write_file(folder.path() / "w.csv", weighted_data(folder.path(), 40, "1", true));
  const Fit without = run_job_in(folder.path(), "t");
  ASSERT_EQ(without.exit_status, 0) << without.report;
  EXPECT_NEAR(last_logl(zero.xml), last_logl(without.xml), 1e-9) << zero.report;
  const std::vector<double> a = rsv_values(zero.rsv), b = rsv_values(without.rsv);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 1; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-9 * std::fabs(b[k])) << k;
}

TEST(Weights, ANegativeFrequencyOfAThresholdModelStopsTheRun) {
  TempFolder folder("bad-frequency");
  write_file(folder.path() / "job.os",
             "Ordered categories with frequencies\n y\n x\n n\njob.dat\n"
             "y !MULTINOMIAL 3 !WT n ~ Trait x\n");
  write_file(folder.path() / "job.dat", "1 0.1 3\n2 0.4 2\n3 0.9 -1\n2 1.2 4\n1 0.3 2\n3 1.5 1\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_TRUE(has(run.out, " Error: Record 3, field 3 (n): the weight -1 is not usable.\n")) << run.out;
  EXPECT_FALSE(has(run.out, "LogL=")) << run.out;
}

// A "!CALC" program that makes negative weights: they are treated as zero
// and counted, so the fit equals the fit of the program that gives those
// records 0 itself (MAX(..., 0)), in the same test.  Dyestuff yields below
// 1500 get negative weights: 11 of the 30 (counted from the data here).
TEST(Weights, NegativeWeightsOfAProgramAreTreatedAsZero) {
  TempFolder folder("calc-weights");
  copy_example_folder("dyestuff", folder.path());
  int below = 0;
  for (const std::string& l : split_lines(read_file(folder.path() / "dyestuff.csv")))
    if (l.find(',') != std::string::npos && std::isdigit(static_cast<unsigned char>(l.back())))
      below += std::stod(l.substr(l.find(',') + 1)) < 1500.0 ? 1 : 0;
  ASSERT_GT(below, 0);
  auto job = [](const std::string& program) {
    return "Dyestuff weighted by yield\n Batch !A\n Yield\n!CALC " + program +
           "\ndyestuff.csv !SKIP 1 !EXT 3\nYield ~ mu !r Batch\nresidual units\n";
  };
  write_file(folder.path() / "d.os", job("W1 = Y1-1500"));
  const Fit negative = run_job_in(folder.path(), "d");
  write_file(folder.path() / "d.os", job("W1 = MAX(Y1-1500,0)"));
  const Fit zero = run_job_in(folder.path(), "d");
  ASSERT_EQ(negative.exit_status, 0) << negative.report;
  ASSERT_EQ(zero.exit_status, 0) << zero.report;
  char warning[80];
  std::snprintf(warning, sizeof warning, " Warning: %5d negative weight(s) may have been treated as zero\n", below);
  EXPECT_TRUE(has(negative.report, warning)) << negative.report;
  EXPECT_FALSE(has(zero.report, "negative weight")) << zero.report;
  expect_same_fit(negative, zero);
}

}  // namespace
}  // namespace ostrel::e2e
