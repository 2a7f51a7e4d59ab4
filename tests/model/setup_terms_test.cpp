// Set-up of the data-dependent model terms, checked through the design
// rows that the design pass then forms from the set-up tables.
#include "model/setup_terms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "design_fixture.h"
#include "support/run_tables.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::DesignFixture;
using testing_support::succeeded;

class SetupTermsTest : public DesignFixture {
 protected:
  void SetUp() override {
    DesignFixture::SetUp();
    dataline.pp = 0;  // no extra prediction points: the design points are the data values
    residual_ = std::make_unique<ChannelCapture>(11);
  }
  void TearDown() override {
    residual_.reset();
    DesignFixture::TearDown();
  }
  // Records (y, x) with the given x values; y = 10 i.
  void store_xy(const std::vector<double>& xs) {
    std::vector<std::vector<double>> recs;
    for (std::size_t i = 0; i < xs.size(); ++i) recs.push_back({10.0 * static_cast<double>(i + 1), xs[i]});
    store(recs);
    workin.record_count = record_count;
  }
  int32_t y_ = 0, x_ = 0;
  void fields() {
    y_ = field("y", 1);
    x_ = field("x", 2);
  }
  // A term of `kind` on field x waiting for its set-up.
  int32_t term(const std::string& name, int32_t kind, int32_t w4) { return add_column(name, kind, 1, kind, 0, 1, w4); }
  std::vector<std::string> residual_lines() { return residual_->lines(); }
  std::unique_ptr<ChannelCapture> residual_;
};

// pol(x,-2) over the distinct values 1, 2, 4, 7 (records 4, 1, 7, 2, 4).
// Reference: R, poly(c(1,2,4,7), 2) gives the orthonormal columns
//   [-0.545544725589981 -0.327326835353988 0.109108945117996 0.763762615825973]
//   [ 0.512822594068371 -0.170940864689457 -0.740743746987647 0.398862017608733]
// and each column is scaled so that its first point has magnitude 1:
// linear (x - 3.5)/2.5 = -1, -0.6, 0.2, 1.4 (by hand); quadratic divided by
// 0.512822594068371 = 1, -1/3, -13/9, 7/9.
TEST_F(SetupTermsTest, PolynomialColumnsReachTheDesignRowsPerRecord) {
  fields();
  const int32_t m = mu();
  const int32_t p = term("pol(x,-2)", column_kind::kPolynomial, -2);
  store_xy({4, 1, 7, 2, 4});
  ASSERT_TRUE(succeeded(setup_terms()));
  EXPECT_EQ(facode.columns.row(p).size(), 2);
  EXPECT_EQ(facode.columns.row(p).field_count(), 0);
  EXPECT_EQ(facode.columns.row(p).code()[2], 1);  // first directory entry
  EXPECT_EQ(dataline.design_declaration_count, 1);

  run({m, p}, {1});
  ASSERT_EQ(workin.job_status, 0) << outcome.text();
  const double lin[] = {-1.0, -0.6, 0.2, 1.4};
  const double quad[] = {1.0, -1.0 / 3.0, -13.0 / 9.0, 7.0 / 9.0};
  const int point_of_record[] = {2, 0, 3, 1, 2};  // x = 4, 1, 7, 2, 4
  ASSERT_EQ(rows.row_count, 5);
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(r + 1);
    const std::vector<double> d = dense(r + 1);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_DOUBLE_EQ(d[0], 10.0 * (r + 1));
    EXPECT_DOUBLE_EQ(d[1], 1.0);
    EXPECT_NEAR(d[2], lin[point_of_record[r]], 1e-6);
    EXPECT_NEAR(d[3], quad[point_of_record[r]], 1e-6);
  }
  // The listing names the term and its level count.
  bool listed = false;
  for (const auto& l : residual_lines()) listed = listed || l == " pol(x,-2) has 2 levels";
  EXPECT_TRUE(listed);
}

// fac(x): one level per distinct value, in ascending order of the values
// (by hand: 1 -> 1, 2 -> 2, 4 -> 3, 7 -> 4); a record takes the column of
// its level.
TEST_F(SetupTermsTest, VariateCodedAsFactorTakesOneLevelPerDistinctValue) {
  fields();
  const int32_t f = term("fac(x)", column_kind::kFactorOfVariate, 0);
  store_xy({4, 1, 7, 2, 4});
  ASSERT_TRUE(succeeded(setup_terms()));
  EXPECT_EQ(facode.columns.row(f).size(), 4);
  run({f}, {1});
  ASSERT_EQ(workin.job_status, 0) << outcome.text();
  const int level[] = {3, 1, 4, 2, 3};
  for (int r = 0; r < 5; ++r) {
    const auto e = entries(r + 1);
    ASSERT_EQ(e.size(), 2u) << r;
    EXPECT_EQ(e[1], (std::pair<int32_t, double>{1 + level[r], 1.0})) << r;
  }
}

// Terms built on a set-up term take its final size: an interaction of the
// polynomial (2 columns) with a 3-level factor becomes 6 columns, an and(
// term on it 2.
TEST_F(SetupTermsTest, LaterTermsTakeTheSetUpSize) {
  fields();
  const int32_t a = field("A", 3, 3);
  const int32_t p = term("pol(x,-2)", column_kind::kPolynomial, -2);
  const int32_t i = add_column("pol(x,-2).A", -7 * 3, 0, p, a, -7, 3);
  const int32_t n = add_column("and(pol(x,-2))", 0, 0, column_kind::kAnd, p, 0, 0);
  store({{10, 4, 1}, {20, 1, 2}, {30, 7, 3}, {40, 2, 1}});
  workin.record_count = record_count;
  ASSERT_TRUE(succeeded(setup_terms()));
  EXPECT_EQ(facode.columns.row(i).size(), 6);
  EXPECT_EQ(facode.columns.row(i).code()[3], 2);
  EXPECT_EQ(facode.columns.row(i).code()[4], 3);
  EXPECT_EQ(facode.columns.row(n).size(), 2);
}

// Failures stop the job with the documented text.
TEST_F(SetupTermsTest, FailuresStopTheJobWithTheirText) {
  struct Case {
    const char* what;
    int32_t kind;
    int32_t w4;
    std::vector<double> xs;
    int32_t declared;  // directory entries already in use
    const char* text;
    bool crowded = false;  // the next free word lies just below the stored records
  };
  const Case cases[] = {
      {"directory full", column_kind::kPolynomial, -2, {1, 2, 3}, 250, "Too many splines attempted"},
      {"all values missing",
       column_kind::kPolynomial,
       -2,
       {kMissing, kMissing, kMissing},
       0,
       " Unable to form pol(x,-2)"},
      // The work area would reach the records at the top of the workspace.
      {"no room below the records", column_kind::kPolynomial, -2, {1, 2, 3}, 0, " Unable to form pol(x,-2)", true},
      // The dense form names the term in a 20-character field.
      {"mbf without table",
       column_kind::kMbf,
       2,
       {1, 2, 3},
       0,
       "mbf(x,2)             must be predefined with !MBF qualifier"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    fields();
    term(k.kind == column_kind::kMbf ? "mbf(x,2)" : "pol(x,-2)", k.kind, k.w4);
    store_xy(k.xs);
    dataline.design_declaration_count = k.declared;
    if (k.crowded) ws.map().move_to(reord.record_base - 3 * 2 - 20);
    const Status set_up = setup_terms();
    EXPECT_TRUE(set_up.failed());
    EXPECT_EQ(set_up.text(), k.text);
  }
}

// A second polynomial on the same field gets the similar-term notice.
TEST_F(SetupTermsTest, SecondTermOfTheSameKindOnAFieldGetsTheNotice) {
  fields();
  term("pol(x,-1)", column_kind::kPolynomial, -1);
  term("pol(x,-2)", column_kind::kPolynomial, -2);
  store_xy({1, 2, 4, 7});
  ASSERT_TRUE(succeeded(setup_terms()));
  const auto lines = report_lines();
  int notices = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == " Notice: Model term pol(x,-1) is not the same term as pol(x,-2) but appears to be") {
      ++notices;
      EXPECT_EQ(lines[i + 1], "          similar. Was it meant to be the same term?");
    }
  EXPECT_EQ(notices, 1);
}

// mbf(x,2) with a dense table of keys 10, 20, 30: every record takes the
// row of its key (by hand: 20 -> 2, 10 -> 1, 30 -> 3); a key without a row
// stops the job unless missing values are handled.
TEST_F(SetupTermsTest, CovariableTermMatchesRecordsToRows) {
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SetUp();
    fields();
    const int32_t b = term("mbf(x,2)", column_kind::kMbf, 2);
    const int64_t start = 200;
    const double table[] = {10, 20, 30, 1.5, 2.5, 3.5, -1, -2, -3};
    for (int i = 0; i < 9; ++i) ws.x(start + i) = table[i];
    // The directory holds the word before the table.
    workin.design_declaration[1] = {start - 1, start + 2, 3};
    dataline.design_declaration_count = 1;
    facode.columns.row(b).code()[2] = 1;
    ws.map().move_to(300);
    dataline.missing_value_handling = mode;
    store_xy({20, 10, 30, 25});
    const Status set_up = setup_terms();
    if (mode == 0) {
      EXPECT_TRUE(set_up.failed());
      // The failure names the term the way a missing table does.
      EXPECT_EQ(set_up.text(), "mbf(x,2)             must be predefined with !MBF qualifier");
      bool said = false;
      for (const auto& l : report_lines())
        said = said || l == " Error: Use  !MVINCLUDE or !MVREMOVE to handle missing KEY in MBF definition mbf(x,2)";
      EXPECT_TRUE(said);
      continue;
    }
    ASSERT_TRUE(succeeded(set_up));
    EXPECT_EQ(facode.columns.row(b).code()[1], column_kind::kPolynomial);
    EXPECT_EQ(facode.columns.row(b).code()[4], 3);
    EXPECT_EQ(facode.columns.row(b).size(), 2);
    const int64_t p = workin.design_declaration[1].length;
    EXPECT_EQ(p, 600);
    const int32_t row[] = {2, 1, 3, 0};
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(ws.ix(p + i), row[i - 1]) << i;
    EXPECT_EQ(ws.map().next_free(), (600 + 4 + 1) / 2);
  }
}

// A polynomial on the trait index (a column without fields whose argument
// names the 2-level trait factor): the points are the levels 1 and 2, one
// linear column, and every record's vector entry is -1 (the design takes
// the trait level itself).
TEST_F(SetupTermsTest, TermOnTheTraitIndexGivesEveryRecordMinusOne) {
  fields();
  const int32_t t = add_column("Trait", 2, 0, column_kind::kTrait, 0, -1, 0);
  const int32_t p = add_column("pol(Trait,-1)", column_kind::kPolynomial, 0, column_kind::kPolynomial, 0, -t - 1, -1);
  store_xy({1, 2, 3});
  ASSERT_TRUE(succeeded(setup_terms()));
  EXPECT_EQ(facode.columns.row(p).size(), 1);
  const int64_t q = workin.design_declaration[static_cast<std::size_t>(facode.columns.row(p).code()[2])].length;
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ws.ix(q + i), -1) << i;
  EXPECT_EQ(ws.map().next_free(), (q + 3 + 1) / 2);
}

// spl(x) with the default knots: the knots are the 5 distinct values, so
// the term gets 5 - 2 = 3 columns; records with the same value take the
// same row of the table, and the listing names the size (its format
// (2A,I0,A) writes no leading blank).
TEST_F(SetupTermsTest, SplineTakesKnotsMinusTwoColumnsAndOneRowPerPoint) {
  fields();
  const int32_t s = term("spl(x)", column_kind::kSpline, 0);
  store_xy({3, 1, 5, 2, 3, 4});
  ASSERT_TRUE(succeeded(setup_terms()));
  ASSERT_EQ(facode.columns.row(s).size(), 3);
  bool listed = false;
  for (const auto& l : residual_lines())
    listed = listed || l == "spl(x) has 3 levels.  Z matrix standardized for scale.";
  EXPECT_TRUE(listed) << ::testing::PrintToString(residual_lines());
  run({s}, {1});
  ASSERT_EQ(workin.job_status, 0) << outcome.text();
  const std::vector<double> r1 = dense(1), r5 = dense(5);
  ASSERT_EQ(r1.size(), 4u);
  for (std::size_t j = 1; j < 4; ++j) EXPECT_DOUBLE_EQ(r1[j], r5[j]) << j;
  // With the knots at the points, Z = Q (Q'Q)^-1 L and Q's columns are
  // second differences, which annihilate constants and straight lines:
  // over the five points every Z column sums to 0 and is orthogonal to x.
  // Records 2, 4, 1, 6, 3 hold x = 1..5.
  const int rec_of_x[] = {2, 4, 1, 6, 3};
  for (std::size_t j = 1; j < 4; ++j) {
    double sum = 0.0, sum_x = 0.0, sum_sq = 0.0;
    for (int v = 1; v <= 5; ++v) {
      const double z = dense(rec_of_x[v - 1])[j];
      sum += z;
      sum_x += v * z;
      sum_sq += z * z;
    }
    EXPECT_NEAR(sum, 0.0, 1e-9) << j;
    EXPECT_NEAR(sum_x, 0.0, 1e-9) << j;
    EXPECT_GT(sum_sq, 1e-6) << j;  // a real column, not all zero
  }
}

// mdz(x,4) with a sparse table of two rows (keys 10, 20) and three stored
// cells: L = 2n + 2m = 10, the word after the keys holds L + 2 = 12.  The
// term keeps its kind, takes size k = 4 and word 4 = 2 rows; the listing
// gives the sparsity 100 (1 - (3/2)/4) = 62.5 (by hand).
TEST_F(SetupTermsTest, SparseCovariableTermKeepsItsValueCount) {
  fields();
  const int32_t z = term("mdz(x,4)", column_kind::kMdz, 4);
  const int64_t start = 200;
  const double table[] = {10, 20, 12, 0.5, 1.5, 2.5};
  for (int i = 0; i < 6; ++i) ws.x(start + i) = table[i];
  workin.design_declaration[1] = {start - 1, start + 1, 2};  // the word before the table
  dataline.design_declaration_count = 1;
  facode.columns.row(z).code()[2] = 1;
  ws.map().move_to(300);
  store_xy({20, 10, 20});
  ASSERT_TRUE(succeeded(setup_terms()));
  EXPECT_EQ(facode.columns.row(z).code()[1], column_kind::kMdz);
  EXPECT_EQ(facode.columns.row(z).code()[4], 2);
  EXPECT_EQ(facode.columns.row(z).size(), 4);
  const int32_t row[] = {2, 1, 2};
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ws.ix(600 + i), row[i - 1]) << i;
  bool listed = false;
  for (const auto& l : residual_lines()) listed = listed || l == "mdz(x,4) has 4 levels. Sparsity% 62.5";
  EXPECT_TRUE(listed) << ::testing::PrintToString(residual_lines());
}

}  // namespace
}  // namespace ostrel
