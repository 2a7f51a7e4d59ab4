// Drawing a display list through Cairo: the same code paints a window on
// the display and every Cairo hardcopy file.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kit_state.h"

namespace ostrel::platform::kitimpl {
namespace {

// Character height of size 1.0 as a fraction of the drawing's height.
constexpr double kCharHeight = 1.0 / 40.0;

const char* font_family(int font) {
  switch (font) {
    case 2: return "DejaVu Serif";
    case 3: return "DejaVu Sans Mono";
    default: return "DejaVu Sans";
  }
}

void set_line(cairo_t* cr, const Style& st, bool vector) {
  // Vector files are in points: the hardcopy width is in tenths of one.
  const double lw = vector ? st.width_hardcopy * 0.1 : st.width_screen;
  cairo_set_line_width(cr, lw);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double u = std::max(lw, 1.0);
  static const double kDots[] = {1, 3}, kDash[] = {6, 4}, kDotDash[] = {6, 3, 1, 3}, kLong[] = {12, 4};
  const double* pattern = nullptr;
  int n = 0;
  switch (st.line_type) {
    case 1: pattern = kDots, n = 2; break;
    case 2: pattern = kDash, n = 2; break;
    case 3: pattern = kDotDash, n = 4; break;
    case 4: pattern = kLong, n = 2; break;
    default: break;
  }
  double scaled[4];
  for (int i = 0; i < n; ++i) scaled[i] = pattern[i] * u;
  cairo_set_dash(cr, n > 0 ? scaled : nullptr, n, 0.0);
}

// Marker symbols: 1 filled circle, 2 open circle, 3 open square, 4 open
// triangle, 5 plus, 6 cross, 7 diamond, 0 filled square; larger numbers
// repeat the cycle.
void draw_marker(cairo_t* cr, int symbol, double x, double y, double r) {
  switch (symbol % 8) {
    case 1:
      cairo_arc(cr, x, y, r, 0, 2 * M_PI);
      cairo_fill(cr);
      break;
    case 2:
      cairo_arc(cr, x, y, r, 0, 2 * M_PI);
      cairo_stroke(cr);
      break;
    case 3:
      cairo_rectangle(cr, x - r, y - r, 2 * r, 2 * r);
      cairo_stroke(cr);
      break;
    case 4:
      cairo_move_to(cr, x, y - r);
      cairo_line_to(cr, x + r, y + r);
      cairo_line_to(cr, x - r, y + r);
      cairo_close_path(cr);
      cairo_stroke(cr);
      break;
    case 5:
      cairo_move_to(cr, x - r, y), cairo_line_to(cr, x + r, y);
      cairo_move_to(cr, x, y - r), cairo_line_to(cr, x, y + r);
      cairo_stroke(cr);
      break;
    case 6:
      cairo_move_to(cr, x - r, y - r), cairo_line_to(cr, x + r, y + r);
      cairo_move_to(cr, x - r, y + r), cairo_line_to(cr, x + r, y - r);
      cairo_stroke(cr);
      break;
    case 7:
      cairo_move_to(cr, x, y - r), cairo_line_to(cr, x + r, y);
      cairo_line_to(cr, x, y + r), cairo_line_to(cr, x - r, y);
      cairo_close_path(cr);
      cairo_stroke(cr);
      break;
    default:
      cairo_rectangle(cr, x - r, y - r, 2 * r, 2 * r);
      cairo_fill(cr);
      break;
  }
}

// A box in device units, y from the top.
struct Box {
  double x1, y1, x2, y2;
  bool overlaps(const Box& o) const { return x1 < o.x2 && o.x1 < x2 && y1 < o.y2 && o.y1 < y2; }
};

void select_font(cairo_t* cr, int font, double width_scale, double size) {
  cairo_select_font_face(cr, font_family(font), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, size * width_scale, size);
  cairo_set_font_matrix(cr, &m);
}

// Draws `text` with its pen at (x, y), turned by `angle` (radians, device
// orientation), its pen shifted by (dx, dy) before the turn; returns the
// device box of the ink.
Box show_text(cairo_t* cr, const std::string& text, double x, double y, double angle, double dx, double dy) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, dx, dy);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
  const double c = std::cos(angle), s = std::sin(angle);
  Box b{1e300, 1e300, -1e300, -1e300};
  for (const double u : {dx + ext.x_bearing, dx + ext.x_bearing + ext.width})
    for (const double v : {dy + ext.y_bearing, dy + ext.y_bearing + ext.height}) {
      const double px = x + c * u - s * v, py = y + s * u + c * v;
      b = {std::min(b.x1, px), std::min(b.y1, py), std::max(b.x2, px), std::max(b.y2, py)};
    }
  return b;
}

Box draw_text(cairo_t* cr, const Primitive& p, double width, double height) {
  const Style& st = p.style;
  const double size = st.char_height * kCharHeight * height;
  select_font(cr, st.font, st.char_width / st.char_height, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, p.text.c_str(), &ext);
  double angle = -st.rotate * M_PI / 180.0;
  if (st.direction == 'V') angle -= M_PI / 2.0;  // reads from bottom to top
  const double dx = st.justify == 'C' ? -ext.x_advance / 2.0 : (st.justify == 'R' ? -ext.x_advance : 0.0);
  // The text is centred on its point vertically.
  return show_text(cr, p.text, p.xy[0] * width, (1.0 - p.xy[1]) * height, angle, dx, size * 0.35);
}

// The texts placed so far in one rendering, in device units.
struct Placed {
  std::vector<KitTextBox>& out;
  std::vector<Box> boxes;
  double width, height;
  int axis = 0;  // the axis being drawn, 0 for plain texts
  bool on_page(const Box& b) const { return b.x1 >= 0 && b.y1 >= 0 && b.x2 <= width && b.y2 <= height; }
  bool free(const Box& b) const {
    return on_page(b) && std::none_of(boxes.begin(), boxes.end(), [&](const Box& o) { return o.overlaps(b); });
  }
  void add(const std::string& text, const Box& b, bool tick_label) {
    boxes.push_back(b);
    out.push_back({text, b.x1 / width, b.y1 / height, b.x2 / width, b.y2 / height, tick_label, axis});
  }
};

// Sizes of the axis parts as fractions of the drawing's height.
constexpr double kTickLength = 0.012, kLabelGap = 0.008, kLabelHeight = 0.02;

struct AxisTick {
  double value;
  std::string label;
};

// The value of a tick as text: with the decimals of the step between
// evenly spaced ticks, else (given ticks at uneven levels such as 0.125
// and 0.5) up to six significant digits, so that no two read alike.
std::string value_text(double v, double step, bool even) {
  if (even) return tick_text(v, step);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v == 0.0 ? 0.0 : v);
  return buf;
}

// The ticks of an axis within its values: the given ones with their labels
// (the value where no label is given), else nice numbers, about `room` of
// them, labelled with their values.
std::vector<AxisTick> axis_ticks(const Primitive& p, double room) {
  const double lo = std::min(p.lo, p.hi), hi = std::max(p.lo, p.hi), tolerance = 1e-9 * (hi - lo);
  std::vector<double> at;
  if (p.given_ticks) {
    at = p.tick_at;
  } else {
    for (int target = std::clamp(static_cast<int>(room), 2, 8); at.size() < 2 && target <= 12; ++target)
      at = nice_ticks(lo, hi, target);
  }
  const double step = at.size() > 1 ? std::fabs(at[1] - at[0]) : 1.0;
  bool even = true;
  for (std::size_t k = 2; k < at.size(); ++k)
    even = even && std::fabs(std::fabs(at[k] - at[k - 1]) - step) <= 1e-9 * step;
  std::vector<AxisTick> out;
  for (std::size_t k = 0; k < at.size(); ++k) {
    if (!(at[k] >= lo - tolerance && at[k] <= hi + tolerance)) continue;
    const bool named = p.given_ticks && k < p.tick_labels.size();
    out.push_back({at[k], named ? p.tick_labels[k] : value_text(at[k], step, even)});
  }
  return out;
}

// An axis: the line, then per tick value a tick mark and its label
// where the label covers nothing placed before, then the title beyond the
// widest label.  n is the unit normal on the tick side (device units).
void draw_axis(cairo_t* cr, const Primitive& p, Placed& placed) {
  const double w = placed.width, h = placed.height;
  const double ax = p.xy[0] * w, ay = (1.0 - p.xy[1]) * h, bx = p.xy[2] * w, by = (1.0 - p.xy[3]) * h;
  const double len = std::hypot(bx - ax, by - ay);
  if (!(len > 0.0) || !std::isfinite(p.lo) || !std::isfinite(p.hi) || p.lo == p.hi) return;
  const double ux = (bx - ax) / len, uy = (by - ay) / len;
  // Left of travel on the page (y runs down): (uy, -ux).
  const double nx = p.side > 0 ? uy : -uy, ny = p.side > 0 ? -ux : ux;
  cairo_move_to(cr, ax, ay);
  cairo_line_to(cr, bx, by);
  cairo_stroke(cr);
  const double tick = kTickLength * h, gap = kLabelGap * h, size = kLabelHeight * h;
  const std::vector<AxisTick> ticks = axis_ticks(p, len / (6.0 * size));
  double reach = 0.0;   // the labels' largest extent along the normal
  double widest = 0.0;  // and along the axis
  for (const auto& [v, label] : ticks) {
    const double t = (v - p.lo) / (p.hi - p.lo), x = ax + t * (bx - ax), y = ay + t * (by - ay);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + tick * nx, y + tick * ny);
    cairo_stroke(cr);
    if (label.empty()) continue;
    // Full size on the tick side first; then smaller; then on the other
    // side of the axis, where the page or other texts leave no room.
    bool done = false;
    for (const double flip : {1.0, -1.0}) {
      const double mx = flip * nx, my = flip * ny, start = flip > 0 ? tick + gap : gap;
      for (const double scale : {1.0, 0.8, 0.65}) {
        select_font(cr, 1, 1.0, scale * size);
        cairo_text_extents_t ext;
        cairo_text_extents(cr, label.c_str(), &ext);
        const double along = 0.5 * (std::fabs(mx) * ext.width + std::fabs(my) * ext.height);
        const double cx = x + (start + along) * mx, cy = y + (start + along) * my;
        const Box b{cx - ext.width / 2, cy - ext.height / 2, cx + ext.width / 2, cy + ext.height / 2};
        if (!placed.free(b)) continue;
        show_text(cr, label, b.x1 - ext.x_bearing, b.y1 - ext.y_bearing, 0.0, 0.0, 0.0);
        placed.add(label, b, true);
        if (flip > 0) reach = std::max(reach, 2.0 * along);
        widest = std::max(widest, std::fabs(ux) * ext.width + std::fabs(uy) * ext.height);
        done = true;
        break;
      }
      if (done) break;
    }
  }
  if (p.text.empty()) return;
  select_font(cr, 1, 1.0, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, p.text.c_str(), &ext);
  const bool upright = std::fabs(nx) > std::fabs(ny);  // beside an upright axis the title turns
  const double across = 0.5 * (upright ? ext.height : ext.height * std::fabs(ny) + ext.width * std::fabs(nx));
  const double off = tick + gap + reach + gap + across;
  double cx = (ax + bx) / 2 + off * nx, cy = (ay + by) / 2 + off * ny;
  double angle = upright ? -M_PI / 2.0 : 0.0;
  const Box wide = upright ? Box{cx - ext.height / 2, cy - ext.width / 2, cx + ext.height / 2, cy + ext.width / 2}
                           : Box{cx - ext.width / 2, cy - ext.height / 2, cx + ext.width / 2, cy + ext.height / 2};
  if (!placed.on_page(wide)) {
    // No room beside the axis: the title follows its end, level with the
    // labels.
    const double label_row = tick + gap + 0.5 * ext.height;
    const double beyond = 0.5 * widest + 2.0 * gap + 0.5 * (std::fabs(ux) * ext.width + std::fabs(uy) * ext.height);
    cx = bx + beyond * ux + label_row * nx;
    cy = by + beyond * uy + label_row * ny;
    angle = 0.0;
  }
  const Box b = show_text(cr, p.text, cx, cy, angle, -ext.x_bearing - ext.width / 2, -ext.y_bearing - ext.height / 2);
  placed.add(p.text, b, false);
}

}  // namespace

// Cairo and fontconfig keep font caches for the whole process; they are
// handed back at exit so that a leak check sees only real leaks.
void release_font_caches_at_exit() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit([] {
    cairo_debug_reset_static_data();
    FcFini();
  });
}

// The primitives in their order, then the axes, whose tick labels keep
// clear of every text drawn before them.
void render(void* cairo_context, const std::vector<Primitive>& list, double width, double height, bool vector) {
  auto* cr = static_cast<cairo_t*>(cairo_context);
  release_font_caches_at_exit();
  state().rendered.clear();
  Placed placed{state().rendered, {}, width, height};
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const Primitive& p : list) {
    if (p.kind == PrimKind::kAxis) continue;
    cairo_set_source_rgb(cr, p.style.rgb.r, p.style.rgb.g, p.style.rgb.b);
    set_line(cr, p.style, vector);
    switch (p.kind) {
      case PrimKind::kLine:
        cairo_move_to(cr, p.xy[0] * width, (1.0 - p.xy[1]) * height);
        for (std::size_t i = 2; i + 1 < p.xy.size(); i += 2)
          cairo_line_to(cr, p.xy[i] * width, (1.0 - p.xy[i + 1]) * height);
        cairo_stroke(cr);
        break;
      case PrimKind::kCircle:
        cairo_new_sub_path(cr);
        cairo_arc(cr, p.xy[0] * width, (1.0 - p.xy[1]) * height, p.radius * width, 0, 2 * M_PI);
        cairo_stroke(cr);
        break;
      case PrimKind::kMarker:
        cairo_set_dash(cr, nullptr, 0, 0.0);
        cairo_new_sub_path(cr);
        draw_marker(cr, p.symbol, p.xy[0] * width, (1.0 - p.xy[1]) * height, p.radius * width);
        break;
      case PrimKind::kText:
        if (!p.text.empty()) placed.add(p.text, draw_text(cr, p, width, height), false);
        break;
      case PrimKind::kAxis: break;
    }
  }
  for (const Primitive& p : list) {
    if (p.kind != PrimKind::kAxis) continue;
    cairo_set_source_rgb(cr, p.style.rgb.r, p.style.rgb.g, p.style.rgb.b);
    set_line(cr, p.style, vector);
    ++placed.axis;
    draw_axis(cr, p, placed);
  }
  cairo_restore(cr);
}

}  // namespace ostrel::platform::kitimpl
