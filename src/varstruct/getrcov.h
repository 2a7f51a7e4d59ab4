// RESIDUAL statements (the residual structure written on one line).
#pragma once
#include <cstdint>

#include "shared/workspace.h"

namespace ostrel {

// Parses the RESIDUAL statement on alpha.jobline into its record at word
// `start`.  The structure forms it names are not built yet: the statement
// is refused with workch.error_text "RESIDUAL statements: not built yet"
// and result 1 (0 would mean parsed).
int32_t getrcov(Workspace& ws, int64_t start);

}  // namespace ostrel
