// Shared fixture of the "!IF" and "!CALC" tests: a clean compiled table,
// message list and line state for each test, and a way to hand a job line
// over as the job-line reader would.
#pragma once
#include <gtest/gtest.h>

#include <string_view>

#include "support/block_start.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/calcarray.h"
#include "shared/blocks/q7vxer.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"

namespace ostrel::testing_support {

class CalcStateTest : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }
  void TearDown() override { worklg.reset(); }

  // Puts the line in `jobline` with its line length set.
  static void load_line(std::string_view line) {
    alpha.jobline.assign(line);
    workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
  }
};

}  // namespace ostrel::testing_support
