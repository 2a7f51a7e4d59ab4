// The data-structure summary file when its records cannot be read back:
// no file, and a warning that gives the record store's reason.
#include "data/aiddis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "shared/fio/channels.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The reason reaches the warning with the failed fetch itself: nothing
// is left in the run's error text, where a later failure without a text
// of its own would have printed it as its reason.
TEST(DataSummaryFile, UnreadableRecordsLeaveNoFileAndTheWarningSaysWhy) {
  testing_support::start_first_run();
  const fs::path base = fs::temp_directory_path() / "ostrel_summary_unread";
  const fs::path file = base.string() + ".oss";
  fs::remove(file);
  alpha.outname = base.string();
  alpha.jobline = "the summary's line";
  reord.record_length = 2;
  workch.error_text = "earlier text";
  const RecordStore no_length(RecordStore::Layout{});  // a record length of 0 delivers no record
  testing_support::ChannelCapture report(channel::kReport);

  EXPECT_EQ(aiddis({alpha, facode, reord, smllcm, 3}, no_length), 1);

  const std::vector<std::string> lines = report.lines();
  const std::string warning = " Warning: the data summary file " + file.string() +
                              " was not written: Record store: record length 0 is not usable";
  EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << ::testing::PrintToString(lines);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(alpha.jobline.blank());
  EXPECT_EQ(workch.error_text.trimmed(), "earlier text");
}

}  // namespace
}  // namespace ostrel
