// REML fits with distance structures: the generated field trial of
// examples/field_spatial (180 plots at irregular (x, y), six treatments)
// with an exponential, Gaussian or spherical correlation in the Euclidean
// distance between plots as the residual, without and with an
// independent plot error (units).  Values are read from the restart file
// (.rsv), S2 from the last iteration line and the REML log-likelihood
// from the XML report; the program's log-likelihood omits -(nu/2) ln(2 pi),
// nu = 180 - 6, and is compared with the reference's figure without it.
//
// Reference figures: R 4, nlme gls (REML), tests/e2e/refs/field_spatial_nlme.R,
//   gls(yield ~ trt, d, correlation = corExp(3, form = ~ x + y), method = "REML",
//       control = glsControl(tolerance = 1e-12, msTol = 1e-12)), and likewise
//   corGaus and corSpher, with nugget = TRUE for the jobs with units.
// nlme's range R is mapped to the program's parameter: exponential (ieuc)
// theta = exp(-1/R), Gaussian (igau, theta to the squared distance)
// theta = exp(-1/R^2), spherical theta = R; with a nugget c the units
// ratio is c / (1 - c) and S2 = sigma^2 (1 - c).  The script prints
//   exp nugget=0 theta 0.561021716613 (range 1.73011678609) S2 4.23965828145 LogL -199.028457581241
//   exp nugget=1 theta 0.720152073491 ratio 0.414573562891 S2 3.09082538498 LogL -197.952675927391
//   gau nugget=0 theta 0.588721636447 S2 4.12357177759 LogL -207.292861516881
//   sph nugget=0 theta 3.56947332364 S2 4.51903673679 LogL -205.400024141981
//   gau nugget=1 theta 0.93023641596 ratio 1.22761266601 S2 1.88672555043 LogL -199.147924136027
//   sph nugget=1 theta 9.65733827358 ratio 0.673847602663 S2 2.81347413124 LogL -198.020188587869
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"

namespace ostrel::e2e {
namespace {

std::vector<FitReference> spatial_fit_cases() {
  return {
      {"field_spatial", "field_spatial_ieuc", {{4, 0.561021716613}}, 4.23965828145, -199.028457581241},
      // Parameter 3 is the units ratio, 4 the residual scale (1).
      {"field_spatial",
       "field_spatial_ieuc_units",
       {{3, 0.414573562891}, {5, 0.720152073491}},
       3.09082538498,
       -197.952675927391},
      {"field_spatial", "field_spatial_igau", {{4, 0.588721636447}}, 4.12357177759, -207.292861516881},
      {"field_spatial", "field_spatial_sph", {{4, 3.56947332364}}, 4.51903673679, -205.400024141981},
      // The Matern correlation of smoothness 0.5 is exp(-d/phi): its phi is
      // the exponential's range (nlme corExp's 1.73011678609).
      {"field_spatial", "field_spatial_mat", {{4, 1.73011678609}}, 4.23965828145, -199.028457581241},
  };
}

class SpatialFitsE2E : public ::testing::TestWithParam<FitReference> {};

TEST_P(SpatialFitsE2E, ParametersAndLogLikelihoodMatchNlme) { expect_fit_matches(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Distance, SpatialFitsE2E, ::testing::ValuesIn(spatial_fit_cases()),
                         [](const auto& info) { return info.param.job; });

// With a nugget, the Gaussian and spherical fits do not reach nlme's
// maximum by average-information steps, and the reason is the data, not
// the program: the program's scores and AI matrix equal the dense ones of
// tests/e2e/refs/field_spatial_check.py to their printed digits (".sco"
// and ".aim" of a run stopped at iteration 12 against "program" at the
// values of its restart file after iteration 11), and so do its steps.
// At the maximum the plain AI iteration moves the error by I - AI^-1 H
// (H the observed information, by differences of the analytic score),
// whose eigenvalues ("optimum gau 1" and "optimum sph 1") are 0.935 for
// the Gaussian, so each step is 6.5% of the distance left and the
// convergence test (a change below 2% of its SE) is met 0.25% short of
// the range, and -1.107 for the spherical, so full steps swing away from
// the maximum into the cycle between ranges 9.62 and 9.70 (field_spatial_
// check.py "iterate" does the same).  These eigenvalues do not depend on
// the parametrisation of the range (a change of parameters is a similarity
// transform of AI^-1 H at the maximum).  A step of a range model that
// lowers the LogL is taken back and the next one shortened, which breaks
// the spherical cycle: that run converges.  The checks are those of where
// one run of each job ends: the log-likelihood within 1e-3 of the maximum,
// the parameters within 2% of nlme's.  Continued runs reach the maximum
// itself (below).
TEST(SpatialNuggetE2E, GaussianAndSphericalWithUnitsEndNearTheMaximum) {
  const std::vector<FitReference> cases = {
      {"field_spatial",
       "field_spatial_igau_units",
       {{3, 1.22761266601}, {5, 0.93023641596}},
       1.88672555043,
       -199.147924136027},
      {"field_spatial",
       "field_spatial_sph_units",
       {{3, 0.673847602663}, {5, 9.65733827358}},
       2.81347413124,
       -198.020188587869},
  };
  for (const FitReference& c : cases) {
    SCOPED_TRACE(c.job);
    const Fit f = run_example(c.folder, c.job);
    ASSERT_EQ(f.exit_status, 0) << f.report;
    const std::vector<double> gamma = rsv_values(f.rsv);
    for (const auto& [p, value] : c.parameters) {
      ASSERT_LT(static_cast<std::size_t>(p), gamma.size()) << f.rsv;
      EXPECT_NEAR(gamma[static_cast<std::size_t>(p)], value, 2e-2 * value) << "parameter " << p;
    }
    EXPECT_NEAR(last_s2(f.report), c.s2, 2e-2 * c.s2);
    EXPECT_NEAR(last_logl(f.xml), c.logl, 1e-3);
    EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
  }
}

// The same two jobs carried on to the maximum.  A run stops where its
// convergence rule says, and a job continued from its own restart file
// ("!CONTINUE") starts where the last run stopped, so a user who wants the
// maximum itself runs the job again until its values settle:
// - Gaussian: the job as it stands, continued; each continuation converges
//   at once and makes its ten extra iterations ("!EXTRA 10"), and the
//   error shrinks by the rate 0.935 per iteration (about 13 runs);
// - spherical: full steps swing away from the maximum, and the step factor
//   is below 1 only in the first iteration of a run (the driver returns it
//   to 1 once the changes are small), so the job is continued with a half
//   first step and three iterations a run ("!STEP 0.5 !MAXIT 3"; with a
//   limit below 3 the first step is a full one whatever "!STEP" says).
//   With the eigenvalues of I - AI^-1 H above (-1.107, 0.127) a half step
//   and two full steps shrink the error by 0.065 and 0.009 a run.
// Settled means no restart value (single precision, 7 digits) moves by more
// than 1e-6 of itself between two runs.  The figures are then nlme's to
// 1e-5, and so is the Gaussian range 1 / sqrt(-log theta), nlme's
// 3.71861534565 (the range is 6.9 times as sensitive as theta there).
// nlme itself is converged to about 1e-6 of the range: refits from other
// starting values (field_spatial_nlme.R, last lines) move it by at most
// 1.3e-6 relative, and Newton steps on the observed information of the
// dense likelihood (field_spatial_check.py "optimum") put the maximum
// within 5e-7 relative of its figures.
struct SettleCase {
  FitReference reference;
  std::string continued;  // the data-file line of the continuation runs
  double range = 0.0;     // nlme's Gaussian range, 0 when theta is the range
};

// The job file `text` with its data-file line (the one naming the .csv
// file) replaced by `line`.
std::string with_data_line(const std::string& text, const std::string& line) {
  std::string out;
  for (const std::string& l : lines_of(text)) out += (l.find(".csv") != std::string::npos ? line : l) + "\n";
  return out;
}

// The largest relative change between two blocks of restart values.
double largest_change(const std::vector<double>& before, const std::vector<double>& after) {
  if (before.size() != after.size()) return 1.0;
  double largest = 0.0;
  for (std::size_t k = 1; k < after.size(); ++k)
    if (after[k] != 0.0) largest = std::max(largest, std::fabs(after[k] - before[k]) / std::fabs(after[k]));
  return largest;
}

class SpatialNuggetSettled : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SpatialNuggetSettled, ContinuedRunsReachNlmesMaximum) {
  const SettleCase& c = GetParam();
  const std::string& job = c.reference.job;
  TempFolder folder("settle-" + job);
  copy_example_folder(c.reference.folder, folder.path());
  const std::string original = read_file(folder.path() / (job + ".os"));
  Fit f = run_job_in(folder.path(), job);
  ASSERT_EQ(f.exit_status, 0) << f.report;
  write_file(folder.path() / (job + ".os"), with_data_line(original, c.continued));
  constexpr int kMostRuns = 40;
  int runs = 0;
  for (double change = 1.0; change > 1e-6; ++runs) {
    ASSERT_LT(runs, kMostRuns) << "still moving by " << change << "\n" << f.rsv;
    const Fit next = run_job_in(folder.path(), job);
    ASSERT_EQ(next.exit_status, 0) << next.report;
    ASSERT_NE(next.report.find("ReStartValues taken from"), std::string::npos) << next.report;
    change = largest_change(rsv_values(f.rsv), rsv_values(next.rsv));
    f = next;
  }
  EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  for (const auto& [p, value] : c.reference.parameters) {
    ASSERT_LT(static_cast<std::size_t>(p), gamma.size()) << f.rsv;
    EXPECT_NEAR(gamma[static_cast<std::size_t>(p)], value, 1e-5 * value) << "parameter " << p << " after " << runs;
  }
  if (c.range > 0.0) {
    const double theta = gamma[static_cast<std::size_t>(c.reference.parameters.back().first)];
    EXPECT_NEAR(1.0 / std::sqrt(-std::log(theta)), c.range, 1e-5 * c.range) << "after " << runs;
  }
  EXPECT_NEAR(last_s2(f.report), c.reference.s2, 5e-5 * c.reference.s2) << f.report;
  EXPECT_NEAR(last_logl(f.xml), c.reference.logl, 1e-4) << f.xml;
}

INSTANTIATE_TEST_SUITE_P(Distance, SpatialNuggetSettled,
                         ::testing::Values(SettleCase{{"field_spatial",
                                                       "field_spatial_igau_units",
                                                       {{3, 1.22761266601}, {5, 0.93023641596}},
                                                       1.88672555043,
                                                       -199.147924136027},
                                                      "field_spatial.csv !SKIP 1 !MAXIT 100 !EXTRA 10 !CONTINUE",
                                                      3.71861534565},
                                           SettleCase{{"field_spatial",
                                                       "field_spatial_sph_units",
                                                       {{3, 0.673847602663}, {5, 9.65733827358}},
                                                       2.81347413124,
                                                       -198.020188587869},
                                                      "field_spatial.csv !SKIP 1 !MAXIT 3 !STEP 0.5 !CONTINUE"}),
                         [](const auto& info) { return info.param.reference.job; });

// A Gaussian correlation with an independent plot error on a trial laid
// out on a grid with an irregular outline (examples/field_latlong: 224
// plots at distinct (latitude, longitude) points, the closest 2.0 apart).
// From the default start 0.1 the correlation between the closest plots is
// 0.1^4 = 1e-4: the residual matrix is the identity to four digits, the
// units ratio, the residual scale and the correlation parameter carry the
// same information and the AI matrix of iteration 1 is singular, which
// ended the run ("Iteration aborted because of singularities in AI
// matrix", units held at its start with code S).  The start is raised to
// the correlation 0.5 between the closest plots, with a notice, and the
// fit reaches the REML maximum.
//
// Reference figures: R 4, tests/e2e/refs/field_latlong_reml.R (dense REML
// on the program's parameters, V = S2 (theta^(d^2) + g I), S2 profiled,
// Newton steps to a score below 1e-10; nlme gls with corGaus(nugget =
// TRUE) gives the same maximum to 1e-7 relative and the same
// log-likelihood, less (nu/2) ln(2 pi), nu = 224 - 56, to 1e-12):
//   dense REML: g 0.488227909471 theta 0.879442900105 S2 3.54675823974 LogL -250.441616926876
TEST(SpatialStartE2E, UncorrelatedGaussianStartIsRaisedAndTheFitReachesTheMaximum) {
  expect_fit_matches({"field_latlong",
                      "field_latlong_igau_units",
                      {{3, 0.488227909471}, {5, 0.879442900105}},
                      3.54675823974,
                      -250.441616926876},
                     {}, [](const Fit& f) {
                       EXPECT_NE(f.report.find("Notice: Closest points uncorrelated: correlation start 0.1000 raised "
                                               "to 0.8409"),
                                 std::string::npos)
                           << f.report;
                       EXPECT_EQ(f.report.find("singularities"), std::string::npos) << f.report;
                     });
}

// A plane in latitude and longitude (the column trend of field_latlong)
// fitted with a Gaussian correlation: the range runs away and in
// iteration 3 the correlation matrix can no longer be inverted (fault
// 1006).  That iteration formed no likelihood: its line names the fault
// instead of printing "LogL= 0.00000 S2= 1.0000 0 df" as if that were a
// fitted result, and the XML report has no LogL for it.  The retry then
// goes on from the last accepted values as documented.
TEST(SpatialFaultE2E, FailedInverseIsNamedInsteadOfAZeroLikelihood) {
  const Fit f = run_example("field_latlong", "field_latlong_trend");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_NE(f.report.find(" Error: Ostrel failed to invert a spatially indexed correlation structure"),
            std::string::npos)
      << f.report;
  EXPECT_NE(f.report.find("LogL not formed: the iteration failed with fault  1006"), std::string::npos) << f.report;
  EXPECT_EQ(f.report.find("LogL= 0.00000"), std::string::npos) << f.report;
  const std::string tag = "<REML_LogL>";
  int elements = 0;
  for (std::size_t at = f.xml.find(tag); at != std::string::npos; at = f.xml.find(tag, at + 1), ++elements)
    EXPECT_NE(std::stod(f.xml.substr(at + tag.size())), 0.0) << f.xml;
  EXPECT_GT(elements, 0) << f.xml;
}

// A spherical correlation without an independent error on the column
// patchy of field_latlong, whose REML likelihood has its largest maximum
// at the range 19.77 and a lower one at 12.03.  The likelihood is not
// smooth in the range, and the AI step overshoots the maximum: from the
// job's start 22 (its .tsv) full steps settled into a swing between the
// ranges 19.02 and 20.32 whose LogLs lie 0.2 and 0.52 below the maximum,
// and the run stopped there at its limit of 100 iterations.  A step that
// lowers the LogL by more than 0.1 is now taken back (to 0.9 x the last
// values + 0.1 x the new ones) and the next step quartered, so that the
// run ends at the maximum; started at the maximum itself, it stays there.
//
// Reference figures: R 4, tests/e2e/refs/field_latlong_sph_reml.R (dense
// REML with S2 profiled, a profile on a grid of ranges and a golden-section
// search about the best grid point):
//   global maximum: range 19.7685514867 LogL -196.1626025405 S2 9.6406028669
//   local maximum: range 12.0291616795 LogL -202.0348744303
struct SphericalStart {
  std::string start;       // the range written into the job's .tsv
  double range_tolerance;  // relative
  double logl_tolerance;   // below the maximum
};

class SphericalStartE2E : public ::testing::TestWithParam<SphericalStart> {};

TEST_P(SphericalStartE2E, FitEndsAtTheLargestMaximum) {
  constexpr double kRange = 19.7685514867, kLogL = -196.1626025405;
  const SphericalStart& c = GetParam();
  TempFolder folder("sph-start");
  copy_example_folder("field_latlong", folder.path());
  const std::filesystem::path tsv = folder.path() / "field_latlong_sph.tsv";
  std::string table = read_file(tsv);
  const std::size_t at = table.find("22.000000");
  ASSERT_NE(at, std::string::npos) << table;
  table.replace(at, 9, c.start);
  write_file(tsv, table);
  const Fit f = run_job_in(folder.path(), "field_latlong_sph");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  ASSERT_NE(f.report.find("Restart values taken from"), std::string::npos) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_GT(gamma.size(), 4u) << f.rsv;
  EXPECT_NEAR(gamma[4], kRange, c.range_tolerance * kRange) << f.report;
  const double logl = last_logl(f.xml);
  EXPECT_LE(logl, kLogL + 1e-4);
  EXPECT_GE(logl, kLogL - c.logl_tolerance) << f.report;
}

// From the maximum: every LogL at the maximum's to its printed digits.
// From 22: the run ends in a small swing about the maximum (0.2% of the
// range, 0.004 of LogL at most).
INSTANTIATE_TEST_SUITE_P(Spherical, SphericalStartE2E,
                         ::testing::Values(SphericalStart{"19.768551", 1e-4, 1e-4},
                                           SphericalStart{"22.000000", 5e-3, 5e-3}),
                         [](const auto& info) { return info.param.start == "22.000000" ? "Near" : "AtTheMaximum"; });

// A plane in x and y fitted with an exponential correlation and no trend
// terms: the likelihood grows without bound as the range grows (nlme's
// REML log-likelihood at fixed ranges 10, 100, 1000, 10000 is -206.7,
// -112.2, -100.5, -99.3), so the power parameter exp(-1/range) runs to
// its upper bound.  The program holds it at the bound 0.999 with the
// constraint B and says so, instead of showing a range as estimated: the
// run closes with the warning that the parameters have not converged.
TEST(SpatialBoundaryE2E, RunawayRangeIsHeldAtTheBoundaryAndReported) {
  const Fit f = run_example("field_spatial", "field_spatial_trend");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_NE(f.rsv.find("   4, P, B,"), std::string::npos) << f.rsv;
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_GT(gamma.size(), 4u);
  EXPECT_NEAR(gamma[4], 0.999, 1e-6);
  EXPECT_NE(f.report.find(" Warning: Code B - fixed at a boundary"), std::string::npos) << f.report;
  EXPECT_NE(f.report.find("Warning: LogL Converged; Parameters Not Converged"), std::string::npos) << f.report;
}

}  // namespace
}  // namespace ostrel::e2e
