// Integer run state.
#pragma once
#include <cstdint>

namespace ostrel {

struct workin_t {
  // Channel of screen output: 6, or 19 when the screen goes to the log.
  int32_t screen_channel = 6;
  // The job-line reader's words.
  int32_t line_length = 1;    // position after the last non-blank character of jobline
  int32_t line_counter = 0;   // lines delivered by the reader in this run
  int32_t job_channel = 25;   // channel of the job file
  int32_t data_channel = 14;  // channel of the data file
  // Runs of a job.
  int32_t run_counter = 1;    // 1 for the first run of the job
  int32_t run_total = 1;      // the driver runs again while run_counter < run_total
  int32_t read_part = 0;      // part selected by !DOPART; 0 no selection
  int32_t current_part = 0;   // part whose lines are being read
  int32_t job_number = 0;     // !JOB section being run
  int32_t keep_data = 0;      // "!CYCLE !H": positive when later runs reuse the first run's data

  void reset() { *this = workin_t{}; }
};

inline workin_t workin;

// The channel whose lines are being read; the number reader takes its
// continuation lines from it.
inline int32_t currentlu = 25;

// Channels fixed throughout the program.
namespace channel {
constexpr int kScreen = 6;
constexpr int kReport = 7;
constexpr int kSideTable = 8;     // statement holder and short-lived side tables
constexpr int kVvp = 10;
constexpr int kResidualStats = 11;
constexpr int kLog = 19;
constexpr int kXml = 29;
constexpr int kJob = 25;
constexpr int kInclude = 23;
constexpr int kData = 14;
constexpr int kListFile = 24;     // secondary list files of value lists (8 holds the statement holder)
constexpr int kCrashFlag = 97;
constexpr int kSilent = 99;
}  // namespace channel

}  // namespace ostrel
