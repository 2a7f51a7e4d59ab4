// Presentation graphics: graphs with their own area and units inside the
// graphics area, styles per data set, scatter and XY plots, axes with
// nice-number or user tick positions, scale texts and titles.  Everything
// is drawn with the primitives of the kit, so the recording shows it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/kit_state.h"

namespace ostrel::platform {
namespace kitimpl {
namespace {

constexpr double kMarkerRadius = 0.006;  // of the window width
constexpr double kTickLength = 0.02;     // of the other axis' range
// Must stay equal to the constant of the same name in kit_render.cpp: here it spaces the scale
// texts from the axis, there it sets the height of the drawn characters.
constexpr double kCharHeight = 1.0 / 40.0;

PgState& pg() { return state().pg; }

// PG units to window fractions, through the fractions of the graphics
// area.
double pfx(double x) {
  // Two linear steps. With units 0 to 10, an area of 0.1 to 0.9 and a graphics area of 0 to 0.5, x
  // = 5 lies at 0.5 of the graphics area and so at 0.25 of the window.
  const State& s = state();
  const double t = map_span(x, s.pg.units[0], s.pg.units[2], s.pg.area[0], s.pg.area[2]);
  return map_span(t, 0.0, 1.0, s.area[0], s.area[2]);
}

double pfy(double y) {
  const State& s = state();
  const double t = map_span(y, s.pg.units[1], s.pg.units[3], s.pg.area[1], s.pg.area[3]);
  return map_span(t, 0.0, 1.0, s.area[1], s.area[3]);
}

// Copies the current style into the primitive, so that later style changes leave it alone. The
// colour is held to the 256 entries of the palette.
Primitive styled(PrimKind kind, int colour) {
  Primitive p;
  p.kind = kind;
  p.style = state().style;
  p.style.colour = std::clamp(colour, 0, 255);
  return p;
}

void line_f(std::vector<double> xy, int colour) {
  Primitive p = styled(PrimKind::kLine, colour);
  p.xy = std::move(xy);
  emit(std::move(p));
}

void text_f(double fx, double fy, const std::string& text, char justify, char direction = 'H') {
  Primitive p = styled(PrimKind::kText, state().style.colour);
  p.xy = {fx, fy};
  p.text = text;
  p.style.justify = justify;
  p.style.direction = direction;
  emit(std::move(p));
}

void marker_f(double fx, double fy, int symbol, int colour) {
  Primitive p = styled(PrimKind::kMarker, colour);
  p.xy = {fx, fy};
  p.symbol = symbol;
  p.radius = kMarkerRadius;
  emit(std::move(p));
}

// Takes the first gap as the step for all ticks. A single tick gives 1.0, which makes tick_text
// print no decimals.
double step_of(const std::vector<double>& ticks) { return ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0; }

double char_frac() { return state().style.char_height * kCharHeight; }

}  // namespace

std::string tick_text(double v, double step) {
  int decimals = 0;
  // A step of 0.05 gives 1.3 and so two decimals. The small subtraction keeps a step that is a
  // power of ten from gaining a decimal when its logarithm comes out slightly high.
  if (step > 0.0 && step < 1.0) decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 12), v);
  std::string t(buf);
  // Text made only of zeros, point and sign is a rounded zero, and its sign goes: "-0.00" becomes
  // "0.00" and "-0" becomes "0".
  if (t.find_first_not_of("-0.") == std::string::npos) t = decimals > 0 ? t.substr(t[0] == '-' ? 1 : 0) : "0";
  return t;
}

}  // namespace kitimpl

using namespace kitimpl;

std::vector<double> nice_ticks(double lo, double hi, int target) {
  // Written as a negated test so that NaN limits also end here, with the one tick at lo.
  if (!(hi > lo) || target < 1) return {lo};
  const double raw = (hi - lo) / target;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  // Rounds the raw step to 1, 2, 5 or 10 times a power of ten. For 0 to 10 with target 5 the raw
  // step is 2, giving ticks at 0, 2, 4, 6, 8 and 10; target is thus an aim, not an exact count.
  const double step = (f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0) * p;
  std::vector<double> ticks;
  const double tolerance = step * 1e-9;
  // Multiplying a counter avoids the error that repeated adding would build up. The tolerance
  // keeps a tick on the limit itself, as 3 * 0.1 comes out slightly above 0.3.
  for (double k = std::ceil((lo - tolerance) / step); k * step <= hi + tolerance; k += 1.0) {
    const double v = k * step;
    // With lo = 0 the counter starts at negative zero, which this turns into plain zero.
    ticks.push_back(std::fabs(v) < tolerance ? 0.0 : v);
  }
  return ticks;
}

void ipgarea(double x1, double y1, double x2, double y2) { pg().area = {x1, y1, x2, y2}; }

// Also moves the crossing of the axes to the lower left corner, so ipgaxesxy has to be called
// after this.
void ipgunits(double xmin, double ymin, double xmax, double ymax) {
  pg().units = {xmin, ymin, xmax, ymax};
  pg().axis_x = xmin;
  pg().axis_y = ymin;
}

// Sets the point count that caps both plot routines. Styles, tick positions, user ticks and texts
// of an earlier graph stay in force.
void ipgnewgraph1(int nsets, int npoints, std::string_view, std::string_view, std::string_view type, int, int) {
  PgState& g = pg();
  g.nsets = std::max(nsets, 1);
  // A negative count would turn into a huge one when the plots cast it to size_t.
  g.npoints = std::max(npoints, 0);
  g.type = type.empty() ? 'X' : static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
}

void ipgstyle(int set, int marker, int fill, int line, int colour, int colour2) {
  pg().styles[set] = PgState::SetStyle{marker, fill, line, colour, colour2};
}

void ipgscatterplot(std::span<const double> x, std::span<const double> y) {
  // The shortest of the three counts wins. npoints starts at 0, so nothing is drawn until
  // ipgnewgraph1 has set it.
  const auto n = std::min({x.size(), y.size(), static_cast<std::size_t>(pg().npoints)});
  const PgState::SetStyle st = pg().styles.count(1) ? pg().styles[1] : PgState::SetStyle{};
  // A set without a marker still gets symbol 1 here, since the points would otherwise not show.
  for (std::size_t i = 0; i < n; ++i) marker_f(pfx(x[i]), pfy(y[i]), st.marker > 0 ? st.marker : 1, st.colour);
}

void ipgxypairs(std::span<const double> x, std::span<const double> y) {
  const auto n = std::min({x.size(), y.size(), static_cast<std::size_t>(pg().npoints)});
  if (n == 0) return;
  const PgState::SetStyle st = pg().styles.count(1) ? pg().styles[1] : PgState::SetStyle{};
  if (n > 1) {
    std::vector<double> xy;
    for (std::size_t i = 0; i < n; ++i) xy.insert(xy.end(), {pfx(x[i]), pfy(y[i])});
    // The line takes colour2 below 150, else the marker colour: with colour 30 and colour2 200 it
    // is drawn in 30.
    line_f(std::move(xy), st.colour2 < 150 ? st.colour2 : st.colour);
  }
  // Markers come after the line and so lie on top of it. Unlike in the scatter plot, marker 0
  // means none; a single point shows only if it has a marker.
  if (st.marker > 0)
    for (std::size_t i = 0; i < n; ++i) marker_f(pfx(x[i]), pfy(y[i]), st.marker, st.colour);
}

void ipgaxesxy(double x, double y) {
  pg().axis_x = x;
  pg().axis_y = y;
}

void ipgborder() {
  const auto& u = pg().units;
  line_f({pfx(u[0]), pfy(u[1]), pfx(u[2]), pfy(u[1]), pfx(u[2]), pfy(u[3]), pfx(u[0]), pfy(u[3]), pfx(u[0]), pfy(u[1])},
         state().style.colour);
}

void ipgtitle(std::string_view title, std::string_view justify) {
  const State& s = state();
  const auto& u = pg().units;
  const char j = justify.empty() ? 'C' : static_cast<char>(std::toupper(static_cast<unsigned char>(justify[0])));
  const double x = j == 'L' ? pfx(u[0]) : j == 'R' ? pfx(u[2]) : (pfx(u[0]) + pfx(u[2])) / 2.0;
  std::string t(title);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // Halfway between the top of the units and the top of the graphics area: 0.9 and 1.0 put the
  // title at 0.95. Any letter but L or R centres it.
  text_f(x, (pfy(u[3]) + s.area[3]) / 2.0, t, j == 'L' || j == 'R' ? j : 'C');
}

// The ends of each x tick mark, in y units. They replace the default length in ipgxscale and
// remain set for later graphs.
void ipgxtickpos1(double y1, double y2) {
  pg().xtick_set = true;
  pg().xtick1 = y1;
  pg().xtick2 = y2;
}

void ipgytickpos1(double x1, double x2) {
  pg().ytick_set = true;
  pg().ytick1 = x1;
  pg().ytick2 = x2;
}

void ipgxscalepos(double offset) { pg().xscale_offset = offset; }
void ipgyscalepos(double offset) { pg().yscale_offset = offset; }

void ipgxuserscale(std::span<const double> positions, int n) {
  const auto count = std::min(static_cast<std::size_t>(std::max(n, 0)), positions.size());
  pg().user_x.assign(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(count));
  // An empty list means automatic ticks to ipgxscale, so an empty user scale is kept as one tick
  // at 0.0.
  if (pg().user_x.empty()) pg().user_x.push_back(0.0);
}

// Texts belong to ticks by index, and a count of 0 removes them.
void ipgxtext(std::span<const std::string> labels, int n) {
  const auto count = std::min(static_cast<std::size_t>(std::max(n, 0)), labels.size());
  pg().x_text.assign(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(count));
}

void ipgxscale(std::string_view options) {
  const PgState& g = pg();
  const bool ticks = options.find('I') != std::string_view::npos;
  const bool numbers = options.find('N') != std::string_view::npos;
  const double y = g.axis_y;
  line_f({pfx(g.units[0]), pfy(y), pfx(g.units[2]), pfy(y)}, state().style.colour);
  std::vector<double> at = g.user_x.empty() ? nice_ticks(g.units[0], g.units[2]) : g.user_x;
  const double step = step_of(at);
  const double t1 = g.xtick_set ? g.xtick1 : y;
  const double t2 = g.xtick_set ? g.xtick2 : y + kTickLength * (g.units[3] - g.units[1]);
  // The text is centred on its height, so the extra 0.5 makes the offset count from its upper
  // edge. The default offset of 0.5 at size 1.0 puts the centre 0.025 of the window height below
  // the axis.
  const double below = pfy(y) - (g.xscale_offset + 0.5) * char_frac();
  for (std::size_t i = 0; i < at.size(); ++i) {
    // Skipped ticks still use up their index, so the remaining texts stay with their own ticks.
    // The min and max allow for units that run backwards.
    if (at[i] < std::min(g.units[0], g.units[2]) || at[i] > std::max(g.units[0], g.units[2])) continue;
    if (ticks) line_f({pfx(at[i]), pfy(t1), pfx(at[i]), pfy(t2)}, state().style.colour);
    // A user text wins over the number and is drawn even without N in the options.
    if (i < g.x_text.size()) {
      text_f(pfx(at[i]), below, g.x_text[i], 'C');
    } else if (numbers) {
      text_f(pfx(at[i]), below, tick_text(at[i], step), 'C');
    }
  }
}

void ipgyscaleleft(std::string_view options) {
  const PgState& g = pg();
  const bool ticks = options.find('I') != std::string_view::npos;
  const bool numbers = options.find('N') != std::string_view::npos;
  // Stands at the left limit of the units, whatever ipgaxesxy has set.
  const double x = g.units[0];
  line_f({pfx(x), pfy(g.units[1]), pfx(x), pfy(g.units[3])}, state().style.colour);
  const std::vector<double> at = nice_ticks(g.units[1], g.units[3]);
  const double step = step_of(at);
  const double t1 = g.ytick_set ? g.ytick1 : x;
  const double t2 = g.ytick_set ? g.ytick2 : x + kTickLength * (g.units[2] - g.units[0]);
  const double left = pfx(x) - g.yscale_offset * char_frac();
  for (const double v : at) {
    if (ticks) line_f({pfx(t1), pfy(v), pfx(t2), pfy(v)}, state().style.colour);
    if (numbers) text_f(left, pfy(v), tick_text(v, step), 'R');
  }
}

void ipgunitstogrunits(double px, double py, double& gx, double& gy) {
  // Goes through window fractions, the common ground of PG units and graphics units.
  gx = from_fx(pfx(px));
  gy = from_fy(pfy(py));
}

}  // namespace ostrel::platform
