/*
 * Sends each line to the screen and the report, and between them to the log while a switch,
 * initially off, is on.
 */
#include "shared/echo.h"

#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"

namespace ostrel {
namespace {

bool to_log = false;

}  // namespace

void echo(std::string_view line) {
  fio::write_line(channel::kScreen, line);
  if (to_log) fio::write_line(channel::kLog, line);
  fio::write_line(channel::kReport, line);
}

void echo_to_log(bool on) { to_log = on; }

}  // namespace ostrel
