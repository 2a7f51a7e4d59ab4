// Scores of the loadings of XFA traits with a zero specific variance.
#include "reml/scores_g_xfa.h"

#include <vector>

#include "shared/span1.h"
#include "varstruct/structure_record.h"

namespace ostrel {

namespace {

// The equations of one XFA term and its parameters.
class XfaEquations {
 public:
  XfaEquations(const ScoreContext& c, const XfaScoreTerm& t) : c_(c), t_(t) {
    const StructureRecord r = c.formed->record(t.structure);
    k_ = r.sub_kind();
    p_ = r.dimension() - k_;
    first_ = r.first_parameter();
  }
  int32_t traits() const { return p_; }
  int32_t factors() const { return k_; }
  int32_t loading(int32_t i, int32_t j) const { return first_ + p_ + (j - 1) * p_ + i - 1; }
  double lambda(int32_t i, int32_t j) const { return c_.gamma[loading(i, j)]; }
  bool zero(int32_t i) const { return c_.gamma[first_ + i - 1] == 0.0; }

  // Equation of XFA level i (traits 1..p, then the factors) at level l of
  // the other factors.
  int32_t equation(int32_t i, int64_t l) const {
    const int64_t n = p_ + k_;
    return static_cast<int32_t>(t_.mode == 1 ? t_.offset + (i - 1) * t_.levels + l : t_.offset + (l - 1) * n + i);
  }
  // The XFA level and other level of equation e; false outside the term.
  bool decode(int32_t e, int32_t& i, int64_t& l) const {
    const int64_t n = p_ + k_;
    const int64_t d = static_cast<int64_t>(e) - t_.offset - 1;
    if (d < 0 || d >= n * t_.levels) return false;
    i = static_cast<int32_t>(t_.mode == 1 ? d / t_.levels + 1 : d % n + 1);
    l = t_.mode == 1 ? d % t_.levels + 1 : d / n + 1;
    return true;
  }
  // A dropped equation: a trait of the term with a zero specific variance.
  bool dropped(int32_t e, int32_t& i, int64_t& l) const { return decode(e, i, l) && i <= p_ && zero(i); }

 private:
  const ScoreContext& c_;
  const XfaScoreTerm& t_;
  int32_t p_ = 0, k_ = 0, first_ = 0;
};

}  // namespace

int32_t xfa_zero_count(const ScoreContext& c, int32_t s) {
  const StructureRecord r = c.formed->record(s);
  if (r.form_class() != form_class::kXfa || r.first_parameter() < 1) return 0;
  int32_t zeros = 0;
  for (int32_t i = 0; i < r.dimension() - r.sub_kind(); ++i)
    if (c.gamma[r.first_parameter() + i] == 0.0) ++zeros;
  return zeros;
}

int32_t xfa_zero_variance_scores(const GScoreArgs& a, const XfaScoreTerm& t, int32_t& error) {
  const ScoreContext& c = a.context;
  const XfaEquations x(c, t);
  const int32_t k = x.factors();
  // sums[(z - 1) k + j]: n_z' C^-1 e(Fj) summed over the levels.
  std::vector<double> sum_words(static_cast<std::size_t>(x.traits() * k) + 1, 0.0);
  const Span1 sums(sum_words);
  for (const DroppedElement& d : a.dropped) {
    int32_t z = 0, i = 0;
    int64_t l = 0, li = 0;
    if (!x.decode(d.equation, z, l)) continue;  // another term's
    if (!x.dropped(d.equation, z, l)) {
      if (error == 0) error = score_error::kXfaFlag;
      return 1;
    }
    // The forming put the dropped traits' own elements, through their
    // loadings, at the factor columns: the row holds them there already.
    if (x.dropped(d.column, i, li)) continue;
    for (int32_t j = 1; j <= k; ++j)
      sums[(z - 1) * k + j] += d.value * inverse_element(*c.inverse, x.equation(x.traits() + j, l), d.column);
  }
  for (int64_t l = 1; l <= t.levels; ++l)
    for (int32_t z = 1; z <= x.traits(); ++z) {
      if (!x.zero(z)) continue;
      double v = 0.0;
      for (int32_t j = 1; j <= k; ++j)
        for (int32_t m = 1; m <= k; ++m)
          v += x.lambda(z, j) * x.lambda(z, m) *
               inverse_element(*c.inverse, x.equation(x.traits() + j, l), x.equation(x.traits() + m, l));
      const int32_t e = x.equation(z, l);
      if (e < static_cast<int64_t>(a.inverse_diagonal.size())) a.inverse_diagonal[e] = v;
    }
  for (int32_t z = 1; z <= x.traits(); ++z) {
    if (!x.zero(z)) continue;
    for (int32_t j = 1; j <= k; ++j) {
      const int32_t pos = c.position_of[x.loading(z, j)];
      if (pos > 0) c.scores[pos] -= sums[(z - 1) * k + j];
    }
  }
  return 0;
}

}  // namespace ostrel
