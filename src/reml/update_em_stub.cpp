// Stand-in for the EM fall-back until the EM update of unstructured
// matrices is joined: no EM update is made, so the caller keeps the
// matrix inside the parameter space by pulling it back.
#include "reml/update_em.h"

namespace ostrel::update_detail {

EmOutcome em_fallback(UpdateRun&, int32_t, int32_t, EmCall) { return EmOutcome::kNotTaken; }

}  // namespace ostrel::update_detail
