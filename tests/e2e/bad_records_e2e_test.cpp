// Job lines and data records that used to turn into a different analysis
// without a word.  Each must now either read the data as written or stop
// with a text that names the line (as the file numbers it) and the field
// or value.
//
// The expected record counts and design rows are worked out by hand from
// the small data files of each case: mu, then the indicator of the
// record's level in the order first met.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

struct BadInput {
  const char* what;
  std::string job;   // job.os
  std::string data;  // the data file named in the job
  std::string data_name;
  int exit_status;
  std::vector<std::string> report_lines;  // report lines that must be there
  std::string design;                     // job.des when the run writes it, else empty
};

// Fields y and v1 .. v<n>, and data lines of n + 1 values separated by `sep`.
std::string wide_job(int n, const std::string& file) {
  std::string job = "Title\n y\n";
  for (int i = 1; i <= n; ++i) job += " v" + std::to_string(i) + "\n";
  return job + file + " !DES\ny ~ mu\n";
}
std::string wide_line(int n, const std::string& first, const std::string& value, char sep) {
  std::string line = first;
  for (int i = 1; i <= n; ++i) line += sep + value;
  return line + "\n";
}

std::vector<BadInput> bad_inputs() {
  return {
      // 250 values of 5 or 3 characters: the first line is 1,502 characters,
      // longer than a reading piece; still 2 records, not 4.
      {"comma-separated line longer than a reading piece",
       wide_job(250, "d.csv"),
       wide_line(250, "1", "1.234", ',') + wide_line(250, "2", "2.5", ','),
       "d.csv",
       0,
       {" Summary of 2 records retained of 2 read"},
       "  1 \n  1 \n"},
      {"blank-separated line longer than a reading piece",
       wide_job(250, "d.txt"),
       wide_line(250, "1", "1.234", ' ') + wide_line(250, "2", "2.5", ' '),
       "d.txt",
       0,
       {" Summary of 2 records retained of 2 read"},
       "  1 \n  1 \n"},
      // "plot.no" is no file: passing over it made yield read the plot numbers.
      {"field name with a dot",
       "Title\n Block !A\n plot.no 4\n yield\nd.txt !DES\nyield ~ mu Block\n",
       "a 1 5.0\nb 2 6.0\na 3 7.0\n",
       "d.txt",
       1,
       {" Error at line 3 of job.os: plot.no is no file, and a field name may not include \".\""},
       ""},
      // "#" inside a value is data (kept as "_" like an inner blank): four
      // records and four levels; it was a comment that dropped the record.
      {"hash inside a comma-separated value",
       "Title\n name !A\n a\n b\n y\n s\nd.csv !DES\ny ~ mu name\n",
       "Alpha,1,2,5.0,97\nBeta#1,1,2,6.1,98\nGamma,1,2,7.0,99\nDelta,1,2,8.0,99\n",
       "d.csv",
       0,
       {" Summary of 4 records retained of 4 read"},
       "  1  1 0 0 0 \n  1 0  1 0 0 \n  1 0 0  1 0 \n  1 0 0 0  1 \n"},
      // A size of 2 grows to the three blocks met, with a notice.
      {"declared size smaller than the levels met",
       "Title\n Block 2\n y\nd.txt !DES\ny ~ mu Block\n",
       "1 5.0\n2 6.0\n3 7.0\n1 8\n",
       "d.txt",
       0,
       {"Notice: Block has 3 levels in the data; its size of 2 grows to 3"},
       "  1  1 0 0 \n  1 0  1 0 \n  1 0 0  1 \n  1  1 0 0 \n"},
      {"unclosed quote",
       "Title\n name !A\n y\nd.csv !DES\ny ~ mu name\n",
       "a,1\n\"b,2\na,3\nb,4\n",
       "d.csv",
       1,
       {" Line 2 of d.csv, field name: a quote that is not closed on its line"},
       ""},
      // The mark made "\xEF\xBB\xBFa" a level of its own: two levels, not three.
      {"byte-order mark",
       "Title\n name !A\n y\nd.csv !DES\ny ~ mu name\n",
       "\xEF\xBB\xBF"
       "a,1\nb,2\na,3\nb,4\n",
       "d.csv",
       0,
       {" Summary of 4 records retained of 4 read"},
       "  1  1 0 \n  1 0  1 \n  1  1 0 \n  1 0  1 \n"},
      {"extra and missing columns",
       "Title\n name !A\n y\nd.csv !DES\ny ~ mu name\n",
       "a,1\nb,2,7\na,3\nb\n",
       "d.csv",
       0,
       {" Warning: 1 of 4 records had insufficient fields.", "          The first was data line 4.",
        " Warning: 1 of 4 records had more fields than defined.",
        "          The extra fields were ignored; the first was in data line 2."},
       "  1  1 0 \n  1 0  1 \n  1  1 0 \n"},
      // Text in a variate: no advice to declare more levels.
      {"text in a numeric field",
       "Title\n name !A\n Height\nd.csv !DES\nHeight ~ mu name\n",
       "a,1\nb,2\na,tall\nb,4\n",
       "d.csv",
       1,
       {" Line 3 of d.csv, field Height: \"tall\" is not a number"},
       ""},
      // A header line skipped by !SKIP and eleven good records: the bad
      // value stands on line 13 of the file.
      {"line number after skipped lines",
       "Title\n name !A\n y\nd.csv !SKIP 1 !DES\ny ~ mu name\n",
       "name,y\na,0\na,1\na,2\na,3\na,4\na,5\na,6\na,7\na,8\na,9\na,10\nb,zz\nb,3\n",
       "d.csv",
       1,
       {" Error at field 2 [zz] of record      12 [line      13]",
        " Line 13 of d.csv, field y: \"zz\" is not a number"},
       ""},
      // A model line without "~" was read as qualifiers: "!r" was passed
      // over with a warning and, the lines running out, a made-up model
      // "yield ~ mu mv" was analysed; without "!" the text spoke of extra
      // qualifiers.
      {"model line without ~",
       "Title\n Block !A\n yield\nd.txt\nyield mu !r Block\n",
       "a 1\nb 2\na 3\n",
       "d.txt",
       1,
       {" Error at line 5 of job.os: the model line has no \"~\" (write the response before \"~\"): yield mu !R Block",
        " Fault: No \"~\" in the model line (line 5 of job.os)"},
       ""},
      {"model line without ~ or qualifier",
       "Title\n Block !A\n yield\nd.txt\n\nyield mu Block\n",
       "a 1\nb 2\n",
       "d.txt",
       1,
       {" Error at line 6 of job.os: the model line has no \"~\" (write the response before \"~\"): yield mu Block"},
       ""},
      // A failure after the model line (too many levels of g; a column past
      // the record) named a blanked line or the stand-in variance header as
      // the last line read: it is the model line the user wrote.
      {"last line after a failure in the summary",
       "Title\n y\n x\n g 12\nd.txt\ny ~ mu g\n",
       "3.1 5 7\n2.4 0 1e10\n5.0 12 12\n",
       "d.txt",
       1,
       {" Last line read was: y ~ mu g"},
       ""},
      {"last line after a failure in the design",
       "Title\n y\n x\n g 12\nd.txt\ny ~ mu dev(x,99)\n",
       "3.1 5 7\n2.4 0 1\n5.0 12 12\n",
       "d.txt",
       1,
       {" Last line read was: y ~ mu dev(x,99)"},
       ""},
      // "D" is not among the listed labels A B C: it still becomes level 4
      // (after the listed ones), but the run names the field, the label
      // and its first line.
      {"label not in the !L list",
       "Title\n Variety !A !L A B C\n yield\nd.txt !DES\nyield ~ mu Variety\n",
       "A 1\nB 2\nD 3\nC 4\nD 5\n",
       "d.txt",
       0,
       {" Warning: 2 records had a label not in the !L list of Variety; they were given levels after the listed ones.",
        "          The first was \"D\" in data line 3."},
       "  1  1 0 0 0 \n  1 0  1 0 0 \n  1 0 0 0  1 \n  1 0 0  1 0 \n  1 0 0 0  1 \n"},
      // The comment cuts line 2 after two of four values: the record ends
      // there (c and y missing, so it is not retained) instead of taking
      // line 3 as its last two values, which shifted the records after it.
      // Retained: lines 1 and 3, a = 2 and 5.
      {"blank-separated record cut short by a comment",
       "Title\n a\n b\n c\n y\nd.txt !DES\ny ~ mu a\n",
       "2 2 3 4\n3 4 # 5 6\n5 1 1 1\n",
       "d.txt",
       0,
       {" Summary of 2 records retained of 3 read", " Warning: 1 of 3 records had insufficient fields.",
        "          The first was data line 2."},
       "  1  2 \n  1  5 \n"},
  };
}

TEST(BadRecordsE2e, ReadsTheDataRightOrNamesTheLine) {
  for (const BadInput& c : bad_inputs()) {
    SCOPED_TRACE(c.what);
    TempFolder folder("bad-records");
    write_file(folder.path() / "job.os", c.job);
    write_file(folder.path() / c.data_name, c.data);
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_EQ(run.exit_status, c.exit_status);
    const std::string report = read_file(folder.path() / "job.osr");
    for (const std::string& line : c.report_lines)
      EXPECT_NE(report.find("\n" + line + "\n"), std::string::npos) << line << "\n" << report;
    if (!c.design.empty()) {
      EXPECT_EQ(read_file(folder.path() / "job.des"), c.design);
    }
  }
}

// A job that ends before its model line is analysed with a made-up model
// of the last field; the notice and that model line go to the screen as
// well as to the report, so the run cannot pass for the analysis meant.
TEST(BadRecordsE2e, DummyModelIsShownOnTheScreen) {
  TempFolder folder("bad-records");
  write_file(folder.path() / "job.os", "Title\n Block !A\n yield\nd.txt\n");
  write_file(folder.path() / "d.txt", "a 1\nb 2\na 3\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  const std::string report = read_file(folder.path() / "job.osr");
  for (const std::string& text : {run.out, report}) {
    EXPECT_NE(text.find(" Notice: A dummy model statement has been generated"), std::string::npos) << text;
    EXPECT_NE(text.find("\nyield ~ mu mv\n"), std::string::npos) << text;
  }
}

// A record that fails at field f of a record shorter than 500 values shows
// the ten values decoded before it (positions f - 10 to f - 1) on the
// report, after the error lines and before the context line; the record
// before it is good.  The line of 501 values (3,400 characters) is read in
// pieces: the error and context lines still show the failing field.  Position i of the data holds i + 0.25, so the
// expected lines are written down by hand (F9.2 of each number).
TEST(BadRecordsE2e, ValuesReadBeforeTheFailingFieldAreDumped) {
  const std::string head = " Values read before read error:";
  const struct {
    int fields;                     // y and v1 .. v<fields - 1>
    int bad;                        // the field holding "x9"
    std::vector<std::string> dump;  // the two dump lines; empty: none
  } cases[] = {
      {13,
       12,
       {head + "     2.00    11.00     2.25     3.25",
        "     4.25     5.25     6.25     7.25     8.25     9.25    10.25    11.25"}},
      {13,
       11,
       {head + "     1.00    10.00     1.25     2.25",
        "     3.25     4.25     5.25     6.25     7.25     8.25     9.25    10.25"}},
      {13, 10, {}},   // fewer than ten values before the field
      {501, 12, {}},  // a record of 500 values or more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + " fields, bad field " + std::to_string(c.bad));
    std::string good, bad;
    for (int i = 1; i <= c.fields; ++i) {
      const std::string v = std::to_string(i) + ".25";
      good += (i > 1 ? " " : "") + v;
      bad += (i > 1 ? " " : "") + (i == c.bad ? std::string("x9") : v);
    }
    TempFolder folder("bad-records");
    write_file(folder.path() / "job.os", wide_job(c.fields - 1, "d.txt"));
    write_file(folder.path() / "d.txt", good + "\n" + bad + "\n");
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 1);
    const std::string report = read_file(folder.path() / "job.osr");
    const auto error = report.find("\n Error at field " + std::to_string(c.bad) + " [x9] of record       2");
    const auto context = report.find("\n Context of read error: ");
    ASSERT_NE(error, std::string::npos) << report;
    ASSERT_NE(context, std::string::npos) << report;
    // Both name the field in the whole line, also in a line longer than
    // the pieces it is read in.
    const std::string around = " " + std::to_string(c.bad - 1) + ".25 x9 " + std::to_string(c.bad + 1) + ".25";
    EXPECT_NE(report.find(around, context), std::string::npos) << report;
    if (c.dump.empty()) {
      EXPECT_EQ(report.find(head), std::string::npos) << report;
    } else {
      const auto dump = report.find("\n" + c.dump[0] + "\n" + c.dump[1] + "\n");
      ASSERT_NE(dump, std::string::npos) << report;
      EXPECT_LT(error, dump);
      EXPECT_LT(dump, context);
    }
    // The report alone gets the values.
    EXPECT_EQ(run.out.find(head), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace ostrel::e2e
