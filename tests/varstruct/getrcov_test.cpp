// The RESIDUAL statement reader: the term list, the section count, the R
// dimension count and the sigma mode; the order of sections; the checks of
// the terms with their messages; the second statement; the failures.
// Every expected value is worked out by hand from the reading rules; the
// comment of each case says which rule gives it.  The columns are those
// of the term fixture (site 3 levels, plot 3, row 12, col 8, ...); the
// data hold 96 records (12 rows x 8 columns) unless a case says otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/term_fixture.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "varstruct/getrcov.h"
#include "varstruct/residual_terms.h"

namespace ostrel {
namespace {

using Texts = std::vector<std::string>;
constexpr int64_t kStart = 250;  // real word where the list starts

class GetrcovTest : public testing_support::TermTest {
 protected:
  void SetUp() override {
    TermTest::SetUp();
    ASSERT_TRUE(ws_.allocate(3000));
    facode.trait_count = 1;
    words_.next_free_word = kStart;
    words_.data_record_count = 96;
    words_.channel = channel::kJob;
  }
  Status read(std::string_view line) {
    load_line(line);
    return getrcov(reader, ws_, kStart, words_, facode, alpha);
  }
  // The terms of the list by name, "-" before a marked term.
  Texts terms() {
    const ResidualTermList list(ws_, kStart);
    Texts out;
    for (int32_t k = 1; k <= list.count(); ++k)
      out.push_back((list.entry(k) < 0 ? "-" : "") + std::string(facode.columns.name(list.column(k)).trimmed()));
    return out;
  }
  // A fresh capture of the report (the old one is closed first, so that
  // its closing does not close the new one's channel).
  void recapture_report() {
    report_.reset();
    report_ = std::make_unique<testing_support::ChannelCapture>(channel::kReport);
  }
  Workspace ws_;
  ResidualStatementWords words_;
};

struct StatementCase {
  const char* why;
  const char* line;
  int32_t traits;
  int32_t records;
  int32_t mode_before;
  Texts terms;
  int32_t dimensions;
  int32_t mode;
  Texts messages;  // held "severity:text" (2 Notice, 4 Error)
  Texts report;
};

TEST_F(GetrcovTest, TermsDimensionsAndSigmaMode) {
  const StatementCase cases[] = {
      {"units with one trait: a negative kind makes it one-dimensional", "Re units", 1, 96, 0, {"units"}, 1, 0, {}, {}},
      {"an interaction is two-dimensional", "Re ar1(row).ar1(col)", 1, 96, 0, {"ar1(row).ar1(col)"}, 2, 0, {}, {}},
      {"the \"=\" and the \"~\" are blanked", "Re = ~ units", 1, 96, 0, {"units"}, 1, 0, {}, {}},
      {"units with two traits stays two-dimensional; a negative kind then does not fit",
       "Re units",
       2,
       96,
       0,
       {"units"},
       2,
       0,
       {"4:You may not mix 1-way and 2-way R structures.", "4:units not permitted"},
       {}},
      {"an interaction with two traits; \"us(\" leaves the mode",
       "Re units.us(Trait)",
       2,
       96,
       0,
       {"units.us(Trait)"},
       2,
       0,
       {},
       {}},
      {"one term with its own variance and no !SIGMAP: the Notice",
       "Re idv(units)",
       1,
       96,
       0,
       {"idv(units)"},
       1,
       0,
       {"2:Specify !SIGMAP to allow the Sigma parameterization"},
       {}},
      {"!SIGMAP: sigma mode, no Notice", "Re idv(units) !SIGMAP", 1, 96, 0, {"idv(units)"}, 1, 1, {}, {}},
      {"!GAM with several error variances: the report Notice and sigma mode",
       "Re idh(units) !GAM",
       1,
       96,
       0,
       {"idh(units)"},
       1,
       1,
       {},
       {" Notice: Gamma Scale cannot be used when there are multiple error variances."}},
      {"!GAM alone: gamma scale", "Re units !GAM", 1, 96, 0, {"units"}, 1, -1, {}, {}},
      {"!FIX", "Re units !FIX", 1, 96, 0, {"units"}, 1, 1, {}, {}},
      {"!VAR", "Re units !VAR", 1, 96, -1, {"units"}, 1, 1, {}, {}},
      {"!S2=", "Re units !S2=", 1, 96, 0, {"units"}, 1, 1, {}, {}},
      {"!GAM is read last and wins", "Re units !SIG !GAM", 1, 96, 0, {"units"}, 1, -1, {}, {}},
      {"several terms with \"v(\" in the first: sigma mode",
       "Re at(site,1).idv(units) + at(site,2).idv(units)",
       1,
       96,
       0,
       {"at(site,1).idv(units)", "at(site,2).idv(units)"},
       1,
       1,
       {},
       {}},
      {"several terms with \"diag(\": sigma mode even after !GAM",
       "Re at(site,1).diag(row) + at(site,2).diag(row) !GAM",
       1,
       96,
       0,
       {"at(site,1).diag(row)", "at(site,2).diag(row)"},
       1,
       1,
       {},
       {}},
      {"a data field of as many levels as records", "Re plot", 1, 3, 0, {"plot"}, 1, 0, {}, {}},
      {"a data field of fewer levels than records",
       "Re plot",
       1,
       96,
       0,
       {"plot"},
       1,
       0,
       {"4:Unacceptable RESIDUAL term plot", "4:You may not mix 1-way and 2-way R structures.", "4:plot not permitted"},
       {}},
      {"a data field with two traits: two-dimensional, no section interaction",
       "Re plot",
       2,
       96,
       0,
       {"plot"},
       2,
       0,
       {},
       {}},
      {"a one-dimensional first term, a two-dimensional second",
       "Re units + ar1(row).ar1(col)",
       1,
       96,
       0,
       {"units", "ar1(row).ar1(col)"},
       1,
       0,
       {"4:You may not mix 1-way and 2-way R structures.", "4:ar1(row).ar1(col) not permitted"},
       {}},
      {"sections over units: one-dimensional, each accepted",
       "Re at(site,1).units + at(site,2).units",
       1,
       96,
       0,
       {"at(site,1).units", "at(site,2).units"},
       1,
       0,
       {},
       {}},
      {"sections over a structure function: one-dimensional",
       "Re at(site,1).ar1(row) + at(site,2).ar1(row)",
       1,
       96,
       0,
       {"at(site,1).ar1(row)", "at(site,2).ar1(row)"},
       1,
       0,
       {},
       {}},
      {"a one-dimensional section layout with a data field in a section",
       "Re at(site,1).units + at(site,2).plot",
       1,
       96,
       0,
       {"at(site,1).units", "at(site,2).plot"},
       1,
       0,
       {"4:You may not mix 1-way and 2-way R structures.", "4:at(site,2).plot not permitted"},
       {}},
      {"three components: the first is an interaction, so two-dimensional",
       "Re at(site,1).ar1(row).ar1(col) + at(site,2).ar1(row).ar1(col)",
       1,
       96,
       0,
       {"at(site,1).ar1(row).ar1(col)", "at(site,2).ar1(row).ar1(col)"},
       2,
       0,
       {},
       {}},
      {"a two-dimensional layout takes a section over units (no data field)",
       "Re at(site,1).ar1(row).ar1(col) + at(site,2).units",
       1,
       96,
       0,
       {"at(site,1).ar1(row).ar1(col)", "at(site,2).units"},
       2,
       0,
       {},
       {}},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.why);
    q7vxer.reset();
    ws_.ix(2 * kStart - 1) = 0;
    words_.next_free_word = kStart;
    words_.section_count = words_.dimension_count = 0;
    words_.sigma_mode = c.mode_before;
    words_.trait_count = c.traits;
    facode.trait_count = c.traits;
    words_.data_record_count = c.records;
    recapture_report();
    const Status status = read(c.line);
    ASSERT_TRUE(status.ok()) << status.text();
    EXPECT_EQ(terms(), c.terms);
    const auto n = static_cast<int32_t>(c.terms.size());
    EXPECT_EQ(words_.section_count, n);
    EXPECT_EQ(words_.dimension_count, c.dimensions);
    EXPECT_EQ(words_.sigma_mode, c.mode);
    EXPECT_EQ(words_.job_status, 0);
    // Words used: the count word, the term count and the terms; the next
    // free word lies past them.
    EXPECT_EQ(ResidualTermList(ws_, kStart).used_words(), n + 2);
    EXPECT_EQ(words_.next_free_word, kStart + (n + 3) / 2);
    EXPECT_EQ(held_messages(), c.messages);
    EXPECT_EQ(report_lines(), c.report);
  }
}

TEST_F(GetrcovTest, SectionsAreSortedByTheirLevel) {
  struct Case {
    const char* line;
    Texts terms;
    bool notice;
  };
  const Case cases[] = {
      // Levels 3 1 2 -> 1 2 3.
      {"Re at(site,3).units + at(site,1).units + at(site,2).units",
       {"at(site,1).units", "at(site,2).units", "at(site,3).units"},
       false},
      // The mark of a term moves with it: the second term is marked.
      {"Re at(site,2).units ; at(site,1).units", {"-at(site,1).units", "at(site,2).units"}, false},
      // The first pair is exchanged; the scan then meets units, which is
      // no section term, and stops.
      {"Re at(site,2).units + at(site,1).units + units", {"at(site,1).units", "at(site,2).units", "units"}, true},
      // A section term of another factor stops the scan before anything moves.
      {"Re at(site,2).units + at(plot,1).units", {"at(site,2).units", "at(plot,1).units"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ws_.ix(2 * kStart - 1) = 0;
    words_.next_free_word = kStart;
    recapture_report();
    ASSERT_TRUE(read(c.line).ok());
    EXPECT_EQ(terms(), c.terms);
    EXPECT_EQ(words_.dimension_count, 1);  // the second component of the first term is units
    EXPECT_EQ(report_lines(), c.notice ? Texts{" Notice: Failed to verify order of sections"} : Texts{});
  }
}

TEST_F(GetrcovTest, DebugLineNamesEachTermAndItsMark) {
  words_.debug = true;
  words_.debug_channel = channel::kScreen;
  ASSERT_TRUE(read("Re units ; at(site,1).units").ok());
  EXPECT_EQ(terms(), (Texts{"units", "-at(site,1).units"}));
  // (I4,1X,A32,I4): the number, a blank, the name in 32 columns, the mark.
  const Texts want = {"   1 units" + std::string(27, ' ') + "   0",
                      "   2 at(site,1).units" + std::string(16, ' ') + "   1"};
  EXPECT_EQ(screen_lines(), want);
}

TEST_F(GetrcovTest, SecondStatementIsReportedAndIgnored) {
  const Texts warning = {" Warning: This RESIDUAL statement: Re ar1(row).ar1(col)",
                         "          is ignored because the R structure is already defined."};
  ASSERT_TRUE(read("Re units").ok());
  const int64_t after_first = words_.next_free_word;
  // Straight after the first statement, and after something was stored
  // behind the list.
  for (int64_t stored : {0, 10}) {
    SCOPED_TRACE(stored);
    recapture_report();
    words_.next_free_word = after_first + stored;
    ASSERT_TRUE(read("Re ar1(row).ar1(col)").ok());
    EXPECT_EQ(report_lines(), warning);
    EXPECT_EQ(terms(), Texts{"units"});
    EXPECT_EQ(words_.section_count, 1);
    EXPECT_EQ(words_.dimension_count, 1);
    EXPECT_EQ(words_.next_free_word, after_first + stored);
    EXPECT_EQ(ResidualTermList(ws_, kStart).used_words(), 3);
  }
}

TEST_F(GetrcovTest, LineThatCannotBeReadFailsTheRun) {
  const Status status = read("Re units Q");
  EXPECT_TRUE(status.failed());
  EXPECT_EQ(words_.job_status, 1);
  EXPECT_EQ(status.text(), " Error: Failed to parse RESIDUAL line. ");
  EXPECT_EQ(words_.next_free_word, kStart);
  EXPECT_EQ(words_.section_count, 0);
}

TEST_F(GetrcovTest, ListWithoutRoomInTheWorkspaceFails) {
  // The list needs 1000 integers from 2 x 250 - 1 = 499: beyond the 2 x 700.
  ASSERT_TRUE(ws_.allocate(700));
  const Status status = read("Re units");
  EXPECT_TRUE(status.failed());
  EXPECT_EQ(words_.job_status, 6);
  EXPECT_EQ(status.text(), "Insufficient workspace.");
  EXPECT_EQ(words_.next_free_word, kStart);
}

}  // namespace
}  // namespace ostrel
