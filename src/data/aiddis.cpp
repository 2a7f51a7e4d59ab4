#include "data/aiddis.h"

#include "shared/blocks/workin.h"
#include "shared/fio/channels.h"

namespace ostrel {

void aiddis(Workspace& /*x*/) {
  fio::write_line(channel::kReport, " Notice: The data summary file (.oss) is not available yet; !SUM is ignored.");
}

}  // namespace ostrel
