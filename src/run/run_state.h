// The run's state: the tables that the job driver reads and writes while it
// reads a job, fits it and writes its results.  The driver holds one and
// hands it to every step it calls; the steps bind from it the state structs
// of the areas below the driver (run_states.h).
//
// The program's one set of these tables is still the global blocks, which
// global_run_state() (global_run_state.h) binds; the driver's entry takes
// its state from there and tests take it where they set the blocks up.  The services of
// src/shared (messages, stops, random streams, the XML writer, clocks)
// keep their own state and are not part of it.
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
  alpha_t& alpha;                       // texts: job, file and column names, the job line
  workin_t& workin;                     // counters, channels and the workspace map
  worklg_t& worklg;                     // the run's switches
  workdp_t& workdp;                     // the run's real scalars
  workch_t& workch;                     // failure text and the run's other texts
  facode_t& facode;                     // the column table and the variance parameters
  reord_t& reord;                       // record layout and label blocks
  modelline_t& modelline;               // the model line's terms
  smllcm_t& smllcm;                     // small tables: statistics, equate groups
  dataline_t& dataline;                 // the data line's options
  calcarray_t& calcarray;               // "!CALC" registers
  token_t& token;                       // the "!IF" words
  reader_state_t& reader_state;         // the job-line reader's carry-over state
  markercommon_t& markercommon;         // marker files
  bisqucom_t& bisqucom;                 // bivariate spline grids
  pedalfsize_t& pedalfsize;             // pedigree sizes
  predict_design_t& prediction_design;  // the prediction design
  predict_store_t& predict_store;       // the PREDICT statements
};

}  // namespace ostrel
