// What the prediction file tells around the numbers: the preamble before
// every table, the trait column of a two-trait analysis, the effective
// replication of second-stage weights and the turning point of a table
// over a covariate.  Each test says where its figures come from.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void expect_lines(const std::string& text, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) EXPECT_TRUE(has(text, line)) << line << "\n" << text;
}

// The lines of `text` from the one starting with `first` up to (not
// including) the next empty line after at least one more line.
std::vector<std::string> block_from(const std::string& text, const std::string& first) {
  std::vector<std::string> lines;
  std::size_t at = text.find(first);
  if (at == std::string::npos) return lines;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.empty()) break;
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

struct Job {
  int exit_status = -1;
  std::string pvs, report;
};

Job run_job(const std::string& tag, const std::string& name, const std::string& job,
            const std::vector<std::pair<std::string, std::string>>& files) {
  TempFolder folder(tag);
  for (const auto& [file, text] : files) write_file(folder.path() / file, text);
  write_file(folder.path() / (name + ".os"), job);
  Job j;
  j.exit_status = run_ostrel({name + ".os"}, folder.path()).exit_status;
  j.pvs = read_file(folder.path() / (name + ".pvs"));
  j.report = read_file(folder.path() / (name + ".osr"));
  return j;
}

std::string example_file(const std::string& folder, const std::string& file) {
  return read_file(std::string(OSTREL_SOURCE_ROOT) + "/../examples/" + folder + "/" + file);
}

// The preamble lines of each statement, worked by hand from the roles of
// the oats factors: yield is the one response; block is random only, so
// it is ignored unless classified; nitrogen is fixed only and averaged;
// variety is fixed and also in the random block.variety, so under the
// default interaction rule it joins the simple averaging set when it is
// not classified.  With "!IGNORE" the model terms are listed: the fixed
// ones included, block.variety ignored, the random block (entering only
// through classified or averaged factors) not claimed.
//
// The block predictions are the mean of the fitted cell means plus the
// block BLUP plus the mean of that block's block.variety BLUPs (variety
// is averaged); from R:
//   m <- lmer(yield ~ variety*nitrogen + (1|block) + (1|block:variety))
//   mean(model.matrix(~variety*nitrogen, cells) %*% fixef(m)) + ranef block
//     + mean over varieties of ranef block:variety
// at the same variance components (block 214.48, block.variety 106.06,
// residual 177.08): 133.584249 107.067190 96.365944 98.490456 91.644806
// 96.680687.
TEST(PredictReportE2E, OatsPreamblePrecedesEveryTable) {
  const Job j = run_job("preamble", "job",
                        example_file("oats", "oats.os") +
                            "PREDICT variety nitrogen\n"
                            "PREDICT variety !AVERAGE nitrogen\n"
                            "PREDICT block\n"
                            "PREDICT variety !IGNORE block.variety\n",
                        {{"oats.csv", example_file("oats", "oats.csv")}});
  ASSERT_EQ(j.exit_status, 0) << j.report;
  const struct {
    const char* heading;
    std::vector<std::string> lines;
  } tables[] = {
      {" ---- ---- ---- ---- ---- ----    1  ---- ---- ---- ---- ---- ----",
       {" Predicted values of yield", " The ignored set: block"}},
      {" ---- ---- ---- ---- ---- ----    2  ---- ---- ---- ---- ---- ----",
       {" Predicted values of yield", " The SIMPLE averaging set:  nitrogen", " The ignored set: block"}},
      {" ---- ---- ---- ---- ---- ----    3  ---- ---- ---- ---- ---- ----",
       {" Predicted values of yield", " The SIMPLE averaging set:  nitrogen variety"}},
      {" ---- ---- ---- ---- ---- ----    4  ---- ---- ---- ---- ---- ----",
       {" Predicted values of yield", " The SIMPLE averaging set:  nitrogen", " The ignored set: block",
        "  Model term variety.nitrogen is included in this prediction",
        "  Model term nitrogen is included in this prediction", "  Model term variety is included in this prediction",
        "  Model term mu is included in this prediction", "  Model term block.variety is ignored in this prediction"}},
  };
  for (const auto& t : tables) {
    std::vector<std::string> expected = {t.heading};
    expected.insert(expected.end(), t.lines.begin(), t.lines.end());
    EXPECT_EQ(block_from(j.pvs, t.heading), expected) << j.pvs;
  }
  // The fits agree to about six figures in the variance components: the
  // printed values to 1e-3.
  const std::vector<std::string> table3 = block_from(j.pvs, " block           Predicted_Value");
  const double blups[] = {133.584249, 107.067190, 96.365944, 98.490456, 91.644806, 96.680687};
  ASSERT_GE(table3.size(), 7u) << j.pvs;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(std::stod(table3[i + 1].substr(17)), blups[i], 1e-3) << table3[i + 1];
    EXPECT_NE(table3[i + 1].find(" E"), std::string::npos) << table3[i + 1];
  }
}

// Two traits (examples/twotraits): "PREDICT Trait" gives one row per
// response, labelled by the response's name.  Reference:
// tests/e2e/refs/twotraits_predict.py (numpy: generalised least squares
// at the REML optimum over the stacked present values): means
// 9.1997564544 4.6151511078, standard errors 0.4699904137 0.4558352263,
// SED 0.5364361506.  "PREDICT Trait 2" holds the trait at y2: one row and
// the response line of y2.
TEST(PredictReportE2E, TwoTraitTablesHaveATraitColumn) {
  const Job j =
      run_job("traits", "twotraits", example_file("twotraits", "twotraits.os") + "PREDICT Trait\nPREDICT Trait 2\n",
              {{"twotraits.txt", example_file("twotraits", "twotraits.txt")}});
  ASSERT_EQ(j.exit_status, 0) << j.report;
  expect_lines(
      j.pvs,
      {" Trait           Predicted_Value Standard_Error Ecode", " y1                       9.1998         0.4700 E",
       " y2                       4.6152         0.4558 E", " SED: Overall Standard Error of Difference   0.5364",
       " Predicted values of y2", "          4.6152         0.4558 E"});
  EXPECT_FALSE(has(j.pvs, "labels for predictions are erroneous")) << j.pvs;
}

// Second-stage weights of a one-way fixed model with replications 2, 3
// and 5: the predictions are the level means with variance s2 / n_i and no
// covariance, so the effective replication s2 x diag(V^-1) is n_i itself
// (a variance scaled twice by s2 would show n_i s2).  s2 = 42.8 / 7 =
// 6.1142857 by hand (within-level sums of squares 2 + 14 + 26.8).
TEST(PredictReportE2E, EffectiveReplicationOfAOneWayTableIsItsReplication) {
  const Job j = run_job("twostage", "ow",
                        "One-way table with unequal replication\n A !A\n y\noneway.csv !SKIP 1\ny ~ mu A\n"
                        "residual units\nPREDICT A !TWOSTAGE\n",
                        {{"oneway.csv", "A,y\na,10\na,12\nb,15\nb,14\nb,19\nc,20\nc,22\nc,21\nc,25\nc,18\n"}});
  ASSERT_EQ(j.exit_status, 0) << j.report;
  expect_lines(j.pvs,
               {" Divide ER by variance (  6.114286    ) to get weights.", " Quillet:     1    11.0000        2.00000",
                " Quillet:     2    16.0000        3.00000", " Quillet:     3    21.2000        5.00000"});
}

const char* const kQuadraticData = "x,y\n0,3.1\n0,2.8\n1,6.2\n1,5.7\n2,7.3\n2,6.9\n3,5.8\n3,6.4\n4,3.6\n4,2.9\n";

// A quadratic response over a covariate: "PREDICT x 0 1 2 3 4 !TURN"
// finds the vertex of the fitted parabola.  Reference: numpy.polyfit of
// degree 2 on the ten records gives -0.98928571 x^2 + 4.03214286 x +
// 2.94142857, the predictions 2.9414 5.9843 7.0486 6.1343 3.2414 and the
// vertex at x = 2.0379061 with value 7.0499929.
TEST(PredictReportE2E, TurningPointOfAQuadraticResponse) {
  const Job j = run_job("turning", "tp",
                        "Quadratic response to a covariate\n x\n y\nquad.csv !SKIP 1\ny ~ mu pol(x,2)\n"
                        "residual units\nPREDICT x 0 1 2 3 4 !TURN\n",
                        {{"quad.csv", kQuadraticData}});
  ASSERT_EQ(j.exit_status, 0) << j.report;
  expect_lines(j.pvs, {" 0                        2.9414", " 2                        7.0486",
                       " 4                        3.2414",
                       " Notice: A turning point is at  2.0379 M; value is    7.0500 for x"});
}

// The model gains the column x from pol(x,2); fitted after the polynomial
// it is aliased and must take no part in the predictions (it used to mark
// every x but 0 non-estimable).  Naming x before the polynomial gives the
// same fit and the same predictions.  Reference: R, predict(lm(y ~
// poly(x, 2)), se.fit = TRUE) at x = 0 .. 4 (quadratic_reference.R).
TEST(PredictReportE2E, PolynomialPredictionsMatchLeastSquares) {
  const double fit[] = {2.9414285714, 5.9842857143, 7.0485714286, 6.1342857143, 3.2414285714};
  const double se[] = {0.2082181800, 0.1348371223, 0.1541921485, 0.1348371223, 0.2082181800};
  for (const std::string model : {"mu pol(x,2)", "mu x pol(x,2)"}) {
    SCOPED_TRACE(model);
    const Job j = run_job("polpred", "pp",
                          "Quadratic response to a covariate\n x\n y\nquad.csv !SKIP 1\ny ~ " + model +
                              "\nresidual units\nPREDICT x 0 1 2 3 4 !DEC 7\n",
                          {{"quad.csv", kQuadraticData}});
    ASSERT_EQ(j.exit_status, 0) << j.report;
    EXPECT_FALSE(has(j.pvs, "non-estimable")) << j.pvs;
    const std::vector<std::string> rows = block_from(j.pvs, " 0   ");
    ASSERT_GE(rows.size(), 5u) << j.pvs;  // the five rows, then the SED line
    for (int x = 0; x <= 4; ++x) {
      std::istringstream in(rows[static_cast<std::size_t>(x)]);
      double level = -1, value = 0, error = 0;
      std::string code;
      in >> level >> value >> error >> code;
      EXPECT_EQ(level, x) << rows[static_cast<std::size_t>(x)];
      EXPECT_NEAR(value, fit[x], 1e-6) << rows[static_cast<std::size_t>(x)];
      EXPECT_NEAR(error, se[x], 1e-6) << rows[static_cast<std::size_t>(x)];
      EXPECT_EQ(code, "E") << rows[static_cast<std::size_t>(x)];
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e

namespace ostrel::e2e {
namespace {

// "." in the nitrogen list is a missing level value: those rows are
// averaged over nitrogen, and their labels end the columns written so far
// with ";" (here none, so the row starts with ";" and the variety label
// follows at once).  Oats is balanced, so the fixed cell estimates are the
// raw cell means and the rows averaged over nitrogen are the variety means
// (pandas: read_csv("oats.csv").groupby("variety")["yield"].mean():
// 97.625 104.5 109.791667).  Their standard error, block ignored, is
// sqrt((sb + sbv + s2/4)/6) and that of a cell sqrt((sb + sbv + s2)/6), at
// the components lme4 gives (block 214.48, block.variety 106.06, residual
// 177.08): 7.7975 and 9.1070 (numpy).
//
// A link argument above 21 ("!LOG 30") names no link: that statement is
// skipped with its reason and the next one is written as usual.
TEST(PredictReportE2E, MissingLevelValueRowsAndUnknownLinkCodes) {
  const Job j = run_job("semicolon", "job",
                        example_file("oats", "oats.os") +
                            "PREDICT nitrogen 1 2 . variety\n"
                            "PREDICT variety !LOG 30\n"
                            "PREDICT variety\n",
                        {{"oats.csv", example_file("oats", "oats.csv")}});
  ASSERT_EQ(j.exit_status, 0) << j.report;
  const std::vector<std::string> rows = block_from(j.pvs, " nitrogen        variety ");
  ASSERT_EQ(rows.size(), 11u) << j.pvs;  // heading, 9 rows, SED line
  const struct {
    const char* label;
    double value, se;
  } averaged[] = {{" ;Victory         ", 97.625, 7.797542},
                  {" ;Golden_Rain     ", 104.5, 7.797542},
                  {" ;Marvellous      ", 109.791667, 7.797542}};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& row = rows[7 + i];
    ASSERT_EQ(row.substr(0, 18), averaged[i].label) << row;
    std::istringstream in(row.substr(18));
    double value = 0, se = 0;
    std::string code;
    in >> value >> se >> code;
    // Printed to 4 decimals; the components are rounded to 5 figures.
    EXPECT_NEAR(value, averaged[i].value, 1e-4) << row;
    EXPECT_NEAR(se, averaged[i].se, 2e-4) << row;
    EXPECT_EQ(code, "E") << row;
  }
  EXPECT_EQ(rows[1].substr(0, 33), " 0               Victory         ") << rows[1];
  EXPECT_NEAR(std::stod(rows[1].substr(49)), 9.106957, 2e-4) << rows[1];
  // The qualifier was read (and blanked) before the scan: the line shows without it.
  expect_lines(j.pvs, {" Warning: Skipping PREDICT variety ...",
                       "          Back-transformation code 30 is not a link (codes 2 to 7 are)",
                       " ---- ---- ---- ---- ---- ----    3  ---- ---- ---- ---- ---- ----"});
  EXPECT_FALSE(has(j.pvs, "labels for predictions are erroneous")) << j.pvs;
}

}  // namespace
}  // namespace ostrel::e2e
