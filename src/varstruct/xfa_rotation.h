// q7vvxfar: rotation of the loadings of an XFA structure to the principal
// axes of L'L.  Any orthogonal rotation of the loading columns leaves the
// trait covariance L L' + Psi unchanged; this one makes the columns
// mutually orthogonal (L'L diagonal, largest first), keeps each rotated
// factor as close as it can to the factor it came from (the rotation
// matrix is arranged to be diagonally dominant with a positive diagonal)
// and gives every column a conventional sign (at least floor(p/2) strictly
// positive loadings).
//
// loadings  p x k values in column order (column f = the p loadings of
//           factor f), 0-based; rotated in place.
// work      at least xfa_rotation_work_cells(k) cells; overwritten.
// unit      channel of the listing of a rotation matrix that could not be
//           arranged (with the Error "Failed to rotate XFA loadings").
//
// A failed decomposition leaves the loadings as they are.  Reads no global
// block; the Error goes to the deferred message list.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

constexpr int64_t xfa_rotation_work_cells(int64_t k) { return k * (2 * k + 6); }

void q7vvxfar(std::span<double> loadings, int32_t p, int32_t k, std::span<double> work, int32_t unit);

}  // namespace ostrel
