// ostrel: fits linear mixed models by residual maximum likelihood.
#include "run/startup.h"
#include "run/stop.h"
#include "shared/blocks/alpha.h"
#include "shared/fio/channels.h"

int main() {
  using namespace ostrel;
  alpha.runstamp = make_runstamp(read_clock());
  write_banner();
  fio::close_all();
  return exit_status();
}
