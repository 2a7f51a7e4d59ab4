// The factored covariance classes of the structure formation: CHOL (form
// class 11), V = L D L', and ANTE (form class 12), V^-1 = U' E U, with L
// and U unit lower triangular and D and E diagonal.  The T = n(n + 1)/2
// parameters are the factor pair in packed order: element (i, i) holds
// d(i) or e(i), element (i, j), j < i, L(i, j) or U(i, j); packed element
// k is parameter f + k - 1 (f the first parameter).  The sub-kind (record
// word 6) is the order + 1 and limits the band of free factor elements
// (negative for CHOL with suffix C: the first columns are free instead).
//
// Class routines of the driver q7vvsf (see formation_host.h for the host
// state and the work-area discipline).  No global block is read.
#pragma once
#include "varstruct/formation_host.h"

namespace ostrel {

// Error words of the two classes.
namespace formation_error {
constexpr int32_t kChol = 1011;  // wrong parameter count, indefinite starting matrix
constexpr int32_t kAnte = 1012;  // wrong parameter count, singular starting matrix or V^-1
}  // namespace formation_error

// CHOL: four blocks of T values below the mark: V, the factors (d, L),
// V^-1 and the inverted factors (1/d, L^-1), from the top down.  Structure
// entry (9, s1, V, 9, s2, V^-1); element k in row i has the entry
// (6000 + k, row, factors, 6000 + k, row, -inverted factors), row = -i on
// the diagonal and i below it, or (6001, s1, 0, 6001, s2, 0) when fixed;
// trace 1/d(i) on the diagonal, 0 below it.
//
// First iteration: elements outside the band are fixed at 0; with the
// factor flag (record word 8) clear the starting values are a covariance
// matrix and are replaced by its factors (failure 1011 when it has
// negative pivots while the first parameter is constrained positive); free
// elements that are exactly 0 move to 1e-4.  Every iteration a pivot below
// 1e-6 fixes itself and its column of L at 0.  With level divisor 2 the
// structure passes V on in the place of the inverse (entry (0, s1,
// factors, 9, s1, V)) and the common finish is skipped.
ClassOutcome form_chol(FormationHost& host, StructureRecord record);

// ANTE: four blocks of T values below the mark: V, the factors of V
// (1/e, U^-1), V^-1 and the parameters (e, U), from the top down.
// Structure entry (9, s1, V, 9, s2, V^-1); element k in row i has the entry
// (7000 + k, row, factors of V, 7000 + k, row, -parameters), or (7001, s1,
// 0, 7001, s2, 0) when fixed; trace -1/e(i) on the diagonal, 0 below it.
//
// First iteration: elements outside the band are fixed at 0; with the
// factor flag clear the starting values are a covariance matrix and are
// replaced by the factors of its inverse (failure 1012 when it has
// singular or negative pivots); a diagonal above 1e6 is fixed.  Later
// iterations hold a diagonal of 1e5 or more at 1e5 (constraint C).
// Failure 1012 also when V^-1 is singular.
ClassOutcome form_ante(FormationHost& host, StructureRecord record);

}  // namespace ostrel
