// The run's state bound to the state structs of the areas below the driver:
// one binding per struct, used by every driver site that hands the run's
// own state down, and by the test fixtures that set a run's state up and
// run an area over it.  (The state of the prediction statements is
// bound in predict_blocks.h.)
//
// The functions are inline so that the tests of each area can use them
// without linking the driver.
#pragma once
#include "diagnostics/plotio.h"
#include "language/job_reader.h"
#include "model/e4dsgn.h"
#include "model/e4dsum.h"
#include "run/run_state.h"
#include "varstruct/structure_run.h"

namespace ostrel {

// The state of the job-line reader and the qualifier readers.
inline JobReader run_job_reader(RunState& run) {
  return {.alpha = run.alpha,
          .workin = run.workin,
          .worklg = run.worklg,
          .facode = run.facode,
          .state = run.reader_state,
          .dataline = run.dataline,
          .calc = run.calcarray,
          .token = run.token};
}

// The state that the data summary (aidsum) reads and writes.
inline DataSummaryState run_data_summary_state(RunState& run) {
  return {.columns = run.facode,
          .names = run.alpha,
          .run = run.workin,
          .layout = run.reord,
          .statistics = run.smllcm,
          .model = run.modelline,
          .options = run.dataline,
          .markers = run.markercommon,
          .debug = run.worklg.debug,
          .binomial_mean = run.workdp.binomial_mean,
          .bisquare_grid = run.bisqucom,
          .reader = run_job_reader(run)};
}

// The state that the structure builders (setrcov, setstr, newstr) read and write.
inline StructureRunState run_structure_state(RunState& run) {
  return {run.facode, run.alpha, run.workin, run.dataline, run.modelline};
}

// The state that the design pass (aidsgn) reads and writes.
inline DesignPassState run_design_pass_state(RunState& run) {
  return {run.facode, run.alpha, run.workin, run.markercommon, run.bisqucom};
}

// The state of the plot routines: the hardcopy counter and device words,
// the run's texts, the data line's plot selection and the screen channel.
inline PlotContext run_plot_context(RunState& run) {
  return {run.facode, run.alpha, run.dataline.plot_device, run.workin.screen_channel};
}

}  // namespace ostrel
