// The record store: the data records of a job, stored once as they are read
// and fetched again in every iteration.
//
// A record is reord.record_length 8-byte words (factor levels held as
// codes).  The records live either in the direct-access scratch file on
// the scratch channel (workin.scratch_channel above 0, records of
// 8 x record_length bytes, opened by the job driver) or, when the channel
// is 0 or negative, at the top of the workspace below the record base:
// record n occupies x(base - n L + 1) .. x(base - n L + L), record 1
// directly below reord.record_base, later records further down.
//
// When the level labels were sorted after reading (reord.label_map_state
// above 1), every fetched record has the codes of its mapped factors
// replaced by their new codes from the level maps in the workspace.
#pragma once
#include <cstdint>
#include <span>

#include "shared/workspace.h"

namespace ostrel {

constexpr int32_t kRstoreOk = 0;
constexpr int32_t kRstoreFailed = 1;

// n >= 1 stores record[0 .. L-1] as record n; n <= -1 fetches record -n
// into record[0 .. L-1] (L = reord.record_length; record must hold at
// least L words).
//
// Returns kRstoreOk, or kRstoreFailed with the reason in workch.error_text
// when a fetch cannot deliver the record (the scratch file cannot be read,
// the record lies outside the workspace, a level code lies outside its
// level map, n = 0, or the record length is unusable).  The caller ends the
// run at its failure closing.  The store does not switch to the workspace
// after a failed read: the workspace never held the records.
//
// A record that cannot be stored is fatal: the program writes the
// documented message to the report and stops (exit status 2).  In the
// workspace a record may use neither the lowest L + 1 words nor any word
// below workin.next_free_word, so the records never overwrite the areas
// claimed below them.
int32_t rstore(Workspace& ws, std::span<double> record, int32_t n);

}  // namespace ostrel
