#include "shared/echo.h"

#include "shared/blocks/workin.h"
#include "shared/fio/channels.h"

namespace ostrel {

void echo(std::string_view line) {
  fio::write_line(channel::kScreen, line);
  if (workin.screen_channel == channel::kLog) fio::write_line(channel::kLog, line);
  fio::write_line(channel::kReport, line);
}

}  // namespace ostrel
