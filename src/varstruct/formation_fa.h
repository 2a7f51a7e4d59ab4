// The factor-analytic classes of the structure formation (q7vvfa): FA
// (form class 10), the covariance S R S with R the correlation matrix of k
// factors (R(i, j) = sum over m of lambda(i, m) lambda(j, m) off the
// diagonal, 1 on it) and S the diagonal of the square roots of n
// variances; and FACV (form class 13), V = Lambda Lambda' + Psi with Psi the
// diagonal of n specific variances.  The n(k + 1) parameters are the
// loadings factor by factor (loading (i, m) is parameter f + (m - 1)n + i
// - 1, f the first parameter), then the n variances.  k is the sub-kind
// (record word 6).
//
// Class routines of the driver q7vvsf (see formation_host.h for the host
// state and the work-area discipline).  No global block is read.
#pragma once
#include "varstruct/formation_host.h"

namespace ostrel {

// Error words of the two classes.
namespace formation_error {
constexpr int32_t kFactorAnalytic = 1010;      // the structure cannot be set up or formed
constexpr int32_t kFactorSingularBase = 1100;  // + the number of singular rows of the matrix
}  // namespace formation_error

// Forms the matrix (R for FA, V for FACV), its inverse and log-determinant,
// and the loading entries and traces; for FACV also the specific
// variances' entries (100 + i, none, 0, 1000 + i(i + 1)/2, none, -inverse)
// and traces.  FA leaves its variances to the driver's common finish
// (record word 5 becomes nk): its objects carry the square roots of the
// variances as their scale vector.  Below the mark, from the top down: the
// scale vectors (FA only), a copy of the n(k + 1) parameters, the matrix
// and its inverse.  A loading entry is (1000 x class + p, s1, matrix,
// 1000 x class + p, s2, -inverse), p its place among the loadings.
//
// On the first formation (iteration number 1 or less) k is limited to n -
// 1 (with the factor flag, record word 8) or (n - 1)/2, and the starting
// values become factor-analytic parameters: values given for fewer factors
// are completed with loadings of 0.01, an unstructured covariance matrix
// (factor flag clear) gives loadings derived from its correlations.
//
// Failures: 1010 for n below 2, a starting matrix that cannot be used, an
// FA variance below 1e-8 or a layout that would need more parameters than
// the structure has; 1100 + the number of singular rows of the matrix;
// 6 when the storage does not fit below the mark.  An error word that is
// already set stands.
ClassOutcome q7vvfa(FormationHost& host, StructureRecord record);

}  // namespace ostrel
