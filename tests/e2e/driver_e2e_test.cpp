// The job driver as a user meets it: the runs of a job file, the failure
// closing with its texts, the output families of cycles, "!JOB" sections,
// argument words and the Y number, the log, the XML report and the crash
// flag, and jobs that lie in another folder.
//
// A job that reaches the iterations runs them and ends at the normal
// closing; jobs that end early end at the failure closing with their texts
// and the program ends with exit status 1.  Expected texts are written by
// hand from the layouts; run stamps and build dates are matched by
// pattern.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kStamp = R"(\d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d\.\d{3})";
// A job file that ends inside its field definitions.
const std::string kEndsEarly = "FORMAT error reading data structures";

// Every file under the folder, relative to it, except what the test
// harness itself writes there.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string name = fs::relative(e.path(), folder).string();
    if (name != "stdout.captured" && name != "stdin.given") names.insert(name);
  }
  return names;
}

// The family a failed run leaves in a folder of no earlier run: its
// report.  The crash flag and the log are gone (no letter L); the files it
// writes as it goes (".res", ".veo", ".vvp", the statement holder ".tmp")
// are left as they were, here absent.
std::set<std::string> family(const std::string& base) { return {base + ".osr"}; }

// What a folder holds after failed runs: the job file and, in
// `out_folder` ("" for the start folder), the family of each base.
std::set<std::string> job_and_families(const std::string& job_file, const std::string& out_folder,
                                       std::initializer_list<const char*> bases) {
  std::set<std::string> names{job_file};
  for (const char* base : bases)
    for (const auto& f : family(base)) names.insert(out_folder.empty() ? f : out_folder + "/" + f);
  return names;
}

// Lines of `actual` matched one for one against patterns (regular
// expressions).
void expect_lines(const std::vector<std::string>& actual, const std::vector<std::string>& patterns,
                  const std::string& what) {
  ASSERT_EQ(actual.size(), patterns.size()) << what << ":\n"
                                            << [&] {
                                                 std::string all;
                                                 for (const auto& l : actual) all += l + "\n";
                                                 return all;
                                               }();
  for (std::size_t i = 0; i < patterns.size(); ++i)
    EXPECT_TRUE(std::regex_match(actual[i], std::regex(patterns[i])))
        << what << " line " << i + 1 << ": [" << actual[i] << "] vs [" << patterns[i] << "]";
}

// A literal text as a regular expression.
std::string lit(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::string real(const fs::path& p) { return fs::canonical(p).string(); }

// Runs xmllint on the file when it is installed; true when it is absent or
// accepts the file.
bool xmllint_accepts(const fs::path& file) {
  std::vector<std::string> words{"xmllint", "--noout", file.string()};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv.data(), environ) != 0) return true;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* kFirstJob =
    "My first job\n"
    " a !A\n"
    " y\n"
    "data.csv !SKIP 1\n"
    "y ~ mu a\n";

// The first job and its data file, in `folder`.
void write_first_job(const fs::path& folder, const std::string& job_name) {
  write_file(folder / job_name, kFirstJob);
  write_file(folder / "data.csv", "a,y\nA,1\nB,2\nA,3\n");
}

// The first job fits mu and a as fixed effects: the residual variance is
// the only variance parameter.  By hand: nu = 3 - 2 = 1, the residuals
// are -1, 0, 1, so s2 = 2, |X'X| = 2 for the columns (mu, A), and the REML
// LogL without the constant is -(ln 2 + ln 2 + 1)/2 = -1.193147.  With one
// parameter the LogL has converged after iteration 1; one more (final)
// iteration follows for the denominator df.  AIC = 2 (1 + 1.193147) = 4.39,
// BIC = 1 ln 1 + 2 x 1.193147 = 2.39.  The result sections: the residual
// variance 2 with var(s2) = 2 s2^2 / nu = 8 from the AI matrix, so
// Sigma/SE = 2 / sqrt(8) = 0.71; the Wald F of mu, fitted first, is
// (sum y)^2 / n / s2 = 36 / 3 / 2 = 6.00, and of a, whose levels have the
// same mean 2, 0.00.  The problem is small, so denominator df are asked
// for; none are formed yet and the table takes the residual df, 1, with
// p = pf(F, 1, 1, lower.tail = FALSE): 0.247 for F = 6 (R: 0.24675171),
// 1 for F = 0.  The fixed-effect table: A, met first, is aliased with mu,
// so mu = mean of A = 2 with SE sqrt(s2 / 2) = 1 (t = 2), and B - A = 0
// with SE sqrt(s2 (1/2 + 1)) = sqrt(3) = 1.73205.  The solution,
// fitted-value and Wald details (".aov") files are written.
TEST(DriverRun, RunThroughTheIterationsEndsThroughTheNormalClosing) {
  unsetenv("DISPLAY");  // graphics are on by default: the start-up finds no screen
  TempFolder folder("normal");
  write_first_job(folder.path() / "data", "run1.os");
  const ProgramRun run = run_ostrel({"data/run1.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0);

  // Outputs only beside the job file, with the crash flag gone.
  // The hand-off to the iterations deletes the statement holder and opens
  // the restart and index files; the parameter tables are written at
  // set-up (.tsv) and after every iteration (.msv).
  std::set<std::string> files = job_and_families("data/run1.os", "data", {"run1"});
  files.insert({"data/run1.res", "data/run1.veo", "data/run1.vvp"});
  // Without a display the residual plot is written as a file.
  files.insert({"data/run1.rsv", "data/run1.osk", "data/data.csv", "data/run1.sln", "data/run1.yht", "data/run1.tsv",
                "data/run1.msv", "data/run1.aov", "data/run1_RvE_1.eps"});
  EXPECT_EQ(files_in(folder.path()), files);

  const std::string data = real(folder.path() / "data");
  const std::string version = lit(" Ostrel 4.1  [28 Dec 2014]   My first job");
  const std::string build = R"(   Build mx \[\d\d [A-Z][a-z]{2} \d{4}\]   64 bit  Linux \(x64\))";
  const std::string finished = " Finished: " + kStamp + lit("   LogL Converged");
  const std::string iteration_time = R"( >>>>> >>>>> >>>>> >>>>>  Iteration complete  U\+S=T .*)";

  const std::vector<std::string> report{
      version,
      build,
      " " + kStamp + lit("     32 Mbyte  data/run1"),
      lit(" Folder: " + data),
      lit(" a !A"),
      lit(" QUALIFIERS: !SKIP 1"),
      lit(" Reading data.csv FREE FORMAT skipping     1 lines"),
      "",
      lit(" Univariate analysis of y"),
      lit(" Summary of 3 records retained of 3 read"),
      "",
      lit("  Model term          Size #miss #zero   MinNon0    Mean      MaxNon0  StndDevn"),
      lit("   1 a                   2     0     0      1     1.3333          2"),
      lit("   2 y              Variate    0     0  1.000      2.000      3.000      1.000    "),
      lit("   3 mu                          1"),
      lit(" Forming        3 equations:   3 dense."),
      lit(" Initial updates will be shrunk by factor    0.316"),
      lit("   1 LogL=-1.19315     S2=  2.0000          1 df  "),
      lit("   2 LogL=-1.19315     S2=  2.0000          1 df  "),
      "",
      lit("          - - - Results from analysis of My first job - - -"),
      lit(" Akaike Information Criterion        4.39 (assuming 1 parameters)."),
      lit(" Bayesian Information Criterion      2.39"),
      "",
      lit(" Model_Term                             Gamma         Sigma   Sigma/SE   % C"),
      lit(" Residual                SCA_V    3   1.00000       2.00000       0.71   0 P"),
      "",
      lit("                                   Wald F statistics"),
      lit("     Source of Variation           NumDF     DenDF    F-inc            P-inc"),
      lit("   3 mu                                1       1.0     6.00            0.247"),
      lit("   1 a                                 1       1.0     0.00            1.000"),
      lit(" Notice: The DenDF values are calculated ignoring fixed/boundary/singular"),
      lit("             variance parameters using algebraic derivatives."),
      "",
      lit("                     Solution       Standard Error    T-value     T-prev"),
      lit("   1 a                             "),
      lit(" B                       0.00000        1.73205          0.00"),
      lit("   3 mu                            "),
      lit("                    1    2.00000        1.00000          2.00"),
      finished,
      lit(" Files written by this run: run1.osk, run1.tsv, run1.rsv, run1.veo, run1.msv,"),
      lit("                            run1.vvp, run1.sln, run1.yht, run1.aov, run1.res"),
  };
  expect_lines(lines_of(read_file(folder.path() / "data" / "run1.osr")), report, "report");

  // The screen: the header lines, the progress letters and the short
  // iteration lines with their times, and the end of the run.
  const auto screen = lines_of(run.out);
  const auto at = std::find(screen.begin(), screen.end(), " Ostrel 4.1  [28 Dec 2014]   My first job");
  ASSERT_NE(at, screen.end()) << run.out;
  const std::vector<std::string> expected_screen{
      version,
      build,
      R"( mx \[\d\d [A-Z][a-z]{2} \d{4}\]     32 Mbyte  data/run1)",
      "",
      lit(" Univariate analysis of y"),
      lit(" Summary of 3 records retained of 3 read"),
      lit(" Forming        3 equations:   3 dense."),
      "[A-Z]+",  // the progress letters of iteration 1
      iteration_time,
      lit("   1 LogL=-1.19315     S2=  2.0000          1 df"),
      iteration_time,
      lit("   2 LogL=-1.19315     S2=  2.0000          1 df"),
      // The graphics start-up before the diagnostics of the run's end.
      lit(" Graphics screen requested"),
      lit(" Graphics screen not available  1"),
      "",
      lit("                                   Wald F statistics"),
      lit("     Source of Variation           NumDF     DenDF    F-inc            P-inc"),
      lit("   3 mu                                1       1.0     6.00            0.247"),
      lit("   1 a                                 1       1.0     0.00            1.000"),
      finished,
      "",
      lit("run1 "),
      lit(" Plot files written (no display): run1_RvE_1.eps; -h21 writes PNG files, a first line \"!G 23\" or "
          "\"!G 24\" in the job PDF or SVG"),
  };
  expect_lines(std::vector<std::string>(at, screen.end()), expected_screen, "screen");
}

TEST(DriverRun, InputEndingEarlyNamesWhatIsMissing) {
  struct Case {
    const char* job;
    const char* text;     // the status text of the run
    bool report_written;  // the output family was opened before the end
  };
  const Case cases[] = {
      // A top line of options and nothing else: no title.
      {"!-N\n", "Ostrel command file is EMPTY: job.os", false},
      // A title and nothing else.
      {"Only a title\n", "FORMAT error reading data structures", true},
  };
  for (const Case& c : cases) {
    TempFolder folder("early");
    write_file(folder.path() / "job.os", c.job);
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 1) << c.job;
    EXPECT_NE(run.out.find(std::string("\n ") + c.text + "\n Last line read was: !STOP\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(" Finished: " + kStamp + lit(std::string("   ") + c.text))))
        << run.out;
    const fs::path report = folder.path() / "job.osr";
    ASSERT_EQ(fs::exists(report), c.report_written) << c.job;
    if (c.report_written) {
      const std::string text = read_file(report);
      EXPECT_NE(text.find(std::string(" Fault: ") + c.text + "\n"), std::string::npos) << text;
      EXPECT_TRUE(std::regex_search(text, std::regex(" Finished: " + kStamp + lit(std::string("   ") + c.text))));
    }
    EXPECT_FALSE(fs::exists(folder.path() / "job.osh"));
  }
}

TEST(DriverRun, LogLetterSendsTheScreenOutputToTheLog) {
  TempFolder folder("log");
  write_first_job(folder.path(), "job.os");
  const ProgramRun run = run_ostrel({"-l", "job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0);
  std::set<std::string> expected = job_and_families("job.os", "", {"job"});
  expected.insert({"job.res", "job.veo", "job.vvp"});
  expected.insert({"job.osl", "job.rsv", "job.osk", "data.csv", "job.sln", "job.yht", "job.tsv", "job.msv", "job.aov"});
  EXPECT_EQ(files_in(folder.path()), expected);
  // The log gets the screen channel's lines: the version lines, the
  // report's header line, the analysis heading and the reading summary,
  // the line of each parameter update that goes to the log ("XFAIF", the
  // change of LogL, the step scale, the inflation factor and percentage),
  // the screen copy of the Wald F table with a " VKA " line after each row
  // (the factor 1 and the denominator df, here the residual df 1), the
  // " Finished: " line and the job name.
  expect_lines(
      lines_of(read_file(folder.path() / "job.osl")),
      {
          lit(" Ostrel 4.1  [28 Dec 2014]   My first job"),
          R"(   Build mx \[\d\d [A-Z][a-z]{2} \d{4}\]   64 bit  Linux \(x64\))",
          " " + kStamp + lit("     32 Mbyte  job"),
          "",
          lit(" Univariate analysis of y"),
          lit(" Summary of 3 records retained of 3 read"),
          lit(" Forming        3 equations:   3 dense.       0 hidden."),
          R"(XFAIF  +-?\d+\.\d\d \d\.\d{4} \d\.\d{4} +\d+)",
          R"( >>>>> >>>>> >>>>> >>>>>  Iteration complete  U\+S=T .*)",
          lit("   1 LogL=-1.19315     S2=  2.0000          1 df"),
          R"(XFAIF  +-?\d+\.\d\d \d\.\d{4} \d\.\d{4} +\d+)",
          R"( >>>>> >>>>> >>>>> >>>>>  Iteration complete  U\+S=T .*)",
          lit("   2 LogL=-1.19315     S2=  2.0000          1 df"),
          "",
          lit("                                   Wald F statistics"),
          lit("     Source of Variation           NumDF     DenDF    F-inc            P-inc"),
          lit("   3 mu                                1       1.0     6.00            0.247"),
          lit(" VKA mu                                1       1.0     6.00            0.247 1.000   1.000    "),
          lit("   1 a                                 1       1.0     0.00            1.000"),
          lit(" VKA a                                 1       1.0     0.00            1.000 1.000   1.000    "),
          " Finished: " + kStamp + lit("   LogL Converged"),
          "job",
      },
      "log");
  // The screen keeps its own header line and the iteration lines, but not
  // the " Finished: " line.
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n mx \[[^\]]*\]     32 Mbyte  job\n)"))) << run.out;
  EXPECT_NE(run.out.find("\n   1 LogL=-1.19315     S2=  2.0000          1 df\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(" Finished: "), std::string::npos) << run.out;
}

TEST(DriverRun, CrashFlagStaysOnlyAfterAnAbnormalEnd) {
  TempFolder folder("crash");
  write_file(folder.path() / "job.os", kFirstJob);
  // A folder in the place of the report: the family cannot be opened and
  // the program stops in the middle of the run.
  fs::create_directories(folder.path() / "job.osr");
  const ProgramRun stopped = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(stopped.exit_status, 2);
  EXPECT_NE(stopped.out.find(" Error: Unable to open file job.osr\n"), std::string::npos) << stopped.out;
  EXPECT_EQ(read_file(folder.path() / "job.osh"), " This file flags that the job probably crashed.\n");

  // The next run of the job ends through its closing: the flag goes.
  fs::remove(folder.path() / "job.osr");
  const ProgramRun closed = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(closed.exit_status, 1);
  EXPECT_TRUE(fs::exists(folder.path() / "job.osr"));
  EXPECT_FALSE(fs::exists(folder.path() / "job.osh"));
}

TEST(DriverRun, CrashFlagLivesWhileItsRunIsOpen) {
  TempFolder folder("flagtime");
  // Shell lines list the folder while the first section runs and while the
  // second section's job lines are opened, after the first run's closing.
  write_file(folder.path() / "job.os",
             "First\n!CALL ls > during.txt\n a\n"
             "!JOB 2\n!CALL ls > between.txt\nSecond\n b\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1);
  const auto during = lines_of(read_file(folder.path() / "during.txt"));
  const auto between = lines_of(read_file(folder.path() / "between.txt"));
  EXPECT_NE(std::find(during.begin(), during.end(), "job.osh"), during.end())
      << read_file(folder.path() / "during.txt");
  EXPECT_EQ(std::find(between.begin(), between.end(), "job.osh"), between.end())
      << read_file(folder.path() / "between.txt");
  EXPECT_NE(std::find(between.begin(), between.end(), "job.osr"), between.end());
  EXPECT_FALSE(fs::exists(folder.path() / "job_2.osh"));
}

TEST(DriverRun, XmlReportHasOneRootOverTheRunsOfACycle) {
  TempFolder folder("xml");
  // The !CYCLE line before the title: each run's title shows its value.
  write_file(folder.path() / "job.os", "!CYCLE 1 2\nCycle <$I> & more\n a\n");
  const ProgramRun run = run_ostrel({"-x", "job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1);
  const fs::path xml = folder.path() / "job.xml";
  const auto lines = lines_of(read_file(xml));
  ASSERT_FALSE(lines.empty());
  // The runs of a cycle share the family and append to it; the XML report
  // keeps one root with each run's elements in it.
  expect_lines(lines,
               {
                   lit("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"),
                   " <OSReport>",
                   lit("  <Version> 4.1 [28 Dec 2014] </Version>"),
                   R"(  <Build> mx \[\d\d [A-Z][a-z]{2} \d{4}\] 64 bit Linux \(x64\) </Build>)",
                   "  <Title> Cycle &lt;1&gt; &amp; more </Title>",
                   "  <StartTime> " + kStamp + " </StartTime>",
                   "  <FinishAt> " + kStamp + " </FinishAt>",
                   lit("  <Conclusion> " + kEndsEarly + " </Conclusion>"),
                   "  <Title> Cycle &lt;2&gt; &amp; more </Title>",
                   "  <StartTime> " + kStamp + " </StartTime>",
                   "  <FinishAt> " + kStamp + " </FinishAt>",
                   lit("  <Conclusion> " + kEndsEarly + " </Conclusion>"),
                   " </OSReport>",
               },
               "xml");
  EXPECT_TRUE(xmllint_accepts(xml));
}

TEST(DriverRun, CycleRunsAppendToOneFamily) {
  TempFolder folder("cycle");
  write_file(folder.path() / "data" / "job.os", "Cycling\n!CYCLE 1 3:4\n a\n");
  const ProgramRun run = run_ostrel({"data/job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1);
  // Each run found the job file again and wrote beside it; the runs of a
  // cycle append their residual statistics to one ".res".
  std::set<std::string> files = job_and_families("data/job.os", "data", {"job"});
  files.insert("data/job.res");
  EXPECT_EQ(files_in(folder.path()), files);
  // Three runs in one report: the version lines once, a " Finished: "
  // line per run, and the best-LogL line before the last.
  const std::string report = read_file(folder.path() / "data" / "job.osr");
  EXPECT_EQ(count_of(report, " Ostrel 4.1 "), 1u) << report;
  EXPECT_EQ(count_of(report, " Finished: "), 3u) << report;
  EXPECT_EQ(count_of(report, " Folder: " + real(folder.path() / "data") + "\n"), 3u) << report;
  EXPECT_NE(report.find(" Best LogL \n Finished: "), std::string::npos) << report;
  // Each run ends on the screen with the job name and its cycle value.
  const auto screen = lines_of(run.out);
  std::vector<std::string> ends;
  for (const auto& l : screen)
    if (l.rfind("job ", 0) == 0) ends.push_back(l);
  EXPECT_EQ(ends, (std::vector<std::string>{"job 1", "job 3", "job 4"})) << run.out;
}

TEST(DriverRun, JobSectionsRunAfterFailuresWithTheirOwnFamilies) {
  TempFolder folder("sections");
  write_file(folder.path() / "sub" / "trial.os",
             "Trial one\n a\n"
             "!JOB 2\n"
             "!CYCLE x y\nTrial two $I\n b\n"
             "!JOB 3 -n named   # the third section\n"
             "Trial three\n c\n");
  const ProgramRun run = run_ostrel({"sub/trial.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1);
  // Names of later sections lie beside the job file: the default name made
  // from the job file, and the one the "!JOB" line gives.  The two runs of
  // the second section's cycle append to one ".res".
  std::set<std::string> files = job_and_families("sub/trial.os", "sub", {"trial", "trial_2", "named"});
  files.insert("sub/trial_2.res");
  EXPECT_EQ(files_in(folder.path()), files);

  EXPECT_NE(run.out.find("\n Starting JOB 2 -! trial_2 \n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n Starting JOB 3 -n named \n"), std::string::npos) << run.out;
  // The second section's cycle starts at its first value and runs both
  // values before the third section; every section starts with run 1, so
  // each report opens with the version lines.
  const auto screen = lines_of(run.out);
  std::vector<std::string> ends;
  for (const auto& l : screen)
    if (l.rfind("trial", 0) == 0 || l.rfind("named", 0) == 0) ends.push_back(l);
  EXPECT_EQ(ends, (std::vector<std::string>{"trial ", "trial_2 x", "trial_2 y", "named "})) << run.out;
  const std::string second = read_file(folder.path() / "sub" / "trial_2.osr");
  EXPECT_NE(second.find(" Ostrel 4.1  [28 Dec 2014]   Trial two x\n"), std::string::npos) << second;
  EXPECT_EQ(count_of(second, " Finished: "), 2u) << second;
  const std::string third = read_file(folder.path() / "sub" / "named.osr");
  EXPECT_NE(third.find(" Ostrel 4.1  [28 Dec 2014]   Trial three\n"), std::string::npos) << third;
  EXPECT_EQ(count_of(third, " Finished: "), 1u);
}

TEST(DriverRun, LettersAndArgumentsNameTheFamily) {
  struct Case {
    std::vector<std::string> args;
    const char* base;
  };
  const Case cases[] = {
      {{"-y3", "job.os"}, "job_3"},
      {{"-y12", "job.os"}, "job12"},
      {{"-r", "job.os", "a", "b", "c"}, "joba"},
      {{"-r2", "job.os", "a1", "b2", "c3"}, "joba1_b2"},
      {{"job.os", "a", "b"}, "job"},  // arguments name nothing without R
  };
  for (const Case& c : cases) {
    TempFolder folder("names");
    write_file(folder.path() / "job.os", kFirstJob);
    const ProgramRun run = run_ostrel(c.args, folder.path());
    EXPECT_EQ(run.exit_status, 1) << c.base;
    // A failed run starts no further pass over the arguments.
    EXPECT_EQ(files_in(folder.path()), job_and_families("job.os", "", {c.base})) << c.base;
  }
}

TEST(DriverRun, OutFolderOfTheTopLineHoldsTheFamily) {
  TempFolder folder("out");
  write_file(folder.path() / "data" / "job.os", std::string("!OUT res\n") + kFirstJob);
  const ProgramRun run = run_ostrel({"data/job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1);
  // A named output folder is taken relative to where the program started.
  EXPECT_EQ(files_in(folder.path()), job_and_families("data/job.os", "res", {"job"}));
  // The run itself worked in the job file's folder.
  const std::string report = read_file(folder.path() / "res" / "job.osr");
  EXPECT_NE(report.find(" Folder: " + real(folder.path() / "data") + "\n"), std::string::npos) << report;
}

TEST(DriverRun, LargerWorkspaceRunsTheJobAgainFromItsStart) {
  TempFolder folder("rerun");
  // The top line asks for 64 megabytes (S3: 8 x 2^3), more than the 32 of
  // the start; the job is run again in the larger workspace, every section
  // once.
  write_file(folder.path() / "job.os", "!-S3\nBig one\n a\n!JOB 2\nBig two\n b\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(count_of(run.out, " Finished: "), 2u) << run.out;
  EXPECT_EQ(count_of(run.out, "     64 Mbyte  job\n"), 1u) << run.out;
  EXPECT_EQ(count_of(run.out, "     64 Mbyte  job_2\n"), 1u) << run.out;
  EXPECT_EQ(count_of(run.out, " 32 Mbyte"), 0u) << run.out;
  EXPECT_EQ(files_in(folder.path()), job_and_families("job.os", "", {"job", "job_2"}));
}

// "!CYCLE ... !H" keeps the first run's data for the later runs: they skip
// the field definitions (without complaints about their qualifiers), open
// no data file and read no record, and still analyse the same response.
TEST(DriverRun, LaterRunsOfAKeepDataCycleReuseTheRecords) {
  TempFolder folder("keep");
  write_file(folder.path() / "job.os", "Keep data\n!CYCLE 1 2 !H\n y\n herd !I 30\n g !A\ndata.txt\ny ~ mu herd g\n");
  write_file(folder.path() / "data.txt", "1.5 907 a\n2.5 12 b\n3.5 907 a\n4.5 55 c\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0);
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(count_of(report, " Reading data.txt FREE FORMAT skipping     0 lines\n"), 1u) << report;
  EXPECT_EQ(count_of(report, " Summary of 4 records retained of 4 read\n"), 1u) << report;
  EXPECT_EQ(count_of(report, " Univariate analysis of y\n"), 2u) << report;
  EXPECT_EQ(count_of(report, " Cycle 2 value is 2\n"), 1u) << report;
  EXPECT_EQ(count_of(report, "Unrecognised qualifier"), 0u) << report;
  EXPECT_EQ(count_of(report, " Finished: "), 2u) << report;
}

// A "!JOB" line right after the model line ends the section's input
// there: the section gets the default variance header and the next
// section still runs, whether the first one ends normally (with "!DES",
// after its design) or at a phase that is not built.  (The default header
// used to overwrite the "!JOB" line, and the search for section 2 read on
// past it: section 2 never ran and the job ended as if it had.)
TEST(DriverRun, SectionLineRightAfterTheModelLineStartsTheNextSection) {
  for (const std::string first_qualifiers : {" !DES", ""}) {
    SCOPED_TRACE("first section data-file line qualifiers: \"" + first_qualifiers + "\"");
    TempFolder folder("section");
    write_file(folder.path() / "d.txt", "3.1 5 7\n2.4 0 3\n5.0 12 12\n");
    write_file(folder.path() / "job.os", "First\n y\n x\n g\nd.txt" + first_qualifiers +
                                             "\ny ~ mu x\n!JOB 2\nSecond\n y\n x\n g\nd.txt !DES\ny ~ mu g\n");
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_NE(run.out.find("\n Starting JOB 2 -! job_2 \n"), std::string::npos) << run.out;
    // Section 2's design: mu and g's values 7, 3, 12 (g is a covariate).
    EXPECT_EQ(read_file(folder.path() / "job_2.des"), "  1  7 \n  1  3 \n  1     12 \n") << run.out;
    EXPECT_EQ(count_of(read_file(folder.path() / "job_2.osr"), " Finished: "), 1u);
    EXPECT_EQ(count_of(read_file(folder.path() / "job.osr"), " Finished: "), 1u);
  }
}

}  // namespace
}  // namespace ostrel::e2e
