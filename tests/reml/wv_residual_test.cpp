// Working variates of direct products of structures (q7vwvr with its
// direct insertion q7vwvu and the product q7vwvp) against the dense
// (dV/dtheta) V^-1 s of the test's own Kronecker products, and the row
// services q7vwvs, q7vybr, q7vwvz.
#include "reml/wv_residual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/wv_fixture.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::Model;
using testing_support::NodeArea;
using testing_support::read_rows;

class WvProductTest : public testing_support::WvFixture {
 public:
  // Runs q7vwvr over structures 1..m with input s; returns the rows.
  std::vector<std::vector<double>> run(int32_t m, const std::vector<double>& s, int32_t& error, int64_t room = 4000) {
    form();
    EXPECT_EQ(args().error, 0);
    formed_ = std::make_unique<FormedStructures>(view());
    const auto length = static_cast<int64_t>(s.size()) - 1;
    nodes_ = std::make_unique<NodeArea>(room);
    target_ = WvTarget{nodes_->view(), 0, length, room};
    columns_.assign(kParameters + 1, 0);
    for (int32_t k = 1; k <= kParameters; ++k) columns_[static_cast<std::size_t>(k)] = k;
    row_values_.assign(64, 0.0);
    row_columns_.assign(64, 0);
    pointers_.assign(64, 0);
    e_.assign(static_cast<std::size_t>(length) + 1, 0.0);
    f_.assign(static_cast<std::size_t>(length) + 1, 0.0);
    ProductVariates a;
    a.formed = formed_.get();
    a.target = &target_;
    a.length = length;
    a.first_structure = 1;
    a.count = m;
    a.input = s;
    a.gamma = gamma_;
    a.parameter_entries = parameter_entries_;
    a.column_of = columns_;
    a.row = WvRowWork{row_values_, row_columns_, pointers_};
    a.e = e_;
    a.f = f_;
    error = 0;
    const int32_t status = q7vwvr(a, error);
    EXPECT_EQ(status, error == 0 ? 0 : 1);
    return read_rows(nodes_->view(), length, parameter_count_);
  }

  std::unique_ptr<FormedStructures> formed_;
  std::unique_ptr<NodeArea> nodes_;
  WvTarget target_;
  std::vector<int32_t> columns_;
  std::vector<double> row_values_;
  std::vector<int32_t> row_columns_;
  std::vector<int32_t> pointers_;
  std::vector<double> e_;
  std::vector<double> f_;
};

const std::vector<double> kUs3 = {2.0, 0.5, 1.5, 0.3, -0.2, 1.8};
const std::vector<double> kKinv3 = {2.0, -0.5, 1.8, 0.1, -0.4, 1.5};  // packed K^-1, positive definite

// Every parameter's column equals the dense (dV/dtheta) V^-1 s.
TEST_F(WvProductTest, EveryStructureClassMatchesDenseProduct) {
  struct Case {
    const char* name;
    std::vector<Structure> structures;
  };
  const std::vector<Case> cases = {
      {"scaled identity alone", {{4, form_class::kIdentity, {2.5}, {}}}},
      {"diagonal alone", {{3, form_class::kDiag, {1.5, 0.7, 2.2}, {}}}},
      {"unstructured alone", {{3, form_class::kUs, kUs3, {}}}},
      {"unstructured x scaled identity", {{2, form_class::kUs, {1.2, 0.4, 0.9}, {}}, {3, 0, {0.8}, {}}}},
      {"diagonal x unstructured", {{2, form_class::kDiag, {1.3, 0.6}, {}}, {3, form_class::kUs, kUs3, {}}}},
      {"identity x known matrix", {{2, 0, {}, {}}, {3, 0, {1.7}, kKinv3}}},
      {"known matrix x diagonal x scaled identity",
       {{3, 0, {0.9}, kKinv3}, {2, form_class::kDiag, {1.1, 0.4}, {}}, {2, 0, {2.0}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::vector<Model> models = add(c.structures);
    int32_t length = 1;
    for (const Structure& st : c.structures) length *= st.order;
    const std::vector<double> s = input(length);
    int32_t error = 0;
    const auto rows = run(static_cast<int32_t>(c.structures.size()), s, error);
    ASSERT_EQ(error, 0);
    for (int32_t k = 1; k <= parameter_count_; ++k) {
      const std::vector<double> want = reference(models, k, s);
      for (int32_t p = 1; p <= length; ++p)
        EXPECT_NEAR(rows[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)], want[static_cast<std::size_t>(p)],
                    1e-8)
            << "parameter " << k << " element " << p;
    }
  }
}

TEST_F(WvProductTest, FullNodeListIsTheWorkspaceFailure) {
  add({{2, form_class::kDiag, {1.3, 0.6}, {}}, {3, form_class::kUs, kUs3, {}}});
  int32_t error = 0;
  run(2, input(6), error, 8);  // heads 1..6 and two nodes
  EXPECT_EQ(error, wv_error::kNoRoom);
}

// CHOL: Sigma = L D L', parameters delta_R at (R, R) and phi_sR at (s, R)
// of the packed factor; the insertion must equal (dSigma/dtheta) e with
// the derivatives formed densely by central differences of L D L'.
TEST(WvInsertTest, CholeskyFactorMatchesDenseDerivative) {
  const int32_t d = 3;
  const std::vector<double> factor = {1.5, 0.4, 0.8, -0.3, 0.6, 1.2};  // packed by rows: delta on the diagonal
  auto sigma = [&](const std::vector<double>& fv) {
    Dense l = Dense::identity(d), dd(d);
    for (int32_t i = 1; i <= d; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        const double v = fv[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
        if (i == j) dd(i, i) = v;
        else l(i, j) = v;
      }
    Dense lt(d);
    for (int32_t i = 1; i <= d; ++i)
      for (int32_t j = 1; j <= d; ++j) lt(i, j) = l(j, i);
    return l * dd * lt;
  };
  const int64_t outer = 2, inner = 2, length = outer * d * inner;
  std::vector<double> e(static_cast<std::size_t>(length) + 1);
  for (int64_t p = 1; p <= length; ++p) e[static_cast<std::size_t>(p)] = std::cos(0.7 * p) + 0.2;
  const std::vector<double> e0 = e;
  std::vector<double> values = {0.0};
  values.insert(values.end(), factor.begin(), factor.end());
  NodeArea nodes(400);
  WvTarget target{nodes.view(), 0, length, 400};
  const DirectInsertion ins{&target, 1, inner, d, outer, e, form_class::kChol, values, 1, false};
  int32_t error = 0;
  ASSERT_EQ(q7vwvu(ins, error), 0);
  const auto rows = read_rows(nodes.view(), length, 6);
  for (int32_t k = 1; k <= 6; ++k) {
    std::vector<double> up = factor, down = factor;
    up[static_cast<std::size_t>(k - 1)] += 1e-5;
    down[static_cast<std::size_t>(k - 1)] -= 1e-5;
    const Dense ds = (sigma(up) - sigma(down)).scaled(1.0 / 2e-5);
    const Dense full = testing_support::kron(testing_support::kron(Dense::identity(2), ds), Dense::identity(2));
    const std::vector<double> want = testing_support::times(full, e0);
    for (int64_t p = 1; p <= length; ++p)
      EXPECT_NEAR(rows[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)], want[static_cast<std::size_t>(p)],
                  1e-8)
          << "parameter " << k << " element " << p;
  }
}

TEST(WvRowServicesTest, InsertKeepsHeadsAndAscendingColumns) {
  NodeArea area(20);
  const ValueNodes n = area.view();
  int64_t count = 3;  // heads 1..3
  int64_t no_cursor = 0;
  q7vwvs(n, count, no_cursor, 2, 5, 1.0);  // empty head: in place
  EXPECT_EQ(count, 3);
  EXPECT_EQ(n.column(2), 5);
  q7vwvs(n, count, no_cursor, 2, 3, 2.0);  // in front of the head: head rewritten, old content to node 4
  EXPECT_EQ(count, 4);
  EXPECT_EQ(n.column(2), 3);
  EXPECT_EQ(n.next(2), 4);
  EXPECT_EQ(n.column(4), 5);
  q7vwvs(n, count, no_cursor, 2, 5, 0.5);  // accumulates
  q7vwvs(n, count, no_cursor, 2, 9, 4.0);  // appended
  EXPECT_EQ(no_cursor, 0);
  const auto rows = read_rows(n, 3, 9);
  EXPECT_EQ(rows[2][3], 2.0);
  EXPECT_EQ(rows[2][5], 1.5);
  EXPECT_EQ(rows[2][9], 4.0);
  // A cursor follows rising columns and ends at the node holding the last.
  int64_t cursor = 1;
  q7vwvs(n, count, cursor, 1, 2, 1.0);
  q7vwvs(n, count, cursor, 1, 4, 1.0);
  EXPECT_EQ(n.column(cursor), 4);
}

TEST(WvRowServicesTest, FittedValueAndDesignRowMerge) {
  // Two records: (1, y) (3, 2.0) (5, -1.0) | (1, y) (2, 4.0)
  const std::vector<int32_t> eq = {0, 1, 3, 5, 1, 2};
  const std::vector<double> co = {0.0, 9.0, 2.0, -1.0, 7.0, 4.0};
  const std::vector<double> v = {0.0, 100.0, 10.0, 20.0, 30.0, 40.0};
  EXPECT_DOUBLE_EQ(q7vybr(co, eq, v, 5, 1), 2.0 * 20.0 - 40.0);  // by hand
  EXPECT_DOUBLE_EQ(q7vybr(co, eq, v, 4, 1), 40.0);               // equation 5 above N ends the sum
  EXPECT_DOUBLE_EQ(q7vybr(co, eq, v, 5, 0), 0.0);                // first equation 1: nothing
  // Equation rows: 3 -> {col 1: 1.0, col 2: 0.5}; 5 -> {col 2: 3.0}.
  NodeArea src(10);
  const ValueNodes s = src.view();
  int64_t sc = 5, nc = 0;
  q7vwvs(s, sc, nc, 3, 1, 1.0);
  q7vwvs(s, sc, nc, 3, 2, 0.5);
  q7vwvs(s, sc, nc, 5, 2, 3.0);
  NodeArea dst(10);
  int64_t dc = 2, cursor = 0;
  q7vwvz(dst.view(), 1, cursor, dc, co, eq, s, 1);
  const auto rows = read_rows(dst.view(), 2, 2);
  EXPECT_DOUBLE_EQ(rows[1][1], 2.0);              // 2.0 x 1.0
  EXPECT_DOUBLE_EQ(rows[1][2], 2.0 * 0.5 - 3.0);  // 2.0 x 0.5 - 1.0 x 3.0
}

}  // namespace
}  // namespace ostrel
