#include "predict/statements.h"

#include <string>

#include "shared/blocks/alpha.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workin.h"
#include "shared/fio/channels.h"
#include "shared/limits.h"

namespace ostrel {

int32_t q7vprs(int32_t /*mode*/) {
  const std::string_view head = alpha.jobline.sub(1, 4);
  if (head != "PRED" && head != "PRed" && head != "Pred" && head != "pred") {
    fio::write_line(channel::kReport, " Skipping: " + std::string(alpha.jobline.sub(1, 60)));
    fio::write_line(channel::kReport, std::string(10, ' ') + "Expected a PREDICT statement");
    return 1;
  }
  workch.error_text = alpha.jobline.sub(1, kErrorTextLength);
  return 0;
}

void q7vpri() {}

void aitabl() {}

}  // namespace ostrel
