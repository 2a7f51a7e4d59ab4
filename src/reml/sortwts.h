// The re-gathering of per-value vectors into the order in which the
// residual set-up sorted the records.
#pragma once
#include <cstdint>
#include <span>

#include "shared/span1.h"

namespace ostrel {

// b(k) = a(index(k)) for k = 1 .. nval ([0] of every span unused): value k
// of the sorted order takes the value of data value index(k).  index holds
// the record map of the run (the data-order value that comes k-th).
// Returns false, writing nothing, when a span is shorter than nval + 1 or
// an index lies outside 1 .. a's last entry; a and b must not overlap.
bool sortwts(Span1<const double> a, Span1<double> b, Span1<const int32_t> index, int64_t nval);

}  // namespace ostrel
