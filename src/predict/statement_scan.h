// The body of one PREDICT statement: the qualifiers read anywhere on the
// line, then the classify names with their levels and the qualifiers in
// their place, then the checks at the end of the statement.
//
// State: as predict/statements.h (PredictStatementState).
#pragma once
#include <cstdint>

#include "predict/statements.h"
#include "shared/workspace.h"

namespace ostrel {

// Fills the record and row block of statement k (already numbered and
// initialised) from the job line.  Returns 0 when it is kept, 1 when it is
// skipped (the record is then cleared and its skip mark set).
int32_t scan_statement(const PredictStatementState& st, int32_t k, Workspace* ws);

}  // namespace ostrel
