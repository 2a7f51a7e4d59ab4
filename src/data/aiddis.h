// The data-structure summary file (".oss", asked for with "!SUM"): the
// levels of every factor and how the records spread over them, histograms
// and statistics of the variates, and their correlations.
#pragma once
#include <cstdint>
#include <string>

#include "data/record_store.h"
#include "shared/workspace.h"

namespace ostrel {

constexpr int kOssChannel = 28;

// Writes the summary of the stored data records to the output base name
// (alpha.outname) with ".oss".  Reads the column table and names, the
// finished field statistics and zero counts (smllcm), the stored records
// (from `records`, workin.record_count of them), alpha.jobtitle and
// alpha.runstamp; blanks alpha.jobline at the end.  The file is written
// completely or not at all.  Returns 0, or 1 when the records could not be
// fetched or the file not written; a warning on the report then says why.
int32_t aiddis(const RecordStore& records);

// The name of the summary file for an output base name: the name up to
// its first run of three blanks, with ".oss".
std::string oss_file_name(std::string_view base_name);

}  // namespace ostrel
