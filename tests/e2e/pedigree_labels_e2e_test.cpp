// The levels of a pedigree term are labelled with the animals' identities,
// in the solution file and in the prediction tables, each on its own
// animal's row whatever order the program keeps the pedigree in.
//
// The pedigree lists offspring before their parents, so "!SORT" reorders
// it; s1, d2 and d3 appear only as parents (the sort adds them), and s1
// and d3 have no records.  The numeric case gives every animal a number
// whose order is neither the file's nor the sorted one.
//
// Reference figures: tests/e2e/refs/pedigree_labels.R (Rscript
// pedigree_labels.R): A by the tabular method, the REML of y = mu + Z a + e
// profiled over s2e and maximised over log gamma (optimize, tol 1e-12),
// then the mixed-model equations with A^-1 at the optimum: gamma =
// 12.3213401094638, s2e = 0.152167549376087, and per animal its breeding
// value and standard error, and mu + a with the standard error
// sqrt(s2e c' C^-1 c).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "e2e/pvs_table.h"
#include "e2e/run_program.h"
#include "e2e/sln_csv.h"

namespace ostrel::e2e {
namespace {

struct Animal {
  const char* id;
  int number;               // its identity in the numeric pedigree
  double value, se;         // breeding value and its standard error
  double predicted, pv_se;  // mu + a and its standard error
};

const Animal kAnimals[] = {
    {"s1", 907, 0.560159733597095, 1.06807343710945, 10.846375339486, 0.863350981680591},
    {"d2", 15, -0.908085348375166, 0.925751281116799, 9.37813025751372, 0.268479693136344},
    {"d3", 300, 0.34792561477799, 1.12552681226477, 10.6341412206669, 1.09179145797696},
    {"k7", 42, 0.511634882215173, 0.947288988600243, 10.7978504881041, 0.26580531950434},
    {"k8", 8, 0.157693105964593, 0.9437821307941, 10.4439087118535, 0.263697321526502},
    {"k9", 1001, -0.516257355964376, 0.927143091793327, 9.76995824992451, 0.267544206223948},
    {"k10", 77, 1.74800589342649, 0.935415028963634, 12.0342214993154, 0.266080118485346},
    {"k11", 5, 0.872132580572019, 0.941466181192196, 11.1583481864609, 0.267507277450383},
    {"k12", 260, 1.63136700093908, 0.948404284514765, 11.917582606828, 0.2656571629506},
};

// Pedigree lines (animal, sire, dam) and records (animal, y) by name.
const char* kPedigree[][3] = {{"k12", "k10", "k9"}, {"k7", "s1", "d2"},  {"k8", "s1", "d2"},
                              {"k9", "s1", "d3"},   {"k10", "k7", "d3"}, {"k11", "s1", "k8"}};
const std::pair<const char*, double> kRecords[] = {
    {"k7", 11.0},  {"k7", 10.6}, {"k8", 10.1}, {"k9", 9.4}, {"k10", 11.8}, {"k11", 10.9}, {"k12", 12.3},
    {"k12", 11.7}, {"k9", 9.9},  {"d2", 9.5},  {"d2", 9.1}, {"k8", 10.8},  {"k11", 11.5}, {"k10", 12.4}};

std::string identity(const std::string& name, bool numeric) {
  if (!numeric) return name;
  for (const Animal& a : kAnimals)
    if (name == a.id) return std::to_string(a.number);
  return name;
}

struct LabelRun {
  int exit_status = -1;
  std::string report, sln, pvs;
};

LabelRun run_job(bool numeric) {
  TempFolder folder("pedlabels");
  std::string pedigree, data = "animal y\n";
  for (const auto& line : kPedigree)
    pedigree += identity(line[0], numeric) + " " + identity(line[1], numeric) + " " + identity(line[2], numeric) + "\n";
  for (const auto& [name, y] : kRecords) data += identity(name, numeric) + " " + std::to_string(y) + "\n";
  write_file(folder.path() / "ped.txt", pedigree);
  write_file(folder.path() / "data.txt", data);
  write_file(folder.path() / "job.os", std::string("Labelled breeding values\n animal !P\n y\nped.txt !SORT") +
                                           (numeric ? "" : " !ALPHA") +
                                           "\ndata.txt !SKIP 1 !SLN 2\ny ~ mu !r nrm(animal)\nresidual units\n"
                                           "predict animal\n");
  LabelRun r;
  r.exit_status = run_ostrel({"-X", "job.os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / "job.osr");
  r.sln = read_file(folder.path() / "job_sln.csv");
  r.pvs = read_file(folder.path() / "job.pvs");
  return r;
}

// The prediction table of the animal term: one row per animal of the
// pedigree, each under its identity with its own mu + a.
TEST(PedigreeLabelsE2E, PredictionsSitOnTheirAnimalsRows) {
  for (const bool numeric : {false, true}) {
    SCOPED_TRACE(numeric ? "numeric identities" : "alphanumeric identities");
    const LabelRun r = run_job(numeric);
    ASSERT_EQ(r.exit_status, 0) << r.report;
    const std::vector<PvsRow> rows = pvs_table(r.pvs, 1);
    EXPECT_EQ(rows.size(), std::size(kAnimals)) << r.pvs;
    std::map<std::string, PvsRow> predicted;
    for (const PvsRow& row : rows) predicted[row.labels] = row;
    for (const Animal& a : kAnimals) {
      const std::string id = identity(a.id, numeric);
      SCOPED_TRACE(id);
      const auto row = predicted.find(id);
      ASSERT_NE(row, predicted.end()) << r.pvs;
      // The table prints 4 decimals.
      EXPECT_NEAR(row->second.value, a.predicted, 6e-5);
      EXPECT_NEAR(row->second.se, a.pv_se, 6e-5);
    }
  }
}

// The solution file: one row per animal of the pedigree (the six with
// own lines and the three met only as parents), each under its identity
// with its own breeding value.
TEST(PedigreeLabelsE2E, BreedingValuesSitOnTheirAnimalsRows) {
  for (const bool numeric : {false, true}) {
    SCOPED_TRACE(numeric ? "numeric identities" : "alphanumeric identities");
    const LabelRun r = run_job(numeric);
    ASSERT_EQ(r.exit_status, 0) << r.report;
    std::vector<std::string> levels;
    for (const SlnCsvLine& line : sln_csv_lines(r.sln))
      if (line.term == "nrm(animal)") levels.push_back(line.level);
    EXPECT_EQ(levels.size(), std::size(kAnimals)) << r.sln;
    const auto effects = sln_csv_effects(r.sln);
    for (const Animal& a : kAnimals) {
      const std::string id = identity(a.id, numeric);
      SCOPED_TRACE(id);
      const auto found = effects.find("nrm(animal)." + id);
      ASSERT_NE(found, effects.end()) << r.sln;
      // Printed with 6 significant digits; the iterations stop with gamma
      // a few 1e-6 (relative) from the optimum, which moves the figures
      // by less than that.
      EXPECT_NEAR(found->second.first, a.value, 2e-5 * std::abs(a.value) + 1e-6);
      EXPECT_NEAR(found->second.second, a.se, 2e-5 * a.se);
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
