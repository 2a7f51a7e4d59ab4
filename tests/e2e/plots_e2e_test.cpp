// The plots of a run: a hardcopy-only run of the 10 x 12 field trial with
// every diagnostic plot selected ("!DIS 15") and a data trellis request
// writes one page per plot under the documented names (output base name
// and plot suffix), as EPS by default and as PNG with device 21, and never
// waits; under a virtual display (Debian xvfb, skipped when missing) a
// run with graphics on draws its windows and finishes without a key.
// The reference images in refs/plots are 1-bit copies of the PNG pages of
// such a run (make_refs.py), kept for a person to look at.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "support/virtual_display.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPages = {"_V__1", "_S__1", "_R__1", "_HE_1_", "_RvE_1", "_XYG_a"};

// The field trial with every plot asked for, as job "plots.os".
void field_job(const fs::path& folder) {
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "field_ar";
  fs::copy(source / "field_ar.csv", folder / "field_ar.csv");
  write_file(folder / "plots.os",
             "Field trial of 10 x 12 plots: ar1(row).ar1(col) residual\n"
             " row !I 10\n col !I 12\n trt !A\n yield\n"
             "field_ar.csv !SKIP 1 !EXTRA 4 !DIS 15 !X col !Y yield !G row\n"
             "yield ~ mu trt\n"
             "residual ar1(row).ar1(col)\n");
}

TEST(PlotsE2e, HardcopyOnlyRunsWriteEveryPageUnderItsName) {
  unsetenv("DISPLAY");
  struct Case {
    const char* options;
    const char* extension;
    std::string magic;
  };
  const Case cases[] = {{"-H", "eps", "%!PS-Adobe-3.0 EPSF"}, {"-H21", "png", "\x89PNG\r\n\x1a\n"}};
  for (const Case& c : cases) {
    TempFolder folder("plots");
    field_job(folder.path());
    const ProgramRun run = run_ostrel({c.options, "plots.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 0) << c.options;
    EXPECT_EQ(run.out.find(" Graphics screen requested"), std::string::npos) << c.options;
    for (const std::string& page : kPages) {
      const std::string bytes = read_file(folder.path() / ("plots" + page + "." + c.extension));
      EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << page << "." << c.extension;
      if (std::string(c.extension) == "png" && bytes.size() > 24) {
        // IHDR: a page of 1024 x 768 pixels.
        const auto word = [&](std::size_t at) {
          return (unsigned(static_cast<unsigned char>(bytes[at])) << 24) |
                 (unsigned(static_cast<unsigned char>(bytes[at + 1])) << 16) |
                 (unsigned(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                 unsigned(static_cast<unsigned char>(bytes[at + 3]));
        };
        EXPECT_EQ(word(16), 1024u) << page;
        EXPECT_EQ(word(20), 768u) << page;
      }
    }
    // The trellis request also leaves its lines in the residual-statistics file.
    EXPECT_NE(read_file(folder.path() / "plots.res").find("Y=yield          X=col            G=row"),
              std::string::npos);
  }
}

// "-N" switches graphics off: no pages, display or not (a run without a
// display and without "-N" writes its pages as files: batch_plots_e2e_test).
TEST(PlotsE2e, GraphicsOffWritesNoPages) {
  unsetenv("DISPLAY");
  for (const char* options : {"-N"}) {
    TempFolder folder("plots");
    field_job(folder.path());
    const ProgramRun run = run_ostrel({options, "plots.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 0) << options;
    for (const auto& e : fs::directory_iterator(folder.path()))
      EXPECT_NE(e.path().extension(), ".eps") << options << " " << e.path();
  }
}

TEST(PlotsE2e, UnderAVirtualDisplayARunDrawsAndDoesNotWait) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "xvfb missing";
  int status = -1;
  TempFolder folder("plots-x11");
  {
    const testing_support::VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "the virtual display did not start";
    field_job(folder.path());
    // A hang ends at the time limit with status 124.
    status = wait_for(
        spawn({"timeout", "300", OSTREL_BINARY, "-X", "plots.os"}, folder.path() / "stdout.captured", folder.path()));
  }
  EXPECT_EQ(status, 0);
  const std::string out = read_file(folder.path() / "stdout.captured");
  EXPECT_NE(out.find(" Graphics screen requested"), std::string::npos);
  EXPECT_EQ(out.find("Graphics screen not available"), std::string::npos);
  // With a screen the pages are written too.
  for (const std::string& page : kPages) EXPECT_TRUE(fs::exists(folder.path() / ("plots" + page + ".eps"))) << page;
}

}  // namespace
}  // namespace ostrel::e2e
