// Text-to-number repair and the column conversions.  Expected values are
// worked out by hand from the repair table and the level rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/convert.h"
#include "import/levels.h"
#include "import/repair.h"
#include "import/sheet.h"
#include "import/utf8.h"

namespace ostrel::q7s {
namespace {

// Goes to the reader as its default and stands in the table as the expected value where nothing
// usable is read. It is an ordinary finite number, so EXPECT_DOUBLE_EQ can compare it; a NaN would
// compare unequal even to itself.
constexpr double kDefault = -1e307;

struct RepairCase {
  int mode;
  const char* text;
  double value;  // kDefault: the default comes back
  // 1 in every row that gives the default, but also beside repaired values such as 105 from "1O5".
  // 0 does not mean that the whole text was a number: "12 kg" reads as 12 with flag 0 in mode 3
  // and with flag 1 in mode 4.
  int flag;
};

TEST(ImportRepair, ReadsNumbersOutOfTypedTexts) {
  // The same text is repeated under several modes to pin their differences: "1.2.3" fails in mode
  // 3 but gives 1.23 in mode 4. A comma is no thousands separator in mode 3, so "1,234.5" gives 1.
  // At the top of the range 1e308 is held at 9.99999e307, while 1e400 and -2e307 give the default.
  const RepairCase cases[] = {
      {3, "12O", 120, 1},         {3, "1,5", 1.5, 1},
      {3, "12 kg", 12, 0},        {3, "1,234.5", 1, 1},
      {3, "1.2.3", kDefault, 1},  {3, "abc", kDefault, 1},
      {3, "@.5", 0.5, 1},         {3, "5S", 55, 1},
      {0, "12 kg", kDefault, 1},  {0, "12", 12, 0},
      {0, "12O", kDefault, 1},    {1, "1O5,3", kDefault, 1},
      {1, "1O5", 105, 1},         {2, "5S", kDefault, 1},
      {2, "1O 5", 10, 1},         {4, "1.2.3", 1.23, 1},
      {4, "12 kg", 12, 1},        {4, "1d5", 100000, 0},
      {4, "-1e-5x", -1e-5, 1},    {3, "1e308", 9.99999e307, 1},
      {3, "-2e307", kDefault, 1}, {3, "1e400", kDefault, 1},
      {3, "nan", kDefault, 1},    {3, "inf", 1, 1},  // "i" is repaired to "1"
  };
  for (const RepairCase& c : cases) {
    // The reader takes its mode from the global state, so the reset has to come before the mode is
    // set.
    q7s_state.reset();
    q7s_state.txt_to_num_mode = c.mode;
    // 7 is neither expected flag, so a call that leaves the flag unwritten fails the row.
    int16_t flag = 7;
    const double v = q7s_spread_read_num_from_text(c.text, &flag, kDefault);
    EXPECT_DOUBLE_EQ(v, c.value) << "mode " << c.mode << " text " << c.text;
    EXPECT_EQ(flag, c.flag) << "mode " << c.mode << " text " << c.text;
  }
  // Empty text returns the caller's default and does not write the flag, so a caller must
  // initialise the flag itself.
  int16_t untouched = 7;
  EXPECT_EQ(q7s_spread_read_num_from_text("", &untouched, 5.0), 5.0);
  EXPECT_EQ(untouched, 7);
  // The state outlives the test; without this the last row's mode would carry over.
  q7s_state.reset();
}

// Gives each test a fresh global state, its own folder for the warning file and one sheet that
// owns the test's column list. Conversions change a column in place, so the tests keep the pointer
// and look at the same column afterwards.
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    q7s_state.reset();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-conv-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    q7s_state.warn_file = (dir_ / "TxtToNum.ERR").string();
    sheet_ = create_sheet();
    // The tests put q7s_missing into cells and expect it back, so the sheet must use the same
    // marker.
    sheet_->missing = q7s_missing;
  }
  void TearDown() override {
    q7s_state.reset();
    std::filesystem::remove_all(dir_);
  }
  // The column is created with 0 rows and gets its length from the vector moved in.
  Column* variate(std::vector<double> v) {
    Column* c = create_column_with_memory(sheet_, column_type::kVariate, "x", 0);
    c->numbers = std::move(v);
    return c;
  }
  // The name "t" matters: the expected warning lines quote it.
  Column* text(std::vector<std::string> v) {
    Column* c = create_column_with_memory(sheet_, column_type::kText, "t", 0);
    c->texts = std::move(v);
    return c;
  }
  std::string warnings() {
    // The warning stream may still be open with lines in its buffer; without the flush the file
    // read below could be empty or cut short.
    if (q7s_state.warn_out != nullptr) std::fflush(q7s_state.warn_out);
    std::ostringstream s;
    s << std::ifstream(dir_ / "TxtToNum.ERR").rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
  Sheet* sheet_ = nullptr;
};

TEST_F(ConvertTest, VariateToFactor) {
  Column* a = variate({3, 1, 3, 2});
  ASSERT_TRUE(convert_variate_to_factor(a, true));
  EXPECT_EQ(a->nlevels, 3);
  EXPECT_EQ(a->numbers, (std::vector<double>{3, 1, 3, 2}));
  // The values 1 to 3 are already the level numbers, so no list of level values is kept and the
  // cells stay as they were.
  EXPECT_TRUE(a->level_values.empty());
  Column* b = variate({10, 20, q7s_missing, 10});
  ASSERT_TRUE(convert_variate_to_factor(b, true));
  // A missing cell adds no level and stays missing, while the other cells change from values to
  // 1-based level numbers.
  EXPECT_EQ(b->level_values, (std::vector<double>{10, 20}));
  EXPECT_EQ(b->numbers, (std::vector<double>{1, 2, q7s_missing, 1}));
  EXPECT_EQ(b->factor_display, 1);
  // With sorting off the levels keep the order of first appearance, 20 before 10.
  sheet_->options.sort_levels = false;
  Column* c = variate({20, 10});
  ASSERT_TRUE(convert_variate_to_factor(c, true));
  EXPECT_EQ(c->level_values, (std::vector<double>{20, 10}));
  Column* d = variate({0.2, 2.5, 3.49});
  // With false the cells are rounded to level numbers instead of being collected as values: 0.2
  // would round to 0 and is raised to 1, 2.5 goes up to 3 and 3.49 down to 3. The level count is
  // the largest number, so level 2 exists without a cell.
  ASSERT_TRUE(convert_variate_to_factor(d, false));
  EXPECT_EQ(d->numbers, (std::vector<double>{1, 3, 3}));
  EXPECT_EQ(d->nlevels, 3);
  EXPECT_FALSE(convert_variate_to_factor(d, true));  // already a factor
}

TEST_F(ConvertTest, TextToFactorAndLabelKinds) {
  Column* a = text({"b", "A", "a", ""});
  ASSERT_TRUE(convert_text_to_factor(a, true, true));
  // "A" and "a" share one label, and the empty text becomes a missing cell rather than a label.
  EXPECT_EQ(a->labels, (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(a->numbers, (std::vector<double>{2, 1, 1, q7s_missing}));
  struct KindCase {
    std::vector<std::string> in, out;
  };
  // Recognised names sort by their own order, whatever their case: plain sorting would put Friday
  // before monday and Febr before January.
  const KindCase cases[] = {
      {{"N", "s", "E"}, {"N", "E", "s"}},
      {{"South", "north"}, {"north", "South"}},  // no compass names: alphabetical
      {{"Tuesday", "monday", "Friday"}, {"monday", "Tuesday", "Friday"}},
      {{"Mar", "Jan"}, {"Jan", "Mar"}},
      {{"January", "Febr"}, {"January", "Febr"}},
  };
  // Level numbers start at 1, hence the subtraction before indexing. The cases hold no empty text,
  // because a missing cell has no label to look up.
  for (const KindCase& k : cases) {
    Column* c = text(k.in);
    ASSERT_TRUE(convert_text_to_factor(c, true, true));
    EXPECT_EQ(c->labels, k.out) << k.in[0];
    // Every cell still names its own label.
    for (std::size_t i = 0; i < k.in.size(); ++i)
      EXPECT_EQ(c->labels[static_cast<std::size_t>(c->numbers[i]) - 1], k.in[i]);
  }
}

TEST_F(ConvertTest, LongLabelsAreCutWithAWarningAndStayUtf8) {
  // 39 ASCII bytes and a two-byte character: the cut falls inside it.
  const std::string long_label = std::string(39, 'a') + "\xC3\xA9" + "tail";
  Column* c = text({long_label, "b"});
  ASSERT_TRUE(convert_text_to_factor(c, true, true));
  // The limit counts bytes: keeping 40 would leave \xC3 without its second byte, so the cut moves
  // back to 39.
  EXPECT_EQ(c->labels[0], std::string(39, 'a'));
  EXPECT_TRUE(valid_utf8(c->labels[0]));
  // The warning quotes the uncut label. It is searched for, not compared with the whole file,
  // because a heading comes first.
  EXPECT_NE(warnings().find("Column t Row    1: label " + long_label + " cut to 40 characters"), std::string::npos);
}

TEST_F(ConvertTest, TextToVariateWritesItsWarningLines) {
  Column* c = text({"12O", "abc", "", "7"});
  ASSERT_TRUE(convert_text_to_variate(c));
  // No mode is set here, so the mode left by reset must be one that repairs the letter O; mode 0
  // would give missing for "12O".
  EXPECT_EQ(c->numbers, (std::vector<double>{120, q7s_missing, q7s_missing, 7}));
  // Only repaired or unreadable texts are reported: the empty row 3 turns missing silently and "7"
  // needs no repair. The heading appears once.
  EXPECT_EQ(warnings(),
            "Text to Number Conversion Warnings\n \n"
            "Column t Row    1: 12O read as 120\n"
            "Column t Row    2: abc read as *\n");
}

TEST_F(ConvertTest, FactorToTextByDisplay) {
  Column* a = variate({10, 20, 10});
  ASSERT_TRUE(convert_variate_to_factor(a, true));
  // This factor has level values but no labels, so the texts are made from the values, not from
  // the level numbers 1, 2, 1.
  ASSERT_TRUE(convert_factor_to_text(a));
  EXPECT_EQ(a->texts, (std::vector<std::string>{"10", "20", "10"}));
  Column* b = text({"x", "y"});
  ASSERT_TRUE(convert_text_to_factor(b, true, true));
  ASSERT_TRUE(convert_factor_to_text(b));
  EXPECT_EQ(b->texts, (std::vector<std::string>{"x", "y"}));
  Column* c = variate({2, 1});
  ASSERT_TRUE(convert_variate_to_factor(c, true));
  // Without level values the level numbers themselves become the variate.
  ASSERT_TRUE(convert_factor_to_variate(c, true));
  EXPECT_EQ(c->numbers, (std::vector<double>{2, 1}));
}

TEST_F(ConvertTest, ReorderRefusesWhatIsNoPermutation) {
  Column* c = text({"a", "b", "c", "b"});
  ASSERT_TRUE(convert_text_to_factor(c, true, true));
  // {0, 0, 1} repeats an index and drops 2; {0, 1, 3} points past the three labels. Both must be
  // refused before anything is changed.
  EXPECT_FALSE(q7s_factor_reorder(c, {0, 0, 1}));
  EXPECT_FALSE(q7s_factor_reorder(c, {0, 1, 3}));
  EXPECT_EQ(c->labels, (std::vector<std::string>{"a", "b", "c"}));
  // Each entry is the old 0-based index of the level that moves to that place, so "c" comes first.
  // Old levels 1, 2, 3 become 2, 3, 1, which turns the cells 1, 2, 3, 2 into 2, 3, 1, 3.
  ASSERT_TRUE(q7s_factor_reorder(c, {2, 0, 1}));
  EXPECT_EQ(c->labels, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(c->numbers, (std::vector<double>{2, 3, 1, 3}));
}

TEST_F(ConvertTest, DefaultLabelsAndAddedLevels) {
  Column* a = variate({1, 2, 3});
  ASSERT_TRUE(convert_variate_to_factor(a, true));
  ASSERT_TRUE(q7s_fac_default_labels(a));
  EXPECT_EQ(a->labels, (std::vector<std::string>{"1", "2", "3"}));
  Column* b = variate({10, 20, 30});
  ASSERT_TRUE(convert_variate_to_factor(b, true));
  // Labels are made from the level values where there are any, otherwise from the level numbers as
  // above.
  ASSERT_TRUE(q7s_fac_default_labels(b));
  EXPECT_EQ(b->labels, (std::vector<std::string>{"10", "20", "30"}));
  Column* c = variate({1, 2});
  ASSERT_TRUE(convert_variate_to_factor(c, true));
  // The result is the item's level number: a numeric text is taken as that number itself, even
  // past the two existing levels. The refused 250 below becomes the next level, 3.
  EXPECT_EQ(q7s_add_new_factor_item(c, "150", false), 150);
  Column* d = variate({1, 2});
  ASSERT_TRUE(convert_variate_to_factor(d, true));
  EXPECT_EQ(q7s_add_new_factor_item(d, "250", false), 3);  // numbers are taken only up to 200
}

TEST_F(ConvertTest, LevelOrderLists) {
  // A comma inside quotes belongs to the item, and the closing bracket ends the list.
  EXPECT_EQ(order_list_items("'x, y',z)"), (std::vector<std::string>{"x, y", "z"}));
  // Blanks around an item are dropped, and a doubled quote inside quotes stands for one.
  EXPECT_EQ(order_list_items(" a , 'it''s' ,b"), (std::vector<std::string>{"a", "it's", "b"}));

  Column* t = text({"a", "b", "c"});
  ASSERT_TRUE(convert_text_to_factor(t, true, true));
  // Levels left out of the list follow in their old order, so "c" stays last; the cells are
  // renumbered to keep their labels.
  ASSERT_TRUE(q7s_reorder_levels_from_list(t, "!(b,a)"));
  EXPECT_EQ(t->labels, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(t->numbers, (std::vector<double>{2, 1, 3}));

  Column* v = variate({5, 6, 7});
  ASSERT_TRUE(convert_variate_to_factor(v, true));
  ASSERT_TRUE(q7s_reorder_levels_from_list(v, "!(5,7)"));
  EXPECT_EQ(v->level_values, (std::vector<double>{5, 7, 6}));

  // A factor with the level values 1, 2 and 3 listed.
  Column* w = variate({1, 2, 3});
  ASSERT_TRUE(convert_variate_to_factor(w, true));
  const std::vector<double> values = {1, 2, 3};
  ASSERT_TRUE(q7s_fac_default_levels(w, &values));
  // 5 and 7 are not among the listed values, so they are added as new levels in front. The old
  // levels move up by two, and the cells 1, 2, 3 become 3, 4, 5.
  ASSERT_TRUE(q7s_reorder_levels_from_list(w, "!(5,7)"));
  EXPECT_EQ(w->level_values, (std::vector<double>{5, 7, 1, 2, 3}));
  EXPECT_EQ(w->numbers, (std::vector<double>{3, 4, 5}));

  Column* n = variate({1, 2, 1});
  ASSERT_TRUE(convert_variate_to_factor(n, true));
  // The factor has no labels to match, so the texts become the labels of levels 1 and 2 in turn
  // and the cells do not change.
  ASSERT_TRUE(q7s_reorder_levels_from_list(n, "!T(low,high)"));
  EXPECT_EQ(n->labels, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(n->numbers, (std::vector<double>{1, 2, 1}));

  Column* r = variate({1, 2, 3});
  ASSERT_TRUE(convert_variate_to_factor(r, true));
  // Level values are created by the reorder, since the numbers alone would lose their meaning: the
  // cell that was 1 is now level 2, whose value is 1.
  ASSERT_TRUE(q7s_reorder_levels_from_list(r, "!(3,1,2)"));
  EXPECT_EQ(r->level_values, (std::vector<double>{3, 1, 2}));
  EXPECT_EQ(r->numbers, (std::vector<double>{2, 3, 1}));

  // Refusals change nothing.
  EXPECT_FALSE(q7s_reorder_levels_from_list(r, "!"));
  // Two equal values give a single level, which leaves nothing to reorder.
  Column* one = variate({4, 4});
  ASSERT_TRUE(convert_variate_to_factor(one, true));
  EXPECT_FALSE(q7s_reorder_levels_from_list(one, "!(4)"));
  // A level named twice is no permutation: the order stays.
  Column* twice = text({"a", "b"});
  ASSERT_TRUE(convert_text_to_factor(twice, true, true));
  EXPECT_FALSE(q7s_reorder_levels_from_list(twice, "!(a,a)"));
  EXPECT_EQ(twice->labels, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ConvertTest, DispatcherAndUnitsColumns) {
  Column* a = variate({1, 2, 3});
  Column* t = text({"p1", "p2", "p3"});
  Column* f = variate({10, 20, 10});
  ASSERT_TRUE(convert_variate_to_factor(f, true));
  // The text column becomes the units column and leads the sheet.
  convert_column(t, column_type::kText, column_type::kUnitsText, true, true);
  EXPECT_EQ(t->type, column_type::kUnitsText);
  EXPECT_EQ(t->position, 1);
  // Moving the text column to the front pushes this one from place 1 to 2.
  EXPECT_EQ(a->position, 2);
  EXPECT_EQ(sheet_->label_columns, 2);
  // A second units column is refused.
  convert_column(a, column_type::kVariate, column_type::kUnitsVariate, true, true);
  // The call's outcome is judged by the column type, which stays as it was on a refusal.
  EXPECT_EQ(a->type, column_type::kVariate);
  // Units back to text, then on to a factor in one call.
  convert_column(t, column_type::kUnitsText, column_type::kFactor, true, true);
  EXPECT_EQ(t->type, column_type::kFactor);
  EXPECT_EQ(t->labels, (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(sheet_->label_columns, 1);
  // A factor shown by its values becomes a variate of those values.
  convert_column(f, column_type::kFactor, column_type::kVariate, true, true);
  EXPECT_EQ(f->numbers, (std::vector<double>{10, 20, 10}));
  // A factor to a units variate keeps its level numbers.
  ASSERT_TRUE(convert_variate_to_factor(f, true));
  // Possible now because the text column gave up the units role above.
  convert_column(f, column_type::kFactor, column_type::kUnitsVariate, true, true);
  EXPECT_EQ(f->type, column_type::kUnitsVariate);
  EXPECT_EQ(f->numbers, (std::vector<double>{1, 2, 1}));
  EXPECT_EQ(f->position, 1);
  // A protected column or a locked sheet is left alone.
  a->protected_word = 1;
  convert_column(a, column_type::kVariate, column_type::kText, true, true);
  EXPECT_EQ(a->type, column_type::kVariate);
  a->protected_word = 0;
  sheet_->locked = true;
  convert_column(a, column_type::kVariate, column_type::kText, true, true);
  EXPECT_EQ(a->type, column_type::kVariate);
  sheet_->locked = false;
  // The same call works once both locks are off, which shows that they caused the two refusals.
  convert_column(a, column_type::kVariate, column_type::kText, true, true);
  EXPECT_EQ(a->texts, (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace ostrel::q7s
