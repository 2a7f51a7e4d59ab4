// Copies of the packed matrices of formed structures out of the work area.
// Work area (1-based): positions 1-3 a packed 2 x 2 matrix [4; 1 9],
// position 4 a single scale 2.5, positions 5-6 a row-factor vector (2, 3).
// Expected values by hand.
#include "varstruct/stored_matrix.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

const std::vector<double> kWork = {0.0, 4.0, 1.0, 9.0, 2.5, 2.0, 3.0};

TEST(StoredMatrix, CopiesByScaleKind) {
  struct Case {
    const char* what;
    FormedObject object;
    bool present;
    std::vector<double> values, scale;
  };
  const std::vector<Case> cases = {
      {"unscaled", {storage_code::kPacked, ScaleRef::none(), 1, 0}, true, {0.0, 4.0, 1.0, 9.0}, {}},
      {"single scale multiplied in",
       {storage_code::kPacked, ScaleRef::single(4), 1, 0},
       true,
       {0.0, 10.0, 2.5, 22.5},
       {}},
      {"row factors kept",
       {storage_code::kPacked, ScaleRef::vector(5), 1, 0},
       true,
       {0.0, 4.0, 1.0, 9.0},
       {0.0, 2.0, 3.0}},
      {"not a packed matrix", {storage_code::kDiagonal, ScaleRef::none(), 1, 0}, false, {}, {}},
      {"values past the area", {storage_code::kPacked, ScaleRef::none(), 5, 0}, false, {}, {}},
      {"row factors past the area", {storage_code::kPacked, ScaleRef::vector(6), 1, 0}, false, {}, {}},
  };
  for (const Case& c : cases) {
    const StoredMatrix m = copy_packed_object(c.object, kWork, 2);
    EXPECT_EQ(m.present, c.present) << c.what;
    EXPECT_EQ(m.values, c.values) << c.what;
    EXPECT_EQ(m.scale, c.scale) << c.what;
  }
}

}  // namespace
}  // namespace ostrel
