// The job driver's phases for the lines between the title and the data
// records: the field definitions, the pedigree line, the relationship and
// marker file lines, the data-file line (with the qualifier lines up to the
// model line) and the model line itself.
//
// Each phase works on run.alpha.jobline and the run's state `run`, reads
// further lines with gtline from `job_channel`, and returns how the run
// goes on; on RunEnd::kFailure its text (or, without one,
// run.workch.error_text) says why.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/labels.h"
#include "genetics/pedigree_builder.h"
#include "run/aidata.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// What the phases hand each other within one run.
struct LinePhases {
  bool pedigree_present = false;
  int32_t label_slots = 0;      // labelled levels reserved by the field definitions
  std::string data_file;        // the data file named on the data-file line
  std::string data_line_place;  // "job.os line N": where the data-file line stands
  int32_t input_kind = 0;       // 0 text or comma-separated, > 0 single-, < 0 double-precision binary
  // The level-label table of the run and the storage it views; kept from
  // the first run of a cycle for the runs that reuse its data.
  LevelLabelTable label_table;
  LabelTableStorage labels;
  // Per record position (index i - 1): the first kept record whose value
  // there is missing and its data line (0: none, or not known).
  std::vector<int64_t> first_missing_record, first_missing_line;
};

// Channels of the record copy (!SAV) and of the "!PRINT" file.
constexpr int kRecordCopyChannel = 15;
constexpr int kPrintChannel = 26;

RunEnd aidata_field_definitions(RunState& run, Workspace& x, int64_t lenx, int32_t& job_channel, LinePhases& state);

// Workspace words in which the pedigree line holds a pedigree of `entries`
// identities of form `idform` (with `groups` genetic groups), its areas
// starting after `base` words: the reader's division and the inverse
// builder's areas below the half, with a quarter to spare.
int64_t pedigree_workspace_words(int64_t entries, int32_t idform, int32_t groups, int64_t base);
// The pedigree line (when the field definitions named a pedigree factor):
// read, coded and its inverse built by `builder`; the next line is read.
// A pedigree that does not fit asks for a larger workspace (RunEnd::kRerun
// with the request in facode.workspace_status) while the workspace is as
// requested; a pedigree in error ends the run at the failure closing.
RunEnd aidata_pedigree_line(RunState& run, Workspace& ws, int64_t lenx, int32_t& job_channel, LinePhases& state,
                            const InverseBuilder& builder);
// The identities the pedigree line of the run left in the workspace (an
// empty view when it read none), for the labels of the pedigree's levels.
PedigreeIdentities pedigree_identity_view(RunState& run, Workspace& ws);
// Levels of one factor or model term (a size declared on a field line,
// " x 5000" or "!I 5000", or made by the model functions), and the level
// codes of the integer-coded factors together: far above any model that
// fits, and low enough that the tables sized from the levels and the 32-bit
// equation numbers of the design stay in range.
constexpr int32_t kMaxFactorLevels = 100000000;

RunEnd aidata_label_table(RunState& run, int64_t lenx, LinePhases& state);
RunEnd aidata_relationship_lines(RunState& run, Workspace& x, int64_t lenx, int32_t& job_channel, LinePhases& state);
RunEnd aidata_data_file_line(RunState& run, Workspace& x, int64_t lenx, LinePhases& state);

// The file named on the current line (run.alpha.data_folder in front): 0
// with `name` set when it exists, 1 when it does not (run.workch.error_text
// then holds " Failed to find file " and the line's file text).
int32_t setbinfle(RunState& run, std::string& name);

// Kinds of file line and of data file, from the file name.
enum class FileLineKind { kRelationship, kMarker, kData };
FileLineKind file_line_kind(const std::string& name);
enum class DataFileKind { kText, kCsv, kSingleBinary, kDoubleBinary };
DataFileKind data_file_kind(const std::string& name);

// The copy of the records that "!SAV" asks for: the copy mode (-1 raw
// fields as doubles, 1 as singles, -2 whole records as doubles, 3 as
// singles, 0 none) and its file.
struct RecordCopy {
  int32_t mode = 0;
  std::string file;
};
RecordCopy record_copy(int32_t save, DataFileKind kind);

}  // namespace ostrel
