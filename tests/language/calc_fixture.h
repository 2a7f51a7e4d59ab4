// Shared fixture of the "!IF" and "!CALC" tests: a clean message list and
// a compiled table, test words and job line of the test's own, and a way
// to hand a job line over as the job-line reader would.
#pragma once
#include <gtest/gtest.h>

#include <string_view>

#include "support/block_start.h"
#include "language/job_line.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/calcarray.h"
#include "shared/state/token.h"

namespace ostrel::testing_support {

class CalcStateTest : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }

  // Puts the line in `jobline_` with its line length set.
  void load_line(std::string_view line) { jobline().set(line); }
  JobLine jobline() { return {jobline_, line_length_}; }

  FixedText<kJobLineLength> jobline_;
  int32_t line_length_ = 1;
  calcarray_t calcarray_;
  token_t words_;
  bool debug_ = false;
};

}  // namespace ostrel::testing_support
