// "!BLUP" runs that solve the mixed-model equations iteratively ("!BLUP 4"
// conjugate gradients, "!BLUP 10" and up Gauss-Seidel) at the starting
// variance ratios, compared with the direct solution of a "!BLUP 1" run
// (ordering and absorption) through the comma-separated solution file
// ("!SLN 2", six significant digits): every solution must agree to 1e-5
// of the largest one, the rounding of the file included.
//
// Reference figures for the crossed model (examples/penicillin, ratios
// 0.1 for plate and sample): tests/e2e/refs/penicillin_mme.py, a dense
// numpy solve of the mixed-model equations [X Z]'[X Z] + diag(0, I/0.1)
// with s2 = y'Py / (n - 1):
//   /usr/bin/python3 tests/e2e/refs/penicillin_mme.py examples/penicillin/penicillin.csv
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct BlupRun {
  int exit_status = -1;
  std::string report;
  std::map<std::string, double> solutions;  // "term,level" -> effect
};

std::map<std::string, double> solution_values(const std::string& csv) {
  std::map<std::string, double> out;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string w; std::getline(ls, w, ',');) f.push_back(w);
    if (f.size() < 3) continue;
    const auto first = f[0].find_first_not_of(' ');
    out[f[0].substr(first == std::string::npos ? 0 : first) + "," + f[1]] = std::stod(f[2]);
  }
  return out;
}

// Runs an example with its data-line qualifiers extended by `qualifiers`
// (after `anchor`); `before` prepares the folder.
BlupRun run_blup(const std::string& example, const std::string& anchor, const std::string& qualifiers,
                 const std::function<void(const fs::path&)>& before = {}) {
  TempFolder folder("blup-" + example);
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / example;
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder.path() / e.path().filename());
  const fs::path job = folder.path() / (example + ".os");
  std::string text = read_file(job);
  const auto at = text.find(anchor);
  EXPECT_NE(at, std::string::npos) << anchor;
  if (at != std::string::npos) text.replace(at, anchor.size(), anchor + " " + qualifiers);
  write_file(job, text);
  if (before) before(folder.path());
  BlupRun r;
  r.exit_status = run_ostrel({"-X", example + ".os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / (example + ".osr"));
  const fs::path csv = folder.path() / (example + "_sln.csv");
  if (fs::exists(csv)) r.solutions = solution_values(read_file(csv));
  if (before) r.report += fs::exists(folder.path() / "ABORTOSR.NOW") ? "\n[abort file left]" : "\n[abort file gone]";
  return r;
}

// Every solution of `got` equals `want` to 1e-5 of the largest.
void expect_same_solutions(const BlupRun& got, const std::map<std::string, double>& want) {
  ASSERT_EQ(got.solutions.size(), want.size()) << got.report;
  double largest = 0.0;
  for (const auto& [key, v] : want) largest = std::max(largest, std::fabs(v));
  for (const auto& [key, v] : want) {
    ASSERT_TRUE(got.solutions.contains(key)) << key;
    EXPECT_NEAR(got.solutions.at(key), v, 1e-5 * largest) << key;
  }
}

const char* const kPcgHeader = "  Notice:  Solving mixed model equations by PCG iteration method";
const char* const kSeidelHeader = "  Notice:  Solving mixed model equations by Gauss Seidel iteration";
const char* const kFallback = "Iterative solution did not converge: the equations are solved directly.";

// The crossed model: both methods give the direct solution and the
// dense figures; Gauss-Seidel with a method digit (15) announces no
// relaxation, as none is applied.
TEST(IterativeSolverE2E, CrossedModelEqualsTheDirectSolution) {
  const std::string anchor = "penicillin.csv !SKIP 1";
  const BlupRun direct = run_blup("penicillin", anchor, "!BLUP 1 !SLN 2");
  ASSERT_EQ(direct.exit_status, 0) << direct.report;
  // The numpy reference (see the top of the file), for a few effects.
  const std::map<std::string, double> reference = {
      {"mu,1", 22.972222222222214},    {"sample,A", 1.5490196078431449}, {"sample,F", -2.1274509803921493},
      {"plate,a", 0.3229166666666683}, {"plate,m", 0.5729166666666689},  {"plate,x", -0.48958333333333154},
  };
  for (const auto& [key, v] : reference) {
    ASSERT_TRUE(direct.solutions.contains(key)) << key;
    EXPECT_NEAR(direct.solutions.at(key), v, 1e-5 * 22.97) << key;
  }
  struct Case {
    std::string qualifiers;
    const char* header;
  };
  for (const Case& c : {Case{"!BLUP 4 !SLN 2", kPcgHeader}, Case{"!BLUP 10 !SLN 2", kSeidelHeader},
                        Case{"!BLUP 15 !SLN 2", kSeidelHeader}}) {
    SCOPED_TRACE(c.qualifiers);
    const BlupRun r = run_blup("penicillin", anchor, c.qualifiers);
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_TRUE(has(r.report, c.header)) << r.report;
    EXPECT_FALSE(has(r.report, "relaxation")) << r.report;
    EXPECT_FALSE(has(r.report, kFallback)) << r.report;
    expect_same_solutions(r, direct.solutions);
    // s2 = y'Py / 143 = 1.629947666712374 (numpy), 143 residual df.
    EXPECT_TRUE(has(r.report, "S2=  1.6299        143 df")) << r.report;
    EXPECT_TRUE(has(r.report, "BLUP run done")) << r.report;
    EXPECT_FALSE(has(r.report, "Akaike")) << r.report;
  }
}

// The animal model (examples/animal: relationship inverse from the
// pedigree), where the rounds converge slowly: both methods still give
// the direct solution.  With a round limit of 110 Gauss-Seidel cannot
// converge; the run then says so and gives the direct solution.
TEST(IterativeSolverE2E, AnimalModelEqualsTheDirectSolution) {
  const std::string anchor = "animal.csv !SKIP 1";
  const BlupRun direct = run_blup("animal", anchor, "!BLUP 1 !SLN 2");
  ASSERT_EQ(direct.exit_status, 0) << direct.report;
  ASSERT_GT(direct.solutions.size(), 280u) << direct.report;
  for (const std::string q : {"!BLUP 4 !SLN 2", "!BLUP 10 !SLN 2", "!BLUP 10 !SLN 2 !MAXIT 110"}) {
    SCOPED_TRACE(q);
    const BlupRun r = run_blup("animal", anchor, q);
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_EQ(has(r.report, kFallback), q.ends_with("110")) << r.report;
    expect_same_solutions(r, direct.solutions);
    EXPECT_TRUE(has(r.report, "BLUP run done")) << r.report;
  }
}

// An abort request found by Gauss-Seidel ends the run as the request does
// between iterations, and is removed; PCG does not look for it.
TEST(IterativeSolverE2E, AbortRequestEndsAGaussSeidelRun) {
  const auto place = [](const fs::path& folder) { write_file(folder / "ABORTOSR.NOW", "\n"); };
  const BlupRun seidel = run_blup("animal", "animal.csv !SKIP 1", "!BLUP 10", place);
  EXPECT_EQ(seidel.exit_status, 0) << seidel.report;
  EXPECT_TRUE(has(seidel.report, "JOB ABORTED by USER")) << seidel.report;
  EXPECT_FALSE(has(seidel.report, "BLUP run done")) << seidel.report;
  EXPECT_TRUE(has(seidel.report, "[abort file gone]")) << seidel.report;
  const BlupRun pcg = run_blup("animal", "animal.csv !SKIP 1", "!BLUP 4", place);
  EXPECT_TRUE(has(pcg.report, "BLUP run done")) << pcg.report;
  EXPECT_TRUE(has(pcg.report, "[abort file left]")) << pcg.report;
}

}  // namespace
}  // namespace ostrel::e2e
