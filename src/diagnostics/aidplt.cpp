#include "diagnostics/aidplt.h"

namespace ostrel {

void plotio(bool /*graphics*/) {}

void aidplt(Workspace& /*x*/, int32_t /*slot*/) {}

}  // namespace ostrel
