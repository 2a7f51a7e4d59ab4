// The variance-component table: a golden report block in gamma form, the
// ratio column and the ".vvp" matrix against a dense calculation, the
// screen echo and the XML records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "report/vc_fixture.h"
#include "report/vc_report.h"
#include "shared/blocks/aixml.h"
#include "shared/blocks/q7vxer.h"
#include "shared/numbers.h"
#include "shared/xmlwriter.h"

namespace ostrel {
namespace {

// The AI matrix of the fixture (parameters rep, variety, residual), its
// inverse and the variance matrix of the sigma-scale values, from
//   /usr/bin/python3 -c "import numpy as np; A=np.array([[40.,5,8],[5,30,6],[8,6,50]]);
//     V=np.linalg.inv(A); s=2.5; g=[0.5,1.2,1.0];
//     J=np.array([[s,0,g[0]],[0,s,g[1]],[0,0,1]]); print(V); print(J@V@J.T)"
// (y_k = s g_k is the sigma-scale value; J its Jacobian in (g1, g2, sigma2)).
constexpr std::array<double, 6> kAiInverse = {0.026203687131,  -0.003615536066, 0.034651870413,
                                              -0.003758725613, -0.003579738679, 0.02103096474};
constexpr std::array<double, 6> kSigmaVariance = {0.15963397172,  -0.025729371756, 0.225380347235,
                                                  0.001118668337, 0.01628781099,   0.02103096474};

class VcTable : public testing_support::ReportFiles {
 protected:
  void SetUp() override {
    ReportFiles::SetUp();
    // Terms: mu (fixed), rep, at(Site,2).Variety; parameters 1-3 belong to
    // the terms, 4 is the residual variance (gamma form: its ratio is 1).
    value_ = {0.0, 0.0, 0.5, 1.2, 1.0};
    constraint_ = {0, 4, 1, 7, 1};
    type_ = {0, 2, 2, 2, 1};
    previous_ = {0.0, 0.0, 0.45, 1.0, 1.0};
    vc_code_ = {0, 0, 0, 0, 0};
    ai_.assign(7, 0.0);
    for (std::size_t i = 0; i < kAiInverse.size(); ++i) ai_[i + 1] = kAiInverse[i];
    words_.assign(StructureRecord::kLength, 0);  // structure 1: the residual identity, no parameters
    table_count_ = 1;
    table_.emplace(std::span<int32_t>(words_), table_count_);

    in_.ngam = 4;
    in_.value = value_;
    in_.constraint = constraint_;
    in_.type = type_;
    in_.previous = previous_;
    in_.vc_code = vc_code_;
    in_.ai_inverse = ai_;
    in_.nv = 3;
    in_.sigma2 = 2.5;
    in_.residual_parameter = 4;
    in_.residual_traits = 1;
    in_.terms = {VcTerm{}, VcTerm{"mu", 0, 1, 1, 0, 0}, VcTerm{"rep", 2, 4, 4, 0, 0},
                 VcTerm{"at(Site,2).Variety", 3, 12, 11, 0, 0}};
    in_.structures = &*table_;
    in_.structure_count = 1;
    in_.residual = {VcResidualSection{}, VcResidualSection{48, 4, 0}};
    in_.column_names = {""};
    in_.column_sizes = {0};
    in_.data_records = 48;
    in_.singular_pivots = 1;
    in_.report_channel = 7;
    in_.screen_channel = 21;
    in_.vvp_channel = 10;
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

// Written by hand from the layout: 1X, label (A34: name, code ending in
// column 29, the number in I5 in columns 30-34), G14.6, G14.6, F7.2, I4, 1X,
// letter.  Ratios: rep 1.25 / sqrt(0.15963397172) = 3.1286 -> 3.13; the
// variety is B (no SE: 0.00); residual 2.5 / sqrt(0.02103096474) = 17.239.
// "% C": rep (0.5 - 0.45) * 2.5 / sqrt(0.15963397172) = 0.3129 -> 31;
// variety (1.2 - 1.0) / 1.0, relative since it has no SE: in doubles
// 100 d = 19.999999999999996 (python3 -c "print((1.2-1.0)/1.0*100)"),
// truncated towards zero -> 19; residual 0.
TEST_F(VcTable, GoldenBlockInGammaForm) {
  const VcReportResult result = aidrpt_variance_components(in_);
  const std::string blank20(20, ' ');
  const std::vector<std::string> expected = {
      " Warning:  1 singularities in AI matrix.",
      "",
      " Model_Term" + std::string(29, ' ') + "Gamma   " + std::string(6, ' ') + "Sigma   Sigma/SE   % C",
      " rep" + blank20 + " IDV_V    4" + "  0.500000    " + "   1.25000    " + "   3.13" + "  31" + " P",
      " Site_2.Variety" + std::string(9, ' ') + " IDV_V   12" + "   1.20000    " + "   3.00000    " + "   0.00" +
          "  19" + " B",
      " Residual" + std::string(15, ' ') + " SCA_V   48" + "   1.00000    " + "   2.50000    " + "  17.24" + "   0" +
          " P",
      " Warning: Code B - fixed at a boundary (!GP)  " + std::string(4, ' ') + " F - fixed by user",
      "               ? - liable to change from P to B" + std::string(3, ' ') + " P - positive definite",
      "               C - Constrained by user (!VCC) " + std::string(4, ' ') + " U - unbounded ",
      "               S - Singular Information matrix",
      " S means there is no information in the data for this parameter.",
      " Very small components with Comp/SE ratios of zero sometimes indicate poor",
      "           scaling.  Consider rescaling the design matrix in such cases.",
  };
  EXPECT_EQ(lines_of(7), expected);
  EXPECT_TRUE(result.gamma_form);
  EXPECT_EQ(result.changing, 2);
  EXPECT_EQ(result.matrix_order, 3);
  EXPECT_TRUE(result.legend_due);
  // Term components go to the screen (fewer than 10 parameters), the scale line does not.
  const std::vector<std::string> screen = lines_of(21);
  ASSERT_EQ(screen.size(), 2u);
  EXPECT_EQ(screen[0], expected[3]);
  EXPECT_EQ(screen[1], expected[4]);
}

// The ".vvp" matrix is the variance matrix of the sigma-scale values,
// J V J' of the dense calculation above, to the 6 digits of G14.6.
TEST_F(VcTable, VvpHoldsTheSigmaScaleVarianceMatrix) {
  aidrpt_variance_components(in_);
  const std::vector<std::string> vvp = lines_of(10);
  ASSERT_EQ(vvp.size(), 4u);
  EXPECT_EQ(vvp[0], " Variance of Variance components     3");
  std::vector<double> read;
  for (std::size_t i = 1; i < vvp.size(); ++i) {
    EXPECT_EQ(vvp[i].size(), 14 * i) << vvp[i];  // one row a line, G14.6 fields
    std::istringstream s(vvp[i]);
    for (double x; s >> x;) read.push_back(x);
  }
  ASSERT_EQ(read.size(), kSigmaVariance.size());
  for (std::size_t i = 0; i < read.size(); ++i)
    EXPECT_NEAR(read[i], kSigmaVariance[i], 5e-6 * std::fabs(kSigmaVariance[i]));
  // The workspace matrix itself is left re-expressed.
  for (std::size_t i = 0; i < kSigmaVariance.size(); ++i) EXPECT_NEAR(ai_[i + 1], kSigmaVariance[i], 1e-11);
}

// Outside gamma form (residual variance fixed) the heading is "Sigma",
// the matrix is the AI inverse unchanged, and the residual line shows
// sigma2 times its value.  Ratio of rep: 0.5 / sqrt(0.026203687131) = 3.0888.
TEST_F(VcTable, FixedResidualGivesSigmaHeadingAndUnscaledMatrix) {
  constraint_[4] = 4;
  in_.singular_pivots = 0;
  const VcReportResult result = aidrpt_variance_components(in_);
  EXPECT_FALSE(result.gamma_form);
  EXPECT_EQ(result.scale, 1.0);
  const std::vector<std::string> report = lines_of(7);
  ASSERT_GE(report.size(), 5u);
  EXPECT_EQ(report[1].substr(40, 5), "Sigma");
  EXPECT_EQ(report[2].substr(35, 28), "  0.500000      0.500000    ");
  EXPECT_EQ(report[2].substr(63, 7), "   3.09");
  EXPECT_EQ(report[4].substr(35, 28), "   1.00000       2.50000    ");
  EXPECT_EQ(report[4].substr(75), "F");
  for (std::size_t i = 0; i < kAiInverse.size(); ++i) EXPECT_EQ(ai_[i + 1], kAiInverse[i]);
}

// A first term component lettered S and a later term with as many effects
// as data records: the note on the confounded term closes the section.
TEST_F(VcTable, SingularFirstComponentNamesTheConfoundedTerm) {
  constraint_[2] = 6;
  in_.terms[3].effects = 48;
  const VcReportResult result = aidrpt_variance_components(in_);
  EXPECT_EQ(result.confounded_term, "at(Site,2).Variety");
  const std::vector<std::string> report = lines_of(7);
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report[report.size() - 2], " The first singularity may have occurred because at(Site,2).Variety  ");
  EXPECT_EQ(report.back(), "           is confounded with the residual.");
  EXPECT_EQ(report[3].substr(75), "S");
}

// Text between <tag> and </tag> of the first element of that name after `from`.
std::string element(const std::string& xml, const std::string& tag, std::size_t& from) {
  const std::size_t open = xml.find("<" + tag + ">", from);
  if (open == std::string::npos) return "<missing>";
  const std::size_t start = open + tag.size() + 2;
  const std::size_t close = xml.find("</" + tag + ">", start);
  from = close;
  const std::string text = xml.substr(start, close - start);
  return text.substr(text.find_first_not_of(' '), text.find_last_not_of(' ') - text.find_first_not_of(' ') + 1);
}

TEST_F(VcTable, XmlRecordsAreWellFormedAndCarryTheFigures) {
  open_unit(aixml.luxml, "run.xml");
  aixml.reset();
  aixml.xmlout = true;
  xmla("OSReport", "open");
  aidrpt_variance_components(in_);
  xmla("OSReport", "close");
  fio::close(aixml.luxml);
  const std::string file = path("run.xml");
  EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0);
  std::string xml;
  for (const std::string& line : read_lines(file)) xml += line + "\n";
  std::size_t at = 0;
  // rep: a term component, parameter index 2, 4 fitted levels.
  EXPECT_EQ(element(xml, "ParameterIndex", at), "2");
  EXPECT_EQ(element(xml, "SourceModel", at), "rep                     IDV_V    4");
  EXPECT_EQ(element(xml, "Source", at), "rep");
  EXPECT_EQ(element(xml, "VCStructure", at), "IDV_V");
  EXPECT_EQ(element(xml, "ParameterType", at), "Gamma");
  EXPECT_EQ(element(xml, "Levels", at), "4");
  EXPECT_DOUBLE_EQ(std::strtod(element(xml, "Gamma", at).c_str(), nullptr), 0.5);
  EXPECT_DOUBLE_EQ(std::strtod(element(xml, "VComponent", at).c_str(), nullptr), 1.25);
  // The writer keeps 5 significant digits of a real.
  EXPECT_NEAR(std::strtod(element(xml, "ZRatio", at).c_str(), nullptr), 3.1285806396, 1e-4);
  EXPECT_EQ(element(xml, "PCchange", at), "31");
  EXPECT_EQ(element(xml, "ConstraintCode", at), "P");
  // The variety: letter B, ratio 0.
  EXPECT_EQ(element(xml, "Source", at), "at(Site,2).Variety");
  EXPECT_EQ(element(xml, "ConstraintCode", at), "B");
  // The scale line of the single section: section 1, no parameter index,
  // structure code "Residual", component sigma2.
  const std::size_t scale = xml.rfind("<VParameter>");
  EXPECT_EQ(xml.find("<ParameterIndex>", scale), std::string::npos);
  at = scale;
  EXPECT_EQ(element(xml, "RSection", at), "1");
  EXPECT_EQ(element(xml, "VCStructure", at), "Residual");
  at = scale;
  EXPECT_DOUBLE_EQ(std::strtod(element(xml, "VComponent", at).c_str(), nullptr), 2.5);
}

// A structure with a gap in the parameter numbering still lists its
// parameters, with the deferred warnings.
TEST_F(VcTable, GapInParameterNumberingIsWarned) {
  value_.insert(value_.end(), {kMissing, 0.3});  // parameter 6; 5 is not set
  constraint_.insert(constraint_.end(), {1, 1});
  type_.insert(type_.end(), {2, 2});
  previous_.insert(previous_.end(), {0.0, 0.3});
  vc_code_.insert(vc_code_.end(), {0, 0});
  words_.resize(2 * StructureRecord::kLength, 0);
  table_.emplace(std::span<int32_t>(words_), table_count_);
  table_count_ = 2;
  const StructureRecord g = table_->record(2);
  g.dimension() = 1;
  g.parameter_count() = 1;
  g.form_class() = form_class::kDiag;
  g.first_parameter() = 6;
  in_.value = value_;
  in_.constraint = constraint_;
  in_.type = type_;
  in_.previous = previous_;
  in_.vc_code = vc_code_;
  in_.ngam = 6;
  in_.structure_count = 2;
  ai_.assign(11, 0.0);
  for (int i = 1; i <= 4; ++i) ai_[static_cast<std::size_t>(packed_index(i, i))] = 0.01;
  in_.ai_inverse = ai_;
  in_.nv = 4;
  aidrpt_variance_components(in_);
  std::vector<std::string> held;
  for (int i = 1; i <= q7vxer_t::kSlots; ++i) {
    if (q7vxer.severity[static_cast<std::size_t>(i)] != 0)
      held.emplace_back(q7vxer.text[static_cast<std::size_t>(i)].trimmed());
  }
  EXPECT_NE(std::find(held.begin(), held.end(), "because the model term was not specified correctly."), held.end());
  EXPECT_NE(std::find(held.begin(), held.end(), "Probable confusion reporting variance components"), held.end());
}

}  // namespace
}  // namespace ostrel
