// A step's Status as a gtest assertion: a failure shows its text.
#pragma once
#include <gtest/gtest.h>

#include "shared/status.h"

namespace ostrel::testing_support {

inline ::testing::AssertionResult succeeded(const Status& outcome) {
  if (outcome.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: \"" << outcome.text() << "\"";
}

}  // namespace ostrel::testing_support
