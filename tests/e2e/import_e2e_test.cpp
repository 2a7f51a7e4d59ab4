// A native sheet file named in place of a job file: the program converts it
// to a comma-separated table beside it, writes the template job from that
// table's heading and stops.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel::e2e
