// The switches that set up the library's writers (Excel, Instat, command
// scripts): each conversion below runs the whole driver on a small table
// and then looks at the settings the switches left.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "import/driver.h"
#include "import/import_folder.h"
#include "import/sheet.h"

namespace ostrel::q7s {
namespace {

class WriterSwitchesTest : public testing::ImportFolderTest {};

TEST_F(WriterSwitchesTest, EachSwitchSetsItsSetting) {
  struct Case {
    const char* in;   // input switches
    const char* out;  // output switches
    std::function<void(const Q7sState&)> check;
  };
  const std::string long_pointer(50, 'P');
  const Case cases[] = {
      {"", "",
       [](const Q7sState& s) {
         EXPECT_FALSE(s.add_to_excel);
         EXPECT_EQ(s.excel_sheet_name, "");
         EXPECT_TRUE(s.script_read_print);
         EXPECT_FALSE(s.script_end_break || s.script_no_return || s.logbook_out_format || s.convert_to_matrix);
         EXPECT_EQ(s.instat_nmv, 0);
         EXPECT_EQ(s.script_pointer, "");
         EXPECT_FALSE(s.name_dump);
         EXPECT_EQ(s.name_file, "");
       }},
      // "/w" asks for the name list; a file name after it gets a copy.  A
      // quoted name keeps its blanks and slashes, and a switch after it
      // still counts; without the closing quote it takes the rest.
      {" /w", "",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.name_dump);
         EXPECT_EQ(s.name_file, "");
       }},
      {" /w=names.txt", "",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.name_dump);
         EXPECT_EQ(s.name_file, "names.txt");
       }},
      {" /w=\"lists/sheet names.txt\" /k", "",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.name_dump);
         EXPECT_EQ(s.name_file, "lists/sheet names.txt");
         EXPECT_TRUE(s.keep_empty_columns);
       }},
      {" /k /w='lists/names.txt", "",
       [](const Q7sState& s) {
         EXPECT_EQ(s.name_file, "lists/names.txt");
         EXPECT_TRUE(s.keep_empty_columns);
       }},
      {" /w=names.txt extra", "", [](const Q7sState& s) { EXPECT_EQ(s.name_file, "names.txt"); }},
      {"", " /* /b /q",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.script_no_return);
         EXPECT_TRUE(s.script_end_break);
         EXPECT_FALSE(s.script_read_print);
       }},
      {"", " /a",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.add_to_excel);
         EXPECT_EQ(s.excel_sheet_name, "");
       }},
      // A name after "/a" wins over "/x="; quotes keep blanks, a missing
      // closing quote takes the rest, a plain name ends at a blank.
      {"", " /a=\"Field trial\" /x=Other", [](const Q7sState& s) { EXPECT_EQ(s.excel_sheet_name, "Field trial"); }},
      {"", " /x=Other /a='Yield 98", [](const Q7sState& s) { EXPECT_EQ(s.excel_sheet_name, "Yield 98"); }},
      {"", " /a=Sheet2 extra", [](const Q7sState& s) { EXPECT_EQ(s.excel_sheet_name, "Sheet2"); }},
      {"", " /a=\"Plots 3/4\" /q",
       [](const Q7sState& s) {
         EXPECT_EQ(s.excel_sheet_name, "Plots 3/4");
         EXPECT_FALSE(s.script_read_print);
       }},
      {"", " /x=Results",
       [](const Q7sState& s) {
         EXPECT_EQ(s.excel_sheet_name, "Results");
         EXPECT_FALSE(s.add_to_excel);
       }},
      {"", " /l=2",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.logbook_out_format);
         EXPECT_EQ(s.logbook_nfactors, 2);
       }},
      {"", " /m=Vcov",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.convert_to_matrix);
         EXPECT_EQ(s.matrix_name, "Vcov");
       }},
      // The output "/f" fixes decimals; the Instat "/f" is an input switch.
      {"", " /f",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.fixed_decimals);
         EXPECT_FALSE(s.inst_drop_factors);
       }},
      {" /f", "",
       [](const Q7sState& s) {
         EXPECT_TRUE(s.inst_drop_factors);
         EXPECT_FALSE(s.fixed_decimals);
       }},
      {" /m=-99,*,5.5", "",
       [](const Q7sState& s) {
         ASSERT_EQ(s.instat_nmv, 3);
         EXPECT_EQ(s.instat_missing[0], -99);
         EXPECT_EQ(s.instat_missing[1], q7s_missing);
         EXPECT_EQ(s.instat_missing[2], 5.5);
       }},
      {" /m=-1", "",
       [](const Q7sState& s) {
         ASSERT_EQ(s.instat_nmv, 1);
         EXPECT_EQ(s.instat_missing[0], -1);
       }},
      // The pointer text runs to the end of the name, slashes included.
      {" /p=Plots/2 (all)", "", [](const Q7sState& s) { EXPECT_EQ(s.script_pointer, "Plots/2 (all)"); }},
      {" /x=NA", "",
       [](const Q7sState& s) {
         EXPECT_EQ(s.xls_mv, "NA");
         EXPECT_EQ(s.excel_sheet_name, "");
       }},
  };
  std::ofstream(path("in.csv")) << "a,b\n1,2\n3,4\n";
  for (const Case& c : cases) {
    q7s_state.reset();
    int64_t rows = 0;
    ASSERT_EQ(Do_Tabrix(path("in.csv") + c.in, path("out.csv") + c.out, rows), status::kSuccess) << c.in << c.out;
    SCOPED_TRACE(std::string(c.in) + "|" + c.out);
    c.check(q7s_state);
  }
  // At most 40 characters of pointer text.
  q7s_state.reset();
  int64_t rows = 0;
  ASSERT_EQ(Do_Tabrix(path("in.csv") + " /p=" + long_pointer, path("out.csv"), rows), status::kSuccess);
  EXPECT_EQ(q7s_state.script_pointer, long_pointer.substr(0, 40));
}

}  // namespace
}  // namespace ostrel::q7s
