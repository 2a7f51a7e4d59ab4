// The plot of predicted values: roles and panel grids, labels, the raw
// data of the cells, the drawing of pages (kit recordings), the hardcopy
// pages and their names, and a session driven by the kit's event file
// through the menu and its dialogs.
//
// Expected grids, page counts, labels and names are the documented worked
// examples and rules, done by hand; the standard-error bars are checked
// against value -+ multiplier x SE mapped through the panel geometry by
// hand (viewport, graph area, y limits widened by 5 %).
#include "diagnostics/pplot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/plotio.h"
#include "diagnostics/pplot_data.h"
#include "diagnostics/pplot_files.h"
#include "diagnostics/pplot_labels.h"
#include "diagnostics/pplot_layout.h"
#include "diagnostics/pplot_menu.h"
#include "diagnostics/pplot_page.h"
#include "e2e/run_program.h"
#include "platform/kit.h"
#include "platform/kit_dialog.h"
#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace platform;

PlotFactor factor(const std::string& name, int32_t field, int32_t levels, int32_t kind = kLabelText,
                  bool covariate = false) {
  PlotFactor f;
  f.name = name;
  f.field = field;
  f.kind = kind;
  f.covariate = covariate;
  for (int32_t k = 1; k <= levels; ++k) {
    f.cell_values.push_back(k);
    f.data_values.push_back(k);
    f.labels.push_back(name + std::to_string(k));
  }
  return f;
}

// Every combination of the factors' levels, the first factor fastest; the
// value and SE of cell t are 10 + t and 0.5 + 0.1 t.
void cross_cells(PredictPlotInput& in) {
  std::vector<int32_t> level(in.factors.size(), 1);
  for (int32_t t = 0;; ++t) {
    in.cells.push_back(PlotCell{10.0 + t, 0.5 + 0.1 * t, level});
    std::size_t i = 0;
    for (; i < level.size(); ++i) {
      if (++level[i] <= in.factors[i].levels()) break;
      level[i] = 1;
    }
    if (i == level.size()) break;
  }
}

PredictPlotInput input_of(std::vector<PlotFactor> factors) {
  PredictPlotInput in;
  in.factors = std::move(factors);
  in.response_fields = {1};
  in.response_names = {"yield"};
  in.response_field = 1;
  in.field_names = {"", "yield"};
  for (const PlotFactor& f : in.factors) {
    if (static_cast<std::size_t>(f.field) >= in.field_names.size())
      in.field_names.resize(static_cast<std::size_t>(f.field) + 1);
    in.field_names[static_cast<std::size_t>(f.field)] = f.name;
  }
  cross_cells(in);
  return in;
}

struct Laid {
  PlotState s;
  std::array<int32_t, 4> layN{0, 1, 1, 1};
};

void lay_out(Laid& l, const PredictPlotInput& in) {
  l.s.in = &in;
  l.s.layN = &l.layN;
  q7vprtsub(l.s);
}

std::vector<std::string> names_of_columns(const PlotState& s, std::size_t first) {
  std::vector<std::string> n;
  for (std::size_t c = first; c < s.xgc.size(); ++c)
    n.push_back(s.in->factors[static_cast<std::size_t>(s.xgc[c].slot - 1)].name);
  return n;
}

TEST(PredictPlotLayout, AutomaticRolesGridsAndPages) {
  struct Case {
    const char* what;
    std::vector<int32_t> levels;  // factors A, B, C, ... in statement order
    std::string x;
    std::vector<std::string> conditioning;  // after the reordering
    int32_t rows, columns, pages, blank, extra, every;
  };
  const Case cases[] = {
      // x = B (most levels); rows from C: subsets ratios 1/6, 1/2, 1/3, 1.
      {"3, 5, 2", {3, 5, 2}, "B", {"A", "C"}, 2, 3, 1, 0, 0, 0},
      // {5, 2} fills a page of 10; D pages; rows from the 2-level factor.
      {"8; 5, 7, 2", {8, 5, 7, 2}, "A", {"B", "D", "C"}, 2, 5, 7, 0, 0, 0},
      // The factor with more levels takes the x axis.
      {"3; 20", {3, 20}, "B", {"A"}, 1, 3, 1, 0, 0, 0},
      // 20 panels of one factor: pages of 11 with 2 extra blanks every 2.
      {"30; 20", {30, 20}, "A", {"B"}, 3, 4, 2, 1, 2, 2},
      {"16; 15", {16, 15}, "A", {"B"}, 4, 4, 1, 1, 0, 0},
      {"13; 12", {13, 12}, "A", {"B"}, 3, 4, 1, 0, 0, 0},
      {"13; 10", {13, 10}, "A", {"B"}, 4, 3, 1, 2, 0, 0},
      {"13; 7", {13, 7}, "A", {"B"}, 2, 4, 1, 1, 0, 0},
      {"13; 2", {13, 2}, "A", {"B"}, 1, 2, 1, 0, 0, 0},
      {"one factor", {4}, "A", {}, 1, 1, 1, 0, 0, 0},
      // Equal levels: the first keeps the x axis.
      {"4, 4", {4, 4}, "A", {"B"}, 1, 4, 1, 0, 0, 0},
      // 2 x 2 panels: one row of four (ratio 0.25 beats 0.5).
      {"5; 2, 2", {5, 2, 2}, "A", {"B", "C"}, 1, 4, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<PlotFactor> f;
    for (std::size_t i = 0; i < c.levels.size(); ++i)
      f.push_back(factor(std::string(1, static_cast<char>('A' + i)), static_cast<int32_t>(i + 2), c.levels[i]));
    const PredictPlotInput in = input_of(f);
    Laid l;
    lay_out(l, in);
    EXPECT_EQ(names_of_columns(l.s, 0).front(), c.x) << c.what;
    EXPECT_EQ(names_of_columns(l.s, 1), c.conditioning) << c.what;
    EXPECT_EQ(l.layN[1], c.rows) << c.what;
    EXPECT_EQ(l.layN[2], c.columns) << c.what;
    EXPECT_EQ(l.layN[3], c.pages) << c.what;
    EXPECT_EQ(l.s.blankPanels, c.blank) << c.what;
    EXPECT_EQ(l.s.extraBlanks, c.extra) << c.what;
    EXPECT_EQ(l.s.extraEvery, c.every) << c.what;
  }
}

// The "30; 20" case of the table: the split pages hold panels 1-11 and
// 12-20.
TEST(PredictPlotLayout, SplitPagesHoldTheirPanels) {
  const PredictPlotInput in = input_of({factor("A", 2, 30), factor("B", 3, 20)});
  Laid l;
  lay_out(l, in);
  EXPECT_EQ(page_span(l.s, 1).first_panel, 1);
  EXPECT_EQ(page_span(l.s, 1).count, 11);
  EXPECT_EQ(page_span(l.s, 2).first_panel, 12);
  EXPECT_EQ(page_span(l.s, 2).count, 9);  // 12 positions, 1 blank, 2 extra blanks
}

TEST(PredictPlotLayout, CovariateTakesTheXAxisAndLayoutGivenKeepsRowsAndColumns) {
  PredictPlotInput in = input_of({factor("A", 2, 6), factor("dose", 3, 3, kLabelNone, true)});
  Laid l;
  lay_out(l, in);
  EXPECT_EQ(names_of_columns(l.s, 0).front(), "dose");
  // LAYOUT 2 x 3 with one blank panel: 5 panels a page, 12 panels on 3 pages.
  PredictPlotInput in2 = input_of({factor("A", 2, 13), factor("B", 3, 12)});
  Laid g;
  g.layN = {0, 2, 3, 0};
  g.s.layoutGiven = true;
  g.s.blankPanels = 1;
  lay_out(g, in2);
  EXPECT_EQ(g.layN[1], 2);
  EXPECT_EQ(g.layN[2], 3);
  EXPECT_EQ(g.layN[3], 3);
}

TEST(PredictPlotLayout, GrabcombListsSelectedThenOthers) {
  std::vector<int32_t> list;
  int32_t count = -1;
  grabcomb(4, 0b1010, list, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list, (std::vector<int32_t>{2, 4, 1, 3}));
  grabcomb(0, 7, list, count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(list.empty());
}

TEST(PredictPlotLabels, ValueTextsDataLabelsAndIntegerRanks) {
  EXPECT_EQ(value_label(3.0004, 16), "3");
  EXPECT_EQ(value_label(1.5, 16), "1.5000");
  EXPECT_EQ(value_label(2.25, 16), "2.2500");
  std::string label;
  packlabel(label, "A", true);
  packlabel(label, "  1.250000", false);
  packlabel(label, "10.00000", false);
  EXPECT_EQ(label, "A:1.25:10");
  packlabel(label, "1.0E+05", true);
  EXPECT_EQ(label, "1.0E+05");  // exponent form stays as copied
  packlabel(label, std::string(40, 'x'), true);
  EXPECT_EQ(label.size(), kDataLabelWidth);
  // Codes 10, 2, 7: ranks 3, 1, 2; rank 1 is label position 2.
  const std::vector<std::string> codes{"10", "2", "7"};
  EXPECT_EQ(integer_label_ranks(codes), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(getintindex(1, codes), 2);
}

TEST(PredictPlotLabels, CellIndicesRunFirstFactorFastestAndIntegerCodesByRank) {
  PlotFactor x = factor("X", 2, 2);
  PlotFactor g = factor("G", 3, 3, kLabelIntegerCodes);
  g.cell_values = {10, 2, 7};
  g.labels = {"10", "2", "7"};
  PlotFactor c = factor("C", 4, 2);
  PredictPlotInput in = input_of({x, g, c});
  in.options[28] = 2;  // x, then G superimposed, then C conditioning
  in.options[29] = 3;
  in.options[30] = 4;
  in.options[4] = 1;
  Laid l;
  l.s.in = &in;
  l.s.layN = &l.layN;
  read_plot_options(l.s);
  ASSERT_TRUE(roles_from_options(l.s));
  l.s.arrangementSet = true;
  q7vprtsub(l.s);
  for (std::size_t t = 0; t < in.cells.size(); ++t) {
    const int32_t glevel = in.cells[t].level[1];
    const int32_t rank[] = {3, 1, 2};
    EXPECT_EQ(l.s.predTable[t].group, rank[glevel - 1]);
    EXPECT_EQ(l.s.predTable[t].panel, in.cells[t].level[2]);
  }
  // The group label of index 1 is the smallest code.
  EXPECT_EQ(joined_labels(l.s, 1, 1, 1), "2");
  EXPECT_EQ(joined_labels(l.s, 2, 1, 2), "C2");
}

// Records of the raw-data tests: field 1 the response, 2 the x factor A
// (3 levels), 3 a conditioning factor B (2 levels), 4 a second response.
struct Records {
  std::vector<std::vector<double>> rows;
  void attach(PredictPlotInput& in) {
    in.field_names = {"", "y", "A", "B", "y2"};
    in.record_count = static_cast<int64_t>(rows.size());
    in.read_record = [this](int64_t r, std::vector<double>& rec) {
      const std::vector<double>& v = rows[static_cast<std::size_t>(r - 1)];
      for (std::size_t i = 0; i < v.size() && i + 1 < rec.size(); ++i) rec[i + 1] = v[i];
    };
  }
};

Laid with_data(PredictPlotInput& in) {
  Laid l;
  l.s.in = &in;
  l.s.layN = &l.layN;
  l.s.addData = true;
  q7vprtsub(l.s);
  set_trait_values(l.s);
  addthedata(l.s);
  return l;
}

TEST(PredictPlotData, MissingResponsesAndUnmatchedLevelsAreLeftOut) {
  PredictPlotInput in = input_of({factor("A", 2, 3), factor("B", 3, 2)});
  Records rec;
  rec.rows = {{5.0, 1, 1},     {kMissing, 2, 1}, {7.0, 3, 2}, {8.0, 4, 1} /* no level 4 */, {9.0, 2, 3} /* no B3 */,
              {kMissing, 1, 2} /* trailing missing */};
  rec.attach(in);
  const Laid l = with_data(in);
  ASSERT_EQ(l.s.rawData.size(), 2u);
  EXPECT_EQ(l.s.rawData[0].y, 5.0);
  EXPECT_EQ(l.s.rawData[0].panel, 1);
  EXPECT_EQ(l.s.rawData[1].y, 7.0);
  EXPECT_EQ(l.s.rawData[1].x, 3.0);
  EXPECT_EQ(l.s.rawData[1].panel, 2);
}

TEST(PredictPlotData, EvaluatedAndAveragedFactorsSelectRecords) {
  PredictPlotInput in = input_of({factor("A", 2, 3)});
  PlotOtherFactor cov;  // a covariate evaluated at 2 (field 4)
  cov.field = 4;
  cov.covariate = true;
  cov.value = 2.0;
  PlotOtherFactor av;  // B averaged with weights 0.5, 0.5, 0
  av.field = 3;
  av.weights = {0.5, 0.5, 0.0};
  in.evaluated = {cov};
  in.averaged = {av};
  Records rec;
  rec.rows = {{1.0, 1, 1, 2.0004}, {2.0, 1, 1, 2.002}, {3.0, 2, 3, 2.0}, {4.0, 3, 2, 2.0}};
  rec.attach(in);
  const Laid l = with_data(in);
  ASSERT_EQ(l.s.rawData.size(), 2u);
  EXPECT_EQ(l.s.rawData[0].y, 1.0);
  EXPECT_EQ(l.s.rawData[1].y, 4.0);
}

TEST(PredictPlotData, TraitsAsXAxisAveragedAndEvaluated) {
  // Trait on the x axis: each record gives a row per present response.
  PlotFactor trait = factor("Trait", 5, 2, kLabelTrait);
  {
    PredictPlotInput in = input_of({trait, factor("B", 3, 2)});
    in.response_fields = {1, 4};
    in.response_names = {"y", "y2"};
    Records rec;
    rec.rows = {{1.0, 0, 1, 11.0}, {kMissing, 0, 2, 12.0}};
    rec.attach(in);
    const Laid l = with_data(in);
    ASSERT_EQ(l.s.rawData.size(), 3u);
    EXPECT_EQ(l.s.rawData[0].x, 1.0);
    EXPECT_EQ(l.s.rawData[1].x, 2.0);
    EXPECT_EQ(l.s.rawData[1].y, 11.0);
    EXPECT_EQ(l.s.rawData[2].y, 12.0);
    EXPECT_EQ(l.s.rawData[2].panel, 2);
  }
  // Trait averaged 0.5, 0.5: y is the weighted sum; a missing response
  // of positive weight leaves the record out.
  {
    PredictPlotInput in = input_of({factor("A", 2, 3)});
    in.response_fields = {1, 4};
    PlotOtherFactor t;
    t.trait = true;
    t.weights = {0.5, 0.5};
    in.averaged = {t};
    Records rec;
    rec.rows = {{2.0, 1, 1, 4.0}, {kMissing, 2, 1, 6.0}, {3.0, 3, 1, kMissing}};
    rec.attach(in);
    const Laid l = with_data(in);
    ASSERT_EQ(l.s.rawData.size(), 1u);
    EXPECT_DOUBLE_EQ(l.s.rawData[0].y, 3.0);
  }
  // Trait evaluated at trait 2: records without the second response drop.
  {
    PredictPlotInput in = input_of({factor("A", 2, 3)});
    in.response_fields = {1, 4};
    PlotOtherFactor t;
    t.trait = true;
    t.value = 2.0;
    in.evaluated = {t};
    Records rec;
    rec.rows = {{2.0, 1, 1, 4.0}, {2.5, 2, 1, kMissing}};
    rec.attach(in);
    const Laid l = with_data(in);
    ASSERT_EQ(l.s.rawData.size(), 1u);
    EXPECT_EQ(l.s.rawData[0].y, 4.0);
  }
}

TEST(PredictPlotNames, PageNamesSuffixesAndTitles) {
  EXPECT_EQ(page_plot_title(1, 2), "osPV_1_2.ps");
  EXPECT_EQ(page_plot_title(12, 3), "osPV12_3.ps");
  EXPECT_EQ(single_plot_title(1), "osPVPV_1.ps");
  EXPECT_EQ(plot_suffix("osPV_1_2.ps"), "_1_2  ");
  EXPECT_EQ(plot_suffix("osPVPV10.ps"), "PV10  ");
  EXPECT_EQ(page_heading(2, 1, 3, false), "Predicted values plot: No  2, page  1 (of  3 pages)");
  EXPECT_EQ(page_heading(2, 1, 1, true), "Predicted values plot: No  2");
}

// ---- Whole plots on the recording back end ---------------------------

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int count_lines(const std::string& text, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines_of(text)) n += l.find(part) != std::string::npos;
  return n;
}

class PredictPlotRun : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    alpha.devicecodes = std::string("pglps pl3pl4pl5bmppicdxfcgmwpmwmfhgl") + std::string(24, ' ') + "pngeps";
    kit_reset();
    kit_dialog_script("");
    facode.hardcopy_counter = -1;
    facode.graphics_device = -1;
    facode.h_letter_position = 0;
    alpha.outname = "wheat";
    saved_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    if (!saved_display_.empty()) setenv("DISPLAY", saved_display_.c_str(), 1);
    kit_dialog_script("");
    kit_recording(false);
    kit_reset();
    facode.hardcopy_counter = -1;
    facode.graphics_device = -1;
    facode.h_letter_position = 0;
    fs::current_path(old_);
  }
  // Starts the kit hidden (hardcopy-only) or for a scripted session.
  void start(int32_t device, bool hidden) {
    facode.graphics_device = device;
    facode.h_letter_position = hidden ? 1 : 0;
    if (!hidden) facode.h_letter_position = 0;
    bool graphics = true;
    // A scripted session runs hidden windows too: the event file answers.
    const int32_t letter = facode.h_letter_position;
    facode.h_letter_position = 1;
    plotio(plots_, graphics);
    facode.h_letter_position = letter;
    kit_recording(true);
  }
  e2e::TempFolder dir_{"pplot"};
  PlotContext plots_ = run_plot_context(test_run_state());

  fs::path old_;
  std::string saved_display_;
};

TEST_F(PredictPlotRun, TwelvePanelsAsThreeByFourOnOnePage) {
  start(22, true);
  PredictPlotInput in = input_of({factor("A", 2, 13), factor("B", 3, 12)});
  in.statement = 3;
  PredictPlotMemory memory;
  q7vprt(plots_, in, memory);
  EXPECT_EQ(memory.layN[1], 3);
  EXPECT_EQ(memory.layN[2], 4);
  EXPECT_EQ(memory.layN[3], 1);
  const std::string rec = kit_recording_text();
  EXPECT_EQ(count_lines(rec, "windowopenchild2"), 1);
  for (int b = 1; b <= 12; ++b) EXPECT_EQ(count_lines(rec, "\"B" + std::to_string(b) + "\""), 1) << b;
  EXPECT_TRUE(fs::exists("wheatPV_3.eps"));
}

TEST_F(PredictPlotRun, PagesOfALongPlotEachGetTheirFile) {
  start(2, true);  // PostScript
  PredictPlotInput in = input_of({factor("A", 2, 13), factor("B", 3, 5), factor("C", 4, 7)});
  in.statement = 3;
  PredictPlotMemory memory;
  q7vprt(plots_, in, memory);
  // 35 panels: C's 7 levels fill a page (the largest product up to 12),
  // B pages: five pages.
  EXPECT_EQ(memory.layN[3], 5);
  for (int p = 1; p <= 5; ++p) EXPECT_TRUE(fs::exists("wheat_3_" + std::to_string(p) + ".ps")) << p;
  // LAYOUT 2 3 with 14 panels: three pages.
  PredictPlotInput in2 = input_of({factor("A", 2, 15), factor("B", 3, 14)});
  in2.statement = 4;
  in2.options[6] = 2;
  in2.options[7] = 3;
  kit_recording(true);
  q7vprt(plots_, in2, memory);
  EXPECT_EQ(memory.layN[3], 3);
  EXPECT_EQ(count_lines(kit_recording_text(), "windowopenchild2"), 3);
}

// The y fraction of value v in the single panel of a plot without
// conditioning factors (viewport 0.05..0.925, graph area b..0.98).
double panel_fraction(double v, double ymin, double ymax) {
  const double b = 0.05 / (0.825 + 0.05);
  const double t = b + (0.98 - b) * (v - ymin) / (ymax - ymin);
  return 0.05 + t * (0.925 - 0.05);
}

std::vector<std::vector<double>> bar_lines(const std::string& rec) {
  std::vector<std::vector<double>> bars;
  for (const std::string& l : lines_of(rec)) {
    if (l.find(" line c=14 ") == std::string::npos) continue;
    std::vector<double> ys;
    std::istringstream in(l);
    for (std::string item; in >> item;) {
      const std::size_t comma = item.find(',');
      if (comma != std::string::npos && item.find('=') == std::string::npos)
        ys.push_back(std::stod(item.substr(comma + 1)));
    }
    if (ys.size() == 6) bars.push_back(ys);
  }
  return bars;
}

TEST_F(PredictPlotRun, StandardErrorBarsSpanTheMultiplierTimesTheSE) {
  start(22, true);
  PredictPlotInput in = input_of({factor("A", 2, 3)});
  in.options[2] = 196;  // SEMULT 1.96
  PredictPlotMemory memory;
  q7vprt(plots_, in, memory);
  // Cells 10, 11, 12 with SE 0.5, 0.6, 0.7: limits 10 - 0.98 and
  // 12 + 1.372, widened by 5 % of 3.352 (single-precision limits).
  const float lo = static_cast<float>(10.0 - 0.98), hi = static_cast<float>(12.0 + 1.96 * 0.7);
  const double ymin = static_cast<float>(lo - 0.05 * (hi - lo)), ymax = static_cast<float>(hi + 0.05 * (hi - lo));
  const std::vector<std::vector<double>> bars = bar_lines(kit_recording_text());
  ASSERT_EQ(bars.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    const double v = 10.0 + static_cast<double>(t), se = 0.5 + 0.1 * static_cast<double>(t);
    EXPECT_NEAR(bars[t][0], panel_fraction(v - 1.96 * se, ymin, ymax), 1e-4) << t;
    EXPECT_NEAR(bars[t][3], panel_fraction(v + 1.96 * se, ymin, ymax), 1e-4) << t;
  }
  // Without bars ("NOSE", word 2 = -1) no bar is drawn.
  in.options[2] = -1;
  kit_recording(true);
  q7vprt(plots_, in, memory);
  EXPECT_TRUE(bar_lines(kit_recording_text()).empty());
}

// The drawing of a small page, kept as a golden recording: x factor of 3
// levels, a superimposed factor of 2 and a conditioning factor of 2 with
// joined means.  Regenerate with OSTREL_UPDATE_GOLDEN=1 after a change
// that is meant, and look at the difference.
TEST_F(PredictPlotRun, GoldenRecordingOfASmallPage) {
  start(22, true);
  PredictPlotInput in = input_of({factor("A", 2, 3), factor("G", 3, 2), factor("C", 4, 2)});
  in.options[28] = 2;
  in.options[29] = 3;
  in.options[30] = 4;
  in.options[4] = 1;
  in.options[3] = 1;  // join the means
  PredictPlotMemory memory;
  q7vprt(plots_, in, memory);
  const std::string rec = kit_recording_text();
  const fs::path golden = fs::path(OSTREL_TEST_DATA) / "diagnostics" / "pplot_small_page.txt";
  if (std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden) << rec;
  }
  std::ifstream gin(golden);
  ASSERT_TRUE(gin.good()) << golden;
  std::stringstream want;
  want << gin.rdbuf();
  EXPECT_EQ(rec, want.str());
  EXPECT_NE(rec.find("\"Conditioning on C, Superimposing G\""), std::string::npos);
}

// The arrangement dialog: rows entered as Conditioning, X-axis,
// Superimposed come back sorted (shown once more before they are
// accepted); two X-axis rows bring the dialog back until one remains.
TEST_F(PredictPlotRun, ArrangementDialogSortsRolesAndInsistsOnOneXAxis) {
  start(22, false);
  PredictPlotInput in = input_of({factor("X", 2, 3), factor("A", 3, 2), factor("B", 4, 2)});
  struct Case {
    const char* events;
    std::vector<std::string> order;
    int32_t gcnt, ccnt;
  };
  const Case cases[] = {
      {"grid 1032 2 1 3\ngrid 1032 2 2 1\ngrid 1032 2 3 2\npress 1\npress 1\n", {"A", "B", "X"}, 1, 1},
      {"grid 1032 2 2 1\npress 1\ngrid 1032 2 2 3\npress 1\n", {"X", "A", "B"}, 0, 2},
  };
  for (const Case& c : cases) {
    kit_recording(true);
    Laid l;
    lay_out(l, in);
    const fs::path script = dir_.path() / "arrange.txt";
    std::ofstream(script) << c.events;
    ASSERT_TRUE(kit_dialog_script(script.string()));
    for (const int32_t d : {112, 116}) ASSERT_TRUE(wdialogload(d));
    arrangement_dialog(l.s);
    EXPECT_EQ(names_of_columns(l.s, 0), c.order) << c.events;
    EXPECT_EQ(l.s.gcnt, c.gcnt) << c.events;
    EXPECT_EQ(l.s.ccnt, c.ccnt) << c.events;
    EXPECT_TRUE(l.s.arrangementSet);
    EXPECT_EQ(count_lines(kit_recording_text(), "wdialogshow 116"), 2) << c.events;
  }
}

// A session as a user would have it, answered by the kit's event file:
// page on, open the menu, change the SE multiplier, change the layout
// through the arrangement dialog, save the page, and page to the end.
TEST_F(PredictPlotRun, ScriptedSessionThroughTheMenuAndDialogs) {
  start(22, false);
  // 30 panels of B: two pages of 16 positions (2 extra blanks on page 2).
  PredictPlotInput in = input_of({factor("A", 2, 31), factor("B", 3, 30)});
  in.statement = 1;
  const fs::path script = dir_.path() / "events.txt";
  std::string events =
      "key 13\n"        // page 1 -> page 2
      "key 27\n"        // page 2: the menu
      "set 1007 2.0\n"  // SE multiplier 2
      "press 1012\n"    // the arrangement dialog
      "set 1037 2\n"    // 2 rows
      "set 1036 2\n"    // 2 columns
      "press 1\n"       // its OK
      "set 1010 saved.eps\n"
      "press 1\n";  // the menu's OK
  for (int p = 1; p <= 8; ++p) events += "key 13\n";
  std::ofstream(script) << events;
  ASSERT_TRUE(kit_dialog_script(script.string()));
  PredictPlotMemory memory;
  q7vprt(plots_, in, memory);
  const std::string rec = kit_recording_text();
  // After the arrangement 2 x 2: eight pages, drawn from page 1.
  EXPECT_EQ(memory.layN[1], 2);
  EXPECT_EQ(memory.layN[2], 2);
  EXPECT_EQ(memory.layN[3], 8);
  EXPECT_EQ(count_lines(rec, "wdialogshow 116"), 1);
  EXPECT_EQ(count_lines(rec, "windowopenchild2"), 2 + 8);
  EXPECT_EQ(count_lines(rec, "\"Predicted values plot: No  1, page  2 (of  2 pages)\""), 1);
  EXPECT_EQ(count_lines(rec, "\"Predicted values plot: No  1, page  8 (of  8 pages)\""), 1);
  // The new save name took a copy of the page on show at once, and the
  // last page is copied at the end.
  EXPECT_EQ(count_lines(rec, "ioscopyfile \"wheat_1_2.eps\" \"saved.eps\""), 1);
  EXPECT_EQ(count_lines(rec, "ioscopyfile \"wheat_1_8.eps\" \"saved.eps\""), 1);
  EXPECT_TRUE(fs::exists("saved.eps"));
  for (int p = 1; p <= 8; ++p) EXPECT_TRUE(fs::exists("wheat_1_" + std::to_string(p) + ".eps")) << p;
  // Page 1 of the second drawing: the first bar of panel B1 (top left of
  // 2 x 2: viewport y 0.5125..0.925, graph area 0..0.9 of it) is cell 1,
  // 10 -+ 2 x 0.5; the y limits run from 10 - 2 x 0.5 to cell 930's
  // 939 + 2 x 93.4, widened by 5 %.
  const std::size_t second = rec.find("page  1 (of  8 pages)");
  ASSERT_NE(second, std::string::npos);
  const std::vector<std::vector<double>> after = bar_lines(rec.substr(second));
  ASSERT_FALSE(after.empty());
  const double lo = 9.0, hi = 939.0 + 2.0 * 93.4;
  const double ymin = static_cast<float>(lo - 0.05 * (hi - lo)), ymax = static_cast<float>(hi + 0.05 * (hi - lo));
  const auto fraction = [&](double v) { return 0.5125 + 0.9 * (v - ymin) / (ymax - ymin) * 0.4125; };
  EXPECT_NEAR(after[0][0], fraction(9.0), 1e-4);
  EXPECT_NEAR(after[0][3], fraction(11.0), 1e-4);
}

}  // namespace
}  // namespace ostrel
