// How a run ends and the exit status it gives: a run whose fit did not
// finish ends at the failure closing (" Fault: " and the reason in the
// report, status 1); a run that finished, converged or stopped where the
// user asked, ends with status 0.  Before, a fault of the iterations that
// left no positive error word (a singular AI matrix, a LogL that is not a
// number) and an Error raised while the
// structures were formed (a repeated spatial point) ended with status 0,
// and a LogL that is not a number went on to result tables of NaN.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// Replaces the first occurrence of `from` in `text` by `to`; the test fails
// when `from` is not there (the example changed under the test).
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The data file with line `line` (1 = the heading) replaced.
void replace_data_line(const fs::path& file, int line, const std::string& text) {
  std::istringstream in(read_file(file));
  std::string out, l;
  for (int n = 1; std::getline(in, l); ++n) out += (n == line ? text : l) + "\n";
  write_file(file, out);
}

struct Ending {
  const char* name;
  const char* folder;  // examples/<folder>
  const char* job;     // the example job the case starts from
  // Changes the copy of the example: the job text (from, to), a data line
  // (0: none) and a stop-request file created before the run.
  const char* job_from;
  const char* job_to;
  int data_line;
  const char* data_text;
  const char* request_file;
  int status;
  std::vector<const char*> texts;      // each in the report
  std::vector<const char*> not_texts;  // none in the report
};

// dyestuff: 30 yields, 6 batches; the "units" term of sing has one effect
// per record and is confounded with the residual, so the AI matrix is
// singular.  A yield of 1e200 makes the sum of squares overflow, so the
// first LogL is not a number.  field_spatial: record 2 (data line 3) gets
// the coordinates of record 1 (0.2666, 0.0476), a repeated point.
const std::vector<Ending> kEndings = {
    {"converged",
     "dyestuff",
     "dyestuff",
     "",
     "",
     0,
     "",
     "",
     0,
     {" Finished: ", "LogL Converged", "Wald F statistics"},
     {" Fault: "}},
    {"iteration limit",
     "dyestuff",
     "dyestuff",
     "!SKIP 1",
     "!SKIP 1 !MAXIT 2",
     0,
     "",
     "",
     0,
     {" Warning: LogL not converged", "Wald F statistics"},
     {" Fault: "}},
    {"BLUP run",
     "dyestuff",
     "dyestuff",
     "!SKIP 1",
     "!SKIP 1 !BLUP 2",
     0,
     "",
     "",
     0,
     {"BLUP run done", " Notice:  Variance parameters were not estimated"},
     {" Fault: "}},
    {"final-iteration request",
     "dyestuff",
     "dyestuff",
     "",
     "",
     0,
     "",
     "FINALOSR.NOW",
     0,
     {"JOB INTERUPTED by USER", "Wald F statistics"},
     {" Fault: "}},
    {"singular AI matrix",
     "dyestuff",
     "dyestuff",
     "!r Batch",
     "!r Batch units",
     0,
     "",
     "",
     1,
     {" Notice:  1 singularities appeared in Average Information matrix",
      " Fault: Iteration aborted because of singularities in AI matrix",
      " Finished: ", "Iteration aborted because of singularities in AI matrix"},
     {}},
    {"LogL not a number",
     "dyestuff",
     "dyestuff",
     "",
     "",
     3,
     "A,1e200",
     "",
     1,
     {" Error: Iteration   1 formed a value that is not a finite number: the LogL is NaN", " Convergence has failed.",
      " Fault: Job aborted"},
     {"Wald F statistics", "Final parameter values     ", "Solution       Standard Error", "  1 LogL="}},
    {"user abort",
     "dyestuff",
     "dyestuff",
     "",
     "",
     0,
     "",
     "ABORTOSR.NOW",
     0,
     {" Finished: ", "JOB ABORTED by USER"},
     {" Fault: "}},
    {"repeated spatial point",
     "field_spatial",
     "field_spatial_ieuc",
     "",
     "",
     3,
     "0.2666,0.0476,T1,21.7525,21.1046",
     "",
     1,
     {" Error: Repeated point in spatial layout", " Fault: LogL Converged; Error: Repeated point in spatial layout"},
     {}},
};

TEST(RunEndings, StatusAndTextOfEachEnding) {
  for (const Ending& c : kEndings) {
    SCOPED_TRACE(c.name);
    TempFolder folder("ending");
    copy_example_folder(c.folder, folder.path());
    const fs::path job = folder.path() / (std::string(c.job) + ".os");
    if (std::string(c.job_from).size() > 0) write_file(job, replaced(read_file(job), c.job_from, c.job_to));
    if (c.data_line > 0) {
      const std::string data = std::string(c.folder) + ".csv";
      replace_data_line(folder.path() / data, c.data_line, c.data_text);
    }
    if (std::string(c.request_file).size() > 0) write_file(folder.path() / c.request_file, "");
    const ProgramRun run = run_ostrel({std::string(c.job) + ".os"}, folder.path());
    const std::string report = read_file(folder.path() / (std::string(c.job) + ".osr"));
    EXPECT_EQ(run.exit_status, c.status) << run.out << report;
    for (const char* text : c.texts) EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    for (const char* text : c.not_texts) EXPECT_EQ(report.find(text), std::string::npos) << text << "\n" << report;
    // The screen shows the conclusion of the run too.
    EXPECT_NE(run.out.find(" Finished: "), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace ostrel::e2e
