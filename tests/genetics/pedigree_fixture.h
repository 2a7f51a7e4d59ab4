// Test helpers for the pedigree inverse: generated pedigrees, the dense
// relationship matrix A by the tabular method, and a run of a builder
// followed by packing into a dense inverse.  The dense code here shares
// nothing with the builders: it is the independent reference.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "genetics/ainverse.h"
#include "genetics/inverse_rows.h"

namespace ostrel::testing_support {

// Parent pairs, 1-based: first parent of k at [2k-1], second at [2k].
struct Pedigree {
  int32_t n = 0;
  std::vector<int32_t> parents{0};
  int32_t sire(int32_t k) const { return parents[2 * k - 1]; }
  int32_t dam(int32_t k) const { return parents[2 * k]; }
  void add(int32_t s, int32_t d) {
    parents.push_back(s);
    parents.push_back(d);
    ++n;
  }
};

// A pedigree of n entries with one tenth founders, then a mix of full
// sibs, half sibs, matings of a parent to its own offspring, selfing (when
// allowed), entries with one or both parents unknown, and matings of recent
// entries (which make several generations and some inbreeding).
inline Pedigree generate_pedigree(int32_t n, uint32_t seed, bool selfing) {
  std::mt19937 gen(seed);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(gen); };
  Pedigree p;
  const int32_t founders = std::max(4, n / 10);
  for (int32_t i = 1; i <= founders && i <= n; ++i) p.add(0, 0);
  while (p.n < n) {
    const int32_t i = p.n + 1;
    const int32_t kind = pick(0, 99);
    const int32_t recent = std::max(1, i - 1 - (i - 1) * 3 / 10);
    if (kind < 15 && p.sire(i - 1) > 0 && p.dam(i - 1) > 0) {  // full sib of the entry before
      p.add(p.sire(i - 1), p.dam(i - 1));
    } else if (kind < 30) {  // half sib: the sire of an earlier entry with a new mate
      const int32_t other = pick(1, i - 1);
      const int32_t s = p.sire(other) > 0 ? p.sire(other) : other;
      p.add(s, pick(1, i - 1));
    } else if (kind < 40) {  // an entry mated to one of its own parents
      const int32_t x = pick(1, i - 1);
      if (p.sire(x) > 0) p.add(p.sire(x), x);
      else if (p.dam(x) > 0) p.add(x, p.dam(x));
      else p.add(x, 0);
    } else if (kind < 45 && selfing) {
      const int32_t x = pick(1, i - 1);
      p.add(x, x);
    } else if (kind < 52) {  // one parent unknown, either side
      const int32_t x = pick(1, i - 1);
      if (kind % 2 == 0) p.add(x, 0);
      else p.add(0, x);
    } else if (kind < 56) {
      p.add(0, 0);
    } else {  // two recent entries, in either order
      p.add(pick(recent, i - 1), pick(recent, i - 1));
    }
  }
  return p;
}

// Dense row-major n x n matrix, 1-based (row and column 0 unused).
struct Dense {
  int32_t n = 0;
  std::vector<double> a;
  explicit Dense(int32_t order) : n(order), a(static_cast<size_t>(order + 1) * (order + 1), 0.0) {}
  double& operator()(int32_t i, int32_t j) { return a[static_cast<size_t>(i) * (n + 1) + j]; }
  double operator()(int32_t i, int32_t j) const { return a[static_cast<size_t>(i) * (n + 1) + j]; }
};

// A by the tabular method: a(i, j) = (a(j, s) + a(j, d)) / 2 for j < i and
// a(i, i) = 1 + a(s, d) / 2, unknown parents contributing 0.
inline Dense tabular_a(const Pedigree& p) {
  Dense a(p.n);
  for (int32_t i = 1; i <= p.n; ++i) {
    const int32_t s = p.sire(i);
    const int32_t d = p.dam(i);
    for (int32_t j = 1; j < i; ++j) {
      const double v = 0.5 * ((s > 0 ? a(j, s) : 0.0) + (d > 0 ? a(j, d) : 0.0));
      a(i, j) = v;
      a(j, i) = v;
    }
    a(i, i) = 1.0 + (s > 0 && d > 0 ? 0.5 * a(s, d) : 0.0);
  }
  return a;
}

// Cholesky factor in place (lower triangle); returns log det.
inline double cholesky_logdet(Dense& a) {
  double logdet = 0.0;
  for (int32_t j = 1; j <= a.n; ++j) {
    double djj = a(j, j);
    for (int32_t k = 1; k < j; ++k) djj -= a(j, k) * a(j, k);
    const double ljj = std::sqrt(djj);
    a(j, j) = ljj;
    logdet += 2.0 * std::log(ljj);
    for (int32_t i = j + 1; i <= a.n; ++i) {
      double v = a(i, j);
      for (int32_t k = 1; k < j; ++k) v -= a(i, k) * a(j, k);
      a(i, j) = v / ljj;
    }
  }
  return logdet;
}

// Inverse by Gauss-Jordan elimination with partial pivoting.
inline Dense gauss_jordan_inverse(Dense a) {
  const int32_t n = a.n;
  Dense inv(n);
  for (int32_t i = 1; i <= n; ++i) inv(i, i) = 1.0;
  for (int32_t c = 1; c <= n; ++c) {
    int32_t piv = c;
    for (int32_t r = c + 1; r <= n; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(piv, c))) piv = r;
    for (int32_t k = 1; k <= n; ++k) {
      std::swap(a(c, k), a(piv, k));
      std::swap(inv(c, k), inv(piv, k));
    }
    const double p = a(c, c);
    for (int32_t k = 1; k <= n; ++k) {
      a(c, k) /= p;
      inv(c, k) /= p;
    }
    for (int32_t r = 1; r <= n; ++r) {
      if (r == c || a(r, c) == 0.0) continue;
      const double f = a(r, c);
      for (int32_t k = 1; k <= n; ++k) {
        a(r, k) -= f * a(c, k);
        inv(r, k) -= f * inv(c, k);
      }
    }
  }
  return inv;
}

// One run of a builder with its own areas, then packing.
struct BuiltInverse {
  std::vector<int32_t> nodes;
  std::vector<double> values;
  InverseRowStore store;
  std::vector<double> one_plus_f, reals, f, packed_values;
  std::vector<int32_t> ints, packed_index;
  AinverseArgs args;
  int32_t status = -99;
  int32_t pack_status = -99;

  // Element (i, j) of the packed inverse (0 when not stored).
  double at(int32_t i, int32_t j) const {
    if (i < j) std::swap(i, j);
    const int32_t n = args.n;
    const int64_t end = i < n ? packed_index[i + 1] : static_cast<int64_t>(packed_values.size()) - 1;
    for (int64_t t = packed_index[i] + 1; t <= end; ++t)
      if (packed_index[n + t] == j) return packed_values[t];
    return 0.0;
  }
};

inline BuiltInverse build_inverse(const Pedigree& p, int32_t method, int64_t capacity = -1) {
  BuiltInverse b;
  const int32_t n = p.n;
  if (capacity < 0) capacity = ainverse_node_capacity(n);
  // The node areas are exactly as large as the capacity, so a write past
  // it is caught by the sanitizers.
  b.nodes.assign(2 * capacity + 1, 0);
  b.values.assign(capacity + 1, 0.0);
  b.store.nodes = b.nodes;
  b.store.values = b.values;
  b.store.capacity = capacity;
  b.one_plus_f.assign(n + 1, 0.0);
  b.reals.assign(ainverse_real_words(n), 0.0);
  b.ints.assign(ainverse_int_words(n), 0);
  b.args.parents = p.parents;
  b.args.n = n;
  b.args.method = method;
  b.args.store = &b.store;
  b.args.one_plus_f = b.one_plus_f;
  b.args.reals = b.reals;
  b.args.ints = b.ints;
  b.status = ainverse(b.args);
  if (b.status != 0) return b;
  b.packed_values.assign(b.store.counter + 1, 0.0);
  b.packed_index.assign(n + b.store.counter + 1, 0);
  b.f.assign(n + 1, -1.0);
  PackArgs pack;
  pack.n = n;
  pack.mode = 3;
  pack.packed_values = b.packed_values;
  pack.packed_index = b.packed_index;
  pack.x = b.one_plus_f;
  pack.f = b.f;
  pack.c = 1.0;  // x holds 1 + F
  b.pack_status = q7vaip(b.store, pack);
  return b;
}

}  // namespace ostrel::testing_support
