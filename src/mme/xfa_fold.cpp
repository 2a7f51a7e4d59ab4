#include "mme/xfa_fold.h"

#include <algorithm>

#include "mme/formed_structures.h"
#include "mme/ssp_rows.h"

namespace ostrel {

namespace {

class Fold {
 public:
  Fold(RowStore& s, const XfaTerm& t, XfaWork& w, int32_t& error)
      : s_(s), t_(t), w_(w), error_(error), p_(t.traits), k_(t.factors), m_(t.levels) {}

  double psi(int32_t i) const { return t_.parameters[i]; }
  double lambda(int32_t i, int32_t j) const { return t_.parameters[p_ + (j - 1) * p_ + i]; }

  int32_t trait_equation(int32_t i, int64_t l) const {
    return static_cast<int32_t>(t_.mode == 1 ? t_.first_equation + (i - 1) * m_ + l
                                             : t_.first_equation + (l - 1) * (p_ + k_) + i);
  }
  int32_t factor_equation(int32_t j, int64_t l) const {
    return static_cast<int32_t>(t_.mode == 1 ? t_.first_equation + (p_ + j - 1) * m_ + l
                                             : t_.first_equation + (l - 1) * (p_ + k_) + p_ + j);
  }
  // The trait of level l whose equation is q, or 0.
  int32_t trait_of(int64_t q, int64_t l) const {
    if (t_.mode == 1) {
      const int64_t d = q - t_.first_equation - l;
      return d >= 0 && d % m_ == 0 && d / m_ < p_ ? static_cast<int32_t>(d / m_) + 1 : 0;
    }
    const int64_t d = q - t_.first_equation - (l - 1) * (p_ + k_);
    return d >= 1 && d <= p_ ? static_cast<int32_t>(d) : 0;
  }

  bool fold_level(int64_t l);

 private:
  bool fail(int32_t code) {
    error_ = code;
    return false;
  }
  int64_t row_length(int32_t e) const {
    int64_t n = 0;
    for (int64_t node = s_.head(e); node > 0; node = s_.next(node)) ++n;
    return n;
  }
  bool fold_trait(int32_t i, int64_t l);
  // Per-factor sums over the row of r of its elements in the columns of
  // level l's zero-variance traits, times their loadings.  False when all
  // are 0.
  bool factor_sums(int32_t r, int64_t l);
  bool later_rows(int64_t l);

  RowStore& s_;
  const XfaTerm& t_;
  XfaWork& w_;
  int32_t& error_;
  int32_t p_;
  int32_t k_;
  int64_t m_;
};

// Step a and b for trait i of level l: every element (e, q) of its row,
// times lambda(i, j), goes to (Fj, q); the diagonal adds in addition the
// row's elements in the columns of the level's earlier folded traits
// times their loadings; then the equation is dropped.
bool Fold::fold_trait(int32_t i, int64_t l) {
  const int32_t e = trait_equation(i, l);
  if (!forming_room(s_, k_ * row_length(e))) return fail(forming_error::kWorkspace);
  const Span1<int64_t> nodes(w_.nodes);
  const Span1<double> trait_elements(w_.trait_elements);
  for (int32_t j = 1; j <= k_; ++j) nodes[j] = s_.head(factor_equation(j, l));
  for (int64_t node = s_.head(e); node > 0; node = s_.next(node)) {
    const int32_t q = s_.column(node);
    const double v = s_.value(node);
    const int32_t tr = trait_of(q, l);
    if (tr > 0 && tr < i) trait_elements[tr] = v;
    for (int32_t j = 1; j <= k_; ++j) {
      double add = lambda(i, j) * v;
      if (q == e)
        for (int32_t z = 1; z < i; ++z)
          if (psi(z) == 0.0) add += trait_elements[z] * lambda(z, j);
      if (q7vlli(s_, nodes[j], q, add) != 0) return fail(forming_error::kXfa);
    }
  }
  for (int32_t z = 1; z < i; ++z) trait_elements[z] = 0.0;
  for (int32_t j = 1; j <= k_; ++j) w_.links.push_back({e, factor_equation(j, l), lambda(i, j)});
  s_.column(s_.head(e)) = 0;
  return true;
}

bool Fold::factor_sums(int32_t r, int64_t l) {
  const Span1<double> sums(w_.sums);
  for (int32_t j = 1; j <= k_; ++j) sums[j] = 0.0;
  bool any = false;
  for (int64_t node = s_.head(r); node > 0; node = s_.next(node)) {
    const int32_t z = trait_of(s_.column(node), l);
    if (z == 0 || psi(z) != 0.0) continue;
    for (int32_t j = 1; j <= k_; ++j) sums[j] += s_.value(node) * lambda(z, j);
    any = true;
  }
  return any;
}

// Steps c and d: every started row r after the term's first equation that
// is not itself dropped: its elements in the columns of the level's folded
// traits, times the loadings, summed per factor, go to element (r, Fj), or
// (Fj, r) when Fj lies above r.  The level's own factor rows hold both
// halves of their pairs (each got its trait rows in step a), so they add
// only to the factors not above them.  Rows of other levels' traits are
// walked too: data that link traits of different levels (correlated
// residuals of neighbouring plots, with the XFA term first) leave such
// elements there, between the level's traits and its factors.
bool Fold::later_rows(int64_t l) {
  int32_t cols[XfaWork::kMaxFactors + 1];
  double vals[XfaWork::kMaxFactors + 1];
  const auto own_factor = [&](int32_t r) {
    for (int32_t j = 1; j <= k_; ++j)
      if (factor_equation(j, l) == r) return true;
    return false;
  };
  const Span1<const double> sums(w_.sums);
  for (int32_t r = t_.first_equation + 1; r <= s_.neq; ++r) {
    const int64_t h = s_.head(r);
    if (s_.next(h) == -1 || s_.column(h) == 0 || !factor_sums(r, l)) continue;
    const bool own = own_factor(r);
    int32_t n = 0;
    for (int32_t j = 1; j <= k_; ++j) {
      const int32_t f = factor_equation(j, l);
      if (sums[j] == 0.0) continue;
      if (f <= r) {
        ++n;
        cols[n] = f;
        vals[n] = sums[j];
      } else if (!own && add_element(s_, f, r, sums[j]) != RowAdd::kDone) {
        return fail(forming_error::kWorkspace);
      }
    }
    const RowAdd a = add_to_row(s_, r, std::span<const int32_t>(cols, static_cast<std::size_t>(n) + 1), n,
                                [&](int32_t q) { return vals[q]; });
    if (a != RowAdd::kDone) return fail(a == RowAdd::kEnded ? forming_error::kXfa : forming_error::kWorkspace);
  }
  return true;
}

bool Fold::fold_level(int64_t l) {
  for (int32_t i = 1; i <= p_; ++i)
    if (psi(i) == 0.0 && !fold_trait(i, l)) return false;
  return later_rows(l);
}

}  // namespace

int32_t q7vxxf(RowStore& store, const XfaTerm& term, XfaWork& work, int32_t& lagrangian, int32_t& error) {
  const int64_t size = static_cast<int64_t>(term.traits + term.factors) * term.levels;
  if (term.first_equation + 1 <= store.ndense) {
    error = forming_error::kXfa;
    return 1;
  }
  for (int64_t e = term.first_equation + 1; e <= term.first_equation + size; ++e)
    if (start_row(store, static_cast<int32_t>(e)) != RowAdd::kDone) {
      error = forming_error::kWorkspace;
      return 1;
    }
  bool zero = false;
  for (int32_t i = 1; i <= term.traits; ++i) zero = zero || term.parameters[i] == 0.0;
  if (!zero) return 0;
  if (term.factors > XfaWork::kMaxFactors || term.traits > XfaWork::kMaxTraits) {
    error = forming_error::kXfa;
    return 1;
  }
  lagrangian = 1;
  Fold fold(store, term, work, error);
  for (int64_t l = 1; l <= term.levels; ++l)
    if (!fold.fold_level(l)) return 1;
  const std::size_t n =
      std::min(static_cast<std::size_t>(term.traits * (term.factors + 1) + 1), term.parameters.size());
  work.terms.push_back(
      {term.first_equation, term.traits, term.factors, term.levels, term.mode,
       std::vector<double>(term.parameters.begin(), term.parameters.begin() + static_cast<std::ptrdiff_t>(n))});
  return 0;
}

FoldedEquations::FoldedEquations(std::span<const XfaLink> links, int32_t neq) : links_(links) {
  if (links.empty()) return;
  first_.assign(static_cast<std::size_t>(neq) + 1, 0);
  count_.assign(static_cast<std::size_t>(neq) + 1, 0);
  for (std::size_t i = 0; i < links.size(); ++i) {
    const int32_t e = links[i].equation;
    if (e < 1 || e > neq) continue;
    const auto k = static_cast<std::size_t>(e);
    if (count_[k] == 0) first_[k] = i;
    ++count_[k];
  }
}

}  // namespace ostrel
