// The structure formation driver with its identity, diagonal and
// special-matrix classes.
//
// Reference figures: the property cases compare every formed object, read
// back row by row, with the dense matrices the test builds from the
// parameter values (R = gamma sigma^2 I, sigma^2 diag(gamma), gamma G with
// G the inverse of the stored special matrix), inverted and
// log-determined by the fixture's own Gauss-Jordan elimination; traces
// and derivative objects against central differences of the formed log
// det R and R^-1.  The single figures of the edge cases are worked by
// hand in their comments.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "support/formation_fixture.h"
#include "varstruct/formation_identity.h"
#include "varstruct/q7vvsf.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

class FormationDriverTest : public FormationTest {
 public:
  std::mt19937 rng{20261214};
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  std::vector<double> uniforms(int32_t count, double lo, double hi) {
    std::vector<double> v;
    for (int32_t i = 0; i < count; ++i) v.push_back(uniform(lo, hi));
    return v;
  }
  // A random symmetric positive definite matrix of order n, packed (0-based).
  std::vector<double> random_spd_packed(int32_t n) {
    Dense a(n);
    for (double& x : a.a) x = uniform(-1.0, 1.0);
    std::vector<double> p;
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        double s = i == j ? n : 0.0;
        for (int32_t k = 1; k <= n; ++k) s += a(i, k) * a(j, k);
        p.push_back(s);
      }
    return p;
  }
  // A sparse symmetric positive definite matrix of order n: a random band
  // of one sub-diagonal and the corner (n, 1), diagonally dominant.
  Dense sparse_spd(int32_t n) {
    Dense a(n);
    for (int32_t i = 2; i <= n; ++i) a(i, i - 1) = a(i - 1, i) = uniform(-1.0, 1.0);
    if (n > 2) a(n, 1) = a(1, n) = uniform(-1.0, 1.0);
    for (int32_t i = 1; i <= n; ++i) a(i, i) = 3.0 + uniform(0.0, 1.0);
    return a;
  }
  // Lower rows of a symmetric matrix: the values of each row up to its
  // diagonal (zeros left out); the integers are the row pointers (n), then
  // the columns.
  static void lower_rows(const Dense& a, std::vector<double>& values, std::vector<int32_t>& ints) {
    std::vector<int32_t> cols;
    for (int32_t i = 1; i <= a.n; ++i) {
      ints.push_back(static_cast<int32_t>(values.size()));
      for (int32_t j = 1; j <= i; ++j)
        if (a(i, j) != 0.0) {
          values.push_back(a(i, j));
          cols.push_back(j);
        }
    }
    ints.insert(ints.end(), cols.begin(), cols.end());
  }
  // gamma from parameter f of the vector.
  static double at(const std::vector<double>& g, int32_t k) { return g[static_cast<std::size_t>(k)]; }
};

constexpr int32_t kOrders[] = {1, 2, 3, 5, 8};

TEST_F(FormationDriverTest, IdentityWithoutParameterIsTheUnitMatrix) {
  for (int32_t n : kOrders) {
    SetUp();
    const int32_t s = add_structure(n, form_class::kIdentity, 0, 0);
    check_formed_structure(s, n, [n](const std::vector<double>&) { return Dense::identity(n); }, {});
    EXPECT_EQ(logdets_[1], 0.0);
  }
}

TEST_F(FormationDriverTest, ScaledIdentityMatchesDenseModel) {
  for (int32_t n : kOrders) {
    SetUp();
    const int32_t f = add_parameters({uniform(0.2, 4.0)});
    const int32_t s = add_structure(n, form_class::kIdentity, f, 1);
    check_formed_structure(s, n, [n, f](const std::vector<double>& g) { return Dense::identity(n, at(g, f)); },
                           {{f, 0, 0}});
    EXPECT_EQ(type_[static_cast<std::size_t>(f)], type_code::kRatio);  // one trait, no !ASUV
  }
}

TEST_F(FormationDriverTest, ScaledIdentityWithCommonVariance) {
  for (int32_t n : kOrders) {
    SetUp();
    const int32_t f = add_parameters({uniform(0.2, 4.0), uniform(0.5, 3.0)});
    const int32_t s = add_structure(n, form_class::kIdentity, f, 2);
    record(s).scale_parameter() = f + 1;
    check_formed_structure(s, n,
                           [n, f](const std::vector<double>& g) { return Dense::identity(n, at(g, f) * at(g, f + 1)); },
                           {{f, 0, 0}, {f + 1, 1, -1}});
    EXPECT_EQ(record(s).model_parameter_count(), 1);
  }
}

TEST_F(FormationDriverTest, DiagonalMatchesDenseModel) {
  for (int32_t n : kOrders) {
    SetUp();
    const int32_t f = add_parameters(uniforms(n, 0.2, 4.0));
    const int32_t s = add_structure(n, form_class::kDiag, f, n);
    std::vector<FormationTest::ParameterRead> reads;
    for (int32_t j = 0; j < n; ++j) reads.push_back({f + j, 0, 0});
    check_formed_structure(
        s, n,
        [n, f](const std::vector<double>& g) {
          return Dense::diagonal(std::vector<double>(g.begin() + f, g.begin() + f + n));
        },
        reads);
  }
}

TEST_F(FormationDriverTest, DiagonalWithCommonVariance) {
  for (int32_t n : {2, 4}) {
    SetUp();
    std::vector<double> values = uniforms(n, 0.2, 4.0);
    values.push_back(uniform(0.5, 2.0));
    const int32_t f = add_parameters(values);
    const int32_t s = add_structure(n, form_class::kDiag, f, n + 1);
    record(s).scale_parameter() = f + n;
    std::vector<FormationTest::ParameterRead> reads;
    for (int32_t j = 0; j < n; ++j) reads.push_back({f + j, 0, 0});
    reads.push_back({f + n, 1, -1});
    check_formed_structure(
        s, n,
        [n, f](const std::vector<double>& g) {
          return Dense::diagonal(std::vector<double>(g.begin() + f, g.begin() + f + n)).scaled(at(g, f + n));
        },
        reads);
  }
}

// Special matrices: R = gamma G, the store holds G^-1 (a diagonal, a
// packed triangle or sparse lower rows), with the log-determinant of G
// supplied in the slot or computed by the refresh.
TEST_F(FormationDriverTest, SpecialMatricesWithSuppliedAndComputedLogDeterminants) {
  struct SpecialCase {
    const char* name;
    int32_t kind;
    bool supplied;
  };
  for (const SpecialCase c : {SpecialCase{"diagonal computed", 8, false}, SpecialCase{"diagonal supplied", 8, true},
                              SpecialCase{"packed computed", 9, false}, SpecialCase{"packed supplied", 9, true},
                              SpecialCase{"rows computed", 7, false}, SpecialCase{"rows supplied", 7, true},
                              SpecialCase{"diagonal behind slot", 18, false}}) {
    for (int32_t n : {1, 3, 6}) {
      SCOPED_TRACE(std::string(c.name) + " order " + std::to_string(n));
      SetUp();
      const int32_t kind = c.kind % 10;
      Dense ginv(n);
      std::vector<double> values;
      std::vector<int32_t> ints;
      if (kind == 8) {
        values = uniforms(n, 1.5, 3.0);
        ginv = Dense::diagonal(values);
      } else if (kind == 9) {
        values = random_spd_packed(n);
        ginv = Dense::from_packed(values, n);
        ints = {1};  // word 4 not 0: a slot value is a supplied one
      } else {
        ginv = sparse_spd(n);
        lower_rows(ginv, values, ints);
      }
      // log det of G is minus that of the stored inverse.
      const double logdet_g = -testing_support::dense_logdet(ginv);
      int32_t e = 0;
      if (c.kind > 10) {
        // Kind 18: the m values lie m places after word 3, the slot just before them.
        std::vector<double> behind(static_cast<std::size_t>(n), 0.0);
        behind.insert(behind.end(), values.begin(), values.end());
        e = add_special(n, c.kind, 0.0, behind, {}, 0);
      } else {
        const double slot = c.supplied ? logdet_g : (kind == 7 ? supplied_marker : 0.0);
        e = add_special(n, c.kind, slot, values, ints, 0);
      }
      const int32_t f = add_parameters({uniform(0.3, 3.0)});
      const int32_t s = add_structure(n, -e, f, 1);
      check_formed_structure(
          s, n,
          [&ginv, f](const std::vector<double>& g) { return testing_support::dense_inverse(ginv).scaled(at(g, f)); },
          {{f, 0, 0}}, true);
      EXPECT_NEAR(special_logdets_[static_cast<std::size_t>(e)], logdet_g, 1e-12 * std::max(1.0, std::fabs(logdet_g)));
    }
  }
}

TEST_F(FormationDriverTest, SharedStructureTakesTheEarlierEntryWithoutStorage) {
  const int32_t f = add_parameters({1.0, 2.0, 4.0});
  add_structure(3, form_class::kDiag, f, 3);
  form();
  const int64_t mark_one = args().free_mark;
  const int32_t s = add_structure(3, form_class::kDiag, f, 3);
  record(s).name_link() = -1;
  record(s).sub_kind() = 77;  // overwritten from the earlier record
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(args().free_mark, mark_one);
  EXPECT_EQ(structure_entries_[2], structure_entries_[1]);
  EXPECT_EQ(logdets_[2], logdets_[1]);
  EXPECT_EQ(record(2).sub_kind(), 1);
  // Diagonal 1, 2, 4: log det = log 8, traces 1/gamma.
  EXPECT_NEAR(logdets_[1], std::log(8.0), 1e-15);
  EXPECT_DOUBLE_EQ(traces_[1], 1.0);
  EXPECT_DOUBLE_EQ(traces_[2], 0.5);
  EXPECT_DOUBLE_EQ(traces_[3], 0.25);
}

TEST_F(FormationDriverTest, SharedStructureWithoutEarlierMatchFails) {
  const int32_t f = add_parameters({1.0, 2.0});
  add_structure(2, form_class::kDiag, f, 2);
  const int32_t s = add_structure(3, form_class::kDiag, f, 2);  // dimension differs
  record(s).name_link() = -1;
  form();
  EXPECT_EQ(args().error, 1008);
}

TEST_F(FormationDriverTest, IdentityFiguresByHand) {
  // gamma = 4, n = 10: values 4 and 0.25, parameter values 1 and 1/16,
  // trace 10/4, log det 10 log 4.
  const int32_t f = add_parameters({4.0});
  add_structure(10, form_class::kIdentity, f, 1);
  form();
  ASSERT_EQ(args().error, 0);
  const ResultEntry e = structure_entries_[1];
  const ResultEntry p = parameter_entries_[1];
  EXPECT_EQ(args().work[static_cast<std::size_t>(e.first.position)], 4.0);
  EXPECT_EQ(args().work[static_cast<std::size_t>(e.second.position)], 0.25);
  EXPECT_EQ(args().work[static_cast<std::size_t>(p.first.position)], 1.0);
  EXPECT_EQ(args().work[static_cast<std::size_t>(p.second.position)], 0.0625);
  EXPECT_EQ(traces_[1], 2.5);
  EXPECT_NEAR(logdets_[1], 10 * std::log(4.0), 1e-14);
  EXPECT_EQ(args().free_mark, free_mark - 4);
}

TEST_F(FormationDriverTest, Q7vva0StoresBelowTheMark) {
  std::vector<double> work(101, 0.0);
  ResultEntry e;
  int64_t mark = 100;
  ASSERT_EQ(q7vva0(e, work, mark, 3.0, 0.5), 0);
  EXPECT_EQ(work[100], 3.0);
  EXPECT_EQ(work[99], 0.5);
  EXPECT_EQ(mark, 98);
  EXPECT_EQ(e, (ResultEntry{{0, ScaleRef::none(), 100, 0}, {0, ScaleRef::none(), 99, 0}}));
  int64_t low = 2;  // the lowered mark would be 0
  EXPECT_EQ(q7vva0(e, work, low, 3.0, 0.5), 6);
  EXPECT_EQ(low, 2);
  int64_t past = 101;  // past the end of the area
  EXPECT_EQ(q7vva0(e, work, past, 3.0, 0.5), 6);
}

TEST_F(FormationDriverTest, FreeSpaceTooSmallIsWorkspaceFailure) {
  struct SpaceCase {
    const char* name;
    int32_t form_class;
    int32_t count;
    int32_t scale;  // 0, or the parameter of sigma^2 (relative to f)
    int64_t mark;
  };
  for (const SpaceCase c :
       {SpaceCase{"identity needs more than 4", 0, 1, 0, 4}, SpaceCase{"diagonal needs 2n", 8, 3, 0, 6},
        SpaceCase{"common variance needs 2", 8, 4, 4, 2}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int32_t f = add_parameters({1.0, 2.0, 3.0, 1.5});
    add_structure(3, c.form_class, f, c.count);
    if (c.scale > 0) record(1).scale_parameter() = f + c.scale - 1;
    free_mark = c.mark;
    form();
    EXPECT_EQ(args().error, 6);
    EXPECT_GE(args().free_mark, 0);
  }
  // One more position lets the diagonal through.
  SetUp();
  add_structure(3, form_class::kDiag, add_parameters({1.0, 2.0, 3.0}), 3);
  free_mark = 7;
  form();
  EXPECT_EQ(args().error, 0);
  EXPECT_EQ(args().free_mark, 1);
}

TEST_F(FormationDriverTest, UnformableClassStopsTheLoop) {
  for (int32_t cls : {4, 16, 21}) {
    SCOPED_TRACE(cls);
    SetUp();
    const int32_t f = add_parameters({1.0, 2.0});
    add_structure(3, cls, f, 1);
    add_structure(2, form_class::kIdentity, f + 1, 1);
    form();
    EXPECT_EQ(args().error, 1000 + cls);
    EXPECT_EQ(structure_entries_[2], ResultEntry{});  // never formed
    EXPECT_EQ(logdets_[2], 0.0);
  }
}

TEST_F(FormationDriverTest, ClassRewrites) {
  // ARMA of order below 3 becomes AR(1) (log det R = log(1 - 0.1^2) for
  // two points); FA, FACV, CHOL, ANTE and XFA of order 1 are identities.
  add_structure(2, form_class::kArma, add_parameters({0.1, 0.2}), 2);
  form();
  EXPECT_EQ(args().error, 0);
  EXPECT_EQ(record(1).form_class(), form_class::kAr);
  EXPECT_EQ(record(1).parameter_count(), 1);
  EXPECT_NEAR(logdets_[1], std::log(0.99), 1e-15);
  for (int32_t cls : {10, 11, 12, 13, 15}) {
    SCOPED_TRACE(cls);
    SetUp();
    const int32_t f = add_parameters({2.5, 0.7});
    add_structure(1, cls, f, cls == 10 || cls == 13 ? 2 : 1);
    form();
    ASSERT_EQ(args().error, 0);
    EXPECT_EQ(record(1).form_class(), 0);
    EXPECT_EQ(record(1).parameter_count(), 1);
    EXPECT_NEAR(logdets_[1], std::log(2.5), 1e-15);
  }
}

TEST_F(FormationDriverTest, ZeroParametersFail) {
  struct ZeroCase {
    const char* name;
    int32_t form_class;
    int32_t count;
    std::vector<double> values;
    int32_t error;
  };
  for (const ZeroCase& c : {ZeroCase{"identity of zero", 0, 1, {0.0}, 1000},
                            ZeroCase{"identity with two parameters", 0, 2, {1.0, 1.0}, 1000},
                            ZeroCase{"diagonal with a zero variance", 8, 3, {1.0, 0.0, 2.0}, 1008},
                            ZeroCase{"diagonal with a short count", 8, 2, {1.0, 2.0}, 1008}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    add_structure(3, c.form_class, add_parameters(c.values), c.count);
    form();
    EXPECT_EQ(args().error, c.error);
  }
}

TEST_F(FormationDriverTest, StartOfCallFoldsCodesAndFloorsSigma) {
  const int32_t f = add_parameters({2.0, 1e-20});
  add_structure(3, form_class::kIdentity, f, 2);
  record(1).scale_parameter() = f + 1;
  constraint_[1] = 13;
  constraint_[2] = 3;
  trait_count = 2;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(constraint_[1], 3);
  EXPECT_EQ(gamma_[2], 1e-18);
  EXPECT_EQ(constraint_[2], constraint_code::kPositive);
  EXPECT_EQ(type_[1], type_code::kVariance);  // two traits: variances
  EXPECT_DOUBLE_EQ(traces_[2], 3 / 1e-18);
}

TEST_F(FormationDriverTest, HeterogeneousVariancesAreStoredAsRootsAndReciprocals) {
  // An AR structure of order 3 with three variances: the roots and their
  // reciprocals are taken below the mark before the class is reached; a
  // variance below 1e-18 is raised to it.
  const int32_t f = add_parameters({0.4, 4.0, 1e-30, 9.0});
  add_structure(3, form_class::kAr, f, 4);
  form();
  EXPECT_EQ(args().error, 0);
  EXPECT_EQ(record(1).model_parameter_count(), 1);
  const int64_t top = free_mark;
  const std::vector<double> roots = {2.0, 1e-9, 3.0};
  for (int32_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(args().work[static_cast<std::size_t>(top - 2 + j)], roots[static_cast<std::size_t>(j)], 1e-24);
    EXPECT_NEAR(args().work[static_cast<std::size_t>(top - 5 + j)], 1.0 / roots[static_cast<std::size_t>(j)],
                1e-6 / roots[static_cast<std::size_t>(j)]);
  }
  EXPECT_EQ(constraint_[3], constraint_code::kPositive);
  // A correlation structure of order 4 whose count (8) fits no form (1, 6,
  // 3 without variances; 5, 7, 10 with them) fails before storage.
  SetUp();
  add_structure(4, form_class::kCorrelation, add_parameters(std::vector<double>(8, 0.1)), 8);
  form();
  EXPECT_EQ(args().error, 1005);
  EXPECT_EQ(args().free_mark, free_mark);
}

TEST_F(FormationDriverTest, DiagonalPassedOnWithLevelDivisorTwo) {
  // Order 2 x 3: the second object is [0, I; I, -D]; a variance constrained
  // to zero is fixed at zero; no log-determinant nor trace.
  const int32_t f = add_parameters({1.5, 2.5, 3.5});
  add_structure(6, form_class::kDiag, f, 3);
  record(1).level_divisor() = 2;
  constraint_[2] = constraint_code::kZero;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[2], 0.0);
  EXPECT_EQ(constraint_[2], constraint_code::kFixed);
  EXPECT_EQ(logdets_[1], 0.0);
  EXPECT_EQ(traces_[1], 0.0);
  Dense want(6);
  const double d[] = {1.5, 0.0, 3.5};
  for (int32_t i = 1; i <= 3; ++i) {
    want(i, i + 3) = want(i + 3, i) = 1.0;
    want(i + 3, i + 3) = -d[i - 1];
  }
  EXPECT_EQ(expand(structure_entries_[1].second, 1, 6).a, want.a);
}

TEST_F(FormationDriverTest, DebugListingsChangeNothing) {
  // The same formation with and without the debug listings on the
  // diagnostic channel: equal results, and the record and refresh lines.
  const int32_t e = add_special(2, 8, 0.0, {2.0, 4.0}, {}, 0);
  add_structure(2, -e, add_parameters({1.5}), 1);
  add_structure(3, form_class::kDiag, add_parameters({1.0, 2.0, 3.0}), 3);
  form();
  const std::vector<ResultEntry> entries = structure_entries_;
  const std::vector<double> logdets = logdets_, traces = traces_;
  testing_support::ChannelCapture capture(19);
  debug = true;
  unit = 19;
  special_logdets_.assign(special_logdets_.size(), 0.0);
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(structure_entries_, entries);
  EXPECT_EQ(logdets_, logdets);
  EXPECT_EQ(traces_, traces);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("LOG DET FIXED: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind(" STRUC    1", 0), 0u);
  EXPECT_EQ(lines[2].rfind(" STRUC    2", 0), 0u);
}

TEST_F(FormationDriverTest, ToeplitzSandwich) {
  // T Toeplitz of first row v, B packed: q7vvsa expands T, sets the trace
  // tr(T B) and forms B T B, all checked with dense products.
  const int32_t n = 5;
  FormationArgs a = make_args();
  FormationHost host(a);
  host.order = n;
  host.sandwich_offset = 1000;
  const std::vector<double> v = uniforms(n, -1.0, 1.0);
  const std::vector<double> b = random_spd_packed(n);
  for (int32_t i = 0; i < n; ++i) a.work[static_cast<std::size_t>(500 + i)] = v[static_cast<std::size_t>(i)];
  for (std::size_t i = 0; i < b.size(); ++i) a.work[600 + i] = b[i];
  ASSERT_TRUE(q7vvsa(host, 500, 600, 3));
  Dense t(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) t(i, j) = v[static_cast<std::size_t>(std::abs(i - j))];
  const Dense bd = Dense::from_packed(b, n);
  EXPECT_EQ(host.expanded_count, 15);
  EXPECT_EQ(Dense::from_packed(std::vector<double>(a.work.begin() + 1, a.work.begin() + 16), n).a, t.a);
  double trace = 0.0;
  const Dense tb = t * bd;
  for (int32_t i = 1; i <= n; ++i) trace += tb(i, i);
  EXPECT_NEAR(traces_[3], trace, 1e-13);
  const Dense sandwich = Dense::from_packed(std::vector<double>(a.work.begin() + 1001, a.work.begin() + 1016), n);
  EXPECT_LT(testing_support::relative_difference(sandwich, bd * t * bd), 1e-14);
  // The square work matrix from 3 x 1000 must lie below the mark.
  a.free_mark = 3000 + n * n - 2;
  EXPECT_FALSE(q7vvsa(host, 500, 600, 3));
  EXPECT_EQ(a.error, 6);
}

}  // namespace
}  // namespace ostrel
