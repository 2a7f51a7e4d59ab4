// The pedigree reader: entries and parent codes of small pedigrees worked
// out by hand (codes in order of first appearance, a parent met first as a
// parent inserted as a base entry before the line that names it), its
// checks and their texts, the switch to alphanumeric identities, the
// limits of its areas, the structure summary and the call of the builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genetics/pedigree_read.h"
#include "support/run_tables.h"
#include "support/pedigree_file_fixture.h"

namespace ostrel {
namespace {

using Pedigree = testing_support::PedigreeFixture;

struct Expected {
  std::string name;
  int32_t sire;
  int32_t dam;
};

void expect_entries(testing_support::PedigreeFixture& f, const std::vector<Expected>& want) {
  ASSERT_EQ(f.result_.status, 0);
  ASSERT_EQ(f.result_.entries, static_cast<int32_t>(want.size()));
  EXPECT_EQ(f.result_.nident, f.result_.entries);
  for (int32_t e = 1; e <= f.result_.entries; ++e) {
    const Expected& w = want[static_cast<std::size_t>(e - 1)];
    SCOPED_TRACE("entry " + std::to_string(e));
    EXPECT_EQ(f.name_of(e), w.name);
    EXPECT_EQ(f.sire(e), w.sire);
    EXPECT_EQ(f.dam(e), w.dam);
    // Parents come before their offspring.
    EXPECT_LT(f.sire(e), e);
    EXPECT_LT(f.dam(e), e);
  }
}

// Full sibs (12, 13), a half sib (14), a parent mated to its offspring
// (10 x 12), unknown parents written 0, * and NA.
TEST_F(Pedigree, FamiliesGetCodesInOrderOfFirstAppearance) {
  read("10 0 0\n11 * NA\n12 10 11\n13 10 11\n\n14 10 .\n15 10 12\n");
  expect_entries(*this, {{"10", 0, 0}, {"11", 0, 0}, {"12", 1, 2}, {"13", 1, 2}, {"14", 1, 0}, {"15", 1, 3}});
  EXPECT_EQ(pedalfsize.entries, 6);
  EXPECT_EQ(role_of(areas_, 1), 1);  // a first parent
  EXPECT_EQ(role_of(areas_, 2), 2);  // a second parent
  EXPECT_EQ(role_of(areas_, 3), 2);
  EXPECT_EQ(role_of(areas_, 6), 0);
}

// Parents without lines of their own: the second parent is packed first,
// so "4" is entry 1 and "3" entry 2, both before the individual.
TEST_F(Pedigree, ParentsMetOnlyAsParentsBecomeBaseEntries) {
  read("5 3 4\n6 3 4\n");
  expect_entries(*this, {{"4", 0, 0}, {"3", 0, 0}, {"5", 2, 1}, {"6", 2, 1}});
}

// A letter among the first three identities switches to alphanumeric
// identities; the lines read before it keep their entries and parents.
TEST_F(Pedigree, SwitchToAlphanumericKeepsTheLinesBeforeIt) {
  read("1 0 0\n2 0 0\nA 1 2\nB A 2\n");
  expect_entries(*this, {{"1", 0, 0}, {"2", 0, 0}, {"A", 1, 2}, {"B", 3, 2}});
  EXPECT_GT(settings_.idform, 2);
  EXPECT_TRUE(report_has(report_lines(), "and is being invoked."));
}

TEST_F(Pedigree, AlphanumericNamesKeepEveryByte) {
  settings_.idform = 5;
  read("\"my cow\" 0 0\nab{ 0 0\nab[ 0 0\nx\xe9 0 0\nx\xc9 0 0\nkid ab{ ab[\n");
  expect_entries(*this,
                 {{"my_cow", 0, 0}, {"ab{", 0, 0}, {"ab[", 0, 0}, {"x\xe9", 0, 0}, {"x\xc9", 0, 0}, {"kid", 2, 3}});
}

TEST_F(Pedigree, CommaSeparatedFileFillsEmptyFields) {
  csv_ = true;
  settings_.idform = 5;
  settings_.csv = true;
  read("A1,,B3\nB3,0,0\nC 4,A1,B3\n");
  // A1 names B3 as its second parent before B3's own line (a duplicate
  // line then: same unknown parents).
  expect_entries(*this, {{"B3", 0, 0}, {"A1", 0, 1}, {"C_4", 2, 1}});
}

// Failures: status, and the texts on the report.
struct Failure {
  const char* what;
  const char* text;
  int32_t idform;
  int32_t status;           // expected status (0: any positive status)
  const char* report_part;  // expected on the report
};

class PedigreeFailure : public testing_support::PedigreeFixture, public ::testing::WithParamInterface<Failure> {};

TEST_P(PedigreeFailure, StopsWithItsTextAndStatus) {
  const Failure& c = GetParam();
  settings_.idform = c.idform;
  read(c.text);
  if (c.status > 0) {
    EXPECT_EQ(result_.status, c.status);
  } else EXPECT_GT(result_.status, 0);
  EXPECT_TRUE(report_has(report_lines(), c.report_part)) << c.report_part;
}

INSTANTIATE_TEST_SUITE_P(Cases, PedigreeFailure,
                         ::testing::Values(Failure{"conflict", "1 0 0\n2 0 0\n3 1 2\n3 2 1\n", 1, 1,
                                                   "previously appeared with conflicting parentage information"},
                                           Failure{"out of order", "3 1 2\n1 4 5\n", 1, 1,
                                                   "previously appeared (as a parent?) without parentage information"},
                                           Failure{"late letter", "1 0 0\n2 0 0\n3 0 0\nB 1 2\n", 1, 1,
                                                   "Notice: !ALPHA qualifier is required"},
                                           Failure{"beyond 32 bits", "4294967297 0 0\n1 0 0\n", 1, 0,
                                                   "Invalid INTEGER Identifier: 4294967297"},
                                           Failure{"two fields",
                                                   "1 0\n1 0\n1 0\n1 0\n1 0\n1 0\n1 0\n1 0\n1 0\n1 0\n1 0\n", 1, 11,
                                                   "Three fields expected. Use * for UNKNOWN parents."}),
                         [](const auto& info) {
                           std::string n = info.param.what;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

TEST_F(Pedigree, AnIdentityInBothParentColumnsIsReported) {
  read("1 0 0\n2 0 0\n3 1 2\n4 2 1\n");
  EXPECT_EQ(result_.status, 0);
  EXPECT_EQ(result_.both_parent_count, 2);
  EXPECT_EQ(role_of(areas_, 1), 4);
  EXPECT_TRUE(report_has(report_lines(), " Pedigree check: 2 previously occurred as a Dam  Now at line 4"));
}

TEST_F(Pedigree, DuplicateLinesAreCountedOrDroppedWithRep) {
  read("1 0 0\n2 1 0\n2 1 0\n");
  EXPECT_EQ(result_.status, 0);
  EXPECT_EQ(result_.duplicates, 1);
  EXPECT_TRUE(report_has(report_lines(), " Note: There are 1 duplicate pedigree lines."));
  settings_.rep = 1;
  read("1 0 0\n2 1 0\n2 1 0\n");
  EXPECT_EQ(result_.duplicates, 0);
}

// More entries than the division holds, and names longer than the
// identity area holds: the entry number at which reading stopped, never a
// write past the areas (the sanitizers watch the vectors).
TEST_F(Pedigree, FullAreasStopWithTheEntryNumber) {
  // 24 words of form 1: maxPED = 24 / 12 = 2 entries.
  read("1 0 0\n2 0 0\n3 1 2\n", 24);
  EXPECT_EQ(result_.status, 3);
  // Form 5 in 40 words: maxPED 2, table 12 words (2 index + 10 name
  // words); a name of 60 characters needs 15.
  settings_.idform = 5;
  read(std::string(60, 'x') + " 0 0\n", 40);
  EXPECT_EQ(result_.status, 1);
}

// The structure summary of the families above, counted by hand: 15 <- 12
// <- (10, 11) spans three generations; 10 is a first parent (bit 1) and
// the first parent of a second parent (12, bit 16); 11 a second parent
// (bit 8) and the second parent of a second parent (bit 32); 12 a second
// parent.
TEST_F(Pedigree, StructureSummaryCountsGenerationsAndRoles) {
  read("10 0 0\n11 0 0\n12 10 11\n13 10 11\n14 10 0\n15 10 12\n");
  report_lines();
  EXPECT_EQ(pedstruct(areas_, 6, 0, "Sire", "Dam "), 3);
  const auto lines = report_lines();
  EXPECT_TRUE(report_has(lines, "6 identities in the pedigree over 3 generations."));
  EXPECT_TRUE(report_has(lines, "     Sire Sire_of_Sire  Dam_of_Sire      Dam  Sire_of_Dam   Dam_of_Dam"));
  EXPECT_TRUE(report_has(lines, "        1            0            0        2            1            1"));
}

// The builder receives the parent pairs; its failure fails the reader and
// its success is registered as G-inverse record 1.
TEST_F(Pedigree, BuilderStatusDecidesAndRecordOneIsSet) {
  const std::string text = "10 0 0\n11 0 0\n12 10 11\n";
  std::vector<int32_t> seen;
  const InverseBuilder identity = [&](InverseRequest& r) {
    seen.assign(r.parents.begin() + 1, r.parents.begin() + 2 * r.entries + 1);
    // A unit diagonal: one value per row, each its own diagonal.
    const int64_t p = r.real_position;
    for (int32_t i = 1; i <= r.entries; ++i) {
      r.reals[static_cast<std::size_t>(p + i)] = 1.0;
      r.ints[static_cast<std::size_t>(2 * (p + r.entries) + i)] = i - 1;
      r.ints[static_cast<std::size_t>(2 * (p + r.entries) + r.entries + i)] = i;
    }
    return BuiltInverse{0, r.entries, 0.25};
  };
  make_areas(4000);
  const std::string path = write_file("ped.txt", text);
  fio::OpenSpec request;
  request.name = path;
  request.status = fio::Status::Old;
  ASSERT_EQ(fio::open(27, request), 0);
  areas_.real_base = 100;
  int64_t position = 5;
  std::vector<int32_t> record(6, 0);
  PedigreeOutcome out = aipedm(27, settings_, areas_, position, record, identity, "", pedalfsize.entries);
  fio::close(27);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0, 0, 1, 2}));
  // (n, 7, base + p + 1, 2 (base + p + nz) + 1, groups), log-det at p.
  EXPECT_EQ(record, (std::vector<int32_t>{0, 3, 7, 106, 2 * (100 + 5 + 3) + 1, 0}));
  EXPECT_EQ(reals_[5], 0.25);
  EXPECT_GT(position, 5 + 3);

  const InverseBuilder failing = [](InverseRequest&) { return BuiltInverse{3, 0, 0.0}; };
  ASSERT_EQ(fio::open(27, request), 0);
  position = 5;
  out = aipedm(27, settings_, areas_, position, record, failing, "", pedalfsize.entries);
  fio::close(27);
  EXPECT_EQ(out.status, 3);
  EXPECT_TRUE(report_has(report_lines(), " Failed processing pedigree at about line 3 of 3"));
}

}  // namespace
}  // namespace ostrel
