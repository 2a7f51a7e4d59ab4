// Writes a message to the screen, to the log when the screen goes to the
// log, and to the report, in that order.
#pragma once
#include <string_view>

namespace ostrel {

void echo(std::string_view line);

// Whether the screen's lines go to the log as well (the driver's log
// option): set by the driver whenever it chooses the screen channel.
void echo_to_log(bool on);

}  // namespace ostrel
