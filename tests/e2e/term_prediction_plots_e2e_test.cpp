// The plots of a fit with a random term on the field (row.col with an AR1 x
// AR1 structure) and a PREDICT statement with "!PLOT", run without a
// display:
//  - HP-GL pages ("-H1"), whose texts stand in the file as plain labels:
//    the term's variogram and field plot are titled after the term's
//    effects (they used to name the term alone, as if it were the
//    field), one title each; the plot of predicted values has its page
//    name for its one title.
//  - BMP pages ("-H6", 24-bit rows bottom up, read here byte by byte): the
//    plot of predicted values has ink in its axes' margins (tick marks and
//    their labels left of and below the panel) and no line of ink across
//    its panel (its y ticks used to be drawn as lines over the whole
//    panel).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/hpgl_labels.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kJobTitle = "Field trial with a spatial random term on rows and columns";

// Runs the job without a display, its pages written by the hardcopy
// option given.
ProgramRun run_term_job(const std::string& hardcopy, const fs::path& folder) {
  unsetenv("DISPLAY");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "field_ar";
  fs::copy(source / "field_ar.csv", folder / "field_ar.csv");
  write_file(folder / "term.os", kJobTitle +
                                     "\n row !I 10\n col !I 12\n trt !A\n yield\n"
                                     "field_ar.csv !SKIP 1 !MAXIT 30\n"
                                     "yield ~ mu trt !r row.col\n"
                                     "1 1 1\n0 0 IDEN\n"
                                     "row.col 2\n10 row AR1V 0.5 1\n12 col AR1 0.5\n"
                                     "PREDICT trt !PLOT\n");
  return run_ostrel({hardcopy, "term.os"}, folder);
}

TEST(TermAndPredictionPlotsE2e, EachPageHasOneTitleNamingWhatItShows) {
  TempFolder folder("term-plots");
  const ProgramRun run = run_term_job("-H1", folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  // The term is the fifth of the run's term list, hence its plot label
  // "MT-5" and "term 5" (the page names are those of this run); one
  // PREDICT statement on one page gives the suffix "PV_1".
  const struct {
    const char* file;
    std::string title;
  } pages[] = {
      {"term_VMT-5.pgl", kJobTitle + ": Variogram of row.col effects, term 5"},
      {"term_SMT-5.pgl", kJobTitle + ": Field plot of row.col effects, term 5"},
      {"termPV_1.pgl", "Predicted values plot: No  1"},
  };
  for (const auto& p : pages) {
    const std::vector<std::string> texts = hpgl_labels(read_file(folder.path() / p.file));
    ASSERT_FALSE(texts.empty()) << p.file;
    int titles = 0, exact = 0;
    for (const std::string& t : texts) {
      titles += t.find(kJobTitle) != std::string::npos || t.find("Predicted values plot") != std::string::npos;
      exact += t == p.title;
    }
    EXPECT_EQ(titles, 1) << p.file;
    EXPECT_EQ(exact, 1) << p.file << ": " << texts.front();
  }
}

// A 24-bit BMP page: 54 header bytes, rows bottom up, each padded to a
// multiple of 4 bytes.
struct Bitmap {
  int width = 0, height = 0;
  std::string bytes;
  static uint32_t word(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
  }
  explicit Bitmap(std::string b) : bytes(std::move(b)) {
    if (bytes.size() < 54 || bytes.substr(0, 2) != "BM") return;
    width = static_cast<int>(word(bytes, 18));
    height = static_cast<int>(word(bytes, 22));
    if (bytes.size() < 54 + static_cast<std::size_t>(row_bytes()) * static_cast<std::size_t>(height))
      width = height = 0;
  }
  int row_bytes() const { return (3 * width + 3) / 4 * 4; }
  // Dark at fractions (fx from the left, fy from the top) of the page.
  bool dark_at(int x, int y) const {
    const std::size_t at = 54 + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(row_bytes()) +
                           3 * static_cast<std::size_t>(x);
    int sum = 0;
    for (int c = 0; c < 3; ++c) sum += static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(c)]);
    return sum < 3 * 160;
  }
  // Dark pixels in the box of page fractions (from the left, from the top).
  int ink(double fx1, double fy1, double fx2, double fy2) const {
    int n = 0;
    for (int y = static_cast<int>(fy1 * height); y < static_cast<int>(fy2 * height); ++y)
      for (int x = static_cast<int>(fx1 * width); x < static_cast<int>(fx2 * width); ++x) n += dark_at(x, y);
    return n;
  }
};

TEST(TermAndPredictionPlotsE2e, PredictionPlotHasScalesInItsMarginsAndAClearPanel) {
  TempFolder folder("term-plots-bmp");
  const ProgramRun run = run_term_job("-H6", folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const Bitmap page(read_file(folder.path() / "termPV_1.bmp"));
  ASSERT_EQ(page.width, 1024) << run.out;
  ASSERT_EQ(page.height, 768);
  // One panel without conditioning factors: its frame (the graph area)
  // runs from 0.075 to 0.99 across the page and from 0.1 to 0.91 up it
  // (0.9 to 0.09 from the top), the y title stands at 0.015 across, the x
  // title at 0.03 up (0.97 from the top).  Found in the page of this run:
  // the columns and rows of the page inked over half their length.
  // The y scale's numbers: between the y title and the axis.
  EXPECT_GT(page.ink(0.035, 0.15, 0.07, 0.85), 100);
  // The x scale's tick marks and level names: below the axis, above the
  // x title.
  EXPECT_GT(page.ink(0.1, 0.905, 0.9, 0.945), 100);
  // No row of the panel's inside is inked across most of its width.
  int widest = 0;
  for (int y = static_cast<int>(0.1 * 768); y < static_cast<int>(0.89 * 768); ++y) {
    int dark = 0;
    for (int x = static_cast<int>(0.085 * 1024); x < static_cast<int>(0.915 * 1024); ++x) dark += page.dark_at(x, y);
    widest = std::max(widest, dark);
  }
  EXPECT_LT(widest, static_cast<int>(0.5 * 0.83 * 1024)) << "a line across the panel";
}

}  // namespace
}  // namespace ostrel::e2e
