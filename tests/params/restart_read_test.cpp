// Continuation from a restart file: the read of hand-written and written
// restart files into a job, value by value.
//
// The job: parameter 1 the residual variance (its one structure an
// identity of 10 without parameters); the term Trait.Variety with one US
// structure of order 2 (parameters 2-4, packed 11, 21, 22); the term plot
// with one scaled variance (parameter 5).  The expected values are those
// of the file lines (copies), or formulas stated beside them.
#include "params/restart_read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "params/restart_labels.h"
#include "shared/blocks/q7vxer.h"
#include "shared/fio/channels.h"
#include "shared/messages.h"
#include "support/block_start.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Name = FixedText<kColumnNameLength>;
using V = std::vector<double>;

constexpr int kReport = 41;
constexpr int kScreen = 42;

struct Model {
  V gamma{0, 1.0, 0.1, 0.0, 0.1, 0.1};
  std::vector<int32_t> constraints{0, 1, 1, 3, 1, 1};
  std::vector<int32_t> types{0, 1, 1, 1, 1, 2};
  std::vector<int32_t> groups{0, 0, 0, 0, 0, 0};
  V scales{0, 0, 0, 0, 0, 0};
  std::vector<int32_t> sections{0, 10, 1, 1};
  std::vector<int32_t> words = std::vector<int32_t>(2 * StructureRecord::kLength, 0);
  int32_t structure_count = 2;
  std::vector<int32_t> terms{0, 1, 2, 3};
  std::vector<int32_t> codes{0, 0, 10002, 5};
  std::vector<Name> names{Name(""), Name("mu"), Name("Trait.Variety"), Name("plot")};
  std::vector<int32_t> column_sizes{0, 1, 2, 40};
  V saved = V(81, 0.0);

  Model() {
    StructureTable t = table();
    const int32_t w[2][4] = {{10, 0, 0, 0}, {2, 3, form_class::kUs, 2}};
    for (int32_t s = 1; s <= 2; ++s) {
      StructureRecord r = t.record(s);
      r.dimension() = w[s - 1][0];
      r.parameter_count() = w[s - 1][1];
      r.form_class() = w[s - 1][2];
      r.first_parameter() = w[s - 1][3];
    }
  }
  StructureTable table() { return StructureTable(words, structure_count); }

  RestartContent content(int32_t saved_length = 0) {
    return RestartContent{.equation_count = 50,
                          .parameter_count = 5,
                          .gamma = gamma,
                          .constraint_codes = constraints,
                          .type_codes = types,
                          .ties = {groups, scales},
                          .section_count = 1,
                          .structures_per_section = 1,
                          .section_records = sections,
                          .structures = table(),
                          .model_term_count = 3,
                          .model_terms = terms,
                          .variance_codes = codes,
                          .field_names = names,
                          .column_count = 3,
                          .column_sizes = column_sizes,
                          .top_area_length = 0,
                          .saved_length = saved_length,
                          .saved_block = saved};
  }

  RestartJob job() {
    RestartJob j(table());
    j.equation_count = 50;
    j.parameter_count = 5;
    j.gamma = gamma;
    j.constraint_codes = constraints;
    j.ties = {groups, scales};
    j.section_count = 1;
    j.structures_per_section = 1;
    j.section_records = sections;
    j.model_term_count = 3;
    j.model_terms = terms;
    j.variance_codes = codes;
    j.field_names = names;
    j.first_random_term = 2;
    j.column_count = 3;
    j.column_sizes = column_sizes;
    j.saved_block = saved;
    j.step_factor = 0.25;
    j.restart_name = "job.rsv";
    j.report_channel = kReport;
    j.screen_channel = kScreen;
    j.screen_or_log_channel = kScreen;
    return j;
  }
};

// The head of a hand-written file of this job's sizes.
std::string head(const std::string& sizes = " 50 5 0 0") { return sizes + "\n# comment\n   1.0   2.0\n"; }
const std::string kResidual =
    "RSTRUCTURE               1    1    3\n"
    " VARIANCE                1    1    0\n"
    "   1, V, P,    2.5000000       0   0\n"
    " STRUCTURE              10    0    0\n";

class RestartRead : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    q7vcormsg("", 0);
    start_ = fs::current_path();
    folder_ = fs::temp_directory_path() / ("ostrel_rsvread_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::current_path(folder_);
    open(kReport, "report.txt");
    open(kScreen, "screen.txt");
  }
  void TearDown() override {
    for (int unit : {kRestartFileChannel, kCompanionFileChannel, kReport, kScreen}) fio::close(unit);
    fs::current_path(start_);
    fs::remove_all(folder_);
  }
  static void open(int unit, const std::string& name, fio::Form form = fio::Form::Formatted) {
    fio::OpenSpec spec;
    spec.name = name;
    spec.form = form;
    ASSERT_EQ(fio::open(unit, spec), fio::kIoOk);
  }
  // Writes `text` as the restart file and opens both channels on the files.
  void restart_file(const std::string& text) {
    std::ofstream("job.rsv") << text;
    open(kRestartFileChannel, "job.rsv");
    open(kCompanionFileChannel, "job.veo", fio::Form::Unformatted);
  }
  std::string report() {
    fio::close(kReport);
    std::stringstream s;
    s << std::ifstream("report.txt").rdbuf();
    return s.str();
  }
  static std::vector<std::string> held() {
    std::vector<std::string> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[i] != 0) out.push_back(std::string(q7vxer.text[i].trimmed()));
    return out;
  }
  static bool held_has(const std::string& part) {
    for (const std::string& h : held())
      if (h.find(part) != std::string::npos) return true;
    return false;
  }

  fs::path start_, folder_;
};

TEST_F(RestartRead, AWrittenFileReadBackIntoTheSameJobRestoresEveryValue) {
  Model m;
  m.gamma = {0, 2.5, 1.25, -0.375, 0.75, 0.625};
  m.groups[4] = 2;  // parameter 4 in the group of parameter 2, scale 0.5
  m.scales[4] = 0.5;
  open(kRestartFileChannel, "job.rsv");
  open(kCompanionFileChannel, "job.veo", fio::Form::Unformatted);
  ASSERT_EQ(aidcon_write(m.content()), 0);
  open(kCompanionFileChannel, "job.veo", fio::Form::Unformatted);  // the write closed it
  fio::rewind(kRestartFileChannel);

  Model fresh;
  RestartJob job = fresh.job();
  ASSERT_EQ(aidcon_read(job), 0);
  EXPECT_EQ(fresh.gamma, m.gamma);
  EXPECT_EQ(fresh.groups[4], 2);
  EXPECT_EQ(fresh.scales[4], 0.5);
  // The companion file matched (an empty saved block) and the channel is
  // closed; the single-parameter term plot keeps the step factor.
  EXPECT_FALSE(fio::is_open(kCompanionFileChannel));
  EXPECT_EQ(job.saved_length, 0);
  EXPECT_EQ(job.step_factor, 0.25);
  const std::string r = report();
  EXPECT_NE(r.find(" Notice: ReStartValues taken from job.rsv"), std::string::npos) << r;
}

TEST_F(RestartRead, AnUnchangedStructuredModelTakesTheSquareRootOfTheStepFactor) {
  // The file names the term with its wrapper; plot is not in the file.
  restart_file(head() + kResidual +
               "us(Trait).Variety                     1    0\n"
               " STRUCTURE               2    3    9\n"
               "   2, V, P,    1.5000000       0   0\n"
               "   3, V, P,   0.50000000       0   0\n"
               "   4, V, P,    2.0000000       0   0\n");
  Model m;
  RestartJob job = m.job();
  ASSERT_EQ(aidcon_read(job), 0);
  EXPECT_EQ(m.gamma, (V{0, 2.5, 1.5, 0.5, 2.0, 0.1}));
  EXPECT_DOUBLE_EQ(job.step_factor, 0.5);  // sqrt(0.25)
}

TEST_F(RestartRead, FixedParametersKeepTheirValuesEverywhere) {
  restart_file(head() + kResidual +
               "Trait.Variety                         1    0\n"
               " STRUCTURE               2    3    9\n"
               "   2, V, P,    1.5000000       0   0\n"
               "   3, V, F,   0.50000000       0   0\n"
               "   4, V, P,    2.0000000       0   0\n"
               "plot                                  1    1\n"
               "   5, G, F,    3.0000000       0   0\n");
  Model m;
  for (int k : {1, 3, 5}) m.constraints[k] = constraint_code::kFixed;
  RestartJob job = m.job();
  ASSERT_EQ(aidcon_read(job), 0);
  EXPECT_EQ(m.gamma, (V{0, 1.0, 1.5, 0.0, 2.0, 0.1}));
  EXPECT_TRUE(held_has("Fixed variance parameters NOT updated from .rsv file"));
}

TEST_F(RestartRead, ConstraintDifferencesAndGroupNumbersOfTheFile) {
  // Parameter 2 is P in the job and Z in the file: two notes, code kept.
  // Parameter 3 names group 2 (moved by no shift); parameter 4 names
  // group 99, which is no parameter of the job: refused.
  restart_file(head() + kResidual +
               "Trait.Variety                         1    0\n"
               " STRUCTURE               2    3    9\n"
               "   2, V, Z,    1.5000000       0   0\n"
               "   3, V, P,   0.50000000       2 0.333333    \n"
               "   4, V, U,    2.0000000      99 0.500000    \n");
  Model m;
  RestartJob job = m.job();
  ASSERT_EQ(aidcon_read(job), 0);
  EXPECT_TRUE(held_has("Parameter constraint difference in .rsv file: P ==> Z"));
  EXPECT_TRUE(held_has("Use .msv/.tsv to reset parameter constraints."));
  EXPECT_EQ(m.constraints[2], 1);
  EXPECT_EQ(m.groups[3], 2);
  EXPECT_DOUBLE_EQ(m.scales[3], 0.333333);
  EXPECT_EQ(m.groups[4], 0);
  EXPECT_TRUE(held_has("Group number 99 of parameter 4 in .rsv file refused: no such parameter"));
  EXPECT_EQ(m.gamma[4], 2.0);
}

TEST_F(RestartRead, OtherResidualCountsTakeTheTermsAndSaySo) {
  restart_file(head() +
               "RSTRUCTURE               2    1    3\n"
               " VARIANCE                1    1    0\n"
               "   1, V, P,    2.5000000       0   0\n"
               " STRUCTURE               5    0    0\n"
               " VARIANCE                2    1    0\n"
               "   2, V, P,    3.5000000       0   0\n"
               " STRUCTURE               5    0    0\n"
               "dropped.term                          1    0\n"
               " STRUCTURE               2    1    0\n"
               "   3, V, P,    9.0000000       0   0\n"
               "plot                                  1    1\n"
               "   5, G, P,    3.0000000       0   0\n");
  Model m;
  RestartJob job = m.job();
  ASSERT_EQ(aidcon_read(job), 0);
  // The residual variance keeps its value; the term after the dropped one
  // is read normally.
  EXPECT_EQ(m.gamma, (V{0, 1.0, 0.1, 0.0, 0.1, 3.0}));
  EXPECT_TRUE(held_has("The .rsv file has 2 residual sections of 1 structures"));
  EXPECT_TRUE(held_has("No residual variances or structures were taken from the .rsv file"));
}

TEST_F(RestartRead, AStructureOfAnotherFormGetsDerivedValues) {
  // DIAG(1, 4) in the file, US now: diagonal u, off-diagonal
  // sqrt(u1 u2) (2 - 1) / 2 = 1.
  restart_file(head() + kResidual +
               "Trait.Variety                         1    0\n"
               " STRUCTURE               2    2    8\n"
               "   2, V, P,    1.0000000       0   0\n"
               "   3, V, P,    4.0000000       0   0\n");
  Model m;
  m.constraints[4] = constraint_code::kFixed;  // a fixed element keeps its value
  RestartJob job = m.job();
  ASSERT_EQ(aidcon_read(job), 0);
  EXPECT_EQ(m.gamma, (V{0, 2.5, 1.0, 1.0, 0.1, 0.1}));
}

TEST_F(RestartRead, FailuresAndOlderFiles) {
  struct Case {
    const char* what;
    std::string file;
    int32_t result;
    std::string report;  // a line the report holds ("" none)
  };
  const Case cases[] = {
      {"no size line", "# only a comment\n", 1, " Notice: Failed to read .rsv file  90 0"},
      {"no residual heading", head(), 1, " Notice: Failed to read .rsv file  90 0"},
      {"older version", head() + "RSTRUCTURE\n", 0, " Notice: The .rsv file is from an older version of Ostrel"},
      {"bad section line", head() + "RSTRUCTURE               1    1    3\n VARIANCE 1 1 0\n   1, V\n", 1,
       " Notice: Failed to read .rsv file VARIANCE 92 0"},
      {"bad term structure",
       head() + kResidual + "Trait.Variety                         1    0\n STRUCTURE 2 3 9\n   2, V, P, 1.5 0 0\n", 1,
       " Notice: Failed to read .rsv file STRUCTURE 99 0"},
      // A heading announcing more values than any block can hold is refused.
      {"huge block", head() + kResidual + "Trait.Variety                         1    0\n STRUCTURE 2 900000000 9\n", 1,
       " Notice: Failed to read .rsv file STRUCTURE 99 0"},
      {"bad term line", head() + kResidual + "Trait.Variety                         x    0\n", 1,
       " Notice: Failed to read .rsv file Trait.Variety 98 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart_file(c.file);
    open(kReport, "report.txt");
    Model m;
    RestartJob job = m.job();
    EXPECT_EQ(aidcon_read(job), c.result);
    const std::string r = report();
    EXPECT_NE(r.find(c.report), std::string::npos) << r;
    // Nothing of the term is taken in any of them.
    EXPECT_EQ(m.gamma[2], 0.1);
  }
}

// A file that fails to read after some of its values were placed gives
// none of them: values, group numbers, scales and the step factor are as
// before the read, and the report says the file is not used.  The same
// file with the failing value readable places them (so the first case
// shows a read that took values and gave them back).
TEST_F(RestartRead, AFileThatFailsToReadGivesNoneOfItsValues) {
  const auto file = [](const std::string& plot_value) {
    return head() + kResidual +
           "Trait.Variety                         1    0\n STRUCTURE 2 3 9\n"
           "   2, V, P, 1.5 3 0.5\n   3, C, U, 0.2 0 0\n   4, V, P, 1.2 0 0\n"
           "plot                                  1    1\n   5, G, P, " +
           plot_value + " 0 0\n";
  };
  {
    SCOPED_TRACE("readable");
    restart_file(file("0.3"));
    Model m;
    RestartJob job = m.job();
    ASSERT_EQ(aidcon_read(job), 0);
    EXPECT_EQ(m.gamma, (V{0, 2.5, 1.5, 0.2, 1.2, 0.3}));
    EXPECT_EQ(m.groups[2], 3);
    EXPECT_EQ(m.scales[2], 0.5);
  }
  {
    SCOPED_TRACE("a word where the last value stands");
    restart_file(file("abc"));
    open(kReport, "report.txt");
    Model m;
    const Model before;
    RestartJob job = m.job();
    EXPECT_EQ(aidcon_read(job), 1);
    EXPECT_EQ(m.gamma, before.gamma);
    EXPECT_EQ(m.groups, before.groups);
    EXPECT_EQ(m.scales, before.scales);
    EXPECT_EQ(job.step_factor, 0.25);
    EXPECT_EQ(job.saved_length, 0);
    const std::string r = report();
    EXPECT_NE(r.find(" Notice: Failed to read .rsv file plot 98 0\n" + std::string(kUnusedFileNotice) + "\n"),
              std::string::npos)
        << r;
  }
}

TEST_F(RestartRead, CompanionBlockIsTakenWholeOrNotAtAll) {
  Model m;
  for (std::size_t i = 1; i < m.saved.size(); ++i) m.saved[i] = 0.5 * static_cast<double>(i);
  open(kRestartFileChannel, "job.rsv");
  open(kCompanionFileChannel, "job.veo", fio::Form::Unformatted);
  ASSERT_EQ(aidcon_write(m.content(70)), 0);  // 70 values: records of 64 and 6

  // The same model: the block comes back, B = 70.
  open(kCompanionFileChannel, "job.veo", fio::Form::Unformatted);
  fio::rewind(kRestartFileChannel);
  Model same;
  RestartJob job = same.job();
  ASSERT_EQ(aidcon_read(job), 0);
  EXPECT_EQ(job.saved_length, 70);
  for (int i = 1; i <= 70; ++i) EXPECT_EQ(same.saved[static_cast<std::size_t>(i)], 0.5 * i);
  EXPECT_EQ(same.saved[71], 0.0);

  // A column of another size: refused, B = 0, the channel rewound and open.
  open(kCompanionFileChannel, "job.veo", fio::Form::Unformatted);
  fio::rewind(kRestartFileChannel);
  Model changed;
  changed.column_sizes[3] = 41;
  job = changed.job();
  job.saved_length = 9;
  ASSERT_EQ(aidcon_read(job), 0);
  EXPECT_EQ(job.saved_length, 0);
  EXPECT_TRUE(fio::is_open(kCompanionFileChannel));
  EXPECT_EQ(changed.saved[1], 0.0);

  // A block of 4N values or more is not taken (N = 20, B = 80).
  RestartContent content = m.content(80);
  content.equation_count = 20;
  open(kCompanionFileChannel, "job.veo", fio::Form::Unformatted);
  ASSERT_EQ(aidcon_write(content), 0);
  open(kCompanionFileChannel, "job.veo", fio::Form::Unformatted);
  fio::rewind(kRestartFileChannel);
  Model large;
  RestartJob large_job = large.job();
  large_job.equation_count = 20;
  ASSERT_EQ(aidcon_read(large_job), 0);
  EXPECT_EQ(large_job.saved_length, 0);
  EXPECT_EQ(large.saved[1], 0.0);
}

// Texts in fixed columns: left-aligned (A) and right-aligned (I, G).
std::string left(const std::string& s, std::size_t w) { return s + std::string(w - s.size(), ' '); }
std::string right(const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; }

// The earlier layouts carry the values on the headings: marker 2 reads
// the section and structure headings free-form, marker 1 in fixed columns
// (A18, I8, 2I5, 2X, values in 12 columns); their term lines hold the
// single value after four integer fields (A32, I7, 2I5, 1X, value).
TEST_F(RestartRead, EarlierLayoutsCarryTheValuesOnTheirHeadings) {
  const std::string plot_free =
      left("plot", 32) + right("1", 7) + right("1", 5) + right("0", 5) + " " + right("3.00000", 14);
  const std::string free_form = head() +
                                "RSTRUCTURE               1    1    2\n"
                                " VARIANCE 1 1 0 2.5\n STRUCTURE 10 0 0\n" +
                                left("Trait.Variety", 32) + right("1", 7) + right("0", 5) + right("0", 5) + "\n" +
                                " STRUCTURE 2 3 9 1.5\n 0.5 2.0\n" + plot_free + "\n";
  auto fixed_heading = [](const std::string& label, int a, int b, int c, const std::vector<std::string>& values) {
    std::string line = left(label, 18) + right(std::to_string(a), 8) + right(std::to_string(b), 5) +
                       right(std::to_string(c), 5) + "  ";
    for (const std::string& v : values) line += right(v, 12);
    return line + "\n";
  };
  const std::string fixed =
      head() + "RSTRUCTURE               1    1    1\n" + fixed_heading(" VARIANCE", 1, 1, 0, {"2.5000"}) +
      fixed_heading(" STRUCTURE", 10, 0, 0, {}) + left("Trait.Variety", 32) + right("1", 7) + right("0", 5) +
      right("0", 5) + "\n" + fixed_heading(" STRUCTURE", 2, 3, 9, {"1.5000", "0.50000", "2.0000"}) + left("plot", 32) +
      right("1", 7) + right("1", 5) + right("0", 5) + " " + right("3.0000", 12) + "\n";
  for (const std::string& file : {free_form, fixed}) {
    restart_file(file);
    Model m;
    RestartJob job = m.job();
    ASSERT_EQ(aidcon_read(job), 0) << file;
    EXPECT_EQ(m.gamma, (V{0, 2.5, 1.5, 0.5, 2.0, 3.0})) << file;
  }
}

// Labels of the file against the job's term names.
TEST(RestartLabels, LooseAndExactMatching) {
  int code = 0;
  EXPECT_EQ(std::string(strpstrg("us(Trait)", code).substr(0, 6)), "Trait ");
  EXPECT_EQ(code, 9);
  EXPECT_EQ(std::string(strpstrg("at(site,1)", code).substr(0, 5)), "site ");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::string(strpstrg("xfa(Site,2)", code).substr(0, 5)), "Site ");
  EXPECT_EQ(code, 15);
  const LabelParts parts = parsestrg("us(Trait).ar1(row).col");
  EXPECT_EQ(parts.a.substr(0, 6), "Trait ");
  EXPECT_EQ(parts.b.substr(0, 4), "row ");
  EXPECT_EQ(parts.c.substr(0, 4), "col ");

  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::size_t term;
    bool takes;
  };
  const Case cases[] = {
      {"us(Trait).Variety", {"Trait.Variety"}, 0, true},
      {"Trait.Variety", {"us(Trait).Variety"}, 0, true},
      {"Trait.Variety", {"Trait.Site"}, 0, false},
      // The later term equal to the label claims it from the earlier loose one.
      {"Variety", {"Trait.Variety", "Variety"}, 0, false},
      {"Variety", {"Trait.Variety", "Variety"}, 1, true},
      {"Variety", {"Trait.Variety", "Site"}, 0, true},
      // A job name longer than the 32 characters of a term line matches
      // only loosely.
      {"variety.location.interaction.ter", {"variety.location.interaction.term.name"}, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(term_takes_label(c.label, c.names, c.term), c.takes) << c.label << " / " << c.names[c.term];
}

}  // namespace
}  // namespace ostrel
