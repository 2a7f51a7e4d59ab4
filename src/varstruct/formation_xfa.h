// The extended factor-analytic class of the structure formation (q7vvxf,
// form class 15).  The covariance of p traits is L L' + Psi, with a
// loading matrix L (p x k) and a diagonal Psi of specific variances, and
// the k factor scores are carried as k extra levels, so the structure has
// order n = p + k (traits first, factors last):
//   G = [L L' + Psi, L; L', I].
// Its inverse needs only the inverse of Psi, so specific variances may be
// exactly zero: H is then a generalised inverse and log det G leaves them
// out.  The (k + 1)p parameters are psi(1..p), then the loadings column by
// column, loading (i, f) being parameter p + (f - 1)p + i of the structure;
// k is record word 6.
//
// The routine also runs the fitting schedule that keeps the loadings
// identifiable and the fit stable: rotation to the principal axes with a
// triangle of loadings held (`pcafix`), or the lower factors' loadings held
// for the first iterations and released on a schedule or when they stop
// changing; averaging of two iterations' parameters when they drift
// without improving the likelihood; specific variances moved onto the zero
// boundary and brought back when the likelihood keeps rising.  Its state
// lives in the constraint codes, record word 12 and the option words R
// (release iteration) and E (extension word) of the caller.
//
// Below the mark: G packed at A (the top block) and H packed at B right
// below it.  Structure entry (9, -, A, 9, -, B); specific variance i that
// is not zero (100 + i, -, 0, 15000 + i, -, -B, p); a loading with code F
// none (-1); other loadings (15000 + m, -, A, p', 15000 + m, -, -B, p'),
// p' = p, or -p when the loading's trait has a specific variance of 0.
// Traces 1/psi(i) for non-zero specific variances, 0 otherwise.  Record
// word 7 becomes the number of specific variances with |psi| <= 1e-12.
//
// Failures: 1015 (record word 5 equal to 1; on the first formation an
// order below 2 or a parameter count other than (k + 1)p) when the error
// word is 0; 6 when the blocks do not fit.  No global block is read.
#pragma once
#include "varstruct/formation_host.h"

namespace ostrel {

// Record word 12 of an XFA structure: 1 once the fitting schedule is set up.
inline int32_t& xfa_schedule_word(StructureRecord r) { return r.word(StructureWord::kCoordinatePosition); }

ClassOutcome q7vvxf(FormationHost& host, StructureRecord record);

}  // namespace ostrel
