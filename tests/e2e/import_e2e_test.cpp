// A native sheet file named in place of a job file: the program converts it
// to a comma-separated table beside it, writes the template job from that
// table's heading and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e/run_program.h"
#include "import/qsh_builder.h"

namespace ostrel::e2e {
namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ostringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

TEST(ImportE2e, TrialSheetGivesTableAndTemplateJob) {
  TempFolder folder("import");
  std::filesystem::create_directories(folder.path() / "field");
  // Five rows: the template reads its values from the fifth line.
  q7s::testing::QshBuilder b(3, false);
  b.header(1, 3, 5);
  b.variate("yield", {1.5, 2.25, -1e307, 3.5, 4.75});
  b.factor("block", {"North", "South"}, {1, 2, 1, 2, 1});
  b.text_column("plot id", {"a1", "a2", "b1", "b2", "c1"});
  b.save((folder.path() / "field" / "trial.qsh").string());

  const ProgramRun run = run_ostrel({"field/trial"}, folder.path());
  EXPECT_EQ(run.exit_status, 2) << run.out;  // the template ends the run by a stop
  const std::string csv = read_text(folder.path() / "field" / "trial.csv");
  // The table: a heading with the factor mark, values right-aligned in
  // their slots, texts quoted; the invalid name "plot id" made valid.
  // The table: the heading with the factor mark, each value right-aligned
  // in its slot (the widest value of the column plus the comma), texts
  // quoted, the invalid name "plot id" made valid.
  EXPECT_EQ(csv,
            "yield,block!,plot_id\r\n"
            " 1.5,\"North\",\"a1\"\r\n"
            "2.25,\"South\",\"a2\"\r\n"
            "   *,\"North\",\"b1\"\r\n"
            " 3.5,\"South\",\"b2\"\r\n"
            "4.75,\"North\",\"c1\"\r\n");
  const std::string job = read_text(folder.path() / "field" / "trial.os");
  // Field lines follow the heading marks: the marked factor gets its
  // label code; with marks in the heading every unmarked field is a
  // variate line, the text column included.
  EXPECT_NE(job.find("\n yield       # 3.5\n"), std::string::npos) << job;
  EXPECT_NE(job.find("\n block !A       # South\n"), std::string::npos) << job;
  EXPECT_NE(job.find("\n plot_id       # b2\n"), std::string::npos) << job;
  EXPECT_NE(job.find("trial.csv  !SKIP 1\n"), std::string::npos) << job;
  // No temporary file is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(folder.path() / "field"))
    EXPECT_NE(e.path().extension(), ".$$$") << e.path();
}

// An Excel workbook (written by xlwt, tests/import/xls/make_fixtures.py)
// named in place of a job file: heading decorations, a number typed as
// text repaired with its warning, the empty row dropped, dates as dates.
TEST(ImportE2e, TrialWorkbookGivesTableAndTemplateJob) {
  TempFolder folder("import-xls");
  std::filesystem::copy_file(
      std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "import" / "xls" / "trial8.xls",
      folder.path() / "trial.xls");
  const ProgramRun run = run_ostrel({"trial"}, folder.path());
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_NE(run.out.find("Column yield Row    2 (From Cell C3): 12O read as 120"), std::string::npos) << run.out;
  const std::string csv = read_text(folder.path() / "trial.csv");
  EXPECT_EQ(csv.substr(0, csv.find(',', csv.find("sown"))), "plot,block!,yield,note,       sown:D") << csv;
  EXPECT_NE(csv.find("\r\n2,\"B\",  120,\"x\"    ,02/01/2024,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n3,\"A\",    *,\"y\"    ,03/01/2024,"), std::string::npos) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);  // the empty row is gone
  const std::string job = read_text(folder.path() / "trial.os");
  EXPECT_NE(job.find("\n block !A       # B\n"), std::string::npos) << job;
  EXPECT_NE(job.find("\n yield       # 40000\n"), std::string::npos) << job;
}

// A comma-separated file saved under an .xls name converts as delimited
// text (five rows: the template reads its values from the fifth line).
TEST(ImportE2e, DelimitedTextSavedAsXls) {
  TempFolder folder("import-txt");
  std::ofstream(folder.path() / "trial.xls", std::ios::binary)
      << "plot,variety!,yield\n1,Alpha,2.5\n2,Beta,3\n3,Alpha,*\n4,Beta,1\n5,Beta,2\n";
  const ProgramRun run = run_ostrel({"trial"}, folder.path());
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_EQ(read_text(folder.path() / "trial.csv"),
            "plot,variety!,yield\r\n1,\"Alpha\",2.5\r\n2,\"Beta\" ,  3\r\n3,\"Alpha\",  *\r\n4,\"Beta\" ,  1\r\n"
            "5,\"Beta\" ,  2\r\n");
  const std::string job = read_text(folder.path() / "trial.os");
  EXPECT_NE(job.find("\n variety !A       # Beta\n"), std::string::npos) << job;
}

}  // namespace
}  // namespace ostrel::e2e
