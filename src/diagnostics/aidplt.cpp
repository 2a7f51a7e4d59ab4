#include "diagnostics/aidplt.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "diagnostics/plotio.h"
#include "diagnostics/resplots.h"
#include "diagnostics/resplots_common.h"
#include "platform/kit.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"

namespace ostrel {

using namespace platform;
using namespace plotparts;

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

constexpr int32_t kRasterColumns = 320, kRasterRows = 224;
constexpr int64_t kPointLimit = 2000;  // above: one circle per raster cell

// Smallest, largest, count and sum (later the mean) of one variable, in
// single precision.
struct Range {
  float low = 1e25f, high = -1e25f, count = 0, sum = 0, average = 0;
  void add(float v) {
    low = std::min(low, v);
    high = std::max(high, v);
    count += 1;
    sum += v;
  }
  // The mean when more than one value came, else the sum as it stands.
  void settle() { average = count > 1 ? sum / count : sum; }
  float mean() const { return average; }
};

// The kept records: X, G and one Y (or one per trait).
struct Kept {
  std::vector<float> x, g, y;
  int32_t per_record = 1;
  std::size_t size() const { return x.size(); }
  float yv(std::size_t i, int32_t t) const { return y[i * at(per_record) + at(t - 1)]; }
};

struct Layout {
  bool traits_mode = false;
  int32_t levels = 1, columns = 1, rows = 1;  // nG, E, W
  Range x, g, y;
  double xs = 1, ys = 1, gbase = 0;
  float missing;
  int32_t panel(float g) const { return static_cast<int32_t>(g - gbase); }
  double ox(int32_t p) const { return p % columns + 0.05; }
  double oy(int32_t p) const { return p / columns + 0.05; }
  double px(int32_t p, double x) const { return ox(p) + (x - this->x.low) / xs; }
  double py(int32_t p, double y) const { return oy(p) + (y - this->y.low) / ys; }
};

bool valid_request(const DataPlotRequest& r, bool traits_mode) {
  const auto inside = [&](int32_t f) { return f >= 0 && f <= r.record_length; };
  if (!inside(r.x) || !inside(r.y) || !inside(r.g) || (r.x == 0 && r.y == 0 && r.g == 0)) return false;
  return !traits_mode || (r.y >= 1 && r.y + r.traits - 1 <= r.record_length);
}

// Steps 3 to 5: the records with X and G present, and the summaries.
Kept read_records(const DataPlotRequest& r, Layout& l) {
  Kept k;
  k.per_record = l.traits_mode ? r.traits : 1;
  std::vector<double> record(at(std::max(r.record_length, 0)) + 1, 0.0);
  for (int64_t n = 1; n <= r.records; ++n) {
    if (!r.fetch(n, std::span<double>(record).subspan(1))) continue;
    record[0] = 1.0;
    const double x = record[at(r.x)], g = record[at(r.g)];
    if (x == r.missing || g == r.missing) continue;
    k.x.push_back(static_cast<float>(x));
    k.g.push_back(static_cast<float>(g));
    l.x.add(static_cast<float>(x));
    l.g.add(static_cast<float>(g));
    for (int32_t t = 0; t < k.per_record; ++t) {
      const double y = record[at(r.y + t)];
      k.y.push_back(y == r.missing ? l.missing : static_cast<float>(y));
      if (y != r.missing) l.y.add(static_cast<float>(y));
    }
  }
  for (Range* v : {&l.x, &l.g, &l.y}) v->settle();
  if (l.traits_mode) {
    l.x.low = 0.5f;
    l.x.high = static_cast<float>(r.traits) + 0.5f;
    l.x.average = (static_cast<float>(r.traits) + 1.0f) / 2.0f;
  }
  return k;
}

// Step 7 and 8: the panel grid and the scales.
void settle_layout(Layout& l) {
  l.gbase = std::trunc(l.g.low);
  l.levels = static_cast<int32_t>(std::trunc(l.g.high) - l.gbase) + 1;
  const auto q = static_cast<int32_t>(std::sqrt(static_cast<double>(l.levels)));
  l.columns = l.levels <= q * q ? q : q + 1;
  l.rows = q + (l.columns * q < l.levels ? 1 : 0);
  l.xs = 1.1 * (static_cast<double>(l.x.high) - l.x.low);
  l.ys = 1.1 * (static_cast<double>(l.y.high) - l.y.low);
  if (!(l.xs > 0)) l.xs = 1;
  if (!(l.ys > 0)) l.ys = 1;
}

std::string name_of(const facode_t& facode, int32_t field) {
  return field >= 0 && field <= facode_t::kMaxColumns ? facode.columns.name(field).str() : std::string(48, ' ');
}

std::string label_line(const facode_t& facode, const DataPlotRequest& r) {
  const auto name = [&facode](int32_t f) { return name_of(facode, f); };
  const auto first = [&name](int32_t f, std::size_t n) { return name(f).substr(0, n); };
  if (r.y == 0 && r.g == 0) return name(r.x);
  if (r.y == 0) return "X=" + first(r.x, 20) + "  G=" + name(r.g);
  if (r.x > 0 && r.g == 0) return "Y=" + first(r.y, 20) + "  X=" + name(r.x);
  if (r.g == 0) return "Y=" + first(r.y, 20) + "  X=Trait ";
  if (r.x == 0) return "Y=" + first(r.y, 13) + "  X=Traits  " + "  G=" + name(r.g);
  return "Y=" + first(r.y, 13) + "  X=" + first(r.x, 13) + "  G=" + name(r.g);
}

void res_line(const DataPlotRequest& r, const std::string& text) {
  if (fio::is_open(r.res_unit)) fio::write(r.res_unit, "(10X,A)", text);
}

// One family of reference lines: its line to the residual-statistics file
// (the place of the mean of v in a panel, then the other variable's
// smallest, largest, count and mean), then in each of n panel rows (or
// columns) a line at the mean, then at the smallest, then at the largest v.
void reference_lines(const DataPlotRequest& r, const Range& v, double scale, const Range& other, int32_t n,
                     double length, bool across) {
  if (fio::is_open(r.res_unit))
    fio::write_free(r.res_unit, 1.0 + (v.mean() - v.low) / scale - 0.95, double{other.low}, double{other.high},
                    double{other.count}, double{other.mean()});
  for (const float value : {v.mean(), v.low, v.high})
    for (int32_t k = 1; k <= n; ++k) {
      const double at = k - 0.95 + (value - v.low) / scale;
      if (across) igrjoin(0.05, at, length - 0.05, at);
      else igrjoin(at, 0.05, at, length - 0.05);
    }
}

// Steps 13 and 14: panel borders and the reference lines at the means and
// the limits of Y (across) and X (upright) in every panel row and column.
void frame_and_references(const DataPlotRequest& r, const Layout& l) {
  const int32_t e = l.columns, w = l.rows;
  for (int32_t i = 1; i < w; ++i) igrjoin(0, i, e, i);
  for (int32_t j = 1; j < e; ++j) igrjoin(j, 0, j, w);
  igrlinetype(1);
  reference_lines(r, l.y, l.ys, l.x, w, e, true);
  reference_lines(r, l.x, l.xs, l.y, e, w, false);
  igrlinetype(0);
}

std::string range_line(const Layout& l) {
  std::string line(80, ' ');
  if (l.y.low < l.y.high) line.replace(0, 27, fio::format("('Y-axis:',2F10.4)", l.y.low, l.y.high));
  if (l.x.low < l.x.high) line.replace(30, 27, fio::format("('X-axis:',2F10.4)", l.x.low, l.x.high));
  return line;
}

// The raster cell of a point of panel p: column and row over the whole
// drawing area.
struct Cell {
  int32_t column, row;
};
Cell raster_cell(const Layout& l, int32_t p, double x, double y) {
  const double across = p % l.columns + (x - l.x.low) / l.xs, up = p / l.columns + (y - l.y.low) / l.ys;
  return {std::clamp(static_cast<int32_t>(319.0 * across / l.columns), 0, kRasterColumns - 1),
          std::clamp(static_cast<int32_t>(223.0 * up / l.rows), 0, kRasterRows - 1)};
}

using Raster = std::vector<int32_t>;  // counts, row by row from the bottom
int32_t& raster_at(Raster& r, Cell c) { return r[at(c.row * kRasterColumns + c.column)]; }

void raster_circles(const Layout& l, const Raster& raster) {
  for (int32_t row = 0; row < kRasterRows; ++row)
    for (int32_t col = 0; col < kRasterColumns; ++col)
      if (raster[at(row * kRasterColumns + col)] > 0)
        igrcircle(0.05 + col * l.columns / 320.0, 0.05 + row * l.rows / 224.0, 0.0022 * l.columns);
}

void trait_points(const Kept& k, const Layout& l, int32_t join) {
  const double radius = 0.0033 * l.columns;
  if (join >= 1) {
    for (std::size_t i = 0; i < k.size(); ++i) {
      const int32_t p = l.panel(k.g[i]);
      bool started = false;
      for (int32_t t = 1; t <= k.per_record; ++t) {
        if (k.yv(i, t) == l.missing) continue;
        // A profile starts at its first present trait, never joined to the
        // record before.
        if (started) igrlineto(l.px(p, t), l.py(p, k.yv(i, t)));
        igrcircle(l.px(p, t), l.py(p, k.yv(i, t)), radius);
        started = true;
      }
    }
    return;
  }
  Raster raster(at(kRasterColumns * kRasterRows), 0);
  for (std::size_t i = 0; i < k.size(); ++i)
    for (int32_t t = 1; t <= k.per_record; ++t) {
      if (k.yv(i, t) == l.missing) continue;
      const int32_t p = l.panel(k.g[i]);
      if (k.size() <= kPointLimit) igrcircle(l.px(p, t), l.py(p, k.yv(i, t)), radius);
      else raster_at(raster, raster_cell(l, p, t, k.yv(i, t))) = 1;
    }
  if (k.size() > kPointLimit) raster_circles(l, raster);
}

// X against Y: points (counted into the raster) or lines that restart
// wherever X does not increase.
void xy_points(const Kept& k, const Layout& l, int32_t join, Raster& raster) {
  const double radius = 0.0033 * l.columns;
  if (join >= 1) {
    float before = l.x.high;
    for (std::size_t i = 0; i < k.size(); ++i) {
      if (k.yv(i, 1) == l.missing) continue;
      const int32_t p = l.panel(k.g[i]);
      if (k.x[i] > before) igrlineto(l.px(p, k.x[i]), l.py(p, k.yv(i, 1)));
      else igrcircle(l.px(p, k.x[i]), l.py(p, k.yv(i, 1)), radius);
      before = k.x[i];
    }
    return;
  }
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (k.yv(i, 1) == l.missing) continue;
    const int32_t p = l.panel(k.g[i]);
    if (k.size() <= kPointLimit) igrcircle(l.px(p, k.x[i]), l.py(p, k.yv(i, 1)), radius);
    ++raster_at(raster, raster_cell(l, p, k.x[i], k.yv(i, 1)));
  }
  if (k.size() > kPointLimit) raster_circles(l, raster);
}

// One of X and Y: a frequency polygon of B classes per panel.
void frequency_polygons(const DataPlotRequest& r, const Kept& k, const Layout& l) {
  const int64_t b = std::min<int64_t>(33, r.records / l.levels + 1);
  const bool by_y = r.x == 0;
  const float low = by_y ? l.y.low : l.x.low;
  const double scale = by_y ? l.ys : l.xs;
  std::vector<int64_t> counts(at(l.levels * b) + 2, 0);
  for (std::size_t i = 0; i < k.size(); ++i) {
    const float v = by_y ? k.yv(i, 1) : k.x[i];
    if (v == l.missing) continue;
    const int32_t p = l.panel(k.g[i]);
    const auto c = static_cast<int64_t>((p + 0.05 + (v - low) / scale) * static_cast<double>(b) + 1);
    ++counts[at(std::clamp<int64_t>(c, 1, std::ssize(counts) - 1))];
  }
  const double m = static_cast<double>(std::max<int64_t>(*std::max_element(counts.begin(), counts.end()), 1));
  for (int32_t p = 0; p < l.levels; ++p) {
    const double col = p % l.columns, row = p / l.columns;
    for (int64_t j = 1; j <= b; ++j) {
      const double x = col + static_cast<double>(j) * 0.9 / static_cast<double>(b);
      const double y = row + (static_cast<double>(counts[at(p * b + j)]) + 0.05) / (1.1 * m);
      if (j == 1) igrmoveto(x, y);
      else igrlineto(x, y);
    }
  }
}

// Step 18: the count raster as 28 lines of 80 characters, with the X mean
// marked "|" and the line of the Y mean filled with "-", then a ruler.
void character_plot(const DataPlotRequest& r, const Layout& l, const Raster& raster, const std::string& range) {
  if (!fio::is_open(r.res_unit)) return;
  fio::write(r.res_unit, "(10X,A)", range.substr(0, 60));
  const auto mean_column = std::max(1, static_cast<int32_t>(0.25 * 319.0 * (l.x.mean() - l.x.low) / l.xs));
  const int32_t m = std::max(1, 223 - static_cast<int32_t>(223.0 * (l.y.mean() - l.y.low) / l.ys));
  bool mean_line_done = false;
  for (int32_t line = 0; line < kRasterRows / 8; ++line) {
    std::string text(80, ' ');
    for (int32_t top = 8 * line; top < 8 * line + 8; ++top) {
      const int32_t row = kRasterRows - 1 - top;
      for (int32_t col = 0; col < kRasterColumns; ++col) {
        const int32_t v = raster[at(row * kRasterColumns + col)];
        if (v < 1) continue;
        char& c = text[at(col / 4)];
        c = (v <= 9 && c == ' ') ? static_cast<char>('0' + v) : 'X';
      }
    }
    if (mean_column <= 80 && text[at(mean_column - 1)] == ' ') text[at(mean_column - 1)] = '|';
    if (!mean_line_done && 8 * line + 7 > m) {
      std::replace(text.begin(), text.end(), ' ', '-');
      mean_line_done = true;
    }
    fio::write(r.res_unit, "(1X,A)", trim(text));
  }
  fio::write(r.res_unit, "(1X,8('|----+----'),/)");
}

void draw_trellis(const PlotContext& plots, const DataPlotRequest& r, const Kept& k, const Layout& l) {
  const int32_t e = l.columns, w = l.rows;
  igrunits(-0.05, -0.05, e + 0.05, 1.05 * w + 0.1);
  igrcharjustify("C");
  const std::string head = plot_title_head(plots.alpha.jobtitle.view());
  igrcharout(e / 2.0, 1.06 * w, head);
  res_line(r, " ");
  res_line(r, head);
  const std::string label = label_line(plots.facode, r).substr(0, 50);
  igrcharout(e / 2.0, 1.03 * w, label);
  res_line(r, label);
  frame_and_references(r, l);
  // The scales of each panel of Y against X; the label line names them.
  if (!l.traits_mode && r.x > 0 && r.y > 0 && l.x.low < l.x.high && l.y.low < l.y.high)
    for (int32_t p = 0; p < l.levels; ++p) {
      igraxis(l.ox(p), l.oy(p), l.px(p, l.x.high), l.oy(p), l.x.low, l.x.high, -1, "");
      igraxis(l.ox(p), l.oy(p), l.ox(p), l.py(p, l.y.high), l.y.low, l.y.high, 1, "");
    }
  if (l.levels > 1)
    for (int32_t p = 0; p < l.levels; ++p) igrcharout(p % e + 0.1, p / e + 0.93, fio::format("(I3)", p + 1));
  const std::string range = range_line(l);
  igrcharout(e / 2.0, w, range.substr(0, 60));
  Raster raster(at(kRasterColumns * kRasterRows), 0);
  if (l.traits_mode) trait_points(k, l, r.join);
  else if (r.x > 0 && r.y > 0) xy_points(k, l, r.join, raster);
  else if (r.x > 0 || r.y > 0) frequency_polygons(r, k, l);
  if (!l.traits_mode && r.x > 0 && r.y > 0 && l.levels == 1 && r.join == 0) character_plot(r, l, raster, range);
}

}  // namespace

void aidplt(PlotContext& plots, const DataPlotRequest& r) {
  Layout l;
  l.missing = static_cast<float>(r.missing);
  l.traits_mode = r.traits > 1 && r.x == 0;
  if (!valid_request(r, l.traits_mode) || !r.fetch) return;
  const Kept k = read_records(r, l);
  if (k.size() < 2) {
    fio::write_line(r.report_channel, " Warning: !X !Y !G ignored. There is no data to plot");
    return;
  }
  settle_layout(l);
  const std::string suffix = std::string("_XYG_") + static_cast<char>('a' + (r.request - 1) % 26);
  plot_cycle(plots, "Trellis plot", suffix, [&] { draw_trellis(plots, r, k, l); });
}

}  // namespace ostrel
