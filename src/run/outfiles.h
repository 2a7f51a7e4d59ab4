// The output family of a run and the continuation (restart) files.
//
// Every run writes a family of files named from one output base name:
//   channel 19  base.osl  the log (only with the option letter L)
//   channel 97  base.osh  crash flag, deleted at the normal end of the program
//   channel  7  base.osr  the report
//   channel  8  base.tmp  statement holder (held TABULATE/MODIFY statements)
//   channel 10  base.vvp  variance-parameter covariance matrix
//   channel 17  base.veo  unformatted companion of the restart file
//   channel 11  base.res  residual statistics
// The report, log and residual statistics are opened at `posmode`
// ("APPEND" from the second run of a job with the letter J); every other
// file, and all of them in "ASIS" mode, start empty in every run.  Those
// that do not append are written under a new name and replace their file
// when they are closed complete (see drop_unfinished_family).
//
// Names and folders
// -----------------
// * On entry to `aiopen`, alpha.jobname holds the job file name as opened
//   (stem + ".os", see aiopenas) and alpha.outfolder the "!OUT" folder;
//   both are relative to the CURRENT working folder, which must be the
//   folder the program was started in (the job driver restores it before
//   every run, since the job name of later runs is again the start name).
// * On return, alpha.jobname(1 : facode.output_base_length) - and
//   alpha.outname - hold the output base name, still relative to that
//   start folder: "data/run1" for the job data/run1.os (the outputs land
//   beside the job file), "res/run1" with "!OUT res" (a named output folder
//   is taken relative to the start folder, and the job's own folder part is
//   dropped), "data/run1_3/run1" with a bare "!OUT" and the Y number 3.
// * The files themselves are opened by their absolute paths, so closing
//   one with deletion (the statement holder, the crash flag) still finds
//   it after the working folder has changed.
// * The job driver then makes the job file's folder the working folder.
//   Right after that chdir it must call `rebase_output_name()`, which
//   rewrites the base name relative to the new working folder ("data/run1"
//   becomes "run1"; "res/run1" becomes "../res/run1").  Every writer of a
//   side file (".sln", ".yht", ...) and `aiopenrsv` use
//   jobname(1 : output_base_length) relative to the working folder in
//   force, so nothing lands in "data/data/".  (The XML report is opened by
//   the driver right after aiopen, before the chdir, so its name is
//   relative to the start folder like the family's.)
// * The ".osk" index lies beside the job file; its absolute path is fixed
//   by `aiopen` (from alpha.jobfile, or the job name when that is blank).
//   The restart-file names recorded in it are relative to the working
//   folder at the call of `aiopenrsv`, i.e. the job file's folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace ostrel {

// What the output base name is built from (the run values of the job).
struct OutputNameRequest {
  std::string_view job_name;     // job file name: stem + ".os" + blanks
  int32_t y_value = 0;           // Y number (> 0: appended as two digits)
  int32_t r_value = 0;           // R count: argument words appended
  std::string_view argstring;    // argument words, blank separated
  std::string_view cyclestring;  // current "!CYCLE" value, blank when none
  bool append_letter = false;    // the letter J (or j) in the first option letters
  int32_t run_index = 1;         // runs of this job started so far (1 = first)
  int32_t folder_position = 0;   // > 0 when the top line named "!OUT"
  std::string_view outfolder;    // the "!OUT" folder text (100 characters)
};

struct OutputName {
  std::string base;         // output base name (no extension)
  std::string folder;       // folder to create before opening; empty: none
  int32_t stem_length = 0;  // output-stem length
  bool append = false;      // posmode "APPEND"
};

// Builds the output base name from the job name and the run values; no
// file is touched.
OutputName make_output_name(const OutputNameRequest& request);

// Opens the output family of a run (see above).  `job_channel` is not
// used; `brief_level` becomes 1 when it is 0 and the run appends.  Reads
// alpha.jobname, optstring, optfirst20, argstring, cyclestring, outfolder,
// jobfile, facode.output_folder_position and workin.run_counter; sets
// alpha.jobname and outname to the base name, alpha.posmode,
// facode.output_stem_length and output_base_length.  A family file that
// cannot be opened (the crash flag excepted) ends the program with a
// message (stopnow).
void aiopen(RunState& run, int32_t job_channel, int32_t y_value, int32_t r_value, int32_t& brief_level);

// Rewrites the output base name in alpha.jobname and outname relative to
// the current working folder; called by the job driver right after it has
// changed the working folder.  Does nothing before the first aiopen.
void rebase_output_name(RunState& run);

// Absolute path of the current output base name ("" before aiopen).
std::string output_base_path(RunState& run);

// Closes the files of the family that a run writes as it goes (".vvp",
// ".veo", ".res" and the statement holder ".tmp") without replacing the
// files they stand for: a run that ends before it has completed them
// (a failure, a re-run with a larger workspace) leaves each as it was, the
// earlier run's complete copy, or absent.
void drop_unfinished_family();

// Writes the files this run wrote completely to the report, as one short
// list after " Files written by this run: " (names relative to the output
// base name's folder), or " Files written by this run: none" with a word on
// the earlier copies.  The list of the I/O runtime is taken (emptied).
void report_written_files(const RunState& run);

// Opens the run's restart file base + ".rsv" on channel 16 (copying into
// it the restart file named in alpha.filework, or the one an earlier run
// recorded under `record` in the job's ".osk" index when this run's file
// is still empty), and records the restart file under `record` in the
// index.  Leaves channel 16 open and rewound, channel 18 closed; channel 8
// (the statement holder) is not touched.  A restart file that cannot be
// opened ends the program with a message (stopnow).
void aiopenrsv(RunState& run, int32_t record);

}  // namespace ostrel
