// Design columns of the structured model terms as a user meets them: jobs
// whose data-file line asks for the design matrix with "!DES", so the run
// forms the design, writes "<job>.des" (one line per analysis record, the
// coefficients of equations 2..N) and ends normally.  Covered: the
// bisquare basis bis(x,g,k) over two coordinates, a variate pair coded as
// a factor fac(x,k), columns defined on qualifier lines ("!GROUP",
// "!SUBSET", "!CONTRAST"), and the marker-interval term qtl(M,x) on a group
// of marker fields with a "!MM" marker map.
//
// Every reference figure below is computed independently of the program:
// by hand (the comment says how), by a small dense computation in this file
// written from the rules stated with each test, or with R (code and output
// quoted).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e/design_file.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

using Rows = DesignRows;

// Runs "job.os" made of the title, the field lines, the data-file line
// (with "!DES"), the qualifier lines and the model line.
DesignRun run_job(const TempFolder& folder, const std::string& fields, const std::string& data,
                  const std::string& qualifier_lines, const std::string& model) {
  write_file(folder.path() / "d.txt", data);
  write_file(folder.path() / "job.os",
             "Structured design\n" + fields + "d.txt !DES\n" + qualifier_lines + model + "\n");
  return run_design_job(folder.path());
}

// The run failed with `text` in its report: exit status 1 and no design.
void expect_failure(const DesignRun& out, const std::string& text) {
  EXPECT_EQ(out.run.exit_status, 1) << out.run.out << out.report;
  EXPECT_NE(out.report.find(text), std::string::npos) << out.report;
  EXPECT_EQ(out.report.find("Design matrix written"), std::string::npos) << out.report;
  EXPECT_FALSE(out.has_design) << out.design;
}

// The words of the first report line that starts with `start` (after its
// leading blanks), empty when there is none.
std::vector<std::string> report_row(const std::string& report, const std::string& start) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.compare(first, start.size(), start) != 0) continue;
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
  return {};
}

// ===========================================================================
// bis(x,g,k): bisquare basis over the coordinates x and k, grid argument g.
//
// The records (y, x, k); no coordinate is 0, so the non-zero minima that
// the data summary keeps are the plain minima:
const char kCoordinates[] =
    "3.1 1.0 2.0\n"
    "2.4 2.5 7.5\n"
    "5.0 4.0 4.0\n"
    "4.2 5.5 8.0\n"
    "1.7 7.0 2.5\n"
    "2.9 9.0 6.0\n"
    "3.8 3.0 5.0\n"
    "4.6 6.5 3.0\n";
const double kX[8] = {1.0, 2.5, 4.0, 5.5, 7.0, 9.0, 3.0, 6.5};
const double kK[8] = {2.0, 7.5, 4.0, 8.0, 2.5, 6.0, 5.0, 3.0};
//
// The basis: divisor D = g (divided by 10 while above 100), 15
// when below 5; spacing A = (range x + range k) / D; along each axis the
// origin o = mean + round((min - mean)/A - 2) A, moved on by A when
// min - A > o + A, and n = trunc((max - o)/A + 2) points o + iA, one fewer
// when o + (n - 1)A > max.  Level 1 has a function at every grid point
// (radius 1.5A), level 2 at every third (4.5A), level 3 at every ninth
// (13.5A), the coarser grids anchored at grid index ((n - 1) mod 9)/2 + 1;
// level l reserves ceil(nx/s) x ceil(ny/s) columns (s = 1, 3, 9), grid
// index i taking slot (i - 1)/s, X slots outer and Y slots inner.  A
// function's value is (1 - d^2/R)^2 inside its squared radius R, else 0.
//
// By hand for g = 6: A = (8 + 6)/6 = 7/3; x: mean 4.8125,
// round(-1.634 - 2) = -4, o = 4.8125 - 28/3 = -4.5208, then -1.3333 >
// -2.1875 moves it to -2.1875; n = trunc(11.1875/(7/3) + 2) = 6, and
// -2.1875 + 5A = 9.479 > 9 gives 5.  k: mean 4.75, round(-3.179) = -3,
// o = 4.75 - 7 = -2.25 (not moved: -0.333 < 0.083), n = trunc(4.393 + 2) =
// 6, then 5.  Columns 25 + 4 + 1 = 30.
//
// R 4, written from the same description (centre lists per level) as a
// cross-check of the computation in this file:
//   x <- c(1, 2.5, 4, 5.5, 7, 9, 3, 6.5); y <- c(2, 7.5, 4, 8, 2.5, 6, 5, 3)
//   axis <- function(v, A) {
//     k <- trunc((min(v) - mean(v)) / A - 2 + sign((min(v) - mean(v)) / A - 2) * 0.5)
//     o <- mean(v) + k * A
//     if (min(v) - A > o + A) o <- o + A
//     n <- floor((max(v) - o) / A + 2)
//     if (o + (n - 1) * A > max(v)) n <- n - 1
//     c(o = o, n = n) }
//   basis <- function(D) {
//     A <- (diff(range(x)) + diff(range(y))) / D
//     ax <- axis(x, A); ay <- axis(y, A); nx <- ax[["n"]]; ny <- ay[["n"]]
//     cat("A", A, "x0", ax[["o"]], "nx", nx, "y0", ay[["o"]], "ny", ny, "\n")
//     centres <- function(step) {
//       sx <- ((nx - 1) %% 9) %/% 2 + 1; sy <- ((ny - 1) %% 9) %/% 2 + 1
//       ix <- seq_len(nx); iy <- seq_len(ny)
//       if (step > 1) { ix <- ix[(ix - sx) %% step == 0]; iy <- iy[(iy - sy) %% step == 0] }
//       slotsx <- (nx + step - 1) %/% step; slotsy <- (ny + step - 1) %/% step
//       list(ix = ix, iy = iy, col = function(i, j) ((i - 1) %/% step) * slotsy + (j - 1) %/% step + 1,
//            n = slotsx * slotsy) }
//     out <- NULL
//     for (lev in 1:3) {
//       step <- c(1, 3, 9)[lev]; R <- (c(1.5, 4.5, 13.5)[lev] * A)^2
//       cc <- centres(step); B <- matrix(0, length(x), cc$n)
//       for (i in cc$ix) for (j in cc$iy) {
//         d2 <- (x - ax[["o"]] - i * A)^2 + (y - ay[["o"]] - j * A)^2
//         B[, cc$col(i, j)] <- ifelse(d2 < R, (1 - d2 / R)^2, 0) }
//       out <- cbind(out, B) }
//     out }
//   B6 <- basis(6); B15 <- basis(15)
//   (printed: the non-zero values of record 1 and 6 for D = 6, of record 3
//   for D = 15)
// output:
//   A 2.333333 x0 -2.1875 nx 5 y0 -2.25 ny 5
//   record 1, D = 6: col 1 0.4103096, 2 0.8579732, 3 0.1043896, 6 0.271969,
//     7 0.6516054, 8 0.0416349, 26 0.6393086, 30 0.9559555
//   record 6, D = 6: col 18 0.3502288, 19 0.3888113, 23 0.728814,
//     24 0.7840254, 25 0.0008014, 26 0.6835629, 30 0.9618768
//   A 0.9333333 x0 -0.7875 nx 11 y0 1.016667 ny 8     (102 columns)
//   record 3, D = 15: col 27 0.1729548, 28 0.0213268, 34 0.1269885,
//     35 0.9514093, 36 0.4978161, 42 7.284e-04, 43 0.4173639, 44 0.1415233,
//     90 0.0158797, 92 0.488274, 93 0.8192336, 94 0.0495399, 95 0.3468947,
//     96 0.6325448, 97 0.0127209, 101 0.8152113, 102 0.750466

struct Grid {
  double spacing = 0, x0 = 0, y0 = 0;
  int nx = 0, ny = 0;
};

double round_half_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }
double mean_of(const double* v, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += v[i];
  return s / n;
}

std::pair<double, int> lay_axis(const double* v, int n, double a) {
  const double lo = *std::min_element(v, v + n), hi = *std::max_element(v, v + n), mean = mean_of(v, n);
  double o = mean + round_half_away((lo - mean) / a - 2.0) * a;
  if (lo - a > o + a) o += a;
  int points = static_cast<int>(std::trunc((hi - o) / a + 2.0));
  if (o + (points - 1) * a > hi) --points;
  return {o, points};
}

Grid bisquare_grid(double g) {
  while (g > 100.0) g /= 10.0;
  const double d = g < 5.0 ? 15.0 : g;
  Grid grid;
  const auto range = [](const double* v) { return *std::max_element(v, v + 8) - *std::min_element(v, v + 8); };
  grid.spacing = (range(kX) + range(kK)) / d;
  std::tie(grid.x0, grid.nx) = lay_axis(kX, 8, grid.spacing);
  std::tie(grid.y0, grid.ny) = lay_axis(kK, 8, grid.spacing);
  return grid;
}

// The basis values of one point, level 1, 2, 3, each level's functions
// in the order of their centre slots (X outer, Y inner).
std::vector<double> bisquare_row(const Grid& g, double x, double y) {
  std::vector<double> row;
  const int steps[3] = {1, 3, 9};
  const double radii[3] = {1.5, 4.5, 13.5};
  const int anchor_x = ((g.nx - 1) % 9) / 2 + 1, anchor_y = ((g.ny - 1) % 9) / 2 + 1;
  for (int level = 0; level < 3; ++level) {
    const int s = steps[level];
    const double r2 = (radii[level] * g.spacing) * (radii[level] * g.spacing);
    const int slots_x = (g.nx + s - 1) / s, slots_y = (g.ny + s - 1) / s;
    std::vector<double> values(static_cast<std::size_t>(slots_x * slots_y), 0.0);
    for (int i = 1; i <= g.nx; ++i) {
      if ((i - anchor_x) % s != 0) continue;
      for (int j = 1; j <= g.ny; ++j) {
        if ((j - anchor_y) % s != 0) continue;
        const double dx = x - (g.x0 + i * g.spacing), dy = y - (g.y0 + j * g.spacing);
        const double d2 = dx * dx + dy * dy;
        if (d2 < r2) values[static_cast<std::size_t>((i - 1) / s * slots_y + (j - 1) / s)] = std::pow(1.0 - d2 / r2, 2);
      }
    }
    row.insert(row.end(), values.begin(), values.end());
  }
  return row;
}

// The grid of g = 6 as worked out by hand (header comment), and the
// computation above against R's non-zero values.
TEST(DesignStructuredE2E, BisquareReferenceAgreesWithHandAndR) {
  const Grid g6 = bisquare_grid(6);
  EXPECT_NEAR(g6.spacing, 7.0 / 3.0, 1e-12);
  EXPECT_NEAR(g6.x0, -2.1875, 1e-12);
  EXPECT_NEAR(g6.y0, -2.25, 1e-12);
  EXPECT_EQ(g6.nx, 5);
  EXPECT_EQ(g6.ny, 5);
  const Grid g15 = bisquare_grid(0);
  EXPECT_EQ(g15.nx, 11);
  EXPECT_EQ(g15.ny, 8);
  struct Check {
    const Grid* grid;
    int record;                                   // 1-based
    std::vector<std::pair<int, double>> nonzero;  // R's column (1-based) and value
    std::size_t columns;
  };
  const Check checks[] = {
      {&g6,
       1,
       {{1, 0.4103096},
        {2, 0.8579732},
        {3, 0.1043896},
        {6, 0.271969},
        {7, 0.6516054},
        {8, 0.0416349},
        {26, 0.6393086},
        {30, 0.9559555}},
       30},
      {&g6,
       6,
       {{18, 0.3502288},
        {19, 0.3888113},
        {23, 0.728814},
        {24, 0.7840254},
        {25, 0.0008014},
        {26, 0.6835629},
        {30, 0.9618768}},
       30},
      {&g15,
       3,
       {{27, 0.1729548},
        {28, 0.0213268},
        {34, 0.1269885},
        {35, 0.9514093},
        {36, 0.4978161},
        {42, 7.284e-04},
        {43, 0.4173639},
        {44, 0.1415233},
        {90, 0.0158797},
        {92, 0.488274},
        {93, 0.8192336},
        {94, 0.0495399},
        {95, 0.3468947},
        {96, 0.6325448},
        {97, 0.0127209},
        {101, 0.8152113},
        {102, 0.750466}},
       102},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.record);
    const std::vector<double> row = bisquare_row(*c.grid, kX[c.record - 1], kK[c.record - 1]);
    ASSERT_EQ(row.size(), c.columns);
    std::size_t nonzero = 0;
    for (double v : row) nonzero += v != 0.0;
    EXPECT_EQ(nonzero, c.nonzero.size());
    for (const auto& [col, value] : c.nonzero)
      EXPECT_NEAR(row[static_cast<std::size_t>(col - 1)], value, 5e-7 * std::max(1.0, value)) << col;
  }
}

// The design of bis(x,g,k) (the grid argument before the second
// coordinate) equals the basis computed above, after the column of mu; the
// listing on the residual-statistics file names the same grid.  g = 6 gives
// D = 6; g = 2 (below 5) gives D = 15; bis(x,k) without a grid argument
// also D = 15.
TEST(DesignStructuredE2E, BisquareColumnsEqualTheBasisOfTheRule) {
  struct Case {
    const char* model;
    double g;
    const char* listing;  // the level-1 line of the listing
  };
  const Case cases[] = {
      {"y ~ mu bis(x,6,k)", 6, " There are therefore  25 Level 1 basis functions (5x5)"},
      {"y ~ mu bis(x,2,k)", 2, " There are therefore  88 Level 1 basis functions (11x8)"},
      {"y ~ mu bis(x,k)", 0, " There are therefore  88 Level 1 basis functions (11x8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const Grid grid = bisquare_grid(c.g);
    Rows want;
    for (int r = 0; r < 8; ++r) {
      std::vector<double> row{1.0};
      const std::vector<double> basis = bisquare_row(grid, kX[r], kK[r]);
      row.insert(row.end(), basis.begin(), basis.end());
      want.push_back(row);
    }
    TempFolder folder("bis");
    const DesignRun out = run_job(folder, " y\n x\n k\n", kCoordinates, "", c.model);
    expect_design(out, want);
    const std::string listing = read_file(folder.path() / "job.res");
    EXPECT_NE(listing.find(std::string(c.listing) + "\n"), std::string::npos) << listing;
  }
}

// Coordinates with no range at all leave no grid: the program refuses the
// term with "Zero coordinate range for BISQUARE function"; the job must
// then fail and write no design (it once went on with a term of size 0,
// wrote the mu column alone and ended with status 0).
TEST(DesignStructuredE2E, BisquareOnZeroCoordinateRangeFailsTheJob) {
  TempFolder folder("bis0");
  const DesignRun out = run_job(folder, " y\n x\n k\n", "3.1 3 5\n2.4 3 5\n5.0 3 5\n", "", "y ~ mu bis(x,6,k)");
  expect_failure(out, "Zero coordinate range for BISQUARE function");
}

// bis(x,k,6): the last argument is taken as the record position of the
// second coordinate, here 6 in records of 3 fields.  There is no Y to lay
// the grid on: the job fails with "Need X and Y coords for BISQUARE
// function" and never reads outside the record (it once read the field
// statistics past their end).
TEST(DesignStructuredE2E, BisquareWithSecondCoordinateOutsideTheRecordFailsCleanly) {
  TempFolder folder("bis6");
  const DesignRun out = run_job(folder, " y\n x\n k\n", kCoordinates, "", "y ~ mu bis(x,k,6)");
  expect_failure(out, "Need X and Y coords for BISQUARE function");
  // A run that ends by itself closes its report with the "Finished:" line.
  EXPECT_NE(out.report.find(" Finished: "), std::string::npos) << out.report;
}

// ===========================================================================
// fac(x,k): a variate pair coded as a factor, one level per distinct (x,k)
// pair, the pairs ordered by the second coordinate, then the first.
// Records (y, x, k), one with x missing (no level, no entry):
const char kPairs[] =
    "3.1 2 10\n"
    "2.4 4 10\n"
    "5.0 2 20\n"
    "4.2 4 10\n"
    "3.3 NA 20\n"
    "1.7 6 20\n"
    "2.9 2 10\n"
    "3.8 6 20\n"
    "4.6 4 30\n";
// By hand: the distinct pairs in (k, x) order are (2,10) 1, (4,10) 2,
// (2,20) 3, (6,20) 4, (4,30) 5; the record levels are 1 2 3 2 - 4 1 4 5.
// Each design line: 1 for mu, then the indicator of the record's level.
Rows pair_factor_rows() {
  const int levels[9] = {1, 2, 3, 2, 0, 4, 1, 4, 5};
  Rows want;
  for (const int level : levels) {
    std::vector<double> row{1.0, 0, 0, 0, 0, 0};
    if (level > 0) row[static_cast<std::size_t>(level)] = 1.0;
    want.push_back(row);
  }
  return want;
}

TEST(DesignStructuredE2E, FactorOfTwoCoordinatesHasOneLevelPerPairInSecondThenFirstOrder) {
  TempFolder folder("fac2");
  const Rows want = pair_factor_rows();
  const DesignRun out = run_job(folder, " y\n x\n k\n", kPairs, "", "y ~ mu fac(x,k)");
  expect_design(out, want);
  // The model-term row: 5 levels over the coordinates x and k.
  const std::vector<std::string> words = report_row(out.report, "5 fac(x,k)");
  EXPECT_EQ(words, (std::vector<std::string>{"5", "fac(x,k)", "5", "2", "3", "x", "k"})) << out.report;
}

// The same pairs behind a group of two fields: the second coordinate k is
// column 4 but record position 5.  The levels must still be the five
// (k, x) pairs, and the model-term row names x and k at positions 4 and 5.
// (When the term kept the column number of k, position 4 was x itself: the
// term silently got the 3 levels of (x, x) and the row named "k k".)
TEST(DesignStructuredE2E, FactorOfTwoCoordinatesBehindAGroupOfFields) {
  std::string data;
  std::istringstream in(kPairs);
  for (std::string line; std::getline(in, line);) {
    const auto blank = line.find(' ');
    data += line.substr(0, blank) + " 9 9" + line.substr(blank) + "\n";
  }
  TempFolder folder("fac2g");
  const DesignRun out = run_job(folder, " y\n G !G 2\n x\n k\n", data, "", "y ~ mu fac(x,k)");
  expect_design(out, pair_factor_rows());
  EXPECT_EQ(report_row(out.report, "6 fac(x,k)"), (std::vector<std::string>{"6", "fac(x,k)", "5", "4", "5", "x", "k"}))
      << out.report;
}

// ===========================================================================
// Columns defined on qualifier lines, on a factor g of 4 levels and a group
// M of three variate fields.  Records (y, g, M1, M2, M3):
const char kLevels[] =
    "3.1 1 0.5 -1 2\n"
    "2.4 2 1.5 0 -3\n"
    "5.0 3 -2 4 1\n"
    "4.2 4 3 2.5 0\n"
    "1.7 2 1 -1.5 6\n"
    "2.9 4 -0.5 3 -2\n";
const int kG[6] = {1, 2, 3, 4, 2, 4};
const double kM[6][3] = {{0.5, -1, 2}, {1.5, 0, -3}, {-2, 4, 1}, {3, 2.5, 0}, {1, -1.5, 6}, {-0.5, 3, -2}};
const char kLevelFields[] = " y\n g 4\n M !G 3\n";
const char kLevelLines[] =
    "!GROUP gg g 2 1 2 1\n"
    "!SUBSET ss g 2 4\n"
    "!CONTRAST cc g 0.5 -1 0 2\n"
    "!SUBSET sm M 1 3\n";

// The summary rows of the defined columns: the group's size is its largest
// code (2), the subsets' their list lengths (2), the multi-field subset is
// a subset of variates.  (By hand from the lines above.)
TEST(DesignStructuredE2E, QualifierLineColumnsAreSizedInTheSummary) {
  TempFolder folder("lines");
  const DesignRun out = run_job(folder, kLevelFields, kLevels, kLevelLines, "y ~ mu gg ss cc sm");
  ASSERT_EQ(out.run.exit_status, 0) << out.run.out << out.report;
  EXPECT_EQ(report_row(out.report, "4 gg"), (std::vector<std::string>{"4", "gg", "2", "GROUPed", "factor"}));
  EXPECT_EQ(report_row(out.report, "5 ss"),
            (std::vector<std::string>{"5", "ss", "2", "SUBSET", "of", "factor", "levels"}));
  EXPECT_EQ(report_row(out.report, "7 sm"), (std::vector<std::string>{"7", "sm", "2", "SUBSET", "of", "variates"}));
  // The contrast row carries the statistics of g: no missing, no zero,
  // minimum 1, mean 16/6, maximum 4.
  const std::vector<std::string> cc = report_row(out.report, "6 cc");
  ASSERT_GE(cc.size(), 8u) << out.report;
  EXPECT_EQ(cc[2], "Contrast");
  EXPECT_NEAR(std::atof(cc[6].c_str()), 16.0 / 6.0, 5e-4);
}

// The design of the defined columns, by hand from the lines:
//   gg  = group map (2 1 2 1): level g goes to group map(g), indicator
//         of that group;
//   ss  = subset (2 4): g = 2 -> column 1, g = 4 -> column 2, else none;
//   cc  = contrast (0.5 -1 0 2): one column, the coefficient of level g
//         (a 0 coefficient is no entry);
//   sm  = subset (1 3) of the variate group M: column 1 = M1, column 2 =
//         M3 (zeros give no entry).
// A list stored one word away from where the design reads it shifts every
// level by one: with these lines g = 1 would get the contrast -1 instead of
// 0.5, g = 2 would fall in group 2, and sm would read M3 and a word behind
// its list.
TEST(DesignStructuredE2E, QualifierLineColumnsCodeEachRecordByTheirLists) {
  const int group_map[5] = {0, 2, 1, 2, 1};
  const double contrast[5] = {0, 0.5, -1, 0, 2};
  Rows want;
  for (int r = 0; r < 6; ++r) {
    const int g = kG[r];
    std::vector<double> row{1.0};
    row.push_back(group_map[g] == 1 ? 1.0 : 0.0);
    row.push_back(group_map[g] == 2 ? 1.0 : 0.0);
    row.push_back(g == 2 ? 1.0 : 0.0);
    row.push_back(g == 4 ? 1.0 : 0.0);
    row.push_back(contrast[g]);
    row.push_back(kM[r][0]);
    row.push_back(kM[r][2]);
    want.push_back(row);
  }
  TempFolder folder("lines");
  expect_design(run_job(folder, kLevelFields, kLevels, kLevelLines, "y ~ mu gg ss cc sm"), want);
}

// A subset of the variate group M listed out of order, "3 1": column 1 =
// M3, column 2 = M1 (by hand).  The line marks a list out of order by
// storing its length negated (-2); the summary and the design must still
// take 2 as the list length (with -2 the term was once sized -2 and the
// design pass stopped with "Faulted forming design matrix").
TEST(DesignStructuredE2E, SubsetOfAFieldGroupOutOfOrder) {
  Rows want;
  for (const auto& m : kM) want.push_back({1.0, m[2], m[0]});
  TempFolder folder("subset31");
  expect_design(run_job(folder, kLevelFields, kLevels, "!SUBSET sm M 3 1\n", "y ~ mu sm"), want);
}

// ===========================================================================
// qtl(M,x): a putative locus at x Morgan on the linkage group of the marker
// fields M, its value a m_k + b m_k+1 from the flanking markers.
//
// Records (y, M1..M4, z); markers coded -1, 0, 1.  Means (by hand):
// M1 0, M2 1/6, M3 1/6, M4 2/6, z 11/6.
const char kMarkers[] =
    "3.1 1 -1 0 1 2.5\n"
    "2.4 -1 1 1 0 1.0\n"
    "5.0 0 0 -1 -1 3.5\n"
    "4.2 1 1 1 1 0.5\n"
    "1.7 -1 -1 1 0 2.0\n"
    "2.9 0 1 -1 1 1.5\n";
const double kMarker[6][5] = {{1, -1, 0, 1, 2.5}, {-1, 1, 1, 0, 1.0},  {0, 0, -1, -1, 3.5},
                              {1, 1, 1, 1, 0.5},  {-1, -1, 1, 0, 2.0}, {0, 1, -1, 1, 1.5}};
const double kMarkerMean[5] = {0.0, 1.0 / 6, 1.0 / 6, 2.0 / 6, 11.0 / 6};
// "!MM 10 25 45 60" on the 4 marker fields: one position is added (2 x 60
// - 45 = 75) and, the last exceeding 10, all are divided by 100: the map
// T = 0.10 0.25 0.45 0.60 0.75 (n = 5).
const char kMarkerFields[] = " y\n M !G 4 !MM 10 25 45 60\n z\n";
const double kMap[6] = {0, 0.10, 0.25, 0.45, 0.60, 0.75};  // 1-based

struct Flank {
  int k;        // the left marker; the right one is k + 1
  double a, b;  // their weights
};

// The rule: before the first position k = 1, a = exp(-2(T1 -
// x)), b = 0; from T(n-1) on k = n - 1, a = exp(-2(x - T(n-1))), b = 0;
// else k the smallest index with x <= T(k+1) and, with the Haldane
// recombination fractions rL, rR to the two markers and rLR = rL + rR -
// 2 rL rR: a = (1 - 2rL) rR (1 - rR)/rLR/(1 - rLR), b = rL (1 - rL)
// (1 - 2rR)/rLR/(1 - rLR).
Flank flank(double x) {
  const int n = 5;
  if (x < kMap[1]) return {1, std::exp(-2.0 * (kMap[1] - x)), 0.0};
  if (x >= kMap[n - 1]) return {n - 1, std::exp(-2.0 * (x - kMap[n - 1])), 0.0};
  int k = 1;
  while (x > kMap[k + 1]) ++k;
  const double rl = (1.0 - std::exp(-2.0 * (x - kMap[k]))) / 2.0;
  const double rr = (1.0 - std::exp(-2.0 * (kMap[k + 1] - x))) / 2.0;
  const double rlr = rl + rr - 2.0 * rl * rr;
  return {k, (1.0 - 2.0 * rl) * rr * (1.0 - rr) / rlr / (1.0 - rlr),
          rl * (1.0 - rl) * (1.0 - 2.0 * rr) / rlr / (1.0 - rlr)};
}

// The weights against R 4 (the same rule written independently):
//   T <- c(10, 25, 45, 60); T <- c(T, 2 * T[4] - T[3]) / 100
//   hal <- function(x) {
//     if (x < T[1]) return(c(k = 1, a = exp(-2 * (T[1] - x)), b = 0))
//     n <- length(T)
//     if (x >= T[n - 1]) return(c(k = n - 1, a = exp(-2 * (x - T[n - 1])), b = 0))
//     k <- min(which(x <= T[-1]))
//     rL <- (1 - exp(-2 * (x - T[k]))) / 2; rR <- (1 - exp(-2 * (T[k + 1] - x))) / 2
//     rLR <- rL + rR - 2 * rL * rR
//     c(k = k, a = (1 - 2 * rL) * rR * (1 - rR) / rLR / (1 - rLR),
//       b = rL * (1 - rL) * (1 - 2 * rR) / rLR / (1 - rLR)) }
//   for (x in c(0.30, 0.25, 0.04, 0.70)) print(hal(x), digits = 15)
// output:
//   0.30: k 2, a 0.741372049085681, b 0.243861674609068
//   0.25: k 1, a 0, b 1
//   0.04: k 1, a 0.886920436717157, b 0
//   0.70: k 4, a 0.818730753077982, b 0
struct QtlCase {
  const char* location;
  double x;
  int k;
  double a, b;  // R's weights
};
const QtlCase kQtlCases[] = {
    {"0.30", 0.30, 2, 0.741372049085681, 0.243861674609068},  // between markers 2 and 3
    {"0.25", 0.25, 1, 0.0, 1.0},                              // on marker 2
    {"0.04", 0.04, 1, 0.886920436717157, 0.0},                // before the first marker
    {"0.70", 0.70, 4, 0.818730753077982, 0.0},                // past the last marker, before the added end
};

// Each design line: 1 for mu, then a m_k + b m_k+1 with a and b rounded to
// single precision (the term keeps them in 32-bit words); the model-term
// row names the record positions of the two markers (M starts at position
// 2, so marker k is position k + 1; "marker" 5 is z), the stored weights
// and a x mean(m_k) + b x mean(m_k+1), all with 4 significant digits.
TEST(DesignStructuredE2E, QtlTermWeighsTheFlankingMarkers) {
  for (const QtlCase& c : kQtlCases) {
    SCOPED_TRACE(c.location);
    const Flank f = flank(c.x);
    ASSERT_EQ(f.k, c.k);
    ASSERT_NEAR(f.a, c.a, 1e-12);
    ASSERT_NEAR(f.b, c.b, 1e-12);
    const auto a = static_cast<double>(static_cast<float>(f.a));
    const auto b = static_cast<double>(static_cast<float>(f.b));
    Rows want;
    for (const auto& rec : kMarker) want.push_back({1.0, a * rec[f.k - 1] + b * rec[f.k]});
    TempFolder folder("qtl");
    const std::string term = std::string("qtl(M,") + c.location + ")";
    const DesignRun out = run_job(folder, kMarkerFields, kMarkers, "", "y ~ mu " + term);
    expect_design(out, want);

    const std::vector<std::string> words = report_row(out.report, "5 " + term);
    ASSERT_EQ(words.size(), 7u) << out.report;
    EXPECT_EQ(std::atoi(words[2].c_str()), f.k + 1);
    EXPECT_EQ(std::atoi(words[4].c_str()), f.k + 2);
    const double summary = a * kMarkerMean[f.k - 1] + b * kMarkerMean[f.k];
    const double printed[3] = {a, b, summary};
    const std::size_t at[3] = {3, 5, 6};
    for (int i = 0; i < 3; ++i)  // G11.4: four significant digits
      EXPECT_NEAR(std::atof(words[at[i]].c_str()), printed[i], 5e-4 * std::fabs(printed[i]) + 1e-12) << words[at[i]];
  }
}

// A location beyond the last position of the map (0.75 with the added
// one), and a qtl term on marker fields without a "!MM" map, both stop the
// job in the data summary with "qtl() location not on linkage group".
// Without a map the term used to keep its marker column (2) and the
// location's integer part in the words that the design reads as the two
// single-precision weights: the design then held 2.8026e-45 x m1 for every
// record (a bit pattern, not a weight) and the job ended as a success.
TEST(DesignStructuredE2E, QtlTermOffTheLinkageGroupOrWithoutAMapFailsTheJob) {
  struct Case {
    const char* what;
    const char* fields;
    const char* model;
    bool group_n;  // the records carry the two fields of N
  };
  const Case cases[] = {
      {"beyond the last position", kMarkerFields, "y ~ mu qtl(M,0.8)", false},
      {"no marker map", " y\n M !G 4\n z\n", "y ~ mu qtl(M,0.3)", false},
      {"map on another group", " y\n M !G 4\n z\n N !G 2 !MM 10 20\n", "y ~ mu qtl(M,0.3)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("qtlx");
    std::string data;
    std::istringstream in(kMarkers);
    for (std::string line; std::getline(in, line);) data += line + (c.group_n ? " 1 -1\n" : "\n");
    const DesignRun out = run_job(folder, c.fields, data, "", c.model);
    expect_failure(out, "qtl() location not on linkage group");
  }
}

// A location past the last marker takes that marker alone (b = 0); its
// "right-hand" field is the position after the group.  When the marker
// group ends the record there is no such field, but with b = 0 its value
// does not matter: the design must still be a m_4 (reading it anyway once
// stopped this valid job with "Faulted forming design matrix").
TEST(DesignStructuredE2E, QtlPastTheLastMarkerOfAGroupEndingTheRecord) {
  const Flank f = flank(0.70);
  const auto a = static_cast<double>(static_cast<float>(f.a));
  std::string data;
  Rows want;
  std::istringstream in(kMarkers);
  int r = 0;
  for (std::string line; std::getline(in, line); ++r) {
    data += line.substr(0, line.rfind(' ')) + "\n";  // z dropped
    want.push_back({1.0, a * kMarker[r][3]});
  }
  TempFolder folder("qtlend");
  expect_design(run_job(folder, " y\n M !G 4 !MM 10 25 45 60\n", data, "", "y ~ mu qtl(M,0.70)"), want);
}

}  // namespace
}  // namespace ostrel::e2e
