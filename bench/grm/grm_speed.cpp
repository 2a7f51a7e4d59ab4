// Time of the genomic relationship matrix from a packed marker store and
// of its inverse, on generated 0/1/2 codes that bench/grm/numpy_grm.py
// generates alike (the same hash of genotype and marker).  Not part of the
// build; bench/grm/run.sh compiles it against the Release libraries of
// build-bench:
//
//   g++ -O2 -std=c++20 -I src bench/grm/grm_speed.cpp -L build-bench/src -lostrel_genetics
//     -lostrel_shared -o grm_speed      (one command)
//   ./grm_speed n markers
//
// Prints the seconds to fill the 8-bit store, to form G = Z W Z' (centred
// at the means, weights 1 / sum 2p(1-p)), to invert it with the augmented
// inverse (ridge 1e-5 on the diagonal, so that the centred matrix is
// regular), then the trace of G, the log-determinant and the peak
// resident memory, for comparison with numpy's figures.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "genetics/grm_form.h"
#include "genetics/q7vsmisg.h"
#include "shared/marker_store.h"
#include "shared/numbers.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The code of genotype i, marker j (both from 0): a multiplicative hash,
// with marker j's allele frequency set by j.
int code_of(uint64_t i, uint64_t j) {
  const uint64_t h = ((i + 1) * 0x9E3779B97F4A7C15ULL) ^ ((j + 1) * 0xC2B2AE3D27D4EB4FULL);
  const uint64_t r = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL;
  const uint64_t u = (r >> 40) % 1000;       // 0..999
  const uint64_t p = 50 + (j * 7919) % 900;  // per mille, 50..949
  // Two draws of the allele: the hash's two halves.
  const uint64_t v = ((r >> 8) & 0xFFFF) % 1000;
  return static_cast<int>((u < p) + (v < p));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: grm_speed n markers\n");
    return 2;
  }
  using namespace ostrel;
  const int64_t n = std::atoll(argv[1]), m = std::atoll(argv[2]);
  MarkerLayout l{n, m, 8};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<int32_t> store(static_cast<std::size_t>(l.store_words()), 0);
  std::vector<double> sum(static_cast<std::size_t>(m), 0.0);
  for (int64_t i = 1; i <= n; ++i)
    for (int64_t j = 1; j <= m; ++j) {
      const int c = code_of(static_cast<uint64_t>(i - 1), static_cast<uint64_t>(j - 1));
      put_marker_code(l, store, i, j, static_cast<uint32_t>(100 * c));
      sum[static_cast<std::size_t>(j - 1)] += c;
    }
  std::vector<double> centres(static_cast<std::size_t>(m));
  double s = 0.0;
  for (int64_t j = 0; j < m; ++j) {
    const double mj = sum[static_cast<std::size_t>(j)] / static_cast<double>(n);
    centres[static_cast<std::size_t>(j)] = mj;
    s += 0.5 * mj * (2.0 - mj);
  }
  std::vector<double> weights(static_cast<std::size_t>(m), 1.0 / s);
  const double fill = seconds_since(t0);
  std::vector<double> g(static_cast<std::size_t>(n * (2 * n + 1)), 0.0);
  t0 = std::chrono::steady_clock::now();
  form_grm(l, store, weights, centres, 1.0, g);
  const double form = seconds_since(t0);
  double trace = 0.0;
  for (int64_t i = 1; i <= n; ++i) trace += g[static_cast<std::size_t>(packed_index(i, i) - 1)];
  std::vector<int32_t> labels(static_cast<std::size_t>(2 * n), 0);
  for (int64_t i = 1; i <= n; ++i) labels[static_cast<std::size_t>(i - 1)] = static_cast<int32_t>(i);
  t0 = std::chrono::steady_clock::now();
  const SmisgResult r = q7vsmisg(g, static_cast<int32_t>(n), labels, 1e-7, 0);
  const double invert = seconds_since(t0);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("store %.3f s  form %.3f s  invert %.3f s  trace %.10g  logdet %.10g  singular %d  peak %.0f MB\n", fill,
              form, invert, trace, r.logdet, r.singular, static_cast<double>(u.ru_maxrss) / 1024.0);
  return 0;
}
