// Pedigree helpers shared by the animal-model benchmark tools (gen_animal.cpp,
// animal_cholmod.cpp): reading a pedigree of numbered animals, inbreeding by
// Meuwissen and Luo's ancestor tracing, and the non-zeros of A^-1 by
// Henderson's rules with inbreeding.  Independent of the program's code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Animals 1..n in birth order (parents precede offspring), 0 unknown.
struct Pedigree {
  std::vector<int64_t> sire{0}, dam{0};  // index 0 unused
  int64_t size() const { return static_cast<int64_t>(sire.size()) - 1; }
};

// Reads "identity sire dam" lines written by bench/pedigree/gen_pedigree.py;
// identities must run 1, 2, 3, ...
inline Pedigree read_pedigree(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw std::runtime_error("cannot open " + path);
  Pedigree p;
  long long id, s, d;
  while (std::fscanf(f, "%lld %lld %lld", &id, &s, &d) == 3) {
    if (id != p.size() + 1 || s < 0 || d < 0 || s >= id || d >= id)
      throw std::runtime_error("pedigree line of animal " + std::to_string(id) + " out of order");
    p.sire.push_back(s);
    p.dam.push_back(d);
  }
  std::fclose(f);
  return p;
}

// Inbreeding coefficients F (index 0 holds -1, the unknown parent's value in
// the recurrences) and the Mendelian sampling variances d_i / sigma_a^2 =
// 1/2 - (F_s + F_d)/4 with F = -1 for an unknown parent (3/4 - F_s/4 with
// one parent known, 1 with none).  Meuwissen and Luo (1992): the row of L
// (A = L D L') of each animal is traced through its ancestors, highest first.
struct Inbreeding {
  std::vector<double> f, d;
};

inline Inbreeding inbreeding(const Pedigree& p) {
  const int64_t n = p.size();
  Inbreeding r;
  r.f.assign(static_cast<size_t>(n) + 1, 0.0);
  r.d.assign(static_cast<size_t>(n) + 1, 0.0);
  r.f[0] = -1.0;
  std::vector<double> l(static_cast<size_t>(n) + 1, 0.0);
  std::priority_queue<int64_t> queue;
  std::vector<int64_t> touched;
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t s = p.sire[i], d = p.dam[i];
    r.d[i] = 0.5 - 0.25 * (r.f[s] + r.f[d]);
    if (s == 0 || d == 0) {
      r.f[i] = 0.0;  // an unknown parent: not inbred
      continue;
    }
    if (i > 1 && s == p.sire[i - 1] && d == p.dam[i - 1]) {
      r.f[i] = r.f[i - 1];  // full sib of the previous animal
      continue;
    }
    double sum = 0.0;
    l[i] = 1.0;
    touched.push_back(i);
    int64_t j = i;
    for (;;) {
      for (const int64_t a : {p.sire[j], p.dam[j]}) {
        if (a == 0) continue;
        if (l[a] == 0.0) {
          queue.push(a);
          touched.push_back(a);
        }
        l[a] += 0.5 * l[j];
      }
      sum += l[j] * l[j] * r.d[j];
      if (queue.empty()) break;
      j = queue.top();
      queue.pop();
    }
    r.f[i] = sum - 1.0;
    for (const int64_t a : touched) l[a] = 0.0;
    touched.clear();
  }
  return r;
}

// Calls add(row, col, value) with row >= col (1-based animals) for each
// contribution of Henderson's rules with inbreeding to A^-1; the same
// position may come several times (the caller sums).  Returns log |A^-1| =
// -sum ln d_i.
template <class Add>
double add_inverse(const Pedigree& p, const Inbreeding& b, Add add) {
  double logdet = 0.0;
  for (int64_t i = 1; i <= p.size(); ++i) {
    const double delta = 1.0 / b.d[i];
    logdet -= std::log(b.d[i]);
    const int64_t par[2] = {p.sire[i], p.dam[i]};
    add(i, i, delta);
    for (int k = 0; k < 2; ++k) {
      if (par[k] == 0) continue;
      add(i, par[k], -0.5 * delta);
      for (int m = 0; m <= k; ++m)
        if (par[m] != 0) add(std::max(par[k], par[m]), std::min(par[k], par[m]), 0.25 * delta);
    }
  }
  return logdet;
}

// The herd of animal i as gen_pedigree.py assigns it: generation g of
// max(1, n / generations) animals (the last takes the rest), herds of about
// 200 animals per generation, the k-th animal of a generation in herd k mod
// herds (1-based here).
struct HerdMap {
  int64_t per_gen, herds, generations;
  HerdMap(int64_t n, int64_t gens)
      : per_gen(std::max<int64_t>(1, n / gens)), herds(std::max<int64_t>(1, per_gen / 200)), generations(gens) {}
  int64_t herd(int64_t i) const {
    const int64_t g = std::min((i - 1) / per_gen, generations - 1);
    return ((i - 1) - g * per_gen) % herds + 1;
  }
};

}  // namespace bench
