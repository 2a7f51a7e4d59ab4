// Refresh of the log-determinants of the special matrices (G-inverses,
// relationship and pedigree matrices) before the structures are formed.
//
// Each special matrix has a supplied-value slot in the special real store:
// the element before its values (word 3 - 1), or, for a kind code above
// 10 (the kind is then the code minus 10, and the values start m places
// after word 3), the element at word 3 + m - 1.  A slot that holds the
// stored log-determinant marks a matrix that is unchanged since it was
// last refreshed.  Kinds: 3 pairs (a, b), log det = -sum log|b - a^2|;
// 7 stored rows, 9 a packed triangle, factored (the result with its sign
// reversed); 8 a diagonal, log det = -sum log|d|; 10 sub-sections, left
// alone; any other kind 0.  The special log-determinants are cleared on
// the first iteration and kept between iterations.
#pragma once
#include <cstdint>

#include "varstruct/formation_host.h"

namespace ostrel {

// Refreshes args.special_logdets for entries 1 .. args.specials.count()
// (entries of order 0 skipped).  A factored matrix with more singular
// pivots than its entry allows gives the Notice "GIV matrix not positive
// definite: Singular pivots ".  `last_order` returns the order of the last
// entry refreshed (0 for none).  Returns false, with the error word 6, when
// a factorisation does not fit in the work area below the free-space mark.
bool refresh_special_logdets(FormationArgs& args, int32_t& last_order);

}  // namespace ostrel
