// Texts of the run: the job line, the command line, names and stamps.
#pragma once
#include <array>
#include <string>

#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {

struct alpha_t {
  FixedText<kJobLineLength> jobline;   // the current logical job line
  FixedText<kJobLineLength> jobline2;  // second line buffer (substitutions, secondary files)
  FixedText<200> optstring;            // the option word
  FixedText<200> argstring;            // further command-line arguments
  FixedText<200> jobname;              // the job file name
  FixedText<200> outname;              // the output base name
  FixedText<24> runstamp;              // date and time of the run
  FixedText<200> filework;             // the help-file path
  FixedText<66> devicecodes;           // 22 three-letter graphics device codes
  FixedText<20> platform;              // "Linux (x64)"
  FixedText<8> posmode;                // position of the output files: "ASIS" or "APPEND"
  FixedText<100> outfolder;            // output folder of the top line's "!OUT"
  FixedText<200> jobfile;              // the job file name as given, kept for every run of the job
  FixedText<99> restart_file_name;     // the run's restart file: output base name + ".rsv"
  FixedText<80> index_record;          // a record of the ".osk" index of restart files
  FixedText<1> restart_source;         // "R" when the restart values came from an earlier run's file
  FixedText<200> pinfile;              // ".pin" file named by a DAROVADO section; blank when none
  FixedText<16> betatext{"1.0"};       // substituted for "$Beta"/"$Tau"; rewritten by the report writer
  FixedText<80> data_folder;           // folder of data and include files ("!FOL")
  FixedText<20> optfirst20;            // first 20 characters of the option word, kept for later runs
  FixedText<32> cyclestring;           // value substituted for $I; blank when no cycle is in force
  FixedText<32> cyclestringjkl[3];     // values substituted for $J, $K, $L
  FixedText<120> jobtitle;             // the title line of the run, as the plots show it
  // Absolute paths fixed by aiopen: the output base name and the ".osk"
  // index beside the job file.  They keep the files findable after the job
  // driver changes the working folder.  Kept until the next run's aiopen
  // sets them: an interrupt before that adds its text to the last report.
  std::string base_path;
  std::string index_path;

  void reset() { *this = alpha_t{}; }

  // A run starts without a cycle value.  No text lives for a job: the
  // others are set by the start-up, the top line or the phase that uses
  // them, and kept from run to run until then.
  void reset_job() {}
  void reset_run() {
    cyclestring.clear();
    for (auto& value : cyclestringjkl) value.clear();
  }
};

}  // namespace ostrel
