// Merge lines among the field definitions: a line beginning "!ME", "MER",
// "Mer" or "mer" builds a new data file out of two existing ones before
// the data are read.
#pragma once
#include <cstdint>

#include "shared/workspace.h"

namespace ostrel {

// Runs the merge line in alpha.jobline (reading its continuation lines
// from `job_channel`), using the free workspace: an integer area from word
// `integer_area` on and a text area from word `text_area` on, `capacity`
// words each.  Every outcome is reported as text; there is no result.
void merge_new(int32_t& job_channel, Workspace& ws, int64_t integer_area, int64_t text_area, int64_t capacity);

}  // namespace ostrel
