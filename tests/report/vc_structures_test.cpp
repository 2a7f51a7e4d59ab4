// The structure pass of the variance-component table on a two-trait
// model: heading lines of terms, US labels and type letters, residual US
// parameters fixed at 1.0 and 0.0 left out, the fixed residual scale left
// out, and the ".vvp" copy and matrix of the printed lines only.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/vc_fixture.h"
#include "report/vc_report.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

class VcStructures : public testing_support::ReportFiles {
 protected:
  void SetUp() override {
    ReportFiles::SetUp();
    // Parameters: 1 mu, 2 the Sire term (carried by structure 3), 3 the
    // residual scale (fixed at 1), 4-6 the residual US on Trait, 7-9 the
    // Sire US on Trait.
    value_ = {0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 2.3, 0.75, 0.1, 1.6};
    constraint_ = {0, 4, 1, 4, 4, 4, 1, 1, 3, 1};
    type_ = {0, 2, 2, 1, 1, 4, 1, 1, 4, 1};
    previous_ = {0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 2.3, 0.625, 0.1, 1.6};
    vc_code_.assign(10, 0);
    // AI inverse of the 7 listed parameters 3..9 (positions 1..7); the
    // fixed ones have no variance.
    ai_.assign(29, 0.0);
    auto set = [&](int i, int j, double x) { ai_[static_cast<std::size_t>(packed_index(i, j))] = x; };
    set(4, 4, 0.04);
    set(5, 5, 0.25);
    set(6, 6, 0.01);
    set(7, 7, 0.16);
    set(5, 4, 0.003);
    set(6, 4, 0.001);
    set(7, 5, -0.02);
    set(2, 1, 0.5);  // a covariance of removed rows must go with them
    words_.assign(3 * StructureRecord::kLength, 0);
    table_count_ = 3;
    table_.emplace(std::span<int32_t>(words_), table_count_);
    const StructureRecord units = table_->record(1);
    units.form_class() = form_class::kIdentity;
    const StructureRecord rus = table_->record(2);
    rus.dimension() = 2;
    rus.parameter_count() = 3;
    rus.form_class() = form_class::kUs;
    rus.first_parameter() = 4;
    rus.structure_column() = 4;
    const StructureRecord gus = table_->record(3);
    gus.dimension() = 2;
    gus.parameter_count() = 3;
    gus.form_class() = form_class::kUs;
    gus.first_parameter() = 7;
    gus.term_column() = 3;
    gus.structure_column() = 4;

    in_.ngam = 9;
    in_.value = value_;
    in_.constraint = constraint_;
    in_.type = type_;
    in_.previous = previous_;
    in_.vc_code = vc_code_;
    in_.ai_inverse = ai_;
    in_.nv = 7;
    in_.sigma2 = 1.0;
    in_.residual_parameter = 3;
    in_.residual_traits = 2;
    in_.terms = {VcTerm{}, VcTerm{"mu", 0, 1, 1, 0, 0}, VcTerm{"us(Trait).Sire", 10003, 20, 20, 0, 0}};
    in_.structures = &*table_;
    in_.structure_count = 3;
    in_.sections = 1;
    in_.section_dimensions = 2;
    in_.residual = {VcResidualSection{}, VcResidualSection{20, 3, 0}};
    in_.column_names = {"", "Yield", "mu", "us(Trait).Sire", "Trait"};
    in_.column_sizes = {0, 0, 1, 10, 2};
    in_.data_records = 40;
    in_.report_channel = 7;
    in_.screen_channel = 21;
    in_.vvp_channel = 10;
    in_.run_part_counter = 2;
    open_unit(7, "run.osr");
    open_unit(21, "screen.txt");
    open_unit(10, "run.vvp");
  }
  std::vector<double> value_, previous_, ai_;
  std::vector<int32_t> constraint_, type_, vc_code_, words_;
  int32_t table_count_ = 0;
  std::optional<StructureTable> table_;
  VcReportInput in_;
};

// Written by hand from the layouts.  Two traits: the scale is 1 and the
// heading "Sigma".  The label of a US parameter is the short name (the
// lines use the single label) with the code ending in column 29 and the
// row and column numbers in columns 31 and 34.  Ratios: 2.3 / sqrt(0.04)
// = 11.50, 0.75 / sqrt(0.25) = 1.50, 0.1 / sqrt(0.01) = 1.00, 1.6 /
// sqrt(0.16) = 4.00.  "% C": (0.75 - 0.625) / sqrt(0.25) = 0.25 -> 25.
TEST_F(VcStructures, GoldenBlockOfUsStructures) {
  const VcReportResult result = aidrpt_variance_components(in_);
  const std::string trait = " Trait" + std::string(20, ' ');
  const std::vector<std::string> table = {
      "",
      " Model_Term" + std::string(29, ' ') + "Sigma   " + std::string(6, ' ') + "Sigma   Sigma/SE   % C",
      " Residual" + std::string(21, ' ') + "   20 effects",
      trait + "US_V 2  2" + "   2.30000    " + "   2.30000    " + "  11.50" + "   0" + " P",
      " us(Trait).Sire" + std::string(15, ' ') + "   10 effects",
      trait + "US_V 1  1" + "  0.750000    " + "  0.750000    " + "   1.50" + "  25" + " P",
      trait + "US_C 2  1" + "  0.100000    " + "  0.100000    " + "   1.00" + "   0" + " U",
      trait + "US_V 2  2" + "   1.60000    " + "   1.60000    " + "   4.00" + "   0" + " P",
  };
  EXPECT_EQ(lines_of(7), table);
  EXPECT_FALSE(result.gamma_form);
  EXPECT_FALSE(result.legend_due);  // only P and U letters
  EXPECT_EQ(result.changing, 1);
  // The order of the matrix equals the number of value lines.
  EXPECT_EQ(result.matrix_order, 4);
  // ".vvp": the table lines that carry values and the heading, then the
  // matrix of the printed parameters.
  const std::vector<std::string> vvp = lines_of(10);
  ASSERT_EQ(vvp.size(), 2u + 4u + 1u + 4u);
  EXPECT_EQ(vvp[1], table[1]);
  EXPECT_EQ(vvp[2], table[3]);
  EXPECT_EQ(vvp[5], table[7]);
  EXPECT_EQ(vvp[6], " Variance of Variance components     4");
  std::vector<double> matrix;
  for (std::size_t i = 7; i < vvp.size(); ++i) {
    std::istringstream s(vvp[i]);
    for (double x; s >> x;) matrix.push_back(x);
  }
  EXPECT_EQ(matrix, (std::vector<double>{0.04, 0.003, 0.25, 0.001, 0.0, 0.01, 0.0, -0.02, 0.0, 0.16}));
  // Structure parameters: the first five printed go to the screen.
  const std::vector<std::string> screen = lines_of(21);
  EXPECT_EQ(screen, (std::vector<std::string>{table[3], table[5], table[6], table[7]}));
}

// A residual scale fixed at 1 but with a variance is listed, after the
// section's heading line; ratio 1 / sqrt(0.09) = 3.33, letter F.
TEST_F(VcStructures, ListedResidualScaleFollowsTheSectionHeading) {
  ai_[1] = 0.09;
  const VcReportResult result = aidrpt_variance_components(in_);
  const std::vector<std::string> report = lines_of(7);
  ASSERT_GE(report.size(), 5u);
  EXPECT_EQ(report[2], " Residual" + std::string(21, ' ') + "   20 effects");
  EXPECT_EQ(report[3], " Residual" + std::string(15, ' ') + " SCA_V   40" + "   1.00000    " + "   1.00000    " +
                           "   3.33" + "   0" + " F");
  EXPECT_EQ(report[4].substr(0, 26), " Trait" + std::string(20, ' '));
  EXPECT_EQ(result.matrix_order, 5);
}

}  // namespace
}  // namespace ostrel
