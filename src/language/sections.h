// Run sections of a job file: "!CYCLE" lists that give each run its value,
// part lines ("!PART") with the "!DOPART" selection, "!FOR" loops that
// expand one statement per value, and the search for the next "!JOB"
// section of a job file.
#pragma once
#include <cstdint>
#include <string>

#include "language/job_reader.h"

namespace ostrel {

// "!CYCLE" line in alpha.jobline: sets alpha.cyclestring (and the J, K, L
// values) for run workin.run_counter and makes workin.run_total one more
// than the run counter while values remain.  Continuation lines are read
// from `channel`.
void cycle_line(JobReader& reader, int32_t channel);

// Part line ("!PART" with numbers and ranges) in alpha.jobline: sets
// workin.read_part from workin.current_part.
void part_line(JobReader& reader);

// True while a part selection is in force and the lines read belong to
// another part.
bool skipping_part(const JobReader& reader);

// "!FOR list !DO template" line in alpha.jobline: starts the loop.
// Result false when the line is not a "!FOR" line with "!DO".
bool start_for_loop(JobReader& reader);

// Builds the next line of the active "!FOR" loop in alpha.jobline (every
// "$S" of the template replaced by the value) and moves to the next value.
// Result false when the loop is not active (or has no value left).
bool next_for_line(JobReader& reader);

// The driver's search for the next "!JOB" section after the input of a job
// section ended (workin.job_number positive): job_number grows by one and,
// starting with alpha.jobline and going on with plain reads of `channel`,
// the line "!JOB n" (a "!JOB" without number counts as the job number)
// for the new number is looked for.  When it is found, alpha.optstring and
// alpha.jobname are set from it (the option word after " -", else
// alpha.optfirst20; the job name after it, else the job file's name with
// "_" and the job number) and the result is true; at the end of the file the
// result is false.
bool find_job_section(JobReader& reader, int32_t channel);

}  // namespace ostrel
