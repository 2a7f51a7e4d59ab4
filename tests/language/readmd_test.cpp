// Model-line parser: model lines to term lists (names, initial values,
// groups, smoothing values, constraint codes), the operators against R's
// own expansion of the same formulae, continuation lines, the "!FOWN" and
// residual forms, and the failures with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "language/readmd.h"
#include "model_fixture.h"
#include "support/run_tables.h"
#include "shared/blocks/q7vxer.h"
#include "shared/column_kinds.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using testing_support::ModelTest;
using Names = std::vector<std::string>;

// Initial value of a random term: the single-precision 0.1 widened.
const double kR = sp(0.1f);

// R's labels "A:B" written the way the model line names interactions.
Names dotted(Names labels) {
  for (auto& l : labels) std::replace(l.begin(), l.end(), ':', '.');
  return labels;
}

// ---------------------------------------------------------------- operators

struct OperatorCase {
  const char* line;
  Names expected;  // R's term labels (":" for interactions), in R's order
  bool as_set;     // compare as sets (R orders four-way products differently)
};

using ReadmdOperatorOrder = ModelTest;
using ReadmdTerms = ModelTest;
using ReadmdLimits = ModelTest;

class ReadmdOperators : public ModelTest, public ::testing::WithParamInterface<OperatorCase> {};

// Reference labels from R 4: for each formula f,
//   Rscript -e 'attr(terms(as.formula(f)), "term.labels")'
TEST_P(ReadmdOperators, TermsAgreeWithR) {
  const OperatorCase& c = GetParam();
  const Status read = parse_model(c.line);
  ASSERT_TRUE(read.ok()) << read.text();
  Names got = term_names();
  Names want = dotted(c.expected);
  if (c.as_set) {
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>(want.begin(), want.end()));
  } else {
    EXPECT_EQ(got, want);
  }
  for (double g : initial_values()) EXPECT_EQ(g, 0.0);  // all fixed
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadmdOperators,
                         ::testing::Values(
                             // R: y ~ A*B*C -> A B C A:B A:C B:C A:B:C
                             OperatorCase{"y ~ A*B*C", {"A", "B", "C", "A:B", "A:C", "B:C", "A:B:C"}, false},
                             // R: y ~ A/B -> A A:B
                             OperatorCase{"y ~ A/B", {"A", "A:B"}, false},
                             // R: y ~ A/B/C -> A A:B A:B:C
                             OperatorCase{"y ~ A/B/C", {"A", "A:B", "A:B:C"}, false},
                             // R: y ~ A:B -> A:B
                             OperatorCase{"y ~ A:B", {"A:B"}, false},
                             // R: y ~ A + B -> A B
                             OperatorCase{"y ~ A + B", {"A", "B"}, false},
                             // R: y ~ A*B + A:B -> A B A:B (the repeated interaction is one term)
                             OperatorCase{"y ~ A*B + A:B", {"A", "B", "A:B"}, false},
                             // R: y ~ A*B*C*D -> A B C D A:B A:C B:C A:D B:D C:D A:B:C A:B:D A:C:D B:C:D A:B:C:D
                             OperatorCase{"y ~ A*B*C*D",
                                          {"A", "B", "C", "D", "A:B", "A:C", "B:C", "A:D", "B:D", "C:D", "A:B:C",
                                           "A:B:D", "A:C:D", "B:C:D", "A:B:C:D"},
                                          true}));

TEST_F(ReadmdOperatorOrder, ProductKeepsItsOwnOrderAfterMu) {
  // The crossing writes the main effects in place and the interactions
  // after the term: by size, then in the order of the operands.
  ASSERT_TRUE(parse_model("y ~ mu A*B*C").ok());
  EXPECT_EQ(term_names(), (Names{"mu", "A", "B", "C", "A.B", "A.C", "B.C", "A.B.C"}));
  ASSERT_TRUE(parse_model("y ~ A*B*C*D").ok());
  EXPECT_EQ(term_names(), (Names{"A", "B", "C", "D", "A.B", "A.C", "A.D", "B.C", "B.D", "C.D", "A.B.C", "A.B.D",
                                 "A.C.D", "B.C.D", "A.B.C.D"}));
}

TEST_F(ReadmdOperatorOrder, InteractionColumnsCarryTheirFactors) {
  ASSERT_TRUE(parse_model("y ~ A.B.C B.A").ok());
  ASSERT_EQ(term_names(), (Names{"A.B.C", "B.A"}));
  // A.B.C is (A.B).C: words (A.B, C, size of A.B, size of C); sizes
  // multiply (3 x 2 x 4).
  const int32_t abc = term_column("A.B.C");
  const auto& w = facode.columns.row(abc).code();
  const auto ab = static_cast<std::size_t>(w[1]);
  EXPECT_EQ(facode.columns.name(ab).trimmed(), "A.B");
  EXPECT_EQ(facode.columns.row(ab).code(), (std::array<int32_t, 5>{0, 2, 3, 3, 2}));
  EXPECT_EQ(w[2], 4);
  EXPECT_EQ(w[3], 6);
  EXPECT_EQ(w[4], 4);
  EXPECT_EQ(facode.columns.row(abc).size(), 24);
  EXPECT_EQ(facode.columns.row(abc).field_count(), 0);
  // B.A is its own column (B first).
  EXPECT_EQ(facode.columns.row(term_column("B.A")).code(), (std::array<int32_t, 5>{0, 3, 2, 2, 3}));
}

// ---------------------------------------------------------------- term lists

struct LineCase {
  const char* what;
  const char* line;
  Names names;
  std::vector<double> gamma;   // initial values; empty: not checked
  std::vector<int32_t> group;  // bracket groups; empty: not checked
};

class ReadmdLines : public ModelTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadmdLines, TermList) {
  const LineCase& c = GetParam();
  const Status read = parse_model(c.line);
  ASSERT_TRUE(read.ok()) << read.text();
  EXPECT_EQ(term_names(), c.names);
  if (!c.gamma.empty()) {
    EXPECT_EQ(initial_values(), c.gamma);
  }
  if (!c.group.empty()) {
    EXPECT_EQ(groups(), c.group);
  }
  EXPECT_FALSE(facode.random_part_flag);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadmdLines,
    ::testing::Values(
        LineCase{"random and fixed markers", "y ~ mu !r A B !f C", {"mu", "A", "B", "C"}, {0, kR, kR, 0}, {}},
        LineCase{"a value after a random term", "y ~ mu !r A 0.5 B", {"mu", "A", "B"}, {0, 0.5, kR}, {}},
        LineCase{"two values after two terms", "y ~ mu !r A B 0.3 0.4", {"mu", "A", "B"}, {0, 0.3, 0.4}, {}},
        LineCase{"fixed= is dropped", "y ~ A fixed = B", {"A", "B"}, {0, 0}, {}},
        LineCase{"random=~ starts the random part", "y ~ A random = ~ B", {"A", "B"}, {0, kR}, {}},
        LineCase{"sparse=~ returns to the fixed part", "y ~ A !r B sparse=~ C", {"A", "B", "C"}, {0, kR, 0}, {}},
        LineCase{"a term written twice is listed once", "y ~ A B A", {"A", "B"}, {0, 0}, {}},
        LineCase{"distribution over a list", "y ~ mu A.(B C)", {"mu", "A.B", "A.C"}, {}, {}},
        LineCase{"a dropped item of a distribution", "y ~ A.(B -C)", {"A.B"}, {}, {}},
        LineCase{"at() without a list: one term per level",
                 "y ~ mu at(site).x",
                 {"mu", "at(site,1).x", "at(site,2).x", "at(site,3).x"},
                 {},
                 {}},
        LineCase{"at() with a level list", "y ~ at(site,1,3).x", {"at(site,1).x", "at(site,3).x"}, {}, {}},
        LineCase{"at() with a range", "y ~ at(site,2:3).x", {"at(site,2).x", "at(site,3).x"}, {}, {}},
        LineCase{"sat() at one level", "y ~ mu sat(site,2) A", {"mu", "sat(site,2)", "A"}, {0, 0, 0}, {}},
        LineCase{"at() with a c() list", "y ~ at(site,c(1,3)).x", {"at(site,1).x", "at(site,3).x"}, {}, {}},
        LineCase{"bracket groups", "y ~ mu ![ A B !] C", {"mu", "A", "B", "C"}, {}, {0, 1, 1, 0}},
        LineCase{"str() is a bracket group", "y ~ mu str(A B) C", {"mu", "A", "B", "C"}, {}, {0, 1, 1, 0}},
        LineCase{"units in the random part", "y ~ mu A !r units", {"mu", "A", "units"}, {0, 0, kR}, {}},
        LineCase{"mv", "y ~ mu mv", {"mu", "mv_estimates"}, {}, {}},
        LineCase{"functions with arguments", "y ~ mu pol(x,2) lin(x)", {"mu", "pol(x,2)", "lin(x)"}, {0, 0, 0}, {}},
        LineCase{
            "a structure term starts the random part", "y ~ mu ar1(row) A", {"mu", "ar1(row)", "A"}, {0, kR, kR}, {}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(ReadmdTerms, KindsAndSizesOfTheColumnsMade) {
  ASSERT_TRUE(parse_model("y ~ Trait mu pol(x,2) at(site,2) !r units ar1(row)").ok());
  struct Want {
    const char* name;
    int32_t kind;
  };
  for (const Want& w : {Want{"Trait", column_kind::kTrait}, Want{"mu", column_kind::kTrait},
                        Want{"pol(x,2)", column_kind::kPolynomial}, Want{"at(site,2)", column_kind::kAt},
                        Want{"units", column_kind::kUnits}, Want{"ar1(row)", column_kind::kStructure}}) {
    const int32_t c = term_column(w.name);
    ASSERT_GT(c, 0) << w.name;
    EXPECT_EQ(facode.columns.row(c).code()[1], w.kind) << w.name;
  }
  EXPECT_EQ(facode.columns.row(term_column("mu")).size(), 1);
  EXPECT_EQ(facode.columns.row(term_column("at(site,2)")).size(), 1);
  EXPECT_EQ(facode.columns.row(term_column("ar1(row)")).size(), 5);  // the size of row
  EXPECT_EQ(initial_values(), (std::vector<double>{0, 0, 0, 0, kR, kR}));
}

TEST_F(ReadmdTerms, UndeclaredLevelsOfAnAtFactorAreTwo) {
  ASSERT_TRUE(parse_model("y ~ at(blk).x").ok());
  EXPECT_EQ(term_names(), (Names{"at(blk,1).x", "at(blk,2).x"}));
}

TEST_F(ReadmdTerms, LevelExpansionOfTheOtherAtForms) {
  // satv( terms are expanded by the term loop itself: one term per level,
  // the level written in place of the list.
  ASSERT_TRUE(parse_model("y ~ satv(site,1,3).x satv(site).z").ok());
  EXPECT_EQ(term_names(),
            (Names{"satv(site,1).x", "satv(site,3).x", "satv(site,1).z", "satv(site,2).z", "satv(site,3).z"}));
  ASSERT_TRUE(parse_model("y ~ satv(blk).x !GU").ok());
  EXPECT_EQ(term_names(), (Names{"satv(blk,1).x", "satv(blk,2).x"}));
  for (int t = 1; t <= 2; ++t)
    EXPECT_EQ(facode.columns.row(workin.model_term_list[static_cast<std::size_t>(t)]).constraint(), 3);
  const auto lines = report_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Notice: In expanding at(blk), blk is assumed to have 2 levels. If"),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "         more, specify the number in the variable definition for blk"),
      lines.end());
}

TEST_F(ReadmdTerms, ConstraintLetters) {
  ASSERT_TRUE(parse_model("y ~ mu !r A !GU B !GF C !GP").ok());
  EXPECT_EQ(facode.columns.row(2).constraint(), 3);  // A: unconstrained
  EXPECT_EQ(facode.columns.row(3).constraint(), 4);  // B: fixed
  EXPECT_EQ(facode.columns.row(4).constraint(), 1);  // C: positive
  EXPECT_EQ(term_names(), (Names{"mu", "A", "B", "C"}));
}

TEST_F(ReadmdTerms, ConstraintAfterAnAtExpansionHoldsForAllItsTerms) {
  ASSERT_TRUE(parse_model("y ~ mu !r at(site).x !GF A").ok());
  ASSERT_EQ(workin.model_term_count, 5);
  for (int t = 2; t <= 4; ++t)
    EXPECT_EQ(facode.columns.row(workin.model_term_list[static_cast<std::size_t>(t)]).constraint(), 4)
        << name_of(workin.model_term_list[static_cast<std::size_t>(t)]);
  EXPECT_EQ(facode.columns.row(2).constraint(), 1);  // A keeps its default
}

TEST_F(ReadmdTerms, SmoothingValuesHoldForTheTermsAfterThem) {
  ASSERT_TRUE(parse_model("y ~ mu A !SM 3 B C").ok());
  EXPECT_EQ(term_names(), (Names{"mu", "A", "B", "C"}));
  EXPECT_EQ(smoothing_values(), (std::vector<int32_t>{0, 0, 3, 3}));
}

TEST_F(ReadmdTerms, LegacyNestingGivesOneColumnPerLevel) {
  // "A /B": B within each of the 3 levels of A, named by two letters of A,
  // the level and B; words (A, B, -level, size of B), size of B.
  ASSERT_TRUE(parse_model("y ~ A /B").ok());
  ASSERT_EQ(term_names(), (Names{"A_1.B", "A_2.B", "A_3.B"}));
  for (int level = 1; level <= 3; ++level) {
    const auto c = static_cast<std::size_t>(workin.model_term_list[static_cast<std::size_t>(level)]);
    EXPECT_EQ(facode.columns.row(c).code(), (std::array<int32_t, 5>{0, 2, 3, -level, 2}));
    EXPECT_EQ(facode.columns.row(c).size(), 2);
  }
  // "A |2": the term A taken at its level 2 only.
  ASSERT_TRUE(parse_model("y ~ A |2").ok());
  ASSERT_EQ(workin.model_term_count, 1);
  const auto c = static_cast<std::size_t>(workin.model_term_list[1]);
  EXPECT_EQ(facode.columns.row(c).code(), (std::array<int32_t, 5>{0, 2, 0, -2, 1}));
  EXPECT_EQ(facode.columns.row(c).size(), 1);
}

TEST_F(ReadmdTerms, ContinuationLines) {
  // "+" at the end of a line, a trailing ",", and a line without "~" whose
  // terms are on the next line.
  follow_with({"B C", "D", "mu A"});
  ASSERT_TRUE(parse_model("y ~ mu A +").ok());
  EXPECT_EQ(term_names(), (Names{"mu", "A", "B", "C"}));
  load_line("y ~ x,");
  int32_t ch = channel::kJob;
  ASSERT_TRUE(readmd(reader, smllcm, ch, false, channel::kScreen).ok());
  EXPECT_EQ(term_names(), (Names{"x", "D"}));
  ASSERT_TRUE(parse_model("y").ok());
  EXPECT_EQ(term_names(), (Names{"mu", "A"}));
}

TEST_F(ReadmdTerms, FownListsAndResidualLines) {
  std::vector<int32_t> terms(20, 0), group(20, 0), smooth(20, 0);
  facode.parameters.set_value(1, 7.0);
  int32_t count = 0;
  int32_t ch = channel::kJob;
  // Terms after ";" form group 1; initial values are left alone.
  load_line("!FOWN A B ; C");
  ASSERT_TRUE(readmd(reader, ch, terms, count, group, smooth, true, false, channel::kScreen).ok());
  ASSERT_EQ(count, 3);
  EXPECT_EQ(name_of(terms[1]) + name_of(terms[2]) + name_of(terms[3]), "ABC");
  EXPECT_EQ(std::vector<int32_t>(group.begin() + 1, group.begin() + 4), (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(facode.parameters.value(1), 7.0);
  // A residual line keeps repeated terms.
  load_line("Residual A A");
  ASSERT_TRUE(readmd(reader, ch, terms, count, group, smooth, true, false, channel::kScreen).ok());
  EXPECT_EQ(count, 2);
}

// ---------------------------------------------------------------- failures

struct FailCase {
  const char* line;
  std::string error_text;  // start of the run's failure text
  bool queued;             // also held as an Error in the deferred list
};

class ReadmdFailures : public ModelTest, public ::testing::WithParamInterface<FailCase> {};

// A model line that cannot be read makes the run fail with its reason:
// never a truncated model that is fitted as if all were well.
TEST_P(ReadmdFailures, FailsWithItsText) {
  const FailCase& c = GetParam();
  const Status read = parse_model(c.line);
  EXPECT_TRUE(read.failed());
  EXPECT_EQ(read.text().substr(0, c.error_text.size()), c.error_text);
  bool held = false;
  for (int i = 1; i <= q7vxer_t::kSlots; ++i)
    held = held || (q7vxer.severity[i] == severity::kError &&
                    q7vxer.text[i].trimmed().substr(0, 20) == std::string_view(c.error_text).substr(0, 20));
  EXPECT_EQ(held, c.queued);
  EXPECT_FALSE(facode.random_part_flag);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadmdFailures,
                         ::testing::Values(FailCase{"y ~ mu A = B", "Unexpected \"=\" in the model line", true},
                                           FailCase{"y ~ mu A ) B", "Failed to parse model: ... )", true},
                                           FailCase{"y ~ mu rcov=~ units",
                                                    "The rcov directive may not be included in the linear model", true},
                                           FailCase{"y ~ A*B*C*D*x",
                                                    "A*B*C*D*E interaction cannot be expanded: simplify", false},
                                           FailCase{"y ~ mu str(A B)C", "Failed to parse str(..)", false},
                                           FailCase{"y ~ mu Q", " Model term \"Q\" is not valid/recognised.", false},
                                           FailCase{"y ~ mu at(site,3:1).x",
                                                    " Model term \"at(site,3:1).x\" is not valid/recognised.", false}));

TEST_F(ReadmdLimits, UnmatchedParenthesis) {
  follow_with({") B"});
  const Status read = parse_model("y ~ mu A,");
  EXPECT_TRUE(read.failed());
  EXPECT_EQ(read.text(), "Unmatched \")\" in model: ...)");
  EXPECT_EQ(q7verrlev(4), 1);
}

TEST_F(ReadmdLimits, NotRecognisedLineInTheReport) {
  EXPECT_TRUE(parse_model("y ~ mu Q").failed());
  const auto lines = report_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Model term \"Q\" is not valid/recognised."), lines.end());
}

TEST_F(ReadmdLimits, ProductTooLongToExpandInline) {
  // The term starts at 1901 and is 20 characters long: 1901 + 8 x 20 > 2048.
  std::string line = "y ~";
  line.resize(1900, ' ');
  line += "Alpha*Beta*Gamma*Del";
  const Status read = parse_model(line);
  EXPECT_TRUE(read.failed());
  EXPECT_EQ(read.text(), "Interaction Alpha*Beta*Gamma*Del to big to expand inline");
  EXPECT_EQ(q7verrlev(4), 2);  // both Errors held
}

TEST_F(ReadmdLimits, TermListFullIsAnError) {
  // Room for two terms: the list's five scratch entries follow them.
  std::vector<int32_t> terms(8, 0), group(8, 0), smooth(8, 0);
  int32_t count = 0;
  int32_t ch = channel::kJob;
  load_line("!FOWN A B");
  ASSERT_TRUE(readmd(reader, ch, terms, count, group, smooth, true, false, channel::kScreen).ok());
  EXPECT_EQ(count, 2);
  load_line("!FOWN A B C");
  const Status read = readmd(reader, ch, terms, count, group, smooth, true, false, channel::kScreen);
  EXPECT_TRUE(read.failed());
  EXPECT_EQ(read.text(), "Too many model terms: the list holds at most 2 terms");
  EXPECT_EQ(terms[7], 0);  // nothing written past the list
}

TEST_F(ReadmdLimits, AtExpansionBeyondTheListIsAnError) {
  std::vector<int32_t> terms(9, 0), group(9, 0), smooth(9, 0);
  int32_t count = 0;
  int32_t ch = channel::kJob;
  load_line("!FOWN at(row).x");  // row has 5 levels, the list room for 3
  const Status read = readmd(reader, ch, terms, count, group, smooth, true, false, channel::kScreen);
  EXPECT_TRUE(read.failed());
  EXPECT_EQ(read.text(), "Too many model terms: the list holds at most 3 terms");
}

TEST_F(ReadmdLimits, ColumnTableFull) {
  // A model whose interaction takes the table's last column fails.
  facode.columns.set_count(facode_t::kMaxColumns - 1);
  const Status interaction = parse_model("y ~ A.B C");
  EXPECT_TRUE(interaction.failed());
  EXPECT_EQ(facode.columns.count(), facode_t::kMaxColumns);
  EXPECT_EQ(interaction.text(), "No more than 5000 factors/covariates/ModelTerms/etc may be declared");
  // With the table full, the interaction cannot be made at all.
  facode.columns.set_count(facode_t::kMaxColumns);
  const Status full = parse_model("y ~ C.D");
  EXPECT_TRUE(full.failed());
  EXPECT_EQ(facode.columns.count(), facode_t::kMaxColumns);
  EXPECT_EQ(full.text(), "No more than 5000 factors/covariates/ModelTerms/etc may be declared");
}

}  // namespace
}  // namespace ostrel
