// Dialogs of the kit: a dialog is loaded from the program's resource
// look-ups into a typed field store (strings, integers, reals, check
// boxes, radio buttons, option lists, grids of cells), filled and read by
// identifier, and shown.  Showing is driven by a scripted event file when
// one is set, else by a plain terminal dialogue when standard input is a
// terminal; otherwise a modal dialog ends at once with its default button.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

// The program's resource look-ups that the kit calls when it loads a
// dialog (the program registers them before the first dialog).
struct ResourceLookups {
  void (*dialogcheck)(int32_t dialog, int32_t& fields, int32_t& title_length) = nullptr;
  void (*dialogload)(int32_t dialog, int32_t& width, int32_t& height, int32_t& style, int32_t& zero1, int32_t& zero2,
                     int32_t& text_size, std::span<char> title) = nullptr;
  void (*fieldload)(int32_t dialog, std::span<int32_t> records, std::span<char> texts) = nullptr;
  int32_t (*fieldcheckbox)(int32_t dialog, int32_t field) = nullptr;
  int32_t (*fieldlength)(int32_t dialog, int32_t field) = nullptr;
  void (*fieldmenucheck)(int32_t dialog, int32_t field, int32_t& count, int32_t& text_length) = nullptr;
  void (*fieldmenuload)(int32_t dialog, int32_t field, int32_t& selection, std::span<int32_t> offsets,
                        std::span<char> texts) = nullptr;
  void (*fieldgridcheck)(int32_t dialog, int32_t field, int32_t& columns, int32_t& rows, int32_t& column_template,
                         int32_t& label_width, int32_t& label_length) = nullptr;
};
void kit_set_resources(const ResourceLookups& lookups);

// Words per field record of a field load: identifier, kind, x, y, width,
// height, style, a zero word, extra flags, text offset.
inline constexpr int kFieldRecordWords = 10;

// Field kinds.
inline constexpr int kFieldLabel = 1, kFieldGroupBox = 3, kFieldString = 4, kFieldInteger = 5, kFieldReal = 6,
                     kFieldPushButton = 8, kFieldCheckBox = 9, kFieldRadio = 10, kFieldCombo = 11, kFieldGrid = 15;

// Loads a dialog (false, and the kit's error set, when the look-ups do
// not know it) and makes it the current dialog.
bool wdialogload(int32_t dialog);
void wdialogselect(int32_t dialog);
void wdialogunload(int32_t dialog);
void wdialogtitle(std::string_view title);
// 0 disabled, 1 enabled.
void wdialogfieldstate(int32_t field, int32_t state);
void wdialogputstring(int32_t field, std::string_view value);
void wdialoggetstring(int32_t field, std::string& value);
void wdialogputinteger(int32_t field, int32_t value);
void wdialoggetinteger(int32_t field, int32_t& value);
void wdialograngeinteger(int32_t field, int32_t low, int32_t high);
void wdialogputreal(int32_t field, double value);
void wdialoggetreal(int32_t field, double& value);
// Check-box state: 1 ticked, 0 not.
void wdialogputcheckbox(int32_t field, int32_t state);
void wdialoggetcheckbox(int32_t field, int32_t& state);
// Turns one radio button on and the others of its group off.
void wdialogputradiobutton(int32_t field);
void wdialoggetradiobutton(int32_t field, int32_t& selected);
// Shows the current dialog: mode 1 modal (returns when a push button ends
// it), 2 modeless (push buttons come back as messages).
void wdialogshow(int32_t x, int32_t y, int32_t focus, int32_t mode);
void wdialoghide();
// 1: the push button that ended the last modal dialog.
int32_t winfodialog(int32_t what);

// Grid cells, by grid field, column and row (both from 1).
void wgridputcellstring(int32_t grid, int32_t column, int32_t row, std::string_view value);
void wgridgetcellstring(int32_t grid, int32_t column, int32_t row, std::string& value);
void wgridputcellcheckbox(int32_t grid, int32_t column, int32_t row, int32_t state);
void wgridgetcellcheckbox(int32_t grid, int32_t column, int32_t row, int32_t& state);
void wgridputinteger(int32_t grid, int32_t column, int32_t row, int32_t value);
void wgridgetinteger(int32_t grid, int32_t column, int32_t row, int32_t& value);
// An option list for a combo-box cell and its selection (from 1).
void wgridputmenu(int32_t grid, int32_t column, int32_t row, std::span<const std::string> options, int32_t count,
                  int32_t selected);
void wgridgetmenu(int32_t grid, int32_t column, int32_t row, int32_t& selected);
void wgridrows(int32_t grid, int32_t rows);

// The scripted event file: one event a line, "set FIELD VALUE", "grid
// FIELD COLUMN ROW VALUE", "press BUTTON" or "key CODE"; "#" starts a
// comment.  An empty path switches scripting off.
bool kit_dialog_script(std::string_view path);
// True while an event file drives the kit.
bool kit_scripted();
// Moves the event file on to its next push button or key and queues it as
// a message (a wait outside any dialog reads the file this way); false
// when the file has no event left.
bool kit_script_message();
// The text form of the current dialog's fields (the terminal dialogue
// shows it; tests read it).
std::string kit_dialog_text();

}  // namespace ostrel::platform
