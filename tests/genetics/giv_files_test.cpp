// G-inverse and relationship-matrix files read by getgiv: round trips of a
// random positive definite matrix through every text and binary form and
// every "!SAV" form, sparse triples, the documented reading errors, the
// singular and empty-row cases, and the room checks.  Every inverse is
// checked by a dense product with the matrix written (A G = I, or A G A = A
// for a generalised inverse), computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/dense_gram.h"
#include "support/report_folder_fixture.h"
#include "genetics/getgiv.h"
#include "genetics/giv_save.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::Dense;
using testing_support::expect_inverse;
using testing_support::gram;
using testing_support::product;

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

class GivFiles : public testing_support::ReportFolderTest {
 protected:
  GivFiles() : ReportFolderTest(200000, "ostrel-giv") {}

  void text(const std::string& name, const std::string& body) const { std::ofstream(path(name)) << body; }

  static std::string dense_rows(const Dense& a) {
    std::string s;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j <= i; ++j) s += num(a[i][j]) + " ";
      s += "\n";
    }
    return s;
  }
  static std::string triples(const Dense& a) {
    std::string s;
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j)
        s += std::to_string(i + 1) + " " + std::to_string(j + 1) + " " + num(a[i][j]) + "\n";
    return s;
  }
  void binary(const std::string& name, const Dense& a, bool single) const {
    std::ofstream out(path(name), std::ios::binary);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const int32_t len = static_cast<int32_t>((i + 1) * (single ? 4 : 8));
      out.write(reinterpret_cast<const char*>(&len), 4);
      for (std::size_t j = 0; j <= i; ++j) {
        if (single) {
          const float f = static_cast<float>(a[i][j]);
          out.write(reinterpret_cast<const char*>(&f), 4);
        } else {
          out.write(reinterpret_cast<const char*>(&a[i][j]), 8);
        }
      }
      out.write(reinterpret_cast<const char*>(&len), 4);
    }
  }

  // Reads `name` with the qualifiers; the stored matrix as a dense one.
  int32_t read(const std::string& name, GivQualifiers q, Dense& out, int64_t free_words = 100000) {
    args_ = GetgivArgs{};
    args_.name = path(name);
    args_.q = q;
    args_.channel = 14;
    args_.screen = 7;
    args_.position = 10;
    args_.free_words = free_words;
    const int32_t rc = getgiv(ws_, args_);
    if (rc != 0) return rc;
    const int n = args_.record[0];
    out.assign(n, std::vector<double>(n, 0.0));
    const int64_t first = args_.record[2];
    if (args_.record[1] == 9) {
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) out[i - 1][j - 1] = out[j - 1][i - 1] = ws_.x(first + packed_index(i, j) - 1);
    } else {
      const int64_t ints = args_.record[3];
      for (int i = 1; i <= n; ++i) {
        const int64_t end = i < n ? ws_.ix(ints + i) : args_.position - first + 1;
        for (int64_t q = ws_.ix(ints + i - 1) + 1; q <= end && q <= 100000; ++q) {
          const int32_t c = ws_.ix(ints + n + q - 1);
          if (c > i) break;
          out[i - 1][c - 1] = out[c - 1][i - 1] = ws_.x(first + q - 1);
          if (c == i) break;
        }
      }
    }
    return 0;
  }

  static void expect_near(const Dense& a, const Dense& b, double tol, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t x = 0; x < a.size(); ++x)
      for (std::size_t y = 0; y < a.size(); ++y)
        EXPECT_NEAR(a[x][y], b[x][y], tol * std::max(1.0, std::fabs(a[x][y]))) << what << " " << x << "," << y;
  }

  GetgivArgs args_;
};

TEST_F(GivFiles, RelationshipMatrixInEveryFormGivesItsInverse) {
  const Dense a = gram(7, 9, 0.3, 11u);
  text("a.grm", dense_rows(a));
  text("t.grm", triples(a));
  binary("d.dgrm", a, false);
  binary("s.bgrm", a, true);
  struct Case {
    const char* name;
    double tol;  // single precision rounds the matrix to 6e-8 relative
  };
  for (const Case c : {Case{"a.grm", 1e-10}, Case{"t.grm", 1e-10}, Case{"d.dgrm", 1e-10}, Case{"s.bgrm", 1e-5}}) {
    Dense g;
    ASSERT_EQ(read(c.name, {}, g), 0) << c.name << report();
    EXPECT_EQ(args_.record[1], 9);
    EXPECT_EQ(args_.record[3], args_.record[2] - 1);  // the slot
    expect_inverse(a, g, c.tol, c.name);
  }
  // The slot holds log det A; numpy-free check: the log-determinant of the
  // last read equals minus that of its inverse's factor, so compare with
  // the product of the pivots of a plain elimination here.
  Dense u = a;
  double logdet = 0.0;
  for (std::size_t k = 0; k < u.size(); ++k) {
    logdet += std::log(u[k][k]);
    for (std::size_t i = k + 1; i < u.size(); ++i)
      for (std::size_t j = k + 1; j < u.size(); ++j) u[i][j] -= u[i][k] * u[k][j] / u[k][k];
  }
  Dense g;
  ASSERT_EQ(read("a.grm", {}, g), 0);
  EXPECT_NEAR(ws_.x(args_.record[3]), logdet, 1e-10);
}

TEST_F(GivFiles, EverySavedFormReadsBackAsTheInverse) {
  const Dense a = gram(6, 8, 0.2, 3u);
  text("m.grm", dense_rows(a));
  struct Case {
    int32_t code;
    const char* saved;
    double tol;
  };
  for (const Case c :
       {Case{1, "m.giv", 1e-8}, Case{2, "m.giv", 1e-8}, Case{3, "m.sgiv", 1e-6}, Case{4, "m.dgiv", 1e-12}}) {
    GivQualifiers q;
    q.save = c.code;
    Dense g;
    ASSERT_EQ(read("m.grm", q, g), 0) << report();
    EXPECT_NE(report().find(" G Inverse written to " + path(c.saved)), std::string::npos) << report();
    Dense back;
    ASSERT_EQ(read(c.saved, {}, back), 0) << c.saved << report();
    // The text forms carry 9 significant digits.
    expect_near(g, back, c.tol, c.saved);
    fs::remove(path(c.saved));
  }
  EXPECT_EQ(saved_inverse_name("x/m.bgrm", 4), "x/m.dgiv");
  EXPECT_EQ(saved_inverse_name("m.GRM", 1), "m.giv");
}

TEST_F(GivFiles, SparseTriplesKeepTheirRowsAndDropZeroOffDiagonals) {
  // A tridiagonal inverse with a zero (2, 1) element written out.
  text("s.giv", "1 1 2\n2 1 0\n2 2 2\n3 2 -1\n3 3 2\n4 3 -1\n4 4 2\n");
  Dense g;
  ASSERT_EQ(read("s.giv", {}, g), 0) << report();
  EXPECT_EQ(args_.record[0], 4);
  EXPECT_EQ(args_.record[1], 7);
  EXPECT_EQ(args_.position - args_.record[2] + 1, 6 + (4 + 6 + 1) / 2);  // values, then the lists
  const Dense expect{{2, 0, 0, 0}, {0, 2, -1, 0}, {0, -1, 2, -1}, {0, 0, -1, 2}};
  expect_near(g, expect, 0.0, "s.giv");
  EXPECT_NE(report().find("rows having         6 non zero cells"), std::string::npos) << report();
}

TEST_F(GivFiles, ReadingErrorsAndDocumentedChoices) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    const char* text;
  };
  const std::vector<Case> cases{
      {"a.giv", "1 2 0.5\n2 2 1\n", false, "something wrong reading"},
      // Row 2 skips its diagonal and goes on with row 3.
      {"b.giv", "1 1 2\n2 1 0.5\n3 1 0.2\n3 3 1\n", false, "something wrong reading"},
      // Dense G-inverse rows: the first value is not 1.
      {"c.giv", "2\n0.5 2\n", true, " Inverse G structure of       2 rows obtained from "},
      // A GRM line shorter than 60 characters is padded: "1" is a dense row.
      {"d.grm", "1\n0.5 1\n", true, "read assuming lower triangle row-wise DENSE format beginning"},
      {"e.grm", "1\n1 1\n", false, " You may remedy this problem by either reforming the GRM matrix"},
      {"f.grm", "1\nx 1\n", false, " Is the file format !DENSE? or is Row/Column reversed?"},
      {"g.grm", "1\n0.5\n", false, "something wrong reading"},
  };
  for (const Case& c : cases) {
    text(c.name, c.body);
    Dense g;
    EXPECT_EQ(read(c.name, {}, g), c.ok ? 0 : 1) << c.name << report();
    EXPECT_NE(report().find(c.text), std::string::npos) << c.name << report();
  }
  EXPECT_EQ(giv_tolerance(0), 1e-7);
  EXPECT_DOUBLE_EQ(giv_tolerance(2), 1e-5);
  EXPECT_DOUBLE_EQ(giv_tolerance(5), 1e-5);
}

TEST_F(GivFiles, SingularAndEmptyRowsWithPsd) {
  // Rank 4 of order 5: one singularity; the augmented inverse has order 6
  // and its leading block is a generalised inverse.
  const Dense a = gram(5, 4, 0.0, 21u);
  text("r.grm", dense_rows(a));
  GivQualifiers q;
  q.definiteness = 2;
  Dense g;
  ASSERT_EQ(read("r.grm", q, g), 0) << report();
  EXPECT_EQ(args_.record[0], 6);
  Dense lead(5, std::vector<double>(5));
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) lead[i][j] = g[i][j];
  expect_near(product(product(a, lead), a), a, 1e-9, "AGA");
  EXPECT_NE(report().find(" Notice: 1 singularities and 0 negative pivots"), std::string::npos) << report();

  // A zero row and column: reported, and a unit row of the inverse.
  Dense z = gram(4, 5, 0.1, 8u);
  for (int j = 0; j < 4; ++j) z[2][j] = z[j][2] = 0.0;
  text("z.grm", dense_rows(z));
  ASSERT_EQ(read("z.grm", q, g), 0) << report();
  EXPECT_NE(report().find("matrix contains 1 zero row(s)"), std::string::npos) << report();
  EXPECT_EQ(args_.record[0], 4);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(g[2][j], j == 2 ? 1.0 : 0.0);
  // Without "!PSD" the singular matrix is refused.
  EXPECT_EQ(read("r.grm", {}, g), 1);
}

TEST_F(GivFiles, MatricesLargerThanTheRoomAreRefused) {
  const Dense a = gram(30, 30, 0.1, 4u);
  text("a.grm", dense_rows(a));
  binary("b.dgrm", a, false);
  text("c.giv", "1\n");
  Dense g;
  EXPECT_EQ(read("a.grm", {}, g, 300), 1);
  EXPECT_EQ(read("b.dgrm", {}, g, 300), 1);
  GivQualifiers q;
  q.dense = 2000000000;  // a stated order far beyond the room
  EXPECT_EQ(read("c.giv", q, g, 300), 1);
  q = {};
  q.definiteness = 2;  // the augmented system needs n(2n+1) words
  EXPECT_EQ(read("a.grm", q, g, 600), 1);
  EXPECT_NE(report().find(" Error: Increase Workspace for this matrix."), std::string::npos) << report();
}

}  // namespace
}  // namespace ostrel
