// Predictions through an XFA1 term: the multi-environment trial of
// examples/met_xfa (10 environments, 80 varieties, unbalanced) with
// yield ~ mu env !r xfa(env,1).variety, predicted as the env x variety
// table, by environment (variety is in no term but the random one, so it
// is ignored and the random term left out) and by variety (the
// environments averaged).  The twenty XFA parameters are held ("!G20F")
// at values near the optimum, so the residual variance is the only
// parameter estimated and the reference is exact for the same ratios.
// Two cases: every specific variance positive, and the specific variance
// of E10 held at 0, where the forming drops the E10 equations (their
// effects are the loading of E10 times the factor's) and the predictions
// that name them must be carried by the factor equations.  The zero case
// runs twice: with the XFA structure first in the term (mode 1 of the
// move onto the factor equations) and last (mode 2).
//
// Reference figures: tests/e2e/refs/met_xfa_predict.py (numpy, dense
// marginal formulas: GLS fixed effects, BLUPs G Z'P y and prediction error
// variances from C11 = (X'H^-1 X)^-1, C21 = -G Z'H^-1 X C11 and
// C22 = G - G Z'P Z G, with s2 = y'P y / (n - rank X); no mixed-model
// equations, so the zero specific variance needs no substitution), run as
//   /usr/bin/python3 tests/e2e/refs/met_xfa_predict.py
// Varieties V01 and V17 were grown in E10, V03 was not; V03 and V17 miss
// some other environments too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/pvs_table.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

struct Reference {
  const char* what;
  const char* psi10;                 // the held specific variance of E10
  std::vector<PvsRow> cells;         // table 1, env x variety
  std::vector<PvsRow> environments;  // table 2, the varieties averaged
  std::vector<PvsRow> varieties;     // table 3, the environments averaged
};

// The job with the XFA structure first in the term (its levels varying
// slowest), or last (variety.xfa(env,1): each variety's ten environment
// effects and its factor effect together).
std::string job(const std::string& psi10, bool xfa_last) {
  const std::string xfa = "11 0 XFA1 1.38 3.33 1.67 3.78 2.25 3.16 2.60 1.83 3.68 " + psi10 +
                          "  1.57 0.961 2.47 0.911 1.45 1.20 2.01 1.62 0.780 2.79 !G20F\n";
  const std::string term = xfa_last ? "variety.xfa(env,1)" : "xfa(env,1).variety";
  return "XFA1 predictions at held variance ratios\n yield\n env !A 10\n variety !A 80\n"
         "metxfa.csv !SKIP 1 !MAXIT 20\n"
         "yield ~ mu env !r " +
         term +
         "\n"
         "1 1 1\n0 0 IDEN\n" +
         term + " 2\n" + (xfa_last ? "80 0 IDEN\n" + xfa : xfa + "80 0 IDEN\n") +
         "PREDICT env variety\n"
         "PREDICT env\n"
         "PREDICT variety\n";
}

// The row of `table` labelled `labels`, or a row without labels.
PvsRow find_row(const std::vector<PvsRow>& table, const std::string& labels) {
  for (const PvsRow& r : table)
    if (r.labels == labels) return r;
  return {};
}

// Values and standard errors are printed to 4 decimals: each to half a
// unit of the last one, with a margin of 1e-5 for the rounding of the
// reference and the residual variance's last iterate.
void expect_rows(const std::vector<PvsRow>& table, const std::vector<PvsRow>& want, std::size_t count,
                 const std::string& what, const std::string& pvs) {
  ASSERT_EQ(table.size(), count) << what << "\n" << pvs;
  for (const PvsRow& w : want) {
    const PvsRow got = find_row(table, w.labels);
    ASSERT_EQ(got.labels, w.labels) << what << "\n" << pvs;
    EXPECT_NEAR(got.value, w.value, 6e-5) << what << " " << w.labels;
    EXPECT_NEAR(got.se, w.se, 6e-5) << what << " " << w.labels;
  }
}

TEST(XfaPredictE2E, PredictionsThroughXfaTermsEqualTheDenseCalculation) {
  namespace fs = std::filesystem;
  const std::vector<Reference> references = {
      {"every specific variance positive (psi(E10) = 0.70)",
       "0.70",
       {{"E01 V01", 29.47135346, 0.62419837}, {"E02 V01", 38.08947098, 0.66855907},
        {"E03 V01", 34.30769965, 0.64535237}, {"E04 V01", 44.39062247, 0.67350948},
        {"E05 V01", 45.51213063, 0.65156061}, {"E06 V01", 46.54004163, 0.66676363},
        {"E07 V01", 50.03615482, 0.66139691}, {"E08 V01", 49.98200122, 0.64165155},
        {"E09 V01", 62.35650633, 0.67238267}, {"E10 V01", 54.30362857, 0.62339434},
        {"E01 V03", 32.72053176, 1.33681520}, {"E02 V03", 36.80545207, 1.89729736},
        {"E03 V03", 40.16892863, 0.66171528}, {"E04 V03", 42.23319832, 0.67406502},
        {"E05 V03", 44.63834638, 0.65508766}, {"E06 V03", 48.18405274, 0.66809716},
        {"E07 V03", 49.91058309, 0.66659002}, {"E08 V03", 52.77185483, 0.64781067},
        {"E09 V03", 54.78209184, 0.67280894}, {"E10 V03", 58.73149869, 1.33802027},
        {"E01 V17", 33.85122141, 1.28759592}, {"E02 V17", 37.49754937, 1.88444863},
        {"E03 V17", 38.86955436, 0.64920912}, {"E04 V17", 46.64801235, 0.67363935},
        {"E05 V17", 48.59839502, 0.65238436}, {"E06 V17", 49.39620746, 1.84748850},
        {"E07 V17", 55.19141709, 0.66261216}, {"E08 V17", 55.23000239, 1.46168104},
        {"E09 V17", 60.04222388, 0.67248190}, {"E10 V17", 60.05171393, 0.63975868}},
       {{"E01", 34.32995722, 0.27364018},
        {"E02", 37.79058447, 0.28301416},
        {"E03", 40.93719628, 0.34277058},
        {"E04", 43.83007447, 0.29785064},
        {"E05", 46.88906713, 0.26948639},
        {"E06", 49.76212018, 0.28311930},
        {"E07", 53.22728978, 0.34131522},
        {"E08", 55.72398457, 0.28697254},
        {"E09", 59.04891495, 0.29649697},
        {"E10", 61.59156050, 0.35553181}},
       {{"V01", 45.49896098, 0.22219799}, {"V03", 46.09465383, 0.39448866}, {"V17", 48.53762973, 0.41981486}}},
      {"psi(E10) held at 0",
       "0",
       {{"E01 V01", 29.40375558, 0.63380467}, {"E02 V01", 38.06943242, 0.68209000},
        {"E03 V01", 34.22068104, 0.65272717}, {"E04 V01", 44.37278776, 0.68722278},
        {"E05 V01", 45.46951068, 0.66375446}, {"E06 V01", 46.51360609, 0.68005931},
        {"E07 V01", 49.99026525, 0.67318543}, {"E08 V01", 49.92348821, 0.65268451},
        {"E09 V01", 62.34192649, 0.68611857}, {"E10 V01", 54.56486649, 0.58159612},
        {"E01 V03", 32.71122803, 1.36424456}, {"E02 V03", 36.80183862, 1.93647060},
        {"E03 V03", 40.17067324, 0.67537533}, {"E04 V03", 42.23196218, 0.68798773},
        {"E05 V03", 44.63684435, 0.66861728}, {"E06 V03", 48.18318516, 0.68189576},
        {"E07 V03", 49.91525621, 0.68035036}, {"E08 V03", 52.76756125, 0.66118213},
        {"E09 V03", 54.78206372, 0.68670579}, {"E10 V03", 58.69759764, 1.05208209},
        {"E01 V17", 33.57730767, 1.28045076}, {"E02 V17", 37.33196762, 1.91484358},
        {"E03 V17", 38.77537795, 0.65421919}, {"E04 V17", 46.62883915, 0.68727249},
        {"E05 V17", 48.55245935, 0.66406989}, {"E06 V17", 49.18760706, 1.87208893},
        {"E07 V17", 55.14145018, 0.67365221}, {"E08 V17", 54.93695721, 1.46034206},
        {"E09 V17", 60.02647061, 0.68615649}, {"E10 V17", 60.23668184, 0.61966762}},
       {{"E01", 34.32812506, 0.27849930},
        {"E02", 37.79154438, 0.28875297},
        {"E03", 40.95652256, 0.34916497},
        {"E04", 43.82382848, 0.30387679},
        {"E05", 46.88770650, 0.27488426},
        {"E06", 49.76148023, 0.28881103},
        {"E07", 53.26582867, 0.34749462},
        {"E08", 55.71168599, 0.29228046},
        {"E09", 59.05239184, 0.30250949},
        {"E10", 61.57093696, 0.34643437}},
       {{"V01", 45.48703200, 0.22649375}, {"V03", 46.08982104, 0.39309796}, {"V17", 48.43951186, 0.41539321}}},
  };
  // The zero specific variance once more with the structure last in the
  // term: the same model, so the same figures.
  const struct {
    const Reference& reference;
    bool xfa_last;
  } runs[] = {{references[0], false}, {references[1], false}, {references[1], true}};
  for (const auto& [r, xfa_last] : runs) {
    SCOPED_TRACE(xfa_last ? "variety.xfa(env,1)" : "xfa(env,1).variety");
    TempFolder folder("xfa-predict");
    fs::copy(fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "met_xfa" / "metxfa.csv", folder.path() / "metxfa.csv");
    write_file(folder.path() / "job.os", job(r.psi10, xfa_last));
    const ProgramRun run = run_ostrel({"-X", "job.os"}, folder.path());
    const std::string report = read_file(folder.path() / "job.osr");
    ASSERT_EQ(run.exit_status, 0) << r.what << "\n" << report;
    EXPECT_EQ(report.find("Unable to predict"), std::string::npos) << r.what << "\n" << report;
    const std::string pvs = read_file(folder.path() / "job.pvs");
    // Every variety in every environment: 800 cells, grown or not.
    expect_rows(pvs_table(pvs, 1), r.cells, 800, std::string(r.what) + ", env x variety", pvs);
    expect_rows(pvs_table(pvs, 2), r.environments, 10, std::string(r.what) + ", env", pvs);
    expect_rows(pvs_table(pvs, 3), r.varieties, 80, std::string(r.what) + ", variety", pvs);
  }
}

}  // namespace
}  // namespace ostrel::e2e
