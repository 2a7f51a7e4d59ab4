// A user's session with the plot of predicted values, on a virtual display
// (Debian xvfb, xdotool and util-linux script; skipped when they are
// missing): the oats job with "PREDICT nitrogen variety !PLOT ^XAXIS
// nitrogen ^LAYOUT 1 1" runs with a terminal (script) on the display.
// Keys sent with xdotool page through the plot (Enter) and open the menu
// (Esc); the menu's dialogs are answered at the terminal: the SE
// multiplier is set to 2, then the arrangement is changed to three panels
// on one page; "q" ends the plots.  Each window is captured from the
// server (XGetImage) into a PPM file that is kept beside the test program
// (pplot_x11_session/) for a person to look at; the test checks the window
// captions of every step, that each change redraws a different picture,
// and that the run ends normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "support/virtual_display.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "platform/x11_probe.h"
#define PPLOT_TEST_X11 1
#endif

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

using e2e::read_file;
using e2e::spawn;
using e2e::wait_for;

#ifdef PPLOT_TEST_X11

// The window whose caption matches `pattern` (an xdotool regular
// expression) and is not `previous`; 0 when none comes within a minute.
unsigned long wait_window(const std::string& pattern, unsigned long previous, const fs::path& scratch) {
  for (int i = 0; i < 600; ++i) {
    const pid_t p = spawn({"xdotool", "search", "--name", pattern}, scratch);
    wait_for(p);
    std::istringstream ids(read_file(scratch));
    unsigned long id = 0;
    while (ids >> id)
      if (id != previous) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// The window's pixels as a binary PPM file; the pixels are returned too.
std::vector<unsigned char> capture(Display* d, unsigned long xid, const fs::path& file) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, xid, &a) == 0) return {};
  XImage* image =
      XGetImage(d, xid, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<unsigned char> rgb;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      rgb.insert(rgb.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                             static_cast<unsigned char>(p)});
    }
  XDestroyImage(image);
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << a.width << " " << a.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return rgb;
}

// The window's picture once it is drawn: two captures a moment apart that
// agree and are not a single colour (a window not yet painted is blank).
std::vector<unsigned char> capture_drawn(Display* d, unsigned long xid, const fs::path& file) {
  std::vector<unsigned char> before;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<unsigned char> now = capture(d, xid, file);
    bool blank = true;
    for (std::size_t k = 3; blank && k < now.size(); k += 3)
      blank = now[k] == now[0] && now[k + 1] == now[1] && now[k + 2] == now[2];
    if (!blank && now == before) return now;
    before = std::move(now);
  }
  return before;
}

// Pixels that differ between two pictures of one size.
long differing(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size()) return -1;
  long n = 0;
  for (std::size_t k = 0; k < a.size(); k += 3) n += a[k] != b[k] || a[k + 1] != b[k + 1] || a[k + 2] != b[k + 2];
  return n;
}

class PredictPlotSession : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/script"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " missing";
    display_ = std::make_unique<testing_support::VirtualDisplay>();
    ASSERT_TRUE(display_->ready()) << "the virtual display did not start";
    probe_ = open_probe(display_->name());
    ASSERT_NE(probe_, nullptr) << "the virtual display did not start";
  }
  void TearDown() override {
    if (terminal_ >= 0) close(terminal_);
    if (run_ > 0) {
      kill(run_, SIGTERM);
      wait_for(run_);
    }
    if (probe_ != nullptr) XCloseDisplay(probe_);
    display_.reset();
  }
  // The program under script, so that it has a terminal; what is written
  // to `terminal_` is typed at it.
  void start(const fs::path& folder) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string out = (folder / "terminal.captured").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // --foreground keeps the program in the terminal's foreground process
    // group: in a group of its own (timeout's default) its first read from
    // the terminal stops it with SIGTTIN whenever the shell that script
    // starts does not hand the terminal on (dash, the shell of a bare
    // environment).
    const std::string command = std::string("timeout --foreground 300 ") + OSTREL_BINARY + " job.os";
    std::vector<std::string> args = {"script", "-q", "-e", "-c", command, "/dev/null"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&run_, "script", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    terminal_ = fds[1];
  }
  void type(const std::string& text) {
    // A pause lets the dialog print its prompt before the answer comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(write(terminal_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The key is sent whatever xdotool's status says: on a display without
  // a window manager it complains that no window has the focus.
  static void key(unsigned long xid, const char* name) {
    wait_for(spawn({"xdotool", "key", "--window", std::to_string(xid), name}));
  }
  static std::string caption(unsigned long xid, const fs::path& scratch) {
    wait_for(spawn({"xdotool", "getwindowname", std::to_string(xid)}, scratch));
    return read_file(scratch);
  }

  std::unique_ptr<testing_support::VirtualDisplay> display_;
  pid_t run_ = 0;
  int terminal_ = -1;
  Display* probe_ = nullptr;
};

TEST_F(PredictPlotSession, KeysPageAndTheDialogsChangeTheSeMultiplierAndTheLayout) {
  e2e::TempFolder folder("pplot-x11");
  const std::string root = std::string(OSTREL_SOURCE_ROOT) + "/../examples/oats/";
  e2e::write_file(folder.path() / "oats.csv", read_file(root + "oats.csv"));
  e2e::write_file(folder.path() / "job.os",
                  read_file(root + "oats.os") + "PREDICT nitrogen variety !PLOT ^XAXIS nitrogen ^LAYOUT 1 1\n");
  const fs::path kept = fs::current_path() / "pplot_x11_session";
  fs::create_directories(kept);
  const fs::path scratch = folder.path() / "ids";
  // Cairo 1.16 keeps a block that a stroke on an X11 surface allocates
  // (see kit_x11_test.cpp); the program built with the leak check is told
  // to leave Cairo's own allocations alone.
  e2e::write_file(folder.path() / "lsan.supp", "leak:libcairo.so\n");
  const std::string saved_lsan = std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "";
  setenv("LSAN_OPTIONS", ("suppressions=" + (folder.path() / "lsan.supp").string()).c_str(), 1);
  start(folder.path());
  if (saved_lsan.empty()) unsetenv("LSAN_OPTIONS");
  else setenv("LSAN_OPTIONS", saved_lsan.c_str(), 1);

  // The residual plot comes first: Enter goes on to the predictions.
  const unsigned long residuals = wait_window("^Residuals vs fitted", 0, scratch);
  ASSERT_NE(residuals, 0u) << read_file(folder.path() / "terminal.captured");
  capture_drawn(probe_, residuals, kept / "0_residuals.ppm");
  key(residuals, "Return");

  // Three pages, one variety each.
  const std::string page1 = "^Predicted values plot: No  1, page  1 \\(of  3 pages\\)";
  const unsigned long first = wait_window(page1, 0, scratch);
  ASSERT_NE(first, 0u) << read_file(folder.path() / "terminal.captured");
  const std::vector<unsigned char> shot1 = capture_drawn(probe_, first, kept / "1_page1.ppm");
  key(first, "Return");
  const unsigned long second = wait_window("page  2 \\(of  3 pages\\)", 0, scratch);
  ASSERT_NE(second, 0u);
  const std::vector<unsigned char> shot2 = capture_drawn(probe_, second, kept / "2_page2.ppm");
  EXPECT_GT(differing(shot1, shot2), 0);  // another variety's predictions

  // Esc opens the menu; the SE multiplier becomes 2 and the page is drawn
  // again with longer SE bars.
  key(second, "Escape");
  type("set 1007 2\npress 1\n");
  const unsigned long again = wait_window("^Predicted values plot: No  1", second, scratch);
  ASSERT_NE(again, 0u) << read_file(folder.path() / "terminal.captured");
  EXPECT_EQ(caption(again, scratch).rfind("Predicted values plot: No  1, page  2 (of  3 pages)", 0), 0u);
  const std::vector<unsigned char> shot3 = capture_drawn(probe_, again, kept / "3_page2_se2.ppm");
  EXPECT_GT(differing(shot2, shot3), 0);

  // The arrangement dialog: three panels across one page.
  key(again, "Escape");
  type("press 1012\nset 1037 3\nset 1036 1\npress 1\npress 1\n");
  const unsigned long arranged = wait_window("^Predicted values plot: No  1", again, scratch);
  ASSERT_NE(arranged, 0u) << read_file(folder.path() / "terminal.captured");
  const std::vector<unsigned char> shot4 = capture_drawn(probe_, arranged, kept / "4_three_panels.ppm");
  // One page now: the caption has no page count.
  const std::string one_page = caption(arranged, scratch);
  EXPECT_EQ(one_page.rfind("Predicted values plot: No  1 ", 0), 0u) << one_page;
  EXPECT_EQ(one_page.find("page"), std::string::npos) << one_page;
  EXPECT_GT(differing(shot3, shot4), 0);

  // "q" ends the plots; the run finishes and writes its tables.
  key(arranged, "q");
  const int status = wait_for(run_);
  run_ = 0;
  EXPECT_EQ(status, 0) << read_file(folder.path() / "terminal.captured");
  const std::string terminal = read_file(folder.path() / "terminal.captured");
  EXPECT_NE(terminal.find("  1007 2.0000"), std::string::npos) << terminal;
  EXPECT_TRUE(fs::exists(folder.path() / "job.pvs"));
}

#endif

}  // namespace
}  // namespace ostrel::platform
