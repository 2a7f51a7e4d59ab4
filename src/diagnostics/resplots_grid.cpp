// The plots of a residual field on a grid: the oblique variogram surface,
// the field plot and the residuals by row and column.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "diagnostics/plotio.h"
#include "diagnostics/resplots.h"
#include "diagnostics/resplots_common.h"
#include "platform/kit.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

using namespace platform;
using namespace plotparts;

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The oblique projection: row step r, column step s, height z.  The two
// steps are unit vectors, 30 degrees up to the right and about 135.6
// degrees (0.71414286 = square root of 0.51) up to the left.
constexpr double kAcross = 0.8660254, kBack = 0.71414286;
double oblique_x(double r, double s) { return kAcross * s - kBack * r; }
double oblique_y(double r, double s, double z) { return 0.5 * s + 0.7 * r + z; }
void move3(double r, double s, double z) { igrmoveto(oblique_x(r, s), oblique_y(r, s, z)); }
void line3(double r, double s, double z) { igrlineto(oblique_x(r, s), oblique_y(r, s, z)); }

// The value of the largest variogram cell on the axis: four significant
// digits (1.185, 0.01235, 123.5), the whole number from 10000 on.
std::string vmax_text(double vmax) {
  char text[32];
  if (std::fabs(vmax) < 10000.0) std::snprintf(text, sizeof text, "%.4g", vmax);
  else std::snprintf(text, sizeof text, "%.0f", vmax);
  return text;
}

void variogram_texts(const PlotContext& plots, std::string_view name, std::string_view title,
                     const VariogramSurface& vg, double h) {
  const int32_t nc = vg.last, nr = vg.rows;
  const double x0 = (kAcross * nc - kBack * nr) / 2.0, y0 = 0.5 * nc + h + 0.7 * nr;
  title_out(x0, y0, plot_title(plots, "Variogram of " + trim(title) + ", " + site_words(name)));
  date_out(plots, x0, 0.95 * y0);
  igrcharout(-kBack * (nr - 1), 0.7 * (nr - 1) + 0.1, "0  ");
  igrcharout(-kBack * (nr - 2), 0.7 * (nr - 1) + h, vmax_text(vg.vmax));
  igrcharout(-0.35707143 * nr, 0.05, nc / std::max(nr, 1) > 2 ? "Outer" : "Outer displacement");
  igrcharout(0.4330127 * nc, 0.05, nr / std::max(nc, 1) > 2 ? "Inner" : "Inner displacement");
}

// The scales of the box: row displacements along its left floor edge,
// column displacements along its front floor edge, the semivariance up
// its front right edge.
void variogram_axes(const VariogramSurface& vg, double h) {
  const int32_t j0 = std::max(vg.first, 0), s1 = vg.last - j0, r1 = vg.rows - 1;
  if (r1 > 0) igraxis(oblique_x(0, 0), oblique_y(0, 0, 0), oblique_x(r1, 0), oblique_y(r1, 0, 0), 0, r1, 1, "");
  if (s1 > 0) igraxis(oblique_x(0, 0), oblique_y(0, 0, 0), oblique_x(0, s1), oblique_y(0, s1, 0), j0, vg.last, -1, "");
  if (vg.vmax > 0.0 && std::isfinite(vg.vmax))
    igraxis(oblique_x(0, s1), oblique_y(0, s1, 0), oblique_x(0, s1), oblique_y(0, s1, h), 0, vg.vmax, -1,
            "Semivariance");
}

void variogram_box(double s1, double r1, double h) {
  move3(r1, 0, 0);
  line3(0, 0, 0);
  line3(0, s1, 0);
  line3(0, s1, h);
  line3(r1, s1, h);
  line3(r1, 0, h);
  line3(r1, 0, 0);
  igrlinetype(1);
  line3(r1, s1, 0);
  line3(0, s1, 0);
  move3(r1, s1, 0);
  line3(r1, s1, h);
  igrlinetype(0);
}

void draw_variogram(const PlotContext& plots, std::string_view name, std::string_view title,
                    const VariogramSurface& vg) {
  const int32_t j0 = std::max(vg.first, 0), nc = vg.last, nr = vg.rows;
  const double h = std::max(0.5 * nc, 0.7 * nr);
  // A surface without a positive value lies flat on the floor of the box.
  const double s = vg.vmax > 0.0 && std::isfinite(vg.vmax) ? h / vg.vmax : 0.0;
  const double width = nc - j0 + 1;
  // The right margin keeps the semivariance scale and its name on the page.
  units_inside(-kBack * nr, -0.1 * h, kAcross * width, 1.0 + h + 0.5 * width + 0.7 * nr, {0.0, 0.0, 0.08, 0.0});
  igrcharjustify("C");
  variogram_texts(plots, name, title, vg, h);
  variogram_box(nc - j0, nr - 1, h);
  variogram_axes(vg, h);
  for (int32_t i = 1; i <= nr; ++i) {
    move3(i - 1, 0, s * vg.value(j0, i));
    for (int32_t j = j0 + 1; j <= nc; ++j) line3(i - 1, j - j0, s * vg.value(j, i));
    if (vg.first >= 0) continue;
    igrlinetype(2);
    move3(i - 1, 0, s * vg.value(0, i));
    for (int32_t j = j0 + 1; j <= nc; ++j) line3(i - 1, j - j0, s * vg.value(-j, i));
    igrlinetype(0);
  }
  for (int32_t j = j0; j <= nc; ++j) {
    move3(0, j - j0, s * vg.value(j, 1));
    for (int32_t i = 2; i <= nr; ++i) line3(i - 1, j - j0, s * vg.value(j, i));
    if (vg.first > 0) continue;
    igrlinetype(2);
    move3(0, j - j0, s * vg.value(j, 1));
    for (int32_t i = 2; i <= nr; ++i) line3(i - 1, j - j0, s * vg.value(-j, i));
    igrlinetype(0);
  }
}

// A field of n1 x n2 values, (i, j) at (j - 1) n1 + i - 1.
struct Grid {
  std::span<const double> res;
  int32_t n1, n2;
  double missing;
  double cell(int32_t i, int32_t j) const {
    const int64_t k = int64_t{j - 1} * n1 + i - 1;
    return k >= 0 && at(k) < res.size() ? res[at(k)] : missing;
  }
};

// Count, sum, largest and smallest of the present values of a trace.
struct Summary {
  int64_t count = 0;
  double sum = 0, largest, smallest;
  explicit Summary(double r) : largest(-r), smallest(r) {}
  void add(double v) {
    ++count;
    sum += v;
    largest = std::max(largest, v);
    smallest = std::min(smallest, v);
  }
};

// The title, the date and the range of the values in the band above the
// traces, in page fractions.
void field_titles(const PlotContext& plots, std::string_view name, std::string_view title, double mn, double mx) {
  igrunits(0.0, 0.0, 1.0, 1.0);
  title_out(0.5, 0.97, plot_title(plots, "Field plot of " + trim(title) + ", " + site_words(name)));
  date_out(plots, 0.5, 0.935);
  igrcharout(0.5, 0.9, "Range: " + range_text(mn, mx, std::max(-mn, mx)));
}

// One trace at height t: its base line, the values as steps of a line that
// breaks at missing values, and its summary glyph in the right margin.
void field_trace(const Grid& g, int32_t t, int32_t l, bool by_column, double r) {
  igrlinetype(1);
  igrjoin(1, t, l, t);
  igrlinetype(0);
  Summary sum(r);
  bool drawing = false;
  double last = t;
  for (int32_t k = 1; k <= l; ++k) {
    const double v = by_column ? g.cell(k, t) : g.cell(t, k);
    if (v == g.missing) {
      if (drawing) igrlineto(k - 0.5, last);
      drawing = false;
      continue;
    }
    last = t + v / r;
    if (!drawing) igrmoveto(k - 0.5, last);
    igrlineto(k, last);
    drawing = true;
    sum.add(v);
  }
  igrlineto(l, t);
  const double xb = l + 1, m = sum.count > 0 ? sum.sum / r / static_cast<double>(sum.count) : 0.0;
  igrmoveto(xb + m, t + 0.4);
  igrlineto(xb + m, t - 0.4);
  igrlineto(xb + sum.largest / r, t);
  igrlineto(xb + m, t + 0.4);
  igrlineto(xb + sum.smallest / r, t);
  igrlineto(xb + m, t - 0.4);
}

void draw_field(const PlotContext& plots, std::string_view name, std::string_view title, const Grid& g, double mn,
                double mx, double r) {
  igrcharjustify("C");
  field_titles(plots, name, title, mn, mx);
  const int32_t l = std::max(g.n1, g.n2), k = std::min(g.n1, g.n2);
  const bool by_column = g.n2 < g.n1;
  // Margins: the titles above, the scales with their names left and below.
  units_inside(0.5, 0.0, l + 2.5, k + 2.5, {0.07, 0.1, 0.01, 0.13});
  for (int32_t t = 1; t <= k; ++t) field_trace(g, t, l, by_column, r);
  // The first index runs along the columns of a field, the second along
  // its rows; the traces follow the longer one.
  igraxis(1, 0.6, l, 0.6, 1, l, -1, by_column ? "Column" : "Row");
  if (k > 1) igraxis(0.5, 1, 0.5, k, 1, k, 1, by_column ? "Row" : "Column");
  igrlinetype(1);
  igrjoin(l + 1, 0.5, l + 1, k + 0.5);
  igrjoin(l + 0.3, k + 1, 0.7, k + 1);
  igrlinetype(0);
  const double yb = k + 1;
  for (int32_t p = 1; p <= l; ++p) {
    Summary sum(r);
    for (int32_t t = 1; t <= k; ++t)
      if (const double v = by_column ? g.cell(p, t) : g.cell(t, p); v != g.missing) sum.add(v);
    if (sum.count <= 1) continue;
    const double m = sum.sum / r / static_cast<double>(sum.count);
    igrmoveto(p - 0.4, yb + m);
    igrlineto(p + 0.4, yb + m);
    igrlineto(p, yb + sum.largest / r);
    igrlineto(p - 0.4, yb + m);
    igrlineto(p, yb + sum.smallest / r);
    igrlineto(p + 0.4, yb + m);
  }
}

void draw_rows_columns(const PlotContext& plots, std::string_view name, std::span<const double> v1,
                       std::span<const double> v2, const Grid& g, double mn, double mx, double m) {
  const double a = 0.4 * m;
  const int32_t n1 = g.n1, n2 = g.n2, l = std::max(n1, n2);
  const double sr = static_cast<double>(l) / n1, sc = static_cast<double>(l) / n2;
  igrunits(0, -0.25 * a, l + 1, 2.5 * a);
  igrcharjustify("C");
  const double xm = (l + 1) / 2.0;
  title_out(xm, 2.3625 * a, plot_title(plots, "Residuals by column and row, " + site_words(name)));
  date_out(plots, xm, 2.2275 * a);
  igrcharout(xm, 2.115 * a, "Range: " + range_text(mn, mx, std::max(-mn, mx)));
  // The first index runs along the columns of the field, the second along
  // its rows; each trace has its residual scale at the left.
  igraxis(sr, 1.05 * a, n1 * sr, 1.05 * a, 1, n1, -1, "Column");
  igraxis(sc + 0.5, 0.05 * a, n2 * sc + 0.5, 0.05 * a, 1, n2, -1, "Row");
  const double left = 0.7 * std::min(sr, sc + 0.5);
  igraxis(left, 1.5 * a - m / 6.0, left, 1.5 * a + m / 6.0, -m, m, 1, "");
  igraxis(left, 0.5 * a - m / 6.0, left, 0.5 * a + m / 6.0, -m, m, 1, "");
  igrjoin(sr, 1.5 * a, n1 * sr, 1.5 * a);
  igrjoin(sc + 0.5, 0.5 * a, n2 * sc + 0.5, 0.5 * a);
  igrlinetype(2);
  igrmoveto(sr, v1[0] / 6.0 + 1.5 * a);
  for (int32_t i = 2; i <= n1; ++i) igrlineto(i * sr, v1[at(i - 1)] / 6.0 + 1.5 * a);
  igrmoveto(sc + 0.5, v2[0] / 6.0 + 0.5 * a);
  for (int32_t j = 2; j <= n2; ++j) igrlineto(j * sc + 0.5, v2[at(j - 1)] / 6.0 + 0.5 * a);
  igrlinetype(0);
  for (int32_t i = 1; i <= n1; ++i)
    for (int32_t j = 1; j <= n2; ++j) {
      const double v = g.cell(i, j);
      if (v == g.missing) continue;
      igrcircle(i * sr, v / 6.0 + 1.5 * a, (l + 1) / 200.0);
      igrcircle(j * sc + 0.5, v / 6.0 + 0.5 * a, (l + 1) / 150.0);
    }
}

}  // namespace

void plotvg(PlotContext& plots, std::string_view name, std::string_view title, const VariogramSurface& vg,
            bool& graphics) {
  if (!kit_started(plots)) {
    graphics = false;
    return;
  }
  if (!selected(plots, kVariogramBit) || vg.rows < 1 || vg.last < std::max(vg.first, 0)) return;
  if (const int error = infoerror(1); error == kErrorNoDisplay) {
    fio::write_free(plots.screen, "Graphics screen not available ", error);
    graphics = false;
    return;
  }
  plot_cycle(plots, "Variogram of " + trim(title) + std::string(name), "_V" + chars(name, 3, 6),
             [&] { draw_variogram(plots, name, title, vg); });
}

void plotres(PlotContext& plots, std::string_view name, std::string_view title, std::span<const double> res, int32_t n1,
             int32_t n2, double missing, bool& graphics) {
  if (!kit_started(plots)) {
    graphics = false;
    return;
  }
  if (!field_plot_selected(plots) || n1 < 1 || n2 < 1 || res.size() < at(int64_t{n1} * n2)) return;
  const Grid g{res, n1, n2, missing};
  const auto [lo, hi] = std::minmax_element(res.begin(), res.begin() + int64_t{n1} * n2);
  const double mn = *lo, mx = *hi, r = 0.75 * (mx - mn);
  if (!(r > 1e-5)) return;
  plot_cycle(plots, "Field plot of " + trim(title) + std::string(name), "_S" + chars(name, 3, 6),
             [&] { draw_field(plots, name, title, g, mn, mx, r); });
}

void plotrc(PlotContext& plots, std::string_view name, std::span<const double> v1, std::span<const double> v2,
            std::span<const double> res, double missing, bool& graphics) {
  if (!kit_started(plots)) {
    graphics = false;
    return;
  }
  const auto n1 = static_cast<int32_t>(v1.size()), n2 = static_cast<int32_t>(v2.size());
  if (!selected(plots, kRowColumnBit) || n1 < 1 || n2 < 1 || res.size() < at(int64_t{n1} * n2)) return;
  const Grid g{res, n1, n2, missing};
  const auto [lo, hi] = std::minmax_element(res.begin(), res.begin() + int64_t{n1} * n2);
  const double mn = *lo, mx = *hi;
  // A field of zeros has no size: it is drawn on a unit scale.
  const double m = std::max(-mn, mx) > 0.0 ? std::max(-mn, mx) : 1.0;
  plot_cycle(plots, "Residuals by rows/columns. Sec: " + std::string(name), "_R" + chars(name, 3, 6),
             [&] { draw_rows_columns(plots, name, v1, v2, g, mn, mx, m); });
}

}  // namespace ostrel
