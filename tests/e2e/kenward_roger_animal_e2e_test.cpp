// The algebraic Kenward-Roger route ("!DDF") on an animal model whose
// relationship matrix has 2020 levels (a generated pedigree of 100
// founders and four generations, 1920 records; tests/data/animal_kr,
// written by make_animal_kr.py there): y ~ mu sex herd with nrm(animal).
// The run must take the algebraic route and give the DenDF and lambda of
// a Kenward-Roger computation on the dense model; the numerical route
// ("!DDF 1") on the same job, which weights by the average information
// instead of the expected one, must give that variant's figures.
//
// Reference: Rscript tests/e2e/refs/animal_kr_pbkrtest.R (from the source
// root; R 4.2, lme4 1.1.31, pbkrtest 0.5.2): lme4 fits with the animal
// design replaced by Z L, L L' = A over the recorded animals, at s_a =
// 2.0673963 and s2 = 4.0740812 (the program's 2.06740 and 4.07408);
//  - herd, the last term: pbkrtest's KRmodcomp(full, without herd) gives
//    DenDF 1826.9594 (F scaling 0.99999877);
//  - every incremental term by the script's dense computation (the term
//    tested in the model of the terms before it, W the inverse of the
//    expected or of the average information of the full model).
// The program's F column is the unadjusted Wald F (pbkrtest adjusts the
// covariance first), so F is checked against the dense script's.  The
// estimates agree to about 1e-6: 1e-4 relative on DenDF.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/kenward_roger_tables.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

ExampleRun run_animal(const std::string& ddf) {
  TempFolder folder("kranimal");
  const fs::path data = fs::path(OSTREL_TEST_DATA) / "animal_kr";
  for (const char* f : {"animal_kr.csv", "animal_kr_ped.txt"}) fs::copy_file(data / f, folder.path() / f);
  write_file(folder.path() / "job.os",
             "Animal model: 2020 animals in a generated pedigree, 1920 records\n"
             " animal !P\n sex !A\n herd !A\n y\n"
             "animal_kr_ped.txt !SORT !ALPHA\n"
             "animal_kr.csv !SKIP 1 " +
                 ddf +
                 "\n"
                 "y ~ mu sex herd !r nrm(animal)\nresidual units\n");
  ExampleRun r;
  r.exit_status = run_ostrel({"job.os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / "job.osr");
  r.aov = read_file(folder.path() / "job.aov");
  return r;
}

TEST(KenwardRogerE2EAnimal, PedigreeOfTwoThousandAnimalsTakesTheAlgebraicRoute) {
  const ExampleRun r = run_animal("!DDF");
  expect_algebraic_table(r,
                         {{"mu", 21276.34495, 1.0, 111.3643953},
                          {"sex", 149.6459528, 1.0, 1897.656988},
                          // pbkrtest: 1826.9594; the dense script: 1826.959412.
                          {"herd", 128.612367, 0.9999987663, 1826.9594}},
                         true);
  EXPECT_EQ(r.report.find("Failed to allocated Space"), std::string::npos) << r.report;
}

TEST(KenwardRogerE2EAnimal, NumericalRouteOnTheSamePedigreeGivesTheAverageInformationFigures) {
  const ExampleRun r = run_animal("!DDF 1");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_NE(r.report.find("using numerical derivatives"), std::string::npos) << r.report;
  const std::vector<TableRow> rows = incremental_table(r.aov);
  const std::vector<TermWant> want = {
      {"mu", 0.0, 1.0, 109.7036563}, {"sex", 0.0, 1.0, 1897.412371}, {"herd", 0.0, 1.0, 1825.639535}};
  ASSERT_EQ(rows.size(), want.size()) << r.aov;
  for (const TermWant& w : want) {
    const TableRow* row = find_row(rows, w.name);
    ASSERT_NE(row, nullptr) << w.name << "\n" << r.aov;
    // Central differences of the perturbed iterations: 1e-3 relative.
    EXPECT_NEAR(row->dendf, w.dendf, 1e-3 * w.dendf) << w.name;
  }
}

}  // namespace
}  // namespace ostrel::e2e
