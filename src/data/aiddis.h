// The data-structure summary file (".oss", asked for with "!SUM"): the
// levels of every factor and how the records spread over them, histograms
// and statistics of the variates, and their correlations.
#pragma once
#include <cstdint>
#include <string>

#include "data/record_store.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/alpha.h"
#include "shared/state/facode.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"
#include "shared/workspace.h"

namespace ostrel {

constexpr int kOssChannel = 28;

// What the summary reads, and the job line it blanks: the column names,
// the job title, the run stamp and the output base name (alpha), the
// column count (facode), the record length (reord), the finished field
// statistics and zero counts (smllcm) and the number of stored records.
struct SummaryState {
  alpha_t& alpha;
  const facode_t& facode;
  const reord_t& reord;
  const smllcm_t& smllcm;
  int64_t record_count;
};

// Writes the summary of the stored data records to the output base name
// (st.alpha.outname) with ".oss".  Reads the column table and names, the
// finished field statistics and zero counts, the stored records (from
// `records`, st.record_count of them), the job title and the run stamp;
// blanks st.alpha.jobline at the end.  The file is written
// completely or not at all.  Returns 0, or 1 when the records could not be
// fetched or the file not written; a warning on the report then says why.
int32_t aiddis(const SummaryState& st, const RecordStore& records);

// The name of the summary file for an output base name: the name up to
// its first run of three blanks, with ".oss".
std::string oss_file_name(std::string_view base_name);

}  // namespace ostrel
