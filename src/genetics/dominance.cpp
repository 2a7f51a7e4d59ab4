// q7vzodped: additive inverse, dominance and inbreeding-depression
// matrices of a pedigree (see dominance.h).
#include "genetics/dominance.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/replace_file.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int kSaveChannel = 14;
constexpr double kInbredEdge = 1e-10;  // F nearer 0 or 1 than this counts as 0 or 1

int64_t packed_words(int64_t d) { return d * (d + 1) / 2; }

// Inversion scratch of q7vsmi for order d: 2d - 1 cells, or the regular
// rank times the singular count, at most d^2 / 4.
int64_t scratch_words(int64_t d) { return 2 * d + (d / 2) * (d - d / 2) + 1; }

// Builds the matrices of one argument set in a single pass over the entries. Entry j takes its
// inbreeding and its row of additive relationships from the rows of its parents, so entries must
// be handled in pedigree order. The additive values lie packed in a_.work by additive index, not
// by entry number; the other matrices lie one after another in a_.matrices, at the offsets kept in
// the members below. An object serves one run(), since end_ is not reset.
class DominanceBuild {
 public:
  explicit DominanceBuild(DominanceArgs& a) : a_(a) {}
  int32_t run();

 private:
  int32_t sire(int32_t k) const { return a_.parents[2 * int64_t{k} - 1]; }
  int32_t dam(int32_t k) const { return a_.parents[2 * int64_t{k}]; }
  // iwork is cut into five blocks of n words: additive indices, family sires, family dams, and the
  // two integer lists that invert() hands to q7vsmi. A family needs an entry with both parents
  // known, so there are at most n families and the blocks cannot overlap.
  int32_t& index(int32_t k) { return a_.iwork[k]; }
  int32_t& family_sire(int32_t f) { return a_.iwork[a_.n + f]; }
  int32_t& family_dam(int32_t f) { return a_.iwork[2 * int64_t{a_.n} + f]; }
  // a(i, j) through the additive indices; 0 when either has none.
  double aij(int32_t i, int32_t j) {
    if (i <= 0 || j <= 0) return 0.0;
    const int32_t p = index(i);
    const int32_t q = index(j);
    if (p == 0 || q == 0) return 0.0;
    return a_.work[packed_index(std::max(p, q), std::min(p, q))];
  }
  // Word 0 of an area is its log-determinant and its elements start at word 1, which is why the
  // packed indices can be added to the area directly.
  double& value(int64_t area, int64_t k) { return a_.matrices[area + k]; }
  double& logdet_word(int64_t area) { return a_.matrices[area]; }

  bool check_order();
  void number_entries();
  bool lay_out();
  int64_t take(const char* name, int32_t kind, int32_t order, int32_t fifth = 0);
  int32_t individual(int32_t j);
  void base_values(int32_t j, double f);
  void dense_row(int32_t j, double cs, double cd);
  void dominance_row(int32_t j);
  void between_families();
  int32_t invert(const DominanceMatrix& m, char before, char after);
  void write_packed(const DominanceMatrix& m, char letter);
  void write_diagonal(const DominanceMatrix& m, char letter);
  const DominanceMatrix* find(const char* name) const;

  DominanceArgs& a_;
  std::array<double, 21> fii_{};
  std::array<double, 2> r_{0.5, 0.5};
  std::array<double, 2> r2_{0.25, 0.25};
  int64_t end_ = 0;        // last word of `matrices` taken
  int64_t scratch_ = 0;    // offset of the inversion scratch
  int64_t dominance_ = 0;  // areas by role (0: not in this mode)
  int64_t within_ = 0;
  int64_t depression_i_ = 0;
  int64_t depression_e_ = 0;
  int64_t cov_ad_ = 0;
  int64_t h_dominance_ = 0;
  int64_t between_ = 0;
};

bool DominanceBuild::check_order() {
  for (int32_t j = 1; j <= a_.n; ++j) {
    // An entry named as its own parent fails here too. The later steps read the parents' rows
    // without checking that they have been formed, so this must pass first.
    if (sire(j) >= j || dam(j) >= j || sire(j) < 0 || dam(j) < 0) {
      q7vcormsg("Pedigree order error", severity::kError);
      return false;
    }
  }
  return true;
}

// The additive index: parents (every entry in modes 5 and 6) in entry order.
void DominanceBuild::number_entries() {
  // The first two loops only mark entries with 1; the last replaces the marks by running numbers.
  // If entries 3 and 4 both have parents 1 and 2, mode 1 gives the indices 1, 2, 0, 0 and a_.work
  // needs 3 packed values instead of 10. The numbers rise with the entry number, so an earlier
  // entry has the smaller index.
  for (int32_t k = 1; k <= a_.n; ++k) index(k) = a_.mode >= 5 ? 1 : 0;
  for (int32_t k = 1; k <= a_.n; ++k) {
    if (sire(k) > 0) index(sire(k)) = 1;
    if (dam(k) > 0) index(dam(k)) = 1;
  }
  int32_t m = 0;
  for (int32_t k = 1; k <= a_.n; ++k)
    if (index(k) != 0) index(k) = ++m;
  a_.indexed = m;
}

int64_t DominanceBuild::take(const char* name, int32_t kind, int32_t order, int32_t fifth) {
  DominanceMatrix m;
  m.name = name;
  m.kind = kind;
  m.order = order;
  // Areas start at 1, which leaves 0 free to mean that a matrix is not in this mode. With n = 4
  // and one family in mode 2, BetFamInv has area 1 and ends at word 2, and DomWIfam has area 3 and
  // ends at word 7.
  m.area = end_ + 1;
  m.fifth = fifth;
  m.family_numbers = m.name == "BetFamInv";
  end_ = m.area + (kind == 8 ? order : packed_words(order));
  a_.registered.push_back(m);
  return m.area;
}

// The areas in the order of registration, then the inversion scratch.
bool DominanceBuild::lay_out() {
  const int32_t n = a_.n;
  const int32_t f = a_.families;
  const int32_t mode = a_.mode;
  if (mode == 1) dominance_ = take("Dominance", 9, n);
  if (mode >= 2) between_ = take("BetFamInv", 9, f);
  if (mode >= 2) within_ = take("DomWIfam", 8, n);
  if (mode >= 3) depression_i_ = take("Genetic_Di", 8, n, 1);
  if (mode >= 4) depression_e_ = take("Genetic_E", 8, n, 1);
  if (mode >= 5) cov_ad_ = take("Cov_AD", 9, n);
  if (mode >= 6) h_dominance_ = take("H_Dominance", 9, n);
  scratch_ = end_;
  // The scratch is shared by the inversions, so it is sized for the largest order among them. From
  // mode 5 on matrices of order n are inverted, and f never exceeds n.
  const int64_t largest = mode == 1 || mode >= 5 ? n : f;
  const auto need = static_cast<std::size_t>(end_ + scratch_words(largest));
  return need < a_.matrices.size() && static_cast<std::size_t>(packed_words(a_.indexed)) < a_.work.size() &&
         a_.iwork.last() >= 5 * int64_t{n} && a_.family.last() >= n && a_.x.last() >= n && a_.store != nullptr &&
         a_.store->room() >= 4 * int64_t{n} + 1;
}

// The values of entry j before its parents are counted: the dense row
// and the dominance row cleared, the diagonals of its inbreeding.
void DominanceBuild::base_values(int32_t j, double f) {
  if (index(j) != 0) {
    const int32_t p = index(j);
    // The zeros matter for elements that are not assigned later: dominance_row passes over earlier
    // entries with an unknown parent and is not called when j itself has one.
    for (int32_t q = 1; q < p; ++q) a_.work[packed_index(p, q)] = 0.0;
    a_.work[packed_index(p, p)] = 1.0 + f;
  }
  if (dominance_ != 0) {
    for (int32_t k = 1; k < j; ++k) value(dominance_, packed_index(j, k)) = 0.0;
    value(dominance_, packed_index(j, j)) = 1.0 - f;
  }
  if (within_ != 0) value(within_, j) = 1.0 - f;
  const bool inbred = f > kInbredEdge && f < 1.0 - kInbredEdge;
  if (depression_i_ != 0) {
    // The inverse of a diagonal variance is stored, so its logarithm is subtracted to give the
    // log-determinant of the variance itself. F = 0.25 stores 1 / 0.1875 = 5.333 here and 1 /
    // 0.0625 = 16 in the next area. Entries whose F counts as 0 or 1 store 0 and add nothing to
    // the log-determinant.
    value(depression_i_, j) = inbred ? 1.0 / (f * (1.0 - f)) : 0.0;
    if (inbred) logdet_word(depression_i_) -= std::log(value(depression_i_, j));
  }
  if (depression_e_ != 0) {
    value(depression_e_, j) = inbred ? 1.0 / (f * f) : 0.0;
    if (inbred) logdet_word(depression_e_) -= std::log(value(depression_e_, j));
  }
  for (const auto& [area, v] : {std::pair{cov_ad_, 2.0 * f}, std::pair{h_dominance_, f}}) {
    if (area == 0) continue;
    for (int32_t k = 1; k < j; ++k) value(area, packed_index(j, k)) = 0.0;
    value(area, packed_index(j, j)) = v;
  }
}

// a(j, k) = c_s a(s, k) + c_d a(d, k) for the indexed k before j.
void DominanceBuild::dense_row(int32_t j, double cs, double cd) {
  const int32_t p = index(j);
  if (p == 0) return;
  const int32_t s = sire(j);
  const int32_t d = dam(j);
  for (int32_t k = 1; k < j; ++k) {
    const int32_t q = index(k);
    if (q == 0) continue;
    // Both s and k come before j, so their relationship is already in a_.work. An unknown parent
    // contributes 0 through aij.
    a_.work[packed_index(p, q)] = cs * aij(s, k) + cd * aij(d, k);
  }
}

// d(j, k) = d(j, j) d(k, k) (a(s_j, s_k) a(d_j, d_k) + a(s_j, d_k) a(d_j, s_k)) / 4.
void DominanceBuild::dominance_row(int32_t j) {
  const int32_t s = sire(j);
  const int32_t d = dam(j);
  const double djj = value(dominance_, packed_index(j, j));
  for (int32_t k = 1; k < j; ++k) {
    const int32_t sk = sire(k);
    const int32_t dk = dam(k);
    if (sk <= 0 || dk <= 0) continue;
    const double dkk = value(dominance_, packed_index(k, k));
    // Full sibs with unrelated, non-inbred parents get 0.25 (1 x 1 + 0 x 0) = 0.25. The diagonals
    // used here are the 1 - F values set by base_values, so that call must come first.
    value(dominance_, packed_index(j, k)) = 0.25 * djj * dkk * (aij(s, sk) * aij(d, dk) + aij(s, dk) * aij(d, sk));
  }
}

// Inbreeding, Mendelian-sampling variance and contributions of entry j.
int32_t DominanceBuild::individual(int32_t j) {
  const int32_t s = sire(j);
  const int32_t d = dam(j);
  const double x = a_.x[j];
  const int32_t t = std::clamp(static_cast<int32_t>(x), 0, 20);
  // The whole part t of x halves 1 - F t times, through fii_[t] = 2^-t. For an entry without
  // parents, x = 2.5 gives t = 2 and f0 = 0.5, so F = 1 - 0.5 / 4 = 0.875.
  const auto selfed = [&](double f0) { return 1.0 - (1.0 - f0) * fii_[static_cast<std::size_t>(t)]; };
  double f = 0.0;
  double variance = 0.0;
  double cs = r_[0];
  double cd = r_[1];
  if (s <= 0 && d <= 0) {
    f = selfed(x - t);
    variance = 1.0 + f;
  } else if (s <= 0 || d <= 0) {
    const int32_t p = s > 0 ? s : d;
    const double c2 = s > 0 ? r2_[0] : r2_[1];
    f = x < 1.0 ? x : selfed(x - t);
    // Var(j) = c^2 a(p, p) + D = 1 + F.
    variance = 1.0 + f - aij(p, p) * c2;
    if (s <= 0) cs = 0.0;
    if (d <= 0) cd = 0.0;
  } else {
    const double from_parents = 2.0 * r_[0] * r_[1] * aij(s, d);
    const double rest = 1.0 - 0.25 * aij(s, s) - r2_[1] * aij(d, d);
    // Below 1, x is a lower bound for F; from 1 on only its whole part counts, applied to the F
    // that the parents give. Non-inbred parents with a(s, d) = 0.5 and both coefficients 0.5 give
    // from_parents = 0.25 and rest = 0.5. Then x = 0 yields F = 0.25 and variance 0.5, while x = 2
    // yields F = 0.8125 and variance 1.0625.
    if (t < 1) {
      f = std::max(from_parents, x);
      variance = f - from_parents + rest;
    } else {
      f = selfed(from_parents);
      variance = f - from_parents + rest;
    }
  }
  // From here on x[j] holds the resulting F in place of the value supplied by the caller.
  a_.x[j] = f;
  a_.logdet += std::log(variance);
  base_values(j, f);
  dense_row(j, cs, cd);
  if (dominance_ != 0 && s > 0 && d > 0) dominance_row(j);
  const double coef[2] = {r_[0], r_[1]};
  return q7vllin(*a_.store, j, s, d, coef, 1.0 / variance, 1);
}

// BF(f, g) for g <= f, and the within-family diagonal.
void DominanceBuild::between_families() {
  const int32_t nf = a_.families;
  for (int32_t f = 1; f <= nf; ++f) {
    const int32_t sf = family_sire(f);
    const int32_t df = family_dam(f);
    for (int32_t g = 1; g <= f; ++g) {
      const int32_t sg = family_sire(g);
      const int32_t dg = family_dam(g);
      // The terms 1 - a(s, d) / 2 are 1 - F for offspring of each family. Swapping the parents of
      // a family leaves the value unchanged, so it does not matter which way round its first
      // member named them. A family of unrelated, non-inbred parents has the diagonal 0.25.
      value(between_, packed_index(f, g)) = 0.25 * (1.0 - aij(sf, df) / 2.0) * (1.0 - aij(sg, dg) / 2.0) *
                                            (aij(sf, sg) * aij(df, dg) + aij(sf, dg) * aij(df, sg));
    }
  }
  for (int32_t j = 1; j <= a_.n; ++j) {
    const int32_t fj = a_.family[j];
    double w = value(within_, j);
    // This needs the family diagonal before BetFamInv is inverted in place. A non-inbred member of
    // a family with diagonal 0.25 keeps 1 - 0.25 = 0.75 and is stored as 1.333. An entry without a
    // family keeps the whole of 1 - F, and a remainder of exactly 0 stays 0.
    if (fj > 0) w -= value(between_, packed_index(fj, fj));
    if (w != 0.0) {
      w = 1.0 / w;
      logdet_word(within_) -= std::log(std::fabs(w));
    }
    value(within_, j) = w;
  }
}

// The packed matrix before inversion (letter `before`), inverted in place
// with its log-determinant in the word before it, and after (`after`).
int32_t DominanceBuild::invert(const DominanceMatrix& m, char before, char after) {
  if (a_.save == 1) write_packed(m, before);
  if (m.order > 0) {
    double logdet = 0.0;
    int32_t mode = kVsmiInputOrder;
    int32_t order = m.order;
    int32_t negative = 0;
    int32_t* pivots = &a_.iwork[3 * int64_t{a_.n} + 1];
    int32_t* list = &a_.iwork[4 * int64_t{a_.n} + 1];
    // The base pointer is element 1, so the offset m.area lands on the first packed element, just
    // past the log-determinant word, and scratch_ lands just past the last area.
    q7vsmi(&a_.matrices[1], m.area, scratch_, logdet, pivots, list, mode, order, negative);
    logdet_word(m.area) = logdet;
  }
  if (a_.save == 1) write_packed(m, after);
  return 0;
}

// Every element that is not 0 and every diagonal element, one a line.
void DominanceBuild::write_packed(const DominanceMatrix& m, char letter) {
  if (a_.base_name.empty()) return;
  fio::write_replacing(a_.base_name + "_" + letter + ".giv", kSaveChannel, fio::Form::Formatted, [&] {
    int rc = 0;
    for (int32_t i = 1; i <= m.order && rc == 0; ++i)
      for (int32_t j = 1; j <= i && rc == 0; ++j) {
        const double v = value(m.area, packed_index(i, j));
        if (v != 0.0 || i == j) rc = fio::write_line(kSaveChannel, fio::format("(2I6,G16.8)", i, j, v));
      }
    return rc;
  });
}

void DominanceBuild::write_diagonal(const DominanceMatrix& m, char letter) {
  if (a_.base_name.empty()) return;
  fio::write_replacing(a_.base_name + "_" + letter + ".div", kSaveChannel, fio::Form::Formatted, [&] {
    int rc = 0;
    for (int32_t i = 1; i <= m.order && rc == 0; ++i)
      rc = fio::write_line(kSaveChannel, fio::format("(G15.8)", value(m.area, i)));
    return rc;
  });
}

const DominanceMatrix* DominanceBuild::find(const char* name) const {
  for (const DominanceMatrix& m : a_.registered)
    if (m.name == name) return &m;
  return nullptr;
}

int32_t DominanceBuild::run() {
  a_.registered.clear();
  a_.logdet = 0.0;
  if (a_.n < 1 || a_.mode < 1 || a_.mode > 6) return kAinvWorkspace;
  if (!check_order()) return kAinvOrderError;
  for (std::size_t k = 0; k < fii_.size(); ++k) fii_[k] = std::ldexp(1.0, -static_cast<int>(k));
  // With mgs set, the second parent passes on 0.25 instead of 0.5, and its squared coefficient
  // becomes 0.0625.
  if (a_.mgs > 0) r_[1] = 0.25;
  r2_ = {r_[0] * r_[0], r_[1] * r_[1]};
  // The family count decides the size of BetFamInv and the additive count that of a_.work, so both
  // must be known before lay_out.
  a_.families = a_.mode >= 2 ? dominance_families(a_.parents, a_.n, a_.family) : 0;
  number_entries();
  if (!lay_out()) {
    a_.registered.clear();
    return kAinvWorkspace;
  }
  // base_values and between_families subtract from these words, so they must start at 0.
  for (const DominanceMatrix& m : a_.registered) logdet_word(m.area) = 0.0;
  for (int32_t k = 1; k <= a_.families; ++k) family_sire(k) = 0;
  for (int32_t j = 1; j <= a_.n; ++j) {
    const int32_t f = a_.mode >= 2 ? a_.family[j] : 0;
    // The first member in entry order supplies the parents of its family. A sire of 0 can mark a
    // family still to be filled because members of a numbered family have both parents known.
    if (f > 0 && family_sire(f) == 0) {
      family_sire(f) = sire(j);
      family_dam(f) = dam(j);
    }
  }
  InverseRowStore& store = *a_.store;
  // Entry j also adds to the rows of its parents, so the row heads 1 .. n are set up first;
  // counter = n then marks them as the nodes in use.
  for (int32_t k = 1; k <= a_.n; ++k) start_row(store, k, 0.0);
  store.counter = a_.n;
  for (int32_t j = 1; j <= a_.n; ++j) {
    if (individual(j) != 0) {
      a_.registered.clear();
      return kAinvWorkspace;
    }
  }
  if (between_ != 0) between_families();
  struct Packed {
    const char* name;
    char before, after;
  };
  for (const Packed& p : {Packed{"Dominance", '4', 'D'}, Packed{"BetFamInv", '2', 'B'}, Packed{"Cov_AD", '3', 'C'},
                          Packed{"H_Dominance", '8', 'H'}})
    if (const DominanceMatrix* m = find(p.name)) invert(*m, p.before, p.after);
  if (const DominanceMatrix* m = find("DomWIfam"); m != nullptr && a_.save == 1) write_diagonal(*m, 'W');
  if (const DominanceMatrix* m = find("Genetic_Di"); m != nullptr && a_.save >= 1) write_diagonal(*m, 'I');
  if (const DominanceMatrix* m = find("Genetic_E"); m != nullptr && a_.save >= 1) write_diagonal(*m, 'E');
  return 0;
}

}  // namespace

int32_t dominance_families(Span1<const int32_t> parents, int32_t n, Span1<int32_t> family) {
  std::unordered_map<int64_t, int32_t> number;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t s = parents[2 * int64_t{k} - 1];
    const int32_t d = parents[2 * int64_t{k}];
    if (s <= 0 || d <= 0) {
      family[k] = 0;
      continue;
    }
    // The smaller parent goes first, so reciprocal crosses fall in one family. As no parent
    // exceeds n, the key is unique to a pair: with n = 4, both (1, 2) and (2, 1) give 5 x 1 + 2 =
    // 7.
    const int64_t key = (int64_t{n} + 1) * std::min(s, d) + std::max(s, d);
    // A pair already present keeps its number, so families are numbered 1, 2, ... in the order
    // they first appear.
    const auto [at, added] = number.emplace(key, static_cast<int32_t>(number.size()) + 1);
    family[k] = at->second;
  }
  return static_cast<int32_t>(number.size());
}

int64_t dominance_matrix_words(int32_t mode, int64_t n, int64_t f) {
  // These sums must follow the areas taken in lay_out: one log-determinant word for each matrix,
  // plus its elements. The unused word [0] is not counted, and lay_out accepts only a span with
  // more elements than this. Mode 2 with n = 4 and f = 1 gives 2 + 1 + 4 = 7 words, plus 3 of
  // scratch.
  int64_t words = 0;
  if (mode == 1) words += 1 + packed_words(n);
  if (mode >= 2) words += 2 + packed_words(f) + n;
  if (mode >= 3) words += 1 + n;
  if (mode >= 4) words += 1 + n;
  if (mode >= 5) words += 1 + packed_words(n);
  if (mode >= 6) words += 1 + packed_words(n);
  return words + scratch_words(mode == 1 || mode >= 5 ? n : f);
}

int64_t dominance_work_words(int32_t /*mode*/, int64_t /*n*/, int64_t m, int64_t /*f*/) { return packed_words(m) + 1; }

int64_t dominance_int_words(int64_t n) { return 5 * n + 2; }

int32_t q7vzodped(DominanceArgs& a) {
  DominanceBuild build(a);
  return build.run();
}

}  // namespace ostrel
