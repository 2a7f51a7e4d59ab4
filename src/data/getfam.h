// Family vectors of fam(x,k) model terms ("!FAM" lines): the list of family
// numbers read from the file named on the line into the workspace.
#pragma once
#include <array>
#include <cstdint>

#include "data/getmbf.h"
#include "language/job_reader.h"
#include "shared/column_view.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/workspace.h"

namespace ostrel {

// Reads the family file named on the "!FAM" line in `line` into the
// workspace as 4-byte integers from real word `start` on (at most `room`
// words), for the term whose code words are `code`.  Returns 0
// with `result` set (level_count: the largest family number;
// stored_length: the entries, in 4-byte units), or 1 on failure.
int32_t getfam(JobReader& reader, Workspace& ws, int64_t start, int64_t room, ColumnCode& code,
               FixedText<kJobLineLength>& line, DesignFileResult& result);

}  // namespace ostrel
