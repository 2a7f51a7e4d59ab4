// Initial values of a structure line: invals reads up to a count of
// numbers, stops at a blank rest, blanks qualifiers first and reports the
// last non-zero value (missing codes count as non-zero).  Expected values
// as written on the lines.
#include "varstruct/invals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tables.h"
#include "run/run_states.h"
#include "shared/numbers.h"
#include "support/reader_fixture.h"

namespace ostrel {
namespace {

using testing_support::ReaderTest;

class InvalsTest : public ReaderTest {};

TEST_F(InvalsTest, ReadsUpToTheCount) {
  struct Case {
    const char* text;
    int32_t start;
    int32_t count;
    std::vector<double> values;  // values[1..count] afterwards (-1: untouched)
    int32_t last_nonzero;
  };
  const Case cases[] = {
      {"0.3 0 5 0", 1, 4, {0.3, 0, 5, 0}, 3},
      {"0.3 0 5 0", 1, 2, {0.3, 0}, 1},
      {"AR1 0.3 NA", 4, 3, {0.3, kMissing, -1}, 2},  // stops at the blank rest
      {"0 0 !G 7", 1, 3, {0, 0, -1}, 0},             // the qualifier is not a value
      {"1,2 * 4", 1, 4, {1, 2, kMissing, 4}, 4},
      {"", 1, 2, {-1, -1}, 0},
  };
  for (const auto& c : cases) {
    load_line(c.text);
    std::vector<double> v(static_cast<std::size_t>(c.count) + 1, -1.0);
    int32_t position = c.start;
    int32_t last = -5;
    JobReader reader = run_job_reader(test_run_state());
    invals(reader, std::span<char>(alpha.jobline.data(), 2048), position, v, last, c.count);
    EXPECT_EQ(std::vector<double>(v.begin() + 1, v.end()), c.values) << c.text;
    EXPECT_EQ(last, c.last_nonzero) << c.text;
  }
  // The qualifier and everything after it were blanked.
  load_line("1 2 !T VV");
  std::vector<double> v(3, 0.0);
  int32_t position = 1;
  int32_t last = 0;
  JobReader reader = run_job_reader(test_run_state());
  invals(reader, std::span<char>(alpha.jobline.data(), 2048), position, v, last, 2);
  EXPECT_EQ(line_text(), "1 2");
}

}  // namespace
}  // namespace ostrel
