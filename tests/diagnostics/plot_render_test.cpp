// The diagnostic plots as a reader sees them: each kind is written as a
// PNG page and checked by properties of the image, not by its pixels.
//  - The texts the kit rendered (their ink boxes, measured by Cairo while
//    drawing) lie on the page and no two of them overlap.
//  - The page has one title: the job title and the plot's own title joined
//    by ": " (a 60-character job title used to run straight into the plot's
//    title), naming what is plotted (residuals, not a variance structure);
//    the date stands apart from it.
//  - Every axis has a drawn line (dark pixels along it in the PNG) and at
//    least two numbered tick labels, each with ink inside its box.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/plot_recording.h"
#include "diagnostics/resplots.h"
#include "diagnostics/variogram.h"
#include "e2e/run_program.h"
#include "platform/kit.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using platform::KitTextBox;

// Exactly 60 characters: no run of three blanks to end the title head.
constexpr const char* kJobTitle = "Field trial of 10 x 12 plots in 6 blocks, rows and columns 2";

// The recording kit of the plot tests, here writing PNG pages into a
// temporary folder.
class RenderedPlots : public plot_testing::RecordedKit {
 protected:
  void SetUp() override {
    RecordedKit::SetUp();
    platform::igrhardcopyselect(1, 6);
    platform::igrhardcopyoptions(26, 3);
    facode.graphics_device = 21;
    facode.hardcopy_counter = 1;
    alpha.jobtitle = kJobTitle;
    alpha.runstamp = "16 Dec 2026 22:48:00 UT";
    alpha.outname = (folder_.path() / "trial").string();
    alpha.devicecodes = std::string("pglps pl3pl4pl5bmppicdxfcgmwpmwmfhgl") + std::string(24, ' ') + "pngeps";
  }
  e2e::TempFolder folder_{"plot-render"};
};

// The PNG page: pixels as 0x00RRGGBB words.
struct Page {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool dark(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
    return ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) < 3 * 160;
  }
};

Page read_png(const fs::path& path) {
  Page page;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    page.width = cairo_image_surface_get_width(s);
    page.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        uint32_t p = 0;
        std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
        page.pixels.push_back(p & 0xffffff);
      }
  }
  cairo_surface_destroy(s);
  return page;
}

// The axes of the recording: their ends in window fractions (y up).
std::vector<std::array<double, 4>> recorded_axes() {
  std::vector<std::array<double, 4>> out;
  std::istringstream in(platform::kit_recording_text());
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string window, kind, word;
    f >> window >> kind;
    if (window.empty() || window[0] != 'w' || kind != "axis") continue;
    std::vector<double> xy;
    while (f >> word)
      if (word.find(',') != std::string::npos && word.find('=') == std::string::npos && word[0] != '"') {
        xy.push_back(std::stod(word.substr(0, word.find(','))));
        xy.push_back(std::stod(word.substr(word.find(',') + 1)));
      }
    if (xy.size() == 4) out.push_back({xy[0], xy[1], xy[2], xy[3]});
  }
  return out;
}

bool overlap(const KitTextBox& a, const KitTextBox& b) {
  return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

struct PlotCase {
  const char* kind;
  const char* file;        // the page's suffix
  const char* own_title;   // what the title names after the job title
  std::function<void()> draw;
};

void check_page(const PlotCase& c, const fs::path& folder) {
  SCOPED_TRACE(c.kind);
  const Page page = read_png(folder / (std::string("trial") + c.file + ".png"));
  ASSERT_EQ(page.width, 1024);
  ASSERT_EQ(page.height, 768);
  const std::vector<KitTextBox> texts = platform::kit_rendered_texts();
  ASSERT_FALSE(texts.empty());

  // On the page, and no two texts cover each other.
  for (const KitTextBox& t : texts) {
    EXPECT_GE(t.x1, 0.0) << t.text;
    EXPECT_LE(t.x2, 1.0) << t.text;
    EXPECT_GE(t.y1, 0.0) << t.text;
    EXPECT_LE(t.y2, 1.0) << t.text;
  }
  for (std::size_t a = 0; a < texts.size(); ++a)
    for (std::size_t b = a + 1; b < texts.size(); ++b)
      EXPECT_FALSE(overlap(texts[a], texts[b])) << "\"" << texts[a].text << "\" and \"" << texts[b].text << "\"";

  // One title: the job title, ": ", the plot's own title; the date apart.
  const std::string title = std::string(kJobTitle) + ": " + c.own_title;
  int titles = 0, dates = 0;
  for (const KitTextBox& t : texts) {
    titles += t.text.rfind(title, 0) == 0;
    dates += t.text.find("16 Dec") != std::string::npos;
    if (t.text.find("16 Dec") != std::string::npos) {
      EXPECT_EQ(t.text.rfind("16 Dec", 0), 0u) << t.text;
    }
  }
  EXPECT_EQ(titles, 1) << title;
  EXPECT_LE(dates, 1);

  // Every axis: ink along its line, and numbered tick labels with ink.
  const std::vector<std::array<double, 4>> axes = recorded_axes();
  EXPECT_FALSE(axes.empty());
  for (const auto& a : axes) {
    int inked = 0;
    for (int k = 1; k < 20; ++k) {
      const double fx = a[0] + (a[2] - a[0]) * k / 20.0, fy = a[1] + (a[3] - a[1]) * k / 20.0;
      const int x = static_cast<int>(std::lround(fx * page.width)), y = static_cast<int>(std::lround((1 - fy) * page.height));
      bool near = false;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) near = near || page.dark(x + dx, y + dy);
      inked += near;
    }
    EXPECT_GE(inked, 18) << "axis " << a[0] << "," << a[1] << " " << a[2] << "," << a[3];
  }
  std::vector<int> labels(axes.size() + 1, 0);
  for (const KitTextBox& t : texts) {
    if (!t.tick_label) continue;
    ASSERT_GE(t.axis, 1);
    ASSERT_LE(t.axis, static_cast<int>(axes.size()));
    ++labels[static_cast<std::size_t>(t.axis)];
    EXPECT_NE(t.text.find_first_of("0123456789"), std::string::npos) << t.text;
    int ink = 0;
    for (int y = static_cast<int>(t.y1 * page.height); y <= static_cast<int>(t.y2 * page.height); ++y)
      for (int x = static_cast<int>(t.x1 * page.width); x <= static_cast<int>(t.x2 * page.width); ++x)
        ink += page.dark(x, y);
    EXPECT_GT(ink, 3) << t.text;
  }
  for (std::size_t k = 1; k <= axes.size(); ++k) EXPECT_GE(labels[k], 2) << "axis " << k;
}

std::vector<double> test_field(int rows, int columns) {
  std::vector<double> y;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= columns; ++j) y.push_back(std::sin(0.9 * i) + 0.6 * std::cos(1.7 * j) + 0.08 * i * j - 1.2);
  return y;
}

TEST_F(RenderedPlots, EachKindHasAxesTicksAndOneTitleWithoutOverlaps) {
  const int rows = 10, columns = 12;
  const std::vector<double> field = test_field(rows, columns);
  std::vector<double> row_means(rows), column_means(columns);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      row_means[i] += field[i * columns + j] / columns;
      column_means[j] += field[i * columns + j] / rows;
    }
  GridVariogramArgs v;
  v.name = "ar1(row).ar1(col)";
  v.y = field;
  v.rows = rows;
  v.columns = columns;
  v.print = false;
  const GridVariogram g = s2dsvg(v);
  ASSERT_TRUE(g.made);

  std::array<std::array<double, 13>, 8> sv{};
  for (int l = 0; l < 4; ++l)
    for (int d = 0; d < 13; ++d) sv[l][d] = (1.0 - std::exp(-0.3 * (d + 1))) * (0.8 + 0.15 * l);
  const std::vector<int64_t> counts = {1, 3, 6, 11, 17, 22, 19, 14, 9, 5, 2, 1};
  std::vector<double> res1, fit1, res4, fit4;
  for (int i = 1; i <= 60; ++i) {
    res1.push_back(std::sin(1.3 * i) * 2.5);
    fit1.push_back(40.0 + 0.7 * i);
    for (int s = 1; s <= 4; ++s) {
      res4.push_back(std::cos(0.7 * i + s) * s);
      fit4.push_back(10.0 * s + 0.3 * i);
    }
  }
  bool graphics = true;
  const PlotCase cases[] = {
      {"variogram", "_V__1", "Variogram of residuals, section 1",
       [&] { plotvg("Sn__1   ", "residuals", grid_surface(g, columns), graphics); }},
      {"field plot", "_S__1", "Field plot of residuals, section 1",
       [&] { plotres("Sn__1   ", "residuals   ", field, columns, rows, kMissing, graphics); }},
      {"rows and columns", "_R__1", "Residuals by column and row, section 1",
       [&] { plotrc("Sn__1   ", column_means, row_means, field, kMissing, graphics); }},
      {"histogram", "_HE_1_", "Histogram of residuals RvE_1_A",
       [&] { plothist("RvE_1_A  ", counts, 22, -3.1, 2.9); }},
      {"semivariogram", "_VResidu", "Variogram of Residuals in Section  1",
       [&] { plotsvg("Residuals in Section  1", sv, 4, 42.5f); }},
      {"residuals against fitted values", "_RvE_1", "Residuals vs fitted values _RvE_1",
       [&] { airesp(res1, fit1, 1, 60, kMissing, "_RvE_1"); }},
      {"four panels of residuals against fitted values", "_RvE_4", "Residuals vs fitted values _RvE_4",
       [&] { airesp(res4, fit4, 4, 60, kMissing, "_RvE_4"); }},
  };
  for (const PlotCase& c : cases) {
    c.draw();
    check_page(c, folder_.path());
    platform::kit_recording(true);  // the next plot's axes only
  }
}

}  // namespace
}  // namespace ostrel
