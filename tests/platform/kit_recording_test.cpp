// The kit's recording (the text display list) is the oracle of what a
// drawing puts on the page.  Each golden line was checked by hand from the
// area/units mapping fx = ax1 + (x - ux1) / (ux2 - ux1) * (ax2 - ax1)
// (likewise y); the comments give the worked figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kit.h"

namespace ostrel::platform {
namespace {

class KitRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_reset();
    kit_recording(true);
    windowopen2(kWindowHidden);
  }
  void TearDown() override {
    kit_recording(false);
    kit_reset();
  }
  // The recording without its first lines (start-up and window).
  static std::string drawn() {
    const std::string all = kit_recording_text();
    return all.substr(all.find('\n', all.find("windowopen2")) + 1);
  }
};

TEST_F(KitRecording, PrimitivesMapUnitsIntoTheArea) {
  igrarea(0.1, 0.1, 0.9, 0.9);
  igrunits(0, 0, 10, 5);
  igrcolourn(2);
  igrlinetype(2);
  igrlinewidth(2, 12, 8);
  igrmoveto(0, 0);    // (0.1, 0.1)
  igrlineto(5, 2.5);  // (0.1 + 0.5 * 0.8, 0.1 + 0.5 * 0.8) = (0.5, 0.5)
  igrjoin(10, 0, 10, 5);
  // Radius 1 unit across = 0.08 of the window width; the pen stays at the
  // centre, so the next line starts there.
  igrcircle(2.5, 2.5, 1);
  igrlineto(7.5, 2.5);
  igrcharsize(1.5, 2);
  igrchardirection("V");
  igrcharjustify("c");
  igrcharrotate(30);
  igrcharfont(2);
  igrcharout(5, 5, "Title  ");
  EXPECT_EQ(drawn(),
            "w1 line c=2 t=2 w=2/12 0.1000,0.1000 0.5000,0.5000\n"
            "w1 line c=2 t=2 w=2/12 0.9000,0.1000 0.9000,0.9000\n"
            "w1 circle c=2 t=2 w=2/12 0.3000,0.5000 r=0.0800\n"
            "w1 line c=2 t=2 w=2/12 0.3000,0.5000 0.7000,0.5000\n"
            "w1 text c=2 s=1.5000x2.0000 d=V j=C r=30.0000 f=2 0.5000,0.9000 \"Title\"\n");
}

TEST_F(KitRecording, ViewportIsTheAreaAndUnitsFollowIt) {
  igrunits(0, 0, 1, 1);
  igrviewport(0.5, 0.0, 1.0, 0.5);
  igrjoin(0, 0, 1, 1);  // the viewport's diagonal
  EXPECT_NE(drawn().find("w1 line c=1 t=0 w=1/10 0.5000,0.0000 1.0000,0.5000\n"), std::string::npos);
}

TEST_F(KitRecording, ScatterAndXyPlotsDrawInPgUnits) {
  // Graphics area: the whole window; PG area its middle half; PG units
  // x 0..4, y 10..20.  Point (2, 15): fx = 0.25 + 0.5 * 0.5 = 0.5, fy 0.5.
  igrunits(0, 0, 1, 1);
  ipgarea(0.25, 0.25, 0.75, 0.75);
  ipgunits(0, 10, 4, 20);
  const std::vector<double> x = {0, 2, 4}, y = {10, 15, 20};
  ipgnewgraph1(1, 3, " ", " ", "S", 1, 1);
  ipgstyle(1, 3, 3, 0, 5, 5);
  ipgscatterplot(x, y);
  ipgnewgraph1(1, 2, " ", " ", "X", 1, 1);
  ipgstyle(1, 0, 0, 0, 4, 150);  // joining lines in the main colour
  ipgxypairs(x, y);              // only npoints = 2 points are taken
  double gx = 0, gy = 0;
  ipgunitstogrunits(4, 20, gx, gy);
  EXPECT_DOUBLE_EQ(gx, 0.75);
  EXPECT_DOUBLE_EQ(gy, 0.75);
  EXPECT_EQ(drawn(),
            "w1 marker c=5 m=3 0.2500,0.2500 r=0.0060\n"
            "w1 marker c=5 m=3 0.5000,0.5000 r=0.0060\n"
            "w1 marker c=5 m=3 0.7500,0.7500 r=0.0060\n"
            "w1 line c=4 t=0 w=1/10 0.2500,0.2500 0.5000,0.5000\n");
}

TEST_F(KitRecording, AxesBorderScalesAndTitle) {
  // PG area = the graphics area (0.2..0.8 both ways); units x 0..10,
  // y 0..1.  Nice ticks: x 0, 2, ..., 10 (step 2); y 0, 0.2, ..., 1.
  igrarea(0.2, 0.2, 0.8, 0.8);
  igrunits(0, 0, 1, 1);
  ipgarea(0, 0, 1, 1);
  ipgunits(0, 0, 10, 1);
  ipgaxesxy(0, 0);
  ipgborder();
  ipgxtickpos1(0, 0.05);  // x ticks from y = 0 up to 0.05: 0.2 to 0.23
  ipgxscalepos(0.5);      // numbers one character height (0.025) below
  ipgxscale("IN");
  const std::string out = drawn();
  EXPECT_NE(out.find("line c=1 t=0 w=1/10 0.2000,0.2000 0.8000,0.2000 0.8000,0.8000 0.2000,0.8000 0.2000,0.2000\n"),
            std::string::npos);
  // Tick at x = 4: fx = 0.2 + 0.4 * 0.6 = 0.44.
  EXPECT_NE(out.find("line c=1 t=0 w=1/10 0.4400,0.2000 0.4400,0.2300\n"), std::string::npos);
  EXPECT_NE(out.find("text c=1 s=1.0000x1.0000 d=H j=C r=0.0000 f=1 0.4400,0.1750 \"4\"\n"), std::string::npos);
  EXPECT_EQ(out.find("\"12\""), std::string::npos);

  kit_recording(true);
  ipgyscalepos(0.52);
  ipgyscaleleft("IN");
  const std::string y = kit_recording_text();
  // y = 0.4: fy = 0.2 + 0.4 * 0.6 = 0.44; the number 0.52 character
  // heights (0.013) left of the axis, right-justified.
  EXPECT_NE(y.find("text c=1 s=1.0000x1.0000 d=H j=R r=0.0000 f=1 0.1870,0.4400 \"0.4\"\n"), std::string::npos);
  EXPECT_NE(y.find("\"1.0\""), std::string::npos);

  kit_recording(true);
  ipgyscaleleft("I");
  EXPECT_EQ(kit_recording_text().find("text"), std::string::npos);  // ticks only

  kit_recording(true);
  ipgtitle("Site 1, Year 2", "C");  // centred over the PG area, halfway to the area's top
  EXPECT_EQ(kit_recording_text(),
            "w1 text c=1 s=1.0000x1.0000 d=H j=C r=0.0000 f=1 0.5000,0.8000 \"Site 1, Year 2\"\n");
}

TEST_F(KitRecording, UserScaleAndXTextLabelTheTicks) {
  igrunits(0, 0, 1, 1);
  ipgarea(0, 0, 1, 1);
  ipgunits(0.5, 0, 3.5, 1);
  const std::vector<double> at = {1, 2, 3};
  const std::vector<std::string> labels = {"Early", "Mid", "Late"};
  ipgxuserscale(at, 3);
  ipgxtext(labels, 3);
  ipgxscale("I");
  const std::string out = drawn();
  // x = 2 is the middle of 0.5..3.5.
  EXPECT_NE(out.find("0.5000,0.0000 0.5000,0.0200\n"), std::string::npos);
  EXPECT_NE(out.find("\"Early\""), std::string::npos);
  EXPECT_NE(out.find("\"Late\""), std::string::npos);
}

TEST(NiceTicks, StepsOfOneTwoOrFive) {
  struct Case {
    double lo, hi;
    std::vector<double> want;
  };
  const Case cases[] = {
      {0, 10, {0, 2, 4, 6, 8, 10}},
      {0, 1, {0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}},
      {-3, 47, {0, 10, 20, 30, 40}},
      {0.13, 0.17, {0.13, 0.14, 0.15, 0.16, 0.17}},
      {5, 5, {5}},  // an empty range gives its one value
  };
  for (const Case& c : cases) {
    const std::vector<double> got = nice_ticks(c.lo, c.hi);
    ASSERT_EQ(got.size(), c.want.size()) << c.lo << ".." << c.hi;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << c.lo << ".." << c.hi;
  }
}

TEST(KitWindows, HiddenWindowsNeedNoDisplayAndReportNoError) {
  kit_reset();
  windowopen2(kWindowHidden);
  EXPECT_EQ(infoerror(1), kErrorNone);
  EXPECT_FALSE(kit_has_display());
  EXPECT_EQ(infoopsystem(1), 4);
  kit_reset();
}

TEST(KitWindows, AScreenWindowWithoutADisplayIsAnErrorClearedByTheQuery) {
  kit_reset();
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  windowopen2(39);
  EXPECT_EQ(infoerror(1), kErrorNoDisplay);
  EXPECT_EQ(infoerror(1), kErrorNone);
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
  kit_reset();
}

TEST(KitWindows, ChildWindowsKeepTheirOwnDisplayLists) {
  kit_reset();
  windowopen2(kWindowHidden);
  int a = 0, b = 0;
  windowopenchild2(a, kWindowHidden, "first");
  igrjoin(0, 0, 1, 1);
  windowopenchild2(b, kWindowHidden, "second");
  igrcircle(0.5, 0.5, 0.1);
  EXPECT_NE(a, b);
  EXPECT_EQ(kit_display_list_text(a), "line c=1 t=0 w=1/10 0.0000,0.0000 1.0000,1.0000\n");
  EXPECT_EQ(kit_display_list_text(b), "circle c=1 t=0 w=1/10 0.5000,0.5000 r=0.1000\n");
  igrareaclear();
  EXPECT_EQ(kit_display_list_text(b), "");
  windowclosechild(b);
  EXPECT_EQ(kit_display_list_text(b), "");
  kit_reset();
}

TEST(KitMessages, WithoutADisplayTheWaitEndsWithACloseRequest) {
  kit_reset();
  windowopen2(kWindowHidden);
  kit_queue_message(KitMessage{kMessageKey, 81, 1});
  int kind = 0;
  KitMessage m;
  wmessage(kind, m);
  EXPECT_EQ(kind, kMessageKey);
  EXPECT_EQ(m.value, 81);
  wmessage(kind, m);  // nothing queued, no display: never waits
  EXPECT_EQ(kind, kMessageClose);
  kit_reset();
}

}  // namespace
}  // namespace ostrel::platform
