// The delimited-text reader: delimiter choice, names, typing, quotes,
// line ranges, and files saved under a spreadsheet name converted end to
// end.  Expected cells are the values written into each small file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/csv_reader.h"
#include "import/detect.h"
#include "import/import_folder.h"
#include "import/ostrelload.h"
#include "import/sheet.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;

class CsvTest : public testing::ImportFolderTest {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  Sheet* read(const std::string& name, const std::string& text) {
    q7s_state.reset();
    q7s_state.warn_file = (dir_ / "TxtToNum.ERR").string();
    return read_csv_into_sheet(write(name, text)) ? q7s_state.lastsheet : nullptr;
  }
  static std::string read_text(const std::string& p) {
    std::ostringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
  }
};

TEST_F(CsvTest, DelimiterChoice) {
  struct Case {
    const char* name;
    const char* text;
    int64_t columns;
  };
  const Case cases[] = {
      {"data.txt", "a b  c\n1 2  3\n", 3},  // no TAB, no comma: blanks
      {"data.csv", "a\tb\n1\t2\n", 2},      // announced as comma text, split at the TAB
      {"data.tab", "a,b\n1,2\n", 2},        // no TAB: comma text
      {"data.csv", "a;b,c,\n1;2,3,\n", 3},  // a semicolon separates too; a trailing comma adds nothing
      {"data.csv", "a b\n1 2\n", 1},        // no delimiter at all: one column a line
  };
  for (const Case& c : cases) {
    Sheet* s = read(c.name, c.text);
    ASSERT_NE(s, nullptr) << c.text;
    EXPECT_EQ(s->ncolumns(), c.columns) << c.text;
    EXPECT_EQ(s->nrows(), 1) << c.text;
  }
}

TEST_F(CsvTest, NamesAndTypes) {
  Sheet* s = read("t.csv", "x,y\n1,2\n");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_column(1)->name, "x");
  EXPECT_EQ(s->nrows(), 1);
  s = read("t.csv", "1,2\n3,4\n");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nrows(), 2);
  EXPECT_EQ(s->get_column(1)->type, column_type::kVariate);
  q7s_state.reset();
  q7s_state.no_column_names = true;
  ASSERT_TRUE(read_csv_into_sheet(write("n.csv", "x,y\n1,2\n")));
  s = q7s_state.lastsheet;
  EXPECT_EQ(s->nrows(), 2);
  EXPECT_EQ(s->get_column(1)->type, column_type::kText);

  s = read("t.csv", "a,b,c,d!,e\n1,1,\"1\",u,1e400\n2,2,2,v,5e307\n*,x,3,u,1\n");
  ASSERT_NE(s, nullptr);
  const Column* a = s->get_column(1);
  EXPECT_EQ(a->type, column_type::kVariate);
  EXPECT_EQ(a->numbers, (std::vector<double>{1, 2, q7s_missing}));
  EXPECT_EQ(s->get_column(2)->type, column_type::kText);
  EXPECT_EQ(s->get_column(3)->type, column_type::kText);  // a quoted number is text
  const Column* d = s->get_column(4);
  EXPECT_EQ(d->type, column_type::kFactor);
  EXPECT_EQ(d->name, "d");
  EXPECT_EQ(d->labels, (std::vector<std::string>{"u", "v"}));
  EXPECT_EQ(d->numbers, (std::vector<double>{1, 2, 1}));
  EXPECT_EQ(s->get_column(5)->numbers, (std::vector<double>{q7s_missing, 5e307, 1}));
}

TEST_F(CsvTest, QuotesRangesAndLongLines) {
  Sheet* s = read("q.csv", "a,b\n'x, y',\"say \"\"hi\"\"\"\n'it''s',z\n");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_column(1)->texts, (std::vector<std::string>{"x, y", "it's"}));
  EXPECT_EQ(s->get_column(2)->texts, (std::vector<std::string>{"say \"hi\"", "z"}));

  const std::string lines = "h\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n";
  q7s_state.reset();
  q7s_state.no_column_names = true;
  q7s_state.cell_range = "A3:B10";
  ASSERT_TRUE(read_csv_into_sheet(write("r.csv", lines)));
  EXPECT_EQ(q7s_state.lastsheet->get_column(1)->numbers, (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9}));
  q7s_state.reset();
  q7s_state.cell_range = "10:3";
  EXPECT_FALSE(read_csv_into_sheet(write("r.csv", lines)));

  // A line of 70,000 characters stays one row.
  s = read("long.csv", "a,b\n1," + std::string(70000, 'x') + "\n2,y");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nrows(), 2);
  EXPECT_EQ(s->get_column(2)->texts[0].size(), 90u);
  EXPECT_NE(read_text((dir_ / "TxtToNum.ERR").string()).find("text cut to 90 characters"), std::string::npos);
  // The same rows with or without a last line feed; CR LF line ends.
  EXPECT_EQ(read("e.csv", "a\r\n1\r\n2\r\n")->nrows(), read("e.csv", "a\r\n1\r\n2")->nrows());
}

TEST_F(CsvTest, Latin1TextIsReadAsUtf8) {
  Sheet* s = read("l.csv", "name,v\ncaf\xE9,1\nna\xEFve,2\n");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_column(1)->texts, (std::vector<std::string>{"caf\xC3\xA9", "na\xC3\xAFve"}));
}

// A comma-separated file and a tab-separated one saved under an .xls name
// go through detection, the reader and the writer.
TEST_F(CsvTest, DelimitedFilesSavedAsXlsConvert) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"plot,block!,yield\n1,A,2.5\n2,B,*\n\n3,A,4\n",
       "plot,block!,yield\r\n1,\"A\",2.5\r\n2,\"B\",  *\r\n3,\"A\",  4\r\n"},
      {"plot\tyield#\tnote$\n1\t2.5\tx\n2\t3\t7\n", "plot,yield,note\r\n1,2.5,\"x\"\r\n2,  3,\"7\"\r\n"},
  };
  for (const Case& c : cases) {
    q7s_state.reset();
    const std::string in = write("trial.xls", c.text);
    EXPECT_EQ(Q7_Find_File_Type(in), 25);
    const std::string out = (dir_ / "trial.csv").string();
    ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 0) << c.text;
    EXPECT_EQ(read_text(out), c.expected);
  }
}

}  // namespace
}  // namespace ostrel::q7s
