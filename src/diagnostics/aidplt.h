// Data plots drawn after the data summary (the plot slots of the data-file
// line and its qualifier lines).
#pragma once
#include <cstdint>

#include "shared/workspace.h"

namespace ostrel {

// Draws the data plot of plot slot `slot` from the stored records.  For now
// plots are skipped quietly (no graphics kit yet).
void aidplt(Workspace& x, int32_t slot);

}  // namespace ostrel
