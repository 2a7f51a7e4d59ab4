// The autoregressive and moving-average classes of the structure
// formation: AR of order 1-3 (form class 1), MA of order 1-2 (class 2) and
// ARMA(1,1) (class 3), the correlation (or covariance) matrix R of n
// equally spaced points of a stationary series.
//
// Sign conventions: AR  y(t) = phi1 y(t-1) + phi2 y(t-2) + phi3 y(t-3) + e(t);
// MA and ARMA  y(t) = phi y(t-1) + e(t) - theta1 e(t-1) - theta2 e(t-2).
// Record word 6 (sub-kind) 1 gives the correlation matrix (unit
// diagonal); any other sub-kind the covariance matrix of the series with
// unit innovation variance.
//
// R and every dR/dtheta are kept as the first row of a symmetric Toeplitz
// matrix (storage code 2); R^-1 and every R^-1 (dR/dtheta) R^-1 as a band
// (AR(1) code 3, AR(2) code 4, AR(3) code 5) or packed (MA, ARMA: code 9).
// The model parameters get type code R; the driver has already taken a
// common variance or heterogeneous variances (its scales go with every
// object) and applies its common finish to them.
//
// Class routines of the driver q7vvsf (see formation_host.h).  No global
// block is read; the messages go to the deferred message list.
#pragma once
#include <cstdint>

#include "varstruct/formation_host.h"

namespace ostrel {

// AR: order k = record word 5.  AR(1) of order 1 on one point drops its
// correlation and is formed as IDEN (the record keeps only its variances);
// k above 3, or k = 3 on fewer than 4 points, is formed as AR(1) from now
// on.  AR(1) honours sub-sections (record word 9 = -e, entry e of the
// special-matrix table holding the section of every point): the chain is
// cut where the section changes.
ClassOutcome form_ar(FormationHost& host, StructureRecord record);

// MA: order 1 on any n, order 2 on 3 points or more; anything else is
// formed as AR(1) from now on.
ClassOutcome form_ma(FormationHost& host, StructureRecord record);

// ARMA(1,1) on 3 points or more; anything else is formed as AR(1) from now
// on.
ClassOutcome form_arma(FormationHost& host, StructureRecord record);

}  // namespace ostrel
