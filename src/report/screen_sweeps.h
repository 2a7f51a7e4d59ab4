// Block sweeps of packed symmetric inverses, for the regression screen:
// a block of rows enters or leaves an inverse at the cost of inverting
// that block alone, and whole blocks of rows and columns change places.
//
// Matrices are packed lower triangles, 1-based ([0] unused): element
// (i, j), j <= i, at [i(i-1)/2 + j].  The vectors are resized to the new
// order.  Each sweep returns the number of singular pivots met in the
// inversion of its block; on a singular block the matrix is left as it
// was.
//
// Reads no global block.
#pragma once
#include <cstdint>
#include <vector>

namespace ostrel {

// The inverse of the packed matrix b of order d in place (q7vsmi in the
// input order: a generalised inverse, zero at the singular rows); returns
// the number of singular pivots.
int32_t invert_packed(std::vector<double>& b, int32_t d);

// Forward sweep.  In: m of order a + d whose leading a x a part holds the
// inverse of the leading part of a matrix M and whose last d rows hold M's
// rows as they are.  Out: the inverse of M.
int32_t smifwd(std::vector<double>& m, int32_t a, int32_t d);

// Reverse sweep.  In: m of order a + d, the inverse of a matrix M.  Out: m
// of order a, the inverse of M's leading a x a part.
int32_t smirev(std::vector<double>& m, int32_t a, int32_t d);

// Reorders m (order s1 + s2 + s3) so that the block of its last s3 rows and
// columns comes before the middle block of s2: [s1 | s2 | s3] becomes
// [s1 | s3 | s2], each block keeping its own order.
void smspvp(std::vector<double>& m, int32_t s1, int32_t s2, int32_t s3);

}  // namespace ostrel
