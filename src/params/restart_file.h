// The restart file (output base name + ".rsv") and its unformatted
// companion file (".veo"): the writer.
//
// The restart file keeps the current values of all variance parameters
// with the residual sections, structures and model terms they belong to,
// so that a later run can start from them; it is rewritten after every
// iteration.  The companion file, written once per run at the first
// restart write, lets a continuation of an unchanged model take over the
// saved block of the iteration; writing it also removes the equation-order
// file EQNORD.BIN from the working folder.
//
// Both files are written completely or not at all (a temporary file is
// renamed onto the name).  The restart channel (opened on the ".rsv" file
// by the continuation opener) is open on the file again after the write;
// the companion channel is closed by its write.
//
// Vectors are 1-based ([0] unused).  Global blocks: none; a restart file
// that cannot be written adds a warning to the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "varstruct/constraint_area.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// Channels of the two files (opened by the output-family openers).
constexpr int kRestartFileChannel = 16;
constexpr int kCompanionFileChannel = 17;

// A term's variance code above this is 10000 x structures + first record.
constexpr int32_t kStructureUnit = 10000;
// Saved-block values per record of the companion file.
constexpr int64_t kSavedPerRecord = 64;

// What the restart write reads.
struct RestartContent {
  int64_t equation_count = 0;                                 // N
  int32_t parameter_count = 0;                                // G (NGAM)
  std::span<const double> gamma;                              // values 1..G
  std::span<const int32_t> constraint_codes;                  // rgmstr 1..G
  std::span<const int32_t> type_codes;                        // tgamma 1..G
  ParameterTies ties;                                         // relationship groups (VC codes) and scales (link ratios)
  int32_t section_count = 0;                                  // residual sections S
  int32_t structures_per_section = 0;                         // D
  std::span<int32_t> section_records;                         // three words per section (SectionRecord)
  StructureTable structures;                                  // the structure table
  int32_t model_term_count = 0;                               // T
  std::span<const int32_t> model_terms;                       // per term the field number of its name
  std::span<const int32_t> variance_codes;                    // per term its variance code
  std::span<const FixedText<kColumnNameLength>> field_names;  // by field number
  // For the companion file.
  int32_t column_count = 0;
  std::span<const int32_t> column_sizes;  // 1..column_count
  int64_t top_area_length = 0;            // workspace length - top-area start
  int32_t saved_length = 0;               // B
  std::span<const double> saved_block;    // 1..B
};

// Writes the restart file on `restart_channel` and, when
// `companion_channel` is open, the companion file on it (then closes it
// and removes EQNORD.BIN).  Returns 0, or 1 when the restart file could
// not be written (an Error message is stored, naming the file and the
// system's reason when it could not be made or opened again): the old file stays in
// place and the caller ends the iterations.  A companion file that fails
// leaves its old copy too, with a Warning, and the result stays 0.
int32_t aidcon_write(const RestartContent& content, int restart_channel = kRestartFileChannel,
                     int companion_channel = kCompanionFileChannel);

}  // namespace ostrel
