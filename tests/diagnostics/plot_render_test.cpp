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
#include "diagnostics/pplot.h"
#include "diagnostics/resplots.h"
#include "diagnostics/variogram.h"
#include "e2e/run_program.h"
#include "platform/kit.h"
#include "support/run_tables.h"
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

// The primitives of one kind ("axis", "line") in the recording: their two
// ends in window fractions (y up).
std::vector<std::array<double, 4>> recorded_segments(const std::string& want) {
  std::vector<std::array<double, 4>> out;
  std::istringstream in(platform::kit_recording_text());
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string window, kind, word;
    f >> window >> kind;
    if (window.empty() || window[0] != 'w' || kind != want) continue;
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

std::vector<std::array<double, 4>> recorded_axes() { return recorded_segments("axis"); }

bool overlap(const KitTextBox& a, const KitTextBox& b) {
  return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

struct PlotCase {
  const char* kind;
  const char* file;       // the page's suffix
  const char* own_title;  // what the title names after the job title
  std::function<void()> draw;
};

// On the page, and no two texts cover each other.
void expect_texts_apart(const std::vector<KitTextBox>& texts) {
  for (const KitTextBox& t : texts) {
    EXPECT_GE(t.x1, 0.0) << t.text;
    EXPECT_LE(t.x2, 1.0) << t.text;
    EXPECT_GE(t.y1, 0.0) << t.text;
    EXPECT_LE(t.y2, 1.0) << t.text;
  }
  for (std::size_t a = 0; a < texts.size(); ++a)
    for (std::size_t b = a + 1; b < texts.size(); ++b)
      EXPECT_FALSE(overlap(texts[a], texts[b])) << "\"" << texts[a].text << "\" and \"" << texts[b].text << "\"";
}

// One title: the job title, ": ", the plot's own title; the date apart.
void expect_one_title(const std::vector<KitTextBox>& texts, const std::string& own_title) {
  const std::string title = std::string(kJobTitle) + ": " + own_title;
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
}

// Every recorded axis has ink along its line; returns the axes.
std::vector<std::array<double, 4>> expect_inked_axes(const Page& page) {
  const std::vector<std::array<double, 4>> axes = recorded_axes();
  EXPECT_FALSE(axes.empty());
  for (const auto& a : axes) {
    int inked = 0;
    for (int k = 1; k < 20; ++k) {
      const double fx = a[0] + (a[2] - a[0]) * k / 20.0, fy = a[1] + (a[3] - a[1]) * k / 20.0;
      const int x = static_cast<int>(std::lround(fx * page.width)),
                y = static_cast<int>(std::lround((1 - fy) * page.height));
      bool near = false;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) near = near || page.dark(x + dx, y + dy);
      inked += near;
    }
    EXPECT_GE(inked, 18) << "axis " << a[0] << "," << a[1] << " " << a[2] << "," << a[3];
  }
  return axes;
}

// The dark pixels inside a text's box.
int ink_of(const Page& page, const KitTextBox& t) {
  int ink = 0;
  for (int y = static_cast<int>(t.y1 * page.height); y <= static_cast<int>(t.y2 * page.height); ++y)
    for (int x = static_cast<int>(t.x1 * page.width); x <= static_cast<int>(t.x2 * page.width); ++x)
      ink += page.dark(x, y);
  return ink;
}

void check_page(const PlotCase& c, const fs::path& folder) {
  SCOPED_TRACE(c.kind);
  const Page page = read_png(folder / (std::string("trial") + c.file + ".png"));
  ASSERT_EQ(page.width, 1024);
  ASSERT_EQ(page.height, 768);
  const std::vector<KitTextBox> texts = platform::kit_rendered_texts();
  ASSERT_FALSE(texts.empty());
  expect_texts_apart(texts);
  expect_one_title(texts, c.own_title);

  // Every axis: ink along its line, and numbered tick labels with ink.
  const std::vector<std::array<double, 4>> axes = expect_inked_axes(page);
  std::vector<int> labels(axes.size() + 1, 0);
  for (const KitTextBox& t : texts) {
    if (!t.tick_label) continue;
    ASSERT_GE(t.axis, 1);
    ASSERT_LE(t.axis, static_cast<int>(axes.size()));
    ++labels[static_cast<std::size_t>(t.axis)];
    EXPECT_NE(t.text.find_first_of("0123456789"), std::string::npos) << t.text;
    EXPECT_GT(ink_of(page, t), 3) << t.text;
  }
  for (std::size_t k = 1; k <= axes.size(); ++k) EXPECT_GE(labels[k], 2) << "axis " << k;
}

std::vector<double> test_field(int rows, int columns) {
  std::vector<double> y;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= columns; ++j) y.push_back(std::sin(0.9 * i) + 0.6 * std::cos(1.7 * j) + 0.08 * i * j - 1.2);
  return y;
}

// The variogram of a field's values on its grid.
GridVariogram field_variogram(const std::vector<double>& field, int rows, int columns) {
  GridVariogramArgs v;
  v.name = "ar1(row).ar1(col)";
  v.y = field;
  v.rows = rows;
  v.columns = columns;
  v.print = false;
  return s2dsvg(v);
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
  const GridVariogram g = field_variogram(field, rows, columns);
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
       [&] { plotvg(plots_, "Sn__1   ", "residuals", grid_surface(g, columns), graphics); }},
      // A random term's effects on the same grid: the plot label of term 5
      // and the title the report writer passes.
      {"variogram of a term's effects", "_VMT-5", "Variogram of row.col effects, term 5",
       [&] { plotvg(plots_, "  MT-5  ", "row.col effects", grid_surface(g, columns), graphics); }},
      {"field plot", "_S__1", "Field plot of residuals, section 1",
       [&] { plotres(plots_, "Sn__1   ", "residuals   ", field, columns, rows, kMissing, graphics); }},
      {"rows and columns", "_R__1", "Residuals by column and row, section 1",
       [&] { plotrc(plots_, "Sn__1   ", column_means, row_means, field, kMissing, graphics); }},
      {"histogram", "_HE_1_", "Histogram of residuals RvE_1_A",
       [&] { plothist(plots_, "RvE_1_A  ", counts, 22, -3.1, 2.9); }},
      {"semivariogram", "_VResidu", "Variogram of Residuals in Section  1",
       [&] { plotsvg(plots_, "Residuals in Section  1", sv, 4, 42.5f); }},
      {"residuals against fitted values", "_RvE_1", "Residuals vs fitted values",
       [&] { airesp(plots_, res1, fit1, 1, 60, kMissing, "_RvE_1"); }},
      {"four panels of residuals against fitted values", "_RvE_4", "Residuals vs fitted values",
       [&] { airesp(plots_, res4, fit4, 4, 60, kMissing, "_RvE_4"); }},
  };
  for (const PlotCase& c : cases) {
    c.draw();
    check_page(c, folder_.path());
    platform::kit_recording(true);  // the next plot's axes only
  }
}

// No drawn line passes through a text: points along each segment lie
// outside every text's box (boxes y down, segments y up).
void expect_lines_clear_of_texts(const std::vector<KitTextBox>& texts) {
  for (const auto& l : recorded_segments("line"))
    for (const KitTextBox& t : texts)
      for (int k = 0; k <= 8; ++k) {
        const double x = l[0] + (l[2] - l[0]) * k / 8.0, y = 1.0 - (l[1] + (l[3] - l[1]) * k / 8.0);
        EXPECT_FALSE(x > t.x1 && x < t.x2 && y > t.y1 && y < t.y2)
            << "\"" << t.text << "\" crossed by the line " << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
      }
}

// A job title of 86 characters over a field of 20 rows and 30 columns, as
// a field analyst writes it: each page shows the whole title, the scales'
// names whole and on the page, no text over another or over the drawing,
// and the largest semivariance in four significant digits.
TEST_F(RenderedPlots, LongTitleAndLargeFieldStayWholeAndApart) {
  const std::string job = "Variety trial of 25 varieties in a field of 20 rows and 30 columns, AR1 x AR1 residual";
  alpha.jobtitle = job;
  const int rows = 20, columns = 30;
  const std::vector<double> field = test_field(rows, columns);
  const GridVariogram g = field_variogram(field, rows, columns);
  ASSERT_TRUE(g.made);
  std::vector<double> res, fit;
  for (int i = 1; i <= rows * columns; ++i) {
    res.push_back(std::sin(1.3 * i) * 0.7);
    fit.push_back(5.0 + 0.004 * i);
  }
  bool graphics = true;
  const struct {
    const char* file;
    std::string title;
    std::vector<std::string> scale_names;
    std::function<void()> draw;
  } cases[] = {
      {"_V__1",
       "Variogram of residuals, section 1",
       {"Semivariance"},
       [&] { plotvg(plots_, "Sn__1   ", "residuals", grid_surface(g, columns), graphics); }},
      {"_S__1",
       "Field plot of residuals, section 1",
       {"Column", "Row"},
       [&] { plotres(plots_, "Sn__1   ", "residuals   ", field, columns, rows, kMissing, graphics); }},
      {"_RvE_1",
       "Residuals vs fitted values",
       {},
       [&] { airesp(plots_, res, fit, 1, rows * columns, kMissing, "_RvE_1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    platform::kit_recording(true);  // this plot's primitives only
    c.draw();
    const Page page = read_png(folder_.path() / (std::string("trial") + c.file + ".png"));
    ASSERT_EQ(page.width, 1024);
    const std::vector<KitTextBox> texts = platform::kit_rendered_texts();
    ASSERT_FALSE(texts.empty());
    expect_texts_apart(texts);
    const std::string title = job + ": " + c.title;
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const KitTextBox& t) { return t.text == title; }), 1)
        << title;
    for (const KitTextBox& t : texts) EXPECT_EQ(t.text.find("_RvE"), std::string::npos) << t.text;
    for (const std::string& name : c.scale_names) {
      const auto named = std::find_if(texts.begin(), texts.end(), [&](const KitTextBox& t) { return t.text == name; });
      ASSERT_NE(named, texts.end()) << name;
      EXPECT_GT(ink_of(page, *named), 10) << name;
    }
    if (std::string(c.file) == "_S__1") expect_lines_clear_of_texts(texts);
    if (std::string(c.file) == "_V__1") {
      // The corner label of the box's height: the largest cell of the
      // surface, rounded to four significant digits.
      double largest = 0;
      for (const auto& row : g.gamma)
        for (const double x : row) largest = std::max(largest, x);
      const auto corner = std::find_if(texts.begin(), texts.end(), [](const KitTextBox& t) {
        return !t.tick_label && t.text != "0" && t.text.find_first_not_of("0123456789.") == std::string::npos;
      });
      ASSERT_NE(corner, texts.end());
      std::string digits = corner->text;
      digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
      digits.erase(0, digits.find_first_not_of('0'));
      EXPECT_LE(digits.size(), 4u) << corner->text;
      EXPECT_NEAR(std::stod(corner->text), largest, 5e-4 * largest) << corner->text;
    }
  }
}

// A factor of the plot of predicted values, its levels numbered from 1 or
// at the given values.
PlotFactor plot_factor(const std::string& name, int32_t field, int32_t kind, const std::vector<double>& values,
                       const std::vector<std::string>& labels) {
  PlotFactor f;
  f.name = name;
  f.field = field;
  f.kind = kind;
  f.cell_values = values;
  f.data_values = values;
  f.labels = labels;
  return f;
}

// Statement 3 of the variety trial, drawn on one page: the factor x along
// the x axis, the two nitrogen rates as panels side by side.
PredictPlotInput variety_trial(PlotFactor x) {
  PredictPlotInput in;
  in.statement = 3;
  in.response_fields = {1};
  in.response_names = {"yield"};
  in.response_field = 1;
  in.field_names = {"", "yield", x.name, "nitrogen"};
  const int32_t levels = x.levels();
  in.factors = {std::move(x), plot_factor("nitrogen", 3, kLabelText, {1, 2}, {"0 cwt", "0.2 cwt"})};
  for (int32_t n = 1; n <= 2; ++n)
    for (int32_t v = 1; v <= levels; ++v) in.cells.push_back(PlotCell{70.0 + 8.0 * v + 15.0 * n, 4.5, {v, n}});
  in.options[28] = 2;  // x along the x axis
  in.options[29] = 3;  // nitrogen conditions the panels
  return in;
}

// The plot of predicted values as a reader sees it.  Its scales are the
// kit's axes, the y axis of each panel first, then its x axis: the first
// panel's y scale is numbered, the second panel shares it and has ticks
// only; both x axes, in the bottom row, carry the levels of x below the
// axis, left to right, centred on their positions.  Its one
// title is the page's name, as the menu's caption has it.  The level texts
// are the varieties' names (cut to the plot's label width), or the values
// of a numbered factor: in the decimals of their step when evenly spaced,
// else each as it reads (0.125 is not rounded to 0.1).
TEST_F(RenderedPlots, PredictionPlotHasLabelledAxesAndOneTitle) {
  const struct {
    const char* kind;
    PlotFactor x;
    std::vector<std::string> texts;
  } cases[] = {
      {"names",
       plot_factor("variety", 2, kLabelText, {1, 2, 3}, {"Victory", "Golden", "Marvel"}),
       {"Victory", "Golden", "Marvel"}},
      {"even values", plot_factor("rate", 2, kLabelNone, {0.0, 0.2, 0.4}, {"0", "0.2", "0.4"}), {"0.0", "0.2", "0.4"}},
      {"uneven values",
       plot_factor("rate", 2, kLabelNone, {0.0, 0.125, 0.5}, {"0", "0.125", "0.5"}),
       {"0", "0.125", "0.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    platform::kit_recording(true);  // this plot's axes only
    PredictPlotMemory memory;
    q7vprt(plots_, variety_trial(c.x), memory);
    const Page page = read_png(folder_.path() / "trialPV_3.png");
    ASSERT_EQ(page.width, 1024);
    ASSERT_EQ(page.height, 768);
    const std::vector<KitTextBox> texts = platform::kit_rendered_texts();
    ASSERT_FALSE(texts.empty());
    expect_texts_apart(texts);
    int titles = 0;
    for (const KitTextBox& t : texts) {
      titles += t.text.find("Predicted values") != std::string::npos;
      if (t.text.find("Predicted values") != std::string::npos) {
        EXPECT_EQ(t.text, "Predicted values plot: No  3");
      }
    }
    EXPECT_EQ(titles, 1);
    const std::vector<std::array<double, 4>> axes = expect_inked_axes(page);
    ASSERT_EQ(axes.size(), 4u);

    std::array<std::vector<KitTextBox>, 5> ticks;
    for (const KitTextBox& t : texts) {
      if (!t.tick_label) continue;
      ASSERT_GE(t.axis, 1);
      ASSERT_LE(t.axis, 4);
      EXPECT_GT(ink_of(page, t), 3) << t.text;
      ticks[static_cast<std::size_t>(t.axis)].push_back(t);
    }
    // The first y scale: numbers rising up the page, left of the axis.
    ASSERT_GE(ticks[1].size(), 2u);
    for (std::size_t k = 0; k < ticks[1].size(); ++k) {
      const KitTextBox& t = ticks[1][k];
      EXPECT_EQ(t.text.find_first_not_of("0123456789.-"), std::string::npos) << t.text;
      EXPECT_LT(t.x2, axes[0][0]) << t.text;
      if (k > 0) {
        EXPECT_GT(std::stod(t.text), std::stod(ticks[1][k - 1].text));
        EXPECT_LT(t.y2, ticks[1][k - 1].y1) << t.text;
      }
    }
    EXPECT_TRUE(ticks[3].empty());
    for (const std::size_t a : {2u, 4u}) {
      SCOPED_TRACE(a);
      ASSERT_EQ(ticks[a].size(), c.texts.size());
      for (std::size_t k = 0; k < c.texts.size(); ++k) {
        const KitTextBox& t = ticks[a][k];
        EXPECT_FALSE(t.text.empty());
        if (c.x.kind == kLabelText) {
          EXPECT_EQ(c.texts[k].rfind(t.text, 0), 0u) << t.text;
        } else {
          EXPECT_EQ(t.text, c.texts[k]);
        }
        EXPECT_GT(t.y1, 1.0 - axes[a - 1][1]) << t.text;
        EXPECT_GT(t.x1, axes[a - 1][0]) << t.text;
        EXPECT_LT(t.x2, axes[a - 1][2]) << t.text;
      }
      // Centred on the levels' positions: the gaps between the centres
      // in the ratio of the gaps between the positions.
      const std::vector<double>& at = c.x.cell_values;
      const auto centre = [&](std::size_t k) { return (ticks[a][k].x1 + ticks[a][k].x2) / 2.0; };
      EXPECT_GT(centre(1) - centre(0), 0.05);
      EXPECT_NEAR((centre(2) - centre(1)) / (centre(1) - centre(0)), (at[2] - at[1]) / (at[1] - at[0]), 0.03);
    }
  }
}

}  // namespace
}  // namespace ostrel
