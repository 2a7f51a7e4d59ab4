// The run's global blocks bound to the state structs of the areas below the
// driver: one binding per struct, used by every driver site that hands the
// run's own state down, and by the test fixtures that set up these globals
// and run an area over them.  (The state of the prediction statements is
// bound in predict_blocks.h.)
//
// The functions are inline so that the tests of each area can use them
// without linking the driver.
#pragma once
#include "diagnostics/plotio.h"
#include "language/job_reader.h"
#include "model/e4dsgn.h"
#include "model/e4dsum.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/bisqucom.h"
#include "shared/blocks/calcarray.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/markercommon.h"
#include "shared/blocks/modelline.h"
#include "shared/blocks/reader_state.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/token.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workdp.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"
#include "varstruct/structure_run.h"

namespace ostrel {

// The state of the job-line reader and the qualifier readers.
inline JobReader run_job_reader() {
  return {.alpha = alpha,
          .workin = workin,
          .worklg = worklg,
          .facode = facode,
          .state = reader_state,
          .dataline = dataline,
          .calc = calcarray,
          .token = TOKEN};
}

// The state that the data summary (aidsum) reads and writes.
inline DataSummaryState run_data_summary_state() {
  return {.columns = facode,
          .names = alpha,
          .run = workin,
          .layout = reord,
          .statistics = smllcm,
          .model = modelline,
          .options = dataline,
          .markers = markercommon,
          .debug = worklg.debug,
          .binomial_mean = workdp.binomial_mean,
          .bisquare_grid = bisqucom,
          .error_text = workch.error_text,
          .reader = run_job_reader()};
}

// The state that the structure builders (setrcov, setstr, newstr) read and write.
inline StructureRunState run_structure_state() {
  return {facode, alpha, workin, dataline, modelline, workch.error_text};
}

// The state that the design pass (aidsgn) reads and writes.
inline DesignPassState run_design_pass_state() {
  return {facode, alpha, workin, workch.error_text, markercommon, bisqucom};
}

// The state of the plot routines: the hardcopy counter and device words,
// the run's texts, the data line's plot selection and the screen channel.
inline PlotContext run_plot_context() { return {facode, alpha, dataline.plot_device, workin.screen_channel}; }

}  // namespace ostrel
