// The spatial autoregressive class (SAR, form class 14) of the structure
// formation: the correlation (sub-kind 1) or unit-innovation covariance
// (other sub-kinds) matrix R of n equally spaced points of an
// autoregressive series whose polynomial has a repeated root:
//  - SAR (one parameter rho): AR(2) with phi1 = rho, phi2 = -rho^2/4,
//    i.e. (1 - (rho/2) B)^2;
//  - SAR2 (rho1, rho2): AR(3) with (1 - rho1 B)(1 - rho2 B)^2, i.e.
//    phi1 = rho1 + 2 rho2, phi2 = -(2 rho1 + rho2) rho2, phi3 = rho1 rho2^2.
// R is kept as the first row of a Toeplitz matrix (storage code 2), R^-1
// and each R^-1 (dR/drho) R^-1 as bands (code 4 for SAR, 5 for SAR2).
//
// Class routine of the driver q7vvsf (see formation_host.h); no global
// block is read.
#pragma once

#include "varstruct/formation_host.h"

namespace ostrel {

// Whether a SAR structure is too short for its model (SAR below order 3,
// SAR2 below order 4): it is then formed as AR with one parameter.
bool sar_too_short(const FormationHost& host, StructureRecord record);

// Forms structure host.structure of class 14 by its model parameter count
// (record word 5): 1 SAR, 2 SAR2.  SAR: |rho| above 0.995 becomes
// rho / (|rho| + 0.01); SAR2: rho2 equal to rho1 becomes 0.98 rho2 (both
// in the parameter vector too).  Type codes R.  A structure of order 1
// with another count is an identity; of a higher order, failure 1014.
// Failure 6: no room below the mark or for the scratch.
ClassOutcome form_sar(FormationHost& host, StructureRecord record);

}  // namespace ostrel
