// The CPU-time checkpoint line that long computations print between
// stages.
#pragma once
#include <cstdint>
#include <string_view>

namespace ostrel {

// Writes one checkpoint line to the channel: the label and the user,
// system and total CPU seconds since the previous checkpoint (since the
// process began, at the first).
void q7vtme(int32_t channel, std::string_view label);

}  // namespace ostrel
