// Level names of a factor given in the job: the qualifier "!L" on a field
// definition, followed by the names themselves or by the name of a file
// holding one name per line.  The names are not stored at once: each is
// written with its slot number of the level-label table to the labels
// scratch channel, which initfll (data/labels.h) reads after the
// definitions.  "!L" followed by other letters and a number ("!LL 20")
// sets the label width instead.
#pragma once
#include <cstdint>
#include <string_view>

#include "data/fielddef.h"
#include "shared/status.h"

namespace ostrel {

// Channels of the level names: the labels scratch unit (formatted scratch,
// records (I8,A)) and the channel label files are read on.
constexpr int kLabelsScratchChannel = 33;
constexpr int kLabelFileChannel = 34;

// Outcome of the "!L" qualifier.
enum class LevelNamesResult {
  kDone,          // the scan goes on at scan.position
  kParseError,    // an empty list: the caller makes the parse error
  kFailed,        // an empty quoted name, a file that cannot be opened ("Failed
                  // opening file <name>"), end of the job file on a continuation
                  // line (no text: the caller's stands)
  kTooManyBlocks  // a 251st directory entry: the section ends at once
};

struct LevelNamesOutcome {
  LevelNamesResult result = LevelNamesResult::kDone;
  Status status;  // failed exactly when the result is kFailed
};

// The "!L" qualifier at scan.position (the position of the "L"; its "!" is
// blank already).  Advances scan.position.  Writes the label directory
// (st.reord), the field label codes and the label width (st.facode).
LevelNamesOutcome level_names_qualifier(FieldDefState& st, FieldDefScan& scan);

// Reads the label file `name` (or the data folder followed by `name`) for
// directory entry `entry`: writes every name to the labels scratch channel
// and counts it.  0 read, 1 the file could not be opened.
int alnames(FieldDefState& st, FieldDefScan& scan, int32_t entry, std::string_view name);

}  // namespace ostrel
