// Pedigree identities in binary data read with "!RECODE": each value of a
// pedigree field is looked up among the pedigree's identities and replaced
// by its code, as the text reader does with the same identities written as
// text; an identity that the pedigree lacks stops the reading.
//
// Data: the animal-model example (examples/animal, 280 animals, 240
// records) with every identity renamed to an integer (1000 + 3k, k the
// place of its first appearance in the pedigree file) and sex written as
// the integer codes 1 (M) and 2 (F).  The text data file with the same
// integers is the reference: both routes must give the same iterations and
// solutions (the text route's animal fit is checked against the dense
// REML in the animal example's tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/binary_data.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kAnimal = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "animal";

// The example's pedigree and records with integer identities.
struct IntegerAnimals {
  std::string pedigree;                   // "animal sire dam" lines
  std::string csv;                        // "animal,sex,y" and the records
  std::vector<std::vector<double>> rows;  // the records as numbers
};

IntegerAnimals integer_animals() {
  IntegerAnimals a;
  std::map<std::string, int> codes;
  const auto code = [&](const std::string& name) {
    if (name == "0") return 0;
    const auto [it, added] = codes.emplace(name, 1000 + 3 * static_cast<int>(codes.size()));
    return it->second;
  };
  std::ifstream ped(kAnimal / "animal_ped.txt");
  for (std::string animal, sire, dam; ped >> animal >> sire >> dam;) {
    const int ca = code(animal), cs = code(sire), cd = code(dam);
    a.pedigree += std::to_string(ca) + " " + std::to_string(cs) + " " + std::to_string(cd) + "\n";
  }
  std::ifstream data(kAnimal / "animal.csv");
  std::string line;
  std::getline(data, line);  // the heading
  a.csv = "animal,sex,y\n";
  while (std::getline(data, line)) {
    std::stringstream in(line);
    std::string animal, sex, y;
    std::getline(in, animal, ',');
    std::getline(in, sex, ',');
    std::getline(in, y, ',');
    const int ca = code(animal), cs = sex == "M" ? 1 : 2;
    a.csv += std::to_string(ca) + "," + std::to_string(cs) + "," + y + "\n";
    a.rows.push_back({static_cast<double>(ca), static_cast<double>(cs), std::stod(y)});
  }
  return a;
}

struct AnimalRun {
  ProgramRun run;
  std::string report, sln;
};

AnimalRun run_animals(const IntegerAnimals& a, const std::string& data_line,
                      const std::vector<std::vector<double>>& binary_rows) {
  TempFolder folder("binped");
  write_file(folder.path() / "ped.txt", a.pedigree);
  write_file(folder.path() / "animal.csv", a.csv);
  write_binary_data(folder.path() / "animal.dbl", binary_rows, Precision::kDouble);
  write_file(folder.path() / "job.os", "Animal model\n animal !P\n sex !I\n y\nped.txt !SORT\n" + data_line +
                                           "\ny ~ mu sex !r nrm(animal)\nresidual units\n");
  AnimalRun r;
  r.run = run_ostrel({"job"}, folder.path());
  r.report = read_file(folder.path() / "job.osr");
  if (fs::exists(folder.path() / "job.sln")) r.sln = read_file(folder.path() / "job.sln");
  return r;
}

std::string iteration_lines(const std::string& report) {
  std::string out;
  for (const std::string& line : lines_of(report))
    if (line.find("LogL=") != std::string::npos) out += line + "\n";
  return out;
}

TEST(BinaryPedigreeE2E, IdentitiesInBinaryDataAreCodedThroughThePedigree) {
  const IntegerAnimals a = integer_animals();
  ASSERT_EQ(a.rows.size(), 240u);
  const AnimalRun text = run_animals(a, "animal.csv !SKIP 1", a.rows);
  ASSERT_EQ(text.run.exit_status, 0) << text.report;
  ASSERT_FALSE(iteration_lines(text.report).empty()) << text.report;

  const AnimalRun binary = run_animals(a, "animal.dbl !RECODE", a.rows);
  ASSERT_EQ(binary.run.exit_status, 0) << binary.report;
  EXPECT_TRUE(binary.report.find("LogL Converged") != std::string::npos) << binary.report;
  EXPECT_EQ(iteration_lines(binary.report), iteration_lines(text.report));
  EXPECT_FALSE(text.sln.empty());
  EXPECT_EQ(binary.sln, text.sln);
}

TEST(BinaryPedigreeE2E, AnIdentityOutsideThePedigreeStopsTheReading) {
  const IntegerAnimals a = integer_animals();
  std::vector<std::vector<double>> rows = a.rows;
  ASSERT_GE(rows.size(), 5u);
  rows[4][0] = 99999;  // no animal of the pedigree
  const AnimalRun r = run_animals(a, "animal.dbl !RECODE", rows);
  EXPECT_EQ(r.run.exit_status, 1) << r.report;
  const std::string named = " Invalid pedigree identifier  99999.000000000000  in data field  1 , data record  5";
  EXPECT_NE(r.report.find(named), std::string::npos) << r.report;
  EXPECT_NE(r.run.out.find(named), std::string::npos) << r.run.out;
  EXPECT_NE(r.report.find(" ERROR Reading the data"), std::string::npos) << r.report;
  EXPECT_EQ(r.report.find("LogL="), std::string::npos) << r.report;
}

}  // namespace
}  // namespace ostrel::e2e
