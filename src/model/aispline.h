// Design support of the covariate functions whose columns depend on the
// data: cubic smoothing splines spl(, variates coded by their distinct
// values dev(, orthogonal polynomials pol( and Legendre polynomials leg(;
// the orthonormal polynomial recurrence gorpol; and the three-level
// bisquare basis of bis( terms.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "shared/column_view.h"
#include "data/record_store.h"
#include "shared/state/bisqucom.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// Column kinds handled by spline (the kind of the term's column).
constexpr int32_t kSplineKindSpl = column_kind::kSpline;
constexpr int32_t kSplineKindDev = column_kind::kFactorOfVariate;
constexpr int32_t kSplineKindPol = column_kind::kPolynomial;
constexpr int32_t kSplineKindLeg = column_kind::kLegendre;

// Everything one spline call reads and writes.  Arrays are 0-based spans
// whose 1-based entry k is [k - 1].
struct SplineCall {
  int32_t point_width = 1;               // m: 1, or 2 for a two-coordinate dev( term
  int32_t field = 0;                     // record position of the covariate; < 1: no field, points 1..-field
  int32_t record_length = 0;             // words per data record
  int32_t n = 0;                         // number of data records
  const RecordStore* records = nullptr;  // where the data records are read back (field >= 1)

  // Out: entry i (1..n) is the design-point number of record n+1-i, 0 when
  // that record's covariate is missing.  Needs at least n entries.
  std::span<int32_t> point_numbers;
  // Out: the positions of the design points that hold data, ascending
  // (ndp entries).  Needs room for the data points: n entries, or k for a
  // term without a data field.
  std::span<int32_t> data_points;

  // The term's work area; its size is the area length.  Layout: the design
  // points (m words each), then for spl the Z rows of the points (nk-2 per
  // point) followed by the knot Z matrix and the knot work vectors, for
  // pol/leg the design columns (column J of point p at np + (J-1) np + p).
  std::span<double> area;

  int32_t column_count = 0;      // out: design columns (nk-2 spl; pol/leg columns; 0 dev)
  int32_t point_count = 0;       // out: np
  int32_t data_point_count = 0;  // out: ndp

  // The code words of the term (in/out: the point count returns np; the
  // knot list is dropped on bad knots), of its covariate (a variate with
  // prediction values: declared size 1 and a positive value count) and of
  // the second coordinate (the same; may be null).
  ColumnCode* term_code = nullptr;
  const ColumnCode* covariate_code = nullptr;
  const ColumnCode* second_code = nullptr;

  // Resolution by kind: entry k (1..7) at [k - 1], k = -kind, 7 for kinds beyond 6.
  std::array<double, 7> resolution{10000, 10000, 10000, 10000, 10000, 10000, 10000};
  double missing = -1e-37;
  int32_t max_knots = 50;     // !KNOTS
  int32_t grid_points = 21;   // !PP
  double scale = 0.0;         // !SCA; <= 0 means choose
  int32_t no_rescale = 0;     // !NOC
  int32_t kriging_state = 0;  // in/out: -1, 0, 1 or 2
  std::string_view name;      // term name (first 32 characters used)
  int32_t screen_channel = 6;
};

// Reads the n records from `records` (record n+1-i into column i of the
// point table) and forms the design support.  Returns 0, or 1 when the
// design cannot be formed (all records missing, a record cannot be read,
// the work area too small).
int32_t spline(Workspace& ws, SplineCall& call);

// The same, from a point table already filled: table holds m x n values,
// column i (record n+1-i) at table[(i-1) m .. (i-1) m + m - 1], row 1 the
// covariate, row m the second coordinate (the covariate again when m = 1).
// The table is extended in place for two-coordinate prediction pairs.  ws
// supplies the user's knot values and the prediction values only.
int32_t spline_from_table(Workspace& ws, SplineCall& call, std::vector<double>& table);

// Words of the spl work area for np design points and nk knots: the Z rows,
// the knot Z matrix, the packed Q'Q and its band vectors, and the scratch
// of the in-place inverse of Q'Q that follows them (the space check of
// spline counts all of it, so nothing past the area is ever written).
int64_t spline_area_words(int64_t np, int64_t nk);

// Orthonormal polynomials over the n points x, one degree per call:
// k = 0 starts, then k = 1, 2, ... in turn.  p (n) the current normalised
// polynomial, q (n + 2) the previous one with the last degree at q[n] and
// the mean of x at q[n + 1], r (n) the current one before normalisation.
// ifail: 0 done, 1 degree out of order, 2 repeated point value, 3 the
// polynomial vanished.
void gorpol(int32_t k, const double* x, double* p, double* q, int32_t n, double* r, int32_t& ifail);

// Lays out the grid of a bis( term.  Its basis argument is the grid
// argument, its first input field the record position of X, its second
// coordinate that of Y; summary holds four values per record position
// (minimum, mean, maximum, standard deviation), position k at
// summary[4(k-1) .. 4(k-1)+3].  Writes the grid and count (the total basis
// count).  Fails with count 0 when X or Y is no record position of the
// summary (Y missing, or beyond the record) or the coordinates span no
// range: the reason, one of the two texts below, goes to the deferred list
// as an Error and is the failure's text.
inline constexpr std::string_view kBisquareNeedsCoordinates = "Need X and Y coords for BISQUARE function";
inline constexpr std::string_view kBisquareZeroRange = "Zero coordinate range for BISQUARE function";
Status bisquare(int32_t& count, const ColumnCode& term_code, std::span<const double> summary, bisqucom_t& grid);

// Values of every basis function of the grid at (x, y): b must hold
// grid.total values (level 1, level 2, level 3; X index outer).  The grid's
// scratch word last_d2 is written.
void bisqubasisfun(bisqucom_t& grid, double x, double y, std::span<double> b);

}  // namespace ostrel
