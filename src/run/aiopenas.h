// Opening of the job file at the start of every run; the template job
// written when a data file is named in place of a job file; the messages of
// the spreadsheet conversion that precedes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/run_state.h"
#include "shared/fixed_text.h"

namespace ostrel {

// Opens the job file named in `alpha.jobname` on `channel` (the job
// driver passes its job-file channel variable, 25) and reads its first
// logical line into `alpha.jobline` with gtline.  The name may be given
// with or without its extension; stem + ".os", ".OS", ".osc", ".OSC" are
// tried in turn.  On return `alpha.jobname` is the stem followed by ".os".
// While a later "!JOB" section of the same file runs (job number non-zero)
// the file is already open and only its next line is read.  In silent mode
// the silent-mode file stem + ".oswas" is opened on channel 99.
//
// Returns only with a job file open and its first line read.  Every other
// outcome ends the program through stopnow after its message on the
// screen: no job file and no data file (" Unable to open file "), a data
// file named in place of the job file (template job and notice), a failed
// spreadsheet conversion (the import status text), a file of another kind.
void aiopenas(RunState& run, int32_t& channel);

// Writes the template job stem + ".os" from the data file `name`, whose
// extension text `extension` (".csv ", ".txt ", ...) it holds.  The
// template is built from the first five lines of the data file and is
// published whole or not at all; an existing file of the template's name is
// never replaced.  On return `name` holds stem + ".os" and channel_result
// is -1, whether or not the template could be written.
// Returns true when the template was written.
bool osmtemplate(RunState& run, FixedText<200>& name, std::string_view extension, int32_t& channel_result);

// Position (1-based) of the "." that starts the extension of a job or data
// file name (the part of the name before its first three consecutive
// blanks): a "." among the last four characters of the name that lies in
// the file's own name, after the last "/" and not as its first character.
// Without one, the position just after the name.
std::size_t extension_position(std::string_view name);

// Writes the text of an import status as one line on the screen: 0 to 9
// have a text each, any other status writes nothing.
void ostrelloaderror(int32_t status);

// Echoes the warnings file of the import library to `channel` (lines of
// up to 255 characters, trailing blanks removed) and deletes it.  The file
// is the one the library writes for a conversion of `input_name` (see
// import_warnings_file); nothing happens when it does not exist.
void ostrelloadwarnings(int32_t channel, std::string_view input_name = {});

}  // namespace ostrel
