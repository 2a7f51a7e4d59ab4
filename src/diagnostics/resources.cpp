/*
 * Answers questions about dialogs, fields, grids, menus, images and tool tips from constant tables
 * that are built on first use. register_resources hands eight of the look-ups to the kit, and each
 * of those finds its row through find_dialog or find_field. Many look-ups come in pairs: a check
 * gives counts and text sizes, and the matching load fills spans and cuts what does not fit. Both
 * halves of a pair must walk the same table in the same way, so a change to one needs the same
 * change in the other. The two check-box wrappers differ in that they act on the kit itself.
 */
#include "diagnostics/resources.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/kit_dialog.h"

namespace ostrel {
namespace {

// Window-style bits: every field is a visible child; the further bits.
constexpr int32_t kChildVisible = 0x50000000;
// On Windows kTab lets the Tab key stop at a field, and kGroup opens a group that runs in table
// order up to the next field with kGroup.
constexpr int32_t kBorder = 0x00800000, kVScroll = 0x00200000, kHScroll = 0x00100000, kGroup = 0x00020000,
                  kTab = 0x00010000;
// The low half of a Windows style word is read by the control's own class, so a value such as
// kAutoCheck or kReadOnly belongs only on a field of the matching kind.
constexpr int32_t kDefault = 1, kAutoCheck = 3, kAutoRadio = 9, kGroupBoxLow = 7, kReadOnly = 0x800, kNumberLow = 0x6,
                  kComboList = 0x203, kGridRowLabels = 0x400, kGridHeadings = 0x200, kGridLow = 0x80, kFlatLow = 0x8000;
// Shared by grids 1029 and 1032; the bits combine to 0x00B30680 before yyrcfieldload adds
// kChildVisible.
constexpr int32_t kGridStyle =
    kBorder | kVScroll | kHScroll | kGroup | kTab | kGridRowLabels | kGridHeadings | kGridLow;
// Pop-up window with caption, system menu, modal frame and 3-D look.
constexpr uint32_t kModalDialog = 0x80000000u | 0x00C00000u | 0x00080000u | 0x80u | 0x4u;
// Used by the column templates 115 and 117, which take this in place of kModalDialog.
constexpr int32_t kTemplateStyle = 4;
// Belongs in FieldRes::extras. It has the same numeric value as kFlatLow, which belongs in style,
// so the compiler cannot notice a mix-up of the two.
constexpr int32_t kSpin = 32768;

using platform::kFieldCheckBox, platform::kFieldCombo, platform::kFieldGrid, platform::kFieldGroupBox,
    platform::kFieldInteger, platform::kFieldLabel, platform::kFieldPushButton, platform::kFieldRadio,
    platform::kFieldReal, platform::kFieldString;

// The table fills this struct by position, so reordering members changes the meaning of the rows.
// A late member needs the earlier ones spelled out, as in "0, false, 'l'" to reach mnemonic.
// yyrcfieldload sends the members up to extras; on, mnemonic and length have look-ups of their
// own.
struct FieldRes {
  int32_t id, kind;
  const char* text;  // nullptr: no text
  int32_t x, y, w, h;
  int32_t style;  // beyond child and visible
  int32_t extras = 0;
  bool on = false;  // initially on
  char mnemonic = 0;
  int32_t length = 0;  // maximum characters, 0 no limit
};

// column_template is the identifier of another DialogRes whose fields describe the columns. Keep
// columns equal to that entry's field count: grid 1029 has 2 columns and template 115 has 2
// fields, grid 1032 has 3 and template 117 has 3.
struct GridRes {
  int32_t field, columns, rows, column_template, label_width;
};

struct MenuRes {
  int32_t field, selection;
};

// Field identifiers are unique only within one dialog: 1022 is a group box in 112 and a real entry
// in 113. The grids and menus of an entry name fields of that same entry.
struct DialogRes {
  int32_t id;
  const char* title;
  int32_t width, height, style;
  std::vector<FieldRes> fields;
  std::vector<GridRes> grids;
  std::vector<MenuRes> menus;  // option lists (none of them holds options)
};

// The table is built on the first call and never changed, so pointers into it stay valid for the
// rest of the run. Field order matters: radio button 1043 carries kGroup and so heads the group
// with 1045 and 1044, which ends at 1005, the next field with kGroup.
const std::vector<DialogRes>& dialogs() {
  // The value is 0x80C80084, above the largest int32_t, so the stored style is negative but keeps
  // the same bits.
  const int32_t m = static_cast<int32_t>(kModalDialog);
  const int32_t entry = kBorder | kGroup | kTab;
  static const std::vector<DialogRes> table = {
      {112,
       "Dialog 3",
       221,
       192,
       m,
       {{1007, kFieldReal, "1.0000", 160, 36, 40, 14, entry | kNumberLow},
        {1010, kFieldString, "String", 160, 80, 52, 14, entry},
        {1014, kFieldInteger, "1", 160, 108, 40, 14, entry | kNumberLow, kSpin},
        {1022, kFieldGroupBox, nullptr, 8, 12, 84, 76, kGroup | kGroupBoxLow},
        {1023, kFieldGroupBox, nullptr, 118, 12, 84, 52, kGroupBoxLow},
        {1043, kFieldRadio, "Plain", 20, 36, 68, 14, kGroup | kTab | kAutoRadio, 0, true},
        {1045, kFieldRadio, "Join data with lines", 20, 52, 68, 14, kTab | kAutoRadio, 0, false, 'l'},
        {1044, kFieldRadio, "Label data", 20, 68, 68, 14, kTab | kAutoRadio, 0, false, 'b'},
        {1005, kFieldCheckBox, "Join means", 8, 112, 70, 14, kGroup | kTab | kAutoCheck, 0, false, 'J'},
        {1012, kFieldPushButton, "Set factor arrangement", 8, 144, 78, 14, kGroup | kTab, 0, false, 'f'},
        {1006, kFieldCheckBox, "Display SEs", 120, 20, 70, 14, kGroup | kTab | kAutoCheck, 0, true, 'S'},
        {1001, kFieldLabel, "SE multiplier", 120, 36, 40, 8, kGroup},
        {1070, kFieldLabel, "Save plot as", 120, 84, 40, 8, 0},
        {1015, kFieldLabel, "Go to Page", 120, 112, 40, 8, kGroup},
        {1013, kFieldPushButton, "Appearance", 120, 144, 72, 14, kGroup | kTab, 0, false, 'A'},
        {1002, kFieldCheckBox, "Add Data", 8, 20, 74, 14, kGroup | kTab | kAutoCheck, 0, false, 'D'},
        {1, kFieldPushButton, "OK", 68, 172, 40, 14, kGroup | kTab | kDefault},
        {2, kFieldPushButton, "Cancel", 118, 172, 40, 14, kTab},
        {1011, kFieldPushButton, "QUIT", 166, 172, 40, 14, kTab}},
       {},
       {}},
      {113,
       "Set plotting appearance characteristics",
       160,
       137,
       m,
       {{1019, kFieldLabel, "Data label character size (relative):", 2, 12, 104, 8, 0},
        {1021, kFieldLabel, "Max characters in X labels:", 2, 32, 84, 8, 0},
        {1003, kFieldLabel, "Max size of superimposed labels:", 2, 68, 100, 8, 0},
        {1017, kFieldLabel, "Max size of data labels:", 2, 84, 76, 8, 0},
        {1018, kFieldLabel, "Relative character size:", 4, 104, 76, 8, 0},
        {1027, kFieldPushButton, "OK", 22, 120, 40, 14, kGroup | kTab | kDefault},
        {1028, kFieldPushButton, "Cancel", 100, 120, 40, 14, kTab},
        {1020, kFieldCheckBox, "Vertical X labels", 2, 48, 74, 14, kGroup | kTab | kAutoCheck},
        {1022, kFieldReal, "0.0000", 112, 12, 32, 14, entry | kNumberLow},
        {1023, kFieldInteger, "0", 112, 28, 40, 14, entry | kNumberLow, kSpin},
        {1024, kFieldInteger, "0", 112, 64, 38, 14, kBorder | kTab | kNumberLow, kSpin},
        {1025, kFieldInteger, "1", 112, 80, 38, 14, kBorder | kTab | kNumberLow, kSpin},
        {1026, kFieldReal, "0.0000", 112, 100, 28, 14, entry | kNumberLow}},
       {},
       {}},
      {114,
       "Select Factors for labels/lines",
       163,
       126,
       m,
       {{1029, kFieldGrid, nullptr, 22, 8, 120, 96, kGridStyle},
        {1, kFieldPushButton, "OK", 118, 108, 40, 14, kGroup | kTab | kDefault}},
       {{1029, 2, 15, 115, 0}},
       {}},
      {115,
       "",
       1000,
       16,
       kTemplateStyle,
       {{1030, kFieldString, "Identifier", 0, 0, 80, 14, kBorder | kTab | kReadOnly, 0, false, 0, 15},
        {1031, kFieldCheckBox, "Include", 0, 0, 10, 14, kTab | kAutoCheck | kFlatLow}},
       {},
       {}},
      {116,
       "Factor arrangement",
       298,
       218,
       m,
       {{1032, kFieldGrid, nullptr, 22, 12, 258, 100, kGridStyle},
        {1, kFieldPushButton, "OK", 258, 168, 40, 14, kGroup | kTab | kDefault},
        {1035, kFieldGroupBox, "Panel Arrangement (Optional)", 22, 128, 226, 76, kGroup | kGroupBoxLow},
        {1037, kFieldInteger, "0", 28, 144, 40, 14, entry | kNumberLow, kSpin},
        {1036, kFieldInteger, "0", 28, 164, 40, 14, kBorder | kTab | kNumberLow, kSpin},
        {1038, kFieldInteger, "0", 28, 184, 40, 14, kBorder | kTab | kNumberLow, kSpin},
        {1001, kFieldLabel, "Rows", 72, 148, 40, 8, kGroup},
        {1070, kFieldLabel, "Columns", 72, 168, 40, 8, 0},
        {1003, kFieldLabel, "extra blank panels evey", 74, 188, 80, 8, 0},
        {1039, kFieldInteger, "0", 160, 184, 40, 14, entry | kNumberLow, kSpin},
        {1004, kFieldLabel, "pages", 204, 188, 40, 8, kGroup},
        {1033, kFieldCheckBox, "Panels by Columns", 160, 164, 70, 14, kGroup | kTab | kAutoCheck},
        {1041, kFieldInteger, "0", 160, 144, 40, 14, entry | kNumberLow, kSpin},
        {1005, kFieldLabel, "Blank panels", 204, 148, 40, 8, kGroup}},
       {{1032, 3, 25, 117, 0}},
       {}},
      {117,
       "",
       1000,
       16,
       kTemplateStyle,
       {{1031, kFieldString, "Factor", 0, 0, 80, 30, kBorder | kTab | kReadOnly},
        {1030, kFieldCombo, "Select", 0, 0, 100, 50, kVScroll | kTab | kComboList},
        {1034, kFieldInteger, "Order", 0, 0, 40, 14, kBorder | kTab | kNumberLow, kSpin}},
       {},
       {{1030, 0}}},
  };
  return table;
}

// Searches in table order and gives nullptr for an unknown identifier, which callers turn into -1,
// 0 or untouched outputs.
const DialogRes* find_dialog(int32_t id) {
  for (const DialogRes& d : dialogs())
    if (d.id == id) return &d;
  return nullptr;
}

// Needs both identifiers because dialogs reuse field numbers. An unknown dialog and an unknown
// field both give nullptr, so callers cannot tell them apart.
const FieldRes* find_field(int32_t dialog, int32_t field) {
  const DialogRes* d = find_dialog(dialog);
  if (d == nullptr) return nullptr;
  for (const FieldRes& f : d->fields)
    if (f.id == field) return &f;
  return nullptr;
}

// Copies a text into a buffer and pads it with blanks.
void put_text(std::span<char> out, std::string_view text) {
  // The shorter length wins: "OK" in a 5-character buffer becomes "OK" and three blanks, and in a
  // 1-character buffer "O". No NUL is added, so a caller that needs one must include it in the
  // text.
  const std::size_t n = std::min(out.size(), text.size());
  std::copy_n(text.begin(), n, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), ' ');
}

// Menus 30001 and 30002 (identical): items in table order.
struct ItemRes {
  // next and first_sub are 0-based positions in the item table, not identifiers, and -1 ends a
  // chain or marks an item without a submenu.
  int32_t id, flags, next, first_sub;
  const char* text;
  int32_t state;
};

// The top level runs 0, 7, 8, 10 (File, Run, Edit, Help), and File's submenu runs from 1 to 6.
// Inserting or moving a row shifts positions, so the links of the other rows must be adjusted with
// it.
const std::vector<ItemRes>& menu_items() {
  constexpr int32_t kSub = 65536;
  static const std::vector<ItemRes> items = {
      {40001, kSub, 7, 1, "File", 0}, {40002, 0, 2, -1, "New", 0},      {40003, 0, 3, -1, "Open", 0},
      {40004, 0, 4, -1, "Save", 0},   {40005, 0, 5, -1, "Save As", 5},  {40006, 0, 6, -1, "Print", 0},
      {40007, 0, -1, -1, "Exit", 1},  {40012, 0, 8, -1, "Run", 0},      {40010, kSub, 10, 9, "Edit", 0},
      {40011, 0, -1, -1, "Edit", 0},  {40008, kSub, -1, 11, "Help", 0}, {40009, 0, -1, -1, "About", 0}};
  return items;
}

bool is_menu(int32_t id) { return id == 30001 || id == 30002; }
bool is_toolbar(int32_t id) { return id == 30101 || id == 30102; }

// Keyed by the command identifiers that yyrctoolbarload gives to its buttons; a button added there
// needs a case here to have a tip.
const char* tool_tip(int32_t id) {
  switch (id) {
    case 40002: return "New";
    case 40003: return "Open";
    case 40004: return "Save";
    case 40009: return "Help";
    default: return nullptr;
  }
}

// The program icon: 16 x 16, one byte a pixel (a framed "o").
const unsigned char* icon_bytes() {
  // Filled on the first call and kept in static storage, so the returned pointer stays valid and
  // the caller must not free it.
  static unsigned char bytes[256] = {};
  static bool made = false;
  if (!made) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Doubling the coordinates keeps the centre, which lies between pixels 7 and 8, in whole
        // numbers. The ring covers radii between 3.5 and 5.5 pixels: x = 7, y = 3 gives dx = -1,
        // dy = -9 and r2 = 82, so it is set, while x = 7, y = 7 gives 2 and stays clear.
        const int dx = 2 * x - 15, dy = 2 * y - 15, r2 = dx * dx + dy * dy;
        bytes[16 * y + x] = (x == 0 || y == 0 || x == 15 || y == 15 || (r2 > 49 && r2 < 121)) ? 1 : 0;
      }
    made = true;
  }
  return bytes;
}

// A toolbar strip of four 16 x 16 buttons.
const unsigned char* strip_bytes() {
  // The size must agree with the 64 x 16 that yyrcimagecheck reports, one byte a pixel.
  static unsigned char bytes[64 * 16] = {};
  return bytes;
}

}  // namespace

// The title length counts one position beyond the text: "Dialog 3" gives 9, and the empty title of
// 115 gives 1. Both outputs are -1 for an unknown dialog.
void yyrcdialogcheck(int32_t dialog, int32_t& fields, int32_t& title_length) {
  const DialogRes* d = find_dialog(dialog);
  fields = d ? static_cast<int32_t>(d->fields.size()) : -1;
  title_length = d ? static_cast<int32_t>(std::string_view(d->title).size()) + 1 : -1;
}

void yyrcdialogload(int32_t dialog, int32_t& width, int32_t& height, int32_t& style, int32_t& zero1, int32_t& zero2,
                    int32_t& text_size, std::span<char> title) {
  const DialogRes* d = find_dialog(dialog);
  if (d == nullptr) return;
  width = d->width;
  height = d->height;
  style = d->style;
  zero1 = 0;
  zero2 = 0;
  // The count starts at 1, so the size is one more than the pool that yyrcfieldload builds. For
  // dialog 115 it is 1 + 11 + 8 = 20, for "Identifier" and "Include" with their NULs.
  int32_t size = 1;
  for (const FieldRes& f : d->fields)
    if (f.text != nullptr) size += static_cast<int32_t>(std::string_view(f.text).size()) + 1;
  text_size = size;
  put_text(title, d->title);
}

// Walks the fields in table order, collecting the texts in one pool while writing the records. An
// unknown dialog leaves both spans untouched.
void yyrcfieldload(int32_t dialog, std::span<int32_t> records, std::span<char> texts) {
  const DialogRes* d = find_dialog(dialog);
  if (d == nullptr) return;
  std::string pool;
  std::size_t r = 0;
  for (const FieldRes& f : d->fields) {
    // The offset is taken before the text is appended, so it points at the text's first character:
    // in dialog 115 "Identifier" is at 0 and "Include" at 11. A field without text gets -1 and
    // adds nothing to the pool.
    const int32_t offset = f.text == nullptr ? -1 : static_cast<int32_t>(pool.size());
    // The NUL is added as a character; appending it as a string literal would add nothing, because
    // such a literal ends at its first NUL.
    if (f.text != nullptr) pool += std::string(f.text) + '\0';
    const int32_t words[platform::kFieldRecordWords] = {f.id, f.kind,   f.x,   f.y, f.w, f.h, kChildVisible | f.style,
                                                        0,    f.extras, offset};
    // The bound is tested for each word, so a short span receives the leading words and may end in
    // the middle of a record.
    for (const int32_t w : words)
      if (r < records.size()) records[r++] = w;
  }
  put_text(texts, pool);
}

// Serves radio buttons too: in dialog 112 both radio button 1043 and check box 1006 give 1. An
// unknown field gives 0, the same as one that is off.
int32_t yyrcfieldcheckbox(int32_t dialog, int32_t field) {
  const FieldRes* f = find_field(dialog, field);
  return f != nullptr && f->on ? 1 : 0;
}

int32_t yyrcfieldlength(int32_t dialog, int32_t field) {
  const FieldRes* f = find_field(dialog, field);
  return f != nullptr ? f->length : 0;
}

// The cast through unsigned char keeps the code non-negative even where char is signed; 'l' gives
// 108, and 0 means no mnemonic or no such field.
int32_t yyrcfieldshortcut(int32_t dialog, int32_t field) {
  const FieldRes* f = find_field(dialog, field);
  return f != nullptr ? static_cast<unsigned char>(f->mnemonic) : 0;
}

// A count of -1 means the field has no option list, whereas 0 means it has one that is empty, as
// for field 1030 of template 117.
void yyrcfieldmenucheck(int32_t dialog, int32_t field, int32_t& count, int32_t& text_length) {
  count = -1;
  text_length = 0;
  if (const DialogRes* d = find_dialog(dialog))
    for (const MenuRes& m : d->menus)
      if (m.field == field) {
        count = 0;  // the plot supplies the options
        text_length = 1;
      }
}

// The outputs are set before the search, so they are defined even when no list matches.
void yyrcfieldmenuload(int32_t dialog, int32_t field, int32_t& selection, std::span<int32_t> offsets,
                       std::span<char> texts) {
  selection = 0;
  if (!offsets.empty()) offsets[0] = 0;
  if (const DialogRes* d = find_dialog(dialog))
    for (const MenuRes& m : d->menus)
      if (m.field == field) selection = m.selection;
  put_text(texts, "");
}

// The first four outputs stay at -1 unless the grid is found; grid 1029 of dialog 114 gives 2, 15,
// 115 and 0. label_length is -1 only for an unknown dialog, so it does not show whether the field
// is a grid.
void yyrcfieldgridcheck(int32_t dialog, int32_t field, int32_t& columns, int32_t& rows, int32_t& column_template,
                        int32_t& label_width, int32_t& label_length) {
  const DialogRes* d = find_dialog(dialog);
  columns = rows = column_template = label_width = -1;
  label_length = d == nullptr ? -1 : 0;
  if (d == nullptr) return;
  for (const GridRes& g : d->grids)
    if (g.field == field) {
      columns = g.columns;
      rows = g.rows;
      column_template = g.column_template;
      label_width = g.label_width;
      label_length = 0;  // no grid has row labels
    }
}

void yyrcfieldgridload(int32_t /*dialog*/, int32_t /*field*/, std::span<int32_t> offsets, std::span<char> texts) {
  if (!offsets.empty()) offsets[0] = 0;
  put_text(texts, "");
}

// The lower bound lies above the upper, so no value falls between them; swapping the two would
// describe a real range from -1 to 1.
void yyrcfieldrange(int32_t, int32_t, double& lower, double& upper) {
  lower = 1.0;
  upper = -1.0;
}

int32_t yyrcfieldformatcheck(int32_t, int32_t) { return 0; }

void yyrcfieldformatload(int32_t, int32_t, std::span<char> format) { put_text(format, ""); }

void yyrcfieldcolour(int32_t, int32_t, std::array<int32_t, 6>& colours) { colours.fill(256); }

void yyrcfieldtrackbar(int32_t, int32_t, std::array<int32_t, 6>& values) { values.fill(0); }

void yyrcfieldprogressbar(int32_t, int32_t, std::array<int32_t, 3>& values) { values.fill(0); }

void yyrcfieldtabcheck(int32_t, int32_t, int32_t& count, int32_t& text_length) {
  count = -1;
  text_length = 0;
}

void yyrcfieldtabload(int32_t, int32_t, int32_t& a, int32_t& b, int32_t& c, std::span<char> text) {
  a = b = c = 0;
  put_text(text, "");
}

void yyrcfieldtreeview(int32_t, int32_t, int32_t& a, int32_t& b) { a = b = -1; }

// For the twelve items the texts with their NULs take 63 characters, so text_length is 64. Any
// other menu gives -1 for both.
void yyrcmenucheck(int32_t menu, int32_t& items, int32_t& text_length) {
  items = text_length = -1;
  if (!is_menu(menu)) return;
  items = static_cast<int32_t>(menu_items().size());
  int32_t length = 1;  // the menu's closing NUL
  for (const ItemRes& i : menu_items()) length += static_cast<int32_t>(std::string_view(i.text).size()) + 1;
  text_length = length;
}

// Must add the same characters that yyrcmenucheck counts, including the final NUL after the last
// item's own.
void yyrcmenuload(int32_t menu, std::span<int32_t> items, std::span<char> texts) {
  if (!is_menu(menu)) return;
  std::string pool;
  std::size_t r = 0;
  for (const ItemRes& i : menu_items()) {
    // The pool size is read before the text is added and so is this item's offset: "File" 0, "New"
    // 5, "Open" 9.
    const int32_t words[6] = {i.id, i.flags, i.next, i.first_sub, static_cast<int32_t>(pool.size()), i.state};
    pool += std::string(i.text) + '\0';
    for (const int32_t w : words)
      if (r < items.size()) items[r++] = w;
  }
  pool += '\0';
  put_text(texts, pool);
}

int32_t yyrcaccelcheck(int32_t) { return -1; }

void yyrcaccelload(int32_t table, int32_t& a, int32_t& b, int32_t& c) { a = b = c = table; }

void yyrchelpcheck(int32_t, int32_t& a, int32_t& b) { a = b = -1; }

void yyrchelpload(int32_t menu, int32_t& a, int32_t& b, std::span<char> text) {
  a = b = menu;
  put_text(text, "");
}

// word5 and word6 are written only for a known image; otherwise they keep the caller's values, so
// test width or height first.
void yyrcimagecheck(int32_t image, int32_t kind, int32_t& width, int32_t& height, int32_t& word5, int32_t& word6) {
  width = height = -1;
  if (image == -1 && kind == 2) {
    width = height = 16;
  } else if (is_toolbar(image) && kind == 1) {
    width = 64;
    height = 16;
  } else {
    return;
  }
  word5 = word6 = -1;
}

// The two conditions cannot both hold, since -1 is no toolbar. For any other pair the caller's
// pointer is left as it was.
void yyrcimageload(int32_t image, int32_t kind, const unsigned char*& bytes) {
  if (image == -1 && kind == 2) bytes = icon_bytes();
  if (is_toolbar(image) && kind == 1) bytes = strip_bytes();
}

// Four buttons of 16 x 16 match the 64 x 16 strip, so a new button means changing the strip,
// yyrcimagecheck and yyrctoolbarload as well.
void yyrctoolbarcheck(int32_t toolbar, int32_t& buttons, int32_t& width, int32_t& height) {
  buttons = width = height = -1;
  if (!is_toolbar(toolbar)) return;
  buttons = 4;
  width = height = 16;
}

void yyrctoolbarload(int32_t toolbar, std::span<int32_t> buttons) {
  if (!is_toolbar(toolbar)) return;
  constexpr int32_t kButtons[] = {40002, 40003, 40004, 40009};
  for (std::size_t i = 0; i < 4 && i < buttons.size(); ++i) buttons[i] = kButtons[i];
}

// Counts one beyond the text, so "Open" gives 5; a buffer of that size is filled by yyrcstringload
// with "Open" and a blank, not a NUL.
int32_t yyrcstringcheck(int32_t text) {
  const char* t = tool_tip(text);
  return t == nullptr ? -1 : static_cast<int32_t>(std::string_view(t).size()) + 1;
}

void yyrcstringload(int32_t text, std::span<char> out) {
  if (const char* t = tool_tip(text)) put_text(out, t);
}

// Only state 1 counts as true; any other state of the kit becomes 0. True is stored as -1, which
// has its lowest bit set and so passes the test in oswdialogputcheckbox.
void oswdialoggetcheckbox(int32_t field, int32_t& value) {
  int32_t state = 0;
  platform::wdialoggetcheckbox(field, state);
  value = state == 1 ? -1 : 0;
}

void oswdialogputcheckbox(int32_t field, int32_t value) { platform::wdialogputcheckbox(field, (value & 1) ? 1 : 0); }

// A look-up reaches the kit only through an assignment to r here, made before the
// kit_set_resources call.
void register_resources() {
  platform::ResourceLookups r;
  r.dialogcheck = yyrcdialogcheck;
  r.dialogload = yyrcdialogload;
  r.fieldload = yyrcfieldload;
  r.fieldcheckbox = yyrcfieldcheckbox;
  r.fieldlength = yyrcfieldlength;
  r.fieldmenucheck = yyrcfieldmenucheck;
  r.fieldmenuload = yyrcfieldmenuload;
  r.fieldgridcheck = yyrcfieldgridcheck;
  platform::kit_set_resources(r);
}

}  // namespace ostrel
