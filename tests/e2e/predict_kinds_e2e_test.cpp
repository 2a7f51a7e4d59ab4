// PREDICT over the remaining kinds of model terms: a per-trait covariate
// vec(, a "!SUBSET" column of several covariate fields, a sparse
// covariable table (mdz, "!MBF ... !SP"), a bisquare surface bis( and a
// marker term snp(.
//
// Reference figures: tests/e2e/refs/kinds_reference.R (Rscript from the
// repository root, base R), printed to 12 digits, on the data that
// tests/e2e/refs/kinds_data.py wrote (kinds_*.csv) and on the marker
// fixture tests/data/gblup_markers.  Each prediction there is L'b with
// standard error sqrt(L'VL), the row L formed by hand from the term's
// rule: from lm for the fixed-effects fits (only a residual variance,
// estimated by REML as lm's RSS / (n - rank), so the standard errors
// agree), and from a dense REML fit and the mixed-model equations solved
// in R for the random bisquare surface.  A covariate that a statement does
// not give stands at its data mean.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/pvs_table.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One job: the data file (copied as "data.csv" or under its own name),
// the field lines, the lines before and after the data-file line, the
// model line and the PREDICT lines; its expected tables, the statements
// abandoned with the texts the prediction file must hold.
struct KindJob {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // source, name in the job's folder
  std::string fields, before_data, data_line, after_data, model, predicts;
  std::vector<PvsCase> tables;
  double tolerance = 1e-6;
  std::vector<int> abandoned = {};
  std::vector<std::string> texts = {};
  PvsRow single = {};  // a table of one unlabelled prediction: its statement number (as the label), value and SE
};

// The one prediction of table k when it has no label column (nothing
// classified): the first line after its heading that ends in "E".
PvsRow unlabelled(const std::string& pvs, int k) {
  const std::size_t at = pvs.find("----    " + std::to_string(k) + "  ----");
  if (at == std::string::npos) return {};
  std::istringstream in(pvs.substr(at));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() == 3 && w[2] == "E") return {std::to_string(k), std::stod(w[0]), std::stod(w[1])};
  }
  return {};
}

const std::string kRefs = std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/";
const std::string kMarkers = std::string(OSTREL_TEST_DATA) + "/gblup_markers/";

// The sparse covariable table of the keys 10, 20, 30 and 40 (key, then
// (column, value) pairs; key 40 has no cells).
const char kTable[] = "10 1 1.25 3 2\n20 2 0.5\n30 1 3.5 2 -1 3 4\n40\n";

void run_kind(const KindJob& j) {
  SCOPED_TRACE(j.what);
  TempFolder folder("kinds");
  for (const auto& [source, name] : j.files) write_file(folder.path() / name, read_file(source));
  write_file(folder.path() / "cov.sp", kTable);
  write_file(folder.path() / "job.os", std::string("Term kinds\n") + j.fields + j.before_data + j.data_line + "\n" +
                                           j.after_data + j.model + "\nresidual units\n" + j.predicts);
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  expect_pvs_tables(pvs, j.tables, j.tolerance);
  for (const int k : j.abandoned) {
    EXPECT_TRUE(pvs_table(pvs, k).empty()) << k << "\n" << pvs;
    EXPECT_TRUE(has(pvs, " Aborting PREDICT statement" + std::string(k < 10 ? "   " : "  ") + std::to_string(k)) ||
                has(pvs, " Predict statement  " + std::to_string(k) + " aborted"))
        << k << "\n"
        << pvs;
  }
  for (const std::string& t : j.texts) EXPECT_TRUE(has(pvs, t)) << t << "\n" << pvs;
  if (!j.single.labels.empty()) {
    const PvsRow got = unlabelled(pvs, std::stoi(j.single.labels));
    EXPECT_EQ(got.labels, j.single.labels) << pvs;
    EXPECT_NEAR(got.value, j.single.value, j.tolerance);
    EXPECT_NEAR(got.se, j.single.se, j.tolerance);
  }
  if (j.abandoned.empty()) {
    EXPECT_FALSE(has(pvs, "Unable to predict")) << pvs;
  }
}

const char kCovariateFields[] = " y\n T !A\n x\n M !G 3\n";

TEST(PredictKindsE2E, TermKindsEqualTheIndependentRows) {
  const std::string covariates = kRefs + "kinds_covariates.csv";
  const std::vector<KindJob> jobs = {
      // vec(x) in a job of one trait is x: lm(y ~ T + x), x at its mean.
      {"vec(x)",
       {{covariates, "data.csv"}},
       kCovariateFields,
       "",
       "data.csv !SKIP 1",
       "",
       "y ~ mu T vec(x)",
       "PREDICT T !DEC 8\n",
       {{1, "~T", {{"t1", 7.818344617495, 0.291481484704}, {"t2", 9.969780382505, 0.291481484704}}}}},
      // The fields M1 and M3 of the group M: lm(y ~ T + M1 + M3) at their
      // means; listed "3 1", the same two fields in the other order.
      {"!SUBSET sm M 1 3",
       {{covariates, "data.csv"}},
       kCovariateFields,
       "",
       "data.csv !SKIP 1",
       "!SUBSET sm M 1 3\n",
       "y ~ mu T sm",
       "PREDICT T !DEC 8\n",
       {{1, "~T", {{"t1", 7.871660251501, 0.396186040014}, {"t2", 9.916464748499, 0.396186040014}}}}},
      {"!SUBSET sm M 3 1",
       {{covariates, "data.csv"}},
       kCovariateFields,
       "",
       "data.csv !SKIP 1",
       "!SUBSET sm M 3 1\n",
       "y ~ mu T sm",
       "PREDICT T !DEC 8\n",
       {{1, "~T", {{"t1", 7.871660251501, 0.396186040014}, {"t2", 9.916464748499, 0.396186040014}}}}},
      // mbf(k,3) read as the sparse table: lm(y ~ Z + z), Z the table row
      // of each record's key, z at its mean.  The keys 14 and 27 take the
      // rows of the nearest keys, 10 and 30; with k averaged no row is
      // named and the statement is abandoned.
      {"mdz",
       {{kRefs + "kinds_keys.csv", "data.csv"}},
       " y\n k\n z\n",
       "",
       "data.csv !SKIP 1",
       "!MBF mbf(k,3) cov.sp !SP\n",
       "y ~ mu mbf(k,3) z",
       "PREDICT k 10 20 30 40 !DEC 8\nPREDICT k 14 27 !DEC 8\nPREDICT z 2 !DEC 8\n",
       {{1,
         "~k",
         {{"10", 7.315764998196, 0.153021873982},
          {"20", 4.533559884419, 0.161493221670},
          {"30", 10.890884550303, 0.149003897581},
          {"40", 5.208790567082, 0.170586959974}}},
        {2, "~k 14 27", {{"14", 7.315764998196, 0.153021873982}, {"27", 10.890884550303, 0.149003897581}}}},
       1e-6,
       {3},
       {" Predict statement  3 aborted: cannot average over mbf(k,3)", "Nominate a particular level of k to predict."}},
      // The random surface bis(x,6,k) (30 basis columns): mu + b(x, mean
      // k)'u at x = 3 and 6.  The variance ratio is an iterated REML
      // estimate (R: 5.867303333); "!EXT 4" iterates past convergence so
      // that it agrees to about 1e-6 and the figures to 2e-6.
      {"bis",
       {{kRefs + "kinds_surface.csv", "data.csv"}},
       " y\n x\n k\n",
       "",
       "data.csv !SKIP 1 !EXT 4",
       "",
       "y ~ mu !r bis(x,6,k)",
       "PREDICT x 3 6 !DEC 8\n",
       {{1, "~x", {{"3", 3.457282294258, 0.180844767524}, {"6", 3.019430213366, 0.147367941750}}}},
       2e-6},
      // snp(id,1): b0 + b1 x the marker value of the genotype (-1, 0, 1
      // and, for the missing value of genotype 21, -0.57); averaged over
      // the genotypes the term adds nothing: the intercept alone.
      {"snp",
       {{kMarkers + "geno.grr", "geno.grr"}, {kMarkers + "data.txt", "data.txt"}},
       " id !I 300\n y\n",
       "geno.grr\n",
       "data.txt !SKIP 1",
       "",
       "y ~ mu snp(id,1)",
       "PREDICT id 1 4 14 21 !DEC 8\nPREDICT mu !DEC 8\n",
       {{1,
         "~id",
         {{"1", 9.988177040629, 0.118807474163},
          {"4", 10.027544303998, 0.133775383697},
          {"14", 10.066911567368, 0.277933189455},
          {"21", 10.005104962986, 0.094502600454}}}},
       1e-6,
       {},
       {},
       {"2", 10.027544303998, 0.133775383697}},
  };
  for (const KindJob& j : jobs) run_kind(j);
}

}  // namespace
}  // namespace ostrel::e2e
