// The EM fall-back of the parameter update for unstructured (US)
// matrices: when the Newton step leaves a US matrix outside the parameter
// space, the update may replace the matrix's step by an EM update (the
// single step from the scores or a full EM update from the sparse
// inverse).
#pragma once
#include <cstdint>

namespace ostrel::update_detail {

struct UpdateRun;

// The step of the update that asks for the EM update: the check of a
// held parameter's matrix after a first pass with changed steps, or the
// structure loop.
enum class EmCall { kHeldCheck, kStructureLoop };

// What the fall-back did: nothing (the caller keeps the matrix inside the
// space itself), an EM update of the matrix's values (in the restore copy,
// with the other scores corrected), or an update after which a new pass
// must start.
enum class EmOutcome { kNotTaken, kUpdated, kUpdatedNewPass };

// The EM update of US structure `structure` (a record number of the
// update's structure table), asked for by `call` on behalf of
// `parameter` (the held parameter, or the matrix's first parameter).
EmOutcome em_fallback(UpdateRun& r, int32_t structure, int32_t parameter, EmCall call);

}  // namespace ostrel::update_detail
