// Writes one record per animal of a pedigree from bench/pedigree/gen_pedigree.py
// for the animal-model benchmark (bench/animal/run.sh):
//
//   gen_animal pedigree.txt generations out.csv [seed]
//
// Columns (comma separated, header line): animal,herd,y with
//   y = 100 + herd effect + breeding value + residual,
// herd effects N(0, 4) (herds as gen_pedigree.py forms them: about 200
// animals per herd and generation), residuals N(0, 7), and breeding values
// simulated down the pedigree with sigma_a^2 = 3 (heritability 0.3):
//   u_i = (u_sire + u_dam)/2 + m_i,  m_i ~ N(0, d_i sigma_a^2),
// an unknown parent contributing 0, and d_i the inbreeding-correct Mendelian
// sampling variance 1/2 - (F_s + F_d)/4 (3/4 - F_s/4 with one parent known,
// 1 with none; F by Meuwissen and Luo's tracing), so u ~ N(0, sigma_a^2 A)
// exactly.  Fixed seed: the same pedigree and seed give the same bytes.
// Built by hand (run.sh does it), never by CI:
//   g++ -O2 -std=c++20 bench/animal/gen_animal.cpp -o gen_animal
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "pedigree_inverse.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: gen_animal pedigree.txt generations out.csv [seed]\n");
    return 2;
  }
  const bench::Pedigree p = bench::read_pedigree(argv[1]);
  const int64_t n = p.size();
  const bench::HerdMap herds(n, std::atoll(argv[2]));
  std::mt19937_64 rng(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 20261216);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double s2a = 3.0, s2e = 7.0, s2h = 4.0;
  const bench::Inbreeding b = bench::inbreeding(p);
  std::vector<double> herd(static_cast<size_t>(herds.herds) + 1), u(static_cast<size_t>(n) + 1, 0.0);
  for (int64_t h = 1; h <= herds.herds; ++h) herd[h] = std::sqrt(s2h) * normal(rng);
  FILE* out = std::fopen(argv[3], "w");
  if (!out) return 2;
  std::fprintf(out, "animal,herd,y\n");
  double fsum = 0, fmax = 0;
  for (int64_t i = 1; i <= n; ++i) {
    u[i] = 0.5 * (u[p.sire[i]] + u[p.dam[i]]) + std::sqrt(b.d[i] * s2a) * normal(rng);
    const int64_t h = herds.herd(i);
    const double y = 100.0 + herd[h] + u[i] + std::sqrt(s2e) * normal(rng);
    std::fprintf(out, "%lld,%lld,%.4f\n", static_cast<long long>(i), static_cast<long long>(h), y);
    fsum += b.f[i];
    fmax = std::max(fmax, b.f[i]);
  }
  std::fclose(out);
  std::printf("animals %lld herds %lld mean F %.6f max F %.6f\n", static_cast<long long>(n),
              static_cast<long long>(herds.herds), fsum / n, fmax);
  return 0;
}
