// Runs an example job (examples/<folder>/<job>.os) in a temporary copy of
// its folder and collects the report, the restart file and the XML report.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {

struct Fit {
  std::string report, rsv, xml, vvp, res, sln;
  int exit_status = -1;
};

// Copies every file of examples/<folder_name> into `to`.
inline void copy_example_folder(const std::string& folder_name, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / folder_name;
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), to / e.path().filename());
}

// An example job with one piece of its text changed, run in `folder`:
// the run and the report.  An empty report means `line` was not found.
struct ChangedRun {
  ProgramRun run;
  std::string report;
  bool changed = false;
};
inline ChangedRun run_changed_example(const std::filesystem::path& folder, const std::string& example,
                                      const std::string& job, const std::string& line, const std::string& changed) {
  ChangedRun r;
  copy_example_folder(example, folder);
  std::string text = read_file(folder / job);
  const std::size_t at = text.find(line);
  if (at == std::string::npos) return r;
  text.replace(at, line.size(), changed);
  write_file(folder / job, text);
  r.changed = true;
  r.run = run_ostrel({job}, folder);
  r.report = read_file(folder / (job.substr(0, job.size() - 3) + ".osr"));
  return r;
}

// Runs <job>.os in `folder` and collects its files.
inline Fit run_job_in(const std::filesystem::path& folder, const std::string& job) {
  Fit f;
  f.exit_status = run_ostrel({"-X", job + ".os"}, folder).exit_status;
  f.report = read_file(folder / (job + ".osr"));
  f.rsv = read_file(folder / (job + ".rsv"));
  f.xml = read_file(folder / (job + ".xml"));
  f.vvp = read_file(folder / (job + ".vvp"));
  f.res = read_file(folder / (job + ".res"));
  f.sln = read_file(folder / (job + ".sln"));
  return f;
}

inline Fit run_example(const std::string& folder_name, const std::string& job) {
  TempFolder folder("fit-" + job);
  copy_example_folder(folder_name, folder.path());
  return run_job_in(folder.path(), job);
}

// An example job and the reference figures of its fit.
struct FitReference {
  std::string folder, job;
  std::vector<std::pair<int, double>> parameters;  // position in the .rsv value block, value
  double s2;
  double logl;  // without the constant
};

// Runs the example and checks that it converged to the reference: each
// parameter to `tolerance(p)` relative (1e-5 when none is given), S2 to
// half a unit of its fifth printed digit, the log-likelihood to 1e-4;
// `more` checks further figures of the same run.
inline void expect_fit_matches(const FitReference& c, const std::function<double(int)>& tolerance = {},
                               const std::function<void(const Fit&)>& more = {}) {
  const Fit f = run_example(c.folder, c.job);
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  for (const auto& [p, value] : c.parameters) {
    ASSERT_LT(static_cast<std::size_t>(p), gamma.size()) << f.rsv;
    const double relative = tolerance ? tolerance(p) : 1e-5;
    EXPECT_NEAR(gamma[static_cast<std::size_t>(p)], value, relative * std::fabs(value))
        << c.job << " parameter " << p << "\n"
        << f.rsv;
  }
  EXPECT_NEAR(last_s2(f.report), c.s2, 5e-5 * c.s2) << f.report;
  EXPECT_NEAR(last_logl(f.xml), c.logl, 1e-4) << f.xml;
  if (more) more(f);
}

}  // namespace ostrel::e2e
