// The structure formation driver: once per iteration, every structure of
// the structure table is formed from the current parameter values into the
// real work area below the free-space mark (its matrix or compact form,
// the inverse, log det R, and per parameter dR/dtheta, the derivative of
// the inverse with its sign reversed and tr(R^-1 dR/dtheta)).
//
// The arguments, the host state shared with the form-class routines and
// the work-area discipline are in formation_host.h.  Global blocks: none
// read or written; messages go to the deferred message list.
#pragma once
#include <cstdint>

#include "varstruct/formation_host.h"

namespace ostrel {

// Forms every structure of args.table.  Before the structures it refreshes
// the special log-determinants and folds constraint codes above 11 to
// their remainder modulo 10.  On return args.error is 0 (it is not cleared
// on entry), 6 when the free space ran out, 1000 + form class for a
// structure that cannot be formed, or a code of a class routine; the first
// failure ends the call, so no later structure is formed.
void q7vvsf(FormationArgs& args);

// Expands the band matrix (diagonal and three sub-diagonals) held as a
// packed lower triangle of order host.order at position p + 1 into the
// diagonal storage of code 5 at position q: the diagonal (n values) at q,
// sub-diagonal 1 (n - 1 values, rows 2..n) from q + n, sub-diagonal 2 from
// q + 2n - 1, sub-diagonal 3 from q + 3n - 3.
void q7vvp7(FormationHost& host, int64_t p, int64_t q);

// For the Toeplitz matrix T of order host.order whose first row is at
// position a: expands T packed into positions 1 .. n(n + 1)/2 (the count
// goes to host.expanded_count), sets the trace of parameter k to tr(T B),
// B the packed matrix at position b, and forms B T B packed from position
// host.sandwich_offset + 1, with the square work matrix of the product
// from position 3 x host.sandwich_offset.  Returns false (error word 6)
// when these areas do not lie below the free-space mark.
bool q7vvsa(FormationHost& host, int64_t a, int64_t b, int32_t k);

}  // namespace ostrel
