// The histogram of residuals, the semivariogram of scattered points and
// the panels of residuals against fitted values.
#include <algorithm>
#include <cmath>
#include <vector>

#include "diagnostics/plotio.h"
#include "diagnostics/resplots.h"
#include "diagnostics/resplots_common.h"
#include "platform/kit.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"

namespace ostrel {

using namespace platform;
using namespace plotparts;

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

void draw_histogram(const PlotContext& plots, std::string_view name, std::span<const int64_t> counts, double peak,
                    double xmin, double xmax, const std::string& text) {
  const auto nb = static_cast<double>(counts.size());
  igrunits(0, -0.1 * peak, nb + 2, 1.15 * peak);
  igrcharjustify("C");
  title_out((nb + 2) / 2, 1.12 * peak, plot_title(plots, "Histogram of residuals " + trim(name)));
  date_out(plots, (nb + 2) / 2, 1.06 * peak);
  igrcharout(0.2 * (nb + 2), 0.9 * peak, "Range: " + text.substr(0, 20));
  igrcharout(0.2 * (nb + 2), 0.96 * peak, "Peak Count: " + text.substr(20, 8));
  igrjoin(1, 0, nb + 1, 0);
  // The classes span xmin .. xmax from the left end of the first bar to the
  // right end of the last; the counts have their scale at the right.
  if (xmin < xmax) igraxis(0, 0, nb, 0, xmin, xmax, -1, "Residual");
  igraxis(nb + 0.3, 0, nb + 0.3, peak, 0, peak, -1, "Count");
  igrmoveto(0, 0);
  for (std::size_t i = 1; i <= counts.size(); ++i) {
    const auto c = static_cast<double>(counts[i - 1]);
    igrlineto(static_cast<double>(i) - 1, c);
    igrlineto(static_cast<double>(i) - 0.1, c);
    igrlineto(static_cast<double>(i) - 0.1, 0);
  }
}

// A value of the semivariogram axes: (F7.0) above 100, (F7.2) above 1, else
// (F7.4); characters 2 to 7 are shown.
std::string axis_value(double v) {
  const std::string t = fio::format(v > 100.0 ? "(F7.0)" : v > 1.0 ? "(F7.2)" : "(F7.4)", v);
  return chars(t, 2, 7);
}

void draw_semivariogram(const PlotContext& plots, std::string_view name,
                        const std::array<std::array<double, 13>, 8>& sv, int32_t nd, float dmax, double vmax) {
  igrunits(0, -0.1, 14, 1.15);
  igrcharjustify("C");
  title_out(7, 1.1, plot_title(plots, "Variogram of " + trim(name)));
  igrmoveto(1, 1);
  igrlineto(1, 0);
  igrlineto(13, 0);
  // The largest value above the top of the scale, the last distance at the
  // right end of the distance scale; the line labels are the directions in
  // degrees.
  igrcharout(1, 1.04, axis_value(vmax));
  igrcharout(13.5, 0.04, axis_value(static_cast<double>(dmax)));
  if (dmax > 0.0f) igraxis(1, 0, 13, 0, 0, static_cast<double>(dmax), -1, "Distance");
  // Without a positive value there is no scale: the frame stands alone.
  if (!(vmax > 0.0)) return;
  igraxis(1, 0, 1, 1, 0, vmax, 1, "Semivariance");
  for (int32_t l = 1; l <= std::min(nd, 8); ++l) {
    const auto& row = sv[at(l - 1)];
    if (*std::max_element(row.begin(), row.end()) == 0.0) continue;
    igrlinetype(l);
    const auto angle = static_cast<int32_t>(180.0 / nd * (nd - l));
    int32_t last = 1;
    igrmoveto(1, row[0] / vmax);
    for (int32_t j = 2; j <= 13; ++j) {
      if (row[at(j - 1)] < 0.0) continue;
      igrlineto(j, row[at(j - 1)] / vmax);
      last = j;
    }
    igrcharout(last + 0.1, row[at(last - 1)] / vmax, fio::format("(I4)", angle));
  }
  igrlinetype(0);
}

// The grid of ns panels: q the whole square root; q or q + 1 columns, q or
// q + 1 rows.
struct PanelGrid {
  int32_t columns, rows;
};
PanelGrid panel_grid(int32_t n) {
  const auto q = static_cast<int32_t>(std::sqrt(static_cast<double>(n)));
  const int32_t columns = n <= q * q ? q : q + 1;
  return {columns, q + (columns * q < n ? 1 : 0)};
}

std::string panel_label(int32_t panel, double rmin, double rmax, double fmin, double fmax, int32_t columns) {
  std::string t;
  if (rmax > 100.0)
    t = fio::format("('Section',I3,' Residuals (Y)',I6,':',I5,'    Fitted values (X)',I9,':',I8)", panel, nint(rmin),
                    nint(rmax), nint(fmin), nint(fmax));
  else if (rmax > 1.0)
    t = fio::format("('Section',I3,' Residuals (Y)',F6.2,':',F5.2,'    Fitted values (X)',F9.2,':',F8.2)", panel, rmin,
                    rmax, fmin, fmax);
  else
    t = fio::format("('Section',I3,' Residuals (Y)',F7.4,':',F7.4,'  Fitted values (X)',F9.4,':',F8.4)", panel, rmin,
                    rmax, fmin, fmax);
  if (columns >= 3) return chars(t, 9, 10);
  if (columns == 2) return chars(t, 9, 11) + chars(t, 22, 40);
  return chars(t, 11, 77);
}

struct PanelData {
  std::span<const double> res, fit;
  int32_t ns;
  int64_t n;
  double missing;
  double r(int64_t i, int32_t s) const { return res[at((i - 1) * ns + s)]; }
  double f(int64_t i, int32_t s) const { return fit[at((i - 1) * ns + s)]; }
};

void residual_panel(const PanelData& d, int32_t s, int32_t columns) {
  const double px = s % columns + 0.05, py = s / columns + 0.05;
  double rmin = 0, rmax = 0, fmin = 1e25, fmax = -1e25;
  for (int64_t i = 1; i <= d.n; ++i) {
    if (d.r(i, s) == d.missing) continue;
    rmin = std::min(rmin, d.r(i, s));
    rmax = std::max(rmax, d.r(i, s));
    fmin = std::min(fmin, d.f(i, s));
    fmax = std::max(fmax, d.f(i, s));
  }
  if (!(fmin + 1e-5 < fmax)) return;
  // Residuals that are all zero have no spread: a unit span keeps them on
  // the zero line.
  const double span = rmax - rmin > 0.0 ? rmax - rmin : 1.0;
  // The scales of the panel; its label names the two axes.
  igraxis(px, py, px + 0.9, py, fmin, fmax, -1, "");
  igraxis(px, py, px, py + 0.85, rmin, rmin + span, 1, "");
  const double z0 = py - 0.85 * rmin / span;
  igrjoin(px, z0, px + 0.9, z0);
  igrcharout(px + 0.5, py + 0.91, panel_label(s + 1, rmin, rmax, fmin, fmax, columns));
  const double fs = (fmax - fmin) / 0.9, rs = span / 0.85, radius = 0.0022 * columns;
  if (d.n <= 10000) {
    for (int64_t i = 1; i <= d.n; ++i)
      if (d.r(i, s) != d.missing) igrcircle(px + (d.f(i, s) - fmin) / fs, py + (d.r(i, s) - rmin) / rs, radius);
    return;
  }
  // Many records: one circle per occupied cell of a 320 x 224 raster.
  std::vector<bool> cell(320 * 224, false);
  for (int64_t i = 1; i <= d.n; ++i) {
    if (d.r(i, s) == d.missing) continue;
    const auto fb = std::clamp(static_cast<int32_t>(319.0 * (d.f(i, s) - fmin) / fs), 0, 319);
    const auto rb = std::clamp(static_cast<int32_t>(223.0 * (d.r(i, s) - rmin) / rs), 0, 223);
    cell[at(rb * 320 + fb)] = true;
  }
  for (int32_t rb = 0; rb < 224; ++rb)
    for (int32_t fb = 0; fb < 320; ++fb)
      if (cell[at(rb * 320 + fb)]) igrcircle(px + fb / 320.0, py + rb / 224.0, radius);
}

void draw_residuals(const PlotContext& plots, const PanelData& d) {
  const PanelGrid g = panel_grid(d.ns);
  igrunits(0, 0, g.columns, 1.05 * g.rows);
  igrcharjustify("C");
  // The title in the middle of the margin above the panels' labels.
  // The title says what is plotted; the file's suffix ("_RvE_1") stays in
  // the file name.
  title_out(g.columns / 2.0, 1.025 * g.rows, plot_title(plots, "Residuals vs fitted values"));
  for (int32_t i = 1; i < g.rows; ++i) igrjoin(0, i, g.columns, i);
  for (int32_t j = 1; j < g.columns; ++j) igrjoin(j, 0, j, g.rows);
  for (int32_t s = 0; s < d.ns; ++s) residual_panel(d, s, g.columns);
}

}  // namespace

void plothist(PlotContext& plots, std::string_view name, std::span<const int64_t> counts, int64_t peak, double xmin,
              double xmax) {
  if (!kit_started(plots) || !selected(plots, kHistogramBit) || counts.empty() || peak < 1) return;
  const double m = std::max(-xmin, xmax);
  std::string text;
  if (m < 1.0) text = fio::format("(2F10.6,I8)", xmin, xmax, peak);
  else if (m < 1000.0) text = fio::format("(2F10.2,I8)", xmin, xmax, peak);
  else text = fio::format("(2I10,I8)", nint(xmin), nint(xmax), peak);
  text.resize(28, ' ');
  plot_cycle(plots, "Histogram of residuals: range " + text.substr(0, 20) + ": " + std::string(name),
             "_H" + chars(name, 3, 6),
             [&] { draw_histogram(plots, name, counts, static_cast<double>(peak), xmin, xmax, text); });
}

void plotsvg(PlotContext& plots, std::string_view name, const std::array<std::array<double, 13>, 8>& sv,
             int32_t directions, float dmax) {
  if (!kit_started(plots) || !selected(plots, kVariogramBit) || directions < 1) return;
  double vmax = sv[0][0];
  for (const auto& row : sv) vmax = std::max(vmax, *std::max_element(row.begin(), row.end()));
  plot_cycle(plots, "Variogram of Spatial effects : " + std::string(name), "_V" + chars(name, 1, 6),
             [&] { draw_semivariogram(plots, name, sv, directions, dmax, vmax); });
}

void airesp(PlotContext& plots, std::span<const double> res, std::span<const double> fit, int32_t ns, int64_t n,
            double missing, std::string_view name) {
  if (!kit_started(plots) || ns < 1 || n < 1) return;
  if (res.size() < at(n * ns) || fit.size() < at(n * ns)) return;
  const PanelData d{res, fit, ns, n, missing};
  plot_cycle(plots, "Residuals vs fitted values    " + std::string(name), name, [&] { draw_residuals(plots, d); });
}

}  // namespace ostrel
