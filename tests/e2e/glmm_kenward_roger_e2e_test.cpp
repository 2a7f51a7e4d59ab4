// Kenward-Roger denominator df of generalized mixed models ("!DDF"):
// the Wald tests of a penalized quasi-likelihood fit are those of its
// working linear mixed model, whose residual is the inverse of the
// working weights times the dispersion.  The algebraic route forms the
// derivative matrices from the final iteration's equations (before, a
// generalized model always fell to the numerical route); a dispersion
// held at 1 is no variance parameter, an estimated one ("!DIS") is.  The
// numerical route ("!DDF 1") evaluates the model at perturbed parameters.
// Poisson counts with one random term (dispersion estimated or held),
// with two crossed ones, and two counts a record with an unstructured
// covariance of the traits' effects.
//
// Reference: tests/e2e/refs/glmm_kr.R (run from the source root with
// Rscript; its header says how): the PQL fit iterated to convergence by
// dense REML, then the Kenward-Roger formulas on the working model's
// dense V, with W the inverse expected information of the full model for
// the algebraic route (as pbkrtest; its own adjustment agrees on the last
// term) and the inverse average information for the numerical route,
// which is how the two routes weight for normal models too.  The
// fits agree with the reference's parameters to about 1e-6: 1e-4
// relative on DenDF by the algebraic route, 1e-3 by the numerical one
// (forward differences with a relative step of 1e-4); F to 1e-4 (four
// decimals in the table).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/kenward_roger_tables.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

struct GlmmCase {
  std::string label;
  fs::path data;    // copied beside the job
  std::string job;  // the job's text
  bool algebraic;   // the route the notice must name
  std::vector<TermWant> terms;
};

fs::path poisson_data() {
  return fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "poisson_glmm" / "poisson_glmm.csv";
}
fs::path crossed_data() { return fs::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "e2e" / "refs" / "glmm_crossed.csv"; }

// examples/poisson_glmm with the denominator df qualifier `ddf` and the
// model qualifiers `family`.
std::string farm_job(const std::string& ddf, const std::string& family) {
  return "Poisson counts of farms with a random farm effect\n farm !A\n x\n count\n"
         "poisson_glmm.csv !SKIP 1 " +
         ddf + "\ncount " + family + " ~ mu x !r farm\n";
}

fs::path twotraits_data() {
  return fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "poisson_twotraits" / "poisson_twotraits.csv";
}

// examples/poisson_twotraits with the denominator df qualifier `ddf`.
std::string twotraits_job(const std::string& ddf) {
  return "Two Poisson counts per record with correlated group effects\n group !I 10\n x\n y1\n y2\n"
         "poisson_twotraits.csv !SKIP 1 " +
         ddf +
         "\ny1 y2 !POISSON ~ Trait Trait.x !r Trait.group\n"
         "0 0 1\nTrait.group 2\n2 0 US 0.1 0.01 0.1\n10 0 IDEN\n";
}

// Counts of herds over periods, random herd and period effects, the
// dispersion held at 1.
std::string crossed_job(const std::string& ddf) {
  return "Poisson counts of herds over periods\n herd !A\n period !A\n x\n count\n"
         "glmm_crossed.csv !SKIP 1 " +
         ddf + "\ncount !POISSON ~ mu x !r herd period\n";
}

TEST(GlmmKenwardRogerE2E, WorkingModelDenDfByBothRoutes) {
  const std::vector<GlmmCase> cases = {
      // Farm variance and dispersion: two parameters.
      {"dispersion_algebraic",
       poisson_data(),
       farm_job("!DDF", "!POISSON !DIS"),
       true,
       {{"mu", 53.71267697, 1.0, 10.83277147}, {"x", 34.95139557, 1.0, 50.14510993}}},
      {"dispersion_numerical",
       poisson_data(),
       farm_job("!DDF 1", "!POISSON !DIS"),
       false,
       {{"mu", 53.71267697, 1.0, 10.88749574}, {"x", 34.95139557, 1.0, 50.1871198}}},
      // The farm variance alone beside the fixed dispersion: a test of its
      // own, not the residual df of a model with one variance (before,
      // the algebraic route gave every term 58).  x's DenDF (5200) is cut
      // to nu = 58, and lambda is (1 - A2) 58 / 56.
      {"fixed_algebraic",
       poisson_data(),
       farm_job("!DDF", "!POISSON"),
       true,
       {{"mu", 55.65928537, 1.0, 10.75500384}, {"x", 26.4930048, 1.035315906, 58.0}}},
      {"fixed_numerical",
       poisson_data(),
       farm_job("!DDF 1", "!POISSON"),
       false,
       {{"mu", 55.65928537, 1.0, 10.8455185}, {"x", 26.4930048, 1.035319231, 58.0}}},
      // Two random terms, the dispersion held at 1.
      {"crossed_algebraic",
       crossed_data(),
       crossed_job("!DDF"),
       true,
       {{"mu", 57.12672646, 1.0, 10.09017213}, {"x", 0.1663140895, 1.0, 8.126496184}}},
      {"crossed_numerical",
       crossed_data(),
       crossed_job("!DDF 1"),
       false,
       {{"mu", 57.12672646, 1.0, 10.09617493}, {"x", 0.1663140895, 1.0, 8.134878697}}},
      // Two counts a record, an unstructured covariance of the traits'
      // group effects, one residual of working weights over the values:
      // F of two df, lambda below 1; Trait.x's DenDF (703) is cut to 112.
      {"twotraits_algebraic",
       twotraits_data(),
       twotraits_job("!DDF"),
       true,
       {{"Trait", 10.32243026, 0.8841128973, 7.618401312}, {"Trait.x", 2.897956591, 1.014098701, 112.0}}},
      {"twotraits_numerical",
       twotraits_data(),
       twotraits_job("!DDF 1"),
       false,
       {{"Trait", 10.32243026, 0.8812264084, 7.468626262}, {"Trait.x", 2.897956591, 1.013918479, 112.0}}},
  };
  for (const GlmmCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder("glmmkr");
    fs::copy_file(c.data, folder.path() / c.data.filename());
    write_file(folder.path() / "job.os", c.job);
    const int status = run_ostrel({"job.os"}, folder.path()).exit_status;
    const std::string report = read_file(folder.path() / "job.osr");
    const std::string aov = read_file(folder.path() / "job.aov");
    ASSERT_EQ(status, 0) << report;
    const std::string route = c.algebraic ? "using algebraic derivatives" : "using numerical derivatives";
    EXPECT_NE(report.find(route), std::string::npos) << report;
    const std::vector<TableRow> rows = incremental_table(aov);
    ASSERT_EQ(rows.size(), c.terms.size()) << aov;
    const double tolerance = c.algebraic ? 1e-4 : 1e-3;
    for (const TermWant& w : c.terms) {
      const TableRow* row = find_row(rows, w.name);
      ASSERT_NE(row, nullptr) << w.name << "\n" << aov;
      EXPECT_NEAR(row->dendf, w.dendf, tolerance * w.dendf) << w.name;
      EXPECT_NEAR(row->lambda, w.lambda, 1e-4) << w.name;
      EXPECT_NEAR(row->f, w.f, 1e-4 * w.f + 5e-5) << w.name;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
