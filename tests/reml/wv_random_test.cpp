// Working variates of the random terms (q7vwvg) against the dense
// (dG/dtheta) G^-1 u of the test's own Kronecker products (structures
// formed by the real formation), the log-determinant sum against dense
// log-determinants, and the room failures of the node list.
#include "reml/wv_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "reml/wv_random_steps.h"
#include "support/wv_fixture.h"

namespace ostrel {
namespace {

using testing_support::dense_logdet;
using testing_support::Model;
using testing_support::NodeArea;
using testing_support::read_rows;

std::size_t z(int64_t k) { return static_cast<std::size_t>(k); }

class WvRandomTest : public testing_support::WvFixture {
 public:
  // Terms: a scaled identity of 3 levels (parameter q, multiplier 2), a
  // term of another submodel (2 levels), the product of structures 1..m
  // (L levels) and a term without structure (1 level).
  static constexpr int32_t kIdentityLevels = 3;
  static constexpr int32_t kOtherLevels = 2;
  static constexpr int64_t kProductOffset = 1 + kIdentityLevels + kOtherLevels;

  void setup_terms(int32_t m, int64_t length, int32_t q) {
    levels_ = {0, kIdentityLevels, kOtherLevels, static_cast<int32_t>(length), 1};
    submodels_ = {0, 0, 2, 1, 0};
    codes_ = {0, q, q, m * 10000 + 1, 0};
    multipliers_ = {0, 2, 2, 1, 1};
    equations_ = kProductOffset + length + 1;
    solutions_.assign(z(equations_) + 1, 0.0);
    solutions_[2] = 1.5;
    solutions_[3] = 0.0;  // no node for a zero solution
    solutions_[4] = -0.75;
    solutions_[5] = 3.0;  // the other submodel: passed over
    solutions_[6] = 1.0;
    const std::vector<double> s = input(static_cast<int32_t>(length));
    for (int64_t x = 1; x <= length; ++x) solutions_[z(kProductOffset + x)] = s[z(x)];
    solutions_[z(equations_)] = 2.0;  // no structure: passed over
  }

  // Forms the structures (unless `formed` says they are) and runs q7vwvg.
  int32_t run(int32_t terms, int64_t room, bool lagrangian = false, bool formed = false) {
    if (!formed) {
      form();
      EXPECT_EQ(args().error, 0);
    }
    formed_ = std::make_unique<FormedStructures>(view());
    nodes_ = std::make_unique<NodeArea>(room);
    columns_.assign(kParameters + 1, 0);
    for (int32_t k = 1; k <= kParameters; ++k) columns_[z(k)] = k;
    row_values_.assign(64, 0.0);
    row_columns_.assign(64, 0);
    pointers_.assign(64, 0);
    e_.assign(z(equations_) + 1, 0.0);
    f_.assign(z(equations_) + 1, 0.0);
    a_ = RandomTermVariates{};
    a_.nodes = nodes_->view();
    a_.count = equations_;
    a_.capacity = room;
    a_.column_of = columns_;
    a_.terms = terms;
    a_.levels = levels_;
    a_.submodels = submodels_;
    a_.current_submodel = 1;
    a_.gamma = gamma_;
    a_.structure_codes = codes_;
    a_.solutions = solutions_;
    a_.equations = equations_;
    a_.formed = formed_.get();
    a_.logdet_sum = 10.0;
    a_.logdet_multipliers = multipliers_;
    a_.parameter_entries = parameter_entries_;
    a_.row = WvRowWork{row_values_, row_columns_, pointers_};
    a_.e = e_;
    a_.f = f_;
    a_.lagrangian = lagrangian;
    int32_t error = 0;
    const int32_t status = q7vwvg(a_, error);
    EXPECT_EQ(status, error == 0 ? 0 : 1);
    return error;
  }

  std::vector<int32_t> levels_, submodels_, codes_, multipliers_, columns_, row_columns_, pointers_;
  std::vector<double> solutions_, row_values_, e_, f_;
  int64_t equations_ = 0;
  std::unique_ptr<FormedStructures> formed_;
  std::unique_ptr<NodeArea> nodes_;
  RandomTermVariates a_;
};

const std::vector<double> kUs3 = {2.0, 0.5, 1.5, 0.3, -0.2, 1.8};
const std::vector<double> kKinv3 = {2.0, -0.5, 1.8, 0.1, -0.4, 1.5};  // packed K^-1, positive definite

// Every parameter's working variates equal the dense (dG/dtheta) G^-1 u;
// the scaled identity gives u / gamma; passed-over terms give nothing; the
// log-determinant sum gains 2 ln(gamma) + sum_j (L / n_j) ln|G_j| (dense).
TEST_F(WvRandomTest, TermsMatchDenseProducts) {
  struct Case {
    const char* name;
    std::vector<Structure> structures;
  };
  const std::vector<Case> cases = {
      {"identity", {{4, form_class::kIdentity, {2.5}, {}}}},
      {"diagonal", {{3, form_class::kDiag, {1.5, 0.7, 2.2}, {}}}},
      {"unstructured", {{3, form_class::kUs, kUs3, {}}}},
      {"known matrix", {{3, 0, {1.7}, kKinv3}}},
      {"unstructured x diagonal", {{3, form_class::kUs, kUs3, {}}, {2, form_class::kDiag, {1.3, 0.6}, {}}}},
      {"known matrix x unstructured", {{3, 0, {0.9}, kKinv3}, {3, form_class::kUs, kUs3, {}}}},
      {"identity x unstructured", {{2, form_class::kIdentity, {}, {}}, {3, form_class::kUs, kUs3, {}}}},
      {"diagonal x known matrix", {{2, form_class::kDiag, {1.1, 0.4}, {}}, {3, 0, {}, kKinv3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::vector<Model> models = add(c.structures);
    const int32_t q = add_parameters({0.8});
    const auto m = static_cast<int32_t>(c.structures.size());
    int64_t length = 1;
    for (const Structure& st : c.structures) length *= st.order;
    setup_terms(m, length, q);
    ASSERT_EQ(run(4, 4000), 0);
    const auto rows = read_rows(nodes_->view(), equations_, parameter_count_);
    // Scaled identity: u / gamma in column q only; the zero solution gives no node.
    EXPECT_DOUBLE_EQ(rows[2][z(q)], 1.5 / 0.8);
    EXPECT_EQ(nodes_->view().column(3), 0);
    EXPECT_DOUBLE_EQ(rows[4][z(q)], -0.75 / 0.8);
    for (int64_t r : {int64_t{5}, int64_t{6}, equations_}) EXPECT_EQ(nodes_->view().column(r), 0) << "row " << r;
    std::vector<double> u(z(length) + 1, 0.0);
    for (int64_t x = 1; x <= length; ++x) u[z(x)] = solutions_[z(kProductOffset + x)];
    for (int32_t k = 1; k < q; ++k) {
      const std::vector<double> want = reference(models, k, u);
      for (int64_t x = 1; x <= length; ++x)
        EXPECT_NEAR(rows[z(kProductOffset + x)][z(k)], want[z(x)], 1e-8) << "parameter " << k << " element " << x;
    }
    for (int64_t x = 1; x <= length; ++x) EXPECT_EQ(rows[z(kProductOffset + x)][z(q)], 0.0);
    double want_logdet = 10.0 + 2.0 * std::log(0.8);
    for (std::size_t j = 0; j < models.size(); ++j) {
      const double share = m == 1 ? 1.0 : static_cast<double>(length / c.structures[j].order);
      want_logdet += share * dense_logdet(models[j](gamma_));
    }
    EXPECT_NEAR(a_.logdet_sum, want_logdet, 1e-10);
  }
}

// A scaled identity whose variance is 0 adds no rows and no log-determinant.
TEST_F(WvRandomTest, ZeroVarianceIdentityAddsNothing) {
  add({{2, form_class::kDiag, {1.1, 0.4}, {}}});
  const int32_t q = add_parameters({0.0});
  setup_terms(1, 2, q);
  ASSERT_EQ(run(2, 4000), 0);
  for (int64_t r = 2; r <= kProductOffset; ++r) EXPECT_EQ(nodes_->view().column(r), 0) << "row " << r;
  EXPECT_EQ(a_.count, equations_);
  EXPECT_DOUBLE_EQ(a_.logdet_sum, 10.0);
}

// With a group structure Z (a known matrix of order 4 with one group
// equation) and a diagonal of order 2: L = 8, the sum gains
// (8 / 4) a + ((8 / 4)(4 - 1) / 2) b = 2 a + 3 b (by hand), a and b the
// structures' log-determinants as the formation leaves them (the
// formation decides what the group equation adds to a).
TEST_F(WvRandomTest, GroupEquationsReduceTheOtherLogDeterminants) {
  const std::vector<double> k4 = {2.0, -0.5, 1.8, 0.1, -0.4, 1.5, 0.0, 0.2, 0.3, 1.9};
  add({{4, 0, {1.3}, k4}, {2, form_class::kDiag, {1.1, 0.4}, {}}});
  specials().entry(-record(1).form_class()).fifth_word() = 1;
  const int32_t q = add_parameters({0.8});
  setup_terms(2, 8, q);
  ASSERT_EQ(run(4, 4000), 0);
  const double a = logdets_[1], b = logdets_[2];
  EXPECT_NEAR(b, std::log(1.1 * 0.4), 1e-12);
  EXPECT_NEAR(a_.logdet_sum, 10.0 + 2.0 * std::log(0.8) + 2.0 * a + 3.0 * b, 1e-10);
}

// The node list full: the workspace failure from the scaled identity's
// room test and from the product's.
TEST_F(WvRandomTest, FullNodeListIsTheWorkspaceFailure) {
  add({{3, form_class::kUs, kUs3, {}}});
  const int32_t q = add_parameters({0.8});
  setup_terms(1, 3, q);
  EXPECT_EQ(run(4, equations_ + 2), wv_error::kNoRoom);  // 3 identity levels need 3 nodes
  SetUp();
  add({{3, form_class::kUs, kUs3, {}}});
  add_parameters({0.8});
  setup_terms(1, 3, q);
  EXPECT_EQ(run(4, equations_ + 4), wv_error::kNoRoom);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using testing_support::Dense;

// The relationship solve of an XFA term: the traits with a zero specific
// variance (trait 0 here; XFA of 2 traits and 1 factor) are replaced by
// A times their part of the scratch, A^-1 the G-inverse of the other end
// (order 4), in both layouts and both storage kinds.  The sparse rows
// need one fill-in node ((2, 1) from eliminating row 4).  The reference
// is the dense inverse of A^-1 times the scratch part.
class WvRelationshipSolveTest : public testing_support::WvFixture {
 public:
  // Lower triangle of A^-1 by rows: (1,1) 2.0; (2,2) 2.5; (3,2) -0.4,
  // (3,3) 1.9; (4,1) 0.5, (4,2) -0.6, (4,4) 2.2.
  const std::vector<double> packed_ = {2.0, 0.0, 2.5, 0.0, -0.4, 1.9, 0.5, -0.6, 0.0, 2.2};
  const std::vector<double> sparse_values_ = {2.0, 2.5, -0.4, 1.9, 0.5, -0.6, 2.2};
  const std::vector<int32_t> sparse_ints_ = {0, 1, 2, 4, 1, 2, 2, 3, 1, 2, 4};  // row starts, then columns

  // Records: the known matrix (kind 7 or 9) and the XFA structure, in the
  // order of the layout.  Returns the error word; `u` is the solution.
  int32_t solve(int32_t kind, bool xfa_first, int64_t room, std::vector<double>& u) {
    const int32_t e =
        kind == 7 ? add_special(4, 7, 0.0, sparse_values_, sparse_ints_, 0) : add_special(4, 9, 0.0, packed_, {}, 0);
    const int32_t f = add_parameters({0.0, 0.5, 0.8, 0.6});  // psi(0) = 0, psi(1), loadings
    const auto xfa = [&] {
      const int32_t s = add_structure(3, form_class::kXfa, f, 4);
      record(s).sub_kind() = 1;
      record(s).xfa_zero_variances() = 1;
    };
    if (xfa_first) xfa();
    add_structure(4, -e, 0, 0);
    if (!xfa_first) xfa();
    // Nothing is formed: the solve reads only the records and the G-inverse.
    formed_ = std::make_unique<FormedStructures>(
        FormedStructures{table(), {}, {}, {}, specials(), special_reals_, special_ints_});
    u = input(12);
    scratch_ = u;
    for (double& v : scratch_) v = 0.5 * v + 0.25;
    nodes_ = std::make_unique<NodeArea>(room);
    f_.assign(13, 0.0);
    RandomTermVariates a;
    a.nodes = nodes_->view();
    a.count = 13;
    a.capacity = room;
    a.gamma = gamma_;
    a.solutions = u;
    a.formed = formed_.get();
    a.f = f_;
    const wv_random_detail::TermProduct t{1, 2, 12, 0, xfa_first ? 0 : 1};
    int32_t error = 0;
    const int32_t status = wv_random_detail::q7vwvq(a, t, xfa_first ? 1 : 2, scratch_, error);
    EXPECT_EQ(status, error == 0 ? 0 : 1);
    return error;
  }

  std::unique_ptr<FormedStructures> formed_;
  std::unique_ptr<NodeArea> nodes_;
  std::vector<double> scratch_, f_;
};

TEST_F(WvRelationshipSolveTest, ZeroVarianceTraitBecomesRelationshipTimesScratch) {
  const Dense a = testing_support::dense_inverse(Dense::from_packed(packed_, 4));
  for (int32_t kind : {7, 9})
    for (bool xfa_first : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << (xfa_first ? " XFA first" : " XFA last"));
      SetUp();
      std::vector<double> u;
      ASSERT_EQ(solve(kind, xfa_first, 13 + 20, u), 0);
      const std::vector<double> before = input(12);
      // Element r of O's index for trait i: XFA first i*4 + r + 1, XFA last r*3 + i + 1.
      const auto at = [&](int32_t i, int32_t r) {
        return static_cast<std::size_t>(xfa_first ? i * 4 + r + 1 : r * 3 + i + 1);
      };
      for (int32_t r = 0; r < 4; ++r) {
        double want = 0.0;
        for (int32_t c = 0; c < 4; ++c) want += a(r + 1, c + 1) * scratch_[at(0, c)];
        EXPECT_NEAR(u[at(0, r)], want, 1e-12) << "row " << r;
        for (int32_t i = 1; i < 3; ++i) EXPECT_EQ(u[at(i, r)], before[at(i, r)]);
      }
    }
}

// The linked rows and their fill-in are held below the capacity: the
// diagonal nodes alone, or the stored rows without the fill-in node,
// end in the workspace failure.
TEST_F(WvRelationshipSolveTest, LinkedRowsOutOfRoomAreTheWorkspaceFailure) {
  for (int64_t room : {13 + 3, 13 + 4, 13 + 7}) {
    SCOPED_TRACE(room);
    SetUp();
    std::vector<double> u;
    EXPECT_EQ(solve(7, true, room, u), wv_error::kNoRoom);
  }
  SetUp();
  std::vector<double> u;
  EXPECT_EQ(solve(7, true, 13 + 8, u), 0);  // 4 diagonals, 3 stored, 1 fill-in
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The fill from the loadings: trait 0 (specific variance 0) of an XFA of
// 2 traits and 1 factor (loading 0.8) becomes 0.8 times the factor entry,
// in both layouts; trait 1 keeps its entries.
TEST_F(WvRelationshipSolveTest, ZeroVarianceTraitIsLoadingTimesFactor) {
  for (bool xfa_first : {true, false}) {
    SCOPED_TRACE(xfa_first ? "XFA first" : "XFA last");
    SetUp();
    std::vector<double> u;
    ASSERT_EQ(solve(9, xfa_first, 40, u), 0);
    const std::vector<double> before = u;
    RandomTermVariates a;
    a.gamma = gamma_;
    a.solutions = u;
    a.formed = formed_.get();
    const wv_random_detail::TermProduct t{1, 2, 12, 0, xfa_first ? 0 : 1};
    wv_random_detail::q7vwvf(a, t, xfa_first ? 1 : 2);
    const auto at = [&](int32_t i, int32_t r) {
      return static_cast<std::size_t>(xfa_first ? i * 4 + r + 1 : r * 3 + i + 1);
    };
    for (int32_t r = 0; r < 4; ++r) {
      EXPECT_DOUBLE_EQ(u[at(0, r)], 0.8 * before[at(2, r)]);
      EXPECT_EQ(u[at(1, r)], before[at(1, r)]);
      EXPECT_EQ(u[at(2, r)], before[at(2, r)]);
    }
  }
}

// With the Lagrangian flag, an XFA structure in the middle of a three-way
// product fails with 3020 before any working variate of the term; the
// log-determinant sum already holds the term's share.
TEST_F(WvRandomTest, XfaInTheMiddleIsRefused) {
  add({{2, form_class::kDiag, {1.1, 0.4}, {}}});
  const int32_t q = add_parameters({0.8});
  setup_terms(1, 2, q);
  form();  // the XFA record is added after the formation, which does not form XFA
  const int32_t f = add_parameters({0.0, 0.5, 0.8, 0.6});
  const int32_t x = add_structure(3, form_class::kXfa, f, 4);
  record(x).sub_kind() = 1;
  record(x).xfa_zero_variances() = 1;
  add_structure(2, form_class::kDiag, 1, 2);
  // Terms: the scaled identity, then structures 1, 2, 3 (L = 12).
  codes_[3] = 30001;
  levels_[3] = 12;
  submodels_[3] = 0;
  equations_ = 1 + 3 + 2 + 12 + 1;
  solutions_.resize(static_cast<std::size_t>(equations_) + 1, 1.0);
  logdets_[2] = 0.3;
  logdets_[3] = logdets_[1];
  const double l1 = logdets_[1];
  EXPECT_EQ(run(4, 4000, true, true), wv_error::kXfaPosition);
  for (int64_t r = 7; r <= 18; ++r) EXPECT_EQ(nodes_->view().column(r), 0) << "row " << r;
  // 2 ln 0.8 + (12/2) l1 + (12/3) 0.3 + (12/2) l1, by hand.
  EXPECT_NEAR(a_.logdet_sum, 10.0 + 2.0 * std::log(0.8) + 12.0 * l1 + 1.2, 1e-12);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The forward substitution of the Lagrange equations over hand-made factor
// rows: equations 2 .. 4 are visited (s = 1, e = 4); the start slots of
// equations 1 .. 4 are the second words of pairs 7 .. 10; positions are
// the identity.  Equation 2's node has column 5 (an ordinary equation),
// equation 3's node 6 has column 0 (the first Lagrange equation, d = 3)
// over nodes 5 (column 2, value 2) and 4 (column 1, value 3), node 3
// (column 5) ends the walk; equation 4 shares node 6 (an empty row).
// By hand: solution 3 = 10 - 2 x 2.0 - 3 x 1.0 = 3.
TEST(WvEquationOrderTest, LagrangeSolutionsByForwardSubstitution) {
  std::vector<int32_t> pairs(21, 0);
  const auto node = [&](int32_t k, int32_t column) { pairs[static_cast<std::size_t>(2 * k - 1)] = column; };
  const auto start = [&](int32_t q, int32_t v) { pairs[static_cast<std::size_t>(2 * (q + 6))] = v; };
  node(3, 5);
  node(4, 1);
  node(5, 2);
  node(6, 0);
  start(1, 2);
  start(2, 3);
  start(3, 6);
  start(4, 6);
  const std::vector<double> values = {0.0, 0.0, 0.0, 0.0, 3.0, 2.0, 10.0};
  const std::vector<int32_t> order = {0, 0, 1, 0, 2, 0, 3, 0, 4};
  std::vector<double> solutions = {0.0, 1.0, 2.0, 99.0, 7.0};
  EquationOrderCheck check{solutions, values, pairs, 0, 1, 4, 6, order};
  EXPECT_EQ(q7vwve(check), 0);
  EXPECT_DOUBLE_EQ(solutions[3], 3.0);
  EXPECT_DOUBLE_EQ(solutions[4], 7.0);
  // An ordinary equation after a Lagrange one is an order error.
  start(4, 3);
  EXPECT_EQ(q7vwve(check), 1);
}

}  // namespace
}  // namespace ostrel
