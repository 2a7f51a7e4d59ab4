#include "data/aidfmt.h"

#include "shared/blocks/workin.h"
#include "shared/fio/write.h"

namespace ostrel {

int32_t aidfmt(std::span<char> /*text*/, int32_t& /*layout*/, int32_t& /*field_count*/) {
  fio::write(channel::kReport, "(' Error parsing !FORMAT qualifier at character',I5)", 1);
  return 1;
}

}  // namespace ostrel
