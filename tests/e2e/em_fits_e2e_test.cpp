// A two-trait sire model whose REML optimum lies on the boundary of the
// parameter space: the sire correlation of the generated data
// (examples/sire_twotraits/generate.py, true correlation 0.99) is 1 at the
// optimum, so the average-information steps of the sire US matrix (held
// positive definite, "!GPPP") leave the parameter space and the update
// falls back to EM.
//
// Reference figures: examples/sire_twotraits/reference.py (numpy; run in
// that folder with /usr/bin/python3) maximises the dense REML logL
// (without -(nu/2) ln 2 pi, as the program prints it) over positive
// semi-definite G and R: Nelder-Mead over Cholesky factors, then Newton
// steps on a rank-one G (gradient 7e-9 at the optimum):
//   logL -281.9003414147
//   G 0.9454315356 0.8675471555 0.7960788683  (correlation 1)
//   R 3.7814263811 1.1135010341 3.4589186000
// In the job parameter 4 is the section scale (fixed at 1), the residual's
// parameters are 5-7 and the sire's 8-10.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr double kLogl = -281.9003414147;
const double kTheta[] = {
    0, 0, 0, 0, 1.0, 3.7814263811, 1.1135010341, 3.4589186000, 0.9454315356, 0.8675471555, 0.7960788683};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The constraint letters (last character) of the component-table lines of
// the sire matrix.
std::string sire_letters(const std::string& report) {
  std::string letters;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(" Trait.sire ", 0) == 0 && has(line, "US_")) {
      const auto end = line.find_last_not_of(' ');
      if (end != std::string::npos) letters += line[end];
    }
  return letters;
}

struct SireFit {
  int exit_status = -1;
  std::string report, rsv, xml;
};

// The example job with its EM qualifier replaced by `em`.
SireFit run_sire(const std::string& em) {
  TempFolder folder("sire-em");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "sire_twotraits";
  std::string job = read_file(source / "sire_twotraits.os");
  const std::string qualifier = "!EM 6";
  job.replace(job.find(qualifier), qualifier.size(), em);
  write_file(folder.path() / "sire_twotraits.os", job);
  fs::copy(source / "sire_twotraits.txt", folder.path() / "sire_twotraits.txt");
  SireFit f;
  f.exit_status = run_ostrel({"-X", "sire_twotraits.os"}, folder.path()).exit_status;
  f.report = read_file(folder.path() / "sire_twotraits.osr");
  f.rsv = read_file(folder.path() / "sire_twotraits.rsv");
  f.xml = read_file(folder.path() / "sire_twotraits.xml");
  return f;
}

// One PX-EM iteration from the current matrix in each update ("!EM 6")
// reaches the boundary optimum: every value to 1e-5 relative, the logL to
// 1e-4, a correlation of 1, and the sire parameters lettered "?" (liable
// to change from P to B) in the component table.
TEST(EmFits, PxEmStepsReachTheBoundaryOptimum) {
  const SireFit f = run_sire("!EM 6");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
  const std::vector<double> v = rsv_values(f.rsv);
  ASSERT_GE(v.size(), 11u) << f.rsv;
  for (int p = 5; p <= 10; ++p)
    EXPECT_NEAR(v[static_cast<std::size_t>(p)], kTheta[p], 1e-5 * kTheta[p]) << "parameter " << p << "\n" << f.rsv;
  EXPECT_NEAR(last_logl(f.xml), kLogl, 1e-4) << f.xml;
  EXPECT_NEAR(v[9] / std::sqrt(v[8] * v[10]), 1.0, 1e-6);
  EXPECT_EQ(sire_letters(f.report), "???") << f.report;
}

// Ten PX-EM iterations in each update ("!PX") drive the matrix to almost
// singular: the update fixes it there with the Notice and the letter B;
// the logL is within 2e-3 of the optimum and the matrix stays positive
// semi-definite.
TEST(EmFits, RunawayPxEmFixesTheMatrixAtTheBoundary) {
  const SireFit f = run_sire("!PX");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "Notice: US structure fixed; almost SINGULAR")) << f.report;
  EXPECT_EQ(sire_letters(f.report), "BBB") << f.report;
  EXPECT_NEAR(last_logl(f.xml), kLogl, 2e-3) << f.xml;
  const std::vector<double> v = rsv_values(f.rsv);
  ASSERT_GE(v.size(), 11u) << f.rsv;
  const double r = v[9] / std::sqrt(v[8] * v[10]);
  EXPECT_LE(r, 1.0);
  EXPECT_GT(r, 0.9999);
}

}  // namespace
}  // namespace ostrel::e2e
