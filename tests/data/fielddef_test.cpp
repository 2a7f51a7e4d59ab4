// Field definitions: the column table, record geometry, label codes and
// directory entries that a definition section produces, its limits and its
// end at the data-file line.  Every expected value below was worked out by
// hand from the definition rules (positions counted along the record,
// label slots counted as max(size, 5) + 1 per "!A" factor).
#include <gtest/gtest.h>

#include <string>

#include "support/fielddef_fixture.h"

namespace ostrel {
namespace {

using testing_support::FieldDefTest;

TEST_F(FieldDefTest, VariatesAndFactorsOnOneLine) {
  write_file("data.txt", "1 2 3\n");
  ASSERT_EQ(run("height weight age\nplot 3 yield\ndata.txt !SKIP 1\n"), 0);
  EXPECT_EQ(facode.columns.count(), 5);
  EXPECT_EQ(reord.record_length, 5);
  EXPECT_EQ(workin.read_field_count, 5);
  const char* names[] = {"", "height", "weight", "age", "plot", "yield"};
  const int sizes[] = {0, 1, 1, 1, 3, 1};
  for (int c = 1; c <= 5; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(name(c), names[c]);
    EXPECT_EQ(facode.columns.row(c).size(), sizes[c]);
    EXPECT_EQ(facode.columns.row(c).field_count(), 1);
    EXPECT_EQ(smllcm.rlevel[c], c);
    EXPECT_EQ(facode.flainv[c], static_cast<int>(std::string(names[c]).size()));
    EXPECT_EQ(workin.column_level_bound[c], 5000);
  }
  // The data-file line is left for the driver.
  EXPECT_EQ(std::string(alpha.jobline.trimmed()), "data.txt !SKIP 1");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(slots_, 0);
}

// One definition of every kind.  By hand:
//   sex     col 1 field 1      !A: entry 1, size 2, slots 0 + 6 = 6
//   breed   col 2 field 2      !A 12: entry 2, start 6, slots 6 + 13 = 19
//   herd    col 3 field 3      !I 30: entry 3, record base 10000 - 31
//   sire    col 4 field 4      !P: size -1, code -1, status -1
//   variety col 5 field 5      !L A B C: entry 4, code -1004, start 19,
//                              names in slots 20 21 22, 23 after the marker
//   day     col 6 field 6      !DATE: code -2
//   sown    col 7 field 7      !MDY: code -3
//   scores  col 8 fields 8-10  !G 3 2: field count 3, size 6
//   b       col 9 field 11     *: size 2
//   yield   col 10 field 12
TEST_F(FieldDefTest, EveryKindOfDefinition) {
  write_file("data.txt", "x\n");
  ASSERT_EQ(run("sex !A\nbreed !A 12\nherd !I 30\nsire !P\nvariety !L A B C\nday !DATE\nsown !MDY\n"
                "scores !G 3 2\nb *\nyield\ndata.txt\n"),
            0);
  EXPECT_EQ(facode.columns.count(), 10);
  EXPECT_EQ(reord.record_length, 12);
  EXPECT_EQ(status_, -1);
  const int sizes[] = {0, 2, 12, 30, -1, 3, 1, 1, 6, 2, 1};
  const int counts[] = {0, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1};
  const int first_field[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12};
  for (int c = 1; c <= 10; ++c) {
    SCOPED_TRACE(name(c));
    EXPECT_EQ(facode.columns.row(c).size(), sizes[c]);
    EXPECT_EQ(facode.columns.row(c).field_count(), counts[c]);
    EXPECT_EQ(smllcm.rlevel[c], first_field[c]);
  }
  const int codes[] = {0, 1, 2, 3, -1, -1004, -2, -3, 0, 0, 0, 0, 0};
  for (int f = 1; f <= 12; ++f) EXPECT_EQ(facode.field_label_code[f], codes[f]) << "field " << f;

  ASSERT_EQ(reord.label_block_count, 4);
  const auto& d = reord.label_block;
  EXPECT_EQ(d[1].block_start, 0);
  EXPECT_EQ(d[2].block_start, 6);
  EXPECT_EQ(d[3].block_start, 10000 - 31);
  EXPECT_EQ(reord.record_base, 10000 - 31);
  EXPECT_EQ(d[4].block_start, 19);
  EXPECT_EQ(d[4].label_count, 3);
  for (int e = 1; e <= 4; ++e) {
    EXPECT_EQ(d[e].record_word, e == 4 ? 5 : e);
    EXPECT_EQ(d[e].level_map_offset, -1);
  }
  EXPECT_EQ(d[5].block_start, 2000);  // the entry after the last holds the capacity
  EXPECT_EQ(slots_, 23);
  EXPECT_EQ(scratch_records(), (std::vector<std::string>{"      20A", "      21B", "      22C"}));
  // Lines with a qualifier are echoed to the report; plain ones are not.
  EXPECT_TRUE(report_has(" sex !A"));
  EXPECT_TRUE(report_has(" variety !L A B C"));
  EXPECT_FALSE(report_has(" yield"));
}

TEST_F(FieldDefTest, GroupSizesAndStarForm) {
  write_file("data.txt", "x\n");
  // g: 4 fields of 3 levels (size after the name); h: "*" gives 2 levels
  // per field; k: no level number keeps the size 1.
  ASSERT_EQ(run("g 3 !G 4\nh !F 2 *\nk !G 2\ndata.txt\n"), 0);
  EXPECT_EQ(facode.columns.row(1).size(), 12);
  EXPECT_EQ(facode.columns.row(1).field_count(), 4);
  EXPECT_EQ(facode.columns.row(2).size(), 4);
  EXPECT_EQ(smllcm.rlevel[2], 5);
  EXPECT_EQ(facode.columns.row(3).size(), 2);
  EXPECT_EQ(smllcm.rlevel[3], 7);
  EXPECT_EQ(reord.record_length, 8);
}

TEST_F(FieldDefTest, AssignedLastFieldIsNotRead) {
  write_file("data.txt", "1 2\n");
  ASSERT_EQ(run("x y\nweight !=0\ndata.txt\n"), 0);
  EXPECT_EQ(reord.record_length, 3);
  EXPECT_EQ(workin.read_field_count, 2);
}

TEST_F(FieldDefTest, SkipWordBetweenFields) {
  write_file("data.txt", "1 2 3 4\n");
  ASSERT_EQ(run("x\n!CSKIP 2\ny\ndata.txt\n"), 0);
  EXPECT_EQ(facode.columns.count(), 2);
  EXPECT_EQ(name(2), "y");
  EXPECT_EQ(smllcm.rlevel[2], 2);
  EXPECT_EQ(reord.record_length, 2);
  EXPECT_EQ(facode.field_skip_count[2], 2);
  EXPECT_TRUE(report_has(" Note: 2 data fields will be skipped."));
}

TEST_F(FieldDefTest, SkipWordsBeyondTheIntegerRangeSaturate) {
  // Two counts of 2^31 - 1 before one field: the sum stops at 2^31 - 1
  // instead of overflowing (it used to be a signed overflow).
  write_file("data.txt", "1 2 3 4\n");
  ASSERT_EQ(run("x\n!CSKIP 2147483647\n!CSKIP 2147483647\ny\ndata.txt\n"), 0);
  EXPECT_EQ(facode.columns.count(), 2);
  EXPECT_EQ(facode.field_skip_count[2], INT32_MAX);
  EXPECT_TRUE(report_has(" Note: 2147483647 data fields will be skipped."));
}

TEST_F(FieldDefTest, SkipQualifierAndSort) {
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("a b !SKIP 3\nsex !A !SORT\nbreed !A !SORTA\nherd !A\ndata.txt\n"), 0);
  EXPECT_EQ(facode.field_skip_count[2], 3);
  EXPECT_EQ(reord.label_map_state, 1);
  EXPECT_EQ(reord.label_block[1].level_map_offset, 0);  // sex: sorted
  EXPECT_EQ(reord.label_block[2].level_map_offset, 0);  // breed: sorted; later entries default to 1
  EXPECT_EQ(reord.label_block[3].level_map_offset, 1);
}

TEST_F(FieldDefTest, LevelBoundQualifiers) {
  write_file("data.txt", "1\n");
  // a keeps the default; b follows the data; c makes later columns follow
  // the data (bound = its number, 3); e restores 5000.
  ASSERT_EQ(run("a b !PR c !PRA d e !PRO f\ndata.txt\n"), 0);
  const int bounds[] = {0, 5000, 1, 1, 3, 5000, 5000};
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(workin.column_level_bound[c], bounds[c]) << name(c);
  EXPECT_EQ(facode.columns.row(2).size(), 1);  // "!PR" is not a pedigree factor
}

TEST_F(FieldDefTest, TargetFieldChange) {
  write_file("data.txt", "1\n");
  // "!V2" makes field 2 (b) the target of "!DATE"; "!Ta" then field a of "!MDY".
  ASSERT_EQ(run("a b c !V2 !DATE !T a !MDY\ndata.txt\n"), 0);
  EXPECT_EQ(facode.field_label_code[1], -3);
  EXPECT_EQ(facode.field_label_code[2], -2);
  EXPECT_EQ(facode.field_label_code[3], 0);
}

TEST_F(FieldDefTest, TargetChangeFollowedDirectlyByAQualifier) {
  write_file("data.txt", "1\n");
  // After "!V a" the word DATE is read as the qualifier "!DATE".
  ASSERT_EQ(run("a b !V a DATE\ndata.txt\n"), 0);
  EXPECT_EQ(facode.field_label_code[1], -2);
  EXPECT_EQ(facode.field_label_code[2], 0);
}

// Transformations go to the compiler at the current field; a name after an
// open "!DO" block closes it.  Operation codes: "*" 3, "+" 1, DO 63 with
// column 10 k + 1 at the start of a block of k repeats and 10 at its end.
TEST_F(FieldDefTest, TransformationsOfTheCurrentField) {
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("x yield !*2 !+1\ng !G 3 !DO 3 !+5\nz\ndata.txt\n"), 0);
  ASSERT_EQ(facode.transformation_count, 5);
  const int ops[] = {0, 3, 1, 63, 1, 63};
  const int cols[] = {0, 2, 2, 31, 3, 10};
  const double operands[] = {0, 2, 1, 0, 5, 0};
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(facode.transformation_op[i], ops[i]);
    EXPECT_EQ(facode.transformation_column[i], cols[i]);
    EXPECT_EQ(facode.transformation_operand[i], operands[i]);
  }
  EXPECT_EQ(facode.columns.count(), 4);
  EXPECT_EQ(smllcm.rlevel[4], 6);
}

TEST_F(FieldDefTest, SpecialCharacterFlag) {
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("x\ny !SPECIAL\ndata.txt\n"), 0);
  EXPECT_TRUE(worklg.special_char);
  EXPECT_EQ(facode.columns.count(), 2);
}

TEST_F(FieldDefTest, SharedCodingWithAs) {
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("sire !A\ndam !A\nmgs !AS sire\nx !AS d\ndata.txt\n"), 0);
  EXPECT_EQ(facode.field_label_code[3], 1);
  EXPECT_EQ(facode.field_label_code[4], 2);
  EXPECT_EQ(facode.columns.row(3).size(), 2);
  EXPECT_EQ(reord.label_block_count, 2);
}

TEST_F(FieldDefTest, AsAmbiguousPrefixAndExactMatch) {
  write_file("data.txt", "1\n");
  // "a" is a prefix of a1 and a2: a1 is taken with a notice.  For "b" the
  // later name b matches exactly and wins over bx without a notice.
  ASSERT_EQ(run("a1 !A\na2 !A\nbx !A\nb !A\nc !AS a\nd !AS b\ndata.txt\n"), 0);
  EXPECT_EQ(facode.field_label_code[5], 1);
  EXPECT_EQ(facode.field_label_code[6], 4);
  const auto lines = report_lines();
  int notices = 0;
  for (const auto& l : lines) notices += l.rfind(" Notice: Ambiguous argument in !AS", 0) == 0;
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), " Notice: Ambiguous argument in !AS a taken as a1, not a2") !=
              lines.end());
}

TEST_F(FieldDefTest, AsWithoutMatchIsAnError) {
  ASSERT_EQ(run("sire !A\nx !AS zz\ndata.txt\n"), 1);
  EXPECT_TRUE(report_has(" Error in !AS field declaration (unmatched argument): zz"));
}

TEST_F(FieldDefTest, RefusedNames) {
  struct Case {
    const char* job;
    const char* shown;
  };
  const Case cases[] = {
      {"a Trait\n", "Trait"}, {"a mu\n", "mu"}, {"a a.b\n", "a.b"}, {"x y x\n", "x"}, {"a b(c\n", "b(c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    TearDown();
    SetUp();
    EXPECT_EQ(run(c.job), 1);
    EXPECT_EQ(failure_text(),
              "Error parsing " + std::string(alpha.jobline.sub(1, 50)).substr(0, len_trim(alpha.jobline.sub(1, 50))));
    EXPECT_EQ(reord.label_block_count, 0);
    const auto lines = report_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string(" Invalid label for data field: '") + c.shown + "' contains a reserved character"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), " Error: Failed to recognise a data file!"), lines.end());
    EXPECT_EQ(held_messages(), std::vector<std::string>{"No data file found."});
  }
}

TEST_F(FieldDefTest, FirstLineFileNameIsReadAsName) {
  write_file("data.txt", "1\n");
  EXPECT_EQ(run("data.txt\n"), 1);
  EXPECT_TRUE(report_has(" Invalid label for data field: 'data.txt' contains a reserved character"));
}

// A line with "." that names no file stops the job: passed over, it left
// every later field reading the column of the one before it.
TEST_F(FieldDefTest, MissingFileIsReportedAndStopsTheJob) {
  write_file("data.txt", "1\n");
  EXPECT_NE(run("x\nnofile.txt\ndata.txt\n"), 0);
  EXPECT_EQ(std::string(alpha.jobline.trimmed()), "nofile.txt");
  EXPECT_TRUE(report_has("         There is no file called nofile.txt"));
  EXPECT_EQ(failure_text().rfind("No file or field nofile.txt", 0), 0u);
  // The held error names the file and the job line too.
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"There is no file called nofile.txt (job.os line 2)",
                                                       "No data file found in working folder."}));
}

TEST_F(FieldDefTest, QuotedDataLineAndFolder) {
  std::filesystem::create_directories(dir_ / "sub");
  write_file("sub/data.txt", "1\n");
  ASSERT_EQ(run("x\n!FOLDER sub\ndata.txt\n"), 0);
  EXPECT_EQ(alpha.data_folder.trimmed(), "sub/");
  EXPECT_EQ(facode.columns.count(), 1);
  TearDown();
  SetUp();
  ASSERT_EQ(run("x\n\"anything at all\"\n"), 0);
  EXPECT_EQ(alpha.jobline.at(1), '"');
}

TEST_F(FieldDefTest, SortedPedigreeFileSuffix) {
  write_file("ped", "1 0 0\n");
  ASSERT_EQ(run("animal !P\nped.srt !ALPHA\n"), 0);
  EXPECT_EQ(std::string(alpha.jobline.trimmed()), "ped !ALPHA !SORT");
}

// The end of the job file gives no text of its own: the caller's text
// stands, and the run's text area is left as it was.
TEST_F(FieldDefTest, EndOfFileInsideDefinitionsFails) {
  workch.error_text = "before";
  EXPECT_EQ(run("x y\n"), 1);
  EXPECT_EQ(end_.status.text(), "");
  EXPECT_FALSE(end_.merged);
  EXPECT_EQ(workch.error_text.trimmed(), "before");
}

TEST_F(FieldDefTest, QualifierBeforeAnyFieldIsAParseError) {
  EXPECT_EQ(run("!A x\n"), 1);
  EXPECT_TRUE(report_has(" Error: Failed to recognise a data file!"));
}

// ---------------------------------------------------------------------------
// Limits.

TEST_F(FieldDefTest, TooManyLabelledFactors) {
  // 250 "!A" factors fit (directory of 250 entries); the 251st is refused
  // at once with a clear message.
  std::string job;
  for (int i = 1; i <= 251; ++i) job += "f" + std::to_string(i) + " !A\n";
  write_file("data.txt", "1\n");
  EXPECT_EQ(run(job + "data.txt\n"), 1);
  EXPECT_EQ(failure_text(), "Too many labelled factors");
  EXPECT_EQ(reord.label_block_count, 0);
  EXPECT_TRUE(report_has(" Job aborted: No more than 250 factors may have level labels or codes (!A, !I, !L)."));
}

TEST_F(FieldDefTest, HugeAlphanumericSizesDoNotOverflowTheSlotCounter) {
  // Sizes near 2^31 used to overflow the 32-bit slot counter (signed
  // overflow).  The counter now stops at 2^30 - 1 (INT32_MAX / 2), which
  // still leaves room for the names of a later list; the level-label table
  // then refuses the count.
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("x 2147483647 !A\ndata.txt\n"), 0);
  EXPECT_EQ(slots_, INT32_MAX / 2);
  TearDown();
  SetUp();
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("a !A 1000000000\nb !A 1000000000\nc !A 1000000000\nd !L p q\ndata.txt\n"), 0);
  EXPECT_EQ(reord.label_block[2].block_start, 1000000001);
  EXPECT_EQ(slots_, INT32_MAX / 2 + 3);  // two names and the end slot after the ceiling
}

TEST_F(FieldDefTest, TwoHundredFiftyLabelledFactorsFit) {
  std::string job;
  for (int i = 1; i <= 249; ++i) job += "f" + std::to_string(i) + " !A\n";
  job += "g !L a b\n";  // the 250th entry made by a list of names
  write_file("data.txt", "1\n");
  ASSERT_EQ(run(job + "data.txt\n"), 0);
  EXPECT_EQ(reord.label_block_count, 250);
  EXPECT_EQ(reord.label_block[251].block_start, 2000);
  EXPECT_EQ(facode.field_label_code[250], -1250);
  EXPECT_EQ(slots_, 249 * 6 + 3);
}

TEST_F(FieldDefTest, TooManyColumns) {
  std::string job;
  for (int i = 1; i <= 5001; ++i) job += "c" + std::to_string(i) + (i % 10 == 0 ? "\n" : " ");
  write_file("data.txt", "1\n");
  EXPECT_EQ(run(job + "\ndata.txt\n"), 1);
  EXPECT_EQ(failure_text(), "Too many field definitions");
  EXPECT_TRUE(report_has(" Job aborted: No more than 5000 factors/covariates/etc may be declared."));
}

TEST_F(FieldDefTest, TooManyInputFields) {
  write_file("data.txt", "1\n");
  struct Case {
    const char* job;
  };
  // A group reaching past 50000 fields, and a name after a group that
  // fills all 50000.
  for (const char* job : {"g !G 50001\ndata.txt\n", "g !G 50000\nz\ndata.txt\n"}) {
    SCOPED_TRACE(job);
    TearDown();
    SetUp();
    write_file("data.txt", "1\n");
    EXPECT_EQ(run(job), 1);
    EXPECT_EQ(failure_text(), "Too many input fields");
    EXPECT_TRUE(report_has(" Job aborted: Ostrel cannot handle more than 50000 input fields"));
  }
}

TEST_F(FieldDefTest, SkipBeyondFirst2500Fields) {
  EXPECT_EQ(run("g !G 2600\nz !SKIP 2\ndata.txt\n"), 1);
  EXPECT_TRUE(report_has(" Job aborted: Data field !SKIP qualifier is not permitted after 2500 fields accepted."));
}

TEST_F(FieldDefTest, GroupOfNoFieldsIsRefused) { EXPECT_EQ(run("g !G 0\ndata.txt\n"), 1); }

// ---------------------------------------------------------------------------
// Field references.

TEST(VcolnoTest, ReferencesByNumberNameAndV) {
  std::array<FixedText<48>, 6> names{FixedText<48>(""),       FixedText<48>("yield"),  FixedText<48>("yield2"),
                                     FixedText<48>("Volume"), FixedText<48>("height"), FixedText<48>("hgt")};
  const std::array<int32_t, 6> values{0, 11, 12, 13, 14, 15};
  struct Case {
    const char* text;
    int32_t result;
    int32_t position_after;
  };
  const Case cases[] = {
      {"3 rest", 3, 2},       // a number as it stands
      {"height !x", 14, 7},   // a name: its value
      {"hei", 14, 4},         // a prefix of one name
      {"V2", 2, 3},           // V dropped when no name matches: field 2
      {"Vheight", 14, 8},     // a V before a name is passed over
      {"Vol", 13, 4},         // a name beginning with V matches first
      {"yield", 11, 6},       // exact match, although yield2 shares the prefix
      {"\"height\"", 14, 8},  // quoted (the closing quote ends the name)
      {" hgt,x", 15, 5},      // one blank passed over; a comma ends it
      {"zzz", 0, 4},
  };
  testing_support::ChannelCapture report(channel::kReport);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t p = 1;
    EXPECT_EQ(vcolno(c.text, p, names, values, 5), c.result);
    EXPECT_EQ(p, c.position_after);
  }
  // Ambiguous prefix: the first match stands, with a warning.
  int32_t p = 1;
  EXPECT_EQ(vcolno("h", p, names, values, 5), 14);
  // No warning for an unmatched reference starting with N or U (the "!="
  // random forms look them up first).
  p = 1;
  EXPECT_EQ(vcolno("NORM", p, names, values, 5), 0);
  const auto lines = report.lines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " Warning:  Failed to match \"zzz\" with a variable label.",
                       " Warning: Ambiguous Vcolumn specification. h matches both",
                       "          height                           and hgt",
                   }));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The echo of a long definition line: columns 1-75, then 76-145 and
// 146-215 on lines of their own when 76-100 and 146-170 are not blank.
TEST(DefinitionEchoTest, LongLinesInThreeParts) {
  testing_support::ChannelCapture report(channel::kReport);
  const std::string a(75, 'a'), b(70, 'b'), c(10, 'c');
  echo_definition_line(FixedText<4096>(a + b + c));
  echo_definition_line(FixedText<4096>(a + std::string(30, ' ') + "x"));  // 76-100 blank: one line
  EXPECT_EQ(report.lines(), (std::vector<std::string>{" " + a, "  ... " + b, "  ... " + c, " " + a}));
}

}  // namespace
}  // namespace ostrel
