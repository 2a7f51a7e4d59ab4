// The unstructured class (US, form class 9) of the structure formation:
// a covariance matrix V of order n whose T = n(n + 1)/2 parameters are its
// packed lower triangle, element (i, j) being parameter
// f + i(i - 1)/2 + j - 1 (f the first parameter).
//
// Class routines of the driver q7vvsf (see formation_host.h for the host
// state and the work-area discipline).  No global block is read; the
// messages go to the deferred message list.
#pragma once
#include <cstdint>

#include "varstruct/formation_host.h"

namespace ostrel {

// Forms V^-1 (packed, T values below the mark), log det V, and for every
// element k the parameter entry (1000 + k, s1, 0, 1000 + k, s2, V^-1) and
// the trace V^-1(k) (2 V^-1(k) off the diagonal); the structure entry is
// (0, s1, 0, 9, s2, V^-1), V itself being the parameter values.
//
// On the first iteration zero covariances are moved off 0 and a matrix
// that is not positive definite has its diagonal inflated until it is; on
// later iterations such a matrix is moved halfway back to the previous
// iteration's values, at most 9 times (record word 12 counts the passes
// after which one was accepted anyway).  With level divisor 2 the matrix
// itself is passed on in the place of the inverse.  For the residual of a
// multivariate analysis with missing traits one inverse is formed per
// pattern of present traits (us_pattern_inverses).  Failure 1009: a
// parameter count other than T, singular pivots where none may be
// accepted, a tenth step back, a pattern inverse of the wrong rank;
// failure 6: no room below the mark.
ClassOutcome form_us(FormationHost& host, StructureRecord record);

// The pattern inverses of US structure host.structure, of order n equal to
// the trait count: for each missing-value pattern of the structure, the
// inverse of V with the absent traits' rows and columns set to zero (T
// values below the mark, their place written into the pattern); log det V
// becomes the sum over the patterns of the record count (or weight) times
// the log-determinant of the present traits' block, and each trace the
// matching weighted sum.  A first parameter constrained positive has V
// bent to positive definite first.  The structure entry becomes
// (0, s1, P + 1, 9, s2, last pattern inverse), P the structure's pattern
// count.
ClassOutcome us_pattern_inverses(FormationHost& host, StructureRecord record);

}  // namespace ostrel
