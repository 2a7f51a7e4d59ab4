// The dense block of the absorption eliminated one row at a time (each
// pivot updates every row below it) beside the left-looking elimination
// in groups of m rows (iteration option 57), interleaved in one run.  Not
// part of the build; from the top of the tree:
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF && ninja -C build-bench ostrel_mme
//   g++ -O2 -std=c++20 -I src -I tests bench/mme/dense_groups.cpp -L build-bench/src -lostrel_mme
//     -lostrel_varstruct -lostrel_model -lostrel_data -lostrel_language -lostrel_shared -o dense_groups
//   ./dense_groups N [repetitions] [m ...]     (default: 5 repetitions, m = 1 and 8)
//
// The system: y ~ mu + x + A + B with N - 3 levels split 9 : 1 between A
// and B, 8 N records (fixed seed), every equation in the dense block
// (NEQ = NDENSE = N).  The B levels, eliminated first, fill the A block
// almost completely, so most of the time is the elimination of a full
// block of 0.9 N equations.  Timed: q7vxxa alone (CPU seconds of the
// process), the store filled afresh before each call.  Printed per m: the
// median and range, the ratio of medians to m = 1, and whether ln|C|,
// y'Py and every pivot equal those of m = 1 (they must, to the bit).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "mme/absorb.h"
#include "support/row_store_fixture.h"

namespace {

using ostrel::testing_support::StoreBuffers;
using ostrel::testing_support::TableBuffer;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The packed lower triangle (data column first) of the generated model.
std::vector<double> generate(int n) {
  const int a = 9 * (n - 3) / 10;
  const int b = n - 3 - a;
  std::vector<double> c(static_cast<size_t>(n) * (n + 1) / 2 + 1, 0.0);
  auto at = [&](int i, int j) -> double& {
    if (i < j) std::swap(i, j);
    return c[static_cast<size_t>(i) * (i - 1) / 2 + j];
  };
  uint64_t state = 20261216;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  };
  for (int r = 0; r < 8 * n; ++r) {
    const int la = static_cast<int>((next() + 1.0) * 0.5 * a) % a;
    const int lb = static_cast<int>((next() + 1.0) * 0.5 * b) % b;
    const double x = next();
    const double y = 1.0 + 0.3 * x + 0.01 * la - 0.02 * lb + next();
    const int e[5] = {1, 2, 3, 4 + la, 4 + a + lb};
    const double v[5] = {y, 1.0, x, 1.0, 1.0};
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j <= i; ++j) at(e[i], e[j]) += v[i] * v[j];
  }
  for (int i = 0; i < a; ++i) at(4 + i, 4 + i) += 1.5;
  for (int i = 0; i < b; ++i) at(4 + a + i, 4 + a + i) += 3.0;
  return c;
}

struct Outcome {
  double seconds = 0.0;
  double logdet = 0.0;
  double ypy = 0.0;
  std::vector<double> pivots;
};

Outcome absorb(const std::vector<double>& triangle, int n, int m) {
  StoreBuffers buffers(n, n, 4 * static_cast<int64_t>(n) + 50);
  std::copy(triangle.begin() + 1, triangle.end(), buffers.store.val.begin() + 1);
  std::vector<int32_t> codes(static_cast<size_t>(n), 1);
  codes[0] = 0;
  TableBuffer table(codes);
  std::vector<int32_t> sizes = {0, n - 1};
  Outcome o;
  std::vector<double> solutions(static_cast<size_t>(n) + 1), work(solutions), term_ss(2);
  o.pivots.assign(static_cast<size_t>(n) + 1, 0.0);
  std::vector<int32_t> rank(2);
  ostrel::AbsorbArgs ab;
  ab.store = &buffers.store;
  ab.table = table.table;
  ab.term_sizes = sizes;
  ab.solutions = solutions;
  ab.work = work;
  ab.pivots = o.pivots;
  ab.term_ss = term_ss;
  ab.term_rank = rank;
  ab.dense_group = m;
  int32_t ierr = 0;
  const double start = cpu_seconds();
  ostrel::q7vxxa(ab, ierr);
  o.seconds = cpu_seconds() - start;
  if (ierr != 0) {
    std::fprintf(stderr, "absorption failed: %d\n", ierr);
    std::exit(1);
  }
  o.logdet = ab.logdet;
  o.ypy = buffers.store.dense(1, 1);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dense_groups N [repetitions] [m ...]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<int> ms;
  for (int i = 3; i < argc; ++i) ms.push_back(std::atoi(argv[i]));
  if (ms.empty()) ms = {1, 8};
  if (ms.front() != 1) ms.insert(ms.begin(), 1);
  const std::vector<double> triangle = generate(n);
  std::vector<std::vector<double>> times(ms.size());
  std::vector<Outcome> first(ms.size());
  for (int r = 0; r < reps; ++r) {
    for (size_t k = 0; k < ms.size(); ++k) {
      Outcome o = absorb(triangle, n, ms[k]);
      times[k].push_back(o.seconds);
      if (r == 0) first[k] = std::move(o);
    }
  }
  double base = 0.0;
  std::printf("dense equations %d, %d repetitions, CPU s\n", n, reps);
  for (size_t k = 0; k < ms.size(); ++k) {
    std::vector<double>& t = times[k];
    std::sort(t.begin(), t.end());
    const double median = t[t.size() / 2];
    if (k == 0) base = median;
    const bool same =
        first[k].logdet == first[0].logdet && first[k].ypy == first[0].ypy && first[k].pivots == first[0].pivots;
    std::printf("m %3d: median %.4f (%.4f-%.4f), ratio to m 1: %.3f, ln|C| %.12g, results %s\n", ms[k], median,
                t.front(), t.back(), median / base, first[k].logdet, same ? "identical" : "DIFFER");
  }
  return 0;
}
