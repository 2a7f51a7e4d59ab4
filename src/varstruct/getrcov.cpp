#include "varstruct/getrcov.h"

#include "shared/blocks/workch.h"

namespace ostrel {

int32_t getrcov(Workspace& /*ws*/, int64_t /*start*/) {
  workch.error_text = "RESIDUAL statements: not built yet";
  return 1;
}

}  // namespace ostrel
