// Merge lines among the field definitions: a line beginning "!ME", "MER",
// "Mer" or "mer" builds a new data file out of two existing ones before
// the data are read.
#pragma once
#include <cstdint>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

constexpr int kMergeInputChannel1 = 45;
constexpr int kMergeInputChannel2 = 46;
constexpr int kMergeOutputChannel = 47;

// Runs the merge line in `job_line` (the run's job line, which reading its
// continuation lines from `job_channel` with `reader` refills): reads both input files, matches their records and
// writes the new file.  `capacity` bounds the words that the stored
// records and their tables may take (the free workspace between
// `integer_area` and the end, as the caller sizes it).  The new file is
// written under a temporary name and renamed onto its name only when the
// merge is complete; an output naming one of its inputs is refused.
// Messages go to the report.  Fails, with the reason as the failure's
// text, when the merge cannot be completed: no new file was made then.
Status merge_new(JobReader& reader, const FixedText<kJobLineLength>& job_line, int32_t& job_channel, Workspace& ws,
                 int64_t integer_area, int64_t text_area, int64_t capacity);

}  // namespace ostrel
