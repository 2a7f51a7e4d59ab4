// The older pedigree route (aidped), taken when the pedigree line carries
// "!OLD" or run option V2 is set: the inverse is reused from the job's
// inverse cache (genetics/inverse_cache.h) when its key matches,
// otherwise the pedigree is read by the simpler reader aipedr, the
// inverse formed by the builders, the cache rewritten, and the text
// files "ainverse.dia" (identity, inbreeding, diagonal of the inverse)
// and "ainverse.giv" (rows of the inverse) written by the output code
// (1 the first, 2 the second, 3 both).
//
// Reads and writes the run's state through its PedigreeState: the pedigree
// line ("!OLD" and the qualifiers are blanked as they are read), the entry
// count (set to the entries), the output base name and the version (the
// cache); the report (7), the screen channel and the deferred message list
// receive the messages.  The
// pedigree is read on channel 27, the files written on channels 13 and 14.
#pragma once
#include <cstdint>

#include "genetics/pedigree_line.h"

namespace ostrel {

// The older route's division of the pedigree area of S words for identity
// form f: M = 2 ((S / 4) / (f + 8)) entries; order list at words 1..M, the
// parent pairs from M + 1, the identity table from 4M + 1, the role words
// from (f + 4) M + 1.
PedigreeDivision divide_older_area(int64_t free_words, int32_t idform);

// aipedr: reads the open pedigree file on `channel` into the areas (divided
// by the caller).  The result's status is 0, 12 when the entries pass the
// division, the reader's error count, or 1 after a late non-integer
// identity under the integer form.  `entries` receives the entry count when
// the file has been read to its end.
PedigreeResult aipedr(int32_t channel, PedigreeSettings& settings, PedigreeAreas& areas, int32_t& entries);

// The whole older route, with the same arguments and results as aipeda.
// Returns 0 or kPedigreeFailure.
int32_t aidped(PedigreeState& state, PedigreeLineArgs& a);

}  // namespace ostrel
