// Generates the coefficient matrix of a mixed model's equations (the lower
// triangle of X'X + G^-1, without the data column) for the sparse-equation
// benchmarks, as a Matrix Market "coordinate real symmetric" file.
//
//   gen_mme crossed N out.mtx   y ~ F + A + B, random A and B:
//                               about N equations, 5 N records,
//                               F 20 levels, A 0.8 N, B 0.2 N levels
//   gen_mme animal N out.mtx    y ~ herd + animal, random animal with
//                               a pedigree of N animals in herds of about
//                               200, sires used across herds (inverse
//                               relationship matrix by the usual rules,
//                               without inbreeding)
//
// The mean is left out (it is aliased with the first fixed factor), so the
// matrix is positive definite. Fixed seeds: the same N always gives the
// same matrix.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Key = std::pair<int64_t, int64_t>;  // (row, column), row >= column, 1-based

struct Triangle {
  std::map<Key, double> values;
  int64_t order = 0;
  void add(int64_t i, int64_t j, double v) {
    if (j > i) std::swap(i, j);
    values[{i, j}] += v;
  }
};

// Adds the outer product of one record's design row (unit coefficients).
void add_record(Triangle& t, const std::vector<int64_t>& eqs) {
  for (size_t a = 0; a < eqs.size(); ++a)
    for (size_t b = 0; b <= a; ++b) t.add(eqs[a], eqs[b], 1.0);
}

Triangle crossed(int64_t n) {
  std::mt19937_64 rng(20261214);
  const int64_t nf = 20, na = std::max<int64_t>(1, n * 8 / 10), nb = std::max<int64_t>(1, n * 2 / 10);
  Triangle t;
  t.order = nf + na + nb;
  const int64_t records = 5 * n;
  std::uniform_int_distribution<int64_t> df(0, nf - 1), da(0, na - 1), db(0, nb - 1);
  for (int64_t r = 0; r < records; ++r) {
    // B levels are clustered with A levels (each A meets few B levels), as
    // in field data; a tenth of the records cross at random.
    const int64_t a = da(rng);
    int64_t b = (a * nb) / na + (r % 3);
    if (r % 10 == 0) b = db(rng);
    b = std::min(b, nb - 1);
    add_record(t, {1 + df(rng), 1 + nf + a, 1 + nf + na + b});
  }
  const double ratio_a = 2.0, ratio_b = 4.0;  // residual / component variances
  for (int64_t a = 0; a < na; ++a) t.add(1 + nf + a, 1 + nf + a, ratio_a);
  for (int64_t b = 0; b < nb; ++b) t.add(1 + nf + na + b, 1 + nf + na + b, ratio_b);
  return t;
}

Triangle animal(int64_t n) {
  std::mt19937_64 rng(1214);
  const int64_t herd_size = 200, herds = std::max<int64_t>(1, n / herd_size);
  const int64_t base = std::max<int64_t>(herds * 20, n / 10);  // founders
  Triangle t;
  t.order = herds + n;
  std::vector<int64_t> herd_of(n + 1), sire(n + 1, 0), dam(n + 1, 0);
  std::uniform_int_distribution<int64_t> dh(0, herds - 1);
  for (int64_t i = 1; i <= n; ++i) herd_of[i] = i <= base ? (i - 1) % herds : dh(rng);
  // Animals after the founders: dam from the same herd among earlier
  // animals, sire from a small pool of earlier males (AI sires).
  std::vector<std::vector<int64_t>> herd_animals(herds);
  std::vector<int64_t> sires;
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t h = herd_of[i];
    if (i > base) {
      auto& pool = herd_animals[h];
      if (!pool.empty()) dam[i] = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
      if (!sires.empty()) {
        const size_t lo = sires.size() > 200 ? sires.size() - 200 : 0;
        sire[i] = sires[std::uniform_int_distribution<size_t>(lo, sires.size() - 1)(rng)];
      }
    }
    if (i % 50 == 0) sires.push_back(i); else herd_animals[h].push_back(i);
  }
  const double alpha = 2.0;  // residual / additive variance
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t eq_i = herds + i;
    if (i > base / 2) add_record(t, {1 + herd_of[i], eq_i});  // records on all but the oldest animals
    const int64_t s = sire[i], d = dam[i];
    const int known = (s > 0) + (d > 0);
    const double w = alpha * (known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0);
    std::vector<std::pair<int64_t, double>> e{{eq_i, 1.0}};
    if (s > 0) e.push_back({herds + s, -0.5});
    if (d > 0) e.push_back({herds + d, -0.5});
    for (auto& [p, cp] : e)
      for (auto& [q, cq] : e) if (q <= p) t.add(p, q, w * cp * cq);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gen_mme crossed|animal N out.mtx\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int64_t n = std::atoll(argv[2]);
  Triangle t = kind == "crossed" ? crossed(n) : animal(n);
  FILE* f = std::fopen(argv[3], "w");
  if (!f) return 2;
  std::fprintf(f, "%%%%MatrixMarket matrix coordinate real symmetric\n%lld %lld %zu\n",
               static_cast<long long>(t.order), static_cast<long long>(t.order), t.values.size());
  for (const auto& [k, v] : t.values)
    std::fprintf(f, "%lld %lld %.17g\n", static_cast<long long>(k.first), static_cast<long long>(k.second), v);
  std::fclose(f);
  std::printf("%s %lld: order %lld, %zu stored elements\n", kind.c_str(), static_cast<long long>(n),
              static_cast<long long>(t.order), t.values.size());
  return 0;
}
