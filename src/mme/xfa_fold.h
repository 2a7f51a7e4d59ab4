// The zero-specific-variance substitution of an XFA random term.
//
// An XFA structure of order p + k holds p traits and k factors; a trait i
// whose specific variance psi_i is exactly 0 is an exact combination of
// the factors, u_i = lambda(i, 1) F1 + ... + lambda(i, k) Fk.  Before the
// term's G-inverse block is added (the factor equations then hold no data
// yet), the equation of every such trait is folded into the factor
// equations of its level through the loadings (the coefficient matrix
// becomes T'CT, T expressing the trait through the factors) and dropped:
// its head gets column 0, and the Lagrangian flag tells the iteration to
// order the equations afresh.
//
// Levels and equations (m the product of the orders of the term's other
// structures): mode 1 (XFA first, varying slowest): trait i of level l is
// equation first + (i - 1) m + l, factor j first + (p + j - 1) m + l;
// mode 2 (XFA last): level l owns first + (l - 1)(p + k) + 1 .. first +
// l (p + k), its p traits followed by its k factors.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mme/row_store.h"
#include "shared/span1.h"

namespace ostrel {

// A dropped trait equation and one factor equation of its level, with the
// trait's loading on that factor: the trait's effect is the sum of its
// links' loadings times the factor effects.  The substitution records them
// for the readers of the data rows, which still name the trait equations.
struct XfaLink {
  int32_t equation = 0;
  int32_t factor_equation = 0;
  double loading = 0.0;
};

// An XFA term whose zero-variance traits this forming folded, with the
// parameters it was formed with (their own copy: the update moves the
// originals).  The prediction work moves the coefficients that predictions
// give the dropped equations onto the factor equations through them.
struct FoldedXfaTerm {
  int32_t first_equation = 0;
  int32_t traits = 0;              // p
  int32_t factors = 0;             // k
  int64_t levels = 1;              // m
  int32_t mode = 2;                // 1 XFA first, 2 XFA last
  std::vector<double> parameters;  // [0] unused: psi(1..p), then the loadings by factor
};

// Work arrays of the substitution: the current node of each factor row
// during a walk and the per-factor sums (at most 100 factors), and the
// elements of a trait row in the columns of its level's traits (at most
// 200 traits).
struct XfaWork {
  static constexpr int32_t kMaxFactors = 100;
  static constexpr int32_t kMaxTraits = 200;
  std::array<int64_t, kMaxFactors + 1> nodes{};
  std::array<double, kMaxFactors + 1> sums{};
  std::array<double, kMaxTraits + 1> trait_elements{};
  // The links of the equations dropped by this forming (cleared at its
  // start), the k links of an equation one after another.
  std::vector<XfaLink> links;
  // The terms that dropped equations in this forming, in model order.
  std::vector<FoldedXfaTerm> terms;
};

// The equations the XFA forming dropped, with the factor equations that
// stand for them.  Empty when none was dropped.
class FoldedEquations {
 public:
  FoldedEquations() = default;
  // links: grouped by dropped equation; neq: the number of equations.
  FoldedEquations(std::span<const XfaLink> links, int32_t neq);
  // The links of equation e; empty when e was not dropped.
  std::span<const XfaLink> of(int32_t e) const {
    if (first_.empty() || e < 1 || static_cast<std::size_t>(e) >= first_.size()) return {};
    const std::size_t k = static_cast<std::size_t>(e);
    return links_.subspan(first_[k], count_[k]);
  }

 private:
  std::span<const XfaLink> links_;
  std::vector<std::size_t> first_;  // by equation: its first link
  std::vector<std::size_t> count_;  // by equation: its number of links
};

struct XfaTerm {
  int32_t first_equation = 0;      // the equation before the term's first
  int32_t traits = 0;              // p
  int32_t factors = 0;             // k
  int64_t levels = 1;              // m
  int32_t mode = 2;                // 1 XFA first, 2 XFA last
  Span1<const double> parameters;  // the XFA parameters from [1]: psi(1..p), then the loadings by factor
};

// Starts every row of the term; with a zero specific variance folds and
// drops the traits' equations and sets `lagrangian`.  Returns 0, or 1 with
// the error word 315 (more than 100 factors or 200 traits, an equation of
// the term in the dense block, or a linked row that ended early) or 6 (the
// store is full).
int32_t q7vxxf(RowStore& store, const XfaTerm& term, XfaWork& work, int32_t& lagrangian, int32_t& error);

}  // namespace ostrel
