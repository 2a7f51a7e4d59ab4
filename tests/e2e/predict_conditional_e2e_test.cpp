// PREDICT over terms counted at one level of a factor, over a factor made
// from two coordinates, and over columns of qualifier lines.
//
// Reference figures: tests/e2e/refs/conditional_reference.R (Rscript from
// the repository root), printed to 12 digits:
// - site_slopes.csv fitted as y ~ mu A A |1.x A |2.x A |3.x B |2 (a slope
//   of x per site and the indicator of block b2) against lm(y ~ A + A:x +
//   d2) with emmeans, d2 = [B = b2] at 1/3 for B averaged equally; the
//   weighted average over sites is w'm with SE sqrt(w'Vw) over emmeans'
//   grid;
// - locations.csv fitted as yield ~ mu T fac(east,north) against
//   lm(yield ~ T + loc), loc the (east, north) pair as a factor.
// tests/e2e/refs/grouped_reference.R gives the figures of the "!GROUP" and
// "!CONTRAST" columns (least squares L'b, sqrt(L'VL) in R).
// The fits have only a residual variance; REML gives lm's RSS / (n -
// rank), so the standard errors agree.  Values and SEs are compared to
// 1e-6 (the tables print 8 decimals).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pvs_table.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PredictConditionalE2E, SiteSlopesAndALevelIndicatorEqualEmmeans) {
  TempFolder folder("conditional");
  const std::string refs = std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/";
  write_file(folder.path() / "slopes.csv", read_file(refs + "site_slopes.csv"));
  write_file(folder.path() / "job.os",
             "Site slopes\n"
             " y\n A !A\n B !A\n x\n"
             "slopes.csv !SKIP 1\n"
             "y ~ mu A A |1.x A |2.x A |3.x B |2\n"
             "residual units\n"
             "PREDICT A !DEC 8\n"                             // 1
             "PREDICT A x 2 !DEC 8\n"                         // 2
             "PREDICT x 2 !DEC 8\n"                           // 3
             "PREDICT x 2 !AVERAGE A 0.5 0.3 0.2 !DEC 8\n"    // 4
             "PREDICT B x 2 !DEC 8\n"                         // 5
             "PREDICT x 2 !AVERAGE B 0.2 0.5 0.3 !DEC 8\n");  // 6
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  expect_pvs_tables(pvs, {
                             {1,
                              "~A at the mean of x",
                              {{"a1", 12.76497520862, 0.398284114884},
                               {"a2", 15.81528579074, 0.396088838198},
                               {"a3", 8.54958889989, 0.383248934904}}},
                             {2,
                              "~A at x = 2",
                              {{"a1 2", 12.55666605507, 0.498017033707},
                               {"a2 2", 15.20050428275, 0.403105752488},
                               {"a3 2", 8.75476354618, 0.403215360273}}},
                             {3, "sites equal", {{"2", 12.170644628, 0.251151890873}}},
                             {4, "sites 0.5 0.3 0.2", {{"2", 12.589437021594, 0.286977957731}}},
                             {5,
                              "blocks",
                              {{"b1 2", 11.7131029276, 0.307012518927},
                               {"b2 2", 13.0857280288, 0.406535166951},
                               {"b3 2", 11.7131029276, 0.307012518927}}},
                             {6, "blocks 0.2 0.5 0.3", {{"2", 12.3994154782, 0.260876627694}}},
                         });
  EXPECT_FALSE(has(pvs, "Unable to predict")) << pvs;
  EXPECT_FALSE(has(pvs, "is ignored for prediction")) << pvs;
}

// Statements 2 and 6 give one coordinate and average the other: no pair
// can be named, so each is abandoned with its message, and the others are
// formed as usual (before, the numbers an abandoned statement had taken
// were missing from the variance store and no prediction at all was
// reported).  (1.5, 2.5) lies as near to (1, 2) as to (2, 3) and takes the
// earlier pair, (1, 2).  The coordinates are labelled by their values.
TEST(PredictConditionalE2E, FactorOfTwoCoordinatesEqualsEmmeans) {
  TempFolder folder("pairs");
  const std::string refs = std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/";
  write_file(folder.path() / "loc.csv", read_file(refs + "locations.csv"));
  write_file(folder.path() / "job.os",
             "Locations\n"
             " yield\n T !A\n east\n north\n"
             "loc.csv !SKIP 1\n"
             "yield ~ mu T fac(east,north)\n"
             "residual units\n"
             "PREDICT east 1 3 north 2 4 !DEC 8\n"  // 1
             "PREDICT T east 1 !DEC 8\n"            // 2
             "PREDICT east 2.1 north 2.8 !DEC 8\n"  // 3
             "PREDICT east 1.5 north 2.5 !DEC 8\n"  // 4
             "PREDICT T !DEC 8\n"                   // 5
             "PREDICT T north 3\n");                // 6
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  const double se = 0.201154258504;
  expect_pvs_tables(pvs,
                    {
                        {1,
                         "corner locations",
                         {{"1 2", 20.4150, se}, {"1 4", 21.8050, se}, {"3 2", 18.8775, se}, {"3 4", 22.6800, se}}},
                        {3, "nearest (2, 3)", {{"2.1000 2.8000", 20.7925, se}}},
                        {4, "tie to the earlier pair", {{"1.5000 2.5000", 20.4150, se}}},
                        {5, "~T, locations equal", {{"T1", 20.305, 0.127221123583}, {"T2", 21.523, 0.127221123583}}},
                    });
  for (const int k : {2, 6}) {
    EXPECT_TRUE(pvs_table(pvs, k).empty()) << k;
    EXPECT_TRUE(has(pvs, " Aborting PREDICT statement   " + std::to_string(k))) << pvs;
  }
  // The message's seven words: the term flag, field count and size, and
  // the code words (fac(, design entry 1, fields 3 and 4 as 2 + 1000 x 4,
  // 5 points).
  EXPECT_TRUE(has(pvs, " Unable to predict fac(east,north)         0    0    5   -5    1 4002    5")) << pvs;
  EXPECT_FALSE(has(pvs, "labels for predictions are erroneous")) << pvs;
}

// A group of g's levels and a contrast over them: each level of g is
// mapped as the design maps it; averaging over g averages the four
// levels' rows.
TEST(PredictConditionalE2E, GroupAndContrastColumnsEqualLeastSquares) {
  TempFolder folder("grouped");
  const std::string refs = std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/";
  write_file(folder.path() / "grouped.csv", read_file(refs + "grouped_levels.csv"));
  write_file(folder.path() / "job.os",
             "Grouped levels\n"
             " y\n g 4\n x\n"
             "grouped.csv !SKIP 1\n"
             "!GROUP gg g 2 1 2 1\n"
             "!CONTRAST cc g 0.5 -1 0 2\n"
             "y ~ mu gg cc x\n"
             "residual units\n"
             "PREDICT g !DEC 8\n"                                 // 1
             "PREDICT x 2 !DEC 8\n"                               // 2
             "PREDICT x 2 !AVERAGE g 0.1 0.2 0.3 0.4 !DEC 8\n");  // 3
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  expect_pvs_tables(pvs, {
                             {1,
                              "levels of g",
                              {{"1", 7.476344125185, 0.177186494215},
                               {"2", 5.848766972557, 0.244302383629},
                               {"3", 7.435989279014, 0.189101509425},
                               {"4", 6.090896049582, 0.277237660087}}},
                             {2, "g equal", {{"2", 6.755319650309, 0.119174144832}}},
                             {3, "g weighted", {{"2", 6.626863554291, 0.121633047112}}},
                         });
}

}  // namespace
}  // namespace ostrel::e2e
