#include "diagnostics/aidplt.h"

namespace ostrel {

void aidplt(Workspace& /*x*/, int32_t /*slot*/) {}

}  // namespace ostrel
