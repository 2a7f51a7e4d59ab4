// Writes two traits per animal of a pedigree from bench/pedigree/gen_pedigree.py
// for the bivariate animal-model benchmark (bench/animal/bivariate.sh):
//
//   gen_bivariate pedigree.txt generations out.csv [seed]
//
// Columns (comma separated, header line): animal,herd,y1,y2 with
//   y_k = mean_k + herd effect_k + breeding value_k + residual_k,  k = 1, 2,
// means 100 and 50, herd effects N(0, 4) per trait (herds as gen_pedigree.py
// forms them: about 200 animals per herd and generation), breeding values
// simulated down the pedigree with the genetic covariance G0 = [3 1.5; 1.5 4]:
//   u_i = (u_sire + u_dam)/2 + sqrt(d_i) L z,  L L' = G0,  z ~ N(0, I),
// d_i the inbreeding-correct Mendelian sampling variance (as gen_animal.cpp),
// and residuals with covariance R0 = [7 2; 2 6].  One record in ten has y2
// missing ("NA"), drawn at random.  Fixed seed: the same pedigree and seed give
// the same bytes.  Built by hand (bivariate.sh does it), never by CI:
//   g++ -O2 -std=c++20 bench/animal/gen_bivariate.cpp -o gen_bivariate
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "pedigree_inverse.h"

namespace {

// The lower Cholesky factor of a 2 x 2 covariance [a b; b c].
std::array<double, 3> cholesky2(double a, double b, double c) {
  const double l11 = std::sqrt(a);
  const double l21 = b / l11;
  return {l11, l21, std::sqrt(c - l21 * l21)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: gen_bivariate pedigree.txt generations out.csv [seed]\n");
    return 2;
  }
  const bench::Pedigree p = bench::read_pedigree(argv[1]);
  const int64_t n = p.size();
  const bench::HerdMap herds(n, std::atoll(argv[2]));
  std::mt19937_64 rng(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 20261218);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const std::array<double, 3> lg = cholesky2(3.0, 1.5, 4.0), lr = cholesky2(7.0, 2.0, 6.0);
  const double s2h = 4.0, mean1 = 100.0, mean2 = 50.0;
  const bench::Inbreeding b = bench::inbreeding(p);
  const auto herd_count = static_cast<size_t>(herds.herds) + 1;
  std::vector<double> herd1(herd_count), herd2(herd_count);
  for (int64_t h = 1; h <= herds.herds; ++h) {
    herd1[h] = std::sqrt(s2h) * normal(rng);
    herd2[h] = std::sqrt(s2h) * normal(rng);
  }
  std::vector<double> u1(static_cast<size_t>(n) + 1, 0.0), u2(static_cast<size_t>(n) + 1, 0.0);
  FILE* out = std::fopen(argv[3], "w");
  if (!out) return 2;
  std::fprintf(out, "animal,herd,y1,y2\n");
  int64_t missing = 0;
  for (int64_t i = 1; i <= n; ++i) {
    const double s = std::sqrt(b.d[i]);
    const double z1 = normal(rng), z2 = normal(rng);
    u1[i] = 0.5 * (u1[p.sire[i]] + u1[p.dam[i]]) + s * lg[0] * z1;
    u2[i] = 0.5 * (u2[p.sire[i]] + u2[p.dam[i]]) + s * (lg[1] * z1 + lg[2] * z2);
    const double e1 = normal(rng), e2 = normal(rng);
    const int64_t h = herds.herd(i);
    const double y1 = mean1 + herd1[h] + u1[i] + lr[0] * e1;
    const double y2 = mean2 + herd2[h] + u2[i] + lr[1] * e1 + lr[2] * e2;
    if (uniform(rng) < 0.1) {
      ++missing;
      std::fprintf(out, "%lld,%lld,%.4f,NA\n", static_cast<long long>(i), static_cast<long long>(h), y1);
    } else {
      std::fprintf(out, "%lld,%lld,%.4f,%.4f\n", static_cast<long long>(i), static_cast<long long>(h), y1, y2);
    }
  }
  std::fclose(out);
  std::printf("animals %lld herds %lld y2 missing %lld\n", static_cast<long long>(n),
              static_cast<long long>(herds.herds), static_cast<long long>(missing));
  return 0;
}
