// A data file named in place of a job file: the program writes the template
// job beside it, says so, and stops without an analysis.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ostringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

TEST(TemplateJob, DataFileGivesTheTemplateJob) {
  TempFolder folder("template");
  // The same data as the golden template tests/data/aiopenas/survey_csv.os,
  // whose lines were written by hand from the template layout.
  std::ofstream(folder.path() / "survey.csv") << "\"row.names\",\"plot id\",block,yield,\"site name\",count,change\n"
                                                 "r1,1,1,2.5,North field,10,0\n"
                                                 "r2,2,1,3.1,South,12,1\n"
                                                 "r3,3,2,NA,East,,\n"
                                                 "r5,4,2,2.9,\"West, upper\",17,-3\n"
                                                 "r6,5,3,3.3,North,19,1\n";
  const ProgramRun run = run_ostrel({"survey.csv"}, folder.path());
  // The template ends the run by a stop: no analysis was made.
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(read_text(folder.path() / "survey.os"),
            read_text(std::filesystem::path(OSTREL_TEST_DATA) / "aiopenas" / "survey_csv.os"));
  EXPECT_NE(run.out.find("survey.os"), std::string::npos) << run.out;
  // A second run finds the job file and does not overwrite it.
  std::ofstream(folder.path() / "survey.os", std::ios::app) << "# edited\n";
  const std::string edited = read_text(folder.path() / "survey.os");
  run_ostrel({"survey.csv"}, folder.path());
  EXPECT_EQ(read_text(folder.path() / "survey.os"), edited);
}

}  // namespace
}  // namespace ostrel::e2e
