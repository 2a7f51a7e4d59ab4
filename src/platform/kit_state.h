// The kit's inner state: windows with their display lists, the drawing
// state, the palette, the hardcopy in progress and the recording.  Shared
// by the kit's own files only.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/kit.h"

namespace ostrel::platform::kitimpl {

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// The style a primitive is drawn with, fixed when it is drawn.
struct Style {
  int colour = 1;
  Rgb rgb;
  int line_type = 0;
  int width_screen = 1;
  int width_hardcopy = 10;
  double char_width = 1.0;  // relative character sizes
  double char_height = 1.0;
  char direction = 'H';
  char justify = 'L';
  double rotate = 0.0;
  int font = 1;
};

enum class PrimKind { kLine, kCircle, kText, kMarker, kAxis };

// One primitive in window fractions.  A line is a polyline through xy
// (pairs); a circle has its centre in xy and its radius as a fraction of
// the window width; a marker has its symbol in `symbol`; an axis runs
// from its first to its second point, carries the values lo .. hi and has
// its title in `text`, its ticks on the side `side` (+1 left of the
// direction of travel, -1 right); with given_ticks its ticks stand at
// tick_at with the labels tick_labels (see igraxisat).
struct Primitive {
  PrimKind kind = PrimKind::kLine;
  std::vector<double> xy;
  double radius = 0.0;
  int symbol = 0;
  std::string text;
  Style style;
  double lo = 0.0, hi = 0.0;
  int side = 1;
  bool given_ticks = false;
  std::vector<double> tick_at;
  std::vector<std::string> tick_labels;
};

struct Window {
  int handle = 0;
  int flags = 0;
  std::string caption;
  std::vector<Primitive> list;
  bool dirty = false;
  void* native = nullptr;  // the display back end's window, if any
};

struct Hardcopy {
  bool active = false;
  std::string name;
  int window = 0;
  std::vector<Primitive> list;
};

struct PgState {
  std::array<double, 4> area{0, 0, 1, 1};   // fractions of the graphics area
  std::array<double, 4> units{0, 0, 1, 1};  // xmin, ymin, xmax, ymax
  int nsets = 1, npoints = 0;
  char type = 'X';
  struct SetStyle {
    int marker = 0, fill = 0, line = 0, colour = 1, colour2 = 1;
  };
  std::map<int, SetStyle> styles;
  double axis_x = 0.0, axis_y = 0.0;  // where the axes cross
  bool xtick_set = false, ytick_set = false;
  double xtick1 = 0, xtick2 = 0, ytick1 = 0, ytick2 = 0;
  double xscale_offset = 0.5, yscale_offset = 0.5;
  std::vector<double> user_x;       // user tick positions of the x axis
  std::vector<std::string> x_text;  // texts under the x ticks
};

struct State {
  bool initialised = false;
  bool display = false;
  int error = kErrorNone;
  int main_flags = 0;
  std::map<int, Window> windows;  // 1 the main window, then the children
  int current = 0;
  int next_handle = 2;
  std::array<double, 4> area{0, 0, 1, 1};
  std::array<double, 4> units{0, 0, 1, 1};
  double pen_x = 0.0, pen_y = 0.0;  // window fractions
  Style style;
  std::array<Rgb, 256> palette{};
  int driver = 2;
  std::map<int, int> hardcopy_options;
  Hardcopy hardcopy;
  PgState pg;
  std::deque<KitMessage> queued;
  bool recording = false;
  std::vector<std::string> trace;
  std::vector<KitTextBox> rendered;  // the texts of the last drawing rendered
  std::vector<std::string> written;  // hardcopy files written, until taken
};

State& state();
void default_palette(std::array<Rgb, 256>& palette);
Rgb hls_to_rgb(int hue, int lightness, int saturation);

// v in [from0, from1] mapped linearly onto [to0, to1] (to0 for an empty
// span).
double map_span(double v, double from0, double from1, double to0, double to1);
// Graphics units to window fractions.
double to_fx(double x);
double to_fy(double y);
double from_fx(double fx);
double from_fy(double fy);

// A tick value as text with as many decimals as the step needs.
std::string tick_text(double v, double step);

// Adds a primitive to the current window (and the hardcopy in progress),
// records it and shows it on the display.
void emit(Primitive p);
std::string primitive_text(const Primitive& p);
void record(const std::string& line);
std::string fmt(double v);

// The display back end (X11 when built with it, else none).
bool display_open();
void* display_window_open(int handle, const std::string& caption, int flags);
void display_window_close(void* native);
void display_redraw(const Window& w);
bool display_next_message(KitMessage& message);
void display_close();

// Rendering of a display list to a Cairo context of width x height device
// units; `hardcopy` picks the hardcopy line widths.
void render(void* cairo_context, const std::vector<Primitive>& list, double width, double height, bool vector);

// Writes the hardcopy list to its file with the selected driver; false on
// failure.
bool write_hardcopy(const Hardcopy& h, int driver, const std::map<int, int>& options);

}  // namespace ostrel::platform::kitimpl
