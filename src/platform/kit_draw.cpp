// The kit's drawing state, palette and primitives.  Primitives are turned
// into window fractions when they are drawn, so a window can be drawn
// again (an expose) or written to a file at any size.
#include <algorithm>
#include <cmath>

#include "platform/kit_state.h"

namespace ostrel::platform {
namespace kitimpl {

// Turns drawing calls into primitives that no longer depend on the caller's coordinates. The
// setters change the shared state (units, area, style, palette), and a primitive takes its
// position and style from that state at the moment it is drawn, so setters must come before the
// drawing they affect. Finished primitives go through emit, which records them as text and appends
// them to the open hardcopy and to the current window's display list.
Rgb hls_to_rgb(int hue, int lightness, int saturation) {
  const double l = std::clamp(lightness, 0, 100) / 100.0;
  const double s = std::clamp(saturation, 0, 100) / 100.0;
  // The double fmod brings negative hues into range: -30 becomes 330, which is sector 5.5.
  const double h = std::fmod(std::fmod(hue, 360) + 360.0, 360.0) / 60.0;
  // Hue 120, lightness 50, saturation 100 gives h = 2, c = 1, x = 0 and m = 0, so case 2 yields
  // pure green (0, 1, 0).
  const double c = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
  const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  const double m = l - c / 2.0;
  return {r + m, g + m, b + m};
}

// Colour 0 is the background (white), 1 black, 2 to 7 the primaries and
// their mixtures; the rest a grey ramp until the program sets them.
void default_palette(std::array<Rgb, 256>& palette) {
  static constexpr Rgb kFirst[] = {{1, 1, 1}, {0, 0, 0}, {1, 0, 0},     {0, 0.6, 0},
                                   {0, 0, 1}, {1, 0, 1}, {0.8, 0.8, 0}, {0, 0.8, 0.8}};
  for (int i = 0; i < 256; ++i) {
    if (i < 8) {
      palette[i] = kFirst[i];
    } else {
      // The ramp repeats every eight entries: 8 is black, 15 is 0.875, and 16 is black again.
      const double v = (i % 8) / 8.0;
      palette[i] = {v, v, v};
    }
  }
}

// Linear map without clamping, so values outside the source range land outside the target. For
// example, 25 from 0..100 to 0.2..0.6 gives 0.3. An empty source range yields to0 instead of
// dividing by zero.
double map_span(double v, double from0, double from1, double to0, double to1) {
  const double span = from1 - from0;
  return to0 + (span == 0.0 ? 0.0 : (v - from0) / span) * (to1 - to0);
}

double to_fx(double x) { return map_span(x, state().units[0], state().units[2], state().area[0], state().area[2]); }
double to_fy(double y) { return map_span(y, state().units[1], state().units[3], state().area[1], state().area[3]); }
// Undoes to_fx as long as neither the units nor the area has zero width.
double from_fx(double fx) { return map_span(fx, state().area[0], state().area[2], state().units[0], state().units[2]); }
double from_fy(double fy) { return map_span(fy, state().area[1], state().area[3], state().units[1], state().units[3]); }

// The given ticks of an axis as two words: " at=" their values and
// " labels=" their labels, each list joined by ';', a label's blanks,
// commas, semicolons and quotes written '_' so that each list stays one
// word of the line.
std::string given_ticks_text(const Primitive& p) {
  std::string at = " at=", labels = " labels=";
  for (std::size_t k = 0; k < p.tick_at.size(); ++k) at += (k > 0 ? ";" : "") + fmt(p.tick_at[k]);
  for (std::size_t k = 0; k < p.tick_labels.size(); ++k) {
    // Works on a copy, so the labels kept in the primitive stay as given.
    std::string l = p.tick_labels[k];
    for (char& c : l)
      if (c == ' ' || c == ',' || c == ';' || c == '"') c = '_';
    labels += (k > 0 ? ";" : "") + l;
  }
  return at + labels;
}

std::string primitive_text(const Primitive& p) {
  // Indexed by the numeric value of PrimKind, so the order here must follow that enum.
  static constexpr const char* kNames[] = {"line", "circle", "text", "marker", "axis"};
  const Style& st = p.style;
  std::string t = kNames[static_cast<int>(p.kind)];
  t += " c=" + std::to_string(st.colour);
  if (p.kind == PrimKind::kLine || p.kind == PrimKind::kCircle)
    t += " t=" + std::to_string(st.line_type) + " w=" + std::to_string(st.width_screen) + "/" +
         std::to_string(st.width_hardcopy);
  if (p.kind == PrimKind::kText)
    t += " s=" + fmt(st.char_width) + "x" + fmt(st.char_height) + " d=" + st.direction + " j=" + st.justify +
         " r=" + fmt(st.rotate) + " f=" + std::to_string(st.font);
  if (p.kind == PrimKind::kMarker) t += " m=" + std::to_string(p.symbol);
  if (p.kind == PrimKind::kAxis) t += " side=" + std::to_string(p.side) + " values=" + fmt(p.lo) + ".." + fmt(p.hi);
  if (p.given_ticks) t += given_ticks_text(p);
  // Coordinates are stored flat as x, y pairs; the i + 1 test keeps a lone last value from being
  // read as a pair.
  for (std::size_t i = 0; i + 1 < p.xy.size(); i += 2) t += " " + fmt(p.xy[i]) + "," + fmt(p.xy[i + 1]);
  if (p.kind == PrimKind::kCircle || p.kind == PrimKind::kMarker) t += " r=" + fmt(p.radius);
  if (p.kind == PrimKind::kText || p.kind == PrimKind::kAxis) t += " \"" + p.text + "\"";
  return t;
}

void emit(Primitive p) {
  State& s = state();
  // The colour number is resolved now, so a later igrpalettehls leaves the rgb of primitives
  // already drawn unchanged.
  p.style.rgb = s.palette[static_cast<std::size_t>(std::clamp(p.style.colour, 0, 255))];
  record("w" + std::to_string(s.current) + " " + primitive_text(p));
  // The hardcopy takes a copy before the window's list moves the primitive away. It is also filled
  // when there is no current window.
  if (s.hardcopy.active) s.hardcopy.list.push_back(p);
  const auto it = s.windows.find(s.current);
  if (it == s.windows.end()) return;
  it->second.list.push_back(std::move(p));
  it->second.dirty = true;  // shown on the display before the next wait
}

}  // namespace kitimpl

using namespace kitimpl;

void igrarea(double x1, double y1, double x2, double y2) {
  // The corners are clamped but not sorted, so x1 greater than x2 mirrors the drawing.
  state().area = {std::clamp(x1, 0.0, 1.0), std::clamp(y1, 0.0, 1.0), std::clamp(x2, 0.0, 1.0),
                  std::clamp(y2, 0.0, 1.0)};
}

void igrviewport(double x1, double y1, double x2, double y2) { igrarea(x1, y1, x2, y2); }

void igrunits(double left, double bottom, double right, double top) { state().units = {left, bottom, right, top}; }

void igrcolourn(int colour) { state().style.colour = std::clamp(colour, 0, 255); }

void igrpalettehls(int colour, int hue, int lightness, int saturation) {
  // Out-of-range numbers are ignored here, whereas igrcolourn clamps them: colour 300 selects
  // entry 255 there but sets nothing here.
  if (colour < 0 || colour > 255) return;
  state().palette[static_cast<std::size_t>(colour)] = hls_to_rgb(hue, lightness, saturation);
}

void igrlinetype(int type) { state().style.line_type = std::clamp(type, 0, 4); }

void igrlinewidth(int screen, int hardcopy, int /*metafile*/) {
  state().style.width_screen = std::max(screen, 1);
  state().style.width_hardcopy = std::max(hardcopy, 1);
}

void igrcharsize(double width, double height) {
  // Zero or negative sizes fall back to 1.0.
  state().style.char_width = width > 0 ? width : 1.0;
  state().style.char_height = height > 0 ? height : 1.0;
}

void igrchardirection(std::string_view direction) {
  if (!direction.empty()) state().style.direction = (direction[0] == 'V' || direction[0] == 'v') ? 'V' : 'H';
}

void igrcharjustify(std::string_view justify) {
  if (justify.empty()) return;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(justify[0])));
  // Other letters keep the justification set before.
  if (c == 'L' || c == 'C' || c == 'R') state().style.justify = c;
}

void igrcharrotate(double degrees) { state().style.rotate = degrees; }

void igrcharspacing(std::string_view /*spacing*/) {}  // Cairo's fonts are proportional

void igrcharfont(int font) { state().style.font = std::clamp(font, 1, 3); }

void igrmoveto(double x, double y) {
  // The pen is kept in window fractions, so changing the units or the area before igrlineto does
  // not shift the line's start.
  state().pen_x = to_fx(x);
  state().pen_y = to_fy(y);
}

void igrlineto(double x, double y) {
  State& s = state();
  Primitive p;
  p.kind = PrimKind::kLine;
  p.xy = {s.pen_x, s.pen_y, to_fx(x), to_fy(y)};
  p.style = s.style;
  // The end point becomes the new pen position, so successive calls draw a connected path.
  s.pen_x = p.xy[2];
  s.pen_y = p.xy[3];
  emit(std::move(p));
}

void igrjoin(double x1, double y1, double x2, double y2) {
  igrmoveto(x1, y1);
  igrlineto(x2, y2);
}

void igrcircle(double x, double y, double r) {
  State& s = state();
  Primitive p;
  p.kind = PrimKind::kCircle;
  p.xy = {to_fx(x), to_fy(y)};
  // The radius is measured along x as a fraction of the window width: with units 0 to 100 over the
  // full width, r = 10 gives 0.1. The absolute value keeps it positive when the x units run
  // backwards.
  p.radius = std::fabs(to_fx(x + r) - p.xy[0]);
  p.style = s.style;
  s.pen_x = p.xy[0];
  s.pen_y = p.xy[1];
  emit(std::move(p));
}

void igrcharout(double x, double y, std::string_view text) {
  State& s = state();
  Primitive p;
  p.kind = PrimKind::kText;
  p.xy = {to_fx(x), to_fy(y)};
  p.text = std::string(text);
  while (!p.text.empty() && p.text.back() == ' ') p.text.pop_back();
  p.style = s.style;
  emit(std::move(p));
}

namespace {

Primitive axis_primitive(double x1, double y1, double x2, double y2, double lo, double hi, int side,
                         std::string_view title) {
  Primitive p;
  p.kind = PrimKind::kAxis;
  p.xy = {to_fx(x1), to_fy(y1), to_fx(x2), to_fy(y2)};
  p.lo = lo;
  p.hi = hi;
  // Zero counts as the positive side.
  p.side = side < 0 ? -1 : 1;
  p.text = std::string(title);
  while (!p.text.empty() && p.text.back() == ' ') p.text.pop_back();
  p.style = state().style;
  // Axes ignore the current line type; the change is made in the primitive's own style, so later
  // lines keep theirs.
  p.style.line_type = 0;
  return p;
}

}  // namespace

void igraxis(double x1, double y1, double x2, double y2, double lo, double hi, int side, std::string_view title) {
  emit(axis_primitive(x1, y1, x2, y2, lo, hi, side, title));
}

void igraxisat(double x1, double y1, double x2, double y2, double lo, double hi, std::span<const double> at,
               std::span<const std::string> labels, int side, std::string_view title) {
  Primitive p = axis_primitive(x1, y1, x2, y2, lo, hi, side, title);
  // Set even when both lists are empty, which keeps this axis distinct from one drawn by igraxis.
  p.given_ticks = true;
  // The values are copied because the display list outlives the caller's arrays.
  p.tick_at.assign(at.begin(), at.end());
  p.tick_labels.assign(labels.begin(), labels.end());
  emit(std::move(p));
}

void igrareaclear() {
  State& s = state();
  const auto it = s.windows.find(s.current);
  if (it == s.windows.end()) return;
  // Empties the window's whole list, whatever area is set; an open hardcopy keeps what it has
  // collected.
  it->second.list.clear();
  it->second.dirty = true;
  record("igrareaclear w" + std::to_string(s.current));
}

}  // namespace ostrel::platform
