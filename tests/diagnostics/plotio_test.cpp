// The plot services: device rules, hardcopy names, start-up in its modes,
// the hardcopy files of a run of plots and the answers of the pause.  The
// expected names and codes are the documented rules worked by hand; the
// kit's recording shows what the services asked of the kit.
#include "diagnostics/plotio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "platform/kit.h"
#include "run/run_states.h"
#include "support/run_tables.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace platform;

void device_table() {
  alpha.devicecodes = std::string("pglps pl3pl4pl5bmppicdxfcgmwpmwmfhgl") + std::string(24, ' ') + "pngeps";
}

TEST(PlotDevices, SettledCodesAndTheirExtensions) {
  device_table();
  struct Case {
    int32_t given, settled;
    const char* extension;
  };
  const Case cases[] = {
      {-1, 22, "eps"},                                                                   // no device: EPS
      {10, 1, "pgl"},  {11, 1, "pgl"},                                                   // the metafiles become HP-GL
      {13, 2, "ps "},  {20, 2, "ps "},                                                   // blank entries: PostScript
      {21, 21, "png"}, {6, 6, "bmp"},  {2, 2, "ps "}, {23, 23, "pdf"}, {24, 24, "svg"},  // the Cairo-only devices
      {25, 2, "ps "},  {0, 2, "ps "},
  };
  for (const Case& c : cases) {
    const int32_t d = settle_device(alpha.devicecodes.view(), c.given);
    EXPECT_EQ(d, c.settled) << c.given;
    EXPECT_EQ(device_extension(alpha.devicecodes.view(), d), c.extension) << c.given;
  }
}

TEST(PlotDevices, DriverAndOptionOfEachDevice) {
  struct Case {
    int32_t device;
    int driver, option, value;
  };
  const Case cases[] = {{22, 2, 22, 1}, {21, 6, 26, 3}, {2, 2, 0, 0}, {6, 6, 0, 0}, {1, 1, 0, 0}, {23, 23, 0, 0}};
  for (const Case& c : cases) {
    const DriverChoice d = driver_for_device(c.device);
    EXPECT_EQ(d.driver, c.driver) << c.device;
    EXPECT_EQ(d.option, c.option) << c.device;
    EXPECT_EQ(d.value, c.value) << c.device;
  }
}

TEST(PlotNames, BaseAndSuffixOrPrefixAndCounter) {
  device_table();
  struct Case {
    const char* base;
    const char* suffix;
    int32_t counter, device;
    const char* want;
  };
  const Case cases[] = {
      {"trial", "_S__1", 1, 22, "trial_S__1.eps"},   {"trial", "   ", 7, 21, "osrplt07.png"},
      {"trial", "", 12, 2, "osrplt12.ps"},            // "ps " loses its blank
      {"trial", "", 100, 22, "osrplt100.eps"},        // numbering goes on past 99
      {"my job", "_H__1", 1, 22, "my job_H__1.eps"},  // the whole base name
      {"a(1)(2)", "_R", 1, 22, "aX1)(2)_R.eps"},      // the first "(" only
      {"wheat", "PV10  ", 1, 24, "wheatPV10.svg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hardcopy_file_name(alpha.devicecodes.view(), c.base, c.suffix, c.counter, c.device), c.want)
        << c.base << "|" << c.suffix;
}

// A run of plots in a temporary working folder with a fresh kit.
class PlotRun : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    device_table();
    kit_reset();
    facode.hardcopy_counter = -1;
    facode.graphics_device = -1;
    facode.h_letter_position = 0;
    alpha.filework = "";
    alpha.outname = "trial";
    saved_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    if (!saved_display_.empty()) setenv("DISPLAY", saved_display_.c_str(), 1);
    kit_reset();
    facode.hardcopy_counter = -1;
    facode.graphics_device = -1;
    facode.h_letter_position = 0;
    fs::current_path(old_);
  }
  e2e::TempFolder dir_{"plotio"};
  PlotContext plots_ = run_plot_context(test_run_state());

  fs::path old_;
  std::string saved_display_;
};

TEST_F(PlotRun, GraphicsOffTurnsHardcopiesOffAndStartsNothing) {
  bool graphics = false;
  testing_support::ChannelCapture screen(workin.screen_channel);
  plotio(plots_, graphics);
  EXPECT_EQ(facode.hardcopy_counter, 0);
  EXPECT_TRUE(screen.lines().empty());
}

TEST_F(PlotRun, HardcopyOnlyOpensNoScreenAndSettlesTheDevice) {
  facode.h_letter_position = 3;
  bool graphics = true;
  testing_support::ChannelCapture screen(workin.screen_channel);
  plotio(plots_, graphics);
  EXPECT_TRUE(graphics);
  EXPECT_TRUE(screen.lines().empty());  // no " Graphics screen requested"
  EXPECT_EQ(facode.hardcopy_counter, 1);
  EXPECT_EQ(facode.graphics_device, 22);
  EXPECT_EQ(facode.platform_code, 4);
  EXPECT_EQ(alpha.filework.trimmed(), "/opt/local/ostrel/osrhelp.txt");
  // Started once per run: a second call changes nothing.
  facode.graphics_device = 5;
  plotio(plots_, graphics);
  EXPECT_EQ(facode.graphics_device, 5);
}

// Without a display a batch run keeps its plots as hardcopy files: the
// screen says so and the run goes on as if H had been given.
TEST_F(PlotRun, NoDisplaySaysSoAndKeepsThePlotsAsFiles) {
  bool graphics = true;
  testing_support::ChannelCapture screen(workin.screen_channel);
  plotio(plots_, graphics);
  EXPECT_TRUE(graphics);
  EXPECT_EQ(facode.h_letter_position, 1);
  EXPECT_EQ(facode.hardcopy_counter, 1);  // the rest of start-up still runs
  const std::vector<std::string> lines = screen.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " Graphics screen requested");
  EXPECT_EQ(lines[1], " Graphics screen not available  1");
}

TEST_F(PlotRun, ADeviceWithoutAWriterIsReportedAndWritesNoFiles) {
  facode.h_letter_position = 1;
  facode.graphics_device = 9;  // cgm
  bool graphics = true;
  testing_support::ChannelCapture screen(workin.screen_channel);
  plotio(plots_, graphics);
  EXPECT_EQ(facode.hardcopy_counter, 0);
  const std::vector<std::string> lines = screen.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " Hardcopy device 9 (cgm) is not available: no hardcopy files are written.");
}

TEST_F(PlotRun, EveryPlotOfAHiddenRunWritesItsOwnFile) {
  facode.h_letter_position = 1;
  facode.graphics_device = 21;
  bool graphics = true;
  plotio(plots_, graphics);
  facode.hardcopy_counter = 98;  // as after 97 plots
  for (int i = 0; i < 3; ++i) {
    const int32_t key = plot_cycle(plots_, "Residuals", "", [] { igrjoin(0, 0, 1, 1); });
    EXPECT_EQ(key, 0);  // hidden mode never waits
  }
  for (const char* name : {"osrplt98.png", "osrplt99.png", "osrplt100.png"}) EXPECT_TRUE(fs::exists(name)) << name;
  EXPECT_EQ(facode.hardcopy_counter, 101);
  // A suffix names the file after the output base.
  plot_cycle(plots_, "Variogram", "_V__1", [] { igrjoin(0, 1, 1, 0); });
  EXPECT_TRUE(fs::exists("trial_V__1.png"));
}

TEST_F(PlotRun, TheHardcopyHoldsOneDrawingAndTheWindowIsHiddenInHardcopyMode) {
  facode.h_letter_position = 1;
  bool graphics = true;
  plotio(plots_, graphics);
  kit_recording(true);
  plot_cycle(plots_, "Caption", "_X", [] { igrjoin(0, 0, 1, 1); });
  EXPECT_EQ(kit_recording_text(),
            "windowopenchild2 2 flags=128 caption=\"Caption\"\n"
            "igrhardcopy start \"trial_X.eps\"\n"
            "w2 line c=1 t=0 w=2/12 0.0000,0.0000 1.0000,1.0000\n"
            "igrhardcopy end \"trial_X.eps\"\n"
            "windowclosechild 2\n");
  kit_recording(false);
}

// The pause's answers to each message, on a window that waits.
TEST_F(PlotRun, PauseAnswers) {
  struct Case {
    std::vector<KitMessage> messages;
    int32_t key_in, key_out;
    bool closed, hardcopy_only;
  };
  const Case cases[] = {
      {{{kMessageExpose, 0, 2}}, 0, kDrawAgain, false, false},
      {{{kMessageResize, 0, 2}}, 0, kDrawAgain, false, false},
      {{{kMessageKey, 13, 2}}, 0, 13, true, false},                         // Enter
      {{{kMessageKey, 32, 2}}, 0, 32, true, false},                         // space
      {{{kMessageKey, 27, 2}}, 0, 27, true, false},                         // Esc, not awaited
      {{{kMessageKey, 27, 2}}, -27, 27, false, false},                      // Esc awaited: the window stays
      {{{kMessageKey, 45, 2}}, 0, 45, true, false},                         // "-": remainder 13, like Enter
      {{{kMessageKey, 81, 2}}, 0, 0, true, true},                           // Q
      {{{kMessageKey, 104, 2}}, 0, 0, true, true},                          // h
      {{{kMessageKey, 49, 2}}, 0, 0, true, true},                           // "1": remainder 17, like Q
      {{{kMessageKey, 120, 2}}, 0, kDrawAgain, false, false},               // not allowed: message box, redraw
      {{{kMessageMouse, 1, 2}, {kMessageMouse, 1, 2}}, 0, 0, true, false},  // the second press
      {{{kMessageNone, 0, 2}, {kMessageClose, 0, 2}}, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    kit_reset();
    facode.h_letter_position = 0;
    windowopen2(kWindowHidden);
    int child = 0;
    windowopenchild2(child, kWindowHidden, "plot");
    igrjoin(0, 0, 1, 1);
    for (const KitMessage& m : c.messages) kit_queue_message(m);
    int32_t key = c.key_in;
    pause_for_answer(plots_, key, child);
    EXPECT_EQ(key, c.key_out) << c.messages[0].kind << "/" << c.messages[0].value;
    EXPECT_EQ(kit_display_list_text(child).empty(), c.closed) << c.messages[0].value;
    EXPECT_EQ(facode.h_letter_position > 0, c.hardcopy_only) << c.messages[0].value;
  }
}

TEST_F(PlotRun, ADisallowedKeyShowsTheAllowedResponses) {
  windowopen2(kWindowHidden);
  int child = 0;
  windowopenchild2(child, kWindowHidden, "plot");
  kit_queue_message({kMessageKey, 120, child});
  kit_recording(true);
  int32_t key = 0;
  pause_for_answer(plots_, key, child);
  EXPECT_NE(kit_recording_text().find("wmessagebox 0 4 0 \"Allowed responses\" \"Press <Enter> to display next "
                                      "screen, <Q> or <H> produce Hardcopy only\""),
            std::string::npos);
  kit_recording(false);
}

TEST_F(PlotRun, RedrawAfterExposeClearsTheWindowFirst) {
  // The plot cycle with a waiting window, driven through the pause's loop:
  // an expose asks for the drawing again, which must not pile up.
  windowopen2(kWindowHidden);
  int child = 0;
  newplot(plots_, "plot", "", child);
  int draws = 0;
  const auto draw = [&] {
    ++draws;
    igrjoin(0, 0, 1, 1);
  };
  draw();
  kit_queue_message({kMessageExpose, 0, child});
  kit_queue_message({kMessageKey, 13, child});
  int32_t key = 0;
  pause_for_answer(plots_, key, child);
  ASSERT_EQ(key, kDrawAgain);
  igrareaclear();
  draw();
  EXPECT_EQ(kit_display_list_text(child), "line c=1 t=0 w=2/12 0.0000,0.0000 1.0000,1.0000\n");
  key = 0;
  pause_for_answer(plots_, key, child);
  EXPECT_EQ(key, 13);
  EXPECT_EQ(draws, 2);
}

TEST(PlotFiles, CopyIsAFilesystemCopyThatReportsFailure) {
  e2e::TempFolder dir("copy");
  const fs::path src = dir.path() / "wheat_1_2.ps";
  e2e::write_file(src, "%!PS\n");
  EXPECT_TRUE(ioscopyfile(src.string(), (dir.path() / "saved.ps").string()));
  EXPECT_EQ(e2e::read_file(dir.path() / "saved.ps"), "%!PS\n");
  // A name with shell characters is just a name.
  EXPECT_TRUE(ioscopyfile(src.string(), (dir.path() / "a;b $(x).ps").string()));
  EXPECT_TRUE(fs::exists(dir.path() / "a;b $(x).ps"));
  EXPECT_FALSE(ioscopyfile((dir.path() / "none.ps").string(), (dir.path() / "x.ps").string()));
  EXPECT_FALSE(ioscopyfile(src.string(), (dir.path() / "no-folder" / "x.ps").string()));
}

TEST(PlotFiles, SavedPlotKeepsFifteenCharactersAndReportsAFailedCopy) {
  e2e::TempFolder dir("saveplot");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  e2e::write_file("wheat_3_3.ps", "%!PS\n");
  testing_support::ChannelCapture screen(workin.screen_channel);
  EXPECT_TRUE(copy_saved_plot(workin.screen_channel, "wheat_3_3.ps", "final_plot_2024.ps"));  // 18 characters: 15 kept
  EXPECT_TRUE(fs::exists("final_plot_2024"));
  EXPECT_TRUE(copy_saved_plot(workin.screen_channel, "wheat_3_3.ps", "               "));  // blank: nothing to do
  EXPECT_FALSE(copy_saved_plot(workin.screen_channel, "wheat_9_9.ps", "x.ps"));            // no such page file
  const std::vector<std::string> lines = screen.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " Failed to copy the plot file wheat_9_9.ps to x.ps");
  fs::current_path(old);
}

}  // namespace
}  // namespace ostrel
