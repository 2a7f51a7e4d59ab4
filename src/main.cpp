// ostrel: fits linear mixed models by residual maximum likelihood.
#include "run/startup.h"
#include "shared/stop.h"

int main(int argc, char** argv) {
  try {
    return ostrel::ostrel_main(argc, argv);
  } catch (const ostrel::FatalStop&) {
    // The fatal message was written where the stop was found.
    return ostrel::fatal_stop_closing();
  } catch (const ostrel::Interrupted& stop) {
    return ostrel::interrupt_closing(stop.signal_number);
  }
}
