// The level-value file: the label blocks of a run saved beside the job
// (job name with ".vll") so that a later run reading a binary copy of the
// data, which holds only level numbers, gets the labels and integer codes
// of its factors back.
//
// One section per labelled column, in column order.  A column's section is
// chosen by the label code of the column's first input field (its RLEVEL
// position), so that columns holding several input fields still find their
// own block.  Section layout:
//   header  (A48,I14,I14,3I10): column name, workspace length at writing,
//           block start, label count, level-map offset, record word;
//           written only for block start -1 or more;
//   body    integer-coded block (start above the label capacity): the codes,
//           (8I10); alphanumeric block: one label per line (A<width>);
//           pedigree block (start -1): one identity text per line, skipped
//           on reading; start below -1: nothing.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data/labels.h"
#include "shared/state/alpha.h"
#include "shared/state/facode.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"

namespace ostrel {

constexpr int kVllChannel = 13;

// Outcome of savevll.  A missing or unopenable file and a header whose
// column name does not match are quiet (kVllOk): the run keeps the labels
// it has.  A file whose contents cannot be trusted (a header that cannot
// be read, a block that would lie outside the table) stops reading at that
// section and returns kVllCorrupt with a text naming the line.
enum VllStatus : int { kVllOk = 0, kVllCorrupt = 1, kVllWriteFailed = 2 };

struct VllResult {
  int status = kVllOk;
  std::string message;   // empty when status is kVllOk
  int32_t sections = 0;  // sections written, or read and applied
};

// The file name: the job file name up to ".os" at its end, or up to its
// first two blanks when it has no such extension, then ".vll".
std::string vll_file_name(std::string_view job_name);

// The run state the level-value file is laid out by: the column names and
// the job name (alpha), the column count and the field label codes
// (facode), the first input field of each column (smllcm.rlevel), the
// record length and the label directory (reord; restoring sets its
// entries), and the pedigree's entry count for the texts of a pedigree
// block.
struct VllState {
  const alpha_t& alpha;
  const facode_t& facode;
  const smllcm_t& smllcm;
  reord_t& reord;
  int32_t pedigree_entries = 0;
};

// Saves (mode 0) or restores (any other mode) the label blocks of the
// columns 1..st.facode.columns.count() to or from `file_name`.  `idtable` and
// `idform` give the pedigree identity table for the texts of a pedigree
// block; `workspace_length` is the current workspace length in words.
// Restoring sets the directory entries (st.reord.label_block) and fills the
// table's label slots and code array.  The file is written under a
// temporary name and renamed, so a failed write leaves no partial file.
VllResult savevll(const VllState& st, std::span<const int32_t> idtable, int32_t idform, int64_t workspace_length,
                  LevelLabelTable& table, int mode, const std::string& file_name);

// The same with the file named after the job (st.alpha.jobname).
VllResult savevll(const VllState& st, std::span<const int32_t> idtable, int32_t idform, int64_t workspace_length,
                  LevelLabelTable& table, int mode);

}  // namespace ostrel
