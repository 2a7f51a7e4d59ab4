/*
 * Runs the plot of a prediction from its option words to the saved hardcopy. q7vprt fills one
 * PlotState that the steps share: first the options, then the roles, then plot_setup, which works
 * out trait column, panel sizes, x limits, raw data and y limits in that order. draw_pages then
 * draws page by page with a pause after each, and its Drawing result tells q7vprt to stop, to
 * finish, or to repeat the set-up in full or in part. The grid layN lives in the caller's
 * PredictPlotMemory and is reached through a pointer.
 */
#include "diagnostics/pplot.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/plotio.h"
#include "diagnostics/pplot_data.h"
#include "diagnostics/pplot_files.h"
#include "diagnostics/pplot_layout.h"
#include "diagnostics/pplot_menu.h"
#include "diagnostics/pplot_page.h"
#include "platform/kit.h"
#include "shared/fio/write.h"

namespace ostrel {

using namespace platform;

namespace {

// For this device code draw_pages sends no igrhardcopy("S"); q7vprt sends it once, after the last
// page is passed.
constexpr int32_t kPostScript = 2;

struct Hls {
  int hue, lightness, saturation;
};
// Colours 1-13 draw the groups' means, 14-26 their bars and data.
constexpr std::array<Hls, 26> kPalette{
    {{0, 0, 0},     {0, 60, 100},   {120, 40, 100}, {240, 40, 100}, {300, 30, 100}, {60, 35, 100},  {180, 35, 100},
     {30, 35, 100}, {90, 35, 100},  {150, 35, 100}, {210, 35, 100}, {270, 35, 100}, {330, 35, 100}, {0, 70, 0},
     {0, 90, 100},  {120, 80, 100}, {240, 70, 100}, {300, 50, 100}, {60, 60, 100},  {180, 70, 100}, {30, 70, 100},
     {90, 70, 100}, {150, 70, 100}, {210, 70, 100}, {270, 70, 100}, {330, 70, 100}}};

// Word k is element k, with no bounds check, so the options need at least 42 elements for word 41
// to be read.
int32_t word(const PlotState& s, int k) { return s.in->options[static_cast<std::size_t>(k)]; }

// Compares a factor's column when that is non-zero, else its field, and returns the position from
// 1; 0 means that no factor matches.
int32_t slot_of_field(const PredictPlotInput& in, int32_t field) {
  for (std::size_t i = 0; i < in.factors.size(); ++i)
    if ((in.factors[i].column != 0 ? in.factors[i].column : in.factors[i].field) == field)
      return static_cast<int32_t>(i + 1);
  return 0;
}

// Needs predTable and the x column of the role table. Three levels at 0, 10 and 20 give a margin
// of 20 * 0.5 / 2 = 5, so the axis runs from -5 to 25.
void x_limits(PlotState& s) {
  const XgcColumn& xc = s.xgc[0];
  double lo = 0.0, hi = 0.0;
  for (std::size_t t = 0; t < s.predTable.size(); ++t) {
    lo = t == 0 ? s.predTable[t].x : std::min(lo, s.predTable[t].x);
    hi = t == 0 ? s.predTable[t].x : std::max(hi, s.predTable[t].x);
  }
  s.xRange = hi - lo;
  // Half a level spacing beyond the outer levels (half a unit when the
  // axis has a single value).
  const double margin = xc.levels > 1 && hi > lo ? (hi - lo) * 0.5 / (xc.levels - 1) : 0.5;
  s.xmin = static_cast<float>(lo - margin);
  s.xmax = static_cast<float>(hi + margin);
  s.xPositions.clear();
  const PlotFactor& xf = s.in->factors[static_cast<std::size_t>(xc.slot - 1)];
  for (int32_t k = 1; k <= xf.levels(); ++k) {
    const double v = xf.cell_values[static_cast<std::size_t>(k - 1)];
    // Integer codes and covariate points stand at their values.
    s.xPositions.push_back(xf.kind == kLabelIntegerCodes || xf.kind == kLabelNone ? v : static_cast<double>(k));
  }
  ipgxuserscale(s.xPositions, static_cast<int>(s.xPositions.size()));
}

std::string trim(const std::string& t) {
  const std::size_t e = t.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : t.substr(0, e + 1);
}

void page_units() {
  igrunits(0, 0, 1, 1);
  igrarea(0, 0, 1, 1);
  ipgarea(0, 0, 1, 1);
}

// The requested or current page counts only while no arrangement, layout or paging is given. The
// clamp turns page 9 of a 4-page plot into 4, and a page count of 0 still yields 1.
int32_t first_page(const PlotState& s) {
  if (s.arrangementSet || s.layoutGiven || s.pagingGiven) return 1;
  const int32_t pages = (*s.layN)[3];
  return std::clamp(s.gotoGiven ? s.gotoPage : s.currentPage, 1, std::max(pages, 1));
}

// kMenuAgain keeps roles and x limits and rebuilds only raw data and y limits; kArrangeAgain
// repeats the whole set-up.
enum class Drawing { kEnded, kPassed, kMenuAgain, kArrangeAgain };

// Draws the pages from the first page on until the plot ends, the last
// page is passed, or the menu asks for a new drawing.
Drawing draw_pages(PlotContext& plots, PlotState& s, PredictPlotMemory& memory, std::string& last_file) {
  const facode_t& facode = plots.facode;
  const std::array<int32_t, 4>& layN = *s.layN;
  page_units();
  s.firstPage = first_page(s);
  const bool single = s.firstPage >= layN[3];
  if (facode.graphics_device == kPostScript || single) memory.plot_title = single_plot_title(s.in->statement);
  for (int32_t page = s.firstPage; page <= layN[3]; ++page) {
    s.currentPage = page;
    if (!single) memory.plot_title = page_plot_title(s.in->statement, page);
    const std::string heading = page_heading(s.in->statement, page, layN[3], single);
    const std::string suffix = plot_suffix(memory.plot_title);
    std::string file;
    // The counter numbers the next hardcopy file, so the name is worked out before newplot opens
    // that file.
    if (facode.hardcopy_counter > 0)
      file = hardcopy_file_name(plots.alpha.devicecodes.view(), plots.alpha.outname.view(), suffix,
                                facode.hardcopy_counter, facode.graphics_device);
    int32_t child = 0;
    newplot(plots, page_caption(heading), suffix, child);
    if (!file.empty()) last_file = file;
    int32_t key = kDrawAgain;
    bool hardcopy = false;
    for (bool first = true; key == kDrawAgain; first = false) {
      if (!first) igrareaclear();
      draw_page(s, page, heading);
      // Ending the hardcopy after the first drawing keeps redraws out of the file.
      if (first && facode.graphics_device != kPostScript) igrhardcopy("S");
      // grpause overwrites key with the answer, so the awaited key is set anew each round, negated
      // as grpause expects. An answer of 27 leaves the window open for the menu.
      key = -27;
      grpause(plots, key, child, hardcopy);
      page_units();
    }
    if (key == 27) {
      switch (pplot_menu(plots, s, child, file)) {
        case MenuOutcome::kEnd: return Drawing::kEnded;
        case MenuOutcome::kNewArrangement: return Drawing::kArrangeAgain;
        case MenuOutcome::kPlotAgain: return Drawing::kMenuAgain;
      }
    }
  }
  return Drawing::kPassed;
}

}  // namespace

// Words below their valid range fall back to defaults: an SE word of 196 gives a multiplier of
// 1.96, while 0 gives 1. A -1 sets noSE, and y_limits then uses a multiplier of 0.
void read_plot_options(PlotState& s) {
  const PredictPlotInput& in = *s.in;
  const int32_t pvCols = static_cast<int32_t>(in.factors.size()) + 2;
  s.addData = word(s, 1) == 1;
  s.noSE = word(s, 2) == -1;
  s.seMult = word(s, 2) < 1 ? 1.0f : static_cast<float>(word(s, 2)) / 100.0f;
  s.joinMeans = word(s, 3) == 1;
  s.gotoGiven = word(s, 5) > 0;
  s.gotoPage = s.gotoGiven ? word(s, 5) : 1;
  s.layoutGiven = word(s, 6) >= 1 && word(s, 7) >= 1;
  if (s.layoutGiven) (*s.layN)[1] = word(s, 6), (*s.layN)[2] = word(s, 7);
  s.panelsByColumns = word(s, 8) == 1;
  s.labCharSize = word(s, 9) < 1 ? 0.4f : static_cast<float>(word(s, 9)) / 10.0f;
  s.panelCharSize = word(s, 10) < 1 ? 1.0f : static_cast<float>(word(s, 10)) / 10.0f;
  s.verticalXLabels = word(s, 11) == 1;
  s.maxDataLabel = word(s, 12) < 1 ? pvCols : word(s, 12);
  s.maxXLabel = word(s, 13) < 1 ? pvCols : word(s, 13);
  s.maxGroupLabel = word(s, 14) < 1 ? pvCols : word(s, 14);
  // Without a given layout this is 0 and no blanks are kept. With 2 by 3 panels a blank count of 5
  // is accepted, but 6 would fill the page and becomes 0.
  const int32_t cells_per_page = s.layoutGiven ? word(s, 6) * word(s, 7) : 0;
  s.blankPanels = s.layoutGiven && word(s, 15) < cells_per_page ? std::max(word(s, 15), 0) : 0;
  s.extraBlanks = s.layoutGiven && word(s, 16) < cells_per_page ? std::max(word(s, 16), 0) : 0;
  s.extraEvery = s.layoutGiven ? std::max(word(s, 17), 0) : 0;
  s.labelFactors.clear();
  s.lineFactors.clear();
  for (int k = 18; k <= 22 && word(s, k) != 0; ++k) s.labelFactors.push_back(word(s, k));
  for (int k = 23; k <= 27 && word(s, k) != 0; ++k) s.lineFactors.push_back(word(s, k));
  s.labelList = !s.labelFactors.empty();
  s.lineList = !s.lineFactors.empty();
  s.saveName = word(s, 41) == 1 ? in.save_name.substr(0, std::min<std::size_t>(in.save_name.size(), 15)) : "";
}

// The order of the fields sets the roles: x first, then gcnt superimposed factors, then the
// conditioning ones. Four distinct fields with word 4 at 1 give gcnt 1 and ccnt 2. Unknown and
// repeated fields are skipped.
bool roles_from_options(PlotState& s) {
  const PredictPlotInput& in = *s.in;
  if (word(s, 28) <= 0) return false;
  std::vector<int32_t> slots;
  const int last = std::min<int>(40, 28 + static_cast<int>(in.factors.size()));
  for (int k = 28; k <= last && word(s, k) != 0; ++k) {
    const int32_t slot = slot_of_field(in, word(s, k));
    if (slot > 0 && std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
  }
  if (slots.empty()) return false;
  s.xgc.clear();
  for (const int32_t slot : slots) {
    const PlotFactor& f = in.factors[static_cast<std::size_t>(slot - 1)];
    s.xgc.push_back(XgcColumn{slot, slot, f.levels(), f.kind});
  }
  const int32_t rest = static_cast<int32_t>(slots.size()) - 1;
  s.gcnt = std::clamp(word(s, 4), 0, rest);
  s.ccnt = rest - s.gcnt;
  return true;
}

void y_limits(PlotState& s) {
  const double m = s.noSE ? 0.0 : static_cast<double>(s.seMult);
  double lo = 0.0, hi = 0.0;
  bool any = false;
  const auto widen = [&](double a, double b) {
    lo = any ? std::min(lo, a) : a;
    hi = any ? std::max(hi, b) : b;
    any = true;
  };
  for (const PredRow& r : s.predTable) widen(r.value - m * r.se, r.value + m * r.se);
  if (s.addData)
    for (const RawPoint& p : s.rawData) widen(p.y, p.y);
  const double margin = hi > lo ? 0.05 * (hi - lo) : std::max(0.05 * std::fabs(hi), 0.5);
  s.ymin = static_cast<float>(lo - margin);
  s.ymax = static_cast<float>(hi + margin);
  if (s.in->debug) fio::write_free(s.in->screen_channel, "ymin, ymax after=", s.ymin, s.ymax);
}

void plot_setup(PlotState& s, bool roles_again) {
  if (roles_again) {
    // The role steps precede all that uses gcnt, ccnt and xgc: set_trait_values numbers the Trait
    // column from them, and addthedata relies on that number.
    q7vprtsub(s);
    if (s.ccnt > 0 && s.ncombfac == 0) s.ncombfac = 1;
    set_trait_values(s);
    for (std::size_t k = 0; k < kPalette.size(); ++k)
      igrpalettehls(static_cast<int>(k + 1), kPalette[k].hue, kPalette[k].lightness, kPalette[k].saturation);
    const std::array<int32_t, 4>& layN = *s.layN;
    // Panels share 0.825 of the page height and 0.915 of its width, in the unit square of
    // page_units: layN[1] = 3 and layN[2] = 2 give panels 0.275 high and 0.4575 wide.
    s.panelYsize = 0.825f / static_cast<float>(layN[1]);
    s.panelXsize = 0.915f / static_cast<float>(layN[2]);
    igrhardcopyoptions(6, 0);
    igrhardcopyoptions(7, 0);
    igrhardcopyoptions(14, 1);
    page_units();
    igrcharspacing("P");
    igrcharfont(1);
    x_limits(s);
  }
  addthedata(s);
  y_limits(s);
}

void q7vprt(PlotContext& plots, const PredictPlotInput& in, PredictPlotMemory& memory) {
  if (in.factors.empty() || in.cells.size() < 2) {
    fio::write_line(in.screen_channel, "Programming error in Q7VPRT: expecting >=3 rows");
    return;
  }
  PlotState s;
  s.in = &in;
  s.layN = &memory.layN;
  read_plot_options(s);
  const bool given = roles_from_options(s);
  s.arrangementSet = given;
  s.pagingGiven = given;
  if (in.debug) fio::write_line(in.screen_channel, " start q7vprt");
  plot_setup(s, true);
  std::string last_file;
  for (;;) {
    const Drawing d = draw_pages(plots, s, memory, last_file);
    // An end chosen in the menu returns here; only passing the last page leads to the closing
    // steps below the loop.
    if (d == Drawing::kEnded) return;
    if (d == Drawing::kPassed) break;
    if (d == Drawing::kArrangeAgain) {
      plot_setup(s, true);
    } else {
      plot_setup(s, false);
    }
  }
  if (plots.facode.graphics_device == kPostScript) igrhardcopy("S");
  if (!trim(s.saveName).empty() && !last_file.empty()) copy_saved_plot(plots.screen, last_file, s.saveName);
}

}  // namespace ostrel
