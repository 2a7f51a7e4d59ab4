// The simplest form classes of the structure formation: the scaled
// identity IDEN (class 0), the structures on a special matrix (AINV and
// the G-inverses, classes below 0: R = gamma G with G^-1 held in entry
// -class of the special-matrix table) and DIAG (class 8, n variances).
//
// Class routines of the driver q7vvsf (see formation_host.h for the
// host state and the work-area discipline).  No global block is read.
#pragma once
#include <cstdint>
#include <span>

#include "varstruct/formation_host.h"

namespace ostrel {

// Stores the entry of a multiple of the identity: work[F] = x,
// work[F - 1] = y, entry (0, none, F, 0, none, F - 1), F lowered by 2.
// Returns 0, or 6 (nothing stored) when the lowered mark would be 0 or
// less or the mark lies past the end of `work` (1-based).
int32_t q7vva0(ResultEntry& entry, std::span<double> work, int64_t& free_mark, double x, double y);

// IDEN and the special-matrix structures: at most one model parameter
// gamma (1.0 without one); R = gamma I, or gamma G for a special matrix.
// Failure 1000 + class for more parameters or gamma = 0; 6 when the
// mark is 4 or less.
ClassOutcome form_identity(FormationHost& host, StructureRecord record);

// DIAG: the model parameters are the n diagonal variances.  With level
// divisor 2 the structure's second object is the diagonal itself (the
// matrix is passed on, not inverted).  Failure 1008 for a parameter count
// other than n or a zero variance.
ClassOutcome form_diag(FormationHost& host, StructureRecord record);

}  // namespace ostrel
