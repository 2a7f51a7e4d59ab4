// Qualifiers of a structure on a later job line.  Expected codes, groups,
// counts and texts are worked by hand from the qualifier rules (letters:
// V 1, G 2, R 3, C 4; P 1, Z 2, U 3, F 4; relative equate groups start
// above the largest group of the parameters before the structure).
// Deferred messages read "severity:text" (2 Notice, 3 Warning, 4 Error).
#include "varstruct/modstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/term_fixture.h"
#include "varstruct/structure_record.h"

namespace ostrel {
namespace {

using Ints = std::vector<int32_t>;
using Strings = std::vector<std::string>;

constexpr int32_t kRow = 7, kCol = 8, kVariety = 2, kSite = 1;  // columns of the fixture
constexpr int32_t kLimit = 30;

const Strings kFailed = {"4:Failed parsing Variance Structure qualifiers"};

class Modstr : public testing_support::TermTest {
 protected:
  void SetUp() override {
    TermTest::SetUp();
    values_.assign(kLimit + 1, 0.0);
    for (int32_t k = 1; k <= kLimit; ++k) values_[k] = k / 10.0;
    constraints_.assign(kLimit + 1, 0);
    types_.assign(kLimit + 1, 0);
    equate_.assign(kLimit + 1, 0);
    words_.assign(4 * StructureRecord::kLength, 0);
    count_ = 0;
    total_ = 0;
    coordinates_.assign(12, -9.0);
  }

  ParameterVectors parameters() { return {values_, constraints_, types_, equate_, &total_, kLimit}; }
  StructureTable table() { return StructureTable(words_, count_); }
  StructureRecord record(int32_t s) { return table().record(s); }

  // A record of the table; the parameter total covers its parameters.
  int32_t add(int32_t dimension, int32_t count, int32_t form, int32_t first, int32_t structure_column,
              int32_t term_column = kVariety) {
    const StructureRecord r = record(++count_);
    r.dimension() = dimension;
    r.parameter_count() = count;
    r.form_class() = form;
    r.first_parameter() = first;
    r.sub_kind() = 40 + count_;
    r.structure_column() = structure_column;
    r.term_column() = term_column;
    r.level_divisor() = 1;
    total_ = std::max(total_, first + count - 1);
    return count_;
  }

  void run(int32_t s, std::string_view line) {
    load_line(line);
    modstr(record(s), parameters(), coordinates_, table(),
           ModstrLine{alpha, facode, workin, run_job_reader(test_run_state())});
  }

  // A fresh start with one AR structure of row (dimension 12) whose
  // parameters are first .. first + count - 1, given the line.
  void run_alone(std::string_view line, int32_t count, int32_t first) {
    SetUp();
    run(add(12, count, 1, first, kRow), line);
  }

  // Entries first .. last of a vector.
  template <class T>
  static std::vector<T> part(const std::vector<T>& v, int first, int last) {
    return std::vector<T>(v.begin() + first, v.begin() + last + 1);
  }

  std::vector<double> values_;
  Ints constraints_, types_, equate_, words_;
  std::vector<double> coordinates_;
  int32_t total_ = 0, count_ = 0;
};

TEST_F(Modstr, TypeLettersFillTheParametersAndTheRestTakeTheLastCode) {
  struct Case {
    const char* line;
    Ints types;  // parameters 2..5: the structure's three, then the next one
  };
  const Case cases[] = {
      {"ar1(row) !TR", {3, 3, 3, 0}},       {"ar1(row) !TVG", {1, 2, 2, 0}},
      {"ar1(row) !T", {2, 2, 2, 0}},  // no letter: the default G
      {"ar1(row) !T2VC", {1, 1, 4, 0}},     {"ar1(row) !tc", {4, 4, 4, 0}},
      {"ar1(row) !TVRC !BL", {1, 3, 4, 0}}, {"ar1(row) !TVRCC !BL", {1, 3, 4, 4}},  // "!BL": the letters run on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_alone(c.line, 3, 2);
    EXPECT_EQ(part(types_, 2, 5), c.types);
    EXPECT_EQ(held_messages(), Strings{});
  }
}

TEST_F(Modstr, ConstraintLettersDefaultToUnboundedAndMayRunOnWithBl) {
  struct Case {
    const char* line;
    Ints codes;  // parameters 2..5
  };
  const Case cases[] = {
      {"ar1(row) !GP", {1, 1, 1, 0}},       {"ar1(row) !G", {3, 3, 3, 0}},         {"ar1(row) !GU2F", {3, 4, 4, 0}},
      {"ar1(row) !GF!TV", {4, 4, 4, 0}},  // the letters stop at the next qualifier
      {"ar1(row) !g2zp !BL", {2, 2, 1, 0}}, {"ar1(row) !G3P1F !BL", {1, 1, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_alone(c.line, 3, 2);
    EXPECT_EQ(part(constraints_, 2, 5), c.codes);
    EXPECT_EQ(held_messages(), Strings{});
  }
  // The "!TV" that stopped the constraint letters is read as a qualifier.
  run_alone("ar1(row) !GF!TV", 3, 2);
  EXPECT_EQ(part(types_, 2, 5), (Ints{1, 1, 1, 0}));
}

TEST_F(Modstr, EquateStringsGroupTheParametersAboveTheEarlierGroups) {
  struct Case {
    const char* line;
    Ints groups;  // parameters 3..7: the structure's four, then the next one
  };
  const Case cases[] = {
      {"us(site) !=1122", {6, 6, 7, 7, 0}},   // base 5, the largest group of parameters 1-2
      {"us(site) !=%1122", {1, 1, 2, 2, 0}},  // absolute groups
      {"us(site) !=*2A2B", {6, 6, 7, 7, 0}},
      {"us(site) !=1:4", {6, 7, 8, 9, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    equate_[2] = 5;
    add(2, 4, 9, 3, kSite);
    run(1, c.line);
    EXPECT_EQ(part(equate_, 3, 7), c.groups);
    EXPECT_EQ(held_messages(), Strings{});
  }
}

TEST_F(Modstr, ListsLongerThanTheParametersFailWithTheQualifierQuoted) {
  struct Case {
    const char* line;
    const char* work_text;
  };
  const Case cases[] = {
      {"variety !TRRRR", "!TRRRR"},
      {"variety !G2P2F", "!G2P2F"},
      {"variety !=11223 !TV", "!=11223 !TV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_alone(c.line, 3, 2);
    // The line from its eighth character: " " and the qualifiers.
    EXPECT_EQ(held_messages(), (Strings{std::string("4:Too many/few values in list ") + c.work_text, kFailed[0],
                                        std::string("4:for  ") + c.work_text}));
    // The parameter after the structure keeps its codes.
    EXPECT_EQ(types_[5], 0);
    EXPECT_EQ(constraints_[5], 0);
    EXPECT_EQ(equate_[5], 0);
  }
}

TEST_F(Modstr, FailureTextOfALongLineKeepsItsStartAndEnd) {
  add(12, 1, 1, 1, kRow);
  // 9 + 55 + 6 characters: longer than 60.
  const std::string line = "ar1(row) " + std::string(55, 'x') + " !TVVV";
  ASSERT_EQ(line.size(), 70u);
  run(1, line);
  // Characters 8-30 (")", a blank, 21 x), "..." and the last 26 characters
  // (20 x, a blank, the qualifier).
  EXPECT_EQ(held_messages(), (Strings{"4:Too many/few values in list !TVVV", kFailed[0],
                                      "4:for ) " + std::string(21, 'x') + "..." + std::string(20, 'x') + " !TVVV"}));
  // Exactly 60 characters still shows whole from the eighth.
  const std::string sixty = "ar1(row) " + std::string(46, 'y') + " !TVV";
  ASSERT_EQ(sixty.size(), 60u);
  run_alone(sixty, 1, 1);
  EXPECT_EQ(held_messages().back(), "4:for " + sixty.substr(7));
}

TEST_F(Modstr, SharedParametersComeFromTheFirstMatchingStructure) {
  add(5, 2, 1, 1, kCol, kCol);    // other dimension
  add(12, 2, 1, 3, kRow, kRow);   // the one taken
  add(12, 2, 3, 5, kRow, kSite);  // a later match
  const int32_t s = add(12, 2, 2, 7, kCol, kVariety);
  run(s, "variety !U row !GF !I 5 5");
  const StructureRecord r = record(s);
  EXPECT_EQ(Ints(r.all().begin(), r.all().begin() + 6), (Ints{12, 2, 1, 3, 0, 42}));
  EXPECT_EQ(r.structure_column(), kCol);  // words after 6 stay
  EXPECT_EQ(values_[7], kMissing);
  EXPECT_EQ(values_[8], kMissing);
  EXPECT_DOUBLE_EQ(values_[9], 0.9);
  EXPECT_EQ(report_lines(), Strings{" Variance structure for col in variety equated to row in row"});
  EXPECT_EQ(constraints_[7], 0);  // nothing after "!U" is read
  EXPECT_EQ(held_messages(), Strings{});
}

TEST_F(Modstr, SharedParametersNeedAStructureOfTheSameDimension) {
  add(5, 2, 1, 1, kRow);
  const int32_t s = add(12, 2, 1, 3, kRow);
  // No structure of col; of row only one of another order and this one.
  for (const char* line : {"variety !U col", "variety !U row"}) {
    SCOPED_TRACE(line);
    q7vxer.reset();
    run(s, line);
    EXPECT_EQ(held_messages(), (Strings{kFailed[0], "4:for  !U " + std::string(line).substr(11)}));
  }
  EXPECT_DOUBLE_EQ(values_[3], 0.3);
}

TEST_F(Modstr, SingleOptionHalvesTheOrderAndDropsTheSurplusParameters) {
  struct Case {
    const char* line;
    int32_t dimension, count, form, first;
    int32_t divisor, new_count, new_total;  // the total starts at 21
    Strings messages;
  };
  const Case cases[] = {
      {"us(site) !SING", 6, 21, 9, 1, 2, 6, 6, {}},  // US of order 3: 6 parameters; they were the last
      {"us(site) !SIN 1", 6, 21, 9, 1, 2, 6, 6, {}},
      {"chol(site) !sin", 4, 10, 11, 12, 2, 3, 14, {}},  // CHOL of order 2: 3 parameters
      {"diag(site) !SIN", 4, 4, 8, 3, 2, 2, 21, {}},     // DIAG: 2; not the last parameters
      {"us(site) !SIN", 5, 15, 9, 7, 2, 3, 9, {"4:Invalid levels for SING option"}},
      {"ar1(site) !SIN", 6, 1, 1, 21, 2, 1, 21, {}},    // other forms keep their count
      {"us(site) !SIN 2", 6, 21, 9, 1, 1, 21, 21, {}},  // only 1 or no number asks for it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    total_ = 21;
    const int32_t s = add(c.dimension, c.count, c.form, c.first, kSite);
    run(s, c.line);
    const StructureRecord r = record(s);
    EXPECT_EQ(r.level_divisor(), c.divisor);
    EXPECT_EQ(r.parameter_count(), c.new_count);
    EXPECT_EQ(r.dimension(), c.dimension);
    EXPECT_EQ(total_, c.new_total);
    for (int32_t k = c.first; k < c.first + c.count; ++k) {
      if (k < c.first + c.new_count) {
        EXPECT_EQ(values_[k], k / 10.0) << k;
      } else {
        EXPECT_EQ(values_[k], kMissing) << k;
      }
    }
    EXPECT_EQ(held_messages(), c.messages);
  }
}

TEST_F(Modstr, SubStructureCountIsTheNumberAfterSub) {
  const std::pair<const char*, int32_t> cases[] = {
      {"ar1(row) !SUB 3", 3}, {"ar1(row) !SUBSECTION 12", 12}, {"ar1(row) !SUB !TV", -1}, {"ar1(row) !TV", 0}};
  for (const auto& [line, count] : cases) {
    SCOPED_TRACE(line);
    SetUp();
    const int32_t s = add(12, 1, 1, 1, kRow);
    record(s).sub_structure_count() = 5;
    run(s, line);
    EXPECT_EQ(record(s).sub_structure_count(), count);
    EXPECT_EQ(held_messages(), Strings{});
  }
}

TEST_F(Modstr, CoordinatesGoToTheStructuresPlaceInTheStore) {
  const int32_t s = add(3, 1, 6, 1, kRow);
  record(s).coordinate_position() = 5;
  run(s, "exp(row) !C 1.5 2.5 4");
  EXPECT_EQ(part(coordinates_, 4, 8), (std::vector<double>{-9, 1.5, 2.5, 4, -9}));
  EXPECT_EQ(held_messages(), Strings{});

  // Written as c(...) and running on to the next job line.
  follow_with({"  4.5 !TV"});
  run(s, "exp(row) !C c(2,3)");
  EXPECT_EQ(part(coordinates_, 5, 7), (std::vector<double>{2, 3, 4.5}));
  EXPECT_EQ(types_[1], 1);  // the qualifier on the following line was read
  EXPECT_EQ(held_messages(), Strings{});
}

TEST_F(Modstr, CoordinatesOfTheWrongNumberOrNotWantedAreReported) {
  const int32_t s = add(3, 1, 6, 1, kRow);
  record(s).coordinate_position() = 5;
  run(s, "exp(row) !C 1 2 3 4");
  EXPECT_EQ(held_messages(), Strings{"4:Wrong number of coordinates specified for row"});
  EXPECT_EQ(coordinates_[8], -9.0);

  // Too few: the list runs on to the next line, which holds no number.
  q7vxer.reset();
  follow_with({"predict site"});
  run(s, "exp(row) !C 1 2");
  EXPECT_EQ(held_messages(), Strings{"4:Wrong number of coordinates specified for row"});

  q7vxer.reset();
  record(s).coordinate_position() = 0;
  run(s, "ar1(row) !C 1 2 3 !TR");
  EXPECT_EQ(held_messages(), Strings{"3:No cordinates required for row"});
  EXPECT_EQ(coordinates_[1], -9.0);
  EXPECT_EQ(types_[1], 3);
}

TEST_F(Modstr, InitialValuesFillTheParametersFromTheFirst) {
  struct Case {
    const char* line;
    std::vector<double> values;  // parameters 3..6: the structure's two, then the next two
  };
  const Case cases[] = {
      {"ar1(row) !I 0.5 0.25", {0.5, 0.25, 0.5, 0.6}},
      {"ar1(row) !I c(0.5,0.25),!TV", {0.5, 0.25, 0.5, 0.6}},
      {"ar1(row) !INIT 0.5 0.25 !G2F", {0.5, 0.25, 0.5, 0.6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_alone(c.line, 2, 3);
    EXPECT_EQ(part(values_, 3, 6), c.values);
    EXPECT_EQ(held_messages(), Strings{});
  }
  // Fewer values than parameters: the list goes on on the next job line.
  SetUp();
  add(12, 2, 1, 3, kRow);
  follow_with({"0.25"});
  run(1, "ar1(row) !I 0.5");
  EXPECT_EQ(part(values_, 3, 5), (std::vector<double>{0.5, 0.25, 0.5}));
  // "!BL" at position 21 lets the values run into the parameters after.
  run_alone("ar1(row) !I 1 2 3 4 !BL", 2, 3);
  EXPECT_EQ(part(values_, 3, 7), (std::vector<double>{1, 2, 3, 4, 0.7}));
  EXPECT_EQ(held_messages(), Strings{});
}

TEST_F(Modstr, InitialValuesBeyondTheParametersFail) {
  add(12, 2, 1, 3, kRow);
  run(1, "ar1(row) !I 1 2 3");
  EXPECT_EQ(held_messages(), (Strings{kFailed[0], "4:for ) !I 1 2 3"}));
  EXPECT_DOUBLE_EQ(values_[5], 0.5);
  // A structure without parameters takes none.
  run_alone("id(row) !I 1", 0, 3);
  EXPECT_EQ(held_messages(), (Strings{kFailed[0], "4:for  !I 1"}));
}

TEST_F(Modstr, UnclosedValueListIsNoticedOnTheReport) {
  add(12, 2, 1, 3, kRow);
  run(1, "ar1(row) !I c(0.5,(0.25)");
  EXPECT_EQ(report_lines(),
            (Strings{" Notice: Failed to detect closing bracket in c(...)", "", " ar1(row) !I c(0.5,(0.25)"}));
}

TEST_F(Modstr, UnrecognisedQualifierIsWarnedWithTheRestOfTheLine) {
  add(12, 2, 1, 3, kRow);
  run(1, "ar1(row) !TV !I 0.5 0.25 !XYZ 3");
  EXPECT_EQ(held_messages(), Strings{"3: Unrecognised qualifier: !XYZ 3"});
  EXPECT_EQ(types_[3], 1);
  EXPECT_DOUBLE_EQ(values_[3], 0.5);
}

}  // namespace
}  // namespace ostrel
