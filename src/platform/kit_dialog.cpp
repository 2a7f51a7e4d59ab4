// The kit's dialog model: a typed field store per loaded dialog, filled
// from the program's resource look-ups, and the ways of showing it.
#include "platform/kit_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "platform/kit_state.h"

namespace ostrel::platform {
namespace {

// One record serves every kind of field, so which member holds the value depends on kind: text for
// strings, integer, real, or state for check boxes and radio buttons. The put and get functions do
// not check the kind; they touch the member they are named for.
struct Field {
  int32_t id = 0, kind = 0, style = 0, extras = 0, max_length = 0;
  std::string text;  // caption, or the value of a string field
  int32_t integer = 0;
  int32_t low = 1, high = 0;  // integer range (low above high: none)
  double real = 0.0;
  int32_t state = 0;  // check box or radio button on
  bool enabled = true;
};

// As with Field, the kind of the column decides which member counts. selected is a 1-based index
// into options, and 0 selects nothing.
struct Cell {
  std::string text;
  int32_t integer = 0;
  int32_t state = 0;
  std::vector<std::string> options;
  int32_t selected = 0;
};

struct Grid {
  int32_t columns = 0, rows = 0;
  std::vector<int32_t> column_kinds;
  std::vector<std::string> headings;
  std::vector<Cell> cells;  // row by row
  // Columns and rows count from 1 and the cells lie row by row: with 3 columns, column 2 of row 3
  // is cells[(3-1)*3 + (2-1)] = cells[7]. Outside the grid the answer is null, which callers must
  // test.
  Cell* at(int32_t column, int32_t row) {
    if (column < 1 || column > columns || row < 1 || row > rows) return nullptr;
    return &cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
  }
};

struct Dialog {
  int32_t id = 0;
  std::string title;
  std::vector<Field> fields;  // in table order
  std::map<int32_t, Grid> grids;
  // A linear search in table order, so the first field wins if an id occurs twice. The pointer
  // goes into the vector and lives no longer than the loaded dialog.
  Field* field(int32_t id_) {
    for (Field& f : fields)
      if (f.id == id_) return &f;
    return nullptr;
  }
};

// current is an id, not a pointer, so it may name a dialog that is no longer loaded. The script
// and its position belong to the whole kit: successive dialogs go on reading where the previous
// one stopped.
struct DialogState {
  ResourceLookups lookups;
  std::map<int32_t, Dialog> loaded;
  int32_t current = 0;
  int32_t exit_button = 0;
  std::vector<std::string> script;
  std::size_t script_next = 0;
  bool scripted = false;
};

DialogState& ds() {
  static DialogState s;
  return s;
}

// Looks the id up afresh on each call, so it yields null before the first load and after the
// current dialog was unloaded. Do not keep the pointer across wdialogload or wdialogunload of the
// same id.
Dialog* current() {
  const auto it = ds().loaded.find(ds().current);
  return it == ds().loaded.end() ? nullptr : &it->second;
}

// Null without a current dialog or for an unknown id. The field functions below then do nothing,
// and the getters leave the caller's variable as it was.
Field* field_of(int32_t id) {
  Dialog* d = current();
  return d == nullptr ? nullptr : d->field(id);
}

// Strips blanks and NULs from the end only, as fixed-length buffers are padded there; leading
// blanks stay.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The fields of a dialog (or a column template) from the look-ups.
bool load_fields(int32_t id, std::string& title, std::vector<Field>& fields) {
  const ResourceLookups& r = ds().lookups;
  if (r.dialogcheck == nullptr) return false;
  // The count starts at -1 so that a look-up that leaves it alone reads as "no such dialog", while
  // a dialog with 0 fields still loads.
  int32_t nfields = -1, title_length = -1;
  r.dialogcheck(id, nfields, title_length);
  if (nfields < 0) return false;
  int32_t width = 0, height = 0, style = 0, z1 = 0, z2 = 0, text_size = 0;
  // The look-ups write into buffers sized beforehand: the title length comes from dialogcheck, and
  // the text size from dialogload, which must therefore run before fieldload. Each buffer has at
  // least one character.
  std::string title_buffer(static_cast<std::size_t>(std::max(title_length, 1)), ' ');
  r.dialogload(id, width, height, style, z1, z2, text_size, title_buffer);
  title = trim(title_buffer);
  std::vector<int32_t> records(static_cast<std::size_t>(nfields) * kFieldRecordWords);
  std::string texts(static_cast<std::size_t>(std::max(text_size, 1)), ' ');
  r.fieldload(id, records, texts);
  for (int32_t i = 0; i < nfields; ++i) {
    const int32_t* w = &records[static_cast<std::size_t>(i) * kFieldRecordWords];
    Field f;
    f.id = w[0];
    f.kind = w[1];
    f.style = w[6];
    f.extras = w[8];
    // w[9] is the offset of the field's text in the shared text block. A negative offset, or one
    // past the block, leaves the text empty.
    if (w[9] >= 0 && static_cast<std::size_t>(w[9]) < texts.size())
      f.text = std::string(texts.c_str() + w[9]);  // up to its NUL
    if (r.fieldcheckbox != nullptr) f.state = r.fieldcheckbox(id, f.id);
    if (r.fieldlength != nullptr) f.max_length = r.fieldlength(id, f.id);
    // Numeric fields carry their initial value as text: "25" gives integer 25, and a text that
    // does not start with a number gives 0.
    if (f.kind == kFieldInteger) f.integer = std::atoi(f.text.c_str());
    if (f.kind == kFieldReal) f.real = std::atof(f.text.c_str());
    fields.push_back(f);
  }
  return true;
}

// A grid's columns are described by a second dialog resource, the template: its k-th field gives
// the kind and the heading of column k. Cells start out empty.
void build_grid(Dialog& d, const Field& f) {
  const ResourceLookups& r = ds().lookups;
  if (r.fieldgridcheck == nullptr) return;
  int32_t columns = -1, rows = -1, templ = -1, label_width = -1, label_length = 0;
  r.fieldgridcheck(d.id, f.id, columns, rows, templ, label_width, label_length);
  if (columns <= 0 || rows < 0) return;
  Grid g;
  g.columns = columns;
  g.rows = rows;
  std::string title;
  std::vector<Field> columns_of;
  // The result is not needed: if the template cannot be loaded, columns_of stays empty and the
  // loop below makes every column a string column without heading. The same holds for columns
  // beyond the template's last field.
  load_fields(templ, title, columns_of);
  for (int32_t c = 0; c < columns; ++c) {
    const bool known = static_cast<std::size_t>(c) < columns_of.size();
    g.column_kinds.push_back(known ? columns_of[static_cast<std::size_t>(c)].kind : kFieldString);
    g.headings.push_back(known ? columns_of[static_cast<std::size_t>(c)].text : "");
  }
  g.cells.resize(static_cast<std::size_t>(columns * rows));
  d.grids[f.id] = std::move(g);
}

std::string field_value(const Dialog& d, const Field& f) {
  switch (f.kind) {
    case kFieldString: return "\"" + f.text + "\"";
    case kFieldInteger: return std::to_string(f.integer);
    case kFieldReal: return kitimpl::fmt(f.real);
    case kFieldCheckBox:
    case kFieldRadio: return "\"" + f.text + "\" " + (f.state == 1 ? "on" : "off");
    case kFieldGrid: {
      const Grid& g = d.grids.at(f.id);
      return "grid " + std::to_string(g.columns) + "x" + std::to_string(g.rows);
    }
    default: return "\"" + f.text + "\"";
  }
}

// Applies one event line; returns the push button it pressed, else 0.
int32_t apply_event(const std::string& line, bool modal) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "set") {
    int32_t id = 0;
    in >> id;
    std::string value;
    // Skips the blanks after the id and takes the rest of the line, so a value may contain blanks.
    // A missing value is an empty string, which the numeric cases read as 0.
    std::getline(in >> std::ws, value);
    Field* f = field_of(id);
    if (f == nullptr || !f->enabled) return 0;
    switch (f->kind) {
      case kFieldInteger: f->integer = std::atoi(value.c_str()); break;
      case kFieldReal: f->real = std::atof(value.c_str()); break;
      case kFieldCheckBox: f->state = std::atoi(value.c_str()) == 1 ? 1 : 0; break;
      // The value is ignored here: naming a radio button switches it on and the rest of its group
      // off.
      case kFieldRadio: wdialogputradiobutton(id); break;
      default: f->text = value; break;
    }
  } else if (word == "grid") {
    int32_t id = 0, column = 0, row = 0;
    in >> id >> column >> row;
    std::string value;
    std::getline(in >> std::ws, value);
    Dialog* d = current();
    if (d == nullptr || d->grids.count(id) == 0) return 0;
    Grid& g = d->grids[id];
    Cell* c = g.at(column, row);
    if (c == nullptr) return 0;
    switch (g.column_kinds[static_cast<std::size_t>(column - 1)]) {
      case kFieldCheckBox: c->state = std::atoi(value.c_str()) == 1 ? 1 : 0; break;
      case kFieldInteger: c->integer = std::atoi(value.c_str()); break;
      // The value is the 1-based number of the option, not its text.
      case kFieldCombo: c->selected = std::atoi(value.c_str()); break;
      default: c->text = value; break;
    }
  } else if (word == "press") {
    int32_t id = 0;
    in >> id;
    const Field* f = field_of(id);
    if (f == nullptr || f->kind != kFieldPushButton || !f->enabled) return 0;
    // A modal show learns of the press from the returned id, so a message is queued only for a
    // modeless dialog, whose caller waits in the message loop.
    if (!modal) kit_queue_message(KitMessage{kMessagePushButton, id, 0});
    return id;
  } else if (word == "key") {
    int32_t code = 0;
    in >> code;
    kit_queue_message(KitMessage{kMessageKey, code, 0});
    // A key does not close a modal dialog, hence 0 there. Otherwise -1, which is no button id but
    // still nonzero, tells the caller that a message was queued.
    return modal ? 0 : -1;
  }
  return 0;
}

// The next event line: from the script, or from the terminal.
bool next_event(std::string& line) {
  DialogState& s = ds();
  if (s.scripted) {
    // Everything from '#' on is a comment and blank lines are skipped, so "press 1 # ok" arrives
    // as "press 1 ". A value in a script therefore cannot contain '#'.
    while (s.script_next < s.script.size()) {
      line = s.script[s.script_next++];
      const std::size_t hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
      if (line.find_first_not_of(" \t") != std::string::npos) return true;
    }
    // A script that has run out does not fall back to the terminal; callers see the end of the
    // events.
    return false;
  }
  // Without a terminal on standard input there are no events, so a run in the background does not
  // wait for typing.
  if (isatty(STDIN_FILENO) != 1) return false;
  std::cout << kit_dialog_text() << " (set ID VALUE, grid ID COL ROW VALUE, press ID)> " << std::flush;
  return static_cast<bool>(std::getline(std::cin, line));
}

// The first push button whose low four style bits equal 1, or 0 if there is none. It ends a modal
// show that ran out of events.
int32_t default_button(const Dialog& d) {
  for (const Field& f : d.fields)
    if (f.kind == kFieldPushButton && (f.style & 0xf) == 1) return f.id;
  return 0;
}

}  // namespace

void kit_set_resources(const ResourceLookups& lookups) { ds().lookups = lookups; }

// Builds the dialog completely before storing it, so a failed load leaves the loaded dialogs and
// the current one untouched. Loading an id again replaces its dialog and drops the values entered
// so far. The new dialog becomes the current one.
bool wdialogload(int32_t dialog) {
  Dialog d;
  d.id = dialog;
  if (!load_fields(dialog, d.title, d.fields)) {
    kitimpl::state().error = kErrorNoDialog;
    return false;
  }
  for (const Field& f : d.fields)
    if (f.kind == kFieldGrid) build_grid(d, f);
  ds().loaded[dialog] = std::move(d);
  ds().current = dialog;
  kitimpl::record("wdialogload " + std::to_string(dialog));
  return true;
}

void wdialogselect(int32_t dialog) {
  if (ds().loaded.count(dialog)) ds().current = dialog;
}

void wdialogunload(int32_t dialog) { ds().loaded.erase(dialog); }

void wdialogtitle(std::string_view title) {
  if (Dialog* d = current()) d->title = std::string(title);
}

// Disabling affects only events: "set" and "press" lines for the field are ignored, while the
// program's own put and get calls still work.
void wdialogfieldstate(int32_t field, int32_t state) {
  if (Field* f = field_of(field)) f->enabled = state != 0;
}

void wdialogputstring(int32_t field, std::string_view value) {
  if (Field* f = field_of(field)) {
    f->text = trim(std::string(value));
    // The limit applies after trimming and counts bytes; 0 means no limit.
    if (f->max_length > 0 && f->text.size() > static_cast<std::size_t>(f->max_length))
      f->text.resize(static_cast<std::size_t>(f->max_length));
  }
}

void wdialoggetstring(int32_t field, std::string& value) {
  if (Field* f = field_of(field)) value = f->text;
}

void wdialogputinteger(int32_t field, int32_t value) {
  if (Field* f = field_of(field)) f->integer = value;
}

void wdialoggetinteger(int32_t field, int32_t& value) {
  if (Field* f = field_of(field)) {
    // A value typed outside the field's range comes back at the nearer end.
    value = f->low <= f->high ? std::clamp(f->integer, f->low, f->high) : f->integer;
  }
}

// The range is applied when wdialoggetinteger reads the value, not when it is stored: with a range
// of 1 to 100, a stored 250 reads as 100 but stays 250 in the field.
void wdialograngeinteger(int32_t field, int32_t low, int32_t high) {
  if (Field* f = field_of(field)) {
    f->low = low;
    f->high = high;
  }
}

void wdialogputreal(int32_t field, double value) {
  if (Field* f = field_of(field)) f->real = value;
}

void wdialoggetreal(int32_t field, double& value) {
  if (Field* f = field_of(field)) value = f->real;
}

void wdialogputcheckbox(int32_t field, int32_t state) {
  if (Field* f = field_of(field)) f->state = state == 1 ? 1 : 0;
}

void wdialoggetcheckbox(int32_t field, int32_t& state) {
  if (Field* f = field_of(field)) state = f->state;
}

void wdialogputradiobutton(int32_t field) {
  Dialog* d = current();
  if (d == nullptr) return;
  // The group runs from a radio button with the group bit to the next one.
  constexpr int32_t kGroupBit = 0x00020000;
  // Without a group bit on an earlier radio button the group starts at the first field of the
  // dialog.
  std::size_t start = 0;
  for (std::size_t i = 0; i < d->fields.size(); ++i) {
    if (d->fields[i].kind == kFieldRadio && (d->fields[i].style & kGroupBit)) start = i;
    if (d->fields[i].id == field && d->fields[i].kind == kFieldRadio) {
      // With radio buttons 11 (group bit), 12, 13 (group bit) and 14 in a row, choosing 12 gives
      // start at 11, clears 11 and 12, stops at 13 and then sets 12; 13 and 14 keep their states.
      for (std::size_t j = start; j < d->fields.size(); ++j) {
        // The starting field carries the bit itself, so the test for the end must skip it. The bit
        // ends the group on a field of any kind.
        if (j > start && (d->fields[j].style & kGroupBit)) break;
        if (d->fields[j].kind == kFieldRadio) d->fields[j].state = 0;
      }
      d->fields[i].state = 1;
      return;
    }
  }
}

// field may be any member of the group: the group's start is found as in wdialogputradiobutton and
// the whole group is searched. If no button is on, selected keeps the caller's value.
void wdialoggetradiobutton(int32_t field, int32_t& selected) {
  Dialog* d = current();
  if (d == nullptr) return;
  constexpr int32_t kGroupBit = 0x00020000;
  std::size_t start = 0;
  bool found = false;
  for (std::size_t i = 0; i < d->fields.size() && !found; ++i) {
    if (d->fields[i].kind == kFieldRadio && (d->fields[i].style & kGroupBit)) start = i;
    found = d->fields[i].id == field;
  }
  if (!found) return;
  for (std::size_t j = start; j < d->fields.size(); ++j) {
    if (j > start && (d->fields[j].style & kGroupBit)) break;
    if (d->fields[j].kind == kFieldRadio && d->fields[j].state == 1) selected = d->fields[j].id;
  }
}

void wdialogshow(int32_t /*x*/, int32_t /*y*/, int32_t /*focus*/, int32_t mode) {
  Dialog* d = current();
  if (d == nullptr) return;
  kitimpl::record("wdialogshow " + std::to_string(d->id) + " mode=" + std::to_string(mode));
  std::string line;
  if (mode == 1) {
    // Cleared first because the loop runs while it is 0. For the script "set 3 12", "press 1", the
    // first line returns 0 and the second, if 1 is an enabled push button, ends the show with
    // exit_button = 1.
    ds().exit_button = 0;
    while (ds().exit_button == 0 && next_event(line)) ds().exit_button = apply_event(line, true);
    if (ds().exit_button == 0) ds().exit_button = default_button(*d);
    return;
  }
  // Modeless: events up to the next push button or key become messages.
  while (next_event(line))
    if (apply_event(line, false) != 0) return;
}

void wdialoghide() {}

// The button that ended the last modal show; a modeless show leaves it unchanged.
int32_t winfodialog(int32_t what) { return what == 1 ? ds().exit_button : 0; }

namespace {

// Null when the dialog, the grid or the cell does not exist, so the cell functions below ignore
// such calls and the getters leave their argument unchanged.
Cell* cell(int32_t grid, int32_t column, int32_t row) {
  Dialog* d = current();
  if (d == nullptr) return nullptr;
  const auto it = d->grids.find(grid);
  return it == d->grids.end() ? nullptr : it->second.at(column, row);
}

}  // namespace

void wgridputcellstring(int32_t grid, int32_t column, int32_t row, std::string_view value) {
  if (Cell* c = cell(grid, column, row)) c->text = trim(std::string(value));
}

void wgridgetcellstring(int32_t grid, int32_t column, int32_t row, std::string& value) {
  if (Cell* c = cell(grid, column, row)) value = c->text;
}

void wgridputcellcheckbox(int32_t grid, int32_t column, int32_t row, int32_t state) {
  if (Cell* c = cell(grid, column, row)) c->state = state == 1 ? 1 : 0;
}

void wgridgetcellcheckbox(int32_t grid, int32_t column, int32_t row, int32_t& state) {
  if (Cell* c = cell(grid, column, row)) state = c->state;
}

void wgridputinteger(int32_t grid, int32_t column, int32_t row, int32_t value) {
  if (Cell* c = cell(grid, column, row)) c->integer = value;
}

void wgridgetinteger(int32_t grid, int32_t column, int32_t row, int32_t& value) {
  if (Cell* c = cell(grid, column, row)) value = c->integer;
}

void wgridputmenu(int32_t grid, int32_t column, int32_t row, std::span<const std::string> options, int32_t count,
                  int32_t selected) {
  Cell* c = cell(grid, column, row);
  if (c == nullptr) return;
  // Takes no more options than the span holds, and none for a negative count.
  const auto n = std::min(options.size(), static_cast<std::size_t>(std::max(count, 0)));
  c->options.clear();
  for (std::size_t i = 0; i < n; ++i) c->options.push_back(trim(options[i]));
  c->selected = selected;
}

void wgridgetmenu(int32_t grid, int32_t column, int32_t row, int32_t& selected) {
  if (Cell* c = cell(grid, column, row)) selected = c->selected;
}

void wgridrows(int32_t grid, int32_t rows) {
  Dialog* d = current();
  if (d == nullptr || d->grids.count(grid) == 0 || rows < 0) return;
  Grid& g = d->grids[grid];
  g.rows = rows;
  // Since cells lie row by row, resizing keeps the remaining rows in place: going from 4 to 6 rows
  // of 3 columns appends 6 empty cells to the 12, and shrinking drops the last rows.
  g.cells.resize(static_cast<std::size_t>(g.columns * rows));
}

bool kit_dialog_script(std::string_view path) {
  DialogState& s = ds();
  s.script.clear();
  s.script_next = 0;
  // An empty path switches scripting off. With a file that cannot be opened scripting stays on
  // with no lines, so a modal show then ends at once with its default button.
  s.scripted = !path.empty();
  if (!s.scripted) return true;
  std::ifstream in{std::string(path)};
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) s.script.push_back(line);
  return true;
}

bool kit_scripted() { return ds().scripted; }

// Applies script lines until one queues a message, that is a button press or a key; "set" and
// "grid" lines on the way take effect silently. False means that the script is used up or that
// none is in use.
bool kit_script_message() {
  if (!ds().scripted) return false;
  std::string line;
  while (next_event(line))
    if (apply_event(line, false) != 0) return true;
  return false;
}

std::string kit_dialog_text() {
  Dialog* d = current();
  if (d == nullptr) return "";
  std::string out = "dialog " + std::to_string(d->id) + " \"" + d->title + "\"\n";
  for (const Field& f : d->fields) {
    if (f.kind == kFieldLabel || f.kind == kFieldGroupBox) continue;
    out += "  " + std::to_string(f.id) + " " + field_value(*d, f) + (f.enabled ? "" : " (disabled)") + "\n";
    if (f.kind != kFieldGrid) continue;
    const Grid& g = d->grids.at(f.id);
    for (int32_t r = 1; r <= g.rows; ++r) {
      std::string row;
      bool any = false;
      for (int32_t c = 1; c <= g.columns; ++c) {
        const Cell& cl = g.cells[static_cast<std::size_t>((r - 1) * g.columns + (c - 1))];
        const int32_t kind = g.column_kinds[static_cast<std::size_t>(c - 1)];
        // A combo cell shows the text of its selected option, or the bare number when that lies
        // outside 1 to the number of options.
        std::string v = kind == kFieldCheckBox  ? std::to_string(cl.state)
                        : kind == kFieldInteger ? std::to_string(cl.integer)
                        : kind == kFieldCombo
                            ? (cl.selected >= 1 && cl.selected <= static_cast<int32_t>(cl.options.size())
                                   ? cl.options[static_cast<std::size_t>(cl.selected - 1)]
                                   : std::to_string(cl.selected))
                            : "\"" + cl.text + "\"";
        // Rows in which nothing was ever filled in are left out of the text, but they still count
        // in the row numbers. A cell with menu options counts as filled even if none is selected.
        any = any || !cl.text.empty() || cl.state != 0 || cl.integer != 0 || !cl.options.empty();
        row += " " + g.headings[static_cast<std::size_t>(c - 1)] + "=" + v;
      }
      if (any) out += "    row " + std::to_string(r) + ":" + row + "\n";
    }
  }
  return out;
}

}  // namespace ostrel::platform
