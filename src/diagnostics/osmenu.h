// The menu hook of menu mode.
#pragma once
#include <cstdint>

namespace ostrel {

// Called by the start-up before each run in menu mode with (selection,
// second), both -1 before the first call.  Nothing is offered: it returns
// at once and changes neither value.
void osmenu(int32_t& selection, int32_t& second);

}  // namespace ostrel
