// Kenward-Roger denominator df of the incremental Wald tests, end to end:
// the oats split plot of examples/oats (6 blocks, 3 varieties on whole
// plots, 4 nitrogen rates on subplots; random block and block.variety),
// balanced and without plots 3, 10, 25, 40 and 61.  The details file
// (".aov") lists each term's F, lambda and DenDF to four decimals.
//
// Reference figures (R 4.2, lme4, pbkrtest 0.5.2, contrasts contr.sum):
//   m <- lmer(yield ~ Variety*nf + (1|Block) + (1|Block:Variety), REML = TRUE)
// For each term k, X_k the columns of the terms up to k (the incremental
// test model), at the full model's variance parameters and with its W:
//   SG <- pbkrtest:::get_SigmaG(m); Phi <- solve(t(X_k) solve(SG$Sigma) X_k)
//   PhiA <- pbkrtest:::vcovAdj_internal(Phi, SG, X_k)
//   attr(PhiA, "W") <- attr(vcovAdj(m), "W")
//   pbkrtest:::.KR_adjust(PhiA, Phi, L, b, 0): ddf and F.scaling (lambda),
// L picking term k's columns; F = b_k' (L Phi L')^-1 b_k / l.  For the
// last term this is KRmodcomp(m, L) itself.  The balanced design gives
// the classical stratum df: 5 for the mean (block stratum), 10 for
// varieties (whole plots), 45 for nitrogen and the interaction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

struct TermWant {
  std::string name;
  double f, lambda, dendf;
};

struct KrCase {
  std::string label;
  std::vector<int> left_out;  // data rows (1-based) left out
  std::vector<TermWant> terms;
};

struct TableRow {
  std::string name;
  double f = 0.0, lambda_f = 0.0, lambda = 0.0, dendf = 0.0;
};

// The rows of the incremental table of the details file.
std::vector<TableRow> incremental_table(const std::string& aov) {
  std::vector<TableRow> rows;
  const auto at = aov.find("Incremental Wald F statistics - calculation of Denominator degrees of freedom");
  if (at == std::string::npos) return rows;
  const std::vector<std::string> lines = lines_of(aov.substr(at));
  for (std::size_t k = 2; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    TableRow r;
    int size = 0, numdf = 0;
    if (!(in >> r.name >> size >> numdf >> r.f >> r.lambda_f >> r.lambda >> r.dendf)) break;
    rows.push_back(r);
  }
  return rows;
}

std::vector<KrCase> kr_cases() {
  return {
      {"balanced",
       {},
       {{"mu", 245.137360318, 1.0, 5.0},
        {"variety", 1.48534108914, 1.0, 10.0},
        {"nitrogen", 37.6857039449, 1.0, 45.0},
        {"variety.nitrogen", 0.302823986521, 1.0, 45.0}}},
      {"unbalanced",
       {3, 10, 25, 40, 61},
       {{"mu", 266.727510197, 1.0, 4.98690196146},
        {"variety", 1.16972226217, 0.999963466268, 9.88419928392},
        {"nitrogen", 31.0705624819, 0.999999437343, 40.4713854146},
        {"variety.nitrogen", 0.115472904213, 0.99998782825, 40.619891908}}},
  };
}

class KenwardRogerE2E : public ::testing::TestWithParam<KrCase> {};

// DenDF and lambda to 1e-4 relative (the fit matches lme4's components to
// about 1e-5; the table prints four decimals).
TEST_P(KenwardRogerE2E, DenominatorDfEqualPbkrtest) {
  namespace fs = std::filesystem;
  const KrCase& c = GetParam();
  TempFolder folder("kr-" + c.label);
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "oats";
  fs::copy(source / "oats.os", folder.path() / "oats.os");
  const std::vector<std::string> lines = lines_of(read_file(source / "oats.csv"));
  std::string data;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    bool out = false;
    for (const int j : c.left_out) out = out || static_cast<std::size_t>(j) == k;  // line 0 is the header
    if (!out && !lines[k].empty()) data += lines[k] + "\n";
  }
  write_file(folder.path() / "oats.csv", data);
  const int status = run_ostrel({"oats.os"}, folder.path()).exit_status;
  const std::string report = read_file(folder.path() / "oats.osr");
  ASSERT_EQ(status, 0) << report;
  const std::string aov = read_file(folder.path() / "oats.aov");
  const std::vector<TableRow> rows = incremental_table(aov);
  ASSERT_EQ(rows.size(), c.terms.size()) << aov << report;
  for (const TermWant& w : c.terms) {
    const TableRow* row = nullptr;
    for (const TableRow& r : rows)
      if (r.name == w.name) row = &r;
    ASSERT_NE(row, nullptr) << w.name << "\n" << aov;
    EXPECT_NEAR(row->dendf, w.dendf, 1e-4 * w.dendf + 5e-5) << w.name;
    EXPECT_NEAR(row->lambda, w.lambda, 1e-4 * w.lambda + 5e-5) << w.name;
    // F comes from the fit's sums of squares; the mean's F moves with the
    // block variance, which agrees with lme4's to about 1e-5: 2e-4.
    EXPECT_NEAR(row->f, w.f, 2e-4 * w.f + 5e-5) << w.name;
    EXPECT_NEAR(row->lambda_f, w.lambda * w.f, 2e-4 * w.f + 5e-5) << w.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Oats, KenwardRogerE2E, ::testing::ValuesIn(kr_cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace ostrel::e2e
