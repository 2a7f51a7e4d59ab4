// The data-file line's qualifiers: every qualifier of the ordered list and
// the setting it makes, the settings of a line without qualifiers, the
// label, merge and high-list readers, the closing adjustments, leftover
// qualifiers and the range checks.  Every expected value is worked out by
// hand from the qualifier table (bare value, rule of the setting) and the
// job line of the case.
#include "data/dataline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "run/run_states.h"
#include "support/reader_fixture.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::ReaderTest;

// A workspace of 1000 megabytes for the !WORKSPACE request (only its
// length is compared; the words used are those of `ws_`).
constexpr int64_t kThousandMegabytes = 1000 * kWordsPerMegabyte;

class DataLineTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    define_columns();  // site (1), variety (2), yield (3), plot (4)
    reord.record_length = 6;
    ASSERT_TRUE(ws_.allocate(2000));
    screen_ = std::make_unique<ChannelCapture>(channel::kScreen);
  }
  void TearDown() override {
    screen_.reset();
    if (fio::is_open(13)) fio::close(13);
    ReaderTest::TearDown();
  }

  // The data-file line's stage on `line`: 0 when it succeeds, 1 when it
  // fails (the failure kept in failure_).
  int32_t read(const std::string& line, int64_t lenx = kThousandMegabytes) {
    load_line(line);
    failure_ = read_data_line_qualifiers(options_, ws_, lenx);
    return failure_.failed() ? 1 : 0;
  }
  Status failure_;
  std::vector<std::string> screen_lines() { return screen_->lines(); }

  Workspace ws_;
  DataLineState options_{
      alpha, dataline, facode, reord, smllcm, workch, workin, worklg, run_job_reader(test_run_state())};
  std::unique_ptr<ChannelCapture> screen_;
};

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == want; });
}
bool mentions(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// ---------------------------------------------------------------- table

struct SettingCase {
  const char* qualifiers;           // written after "data.dat "
  std::function<double()> setting;  // the setting the case looks at
  double expected;
};

double b(bool v) { return v ? 1.0 : 0.0; }

TEST_F(DataLineTest, EachQualifierSetsItsSetting) {
  const dataline_t& d = dataline;
  const SettingCase cases[] = {
      {"!TEST", [] { return b(worklg.test); }, 1},
      {"!MP", [&] { return d.mp; }, 1},
      {"!MP 4", [&] { return d.mp; }, 4},
      {"!SKIP 3", [&] { return d.skip_lines; }, 3},
      {"!SKIP", [&] { return d.skip_lines; }, 0},
      {"!RSK 7", [&] { return d.rsk; }, 7},
      {"!RSK -2", [&] { return d.rsk; }, -2},
      {"!RR", [&] { return d.record_limit; }, -1},
      {"!RR 100", [&] { return d.record_limit; }, 100},
      {"!SAVE", [&] { return d.save_copy; }, 3},
      {"!SAVE 2", [&] { return d.save_copy; }, 2},
      {"!RECODE", [&] { return static_cast<double>(d.recode); }, 1},
      {"!FILTER 2", [&] { return d.filter_column; }, 2},
      {"!FILTER plot", [&] { return d.filter_column; }, 4},  // a field name gives its column
      {"!SELECT 3", [&] { return d.select_value; }, 3},
      {"!EXCLUDE 2", [&] { return d.exclude_value; }, 2},
      {"!KCV", [&] { return d.kcv; }, 1},
      {"!SLN", [&] { return d.sln_style; }, 1},
      {"!SLN 3", [&] { return d.sln_style; }, 3},
      {"!SLNX 2", [&] { return d.sln_style; }, 2},  // further letters: the same qualifier
      {"!sln 2", [&] { return d.sln_style; }, 2},   // lower case: upper-cased first
      {"!sLnX 2", [&] { return d.sln_style; }, 2},
      {"!YHT 2", [&] { return d.yht_style; }, 2},
      {"!TXT", [&] { return d.txt; }, 1},
      {"!TAB 3", [&] { return d.tab_style; }, 3},
      {"!PVS", [&] { return d.pvs_style; }, 1},
      {"!PVS", [&] { return d.pvs_companion; }, -99},
      {"!CSV", [&] { return d.csv; }, 1},
      {"!READ 4", [] { return workin.read_field_count; }, 4},
      {"!MAXIT 20", [&] { return d.max_iterations; }, 20},
      {"!MAXIT", [&] { return d.max_iterations; }, 1},
      {"!FINAL", [] { return b(worklg.final_iteration); }, 1},
      {"!FINAL 2", [] { return b(worklg.tsv_continue); }, 1},
      {"!FINAL 3", [] { return b(worklg.msv_continue); }, 1},
      {"!FINAL 2", [&] { return d.smx; }, 0},  // the raw result is overwritten by !SMX
      {"!IMP 3 !RBG 2", [&] { return d.imputation_count; }, 5},
      {"!IMPUTE", [&] { return d.imputation_count; }, 10},
      {"!RBG", [&] { return d.imputation_count; }, 10},
      {"!IMR", [&] { return d.imr; }, 50},
      {"!WVC", [&] { return d.wvc; }, 3},
      {"!TOL 5 7", [&] { return d.tol_first; }, 5},
      {"!TOL 5 7", [&] { return d.tol_second; }, 7},
      {"!AKA", [&] { return d.aka; }, 1},
      {"!AIP", [&] { return d.aip; }, 20},
      {"!AIP 0", [&] { return d.aip; }, 0},  // -1 only at the closing
      {"!ARL", [&] { return d.arl; }, 0.75},
      {"!ARL 0.5", [&] { return d.arl; }, 0.5},
      {"!YSS 2.5", [&] { return d.yss; }, 2.5},
      {"!AIV", [&] { return d.aiv; }, 1.0},
      {"!AIW 3", [&] { return d.aiw; }, 3},
      {"!SCR", [&] { return d.scr; }, 1},
      {"!SMX 2", [&] { return d.smx; }, 2},
      {"!SMX 2 !SM 4", [&] { return d.sm; }, 4},
      {"!SM", [&] { return d.sm; }, 0},
      {"!SPECIAL", [&] { return d.spe; }, 1},
      {"!CI", [&] { return d.ci; }, 9999},
      {"!CD", [&] { return d.cd; }, 1},
      {"!VR", [&] { return d.vr; }, 1},
      {"!BRIEF 2", [] { return workin.b_value; }, 2},
      {"!SUM", [&] { return d.sum; }, 1},
      {"!SLOW", [&] { return d.slo; }, 1},
      {"!BEND 2", [&] { return d.bend; }, 2},
      {"!BEND", [&] { return d.bend; }, 1},  // bare 9, turned into 1
      {"!TAU 3", [&] { return d.tau; }, 3},
      {"!TAU yield", [&] { return d.tau; }, -3},  // a data field: its column negated
      {"!BETA 4", [&] { return d.tau; }, 4},
      {"!BETA variety", [&] { return d.tau; }, -2},
      {"!TSV", [] { return b(worklg.continue_run && worklg.tsv_continue && !worklg.msv_continue); }, 1},
      {"!MSV", [] { return b(worklg.continue_run && worklg.msv_continue && !worklg.tsv_continue); }, 1},
      {"!CONTINUE", [] { return b(worklg.continue_run && !worklg.tsv_continue && !worklg.msv_continue); }, 1},
      {"!CONTINUE 2", [] { return b(worklg.continue_run && worklg.tsv_continue); }, 1},
      {"!TSV", [&] { return d.den; }, 0},  // the continuation kind is overwritten by !DEN
      {"!DEN 4", [&] { return d.den; }, 4},
      {"!GDE", [&] { return d.gde; }, 1},
      {"!GK", [&] { return d.gk; }, 1},
      {"!GLM", [&] { return d.glm; }, 2},
      {"!KEEP 2", [&] { return d.residual_trait; }, 2},
      {"!ASMV", [&] { return d.residual_trait; }, 1},
      {"!ASUV 3", [&] { return d.residual_trait; }, 3},
      {"!SECTION 1", [&] { return d.section_field; }, 1},
      {"!ROWFAC 2", [&] { return d.row_field; }, 2},
      {"!COLFAC variety", [&] { return d.column_field; }, 2},
      {"!IDL", [&] { return d.idl; }, 4},
      {"!VCC", [&] { return d.vcc; }, 1},
      {"!NOSCRATCH", [&] { return d.nos; }, 1},
      {"!NOSCRATCH 2", [&] { return d.nos; }, 2},
      {"!NOREORDER", [&] { return b(d.reorder); }, 0},
      {"!NOREORDER 0", [&] { return b(d.reorder); }, 1},
      {"!PRINT", [&] { return d.print_setting; }, 1},
      {"!SCORE", [&] { return d.sco; }, 1},
      {"!BLUP", [&] { return d.blu; }, 2},
      {"!NOCHECK", [&] { return d.noc; }, 1},
      {"!KNOTS 2", [&] { return d.knots; }, 50},
      {"!KNOTS", [&] { return d.knots; }, 20},
      {"!KNOTS 7", [&] { return d.knots; }, 7},
      {"!PP", [&] { return d.pp; }, 21},
      {"!PP 5", [&] { return d.pp; }, 5},
      {"!PP 0", [&] { return d.pp; }, 21},
      {"!MVINCLUDE", [&] { return d.missing_value_handling; }, 1},
      {"!MVREMOVE", [&] { return d.missing_value_handling; }, -1},
      {"!MVEXCLUDE", [&] { return d.missing_value_handling; }, -1},
      {"!MVMISSING", [&] { return d.missing_value_handling; }, -2},
      {"!MVREMOVE 0", [&] { return d.missing_value_handling; }, 0},
      {"!SCALE", [&] { return d.sca; }, 1.0},
      {"!SCALE 2.5", [&] { return d.sca; }, 2.5},
      {"!REPORT", [&] { return d.rep; }, 1},
      {"!SORT", [&] { return d.ordering_code; }, -1},
      {"!SORT 2", [&] { return d.ordering_code; }, 2},
      {"!EQO 4", [&] { return d.ordering_code; }, 4},
      {"!NEST", [&] { return d.nes; }, 0},
      {"!NEST 2", [&] { return d.nes; }, 2},
      {"!EM", [&] { return d.em; }, 1},
      {"!EM 3 !PX", [&] { return d.em; }, 2},
      {"!PX 5", [&] { return d.em; }, 5},
      {"!AIL", [&] { return d.ail; }, -1},
      {"!AIS", [&] { return d.ais; }, -1},
      {"!OUTLIER", [&] { return d.out; }, 1},
      {"!OSC", [&] { return d.osc; }, 1},
      {"!FIX", [&] { return d.variance_scale; }, 1},
      {"!VAR 3", [&] { return d.variance_scale; }, 3},
      {"!GAMMA", [&] { return d.variance_scale; }, -1},
      {"!SIGMA", [&] { return d.variance_scale; }, 1},
      {"!X 2 !Y 3 !G 1 !J 2", [&] { return d.plot[1].x * 1000 + d.plot[1].y * 100 + d.plot[1].g * 10 + d.plot[1].j; },
       2312},
      {"!XAXIS 5", [&] { return d.plot[1].x; }, 5},  // any word beginning !X
      {"!X yield", [&] { return d.plot[1].x; }, 3},
      {"!X 2 !J", [&] { return d.plot[1].j; }, 1},  // a plot slot keeps J
      {"!NODISPLAY", [] { return b(worklg.graphics); }, 0},
      {"!DISPLAY 3", [&] { return d.plot_device; }, 3},
      {"!DISPLAY", [&] { return d.plot_device; }, 15},
      {"!SPATIAL", [&] { return b(d.spa); }, 1},
      {"!TWO", [&] { return b(d.two); }, 1},
      {"!VGS", [&] { return d.vgs; }, 6},
      {"!RES", [&] { return d.res; }, 1},
      {"!SPLINE 20000", [&] { return d.resolution[dataline_t::kSplineResolution]; }, 20000},
      {"!DESIGN", [&] { return d.des; }, 1},
      {"!DEV 50", [&] { return d.resolution[dataline_t::kFactorResolution]; }, 50},
      {"!DEV", [&] { return d.resolution[dataline_t::kFactorResolution]; }, 1000},
      {"!FAC", [&] { return d.resolution[dataline_t::kFactorResolution]; }, 10000},
      {"!DEV 50 !FAC 70", [&] { return d.resolution[dataline_t::kFactorResolution]; }, 70},
      {"!POL 30", [&] { return d.resolution[dataline_t::kPolynomialResolution]; }, 30},
      {"!DF 3", [&] { return d.df; }, 3},
      {"!EXT", [&] { return d.ext; }, 1},
      {"!TYP 2 !FA 3", [] { return workin.wald_test_kind; }, 3},
      {"!TYP 4 !FA", [] { return workin.wald_test_kind; }, 4},
      {"!FC 1 !TYP 3", [] { return workin.wald_test_kind; }, 1},
      {"!AOD", [&] { return d.aod; }, 1},
      {"!KAD", [&] { return d.kad; }, 1},
      {"!DDF", [] { return workin.denominator_df; }, 6},
      {"!DDF 1", [] { return workin.denominator_df; }, 1},
      {"!KENWARD", [] { return workin.denominator_df; }, 1},
      {"!STEP", [&] { return d.step_factor; }, 0.1},
      {"!ADJUST 0.5", [&] { return d.adj; }, 0.5},
      {"!ADJUST -3.7", [&] { return d.df; }, -3},  // !DF link: trunc(-3.7)
      {"!DF -2", [&] { return d.adj; }, -2},       // !ADJ link
      {"!HIGH yield 3", [&] { return d.high[1].term * 10 + d.high[1].count; }, 33},
      {"!LAST site 2 plot 1", [&] { return d.high[2].term * 10 + d.high[2].count; }, 41},
      {"!EPS", [] { return facode.graphics_device; }, 22},
      {"!PS", [] { return facode.graphics_device; }, 2},
      {"!BMP", [] { return facode.graphics_device; }, 6},
      {"!PNG", [] { return facode.graphics_device; }, 21},
      {"!WMF", [] { return facode.graphics_device; }, 11},
      {"!HPG", [] { return facode.graphics_device; }, 1},
      {"!HPG 2", [] { return facode.graphics_device; }, 12},
      {"!EPS 5", [] { return facode.graphics_device; }, -1},    // no matching code: unchanged
      {"!PNG !PS", [] { return facode.graphics_device; }, 21},  // the later type of the order wins
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.qualifiers);
    dataline.reset();
    facode.graphics_device = -1;
    worklg.reset();
    worklg.graphics = true;
    workin.b_value = 0;
    workin.read_field_count = 0;
    workin.wald_test_kind = 0;
    workin.denominator_df = 0;
    ws_.map().move_to(250);
    ASSERT_EQ(read(std::string("data.dat ") + c.qualifiers), 0) << failure_.text();
    EXPECT_DOUBLE_EQ(c.setting(), c.expected);
    // Every qualifier was taken: no "!" is left on the line.
    EXPECT_EQ(alpha.jobline.index("!"), 0u) << line_text();
  }
}

TEST_F(DataLineTest, LineWithoutQualifiersSetsTheDefaults) {
  // Settings from an earlier run; the line rewrites all of them.
  dataline_t& d = dataline;
  d.knots = 7;
  d.pp = 3;
  d.ordering_code = 8;
  d.max_iterations = 40;
  d.aip = 5;
  d.plot_device = 4;
  d.csv = 1;
  d.filter_column = 2;
  d.arl = 0.3;
  d.resolution[2] = 5.0;
  d.plot[1] = {1, 2, 3, 4};
  d.high[1] = {3, 4};
  d.rsk_label = "old";
  d.reorder = false;
  d.spa = true;
  workin.denominator_df = 6;
  workin.wald_test_kind = 2;
  ASSERT_EQ(read("data.dat"), 0);

  // The rule values of the ordered list.
  EXPECT_EQ(d.knots, 50);
  EXPECT_EQ(d.pp, 21);
  EXPECT_EQ(d.ordering_code, 3);
  EXPECT_EQ(d.max_iterations, -2);
  EXPECT_EQ(d.aip, 10);
  EXPECT_EQ(d.plot_device, 9);
  EXPECT_EQ(d.pvs_companion, -99);
  EXPECT_EQ(d.own_program, "VURUZERA");
  EXPECT_TRUE(d.reorder);  // !NOR absent gives 0, and 0 means reorder
  EXPECT_EQ(d.rsk_label, "");
  const std::array<double, 6> resolutions{0.0, 100.0, 10000.0, 10000.0, 10000.0, 10000.0};
  EXPECT_EQ(d.resolution, resolutions);
  // Everything else 0.
  EXPECT_EQ(d.csv, 0);
  EXPECT_EQ(d.filter_column, 0);
  EXPECT_EQ(d.arl, 0.0);
  EXPECT_EQ(d.sca, 0.0);
  EXPECT_EQ(d.step_factor, 0.0);
  EXPECT_EQ(d.plot[1].x + d.plot[1].y + d.plot[1].g + d.plot[1].j, 0);
  EXPECT_EQ(d.high[1].term, 0);
  EXPECT_FALSE(d.spa);
  EXPECT_EQ(d.imputation_count, 0);
  EXPECT_EQ(d.bend, 0);
  EXPECT_EQ(d.missing_value_handling, 0);
  EXPECT_EQ(workin.denominator_df, 0);
  EXPECT_EQ(workin.wald_test_kind, 0);
  EXPECT_EQ(d.merge_marker, 0);
  EXPECT_EQ(d.hold_list_position, 0);
  // The !GIN reservation: 22 words at the next free word, its third word
  // recorded.
  EXPECT_EQ(d.gin_position, 252);
  EXPECT_EQ(ws_.map().next_free(), 272);
  // No " QUALIFIERS: " line, nothing at all in the report.
  EXPECT_TRUE(report_lines().empty());
}

TEST_F(DataLineTest, ConditionalSettingsKeepTheirValues) {
  // Written only under a condition: the brief level while 0, the !TAU
  // word for a non-zero result, the !SPE word for a result of 1, the
  // graphics flag only switched off, the hardcopy code on a matching code,
  // continuation only switched off by !CON 0; option-letter flags stay.
  dataline.tau = 5;
  dataline.spe = 1;
  workin.b_value = 1;
  worklg.graphics = true;
  worklg.test = true;
  worklg.continue_run = true;
  worklg.final_iteration = true;
  facode.graphics_device = 21;
  ASSERT_EQ(read("data.dat !BRIEF 3 !SPECIAL 2"), 0);
  EXPECT_EQ(dataline.tau, 5);
  EXPECT_EQ(dataline.spe, 1);
  EXPECT_EQ(workin.b_value, 1);
  EXPECT_TRUE(worklg.graphics);
  EXPECT_TRUE(worklg.test);
  EXPECT_TRUE(worklg.continue_run);
  EXPECT_TRUE(worklg.final_iteration);
  EXPECT_EQ(facode.graphics_device, 21);

  // !CON written with the number 0 turns off continuation asked for by an
  // option letter.
  ASSERT_EQ(read("data.dat !CONTINUE 0"), 0);
  EXPECT_FALSE(worklg.continue_run);
}

TEST_F(DataLineTest, QualifierLineInTheReport) {
  ASSERT_EQ(read("data.dat !csv !Sln 2 file.txt"), 0);
  const auto lines = report_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], " QUALIFIERS: !CSV !SLN 2 file.txt");  // letters after "!" upper-cased
  EXPECT_EQ(dataline.csv, 1);
  EXPECT_EQ(dataline.sln_style, 2);
  // Characters 9 to 21 blank; other text keeps its case.
  EXPECT_EQ(line_text(), "data.dat" + std::string(13, ' ') + "file.txt");
}

TEST_F(DataLineTest, BriefLevelSuppressesTheQualifierLine) {
  workin.b_value = 1;
  ASSERT_EQ(read("data.dat !CSV"), 0);
  EXPECT_TRUE(report_lines().empty());
}

// ---------------------------------------------------------------- texts

TEST_F(DataLineTest, SelectAndExcludeLabels) {
  ASSERT_EQ(read("data.dat !FILTER site !SELECT 'green'"), 0);
  EXPECT_EQ(dataline.filter_column, 1);
  EXPECT_EQ(dataline.select_value, 0);
  EXPECT_EQ(dataline.select_label, "green");
  EXPECT_EQ(dataline.select_label_length, 5);

  ASSERT_EQ(read("data.dat !FILTER 1 !EXCLUDE \"red\""), 0);
  EXPECT_EQ(dataline.select_label, "red");
  EXPECT_EQ(dataline.select_label_length, 3);

  ASSERT_EQ(read("data.dat !FILTER 1 !SELECT 2"), 0);  // no text: no label
  EXPECT_EQ(dataline.select_label, "");
  EXPECT_EQ(dataline.select_label_length, 0);
}

TEST_F(DataLineTest, RiskLabel) {
  struct Case {
    const char* line;
    int32_t value;
    const char* label;
    const char* left;
  };
  const Case cases[] = {
      {"data.dat !RSK", 0, " Ecode ", "data.dat"},  // bare: the bare value, the default label
      {"data.dat !RSK 3 !CSV", 3, " Ecode ", "data.dat"},
      {"data.dat !RSK 3 Risk", 3, "Risk", "data.dat"},  // an unquoted text to the next blank
      {"data.dat !RSK 4 'high risk' !CSV", 4, "high risk", "data.dat"},
      // Longer than 24 characters: cut to 24.
      {"data.dat !RSK 2 \"abcdefghijklmnopqrstuvwxyz\"", 2, "abcdefghijklmnopqrstuvwx", "data.dat"},
      // No closing quote but a later "!": the text runs to it.
      {"data.dat !RSK 2 'open text !CSV", 2, "open text ", "data.dat"},
      // No closing quote and no later "!": 20 characters.
      {"data.dat !RSK 2 'abcdefghijklmnopqrstuvwxyz", 2, "abcdefghijklmnopqrst", "data.dat@uvwxyz"},
      {"data.dat !RSKX -5", -5, " Ecode ", "data.dat"},
      {"data.dat !RSK plot", 4, " Ecode ", "data.dat"},  // a data field gives its column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(read(c.line), 0);
    EXPECT_EQ(dataline.rsk, c.value);
    EXPECT_EQ(dataline.rsk_label, c.label);
    // "@" stands for the 29 blanks from character 9 to the quote's 20th
    // character (17 + 20 = 37).
    std::string left = c.left;
    if (const auto at = left.find('@'); at != std::string::npos) left.replace(at, 1, std::string(29, ' '));
    EXPECT_EQ(line_text(), left);
  }
}

TEST_F(DataLineTest, FileNameQualifiers) {
  alpha.jobname = "trial.os";
  ASSERT_EQ(read("data.dat !OWN myprog !PIN !FOLDER /data/trial"), 0);
  EXPECT_EQ(dataline.own_program, "myprog");
  EXPECT_EQ(alpha.pinfile, "trial.os");  // !PIN alone: the job name
  EXPECT_EQ(alpha.data_folder, "/data/trial/");
  EXPECT_EQ(line_text(), "data.dat");

  ASSERT_EQ(read("data.dat !PIN 'other run.pin' !FOLDER sub/"), 0);
  EXPECT_EQ(alpha.pinfile, "other run.pin");
  EXPECT_EQ(alpha.data_folder, "sub/");         // already ends in "/"
  EXPECT_EQ(dataline.own_program, "VURUZERA");  // set again on every call
}

TEST_F(DataLineTest, FolderWithoutNameStaysBlank) {
  // A folder made "/" would send every data file to the root folder.
  ASSERT_EQ(read("data.dat !FOLDER"), 0);
  EXPECT_TRUE(alpha.data_folder.blank());
}

TEST_F(DataLineTest, ContinuationFileNames) {
  // A named file continues as the bare qualifier does.
  ASSERT_EQ(read("data.dat !TSV 'run1.tsv'"), 0);
  EXPECT_EQ(workch.continuation_name, "run1.tsv");
  EXPECT_TRUE(worklg.continue_run);
  EXPECT_TRUE(worklg.tsv_continue);
  ASSERT_EQ(read("data.dat !MSV run2.msv"), 0);
  EXPECT_EQ(workch.continuation_name, "run2.msv");
  EXPECT_TRUE(worklg.msv_continue);
  // Longer than the 24 characters the qualifier reader keeps of a text.
  ASSERT_EQ(read("data.dat !CONTINUE 'previous_runs/trial_2019_final.rsv'"), 0);
  EXPECT_EQ(workch.continuation_name, "previous_runs/trial_2019_final.rsv");
  EXPECT_TRUE(worklg.continue_run);
}

// ---------------------------------------------------------------- lists

TEST_F(DataLineTest, HoldList) {
  // After the !GIN reservation the next free word is 272: the list starts
  // at the 4-byte integer 2 x 272 - 1 = 543.
  ASSERT_EQ(read("data.dat !HOLD 3 5:9 12"), 0);
  EXPECT_EQ(dataline.hold_list_position, 543);
  EXPECT_EQ(dataline.hold_list_count, 4);
  EXPECT_EQ(ws_.ix(543), 3);
  EXPECT_EQ(ws_.ix(544), 5);
  EXPECT_EQ(ws_.ix(545), -9);
  EXPECT_EQ(ws_.ix(546), 12);
  EXPECT_EQ(ws_.map().next_free(), 272 + 4 / 2 + 1);

  // Fewer than two values: the default list 1, -5000 (parameters 1 to 5000).
  ws_.map().move_to(250);
  ASSERT_EQ(read("data.dat !HOLD 7"), 0);
  EXPECT_EQ(dataline.hold_list_count, 2);
  EXPECT_EQ(ws_.ix(543), 1);
  EXPECT_EQ(ws_.ix(544), -5000);
  EXPECT_EQ(ws_.map().next_free(), 272 + 2);
}

TEST_F(DataLineTest, HighList) {
  ASSERT_EQ(read("data.dat !HIGH site 2 variety 5 plot 1"), 0);
  EXPECT_EQ(dataline.high[1].term, 1);
  EXPECT_EQ(dataline.high[1].count, 2);
  EXPECT_EQ(dataline.high[2].term, 2);
  EXPECT_EQ(dataline.high[2].count, 5);
  EXPECT_EQ(dataline.high[3].term, 4);
  EXPECT_EQ(dataline.high[3].count, 1);

  // Names joined by "." make a combined column: 4 + 1 = column 5 of size
  // 3 x 10 = 30.
  ASSERT_EQ(read("data.dat !LAST site.variety 4 !CSV"), 0);
  EXPECT_EQ(dataline.high[1].term, 5);
  EXPECT_EQ(dataline.high[1].count, 4);
  EXPECT_EQ(facode.columns.row(5).size(), 30);
  EXPECT_EQ(dataline.csv, 1);

  // A second list, a name that is not a term, and a list followed by
  // something that is neither a term nor a qualifier fail.
  for (const char* line :
       {"data.dat !HIGH site 2 !LAST plot 1", "data.dat !HIGH nosuch 2", "data.dat !HIGH site 2 7"}) {
    SCOPED_TRACE(line);
    facode.columns.set_count(4);
    EXPECT_EQ(read(line), 1);
    EXPECT_FALSE(failure_.text().empty());
  }
}

// ---------------------------------------------------------------- merge

TEST_F(DataLineTest, MergeFile) {
  const std::string merge = folder_.write("extra.dat", {"heading one", "heading two", "1 2 3"});
  ASSERT_EQ(read("data.dat !MERGE 4 " + merge + " !SKIP 2 !MATCH 1 5 !CSV"), 0);
  EXPECT_EQ(dataline.merge_position, 4);
  EXPECT_EQ(dataline.merge_file, merge);
  EXPECT_EQ(dataline.merge_marker, -13);
  EXPECT_EQ(dataline.match_first, 1);
  EXPECT_EQ(dataline.match_last, 5);
  EXPECT_EQ(dataline.skip_lines, 0);  // the !SKIP went to the merge file
  EXPECT_EQ(dataline.csv, 1);
  // Two lines were skipped: the next line of channel 13 is the first record.
  std::string next;
  ASSERT_EQ(fio::read_line(13, next), 0);
  EXPECT_EQ(next, "1 2 3");
  // The merge text stays on the line without its "!".
  EXPECT_EQ(line_text(), "data.dat  MERGE 4 " + merge);
}

TEST_F(DataLineTest, MergeFailures) {
  const std::string merge = folder_.write("extra.dat", {"only line"});
  const std::string cases[] = {
      "data.dat !MERGE 1 " + merge,               // a position below 2
      "data.dat !MERGE " + merge,                 // no position
      "data.dat !MERGE 9 " + merge,               // beyond the record of 6 fields
      "data.dat !MERGE 3",                        // no file name
      "data.dat !MERGE 3 ''",                     // an empty quoted name
      "data.dat !MERGE 3 nosuchfile.dat",         // cannot be opened
      "data.dat !MERGE 3 " + merge + " !SKIP 2",  // fewer lines than skipped
  };
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    auto report = std::make_unique<ChannelCapture>(channel::kReport);
    EXPECT_EQ(read(line), 1);
    const auto lines = report->lines();
    EXPECT_TRUE(has_line(lines, "Syntax is !MERGE  pos  filename   !SKIP r  [!MATCH  a b]"));
    EXPECT_TRUE(mentions(lines, " Error: Failed to parse: !MERGE"));
    EXPECT_EQ(failure_.text().substr(0, 24), " Error: Failed to parse:");
    EXPECT_FALSE(fio::is_open(13));
  }
}

// ---------------------------------------------------------------- aidlqual

TEST_F(DataLineTest, ReadsTheQualifierLinesAndAdjustsAtTheModelLine) {
  unsetenv("OSTREL_QUAL");
  follow_with({"!CSV", "yield ~ mu"});
  load_line("data.dat !IMP 3 !SORT 5");
  const Status stage = aidlqual(options_, ws_, kThousandMegabytes);
  ASSERT_TRUE(stage.ok()) << stage.text();
  EXPECT_EQ(line_text(), "yield ~ mu");     // the model line is left for the driver
  EXPECT_EQ(dataline.csv, 1);               // from the qualifier line
  EXPECT_EQ(dataline.imputation_count, 3);  // from the data-file line
  EXPECT_EQ(dataline.max_iterations, 33);   // closing: 11 x 3
  EXPECT_EQ(dataline.ordering_code, 3);     // closing: 5 without the test flag
}

TEST_F(DataLineTest, FailureOnTheDataFileLineReadsNoFurtherLine) {
  unsetenv("OSTREL_QUAL");
  follow_with({"!CSV", "yield ~ mu"});
  load_line("data.dat !FILTER 40");
  const Status stage = aidlqual(options_, ws_, kThousandMegabytes);
  EXPECT_TRUE(stage.failed());
  EXPECT_EQ(stage.text(), "!FILTER field 40 is outside the data record (0..6)");
  EXPECT_EQ(dataline.csv, 0);
  int32_t channel = channel::kJob;
  ASSERT_EQ(gtline(options_.reader, channel), 0);
  EXPECT_EQ(line_text(), "!CSV");
}

// ---------------------------------------------------------------- closing

TEST_F(DataLineTest, ClosingAdjustments) {
  struct Case {
    const char* qualifiers;
    bool test_flag;
    int32_t ordering_code;
    int32_t max_iterations;
    int32_t aip;
  };
  const Case cases[] = {
      {"!SORT 5", false, 3, -2, 10},  // 5 and more only under the test flag
      {"!SORT 5", true, 5, -2, 10},         {"!SORT 4", false, 4, -2, 10},
      {"!IMP 3", false, 3, 33, 10},  // 11 iterations per imputation
      {"!IMP 3 !MAXIT 5", false, 3, 5, 10}, {"!AIP 0", false, 3, -2, -1},
      {"!AIP 2", false, 3, -2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifiers);
    worklg.test = c.test_flag;
    ws_.map().move_to(250);
    ASSERT_EQ(read(std::string("data.dat ") + c.qualifiers), 0);
    closing_adjustments(options_);
    EXPECT_EQ(dataline.ordering_code, c.ordering_code);
    EXPECT_EQ(dataline.max_iterations, c.max_iterations);
    EXPECT_EQ(dataline.aip, c.aip);
  }
}

TEST_F(DataLineTest, OrderingNoticeUnderTheTestFlag) {
  worklg.test = true;
  worklg.debug = true;
  ASSERT_EQ(read("data.dat !EQO 6"), 0);
  closing_adjustments(options_);
  const auto report = report_lines();
  EXPECT_TRUE(has_line(report, " Notice: Testing MetisNode ordering algorithm"));
  EXPECT_TRUE(has_line(report, "Specify  !SORT 1  to revert to old algorithm"));
  const auto screen = screen_lines();
  EXPECT_TRUE(has_line(screen, " Notice: Testing MetisNode ordering algorithm"));
  EXPECT_TRUE(mentions(screen, " Equation ordering !EQO "));
}

TEST_F(DataLineTest, BendWarningOnlyForTheBareQualifier) {
  ASSERT_EQ(read("data.dat !BEND"), 0);
  EXPECT_EQ(dataline.bend, 1);
  EXPECT_TRUE(mentions(report_lines(), " Warning: The !BEND qualifier controls the strategy used when"));

  report_.reset();
  report_ = std::make_unique<ChannelCapture>(channel::kReport);
  ASSERT_EQ(read("data.dat !BEND 2"), 0);
  EXPECT_EQ(dataline.bend, 2);
  EXPECT_FALSE(mentions(report_lines(), "!BEND qualifier"));
}

TEST_F(DataLineTest, SplineResolution) {
  ASSERT_EQ(read("data.dat !SPLINE 20000"), 0);
  EXPECT_EQ(dataline.resolution[dataline_t::kSplineResolution], 20000.0);
  auto report = report_lines();
  EXPECT_TRUE(has_line(report, " Warning: The !SPLINE qualifier was redefined in 2001."));
  EXPECT_TRUE(has_line(report, " Notice: The SPLINE resolution reset to RANGE/20000"));

  // Below 10000 on the data-file line the run fails.
  report_.reset();
  report_ = std::make_unique<ChannelCapture>(channel::kReport);
  EXPECT_EQ(read("data.dat !SPLINE 50"), 1);
  EXPECT_TRUE(has_line(report_lines(), "Use !KNOTS to specify the general maximum number of knot points"));
  EXPECT_FALSE(failure_.text().empty());
}

TEST_F(DataLineTest, WorkspaceRequest) {
  facode.workspace_status = -1;
  ASSERT_EQ(read("data.dat !WORKSPACE 2"), 0);  // 2 gigabytes = 2048 megabytes > 1000
  EXPECT_EQ(facode.workspace_status, 2048);

  facode.workspace_status = -1;
  ASSERT_EQ(read("data.dat !MEM 500"), 0);  // 500 megabytes fit
  EXPECT_EQ(facode.workspace_status, -1);

  facode.workspace_status = -2;  // reduced: no request
  ASSERT_EQ(read("data.dat !WORKSPACE 3000"), 0);
  EXPECT_EQ(facode.workspace_status, -2);
}

TEST_F(DataLineTest, JWithoutPlotAddsTheOptionLetterInTheFirstCycleRun) {
  alpha.optfirst20 = "!LN";
  alpha.cyclestring = "1";
  workin.run_counter = 1;
  ASSERT_EQ(read("data.dat !J"), 0);
  EXPECT_EQ(dataline.plot[1].j, 0);
  EXPECT_EQ(alpha.optfirst20, "!LNJ");

  alpha.optfirst20 = "!LN";
  workin.run_counter = 2;  // a later run of the cycle
  ASSERT_EQ(read("data.dat !J"), 0);
  EXPECT_EQ(alpha.optfirst20, "!LN");
}

// ---------------------------------------------------------------- leftovers

TEST_F(DataLineTest, LeftoverQualifiersAreReported) {
  ASSERT_EQ(read("data.dat !CSV !FOO 3 !BAR"), 0);
  // "!CSV" taken; the first "!" left is that of "!FOO" at character 15.
  const std::string warning = " Warning: Unrecognised qualifier at character    15 !FOO 3 !BAR";
  EXPECT_TRUE(has_line(report_lines(), warning));
  EXPECT_TRUE(has_line(screen_lines(), warning));
  EXPECT_EQ(dataline.csv, 1);
}

TEST_F(DataLineTest, LeftoversStillReachTheScreenWhenBrief) {
  workin.b_value = 1;
  ASSERT_EQ(read("data.dat !FOO"), 0);
  EXPECT_TRUE(report_lines().empty());
  EXPECT_TRUE(has_line(screen_lines(), " Warning: Unrecognised qualifier at character    10 !FOO"));
}

TEST_F(DataLineTest, QualifiersReadOnlyUnderAConditionAreReportedWhenLeft) {
  // !BETA is read only when !TAU gives 0, !KEN only when !DDF gives 0:
  // otherwise they stay on the line and are reported, not dropped.
  ASSERT_EQ(read("data.dat !TAU 2 !BETA 3"), 0);
  EXPECT_EQ(dataline.tau, 2);
  EXPECT_TRUE(mentions(report_lines(), "Unrecognised qualifier at character    17 !BETA 3"));
}

// ---------------------------------------------------------------- ranges

TEST_F(DataLineTest, FieldQualifiersOutsideTheRecordFail) {
  // The record has 6 fields.
  for (const char* line : {"data.dat !FILTER 7", "data.dat !FILTER -1", "data.dat !SECTION 9", "data.dat !ROWFAC 70000",
                           "data.dat !COLFAC 7", "data.dat !READ 7"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(read(line), 1);
    EXPECT_FALSE(failure_.text().empty());
  }
  EXPECT_EQ(read("data.dat !FILTER 7"), 1);
  EXPECT_EQ(failure_.text(), "!FILTER field 7 is outside the data record (0..6)");
  EXPECT_EQ(read("data.dat !FILTER 6 !SECTION 0 !READ 6"), 0);
}

TEST_F(DataLineTest, MatchPairMustLieAroundTheMergePosition) {
  const std::string merge = folder_.write("extra.dat", {"1 2"});
  // The record has 6 fields, the merged ones from position 4.
  const struct {
    const char* match;
    int32_t result;
  } cases[] = {{"1 4", 0}, {"3 6", 0}, {"0 4", 1}, {"4 5", 1}, {"2 3", 1}, {"1 7", 1}, {"0 0", 1}, {"", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.match);
    EXPECT_EQ(read("data.dat !MERGE 4 " + merge + " !MATCH " + c.match), c.result);
    if (fio::is_open(13)) fio::close(13);
  }
  EXPECT_EQ(read("data.dat !MATCH 1 2"), 1);  // a !MATCH without a merge file
  EXPECT_EQ(failure_.text(), "!MATCH 1 2 needs 1 <= a < merge position 0 <= b <= 6");
}

TEST_F(DataLineTest, PlotFieldsOutsideTheRecordAreDropped) {
  ASSERT_EQ(read("data.dat !X 9 !Y 2"), 0);
  EXPECT_EQ(dataline.plot[1].x, 0);
  EXPECT_EQ(dataline.plot[1].y, 2);
  EXPECT_TRUE(
      has_line(report_lines(), " Warning: !X field 9 is outside the data record (0..6); no plot of it is drawn"));
}

TEST_F(DataLineTest, CountsOutOfRange) {
  // 11 x the imputation count must stay a 32-bit iteration limit:
  // 2147483647 / 11 = 195225786.
  EXPECT_EQ(read("data.dat !IMP 195225786"), 0);
  EXPECT_EQ(read("data.dat !IMP 195225787"), 1);
  EXPECT_EQ(failure_.text(), "!IMPUTE count 195225787 is outside 0..195225786");
  EXPECT_EQ(read("data.dat !IMP 2000000000 !RBG 2000000000"), 1);  // the sum overflows no word
  EXPECT_EQ(read("data.dat !IMP -4"), 1);

  // A negative number of prediction points: warned, the default used.
  ASSERT_EQ(read("data.dat !PP -3"), 0);
  EXPECT_EQ(dataline.pp, 21);
  EXPECT_TRUE(mentions(report_lines(), " Warning: !PPOINTS -3 is negative; 21 prediction points used"));
}

TEST_F(DataLineTest, WorkspaceAreasThatDoNotFit) {
  // The !GIN reservation needs 22 words at the next free word.
  ws_.map().move_to(1990);
  EXPECT_EQ(read("data.dat"), 1);
  EXPECT_FALSE(failure_.text().empty());

  // A !HOLD list longer than the workspace left: the list reader fails.
  ws_.map().move_to(1977);  // the list may use words 1999 and 2000
  EXPECT_EQ(read("data.dat !HOLD 1 2 3 4 5"), 1);

  // A !HOLD list that would start beyond the workspace (the reservation
  // ends at word 2000): the run asks for more, (2001 + 1) / 125000 + 1 = 1
  // megabyte, as the areas of the qualifier lines do.
  ws_.map().move_to(1979);
  facode.workspace_status = -1;
  EXPECT_EQ(read("data.dat !HOLD 1 2"), 1);
  EXPECT_EQ(failure_.text(), " Error: Workspace too small for the !HOLD list");
  EXPECT_EQ(facode.workspace_status, 1);
}

}  // namespace
}  // namespace ostrel
