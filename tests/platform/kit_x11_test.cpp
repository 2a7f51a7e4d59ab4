// The kit's X11 windows under a virtual display (Debian xvfb and xdotool;
// skipped when they are not installed): a window is found by its caption,
// its drawing is painted again after it was hidden and shown (the pixel
// under the drawn line is read back from the server), and a key sent to
// it comes back as a key message.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "support/virtual_display.h"
#include "platform/kit.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "platform/x11_probe.h"
#define KIT_TEST_X11 1
#endif

// Cairo 1.16 keeps one block that a stroke on an X11 surface allocates
// even after its display device is finished and the display closed; it
// is Cairo's own, so the leak check leaves allocations under cairo_stroke
// alone in this test program.  Cairo is built without frame pointers, so
// allocations are traced by the slow unwinder to see that caller.
extern "C" const char* __lsan_default_suppressions() { return "leak:cairo_stroke\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

using e2e::spawn;
using e2e::wait_for;

#ifdef KIT_TEST_X11
class KitX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xvfb or xdotool missing";
    display_ = std::make_unique<testing_support::VirtualDisplay>();
    ASSERT_TRUE(display_->ready()) << "the virtual display did not start";
    probe_ = open_probe(display_->name());
    ASSERT_NE(probe_, nullptr) << "the virtual display did not start";
    kit_reset();
  }
  void TearDown() override {
    kit_reset();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    display_.reset();
  }
  // Waits for a message of the kind, taking the others as they come.
  static KitMessage wait_kind(int want) {
    for (int i = 0; i < 50; ++i) {
      int kind = 0;
      KitMessage m;
      wmessage(kind, m);
      if (kind == want) return m;
    }
    return {};
  }
  std::unique_ptr<testing_support::VirtualDisplay> display_;
  Display* probe_ = nullptr;
};

TEST_F(KitX11, WindowFoundByCaptionRepaintsOnExposeAndTakesAKey) {
  windowopen2(39);
  ASSERT_EQ(infoerror(1), kErrorNone);
  ASSERT_TRUE(kit_has_display());
  const std::string caption = "ostrel kit test " + std::to_string(getpid());
  int child = 0;
  windowopenchild2(child, 1, caption);
  igrpalettehls(20, 0, 50, 100);
  igrlinewidth(10, 10, 10);
  igrcolourn(20);
  igrjoin(0.1, 0.5, 0.9, 0.5);
  wait_kind(kMessageExpose);  // the first showing

  // Found by its caption; hidden and shown again, it is repainted.
  e2e::TempFolder dir("x11");
  const fs::path ids = dir.path() / "ids";
  ASSERT_EQ(wait_for(spawn({"xdotool", "search", "--sync", "--name", caption}, ids)), 0);
  const unsigned long xid = std::stoul(e2e::read_file(ids));
  ASSERT_EQ(wait_for(spawn(
                {"xdotool", "windowunmap", "--sync", std::to_string(xid), "windowmap", "--sync", std::to_string(xid)})),
            0);
  EXPECT_EQ(wait_kind(kMessageExpose).window, child);
  XImage* image = XGetImage(probe_, xid, 400, 300, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xffffff, 0xff0000u);  // the red line at mid-height
  XDestroyImage(image);

  // A scripted key comes back as its character code.
  ASSERT_EQ(wait_for(spawn({"xdotool", "key", "--window", std::to_string(xid), "q"})), 0);
  const KitMessage key = wait_kind(kMessageKey);
  EXPECT_EQ(key.value, 'q');
  EXPECT_EQ(key.window, child);
  windowclosechild(child);
}

TEST_F(KitX11, HiddenModeOpensNoDisplay) {
  windowopen2(kWindowHidden);
  EXPECT_FALSE(kit_has_display());
  int child = 0;
  windowopenchild2(child, kWindowHidden, "hidden");
  int kind = 0;
  KitMessage m;
  wmessage(kind, m);  // nothing can come: a close request, at once
  EXPECT_EQ(kind, kMessageClose);
}
#endif

}  // namespace
}  // namespace ostrel::platform
