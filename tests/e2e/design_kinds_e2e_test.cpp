// Design columns of the data-dependent model functions as a user meets
// them: a job on eight hand-made records whose data-file line asks for the
// design matrix with "!DES", so the run forms the design, writes
// "<job>.des" (one line per analysis record, the coefficients of equations
// 2..N) and ends normally.  Covered: orthogonal polynomials pol(x,2) and
// pol(x,-2), Legendre polynomials leg(x,2), the factor coding fac(g) of a
// variate, and a covariable table mbf(k,2) read from a dense text file, a
// double-precision binary file and a sparse text file.
//
// The records (y, x, g, k):
//    3.1   5   7  20
//    2.4   0   3  10
//    5.0  12  12  30
//    4.2   3   3  20
//    1.7  20   5  30
//    2.9   5   7  10
//    3.8   8  12  10
//    4.6  15   1  20
//
// A polynomial term is formed over its design points: the distinct values
// of x plus a fill grid of 21 points spaced evenly over the range of x.
// x is integral with minimum 0 and maximum 20, so the grid is 0, 1, ..., 20
// and every data value lies on it: the design points are the integers
// 0..20 whatever values are missing from the data.  The pol columns are
// the orthonormal polynomials over these points, each divided by the
// magnitude of its value at the first point (constant column 1.0 first
// unless the degree is negative); the leg columns are the Legendre
// polynomials of u = 2 (x - min) / (max - min) - 1 normalised to
// sqrt(j + 1/2) P_j(u).  Reference values from R 4, independently of the
// program:
//   x <- c(5, 0, 12, 3, 20, 5, 8, 15)
//   pts <- 0:20
//   P <- poly(pts, 2); P <- sweep(P, 2, abs(P[1, ]), "/")
//   u <- 2 * (x - 0) / (20 - 0) - 1
//   L <- cbind(sqrt(0.5) * rep(1, length(x)), sqrt(1.5) * u, sqrt(2.5) * (3 * u^2 - 1) / 2)
//   print(P[x + 1, ], digits = 15)
//   print(L, digits = 15)
// output:
//           1                  2
//   [1,] -0.5 -0.184210526315790
//   [2,] -1.0  1.000000000000000
//   [3,]  0.2 -0.515789473684210
//   [4,] -0.7  0.194736842105263
//   [5,]  1.0  1.000000000000000
//   [6,] -0.5 -0.184210526315790
//   [7,] -0.2 -0.515789473684211
//   [8,]  0.5 -0.184210526315789
//                     [,1]               [,2]               [,3]
//   [1,] 0.707106781186548 -0.612372435695794 -0.197642353760524
//   [2,] 0.707106781186548 -1.224744871391589  1.581138830084190
//   [3,] 0.707106781186548  0.244948974278318 -0.695701085237044
//   [4,] 0.707106781186548 -0.857321409974112  0.371567625069784
//   [5,] 0.707106781186548  1.224744871391589  1.581138830084190
//   [6,] 0.707106781186548 -0.612372435695794 -0.197642353760524
//   [7,] 0.707106781186548 -0.244948974278318 -0.695701085237044
//   [8,] 0.707106781186548  0.612372435695794 -0.197642353760524
//
// The design file prints a coefficient with seven decimals when its
// magnitude lies between 0.001 and 10 and with five significant digits
// otherwise, so a written value may lie half a unit of its last digit from
// the exact one; the Legendre normalising factor is a single-precision
// square root, which adds at most 1e-7 relative.  The comparison allows
// exactly these and no more.  Polynomial columns are compared up to their
// sign (the sign of an orthonormal polynomial is a convention).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/binary_data.h"
#include "e2e/design_file.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

using Rows = DesignRows;

const auto& kData = kEightRecords;
const double kG[8] = {7, 3, 12, 3, 5, 7, 12, 1};
const double kK[8] = {20, 10, 30, 20, 30, 10, 10, 20};

using Outcome = DesignRun;

// Runs the job: fields y x g k from "d.txt" with "!DES", then the extra
// lines (qualifier lines), then the model line.
Outcome run_job(const TempFolder& folder, const std::string& extra_lines, const std::string& model) {
  write_file(folder.path() / "d.txt", kData);
  write_file(folder.path() / "job.os", "Design kinds\n y\n x\n g\n k\nd.txt !DES\n" + extra_lines + model + "\n");
  return run_design_job(folder.path());
}

// ---------------------------------------------------------------------------

// R's values (header comment), per record: the two pol columns of degree
// 1 and 2, and the three leg columns of degree 0, 1 and 2.
const double kPol[8][2] = {{-0.5, -0.184210526315790}, {-1.0, 1.000000000000000}, {0.2, -0.515789473684210},
                           {-0.7, 0.194736842105263},  {1.0, 1.000000000000000},  {-0.5, -0.184210526315790},
                           {-0.2, -0.515789473684211}, {0.5, -0.184210526315789}};
const double kLeg[8][3] = {{0.707106781186548, -0.612372435695794, -0.197642353760524},
                           {0.707106781186548, -1.224744871391589, 1.581138830084190},
                           {0.707106781186548, 0.244948974278318, -0.695701085237044},
                           {0.707106781186548, -0.857321409974112, 0.371567625069784},
                           {0.707106781186548, 1.224744871391589, 1.581138830084190},
                           {0.707106781186548, -0.612372435695794, -0.197642353760524},
                           {0.707106781186548, -0.244948974278318, -0.695701085237044},
                           {0.707106781186548, 0.612372435695794, -0.197642353760524}};

// Each design line: 1 for mu, then the term's columns.
TEST(DesignKindsE2E, PolynomialColumnsEqualIndependentlyComputedOnes) {
  struct Case {
    const char* model;
    bool constant;  // pol with a non-negative degree: a column of ones first
    const double (*pol)[2];
    const double (*leg)[3];
  };
  const Case cases[] = {
      {"y ~ mu pol(x,2)", true, kPol, nullptr},
      {"y ~ mu pol(x,-2)", false, kPol, nullptr},
      {"y ~ mu leg(x,2)", false, nullptr, kLeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Rows want;
    for (int r = 0; r < 8; ++r) {
      std::vector<double> row{1.0};
      if (c.constant) row.push_back(1.0);
      if (c.pol) row.insert(row.end(), c.pol[r], c.pol[r] + 2);
      if (c.leg) row.insert(row.end(), c.leg[r], c.leg[r] + 3);
      want.push_back(row);
    }
    TempFolder folder("poly");
    expect_design(run_job(folder, "", c.model), want, true);
  }
}

// fac(g): one indicator column per distinct value of g in ascending order
// (by hand: 1, 3, 5, 7, 12), after the column of mu.
TEST(DesignKindsE2E, FactorOfAVariateHasOneIndicatorPerSortedValue) {
  const std::set<double> levels(std::begin(kG), std::end(kG));
  ASSERT_EQ(levels.size(), 5u);
  Rows want;
  for (const double g : kG) {
    std::vector<double> row{1.0};
    for (const double level : levels) row.push_back(level == g ? 1.0 : 0.0);
    want.push_back(row);
  }
  TempFolder folder("fac");
  const Outcome out = run_job(folder, "", "y ~ mu fac(g)");
  expect_design(out, want, false);
}

// A covariable table keyed by k, rows (key, v1, v2), the file rows out of
// key order: 30 -> (3.5, -1), 10 -> (1.25, 2), 20 -> (0.5, 0).  The same
// table as dense text, as double-precision binary records (".dbl") and as
// sparse text (key, then column/value pairs; the zero cell left out, keys
// ascending).  By hand each record takes the row of its k value:
//   k = 20 -> 0.5 0;  10 -> 1.25 2;  30 -> 3.5 -1.
// The three runs must write the same design file.
TEST(DesignKindsE2E, CovariableTableInEveryFormGivesEachRecordItsKeyRow) {
  const Rows table{{30, 3.5, -1}, {10, 1.25, 2}, {20, 0.5, 0}};
  struct Case {
    const char* what;
    const char* file;
    std::string content;
    const char* qualifiers;
  };
  const Case cases[] = {
      {"dense text", "cov.txt", "30 3.5 -1\n10 1.25 2\n20 0.5 0\n", ""},
      {"double-precision binary", "cov.dbl", binary_data_bytes(table, Precision::kDouble), ""},
      {"sparse text", "cov.sp", "10 1 1.25 2 2\n20 1 0.5\n30 1 3.5 2 -1\n", " !SP"},
  };
  Rows want;
  for (const double k : kK) {
    std::vector<double> row{1.0};
    for (const auto& t : table)
      if (t[0] == k) row.insert(row.end(), t.begin() + 1, t.end());
    want.push_back(row);
  }
  std::string first_design;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("mbf");
    write_file(folder.path() / c.file, c.content);
    const Outcome out =
        run_job(folder, std::string("!MBF mbf(k,2) ") + c.file + c.qualifiers + "\n", "y ~ mu mbf(k,2)");
    expect_design(out, want, false);
    if (first_design.empty()) first_design = out.design;
    else EXPECT_EQ(out.design, first_design);
  }
}

}  // namespace
}  // namespace ostrel::e2e
