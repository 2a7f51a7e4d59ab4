// The row reader of formed objects and the lower-row special matrices.
//
// Reference figures: each storage code is expanded row by row and
// compared with the dense matrix that the test builds straight from the
// code's definition (Toeplitz, band, diagonal, packed, unit pairs and
// their sandwiches M E M computed by dense products); scaled objects with
// the dense D C D and D^-1 C^-1 D^-1 and their derivatives by central
// differences in the variances.  The single figures are worked by hand.
#include "varstruct/q7vvrw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "shared/blocks/q7vxer.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "support/formation_fixture.h"
#include "varstruct/q7vvsf.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::expand_object;
using testing_support::relative_difference;

class RowReaderTest : public ::testing::Test {
 public:
  void SetUp() override {
    q7vxer.reset();
    work.assign(3000, 0.0);
    record_words.assign(StructureRecord::kLength, 0);
    record().level_divisor() = 1;
    special_words.assign(SpecialMatrixEntry::kLength * 4 + 1, 0);
    pointers.assign(64, 0);
  }
  void TearDown() override { q7vxer.reset(); }

  StructureRecord record() { return StructureRecord(record_words); }
  RowContext context(int32_t class_word = 0, int32_t special_count = 0) {
    return RowContext{work,          record(),     class_word, SpecialMatrixTable(special_words, special_count),
                      special_reals, special_ints, pointers};
  }
  // Stores values from position p on.
  void store(int64_t p, const std::vector<double>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) work[static_cast<std::size_t>(p) + i] = v[i];
  }
  void store_packed(int64_t p, const Dense& m) {
    std::vector<double> v;
    for (int32_t i = 1; i <= m.n; ++i)
      for (int32_t j = 1; j <= i; ++j) v.push_back(m(i, j));
    store(p, v);
  }
  Dense random_symmetric(int32_t n, bool definite) {
    Dense a(n);
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= i; ++j) a(i, j) = a(j, i) = uniform(-1.0, 1.0);
    if (definite) a = a * a + Dense::identity(n, 0.5);
    return a;
  }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

  // One row with its column list; the error word and result.
  struct Row {
    std::vector<double> values;
    std::vector<int32_t> columns;
    int32_t result = 0;
    int32_t error = 0;
    int64_t t = 0;
  };
  Row read_row(const FormedObject& o, int32_t n, int64_t t, const RowContext& ctx, int32_t h = 0) {
    Row r;
    std::vector<double> values(static_cast<std::size_t>(n) + 1, 0.0);
    std::vector<int32_t> columns(static_cast<std::size_t>(n) + 1, 0);
    RowBuffer b{values, columns, 0};
    r.t = t;
    r.result = q7vvrw(b, r.t, n, o, ctx, h, r.error);
    for (int32_t k = 1; k <= b.count; ++k) {
      const int32_t j = columns[static_cast<std::size_t>(k)];
      r.columns.push_back(j);
      r.values.push_back(values[static_cast<std::size_t>(j)]);
    }
    return r;
  }

  std::mt19937 rng{7001};
  std::vector<double> work;
  std::vector<int32_t> record_words;
  std::vector<int32_t> special_words;
  std::vector<double> special_reals{0.0};
  std::vector<int32_t> special_ints{0};
  std::vector<int32_t> pointers;
};

constexpr int64_t kAt = 100;  // position of the object's values

TEST_F(RowReaderTest, ToeplitzAndBandCodesMatchDenseMatrices) {
  for (int32_t n : {1, 2, 4, 7}) {
    SCOPED_TRACE(n);
    std::vector<double> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(uniform(-2.0, 2.0));
    store(kAt, v);
    Dense toeplitz(n);
    for (int32_t r = 1; r <= n; ++r)
      for (int32_t j = 1; j <= n; ++j) toeplitz(r, j) = v[static_cast<std::size_t>(std::abs(r - j))];
    EXPECT_EQ(expand_object({2, {}, kAt, 0}, n, context()).a, toeplitz.a);

    // A band of b sub-diagonals: codes 3 and 4 hold the diagonals in
    // turn; code 5 is expanded from the packed band by q7vvp7.
    for (int32_t b = 1; b <= 3 && b < n; ++b) {
      Dense band(n);
      for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = std::max(1, i - b); j <= i; ++j) band(i, j) = band(j, i) = uniform(-1.0, 1.0);
      if (b < 3) {
        std::vector<double> diagonals;
        for (int32_t k = 0; k <= b; ++k)
          for (int32_t i = 1; i + k <= n; ++i) diagonals.push_back(band(i + k, i));
        store(kAt, diagonals);
      } else {
        store_packed(1001, band);
        int32_t no_records = 0;
        FormationArgs args(StructureTable({}, no_records));
        args.work = work;
        FormationHost host(args);
        host.order = n;
        q7vvp7(host, 1000, kAt);
      }
      EXPECT_EQ(expand_object({2 + b, {}, kAt, 0}, n, context()).a, band.a) << "band " << b;
    }
  }
  // Row 1 of code 3 lists columns 1 and 2; row n columns n - 1 and n.
  EXPECT_EQ(read_row({3, {}, kAt, 0}, 5, 0, context()).columns, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(read_row({3, {}, kAt, 0}, 5, 4, context()).columns, (std::vector<int32_t>{4, 5}));
}

TEST_F(RowReaderTest, RowCounterRunsOverCopies) {
  // n = 3, t = 7: row (7 mod 3) + 1 = 2, t becomes 7 div 3 = 2.
  store(kAt, {5.0});
  const Row r = read_row({0, {}, kAt, 0}, 3, 7, context());
  EXPECT_EQ(r.columns, (std::vector<int32_t>{2}));
  EXPECT_EQ(r.values, (std::vector<double>{5.0}));
  EXPECT_EQ(r.t, 2);
}

TEST_F(RowReaderTest, DiagonalAndPackedWithLevelDivisors) {
  // Code 8, d = 2, n = 4, v = (5, 6): [0, I; I, -diag(5, 6)].
  store(kAt, {5.0, 6.0});
  record().level_divisor() = 2;
  EXPECT_EQ(expand_object({8, {}, kAt, 0}, 4, context()).a,
            (std::vector<double>{0, 0, 1, 0, 0, 0, 0, 1, 1, 0, -5, 0, 0, 1, 0, -6}));
  // Code 9, d = 2: [0, I; I, -M].
  const Dense m = random_symmetric(3, false);
  store_packed(kAt, m);
  Dense want(6);
  for (int32_t i = 1; i <= 3; ++i) {
    want(i, i + 3) = want(i + 3, i) = 1.0;
    for (int32_t j = 1; j <= 3; ++j) want(i + 3, j + 3) = -m(i, j);
  }
  EXPECT_EQ(expand_object({9, {}, kAt, 0}, 6, context()).a, want.a);
  // d = 1: the matrix itself, exact zeros left out; an all-zero row is
  // the single element (r, r) = 0.
  record().level_divisor() = 1;
  store(kAt, {1.0, 0.0, 0.0, 2.0, 0.0, 3.0});  // rows (1), (0, 0), (2, 0, 3)
  EXPECT_EQ(read_row({9, {}, kAt, 0}, 3, 0, context()).columns, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(read_row({9, {}, kAt, 0}, 3, 1, context()).columns, (std::vector<int32_t>{2}));
  EXPECT_EQ(read_row({9, {}, kAt, 0}, 3, 1, context()).values, (std::vector<double>{0.0}));
  EXPECT_EQ(expand_object({8, {}, kAt, 0}, 3, context()).a, Dense::diagonal({1.0, 0.0, 0.0}).a);
}

TEST_F(RowReaderTest, UnitCodesAndTheirSandwiches) {
  const int32_t n = 4;
  const Dense m = random_symmetric(n, true);
  store_packed(kAt, m);
  const auto unit = [n](int32_t a, int32_t b) {
    Dense e(n);
    e(a, b) = e(b, a) = 1.0;
    return e;
  };
  // 1000 + k: packed element k; 5100 + k: element k of the strict lower
  // triangle (row plus one); 5000 + t: the t-th off-diagonals.
  int32_t k = 0;
  for (int32_t a = 1; a <= n; ++a)
    for (int32_t b = 1; b <= a; ++b) {
      ++k;
      SCOPED_TRACE("pair " + std::to_string(a) + "," + std::to_string(b));
      EXPECT_EQ(expand_object({1000 + k, {}, 0, 0}, n, context()).a, unit(a, b).a);
      EXPECT_LT(relative_difference(expand_object({1000 + k, {}, kAt, 0}, n, context()), m * unit(a, b) * m), 1e-14);
      if (a < n) {
        EXPECT_EQ(expand_object({5100 + k, {}, 0, 0}, n, context()).a, unit(a + 1, b).a);
        EXPECT_LT(relative_difference(expand_object({5100 + k, {}, kAt, 0}, n, context()), m * unit(a + 1, b) * m),
                  1e-14);
      }
    }
  for (int32_t t = 1; t < n; ++t) {
    Dense b(n);
    for (int32_t i = 1; i + t <= n; ++i) b(i, i + t) = b(i + t, i) = 1.0;
    EXPECT_EQ(expand_object({5000 + t, {}, 0, 0}, n, context()).a, b.a);
    EXPECT_LT(relative_difference(expand_object({5000 + t, {}, kAt, 0}, n, context()), m * b * m), 1e-14);
  }
  // 100 + j: (j, j) = 1 without values, v(j)^2 with them.
  store(kAt, {2.0, 3.0, 5.0, 7.0});
  EXPECT_EQ(expand_object({102, {}, 0, 0}, n, context()).a, unit(2, 2).a);
  EXPECT_EQ(expand_object({103, {}, kAt, 0}, n, context()).a, unit(3, 3).scaled(25.0).a);
}

TEST_F(RowReaderTest, FailuresLeaveTheDocumentedRows) {
  struct FailCase {
    const char* name;
    FormedObject object;
    int32_t level_divisor;
    int32_t error;
    std::vector<int32_t> columns;
    bool message;
  };
  store(kAt, {4.0});
  for (const FailCase& c : {
           FailCase{"code 1", {1, {}, kAt, 0}, 1, 119, {}, false},
           FailCase{"code 6", {6, {}, kAt, 0}, 1, 115, {}, false},
           FailCase{"code 7 with values", {7, {}, kAt, 0}, 1, 119, {}, true},
           FailCase{"code 10 with values", {10, {}, kAt, 0}, 1, 119, {}, true},
           FailCase{"code 100 with values", {100, {}, kAt, 0}, 1, 119, {}, true},
           FailCase{"diagonal unit of a passed-on matrix", {101, {}, 0, 0}, 2, 108, {1}, true},
       }) {
    SCOPED_TRACE(c.name);
    q7vxer.reset();
    record().level_divisor() = c.level_divisor;
    const Row r = read_row(c.object, 3, 0, context());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.columns, c.columns);
    EXPECT_EQ(q7vxer.severity[1] == severity::kError, c.message);
  }
  // Code 7 and 10 without values are unit rows.
  record().level_divisor() = 1;
  EXPECT_EQ(expand_object({7, {}, 0, 0}, 3, context()).a, Dense::identity(3).a);
  EXPECT_EQ(expand_object({100, {}, 0, 0}, 3, context()).a, Dense::identity(3).a);
  // Code 0 on a special matrix of kind 3: (r, r) = c and failure 116.
  special_words[2] = 3;
  special_words[1] = 3;
  const Row r = read_row({0, {}, kAt, 0}, 3, 1, context(-1, 1));
  EXPECT_EQ(r.error, 116);
  EXPECT_EQ(r.columns, (std::vector<int32_t>{2}));
  EXPECT_EQ(r.values, (std::vector<double>{4.0}));
}

// R = D C D with D the diagonal of the roots of the variances s: the
// first object holds C with the roots, the second C^-1 with their
// reciprocals.  The variance selectors give dR/ds_g and -dR^-1/ds_g.
TEST_F(RowReaderTest, ScaleVectorAndItsDerivatives) {
  const int32_t n = 4;
  const Dense c = random_symmetric(n, true);
  const Dense ci = testing_support::dense_inverse(c);
  std::vector<double> s = {0.7, 1.9, 3.2, 0.4};
  const auto dense = [&](const std::vector<double>& var, bool inverse) {
    Dense d(n);
    for (int32_t i = 1; i <= n; ++i) d(i, i) = inverse ? 1.0 / std::sqrt(var[i - 1]) : std::sqrt(var[i - 1]);
    return d * (inverse ? ci : c) * d;
  };
  // A scale vector at a low position (5) is still a scale: the kind says so.
  for (int64_t roots_at : {5, 2000}) {
    SCOPED_TRACE(roots_at);
    const int64_t recips_at = roots_at + 10;
    store_packed(kAt, c);
    store_packed(kAt + 50, ci);
    for (int32_t i = 0; i < n; ++i) {
      work[static_cast<std::size_t>(roots_at + i)] = std::sqrt(s[i]);
      work[static_cast<std::size_t>(recips_at + i)] = 1.0 / std::sqrt(s[i]);
    }
    const FormedObject first{9, ScaleRef::vector(roots_at), kAt, 0};
    const FormedObject second{9, ScaleRef::vector(recips_at), kAt + 50, 0};
    EXPECT_LT(relative_difference(expand_object(first, n, context()), dense(s, false)), 1e-14);
    EXPECT_LT(relative_difference(expand_object(second, n, context()), dense(s, true)), 1e-14);
    for (int32_t g = 1; g <= n; ++g) {
      const double step = 1e-6 * s[g - 1];
      std::vector<double> up = s, down = s;
      up[g - 1] += step;
      down[g - 1] -= step;
      const Dense dr = (dense(up, false) - dense(down, false)).scaled(1.0 / (2 * step));
      const Dense dri = (dense(down, true) - dense(up, true)).scaled(1.0 / (2 * step));
      EXPECT_LT(relative_difference(expand_object(first, n, context(), g), dr), 1e-7) << "g " << g;
      EXPECT_LT(relative_difference(expand_object(second, n, context(), -g), dri), 1e-7) << "g " << g;
    }
  }
  // h = -r puts d(r)^4 on the diagonal: row 2 of the second object.
  const Row r = read_row({9, ScaleRef::vector(2010), kAt + 50, 0}, n, 1, context(), -2);
  EXPECT_NEAR(r.values[1], ci(2, 2) / (s[1] * s[1]), 1e-14);
}

TEST_F(RowReaderTest, SingleScaleSelectors) {
  // c = 2 on the packed matrix: h = 0 and h = n - 1 (n above 2) scale by
  // c, other positive h leave the values, negative h scale by c^2.
  const int32_t n = 3;
  const Dense m = random_symmetric(n, false);
  store_packed(kAt, m);
  work[50] = 2.0;
  const FormedObject o{9, ScaleRef::single(50), kAt, 0};
  EXPECT_LT(relative_difference(expand_object(o, n, context(), 0), m.scaled(2.0)), 1e-15);
  EXPECT_LT(relative_difference(expand_object(o, n, context(), 2), m.scaled(2.0)), 1e-15);
  EXPECT_LT(relative_difference(expand_object(o, n, context(), 1), m), 1e-15);
  EXPECT_LT(relative_difference(expand_object(o, n, context(), -1), m.scaled(4.0)), 1e-15);
  // n = 2: h = 1 = n - 1 is the derivative, unscaled.
  EXPECT_LT(relative_difference(expand_object({8, ScaleRef::single(50), kAt, 0}, 2, context(), 1),
                                Dense::diagonal({m(1, 1), m(2, 1)})),
            1e-15);
}

// A sparse symmetric special matrix of kind 7 held as lower rows.
TEST_F(RowReaderTest, LowerRowSpecialMatrix) {
  // Order 5: rows (4), (1, 5), (0, 0, 6), (2, 0, 1, 7), (0, 3, 0, 0, 8).
  const int32_t n = 5;
  Dense want(n);
  const std::vector<std::vector<std::pair<int32_t, double>>> rows = {
      {{1, 4.0}}, {{1, 1.0}, {2, 5.0}}, {{3, 6.0}}, {{1, 2.0}, {3, 1.0}, {4, 7.0}}, {{2, 3.0}, {5, 8.0}}};
  std::vector<int32_t> rstart, cols;
  std::vector<double> elements;
  for (int32_t i = 1; i <= n; ++i) {
    rstart.push_back(static_cast<int32_t>(elements.size()));
    for (const auto& [j, v] : rows[static_cast<std::size_t>(i - 1)]) {
      elements.push_back(v);
      cols.push_back(j);
      want(i, j) = want(j, i) = v;
    }
  }
  special_reals.push_back(0.0);  // the slot
  special_reals.insert(special_reals.end(), elements.begin(), elements.end());
  special_ints.insert(special_ints.end(), rstart.begin(), rstart.end());
  special_ints.insert(special_ints.end(), cols.begin(), cols.end());
  const SpecialMatrixEntry e = SpecialMatrixTable(special_words, 1).entry(1);
  e.order() = n;
  e.kind() = 7;
  e.real_position() = 2;
  e.integer_position() = 1;
  store(kAt, {0.5});
  EXPECT_EQ(expand_object({0, {}, kAt, 0}, n, context(-1, 1)).a, want.scaled(0.5).a);
  // Any other mode gives the stored lower part only: row 4 is (2, 0, 1, 7).
  std::vector<double> values(n + 1, 0.0);
  std::vector<int32_t> columns(n + 1, 0);
  RowBuffer lower{values, columns, 0};
  q7vvar(lower, 4, n, std::span<const double>(special_reals).subspan(1), 1.0, std::span<const int32_t>(special_ints),
         std::span<const int32_t>(special_ints).subspan(n), 1, pointers);
  EXPECT_EQ(lower.count, 3);
  EXPECT_EQ(std::vector<int32_t>(columns.begin() + 1, columns.begin() + 4), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(values[4], 7.0);
  EXPECT_EQ(values[5], 0.0);
}

TEST_F(RowReaderTest, GroupedToeplitzRows) {
  // Rows 1-3 form one group, rows 4-5 another; each group's first row is
  // held at its own rows: v(1..3) = (3, 1, 0.5), v(4..5) = (2, -1).
  store(kAt, {3.0, 1.0, 0.5, 2.0, -1.0});
  special_ints.insert(special_ints.end(), {0, 1, 0, 1, 0, 1, 0, 4, 0, 4});
  const SpecialMatrixEntry e = SpecialMatrixTable(special_words, 1).entry(1);
  e.order() = 5;
  e.kind() = special_kind::kSubSection;
  e.integer_position() = 1;
  record().sub_structure_count() = -1;
  Dense want(5);
  const double g1[] = {3.0, 1.0, 0.5};
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t j = 1; j <= 3; ++j) want(i, j) = g1[std::abs(i - j)];
  want(4, 4) = want(5, 5) = 2.0;
  want(4, 5) = want(5, 4) = -1.0;
  EXPECT_EQ(expand_object({2, {}, kAt, 0}, 5, context(0, 1)).a, want.a);
}

}  // namespace
}  // namespace ostrel
