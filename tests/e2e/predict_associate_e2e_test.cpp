// PREDICT with an "!ASSOCIATE" chain: sites B nested in regions A (3, 2
// and 3 sites), treatments T crossed, unequal replication
// (tests/e2e/refs/nested_sites.csv), fitted as y ~ mu T A B.
//
// Reference figures: tests/e2e/refs/associate_reference.R (Rscript from
// the repository root): lm(y ~ T + A + B) with emmeans and the nesting
// "B %in% A" declared, printed to 12 digits; the site-equal and
// site-weighted means are w'm with standard error sqrt(w'Vw) over the
// emmeans grid of existing sites (V its vcov).  The program's residual
// variance is the REML one, RSS / (n - rank), as lm's, so the standard
// errors agree; both are compared to 1e-6 (the table prints 8 decimals).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pvs_table.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const kJobHead =
    "Nested sites within regions, unbalanced\n"
    " y\n A !A\n B !A\n T !A\n"
    "nested.csv !SKIP 1\n"
    "y ~ mu T A B\n"
    "residual units\n";

TEST(PredictAssociateE2E, NestedAveragesEqualEmmeans) {
  TempFolder folder("assoc");
  const std::string refs = std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/";
  write_file(folder.path() / "nested.csv", read_file(refs + "nested_sites.csv"));
  write_file(folder.path() / "job.os", std::string(kJobHead) +
                                           "PREDICT A !ASSOCIATE A B !DEC 8\n"                              // 1
                                           "PREDICT B !DEC 8\n"                                             // 2
                                           "PREDICT A T !DEC 8\n"                                           // 3
                                           "PREDICT T !DEC 8\n"                                             // 4
                                           "PREDICT T !AVERAGE A !DEC 8\n"                                  // 5
                                           "PREDICT A !AVERAGE B 0.5 0.3 0.2 0.6 0.4 0.2 0.3 0.5 !DEC 8\n"  // 6
                                           "PREDICT A B\n");                                                // 7
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  expect_pvs_tables(
      pvs,
      {
          {1,
           "~A: each region over its own sites",
           {{"R1", 11.52752654625, 0.394215669269},
            {"R2", 16.54354351396, 0.426819448198},
            {"R3", 7.94278325123, 0.364910587819}}},
          {2,
           "~B: each site at its own region",
           {{"S1", 9.82473727422, 0.672411209406},
            {"S2", 11.23284236453, 0.519578668899},
            {"S3", 13.52500000000, 0.818507531816},
            {"S4", 16.83515763547, 0.519578668899},
            {"S5", 16.25192939245, 0.672411209406},
            {"S6", 8.86115763547, 0.519578668899},
            {"S7", 9.84859605911, 0.672411209406},
            {"S8", 5.11859605911, 0.672411209406}}},
          {3,
           "~A:T",
           {{"R1 T1", 10.76331472359, 0.432791627608},
            {"R1 T2", 12.29173836891, 0.471711204895},
            {"R2 T1", 15.77933169130, 0.508016756869},
            {"R2 T2", 17.30775533662, 0.453074743741},
            {"R3 T1", 7.17857142857, 0.459636922196},
            {"R3 T2", 8.70699507389, 0.392506611302}}},
          // No chain factor classified: every site counts equally.
          {4, "~T, sites equal", {{"T1", 10.673040229885, 0.334298301594}, {"T2", 12.201463875205, 0.300505585347}}},
          // "!AVERAGE A": regions equally, their sites equally within them.
          {5, "~T", {{"T1", 11.2404059478, 0.337693931806}, {"T2", 12.7688295931, 0.298499291154}}},
          {6,
           "~A, given site weights",
           {{"R1", 10.987221346470, 0.406348436523},
            {"R2", 16.601866338259, 0.413657273747},
            {"R3", 7.286108374384, 0.408939144541}}},
      });
  // Both factors of one chain classified: refused.
  EXPECT_TRUE(pvs_table(pvs, 7).empty());
  EXPECT_TRUE(has(pvs, " Notice: Aborting: PREDICT statement   7")) << pvs;
  EXPECT_TRUE(has(pvs, "Unable to predict both associated factors A and B")) << pvs;
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_TRUE(has(report, " Notice: This PREDICT !ASSOC ... specification applies to all predictions.")) << report;
}

// A site met in two regions breaks the nesting: every such record is
// listed and no prediction is formed.
TEST(PredictAssociateE2E, ASiteInTwoRegionsIsANestingError) {
  TempFolder folder("assoc-bad");
  const std::string refs = std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/";
  std::string data = read_file(refs + "nested_sites.csv");
  // Record 27 (the first of site S8) moves to region R2; S8's other two
  // records (28 and 29) stay in R3.
  const std::size_t at = data.find("3.1,R3,S8,T1");
  ASSERT_NE(at, std::string::npos);
  data.replace(at, 12, "3.1,R2,S8,T1");
  write_file(folder.path() / "nested.csv", data);
  write_file(folder.path() / "job.os", std::string(kJobHead) + "PREDICT A !ASSOCIATE A B\nPREDICT T\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string report = read_file(folder.path() / "job.osr");
  for (const char* line : {" Warning: Nesting Error detected in PREDICT (unit     28)",
                           " Warning: Nesting Error detected in PREDICT (unit     29)",
                           "          Level       8 of the nested factor 2 is associated",
                           "          with levels   0    2 and   0    3 of outer factor"})
    EXPECT_TRUE(has(report, line)) << line << "\n" << report;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  EXPECT_TRUE(has(pvs, " Warning: Nesting errors in the !ASSOCIATE factors: no predictions are formed.")) << pvs;
  EXPECT_FALSE(has(pvs, "Predicted_Value")) << pvs;
}

// A chain with a crossed factor: reps C (2) crossed within every site B,
// sites nested in regions A, unbalanced: site S5 has no rep C2 and S7 no
// rep C1 (tests/e2e/refs/crossed_reps.csv), fitted as y ~ mu C A B.  The
// chain "A B C !CROSS" keeps C after the larger B (as the last factor the
// parser notes that it could not sort it) and averages over the site x rep
// cells that occur, each counting equally within the classified levels.
//
// Reference figures: tests/e2e/refs/crossed_reference.R (Rscript from the
// repository root): lm(y ~ C + A + B), the emmeans grid of A:B:C with the
// nesting "B %in% A", and for each table w'm with standard error
// sqrt(w'Vw), w equal over the occurring cells of each classified level;
// the site x rep table is emmeans' ~B:C grid itself (S5 C2 and S7 C1 do
// not occur and are formed from the additive model).  Compared to 1e-6.
TEST(PredictAssociateE2E, CrossedFactorAveragesOverOccurringCells) {
  TempFolder folder("assoc-cross");
  const std::string refs = std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/";
  write_file(folder.path() / "crossed.csv", read_file(refs + "crossed_reps.csv"));
  write_file(folder.path() / "job.os",
             "Crossed reps within nested sites, unbalanced\n"
             " y\n A !A\n B !A\n C !A\n"
             "crossed.csv !SKIP 1\n"
             "y ~ mu C A B\n"
             "residual units\n"
             "PREDICT A !ASSOCIATE A B C !CROSS !DEC 8\n"  // 1
             "PREDICT B !DEC 8\n"                          // 2
             "PREDICT C !DEC 8\n"                          // 3
             "PREDICT A C !DEC 8\n"                        // 4
             "PREDICT B C !DEC 8\n");                      // 5
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  const std::vector<PvsCase> cases = {
      {1,
       "~A: occurring site x rep cells equally",
       {{"R1", 10.705167874396, 0.285269376254},
        {"R2", 14.217620772947, 0.354562094694},
        {"R3", 7.421892753623, 0.352876566897}}},
      {2,
       "~B: each site over its own reps",
       {{"S1", 9.403097826087, 0.447369924605},
        {"S2", 10.810902173913, 0.447369924605},
        {"S3", 11.901503623188, 0.579106740970},
        {"S4", 13.803097826087, 0.447369924605},
        {"S5", 15.046666666667, 0.575212233164},
        {"S6", 8.832902173913, 0.447369924605},
        {"S7", 8.260000000000, 0.996296812975},
        {"S8", 5.591829710145, 0.579106740970}}},
      // The crossed factor classified: the cells that hold the rep.
      {3, "~C", {{"C1", 10.251847826087, 0.257271261189}, {"C2", 10.318628364389, 0.282300130351}}},
      {4,
       "~A:C",
       {{"R1 C1", 10.100657004831, 0.335927293941},
        {"R1 C2", 11.309678743961, 0.361703143248},
        {"R2 C1", 14.122626811594, 0.383292419778},
        {"R2 C2", 14.407608695652, 0.473725207709},
        {"R3 C1", 6.607855072464, 0.422352469918},
        {"R3 C2", 7.964584541063, 0.429854876554}}},
      {5,
       "~B:C",
       {{"S1 C1", 8.79858695652, 0.506737805039},
        {"S1 C2", 10.00760869565, 0.473725207709},
        {"S2 C1", 10.20639130435, 0.473725207709},
        {"S2 C2", 11.41541304348, 0.506737805039},
        {"S3 C1", 11.29699275362, 0.590636208001},
        {"S3 C2", 12.50601449275, 0.634663045454},
        {"S4 C1", 13.19858695652, 0.506737805039},
        {"S4 C2", 14.40760869565, 0.473725207709},
        {"S5 C1", 15.04666666667, 0.575212233164},
        {"S5 C2", 16.25568840580, 0.701931098020},
        {"S6 C1", 8.22839130435, 0.473725207709},
        {"S6 C2", 9.43741304348, 0.506737805039},
        {"S7 C1", 7.05097826087, 1.074451251910},
        {"S7 C2", 8.26000000000, 0.996296812975},
        {"S8 C1", 4.98731884058, 0.634663045454},
        {"S8 C2", 6.19634057971, 0.590636208001}}},
  };
  expect_pvs_tables(pvs, cases);
  EXPECT_TRUE(has(pvs, " Failed to process !CROSS .. !ASSOC ...")) << pvs;
  EXPECT_FALSE(has(pvs, "not built yet")) << pvs;
}

}  // namespace
}  // namespace ostrel::e2e
