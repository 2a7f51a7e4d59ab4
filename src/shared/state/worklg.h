// Run flags set by option letters and qualifiers.  Logical words: true is
// -1 where a flag is stored as a 4-byte logical, false 0; here they are
// plain bools.
#pragma once

namespace ostrel {

struct worklg_t {
  bool end_of_input = false;     // the job file has ended: the reader returns "!STOP "
  bool reuse_line = false;       // the next read on the job channel returns jobline again
  bool debug_print = false;      // option letter E
  bool debug = false;            // option letter D
  bool special_char = false;     // "!SPECIALCHAR": "#" is an ordinary character in data files
  bool tsv_continue = false;     // continue from the .tsv parameter table (C2, F2, !TSV)
  bool msv_continue = false;     // continue from the .msv parameter table (C3, F3, !MSV)
  bool graphics = false;         // graphics on (letters G, H, I, N)
  bool continue_run = false;     // continue from the restart file (C, F)
  bool final_iteration = false;  // one final iteration from the previous solution (F)
  bool test = false;             // test flag (T)
  bool v2 = false;               // V2: older pedigree routines
  bool h_given = false;          // "!H" met on a line of the run
  bool binomial_total = false;   // a binomial response comes with a weight field of totals
  bool spatial = false;          // a row and a column field lay out a spatial residual

  void reset() { *this = worklg_t{}; }

  // A run starts with its input not ended and no "!H" met; the flags of the
  // option letters are set from the option word of every run.
  void reset_job() {}
  void reset_run() {
    end_of_input = false;
    reuse_line = false;
    h_given = false;
  }
};

}  // namespace ostrel
