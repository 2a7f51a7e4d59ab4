// The logical job line that the job-line reader hands over and the
// readers of the language take apart: its text and its length.
#pragma once
#include <cstdint>
#include <string_view>

#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {

// The job line and its length (the position after the last non-blank
// character; 1 for a blank line), as two references: the driver holds
// them in its blocks (alpha.jobline, workin.line_length).
struct JobLine {
  FixedText<kJobLineLength>& text;
  int32_t& length;

  // Puts `line` in the text (cut or blank-padded) and sets the length.
  void set(std::string_view line) const {
    text.assign(line);
    length = static_cast<int32_t>(text.len_trim()) + 1;
  }
};

}  // namespace ostrel
