// The parameter tables: the written layout of a small job, and the rules
// by which an edited table changes the parameters when it is read back.
#include "params/parameter_tables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/messages.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Name = FixedText<kColumnNameLength>;
using testing_support::ChannelCapture;

constexpr int kScreen = 61;    // the screen channel of the tests
constexpr int kMessages = 62;  // where the deferred messages are printed

Lines file_lines(const fs::path& p) {
  Lines out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void write_lines(const fs::path& p, const Lines& lines) {
  std::ofstream out(p);
  for (const std::string& l : lines) out << l << '\n';
}

bool holds(const Lines& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// A job of nine parameters:
//   1  the residual variance of section 1              (V, P)
//   2  the variance of the model term "Batch"          (G, P)
//   3-5  a 2 x 2 unstructured matrix of Site;Trait     (V P, C U, V held)
//        parameter 5 tied to parameter 3 at the ratio 0.75
//   6-8  a second unstructured matrix fixed at the identity (left out)
//   9  the one parameter of a factor-analytic structure without names,
//      modelled by a VCM line (VC code -9; one row of two columns in the
//      constraint model area behind the link ratios), constraint code 7
//      and no type code yet.
struct TableJob {
  std::vector<double> gamma{0, 2451.25, 1764.05, 0.5, -0.25, 3.0, 1.0, 0.0, 1.0, 12.5};
  std::vector<int32_t> codes{0, 1, 1, 1, 3, 14, 4, 4, 4, 7};
  std::vector<int32_t> types{0, 1, 2, 1, 4, 1, 1, 4, 1, 0};
  std::vector<int32_t> vc{0, 0, 0, 3, 0, 3, 0, 0, 0, -9};
  std::vector<double> ratios{0, 0, 0, 1.0, 0, 0.75, 0, 0, 0, 0, 2001, 0.5, 0.25};
  std::vector<int32_t> sections{0, 10, 1, 0};
  std::vector<int32_t> words = std::vector<int32_t>(3 * StructureRecord::kLength, 0);
  int32_t structure_count = 3;
  std::vector<int32_t> term_columns{0, 1, 2};
  std::vector<int32_t> term_codes{0, 0, 2};
  std::vector<Name> names{Name(""), Name("mu"), Name("Batch"), Name("Site"), Name("Trait")};
  int32_t relationship_flag = 1;

  TableJob() {
    StructureTable table(words, structure_count);
    // dimension, parameters, form class, first parameter, term column, structure column
    const int32_t w[3][6] = {
        {2, 3, form_class::kUs, 3, 3, 4}, {2, 3, form_class::kUs, 6, 3, 4}, {5, 1, form_class::kFa, 9, 0, 0}};
    for (int32_t s = 1; s <= 3; ++s) {
      const StructureRecord r = table.record(s);
      const auto& v = w[s - 1];
      r.dimension() = v[0];
      r.parameter_count() = v[1];
      r.form_class() = v[2];
      r.first_parameter() = v[3];
      r.term_column() = v[4];
      r.structure_column() = v[5];
    }
  }

  ParameterTableArgs args(int32_t mode, const fs::path& base) {
    ParameterTableArgs a(StructureTable(words, structure_count));
    a.mode = mode;
    a.parameter_count = 9;
    a.gamma = gamma;
    a.constraint_codes = codes;
    a.type_codes = types;
    a.section_records = sections;
    a.section_count = 1;
    a.term_columns = term_columns;
    a.term_codes = term_codes;
    a.model_term_count = 2;
    a.field_names = names;
    a.ties = ParameterTies{vc, ratios};
    a.relationship_flag = &relationship_flag;
    a.screen_channel = kScreen;
    a.base_name = base.string();
    a.read_name = base.string() + ".tsv";
    return a;
  }
};

class ParameterTables : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    std::string pattern = (fs::temp_directory_path() / "ostrel-tables-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    base_ = folder_ / "job";
  }
  void TearDown() override {
    fio::close(kParameterTableChannel);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  fs::path folder_;
  fs::path base_;
};

// The parameter lines below were written by gfortran (gfortran
// -ffree-line-length-none) with the same layout, e.g.
//   write(*,'(I4,A,A,A,A1,A,A1,A,G16.8,A,I4,A,F8.4)') 5, ', "', 'Site;Trait_3', '", ', 'V', ', ', 'F', ', ', 3.0d0, ', ', 3, ', ', 0.75d0
//   write(*,'(I4,A,A,A,A1,A,A1,A,G16.8,A,I4,A,2F8.4)') 9, ', "', 'STRUCTURE_3_1', '", ', 'V', ', ', 'b', ', ', 12.5d0, ', ', -9, ', ', 0.5d0, 0.25d0
// Letters by hand: held code 14 is F ((14 mod 10) + 1 = 5th of
// "aPZUFCBb "), code 7 is b; type 0 is raised to 1, V.
const Lines kWrittenTable = {
    "# This .tsv file is a mechanism for resetting initial parameter values",
    "# by changing the values here and rerunning the job with !CONTINUE 2.",
    "# You may not change values in the first 3 fields",
    "#                    or RP fields where RP_GN is negative.",
    "#",
    "# Fields are:",
    "# GN, Term, Type, PSpace, Initial_value, RP_GN, RP_scale.",
    "#",
    "   2, \"Batch\", G, P,    1764.0500    ,    2,    1",
    "   1, \"Variance 1\", V, P,    2451.2500    ,    1,    1",
    "   3, \"Site;Trait_1\", V, P,   0.50000000    ,    3,   1.0000",
    "   4, \"Site;Trait_2\", C, U,  -0.25000000    ,    4,    1",
    "   5, \"Site;Trait_3\", V, F,    3.0000000    ,    3,   0.7500",
    "   9, \"STRUCTURE_3_1\", V, b,    12.500000    ,   -9,   0.5000  0.2500",
    "",
    "# Valid values for Pspace are F, P, U and maybe Z.",
    "#",
    "# RP_GN and RP_scale define simple parameter relationships;",
    "# RP_GN links related parameters by the first GN number;",
    "# RP_scale must be 1.0 for the first parameter in the set and",
    "# otherwise specifies the size relative to the first parameter.",
    "# Multivalue RP_scale parameters may not be altered here.",
    "#",
    "# Notice that this file is overwritten if not being read.",
};
constexpr std::size_t kFirstParameterLine = 8;  // index of GN 2's line in kWrittenTable

TEST_F(ParameterTables, InitialTableHasTheHeaderLinesAndTrailerOfTheJob) {
  TableJob job;
  ParameterTableArgs a = job.args(tsv_mode::kWriteInitial, base_);
  EXPECT_EQ(tsvio(a), tsv_status::kOk);
  EXPECT_EQ(file_lines(base_.string() + ".tsv"), kWrittenTable);
  EXPECT_EQ(job.types[9], 1);  // the raised type code is kept
  EXPECT_FALSE(fs::exists(base_.string() + ".msv"));
}

TEST_F(ParameterTables, LatestTableNamesItsExtensionAndContinuationKind) {
  TableJob job;
  ParameterTableArgs a = job.args(tsv_mode::kWriteLatest, base_);
  EXPECT_EQ(tsvio(a), tsv_status::kOk);
  Lines expected = kWrittenTable;
  expected[0] = "# This .msv file is a mechanism for resetting initial parameter values";
  expected[1] = "# by changing the values here and rerunning the job with !CONTINUE 3.";
  EXPECT_EQ(file_lines(base_.string() + ".msv"), expected);
  // Rewritten after the next iteration: the file holds only the new table.
  job.gamma[2] = 1800.0;
  EXPECT_EQ(tsvio(a), tsv_status::kOk);
  const Lines again = file_lines(base_.string() + ".msv");
  ASSERT_EQ(again.size(), expected.size());
  EXPECT_EQ(again[kFirstParameterLine], "   2, \"Batch\", G, P,    1800.0000    ,    2,    1");
}

// The second structure is left out only while it is the fixed identity.
TEST_F(ParameterTables, SecondUnstructuredMatrixIsListedOnceItIsNotTheFixedIdentity) {
  TableJob job;
  job.gamma[7] = 0.1;
  ParameterTableArgs a = job.args(tsv_mode::kWriteInitial, base_);
  tsvio(a);
  const Lines lines = file_lines(base_.string() + ".tsv");
  EXPECT_EQ(lines.size(), kWrittenTable.size() + 3);
  EXPECT_TRUE(holds(lines, "   7, \"Site;Trait_2\", C, F,"));
}

// ---------------------------------------------------------------------------
// Reading an edited table back.

using Edit = std::function<void(Lines&)>;

// The line of parameter gn in the written table.
std::string& line_of(Lines& lines, int32_t gn) {
  const std::string head = (gn < 10 ? "   " : "  ") + std::to_string(gn) + ",";
  for (std::string& l : lines)
    if (l.starts_with(head)) return l;
  ADD_FAILURE() << "no line for parameter " << gn;
  return lines.front();
}

void replace(std::string& line, const std::string& from, const std::string& to) {
  const std::size_t at = line.find(from);
  ASSERT_NE(at, std::string::npos) << line;
  line.replace(at, from.size(), to);
}

struct ReadCase {
  const char* name;
  Edit edit;
  int32_t status;
  double gamma2;                    // parameter 2 after the read
  int32_t code2;                    // its constraint code
  int32_t code5;                    // parameter 5's constraint code
  std::vector<int32_t> vc;          // VC codes 0..5 after the read ([0] unused)
  double ratio3;                    // link ratio of parameter 3
  int32_t changed_codes;            // count in the notice; -1: no notice (a failed read)
  std::vector<std::string> report;  // texts the report must hold
  std::vector<std::string> held;    // texts of the deferred message list
};

// Expected values by hand from the reading rules.  Two letters of the
// written table differ from their codes on every read: parameter 5's F
// (held code 14) reads as 4, which is counted and taken, so the parameter
// is fixed; parameter 9's b (code 7) reads as 0, which is counted and not
// taken.
std::vector<ReadCase> read_cases() {
  const std::vector<int32_t> kept{0, 0, 0, 3, 0, 3};
  const std::string failed = "  Error: Failed to parse .tsv/.msv file ";
  return {
      {"unchanged", [](Lines&) {}, tsv_status::kOk, 1764.05, 1, 4, kept, 1.0, 2, {}, {}},
      {"value_changed",
       [](Lines& l) { replace(line_of(l, 2), "1764.0500", "1500.25"); },
       tsv_status::kOk,
       1500.25,
       1,
       4,
       kept,
       1.0,
       2,
       {},
       {}},
      // 1764.0500005 - 1764.05 = 5e-7, below the tolerance of 1e-6.
      {"change_below_tolerance",
       [](Lines& l) { replace(line_of(l, 2), "1764.0500", "1764.0500005"); },
       tsv_status::kOk,
       1764.05,
       1,
       4,
       kept,
       1.0,
       2,
       {},
       {}},
      {"p_to_f_fixes",
       [](Lines& l) { replace(line_of(l, 2), "G, P,", "G, F,"); },
       tsv_status::kOk,
       1764.05,
       4,
       4,
       kept,
       1.0,
       3,
       {},
       {}},
      {"letter_a_counted_not_taken",
       [](Lines& l) { replace(line_of(l, 2), "G, P,", "G, a,"); },
       tsv_status::kOk,
       1764.05,
       1,
       4,
       kept,
       1.0,
       3,
       {},
       {}},
      // Parameter 2 joins the group led by parameter 1.
      {"group_formed",
       [](Lines& l) { replace(line_of(l, 2), "   2,    1", "   1,    1"); },
       tsv_status::kOk,
       1764.05,
       1,
       4,
       {0, 1, 1, 3, 0, 3},
       1.0,
       2,
       {},
       {}},
      // Parameter 5 leaves the group of 3, which then has no members.
      {"group_dissolved",
       [](Lines& l) { replace(line_of(l, 5), "   3,   0.7500", "   5,    1"); },
       tsv_status::kOk,
       1764.05,
       1,
       4,
       {0, 0, 0, 0, 0, 0},
       0.0,
       2,
       {},
       {}},
      // Parameter 1 names the later parameter 4 as its leader.
      {"relationship_pointing_forward",
       [](Lines& l) { replace(line_of(l, 1), "   1,    1", "   4,    1"); },
       tsv_status::kOk,
       1764.05,
       1,
       4,
       {0, 4, 0, 3, 4, 3},
       1.0,
       2,
       {" Fault in Gamma Constraint for parameter 1", "Relationships must be defined relative to parameter 4"},
       {"Errors in Gamma Constraints in .tsv/.msv file"}},
      // Parameter 1's line deleted: parameter 3's line comes where 1's is
      // expected; parameter 2's edited value, read before, stays, and
      // parameter 5, not reached, keeps its held code.
      {"deleted_line",
       [](Lines& l) {
         replace(line_of(l, 2), "1764.0500", "1600.5");
         l.erase(std::find(l.begin(), l.end(), line_of(l, 1)));
       },
       tsv_status::kWrongLine,
       1600.5,
       1,
       14,
       kept,
       1.0,
       -1,
       {"TSV/MSV error: Expecting parameter 1 labelled Variance 1",
        " Error: Invalid .tsv/.msv file line: 3, \"Site;Trait_1\"", failed},
       {}},
      {"relationship_outside_the_parameters",
       [](Lines& l) { replace(line_of(l, 2), "   2,    1", "  99,    1"); },
       tsv_status::kWrongLine,
       1764.05,
       1,
       14,
       kept,
       1.0,
       -1,
       {"TSV/MSV error: RP_GN 99 of parameter 2 is not a parameter (1 to 9)", failed},
       {}},
      {"line_of_six_fields",
       [](Lines& l) { line_of(l, 2) = "   2, \"Batch\", G, P,    1500.0    ,    2"; },
       tsv_status::kUnreadable,
       1764.05,
       1,
       14,
       kept,
       1.0,
       -1,
       {failed},
       {}},
      // The table ends before parameter 9's line.
      {"end_of_table",
       [](Lines& l) { l.erase(l.begin() + kFirstParameterLine + 5, l.end()); },
       tsv_status::kUnreadable,
       1764.05,
       1,
       4,
       kept,
       1.0,
       -1,
       {failed},
       {}},
      // Tabs, carriage returns, comments and blank lines between the lines.
      {"tabs_returns_and_comments",
       [](Lines& l) {
         replace(line_of(l, 2), ", G, P,    1764.0500    ,", ",\tG,\tP,\t1700.0\t,");
         for (std::string& s : l) s += "\r";
         l.insert(l.begin() + kFirstParameterLine + 1, {"   # edited by hand\r", "\t\r", ""});
       },
       tsv_status::kOk,
       1700.0,
       1,
       4,
       kept,
       1.0,
       2,
       {},
       {}},
  };
}

class ReadBack : public ParameterTables, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadBack, EditedTableChangesTheParameters) {
  const ReadCase& c = GetParam();
  {
    TableJob original;
    ParameterTableArgs w = original.args(tsv_mode::kWriteInitial, base_);
    tsvio(w);
  }
  const fs::path table = base_.string() + ".tsv";
  Lines lines = file_lines(table);
  c.edit(lines);
  write_lines(table, lines);

  TableJob job;
  ChannelCapture report(7);
  ChannelCapture screen(kScreen);
  ParameterTableArgs r = job.args(tsv_mode::kReadInitial, base_);
  EXPECT_EQ(tsvio(r), c.status);
  ChannelCapture messages(kMessages);
  q7verror("", kMessages);
  const Lines report_lines = report.lines();
  const Lines held = messages.lines();

  EXPECT_DOUBLE_EQ(job.gamma[2], c.gamma2);
  EXPECT_EQ(job.codes[2], c.code2);
  EXPECT_EQ(job.codes[5], c.code5);
  EXPECT_EQ(job.codes[9], 7);
  for (int32_t k = 1; k <= 5; ++k)
    EXPECT_EQ(job.vc[static_cast<std::size_t>(k)], c.vc[static_cast<std::size_t>(k)]) << "parameter " << k;
  EXPECT_EQ(job.vc[9], -9);
  EXPECT_DOUBLE_EQ(job.ratios[3], c.ratio3);
  // Parameters after a failing line keep their values.
  EXPECT_DOUBLE_EQ(job.gamma[1], 2451.25);
  EXPECT_DOUBLE_EQ(job.gamma[3], 0.5);
  for (const std::string& t : c.report) EXPECT_TRUE(holds(report_lines, t)) << t;
  for (const std::string& t : c.held) EXPECT_TRUE(holds(held, t)) << t;
  if (c.held.empty()) {
    EXPECT_FALSE(holds(held, "Error")) << held.size();
  }
  const std::string notice = " Notice: Restart values taken from " + table.string();
  EXPECT_EQ(holds(report_lines, notice), c.changed_codes >= 0);
  EXPECT_EQ(holds(screen.lines(), notice), c.changed_codes >= 0);
  if (c.changed_codes > 0) {
    EXPECT_TRUE(holds(report_lines,
                      "         and " + std::to_string(c.changed_codes) + " parameter constraint codes were changed."));
  } else {
    EXPECT_FALSE(holds(report_lines, "parameter constraint codes were changed"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadBack, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// VCM constraints (negative RP_GN) read together with simple
// relationships, in a job whose relationship flag is 0 when the read
// starts: a positive RP_GN after a negative one cannot be taken, and a
// negative one after a positive one makes the table illegal.
TEST_F(ParameterTables, VcmConstraintsMixedWithRelationshipsAreReported) {
  struct Case {
    const char* name;
    Edit edit;
    const char* held;
  };
  const Case cases[] = {
      // Parameter 2's line first turns the flag on; parameter 9's -9 comes later.
      {"negative_after_positive", [](Lines&) {}, "Illegal modifed .tsv/.rsv file; VCM constraints present."},
      // Parameter 2's -2 comes first; parameter 1's positive RP_GN follows.
      {"positive_after_negative", [](Lines& l) { replace(line_of(l, 2), "   2,    1", "  -2,    1"); },
       "Failed parsing .tsv Variance 1"},
  };
  for (const Case& c : cases) {
    TableJob original;
    ParameterTableArgs w = original.args(tsv_mode::kWriteInitial, base_);
    tsvio(w);
    const fs::path table = base_.string() + ".tsv";
    Lines lines = file_lines(table);
    c.edit(lines);
    write_lines(table, lines);

    TableJob job;
    job.relationship_flag = 0;
    ChannelCapture report(7);
    ChannelCapture screen(kScreen);
    ParameterTableArgs r = job.args(tsv_mode::kReadInitial, base_);
    EXPECT_EQ(tsvio(r), tsv_status::kOk) << c.name;
    ChannelCapture messages(kMessages);
    q7verror("", -kMessages);  // print and clear
    EXPECT_TRUE(holds(messages.lines(), c.held)) << c.name;
  }
}

// With the screen on the log, every line that changed something is echoed
// there; unchanged lines are not.
TEST_F(ParameterTables, ChangedLinesAreEchoedToTheLog) {
  TableJob original;
  ParameterTableArgs w = original.args(tsv_mode::kWriteInitial, base_);
  tsvio(w);
  const fs::path table = base_.string() + ".tsv";
  Lines lines = file_lines(table);
  replace(line_of(lines, 4), "-0.25000000", "-0.5");
  write_lines(table, lines);

  TableJob job;
  ChannelCapture report(7);
  ChannelCapture log(19);
  ParameterTableArgs r = job.args(tsv_mode::kReadInitial, base_);
  r.screen_channel = 19;
  EXPECT_EQ(tsvio(r), tsv_status::kOk);
  const Lines echoed = log.lines();
  EXPECT_TRUE(holds(echoed, "  TSV line:    4, \"Site;Trait_2\", C, U,  -0.5    ,    4,    1 processed"));
  EXPECT_FALSE(holds(echoed, "\"Batch\""));
  EXPECT_DOUBLE_EQ(job.gamma[4], -0.5);
}

// Reading the ".msv" table marks the structures above form class 9 as
// holding restart values; reading the ".tsv" table does not.
TEST_F(ParameterTables, LatestTableReadMarksFactorStructures) {
  for (const int32_t mode : {tsv_mode::kReadInitial, tsv_mode::kReadLatest}) {
    TableJob job;
    ParameterTableArgs w =
        job.args(mode == tsv_mode::kReadLatest ? tsv_mode::kWriteLatest : tsv_mode::kWriteInitial, base_);
    tsvio(w);
    ChannelCapture report(7);
    ChannelCapture screen(kScreen);
    ParameterTableArgs r = job.args(mode, base_);
    EXPECT_EQ(tsvio(r), tsv_status::kOk);
    const StructureTable table(job.words, job.structure_count);
    EXPECT_EQ(table.record(3).restart_values_set(), mode == tsv_mode::kReadLatest ? 1 : 0) << mode;
    EXPECT_EQ(table.record(1).restart_values_set(), 0) << mode;
  }
}

// A missing table is a parse failure, not a crash or a silent success.
TEST_F(ParameterTables, MissingTableIsAFailureToParse) {
  TableJob job;
  ChannelCapture report(7);
  ChannelCapture screen(kScreen);
  ParameterTableArgs r = job.args(tsv_mode::kReadLatest, base_);
  EXPECT_EQ(tsvio(r), tsv_status::kUnreadable);
  EXPECT_TRUE(holds(report.lines(), "  Error: Failed to parse .tsv/.msv file " + base_.string() + ".msv"));
  EXPECT_DOUBLE_EQ(job.gamma[2], 1764.05);
}

// The field reader: quoted labels with blanks and commas, empty fields,
// numbers in the forms a user may type.
TEST(ParameterTableLine, FieldsAreSplitAsTheTableWritesThem) {
  struct Case {
    const char* line;
    bool ok;
    int32_t gn;
    const char* term;
    const char* pspace;
    double value;
    int32_t rp_gn;
    double rp_scale;
  };
  const Case cases[] = {
      {"   2, \"Batch\", G, P,    1764.0500    ,    2,    1", true, 2, "Batch", "P", 1764.05, 2, 1.0},
      {"3 \"a, b; c_1\" C U -2.5e-1 3 0.75", true, 3, "a, b; c_1", "U", -0.25, 3, 0.75},
      {"  4, \"x\", V, , 1.0D2, -9, 0.5000  0.2500", true, 4, "x", "", 100.0, -9, 0.5},
      {"  4, \"x\", V, P, 1.0, 4", false, 0, "", "", 0, 0, 0},
      {"  4, \"x, V, P, 1.0, 4, 1", false, 0, "", "", 0, 0, 0},  // unclosed quote
      {"  4.5, \"x\", V, P, 1.0, 4, 1", false, 0, "", "", 0, 0, 0},
      {"  4, \"x\", V, P, one, 4, 1", false, 0, "", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    TsvFields f;
    ASSERT_EQ(parse_tsv_line(c.line, f), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(f.gn, c.gn) << c.line;
    EXPECT_EQ(f.term, c.term) << c.line;
    EXPECT_EQ(f.pspace, c.pspace) << c.line;
    EXPECT_DOUBLE_EQ(f.value, c.value) << c.line;
    EXPECT_EQ(f.rp_gn, c.rp_gn) << c.line;
    EXPECT_DOUBLE_EQ(f.rp_scale, c.rp_scale) << c.line;
  }
}

}  // namespace
}  // namespace ostrel
