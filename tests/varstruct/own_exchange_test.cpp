// The OWN exchange: the file stem, the .own file, the answer (.gdg) in its
// four layouts, the read failures and their report texts, and whole
// exchanges with a user's program (tests/helpers/own_ar1_program.cpp,
// which answers with the AR(1) matrix V = s2 rho^|i - j| and its
// derivatives in the layout its control parameter asks for).
//
// Reference figures: the answers below are written by hand; the packed
// triangles they expand to are worked beside each case.  The AR(1) values
// of the helper's answers are rho^k and k rho^(k - 1) for rho = 0.5
// (1, 0.5, 0.25; 0, 1, 1), which its 8 significant digits give exactly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "support/channel_capture.h"
#include "varstruct/formation_own.h"
#include "varstruct/own_exchange.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ChannelCapture;

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(OwnStem, JobNameAndControlParameter) {
  struct Case {
    const char* job;
    int32_t u;
    const char* stem;
  };
  const Case cases[] = {
      {"trial", 1, "trialB"},
      {"trial.abc", 1, "trialB"},
      {"trial.abc  rest", 0, "trialA"},
      {"out/run.txt", 2, "out/runC"},
      {"t.os", 1, "t.osB"},
      {"ab.c", 1, "ab.cB"},
      {"", 1, ""},
      {"   ", 1, ""},
      {"job", -1, ""},
      {"job", 58, ""},
      {"job", 57, "jobz"},
  };
  for (const Case& c : cases) EXPECT_EQ(own_stem(c.job, c.u), c.stem) << c.job << " " << c.u;
  // The whole job name, however long, makes the stem.
  const std::string long_name(150, 'j');
  EXPECT_EQ(own_stem(long_name, 0), long_name + "A");
}

// The exchange's arguments over vectors the test owns.
class OwnExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ostrel_own_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(folder_);
  }

  // A structure of order n with parameter values `values`.
  OwnExchangeArgs args(int32_t n, const std::vector<double>& values, int32_t u = 1) {
    q_ = static_cast<int32_t>(values.size());
    parameters_.assign(1, 0.0);
    parameters_.insert(parameters_.end(), values.begin(), values.end());
    area_.assign(static_cast<std::size_t>((q_ + 1) * n * (n + 1) / 2) + 1, -7.0);
    control_ = u;
    layout_ = fourth_ = error_ = 0;
    OwnExchangeArgs a;
    a.parameters = parameters_;
    a.q = q_;
    a.control = &control_;
    a.n = n;
    a.area = area_;
    a.layout = &layout_;
    a.fourth = &fourth_;
    a.job_name = job_;
    a.program = program_;
    a.error = &error_;
    return a;
  }
  static void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
  // Values from position `from` of the area.
  std::vector<double> area(int64_t from, int64_t count) const {
    return std::vector<double>(area_.begin() + from, area_.begin() + from + count);
  }

  fs::path folder_, previous_;
  std::string job_ = "trial";
  std::string program_ = std::string(OSTREL_OWN_HELPER) + " ";
  int32_t q_ = 0, control_ = 0, layout_ = 0, fourth_ = 0, error_ = 0;
  std::vector<double> parameters_, area_;
};

// The answers in the four layouts for n = 3, q = 1, each read into the
// area as packed triangles (or diagonals), the parameter value and the
// control parameter taken from the answer.
TEST_F(OwnExchangeTest, AnswerLayoutsRoundTrip) {
  struct Case {
    const char* name;
    std::string answer;
    int32_t layout;
    int32_t fourth;
    std::vector<double> matrices;  // both matrices, as stored
  };
  const std::string head = "    3    1    4";
  const std::string value = " 0.2500000D+00\n";
  const Case cases[] = {
      // Packed: six values each, over two records for the first.
      {"packed",
       head + "    0\n" + value +
           " 0.1000000D+01 0.5000000D+00 0.1000000D+01 0.2500000D+00 0.5000000D+00 0.1000000D+01\n"
           " 0.0000000D+00 0.1000000D+01 0.0000000D+00 0.1000000D+01 0.1000000D+01 0.0000000D+00\n",
       own_layout::kPacked,
       0,
       {1, 0.5, 1, 0.25, 0.5, 1, 0, 1, 0, 1, 1, 0}},
      // Diagonal: three values each; -2 negates the derivative.
      {"diagonal",
       head + "   -2\n" + value + " 0.2000000D+01 0.3000000D+01 0.4000000D+01\n" +
           " 0.1000000D+01-0.5000000D+00 0.0000000D+00\n",
       own_layout::kDiagonal,
       -2,
       {2, 3, 4, -1, 0.5, 0}},
      // Sparse inverse: rows in order, entered in any order within a row;
      // cells not given are 0; the derivative negated.
      {"sparse",
       head + "   -1\n" + value + "1 1 2.0\n2 2 3\n2 1 -1.5\n3 3 4\n" + "1 1 1\n2 1 0.5\n3 2 2\n3 3 -1\n",
       own_layout::kPacked,
       -1,
       {2, -1.5, 3, 0, 0, 4, -1, -0.5, 0, 0, -2, 1}},
      // Toeplitz first columns (1, 0.5, 0.25) and (0, 1, 1): (i, j) = v(i - j + 1).
      {"toeplitz",
       head + "    3\n" + value + " 0.1000000D+01 0.5000000D+00 0.2500000D+00\n" +
           " 0.0000000D+00 0.1000000D+01 0.1000000D+01\n",
       own_layout::kPacked,
       3,
       {1, 0.5, 1, 0.25, 0.5, 1, 0, 1, 0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnExchangeArgs a = args(3, {0.9});
    write("trialB.gdg", c.answer);
    ASSERT_EQ(read_own_answer(a, "trialB.gdg"), 0);
    EXPECT_EQ(layout_, c.layout);
    EXPECT_EQ(fourth_, c.fourth);
    EXPECT_EQ(parameters_[1], 0.25);
    EXPECT_EQ(control_, 4);
    EXPECT_EQ(area(1, static_cast<int64_t>(c.matrices.size())), c.matrices);
  }
}

// Read failures: each leaves its texts in the report and a result of 1.
TEST_F(OwnExchangeTest, ReadFailuresReportWhatWasExpected) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> texts;
  };
  const std::string value = " 0.2500000D+00\n";
  const Case cases[] = {
      {"row jump",
       "    3    1    1   -1\n" + value + "1 1 2\n3 3 1\n",
       {" Last GDG record read was     3    3      1.0000", " when expected to find elements for row 2",
        " Ostrel failed reading the third section of trialB.gdg"}},
      {"cell above the diagonal",
       "    3    1    1    1\n" + value + "1 2 2\n",
       {" Invalid matrix cell numbers   1   2    2.0000 reading OWN matrix in SPARSE form   0"}},
      {"invalid fourth field",
       "    3    1    1    5\n" + value,
       {"Invalid 4th field retrieving OWN matrices 5", "Permitted values: 0 1 -1  3 -3"}},
      {"wrong order",
       "    4    1    1    0\n",
       {" Ostrel failed reading the first line of trialB.gdg", " which should look like [    3    1    1]"}},
      {"no matrices",
       "    3    1    1    0\n" + value,
       {"OSTREL failed to read the first matrix from your GDG", " Ostrel failed reading the third section of",
        " which should contain the G matrix,     6 values in (6D14.7) format."}},
      {"bad number",
       "    3    1    1    2\n" + value + " 0.1000000D+01 0.1000000D+01 0.1000000D+01\n" +
           " 0.1000000D+01  abc           0.1000000D+01\n",
       {"OSTREL failed to read the derivative matrix  1 from your GDG file",
        " Ostrel failed reading derivative matrix from trialB.gdg",
        " which should contain     3 values in (6D14.7) format."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelCapture report(7);
    OwnExchangeArgs a = args(3, {0.9});
    write("trialB.gdg", c.answer);
    EXPECT_EQ(read_own_answer(a, "trialB.gdg"), 1);
    const std::string text = joined(report.lines());
    for (const std::string& t : c.texts) EXPECT_TRUE(has(text, t)) << t << "\n" << text;
    // The explanation of the expected answer follows every read failure.
    EXPECT_TRUE(has(text, " specifying the order of the matrices         (    3)")) << text;
  }
}

// The .own file: sizes, values and the explanation for the user.
TEST_F(OwnExchangeTest, OwnFileRecords) {
  program_ = "myprog extra";
  OwnExchangeArgs a = args(3, {0.5, 2.0}, 1);
  const std::vector<std::string> r = own_file_records(a, "trialB.gdg");
  ASSERT_GE(r.size(), 17u);
  EXPECT_EQ(r[0], "    3    2    1");
  EXPECT_EQ(r[1], " 0.5000000D+00 0.2000000D+01");
  EXPECT_EQ(r[2], "");
  EXPECT_EQ(r[3], " This file was written by Ostrel for reading by your program myprog ");
  EXPECT_EQ(r[4], " Ostrel writes this file, runs myprog and then reads");
  EXPECT_EQ(r[5], " trialB.gdg");
  EXPECT_EQ(r[8], " specifying the order of the matrices         (    3)");
  EXPECT_EQ(r[9], "            the number of variance parameters (    2)");
  EXPECT_EQ(r[10], "      and a control parameter you can specify (    1).");
  EXPECT_EQ(r[13], " Follow this with     3 matrices written in (6D14.7) format.");
  EXPECT_EQ(r[14], " These are to be each of     6 elements being lower triangle");
}

// A whole exchange with the helper in each of its layouts: the area holds
// V and dV/drho of rho = 0.5 as packed triangles.
TEST_F(OwnExchangeTest, ExchangeWithTheUsersProgram) {
  const std::vector<double> v = {1, 0.5, 1, 0.25, 0.5, 1};
  const std::vector<double> dv = {0, 1, 0, 1, 1, 0};
  for (const int32_t u : {1, 3}) {
    SCOPED_TRACE(u);
    OwnExchangeArgs a = args(3, {0.5}, u);
    ASSERT_EQ(aidown(a), 0);
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(layout_, own_layout::kPacked);
    EXPECT_EQ(area(1, 6), v);
    EXPECT_EQ(area(7, 6), dv);
    const std::string stem = std::string("trial") + static_cast<char>('A' + u);
    EXPECT_TRUE(fs::exists(stem + ".own"));
    std::ifstream args_file(stem + ".args");
    std::string given;
    std::getline(args_file, given);
    EXPECT_EQ(given, stem);
  }
  // The sparse inverse: G = V^-1 = rows (4/3), (-2/3, 5/3), (0, -2/3, 4/3)
  // for rho = 0.5, stored as read; dG/drho negated.
  OwnExchangeArgs a = args(3, {0.5}, 2);
  ASSERT_EQ(aidown(a), 0);
  EXPECT_EQ(fourth_, -1);
  const std::vector<double> g = area(1, 6);
  const std::vector<double> want = {4.0 / 3, -2.0 / 3, 5.0 / 3, 0, -2.0 / 3, 4.0 / 3};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(g[i], want[i], 1e-7) << i;
  // -dG/drho at (1, 1): -2 rho / (1 - rho^2)^2 = -16/9.
  EXPECT_NEAR(area(7, 1)[0], -16.0 / 9, 1e-7);
}

// Runs that must fail the exchange with error word 4 and a clear text,
// and never read an answer left by an earlier run.
TEST_F(OwnExchangeTest, FailedRunsFailTheExchange) {
  struct Case {
    int32_t u;
    std::string text;
  };
  const Case cases[] = {
      {9, " ended with exit status 3"},
      {7, " was stopped by signal 9"},
      {8, "Failed to open trialI.gdg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u);
    ChannelCapture report(7);
    const std::string stem = std::string("trial") + static_cast<char>('A' + c.u);
    // A complete answer of an earlier iteration lies ready.
    write(stem + ".gdg", "    3    1    1    0\n 0.5000000D+00\n" + std::string(2, '\n'));
    OwnExchangeArgs a = args(3, {0.5}, c.u);
    EXPECT_EQ(aidown(a), 1);
    EXPECT_EQ(error_, kOwnExchangeFailed);
    const std::string text = joined(report.lines());
    EXPECT_TRUE(has(text, c.text)) << text;
    EXPECT_FALSE(fs::exists(stem + ".gdg"));
  }
  // A program that cannot be found.
  ChannelCapture report(7);
  program_ = "no_such_own_program_here";
  OwnExchangeArgs a = args(3, {0.5});
  EXPECT_EQ(aidown(a), 1);
  EXPECT_EQ(error_, kOwnExchangeFailed);
  EXPECT_TRUE(has(joined(report.lines()), " Error: OWN program no_such_own_program_here could not be started"));
}

// A job name holding shell syntax is one argument of the program: no
// command in it runs, and the program sees the stem as it stands.
TEST_F(OwnExchangeTest, ShellCharactersInTheJobNameRunNothing) {
  for (const std::string job :
       {"t;touch${IFS}made", "t$(touch${IFS}made)", "t`touch${IFS}made`", "t|touch${IFS}made"}) {
    SCOPED_TRACE(job);
    job_ = job;
    OwnExchangeArgs a = args(3, {0.5});
    ASSERT_EQ(aidown(a), 0);
    EXPECT_FALSE(fs::exists("made"));
    std::ifstream args_file(job + "B.args");
    std::string given;
    std::getline(args_file, given);
    EXPECT_EQ(given, job + "B");
  }
}

}  // namespace
}  // namespace ostrel
