// Hat values and the inverse-coefficient file over a held sparse inverse.
//
// The model: equations 1 (data), 2 (mean), 3..5 (a random factor of
// variance ratio 0.5), 6 (a covariate); seven records.  The inverse
// C^-1 below and the hat values x_r' C^-1 x_r come from a dense numpy
// calculation, tests/diagnostics/held_inverse_reference.py (run with
// /usr/bin/python3).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/aircinv.h"
#include "diagnostics/airhat.h"
#include "model/design_rows.h"
#include "support/run_tables.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "support/held_inverse_fixture.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

constexpr int32_t kN = 6;

// Lower triangle of C^-1 over equations 2..6 (row i, columns 2..i).
const std::vector<std::vector<double>> kInverse = {
    {0.40590979782270603},
    {-0.15474339035769824, 0.328149300155521},
    {-0.17884914463452564, 0.07776049766718504, 0.33359253499222397},
    {-0.166407465007776, 0.0940902021772939, 0.08864696734059097, 0.3172628304821151},
    {-0.0964230171073095, -0.0015552099533437014, 0.02332814930015552, -0.021772939346811824, 0.09953343701399689},
};

double inverse(int32_t i, int32_t j) { return testing_support::lower_element(kInverse, i, j); }

const std::vector<double> kHats = {0.3514774494556766, 0.35458786936236397, 0.6275272161741835, 0.48755832037325036,
                                   0.3903576982892691, 0.2534992223950233,  0.5769828926905133};

HeldInverse held(int32_t nd, const std::vector<std::pair<int32_t, int32_t>>& dropped = {}) {
  return testing_support::held_from_lower(kN, kInverse, nd, dropped);
}

class HeldInverseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::append_reference_records(rows);
    flags.assign(kN + 1, 1.0);
    hat.assign(8, 0.0);
    residuals.assign(8, 0.25);
  }
  AirhatArgs args(const HeldInverse& h) {
    AirhatArgs a;
    a.inverse = &h;
    a.rows = &rows;
    a.equation_flags = flags;
    a.residuals = residuals;
    a.hat = hat;
    return a;
  }
  testing_support::DesignOwner design{kN};
  DesignRows& rows = design.rows;
  std::vector<double> flags, hat, residuals;
};

// The same inverse split differently between the dense triangle and the
// sparse rows gives the dense quadratic forms.
TEST_F(HeldInverseTest, HatValuesAreTheQuadraticFormsForEveryDenseSplit) {
  for (const int32_t nd : {1, 2, 4, 6}) {
    const HeldInverse h = held(nd);
    AirhatArgs a = args(h);
    a.scale = 2.0;
    ASSERT_TRUE(airhat(a)) << nd;
    for (int r = 1; r <= 7; ++r) EXPECT_NEAR(hat[r], 2.0 * kHats[r - 1], 1e-14) << "nd " << nd << " record " << r;
  }
}

// An element the inverse does not hold contributes nothing: record 1
// (level 3, covariate 0.5) loses 2 x 1 x 0.5 x C^-1(6, 3) (by hand).  A
// flagged-out equation leaves the row (record 7 without its covariate:
// numpy, as above).  Per-record factors multiply the form.
TEST_F(HeldInverseTest, UnheldElementsFlaggedEquationsAndRecordFactors) {
  const HeldInverse h = held(2, {{6, 3}});
  ASSERT_TRUE(airhat(args(h)));
  EXPECT_NEAR(hat[1], kHats[0] - 2.0 * 0.5 * inverse(6, 3), 1e-14);
  EXPECT_NEAR(hat[3], kHats[2], 1e-14);

  const HeldInverse full = held(2);
  flags[6] = 0.0;
  std::vector<double> factors = {0, 1, 1, 1, 1, 1, 1, 0.5};
  AirhatArgs a = args(full);
  a.record_factors = factors;
  ASSERT_TRUE(airhat(a));
  EXPECT_NEAR(hat[7], 0.5 * 0.3903576982892691, 1e-14);
}

// A missing response marks hat value and residual; a row of one entry g
// gives scale x^2 C^-1(g, g).
TEST_F(HeldInverseTest, MissingRecordsAndSingleEntryRows) {
  rows.row(2).response() = kMissing;
  ++rows.row_count;
  rows.set_row_start(rows.row_count, rows.count - rows.base);
  rows.append(1, 3.0);
  rows.append(4, 3.0);
  hat.assign(9, 0.0);
  residuals.assign(9, 0.25);
  const HeldInverse h = held(2);
  AirhatArgs a = args(h);
  a.scale = 1.5;
  ASSERT_TRUE(airhat(a));
  EXPECT_EQ(hat[2], kMissing);
  EXPECT_EQ(residuals[2], kMissing);
  EXPECT_EQ(residuals[1], 0.25);
  EXPECT_NEAR(hat[8], 1.5 * 9.0 * inverse(4, 4), 1e-14);
}

// Long sparse rows with gaps: a record's equations are looked up in rows
// of up to 40 held elements, some of its pairs not held.  The values are
// made up, (i, j) = 1 / (i + 2 j), the elements (i, j), j < i, j divisible
// by 3 left out; the hat values come from a dense numpy quadratic form over
// the same elements (held_inverse_long_rows_reference.py).
TEST(HeldInverseLongRows, HatValuesEqualTheDenseFormOverTheHeldElements) {
  constexpr int32_t n = 41;
  testing_support::LowerRows lower;
  std::vector<std::pair<int32_t, int32_t>> dropped;
  for (int32_t i = 2; i <= n; ++i) {
    lower.emplace_back();
    for (int32_t j = 2; j <= i; ++j) {
      lower.back().push_back(1.0 / (i + 2 * j));
      if (j < i && j % 3 == 0) dropped.emplace_back(i, j);
    }
  }
  const std::vector<std::vector<std::pair<int32_t, double>>> records = {
      {{40, -2.0}, {2, 1.0}, {19, 1.0}, {7, 0.5}},
      {{3, 1.0}, {5, 2.0}, {9, 1.0}, {41, 0.25}},
      {{30, 3.0}, {12, 1.0}},
      {{6, 1.0}, {33, 1.0}, {39, 1.0}},
      {{41, 1.5}},
  };
  const double expected[] = {0.2583890852769571, 0.6454571038228442, 0.12777777777777777, 0.0742035742035742,
                             0.01829268292682927};
  testing_support::DesignOwner design{n};
  for (const auto& record : records) {
    ++design.rows.row_count;
    design.rows.set_row_start(design.rows.row_count, design.rows.count - design.rows.base);
    design.rows.append(1, 1.0);
    for (const auto& [equation, value] : record) design.rows.append(equation, value);
  }
  std::vector<double> flags(n + 1, 1.0), hat(records.size() + 1, 0.0), residuals(records.size() + 1, 0.0);
  for (const int32_t nd : {1, 3}) {
    SCOPED_TRACE(nd);
    const HeldInverse h = testing_support::held_from_lower(n, lower, nd, dropped);
    AirhatArgs a;
    a.inverse = &h;
    a.rows = &design.rows;
    a.equation_flags = flags;
    a.residuals = residuals;
    a.hat = hat;
    ASSERT_TRUE(airhat(a));
    for (std::size_t r = 0; r < records.size(); ++r) EXPECT_NEAR(hat[r + 1], expected[r], 1e-15) << r + 1;
  }
}

TEST_F(HeldInverseTest, ShortVectorsOrAMismatchedInverseFormNothing) {
  const HeldInverse h = held(2);
  std::vector<double> short_hat(3, 7.0);
  AirhatArgs a = args(h);
  a.hat = short_hat;
  EXPECT_FALSE(airhat(a));
  EXPECT_EQ(short_hat[1], 7.0);
  rows.equation_count = kN + 1;  // the design names an equation the inverse lacks
  EXPECT_FALSE(airhat(args(h)));
}

// ---------------------------------------------------------------------------
// The inverse-coefficient file.

const std::vector<int32_t> kTermSizes = {0, 1, 3, 1};  // mean, factor, covariate

TEST(CiiBlock, SelectorsNameTheirEquations) {
  struct Case {
    int32_t selector, first, last;
    bool named;
  };
  for (const Case c :
       {Case{1, 3, 6, true}, Case{2, 3, 5, true}, Case{3, 6, 6, true}, Case{4, 0, 0, false}, Case{0, 0, 0, false}}) {
    const CiiBlock b = cii_block(kN, 2, kTermSizes, c.selector);
    EXPECT_EQ(b.named, c.named) << c.selector;
    EXPECT_EQ(b.first, c.first) << c.selector;
    EXPECT_EQ(b.last, c.last) << c.selector;
  }
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Equation 5 taken as dropped by the XFA forming, its effect twice that of
// equation 4 (a made-up link: the held row of 5 must then be ignored).
const std::vector<XfaLink> kFoldFiveOnFour = {{5, 4, 2.0}};

// A row on a dropped equation is read at its factor equation times the
// loading: record 5 (mean, level 5) becomes (mean, 2 x level 4).
TEST_F(HeldInverseTest, DroppedEquationsAreReadThroughTheirLoadings) {
  const HeldInverse h = held(2);
  const FoldedEquations folded(kFoldFiveOnFour, kN);
  AirhatArgs a = args(h);
  a.folded = &folded;
  ASSERT_TRUE(airhat(a));
  EXPECT_NEAR(hat[5], inverse(2, 2) + 4.0 * inverse(4, 2) + 4.0 * inverse(4, 4), 1e-15);
  EXPECT_NEAR(hat[3], kHats[2], 1e-15);  // a record on level 4 itself is unchanged
  bool held_element = false;
  EXPECT_NEAR(folded_inverse_element(h, &folded, 5, 5, held_element), 4.0 * inverse(4, 4), 1e-15);
  EXPECT_TRUE(held_element);
  const HeldInverse without = held(2, {{4, 3}});
  EXPECT_EQ(folded_inverse_element(without, &folded, 5, 3, held_element), 0.0);
  EXPECT_FALSE(held_element);
}

class CiiFile : public ::testing::Test {
 protected:
  AircinvArgs args(const HeldInverse& h, int32_t selector) {
    AircinvArgs a;
    a.inverse = &h;
    a.term_sizes = kTermSizes;
    a.selector = selector;
    a.scale = 2.0;
    a.job_name = "job";
    a.file_name = (std::filesystem::path(folder_) / "job.cii").string();
    return a;
  }
  std::string folder_ = [] {
    std::string t = (std::filesystem::temp_directory_path() / "ostrel_ciiXXXXXX").string();
    return mkdtemp(t.data()) != nullptr ? t : std::string();
  }();
  ~CiiFile() override { std::filesystem::remove_all(folder_); }
};

// The factor's block: rows and columns from 1 at equation 3, columns
// ascending up to the row, every held element times the scale (a zero
// element included); the whole random part skips the zero.
TEST_F(CiiFile, BlocksListTheHeldLowerTriangleTimesTheScale) {
  HeldInverse h = held(2, {{5, 3}});
  // Element (4, 3) set to 0: the term's block lists it, the random part not.
  for (int64_t l = h.row_end[3] + 1; l <= h.row_end[4]; ++l)
    if (h.columns[static_cast<std::size_t>(l)] == 3) h.values[static_cast<std::size_t>(h.nt() + l)] = 0.0;
  testing_support::ChannelCapture screen(channel::kScreen);
  ASSERT_EQ(aircinv(args(h, 2)), kCiiWritten);
  const std::vector<std::string> term = read_lines(folder_ + "/job.cii");
  const std::vector<std::string> want = {
      fio::format("(2I6,G18.9)", 1, 1, 2.0 * inverse(3, 3)), fio::format("(2I6,G18.9)", 2, 1, 0.0),
      fio::format("(2I6,G18.9)", 2, 2, 2.0 * inverse(4, 4)), fio::format("(2I6,G18.9)", 3, 2, 2.0 * inverse(5, 4)),
      fio::format("(2I6,G18.9)", 3, 3, 2.0 * inverse(5, 5))};
  EXPECT_EQ(term, want);
  EXPECT_EQ(screen.lines(), std::vector<std::string>{" Cinverse written:     3    5 job"});

  ASSERT_EQ(aircinv(args(h, 1)), kCiiWritten);
  const std::vector<std::string> all = read_lines(folder_ + "/job.cii");
  ASSERT_EQ(all.size(), 8u);  // 3 + 1 + 2 + 4 held elements from column 3 on, less the zero
  EXPECT_EQ(all[1], want[2]);
  EXPECT_EQ(all[7], fio::format("(2I6,G18.9)", 4, 4, 2.0 * inverse(6, 6)));
}

// With equation 5 dropped (twice equation 4): row 5 is formed from row 4,
// an element whose source is not held is left out, and the other rows
// keep their held elements.
TEST_F(CiiFile, DroppedEquationRowsComeThroughTheirLoadings) {
  const FoldedEquations folded(kFoldFiveOnFour, kN);
  for (const bool pattern_has_43 : {true, false}) {
    const HeldInverse h = pattern_has_43 ? held(2) : held(2, {{4, 3}});
    AircinvArgs a = args(h, 2);
    a.folded = &folded;
    testing_support::ChannelCapture screen(channel::kScreen);
    ASSERT_EQ(aircinv(a), kCiiWritten);
    std::vector<std::string> want = {fio::format("(2I6,G18.9)", 1, 1, 2.0 * inverse(3, 3))};
    if (pattern_has_43) want.push_back(fio::format("(2I6,G18.9)", 2, 1, 2.0 * inverse(4, 3)));
    want.push_back(fio::format("(2I6,G18.9)", 2, 2, 2.0 * inverse(4, 4)));
    if (pattern_has_43) want.push_back(fio::format("(2I6,G18.9)", 3, 1, 2.0 * 2.0 * inverse(4, 3)));
    want.push_back(fio::format("(2I6,G18.9)", 3, 2, 2.0 * 2.0 * inverse(4, 4)));
    want.push_back(fio::format("(2I6,G18.9)", 3, 3, 2.0 * 4.0 * inverse(4, 4)));
    EXPECT_EQ(read_lines(folder_ + "/job.cii"), want) << pattern_has_43;
  }
}

// A block that starts among the dense equations, or no term, writes no
// file; a file that cannot be written is reported and nothing is left.
TEST_F(CiiFile, NoFileForDenseBlocksAndAReportedFailure) {
  const HeldInverse h = held(4);
  EXPECT_EQ(aircinv(args(h, 2)), kCiiNotWritten);
  EXPECT_EQ(aircinv(args(h, 7)), kCiiNotWritten);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/job.cii"));

  testing_support::ChannelCapture report(channel::kReport);
  AircinvArgs a = args(h, 3);
  a.file_name = folder_ + "/missing-folder/job.cii";
  EXPECT_EQ(aircinv(a), kCiiFailed);
  const std::vector<std::string> lines = report.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("could not be written"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
