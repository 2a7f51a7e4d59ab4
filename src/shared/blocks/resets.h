// Resets of all the global blocks at once.
//
// Each block says in its header which of its words live for a job (a job
// file, or one "!JOB" section of it, or one pass over the argument words)
// and which for a run (one value of a "!CYCLE", one part, one section
// run), through its reset_job() and reset_run().  The job driver calls
// reset_job_blocks() when a job starts and reset_run_blocks() when every
// run starts; test fixtures call the same, so that they start from the
// states the program starts its runs from.  The job-line reader's block
// is reset by gtline_reset_job and gtline_reset_run (language/gtline.h),
// which also close its include file.
#pragma once

namespace ostrel {

void reset_job_blocks();
void reset_run_blocks();

// Every block back to the values the program starts with.
void reset_all_blocks();

}  // namespace ostrel
