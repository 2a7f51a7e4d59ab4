// Continuation from a restart file: the read direction of `aidcon`.
//
// A continuation run starts its iterations from the values an earlier run
// left in its restart file (".rsv").  The values are put back by meaning:
// residual sections and their structures by place, model terms by name
// (loosely: a wrapper such as us(...) on one side only still matches),
// structures by dimension, form class and number of parameters; where a
// structure changed form, starting values of the new form are derived
// (restart_forms.h).  When the model is unchanged the iteration's saved
// block is taken back from the companion file (".veo").
//
// The file is read with the plain line reader: nothing in it is acted on
// as a job line.  A parameter fixed in the job keeps its value; group
// numbers read from the file are used only when they name a parameter.
//
// Vectors are 1-based ([0] unused).  Global blocks: none; notes and
// warnings go to the deferred message list, notices to the given report
// and screen channels.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "params/restart_file.h"
#include "params/restart_forms.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "varstruct/constraint_area.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// What the read compares with and changes.
struct RestartJob {
  explicit RestartJob(StructureTable table) : structures(table) {}

  int64_t equation_count = 0;                                 // N
  int32_t parameter_count = 0;                                // G
  std::span<double> gamma;                                    // values 1..G (changed)
  std::span<const int32_t> constraint_codes;                  // 1..G (4: fixed)
  ParameterTies ties;                                         // RP_GN and RP_scale (changed; the ratios may be empty)
  int32_t section_count = 0;                                  // S
  int32_t structures_per_section = 0;                         // D
  std::span<int32_t> section_records;                         // three words per section
  StructureTable structures;                                  // flag words changed
  int32_t model_term_count = 0;                               // T
  std::span<const int32_t> model_terms;                       // per term the field number of its name
  std::span<const int32_t> variance_codes;                    // per term its variance code
  std::span<const FixedText<kColumnNameLength>> field_names;  // by field number
  int32_t first_random_term = 1;                              // the term search starts here
  // The companion file's comparisons and the saved block.
  int32_t column_count = 0;
  std::span<const int32_t> column_sizes;  // 1..column_count
  int64_t top_area_length = 0;
  int32_t saved_length = 0;       // B (set by the read)
  std::span<double> saved_block;  // 1..capacity
  // Settings the read may change.
  double step_factor = 1.0;  // square root after an unchanged model
  StartSettings settings;    // "!AIP", "!AIS", iteration limit, log channel
  int32_t vcc = 0;           // the "!VCC" setting
  std::string restart_name;  // the file continued from, for the messages
  int report_channel = 7;
  int screen_channel = 6;         // the screen
  int screen_or_log_channel = 6;  // the screen, or the log
};

// Failure codes of the notice " Notice: Failed to read .rsv file ...".
namespace rsv_failure {
constexpr int32_t kSizeLine = 90;
constexpr int32_t kSectionLine = 92;
constexpr int32_t kResidualStructure = 95;
constexpr int32_t kDroppedTerm = 96;
constexpr int32_t kTermLine = 98;
constexpr int32_t kTermStructure = 99;
}  // namespace rsv_failure

// The line that follows the failure notice: a file that fails to read is
// not used at all.
constexpr std::string_view kUnusedFileNotice =
    " Notice: No value of the .rsv file is used: the run starts from the job's own starting values.";

// Reads the restart file on `restart_channel` (open and at its start) and
// the companion file on `companion_channel` (when open).  Returns 0, or 1
// after the failure notice; then every value, group number, flag word and
// setting the read had changed is back as it was before the read.
int32_t aidcon_read(RestartJob& job, int restart_channel = kRestartFileChannel,
                    int companion_channel = kCompanionFileChannel);

}  // namespace ostrel
