// The pedigree line: its qualifiers, its file name, and the whole line
// with a stand-in builder (the sort, the reader, the report and the
// output files).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "genetics/pedigree_line.h"
#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/pedigree_file_fixture.h"

namespace ostrel {
namespace {

// The job line as the line reader leaves it.
void set_line(const std::string& text) {
  alpha.jobline = text;
  workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
}

using PedigreeLine = testing_support::PedigreeFixture;

struct QualifierCase {
  const char* line;
  int32_t idform;
  bool upper;
  int32_t method;
  int32_t output_code;
  int32_t groups;
  double bee;
  double base;
};

class PedigreeQualifiers : public testing_support::PedigreeFixture,
                           public ::testing::WithParamInterface<QualifierCase> {};

TEST_P(PedigreeQualifiers, SetTheSettings) {
  const QualifierCase& c = GetParam();
  set_line(c.line);
  PedigreeSettings s;
  JobReader reader = run_job_reader(test_run_state());
  ASSERT_EQ(read_pedigree_qualifiers(reader, alpha.jobline, s), 0);
  EXPECT_EQ(s.idform, c.idform);
  EXPECT_EQ(s.upper, c.upper);
  EXPECT_EQ(s.method, c.method);
  EXPECT_EQ(s.output_code, c.output_code);
  EXPECT_EQ(s.groups, c.groups);
  EXPECT_EQ(s.bee, c.bee);
  EXPECT_EQ(s.base_inbreeding, c.base);
  // Every qualifier is taken off the line: only the name is left.
  EXPECT_EQ(alpha.jobline.trimmed(), "ped.txt");
}

// Values from the qualifier table: !ALPHA alone is 20 / 4 = 5 words, 60 /
// 4 = 15; !CASE upper-cases with form 4; !GIV n is the units digit and
// !DIAG the tens digit; !BE 0.6 lies above 0.5 and becomes 0.367 (method
// 3); !FG 1.5 becomes 0.9999; !GROUPS 3 with !MGS keeps method 3, !DOM
// with !MGS gives method 5.
INSTANTIATE_TEST_SUITE_P(Table, PedigreeQualifiers,
                         ::testing::Values(QualifierCase{"ped.txt !ALPHA", 5, false, 0, 0, 0, 0.0, 0.0},
                                           QualifierCase{"ped.txt !ALPHA 60", 15, false, 0, 0, 0, 0.0, 0.0},
                                           QualifierCase{"ped.txt !CASE", 4, true, 0, 0, 0, 0.0, 0.0},
                                           QualifierCase{"ped.txt !LONG", 2, false, 0, 0, 0, 0.0, 0.0},
                                           QualifierCase{"ped.txt !GIV 2", 1, false, 0, 2, 0, 0.0, 0.0},
                                           QualifierCase{"ped.txt !GIV 3 !DIAG", 1, false, 0, 13, 0, 0.0, 0.0},
                                           QualifierCase{"ped.txt !BE 0.6", 1, false, 3, 0, 0, sp(0.367f), 0.0},
                                           QualifierCase{"ped.txt !FG 1.5", 1, false, 0, 0, 0, 0.0, sp(0.9999f)},
                                           QualifierCase{"ped.txt !GROUPS 3 !MGS", 1, false, 3, 0, 3, 0.0, 0.0},
                                           QualifierCase{"ped.txt !DOM !MGS", 1, false, 5, 0, 0, 0.0, 0.0},
                                           QualifierCase{"ped.txt !METHOD 1 !SKIP 2", 1, false, 1, 0, 0, 0.0, 0.0}));

TEST_F(PedigreeLine, UnknownQualifierIsReportedAndCut) {
  set_line("ped.txt !XYZ 4 more");
  PedigreeSettings s;
  JobReader reader = run_job_reader(test_run_state());
  ASSERT_EQ(read_pedigree_qualifiers(reader, alpha.jobline, s), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "ped.txt");
  EXPECT_TRUE(report_has(report_lines(), " Notice: Unrecognised qualifier [!XYZ 4 more] is ignored."));
}

TEST_F(PedigreeLine, FileNamesPlainAndQuoted) {
  std::string name;
  set_line("  my ped.txt   !ALPHA");
  ASSERT_TRUE(pedigree_file_name(alpha.jobline, name));
  EXPECT_EQ(name, "my ped.txt");
  set_line("'a   b.txt' !ALPHA");
  ASSERT_TRUE(pedigree_file_name(alpha.jobline, name));
  EXPECT_EQ(name, "a   b.txt");
  set_line("\"unclosed.txt !ALPHA");
  EXPECT_FALSE(pedigree_file_name(alpha.jobline, name));
}

class PedigreeLineRun : public testing_support::PedigreeFixture {
 protected:
  // The pedigree line keeps its inverse cache in the working folder: each
  // run works in its own folder.
  void SetUp() override {
    PedigreeFixture::SetUp();
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    PedigreeFixture::TearDown();
  }
  std::filesystem::path home_;
  int32_t run(const std::string& qualifiers, const std::string& text, InverseBuilder builder = unit_builder()) {
    const std::string path = write_file("herd.ped", text);
    set_line(path + "   " + qualifiers);
    alpha.outname = (folder_ / "job").string();
    make_areas(4000);
    record_.assign(6, 0);
    args_ = PedigreeLineArgs{};
    args_.areas = areas_;
    args_.real_position = 1;
    args_.record = record_;
    args_.builder = builder;
    args_.screen_channel = 7;
    return aipeda(state_, args_);
  }
  std::string file(const std::string& suffix) {
    std::ifstream in((folder_ / ("job" + suffix)).string(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  PedigreeLineArgs args_;
  std::vector<int32_t> record_;
  PedigreeState state_{alpha.jobline, alpha.outname, pedalfsize.entries, facode.version_number,
                       run_job_reader(test_run_state())};
};

TEST_F(PedigreeLineRun, SortedAlphanumericPedigreeIsReadAndRegistered) {
  ASSERT_EQ(run("!SORT !ALPHA !GIV 3 !DIAG", "C A B\nA 0 0\nB 0 0\n"), 0);
  EXPECT_EQ(args_.outcome.read.entries, 3);
  // The sorted file gives B, A, C: C (code 3) has parents A (2) and B (1).
  EXPECT_EQ(first_parent(args_.areas, 3), 2);
  EXPECT_EQ(second_parent(args_.areas, 3), 1);
  EXPECT_EQ(record_[1], 3);
  EXPECT_EQ(record_[2], 7);
  const auto lines = report_lines();
  EXPECT_TRUE(report_has(lines, " Notice: Sorted pedigree written to: "));
  EXPECT_TRUE(report_has(lines, "herd.ped.SRT ] has        3 identities,       3 Non zero elements"));
  EXPECT_EQ(file("_Parent.ped"), "B 0 0\nA 0 0\n");
  EXPECT_NE(file("_Q.giv").find("       3       3"), std::string::npos);
  EXPECT_EQ(file(".aif").substr(0, 8), "Identity");
  EXPECT_NE(file("_A.giv").find("     3     3"), std::string::npos);
}

// The program's builder behind the line: the stored inverse, the
// log-determinant and the inbreeding equal a dense calculation.  Reference
// by numpy (/usr/bin/python3): A by the tabular method (A[i,j] = (A[j,s] +
// A[j,d]) / 2, A[i,i] = 1 + A[s,d] / 2), then np.linalg.inv(A) and
// np.linalg.slogdet(A)[1]; 15 is the offspring of 10 and its daughter 12,
// so F = 0.25.
TEST_F(PedigreeLineRun, ProgramBuilderMatchesTheDenseInverse) {
  ASSERT_EQ(run("!DIAG", "10 0 0\n11 0 0\n12 10 11\n13 10 11\n14 10 0\n15 10 12\n", pedigree_inverse_builder(7)), 0);
  const double want[6][6] = {{2.833333333333333, 0, 0, 0, 0, 0},
                             {1.0, 2.0, 0, 0, 0, 0},
                             {-0.5, -1.0, 2.5, 0, 0, 0},
                             {-1.0, -1.0, 0, 2.0, 0, 0},
                             {-0.6666666666666666, 0, 0, 0, 1.3333333333333333, 0},
                             {-1.0, 0, -1.0, 0, 0, 2.0}};
  ASSERT_EQ(record_[1], 6);
  ASSERT_EQ(record_[2], 7);
  double got[6][6] = {};
  const int64_t first = record_[3];
  const int64_t ip = record_[4];
  for (int32_t i = 1; i <= 6; ++i) {
    const int32_t before = ints_[static_cast<std::size_t>(ip + i - 1)];
    const int32_t after =
        i < 6 ? ints_[static_cast<std::size_t>(ip + i)] : static_cast<int32_t>(args_.outcome.inverse.nonzero);
    for (int32_t q = before + 1; q <= after; ++q) {
      const int32_t c = ints_[static_cast<std::size_t>(ip + 6 + q - 1)];
      ASSERT_GE(c, 1);
      ASSERT_LE(c, i);
      got[i - 1][c - 1] += reals_[static_cast<std::size_t>(first + q - 1)];
    }
  }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-12) << i + 1 << "," << j + 1;
  EXPECT_NEAR(reals_[static_cast<std::size_t>(first - 1)], -2.367123614131617, 1e-12);
  EXPECT_NEAR(pedval_[6], 0.25, 1e-15);
  EXPECT_NEAR(pedval_[3], 0.0, 1e-15);
}

TEST_F(PedigreeLineRun, UnsortedOffspringFirstFailsTheLine) {
  EXPECT_EQ(run("!ALPHA", "C A B\nA D E\nB 0 0\n"), kPedigreeFailure);
  const auto lines = report_lines();
  EXPECT_TRUE(report_has(lines, " Overflow or error processing pedigree:"));
  EXPECT_TRUE(report_has(lines, "previously appeared (as a parent?) without parentage information"));
}

TEST_F(PedigreeLineRun, MissingFileAndDominanceFail) {
  set_line((folder_ / "absent.ped").string());
  make_areas(400);
  args_.areas = areas_;
  record_.assign(6, 0);
  args_.record = record_;
  args_.builder = unit_builder();
  EXPECT_EQ(aipeda(state_, args_), kPedigreeFailure);
  EXPECT_EQ(run("!DOM", "1 0 0\n"), kPedigreeFailure);
}

}  // namespace
}  // namespace ostrel
