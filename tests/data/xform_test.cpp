// Transformations: the compiler (qualifier text to program entries and
// parameter blocks), the interpreter (program applied to hand-made
// records), and the date and time conversions.
//
// Expected values are worked out by hand from the documented effect of each
// operation.  Day numbers from 1 March 1900 on are spreadsheet serial
// numbers and were confirmed with Python's datetime:
//   python3 -c "from datetime import date; print((date(2020,12,25) - date(1899,12,30)).days)"
// (44190; likewise 36885 for 25/12/2000, 36525 for 31/12/1999, 12055 for
// 1/1/1933, 43890 for 29/2/2020, 44196 for 31/12/2020, 36526 for 1/1/2000,
// 61 for 1/3/1900, 44256 for 1/3/2021).  Days before 1 March 1900 are
// counted by hand: 1 January 1900 is day 1, 28 February day 59 and the
// leap day that this numbering gives 1900 is day 60.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "data/fielddef.h"
#include "run/run_states.h"
#include "support/fielddef_fixture.h"
#include "data/xformcomp.h"
#include "data/xformrun.h"
#include "language/gtline.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "shared/random.h"
#include "support/run_tables.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/blocks/q7vxer.h"
#include "shared/numbers.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
constexpr double M = kMissing;

struct Entry {
  int32_t op;
  int32_t column;
  double operand;
};

class XformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    JobReader reader = run_job_reader(test_run_state());
    gtline_reset_job(reader);
    workin.currentlu = channel::kJob;
    ASSERT_TRUE(ws_.allocate(20000));
    scan_ = FieldDefScan{};
    scan_.workspace = &ws_;
    scan_.job_channel = channel::kJob;
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  void TearDown() override {
    report_.reset();
    q7vxer.reset();
  }

  // Defines columns in order, each with its number of input fields; the
  // last one is the column being defined and its first field the current
  // field.
  void columns(const std::vector<std::pair<std::string, int32_t>>& defs) {
    int32_t field = 1;
    int32_t n = 0;
    for (const auto& [name, count] : defs) {
      ++n;
      facode.columns.set_name(n, name);
      facode.columns.row(n).set_field_count(count);
      facode.columns.row(n).set_size(count);
      smllcm.rlevel[n] = field;
      field += count;
    }
    facode.columns.set_count(n);
    reord.record_length = field - 1;
    scan_.column = n;
    scan_.field = smllcm.rlevel[n];
  }

  // Compiles the qualifier that follows the first "!" of `line`, as the
  // field-definition scan hands it over (its "!" blanked).
  XformResult compile(const std::string& line) {
    alpha.jobline.assign(line);
    workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
    const auto bang = static_cast<int32_t>(line.find('!')) + 1;
    alpha.jobline.at(bang) = ' ';
    scan_.position = bang + 1;
    return xformcomp(definitions_, scan_);
  }

  static std::vector<Entry> program() {
    std::vector<Entry> out;
    for (int32_t i = 1; i <= facode.transformation_count; ++i)
      out.push_back({facode.transformation_op[i], facode.transformation_column[i], facode.transformation_operand[i]});
    return out;
  }

  // The words of a parameter block.
  std::vector<double> block(double position, int32_t words) {
    std::vector<double> out;
    for (int32_t i = 0; i < words; ++i) out.push_back(ws_.x(static_cast<int64_t>(position) + i));
    return out;
  }

  std::vector<std::string> report_lines() { return report_->lines(); }
  // Starts a new capture of the report (the old one is closed first).
  void fresh_report() {
    report_.reset();
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }

  static std::vector<std::string> held_messages() {
    std::vector<std::string> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[i] != 0)
        out.push_back(std::to_string(q7vxer.severity[i]) + ":" + std::string(q7vxer.text[i].trimmed()));
    return out;
  }

  Workspace ws_;
  FieldDefState definitions_{alpha, facode, reord, smllcm, workin, worklg, q7kcrn, run_job_reader(test_run_state())};
  FieldDefScan scan_;
  std::unique_ptr<ChannelCapture> report_;
};

// ---------------------------------------------------------------------------
// Compiler: one entry per qualifier.

struct SingleCase {
  const char* text;
  int32_t op;
  double operand;
};

TEST_F(XformTest, QualifiersCompileToOneEntryOnTheCurrentField) {
  // Fields: age 1, weight 2, y 3 (the current field).
  const SingleCase cases[] = {
      {"!+ 3", 1, 3.0},
      {"!+3", 1, 3.0},
      {"!- 2.5", 2, 2.5},
      {"!* 2", 3, 2.0},
      {"!/ 4", 4, 4.0},
      {"!^ 0.5", 5, 0.5},
      {"!<5", 7, 5.0},
      {"!> 5", 8, 5.0},
      {"!<> 5", 9, 5.0},
      {"!== 5", 10, 5.0},
      {"!< = 5", 11, 5.0},
      {"!<=5", 11, 5.0},
      {"!>= 5", 12, 5.0},
      {"!M 0", 13, 0.0},
      {"!MOD 3", 14, 3.0},
      {"!ABS", 14, 0.0},
      {"!MIN 2", 42, 2.0},
      {"!MAX 9", 43, 9.0},
      {"!M<5", 54, 5.0},
      {"!M<=5", 54, 5.00000001},
      {"!M<>5", 55, 5.0},
      {"!M>5", 56, 5.0},
      {"!M>=5", 56, 4.99999999},
      {"!ARC 10", 44, 10.0},
      {"!NA 0", 51, 0.0},
      {"!NA !+1", 51, M},
      {"!NORM 2", 52, 2.0},
      {"!NORM 0", 52, 1.0},
      {"!UNIF", 53, 1.0},
      {"!UNIF 3", 53, 3.0},
      {"!=Normal 2", 52, 2.0},
      {"!= Uniform", 53, 1.0},
      {"!SEQ", 41, 0.0},
      {"!SEQ 7", 41, 7.0},
      {"!COS", 40, 1.0},
      // 2 pi in single precision over the period: 6.2831855 / 12 and / 24.
      {"!COS 12", 40, 6.2831855 / 12.0},
      {"!SIN 24", 39, 6.2831855 / 24.0},
      {"!JDDMMCCYY", 33, 1.0},
      {"!Jyymmdd", 34, 2.0},
      {"!JMMDD", 34, 2.0},
      {"!JYYDDD", 35, 3.0},
      {"!FLOAT", 38, 0.0},
      {"!EXP", 50, 0.0},
      // Field operands: the record position of the field.
      {"!+V2", 17, 2.0},
      {"!+ V2", 17, 2.0},
      {"!+weight", 17, 2.0},
      {"!+ Vweight", 17, 2.0},
      {"!-age", 18, 1.0},
      {"!=age", 22, 1.0},
      {"!=V0", 22, 0.0},
      {"!MV2", 29, 2.0},
      {"!MODV2", 30, 2.0},
      {"!MINV2", 48, 2.0},
      {"!MAX weight", 49, 2.0},
      {"!ARCV2", 45, 2.0},
      {"!ARC weight", 45, 2.0},
      {"!NA weight", 62, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    facode.transformation_count = 0;
    columns({{"age", 1}, {"weight", 1}, {"y", 1}});
    ASSERT_EQ(compile(std::string("y ") + c.text), XformResult::kDone);
    const auto p = program();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].op, c.op);
    EXPECT_EQ(p[0].column, 3);
    if (c.operand == M) {
      EXPECT_EQ(p[0].operand, M);
    } else {
      EXPECT_NEAR(p[0].operand, c.operand, 1e-7 * std::max(1.0, std::fabs(c.operand)));
    }
  }
}

TEST_F(XformTest, ScanGoesOnAfterTheQualifier) {
  columns({{"age", 1}, {"y", 1}});
  // After the operand: the next character to scan.
  ASSERT_EQ(compile("y !+ 3 !* 2"), XformResult::kDone);
  EXPECT_EQ(scan_.position, 7);
  // A letter word is passed over whole, so its letters are not read as a name.
  ASSERT_EQ(compile("y !EXP next"), XformResult::kDone);
  EXPECT_EQ(scan_.position, 7);
  // An operator followed directly by "!" stores nothing; the scan stands on
  // that "!", which starts the next qualifier.
  facode.transformation_count = 0;
  ASSERT_EQ(compile("y !+!*2"), XformResult::kDone);
  EXPECT_EQ(facode.transformation_count, 0);
  EXPECT_EQ(scan_.position, 5);
  EXPECT_EQ(alpha.jobline.at(5), '!');
}

TEST_F(XformTest, FieldQualifiersAreLeftToTheFieldDefinitions) {
  columns({{"y", 1}});
  for (const char* text : {"!A 3", "!I", "!P", "!L a b", "!G 3", "!F 3", "!V2", "!T age", "!'age'", "!DATE", "!MD",
                           "!SORT", "!SKIP 2", "!SPE"}) {
    SCOPED_TRACE(text);
    const std::string line = std::string("y ") + text;
    ASSERT_EQ(compile(line), XformResult::kFieldQualifier);
    EXPECT_EQ(scan_.position, 4);
  }
  EXPECT_EQ(facode.transformation_count, 0);
}

TEST_F(XformTest, AssignmentMarksTheLastFieldAsCreated) {
  // "!=" on the definition's first qualifier of the last field: the field
  // is made by the job, not read from the data.
  columns({{"age", 1}, {"y", 1}});
  scan_.qualifier_count = 1;
  ASSERT_EQ(compile("y != 0"), XformResult::kDone);
  EXPECT_TRUE(scan_.created_field);
  // "!==" is a comparison, not an assignment.
  scan_.created_field = false;
  ASSERT_EQ(compile("y !== 0"), XformResult::kDone);
  EXPECT_FALSE(scan_.created_field);
}

// ---------------------------------------------------------------------------
// Compiler: the drop forms and their notice.

struct DropCase {
  const char* text;
  std::vector<std::pair<int32_t, double>> entries;
  int32_t notice;
};

TEST_F(XformTest, DropFormsStoreTheirEntriesAndNoticeFlag) {
  // Fields: age 1, weight 2, y 3.
  const DropCase cases[] = {
      {"!D *", {{15, M}, {15, M}}, -1},
      {"!D .", {{15, M}, {15, M}}, -1},
      {"!D*", {{15, M}}, 0},
      {"!D", {{15, M}, {15, M}}, -1},
      {"!Dv 0", {{15, 0.0}}, -1},
      {"!D 5", {{15, M}, {15, 5.0}}, -1},
      {"!D5", {{15, M}, {15, 5.0}}, 1},
      {"!D<5", {{15, M}, {57, 5.0}}, 1},
      {"!D<=5", {{15, M}, {57, 5.00000001}}, 1},
      {"!D<>5", {{15, M}, {58, 5.0}}, 1},
      {"!D>=5", {{15, M}, {59, 4.99999999}}, 1},
      {"!Dv>5", {{59, 5.0}}, -1},
      {"!Dv<5", {{57, 5.0}}, -1},
      // A field: drop when the value equals that field's value.
      {"!Dweight", {{15, M}, {31, 2.0}}, 1},
      {"!D weight", {{15, M}, {31, 2.0}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    facode.transformation_count = 0;
    scan_.drop_notice = 0;
    columns({{"age", 1}, {"weight", 1}, {"y", 1}});
    ASSERT_EQ(compile(std::string("y ") + c.text), XformResult::kDone);
    const auto p = program();
    ASSERT_EQ(p.size(), c.entries.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].op, c.entries[i].first);
      EXPECT_EQ(p[i].column, 3);
      if (c.entries[i].second == M) {
        EXPECT_EQ(p[i].operand, M);
      } else {
        EXPECT_NEAR(p[i].operand, c.entries[i].second, 1e-12);
      }
    }
    EXPECT_EQ(scan_.drop_notice, c.notice);
  }
}

TEST_F(XformTest, DropNoticeIsWrittenOnlyAfterAnImplicitForm) {
  columns({{"y", 1}});
  scan_.drop_notice = -1;
  write_drop_notice(scan_);
  scan_.drop_notice = 1;
  write_drop_notice(scan_);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " Notice: Use !D * to discard ONLY records containing a missing value.");
  EXPECT_EQ(lines[1], "         Use !Dv c to discard records containing c but retain those with missing values.");
}

// ---------------------------------------------------------------------------
// Compiler: value lists and parameter blocks.

TEST_F(XformTest, ListFormsPlaceTheirParameterBlocksAfterTheWordCounter) {
  columns({{"age", 1}, {"m", 3}});
  ASSERT_EQ(compile("m !SET 10 20 30"), XformResult::kDone);
  ASSERT_EQ(compile("m !SUB 5 7"), XformResult::kDone);
  ASSERT_EQ(compile("m !REP 9 0"), XformResult::kDone);
  ASSERT_EQ(compile("m !RES 1 2"), XformResult::kDone);
  ASSERT_EQ(compile("m !SPLIT age"), XformResult::kDone);
  const auto p = program();
  ASSERT_EQ(p.size(), 5u);
  // Blocks follow one another from word 251 on: count (or size) word first.
  EXPECT_EQ(p[0].op, 36);
  EXPECT_EQ(p[0].operand, 251);
  EXPECT_EQ(block(251, 4), (std::vector<double>{3, 10, 20, 30}));
  EXPECT_EQ(p[1].op, 37);
  EXPECT_EQ(p[1].operand, 255);
  EXPECT_EQ(block(255, 3), (std::vector<double>{2, 5, 7}));
  // REP and RES: the group's field count, then the two values.
  EXPECT_EQ(p[2].op, 61);
  EXPECT_EQ(block(p[2].operand, 3), (std::vector<double>{3, 9, 0}));
  EXPECT_EQ(p[3].op, 69);
  EXPECT_EQ(block(p[3].operand, 3), (std::vector<double>{3, 1, 2}));
  // SPLT: the field count and the position of the field split.
  EXPECT_EQ(p[4].op, 71);
  EXPECT_EQ(block(p[4].operand, 2), (std::vector<double>{3, 1}));
  EXPECT_TRUE(scan_.created_field);
  EXPECT_EQ(ws_.map().next_free(), 250 + 4 + 3 + 3 + 3 + 2);
  for (const auto& e : p) EXPECT_EQ(e.column, 2);
}

TEST_F(XformTest, MarkerMapGetsOneExtrapolatedPositionAndIsScaled) {
  // A group of 3 markers with 3 positions in centiMorgans: a fourth
  // position 2 x 30 - 20 = 40 is added, then all are divided by 100.
  columns({{"m", 3}});
  ASSERT_EQ(compile("m !MM 10 20 30"), XformResult::kDone);
  const auto p = program();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].op, 68);
  EXPECT_EQ(p[0].column, 1);
  const auto b = block(p[0].operand, 5);
  EXPECT_EQ(b[0], 4);
  EXPECT_DOUBLE_EQ(b[1], 0.1);
  EXPECT_DOUBLE_EQ(b[2], 0.2);
  EXPECT_DOUBLE_EQ(b[3], 0.3);
  EXPECT_DOUBLE_EQ(b[4], 0.4);
  EXPECT_EQ(ws_.map().next_free(), 255);
  EXPECT_TRUE(report_lines().empty());
}

TEST_F(XformTest, DominanceCodingCopiesTheMarkerMapOfItsField) {
  // a: 3 additive marker codes at fields 1-3 with a map; d: 3 fields 4-6.
  columns({{"a", 3}});
  ASSERT_EQ(compile("a !MM 1 2 3 4"), XformResult::kDone);
  columns({{"a", 3}, {"d", 3}});
  ASSERT_EQ(compile("d !DOM a"), XformResult::kDone);
  const auto p = program();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].op, 70);
  EXPECT_EQ(p[1].column, 4);
  EXPECT_EQ(block(p[1].operand, 6), (std::vector<double>{4, 1, 2, 3, 4, 1}));
  EXPECT_TRUE(scan_.created_field);
  // 5 words of the map, then field count + 3 for the copy.
  EXPECT_EQ(ws_.map().next_free(), 250 + 5 + 6);
}

TEST_F(XformTest, RandomValueListsAndSeeds) {
  columns({{"g", 1}});
  q7kcrn.reset();
  q7vcrv.reset();
  // "!SEED": streams 1..10 reseeded, nothing stored.
  ASSERT_EQ(compile("g !SEED 4711"), XformResult::kDone);
  EXPECT_EQ(facode.transformation_count, 0);
  for (int s = 1; s <= 10; ++s) EXPECT_EQ(q7kcrn.seeded[s], 1);
  const q7kcrn_t after_seed = q7kcrn;

  ASSERT_EQ(compile("g !SETN 2 100"), XformResult::kDone);
  auto p = program();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].op, 36);
  const auto b = block(p[0].operand, 101);
  EXPECT_EQ(b[0], 100);
  // The same deviates drawn again from stream 1 in the seeded state.
  const q7kcrn_t after_setn = q7kcrn;
  q7kcrn = after_seed;
  q7vcrv.reset();
  q7kcrn.normal_stream = 1;
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(b[i], q7vnrv(2.0));
  q7kcrn = after_setn;

  ASSERT_EQ(compile("g !SETU 3 5"), XformResult::kDone);
  p = program();
  const auto u = block(p[1].operand, 6);
  EXPECT_EQ(u[0], 5);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_GT(u[i], 0.0);
    EXPECT_LT(u[i], 3.0);
  }
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 2u);
  // (I10,A8,F10.4): "       100", " Normal ", "    2.0000".
  EXPECT_EQ(lines[0], "       100 Normal     2.0000 random variables formed");
  EXPECT_EQ(lines[1], "         5 Uniform    3.0000 random variables formed");
}

TEST_F(XformTest, RepeatedBlocksOpenAndClose) {
  columns({{"m", 3}});
  ASSERT_EQ(compile("m !DO 3"), XformResult::kDone);
  EXPECT_EQ(scan_.block_state, 31);
  close_repeat_block(facode, scan_);
  EXPECT_EQ(scan_.block_state, 10);
  ASSERT_EQ(compile("m !DO 3 0 1"), XformResult::kDone);
  ASSERT_EQ(compile("m !END"), XformResult::kDone);
  ASSERT_EQ(compile("m !DO"), XformResult::kDone);
  const auto p = program();
  ASSERT_EQ(p.size(), 5u);
  const std::vector<std::tuple<int32_t, int32_t, double>> expected = {
      {63, 31, 0.0}, {63, 10, 0.0}, {63, 30, 1.0}, {63, 10, 0.0}, {63, 31, 0.0}};
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].op, std::get<0>(expected[i]));
    EXPECT_EQ(p[i].column, std::get<1>(expected[i]));
    EXPECT_EQ(p[i].operand, std::get<2>(expected[i]));
  }
}

TEST_F(XformTest, ProgramStopsGrowingAtItsLimitButKeepsCounting) {
  columns({{"y", 1}});
  facode.transformation_count = facode_t::kMaxTransformations - 1;
  ASSERT_EQ(compile("y !+ 1"), XformResult::kDone);
  ASSERT_EQ(compile("y !+ 2"), XformResult::kDone);
  EXPECT_EQ(facode.transformation_count, facode_t::kMaxTransformations + 1);
  EXPECT_EQ(facode.transformation_op[facode_t::kMaxTransformations], 1);
  EXPECT_EQ(facode.transformation_operand[facode_t::kMaxTransformations], 1.0);
}

TEST_F(XformTest, ListingNamesEveryOperation) {
  EXPECT_EQ(trstr(1), "+   ");
  EXPECT_EQ(trstr(17), "+  V");
  EXPECT_EQ(trstr(29), "MisV");
  EXPECT_EQ(trstr(30), "MODV");
  EXPECT_EQ(trstr(31), "DRPV");
  EXPECT_EQ(trstr(35), "Jyd ");
  EXPECT_EQ(trstr(71), "SPLT");
  EXPECT_EQ(trstr(72), "????");
  columns({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"y", 1}});
  ASSERT_EQ(compile("y !+ 3"), XformResult::kDone);
  ASSERT_EQ(compile("y !M<>-2.5"), XformResult::kDone);
  ChannelCapture screen(30);
  list_transformations(facode, 30);
  // (I5,1X,A4,F10.4)
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"    6 +       3.0000", "    6 M<>    -2.5000"}));
}

// ---------------------------------------------------------------------------
// Compiler: malformed texts.

struct MalformedCase {
  const char* text;
  XformResult result;
  std::vector<std::string> report;
};

TEST_F(XformTest, MalformedTransformationsAreRefusedWithTheirMessages) {
  // Fields: age 1, y 2.
  const MalformedCase cases[] = {
      {"y !+", XformResult::kParseError, {}},
      {"y !+ #", XformResult::kParseError, {}},
      {"y %", XformResult::kParseError, {}},
      {"y !+ zzz",
       XformResult::kParseError,
       {" Warning:  Failed to match \"zzz\" with a variable label.",
        " The variable/factor name argument [zzz ] is not recognised as already defined."}},
      {"y !NA nosuch",
       XformResult::kParseError,
       {" The variable/factor name argument [nosuch ] is not recognised as already defined."}},
      {"y !NA", XformResult::kParseError, {}},
      {"y !JXYZ", XformResult::kParseError, {"INVALID DATE FORMAT ddmmyy yymmdd yyddd"}},
      {"y !SETN 2",
       XformResult::kParseError,
       {" Transformation syntax error: !SETN and !SETU  both require two arguments:",
        "          a variance and a length."}},
      {"y !SEED",
       XformResult::kParseError,
       {" Transformation syntax error: !SETN and !SETU  both require two arguments:",
        "          a variance and a length."}},
      {"y !REP 1", XformResult::kParseError, {}},
      {"y !RES 1 2 3", XformResult::kParseError, {}},
      {"y !DOM age", XformResult::kParseError, {" Error:  Cound not find Additive marker map"}},
      {"y !MM 3 2", XformResult::kParseError, {" Marker Map in error - must be increasing positions"}},
      // The qualifier up to 9 characters past its argument (columns 4-15).
      {"y !M<age",
       XformResult::kParseError,
       {" Error: !M and !D comparisons take a number, not a field: [!M<age" + std::string(7, ' ') + "]"}},
      {"y !SPLIT", XformResult::kParseError, {" Error: !SPLIT needs the name of the field to split."}},
      {"y !ARC", XformResult::kParseError, {}},
      {"y !DO -2", XformResult::kParseError, {" Error: !DO needs a positive repeat count."}},
      // Invalid operands only warn; nothing is stored.
      // Argument in column 6: the texts run to column 15 (the line's "!"
      // is blank by then).
      {"y !+ .",
       XformResult::kDone,
       {" Warning: Invalid argument. [!+ ." + std::string(9, ' ') + "] ignored on line: y  + ." + std::string(9, ' ')}},
      {"y !* *",
       XformResult::kDone,
       {" Warning: Invalid argument. [!* *" + std::string(9, ' ') + "] ignored on line: y  * *" + std::string(9, ' ')}},
      {"y !+V-3",
       XformResult::kDone,
       {" Warning: Invalid argument. [!+V-3" + std::string(8, ' ') + "] ignored on line: y  +V-3" +
        std::string(8, ' ')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    facode.transformation_count = 0;
    columns({{"age", 1}, {"y", 1}});
    fresh_report();
    const std::string line = c.text;
    if (line.find('!') == std::string::npos) {
      // A character that starts no qualifier.
      alpha.jobline.assign(line);
      scan_.position = 3;
      EXPECT_EQ(xformcomp(definitions_, scan_), c.result);
    } else {
      EXPECT_EQ(compile(line), c.result);
    }
    EXPECT_EQ(report_lines(), c.report);
    EXPECT_EQ(facode.transformation_count, 0);
  }
}

TEST_F(XformTest, TransformationOfAColumnWithoutFieldsIsIgnoredWithAWarning) {
  columns({{"age", 1}, {"y", 1}});
  facode.columns.row(2).set_field_count(0);
  ASSERT_EQ(compile("y !+ 3"), XformResult::kDone);
  EXPECT_EQ(facode.transformation_count, 0);
  EXPECT_EQ(report_lines(), (std::vector<std::string>{" Warning: Invalid argument. [!+ 3" + std::string(9, ' ') +
                                                      "] ignored on line: y  + 3" + std::string(9, ' ')}));
}

TEST_F(XformTest, ParameterBlocksThatDoNotFitAreRefused) {
  columns({{"y", 1}});
  ws_.map().move_to(ws_.lenx() - 3);
  EXPECT_EQ(compile("y !SET 1 2 3 4"), XformResult::kParseError);
  EXPECT_EQ(compile("y !SETN 1 50"), XformResult::kParseError);
  EXPECT_EQ(facode.transformation_count, 0);
  EXPECT_EQ(ws_.map().next_free(), ws_.lenx() - 3);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " Error: Not enough workspace for the values of a transformation.");
}

// ---------------------------------------------------------------------------
// Interpreter.

class InterpreterTest : public XformTest {
 protected:
  void add(int32_t op, int32_t column, double operand) {
    const int32_t n = ++facode.transformation_count;
    facode.transformation_op[n] = op;
    facode.transformation_column[n] = column;
    facode.transformation_operand[n] = operand;
  }
  // Puts a parameter block at word p and returns p.
  double put_block(int64_t p, const std::vector<double>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) ws_.x(p + static_cast<int64_t>(i)) = words[i];
    return static_cast<double>(p);
  }
  int32_t run(std::vector<double>& record, int32_t record_number = 1) {
    int32_t status = 99;
    XformRunState program{facode, q7kcrn, workin.screen_channel};
    aidtrn(program, record, record_number, status, M, failures_, ws_);
    return status;
  }
  // A program of the one entry (op, field 1, operand) run on the record;
  // returns the record.
  std::vector<double> apply_one(int32_t op, double operand, std::vector<double> record) {
    facode.transformation_count = 0;
    add(op, 1, operand);
    EXPECT_EQ(run(record), xform_status::kKeep);
    return record;
  }
  int32_t failures_ = 0;
};

struct OneOpCase {
  int32_t op;
  double operand;
  double before;
  double after;
  int32_t failures;
};

TEST_F(InterpreterTest, ConstantOperationsChangeTheTargetField) {
  const double e = std::exp(1.0);
  const OneOpCase cases[] = {
      {1, 3, 5, 8, 0},         {2, 3, 5, 2, 0},    {3, 3, 5, 15, 0},
      {4, 3, 6, 2, 0},         {4, 0, 0, 0, 0},                      // 0 / 0 leaves 0
      {4, 0, 5, M, 1},                                               // 5 / 0 is missing and counted
      {5, 0.5, 4, 2, 0},       {5, 2, -1, M, 1},                     // a negative base
      {5, 2, 0, 0, 0},         {5, 0, 0, M, 1},                      // 0 ^ 0
      {5, 0, e, 1, 0},                                               // power 0: natural logarithm
      {5, 2, 1e200, M, 1},                                           // overflow is missing, not infinity
      {3, 1e200, 1e200, M, 0}, {6, 7, 5, 7, 0},    {6, 7, M, 7, 0},  // assignment also to a missing value
      {7, 5, 3, 1, 0},         {7, 5, 5, 0, 0},    {8, 5, 6, 1, 0},
      {9, 5, 5, 0, 0},         {9, 5, 4, 1, 0},    {10, 5, 5, 1, 0},
      {11, 5, 5, 1, 0},        {12, 5, 4, 0, 0},   {13, 0, 0, M, 0},  // MISS 0
      {13, 0, 1, 1, 0},        {14, 3, -7, -1, 0},                    // MOD keeps the sign of x
      {14, 3, 7, 1, 0},        {14, 0, -7, 7, 0},                     // MOD 0 is the absolute value
      {42, 2, 5, 2, 0},        {43, 9, 5, 9, 0},   {50, 0, 1, e, 0},
      {50, 0, 36, M, 0},  // beyond 35 the exponential is missing
      {51, 0, M, 0, 0},   // NA fills missing values only
      {51, 0, 4, 4, 0},        {54, 5, 4, M, 0},   {54, 5, 5, 5, 0},
      {55, 5, 5, 5, 0},        {55, 5, 6, M, 0},   {56, 5, 6, M, 0},
      {56, 5, 5, 5, 0},        {1, 3, M, M, 0},   // other operations leave missing values alone
      {14, 3, M, M, 0},        {60, 3, 5, 5, 0},  // codes without an effect
      {64, 3, 5, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " operand " << c.operand << " x " << c.before);
    failures_ = 0;
    const auto record = apply_one(c.op, c.operand, {c.before, 11.0});
    if (c.after == M) {
      EXPECT_EQ(record[0], M);
    } else {
      EXPECT_NEAR(record[0], c.after, 1e-12 * std::max(1.0, std::fabs(c.after)));
    }
    EXPECT_EQ(record[1], 11.0);
    EXPECT_EQ(failures_, c.failures);
  }
}

TEST_F(InterpreterTest, TrigonometricAndAngularTransforms) {
  const double pi = std::acos(-1.0);
  struct Case {
    int32_t op;
    double operand, before, after;
  } cases[] = {
      {39, 1.0, pi / 2, 1.0},
      // COS with a period of 12: month 3 is a quarter turn.  The operand
      // is 2 pi in single precision over 12, so cos is only near 0.
      {40, 6.2831855 / 12, 3.0, 0.0},
      // ARC: 57.2958 atan(sqrt(p / (q - p))) with p moved inside (0, q):
      //   python3 -c "import math; print(57.2958*math.atan(math.sqrt(0.25/9.75)))"   9.097439422300575
      //   ... math.sqrt(9.75/0.25) ...                                              80.90259275847446
      //   ... math.atan(1) ...                                                      45.00001609038752
      {44, 10.0, 0.0, 9.097439422300575},
      {44, 10.0, 12.0, 80.90259275847446},
      {44, 10.0, 5.0, 45.00001609038752},
      {44, 0.2, 0.3, M},  // a total below 0.25 leaves nothing to transform
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " x " << c.before);
    const double x = apply_one(c.op, c.operand, {c.before})[0];
    if (c.after == M) {
      EXPECT_EQ(x, M);
    } else {
      EXPECT_NEAR(x, c.after, 2e-6);
    }
  }
}

TEST_F(InterpreterTest, FieldOperandsTakeTheNamedFieldsValue) {
  // Record: field 1 = 5, field 2 = 3, field 3 missing, field 4 = 8.
  struct Case {
    int32_t op;
    double operand;
    int32_t target;
    double after;
  } cases[] = {
      {17, 2, 1, 8},   // +V: 5 + 3
      {18, 4, 1, -3},  // -V: 5 - 8
      {22, 4, 1, 8},   // =V
      {22, 0, 1, 7},   // =V0: the record number
      {17, 3, 1, M},   // a missing operand field makes the target missing
      {22, 1, 3, 5},   // =V assigns to a missing target
      {29, 4, 4, M},   // MISS V: 8 equals field 4's own value
      {29, 2, 1, 5},
      {30, 2, 1, 2},  // MOD V: 5 mod 3
      {48, 2, 1, 3},  // MIN V
      {49, 4, 1, 8},  // MAX V
      {62, 4, 3, 8},  // NA V fills the missing target from field 4
      {62, 4, 1, 5},  // and leaves a value alone
      // ARC V with the total (8) in field 4: 57.2958 atan(sqrt(3 / 5)).
      {45, 4, 2, 57.2958 * std::atan(std::sqrt(3.0 / 5.0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " operand " << c.operand);
    facode.transformation_count = 0;
    add(c.op, c.target, c.operand);
    std::vector<double> record{5, 3, M, 8};
    EXPECT_EQ(run(record, 7), xform_status::kKeep);
    const double x = record[static_cast<std::size_t>(c.target - 1)];
    if (c.after == M) {
      EXPECT_EQ(x, M);
    } else {
      // The degree factor is a single-precision constant: 1e-5 absolute.
      EXPECT_NEAR(x, c.after, 1e-5);
    }
  }
}

TEST_F(InterpreterTest, RecordsAreDroppedByTheDropForms) {
  struct Case {
    int32_t op;
    double operand;
    double x;
    int32_t status;
  } cases[] = {
      {15, M, M, 0},                 // "!D *": a missing value drops the record
      {15, M, 4, 1}, {15, 5, M, 1},  // "!Dv 5": missing values are kept
      {15, 5, 5, 0}, {57, 5, 4, 0}, {57, 5, 5, 1}, {58, 5, 5, 1},
      {58, 5, 6, 0}, {59, 5, 6, 0}, {59, 5, 5, 1}, {31, 2, 3, 0},  // drop when equal to field 2's value (3)
      {31, 2, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " operand " << c.operand << " x " << c.x);
    facode.transformation_count = 0;
    add(c.op, 1, c.operand);
    add(1, 3, 1.0);  // after a drop nothing more is done
    std::vector<double> record{c.x, 3, 10};
    EXPECT_EQ(run(record), c.status);
    EXPECT_EQ(record[2], c.status == 0 ? 10.0 : 11.0);
  }
}

TEST_F(InterpreterTest, RepeatedBlocksWalkConsecutiveFields) {
  // DO with column 30 and step 1, then +V on field 5 with operand 8: fields
  // 8, 9, 10 are added to fields 5, 6, 7.  The block end (column 10) makes
  // the next entry apply once.
  add(63, 30, 1.0);
  add(17, 5, 8.0);
  add(63, 10, 0.0);
  add(1, 1, 100.0);
  std::vector<double> record{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_EQ(record, (std::vector<double>{101, 2, 3, 4, 13, 15, 17, 8, 9, 10}));

  // A missing value in one field of the block leaves the others to be
  // transformed.
  record = {1, 2, 3, 4, M, 6, 7, 8, 9, 10};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_EQ(record, (std::vector<double>{101, 2, 3, 4, M, 15, 17, 8, 9, 10}));
  record = {1, 2, 3, 4, 5, 6, 7, M, 9, 10};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_EQ(record, (std::vector<double>{101, 2, 3, 4, M, 15, 17, M, 9, 10}));
}

TEST_F(InterpreterTest, RepeatedBlockWithoutStepAndWithParameterBlocks) {
  // "!DO 3 1" (no step) then "= 2": every field gets 2.
  add(63, 31, M);
  add(6, 1, 2.0);
  // "!DO 3 0 1" around a REP: the block stays in place while the fields
  // move on.
  add(63, 30, 1.0);
  add(61, 4, put_block(300, {3, 9, 0}));
  std::vector<double> record{5, 5, 5, 9, 9, 8};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_EQ(record, (std::vector<double>{2, 2, 2, 0, 0, 8}));
}

TEST_F(InterpreterTest, ValueListsRecode) {
  const double set = put_block(300, {3, 10, 20, 30});
  const double sub = put_block(310, {3, 5, -2, 0});
  const double rep = put_block(320, {1, 9, 0});
  struct Case {
    int32_t op;
    double block, before, after;
  } cases[] = {
      {36, set, 2, 20},      {36, set, 0.9995, 10},   // int(x + 0.001)
      {36, set, 4, 0},                                // outside the list
      {36, set, M, M},       {37, sub, 5.000004, 1},  // within a relative 1e-6 of the value
      {37, sub, 5.00001, 0}, {37, sub, -2.000001, 2}, {37, sub, 0, 3},
      {37, sub, 7, 0},       {61, rep, 9, 0},         {61, rep, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " x " << c.before);
    EXPECT_EQ(apply_one(c.op, c.block, {c.before})[0], c.after);
  }
}

TEST_F(InterpreterTest, GroupOperationsRescaleSplitAndCode) {
  // RES on fields 1-3: (v + 1) x 2, missing values kept; it runs although
  // its target (field 1) is missing.
  add(69, 1, put_block(300, {3, 1, 2}));
  // SPLT of fields 4-5 into fields 6-7: below 100 tens and units, from 100
  // on hundreds and the rest.
  add(71, 6, put_block(310, {2, 4}));
  // DOM: 2v^2 - 1 of the 3 additive codes of a 3-marker map (count word 4)
  // in fields 8-10, written to fields 11-13; a missing code gives -1.
  add(70, 11, put_block(320, {4, 0.1, 0.2, 0.3, 0.4, 8}));
  std::vector<double> record{M, 1, 3, 23, 145, 0, 0, 1, 0, M, 7, 7, 7};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_EQ(record, (std::vector<double>{M, 4, 8, 2, 1, 3, 45, 1, 0, M, 1, -1, -1}));
}

TEST_F(InterpreterTest, SplitOfAMissingCodeMakesBothHalvesMissing) {
  add(71, 3, put_block(310, {2, 1}));
  std::vector<double> record{M, 12, 0, 0};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_EQ(record, (std::vector<double>{M, 1, M, 2}));
  // The target left missing by the last record does not stop the next one.
  record = {34, 56, M, 0};
  EXPECT_EQ(run(record, 2), xform_status::kKeep);
  EXPECT_EQ(record, (std::vector<double>{3, 5, 4, 6}));
}

TEST_F(InterpreterTest, MissingMarkersGetTheirExpectedCodes) {
  // Three markers at 0.1, 0.3, 0.6 Morgans.  Haldane fractions
  // r = (1 - exp(-2d)) / 2.  The references are the conditional
  // expectations of a +1/-1 backcross code given the flanking markers,
  // derived by hand:
  //   both flanks +1:        (1 - r1 - r2) / (1 - R),  R = r1 + r2 - 2 r1 r2
  //   left +1, right -1:     (r2 - r1) / R
  //   one flank v at d:      v (1 - 2r) = v exp(-2d)
  const double p = put_block(300, {4, 0.1, 0.3, 0.6, 0.7});
  add(68, 1, p);
  const double r1 = (1 - std::exp(-2 * 0.2)) / 2, r2 = (1 - std::exp(-2 * 0.3)) / 2;
  const double R = r1 + r2 - 2 * r1 * r2;

  std::vector<double> record{1, M, 1};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_NEAR(record[1], (1 - r1 - r2) / (1 - R), 1e-12);

  record = {1, M, -1};
  run(record);
  EXPECT_NEAR(record[1], (r2 - r1) / R, 1e-12);

  // First and last markers missing: one flank each; the filled middle
  // value never serves as a neighbour.
  record = {M, 1, M};
  run(record);
  EXPECT_NEAR(record[0], std::exp(-2 * 0.2), 1e-12);
  EXPECT_NEAR(record[2], std::exp(-2 * 0.3), 1e-12);
  record = {1, M, M};
  run(record);
  EXPECT_NEAR(record[1], std::exp(-2 * 0.2), 1e-12);
  EXPECT_NEAR(record[2], std::exp(-2 * 0.5), 1e-12);

  record = {M, M, M};
  run(record);
  EXPECT_EQ(record, (std::vector<double>{M, M, M}));
}

TEST_F(InterpreterTest, RunNumberingKeepsItsOwnCountFromRecordToRecord) {
  // Two SEQ entries (fields 1 and 2) count their runs separately, and the
  // column table is left as it is.
  columns({{"a", 1}, {"b", 1}});
  facode.columns.row(1).set_size(1);
  facode.columns.row(2).set_size(1);
  add(41, 1, 0.0);
  add(41, 2, 0.0);
  const double a[] = {3, 3, 5, 5, 3};
  // A zero is left alone and, held as the run's start value, makes the
  // next record start counting again.
  const double b[] = {7, 8, 8, 0, 9};
  const double a_runs[] = {1, 1, 2, 2, 3};
  const double b_runs[] = {1, 2, 2, 0, 1};
  for (int r = 0; r < 5; ++r) {
    std::vector<double> record{a[r], b[r]};
    EXPECT_EQ(run(record, r + 1), xform_status::kKeep);
    EXPECT_EQ(record[0], a_runs[r]) << "record " << r + 1;
    EXPECT_EQ(record[1], b_runs[r]) << "record " << r + 1;
  }
  EXPECT_EQ(facode.columns.row(1).size(), 1);
  EXPECT_EQ(facode.columns.row(2).size(), 1);
}

TEST_F(InterpreterTest, RandomValuesComeFromTheStreamOfTheTargetColumn) {
  for (int s = 1; s <= 10; ++s) {
    int32_t used = 0;
    q7ursi(1000 + s, s, used);
  }
  q7vcrv.reset();
  const q7kcrn_t start = q7kcrn;
  add(52, 3, 4.0);  // NORM, variance 4, stream (3 mod 10) + 1 = 4
  add(53, 7, 2.0);  // UNIF, scale 2, stream (7 mod 5) + 1 = 3
  std::vector<double> record{0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(run(record), xform_status::kKeep);
  q7kcrn = start;
  q7vcrv.reset();
  q7kcrn.normal_stream = 4;
  EXPECT_EQ(record[2], q7vnrv(4.0));
  double u = 0;
  q7urnm(&u, 1, 3);
  EXPECT_EQ(record[6], 2.0 * u);
}

TEST_F(InterpreterTest, FloatReinterpretsTheFirstFourBytes) {
  // A stored value whose first four bytes hold the 32-bit integer 12345.
  const int64_t bits = 12345;
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  add(38, 1, 0.0);
  std::vector<double> record{x};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_EQ(record[0], 12345.0);
}

TEST_F(InterpreterTest, ProgramStopsOnInvalidDatesUnknownCodesAndFieldsOutsideTheRecord) {
  struct Case {
    Entry entry;
    std::string report;
  } cases[] = {
      {{33, 1, 1.0}, "Invalid date 31022020."},
      {{72, 1, 0.0}, " Transformation 1: unknown operation code 72"},
      {{1, 3, 1.0}, " Transformation 1 (+   ) targets field 3 outside the record of 2 fields at record 1"},
      {{17, 1, 9.0}, " Transformation 1 (+  V) names field 9 outside the record of 2 fields at record 1"},
      {{36, 1, 19999.0}, " Transformation 1 (SET ) has a damaged parameter block at record 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    fresh_report();
    facode.transformation_count = 0;
    add(c.entry.op, c.entry.column, c.entry.operand);
    if (c.entry.op == 36) ws_.x(19999) = 5;  // a count running past the workspace
    std::vector<double> record{31022020, 1};
    EXPECT_EQ(run(record), xform_status::kRunning);
    EXPECT_EQ(report_lines(), std::vector<std::string>{c.report});
  }
}

TEST_F(InterpreterTest, IntegerDatesBecomeDayNumbers) {
  // Program entries of the three layouts on three fields.
  add(33, 1, 1.0);
  add(34, 2, 2.0);
  add(35, 3, 3.0);
  std::vector<double> record{25122020, 201225, 20360};
  EXPECT_EQ(run(record), xform_status::kKeep);
  EXPECT_EQ(record, (std::vector<double>{44190, 44190, 44190}));
}

// ---------------------------------------------------------------------------
// Definition lines of a job compiled by the field definitions and run on
// records.

class XformJobTest : public testing_support::FieldDefTest {
 protected:
  std::vector<double> apply(std::vector<double> record, int32_t& status) {
    int32_t failures = 0;
    XformRunState program{facode, q7kcrn, workin.screen_channel};
    aidtrn(program, record, 1, status, M, failures, ws_);
    return record;
  }
};

TEST_F(XformJobTest, DefinitionLinesCompileAndTransformRecords) {
  ASSERT_EQ(run("age !M 0 !- 20\n"
                "weight !D * !/ 1000\n"
                "kg2 !=weight !^ 2\n"
                "\"data.dat\"\n"),
            0);
  const std::vector<std::tuple<int32_t, int32_t, double>> expected = {{13, 1, 0},   {2, 1, 20}, {15, 2, M}, {15, 2, M},
                                                                      {4, 2, 1000}, {22, 3, 2}, {5, 3, 2}};
  ASSERT_EQ(facode.transformation_count, static_cast<int32_t>(expected.size()));
  for (int32_t i = 1; i <= facode.transformation_count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(facode.transformation_op[i], std::get<0>(expected[i - 1]));
    EXPECT_EQ(facode.transformation_column[i], std::get<1>(expected[i - 1]));
    EXPECT_EQ(facode.transformation_operand[i], std::get<2>(expected[i - 1]));
  }
  // kg2 is made by the job: only two fields are read.
  EXPECT_EQ(workin.read_field_count, 2);
  EXPECT_FALSE(report_has(" Notice: Use !D * to discard ONLY records containing a missing value."));

  int32_t status = 99;
  // age 0 becomes missing (and stays so), weight 2500 g is 2.5 kg, kg2 its square.
  EXPECT_EQ(apply({0, 2500, 0}, status), (std::vector<double>{M, 2.5, 6.25}));
  EXPECT_EQ(status, xform_status::kKeep);
  EXPECT_EQ(apply({40, 1000, 0}, status), (std::vector<double>{20, 1, 1}));
  EXPECT_EQ(status, xform_status::kKeep);
  apply({30, M, 0}, status);
  EXPECT_EQ(status, xform_status::kDropped);
}

TEST_F(XformJobTest, RepeatedBlockOverAGroupOfFields) {
  ASSERT_EQ(run("t !G 3\n"
                "m !G 3 !DO 3 0 1 !+V1 !END\n"
                "\"data.dat\"\n"),
            0);
  const std::vector<std::tuple<int32_t, int32_t, double>> expected = {{63, 30, 1}, {17, 4, 1}, {63, 10, 0}};
  ASSERT_EQ(facode.transformation_count, 3);
  for (int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(facode.transformation_op[i], std::get<0>(expected[i - 1]));
    EXPECT_EQ(facode.transformation_column[i], std::get<1>(expected[i - 1]));
    EXPECT_EQ(facode.transformation_operand[i], std::get<2>(expected[i - 1]));
  }
  int32_t status = 99;
  EXPECT_EQ(apply({1, 2, 3, 10, 20, 30}, status), (std::vector<double>{1, 2, 3, 11, 22, 33}));
}

// ---------------------------------------------------------------------------
// Dates.

TEST_F(XformTest, JulianLayoutsGiveDayNumbers) {
  struct Case {
    double value, layout, day;
  } cases[] = {
      {25122020, 1, 44190},                        // ddmmccyy
      {251220, 1, 44190},                          // ddmmyy, 20 -> 2020
      {2512, 1, 36885},                            // ddmm of 2000
      {311299, 1, 36525},                          // 99 -> 1999
      {10133, 1, 12055},                           // 33 -> 1933
      {29022020, 1, 43890},   {1011900, 1, 1},     // 1 January 1900 is day 1
      {28021900, 1, 59},      {29021900, 1, 60},   // 1900 counts as a leap year
      {1031900, 1, 61},       {201225, 2, 44190},  // yymmdd
      {20201225, 2, 44190},                        // ccyymmdd
      {20360, 3, 44190},                           // yyddd: day 360 of 2020
      {2020360, 3, 44190},                         // ccyyddd
      {20366, 3, 44196},                           // day 366 of a leap year
      {21060, 3, 44256},                           // day 60 of 2021 is 1 March
      {25122020.4, 1, 44190},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " layout " << c.layout);
    double v = c.value;
    EXPECT_EQ(julian(v, c.layout, workin.screen_channel), 0);
    EXPECT_EQ(v, c.day);
  }
}

TEST_F(XformTest, JulianDaysThatDoNotExistAreErrors) {
  workin.screen_channel = 31;
  ChannelCapture screen(31);
  for (const double bad : {31022020.0, 30022021.0, 29022021.0, 31042020.0, 1132020.0, 250020.0, 32012020.0}) {
    SCOPED_TRACE(bad);
    double v = bad;
    EXPECT_EQ(julian(v, 1, workin.screen_channel), 1);
    EXPECT_EQ(v, bad);
  }
  for (const double bad : {21366.0, 20000.0, 20367.0}) {
    double v = bad;
    EXPECT_EQ(julian(v, 3, workin.screen_channel), 1);
  }
  double v = 202513;  // month 25
  EXPECT_EQ(julian(v, 2, workin.screen_channel), 1);
  const auto lines = screen.lines();
  ASSERT_EQ(lines.size(), 11u);
  // (A,4I6,I12,G16.8): day, month, century, year, the reduced value and the
  // value as stored.
  EXPECT_EQ(lines[0], "Date error: ddmmccyy    31     2    20    20    31022020   31022020.    ");
}

TEST_F(XformTest, DateAndTimeFieldsOfTheData) {
  struct Case {
    const char* token;
    int32_t code;
    double value;
  } cases[] = {
      {"25/12/2020", -2, 44190}, {"2020-12-25", -2, 44190},
      {"12/25/2020", -3, 44190}, {"25/Dec/2020", -2, 44190},
      {"25-Dec-20", -2, 44190},  {"1/1/00", -2, 36526},
      {"31/12/32", -2, 48579},   {"29/2/1900", -2, 60},
      {"1/3/1900", -2, 61},      {"25/12/2020 trailing", -2, 44190},
      {"12:30:15", -2, 45015},  // 12 x 3600 + 30 x 60 + 15
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(decode_date_time(c.token, c.code), c.value);
  }
  EXPECT_EQ(held_messages(),
            (std::vector<std::string>{"2:Using DATE format DD/MM/CCYY", "2:Using DATE format CCYY-MM-DD",
                                      "2:Using DATE format MM/DD/CCYY", "2:Using DATE format DD-MM-CCYY"}));
}

TEST_F(XformTest, InvalidDateAndTimeTokens) {
  for (const char* token : {"31/02/2020", "29/02/2021", "31/04/2020", "25/13/2020", "0/12/2020", "25/anF/2020",
                            "2020/12", "/12/2020", "25//2020", "25/12/20x0", "251220", "25/12/-5"}) {
    SCOPED_TRACE(token);
    q7vxer.reset();
    EXPECT_EQ(decode_date_time(token, -2), M);
    const auto held = held_messages();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.back(), std::string("3:Invalid DATE string ") + token);
  }
  // An impossible time is still converted, with a warning.
  q7vxer.reset();
  EXPECT_EQ(decode_date_time("25:61:00", -2), 25 * 3600 + 61 * 60);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"3:Invalid TIME string 25:61:00"});
}

TEST(DayNumberTest, CalendarDates) {
  EXPECT_EQ(day_number(2020, 12, 25), 44190);
  EXPECT_EQ(day_number(1900, 1, 1), 1);
  EXPECT_EQ(day_number(2020, 2, 30), M);
  EXPECT_EQ(day_number(1899, 12, 31), M);
  EXPECT_EQ(day_number(2020, 0, 1), M);
}

}  // namespace
}  // namespace ostrel
