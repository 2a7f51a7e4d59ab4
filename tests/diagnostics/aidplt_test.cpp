// The data trellis plot, read back from the kit's recording and the
// residual-statistics lines.  Panel grids, positions and class counts are
// worked by hand from the layout rules: nG levels in q or q + 1 columns
// and rows (q the whole square root of nG), units -0.05 .. E + 0.05 across
// and -0.05 .. 1.05 W + 0.1 up, a value at its panel origin (column + 0.05,
// row + 0.05) plus (value - smallest) / (1.1 range).
#include "diagnostics/aidplt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/plot_recording.h"
#include "e2e/run_program.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using namespace plot_testing;
using testing_support::ChannelCapture;
namespace fs = std::filesystem;

constexpr double kFraction = 1.5e-4;

class TrellisPlot : public RecordedKit {
 protected:
  void SetUp() override {
    RecordedKit::SetUp();
    facode.columns.set_name(1, "plot");
    facode.columns.set_name(2, "height");
    facode.columns.set_name(3, "block");
    facode.columns.set_name(4, "weight");
  }
  // Records of four fields: plot, height, block, weight.
  DataPlotRequest request(int x, int y, int g, int join = 0) {
    DataPlotRequest r;
    r.fetch = [this](int64_t n, std::span<double> record) {
      if (n < 1 || n > std::ssize(data_)) return false;
      for (std::size_t k = 0; k < 4; ++k) record[k] = data_[static_cast<std::size_t>(n - 1)][k];
      return true;
    };
    r.record_length = 4;
    r.records = std::ssize(data_);
    r.x = x;
    r.y = y;
    r.g = g;
    r.join = join;
    return r;
  }
  std::vector<std::array<double, 4>> data_;
};

std::vector<std::array<double, 4>> ten_records() {
  std::vector<std::array<double, 4>> d;
  for (int i = 1; i <= 10; ++i) d.push_back({double(i), 10.0 + (i * 7) % 11, double((i - 1) % 5 + 1), 2.0 * i});
  return d;
}

TEST_F(TrellisPlot, FiveLevelsMakeThreeColumnsByTwoRowsNumberedFromTheBottomLeft) {
  data_ = ten_records();
  ChannelCapture res(11);
  aidplt(plots_, request(1, 2, 3));
  const Units u{-0.05, -0.05, 3.05, 1.05 * 2 + 0.1};
  // Borders: one across at 1, two upright at 1 and 2.
  int across = 0, upright = 0;
  for (const Primitive& p : of_kind("line")) {
    if (p.type != 0) continue;
    across += std::fabs(p.xy[0] - u.fx(0)) < kFraction && std::fabs(p.xy[2] - u.fx(3)) < kFraction &&
              std::fabs(p.xy[1] - u.fy(1)) < kFraction;
    upright += std::fabs(p.xy[1] - u.fy(0)) < kFraction && std::fabs(p.xy[3] - u.fy(2)) < kFraction;
  }
  EXPECT_EQ(across, 1);
  EXPECT_EQ(upright, 2);
  // Panel p (0-based) at column p mod 3, row p div 3: its number at
  // (column + 0.1, row + 0.93).
  for (int p = 0; p < 5; ++p) {
    bool found = false;
    for (const Primitive& t : of_kind("text"))
      found = found || (t.text == "  " + std::to_string(p + 1) && std::fabs(t.xy[0] - u.fx(p % 3 + 0.1)) < kFraction &&
                        std::fabs(t.xy[1] - u.fy(p / 3 + 0.93)) < kFraction);
    EXPECT_TRUE(found) << "panel " << p + 1;
  }
  // Record 1 (plot 1, height 17, block 1): panel 0 at (0.05, 0.05) plus
  // (1 - 1) / 9.9 across and (17 - 11) / 9.9 up (heights 11 to 20).
  const std::vector<Primitive> c = of_kind("circle");
  ASSERT_EQ(c.size(), 10u);
  EXPECT_NEAR(c[0].xy[0], u.fx(0.05), kFraction);
  EXPECT_NEAR(c[0].xy[1], u.fy(0.05 + 6.0 / 9.9), kFraction);
  EXPECT_NEAR(c[0].radius, 0.0033 * 3 / 3.1, kFraction);
  // Several panels: no character plot, but the title and label lines.
  const std::vector<std::string> lines = res.lines();
  EXPECT_EQ(lines.size(), 5u);  // blank, title head, label, two reference lines
  // The label's first 50 characters: names cut to 13.
  EXPECT_EQ(lines[2], "          Y=height         X=plot           G=block         ");
}

// Above 2000 kept records the points are counted into a 320 x 224 raster
// and one circle is drawn per occupied cell.  2500 records with X = i mod
// 50 and Y = i mod 3 hold every pair (50 and 3 are coprime); across one
// panel the column is floor(319 X / (1.1 x 49)), 50 distinct values (its
// step is above 1), the row floor(223 Y / (1.1 x 2)), 3 values: 150
// circles, the first at the corner (0.05, 0.05) with the raster radius.
// At 2000 records every record still has its own circle.
TEST_F(TrellisPlot, ManyRecordsDrawOneCirclePerOccupiedRasterCell) {
  const Units u{-0.05, -0.05, 1.05, 1.05 + 0.1};
  for (const int n : {2500, 2000}) {
    platform::kit_reset();
    platform::kit_recording(true);
    platform::windowopen2(platform::kWindowHidden);
    data_.clear();
    for (int i = 1; i <= n; ++i) data_.push_back({double(i % 50), double(i % 3), 1.0, 1.0});
    ChannelCapture res(11);
    aidplt(plots_, request(1, 2, 0));
    const std::vector<Primitive> c = of_kind("circle");
    if (n == 2000) {
      EXPECT_EQ(c.size(), 2000u);
      continue;
    }
    ASSERT_EQ(c.size(), 150u);
    EXPECT_NEAR(c[0].xy[0], u.fx(0.05), kFraction);
    EXPECT_NEAR(c[0].xy[1], u.fy(0.05), kFraction);
    EXPECT_NEAR(c[0].radius, 0.0022 / 1.1, kFraction);
  }
}

TEST_F(TrellisPlot, OnePanelWithoutJoinAddsTheCharacterPlot) {
  data_ = ten_records();
  for (const int join : {0, 1}) {
    platform::kit_reset();
    platform::kit_recording(true);
    platform::windowopen2(platform::kWindowHidden);
    ChannelCapture res(11);
    aidplt(plots_, request(1, 2, 0, join));
    const std::vector<std::string> lines = res.lines();
    bool numbers = false;
    for (const std::string& t : texts()) numbers = numbers || t == "  1";
    EXPECT_FALSE(numbers);
    if (join == 1) {
      EXPECT_EQ(lines.size(), 5u);
      // Plots 1..10 rise in X: one line through them, a circle at the first.
      EXPECT_EQ(of_kind("circle").size(), 1u);
      EXPECT_EQ(of_kind("line").size() - 3 - 3, 9u);  // less the six reference lines
      continue;
    }
    // Title lines, label, two reference lines, range line, 28 raster lines,
    // the ruler and an empty line.
    ASSERT_EQ(lines.size(), 5u + 1 + 28 + 2);
    EXPECT_EQ(lines[5], "          Y-axis:   11.0000   20.0000   X-axis:    1.0000   10.0000   ");
    int marks = 0, dashes = 0;
    for (std::size_t k = 6; k < 34; ++k) {
      for (const char ch : lines[k]) marks += ch >= '1' && ch <= '9' ? ch - '0' : 0;
      dashes += lines[k].find("----") != std::string::npos;
    }
    EXPECT_EQ(marks, 10);  // ten points, each in a cell of its own
    EXPECT_EQ(dashes, 1);  // the line of the Y mean
    EXPECT_EQ(lines[34],
              " " + std::string("|----+----|----+----|----+----|----+----|----+----|----+----|----+----|----+----"));
  }
}

TEST_F(TrellisPlot, OnlyXGivesAFrequencyPolygonPerPanel) {
  data_ = ten_records();
  aidplt(plots_, request(4, 0, 3));
  // Five panels, B = min(33, 10 / 5 + 1) = 3 classes: two segments each.
  int polygon = 0;
  for (const Primitive& p : of_kind("line")) polygon += p.type == 0;
  EXPECT_EQ(polygon, 5 * 2 + 1 + 2);  // and the three borders
  const std::vector<std::string> t = texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "X=weight                G=block"), t.end());
}

TEST_F(TrellisPlot, TwoTraitsRunAlongXAndJoinIntoProfiles) {
  // Trait fields 2 and 3 (height, block) as two traits of each record.
  data_ = ten_records();
  DataPlotRequest r = request(0, 2, 0, 1);
  r.traits = 2;
  aidplt(plots_, r);
  // X runs 0.5 .. 2.5 (scale 2.2): trait 1 at 0.05 + 0.5 / 2.2.
  const Units u{-0.05, -0.05, 1.05, 1.05 + 0.1};
  const std::vector<Primitive> c = of_kind("circle");
  ASSERT_EQ(c.size(), 20u);
  EXPECT_NEAR(c[0].xy[0], u.fx(0.05 + 0.5 / 2.2), kFraction);
  EXPECT_NEAR(c[1].xy[0], u.fx(0.05 + 1.5 / 2.2), kFraction);
  const std::vector<std::string> t = texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "Y=height                X=Trait"), t.end());
}

TEST_F(TrellisPlot, NoUsableRecordsWarnsInTheReport) {
  data_ = ten_records();
  for (auto& d : data_) d[0] = kMissing;
  ChannelCapture report(7);
  aidplt(plots_, request(1, 2, 0));
  EXPECT_EQ(report.lines(), std::vector<std::string>{" Warning: !X !Y !G ignored. There is no data to plot"});
  EXPECT_TRUE(recorded("windowopenchild2").empty());
  // Invalid requests: nothing at all.
  aidplt(plots_, request(5, 2, 0));
  aidplt(plots_, request(0, 0, 0));
  EXPECT_EQ(report.lines().size(), 1u);
}

TEST_F(TrellisPlot, HardcopyNamesCarryTheRequestLetterAndALongTitleIsWhole) {
  const fs::path old = fs::current_path();
  e2e::TempFolder dir("trellis");
  fs::current_path(dir.path());
  alpha.outname = "trial";
  alpha.jobtitle = std::string(60, 'T');
  facode.hardcopy_counter = 1;
  facode.graphics_device = 24;  // SVG
  data_ = ten_records();
  DataPlotRequest r = request(1, 2, 0);
  r.request = 2;
  aidplt(plots_, r);
  fs::current_path(old);
  const std::vector<std::string> starts = recorded("igrhardcopy start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], "igrhardcopy start \"trial_XYG_b.svg\"");
  const std::vector<std::string> t = texts();
  EXPECT_NE(std::find(t.begin(), t.end(), std::string(60, 'T')), t.end());
}

}  // namespace
}  // namespace ostrel
