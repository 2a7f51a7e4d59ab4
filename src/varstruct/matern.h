// One block of a Matérn correlation matrix over the points of a spatial
// layout, with its derivative matrices with respect to the range phi, the
// smoothness nu, the anisotropy ratio delta and the anisotropy angle alpha.
//
// The element for two points at distance d is
//   rho = t^nu K_nu(t) / (2^(nu-1) gamma(nu)),  t = |d / phi|,
// with d the rotated, stretched distance
//   u = dx cos(alpha) + dy sin(alpha),  w = dy cos(alpha) - dx sin(alpha),
//   d = (delta |u|^lambda + |w|^lambda / delta)^(1/lambda)
// (one coordinate: d = |x_i - x_j|, and the derivatives in delta and alpha
// are 0).  Points closer than 1e-12 phi count as coinciding: their element
// is the limit 1 and their derivatives 0.
//
// Global state: stores messages in the deferred message list (q7vxer); reads
// nothing else.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Derivative matrices that q7vmat forms, by parameter position.
constexpr int32_t kMaternPhi = 1;
constexpr int32_t kMaternNu = 2;
constexpr int32_t kMaternDelta = 3;
constexpr int32_t kMaternAlpha = 4;
constexpr int32_t kMaternLambda = 5;  // never differentiated

// The block and the parameters of one call.
struct MaternBlock {
  // Coordinates of the block's points, point after point, 1-based:
  // coordinate c of point i at coords[(i - 1) * ncoord + c].
  std::span<const double> coords;
  int32_t ncoord = 1;   // coordinates per point: 1 (x) or 2 (x, y)
  int32_t npoints = 0;  // n, the points of the block
  // Position of M in the real array: element (i, j), j <= i, at
  // x[matrix_position + packed_index(i, j) - 1]; derivative matrix m at
  // matrix_position + m * stride.
  int64_t matrix_position = 1;
  int64_t stride = 0;  // packed length of the whole layout (all blocks)
  int32_t nparam = 0;  // p, at most 5
  // rgmstr codes of the p parameters, 1-based (codes[m], m = 1..p): a
  // derivative is formed for codes 0, 1, 2, 3 and 5.
  std::span<const int32_t> codes;
  double phi = 1.0;
  double nu = 0.5;
  double delta = 1.0;
  double alpha = 0.0;  // radians
  double lambda = 2.0;
  int32_t scaling = 1;  // passed to the Bessel K routines (1: K itself)
  int32_t method = 1;   // 1: K through rkbesl; otherwise through dbesks
};

// Fills the block's packed lower triangle M (unit diagonal) and the
// derivative matrices of the flagged parameters in the 1-based real array
// x; every flagged matrix is cleared first, and the diagonal of all p
// derivative matrices is set to 0.  Returns the error code, also left in
// `error`:
//   0     success;
//   1010  this call stored a message of severity Error (the routine stops
//         after the row where it was found);
//   -1010 this call stored a Warning or worse by the end of the block: a
//         run of K that stopped short ("In matern: RKBESL CALC ERROR") or a
//         "Matern:" message of the special functions.
// Messages held in the list before the call do not count.
int32_t q7vmat(const MaternBlock& block, std::span<double> x, int32_t& error);

}  // namespace ostrel
