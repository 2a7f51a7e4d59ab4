// Family vectors: the reader of the "!FAM" file is not built yet; this
// stand-in refuses every declaration with a line on the report, so that a
// job asking for one fails plainly instead of running without its vector.
#include "data/getfam.h"

#include "shared/blocks/workin.h"
#include "shared/fio/channels.h"

namespace ostrel {

int32_t getfam(Workspace& /*ws*/, int64_t /*start*/, int64_t /*room*/, std::array<int32_t, 5>& /*code*/,
               FixedText<4096>& /*line*/, DesignFileResult& result) {
  result = DesignFileResult{};
  fio::write_line(channel::kReport, " Family files are not read yet.");
  return 1;
}

}  // namespace ostrel
