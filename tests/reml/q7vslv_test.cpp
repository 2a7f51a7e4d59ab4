// The iterative solver q7vslv on small systems in a linked row store.
//
// Reference figures: reference_solve (support/mme_systems.h), Gaussian
// elimination with partial pivoting on the full dense coefficient matrix
// of the kept equations, which shares nothing with the solver.  Each
// solution must equal it to 1e-6 relative to the largest solution, the
// error the solver leaves at most (estimated from the rate of its
// rounds); y'Py, which loses digits in y'y - b'x, to 1e-5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "reml/q7vslv.h"
#include "shared/blocks/q7vxer.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "support/mme_systems.h"

namespace ostrel {
namespace {

using testing_support::reference_solve;
using testing_support::StoreBuffers;
using testing_support::System;
using testing_support::TableBuffer;
using testing_support::Values;

std::size_t u(int64_t k) { return static_cast<std::size_t>(k); }

// A model of the records: mu and a covariate (fixed, dense), a random
// factor A of 6 levels crossed with a random factor B of 4 levels, with
// the variance ratios' inverses added to their diagonals.  Equations: 1
// data, 2 mu, 3 covariate, 4..9 A, 10..13 B.
struct Model {
  System sys{13};
  std::vector<int32_t> term_sizes{0, 1, 1, 6, 4};
  std::vector<int32_t> term_codes{0, 0, 0, 1, 2};  // fixed terms have code 0
  int64_t records = 0;

  explicit Model(double a_ratio = 0.5, double b_ratio = 2.0) {
    Values v;
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 4; ++b)
        for (int rep = 0; rep < 1 + (a + b) % 2; ++rep) {
          const double x = v.next();
          const double y = 10.0 + 2.0 * x + 0.7 * a - 0.4 * b + v.next();
          sys.add_record(y, {{2, 1.0}, {3, x}, {4 + a, 1.0}, {10 + b, 1.0}});
          ++records;
        }
    for (int e = 4; e <= 9; ++e) sys.add_diagonal(e, 1.0 / a_ratio);
    for (int e = 10; e <= 13; ++e) sys.add_diagonal(e, 1.0 / b_ratio);
  }
  // Term codes of the equation table: each equation's term number.
  std::vector<int32_t> equation_terms() const {
    std::vector<int32_t> codes{0};
    for (int32_t t = 1; t < static_cast<int32_t>(term_sizes.size()); ++t)
      for (int32_t k = 0; k < term_sizes[u(t)]; ++k) codes.push_back(t);
    return codes;
  }
};

// One call of the solver over a system, with its own store and vectors.
struct Solver {
  StoreBuffers buffers;
  TableBuffer table;
  std::vector<int32_t> term_sizes, term_codes, work_counts;
  std::vector<double> term_sums, solutions, acc, dir, res, pre, dense_copy;
  IterativeSolveArgs a;

  Solver(const System& sys, int32_t ndense, std::vector<int32_t> equation_terms, std::vector<int32_t> sizes,
         std::vector<int32_t> codes, int64_t dense_capacity = 1000)
      : buffers(sys.n, ndense, 4 * sys.n * sys.n + 10),
        table(equation_terms),
        term_sizes(std::move(sizes)),
        term_codes(std::move(codes)) {
    put_into_store(sys, buffers.store);
    const std::size_t n = u(sys.n) + 1;
    const std::size_t terms = term_sizes.size();
    work_counts.assign(terms, 0);
    term_sums.assign(terms, 0.0);
    solutions.assign(n, 0.0);
    acc.assign(n, 0.0);
    dir.assign(n, 0.0);
    res.assign(n, 0.0);
    pre.assign(n, 0.0);
    dense_copy.assign(u(dense_capacity) + 1, 0.0);
    a.store = &buffers.store;
    a.table = table.table;
    a.term_count = static_cast<int32_t>(terms) - 1;
    a.term_counts = term_sizes;
    a.term_codes = term_codes;
    a.work_counts = work_counts;
    a.term_sums = term_sums;
    a.solutions = solutions;
    a.accumulator = acc;
    a.direction = dir;
    a.residual = res;
    a.preconditioner = pre;
    a.dense_copy = dense_copy;
    a.abort_file = (std::filesystem::temp_directory_path() / "ostrel_slv_no_abort").string();
  }
  explicit Solver(const Model& m, int32_t ndense = 3, int64_t dense_capacity = 1000)
      : Solver(m.sys, ndense, m.equation_terms(), m.term_sizes, m.term_codes, dense_capacity) {
    a.nedf = m.records;
  }

  void run(int32_t option_word) {
    a.option_word = option_word;
    q7vslv(a);
  }
};

std::vector<std::string> held_messages() {
  std::vector<std::string> out;
  for (int i = 1; i <= q7vxer_t::kSlots; ++i)
    if (q7vxer.severity[u(i)] > 0) out.emplace_back(q7vxer.text[u(i)].trimmed());
  return out;
}
bool holds(const std::string& text) {
  const std::vector<std::string> m = held_messages();
  return std::find(m.begin(), m.end(), text) != m.end();
}

// The largest difference from the reference relative to its largest value.
double relative_error(const std::vector<double>& got, const std::vector<double>& want) {
  double diff = 0.0, size = 0.0;
  for (std::size_t e = 2; e < want.size(); ++e) {
    diff = std::max(diff, std::fabs(got[e] - want[e]));
    size = std::max(size, std::fabs(want[e]));
  }
  return diff / size;
}

class SolverTest : public ::testing::Test {
 protected:
  void SetUp() override { q7vxer.reset(); }
  void TearDown() override { q7vxer.reset(); }
};

// Both methods, with the dense block solved directly or (when its copy
// does not fit) started by one sweep, and with the round limit carried in
// the option word, reach the dense solution, y'Py and the residual
// variance on the fixed-term df; the option word keeps only its digit.
TEST_F(SolverTest, MethodsReachTheDenseSolution) {
  struct Case {
    int32_t option;
    int64_t dense_capacity;
    int32_t digit;
    const char* header;
  };
  const Case cases[] = {
      {4, 1000, 4, " Solving mixed model equations by PCG iteration method"},
      {1004, 1000, 4, " Solving mixed model equations by PCG iteration method"},
      {4, 2, 4, " Solving mixed model equations by PCG iteration method"},
      {10, 1000, 0, " Solving mixed model equations by Gauss Seidel iteration"},
      {15, 2, 5, " Solving mixed model equations by Gauss Seidel iteration"},
      {9000, 1000, 0, " Solving mixed model equations by Gauss Seidel iteration"},
  };
  const Model m;
  const testing_support::Reference ref = reference_solve(m.sys);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << " capacity " << c.dense_capacity);
    q7vxer.reset();
    Solver s(m, 3, c.dense_capacity);
    s.run(c.option);
    EXPECT_EQ(s.a.end, SolverEnd::kConverged);
    EXPECT_EQ(s.a.option_word, c.digit);
    EXPECT_LT(relative_error(s.solutions, ref.solutions), 1e-6);
    EXPECT_NEAR(s.a.ypy, ref.ypy, 1e-5 * ref.ypy);
    EXPECT_EQ(s.a.nedf, m.records - 2);  // mu and the covariate
    EXPECT_NEAR(s.a.sigma2, ref.ypy / static_cast<double>(m.records - 2), 1e-5 * s.a.sigma2);
    EXPECT_TRUE(holds(c.header));
    // No relaxation is applied, so none is announced.
    for (const std::string& line : held_messages()) EXPECT_EQ(line.find("relaxation"), std::string::npos) << line;
    // The per-term sums of b(k) x(k) add up to y'y - y'Py.
    double sum = 0.0;
    for (int32_t t = 1; t <= 4; ++t) sum += s.term_sums[t];
    EXPECT_NEAR(sum, m.sys.at(1, 1) - ref.ypy, 1e-6 * m.sys.at(1, 1));
  }
}

// With only dense equations the direct solution is the answer: no rounds
// and no header.  When the block's copy does not fit, the single sweep is
// only a start, so the rounds run on to the solution.
TEST_F(SolverTest, DenseOnlySystems) {
  System sys(4);
  Values v;
  for (int r = 0; r < 12; ++r) {
    const double x1 = v.next(), x2 = v.next();
    sys.add_record(1.0 + x1 - 2.0 * x2 + 0.1 * v.next(), {{2, 1.0}, {3, x1}, {4, x2}});
  }
  const testing_support::Reference ref = reference_solve(sys);
  for (const int64_t capacity : {100, 3}) {
    SCOPED_TRACE(capacity);
    q7vxer.reset();
    Solver s(sys, 4, {0, 1, 2, 3}, {0, 1, 1, 1}, {0, 0, 0, 0}, capacity);
    s.a.nedf = 12;
    s.run(10);
    EXPECT_EQ(s.a.end, SolverEnd::kConverged);
    EXPECT_LT(relative_error(s.solutions, ref.solutions), 1e-6);
    EXPECT_EQ(s.a.nedf, 9);
    if (capacity == 100) {
      EXPECT_EQ(s.a.rounds, 0);
      EXPECT_TRUE(held_messages().empty());
    } else {
      EXPECT_GT(s.a.rounds, 1);
    }
  }
}

// A dense pivot at or below 1e-9 marks its equation singular: term code 0,
// its term's count one lower (so NEDF one larger), solution 0, and the
// other solutions those of the system without it.
TEST_F(SolverTest, SingularDenseEquationIsLeftOut) {
  // mu and two levels of a fixed factor F that add up to mu, then a
  // random factor of 3 levels.  Equations: 1 data, 2 mu, 3..4 F, 5..7 R.
  System sys(7);
  Values v;
  for (int f = 0; f < 2; ++f)
    for (int r = 0; r < 3; ++r)
      for (int rep = 0; rep < 2; ++rep)
        sys.add_record(5.0 + f + 0.3 * r + v.next(), {{2, 1.0}, {3 + f, 1.0}, {5 + r, 1.0}});
  for (int e = 5; e <= 7; ++e) sys.add_diagonal(e, 1.5);
  for (const int32_t option : {4, 10}) {
    SCOPED_TRACE(option);
    Solver s(sys, 4, {0, 1, 2, 2, 3, 3, 3}, {0, 1, 2, 3}, {0, 0, 0, 1});
    s.a.nedf = 12;
    s.run(option);
    // Reduced from the bottom, F's second level pivots first; mu is then
    // left with nothing.
    EXPECT_EQ(s.table.table.term_code(2), 0);
    EXPECT_EQ(s.work_counts[1], 0);
    EXPECT_EQ(s.work_counts[2], 2);
    EXPECT_EQ(s.a.nedf, 12 - 2);
    EXPECT_EQ(s.solutions[2], 0.0);
    const testing_support::Reference ref = reference_solve(sys, {2});
    EXPECT_LT(relative_error(s.solutions, ref.solutions), 1e-6);
    EXPECT_NEAR(s.a.ypy, ref.ypy, 1e-5 * ref.ypy);
  }
}

// Equations that take no part -- excluded on entry (negative code) or a
// sparse row never started -- keep the solution 0 and leave the others
// as the system without them gives them.
TEST_F(SolverTest, EquationsThatTakeNoPartStayZero) {
  Model m;
  // Level 6 of A (equation 9) has no records and no diagonal: never started.
  for (int e = 1; e <= 13; ++e) {
    m.sys.at(9, e) = 0.0;
    m.sys.at(e, 9) = 0.0;
  }
  std::vector<int32_t> terms = m.equation_terms();
  terms[11] = -4;  // equation 12 (a B level) excluded (terms[e - 1] is equation e)
  for (const int32_t option : {4, 10}) {
    SCOPED_TRACE(option);
    Solver s(m.sys, 3, terms, m.term_sizes, m.term_codes);
    s.a.nedf = m.records;
    s.run(option);
    EXPECT_EQ(s.a.end, SolverEnd::kConverged);
    EXPECT_EQ(s.solutions[9], 0.0);
    EXPECT_EQ(s.solutions[12], 0.0);
    const testing_support::Reference ref = reference_solve(m.sys, {9, 12});
    EXPECT_LT(relative_error(s.solutions, ref.solutions), 1e-6);
  }
}

// Nearly singular: two random levels almost always met together.
System nearly_singular() {
  System near(4);
  for (int r = 0; r < 50; ++r) near.add_record(1.0 + 0.01 * r, {{2, 1.0}, {3, 1.0}, {4, 1.0}});
  near.add_record(2.0, {{3, 1.0}});
  near.add_diagonal(3, 1e-6);
  near.add_diagonal(4, 1e-6);
  return near;
}

// A solve that does not meet its bound says so: Gauss-Seidel's round
// limit reached on a nearly singular system (the change of a round is small long before
// the solution is near), Gauss-Seidel's values growing past the
// floating-point range on an indefinite system (with the Error
// " Convergence failure."), and PCG breaking down where the matrix is not
// positive along its direction.  (PCG ends such small systems within
// their order of rounds, far below the smallest limit of 101.)
TEST_F(SolverTest, UnconvergedSolvesAreReported) {
  const System near = nearly_singular();
  // Indefinite: [[1, 3], [3, 1]] on two sparse equations.
  System indefinite(3);
  indefinite.at(1, 1) = 2.0;
  indefinite.at(2, 1) = indefinite.at(1, 2) = 1.0;
  indefinite.at(3, 1) = indefinite.at(1, 3) = -1.0;
  indefinite.at(2, 2) = indefinite.at(3, 3) = 1.0;
  indefinite.at(3, 2) = indefinite.at(2, 3) = 3.0;
  struct Case {
    const System* sys;
    int32_t ndense;
    std::vector<int32_t> terms;
    int32_t option;
    SolverEnd end;
    bool error_line;
  };
  const Case cases[] = {
      {&near, 2, {0, 1, 2, 2}, 110, SolverEnd::kRoundLimit, false},
      {&indefinite, 1, {0, 1, 1}, 10, SolverEnd::kDiverged, true},
      {&indefinite, 1, {0, 1, 1}, 4, SolverEnd::kDiverged, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.sys->n << " option " << c.option);
    q7vxer.reset();
    std::vector<int32_t> sizes{0, 1, c.sys->n - 2};
    Solver s(*c.sys, c.ndense, c.terms, sizes, {0, 0, 1});
    s.a.nedf = 10;
    s.run(c.option);
    EXPECT_EQ(s.a.end, c.end);
    EXPECT_EQ(holds(" Convergence failure."), c.error_line);
    if (c.end == SolverEnd::kRoundLimit) {
      EXPECT_EQ(s.a.rounds, c.option);
    }
  }
}

// The abort request ends a Gauss-Seidel solve after its first sweep and
// is deleted; PCG leaves the file for the driver.
TEST_F(SolverTest, AbortRequestStopsGaussSeidel) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "ostrel_slv_abort_test.now";
  const Model m;
  for (const int32_t option : {10, 4}) {
    SCOPED_TRACE(option);
    std::ofstream(file) << "\n";
    Solver s(m);
    s.a.abort_file = file.string();
    s.run(option);
    if (option == 10) {
      EXPECT_EQ(s.a.end, SolverEnd::kAborted);
      EXPECT_EQ(s.a.rounds, 1);
      EXPECT_FALSE(std::filesystem::exists(file));
    } else {
      EXPECT_EQ(s.a.end, SolverEnd::kConverged);
      EXPECT_TRUE(std::filesystem::exists(file));
    }
  }
  std::filesystem::remove(file);
}

// Round lines: PCG from round 2 (" Round" I6 F10.3), Gauss-Seidel on the
// multiples of 10 below 100, and the last round in both.
TEST_F(SolverTest, RoundLines) {
  auto round = [](int32_t r) { return fio::format("(' Round ',I6)", r); };
  auto starts = [](const std::string& line, const std::string& head) { return line.substr(0, head.size()) == head; };
  const Model m;
  Solver pcg(m);
  pcg.run(4);
  const std::vector<std::string> p = held_messages();
  ASSERT_GE(p.size(), 3u);
  EXPECT_TRUE(starts(p[1], round(2))) << p[1];
  EXPECT_EQ(p[1].size(), 23u);
  EXPECT_TRUE(starts(p.back(), round(pcg.a.rounds))) << p.back();
  q7vxer.reset();
  Solver gs(nearly_singular(), 2, {0, 1, 2, 2}, {0, 1, 2}, {0, 0, 1});
  gs.run(110);
  const std::vector<std::string> g = held_messages();
  ASSERT_EQ(g.size(), 12u);  // the header, rounds 10 to 100, round 110
  for (int32_t k = 1; k <= 10; ++k) EXPECT_TRUE(starts(g[u(k)], round(10 * k))) << g[u(k)];
  EXPECT_TRUE(starts(g[11], round(110))) << g[11];
}

}  // namespace
}  // namespace ostrel
