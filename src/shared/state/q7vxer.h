// The deferred message list: 20 slots in order of arrival.
#pragma once
#include <array>
#include <cstdint>

#include "shared/fixed_text.h"

namespace ostrel {

struct q7vxer_t {
  static constexpr int kSlots = 20;
  // Severity per slot: 0 empty, 1 Note, 2 Notice, 3 Warning, 4 Error.
  std::array<int32_t, kSlots + 1> severity{};
  std::array<FixedText<72>, kSlots + 1> text{};

  // Errors stored since the run began (the list itself is printed and
  // cleared several times in a run) and the text of the first of them.
  int32_t run_errors = 0;
  FixedText<72> first_run_error{};

  void reset() {
    severity.fill(0);
    for (auto& t : text) t.clear();
    run_errors = 0;
    first_run_error.clear();
  }

  // Every run starts with an empty list.  Emptied slots keep their old
  // texts, as the clearing of the list leaves them: a text is read only
  // while its slot holds a message.
  void reset_job() {}
  void reset_run() {
    severity.fill(0);
    run_errors = 0;
    first_run_error.clear();
  }
};

}  // namespace ostrel
