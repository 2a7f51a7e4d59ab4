// The algebraic Kenward-Roger route ("!DDF") on models whose variance has
// known parts or tied parameters: known weights with a structured
// residual, a relationship matrix from a pedigree, a
// G-inverse file, the user's OWN program, factor-analytic (FA, FACV and
// XFA), Cholesky and antedependence forms of an environment covariance,
// an unstructured one over an interaction whose factors are not in the
// model, two variance ratios tied equal, and variances modelled by a VCM
// line.  Each run must take the algebraic route ("using
// algebraic derivatives") and give the DenDF, lambda and the incremental
// F of a dense Kenward-Roger computation.
//
// Reference: tests/e2e/refs/known_structure_kr.py (run from the source
// root with /usr/bin/python3), the model built densely from its data at
// the parameters the run's ".msv" file lists (8 digits), W the inverse of
// the expected information as pbkrtest's vcovAdj takes it; for the
// unstructured forms (CHOL, ANTE, US over env.variety) at the dense REML
// optimum of tests/e2e/refs/met_reml.py, which the fits reach to about
// 1e-6.  The DenDF do not depend on the parametrisation of the same
// variance family, so FA1 and FACV1 share their figures, and CHOL and ANTE
// those of the unstructured matrix; XFA1 (the same family) has its own,
// as its fit ends about 1e-4 away in the specific variances.  The listed parameters differ from the final
// iteration's by about 1e-8: 1e-4 relative on DenDF and F.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/kenward_roger_tables.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

struct KnownCase {
  std::string label;
  fs::path source;                 // folder of the data files
  std::vector<std::string> files;  // copied beside the job
  std::string job;                 // the job's text
  bool with_f;                     // F in its own columns of the table
  std::vector<TermWant> terms;
  std::string program;  // the user's OWN program's name beside the job (none: "")
};

fs::path example(const std::string& folder) { return fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / folder; }

// The text of examples/<folder>/<name>.os with `from` replaced by `to`.
std::string example_job(const std::string& folder, const std::string& name, const std::string& from,
                        const std::string& to) {
  std::string job = read_file(example(folder) / (name + ".os"));
  const auto at = job.find(from);
  if (at != std::string::npos) job.replace(at, from.size(), to);
  return job;
}

ExampleRun run_case(const KnownCase& c) {
  TempFolder folder("krknown");
  for (const std::string& f : c.files) fs::copy_file(c.source / f, folder.path() / f);
  if (!c.program.empty()) fs::copy(OSTREL_OWN_HELPER, folder.path() / c.program);
  write_file(folder.path() / "job.os", c.job);
  ExampleRun r;
  r.exit_status = run_ostrel({"job.os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / "job.osr");
  r.aov = read_file(folder.path() / "job.aov");
  return r;
}

// The met_fa data with an XFA1 matrix over the environments, and the
// denominator df qualifier `ddf`.
std::string xfa1_job(const std::string& ddf) {
  return "Multi-environment trial: variety effects by environment with an XFA1 covariance\n"
         " yield\n env !A 4\n variety !A 36\n"
         "metfa.csv !SKIP 1 !MAXIT 40 !EXT 9 " +
         ddf +
         "\n"
         "yield ~ mu env !r xfa(env,1).variety\n"
         "1 1 1\n0 0 IDEN\nxfa(env,1).variety 2\n5 0 XFA1 1 1 1 1 1.5 1.5 1.5 1.5\n36 0 IDEN\n";
}

// The examples/vcm job `name` with "!DDF" (and `extra`) added.
std::string vcm_job(const std::string& name, const std::string& extra = "") {
  return example_job("vcm", name, "!EXT 4", "!EXT 4 !DDF" + extra);
}

// The met_fa jobs with the FACV1 line replaced by `structure`.
std::string met_job(const std::string& structure) {
  std::string job = example_job("met_fa", "metfa_facv", "!EXT 9", "!EXT 9 !DDF");
  const std::string facv = "4 0 FACV1 1 1 1 1 1 1 1 1";
  const auto at = job.find(facv);
  if (at != std::string::npos) job.replace(at, facv.size(), structure);
  return job;
}

TEST(KenwardRogerE2EKnown, AlgebraicRouteCoversKnownAndTiedStructures) {
  const std::vector<TermWant> met_fa = {{"mu", 16415.4698, 1.0, 38.65940624},
                                        {"env", 838.637323, 0.960219535, 42.37014086}};
  const std::vector<TermWant> met_us = {{"mu", 16781.49022, 1.0, 34.33112865},
                                        {"env", 938.6099932, 0.9420223346, 32.47715528}};
  const std::vector<KnownCase> cases = {
      // Plate and sample ratios tied equal: one parameter carries both.
      {"tied",
       example("penicillin"),
       {"penicillin.csv"},
       example_job("penicillin", "penicillin_tied", "!SKIP 1", "!SKIP 1 !DDF"),
       true,
       {{"mu", 1961.853553, 1.0, 26.6077088}},
       ""},
      {"pedigree",
       example("animal"),
       {"animal.csv", "animal_ped.txt"},
       example_job("animal", "animal", "!EXT 4", "!EXT 4 !DDF"),
       true,
       {{"mu", 2157.760409, 1.0, 21.28475062}, {"sex", 20.88282851, 1.0, 237.2301416}},
       ""},
      // An F above 10^4 (here and in the met models) keeps a blank
      // between its column and NumDF's (before, the two ran together).
      {"g_inverse_file",
       fs::path(OSTREL_TEST_DATA) / "gblup",
       {"gblup.giv", "data.txt"},
       "GBLUP\n id !I 80\n y\ngblup.giv\ndata.txt !SKIP 1 !EXT 4 !DDF\ny ~ mu !r giv(id,1)\nresidual units\n",
       true,
       {{"mu", 13384.39528, 1.0, 91.84164919}},
       ""},
      {"own",
       example("own_ar1"),
       {"sleepstudy.csv"},
       example_job("own_ar1", "own_ar1", "!EXT 3", "!EXT 3 !DDF"),
       true,
       {{"mu", 1366.385047, 1.0, 6.233556657}, {"Days", 169.4033175, 1.0, 161.0000291}},
       "own_ar1"},
      {"facv1", example("met_fa"), {"metfa.csv"}, met_job("4 0 FACV1 1 1 1 1 1 1 1 1"), true, met_fa, ""},
      {"fa1", example("met_fa"), {"metfa.csv"}, met_job("4 0 FA1 0.5 0.5 0.5 0.5 2 2 2 2"), true, met_fa, ""},
      {"chol", example("met_fa"), {"metfa.csv"}, met_job("4 0 CHOL 4 2 4 2 2 4 2 2 2 4"), true, met_us, ""},
      {"ante3", example("met_fa"), {"metfa.csv"}, met_job("4 0 ANTE3 4 2 4 2 2 4 2 2 2 4"), true, met_us, ""},
      // The factors env and variety of env.variety hold empty equations
      // (before, they sent the model to the numerical route).
      {"us_interaction",
       example("met_fa"),
       {"metfa.csv"},
       example_job("met_fa", "metfa_evus", "!EXT 9", "!EXT 9 !DDF"),
       true,
       met_us,
       ""},
      // The loadings and specific variances of the XFA form (before, the
      // numerical route; the factor levels hold no data).
      {"xfa1",
       example("met_fa"),
       {"metfa.csv"},
       xfa1_job("!DDF"),
       true,
       {{"mu", 16416.0505, 1.0, 38.65936897}, {"env", 838.6324904, 0.9602194875, 42.37009763}},
       ""},
      // The VCM parameters carry the derivatives of the variances they
      // model (before, the numerical route).
      {"vcm_sum",
       example("vcm"),
       {"vcm.csv", "sum.txt"},
       vcm_job("vcm_sum"),
       true,
       {{"mu", 266.4664794, 1.0, 31.45771183}},
       ""},
      {"vcm_ratio",
       example("vcm"),
       {"vcm.csv", "ratio.txt"},
       vcm_job("vcm_ratio"),
       true,
       {{"mu", 208.6371801, 1.0, 22.43689391}},
       ""},
  };
  for (const KnownCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ExampleRun r = run_case(c);
    expect_algebraic_table(r, c.terms, c.with_f);
  }
}

// Known weights with a structured residual: examples/field_ar with the
// weights w = 1 + ((row + col) mod 3) / 2 added to its data, so that
// R = s2 W^-1/2 (ar1(row) x ar1(col)) W^-1/2.  The weights enter the fit
// (before, they were left out: the fit was the unweighted one, rho 0.3458
// and 0.3241, LogL -144.433) and its denominator df.  Reference:
// field_ar_weighted of tests/e2e/refs/known_structure_kr.py: the REML
// optimum by Nelder-Mead, rho_row 0.31438839, rho_col 0.29394187, LogL
// -147.684961 (without -(nu/2) ln(2 pi), as the program prints it), and
// at the run's ".msv" values 0.31438830 and 0.29394173 the Kenward-Roger
// figures below.  The optimum is flat to 1e-7 in the correlations: 1e-6.
TEST(KenwardRogerE2EKnown, WeightsWithAStructuredResidualEnterFitAndDenDf) {
  TempFolder folder("krweights");
  const std::vector<std::string> lines = lines_of(read_file(example("field_ar") / "field_ar.csv"));
  std::string data = lines.at(0) + ",w\n";
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (lines[k].empty()) continue;
    std::istringstream in(lines[k]);
    int row = 0, col = 0;
    char comma = 0;
    in >> row >> comma >> col;
    data += lines[k] + "," + std::to_string(1.0 + ((row + col) % 3) / 2.0) + "\n";
  }
  write_file(folder.path() / "field_ar.csv", data);
  std::string job = read_file(example("field_ar") / "field_ar.os");
  job.replace(job.find(" yield\n"), 7, " yield\n w\n");
  job.replace(job.find("!EXTRA 4"), 8, "!EXTRA 4 !DDF");
  job.replace(job.find("yield ~"), 7, "yield !WT w ~");
  write_file(folder.path() / "job.os", job);
  ExampleRun r;
  r.exit_status = run_ostrel({"-X", "job.os"}, folder.path()).exit_status;  // -X: the XML report
  r.report = read_file(folder.path() / "job.osr");
  r.aov = read_file(folder.path() / "job.aov");
  const std::vector<double> gamma = rsv_values(read_file(folder.path() / "job.rsv"));
  ASSERT_GE(gamma.size(), 6u) << r.report;
  EXPECT_NEAR(gamma[4], 0.31438839, 1e-6) << r.report;
  EXPECT_NEAR(gamma[5], 0.29394187, 1e-6) << r.report;
  EXPECT_NEAR(last_logl(read_file(folder.path() / "job.xml")), -147.684961, 1e-4) << r.report;
  expect_algebraic_table(r, {{"mu", 4066.328203, 1.0, 20.87838774}, {"trt", 13.99340721, 0.9990030426, 79.93021456}},
                         true);
}

// The numerical route ("!DDF 1") on the tied, pedigree and OWN models:
// every evaluation at a perturbed parameter moves the members of a tie
// with their leader and has the user's program form the OWN structure at
// the perturbed values.  Reference: known_structure_kr.py --average (run
// from the source root with /usr/bin/python3): the same dense
// computation, but with W the inverse of the average information, as
// this route weights, at the parameters of the "!DDF 1" runs.  Those
// weights and the F statistics come from the fit's last iteration, the
// derivatives from the final parameters (".msv"): the tied fit's last
// iteration ran at 4.241 and ended at 4.2464710, so its DenDF takes W at
// 4.241 and its F is the F there; the pedigree and OWN fits end settled.
// Forward differences with a relative step of 1e-4: 1e-3 relative on
// DenDF.  The OWN exchange writes the parameters to the user's program
// in D14.7 fields, 7 digits, so the step that program sees is not the one
// divided by (rho -0.12361898 goes out as -0.1236190 and its perturbed
// value as -0.1236313): dense forward differences of the rounded values
// put the derivatives 0.5 % (rho) and 0.2 % (variance) off, which moves
// the mean's DenDF by 1 %: 2 % there.  F does not depend on the
// derivatives: 1e-4 relative.  (Before, the members of the tie stayed
// put, giving the mean of the tied model DenDF 41.6, and the OWN
// structure was not formed again, giving 161 for the mean of the OWN
// model.)
TEST(KenwardRogerE2EKnown, NumericalRouteMovesTiesAndFormsOwnStructuresAgain) {
  struct NumericalCase {
    KnownCase run;
    double tolerance;  // relative, on DenDF
  };
  const std::vector<NumericalCase> cases = {
      {{"tied",
        example("penicillin"),
        {"penicillin.csv"},
        example_job("penicillin", "penicillin_tied", "!SKIP 1", "!SKIP 1 !DDF 1"),
        true,
        {{"mu", 1963.862402, 1.0, 26.95914349}},
        ""},
       1e-3},
      {{"pedigree",
        example("animal"),
        {"animal.csv", "animal_ped.txt"},
        example_job("animal", "animal", "!EXT 4", "!EXT 4 !DDF 1"),
        true,
        {{"mu", 2157.760409, 1.0, 26.24446363}, {"sex", 20.88282851, 1.0, 237.3895152}},
        ""},
       1e-3},
      {{"own",
        example("own_ar1"),
        {"sleepstudy.csv"},
        example_job("own_ar1", "own_ar1", "!EXT 3", "!EXT 3 !DDF 1"),
        true,
        {{"mu", 1366.385047, 1.0, 6.063195655}, {"Days", 169.4033175, 1.0, 161.0018896}},
        "own_ar1"},
       2e-2},
      // The perturbed evaluations form the XFA matrix at the values given
      // (before, the formation averaged them with the last iteration's,
      // halving the perturbation: DenDF 70.4 and 75.8).
      {{"xfa1",
        example("met_fa"),
        {"metfa.csv"},
        xfa1_job("!DDF 1"),
        true,
        {{"mu", 16416.0505, 1.0, 34.98264526}, {"env", 838.6324904, 0.9599276302, 41.88666253}},
        ""},
       1e-3},
      // Every parameter the VCM line models takes a slot, the place left
      // empty (C) too (before, that one was skipped: DenDF 60.9 and 24.5).
      {{"vcm_sum",
        example("vcm"),
        {"vcm.csv", "sum.txt"},
        vcm_job("vcm_sum", " 1"),
        true,
        {{"mu", 266.4664794, 1.0, 31.41307849}},
        ""},
       1e-3},
      {{"vcm_ratio",
        example("vcm"),
        {"vcm.csv", "ratio.txt"},
        vcm_job("vcm_ratio", " 1"),
        true,
        {{"mu", 208.6371801, 1.0, 22.40827597}},
        ""},
       1e-3},
  };
  for (const NumericalCase& c : cases) {
    SCOPED_TRACE(c.run.label);
    const ExampleRun r = run_case(c.run);
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_NE(r.report.find("using numerical derivatives"), std::string::npos) << r.report;
    const std::vector<TableRow> rows = incremental_table(r.aov);
    ASSERT_EQ(rows.size(), c.run.terms.size()) << r.aov;
    for (const TermWant& w : c.run.terms) {
      const TableRow* row = find_row(rows, w.name);
      ASSERT_NE(row, nullptr) << w.name << "\n" << r.aov;
      EXPECT_NEAR(row->dendf, w.dendf, c.tolerance * w.dendf) << w.name;
      EXPECT_NEAR(row->lambda, w.lambda, 1e-4) << w.name;
      EXPECT_NEAR(row->f, w.f, 1e-4 * w.f) << w.name;
    }
  }
}

// The OWN program failing in one evaluation at a perturbed parameter: the
// run still finishes (exit status 0, its fit and F statistics as before),
// and the denominator df, which would come from a derivative of nothing,
// are not available: the notice, and "NA" in the DenDF column of the Wald
// table.  The program is wrapped in a script that counts its calls; a
// first run counts them, the second fails the last but one, which is the
// evaluation of the last perturbed parameter (the last call evaluates the
// fitted parameters).
TEST(KenwardRogerE2EKnown, FailedPerturbedEvaluationLeavesDenDfNotAvailable) {
  const std::string wrapper =
      "#!/bin/sh\n"
      "n=$(( $(cat calls 2>/dev/null || echo 0) + 1 ))\n"
      "echo $n > calls\n"
      "if [ -f fail_at ] && [ \"$n\" -eq \"$(cat fail_at)\" ]; then exit 3; fi\n"
      "exec ./own_ar1_fitted \"$@\"\n";
  const std::string job = example_job("own_ar1", "own_ar1", "!EXT 3", "!EXT 3 !DDF 1");
  const auto run_in = [&](const fs::path& folder) {
    fs::copy_file(example("own_ar1") / "sleepstudy.csv", folder / "sleepstudy.csv");
    fs::copy(OSTREL_OWN_HELPER, folder / "own_ar1_fitted");
    write_file(folder / "own_ar1", wrapper);
    fs::permissions(folder / "own_ar1", fs::perms::owner_all);
    write_file(folder / "job.os", job);
    ExampleRun r;
    r.exit_status = run_ostrel({"job.os"}, folder).exit_status;
    r.report = read_file(folder / "job.osr");
    return r;
  };
  TempFolder counting("krownfail");
  const ExampleRun whole = run_in(counting.path());
  ASSERT_EQ(whole.exit_status, 0) << whole.report;
  const int calls = std::stoi(read_file(counting.path() / "calls"));
  ASSERT_GE(calls, 4);  // the fit's, two perturbed parameters, the fitted ones

  TempFolder failing("krownfail");
  write_file(failing.path() / "fail_at", std::to_string(calls - 1) + "\n");
  const ExampleRun r = run_in(failing.path());
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_NE(r.report.find("Notice: DenDF not calculated: the model failed at perturbed parameters"), std::string::npos)
      << r.report;
  // The rows of the Wald table: the DenDF column says NA, the F is there.
  const auto table = r.report.find("Wald F statistics");
  ASSERT_NE(table, std::string::npos) << r.report;
  for (const std::string term : {"mu", "Days"}) {
    const std::vector<std::string> lines = lines_of(r.report.substr(table));
    bool found = false;
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::string number, name, numdf, dendf;
      if (!(in >> number >> name >> numdf >> dendf) || name != term) continue;
      found = true;
      EXPECT_EQ(dendf, "NA") << line;
      double f = 0.0;
      EXPECT_TRUE(in >> f) << line;
      EXPECT_GT(f, 0.0) << line;
      break;
    }
    EXPECT_TRUE(found) << term << "\n" << r.report;
  }
  EXPECT_EQ(r.report.find(" READING OWN structures"), std::string::npos) << r.report;
}

}  // namespace
}  // namespace ostrel::e2e
