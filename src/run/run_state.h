// The run's state: the tables that the job driver reads and writes while it
// reads a job, fits it and writes its results.  The driver holds one and
// hands it to every step it calls; the steps bind from it the state structs
// of the areas below the driver (run_states.h).
//
// The program holds one, made by main() before the first job; tests hold
// their own.  The services of src/shared (messages, stops, random streams,
// the XML writer, clocks) keep their own state and are not part of it.
//
// Each table says which of its words live for a job (a job file, one
// "!JOB" section of it, or one pass over the argument words) and which for
// a run (one value of a "!CYCLE", one part, one section run), through its
// reset_job() and reset_run(); the driver calls reset_job() when a job
// starts and reset_run() when every run starts.  The job-line reader's
// state is reset by gtline_reset_job and gtline_reset_run
// (language/gtline.h), which also close its include file.
#pragma once
#include "shared/state/alpha.h"
#include "shared/state/bisqucom.h"
#include "shared/state/calcarray.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/markercommon.h"
#include "shared/state/modelline.h"
#include "shared/state/pedalfsize.h"
#include "shared/state/predict_design.h"
#include "shared/state/predict_store.h"
#include "shared/state/reader_state.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"
#include "shared/state/token.h"
#include "shared/state/workch.h"
#include "shared/state/workdp.h"
#include "shared/state/workin.h"
#include "shared/state/worklg.h"

namespace ostrel {

struct RunState {
  alpha_t alpha;                       // texts: job and file names, the job line
  workin_t workin;                     // counters, channels and the workspace map
  worklg_t worklg;                     // the run's switches
  workdp_t workdp;                     // the run's real scalars
  workch_t workch;                     // failure text and the run's other texts
  facode_t facode;                     // the column table with its names, and the variance parameters
  reord_t reord;                       // record layout and label blocks
  modelline_t modelline;               // the model line's terms
  smllcm_t smllcm;                     // small tables: statistics, equate groups
  dataline_t dataline;                 // the data line's options
  calcarray_t calcarray;               // "!CALC" registers
  token_t token;                       // the "!IF" words
  reader_state_t reader_state;         // the job-line reader's carry-over state
  markercommon_t markercommon;         // marker files
  bisqucom_t bisqucom;                 // bivariate spline grids
  pedalfsize_t pedalfsize;             // pedigree sizes
  predict_design_t prediction_design;  // the prediction design
  predict_store_t predict_store;       // the PREDICT statements

  // The words of every table but the reader's that live for a job, or
  // for a run, back to their start values.  (Inline, so that the tests of
  // the areas below the driver need not link it.)
  void reset_job() {
    each_table([](auto& table) { table.reset_job(); });
  }
  void reset_run() {
    each_table([](auto& table) { table.reset_run(); });
  }

  // Calls `act` on every table but the job-line reader's.
  template <typename Act>
  void each_table(Act act) {
    act(alpha);
    act(workin);
    act(worklg);
    act(workdp);
    act(workch);
    act(facode);
    act(reord);
    act(modelline);
    act(smllcm);
    act(dataline);
    act(calcarray);
    act(token);
    act(markercommon);
    act(bisqucom);
    act(pedalfsize);
    act(prediction_design);
    act(predict_store);
  }
};

}  // namespace ostrel
