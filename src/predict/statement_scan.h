// The body of one PREDICT statement: the qualifiers read anywhere on the
// line, then the classify names with their levels and the qualifiers in
// their place, then the checks at the end of the statement.
//
// Global blocks: as predict/statements.h.
#pragma once
#include <cstdint>

#include "shared/workspace.h"

namespace ostrel {

// Fills the record and row block of statement k (already numbered and
// initialised) from alpha.jobline.  Returns 0 when it is kept, 1 when it is
// skipped (the record is then cleared and its skip mark set).
int32_t scan_statement(int32_t k, Workspace* ws);

}  // namespace ostrel
