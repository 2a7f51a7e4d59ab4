// Writes a message to the screen, to the log when the screen goes to the
// log, and to the report, in that order.
#pragma once
#include <string_view>

namespace ostrel {

void echo(std::string_view line);

}  // namespace ostrel
