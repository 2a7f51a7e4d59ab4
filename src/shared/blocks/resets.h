// Resets of the services' own state: the XML writer, the process status,
// the random streams, the deferred message list and the echo's log switch.
//
// Each of these says in its header which of its words live for a job and
// which for a run, through its reset_job() and reset_run(); the job driver
// calls reset_job_services() when a job starts and reset_run_services()
// when every run starts, beside the resets of its own tables (RunState);
// test fixtures call the same, so that they start from the states the
// program starts its runs from.
#pragma once

namespace ostrel {

void reset_job_services();
void reset_run_services();

// Every service's state back to the values the program starts with.
void reset_all_services();

}  // namespace ostrel
