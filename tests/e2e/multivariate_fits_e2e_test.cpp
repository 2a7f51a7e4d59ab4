// REML fits of two traits with an unstructured residual covariance over
// the traits and an unstructured group covariance (examples/twotraits:
// 40 records in 10 groups, 5 records without trait 1 and 5 without trait
// 2, so three patterns of present traits), against a dense calculation
// over the stacked present values, V = Z (G x I) Z' + R.  The same model
// on the 30 complete records alone has one pattern.
//
// Reference figures: examples/twotraits/reference.py (numpy; run in that
// folder with /usr/bin/python3):
//   reference.py point 1 0.5 1 1 0.5 1 [complete]
// gives the dense REML logL (without -(nu/2) ln 2 pi, as the program
// prints it), the scores as central differences of that logL (step 1e-6)
// and the average information 1/2 y'P dV_k P dV_l P y at the start values;
//   reference.py [complete]
// maximises the dense REML logL (AI-REML steps until every score is below
// 1e-10) and gives the optimum.  Parameters in the dense order G11 G21
// G22 R11 R21 R22; in the job the residual's parameters are 4-6 and the
// group's 7-9 (3 is the section scale, fixed at 1).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Dense index (0-based, order G then R) of job parameter 4..9.
int dense_of(int parameter) { return parameter <= 6 ? parameter - 1 : parameter - 7; }

struct JobFiles {
  int exit_status = -1;
  std::string report, xml, rsv, sco, aim;
};

// Runs the example job with the data-line qualifiers replaced by
// `qualifiers`, on all records or on the complete ones only.
JobFiles run_twotraits(const std::string& qualifiers, bool complete) {
  TempFolder folder("twotraits");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "twotraits";
  std::string job = read_file(source / "twotraits.os");
  const std::string data_line = "twotraits.txt !SM 1 !EXTRA 4";
  job.replace(job.find(data_line), data_line.size(), "twotraits.txt " + qualifiers);
  write_file(folder.path() / "twotraits.os", job);
  std::istringstream records(read_file(source / "twotraits.txt"));
  std::string kept;
  for (std::string line; std::getline(records, line);)
    if (!complete || line.find("NA") == std::string::npos) kept += line + "\n";
  write_file(folder.path() / "twotraits.txt", kept);
  JobFiles r;
  r.exit_status = run_ostrel({"-X", "twotraits.os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / "twotraits.osr");
  r.xml = read_file(folder.path() / "twotraits.xml");
  r.rsv = read_file(folder.path() / "twotraits.rsv");
  r.sco = read_file(folder.path() / "twotraits.sco");
  r.aim = read_file(folder.path() / "twotraits.aim");
  return r;
}

// The score of each parameter listed in the ".sco" file, by parameter.
std::vector<double> scores_of(const std::string& sco) {
  std::vector<double> s(10, 0.0);
  std::istringstream in(sco);
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    int p = 0, type = 0, constraint = 0;
    double value = 0.0, score = 0.0;
    if (f >> p >> value >> type >> constraint >> score && p >= 1 && p <= 9) s[static_cast<std::size_t>(p)] = score;
  }
  return s;
}

// The ".aim" triangle: row i holds i values (a row may wrap over lines).
std::vector<double> triangle_of(const std::string& aim) {
  std::istringstream in(aim);
  std::vector<double> t{0.0};
  for (double x; in >> x;) t.push_back(x);
  return t;
}

// The parameter block of the restart file, over its wrapped lines.
std::vector<double> restart_values(const std::string& rsv) {
  std::istringstream in(rsv);
  std::vector<double> v{0.0};
  std::string line;
  while (std::getline(in, line) && line.rfind('#', 0) != 0) {
  }
  while (std::getline(in, line) && line.rfind('#', 0) == 0) {
  }
  do {
    std::istringstream values(line);
    double x = 0.0;
    if (!(values >> x)) break;
    v.push_back(x);
    while (values >> x) v.push_back(x);
  } while (std::getline(in, line));
  return v;
}

struct Point {
  const char* name;
  bool complete;
  double logl;
  std::array<double, 6> scores;             // dense order
  std::array<std::array<double, 6>, 6> ai;  // dense order
};

// reference.py point 1 0.5 1 1 0.5 1 (and with "complete").
const Point kStart[] = {
    {"WithMissingTraits",
     false,
     -53.9128891009,
     {4.788995643, -6.822806125, 4.641375696, 5.334179178, -2.852530962, -2.868827359},
     {{{9.717998974, -10.42786569, 2.830501599, 2.450028147, -2.660943529, 0.9469715078},
       {-10.42786569, 24.52415005, -10.50425795, -2.622182279, 5.766630387, -2.913500128},
       {2.830501599, -10.50425795, 9.659829215, 0.8803351297, -2.785301519, 2.527589635},
       {2.450028147, -2.622182279, 0.8803351297, 25.8280861, -20.60854742, 5.012458152},
       {-2.660943529, 5.766630387, -2.785301519, -20.60854742, 45.33465932, -17.18262729},
       {0.9469715078, -2.913500128, 2.527589635, 5.012458152, -17.18262729, 15.91358067}}}},
    {"CompleteRecords",
     true,
     -43.7346987423,
     {3.020210048, -6.649793328, 3.975642436, 3.114825663, -3.032502889, -2.241287678},
     {{{7.520210013, -9.335001677, 2.787448335, 2.506736671, -3.111667226, 0.9291494451},
       {-9.335001677, 21.57074913, -9.812717894, -3.111667226, 7.19024971, -3.270905965},
       {2.787448335, -9.812717894, 8.475642446, 0.9291494451, -3.270905965, 2.825214149},
       {2.506736671, -3.111667226, 0.9291494451, 21.42414205, -20.76432957, 5.026129272},
       {-3.111667226, 7.19024971, -3.270905965, -20.76432957, 45.44058032, -17.03434841},
       {0.9291494451, -3.270905965, 2.825214149, 5.026129272, -17.03434841, 13.96417973}}}},
};

class FirstIteration : public ::testing::TestWithParam<Point> {};

// One iteration from the start values: its logL, and the scores and AI
// matrix of the score files (8 significant digits).
TEST_P(FirstIteration, LogLikelihoodScoresAndAiEqualTheDenseCalculation) {
  const Point& c = GetParam();
  const JobFiles r = run_twotraits("!SM 1 !MAXIT 1 !SCO", c.complete);
  ASSERT_EQ(r.exit_status, 0) << r.report;
  // The XML logL has 7 significant digits.
  EXPECT_NEAR(last_logl(r.xml), c.logl, 1e-4) << r.xml;
  const std::vector<double> scores = scores_of(r.sco);
  for (int p = 4; p <= 9; ++p)
    EXPECT_NEAR(scores[static_cast<std::size_t>(p)], c.scores[static_cast<std::size_t>(dense_of(p))], 1e-6)
        << c.name << " parameter " << p << "\n"
        << r.sco;
  // AI positions: 1 the section scale, 2-7 parameters 4-9.
  const std::vector<double> ai = triangle_of(r.aim);
  ASSERT_EQ(ai.size(), 28u + 1u) << r.aim;
  for (int i = 2; i <= 7; ++i)
    for (int j = 2; j <= i; ++j) {
      const double want = c.ai[static_cast<std::size_t>(dense_of(i + 2))][static_cast<std::size_t>(dense_of(j + 2))];
      EXPECT_NEAR(ai[static_cast<std::size_t>(i * (i - 1) / 2 + j)], want, 1e-6 * std::max(1.0, std::fabs(want)))
          << c.name << " AI(" << i << "," << j << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(TwoTraits, FirstIteration, ::testing::ValuesIn(kStart),
                         [](const auto& info) { return std::string(info.param.name); });

struct Optimum {
  const char* name;
  bool complete;
  double logl;
  std::array<double, 6> theta;  // dense order
};

// reference.py (and reference.py complete).
const Optimum kOptimum[] = {
    {"WithMissingTraits",
     false,
     -50.3949022138,
     {1.865945019, 0.5994425669, 1.884314688, 1.215608526, 0.421106546, 0.6853498906}},
    {"CompleteRecords",
     true,
     -41.3511327694,
     {1.24533564, 0.2812774056, 1.670291509, 1.0808511, 0.3760852833, 0.6552567667}},
};

class WholeFit : public ::testing::TestWithParam<Optimum> {};

// The example job converges (four extra iterations after the logL test)
// to the dense REML optimum; the restart file holds 7 significant digits.
TEST_P(WholeFit, ConvergesToTheDenseOptimum) {
  const Optimum& c = GetParam();
  const JobFiles r = run_twotraits("!SM 1 !EXTRA 4", c.complete);
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_TRUE(has(r.report, "LogL Converged")) << r.report;
  EXPECT_FALSE(has(r.report, "Warning")) << r.report;
  const std::vector<double> v = restart_values(r.rsv);
  ASSERT_GE(v.size(), 10u) << r.rsv;
  EXPECT_EQ(v[3], 1.0);
  for (int p = 4; p <= 9; ++p) {
    const double want = c.theta[static_cast<std::size_t>(dense_of(p))];
    EXPECT_NEAR(v[static_cast<std::size_t>(p)], want, 1e-5 * std::fabs(want)) << c.name << " parameter " << p;
  }
  EXPECT_NEAR(last_logl(r.xml), c.logl, 1e-4) << r.xml;
}

INSTANTIATE_TEST_SUITE_P(TwoTraits, WholeFit, ::testing::ValuesIn(kOptimum),
                         [](const auto& info) { return std::string(info.param.name); });

// Two traits on a 6 x 8 field taken one row per trait observation
// ("!ASUV", examples/field_twotraits): residual AR1(rows) x AR1(columns) x
// US(traits) with the section scale fixed at 1, five values missing and
// fitted by mv.  The fit reaches the dense REML optimum over the present
// values of tests/e2e/refs/field_twotraits_reml.py (/usr/bin/python3 from
// the repository root; AI iterations to a largest score below 1e-9):
// logL -31.3734068811 and pr, pc, U11, U21, U22 = 0.6055120326,
// 0.2219245348, 1.781020209, 0.7558622651, 0.8086016513 (parameters 6-10
// of the job; 83 = 91 present values - 8 fixed-effect ranks residual
// df).  The same script gives the hat values x_r' C^-1 x_r of the design
// rows (0.197136103517 for row 1, 0.090500939753 for row 2,
// 0.210463224822 for row 27, 0.083883121604 for row 96); a row without a
// value gets the missing marker.  Before, the rows were taken as records
// of a units x US residual and the run stopped in its first iteration
// ("Correlation structure is not positive definite").
TEST(AsuvField, ConvergesToTheDenseOptimum) {
  TempFolder folder("asuvfield");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "field_twotraits";
  for (const char* f : {"field_twotraits.os", "field_twotraits.txt"}) fs::copy(source / f, folder.path() / f);
  ASSERT_EQ(run_ostrel({"field_twotraits.os"}, folder.path()).exit_status, 0);
  const std::string report = read_file(folder.path() / "field_twotraits.osr");
  EXPECT_TRUE(has(report, "LogL Converged")) << report;
  EXPECT_TRUE(has(report, "      96 records assumed presorted 6 outside 8 outside 2")) << report;
  const auto at = report.rfind("LogL=");
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_NEAR(std::strtod(report.c_str() + at + 5, nullptr), -31.3734068811, 1e-4) << report;  // printed to 4 decimals
  EXPECT_TRUE(has(report.substr(at), "     83 df")) << report;
  const std::vector<double> v = restart_values(read_file(folder.path() / "field_twotraits.rsv"));
  ASSERT_GE(v.size(), 11u);
  EXPECT_EQ(v[5], 1.0);  // the section scale, fixed by !S2==1
  const double optimum[] = {0.6055120326, 0.2219245348, 1.781020209, 0.7558622651, 0.8086016513};
  for (int p = 6; p <= 10; ++p) {
    const double want = optimum[p - 6];
    EXPECT_NEAR(v[static_cast<std::size_t>(p)], want, 2e-6 * std::fabs(want)) << "parameter " << p;  // 7 digits
  }
  // Hat values by design row, printed to 4 digits (G12.4).
  std::map<int, double> hats;
  std::istringstream yht(read_file(folder.path() / "field_twotraits.yht"));
  for (std::string line; std::getline(yht, line);) {
    std::istringstream in(line);
    double row = 0.0, fitted = 0.0, residual = 0.0, hat = 0.0;
    if (in >> row >> fitted >> residual >> hat) hats[static_cast<int>(row)] = hat;
  }
  ASSERT_EQ(hats.size(), 96u);
  const std::pair<int, double> expected[] = {
      {1, 0.197136103517}, {2, 0.090500939753}, {27, 0.210463224822}, {96, 0.083883121604}, {9, -1e-37}};
  for (const auto& [row, hat] : expected) EXPECT_NEAR(hats[row], hat, 5e-4 * std::fabs(hat)) << row;
}

}  // namespace
}  // namespace ostrel::e2e
