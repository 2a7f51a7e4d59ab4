// Drawing a display list through Cairo: the same code paints a window on
// the display and every Cairo hardcopy file.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
    case 1: cairo_arc(cr, x, y, r, 0, 2 * M_PI); cairo_fill(cr); break;
    case 2: cairo_arc(cr, x, y, r, 0, 2 * M_PI); cairo_stroke(cr); break;
    case 3: cairo_rectangle(cr, x - r, y - r, 2 * r, 2 * r); cairo_stroke(cr); break;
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
    default: cairo_rectangle(cr, x - r, y - r, 2 * r, 2 * r); cairo_fill(cr); break;
  }
}

void draw_text(cairo_t* cr, const Primitive& p, double width, double height) {
  const Style& st = p.style;
  const double size = st.char_height * kCharHeight * height;
  cairo_select_font_face(cr, font_family(st.font), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, size * st.char_width / st.char_height, size);
  cairo_set_font_matrix(cr, &m);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, p.text.c_str(), &ext);
  cairo_save(cr);
  cairo_translate(cr, p.xy[0] * width, (1.0 - p.xy[1]) * height);
  double angle = -st.rotate * M_PI / 180.0;
  if (st.direction == 'V') angle -= M_PI / 2.0;  // reads from bottom to top
  cairo_rotate(cr, angle);
  const double dx = st.justify == 'C' ? -ext.x_advance / 2.0 : (st.justify == 'R' ? -ext.x_advance : 0.0);
  cairo_move_to(cr, dx, size * 0.35);  // the text is centred on its point vertically
  cairo_show_text(cr, p.text.c_str());
  cairo_restore(cr);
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

void render(void* cairo_context, const std::vector<Primitive>& list, double width, double height, bool vector) {
  auto* cr = static_cast<cairo_t*>(cairo_context);
  release_font_caches_at_exit();
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const Primitive& p : list) {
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
      case PrimKind::kText: draw_text(cr, p, width, height); break;
    }
  }
  cairo_restore(cr);
}

}  // namespace ostrel::platform::kitimpl
