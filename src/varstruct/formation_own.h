// The OWN structure (form class 7): the matrices that the user's program
// returned (see own_exchange.h) are turned into what every form class
// delivers to the formation driver: V and V^-1, log |V|, and for every
// parameter k dV/dk, V^-1 (dV/dk) V^-1 and tr(V^-1 dV/dk).
//
// Class routine of the driver q7vvsf (see formation_host.h for the host
// state and the work-area discipline).  No global block is read.
#pragma once
#include <cstdint>
#include <span>

#include "varstruct/formation_host.h"

namespace ostrel {

// Layout codes of the OWN storage (the special integer word that the
// exchange writes beside the answer's fourth field).
namespace own_layout {
constexpr int32_t kDiagonal = 8;  // every matrix is its n diagonal values
constexpr int32_t kPacked = 9;    // every matrix is a packed lower triangle
}  // namespace own_layout

// The user's answer as the exchange left it: q + 1 matrices of `length()`
// values each, matrix 0 the given matrix, matrix k its derivative with
// respect to parameter k, one after the other from matrices[1] (1-based).
// `fourth` is the answer's fourth field: negative for layout 9, or exactly
// -2 for layout 8, means the given matrix is V^-1 and the derivatives
// (already negated on reading) are V^-1 (dV/dk) V^-1.
struct OwnAnswer {
  std::span<const double> matrices;
  int32_t layout = own_layout::kPacked;
  int32_t fourth = 0;
  int32_t n = 0;
  int32_t q = 0;

  int64_t length() const { return layout == own_layout::kDiagonal ? n : static_cast<int64_t>(n) * (n + 1) / 2; }
  bool inverse_form() const { return layout == own_layout::kDiagonal ? fourth == -2 : fourth < 0; }
  // Value i (1-based) of matrix x.
  double value(int32_t x, int64_t i) const { return matrices[static_cast<std::size_t>(x * length() + i)]; }
};

// Results of q7vown.
namespace own_status {
constexpr int32_t kFormed = 0;
constexpr int32_t kSingular = 1;   // V (layout 9) cannot be inverted: nothing stored
constexpr int32_t kWorkspace = 6;  // storage or scratch does not fit below the mark (error word 6)
}  // namespace own_status

// Forms the OWN structure host.structure from `answer` whose parameters
// are first .. first + q - 1: takes (2q + 2) L values below the mark
// (L = T packed, n diagonal): V at the top, V^-1 below it, then per
// parameter dV/dk and V^-1 (dV/dk) V^-1; writes the structure entry, the
// parameter entries, the traces and log |V| (host.logdet()).  Layout 9
// uses scratch at the bottom of the work area (the matrix being inverted
// at 1..T, the inverse's work cells from T + 1, a square work matrix from
// 3T, two integer lists of n behind it), which must lie below the lowered
// mark.  In the inverse form a parameter whose value is exactly 0 is
// fixed (constraint code 4).  The scales of the entries are the host's.
int32_t q7vown(FormationHost& host, const OwnAnswer& answer, int32_t first);

// The driver's case for class 7: finds the structure's special-matrix
// entry (order n, kind 7000 + s), reads its layout code and fourth field
// from the special integer store and its matrices from the special real
// store, and forms it with q7vown.  No entry, a parameter count other than
// the record's, or a singular V is failure 1007; storage that does not
// fit is failure 6.
ClassOutcome form_own(FormationHost& host, StructureRecord record);

}  // namespace ostrel
