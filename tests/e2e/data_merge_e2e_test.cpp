// Merge lines among the field definitions: two data files joined on key
// columns into a new file that the job can read.  The merged rows are
// compared with pandas merges of the same files (tests/e2e/refs/
// merge_reference.py prints them; run with /usr/bin/python3).  A name list
// after "!KEY" runs on to the next qualifier or comma, so the lines below
// end each list with " , ".  A merge that
// fails must fail the job with a clear text and leave no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kLong = "animal_with_a_very_long_identifier_";  // keys longer than 24 characters
const std::string kFile1 = "id a\n1 x1\n2 x2\n3 x3\n";
const std::string kFile2 = "id b\n2 b1\n2 b2\n4 b4\n";

// The " Finished: " line of a report or a screen output, trailing blanks
// dropped ("" when there is none).
std::string finished_line(const std::string& text) {
  const std::size_t at = text.find(" Finished: ");
  if (at == std::string::npos) return {};
  std::string line = text.substr(at, text.find('\n', at) - at);
  line.erase(line.find_last_not_of(" \r") + 1);
  return line;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files of the folder other than those the test wrote and the report.
std::vector<std::string> stray_files(const fs::path& folder, const std::vector<std::string>& known) {
  std::vector<std::string> stray;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    if (name.starts_with("job.") || name.ends_with(".captured") || name.ends_with(".given")) continue;
    stray.push_back(name);
  }
  return stray;
}

struct MergeCase {
  const char* what;
  std::string file1, file2, line;
  std::string heading;                // first line of the new file
  std::vector<std::string> rows;      // pandas rows, sorted
  std::vector<std::string> in_order;  // the rows in the order written, where the order is the behaviour
};

TEST(DataMergeE2e, MergedRowsEqualPandasMerges) {
  const std::string h1 =
      "herd animal w\nh1 " + kLong + "01 10\nh1 " + kLong + "02 11\nh2 " + kLong + "01 12\nh2 " + kLong + "03 13\n";
  const std::string h2 = "herd animal z\nh1 " + kLong + "01 a\nh1 " + kLong + "01 b\nh2 " + kLong + "01 c\nh2 " +
                         kLong + "02 d\nh1 " + kLong + "02 e\n";
  const std::vector<MergeCase> cases = {
      // pandas how="outer"; streamed: file-1 order, then the lone file-2 record.
      {"one key, both kept",
       kFile1,
       kFile2,
       "!MERGE f1.txt !KEY id !KEEP f2.txt !KEEP m.dat",
       "id a b",
       {"1 x1 NA", "2 x2 b1", "2 x2 b2", "3 x3 NA", "4 NA b4"},
       {"1 x1 NA", "2 x2 b1", "2 x2 b2", "3 x3 NA", "4 NA b4"}},
      // how="inner"; the key of file 2 found by its name
      {"one key, unmatched dropped",
       kFile1,
       kFile2,
       "!MERGE f1.txt !KEY id , f2.txt m.dat",
       "id a b",
       {"2 x2 b1", "2 x2 b2"},
       {}},
      {"one key, file 1 kept",
       kFile1,
       kFile2,
       "!MERGE f1.txt !KEY id !KEEP f2.txt m.dat",
       "id a b",
       {"1 x1 NA", "2 x2 b1", "2 x2 b2", "3 x3 NA"},
       {}},
      {"one key, file 2 kept, sorted",
       kFile1,
       kFile2,
       "!MERGE f1.txt !KEY id , f2.txt !KEEP m.dat !SORT",
       "id a b",
       {"2 x2 b1", "2 x2 b2", "4 NA b4"},
       {}},
      // Sorted: key order, the lone key-4 record of file 2 after key 3.
      {"one key, both kept, sorted",
       kFile1,
       kFile2,
       "!MERGE f1.txt !KEY id !KEEP f2.txt !KEEP m.dat !SORT",
       "id a b",
       {"1 x1 NA", "2 x2 b1", "2 x2 b2", "3 x3 NA", "4 NA b4"},
       {"1 x1 NA", "2 x2 b1", "2 x2 b2", "3 x3 NA", "4 NA b4"}},
      // Two keys whose values share their first 35 characters; how="inner".
      {"two long keys, streamed",
       h1,
       h2,
       "!MERGE f1.txt !KEY herd animal , f2.txt !KEY herd animal , m.dat",
       "herd animal w z",
       {"h1 " + kLong + "01 10 a", "h1 " + kLong + "01 10 b", "h1 " + kLong + "02 11 e", "h2 " + kLong + "01 12 c"},
       {}},
      {"two long keys, sorted",
       h1,
       h2,
       "!MERGE f1.txt !KEY herd animal , f2.txt m.dat !SORT",
       "herd animal w z",
       {"h1 " + kLong + "01 10 a", "h1 " + kLong + "01 10 b", "h1 " + kLong + "02 11 e", "h2 " + kLong + "01 12 c"},
       {}},
      // No key: records pair by position (pandas: join on the index).
      {"by position",
       "a\n1\n2\n3\n",
       "b\nx\ny\n",
       "!MERGE f1.txt !KEEP f2.txt m.dat",
       "a b",
       {"1 x", "2 y", "3 NA"},
       {"1 x", "2 y", "3 NA"}},
      // A file-2 record joined to three file-1 records: its once-per-record
      // column holds the value on the first line only.
      {"no duplicates",
       "id a\n1 p\n1 q\n1 r\n",
       "id c\n1 9\n",
       "!MERGE f1.txt !KEY id , f2.txt !NODUP c , m.dat",
       "id a c",
       {"1 p 9", "1 q *", "1 r *"},
       {"1 p 9", "1 q *", "1 r *"}},
      // A comma-separated output.
      {"csv output",
       kFile1,
       kFile2,
       "!MERGE f1.txt !KEY id !KEEP f2.txt m.csv",
       "id,a,b",
       {"1,x1,NA", "2,x2,b1", "2,x2,b2", "3,x3,NA"},
       {}},
      // A tab-separated output; a lone file-2 record without file-1-only
      // columns keeps the blank after its key part behind the tab.
      {"tab output",
       "id\n1\n",
       kFile2,
       "!MERGE f1.txt !KEY id , f2.txt !KEEP m.txt",
       "id\tb",
       {"2\t b1", "2\t b2", "4\t b4"},
       {}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("merge");
    write_file(folder.path() / "f1.txt", c.file1);
    write_file(folder.path() / "f2.txt", c.file2);
    write_file(folder.path() / "job.os", "Merge test\n" + c.line + "\n");
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 0) << run.out;
    const std::string out_name = c.line.substr(c.line.find(" m.") + 1, 5);
    std::vector<std::string> lines = lines_of(read_file(folder.path() / out_name));
    ASSERT_FALSE(lines.empty()) << read_file(folder.path() / "job.osr");
    EXPECT_EQ(lines.front(), c.heading);
    lines.erase(lines.begin());
    if (!c.in_order.empty()) {
      EXPECT_EQ(lines, c.in_order);
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.rows);
    EXPECT_EQ(stray_files(folder.path(), {"f1.txt", "f2.txt", out_name}), std::vector<std::string>{});
    // A job that only merges ends normally, the merge's word its conclusion.
    EXPECT_EQ(finished_line(read_file(folder.path() / "job.osr")).ends_with("Merge completed"), true)
        << read_file(folder.path() / "job.osr");
  }
}

struct FailingMerge {
  const char* what;
  std::string line;
  std::string file2;
  std::string report_text;  // what the report must say
};

TEST(DataMergeE2e, AFailedMergeFailsTheJobAndLeavesNoFile) {
  // 12 records of file 2 have a wrong field count: the merge stops at the
  // 11th, after the heading and some lines would have been written.
  std::string ragged = "id b\n";
  for (int i = 0; i < 12; ++i) ragged += std::to_string(i) + " b extra\n";
  const std::vector<FailingMerge> cases = {
      {"missing input", "!MERGE f1.txt !KEY id , nofile.txt m.txt", kFile2, " Error: Unable to open file nofile.txt"},
      {"key not in heading", "!MERGE f1.txt !KEY idx , f2.txt m.txt", kFile2,
       " Error: idx  does not appear in the valid list of field names"},
      {"output names an input", "!MERGE f1.txt !KEY id , f2.txt ./f1.txt", kFile2,
       " Error: The merged file ./f1.txt would replace its input file f1.txt"},
      {"too few names", "!MERGE f1.txt !KEY id , f2.txt", kFile2, " Something wrong at "},
      {"invalid qualifier", "!MERGE f1.txt !KEY id !BOGUS f2.txt m.txt", kFile2,
       " Error: !BOGUS f2.t is an invalid qualifier"},
      {"key lists of different lengths", "!MERGE f1.txt !KEY id a , f2.txt !KEY id , m.txt", kFile2,
       " Error in !KEY fields"},
      {"field counts differ", "!MERGE f1.txt !KEY id , f2.txt m.txt", ragged,
       "Number of fields missmatch reading File  2     0"},
      {"field counts differ, streamed file 1", "!MERGE f2.txt !KEY id , f1.txt m.txt", ragged,
       "Number of fields missmatch reading File  1     0"},
  };
  for (const FailingMerge& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("merge-fail");
    write_file(folder.path() / "f1.txt", kFile1);
    write_file(folder.path() / "f2.txt", c.file2);
    write_file(folder.path() / "job.os", "Merge test\n" + c.line + "\n y\nm.txt\ny ~ mu\n");
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_NE(run.out.find("Merge failed"), std::string::npos) << run.out;
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_NE(report.find(c.report_text), std::string::npos) << report;
    EXPECT_EQ(read_file(folder.path() / "f1.txt"), kFile1);  // an input is never overwritten
    EXPECT_EQ(stray_files(folder.path(), {"f1.txt", "f2.txt"}), std::vector<std::string>{});
  }
}

TEST(DataMergeE2e, AFailedMergeKeepsAnOlderFileOfItsName) {
  TempFolder folder("merge-stale");
  write_file(folder.path() / "f1.txt", kFile1);
  write_file(folder.path() / "m.txt", "older\n");
  write_file(folder.path() / "job.os", "Merge test\n!MERGE f1.txt !KEY id , nofile.txt m.txt\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_EQ(read_file(folder.path() / "m.txt"), "older\n");
}

// The job file ends inside the field definitions after a merge: that end
// gives no text of its own, so the failure shows the merge's word.
TEST(DataMergeE2e, AJobEndingAfterItsMergeFailsWithTheMergesWord) {
  TempFolder folder("merge-end");
  write_file(folder.path() / "f1.txt", kFile1);
  write_file(folder.path() / "f2.txt", kFile2);
  write_file(folder.path() / "job.os", "Merge test\n!MERGE f1.txt !KEY id , f2.txt m.txt\n y x\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_EQ(finished_line(run.out).ends_with("Merge completed"), true) << run.out;
}

// A job merges the response file with the factor file, reads the merged
// file and fits: its log-likelihood equals that of the same job on the
// joined file written directly (the rows of pandas' inner merge).
TEST(DataMergeE2e, AJobReadsTheMergedFileAndFits) {
  std::string responses = "plot y\n", groups = "plot g x\n", joined = "plot y g x\n";
  const double ys[] = {10.2, 11.5, 9.8, 12.1, 13.4, 12.9, 8.7, 9.9, 10.4, 14.2, 13.1, 12.2};
  for (int i = 0; i < 12; ++i) {
    const std::string plot = "p" + std::to_string(100 + i);
    const std::string g = "G" + std::to_string(i % 4);
    const std::string x = std::to_string(i % 3);
    responses += plot + " " + std::to_string(ys[i]) + "\n";
    groups += plot + " " + g + " " + x + "\n";
  }
  // Written in the key order of the merge: plot names sort as texts.
  for (int i = 0; i < 12; ++i)
    joined += "p" + std::to_string(100 + i) + " " + std::to_string(ys[i]) + " G" + std::to_string(i % 4) + " " +
              std::to_string(i % 3) + "\n";
  const std::string tail = " plot !A\n y\n g !A\n x\n";
  const std::string model = "y ~ mu x !r g\n";
  TempFolder folder("merge-fit");
  write_file(folder.path() / "resp.txt", responses);
  write_file(folder.path() / "grp.txt", groups);
  write_file(folder.path() / "joined.txt", joined);
  write_file(folder.path() / "merged.os",
             "Merged\n!MERGE resp.txt !KEY plot , grp.txt m.dat\n" + tail + "m.dat !SKIP 1\n" + model);
  write_file(folder.path() / "direct.os", "Direct\n" + tail + "joined.txt !SKIP 1\n" + model);
  const ProgramRun merged = run_ostrel({"merged.os"}, folder.path());
  const ProgramRun direct = run_ostrel({"direct.os"}, folder.path());
  ASSERT_EQ(merged.exit_status, 0) << merged.out;
  ASSERT_EQ(direct.exit_status, 0) << direct.out;
  EXPECT_EQ(read_file(folder.path() / "m.dat"), joined);
  auto final_logl = [](const std::string& report) {
    const std::size_t at = report.rfind("LogL=");
    return at == std::string::npos ? std::string() : report.substr(at, 20);
  };
  const std::string logl = final_logl(read_file(folder.path() / "merged.osr"));
  EXPECT_FALSE(logl.empty());
  EXPECT_EQ(logl, final_logl(read_file(folder.path() / "direct.osr")));
}

}  // namespace
}  // namespace ostrel::e2e
