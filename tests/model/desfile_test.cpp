// The row walk over the design lists and the design-matrix file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/desfile.h"
#include "model/design_fixture.h"
#include "model/design_rows.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Design lists written by hand: base 100, equations in the upper half.
class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ws.allocate(2000));
    rows = testing_support::design_lists(ws, 100, 900);
    rows.row_start_list = 950;
    rows.weight_base = 980;
    rows.equation_count = 6;
  }
  // Starts row n: its response entry y.
  void start(double y) {
    ++rows.row_count;
    rows.set_row_start(rows.row_count, rows.count - rows.base);
    rows.append(1, y);
  }
  Workspace ws;
  DesignRows rows;
};

// Rows end before the next response entry, before an equation above the
// number of equations, and at the last entry written; entries of a dropped
// row (written, then overtaken by the next row start) are never reached.
TEST_F(Rows, RowsEndWhereTheNextRowBegins) {
  start(10.0);
  rows.append(2, 1.0);
  rows.append(5, 2.0);
  start(11.0);  // a row that will be dropped
  rows.append(3, 9.0);
  --rows.row_count;
  start(12.0);
  rows.append(4, 3.0);
  rows.append(7, 8.0);  // above the number of equations: ends the row
  rows.append(6, 4.0);
  start(13.0);  // no design entries, last row

  using Got = std::vector<std::pair<int32_t, double>>;
  auto walk = [&](int64_t n) {
    Got out;
    for (const DesignEntry e : rows.row(n)) out.emplace_back(e.equation, e.value);
    return out;
  };
  ASSERT_EQ(rows.row_count, 3);
  EXPECT_EQ(rows.row(1).response(), 10.0);
  EXPECT_EQ(walk(1), (Got{{2, 1.0}, {5, 2.0}}));
  EXPECT_EQ(rows.row(2).response(), 12.0);
  EXPECT_EQ(walk(2), (Got{{4, 3.0}}));
  EXPECT_EQ(rows.row(3).response(), 13.0);
  EXPECT_EQ(rows.row(3).size(), 0);
}

// Row starts beyond 2^31 stay exact (64-bit words).
TEST_F(Rows, RowStartsAreSixtyFourBit) {
  const int64_t big = (int64_t{1} << 33) + 7;
  rows.set_row_start(3, big);
  EXPECT_EQ(rows.row_start(3), big);
}

// Number texts.  Reference: gfortran 12 writes F10.7 for 0.001 < |v| < 10
// and G14.5 otherwise (program in the comment below); the texts are its
// fields with trailing blanks removed, then in fixed notation trailing
// zeros and a final point, and one blank added.
//   double precision :: v
//   if (abs(v) > 0.001 .and. abs(v) < 10d0) then; write(*,'(F10.7)') v
//   else; write(*,'(G14.5)') v; end if
// gives " 1.0000000", " 0.2500000", "-1.5000000", "    12.500    ",
// "   0.50000E-03", "    0.0000    ", "   0.10000E+10", "   -12346.    ",
// "   0.10000E-02", "10.0000000", "   0.25000E-09".
TEST(DesignFile, NumberTexts) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {1.0, " 1 "},
      {0.25, " 0.25 "},
      {-1.5, "-1.5 "},
      {12.5, "    12.5 "},
      {0.0005, "   0.50000E-03 "},
      {0.0, "    0 "},
      {1e9, "   0.10000E+10 "},  // the exponent keeps its zero
      {-12345.678, "   -12346 "},
      {0.001, "   0.10000E-02 "},  // not above the single-precision 0.001
      {9.99999999, "10 "},
      {2.5e-10, "   0.25000E-09 "},
  };
  for (const auto& k : cases) EXPECT_EQ(design_number_text(k.v), k.text) << k.v;
}

TEST_F(Rows, DesignFileLinesAndNotice) {
  start(10.0);
  rows.append(2, 1.0);
  rows.append(4, 0.25);
  start(11.0);  // no entries
  start(12.0);
  rows.append(6, -1.5);
  rows.append(3, 12.5);  // out of order: still placed at its equation
  rows.append(3, 1.0);   // repeated: summed

  char dir_template[] = "/tmp/ostrel_desXXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir(dir_template);
  testing_support::ChannelCapture report(7);
  ASSERT_TRUE(writedesignmat(rows, (dir / "job").string()));

  std::vector<std::string> lines;
  std::ifstream in(dir / "job.des");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"  1 0  0.25 0 0 ", " 0 0 0 0 0 ", " 0     13.5 0 0 -1.5 "}));
  EXPECT_EQ(report.lines(),
            (std::vector<std::string>{" Notice: Design matrix written to " + (dir / "job.des").string()}));
  // The temporary file the rows went to first is gone: job.des is alone.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"job.des"});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
