// ostrel: fits linear mixed models by residual maximum likelihood.
#include <csignal>
#include <cstdio>
#include <memory>

#include "platform/dense_kernels.h"
#include "run/run_state.h"
#include "run/startup.h"
#include "shared/stop.h"

int main(int argc, char** argv) {
  // The screen goes out line by line also when it is a file or a pipe (a
  // batch queue, nohup, tee), so that a reader following it sees the run
  // move; the screen channel passes each of its lines on as well.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A write past the file-size limit (ulimit -f) fails with EFBIG and is
  // named as any failed write ("Error: Could not write ..."), instead of
  // the signal ending the program without a word and the report cut off.
  std::signal(SIGXFSZ, SIG_IGN);
  // The dense kernels run on one thread unless OPENBLAS_NUM_THREADS asks
  // for more.
  ostrel::platform::choose_dense_kernel_threads();
  // The program's one run state, handed down to every step of the runs;
  // it outlives them, so that the closings below can read it.
  const auto run = std::make_unique<ostrel::RunState>();
  try {
    return ostrel::ostrel_main(*run, argc, argv);
  } catch (const ostrel::FatalStop&) {
    // The fatal message was written where the stop was found.
    return ostrel::fatal_stop_closing();
  } catch (const ostrel::Interrupted& stop) {
    return ostrel::interrupt_closing(*run, stop.signal_number);
  }
}
