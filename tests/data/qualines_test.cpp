// Qualifier lines after the data-file line and the extra qualifiers of
// OSTREL_QUAL: the run options they change (and only those), the
// declarations they record in the column table and the workspace, the
// TABULATE lines they hold, the dummy model line, and the malformed lines
// with their messages.  Every expected value is worked out by hand from the
// rules of the qualifier lines (the settings they name, the code words of
// the declared columns, the layout of the areas at the next free word).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/qualines.h"
#include "run/run_states.h"
#include "support/term_fixture.h"
#include "support/run_tables.h"
#include "shared/column_kinds.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

using testing_support::TermTest;
namespace kind = column_kind;

bool has_line(const std::vector<std::string>& lines, std::string_view want) {
  for (const auto& l : lines)
    if (std::string_view(l).substr(0, len_trim(l)) == want) return true;
  return false;
}
bool has_prefix(const std::vector<std::string>& lines, std::string_view want) {
  for (const auto& l : lines)
    if (l.rfind(want, 0) == 0) return true;
  return false;
}

// Every run option a qualifier line may touch, by name, as text.
std::map<std::string, std::string> settings() {
  std::map<std::string, std::string> s;
  const dataline_t& d = dataline;
  auto put = [&](const std::string& name, const auto& v) {
    if constexpr (requires { v.view(); }) {
      s[name] = std::string(v.trimmed());
    } else {
      s[name] = std::to_string(v);
    }
  };
#define SETTING(field) put(#field, d.field)
  SETTING(own_program);
  SETTING(merge_file);
  SETTING(rsk_label);
  SETTING(select_label);
  SETTING(select_label_length);
  SETTING(format_layout);
  SETTING(skip_lines);
  SETTING(rsk);
  SETTING(record_limit);
  SETTING(save_copy);
  SETTING(recode);
  SETTING(filter_column);
  SETTING(select_value);
  SETTING(exclude_value);
  SETTING(kcv);
  SETTING(csv);
  SETTING(nos);
  SETTING(print_setting);
  SETTING(spe);
  SETTING(missing_value_handling);
  SETTING(residual_trait);
  SETTING(section_field);
  SETTING(row_field);
  SETTING(column_field);
  SETTING(den);
  SETTING(merge_position);
  SETTING(merge_marker);
  SETTING(match_first);
  SETTING(match_last);
  SETTING(sln_style);
  SETTING(yht_style);
  SETTING(pvs_style);
  SETTING(pvs_companion);
  SETTING(tab_style);
  SETTING(txt);
  SETTING(max_iterations);
  SETTING(imputation_count);
  SETTING(imr);
  SETTING(mp);
  SETTING(wvc);
  SETTING(tol_first);
  SETTING(tol_second);
  SETTING(aka);
  SETTING(aip);
  SETTING(aiw);
  SETTING(scr);
  SETTING(smx);
  SETTING(sm);
  SETTING(ci);
  SETTING(cd);
  SETTING(vr);
  SETTING(sum);
  SETTING(slo);
  SETTING(bend);
  SETTING(tau);
  SETTING(gde);
  SETTING(gk);
  SETTING(glm);
  SETTING(idl);
  SETTING(vcc);
  SETTING(reorder);
  SETTING(sco);
  SETTING(blu);
  SETTING(noc);
  SETTING(knots);
  SETTING(pp);
  SETTING(rep);
  SETTING(ordering_code);
  SETTING(nes);
  SETTING(em);
  SETTING(ail);
  SETTING(ais);
  SETTING(out);
  SETTING(osc);
  SETTING(variance_scale);
  SETTING(vgs);
  SETTING(res);
  SETTING(des);
  SETTING(df);
  SETTING(ext);
  SETTING(aod);
  SETTING(kad);
  SETTING(arl);
  SETTING(yss);
  SETTING(aiv);
  SETTING(sca);
  SETTING(step_factor);
  SETTING(adj);
  SETTING(current_plot_slot);
  SETTING(plot_device);
  SETTING(spa);
  SETTING(two);
  SETTING(hold_list_position);
  SETTING(hold_list_count);
  SETTING(gin_position);
  SETTING(design_declaration_count);
  SETTING(prediction_first_use);
#undef SETTING
  for (int i = 1; i <= dataline_t::kMaxPlotSlots; ++i) {
    const auto& p = d.plot[static_cast<std::size_t>(i)];
    put("plot" + std::to_string(i), p.x * 1000000 + p.y * 10000 + p.g * 100 + p.j);
  }
  for (int i = 1; i <= 5; ++i) put("resolution" + std::to_string(i), d.resolution[static_cast<std::size_t>(i)]);
  for (int i = 1; i <= dataline_t::kMaxHighPairs; ++i) {
    put("high_term" + std::to_string(i), d.high[static_cast<std::size_t>(i)].term);
    put("high_count" + std::to_string(i), d.high[static_cast<std::size_t>(i)].count);
  }
  put("test", worklg.test);
  put("final_iteration", worklg.final_iteration);
  put("continue_run", worklg.continue_run);
  put("tsv_continue", worklg.tsv_continue);
  put("msv_continue", worklg.msv_continue);
  put("graphics", worklg.graphics);
  put("b_value", workin.b_value);
  put("read_field_count", workin.read_field_count);
  put("denominator_df", workin.denominator_df);
  put("wald_test_kind", workin.wald_test_kind);
  put("read_part", workin.read_part);
  put("workspace_status", facode.workspace_status);
  put("graphics_device", facode.graphics_device);
  put("continuation_name", workch.continuation_name);
  put("optstring", alpha.optstring);
  put("pinfile", alpha.pinfile);
  return s;
}

// The settings that differ between two snapshots, as name=new value.
std::map<std::string, std::string> changes(const std::map<std::string, std::string>& before,
                                           const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : after)
    if (before.at(name) != value) out[name] = value;
  return out;
}

class QualifierLines : public TermTest {
 protected:
  void SetUp() override {
    TermTest::SetUp();
    unsetenv("OSTREL_QUAL");
    ASSERT_TRUE(ws_.allocate(kWords));
    design_file_readers = DesignFileReaders{};
    reord.record_length = 12;
    // A few settings away from their defaults, so that a qualifier that
    // writes a setting it should not is seen.
    worklg.graphics = true;
    dataline.spa = true;
    workin.read_field_count = 5;
  }
  void TearDown() override {
    unsetenv("OSTREL_QUAL");
    design_file_readers = DesignFileReaders{};
    TermTest::TearDown();
  }

  // Processes one qualifier line as read after the data-file line: its
  // outcome, the failure kept in failure_.
  int32_t line(std::string_view text) {
    load_line(text);
    QualifierLineResult result = process_qualifier_line(options_, ws_);
    failure_ = std::move(result.status);
    EXPECT_EQ(failure_.failed(), result.outcome == qualifier_line::kFailed) << text;
    return result.outcome;
  }

  Status failure_;

  static constexpr int64_t kWords = 20000;
  Workspace ws_;
  DataLineState options_{
      alpha, dataline, facode, reord, smllcm, workch, workin, worklg, run_job_reader(test_run_state())};
};

// ---------------------------------------------------------------- settings

struct SettingCase {
  std::string line;
  std::map<std::string, std::string> changed;  // name -> value after the line
};

class QualifierSettings : public QualifierLines, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(QualifierSettings, ChangeOnlyWhatTheyName) {
  const SettingCase& c = GetParam();
  const auto before = settings();
  ASSERT_EQ(line(c.line), qualifier_line::kDone) << failure_.text();
  EXPECT_EQ(changes(before, settings()), c.changed) << c.line;
}

// Values by hand from the qualifier-line list: the result of a qualifier
// (its number, or its bare value when it has none) goes to its setting
// unchanged unless the list gives a rule.
INSTANTIATE_TEST_SUITE_P(
    Lines, QualifierSettings,
    ::testing::Values(
        SettingCase{"!MAXIT 5", {{"max_iterations", "5"}}},
        SettingCase{"!maxit 7", {{"max_iterations", "7"}}},  // upper-cased before the lookup
        // Stored unchanged here, unlike the data-file line (50 and 21).
        SettingCase{"!KNOTS 2", {{"knots", "2"}}}, SettingCase{"!KNOTS", {{"knots", "1"}}},
        SettingCase{"!PPOINTS", {{"pp", "1"}}}, SettingCase{"!KAD", {{"kad", "3"}}},
        SettingCase{"!KEN", {{"denominator_df", "3"}}},
        SettingCase{"!DDF 4 !KEN 2", {{"denominator_df", "4"}}},  // !KEN first, then !DDF
        SettingCase{"!FAC", {{"resolution3", "1000.000000"}}},
        SettingCase{"!DEV 50 !POL 7", {{"resolution3", "50.000000"}, {"resolution4", "7.000000"}}},
        SettingCase{"!NODISPLAY 0", {{"graphics", "0"}}},  // off whatever the result
        SettingCase{"!DISPLAY 3", {{"plot_device", "3"}}}, SettingCase{"!DISPLAY", {{"plot_device", "15"}}},
        SettingCase{"!SPECIAL 5", {{"spe", "5"}}}, SettingCase{"!BRIEF 2", {{"b_value", "2"}}},
        SettingCase{"!IMP 4 !RBG 6", {{"imputation_count", "6"}}},  // each replaces the count
        SettingCase{"!TYP 2 !FCON 3", {{"wald_test_kind", "3"}}},
        SettingCase{"!MVREMOVE", {{"missing_value_handling", "-1"}}},
        SettingCase{"!MVMISSING 0", {{"missing_value_handling", "-2"}}},
        SettingCase{"!GAMMA 2", {{"variance_scale", "-2"}}}, SettingCase{"!SIGMA 3", {{"variance_scale", "3"}}},
        SettingCase{"!FIX", {{"variance_scale", "1"}}}, SettingCase{"!RR", {{"record_limit", "-1"}}},
        SettingCase{"!SORT 5", {{"ordering_code", "5"}}}, SettingCase{"!TEST", {{"test", "1"}}},
        SettingCase{"!SPA 0 !TWO", {{"two", "1"}}},  // never cleared, set by 1 or more
        SettingCase{"!READ 3", {}},                  // the larger of 3 and 5
        SettingCase{"!READ 9", {{"read_field_count", "9"}}}, SettingCase{"!TAU 2", {{"tau", "2"}}},
        SettingCase{"!TAU yield", {{"tau", "-3"}}},  // a data field gives its column negated
        SettingCase{"!BETA 4", {{"tau", "4"}}}, SettingCase{"!UPDATE 3", {{"slo", "3"}}},
        SettingCase{"!NOREORDER", {{"reorder", "0"}}}, SettingCase{"!SMX 3 !SM 4", {{"smx", "3"}, {"sm", "4"}}},
        SettingCase{"!STEP", {{"step_factor", "0.100000"}}},
        SettingCase{"!STEP 0.5 !SCALE", {{"step_factor", "0.500000"}, {"sca", "1.000000"}}},
        // The !DF / !ADJ link: -2.7 truncates to -2; a negative !DF gives !ADJ.
        SettingCase{"!ADJ -2.7", {{"adj", "-2.700000"}, {"df", "-2"}}},
        SettingCase{"!DF -3", {{"df", "-3"}, {"adj", "-3.000000"}}},
        SettingCase{"!AIP 0", {{"aip", "0"}}},  // the closing adjustments are aidlqual's
        SettingCase{"!EM 3 !PX", {{"em", "2"}}}, SettingCase{"!TOL 4 -2", {{"tol_first", "4"}, {"tol_second", "-2"}}},
        SettingCase{"!EPS", {{"graphics_device", "22"}}},
        SettingCase{"!SKIP 2 !FILTER site !SELECT 2",
                    {{"skip_lines", "2"}, {"filter_column", "1"}, {"select_value", "2"}}},
        // An excluded label marks the exclude value, so that it is dropped, not kept.
        SettingCase{"!EXCLUDE 'red'", {{"select_label", "red"}, {"select_label_length", "3"}, {"exclude_value", "-1"}}},
        SettingCase{"!GLM 3 !ASUV 2", {{"glm", "3"}, {"residual_trait", "2"}}},
        SettingCase{"!SAVE !CI", {{"save_copy", "3"}, {"ci", "9999"}}},
        SettingCase{"!FINAL 2", {{"final_iteration", "1"}, {"tsv_continue", "1"}}},
        SettingCase{"!TSV", {{"continue_run", "1"}, {"tsv_continue", "1"}}},
        SettingCase{"!TSV 1", {}},  // 2 or more sets the flags
        SettingCase{"!MSV 'earlier_run_of_a_long_job_name.msv'",
                    {{"continue_run", "1"},
                     {"msv_continue", "1"},
                     {"continuation_name", "earlier_run_of_a_long_job_name.msv"}}},
        SettingCase{"!CONTINUE 2", {{"continue_run", "1"}, {"tsv_continue", "1"}}},
        SettingCase{"!CONTINUE", {{"continue_run", "1"}}},
        SettingCase{"!CONTINUE prev.rsv !MAXIT 3",
                    {{"continue_run", "1"}, {"continuation_name", "prev.rsv"}, {"max_iterations", "3"}}},
        // A file name, quoted or glued to the next qualifier, is read as on
        // the data-file line: whole, and counting as the bare qualifier.
        SettingCase{"!CONTINUE 'previous_runs/trial_2019_final.rsv'",
                    {{"continue_run", "1"}, {"continuation_name", "previous_runs/trial_2019_final.rsv"}}},
        SettingCase{
            "!TSV prev.tsv!MAXIT 3",
            {{"continue_run", "1"}, {"tsv_continue", "1"}, {"continuation_name", "prev.tsv"}, {"max_iterations", "3"}}},
        SettingCase{"!SUBSET 3", {{"sm", "3"}}}, SettingCase{"!CON 1 !SUB 2", {{"sm", "2"}, {"continue_run", "1"}}},
        SettingCase{"!WORKSPACE 2", {{"workspace_status", "2048"}}},  // 2 GB asked, 0.16 MB held
        SettingCase{"!X yield !Y site !J 3", {{"plot1", "3010003"}}},
        SettingCase{"!DATA my file.dat", {{"optstring", "my file.dat"}}},
        SettingCase{"!OWN myprog !KCV 3", {{"own_program", "myprog"}, {"kcv", "3"}}},
        SettingCase{"!PIN other.pin", {{"pinfile", "other.pin"}}},
        SettingCase{"!RSK 2 'risk'", {{"rsk", "2"}, {"rsk_label", "risk"}}},
        SettingCase{"!AIV 0.5 !DEN 2", {{"aiv", "0.500000"}, {"den", "2"}}},
        // Unrecognised qualifiers are left alone, silently.
        SettingCase{"!ZZZ 3 !MAXIT 4", {{"max_iterations", "4"}}}));

TEST_F(QualifierLines, ContinueWithZeroClearsTheFlags) {
  worklg.continue_run = true;
  worklg.tsv_continue = true;
  ASSERT_EQ(line("!CON 0 !SUB 2"), qualifier_line::kDone);
  EXPECT_FALSE(worklg.continue_run);
  EXPECT_FALSE(worklg.tsv_continue);
  EXPECT_EQ(dataline.sm, 2);
}

TEST_F(QualifierLines, QualifierTextGoesToTheReportUnlessBrief) {
  ASSERT_EQ(line("!maxit 5  !knots 9"), qualifier_line::kDone);
  workin.b_value = 1;
  ASSERT_EQ(line("!CI 3"), qualifier_line::kDone);
  const auto lines = report_lines();
  EXPECT_TRUE(has_line(lines, " QUALIFIERS: !MAXIT 5  !KNOTS 9"));
  EXPECT_FALSE(has_prefix(lines, " QUALIFIERS: !CI"));
}

TEST_F(QualifierLines, FieldsOutsideTheRecordAreRefused) {
  EXPECT_EQ(line("!FILTER 13"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), "!FILTER field 13 is outside the data record (0..12)");
  EXPECT_EQ(line("!ROWFAC -1"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), "!ROWFAC field -1 is outside the data record (0..12)");
  // A plot word is warned about and cleared.
  ASSERT_EQ(line("!X 40 !Y 2"), qualifier_line::kDone);
  EXPECT_EQ(dataline.plot[1].x, 0);
  EXPECT_EQ(dataline.plot[1].y, 2);
  EXPECT_TRUE(
      has_line(report_lines(), " Warning: !X field 40 is outside the data record (0..12); no plot of it is drawn"));
}

// Plot lines: a used slot passes on to the next; from the 25th slot on the
// same slot is written again.
TEST_F(QualifierLines, PlotLinesFillSlotsUpToTheLast) {
  for (int i = 1; i <= 27; ++i) ASSERT_EQ(line("!X " + std::to_string(i % 12 + 1) + " !Y 1"), qualifier_line::kDone);
  EXPECT_EQ(dataline.current_plot_slot, 25);
  EXPECT_EQ(dataline.plot[1].x, 2);             // line 1: 1 % 12 + 1
  EXPECT_EQ(dataline.plot[24].x, 24 % 12 + 1);  // line 24
  EXPECT_EQ(dataline.plot[25].x, 27 % 12 + 1);  // lines 25-27 all wrote slot 25
  // A line without plot qualifiers leaves the slot where it is.
  dataline.current_plot_slot = 3;
  ASSERT_EQ(line("!MAXIT 2"), qualifier_line::kDone);
  EXPECT_EQ(dataline.current_plot_slot, 3);
}

// ---------------------------------------------------------------- OSTREL_QUAL

TEST_F(QualifierLines, ExtraQualifiersFromTheEnvironment) {
  setenv("OSTREL_QUAL", "!maxit 9 !KNOTS 7", 1);
  follow_with({"yield ~ mu site"});
  const auto before = settings();
  ASSERT_TRUE(read_qualifier_lines(options_, ws_).ok());
  EXPECT_EQ(changes(before, settings()), (std::map<std::string, std::string>{{"max_iterations", "9"}, {"knots", "7"}}));
  EXPECT_EQ(line_text(), "yield ~ mu site");
  // "!DOPART" selects the part of the job read from here on.
  setenv("OSTREL_QUAL", "!DOPART 3 !CI 2", 1);
  const auto again = settings();
  ASSERT_EQ(extra_qualifiers(options_, ws_).outcome, qualifier_line::kDone);
  EXPECT_EQ(changes(again, settings()), (std::map<std::string, std::string>{{"read_part", "3"}, {"ci", "2"}}));
}

TEST_F(QualifierLines, EnvironmentUnsetOrBlankGivesNothing) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "                     !MAXIT 9"}) {
    if (value == nullptr) {
      unsetenv("OSTREL_QUAL");
    } else {
      setenv("OSTREL_QUAL", value, 1);
    }
    load_line("old line");
    const auto before = settings();
    EXPECT_EQ(extra_qualifiers(options_, ws_).outcome, qualifier_line::kDone);
    EXPECT_EQ(changes(before, settings()), (std::map<std::string, std::string>{}));
  }
}

TEST_F(QualifierLines, EnvironmentHoldingAModelLineEndsTheStage) {
  setenv("OSTREL_QUAL", "yield ~ mu variety", 1);
  follow_with({"!MAXIT 4", "yield ~ mu site"});
  ASSERT_TRUE(read_qualifier_lines(options_, ws_).ok());
  EXPECT_EQ(line_text(), "yield ~ mu variety");
  EXPECT_EQ(dataline.max_iterations, -2);  // the job's lines were not read
}

// A new run starts without a !ZERO block; the data-file line's !MVREMOVE
// (missing-value handling -1) stays.
TEST_F(QualifierLines, EnvironmentClearsTheZeroBlockOnly) {
  workin.zero_block = RealArea("!ZERO block", 300, 2);
  dataline.missing_value_handling = -1;
  setenv("OSTREL_QUAL", "!CI 4", 1);
  ASSERT_EQ(extra_qualifiers(options_, ws_).outcome, qualifier_line::kDone);
  EXPECT_FALSE(workin.zero_block.placed());
  EXPECT_EQ(dataline.missing_value_handling, -1);
  EXPECT_EQ(dataline.ci, 4);
}

// ---------------------------------------------------------------- the stage

TEST_F(QualifierLines, TabulateLinesAreHeldUntilTheModelLine) {
  follow_with({"!MAXIT 4", "tabulate yield ~ site", "  TAB yield ~ variety", "!CI 2", "yield ~ mu site"});
  ASSERT_TRUE(read_qualifier_lines(options_, ws_).ok());
  EXPECT_EQ(line_text(), "yield ~ mu site");
  EXPECT_EQ(dataline.max_iterations, 4);
  EXPECT_EQ(dataline.ci, 2);
  EXPECT_EQ(workin.held_statement_count, 2);
  EXPECT_EQ(held_statements(), (std::vector<std::string>{"tabulate yield ~ site", "TAB yield ~ variety"}));
}

TEST_F(QualifierLines, TabulateLineWithoutTheStatementHolderFails) {
  holder_.reset();  // channel 8 closed
  load_line("Tabulate yield ~ site");
  HeldStatement held = hold_tabulate_line(options_);
  EXPECT_FALSE(held.held);
  EXPECT_TRUE(held.status.failed());
  EXPECT_EQ(held.status.text(), " Error: The statement holder cannot keep the TABULATE line");
  EXPECT_EQ(workin.held_statement_count, 0);
}

// The job ends after the data-file line: the last column with a positive
// size names the dummy model line (rep2 has none here, so rep1).
TEST_F(QualifierLines, DummyModelLineAtTheEndOfInput) {
  facode.columns.row(10).set_size(0);
  follow_with({"!MAXIT 4"});
  ASSERT_TRUE(read_qualifier_lines(options_, ws_).ok());
  EXPECT_EQ(line_text(), "rep1 ~ mu mv");
  EXPECT_EQ(workin.line_length, 40);
  const std::vector<std::string> notice = {" Notice: A dummy model statement has been generated as Ostrel needs",
                                           "a valid model line before it will read the data.", "rep1 ~ mu mv"};
  const auto report = report_lines();
  EXPECT_EQ(std::vector<std::string>(report.end() - 3, report.end()), notice);
  EXPECT_EQ(screen_lines(), notice);
}

TEST_F(QualifierLines, DummyModelLineKeepsALongName) {
  const std::string name(44, 'n');
  facode.columns.set_name(10, name);
  follow_with({});
  workin.b_value = 1;
  ASSERT_TRUE(read_qualifier_lines(options_, ws_).ok());
  EXPECT_EQ(line_text(), name + " ~ mu mv");
  EXPECT_EQ(workin.line_length, 53);                             // 52 characters, not cut at 40
  EXPECT_FALSE(has_prefix(report_lines(), " Notice: A dummy"));  // brief: screen only
}

// A line of bare numbers (the old place of the knots) fails with the
// syntax-change text after the knots value.
TEST_F(QualifierLines, LineWithoutQualifiersFails) {
  follow_with({"1 3 5 7", "yield ~ mu"});
  failure_ = read_qualifier_lines(options_, ws_);
  EXPECT_TRUE(failure_.failed());
  EXPECT_EQ(failure_.text(), "Error reading extra qualifiers");
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{" 50", " SYNTAX CHANGE", " To specify knot points for a spline, insert the line",
                                      " !SPLINE spl(X,<k>)  <k knot values >",
                                      " between the data Filename line and the model line"}));
}

// ---------------------------------------------------------------- !SPLINE

TEST_F(QualifierLines, SplineKnotsFollowTheNextFreeWord) {
  ASSERT_EQ(line("!SPLINE spl(yield,3) 1.5 3 7"), qualifier_line::kDone);
  // The term reader appends spl(yield,3) as column 11: kind -3, word 3 of
  // yield (2), k = 3; word 2 is the next free word (250) and the knots
  // take the words after it, 251-253, where the spline set-up reads them.
  ASSERT_EQ(facode.columns.count(), 11);
  EXPECT_EQ(facode.columns.name(11).trimmed(), "spl(yield,3)");
  EXPECT_EQ(facode.columns.row(11).code(), (std::array<int32_t, 5>{0, kind::kSpline, 250, 2, 3}));
  EXPECT_EQ(ws_.x(251), 1.5);
  EXPECT_EQ(ws_.x(252), 3.0);
  EXPECT_EQ(ws_.x(253), 7.0);
  EXPECT_EQ(ws_.map().next_free(), 254);
}

TEST_F(QualifierLines, TooFewKnotsFail) {
  EXPECT_EQ(line("!SPLINE spl(yield,3) 1 2"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), " Error when reading knot point values");
  EXPECT_EQ(ws_.map().next_free(), 250);
}

TEST_F(QualifierLines, KnotsOfAnEarlierSplineFail) {
  ASSERT_EQ(line("!SPLINE spl(yield,3) 1 2 3"), qualifier_line::kDone);
  ASSERT_EQ(line("!SPLINE spl(row,2) 1 2"), qualifier_line::kDone);
  EXPECT_EQ(line("!SPLINE spl(yield,3) 4 5 6"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), " Error when reading knot point values");
  const auto lines = report_lines();
  EXPECT_TRUE(has_line(lines, " Warning: The !SPLINE qualifier was redefined in 2001."));
  EXPECT_TRUE(has_line(lines, " SYNTAX CHANGE"));
}

// ---------------------------------------------------------------- !MBF, !FAM

// Stand-ins for the design-file readers: what the file would have held.
DesignFileResult g_result;
int32_t g_kind = 0;    // a kind the "file" turns the term into (0: unchanged)
double g_first = 0.0;  // the first word of the stored table
int32_t fake_mbf(JobReader&, Workspace& ws, int64_t start, int64_t, const FixedText<48>&, std::array<int32_t, 5>& code,
                 FixedText<4096>&, DesignFileResult& result, int32_t, bool) {
  if (g_kind != 0) code[1] = g_kind;
  ws.x(start) = g_first;
  if (start + g_result.stored_length <= ws.lenx())
    ws.x(start + g_result.stored_length) = g_first;  // a sparse table keeps L + 2 after its keys
  result = g_result;
  return 0;
}
int32_t fake_fam(JobReader&, Workspace&, int64_t, int64_t, std::array<int32_t, 5>&, FixedText<4096>&,
                 DesignFileResult& result) {
  result = g_result;
  return 0;
}

class DesignFiles : public QualifierLines {
 protected:
  void SetUp() override {
    QualifierLines::SetUp();
    design_file_readers.mbf = &fake_mbf;
    design_file_readers.fam = &fake_fam;
    g_kind = 0;
    g_first = 0.0;
    g_result = DesignFileResult{4, 6, 0};
  }
};

// Table of 4 rows and 6 stored words: the next area follows L x (levels + 1)
// = 30 words on; mdf tables 2L = 12 on; mdz tables at start + trunc(1 +
// 0.75 x (L + 2 = 8, the word after the keys)) = 250 + 7 = 257.
TEST_F(DesignFiles, MbfTablesByKind) {
  struct Case {
    int32_t kind;
    int64_t next;
    int32_t size;
  };
  for (const Case c : {Case{0, 280, kind::kMbf}, Case{kind::kMdf, 262, 4}, Case{kind::kMdz, 257, kind::kMdz}}) {
    SCOPED_TRACE(c.kind);
    TermTest::define_fields();
    dataline.design_declaration_count = 0;
    ws_.map().move_to(250);
    g_kind = c.kind;
    g_first = 8.0;
    ASSERT_EQ(line("!MBF mbf(yield,2) table.txt"), qualifier_line::kDone) << failure_.text();
    ASSERT_EQ(facode.columns.count(), 11);
    EXPECT_EQ(dataline.design_declaration_count, 1);
    EXPECT_EQ(facode.columns.row(11).code()[2], 1);
    // The table's first word is 250; the directory holds the word before.
    EXPECT_EQ(workin.design_declaration[1].start, 249);
    EXPECT_EQ(workin.design_declaration[1].end, 255);
    EXPECT_EQ(workin.design_declaration[1].length, 6);
    EXPECT_EQ(ws_.map().next_free(), c.next);
    EXPECT_EQ(facode.columns.row(11).size(), c.size);
    EXPECT_TRUE(alpha.jobline.blank());
  }
}

TEST_F(DesignFiles, MbfRedefinitionGoesToTheLastTerm) {
  ASSERT_EQ(line("!MBF mbf(yield,2) a.txt"), qualifier_line::kDone);
  ASSERT_EQ(line("!MBF mbf(row,2) b.txt"), qualifier_line::kDone);  // a second mbf term
  ASSERT_EQ(line("!MBF mbf(yield,2) c.txt"), qualifier_line::kDone);
  EXPECT_TRUE(has_line(report_lines(), " Notice: Ignoring redefinition of mbf(yield,2)"));
  EXPECT_EQ(dataline.design_declaration_count, 3);
  EXPECT_EQ(facode.columns.row(12).code()[2], 3);  // the last term took the third declaration
}

TEST_F(DesignFiles, MbfWithoutItsTermFails) {
  EXPECT_EQ(line("!MBF yield table.txt"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), " Error setting MBF design matrix:  !MBF mbf(x,k) filename");
  const auto lines = report_lines();
  EXPECT_TRUE(has_line(lines, " Invalid syntax for !MBF qualifier: !MBF yield table.txt"));
  EXPECT_TRUE(has_line(lines, " Expected to find a new mbf(X,k) model term and filename"));
}

TEST_F(DesignFiles, FamVectorInFourByteUnits) {
  g_result = DesignFileResult{3, 7, 0};  // 7 family numbers, the largest 3
  ASSERT_EQ(line("!FAM fam(plot,3) families.txt"), qualifier_line::kDone);
  ASSERT_EQ(facode.columns.count(), 11);
  EXPECT_EQ(facode.columns.row(11).code()[1], kind::kFamily);
  EXPECT_EQ(facode.columns.row(11).code()[2], 1);
  EXPECT_EQ(facode.columns.row(11).code()[4], 3);
  EXPECT_EQ(facode.columns.row(11).size(), 3);
  // The vector's first integer is ix(2 x 250 - 1 = 499); the directory
  // holds the integer before it.
  EXPECT_EQ(workin.design_declaration[1].start, 498);
  EXPECT_EQ(workin.design_declaration[1].end, 505);
  EXPECT_EQ(ws_.map().next_free(), 254);  // 250 + (7 + 1) / 2
}

TEST_F(DesignFiles, FamOfAnotherKindFails) {
  EXPECT_EQ(line("!FAM mbf(plot,3) families.txt"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), " Error setting FAM design matrix:  !FAM fam(x,k) filename");
  EXPECT_TRUE(has_line(report_lines(), " Expected to find a new fam(X,k) model term and filename"));
}

// The 250 entries are shared by both kinds: the 251st declaration fails.
TEST_F(DesignFiles, DeclarationTableLimit) {
  dataline.design_declaration_count = 249;
  ASSERT_EQ(line("!MBF mbf(yield,2) a.txt"), qualifier_line::kDone);
  EXPECT_EQ(dataline.design_declaration_count, 250);
  EXPECT_EQ(line("!MBF mbf(row,2) b.txt"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), "Too many !MBF declarations: limit exceeded.");
  EXPECT_EQ(line("!FAM fam(plot,3) c.txt"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), "Too many !FAM/!MBF declarations: limit exceeded.");
  EXPECT_EQ(dataline.design_declaration_count, 250);
}

TEST_F(DesignFiles, TableBeyondTheWorkspaceFails) {
  g_result = DesignFileResult{1000, kWords, 0};
  EXPECT_EQ(line("!MBF mbf(yield,2) big.txt"), qualifier_line::kFailed);
  EXPECT_EQ(dataline.design_declaration_count, 0);
  EXPECT_EQ(ws_.map().next_free(), 250);
  EXPECT_TRUE(has_line(report_lines(), " Error: The !MBF table of mbf(yield,2) does not fit the workspace"));
}

TEST_F(QualifierLines, MbfReaderFailureFailsTheLine) {
  EXPECT_EQ(line("!MBF mbf(yield,2) table.txt"), qualifier_line::kFailed);  // the reader is not built yet
  EXPECT_EQ(failure_.text(), " Error setting MBF design matrix:  !MBF mbf(x,k) filename");
  EXPECT_EQ(dataline.design_declaration_count, 0);
}

// ---------------------------------------------------------------- contrasts, subsets, groups

TEST_F(QualifierLines, ContrastDefinesAColumn) {
  ASSERT_EQ(line("!CONTRAST lin variety 1 2 3 4 5 6 7 8 9 10"), qualifier_line::kDone);
  ASSERT_EQ(facode.columns.count(), 11);
  EXPECT_EQ(facode.columns.name(11).trimmed(), "lin");
  EXPECT_EQ(facode.columns.row(11).size(), 1);
  EXPECT_EQ(facode.columns.row(11).field_count(), 1);
  EXPECT_EQ(facode.columns.row(11).code(), (std::array<int32_t, 5>{0, kind::kContrastLine, 250, 1, 10}));
  // The coefficients lie after word 2 (the design reads level l's at word
  // 2 + l): words 251-260.
  EXPECT_EQ(ws_.x(251), 1.0);
  EXPECT_EQ(ws_.x(260), 10.0);
  EXPECT_EQ(ws_.map().next_free(), 261);
  EXPECT_EQ(facode.columns.row(2).size(), 10);  // the factor keeps its size
}

// What a contrast of m coefficients on a factor of z levels writes.
TEST_F(QualifierLines, ContrastMessages) {
  ASSERT_EQ(line("!CONTRAST c1 variety 1 -1"), qualifier_line::kDone);  // z 10, m 2
  ASSERT_EQ(line("!CONTRAST c2 yield 1 -1"), qualifier_line::kDone);    // a covariate
  ASSERT_EQ(line("!CONTRAST c3 rep1 1 0 -1"), qualifier_line::kDone);   // z 2, m 3
  ASSERT_EQ(line("!CONTRAST c4 rep2 1 -1"), qualifier_line::kDone);     // z 2, m 2: nothing
  const auto lines = report_lines();
  EXPECT_TRUE(has_line(lines, " Warning: Expected 10 coefficients in definition of !CONTRAST c1"));
  EXPECT_TRUE(has_prefix(lines, "based on factor variety. Found 2:"));
  EXPECT_TRUE(has_line(lines, " Warning: Contrast c2 is based on a covariate yield!"));
  EXPECT_TRUE(has_line(lines, " Notice: Contrast c3: rep1 assigned 3 levels."));
  EXPECT_FALSE(has_prefix(lines, " Notice: Contrast c4"));
  EXPECT_FALSE(has_prefix(lines, " Warning: Contrast c4"));
  EXPECT_EQ(facode.columns.row(9).size(), 3);
  EXPECT_EQ(facode.columns.row(10).size(), 2);
  EXPECT_EQ(facode.columns.count(), 14);
}

// A contrast of Trait made just before it sets the trait count.
TEST_F(QualifierLines, ContrastOfTraitSizesTrait) {
  ASSERT_EQ(line("!CONTRAST t1 Trait 1 -1 0"), qualifier_line::kDone);
  ASSERT_EQ(facode.columns.count(), 12);
  EXPECT_EQ(facode.columns.name(11).trimmed(), "Trait");
  EXPECT_EQ(facode.columns.row(11).size(), 3);
  EXPECT_EQ(facode.columns.row(12).code()[4], 3);
}

TEST_F(QualifierLines, SubsetDropsTrailingZerosAndMarksDisorder) {
  ASSERT_EQ(line("!SUBSET s1 variety 1 3 2 0 0"), qualifier_line::kDone);
  // The list lies after word 2 (250): words 251-253.
  EXPECT_EQ(facode.columns.row(11).code(), (std::array<int32_t, 5>{0, kind::kSubset, 250, 1, -3}));
  EXPECT_EQ(facode.columns.row(11).size(), 3);
  EXPECT_EQ(facode.columns.row(11).field_count(), 1);
  EXPECT_EQ(ws_.x(251), 1.0);
  EXPECT_EQ(ws_.x(252), 3.0);
  EXPECT_EQ(ws_.x(253), 2.0);
  EXPECT_EQ(ws_.map().next_free(), 254);
}

TEST_F(QualifierLines, LongSubsetIsListed) {
  ASSERT_EQ(line("!SUBSET s2 variety 1:12"), qualifier_line::kDone);
  EXPECT_EQ(facode.columns.row(11).code()[4], 12);
  const auto lines = report_lines();
  EXPECT_TRUE(has_line(lines, " Notice: !SUBGROUP/!SUBSET list for s2 is longer than declared size of variety"));
  EXPECT_TRUE(has_line(lines, "  1:       1      2      3      4      5      6      7      8      9     10"));
  EXPECT_TRUE(has_line(lines, " 11:      11     12"));
}

TEST_F(QualifierLines, GroupTakesItsLargestLevel) {
  ASSERT_EQ(line("!GROUP g1 variety 1 1 2 2 3 3 1 2 3 0"), qualifier_line::kDone);
  EXPECT_EQ(facode.columns.row(11).code(), (std::array<int32_t, 5>{0, kind::kGroup, 250, 1, 10}));
  EXPECT_EQ(facode.columns.row(11).size(), 3);
  EXPECT_EQ(ws_.x(251), 1.0);
  EXPECT_EQ(ws_.x(260), 0.0);
  EXPECT_EQ(ws_.map().next_free(), 261);
}

// Trait groups: a last value below the count sizes Trait by the count, then
// the trailing zeros go (5 values, 3 kept, the largest 2).
TEST_F(QualifierLines, GroupOfTrait) {
  ASSERT_EQ(line("!GROUP g2 Trait 1 1 2 0 0"), qualifier_line::kDone);
  EXPECT_EQ(facode.columns.row(11).size(), 5);
  EXPECT_EQ(facode.columns.row(12).code()[4], 3);
  EXPECT_EQ(facode.columns.row(12).size(), 2);
  EXPECT_EQ(ws_.map().next_free(), 254);
}

struct BadDefinition {
  std::string line;
  std::string error_text;
  std::string report;  // a line the report must hold ("" none)
};

class BadDefinitions : public QualifierLines, public ::testing::WithParamInterface<BadDefinition> {};

TEST_P(BadDefinitions, FailWithTheirText) {
  const BadDefinition& c = GetParam();
  EXPECT_EQ(line(c.line), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), c.error_text);
  if (!c.report.empty()) {
    EXPECT_TRUE(has_line(report_lines(), c.report)) << c.line;
  }
  EXPECT_EQ(facode.columns.count(), TermTest::kFieldColumns);
  EXPECT_EQ(ws_.map().next_free(), 250);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadDefinitions,
    ::testing::Values(BadDefinition{"!CONTRAST a-b variety 1 2", " Error in  !CONTRAST label factor values",
                                    " Error: Character \"-\" is not permitted in this name: a-b"},
                      BadDefinition{"!SUBSET s1 nosuch 1 2", " Error in   !SUBSET  label factor values",
                                    " Error: The factor after !SUBSET s1 is not a column of the model"},
                      BadDefinition{"!GROUP g1 variety", " Error in   !GROUP  label factor values",
                                    " Error: No levels given for !GROUP g1"},
                      BadDefinition{"!CONTRAST c1 variety 1 2 *", " Error in  !CONTRAST label factor values", ""},
                      // A name with only qualifiers after it names the continuation
                      // file; a later qualifier of the line that fails without a text
                      // of its own still takes the declaration's wording.
                      BadDefinition{"!CONTRAST cfile !DATA", " Error in  !CONTRAST label factor values",
                                    " Error: !DATA must be followed by the name of the data file"}));

TEST_F(QualifierLines, FullColumnTableRefusesADefinition) {
  facode.columns.set_count(facode_t::kMaxColumns);
  EXPECT_EQ(line("!CONTRAST c1 variety 1 -1"), qualifier_line::kFailed);
  EXPECT_EQ(facode.columns.count(), facode_t::kMaxColumns);
  EXPECT_TRUE(has_line(report_lines(), " Error: The column table is full (5000 columns): cannot define !CONTRAST c1"));
}

TEST_F(QualifierLines, DefinitionBeyondTheWorkspaceFails) {
  ws_.map().move_to(kWords - 10);  // 1000 values will not fit
  EXPECT_EQ(line("!CONTRAST c1 variety 1 -1"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), " Error: Workspace too small for the !CONTRAST values");
  EXPECT_EQ(facode.workspace_status, 1);  // (19990 + 1000) words fit in 1 megabyte
  EXPECT_EQ(facode.columns.count(), TermTest::kFieldColumns);
}

// ---------------------------------------------------------------- !ZERO, !GIN, !HOLD, !MATCH, !DATA

// Block at 250: [statements, word after the block]; then -v and the values
// of each statement: 252: -1, 253-254: 2 3; 255: -2, 256: 5.
TEST_F(QualifierLines, ZeroStatementsFormOneBlock) {
  ASSERT_EQ(line("!ZERO 1 2 3"), qualifier_line::kDone);
  ASSERT_EQ(line("!ZERO 2 5"), qualifier_line::kDone);
  EXPECT_EQ(workin.zero_block.first(), 250);
  const std::vector<double> block = {ws_.x(250), ws_.x(251), ws_.x(252), ws_.x(253),
                                     ws_.x(254), ws_.x(255), ws_.x(256)};
  EXPECT_EQ(block, (std::vector<double>{2, 257, -1, 2, 3, -2, 5}));
  EXPECT_EQ(ws_.map().next_free(), 257);
}

TEST_F(QualifierLines, ZeroStatementsMustBeTogether) {
  ASSERT_EQ(line("!ZERO 1 2"), qualifier_line::kDone);
  ASSERT_EQ(line("!SPLINE spl(yield,2) 1 2"), qualifier_line::kDone);
  EXPECT_EQ(line("!ZERO 3 4"), qualifier_line::kFailed);
  EXPECT_TRUE(has_line(report_lines(), " Error: Multiple !ZERO statements must be together"));
}

TEST_F(QualifierLines, GinListInItsReservation) {
  dataline.gin_position = 252;  // the reservation of words 250-271
  ASSERT_EQ(line("!GIN 2 5 6 7"), qualifier_line::kDone);
  EXPECT_EQ(ws_.x(251), 3.0);
  EXPECT_EQ(ws_.x(252), 2.0);
  EXPECT_EQ(ws_.x(253), 5.0);
  EXPECT_EQ(ws_.x(255), 7.0);
  EXPECT_EQ(ws_.map().next_free(), 250);
  dataline.gin_position = 0;  // no reservation made
  EXPECT_EQ(line("!GIN 2 5"), qualifier_line::kFailed);
  EXPECT_EQ(failure_.text(), " Error: No room was reserved for the !GIN list");
}

// 1, 3, -7 and the final 0 as 4-byte integers from integer 499 (the first
// half of word 250); the next free word moves on by 3/2 + 1.
TEST_F(QualifierLines, HoldListWithoutDefault) {
  ASSERT_EQ(line("!HOLD 1 3:7"), qualifier_line::kDone);
  EXPECT_EQ(dataline.hold_list_position, 499);
  EXPECT_EQ(dataline.hold_list_count, 3);
  EXPECT_EQ((std::vector<int32_t>{ws_.ix(499), ws_.ix(500), ws_.ix(501), ws_.ix(502)}),
            (std::vector<int32_t>{1, 3, -7, 0}));
  EXPECT_EQ(ws_.map().next_free(), 252);
  ASSERT_EQ(line("!HOLD 4"), qualifier_line::kDone);  // one value: no default list
  EXPECT_EQ(dataline.hold_list_count, 1);
  EXPECT_EQ(ws_.ix(503), 4);
}

TEST_F(QualifierLines, MatchPairMustStraddleTheMergePosition) {
  dataline.merge_position = 5;
  ASSERT_EQ(line("!MATCH 2 7"), qualifier_line::kDone);
  EXPECT_EQ(dataline.match_first, 2);
  EXPECT_EQ(dataline.match_last, 7);
  for (const char* bad : {"!MATCH 5 7", "!MATCH 0 7", "!MATCH 2 4", "!MATCH 2 13", "!MATCH 0 0"}) {
    EXPECT_EQ(line(bad), qualifier_line::kFailed) << bad;
  }
  // The reason is given as on the data-file line (a record of 12 fields).
  EXPECT_EQ(failure_.text(), "!MATCH 0 0 needs 1 <= a < merge position 5 <= b <= 12");
}

TEST_F(QualifierLines, DataWithoutANameFails) {
  alpha.optstring = "-D";
  EXPECT_EQ(line("!DATA   "), qualifier_line::kFailed);
  EXPECT_EQ(alpha.optstring.trimmed(), "-D");
}

TEST_F(QualifierLines, SecondHighListFails) {
  ASSERT_EQ(line("!LAST site 2"), qualifier_line::kDone);
  EXPECT_EQ(dataline.high[1].term, 1);
  EXPECT_EQ(dataline.high[1].count, 2);
  EXPECT_EQ(line("!HIGH variety 3"), qualifier_line::kFailed);
}

// ---------------------------------------------------------------- !PVAL, !FOWN

TEST_F(QualifierLines, PvalAndFownLinesGoToTheirReaders) {
  ASSERT_EQ(line("!PVAL yield 1 2 3"), qualifier_line::kDone);
  EXPECT_EQ(facode.columns.row(3).code()[2], 250);
  EXPECT_EQ(facode.columns.row(3).code()[4], 3);
  EXPECT_EQ(ws_.map().next_free(), 253);
  ASSERT_EQ(line("!FOWN site variety"), qualifier_line::kDone);
  EXPECT_EQ(workin.fown_lists.first(), 2 * 253 - 1);
  EXPECT_EQ(workin.wald_test_kind, 1);
  EXPECT_EQ(alpha.jobline.index("!FOWN"), 0u);
  EXPECT_EQ(line("!PVAL site 1 2"), qualifier_line::kFailed);  // a factor, not a covariate
}

}  // namespace
}  // namespace ostrel
