// The data part of the mixed-model equations, read back from the store
// (dense block and linked rows), against a dense calculation in the test:
// C = X' R^-1 X with X the design with the response column in front and
// R^-1 the inverse of the section's whole R, built here as sigma^2 times
// the Kronecker product of the structure matrices and inverted by
// Gauss-Jordan; log|R| from the same dense R.  Neither uses the forming
// code nor the row reader.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "mme/data_part.h"
#include "shared/blocks/q7vxer.h"
#include "support/block_start.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

// Designs over equations 1 (response) .. neq, n values.
struct Design {
  int32_t neq = 0;
  std::function<void(DesignOwner&)> fill;
};

// The response of value v: a fixed irregular sequence.
double y(int v) { return 3.0 + std::sin(1.7 * v) + 0.25 * v; }

// One-way: 3 levels of a factor (equations 2..4) over 7 values.
Design one_way() {
  return {4, [](DesignOwner& d) {
            const int level[] = {1, 1, 2, 3, 3, 3, 2};
            for (int v = 1; v <= 7; ++v) d.add(y(v), {{1 + level[v - 1], 1.0}});
          }};
}

// Mean, two crossed factors A (3 levels, equations 3..5) and B (2 levels,
// 6..7), a covariate (8), and a nested factor C within A (2 levels per A
// level, 9..14), over 9 values.
Design crossed_nested_covariate() {
  return {14, [](DesignOwner& d) {
            const int a[] = {1, 1, 2, 2, 3, 3, 1, 2, 3};
            const int b[] = {1, 2, 1, 2, 1, 2, 2, 2, 1};
            const int c[] = {1, 2, 1, 1, 2, 1, 2, 2, 2};
            for (int v = 1; v <= 9; ++v)
              d.add(y(v), {{2, 1.0},
                           {2 + a[v - 1], 1.0},
                           {5 + b[v - 1], 1.0},
                           {8, 0.3 * v - 1.1},
                           {8 + 2 * (a[v - 1] - 1) + c[v - 1], 1.0}});
          }};
}

// Six values for a 2 x 3 direct-product residual, with the mean and one
// covariate.
Design six_values() {
  return {3, [](DesignOwner& d) {
            for (int v = 1; v <= 6; ++v) d.add(y(v), {{2, 1.0}, {3, std::cos(0.9 * v)}});
          }};
}

struct Case {
  std::string name;
  Design design;
  int32_t ndense = 1;
  double sigma2 = 1.0;
  // Sets the section's structures (structure 1 on) and returns the dense R
  // over the section's values divided by sigma^2.
  std::function<Mat(FormedOwner&, std::vector<double>& gamma)> structures;
  int32_t components = 1;
  std::vector<double> weights = {};  // empty: none
  std::vector<int32_t> marked = {};  // equations of another submodel
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

Mat diag(const std::vector<double>& d) {
  Mat m(static_cast<int>(d.size()), static_cast<int>(d.size()));
  for (int i = 1; i <= m.n; ++i) m(i, i) = d[static_cast<std::size_t>(i - 1)];
  return m;
}

std::vector<Case> cases() {
  std::vector<Case> c;
  auto iden = [](int n, double g) {
    return [n, g](FormedOwner& f, std::vector<double>& gamma) {
      const int32_t s = f.add_structure(n, 0, g == 1.0 ? 0 : 2, g == 1.0 ? 0 : 1);
      gamma[2] = g;
      f.set_multiple(s, g, n * std::log(g));
      return identity(n, g);
    };
  };
  c.push_back({"one-way, scaled identity", one_way(), 1, 2.5, iden(7, 1.0)});
  c.push_back({"one-way, identity with its own parameter", one_way(), 1, 1.5, iden(7, 0.8)});
  c.push_back({"crossed, nested and a covariate", crossed_nested_covariate(), 1, 0.7, iden(9, 1.0)});
  c.push_back({"dense fixed block", crossed_nested_covariate(), 8, 0.7, iden(9, 1.0)});
  c.push_back(
      {"weights", crossed_nested_covariate(), 1, 1.3, iden(9, 1.0), 1, {1.0, 2.0, 0.5, 1.0, 4.0, 1.0, 0.0, 3.0, 1.5}});
  c.push_back({"marked equations", crossed_nested_covariate(), 3, 1.0, iden(9, 1.0), 1, {}, {4, 8, 10}});
  c.push_back({"DIAG residual", six_values(), 1, 1.0, [](FormedOwner& f, std::vector<double>&) {
                 const std::vector<double> d{0.5, 1.5, 2.0, 3.0, 0.7, 1.1};
                 f.set_diagonal(f.add_structure(6, form_class::kDiag, 1, 6), d);
                 return diag(d);
               }});
  c.push_back({"known variances, stored vector", six_values(), 1, 2.0, [](FormedOwner& f, std::vector<double>& gamma) {
                 // The stored values are inverse variances d_i; R = gamma D^-1,
                 // whose structure log det is 6 log gamma - sum log d_i.
                 const std::vector<double> d{1.0, 0.5, 2.0, 4.0, 0.25, 1.0};
                 const int32_t e = f.add_special(6, 8, d, {});
                 const int32_t s = f.add_structure(6, -e, 2, 1);
                 gamma[2] = 1.5;
                 double ld = 6 * std::log(1.5);
                 Mat r(6, 6);
                 for (int i = 1; i <= 6; ++i) {
                   r(i, i) = 1.5 / d[static_cast<std::size_t>(i - 1)];
                   ld -= std::log(d[static_cast<std::size_t>(i - 1)]);
                 }
                 f.set_multiple(s, 1.5, ld);
                 return r;
               }});
  c.push_back({"general packed residual", six_values(), 2, 1.7, [](FormedOwner& f, std::vector<double>&) {
                 const Mat v = spd(6, 0.4);
                 f.set_matrix(f.add_structure(6, form_class::kUs, 1, 21), v);
                 return v;
               }});
  Case product{"direct product 2 x 3", six_values(), 1, 0.9, [](FormedOwner& f, std::vector<double>&) {
                 const Mat a = spd(2, 1.1);
                 const std::vector<double> d{0.5, 2.0, 1.25};
                 f.set_matrix(f.add_structure(2, form_class::kUs, 1, 3), a);
                 f.set_diagonal(f.add_structure(3, form_class::kDiag, 4, 3), d);
                 return kron(a, diag(d));
               }};
  product.components = 2;
  c.push_back(product);
  Case weighted_product = product;
  weighted_product.name = "weighted direct product";
  weighted_product.weights = {1.0, 2.0, 0.5, 3.0, 1.0, 0.25};
  c.push_back(weighted_product);
  return c;
}

class DataPartTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(DataPartTest, EquationsAndLogDeterminantMatchDenseCalculation) {
  const Case& k = GetParam();
  DesignOwner design(k.design.neq);
  k.design.fill(design);
  const int n = static_cast<int>(design.rows.row_count);
  FormedOwner formed;
  std::vector<double> gamma(10, 1.0);
  const Mat r0 = k.structures(formed, gamma);
  StoreOwner store(k.design.neq, k.ndense, 2000);
  WorkOwner work(64);

  std::vector<double> roots;
  if (!k.weights.empty()) {
    roots.push_back(0.0);
    for (double w : k.weights) roots.push_back(std::sqrt(w));
  }
  std::vector<int32_t> marks(static_cast<std::size_t>(k.design.neq) + 1, 0);
  for (int32_t e : k.marked) marks[static_cast<std::size_t>(e)] = 2;
  const FormedStructures fs = formed.view();

  DataPartArgs a;
  a.store = &store.s;
  a.design = &design.rows;
  a.value_count = n;
  a.marks = marks;
  a.formed = &fs;
  a.structure = 1;
  a.component_count = k.components;
  a.gamma = gamma;
  a.sigma2 = k.sigma2;
  a.weight_roots = roots;
  a.work = &work.data;
  q7vxxs(a);
  ASSERT_EQ(a.error, 0);

  // Dense: R = sigma^2 R0; with weights R^-1 is W^1/2 R^-1 W^1/2.
  double ld_r = 0.0;
  Mat ri = inverse(scaled(r0, k.sigma2), &ld_r);
  if (!k.weights.empty()) {
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) ri(i, j) *= std::sqrt(k.weights[i - 1] * k.weights[j - 1]);
  }
  Mat x = design.x();
  for (int32_t e : k.marked)
    for (int v = 1; v <= n; ++v) x(v, e) = 0.0;
  expect_matrix_near(store.dense(), multiply(multiply(transpose(x), ri), x), k.name.c_str());
  // log|R| of the section without the weights (their logs are the caller's).
  EXPECT_NEAR(a.logdet_sum, ld_r, 1e-10 * (1.0 + std::fabs(ld_r))) << k.name;
  int zero_weights = 0;
  for (double w : k.weights) zero_weights += w == 0.0;
  EXPECT_EQ(a.skipped, k.components == 1 ? zero_weights : 0) << k.name;
  // Marked equations start no row.
  for (int32_t e : k.marked) {
    if (e > k.ndense) {
      EXPECT_FALSE(store.started(e)) << k.name << " equation " << e;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sections, DataPartTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string s = i.param.name;
                           for (char& ch : s)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using namespace testing_support;

// A one-way section over `levels` sparse equations, a scaled identity R.
struct OneWay {
  DesignOwner design;
  FormedOwner formed;
  std::vector<double> gamma = std::vector<double>(4, 1.0);
  std::optional<FormedStructures> fs;
  WorkOwner work{64};
  DataPartArgs a;

  OneWay(int32_t levels, int32_t values) : design(levels + 1) {
    for (int v = 1; v <= values; ++v) design.add(y(v), {{2 + (v - 1) % levels, 1.0}});
    formed.set_multiple(formed.add_structure(values, form_class::kIdentity), 1.0, 0.0);
    fs.emplace(formed.view());
    a.design = &design.rows;
    a.value_count = values;
    a.formed = &*fs;
    a.structure = 1;
    a.gamma = gamma;
    a.work = &work.data;
  }
};

std::vector<std::string> held_messages() {
  std::vector<std::string> out;
  for (int i = 1; i <= q7vxer_t::kSlots; ++i)
    if (q7vxer.severity[i] != 0)
      out.push_back(std::to_string(q7vxer.severity[i]) + ":" + std::string(q7vxer.text[i].trimmed()));
  return out;
}

class DataPartFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }
};

// The store may be filled to a third of its nodes: 30 heads in 120 nodes
// leave room for 10 more; the 11th new node stops the forming with the
// Error and the failure word raised by 6 (from the 1 it held).
TEST_F(DataPartFailureTest, StoreBeyondAThirdStopsWithTheWorkspaceFailure) {
  OneWay w(30, 40);
  StoreOwner store(31, 1, 120);
  w.a.store = &store.s;
  w.a.error = 1;
  q7vxxs(w.a);
  EXPECT_EQ(w.a.error, 7);
  EXPECT_EQ(store.s.lx, 41);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"4:Out of Memory forming SSP"});
}

// A store too small for a row is never written past: the row is left out.
TEST_F(DataPartFailureTest, RowThatDoesNotFitIsNotWritten) {
  OneWay w(4, 4);
  StoreOwner store(5, 1, 6);  // 4 heads, 6 nodes, the top 4 kept for the iteration step
  w.a.store = &store.s;
  q7vxxs(w.a);
  EXPECT_EQ(w.a.error, 6);
  EXPECT_EQ(store.s.lx, 4);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"4:Out of Memory forming SSP"});
}

TEST_F(DataPartFailureTest, MultivariateFailures) {
  std::vector<ResidualPattern> patterns(2);
  patterns[1].inverse = FormedObject{0, ScaleRef::none(), 0, 0};
  std::vector<int32_t> record_patterns(40, 1);
  struct Bad {
    const char* name;
    int32_t form_class;  // of the R structure; -1: known matrix with word 5 = 1
    int32_t traits;
    int32_t error;
  };
  for (const Bad& b :
       {Bad{"positive form class", form_class::kAr, 2, 1001}, Bad{"known matrix with group equations", -1, 2, 1001},
        Bad{"more traits than the trait table holds", 0, 201, 6}}) {
    OneWay w(4, 4);
    StoreOwner store(5, 1, 100);
    if (b.form_class == -1) {
      const int32_t e = w.formed.add_special(2, 8, {1.0, 1.0}, {}, 1);
      w.formed.record(1).form_class() = -e;
      w.fs.emplace(w.formed.view());
    } else {
      w.formed.record(1).form_class() = b.form_class;
    }
    w.a.store = &store.s;
    w.a.traits = b.traits;
    w.a.value_count = b.traits == 201 ? 201 * 2 : 4;
    w.a.patterns = patterns;
    w.a.record_patterns = record_patterns;
    q7vxxs(w.a);
    EXPECT_EQ(w.a.error, b.error) << b.name;
    EXPECT_EQ(store.s.lx, 4) << b.name << ": nothing is written";
  }
}

// The denominator-df rows of the values: (R^-1 X)(i, e) at the equation
// columns and R^-1(i, j), j <= i, at the value columns, for the diagonal
// and the general form; the equations' block is not written here.
TEST_F(DataPartFailureTest, DenominatorDfRowsHoldRinverseXandRinverse) {
  for (const bool general : {false, true}) {
    DesignOwner design(3);
    for (int v = 1; v <= 6; ++v) design.add(y(v), {{2, 1.0}, {3, std::cos(0.9 * v)}});
    FormedOwner formed;
    const Mat v = general ? spd(6, 0.8) : identity(6, 2.0);
    if (general) formed.set_matrix(formed.add_structure(6, form_class::kUs, 1, 21), v);
    else formed.set_multiple(formed.add_structure(6, form_class::kIdentity, 2, 1), 2.0, 6 * std::log(2.0));
    std::vector<double> gamma{0.0, 1.0, 2.0};
    const FormedStructures fs = formed.view();
    StoreOwner store(3, 1, 100);
    WorkOwner work(64);
    const int64_t k = 2;  // values of earlier sections in the matrix
    const int order = 3 + 2 + 6;
    std::vector<double> ddf(static_cast<std::size_t>(packed_length(order)) + 1, 0.0);
    DenominatorDfMatrix m{ddf, k};
    DataPartArgs a;
    a.store = &store.s;
    a.design = &design.rows;
    a.value_count = 6;
    a.formed = &fs;
    a.structure = 1;
    a.gamma = gamma;
    a.sigma2 = 1.5;
    a.ddf = &m;
    a.work = &work.data;
    q7vxxs(a);
    ASSERT_EQ(a.error, 0);

    const Mat ri = inverse(scaled(v, 1.5));
    const Mat rx = multiply(ri, design.x());
    Mat want(order, order);
    for (int i = 1; i <= 6; ++i) {
      for (int e = 1; e <= 3; ++e) want(3 + 2 + i, e) = rx(i, e);
      for (int j = 1; j <= i; ++j) want(3 + 2 + i, 3 + 2 + j) = ri(i, j);
    }
    Mat got(order, order);
    for (int i = 1; i <= order; ++i)
      for (int j = 1; j <= i; ++j) got(i, j) = ddf[static_cast<std::size_t>(packed_index(i, j))];
    expect_matrix_near(got, want, general ? "general form" : "diagonal form");
  }
}

}  // namespace
}  // namespace ostrel
