// Jobs with a pedigree line: an animal model fitted through the inverse
// relationship matrix of a pedigree that has to be sorted first, and
// pedigrees whose faults end the run with their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct JobRun {
  ProgramRun run;
  std::string report, rsv, xml;
};

JobRun run_job(const std::string& tag, const std::string& pedigree, const std::string& qualifiers,
               const std::string& data_qualifiers = "!SKIP 1") {
  TempFolder folder(tag);
  std::ofstream(folder.path() / "ped.txt") << pedigree;
  std::ofstream(folder.path() / "data.txt")
      << "animal y\ns1 10.2\nd2 9.1\nd3 9.8\nk7 11.0\nk7 10.6\nk8 10.1\nk9 9.4\nk10 11.8\nk11 10.9\nk12 12.3\n"
         "k12 11.7\nk9 9.9\nd2 9.5\n";
  std::ofstream(folder.path() / "job.os") << "Animal model\n animal !P\n y\nped.txt " << qualifiers << "\ndata.txt "
                                          << data_qualifiers << "\ny ~ mu !r nrm(animal)\nresidual units\n";
  JobRun j;
  j.run = run_ostrel({"-X", "job.os"}, folder.path());
  j.report = read_file(folder.path() / "job.osr");
  j.rsv = read_file(folder.path() / "job.rsv");
  j.xml = read_file(folder.path() / "job.xml");
  return j;
}

// k12's line comes before those of its parents, so the pedigree is read
// through the sort; k12 (k10 x k9) and k11 (s1 x his daughter k8) are
// inbred.
constexpr const char* kPedigree =
    "k12 k10 k9\nk7 s1 d2\ns1 0 0\nd2 0 0\nk8 s1 d2\nd3 0 0\nk9 s1 d3\nk10 k7 d3\nk11 s1 k8\n";

// Reference: a dense REML in numpy (/usr/bin/python3): A by the tabular
// method over the nine animals, V = s2a Z A Z' + s2e I, X = 1; the REML
// log-likelihood profiled over s2e, -(1/2)[(N - p) log s2e + log|H| +
// log|X'H^-1 X| + (N - p)] with H = gamma Z A Z' + I and s2e = y'Py / (N -
// p), maximised by Newton steps on central differences in log gamma until
// the gradient is below 1e-9: gamma = s2a / s2e = 13.270559992671062,
// s2e = 0.10747312920638985, logL = -3.3497811666303154 (without the
// constant -(nu/2) log 2 pi, as the program reports it).
TEST(PedigreeE2E, AnimalModelMatchesTheDenseReml) {
  const JobRun j = run_job("ped-fit", kPedigree, "!SORT !ALPHA");
  ASSERT_EQ(j.run.exit_status, 0) << j.report;
  EXPECT_TRUE(has(j.report, " Notice: Sorted pedigree written to: ped.txt.SRT")) << j.report;
  EXPECT_TRUE(has(j.report, " PEDIGREE [ped.txt.SRT ] has        9 identities,")) << j.report;
  EXPECT_TRUE(has(j.report, "LogL Converged")) << j.report;
  const std::vector<double> gamma = rsv_values(j.rsv);
  ASSERT_GE(gamma.size(), 3u) << j.rsv;
  // The iterations stop once the log-likelihood changes by less than
  // 0.002 x iteration and the parameters by less than 2%; on this flat
  // likelihood (logL at gamma x (1 +- 1e-4) lower by about 1e-9) the last
  // step leaves gamma 1.7e-5 from the maximum, so the ratio is held to
  // 5e-5 relative.
  EXPECT_NEAR(gamma[2], 13.270559992671062, 5e-5 * 13.270559992671062) << j.rsv;
  // S2 of the last iteration line: the denominator-df method chosen for
  // this small model (algebraic derivatives) takes a final iteration at
  // the converged gamma, where the dense calculation gives s2e =
  // 0.10747312920638985; printed with 5 significant digits.
  const auto at = j.report.rfind(" S2=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::strtod(j.report.c_str() + at + 4, nullptr), 0.10747312920638985, 5e-5 * 0.10747312920638985)
      << j.report;
  const auto l = j.xml.rfind("<REML_LogL>");
  ASSERT_NE(l, std::string::npos) << j.xml;
  EXPECT_NEAR(std::strtod(j.xml.c_str() + l + 11, nullptr), -3.3497811666303154, 1e-4) << j.xml;
}

// The same job with the sire-group inverse ("!SAR") reaches the same fit.
TEST(PedigreeE2E, SireGroupMethodFitsTheSameAnimalModel) {
  const JobRun j = run_job("ped-sar", kPedigree, "!SORT !ALPHA !SAR");
  ASSERT_EQ(j.run.exit_status, 0) << j.report;
  EXPECT_TRUE(has(j.report, "SARGOLZAEI, IWAISAKI & COLLEAU (2005)")) << j.report;
  const std::vector<double> gamma = rsv_values(j.rsv);
  ASSERT_GE(gamma.size(), 3u) << j.rsv;
  // The dense REML figure of AnimalModelMatchesTheDenseReml, same stop.
  EXPECT_NEAR(gamma[2], 13.270559992671062, 5e-5 * 13.270559992671062) << j.rsv;
}

// Genetic groups G1 and G2 take the place of the unknown parents of s1,
// d2 and d3 and are random with "!GRV 2" (group precision 1/2).
constexpr const char* kGroupPedigree =
    "G1 0 0\nG2 0 0\ns1 G1 G2\nd2 G1 G1\nd3 G2 G2\nk7 s1 d2\nk8 s1 d2\nk9 s1 d3\nk10 k7 d3\nk11 s1 k8\n"
    "k12 k10 k9\n";

// Reference: a dense REML in numpy (/usr/bin/python3) as above, with the
// animal levels G1, G2, s1, ..., k12 and V = s2a Z K Z' + s2e I, K the
// inverse of the group-augmented inverse built densely: A by the tabular
// method over the nine animals (groups as unknown parents), Q the group
// proportions (q_i = (q_s + q_d)/2, a group's own row a unit vector) and
// K^-1 = [[Q'A^-1 Q + 0.5 I, -Q'A^-1], [-A^-1 Q, A^-1]].  Newton steps on
// central differences in log gamma to a gradient below 1e-9 give gamma =
// 12.95332627642738, s2e = 0.10843638950107187 and logL =
// -3.8501382160321693 (without the constant -(nu/2) log 2 pi).
TEST(PedigreeE2E, RandomGeneticGroupsMatchTheDenseReml) {
  const JobRun j = run_job("ped-groups", kGroupPedigree, "!ALPHA !GROUPS 2 !GRV 2", "!SKIP 1 !EXT 4");
  ASSERT_EQ(j.run.exit_status, 0) << j.report;
  EXPECT_TRUE(has(j.report, " PEDIGREE [ped.txt ] has       11 identities,")) << j.report;
  EXPECT_TRUE(has(j.report, "LogL Converged")) << j.report;
  const std::vector<double> gamma = rsv_values(j.rsv);
  ASSERT_GE(gamma.size(), 3u) << j.rsv;
  EXPECT_NEAR(gamma[2], 12.95332627642738, 1e-5 * 12.95332627642738) << j.rsv;
  const auto l = j.xml.rfind("<REML_LogL>");
  ASSERT_NE(l, std::string::npos) << j.xml;
  EXPECT_NEAR(std::strtod(j.xml.c_str() + l + 11, nullptr), -3.8501382160321693, 1e-4) << j.xml;
}

struct PedigreeFault {
  const char* name;
  const char* pedigree;
  const char* qualifiers;
  const char* text;
};

class PedigreeFaultsE2E : public ::testing::TestWithParam<PedigreeFault> {};

// Each fault ends the run through the failure closing (exit status 1),
// with its text in the report.
TEST_P(PedigreeFaultsE2E, EndTheRunWithTheirText) {
  const PedigreeFault& c = GetParam();
  const JobRun j = run_job(std::string("ped-") + c.name, c.pedigree, c.qualifiers);
  EXPECT_EQ(j.run.exit_status, 1) << j.report;
  EXPECT_TRUE(has(j.report, c.text)) << j.report;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PedigreeFaultsE2E,
    ::testing::Values(PedigreeFault{"unsorted", kPedigree, "!ALPHA",
                                    "previously appeared (as a parent?) without parentage information"},
                      PedigreeFault{"cycle", "s1 k7 0\nk7 s1 d2\nd2 0 0\n", "!SORT !ALPHA",
                                    " Apparent error in pedigree relationships demonstrated"},
                      PedigreeFault{"conflict", "s1 0 0\nd2 0 0\nk7 s1 d2\nk7 d2 s1\n", "!ALPHA",
                                    "previously appeared with conflicting parentage information"},
                      PedigreeFault{"own_parent", "s1 0 0\nd2 0 0\nk7 s1 d2\nk7 s1 k7\n", "!SORT !ALPHA",
                                    "An individual cannot be its own parent."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::e2e
