// The dialog and menu resources: the answers of every look-up, checked
// against the documented tables (sizes worked by hand: each field text
// with its NUL, plus one), and the dialog model loaded from them.
#include "diagnostics/resources.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "platform/kit.h"
#include "platform/kit_dialog.h"

namespace ostrel {
namespace {

// Works in the two steps a caller uses: the check returns the field count and title length, the
// title length sizes the buffer, and the load then fills the geometry, style and title. The
// text_size column is what the field load tests below use to size their pools, such as 174 for
// dialog 112.
TEST(Resources, DialogChecksAndTextBufferSizes) {
  struct Case {
    int32_t dialog, fields, title_length, text_size, width, height, style;
  };
  // The cast is needed because the value has its top bit set and doesn't fit a positive int32_t;
  // the style comes back as a negative number.
  const int32_t modal = static_cast<int32_t>(0x80C80084u);
  const Case cases[] = {{112, 19, 9, 174, 221, 192, modal},  {113, 13, 40, 198, 160, 137, modal},
                        {114, 2, 32, 4, 163, 126, modal},    {115, 2, 1, 20, 1000, 16, 4},
                        {116, 14, 19, 117, 298, 218, modal}, {117, 3, 1, 21, 1000, 16, 4}};
  for (const Case& c : cases) {
    int32_t fields = 0, title = 0;
    yyrcdialogcheck(c.dialog, fields, title);
    EXPECT_EQ(fields, c.fields) << c.dialog;
    EXPECT_EQ(title, c.title_length) << c.dialog;
    // z1 and z2 start at 9, so the zeros expected below prove that the load wrote them.
    int32_t w = 0, h = 0, style = 0, z1 = 9, z2 = 9, size = 0;
    // Four characters longer than the title and filled with '?', so a load that stopped at the
    // title's end would leave marks behind. Dialog 112 has a title of 9 and gets a buffer of 13.
    std::string buffer(static_cast<std::size_t>(title + 4), '?');
    yyrcdialogload(c.dialog, w, h, style, z1, z2, size, buffer);
    EXPECT_EQ(size, c.text_size) << c.dialog;
    EXPECT_EQ(w, c.width) << c.dialog;
    EXPECT_EQ(h, c.height) << c.dialog;
    EXPECT_EQ(style, c.style) << c.dialog;
    EXPECT_EQ(z1, 0);
    EXPECT_EQ(z2, 0);
    EXPECT_EQ(buffer.find_first_of('?'), std::string::npos);  // padded with blanks
  }
  int32_t fields = 0, title = 0;
  yyrcdialogcheck(101, fields, title);  // not carried
  EXPECT_EQ(fields, -1);
  EXPECT_EQ(title, -1);
  // An unknown dialog's load writes nothing.
  int32_t w = 7, h = 7, style = 7, z1 = 7, z2 = 7, size = 7;
  std::string buffer(4, '?');
  yyrcdialogload(999, w, h, style, z1, z2, size, buffer);
  // Six outputs preset to 7 add up to 42 when none of them is touched.
  EXPECT_EQ(w + h + style + z1 + z2 + size, 42);
  EXPECT_EQ(buffer, "????");
}

// The buffers must match what dialog 112 reports: 19 fields of 10 words each and a text pool of
// 174 characters. Records refer to their texts by offset into that pool.
TEST(Resources, FieldLoadOfTheMenuDialog) {
  std::vector<int32_t> records(19 * 10, 0);
  std::string texts(174, '?');
  yyrcfieldload(112, records, texts);
  // Records lie one after another, so word w of a field is at field * 10 + w; word(2, 8) is
  // element 28.
  const auto word = [&](int field, int w) { return records[static_cast<std::size_t>(field * 10 + w)]; };
  // First field 1007: a real entry at (160, 36), 40 x 14, with border,
  // group, tab and the low bits 0x6; its text "1.0000" at offset 0.
  EXPECT_EQ(word(0, 0), 1007);
  EXPECT_EQ(word(0, 1), 6);
  EXPECT_EQ(word(0, 2), 160);
  EXPECT_EQ(word(0, 3), 36);
  EXPECT_EQ(word(0, 6), 0x50000000 | 0x00800000 | 0x00020000 | 0x00010000 | 0x6);
  // Word 9 is the offset of the field's text in the pool, counted from 0; a field without text
  // holds -1 instead, as the group boxes below do.
  EXPECT_EQ(word(0, 9), 0);
  // The explicit length 7 keeps the NUL in the expected string; built from the literal alone, it
  // would end at "1.0000" and the terminator would go unchecked.
  EXPECT_EQ(texts.substr(0, 7), std::string("1.0000\0", 7));
  EXPECT_EQ(word(2, 8), 32768);  // 1014 is a spin field
  // The group boxes 1022 and 1023 have no text.
  EXPECT_EQ(word(3, 0), 1022);
  EXPECT_EQ(word(3, 9), -1);
  EXPECT_EQ(word(3, 6), 0x50000000 | 0x00020000 | 7);
  EXPECT_EQ(word(4, 9), -1);
  // The last field, QUIT: its text ends the pool; blanks follow.
  EXPECT_EQ(word(18, 0), 1011);
  EXPECT_EQ(texts.substr(static_cast<std::size_t>(word(18, 9)), 5), std::string("QUIT\0", 5));
  EXPECT_EQ(texts.back(), ' ');
  // OK is the default push button.
  EXPECT_EQ(word(16, 0), 1);
  EXPECT_EQ(word(16, 6) & 0xf, 1);
}

// The same field number can occur in several dialogs with different answers: 1005 has the shortcut
// 'J' in dialog 112 and none in 116. The look-ups must therefore match on the pair.
TEST(Resources, FieldLookUpsArePerDialog) {
  struct Case {
    int32_t dialog, field, checkbox, length, shortcut;
  };
  // Unknown fields and unknown dialogs answer 0 here, not -1, so a caller can't tell a missing
  // field from one that lacks the property.
  const Case cases[] = {
      {112, 1043, 1, 0, 0},   {112, 1006, 1, 0, 'S'}, {112, 1045, 0, 0, 'l'}, {112, 1044, 0, 0, 'b'},
      {112, 1005, 0, 0, 'J'}, {112, 1012, 0, 0, 'f'}, {112, 1013, 0, 0, 'A'}, {112, 1002, 0, 0, 'D'},
      {113, 1020, 0, 0, 0},   {116, 1005, 0, 0, 0},   {115, 1030, 0, 15, 0},  {117, 1031, 0, 0, 0},
      {112, 1010, 0, 0, 0},   {112, 9999, 0, 0, 0},   {999, 1043, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(yyrcfieldcheckbox(c.dialog, c.field), c.checkbox) << c.dialog << "/" << c.field;
    EXPECT_EQ(yyrcfieldlength(c.dialog, c.field), c.length) << c.dialog << "/" << c.field;
    EXPECT_EQ(yyrcfieldshortcut(c.dialog, c.field), c.shortcut) << c.dialog << "/" << c.field;
  }
  // (113, 1022) is a real field, (112, 1022) a group box.
  std::vector<int32_t> r113(13 * 10), r112(19 * 10);
  std::string t113(198, ' '), t112(174, ' ');
  yyrcfieldload(113, r113, t113);
  yyrcfieldload(112, r112, t112);
  // Field 1022 is record 8 in dialog 113 but record 3 in dialog 112. Word 1 tells the two kinds
  // apart: 6 for the real field, 3 for the group box.
  EXPECT_EQ(r113[8 * 10], 1022);
  EXPECT_EQ(r113[8 * 10 + 1], 6);
  EXPECT_EQ(r112[3 * 10 + 1], 3);
}

TEST(Resources, OptionListsAndGrids) {
  int32_t count = 9, length = 9;
  // An empty option list and no list at all are different answers: 0 options with length 1 for the
  // first, -1 and 0 for the second.
  yyrcfieldmenucheck(117, 1030, count, length);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(length, 1);
  yyrcfieldmenucheck(112, 1030, count, length);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(length, 0);
  int32_t selection = 9;
  std::vector<int32_t> offsets(1, 9);
  std::string texts(3, '?');
  yyrcfieldmenuload(117, 1030, selection, offsets, texts);
  EXPECT_EQ(selection, 0);
  EXPECT_EQ(texts, "   ");

  struct Grid {
    int32_t dialog, field;
    std::array<int32_t, 5> want;
  };
  // The fifth value separates the two failures: a known dialog without that grid leaves it 0, an
  // unknown dialog sets it to -1 as well. In the found grids the first value equals the field
  // count of the dialog named by the third: 2 for 115, 3 for 117.
  const Grid grids[] = {{114, 1029, {2, 15, 115, 0, 0}},
                        {116, 1032, {3, 25, 117, 0, 0}},
                        {114, 1032, {-1, -1, -1, -1, 0}},
                        {500, 1029, {-1, -1, -1, -1, -1}}};
  for (const Grid& g : grids) {
    std::array<int32_t, 5> got{};
    yyrcfieldgridcheck(g.dialog, g.field, got[0], got[1], got[2], got[3], got[4]);
    EXPECT_EQ(got, g.want) << g.dialog << "/" << g.field;
  }
}

TEST(Resources, ConstantAnswersForEveryField) {
  // The pair 0, 0 names no dialog or field of the tables above, which shows that these answers
  // don't depend on a look-up.
  for (const auto& [dialog, field] : {std::pair{112, 1007}, std::pair{117, 1034}, std::pair{0, 0}}) {
    double lower = 0, upper = 0;
    // The lower bound comes back above the upper one, so the pair must not be used as an ordinary
    // interval.
    yyrcfieldrange(dialog, field, lower, upper);
    EXPECT_EQ(lower, 1.0);
    EXPECT_EQ(upper, -1.0);
    EXPECT_EQ(yyrcfieldformatcheck(dialog, field), 0);
    std::string format(6, '?');
    yyrcfieldformatload(dialog, field, format);
    EXPECT_EQ(format, "      ");
    std::array<int32_t, 6> six{};
    yyrcfieldcolour(dialog, field, six);
    EXPECT_EQ(six, (std::array<int32_t, 6>{256, 256, 256, 256, 256, 256}));
    // The array still holds the 256s of the colour call, so the zeros expected next can only come
    // from this call.
    yyrcfieldtrackbar(dialog, field, six);
    EXPECT_EQ(six, (std::array<int32_t, 6>{}));
    std::array<int32_t, 3> three{1, 1, 1};
    yyrcfieldprogressbar(dialog, field, three);
    EXPECT_EQ(three, (std::array<int32_t, 3>{}));
    int32_t a = 5, b = 5, c = 5;
    yyrcfieldtabcheck(dialog, field, a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 0);
    yyrcfieldtabload(dialog, field, a, b, c, format);
    EXPECT_EQ(a + b + c, 0);
    yyrcfieldtreeview(dialog, field, a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
  }
  // 30001 is a real menu number, yet it has no accelerators or help entries either. The loads
  // still echo the id they were given, even where the check has answered -1.
  for (const int32_t id : {1, 30001, -1}) {
    EXPECT_EQ(yyrcaccelcheck(id), -1);
    int32_t a = 0, b = 0, c = 0;
    yyrcaccelload(id, a, b, c);
    EXPECT_EQ(a, id);
    EXPECT_EQ(c, id);
    yyrchelpcheck(id, a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    std::string text(2, '?');
    yyrchelpload(id, a, b, text);
    EXPECT_EQ(a, id);
    EXPECT_EQ(text, "  ");
  }
}

TEST(Resources, MenusToolbarsImagesAndTexts) {
  int32_t items = 0, length = 0;
  yyrcmenucheck(30001, items, length);
  EXPECT_EQ(items, 12);
  EXPECT_EQ(length, 64);
  yyrcmenucheck(30003, items, length);
  EXPECT_EQ(items, -1);
  // Six words per item: id, a flag word, index of the next sibling, index of the first submenu
  // item (-1 for none), text offset and state. Item indices count from 0.
  std::vector<int32_t> words(12 * 6);
  std::string texts(64, '?');
  yyrcmenuload(30002, words, texts);
  // "File" opens its submenu at item 1; its sibling is "Run" at item 7.
  EXPECT_EQ(std::vector<int32_t>(words.begin(), words.begin() + 6), (std::vector<int32_t>{40001, 65536, 7, 1, 0, 0}));
  // "Save As": state 5, text after File, New, Open, Save (5+4+5+5 = 19).
  EXPECT_EQ(std::vector<int32_t>(words.begin() + 24, words.begin() + 30),
            (std::vector<int32_t>{40005, 0, 5, -1, 19, 5}));
  // Item 6, word 5 is its state, at element 41.
  EXPECT_EQ(words[6 * 6 + 5], 1);  // Exit
  EXPECT_EQ(words[10 * 6], 40008);
  EXPECT_EQ(words[10 * 6 + 3], 11);  // Help opens About
  EXPECT_EQ(texts.substr(19, 8), std::string("Save As\0", 8));
  EXPECT_EQ(texts.substr(62, 2), std::string("\0\0", 2));  // "About" ends, then the menu's extra NUL

  int32_t n = 0, w = 0, h = 0;
  yyrctoolbarcheck(30101, n, w, h);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  std::vector<int32_t> buttons(4);
  yyrctoolbarload(30102, buttons);
  // Buttons carry command ids from the same number range as the menu items; the string look-ups
  // below take these ids too.
  EXPECT_EQ(buttons, (std::vector<int32_t>{40002, 40003, 40004, 40009}));
  yyrctoolbarcheck(30103, n, w, h);
  EXPECT_EQ(n, -1);

  int32_t iw = 0, ih = 0, w5 = 0, w6 = 0;
  yyrcimagecheck(-1, 2, iw, ih, w5, w6);
  EXPECT_EQ(iw, 16);
  EXPECT_EQ(ih, 16);
  EXPECT_EQ(w5, -1);
  EXPECT_EQ(w6, -1);
  yyrcimagecheck(-1, 1, iw, ih, w5, w6);  // the kind must match too
  EXPECT_EQ(iw, -1);
  EXPECT_EQ(ih, -1);
  // Starts as null so that the check after the load shows the pointer was set.
  const unsigned char* bytes = nullptr;
  yyrcimageload(-1, 2, bytes);
  EXPECT_NE(bytes, nullptr);

  // The length excludes a terminator, and loaded strings are padded with blanks to the buffer's
  // size. A menu item such as 40005 need not have a string.
  EXPECT_EQ(yyrcstringcheck(40009), 5);
  EXPECT_EQ(yyrcstringcheck(40005), -1);
  std::string tip(6, '?');
  yyrcstringload(40003, tip);
  EXPECT_EQ(tip, "Open  ");
  yyrcstringload(40005, tip);
  EXPECT_EQ(tip, "Open  ");  // unknown: nothing written
}

// The dialog model of the kit, loaded through these look-ups.
class DialogModel : public ::testing::Test {
 protected:
  // The dialog look-ups must be registered before a test loads a dialog. The empty script name
  // leaves no events pending, which the last test relies on when it shows a dialog without a
  // script.
  void SetUp() override {
    register_resources();
    platform::kit_dialog_script("");
  }
  void TearDown() override { platform::kit_dialog_script(""); }
};

TEST_F(DialogModel, LoadsFieldsWithTheirInitialStates) {
  using namespace platform;
  ASSERT_TRUE(wdialogload(112));
  EXPECT_FALSE(wdialogload(101));
  // The field calls below take no dialog number and act on the selected dialog, so 112 is selected
  // explicitly after the failed load of 101.
  wdialogselect(112);
  int32_t state = -5;
  wdialoggetcheckbox(1006, state);
  EXPECT_EQ(state, 1);
  int32_t selected = 0;
  // A radio group can be queried through any of the members used here: asking 1045 returns 1043,
  // the one that is set, and after 1044 is set, asking 1043 returns 1044.
  wdialoggetradiobutton(1045, selected);
  EXPECT_EQ(selected, 1043);
  double real = 0;
  wdialoggetreal(1007, real);
  EXPECT_EQ(real, 1.0);
  wdialogputradiobutton(1044);
  wdialoggetradiobutton(1043, selected);
  EXPECT_EQ(selected, 1044);
  int32_t logical = 0;
  // This variant reports true as -1 where wdialoggetcheckbox reports 1. On input it goes by the
  // lowest bit: -1 has it set, -2 does not.
  oswdialoggetcheckbox(1006, logical);
  EXPECT_EQ(logical, -1);
  oswdialogputcheckbox(1005, -1);
  wdialoggetcheckbox(1005, state);
  EXPECT_EQ(state, 1);
  oswdialogputcheckbox(1005, -2);  // lowest bit clear: false
  wdialoggetcheckbox(1005, state);
  EXPECT_EQ(state, 0);
  oswdialoggetcheckbox(1005, logical);
  EXPECT_EQ(logical, 0);
}

// One script serves two dialogs in turn. Each show takes events up to the press that ends it, so
// the second show goes on from the grid line; changing the order of the shows would send events to
// the wrong dialog.
TEST_F(DialogModel, ScriptedEventsFillFieldsAndGridsAndEndTheDialog) {
  using namespace platform;
  e2e::TempFolder dir("dialog");
  const auto script = dir.path() / "events.txt";
  e2e::write_file(script,
                  "# the appearance dialog\n"
                  "set 1022 1.5\n"
                  "set 1023 12\n"
                  "set 1020 1\n"
                  "press 1027\n"
                  "# the field selection\n"
                  "grid 1029 2 3 1\n"
                  "press 1\n");
  ASSERT_TRUE(kit_dialog_script(script.string()));
  ASSERT_TRUE(wdialogload(113));
  wdialogshow(-1, -1, 0, 1);
  EXPECT_EQ(winfodialog(1), 1027);
  double size = 0;
  wdialoggetreal(1022, size);
  EXPECT_EQ(size, 1.5);
  int32_t n = 0, state = 0;
  wdialoggetinteger(1023, n);
  EXPECT_EQ(n, 12);
  wdialoggetcheckbox(1020, state);
  EXPECT_EQ(state, 1);

  ASSERT_TRUE(wdialogload(114));
  // Grid calls take the column before the row, as does the script's grid event: "1029 2 3 1" sets
  // column 2, row 3 to 1.
  wgridputcellstring(1029, 1, 3, "Variety");
  wdialogshow(-1, -1, 0, 1);
  EXPECT_EQ(winfodialog(1), 1);
  wgridgetcellcheckbox(1029, 2, 3, state);
  EXPECT_EQ(state, 1);
  // The row above must stay unchecked, which shows that the event reached its own cell only.
  wgridgetcellcheckbox(1029, 2, 2, state);
  EXPECT_EQ(state, 0);
  std::string name;
  wgridgetcellstring(1029, 1, 3, name);
  EXPECT_EQ(name, "Variety");
  EXPECT_NE(kit_dialog_text().find("row 3: Identifier=\"Variety\" Include=1"), std::string::npos);
}

TEST_F(DialogModel, DisabledFieldsIgnoreEventsAndModelessButtonsBecomeMessages) {
  using namespace platform;
  e2e::TempFolder dir("dialog2");
  const auto script = dir.path() / "events.txt";
  e2e::write_file(script, "set 1014 7\npress 1012\npress 1013\n");
  ASSERT_TRUE(kit_dialog_script(script.string()));
  ASSERT_TRUE(wdialogload(112));
  wdialogfieldstate(1012, 0);
  wdialogfieldstate(1014, 0);
  // Shown modeless here, with 2 as the last argument instead of 1, so a press is queued as a
  // message and not reported as the dialog's exit button.
  wdialogshow(-1, -1, 0, 2);
  int32_t page = 0;
  wdialoggetinteger(1014, page);
  EXPECT_EQ(page, 1);  // unchanged
  int kind = 0;
  KitMessage m;
  wmessage(kind, m);
  // The first message read is already 1013: the earlier press of the disabled 1012 queued nothing.
  EXPECT_EQ(kind, kMessagePushButton);
  EXPECT_EQ(m.value, 1013);
}

TEST_F(DialogModel, GridMenusAndIntegerRanges) {
  using namespace platform;
  ASSERT_TRUE(wdialogload(116));
  // The entries are padded to a common 12 characters; the dialog text below shows the chosen one.
  const std::vector<std::string> roles = {"X-axis      ", "Superimposed", "Conditioning"};
  wgridputmenu(1032, 2, 1, roles, 3, 1);
  wgridputmenu(1032, 2, 2, roles, 3, 3);
  wgridputinteger(1032, 3, 2, 1);
  int32_t selected = 0, order = 0;
  wgridgetmenu(1032, 2, 2, selected);
  wgridgetinteger(1032, 3, 2, order);
  EXPECT_EQ(selected, 3);
  EXPECT_EQ(order, 1);
  EXPECT_NE(platform::kit_dialog_text().find("Select=Conditioning Order=1"), std::string::npos);
  wdialogputinteger(1037, 9);
  // Setting the range after the value pulls the stored 9 down to the upper limit 4.
  wdialograngeinteger(1037, 1, 4);
  int32_t rows = 0;
  wdialoggetinteger(1037, rows);
  EXPECT_EQ(rows, 4);
  // A modal dialog without script or terminal ends with its default button.
  wdialogshow(-1, -1, 0, 1);
  EXPECT_EQ(winfodialog(1), 1);
}

}  // namespace
}  // namespace ostrel
