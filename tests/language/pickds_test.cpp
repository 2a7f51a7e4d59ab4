// Term recogniser: pickds, whereis, nextfact and the upper-case structure
// keywords.  Every expected column is worked out by hand from the column
// rules of the term's kind and the fixture's fields (term_fixture.h):
// site 1 (3 levels, field 1), variety 2 (10, field 2), yield 3 (variate,
// field 3), plot 4, id 5 (pedigree), x 6 (3 fields from field 6), row 7
// (12 levels, field 9), col 8 (8 levels), rep1 9, rep2 10.
#include "language/pickds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/run_tables.h"
#include "shared/blocks/q7vxer.h"
#include "shared/numbers.h"
#include "support/term_fixture.h"

namespace ostrel {
namespace {

using testing_support::TermTest;

class PickdsTest : public TermTest {
 protected:
  // Reads the term at the start of `line` in the given mode.
  int32_t read(const std::string& line, int32_t& slot, int32_t mode = pickds_mode::kModelLine) {
    load_line(line);
    int32_t position = 1;
    return pickds(reader, slot, position, mode);
  }
};

// A term that makes new columns: the last one stands for the term.
struct Made {
  const char* term;
  int32_t added;     // columns appended
  const char* name;  // fieldname of the term's column
  int32_t size;
  int32_t fields;
  std::array<int32_t, 4> words;  // code words 1-4
  double real;
};

TEST_F(PickdsTest, FunctionsStructuresAndReservedWordsMakeTheirColumns) {
  // Size, field count and code words by the rules of each kind; "A" is the
  // argument column, "k" the last number.
  const Made cases[] = {
      // lin: size 1 (its code), field count and word 3 of A.
      {"lin(yield)", 1, "lin(yield)", 1, 1, {1, 0, 2, 0}, 0.0},
      {"l(yield)", 1, "l(yield)", 1, 1, {1, 0, 2, 0}, 0.0},
      // Basis kinds: size = the kind; word 3 of A; the last number in word
      // 4 and the real argument; a number before it in word 2; a last name
      // gives its column in word 4, but for fac( and bis( the record
      // position of its field (fac(yield,row): row is column 7 at position
      // 9, behind the 3 fields of x).
      {"pol(yield,3)", 1, "pol(yield,3)", -7, 1, {-7, 0, 2, 3}, 3.0},
      {"p(yield,3)", 1, "p(yield,3)", -7, 1, {-7, 0, 2, 3}, 3.0},
      {"spl(yield,7)", 1, "spl(yield,7)", -3, 1, {-3, 0, 2, 7}, 7.0},
      {"spl(yield,3,7)", 1, "spl(yield,3,7)", -3, 1, {-3, 3, 2, 7}, 7.0},
      {"fac(yield,row)", 1, "fac(yield,row)", -5, 1, {-5, 0, 2, 9}, 0.0},
      {"bis(yield,4,row)", 1, "bis(yield,4,row)", -31, 1, {-31, 4, 2, 9}, 0.0},
      {"dev(yield)", 1, "dev(yield)", -5, 1, {-5, 0, 2, 0}, 0.0},
      {"leg(yield,2)", 1, "leg(yield,2)", -13, 1, {-13, 0, 2, 2}, 2.0},
      // at: size 1, word 2 = size of site (3), word 4 the level; a level
      // that is not a number is missing, with word 4 = 1.
      {"at(site,2)", 1, "at(site,2)", 1, 1, {-15, 3, 0, 2}, 2.0},
      {"@(site,2)", 1, "@(site,2)", 1, 1, {-15, 3, 0, 2}, 2.0},
      {"satv(site,2)", 1, "satv(site,2)", 1, 1, {-15, 3, 0, 2}, 2.0},
      {"at(site,Mel)", 1, "at(site,Mel)", 1, 1, {-15, 3, 0, 1}, kMissing},
      // Comparisons: ge( and le( move the bound by 1e-10 x 2, "e(" being
      // the 2nd and 3rd characters of the name.
      {"ge(yield,3)", 1, "ge(yield,3)", 1, 1, {-22, 0, 2, 0}, 3.0 - 2e-10},
      {"gt(yield,3)", 1, "gt(yield,3)", 1, 1, {-22, 0, 2, 0}, 3.0},
      {"agt(yield,3)", 1, "agt(yield,3)", 1, 1, {-22, 0, 2, 0}, 3.0},
      {"le(yield,3)", 1, "le(yield,3)", 1, 1, {-23, 0, 2, 0}, 3.0 + 2e-10},
      {"lt(yield,3)", 1, "lt(yield,3)", 1, 1, {-23, 0, 2, 0}, 3.0},
      // Transformations: size = field count of A; sin and cos take the
      // period 1 when none is given.
      {"sin(yield)", 1, "sin(yield)", 1, 1, {-16, 0, 2, 0}, 1.0},
      {"cos(yield,24)", 1, "cos(yield,24)", 1, 1, {-17, 0, 2, 0}, 24.0},
      {"sqrt(yield)", 1, "sqrt(yield)", 1, 1, {-18, 0, 2, 0}, 0.0},
      {"e(yield)", 1, "e(yield)", 1, 1, {-19, 0, 2, 0}, 0.0},
      {"inv(yield)", 1, "inv(yield)", 1, 1, {-20, 0, 2, 0}, 0.0},
      {"log(yield)", 1, "log(yield)", 1, 1, {-21, 0, 2, 0}, 0.0},
      // con/smz/hel: size A - 1 = 2, word 1 = 2, word 4 = the kind.
      {"con(site)", 1, "con(site)", 2, 1, {2, 0, 0, -1}, 0.0},
      {"c(site)", 1, "c(site)", 2, 1, {2, 0, 0, -1}, 0.0},
      {"smz(site)", 1, "smz(site)", 2, 1, {2, 0, 0, -1}, 0.0},
      {"hel(site)", 1, "hel(site)", 2, 1, {2, 0, 0, -29}, 0.0},
      {"h(site)", 1, "h(site)", 2, 1, {2, 0, 0, -29}, 0.0},
      // ide/giv/grm: size and words 2-3 of A; giv( names G-inverse 1,
      // stored raised by one (2); giv(id,3) 4; the models giv1, giv2: 2, 3.
      {"ide(id)", 1, "ide(id)", -1, 1, {-2, 0, 4, 0}, 0.0},
      {"i(site)", 1, "i(site)", 3, 1, {-2, 0, 0, 0}, 0.0},
      {"giv(id)", 1, "giv(id)", -1, 1, {-2, 0, 4, 2}, 0.0},
      {"g(id)", 1, "g(id)", -1, 1, {-2, 0, 4, 2}, 0.0},
      {"grm(id)", 1, "grm(id)", -1, 1, {-2, 0, 4, 2}, 0.0},
      {"giv(id,3)", 1, "giv(id,3)", -1, 1, {-2, 0, 4, 4}, 0.0},
      {"giv1(id)", 1, "giv1(id)", -1, 1, {-2, 0, 4, 2}, 0.0},
      {"giv2(id)", 1, "giv2(id)", -1, 1, {-2, 0, 4, 3}, 0.0},
      // and(site,v): word 4 = int(8 - log10 v), word 3 = int(10^word4 v):
      // v = 0.5: int(8.30103) = 8, 0.5e8; v = 2: int(7.69897) = 7, 2e7.
      {"and(site,0.5)", 1, "and(site,0.5)", 3, 0, {-12, 1, 50000000, 8}, 0.0},
      {"and(site,2)", 1, "and(site,2)", 3, 0, {-12, 1, 20000000, 7}, 0.0},
      {"a(site)", 1, "a(site)", 3, 0, {-12, 1, 1, 0}, 0.0},
      // xfa(A,k): size A + k, word 4 = k, real k.
      {"xfa(site,2)", 1, "xfa(site,2)", 5, 1, {-11, 0, 0, 2}, 2.0},
      {"x(site,1)", 1, "x(site,1)", 4, 1, {-11, 0, 0, 1}, 1.0},
      {"uni(site,4)", 1, "uni(site,4)", 4, 1, {-9, 0, 0, 4}, 4.0},
      // vec(x): size 3 / 3 fields = 1, word 2 = size of x, word 3 that of x
      // (the design reads field t of x for trait t); abs(x): size 3
      // equals its 3 fields; abs(site): 3 levels but 1 field, so 1.
      {"vec(x)", 1, "vec(x)", 1, 0, {-32, 3, 5, 0}, 0.0},
      {"abs(x)", 1, "abs(x)", 3, 3, {-36, 0, 5, 0}, 0.0},
      {"abs(site)", 1, "abs(site)", 1, 1, {-36, 0, 0, 0}, 0.0},
      // pow(yield,0.5,1): word 4 = 0.5 x 1000, real = the offset 1; a zero
      // power makes log( with word 2 = size of yield (1).
      {"pow(yield,0.5,1)", 1, "pow(yield,0.5,1)", 1, 1, {-30, 0, 2, 500}, 1.0},
      {"pow(yield,0)", 1, "pow(yield,0)", 1, 1, {-21, 1, 2, 0}, 0.0},
      // qtl: word 2 = A (3), field count 1, real = the location.
      {"qtl(yield,3.5)", 1, "qtl(yield,3.5)", 1, 1, {-26, 3, 2, 3}, 3.5},
      // out(n,m): record n in word 4, m (default 1) in word 2.
      {"out(5)", 1, "out(5)", 1, 0, {-28, 1, 0, 5}, 5.0},
      {"out(5,2)", 1, "out(5,2)", 1, 0, {-28, 2, 0, 5}, 5.0},
      {"o(5)", 1, "o(5)", 1, 0, {-28, 1, 0, 5}, 5.0},
      // Markers: size 1, the marker number in words 2 and 4.
      {"grr(x,4)", 1, "grr(x,4)", 1, 3, {-38, 4, 5, 4}, 4.0},
      {"snp(x,4)", 1, "snp(x,4)", 1, 3, {-38, 4, 5, 4}, 4.0},
      // ma1( is the moving-average model of order 1; m( the function.
      {"ma1(site)", 1, "ma1(site)", 3, 1, {-40, 2, 1, 1}, 0.0},
      {"m(site)", 1, "m(site)", -6, 1, {-6, 0, 0, 0}, 0.0},
      // Structure models: words (-40, model, factor, order + 1000 x suffix).
      {"ar1(row)", 1, "ar1(row)", 12, 1, {-40, 1, 7, 1}, 0.0},
      {"ar1v(row)", 1, "ar1v(row)", 12, 1, {-40, 1, 7, 1001}, 0.0},
      {"arma(row)", 1, "arma(row)", 12, 1, {-40, 3, 7, 0}, 0.0},
      {"exp(row)", 1, "exp(row)", 12, 1, {-40, 10, 7, 0}, 0.0},
      {"corgh(site)", 1, "corgh(site)", 3, 1, {-40, 6, 1, 2000}, 0.0},
      {"diag(site)", 1, "diag(site)", 3, 1, {-40, 24, 1, 0}, 0.0},
      {"idv(site)", 1, "idv(site)", 3, 1, {-40, 0, 1, 1000}, 0.0},
      {"fa2(site)", 1, "fa2(site)", 3, 1, {-40, 26, 1, 2}, 0.0},
      {"chol2c(site)", 1, "chol2c(site)", 3, 1, {-40, 27, 1, 5002}, 0.0},
      {"mthr(site)", 1, "mthr(site)", 3, 1, {-40, 25, 1, 0}, 0.0},
      // xfa and rr add their order to the size: 3 + 2.
      {"xfa2(site)", 1, "xfa2(site)", 5, 1, {-40, 31, 1, 2}, 0.0},
      // rr with a second argument: kind -11 of size 3 + 3, model 31 in word 2.
      {"rr2(site,3)", 1, "rr2(site,3)", 6, 1, {-11, 31, 0, 3}, 3.0},
      // A model of a number: size n, no factor.
      {"ar1(10)", 1, "ar1(10)", 10, 0, {-40, 1, 0, 1}, 0.0},
      // Pedigree models: a copy of id with field count 1.
      {"nrm(id)", 1, "nrm(id)", -1, 1, {-1, 0, 4, 0}, 0.0},
      {"ainv(id)", 1, "ainv(id)", -1, 1, {-1, 0, 4, 0}, 0.0},
      {"ped(id)", 1, "ped(id)", -1, 1, {-1, 0, 4, 0}, 0.0},
      // Reserved words.
      {"mu", 1, "mu", 1, 0, {-8, 0, -1, 0}, 0.0},
      {"mv", 1, "mv_estimates", 0, 0, {-4, 0, 0, 0}, 0.0},
      {"units", 1, "units", -9, 0, {-9, 0, 0, 0}, 0.0},
      {"Trait", 1, "Trait", -8, 0, {-8, 0, -1, 0}, 0.0},
      {"ma1", 1, "Moving Average", -6, 0, {-6, 0, 0, 0}, 0.0},
      // Combined names: words (A, B, size A, size B), built from the left:
      // site.variety is column 11 (3 x 10), then (11, plot) 30 x 3.
      {"site.variety", 1, "site.variety", 30, 0, {1, 2, 3, 10}, 0.0},
      {"site.variety.plot", 2, "site.variety.plot", 90, 0, {11, 4, 30, 3}, 0.0},
      {"at(site,2).row", 2, "at(site,2).row", 12, 0, {11, 7, 1, 12}, 0.0},
      // Terms on Trait (column 11, made first): size and code of Trait.
      {"us(Trait)", 2, "us(Trait)", -8, 0, {-40, 25, 11, 0}, 0.0},
      {"us(Tr)", 2, "us(Tr)", -8, 0, {-40, 25, 11, 0}, 0.0},
      {"at(Trait,2)", 2, "at(Trait,2)", 1, 0, {-15, -8, -1, 2}, 2.0},
      {"spl(Trait)", 2, "spl(Trait)", -3, 0, {-3, 0, -1 - 11, 0}, 0.0},
      // Nested functions: lin(yield) is column 11 with word 3 = 2.
      {"pol(lin(yield),2)", 2, "pol(lin(yield),2)", -7, 1, {-7, 0, 2, 2}, 2.0},
      // A structure model of a function term: the coordinate pair
      // fac(yield,row) is made first (column 11, as above), the model's
      // column takes its size and names it in word 3.
      {"ieuc(fac(yield,row))", 2, "ieuc(fac(yield,row))", -5, 1, {-40, 14, 11, 0}, 0.0},
      // xfa of a pol term: word 4 of A (3) + 2.
      {"xfa(pol(yield,3),2)", 2, "xfa(pol(yield,3),2)", 5, 1, {-11, 0, 2, 2}, 2.0},
  };
  for (const auto& c : cases) {
    define_fields();
    facode.trait_count = 0;
    int32_t slot = 0;
    ASSERT_EQ(read(c.term, slot), 0) << c.term;
    const int32_t n = kFieldColumns + c.added;
    EXPECT_EQ(facode.columns.count(), n) << c.term;
    ASSERT_EQ(slot, n) << c.term;
    EXPECT_EQ(facode.columns.name(n).trimmed(), c.name) << c.term;
    EXPECT_EQ(facode.columns.row(n).size(), c.size) << c.term;
    EXPECT_EQ(facode.columns.row(n).field_count(), c.fields) << c.term;
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(facode.columns.row(n).code()[k], c.words[k - 1]) << c.term << " word " << k;
    EXPECT_EQ(facode.columns.row(n).real_argument(), c.real) << c.term;
    EXPECT_EQ(facode.columns.row(n).constraint(), 1) << c.term;
  }
  // Nothing was queued by any of them.
  EXPECT_TRUE(held_messages().empty());
}

TEST_F(PickdsTest, NamesSignsNumbersAndModes) {
  struct Case {
    const char* line;
    int32_t mode;
    int32_t slot;
  };
  const Case cases[] = {
      {"yield", pickds_mode::kModelLine, 3},   {"var", pickds_mode::kModelLine, 2},  // abbreviation of variety
      {"-site", pickds_mode::kModelLine, -1},                                        // sign of a leading "-"
      {"+row", pickds_mode::kModelLine, 7},    {"3", pickds_mode::kModelLine, 3},    // fixed part: a column number
      {"row", pickds_mode::kFieldNumber, 9},                                         // code word 3 (8) + 1
      {"-row", pickds_mode::kSize, -12},       {"x", pickds_mode::kExisting, 6},
      {"soil", pickds_mode::kQualifier, 0},     // an unknown name: no term, no failure
      {"   ", pickds_mode::kModelLine, 0},      // blank rest of line
      {" ~ site", pickds_mode::kModelLine, 0},  // "~" ends the term
  };
  for (const auto& c : cases) {
    define_fields();
    int32_t slot = 99;
    EXPECT_EQ(read(c.line, slot, c.mode), 0) << c.line;
    EXPECT_EQ(slot, c.slot) << c.line;
    EXPECT_EQ(facode.columns.count(), kFieldColumns) << c.line;
  }
  EXPECT_TRUE(held_messages().empty());
}

TEST_F(PickdsTest, PositionMovesPastEachTerm) {
  // Positions: "site" 1-4, "lin(yield)" 7-16, "," 17, "pol(yield, 3)" 19-31
  // (the blank inside its parentheses belongs to it), "~" 33.
  load_line("site  lin(yield), pol(yield, 3) ~ row");
  int32_t position = 1;
  int32_t slot = 0;
  ASSERT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 0);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(position, 5);
  ASSERT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 0);
  EXPECT_EQ(slot, 11);
  EXPECT_EQ(position, 17);  // the trailing "," is left for the caller
  position = 18;
  ASSERT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 0);
  EXPECT_EQ(slot, 12);
  EXPECT_EQ(facode.columns.name(12).trimmed(), "pol(yield, 3)");
  EXPECT_EQ(facode.columns.row(12).code()[4], 3);
  EXPECT_EQ(position, 32);
  ASSERT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(position, 33);
}

TEST_F(PickdsTest, CommaAtLineEndReadsTheNextLine) {
  follow_with({"variety plot"});
  load_line("site ,");
  int32_t position = 1;
  int32_t slot = 0;
  ASSERT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 0);
  EXPECT_EQ(slot, 1);
  ASSERT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 0);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(line_text(), "variety plot");
  EXPECT_EQ(position, 8);
}

TEST_F(PickdsTest, NumbersInTheRandomPartAreValues) {
  facode.random_part_flag = true;
  int32_t slot = 5;
  ASSERT_EQ(read("0.25", slot), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(facode.term_initial_value, 0.25);
  ASSERT_EQ(read("-1.5e-1", slot), 0);
  EXPECT_EQ(facode.term_initial_value, -0.15);
  EXPECT_EQ(facode.columns.count(), kFieldColumns);
}

TEST_F(PickdsTest, FixedPartNumbersWithAPointAreQueried) {
  // "." at position 5 of "mu 2.0 site": characters 3-7 are " 2.0 ".
  load_line("mu 2.0 site");
  int32_t position = 4;
  int32_t slot = 0;
  ASSERT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 0);
  EXPECT_EQ(slot, 2);
  // 0.3 is no column; 99 is beyond the table.
  load_line("0.3");
  position = 1;
  EXPECT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 1);
  load_line("99");
  position = 1;
  EXPECT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 1);
  load_line("99999999999");  // beyond any integer column number
  position = 1;
  EXPECT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 1);
  load_line("+");
  position = 1;
  EXPECT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 1);
  const std::string query = " Unexpected value [ 2.0 ]. Maybe !r is missing from the model line.";
  const std::string query2 = " Unexpected value [ 0.3 ]. Maybe !r is missing from the model line.";
  const std::vector<std::string> expected{query, query2};
  EXPECT_EQ(screen_lines(), expected);
  EXPECT_EQ(report_lines(), expected);
}

TEST_F(PickdsTest, LaterUsesFindTheColumnByName) {
  int32_t slot = 0;
  ASSERT_EQ(read("lin(yield)", slot), 0);
  EXPECT_EQ(slot, 11);
  ASSERT_EQ(read("lin(yield)", slot), 0);
  EXPECT_EQ(slot, 11);
  ASSERT_EQ(read("units", slot), 0);
  EXPECT_EQ(slot, 12);
  ASSERT_EQ(read("units", slot), 0);
  EXPECT_EQ(slot, 12);
  ASSERT_EQ(read("ma1", slot), 0);  // found by kind: its name is not the word
  EXPECT_EQ(slot, 13);
  ASSERT_EQ(read("ma1", slot), 0);
  EXPECT_EQ(slot, 13);
  ASSERT_EQ(read("mv", slot), 0);
  EXPECT_EQ(slot, 14);
  ASSERT_EQ(read("mv", slot), 0);  // "mv" abbreviates mv_estimates
  EXPECT_EQ(slot, 14);
  // A term that must exist: lin(yield) does, lin(row) does not.
  ASSERT_EQ(read("lin(yield)", slot, pickds_mode::kExisting), 0);
  EXPECT_EQ(slot, 11);
  EXPECT_EQ(read("lin(row)", slot, pickds_mode::kExisting), 1);
  EXPECT_EQ(read("soil", slot, pickds_mode::kExisting), 1);
  EXPECT_EQ(facode.columns.count(), 14);
  const std::vector<std::string> held{"4:lin(row) is not in the model.", "4:soil is not in the model."};
  EXPECT_EQ(held_messages(), held);
}

TEST_F(PickdsTest, MuSetsTheTraitCountOnce) {
  int32_t slot = 0;
  ASSERT_EQ(read("mu", slot), 0);
  EXPECT_EQ(facode.trait_count, 1);
  facode.trait_count = 3;
  ASSERT_EQ(read("mu", slot), 0);
  EXPECT_EQ(facode.trait_count, 3);
  // vecp( takes the trait count as its size.
  ASSERT_EQ(read("vecp(x)", slot), 0);
  EXPECT_EQ(facode.columns.row(slot).size(), 3);
}

TEST_F(PickdsTest, MalformedTermsFailWithTheirMessages) {
  struct Case {
    const char* term;
    std::vector<std::string> held;  // "severity:text" (4 Error, 3 Warning)
  };
  const Case cases[] = {
      {"foo(x)", {"3:Unrecognised function in model term foo(x)"}},
      {"Lin(x)", {"3:Unrecognised function in model term Lin(x)", "3:Model functions are all lower case!"}},
      {"soil", {"3:Unrecognised function in model term soil"}},
      {"pol(soil,2)", {"4:soil is not in the model."}},
      {"pol(yield,abc)", {"4:abc is not in the model."}},
      {"ar1(soil)", {"4:Unrecognised argument in ar1(soil)"}},
      {"nrm(site)", {"4:nrm() may only be used on a factor defined with  !P; not site"}},
      {"site.soil", {"4:Cannot find soil to form site.soil"}},
      {"spl(site.variety)", {"4:Failed to parse model term: spl(site.variety)"}},
      {"and(site,0)", {"4:Failed to parse model term: and(site,0)"}},
      {"pol(yield,)", {"4:Failed to parse model term: pol(yield,)"}},
      {"ar1(row)x", {"4:Failed to parse model term: ar1(row)x"}},
      {"lin(3)", {"4:Failed to parse model term: lin(3)"}},
      {"out(a)", {"4:Failed to parse model term: out(a)"}},
      {"pow(yield)", {"4:Failed to parse model term: pow(yield)"}},
  };
  for (const auto& c : cases) {
    define_fields();
    q7vxer.reset();
    int32_t slot = 7;
    EXPECT_EQ(read(c.term, slot), 1) << c.term;
    EXPECT_EQ(slot, 0) << c.term;
    EXPECT_EQ(held_messages(), c.held) << c.term;
  }
}

TEST_F(PickdsTest, IncompleteAndInvalidArgumentsReport) {
  facode.trait_count = 2;
  int32_t slot = 0;
  EXPECT_EQ(read("pol(yield,3", slot), 1);
  EXPECT_EQ(read("vec(site.variety)", slot), 1);  // no fields: 30 levels cannot be split
  // sin of a group of 3 fields is accepted with a warning; so is a level
  // outside the 3 levels of site.
  EXPECT_EQ(read("sin(x)", slot), 0);
  EXPECT_EQ(read("at(site,5)", slot), 0);
  const std::vector<std::string> report{
      " Error: \"pol(yield,3\" is not a valid/complete model term",
      " Error: Invalid argument for vec(site.variety)",
      "          site.variety does not contain 2 variables.",
      " Warning: Check definition for model term sin(x)",
      " Warning: Check definition for model term at(site,5) 5 is outside [0,3].",
  };
  EXPECT_EQ(report_lines(), report);
  EXPECT_EQ(screen_lines(), std::vector<std::string>{" PickDS Err"});
}

TEST_F(PickdsTest, LongNamesAreCutWithAWarning) {
  // 50 characters: the first 48 name the column.
  const std::string name50 = "lin(yield)" + std::string(40, 'z');
  int32_t slot = 0;
  EXPECT_EQ(read(name50, slot), 1);  // cut inside: not a known term
  const auto report = report_lines();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], " Warning: Model term name \"" + name50 + "\" is too long.");
}

TEST_F(PickdsTest, AbbreviationsAndAmbiguity) {
  struct Case {
    const char* name;
    int32_t column;
  };
  // rep abbreviates both rep1 and rep2: the first is taken with a warning.
  // "mu" abbreviates nothing: a field mub is not mu.  "si.va" matches the
  // combined name site.variety part by part.
  facode.columns.set_name(11, "mub");
  facode.columns.set_count(11);
  facode.columns.set_name(12, "site.variety");
  facode.columns.set_count(12);
  const Case cases[] = {{"rep", 9}, {"rep2", 10}, {"vari", 2}, {"si.va", 12}, {"mu", 0}, {"site.row", 0}};
  for (const auto& c : cases) EXPECT_EQ(whereis(reader, c.name), c.column) << c.name;
  const std::string warning = " Warning: Ambiguous model term 'rep' is taken as 'rep1' and not 'rep2'";
  EXPECT_EQ(screen_lines(), (std::vector<std::string>{warning, "si.va taken as site.variety"}));
  EXPECT_EQ(report_lines(), std::vector<std::string>{warning});
  EXPECT_EQ(facode.columns.count(), 12);
}

TEST_F(PickdsTest, WhereisMakesUnitsAndTraitOnlyWhenMissing) {
  EXPECT_EQ(whereis(reader, "units"), 11);
  EXPECT_EQ(whereis(reader, "Trait"), 12);
  EXPECT_EQ(whereis(reader, "units"), 11);
  EXPECT_EQ(whereis(reader, "Trait"), 12);
  EXPECT_EQ(facode.columns.row(12).size(), -8);
  EXPECT_EQ(whereis(reader, "nothing"), 0);
  EXPECT_EQ(facode.columns.count(), 12);
}

TEST_F(PickdsTest, FullColumnTableIsAnError) {
  facode.columns.set_count(facode_t::kMaxColumns - 1);
  int32_t slot = 0;
  ASSERT_EQ(read("lin(yield)", slot), 0);  // the 5000th column
  EXPECT_EQ(slot, facode_t::kMaxColumns);
  EXPECT_EQ(read("log(yield)", slot), 1);
  EXPECT_EQ(read("mu", slot), 1);
  EXPECT_EQ(whereis(reader, "units"), 0);
  EXPECT_EQ(nextfact(reader, 0, 1, 2, 0, 0, 0.0, "site.variety"), 1);
  EXPECT_EQ(facode.columns.count(), facode_t::kMaxColumns);
  const std::string line1 = " Job aborted: No more than 5000 factors/covariates/ModelTerms/etc";
  const std::string line2 = "              may be declared.";
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 8u);
  for (std::size_t i = 0; i < report.size(); i += 2) {
    EXPECT_EQ(report[i], line1);
    EXPECT_EQ(report[i + 1], line2);
  }
}

TEST_F(PickdsTest, RenamesAnMbfTerm) {
  load_line("y ~ mbf(yield,3) !REN mycov");
  int32_t position = 5;
  int32_t slot = 0;
  ASSERT_EQ(pickds(reader, slot, position, pickds_mode::kModelLine), 0);
  EXPECT_EQ(facode.columns.name(slot).trimmed(), "mycov");
  EXPECT_EQ(facode.columns.row(slot).code()[1], -24);
  EXPECT_EQ(facode.columns.row(slot).code()[4], 3);
  EXPECT_EQ(line_text(), "y ~ mbf(yield,3)");
}

TEST_F(PickdsTest, TermGivenAsText) {
  int32_t slot = 0;
  EXPECT_EQ(pickds_term(reader, "-ar1(row)", slot, pickds_mode::kModelLine), 0);
  EXPECT_EQ(slot, -11);
  EXPECT_EQ(pickds_term(reader, "row", slot, pickds_mode::kSize), 0);
  EXPECT_EQ(slot, 12);
  EXPECT_EQ(pickds_term(reader, "3", slot, pickds_mode::kModelLine), 1);  // numbers are not terms here
}

TEST_F(PickdsTest, StructureModelFieldsGiveTheirCodes) {
  // Code = 10000 x suffix number (1 none, 2 V, 3 H, 4 L, 5 Q, 6 C, 7 S)
  // + 100 x order + the model's 0-based place in the 34-name table
  // (IDEN 0, AR 1, CORG 6, EUC 9, EXP 10, IEUC 14, AINV 20, GIV 21, MAT 23,
  // US 25, CHOL 27, FACV 29, XFA 31), worked out by hand for each name.
  struct Case {
    const char* line;
    int32_t code;
    int32_t position;  // where the reader stops: just past the token
  };
  const Case cases[] = {
      {"AR1 0.3", 10101, 4}, {"ar1v 0.3 5", 20101, 5},
      {"AR", 10001, 3},      {"corgh", 30006, 6},
      {"IDEN", 10000, 5},    {"EUC", 10009, 4},   // the C of EUC is part of the name
      {"IEUC", 10014, 5},    {"EUCC", 60009, 5},  // EUC with the suffix C
      {"ieucv", 20014, 6},   {"exp12S", 71210, 7},
      {"MAT", 10023, 4},     {"XFA2", 10231, 5},
      {"FACV2", 10229, 6},   {"CHOL3C", 60327, 7},
      {"GIV2", 10221, 5},    {"AINV", 10020, 5},
      {"NRM", 10020, 4},                       // the relationship matrix of the pedigree
      {"GRM3", 10321, 5},                      // a numbered G-inverse
      {"US", 10025, 3},      {"5 0.1", 5, 2},  // the numeric form: the number as written
      {"-2", -2, 3},         {"  0", 0, 4},
  };
  for (const auto& c : cases) {
    int32_t slot = 99;
    load_line(c.line);
    int32_t position = 1;
    EXPECT_EQ(pickds(reader, slot, position, pickds_mode::kStructureModel), 0) << c.line;
    EXPECT_EQ(slot, c.code) << c.line;
    EXPECT_EQ(position, c.position) << c.line;
  }
  EXPECT_TRUE(held_messages().empty());
  EXPECT_EQ(facode.columns.count(), kFieldColumns);  // no column is made
}

TEST_F(PickdsTest, UnknownStructureModelsFailWithAnError) {
  // Not a name of the table; an order of three digits; "UC" as a suffix;
  // a signed name; a number followed by letters; a missing code.
  // The message names the token without its sign.
  const char* tokens[] = {"foo", "AR123", "XFAUC", "-AR1", "5x", "*"};
  for (const char* t : tokens) {
    q7vxer.reset();
    int32_t slot = 99;
    load_line(t);
    int32_t position = 1;
    EXPECT_EQ(pickds(reader, slot, position, pickds_mode::kStructureModel), 1) << t;
    const std::vector<std::string> held = held_messages();
    ASSERT_FALSE(held.empty()) << t;
    EXPECT_EQ(held.back(), std::string("4:Unrecognised variance model ") + (t[0] == '-' ? t + 1 : t));
  }
}

TEST(StructureKeyword, Table) {
  struct Case {
    const char* word;
    KeywordList list;
    int32_t index;
    int32_t order;
    const char* suffix;
  };
  // Places counted in the lists as written in pickds.h.
  const Case cases[] = {
      {"ar1", KeywordList::kLinearModel, 2, 1, ""},    {"AR1H", KeywordList::kLinearModel, 2, 1, "H"},
      {"corgh", KeywordList::kLinearModel, 7, 0, "H"}, {"us", KeywordList::kLinearModel, 26, 0, ""},
      {"chol", KeywordList::kLinearModel, 28, 0, ""},  // whole word before the suffix L
      {"ante1", KeywordList::kLinearModel, 29, 1, ""}, {"xfauc", KeywordList::kLinearModel, 32, 0, "UC"},
      {"diag", KeywordList::kStructure, 9, 0, ""},     {"pow", KeywordList::kStructure, 22, 0, ""},
      {"GIV3", KeywordList::kGStructure, 5, 0, ""},    {"ainv", KeywordList::kGStructure, 2, 0, ""},
      {"foo", KeywordList::kLinearModel, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const StructureKeyword k = structure_keyword(c.word, c.list);
    EXPECT_EQ(k.index, c.index) << c.word;
    EXPECT_EQ(k.order, c.order) << c.word;
    EXPECT_EQ(k.suffix, c.suffix) << c.word;
  }
}

}  // namespace
}  // namespace ostrel
