// Generated mixed models for the sparse-equation benchmarks: the lower
// triangle of X'X + G^-1 (without the data column), the right-hand side
// X'y, y'y and the model's terms.  Used by gen_mme.cpp (which writes the
// matrix as a file) and mme_beside_cholmod.cpp (which factors it with the
// program's routines and with CHOLMOD in one run).  Standard library only.
//
//   crossed(N)   y ~ F + A + B, random A and B: about N equations, 5 N
//                records, F 20 levels, A 0.8 N, B 0.2 N levels
//   animal(N)    y ~ herd + animal, random animal with a pedigree of N
//                animals in herds of about 200, sires used across herds
//                (inverse relationship matrix by the usual rules, without
//                inbreeding)
//
// The mean is left out (it is aliased with the first fixed factor), so the
// matrix is positive definite.  Fixed seeds: the same N always gives the
// same matrix.  The observations come from a stream of their own, so they
// leave the matrix as it was before they were added.
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct Entry {
  int64_t row = 0, col = 0;  // 1-based, row >= col
  double value = 0;
};

struct Model {
  std::string name;
  int64_t order = 0;                // equations of the coefficient matrix
  std::vector<Entry> lower;         // sorted by (row, column), unique
  std::vector<double> rhs;          // X'y, [1..order]
  double yy = 0;                    // y'y
  std::vector<int32_t> term_sizes;  // equations per model term, in order
  int32_t fixed_leading = 0;        // equations of the leading fixed terms
};

// Collects the contributions in the order they are made, then sums equal
// positions in that order (as a map keyed by position would).
class ModelBuilder {
 public:
  explicit ModelBuilder(int64_t order) : rhs_(static_cast<std::size_t>(order) + 1, 0.0), order_(order) {}
  void add(int64_t i, int64_t j, double v) {
    if (j > i) std::swap(i, j);
    raw_.push_back({i, j, v});
  }
  // One record with unit coefficients in the equations given.
  void add_record(const std::vector<int64_t>& eqs, double y) {
    for (std::size_t a = 0; a < eqs.size(); ++a) {
      for (std::size_t b = 0; b <= a; ++b) add(eqs[a], eqs[b], 1.0);
      rhs_[static_cast<std::size_t>(eqs[a])] += y;
    }
    yy_ += y * y;
  }
  Model finish(std::string name, std::vector<int32_t> term_sizes, int32_t fixed_leading) {
    std::stable_sort(raw_.begin(), raw_.end(),
                     [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    Model m;
    for (const Entry& e : raw_) {
      if (m.lower.empty() || m.lower.back().row != e.row || m.lower.back().col != e.col)
        m.lower.push_back({e.row, e.col, 0.0});
      m.lower.back().value += e.value;
    }
    std::vector<Entry>().swap(raw_);
    m.name = std::move(name);
    m.order = order_;
    m.rhs = std::move(rhs_);
    m.yy = yy_;
    m.term_sizes = std::move(term_sizes);
    m.fixed_leading = fixed_leading;
    return m;
  }

 private:
  std::vector<Entry> raw_;
  std::vector<double> rhs_;
  double yy_ = 0;
  int64_t order_;
};

// Observations: 10 plus a uniform deviate in [0, 4), from their own stream.
class Observations {
 public:
  double next() { return 10.0 + static_cast<double>(rng_() >> 11) * 0x1.0p-53 * 4.0; }

 private:
  std::mt19937_64 rng_{77};
};

inline Model crossed(int64_t n) {
  std::mt19937_64 rng(20261214);
  Observations obs;
  const int64_t nf = 20, na = std::max<int64_t>(1, n * 8 / 10), nb = std::max<int64_t>(1, n * 2 / 10);
  ModelBuilder t(nf + na + nb);
  const int64_t records = 5 * n;
  std::uniform_int_distribution<int64_t> df(0, nf - 1), da(0, na - 1), db(0, nb - 1);
  for (int64_t r = 0; r < records; ++r) {
    // B levels are clustered with A levels (each A meets few B levels), as
    // in field data; a tenth of the records cross at random.
    const int64_t a = da(rng);
    int64_t b = (a * nb) / na + (r % 3);
    if (r % 10 == 0) b = db(rng);
    b = std::min(b, nb - 1);
    t.add_record({1 + df(rng), 1 + nf + a, 1 + nf + na + b}, obs.next());
  }
  const double ratio_a = 2.0, ratio_b = 4.0;  // residual / component variances
  for (int64_t a = 0; a < na; ++a) t.add(1 + nf + a, 1 + nf + a, ratio_a);
  for (int64_t b = 0; b < nb; ++b) t.add(1 + nf + na + b, 1 + nf + na + b, ratio_b);
  return t.finish("crossed " + std::to_string(n),
                  {static_cast<int32_t>(nf), static_cast<int32_t>(na), static_cast<int32_t>(nb)},
                  static_cast<int32_t>(nf));
}

inline Model animal(int64_t n) {
  std::mt19937_64 rng(1214);
  Observations obs;
  const int64_t herd_size = 200, herds = std::max<int64_t>(1, n / herd_size);
  const int64_t base = std::max<int64_t>(herds * 20, n / 10);  // founders
  ModelBuilder t(herds + n);
  std::vector<int64_t> herd_of(static_cast<std::size_t>(n) + 1), sire(static_cast<std::size_t>(n) + 1, 0),
      dam(static_cast<std::size_t>(n) + 1, 0);
  std::uniform_int_distribution<int64_t> dh(0, herds - 1);
  for (int64_t i = 1; i <= n; ++i) herd_of[i] = i <= base ? (i - 1) % herds : dh(rng);
  // Animals after the founders: dam from the same herd among earlier
  // animals, sire from a small pool of earlier males (AI sires).
  std::vector<std::vector<int64_t>> herd_animals(static_cast<std::size_t>(herds));
  std::vector<int64_t> sires;
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t h = herd_of[i];
    if (i > base) {
      auto& pool = herd_animals[static_cast<std::size_t>(h)];
      if (!pool.empty()) dam[i] = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
      if (!sires.empty()) {
        const std::size_t lo = sires.size() > 200 ? sires.size() - 200 : 0;
        sire[i] = sires[std::uniform_int_distribution<std::size_t>(lo, sires.size() - 1)(rng)];
      }
    }
    if (i % 50 == 0) sires.push_back(i);
    else herd_animals[static_cast<std::size_t>(h)].push_back(i);
  }
  const double alpha = 2.0;  // residual / additive variance
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t eq_i = herds + i;
    if (i > base / 2) t.add_record({1 + herd_of[i], eq_i}, obs.next());  // records on all but the oldest animals
    const int64_t s = sire[i], d = dam[i];
    const int known = (s > 0) + (d > 0);
    const double w = alpha * (known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0);
    std::vector<std::pair<int64_t, double>> e{{eq_i, 1.0}};
    if (s > 0) e.push_back({herds + s, -0.5});
    if (d > 0) e.push_back({herds + d, -0.5});
    for (auto& [p, cp] : e)
      for (auto& [q, cq] : e)
        if (q <= p) t.add(p, q, w * cp * cq);
  }
  return t.finish("animal " + std::to_string(n), {static_cast<int32_t>(herds), static_cast<int32_t>(n)},
                  static_cast<int32_t>(herds));
}

}  // namespace bench
