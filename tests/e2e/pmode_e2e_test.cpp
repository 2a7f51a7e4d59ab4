// Functions of variance components: "-P" runs on the report and ".vvp"
// file of example fits, and a DAROVADO section at the end of a job.
//
// Reference figures: tests/e2e/refs/pmode_reference.py (numpy, delta
// method from the Sigma column of the report and the ".vvp" matrix of each
// fit) and pmode_reference.R (car::deltaMethod on the same numbers); both
// agree to the printed digits.  The ".pvc" prints ratios and correlations
// in F10.4, so they are compared as printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// A temporary copy of an example folder with its fit already run.
struct FittedExample {
  TempFolder folder;
  int fit_status = -1;
  FittedExample(const std::string& example, const std::string& job) : folder("pmode-" + job) {
    const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / example;
    for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder.path() / e.path().filename());
    fit_status = run_ostrel({job + ".os"}, folder.path()).exit_status;
  }
  fs::path at(const std::string& name) const { return folder.path() / name; }
};

// The ".pvc" file without its "created" stamp line.
std::string without_stamp(const std::string& pvc) {
  std::string out;
  for (const std::string& line : lines_of(pvc))
    out += line.find(" created ") == std::string::npos ? line + "\n" : "<stamp>\n";
  return out;
}

TEST(PmodeE2eTest, HeritabilityOfTheAnimalModelFromAPinFile) {
  FittedExample x("animal", "animal");
  ASSERT_EQ(x.fit_status, 0);
  write_file(x.at("animal.pin"), "P phen nrm(animal) Residual\nH h2 nrm(animal) phen\nS sd 1:2\n");
  const ProgramRun run = run_ostrel({"-P", "animal"}, x.folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  // The layout is the behaviour here: the title, the stamp, the heading of
  // the results, the component table (I4, 1X, A48, 2G16.6), then one line
  // per function.  numpy: phen = 7.87194, se 0.799492; h2 = 0.364384, se
  // 0.109820; sqrt(2.86841) = 1.69364, se sqrt(1.04905)/(2 * 1.69364).
  const std::string golden =
      "Ostrel 4.1  [28 Dec 2014]   Animal model: a generated pedig\n"
      "<stamp>\n"
      "\n"
      "          - - - Results from analysis of Animal model: a generated pedigree \n"
      "\n"
      "   1 nrm(animal)                             V  280       2.86841         1.02443    \n"
      "   2 Residual                                V  240       5.00353        0.791698    \n"
      "   3 phen  1                   7.8719       0.79949    \n"
      "     h2           = nrm(anim   1/phen  1    3=          0.3644    0.1098\n"
      "   4 sd           = SQRT(nrm(animal)   1) =           1.6936    0.3024\n"
      "   5 sd           = SQRT(Residual   2) =           2.2369    0.1770\n"
      " Notice: The parameter estimates are followed by\n"
      "          their approximate standard errors.\n";
  EXPECT_EQ(without_stamp(read_file(x.at("animal.pvc"))), golden);
  EXPECT_NE(read_file(x.at("animal.pvc")).find("          animal.pvc created "), std::string::npos);
}

TEST(PmodeE2eTest, GeneticCorrelationOfTwoTraits) {
  FittedExample x("twotraits", "twotraits");
  ASSERT_EQ(x.fit_status, 0);
  // The whole term (a packed 2x2 block) and its elements by subscript give
  // the same correlation; numpy 0.319685, se 0.342969.  The residual
  // correlation: 0.461359, se 0.177106.
  write_file(x.at("twotraits.pin"),
             "R rg Trait.group\n"
             "R rg2 Trait.group[1] Trait.group[2] Trait.group[3]\n"
             "R re Residual[1] Residual[2] Residual[3]\n");
  const ProgramRun run = run_ostrel({"-P", "twotraits.pin"}, x.folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvc = read_file(x.at("twotraits.pvc"));
  EXPECT_NE(pvc.find("     rg      2  1 = Trait  5/SQR[Trait  4*Trait  6]=    0.3197    0.3430"), std::string::npos)
      << pvc;
  EXPECT_NE(pvc.find("     rg2          = Trait.gr/SQR[Trait.gr*Trait.gr]=    0.3197    0.3430"), std::string::npos)
      << pvc;
  EXPECT_NE(pvc.find("     re           = Residual/SQR[Residual*Residual]=    0.4614    0.1771"), std::string::npos)
      << pvc;
}

TEST(PmodeE2eTest, DarovadoSectionOfTheDyestuffJob) {
  FittedExample x("dyestuff", "dyestuff");
  std::string job = read_file(x.at("dyestuff.os"));
  write_file(x.at("icc.os"), job + "\nVPREDICT !DEFINE\nP tot Batch Residual\nH icc Batch tot\n\n");
  const ProgramRun run = run_ostrel({"icc.os"}, x.folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  // The balanced one-way closed forms (a = 6 batches of n = 5) at the REML
  // estimates 1764.05 and 2451.25: Var(s2b) 2.05278e6, Cov -100144,
  // Var(s2e) 500719 (pmode_reference.py).
  const std::string vvp = read_file(x.at("icc.vvp"));
  EXPECT_NE(vvp.find("  0.205278E+07"), std::string::npos) << vvp;
  EXPECT_NE(vvp.find("  -100144.       500719.    "), std::string::npos) << vvp;
  // numpy and car::deltaMethod: icc 0.418487, se 0.216205.
  const std::string pvc = read_file(x.at("icc.pvc"));
  EXPECT_NE(pvc.find("   3 tot  1                    4215.3        1534.0    "), std::string::npos) << pvc;
  EXPECT_NE(pvc.find("     icc          = Batch      1/tot  1     3=          0.4185    0.2162"), std::string::npos)
      << pvc;
}

TEST(PmodeE2eTest, CoruhMatrixOfTheVarietyTrial) {
  FittedExample x("met", "met_coruh");
  ASSERT_EQ(x.fit_status, 0);
  write_file(x.at("met_coruh.pin"), "V cov ev\n");
  const ProgramRun run = run_ostrel({"-P", "met_coruh"}, x.folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvc = read_file(x.at("met_coruh.pvc"));
  // The 4x4 covariance matrix in packed rows; numpy (pmode_reference.py):
  // (2,1) 2.27692 se 0.845241, (3,1) 1.12096 se 0.455088, (4,2) 2.71819 se
  // 0.980620, (4,4) 2.60483 se 0.959268.
  for (const char* line : {"   8 cov                       2.2769       0.84524    ",
                           "  10 cov                       1.1210       0.45509    ",
                           "  14 cov                       2.7182       0.98062    ",
                           "  16 cov                       2.6048       0.95927    "})
    EXPECT_NE(pvc.find(line), std::string::npos) << line << "\n" << pvc;
  EXPECT_EQ(count_of(pvc, " cov    "), 10u) << pvc;
}

TEST(PmodeE2eTest, ComponentNamesFromTheHeadingsOfAHandWrittenReport) {
  TempFolder folder("pmode-names");
  // Columns as the report writes them (1X, A34, 2G14.6, F7.2, I4, 1X, A).
  write_file(folder.path() / "h.osr",
             " A hand-written report\n"
             "\n"
             " Model_Term                             Gamma         Sigma   Sigma/SE   % C\n"
             " ab.cd(ef)gh                     10 effects\n"
             " ef                       US_V 1  1             1             2   2.00   0 P\n"
             " Trait.Site                      10 effects\n"
             " Site                     US_V 1  1             1             3   0.00   0 P\n"
             " Residual                SCA_V  240             1             5   4.00   0 P\n"
             "\n");
  write_file(folder.path() / "h.vvp", " Variance of Variance components     3\n 1.0\n 0.5 2.0\n 0.1 0.2 3.0\n");
  write_file(folder.path() / "h.pin", "H r ef Residual\nP s Site Residual\n");
  const ProgramRun run = run_ostrel({"-P", "h"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvc = read_file(folder.path() / "h.pvc");
  // Under ab.cd(ef)gh the component ef is ab.cd(ef)gh;cd(ef); under
  // Trait.Site the component Site keeps its own name (the heading is
  // cleared); a ratio column of 0 gives a standard error of 0.  The tag is
  // the text after the underscore.
  EXPECT_NE(pvc.find("   1 ab.cd(ef)gh;cd(ef)                      V 1  1       2.00000         1.00000    "),
            std::string::npos)
      << pvc;
  EXPECT_NE(pvc.find("   2 Site                                    V 1  1       3.00000         0.00000    "),
            std::string::npos)
      << pvc;
  EXPECT_NE(pvc.find("   3 Residual                                V  240       5.00000         1.25000    "),
            std::string::npos)
      << pvc;
  // By hand: 2/5 = 0.4, Var = 0.16 (1/4 + 3/25 - 2 * 0.1/10) = 0.0560, se
  // 0.2366; Site + Residual = 8, Var = 2 + 3 + 2 * 0.2 = 5.4, se 2.3238.
  EXPECT_NE(pvc.find("     r            = ab.cd(ef   1/Residual   3=          0.4000    0.2366"), std::string::npos)
      << pvc;
  EXPECT_NE(pvc.find("   4 s  2                      8.0000        2.3238    "), std::string::npos) << pvc;
}

TEST(PmodeE2eTest, EachCycleAppendsItsResultsReadFromTheVvpFile) {
  FittedExample x("dyestuff", "dyestuff");
  std::string job = read_file(x.at("dyestuff.os"));
  // The !CYCLE line after the title: two runs of the same model.
  job.insert(job.find('\n') + 1, "!CYCLE 1 2\n");
  write_file(x.at("cyc.os"), job + "\nVPREDICT !DEFINE\nH icc Batch Residual\n\n");
  const ProgramRun run = run_ostrel({"cyc.os"}, x.folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvc = read_file(x.at("cyc.pvc"));
  // One title block; per cycle the response and cycle line and the results
  // (the second from the table that the run copied into ".vvp").
  EXPECT_EQ(count_of(pvc, " created "), 1u) << pvc;
  EXPECT_NE(pvc.find(" - - - Yield - - - 1    "), std::string::npos) << pvc;
  EXPECT_NE(pvc.find(" - - - Yield - - - 2    "), std::string::npos) << pvc;
  // 1764.05/2451.25 = 0.7197 (by hand).
  EXPECT_EQ(count_of(pvc, "     icc          = Batch      1/Residual   2=          0.7197"), 2u) << pvc;
  EXPECT_NE(read_file(x.at("cyc.vvp")).find(" Batch                   IDV_V    6"), std::string::npos);
}

TEST(PmodeE2eTest, InputsAndOutputsAreNamedFromTheFilesOwnName) {
  FittedExample x("animal", "animal");
  ASSERT_EQ(x.fit_status, 0);
  fs::create_directories(x.at("runs.v2"));
  for (const char* f : {"animal.osr", "animal.vvp"}) fs::copy(x.at(f), x.at("runs.v2") / f);
  write_file(x.at("runs.v2/animal.pin"), "H h2 nrm(animal) Residual\n");
  ProgramRun run = run_ostrel({"-P", "runs.v2/animal"}, x.folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(read_file(x.at("runs.v2/animal.pvc")).find("0.5733    0.2718"), std::string::npos);

  // The report form: -P<report> names the report, the other word the
  // function file; the results take the report's name.
  write_file(x.at("other.pin"), "H ratio nrm(animal) Residual\n");
  run = run_ostrel({"-Panimal.osr", "other.pin"}, x.folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(read_file(x.at("animal.pvc")).find("     ratio        = nrm(anim   1/Residual   2="), std::string::npos);
  EXPECT_FALSE(fs::exists(x.at("other.pvc")));
}

TEST(PmodeE2eTest, FailuresEndWithTheFailureExitAndTheUsage) {
  FittedExample x("animal", "animal");
  ASSERT_EQ(x.fit_status, 0);
  ProgramRun run = run_ostrel({"-P", "missing"}, x.folder.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find(" Unable to open missing.pin"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" Usage   OSTREL -P <xx>[.pin] "), std::string::npos) << run.out;

  write_file(x.at("fn.pin"), "H h2 1 2\n");
  run = run_ostrel({"-Pnone.osr", "fn.pin"}, x.folder.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find(" Error: Failed to locate none.osr"), std::string::npos) << run.out;

  // A matrix of another order than the table: the message, no function.
  fs::copy(x.at("animal.osr"), x.at("f.osr"));
  write_file(x.at("f.pin"), "H h2 1 2\n");
  write_file(x.at("f.vvp"), " Variance of Variance components     3\n 1 2 3 4 5 6\n");
  run = run_ostrel({"-P", "f"}, x.folder.path());
  EXPECT_NE(run.out.find(" OSTREL found  2 variance components in the .osr file"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("     but their variance matrix is of order  3"), std::string::npos) << run.out;
  EXPECT_EQ(read_file(x.at("f.pvc")).find("h2"), std::string::npos);
}

TEST(PmodeE2eTest, PinLinesAreNeverRunAsJobLines) {
  FittedExample x("animal", "animal");
  ASSERT_EQ(x.fit_status, 0);
  write_file(x.at("other.pin"), "H never 1 2\n");
  // Shell lines, includes and substitutions are not acted on: they are
  // skipped as lines that are not functions.  Tabs and carriage returns
  // are blanks, "#" starts a comment.
  write_file(x.at("animal.pin"),
             "!CALL touch pwned\r\n"
             "INCLUDE other.pin\n"
             "H\th2 nrm(animal) Residual # the heritability\r\n");
  const ProgramRun run = run_ostrel({"-P", "animal"}, x.folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_FALSE(fs::exists(x.at("pwned")));
  const std::string pvc = read_file(x.at("animal.pvc"));
  EXPECT_EQ(pvc.find("never"), std::string::npos);
  EXPECT_EQ(count_of(pvc, " Notice: DAROVADO line format is"), 1u) << pvc;
  EXPECT_NE(pvc.find("         !CALL touch pwned"), std::string::npos) << pvc;
  EXPECT_NE(pvc.find("     h2           = nrm(anim   1/Residual   2=          0.5733    0.2718"), std::string::npos)
      << pvc;
  EXPECT_NE(run.out.find(" Skipping: INCLUDE other.pin"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ostrel::e2e
