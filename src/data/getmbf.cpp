// Covariable tables: the reader of the "!MBF" file is not built yet; this
// stand-in refuses every declaration with a line on the report, so that a
// job asking for one fails plainly instead of running without its table.
#include "data/getmbf.h"

#include "shared/blocks/workin.h"
#include "shared/fio/channels.h"

namespace ostrel {

int32_t getmbf(Workspace& /*ws*/, int64_t /*start*/, int64_t /*room*/, const FixedText<48>& name,
               std::array<int32_t, 5>& /*code*/, FixedText<4096>& /*line*/, DesignFileResult& result,
               int32_t /*brief*/, bool /*debug*/) {
  result = DesignFileResult{};
  fio::write_line(channel::kReport, " Covariable files are not read yet: " + std::string(name.trimmed()));
  return 1;
}

}  // namespace ostrel
