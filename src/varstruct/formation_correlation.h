// The correlation class (form class 5) of the structure formation: a
// correlation matrix K of order n with a unit diagonal, in three forms told
// apart by the model parameter count k (record word 5):
//  - general (CORG), k = n(n - 1)/2: one correlation per pair, numbered in
//    packed order (2,1), (3,1), (3,2), (4,1), ...;
//  - banded (CORB), k = n - 1: correlation t on the t-th sub-diagonal (a
//    Toeplitz correlation);
//  - uniform (CORU), k = 1: every off-diagonal element equals one rho.
// The forms are tried in that order, so an order-2 structure with one
// correlation is general and an order-3 structure with two is banded.
// A common variance or heterogeneous variances were taken by the driver;
// their scales go with every object written here.
//
// Class routine of the driver q7vvsf (see formation_host.h for the host
// state and the work-area discipline).  No global block is read; the
// messages go to the deferred message list.
#pragma once

#include "varstruct/formation_host.h"

namespace ostrel {

// Forms K, K^-1, log det K, and for each correlation its parameter entry,
// trace tr(K^-1 dK/drho) and type code R:
//  - CORU: 4n values below the mark (first rows of K, K^-1, dK/drho and
//    K^-1 dK K^-1, all Toeplitz); a rho within 1e-4 of +-1 moves to
//    +-0.999.
//  - CORB: the first row of K and K^-1 packed; structure entry
//    (2, s1, row, 9, s2, K^-1), correlation t (5000 + t, s1, 0, 5000 + t,
//    s2, K^-1).
//  - CORG: K packed and K^-1 packed; structure entry (9, s1, K, 9, s2,
//    K^-1), the correlation of packed element p (1000 + p, s1, 0, 1000 + p,
//    s2, K^-1).  A CORG that is not positive definite has its correlations
//    shrunk by 0.99 until it is (at most 10 times).
// Failure 1005: a parameter count of none of the forms, a matrix that is
// not positive definite (CORU: 1 + (n - 1) rho at or below 0; CORB; CORG
// after 10 shrinks or with a correlation above 1); failure 6: no room.
ClassOutcome form_correlation(FormationHost& host, StructureRecord record);

}  // namespace ostrel
