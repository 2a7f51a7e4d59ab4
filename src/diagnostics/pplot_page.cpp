/*
 * Draws one page of the plot of predicted values: titles, a grid of panels, and in each panel the
 * axes, data points, means and error bars. draw_page asks page_span which panels belong to the
 * page and gives each one a row and column; draw_panel sets the viewport and plot units before
 * anything is drawn in them. Panel and group numbers are combined level indexes, which split_index
 * takes apart again for the titles and labels. Colour, character size and text direction are
 * shared drawing state, so code that changes them for a label sets them back afterwards.
 */
#include "diagnostics/pplot_page.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/pplot_labels.h"
#include "diagnostics/pplot_layout.h"
#include "platform/kit.h"
#include "shared/sorts.h"

namespace ostrel {

using namespace platform;

namespace {

const std::string& factor_name(const PlotState& s, std::size_t column) {
  return s.in->factors[static_cast<std::size_t>(s.xgc[column].slot - 1)].name;
}

std::string cut(const std::string& t, int32_t n) {
  // A limit below 1 means no limit, and the text is returned whole.
  return n >= 1 && t.size() > static_cast<std::size_t>(n) ? t.substr(0, static_cast<std::size_t>(n)) : t;
}

// Groups count from 0 here. Means use colours 1 to 13 and their bars and data points 14 to 26,
// always 13 apart; group 13 starts again with the colours of group 0.
int32_t mean_colour(int32_t g) { return g % 13 + 1; }
int32_t light_colour(int32_t g) { return g % 13 + 14; }

// Conditioning columns that vary within a page (the first ones) and those
// that change from page to page.
int32_t within_page(const PlotState& s) { return std::clamp(s.ncombfac, 1, std::max(s.ccnt, 1)); }

std::string names_of(const PlotState& s, std::size_t first, std::size_t count) {
  std::string t;
  for (std::size_t c = first; c < first + count; ++c) t += (c == first ? "" : ",") + factor_name(s, c);
  return t;
}

void y_title(const PlotState& s) {
  const PredictPlotInput& in = *s.in;
  std::string name;
  if (in.response_names.size() <= 1) {
    name = in.response_names.empty() ? std::string() : in.response_names[0];
  } else if (s.evalTrait >= 1 && static_cast<std::size_t>(s.evalTrait) <= in.response_names.size()) {
    // evalTrait counts from 1; with several responses and a value outside their range, the title
    // falls back to a general word.
    name = in.response_names[static_cast<std::size_t>(s.evalTrait - 1)];
  } else {
    name = "Trait";
  }
  igrcharout(0.015, 0.5, "Predicted " + name);
}

void page_titles(const PlotState& s, int32_t page, const std::string& title) {
  igrcharsize(1.1, 1.1);
  igrcharout(0.5, 0.03, factor_name(s, 0));
  // The upright direction is for the y title alone and must be set back before the headings below.
  igrchardirection("V");
  y_title(s);
  igrcharsize(1.0, 1.0);
  igrchardirection("H");
  igrcharrotate(0);
  igrcharjustify("C");
  igrcharout(0.5, 0.975, title);
  igrcharout(0.5, 0.94, page_subtitle(s));
  const int32_t within = within_page(s);
  if (s.ccnt > within) {
    // The levels of the paged factors on this page, from its first panel.
    const PageSpan span = page_span(s, page);
    const std::size_t first = static_cast<std::size_t>(1 + s.gcnt);
    // Any panel of the page would do, because the paged factors vary slowest. With 4, 3 and 5
    // levels and 12 panels a page, page 2 starts at panel 13, which splits into levels 1, 1 and 2,
    // so the third factor shows its second level.
    const std::vector<int32_t> levels = split_index(s, first, static_cast<std::size_t>(s.ccnt), span.first_panel);
    std::string t;
    for (int32_t k = within; k < s.ccnt; ++k) {
      const std::size_t c = first + static_cast<std::size_t>(k);
      t += (k == within ? "" : ",") +
           s.levelLabels[c][static_cast<std::size_t>(levels[static_cast<std::size_t>(k)] - 1)];
    }
    igrcharout(0.85, 0.94, t);
  }
}

// A point of the panel's plot units in graphics units.
std::pair<double, double> graphics_point(double x, double y) {
  std::pair<double, double> g;
  ipgunitstogrunits(x, y, g.first, g.second);
  return g;
}

// The y axis up the left edge of the graph area, ticks at nice numbers,
// numbered in the first column only: the panels of a row share the scale,
// and the ticks of the other columns point into their own panel.
void y_axis(const PlotState& s, bool numbered) {
  const auto [x1, y1] = graphics_point(s.xmin, s.ymin);
  const auto [x2, y2] = graphics_point(s.xmin, s.ymax);
  const std::vector<double> at = nice_ticks(s.ymin, s.ymax);
  // An empty list lets the axis write its own numbers, while one blank text per tick suppresses
  // them.
  const std::vector<std::string> blank(numbered ? 0 : at.size());
  igraxisat(x1, y1, x2, y2, s.ymin, s.ymax, at, blank, numbered ? 1 : -1, "");
}

// The x axis along the bottom edge of the graph area, a tick at each x
// level.  In the bottom row the ticks carry the levels: numbered when the
// x factor has no text labels, else its level names (written upright
// below the axis when they are asked for so); the rows above share them,
// their ticks pointing into their own panel.
void x_axis(const PlotState& s, bool bottom, const std::vector<std::size_t>& cells) {
  const std::vector<std::string>& names = s.levelLabels[0];
  const bool upright = bottom && s.xgc[0].kind >= kLabelText && s.verticalXLabels;
  std::vector<double> at;
  std::vector<std::string> labels;
  // Blank texts keep the ticks but no names: the rows above the bottom one need none, and upright
  // names are written separately below.
  if (!bottom || upright) {
    at = s.xPositions;
    labels.assign(at.size(), "");
  } else if (s.xgc[0].kind < kLabelText) {
    at = s.xPositions;
  } else if (s.in->cells.size() >= names.size()) {
    for (std::size_t k = 0; k < names.size() && k < s.xPositions.size(); ++k) {
      at.push_back(s.xPositions[k]);
      labels.push_back(cut(names[k], s.maxXLabel));
    }
  } else {
    // Only the levels that have a cell in this panel, each once.
    for (const std::size_t t : cells) {
      const PredRow& r = s.predTable[t];
      // Comparing doubles exactly works here, since cells of the same x level copy their x from
      // the same factor value.
      if (std::find(at.begin(), at.end(), r.x) != at.end()) continue;
      const int32_t level = s.in->cells[t].level[static_cast<std::size_t>(s.xgc[0].position - 1)];
      at.push_back(r.x);
      labels.push_back(cut(names[static_cast<std::size_t>(level - 1)], s.maxXLabel));
    }
  }
  if (upright) {
    igrchardirection("V");
    igrcharjustify("L");
    // These names are placed by hand, at the tick's position and a little below the axis, with the
    // justification and direction set back afterwards.
    for (std::size_t k = 0; k < names.size() && k < s.xPositions.size(); ++k) {
      const auto [gx, gy] = graphics_point(s.xPositions[k], s.ymin);
      igrcharout(gx, gy - 0.02, cut(names[k], s.maxXLabel));
    }
    igrcharjustify("C");
    igrchardirection("H");
  }
  const auto [x1, y1] = graphics_point(s.xmin, s.ymin);
  const auto [x2, y2] = graphics_point(s.xmax, s.ymin);
  igraxisat(x1, y1, x2, y2, s.xmin, s.xmax, at, labels, bottom ? -1 : 1, "");
}

std::vector<std::size_t> sorted_by_x(const PlotState& s, std::vector<std::size_t> cells) {
  if (cells.empty()) return cells;
  std::vector<float> keys;
  for (const std::size_t t : cells) keys.push_back(static_cast<float>(s.predTable[t].x));
  std::vector<int32_t> order(cells.size());
  // The sort returns positions from 1, hence the k - 1 when the cells are picked.
  sortrx(static_cast<int32_t>(cells.size()), keys.data(), order.data());
  std::vector<std::size_t> out;
  for (const int32_t k : order) out.push_back(cells[static_cast<std::size_t>(k - 1)]);
  return out;
}

void raw_data(const PlotState& s, int32_t panel, int32_t g) {
  std::vector<const RawPoint*> pts;
  // The loop over groups counts from 0 but stored group numbers from 1, hence g + 1.
  for (const RawPoint& p : s.rawData)
    if (p.panel == panel && p.group == g + 1) pts.push_back(&p);
  if (pts.empty()) return;
  const int32_t light = light_colour(g);
  std::vector<double> x, y;
  for (const RawPoint* p : pts) {
    x.push_back(p->x);
    y.push_back(p->y);
  }
  ipgnewgraph1(1, static_cast<int>(pts.size()), " ", " ", "S", 1, 1);
  ipgstyle(1, g + 2, 3, 0, light, light);
  ipgscatterplot(x, y);
  if (s.labelList) {
    igrcharsize(s.labCharSize * s.panelCharSize, s.labCharSize * s.panelCharSize);
    igrcolourn(light);
    for (const RawPoint* p : pts) {
      double gx = 0, gy = 0;
      // Labels are written in graphics units, so each point is converted while the units of this
      // panel are still in force.
      ipgunitstogrunits(p->x, p->y, gx, gy);
      igrcharout(gx, gy, cut(p->label, s.maxDataLabel));
    }
    igrcolourn(1);
    igrcharsize(s.panelCharSize, s.panelCharSize);
  }
  if (s.lineList) {
    for (int32_t key = 1; key <= static_cast<int32_t>(s.lineKeys.size()); ++key) {
      std::vector<std::pair<double, double>> line;
      for (const RawPoint* p : pts)
        if (p->key == key) line.emplace_back(p->x, p->y);
      // A key with fewer than two points in this panel and group has nothing to join.
      if (line.size() < 2) continue;
      // The line runs from left to right; points with the same x keep their stored order.
      std::stable_sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<double> lx, ly;
      for (const auto& [a, b] : line) {
        lx.push_back(a);
        ly.push_back(b);
      }
      ipgnewgraph1(1, static_cast<int>(lx.size()), " ", " ", "X", 1, 1);
      ipgstyle(1, 2, 0, 0, light, 150);
      ipgxypairs(lx, ly);
    }
  }
}

void means_and_bars(const PlotState& s, const std::vector<std::size_t>& cells, int32_t g) {
  std::vector<double> x, v;
  for (const std::size_t t : cells) {
    x.push_back(s.predTable[t].x);
    v.push_back(s.predTable[t].value);
  }
  ipgnewgraph1(1, static_cast<int>(cells.size()), " ", " ", s.joinMeans ? "X" : "S", 1, 1);
  if (s.joinMeans) {
    ipgstyle(1, 0, 0, 0, mean_colour(g), 150);
    ipgxypairs(x, v);
  } else {
    ipgstyle(1, 1, 3, 0, mean_colour(g), mean_colour(g));
    ipgscatterplot(x, v);
  }
  if (s.noSE) return;
  const double w = cap_half_width(s, cells.size());
  const double m = static_cast<double>(s.seMult);
  for (const std::size_t t : cells) {
    const PredRow& r = s.predTable[t];
    // A value of 10 with a standard error of 2 and a multiplier of 1.5 gives a bar from 7 to 13.
    const double lo = r.value - m * r.se, hi = r.value + m * r.se;
    // One polyline: lower cap, the bar, upper cap.
    const std::vector<double> bx{r.x - w, r.x + w, r.x, r.x, r.x - w, r.x + w};
    const std::vector<double> by{lo, lo, lo, hi, hi, hi};
    ipgnewgraph1(1, 6, " ", " ", "X", 1, 1);
    ipgstyle(1, 0, 0, 0, light_colour(g), 150);
    ipgxypairs(bx, by);
  }
}

void draw_panel(PlotState& s, int32_t panel, int32_t r, int32_t c) {
  const std::array<int32_t, 4>& layN = *s.layN;
  const bool bottom = r == layN[1];
  igrcharsize(s.panelCharSize, s.panelCharSize);
  // Panels in the first column reach 0.05 further left, and those in the bottom row 0.05 further
  // down, to make room for the axis numbers.
  const double x1 = c == 1 ? 0.025 : (c - 1) * s.panelXsize + 0.075;
  const double x2 = c * s.panelXsize + 0.075;
  const double y1 = bottom ? 0.05 : (layN[1] - r) * s.panelYsize + 0.1;
  const double y2 = (layN[1] - r + 1) * s.panelYsize + 0.1;
  igrviewport(x1, y1, x2, y2);
  // Takes that extra strip out of the graph area again, so all panels keep the same plotting size.
  // With panelXsize 0.45 the first viewport is 0.5 wide, a is 0.1, and the area starts at 0.025 +
  // 0.05 = 0.075, where it would start without the strip.
  const double a = c == 1 ? 0.05 / (s.panelXsize + 0.05) : 0.0;
  const double b = bottom ? 0.05 / (s.panelYsize + 0.05) : 0.0;
  // Conditioned panels leave a tenth of their height free for the panel title.
  ipgarea(a, b, 1.0, s.ccnt > 0 ? 0.9 : 0.98);
  std::vector<std::size_t> cells;
  for (std::size_t t = 0; t < s.predTable.size(); ++t)
    if (s.predTable[t].panel == panel) cells.push_back(t);
  if (s.ccnt > 0)
    ipgtitle(joined_labels(s, static_cast<std::size_t>(1 + s.gcnt), static_cast<std::size_t>(s.ccnt), panel), "C");
  ipgnewgraph1(1, 1, " ", " ", "X", 1, 1);
  // The units must be set before the axes, because graphics_point converts through them.
  ipgunits(s.xmin, s.ymin, s.xmax, s.ymax);
  ipgaxesxy(s.xmin, s.ymin);
  ipgborder();
  y_axis(s, c == 1);
  x_axis(s, bottom, cells);
  int32_t groups = 1;
  // Without superimposed factors the product stays 1, and the single pass takes the cells of group
  // 1.
  for (int32_t k = 0; k < s.gcnt; ++k) groups *= s.xgc[static_cast<std::size_t>(1 + k)].levels;
  for (int32_t g = 0; g < groups; ++g) {
    std::vector<std::size_t> mine;
    for (const std::size_t t : cells)
      if (s.predTable[t].group == g + 1) mine.push_back(t);
    mine = sorted_by_x(s, mine);
    // Comes before the test for empty groups, so data points show even where a group has no
    // predicted cell in this panel, and means are drawn after the points.
    if (s.addData) raw_data(s, panel, g);
    if (mine.empty()) continue;
    means_and_bars(s, mine, g);
    if (s.gcnt > 0) {
      const std::string glab = cut(joined_labels(s, 1, static_cast<std::size_t>(s.gcnt), g + 1), s.maxGroupLabel);
      // The group label goes to the middle cell in x order, the third of four or of five.
      const PredRow& mid = s.predTable[mine[mine.size() / 2]];
      double gx = 0, gy = 0;
      igrcolourn(mean_colour(g));
      ipgunitstogrunits(mid.x, mid.value, gx, gy);
      igrcharout(gx, gy, glab);
      igrcolourn(1);
    }
  }
}

}  // namespace

// Reverses combined_index. With 3 and 4 levels, index 8 leaves 7: 7 % 3 + 1 = 2 is the first
// place, and 7 / 3 = 2 gives 2 % 4 + 1 = 3 for the second.
std::vector<int32_t> split_index(const PlotState& s, std::size_t first, std::size_t count, int32_t index) {
  std::vector<int32_t> levels;
  int32_t rest = index - 1;
  for (std::size_t c = first; c < first + count; ++c) {
    const int32_t n = std::max(s.xgc[c].levels, 1);
    int32_t place = rest % n + 1;
    rest /= n;
    // For integer codes the place is a rank, which must be turned back into a level position
    // before it can index levelLabels.
    if (s.xgc[c].kind == kLabelIntegerCodes) place = getintindex(place, s.levelLabels[c]);
    levels.push_back(place);
  }
  return levels;
}

std::string joined_labels(const PlotState& s, std::size_t first, std::size_t count, int32_t index) {
  const std::vector<int32_t> levels = split_index(s, first, count, index);
  std::string t;
  for (std::size_t k = 0; k < count; ++k) {
    const std::vector<std::string>& row = s.levelLabels[first + k];
    const std::size_t l = static_cast<std::size_t>(levels[k] - 1);
    // A level beyond the label row gives an empty text but keeps its comma.
    t += (k == 0 ? "" : ",") + (l < row.size() ? row[l] : std::string());
  }
  return t;
}

double cap_half_width(const PlotState& s, std::size_t n) {
  // An x range of 10 with 5 cells gives 0.05 * 10 / 5 = 0.1; the caps get shorter as a group has
  // more cells.
  return n == 0 ? 0.0 : 0.05 * s.xRange / static_cast<double>(n);
}

std::string page_subtitle(const PlotState& s) {
  std::vector<std::string> parts;
  const int32_t within = within_page(s);
  const std::size_t cond = static_cast<std::size_t>(1 + s.gcnt);
  // Without conditioning factors within_page still returns 1, so this test fails and no paging
  // text appears.
  if (s.ccnt > within)
    parts.push_back("Paging on " +
                    names_of(s, cond + static_cast<std::size_t>(within), static_cast<std::size_t>(s.ccnt - within)));
  if (s.ccnt > 0)
    parts.push_back("Conditioning on " + names_of(s, cond, static_cast<std::size_t>(std::min(within, s.ccnt))));
  if (s.gcnt > 0) parts.push_back("Superimposing " + names_of(s, 1, static_cast<std::size_t>(s.gcnt)));
  std::string t;
  for (std::size_t k = 0; k < parts.size(); ++k) t += (k == 0 ? "" : ", ") + parts[k];
  return t;
}

void draw_page(PlotState& s, int32_t page, const std::string& title) {
  page_titles(s, page, title);
  const std::array<int32_t, 4>& layN = *s.layN;
  int32_t total = 1;
  for (int32_t k = 0; k < s.ccnt; ++k) total *= s.xgc[static_cast<std::size_t>(1 + s.gcnt + k)].levels;
  const PageSpan span = page_span(s, page);
  for (int32_t pos = 0; pos < span.count; ++pos) {
    const int32_t panel = span.first_panel + pos;
    // The last page may have more places than panels are left.
    if (panel > total) break;
    // On a grid of 2 rows and 3 columns, position 3 lands in row 2, column 1 when filled by rows,
    // and in row 2, column 2 when filled by columns.
    const int32_t r = s.panelsByColumns ? pos % layN[1] + 1 : pos / layN[2] + 1;
    const int32_t c = s.panelsByColumns ? pos / layN[1] + 1 : pos % layN[2] + 1;
    draw_panel(s, panel, r, c);
  }
  // Each panel left its own plot units behind; this returns to units of 0 to 1 over the full area
  // for whatever is drawn next.
  igrunits(0, 0, 1, 1);
  igrarea(0, 0, 1, 1);
}

}  // namespace ostrel
