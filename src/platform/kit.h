// The graphics kit of the program: windows, drawing primitives, hardcopy
// files, presentation graphics, events and dialogs.  The plot code calls
// these operations by the names and with the arguments it was written for;
// everything behind them is ours: a display list per window kept in window
// fractions, a text recording of it for tests, hardcopy files written
// through Cairo (EPS, PostScript, PDF, SVG, PNG) or our own BMP and HP-GL
// writers, and X11 windows when a display can be opened.
//
// Coordinates: a window runs from (0, 0) bottom left to (1, 1) top right.
// The graphics area (`igrarea`, `igrviewport`) is a rectangle of window
// fractions, the graphics units (`igrunits`) map onto it; the presentation
// graphics area (`ipgarea`) is a rectangle of fractions of the graphics
// area with its own units (`ipgunits`).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

// ---- Start-up, windows and errors -------------------------------------

// Window flags: the hidden flag opens a window that never shows on a
// display (drawing still goes to its hardcopy).
inline constexpr int kWindowHidden = 128;

// The kit's error codes, as `infoerror` answers them.
inline constexpr int kErrorNone = 0;
inline constexpr int kErrorNoDisplay = 1;  // no display could be opened
inline constexpr int kErrorHardcopy = 2;   // a hardcopy file could not be written
inline constexpr int kErrorNoDriver = 3;   // the selected hardcopy driver is not available
inline constexpr int kErrorNoDialog = 4;   // a dialog the resources do not hold

// The operating-system code of this platform.
inline constexpr int kOpSystemCode = 4;

void winitialise();
// Opens the main window.  Without the hidden flag it needs a display; when
// none can be opened the kit's error becomes kErrorNoDisplay.
void windowopen2(int flags);
// Opens a child window with its caption; returns its handle in `child`.
void windowopenchild2(int& child, int flags, std::string_view caption);
void windowclosechild(int child);
// The last error code (what = 1), cleared by the query; 0 for anything else.
int infoerror(int what);
// The operating-system code (what = 1); 0 for anything else.
int infoopsystem(int what);
// True when the main window opened on a real display.
bool kit_has_display();
// True when the main window asked for a display and none could be opened.
bool kit_display_failed();

// ---- Drawing state -------------------------------------------------------

void igrarea(double x1, double y1, double x2, double y2);
void igrviewport(double x1, double y1, double x2, double y2);
void igrunits(double left, double bottom, double right, double top);
void igrcolourn(int colour);
// Palette entry from hue (degrees), lightness and saturation (percent).
void igrpalettehls(int colour, int hue, int lightness, int saturation);
// 0 solid, 1 dotted, 2 dashed, 3 dot-dash, 4 long dashes.
void igrlinetype(int type);
// Line width on the screen (pixels), in vector hardcopies (tenths of a
// point) and in metafiles; bitmap hardcopies use the screen width.
void igrlinewidth(int screen, int hardcopy, int metafile);
void igrcharsize(double width, double height);
void igrchardirection(std::string_view direction);  // "H" or "V"
void igrcharjustify(std::string_view justify);      // "L", "C" or "R"
void igrcharrotate(double degrees);
void igrcharspacing(std::string_view spacing);  // "P" proportional, "F" fixed
void igrcharfont(int font);                     // 1 sans serif, 2 serif, 3 fixed

// ---- Primitives (in graphics units) -----------------------------------

void igrmoveto(double x, double y);
void igrlineto(double x, double y);
void igrjoin(double x1, double y1, double x2, double y2);
// A circle of radius r (in horizontal graphics units); the pen is left at
// its centre.
void igrcircle(double x, double y, double r);
void igrcharout(double x, double y, std::string_view text);
// An axis from (x1, y1) to (x2, y2) whose ends carry the values lo and hi:
// its line, tick marks at nice numbers with their labels, and its title
// beyond the labels, all on the left of the direction of travel when side
// is positive, on the right when it is negative.  The labels are placed
// when the drawing is rendered, where the sizes of the texts are known: a
// tick label that would leave the page or cover a text already placed is
// written smaller, or left out when that does not help either; a title
// beside an upright axis reads from bottom to top, and a title that would
// leave the page stands beyond the axis' end instead.
void igraxis(double x1, double y1, double x2, double y2, double lo, double hi, int side, std::string_view title);
// An axis as igraxis with its ticks at the values `at` that lie within
// lo .. hi instead of at nice numbers: the k-th tick is labelled labels[k]
// (an empty text leaves it unlabelled), or its value when `labels` holds
// no k-th text.  Levels of a factor get their names so.
void igraxisat(double x1, double y1, double x2, double y2, double lo, double hi, std::span<const double> at,
               std::span<const std::string> labels, int side, std::string_view title);
// Clears the current window's drawing, so that it can be drawn again.
void igrareaclear();

// ---- Hardcopy --------------------------------------------------------

// Drivers: 1 HP-GL, 2 PostScript (option 22 = 1: encapsulated),
// 6 bitmap (option 26 = 3: PNG, else BMP), 23 PDF, 24 SVG.
void igrhardcopyselect(int what, int driver);
void igrhardcopyoptions(int option, int value);
// Starts a hardcopy of the current window's drawing to the named file;
// "S" ends it and writes the file.
void igrhardcopy(std::string_view name);
// True when the driver can be written on this machine.
bool kit_driver_available(int driver);
// The names of the hardcopy files written since the last call.
std::vector<std::string> kit_take_written_files();

// ---- Presentation graphics ------------------------------------------

void ipgarea(double x1, double y1, double x2, double y2);
void ipgunits(double xmin, double ymin, double xmax, double ymax);
// nsets sets of npoints points; type "X" XY lines, "S" scatter.
void ipgnewgraph1(int nsets, int npoints, std::string_view legend, std::string_view title, std::string_view type,
                  int sets_per_line, int reserved);
// Set style: marker symbol (0 none), fill, line style of the set, the
// main colour and the colour of joining lines (150 or more: the main one).
void ipgstyle(int set, int marker, int fill, int line, int colour, int colour2);
void ipgscatterplot(std::span<const double> x, std::span<const double> y);
void ipgxypairs(std::span<const double> x, std::span<const double> y);
void ipgaxesxy(double x, double y);
void ipgborder();
void ipgtitle(std::string_view title, std::string_view justify);
// Tick marks of the x axis run from y1 to y2 (PG units); of the y axis
// from x1 to x2.
void ipgxtickpos1(double y1, double y2);
void ipgytickpos1(double x1, double x2);
// Distance of the scale numbers from their axis, in character heights.
void ipgxscalepos(double offset);
void ipgyscalepos(double offset);
// Scales: "I" ticks, "N" numbers (letters combine).
void ipgxscale(std::string_view options);
void ipgyscaleleft(std::string_view options);
// Tick positions chosen by the caller instead of nice numbers.
void ipgxuserscale(std::span<const double> positions, int n);
// Texts written under the x tick positions instead of numbers.
void ipgxtext(std::span<const std::string> labels, int n);
void ipgunitstogrunits(double px, double py, double& gx, double& gy);

// Nice-number tick positions covering [lo, hi]: steps 1, 2 or 5 times a
// power of ten, about `target` intervals.
std::vector<double> nice_ticks(double lo, double hi, int target = 5);

// ---- Events ----------------------------------------------------------

// Message kinds.
inline constexpr int kMessageNone = 0;
inline constexpr int kMessageKey = 1;
inline constexpr int kMessagePushButton = 3;
inline constexpr int kMessageMouse = 4;
inline constexpr int kMessageExpose = 7;
inline constexpr int kMessageResize = 8;
inline constexpr int kMessageClose = 9;

struct KitMessage {
  int kind = kMessageNone;
  int value = 0;   // key code, button identifier
  int window = 0;  // window handle the message belongs to
};

// Waits for the next message.  Without a display and with no queued
// message it answers a close request of the current window, so nothing
// ever waits for input that cannot come.
void wmessage(int& kind, KitMessage& message);
// Queues a message ahead of the display's (scripted runs and tests).
void kit_queue_message(const KitMessage& message);

// A modal message box; without a display its text goes to the screen.
void wmessagebox(int buttons, int icon, int default_button, std::string_view text, std::string_view title);

// ---- File operations ---------------------------------------------------

// Copies a file (no shell); false when the copy failed.
bool ioscopyfile(std::string_view source, std::string_view target);

// ---- Tests: the recording --------------------------------------------

// A text as it was rendered: its ink box in fractions of the page, x from
// the left and y from the top; the labels and the title of the k-th axis
// of the drawing carry axis = k (0 for the other texts), the tick labels
// are marked.
struct KitTextBox {
  std::string text;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool tick_label = false;
  int axis = 0;
};
// The texts of the drawing rendered last (a hardcopy file or a window).
std::vector<KitTextBox> kit_rendered_texts();

// Every window and hardcopy event and every primitive (in window
// fractions, with its style) is kept as one text line while recording.
void kit_recording(bool on);
std::string kit_recording_text();
// Forgets every window, hardcopy, palette and state (a fresh kit).
void kit_reset();
// The display list of a window in the recording's text form.
std::string kit_display_list_text(int window);

}  // namespace ostrel::platform
