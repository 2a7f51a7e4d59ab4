// Steps shared by the files of the working-variate buffer.
#pragma once
#include <cstdint>

#include "reml/wv_buffer.h"

namespace ostrel {

// A node for a new entry (the free list first); `where` is the stop
// message written when the counters are found corrupt.
int64_t wv_take_node(WvPool& pool, WvSpill& spill, const char* where);

// Rewrites the spill file: each spilled row's file entries merged with its
// in-memory chain, consumed rows dropped, records already read reused.
void wv_merge(WvPool& pool, int32_t n, const WvWindow& window, WvSpill& spill);

// Puts the chain from `first` to `last` (count nodes) on the free list.
void wv_free_chain(WvPool& pool, int64_t first, int64_t last, int64_t count);

// The count a spilled head carries: (entries - 1) + 1.01 in single
// precision, so that truncation gives the entry count.
double wv_entry_count_value(int32_t entries);

// Writes the message, then the fatal stop.
[[noreturn]] void wv_spill_failure(const WvSpill& spill, const char* what, int64_t record);

}  // namespace ostrel
