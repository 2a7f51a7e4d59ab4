// Sample semivariograms: half the mean squared difference of pairs of
// values, grouped by the displacement between the two points of a pair.
//
// `s2dsvg` works on a grid of R rows x C columns: a displacement is a pair
// of row and column lags, grouped into at most 20 lag classes each.  It
// prints a character map of the surface and a numeric table.
// `spatvg` works on scattered points with one or two coordinates: a pair
// is classed by its distance (13 classes) and, in two dimensions, by its
// direction (4, 6 or 8 sectors).  It prints the table and a character plot.
//
// Both return what they computed, so that a plot of it can be drawn by the
// caller when graphics are on.  Global blocks: none.  Channels: the one
// passed (the residual-statistics file).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/resplots.h"

namespace ostrel {

// The lag-class table of a grid side of n cells: classes of lags 0 .. n - 1
// at [0 .. n - 1].  Lags 0-7 have a class each, then the classes widen
// (8-9, 10-13, 14-19, ...); lags from 164 on are class 21 (not shown).
std::vector<int32_t> variogram_lag_classes(int32_t n);

struct GridVariogramArgs {
  std::string name;             // title of the field; a "." marks a product of two factors
  std::span<const double> y{};  // R rows of C values, (i, j) at (i - 1) C + j - 1
  int32_t rows = 0;             // R
  int32_t columns = 0;          // C
  double scale = 1.0;           // divisor of the values (sigma for residuals)
  int unit = 11;
  double missing = 0.0;  // value of an empty cell
  bool print = true;
  bool two_sided = false;  // keep the sign of column displacements ("!TWO")
};

// The surface: semivariances (in units of scale^2) and pair counts of row
// classes 1 .. row_classes and column classes lo .. hi, at
// [r - 1][c - lo].  `made` is false when no cell has more than 5 pairs or
// all such cells agree: nothing is then printed.
struct GridVariogram {
  bool made = false;
  int32_t row_classes = 0;
  int32_t lo = 1, hi = 0;
  std::vector<std::vector<double>> gamma;
  std::vector<std::vector<int64_t>> count;
  double vmin = 0.0, vmax = 0.0;
};

GridVariogram s2dsvg(const GridVariogramArgs& a);

// The surface as the variogram plot reads it: column displacements lo ..
// hi, row classes 1 .. row_classes; cells outside them read 0.
VariogramSurface grid_surface(const GridVariogram& g, int32_t columns);

struct PointVariogramArgs {
  int32_t section = 0;               // positive: a residual section; else effects of a model term
  std::span<const double> coords{};  // n coordinates of point p at (p - 1) n .. p n - 1
  int32_t points = 0;                // G
  int32_t per_point = 1;             // n: 1 or 2 (any other value accumulates nothing)
  std::span<const double> values{};  // the G values in point order
  int unit = 11;
  std::string name;  // heading when section <= 0 (48 characters)
  int32_t vgs = 0;   // the "!VGS" word
};

// The table: semivariances per direction class k (1..8) and distance class
// e (1..13) at [k - 1][e - 1] (-1 for an empty class beyond the first),
// their pair counts, the 35 lines of the character plot (line 1 at [0]),
// the direction classes in use and the distance of the last class.
struct PointVariogram {
  int32_t directions = 4;
  std::array<std::array<double, 13>, 8> gamma{};
  std::array<std::array<int64_t, 13>, 8> count{};
  std::vector<std::string> plot;
  double last_distance = 0.0;
};

PointVariogram spatvg(const PointVariogramArgs& a);

}  // namespace ostrel
