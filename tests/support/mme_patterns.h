// Sparsity patterns of mixed-model equations, generated from fixed seeds,
// for the tests of the orderer and for bench/amd_fill.cpp (which compiles
// this header on its own: it uses the standard library only).
//
// A pattern lists the lower-triangle entries (i, j), j <= i, of equations
// 1..neq; equation 1 is the data column and equations 1..ndense are dense.
// Every equation has its diagonal and an entry in the data column.
#pragma once
#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace ostrel::mme_patterns {

struct Pattern {
  int32_t neq = 0;
  int32_t ndense = 1;
  std::vector<std::pair<int32_t, int32_t>> entries;  // (row, column), column <= row, sorted, unique
};

// A small deterministic generator (splitmix64), identical on every
// platform, so that the tests and the bench tool see the same patterns.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in 0..n-1 (n >= 1).
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
  // True with probability percent / 100.
  bool chance(int32_t percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

// Collects entries of a symmetric pattern and closes it: diagonals and the
// data column for every equation.
class PatternBuilder {
 public:
  PatternBuilder(int32_t neq, int32_t ndense) : neq_(neq), ndense_(ndense) {}
  void couple(int32_t a, int32_t b) { entries_.insert({std::max(a, b), std::min(a, b)}); }
  // Every pair of the equations coupled (a record's design row, or the
  // inverse relationship entries of an animal and its parents).
  void clique(const std::vector<int32_t>& eqs) {
    for (std::size_t u = 0; u < eqs.size(); ++u) {
      for (std::size_t v = 0; v <= u; ++v) couple(eqs[u], eqs[v]);
    }
  }
  Pattern finish() {
    for (int32_t e = 1; e <= neq_; ++e) {
      couple(e, e);
      couple(e, 1);
    }
    Pattern p;
    p.neq = neq_;
    p.ndense = ndense_;
    p.entries.assign(entries_.begin(), entries_.end());
    return p;
  }

 private:
  int32_t neq_;
  int32_t ndense_;
  std::set<std::pair<int32_t, int32_t>> entries_;
};

// An animal model: data column and overall mean (dense), herd-period
// equations (`herds` herds times one period per `generation` animals born)
// and `animals` animal equations.  Animals come in birth order; the first
// tenth are founders; later animals have a sire (known in 90 %) drawn from
// the sires born among the previous quarter of the animals, at most
// `generation` of them (one male in ten is a sire, used across herds), and
// a dam (known in 85 %) drawn from the females of that window.  An animal
// lives in its dam's herd (in 90 % of the cases when the dam is known),
// else in a random herd.  The inverse relationship matrix couples each
// animal with its parents and the parents with each other; 80 % of the
// animals have a record, which couples the animal and its herd in its
// birth period.
inline Pattern pedigree_pattern(int32_t animals, int32_t herds, uint64_t seed, int32_t generation = 2500) {
  const int32_t kPeriod = generation;
  SplitMix64 rng(seed);
  const int32_t ndense = 2;
  const int32_t periods = (animals + kPeriod - 1) / kPeriod;
  const int32_t first_herd = ndense + 1;
  const int32_t first_animal = first_herd + herds * periods;
  PatternBuilder b(first_animal + animals - 1, ndense);
  // Sires and dams born so far, in birth order, and every animal's herd.
  std::vector<int32_t> sires, dams, herd(static_cast<std::size_t>(animals));
  const int32_t window = std::clamp(animals / 4, 1, kPeriod);
  const auto pick = [&](const std::vector<int32_t>& born, int32_t i) {
    const auto from = std::lower_bound(born.begin(), born.end(), i - window);
    const int32_t n = static_cast<int32_t>(born.end() - from);
    return n == 0 ? -1 : *(from + rng.below(n));
  };
  for (int32_t i = 0; i < animals; ++i) {
    const bool is_male = rng.chance(50);
    const bool is_sire = is_male && rng.chance(10);
    std::vector<int32_t> family{first_animal + i};
    int32_t dam = -1;
    if (i >= animals / 10) {
      const int32_t s = pick(sires, i);
      if (s >= 0 && rng.chance(90)) family.push_back(first_animal + s);
      const int32_t d = pick(dams, i);
      if (d >= 0 && rng.chance(85)) dam = d;
    }
    if (dam >= 0) family.push_back(first_animal + dam);
    b.clique(family);
    const bool dams_herd = dam >= 0 && rng.chance(90);
    herd[static_cast<std::size_t>(i)] = dams_herd ? herd[static_cast<std::size_t>(dam)] : rng.below(herds);
    if (rng.chance(80)) {
      b.clique({2, first_herd + (i / kPeriod) * herds + herd[static_cast<std::size_t>(i)], first_animal + i});
    }
    if (is_sire) sires.push_back(i);
    if (!is_male) dams.push_back(i);
  }
  return b.finish();
}

// A variety trial: data column and `environments` environment means
// (dense), then `environments` x `blocks` block equations, `genotypes`
// genotype equations and one equation per genotype-by-environment cell
// tested.  Each environment tests each genotype with probability
// `tested_percent` %, in two records in random blocks of that
// environment; a record couples its environment, block, genotype and cell.
inline Pattern crossed_pattern(int32_t environments, int32_t blocks, int32_t genotypes, int32_t tested_percent,
                               uint64_t seed) {
  SplitMix64 rng(seed);
  const int32_t ndense = 1 + environments;
  const int32_t first_block = ndense + 1;
  const int32_t first_genotype = first_block + environments * blocks;
  std::vector<std::pair<int32_t, int32_t>> cells;
  for (int32_t env = 0; env < environments; ++env) {
    for (int32_t g = 0; g < genotypes; ++g) {
      if (rng.chance(tested_percent)) cells.push_back({env, g});
    }
  }
  const int32_t first_cell = first_genotype + genotypes;
  PatternBuilder b(first_cell + static_cast<int32_t>(cells.size()) - 1, ndense);
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const auto [env, g] = cells[c];
    for (int rep = 0; rep < 2; ++rep) {
      b.clique({2 + env, first_block + env * blocks + rng.below(blocks), first_genotype + g,
                first_cell + static_cast<int32_t>(c)});
    }
  }
  return b.finish();
}

// Two crossed random factors: data column and overall mean (dense), then
// `a_levels` and `b_levels` level equations; each of `records` records
// falls in a random level of each factor and couples the two.
inline Pattern two_way_pattern(int32_t a_levels, int32_t b_levels, int32_t records, uint64_t seed) {
  SplitMix64 rng(seed);
  const int32_t ndense = 2;
  const int32_t first_a = ndense + 1;
  const int32_t first_b = first_a + a_levels;
  PatternBuilder b(first_b + b_levels - 1, ndense);
  for (int32_t r = 0; r < records; ++r) {
    const int32_t la = rng.below(a_levels);
    b.clique({2, first_a + la, first_b + rng.below(b_levels)});
  }
  return b.finish();
}

// The neighbours of every equation among the sparse equations
// ndense+1..neq (index 0 unused), without the equation itself.
inline std::vector<std::vector<int32_t>> sparse_neighbours(const Pattern& p) {
  std::vector<std::vector<int32_t>> adj(static_cast<std::size_t>(p.neq) + 1);
  for (const auto& [i, j] : p.entries) {
    if (i == j || j <= p.ndense) continue;
    adj[static_cast<std::size_t>(i)].push_back(j);
    adj[static_cast<std::size_t>(j)].push_back(i);
  }
  for (auto& a : adj) std::sort(a.begin(), a.end());
  return adj;
}

}  // namespace ostrel::mme_patterns
