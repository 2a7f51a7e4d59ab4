// The field definitions of a job: the lines between the header lines and
// the data-file line that name the fields of a data record, their number of
// levels, their kind and their transformations.
//
// `aidtin` reads that section into the column table (facode: column count,
// sizes, field counts, names; FLAINV), the record geometry
// (reord.record_length, smllcm.rlevel, workin.read_field_count, the field
// skip counts), the field label codes and the label-block directory
// entries of labelled factors (reord), and, through the transformation
// compiler (data/xformcomp.h), the transformation program.  The blocks it
// reads and writes are handed to it in a FieldDefState.  Level names
// listed with "!L" go to the labels scratch channel (data/levnames.h),
// which the level-label table reads afterwards (data/labels.h).
//
// The scan of a definition line is shared with the transformation
// compiler: both work on the job line (st.alpha.jobline) at one scan
// position and on the state below.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/alpha.h"
#include "shared/state/facode.h"
#include "shared/state/q7kcrn.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"
#include "shared/status.h"
#include "shared/state/workin.h"
#include "shared/state/worklg.h"
#include "shared/workspace.h"

namespace ostrel {

// Limits of the section (the others are in shared/limits.h: kMaxRecordLength,
// kMaxTransformations, kMaxSkipFields, kMaxLabelBlocks, kLevelBoundDefault).
constexpr int32_t kMaxDataColumns = kMaxColumns;  // columns that the definitions may declare

// Field label codes (facode.field_label_code) other than directory entries.
namespace label_code {
constexpr int32_t kPlainNumber = 0;
constexpr int32_t kPedigree = -1;
constexpr int32_t kDateDayFirst = -2;  // also times and year-first dates
constexpr int32_t kDateMonthFirst = -3;
constexpr int32_t kListedBase = -1000;  // -(1000 + e): level names listed for entry e
}  // namespace label_code

// The run state the field definitions are read into, shared with the
// transformation compiler and the level names: the job line (scanned,
// rewritten and refilled through gtline), the column names and the data
// folder (alpha); the column table, the field label codes, skip counts and
// the transformation program (facode); the record geometry and the label
// directory (reord); the first input field of each column (smllcm); the
// line length, the read field count, the level bounds, the channels and
// the job status (workin); the special-character and debug switches
// (worklg); the job seed of "!SET" (q7kcrn,
// whose streams the random service seeds); the job-line reader that reads
// the definitions' qualifiers and further lines (reader).
struct FieldDefState {
  alpha_t& alpha;
  facode_t& facode;
  reord_t& reord;
  smllcm_t& smllcm;
  workin_t& workin;
  worklg_t& worklg;
  q7kcrn_t& q7kcrn;
  JobReader reader;  // the job-line reader
};

// State of the scan of a definition line, shared with the transformation
// compiler.  Positions are 1-based positions of alpha.jobline.  aidtin owns
// the scan of the section it reads and hands it to every step.
struct FieldDefScan {
  int32_t position = 1;             // the character the scan is at
  int32_t column = 1;               // n: the column being defined (column count + 1 until named)
  int32_t field = 1;                // the current field: target of field qualifiers and transformations
  int32_t qualifier_count = 0;      // qualifiers met in the current definition
  bool created_field = false;       // the current field is made by the job, not read from the data
  int32_t last_created = 0;         // last created position (0 at the start)
  int32_t drop_notice = 0;          // 0 untouched, 1 a DROP form that also drops missing values, -1 explicit
  int32_t block_state = 10;         // 10: no repeated block open; else the coded count of the open block
  int32_t operation = 0;            // current operation code of the compiler
  double operand = 0.0;             // current operand of the compiler
  int32_t default_map_offset = -1;  // level-map offset given to new directory entries
  int32_t job_channel = 25;         // channel further definition lines are read from (gtline may switch it)
  int32_t status_word = 0;          // aidtin's status word: -1 once a pedigree factor is defined
  // What the driver passes to aidtin, reachable by the compiler.
  Workspace* workspace = nullptr;
  int32_t* label_slots_in_use = nullptr;
};

// Reads the field-definition section.  st.alpha.jobline holds its first line.
// `status` is set to 0, and to -1 when a pedigree factor is defined.
// Transformation parameter blocks are placed in `ws` after the workspace
// map's free word, which moves past them.  `label_slots_in_use` counts
// the slots of the level-label table that the definitions reserve.
// Succeeds when a line naming the data file (or another input file) was
// reached (it is left in st.alpha.jobline), or when the job only merged
// files; fails with the reason otherwise (st.reord.label_block_count is
// then 0).  A failure comes without a text when its step had none to give
// (the job file ended, a value list could not be read): the caller's text
// stands then.  More than kMaxLabelBlocks labelled factors ("!A", "!I",
// "!L") is a failure, found at the first one past the limit.  Further
// lines are read from st.workin.currentlu as it stands on entry
// (FieldDefScan::job_channel follows it through include files).
struct FieldDefinitionsEnd {
  Status status;
  // Merge lines were carried out ("Merge completed" is the run's word for
  // them, which a failure after them without a text of its own keeps).
  bool merged = false;
};
FieldDefinitionsEnd aidtin(FieldDefState& st, int32_t& status, Workspace& ws, int32_t& label_slots_in_use);

// Resolves a field reference at `position` of `text` (1-based; only the
// first 2048 characters are looked at): a number is taken as it stands;
// otherwise the reference (up to a blank, comma or "!") is matched as a
// prefix of names(1..count), an exact match winning; a leading "V" is
// dropped when nothing matched.  Returns values(k) of the matched name k
// (or the number), 0 when nothing matched.  `position` is left after the
// reference.  names[0] and values[0] are unused.
int32_t vcolno(std::string_view text, int32_t& position, std::span<const FixedText<kColumnNameLength>> names,
               std::span<const int32_t> values, int32_t count);

// vcolno over the columns defined so far (names of st.facode, first
// fields st.smllcm.rlevel): the result is a record position.
int32_t vcolno(const FieldDefState& st, std::string_view text, int32_t& position);

// The parse error: writes the two report lines, queues the Error "No data
// file found.", clears st.reord.label_block_count and returns the failure
// "Error parsing " and the first 50 characters of the job line (the
// result aidtin then returns).
Status fielddef_parse_error(FieldDefState& st);

// The created-field rule of an assignment "!=" on the current field (the
// compiler calls it before the operand of "=" is read).
void note_assignment(const FieldDefState& st, FieldDefScan& scan);

// Marks the current field as made by the job (the "!DOM" and split forms).
void mark_created(FieldDefScan& scan);

// Writes the definition-line echo to the report: the first 75 characters
// and, when columns 76-100 are not blank, " ... " with columns 76-145 and,
// when columns 146-170 are not blank, " ... " with columns 146-215 (each
// line after one blank).  `lines` limits the echo to its first lines.
void echo_definition_line(const FixedText<kJobLineLength>& line, int lines = 3);

// Why a data file that is `kind` (a folder, a named pipe, ...: what
// fio::special_file_kind says) cannot be read: the line that follows the
// error naming the file.
std::string special_data_file_hint(const std::string& kind);

}  // namespace ostrel
