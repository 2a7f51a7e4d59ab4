// The residuals of the data records for the binary data copy: the design
// rows' residuals matched to the records they came from, the records whose
// missing response the design pass dropped taking the missing value.
#include "run/aidata_data_copy.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/numbers.h"

namespace ostrel {
namespace {

// Responses by record and trait ([record][trait], 1-based; 0 unused).
struct Responses {
  std::vector<std::vector<double>> y;
  double operator()(int64_t r, int32_t t) const { return y[static_cast<std::size_t>(r)][static_cast<std::size_t>(t)]; }
};

TEST(DataCopyResiduals, RowsAreMatchedToTheirRecords) {
  const double m = kMissing;
  struct Case {
    const char* what;
    std::vector<std::vector<double>> y;  // responses
    int32_t traits;
    bool dropped;
    std::vector<double> rows;      // row residuals, 1-based
    std::vector<double> expected;  // by record and trait, 1-based; empty: no match
  };
  const Case cases[] = {
      {"every record has a row", {{}, {0, 5}, {0, m}, {0, 7}}, 1, false, {0, 0.5, 0.25, -1.0}, {0, 0.5, 0.25, -1.0}},
      {"a dropped missing response", {{}, {0, 5}, {0, m}, {0, 7}}, 1, true, {0, 0.5, -1.0}, {0, 0.5, m, -1.0}},
      {"two traits, one dropped",
       {{}, {0, 5, 6}, {0, m, 8}, {0, 7, m}},
       2,
       true,
       {0, 0.1, 0.2, 0.3, 0.4},
       {0, 0.1, 0.2, m, 0.3, 0.4, m}},
      // Records removed for other reasons leave fewer rows than the
      // responses account for, or more: no match.
      {"a row short", {{}, {0, 5}, {0, 6}, {0, 7}}, 1, true, {0, 0.5, 0.25}, {}},
      {"a row over", {{}, {0, 5}, {0, m}, {0, 7}}, 1, true, {0, 0.5, 0.25, 0.125}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Responses responses{c.y};
    const int64_t records = static_cast<int64_t>(c.y.size()) - 1;
    const std::vector<double> got =
        record_residuals(c.rows, static_cast<int64_t>(c.rows.size()) - 1, records, c.traits, responses, c.dropped);
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace ostrel
