// The solution file lists the terms of the model and nothing else: a
// factor that enters the model only inside an interaction (sex in
// "Trait Trait.sex", sex and pen in "mu sex.pen") is read with the data but
// is no term of its own, so it gets no lines.
//
// Reference figures: tests/e2e/refs/interaction_solutions.R (Rscript; the
// same records): least squares per trait and over the cells with lm(),
// whose treatment contrasts keep the same first levels at 0 as the
// program, and for the two traits the REML residual covariance (the
// residual cross-product over n - rank X) that scales the standard errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "e2e/sln_csv.h"

namespace ostrel::e2e {
namespace {

constexpr const char* kRecords =
    "sex y1 y2 pen\nF 10.2 5.1 3\nM 12.9 6.0 1\nF 9.7 4.4 2\nM 13.4 6.8 3\nF 11.1 5.3 1\nM 12.2 5.2 2\n"
    "F 10.5 4.9 3\nM 14.0 7.1 1\nF 9.9 4.0 2\nM 12.6 6.4 3\n";

struct Line {
  std::string term, level;
  double effect, se;
};

struct InteractionJob {
  const char* name;
  const char* model;  // the model line and any structure line after it
  std::vector<Line> lines;
};

class InteractionSolutionsE2E : public ::testing::TestWithParam<InteractionJob> {};

TEST_P(InteractionSolutionsE2E, ListOnlyTheModelTerms) {
  const InteractionJob& c = GetParam();
  TempFolder folder(std::string("isln-") + c.name);
  write_file(folder.path() / "data.txt", kRecords);
  write_file(folder.path() / "job.os", std::string("Factors inside interactions\n sex !A\n y1\n y2\n pen 3\n"
                                                   "data.txt !SKIP 1 !SLN 2\n") +
                                           c.model);
  ASSERT_EQ(run_ostrel({"job.os"}, folder.path()).exit_status, 0) << read_file(folder.path() / "job.osr");
  const std::string csv = read_file(folder.path() / "job_sln.csv");
  const std::vector<SlnCsvLine> got = sln_csv_lines(csv);
  ASSERT_EQ(got.size(), c.lines.size()) << csv;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Line& want = c.lines[i];
    EXPECT_EQ(got[i].term, want.term) << i << "\n" << csv;
    EXPECT_EQ(got[i].level, want.level) << i << "\n" << csv;
    // Printed with 6 significant digits; the two-trait covariance has
    // converged to better than 1e-6 of its REML value.
    EXPECT_NEAR(std::strtod(got[i].effect.c_str(), nullptr), want.effect, 2e-5 * std::abs(want.effect) + 1e-12)
        << i << "\n"
        << csv;
    EXPECT_NEAR(std::strtod(got[i].se.c_str(), nullptr), want.se, 2e-5 * want.se + 1e-12) << i << "\n" << csv;
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, InteractionSolutionsE2E,
                         ::testing::Values(
                             // Trait.sex by trait then sex: (y1, F) (y1, M) (y2, F) (y2, M).
                             InteractionJob{"twotraits",
                                            "y1 y2 ~ Trait Trait.sex\nresidual id(units).us(Trait)\n",
                                            {{"Trait.sex", "1", 0.0, 0.0},
                                             {"Trait.sex", "2", 2.74, 0.398497176903426},
                                             {"Trait.sex", "3", 0.0, 0.0},
                                             {"Trait.sex", "4", 1.56, 0.408166632639171},
                                             {"Trait", "1", 10.28, 0.281780056072107},
                                             {"Trait", "2", 4.74, 0.288617393793236}}},
                             // sex.pen by sex then pen: F.1 F.2 F.3 M.1 M.2 M.3.
                             InteractionJob{"cells",
                                            "y1 ~ mu sex.pen\n",
                                            {{"sex.pen", "1", 0.0, 0.0},
                                             {"sex.pen", "2", -1.3, 0.609302880347696},
                                             {"sex.pen", "3", -0.75, 0.609302880347696},
                                             {"sex.pen", "4", 2.35, 0.609302880347696},
                                             {"sex.pen", "5", 1.1, 0.703562363973513},
                                             {"sex.pen", "6", 1.9, 0.609302880347696},
                                             {"mu", "1", 11.1, 0.497493718553309}}}),
                         [](const ::testing::TestParamInfo<InteractionJob>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ostrel::e2e
