// Scores of the G structures (q7vscg): the term loop, the closed form of
// scaled identities, the contraction of one- and two-factor terms, the
// general route of longer products and the scores of one structure from
// its reduced matrix (makescore).
#include "reml/scores_g.h"

#include <algorithm>

#include "reml/scores_g_xfa.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// One term being scored.
struct Term {
  int32_t number = 0;  // i
  int64_t offset = 0;  // equations before it
  int64_t q = 0;       // its equations, continuation terms included
};

// The reduced matrix M of the kept factor and how it was obtained.
struct Reduced {
  int32_t kept = 0;              // the kept structure (0: a trivial identity of order 1)
  int32_t n = 1;                 // kept order
  int32_t contracted = 0;        // the factor contracted with its inverse (0: none or several)
  int32_t contracted_class = 0;  // its form class (a known inverse when below 0)
  int32_t zero_psi = 0;          // an XFA factor of the product with zero specific variances (0: none)
};

// The failure of a term that cannot be scored: error word 3000 + term.
int32_t term_failure(const Term& t, int32_t& error) {
  error = score_error::kTermBase + t.number;
  return 1;
}

StructureRecord rec(const GScoreArgs& a, int32_t s) { return a.context.formed->record(s); }

void add_score(const GScoreArgs& a, int32_t p, double v) {
  const int32_t pos = a.context.position_of[p];
  if (pos > 0) a.context.scores[pos] += v;
}

// A scaled identity of value g over q equations: the closed form
// -0.5 (q - S/g)/g with S the sum of the inverse diagonal.
void scaled_identity(const GScoreArgs& a, const Term& t, int32_t p) {
  const double g = a.context.gamma[p];
  if (g == 0.0) return;
  double sum = 0.0;
  for (int64_t e = t.offset + 1; e <= t.offset + t.q; ++e) sum += a.inverse_diagonal[e];
  add_score(a, p, -0.5 * (static_cast<double>(t.q) - sum / g) / g);
}

int32_t zero_count(const GScoreArgs& a, int32_t s) { return xfa_zero_count(a.context, s); }

// Copies of f within the term: q / order(f), less the excluded (group)
// levels of a known inverse contracted beside it, or the levels of the
// zero-variance traits of an XFA factor beside it (the reduced model has
// no equations for them).
int64_t copies_of(const GScoreArgs& a, const Term& t, int32_t f, const Reduced& m) {
  int64_t r = t.q / rec(a, f).dimension();
  if (m.contracted_class < 0 && m.contracted != f) {
    const SpecialMatrixEntry e = a.context.formed->specials.entry(-m.contracted_class);
    const int64_t h = e.order();
    const int64_t g = e.fifth_word();
    if (g >= 1 && h > 0) r = (r / h) * (h - g);
  } else if (m.zero_psi != 0 && m.zero_psi != f) {
    const int64_t order = rec(a, m.zero_psi).dimension();
    r = (r / order) * (order - zero_count(a, m.zero_psi));
  }
  return r;
}

// The loadings of the zero-variance traits of XFA factor s, first (mode 1)
// or last (mode 2) in a term of q equations.
int32_t zero_variance_loadings(GScoreArgs& a, const Term& t, int32_t s, int32_t mode, int32_t& error) {
  if (zero_count(a, s) == 0) return 0;
  const XfaScoreTerm x{s, mode, t.q / rec(a, s).dimension(), t.offset};
  return xfa_zero_variance_scores(a, x, error);
}

// f with a single scale parameter (an identity or a known matrix times g):
// U = 0.5 (v^2 sum_ij (G_k^-1)_ij M_ij - copies t_p), v = 1/g the value
// of f's inverse and G_k the kept factor when f is not the kept one.
int32_t scale_score(const GScoreArgs& a, const Term& t, int32_t f, const Reduced& m, int32_t& error) {
  const ScoreContext& c = a.context;
  double tr = 0.0;
  if (m.kept == 0 || m.kept == f || rec(a, m.kept).form_class() == form_class::kIdentity) {
    for (int32_t i = 1; i <= m.n; ++i) tr += a.reduced[packed_index(i, i)];
  } else {
    SymmetricRows k;
    if (object_rows(c, m.kept, c.formed->entry(m.kept).second, 0, k, error) != 0) return 1;
    const Span1 value(k.value);
    const Span1 column(k.column);
    for (int32_t i = 1; i <= k.n; ++i)
      for (int64_t q = k.begin(i); q < k.end(i); ++q) tr += value[q] * a.reduced[packed_index(i, column[q])];
  }
  const double v = identity_multiple(*c.formed, c.formed->entry(f).second);
  const int32_t p = rec(a, f).first_parameter();
  add_score(a, p, 0.5 * (v * v * tr - static_cast<double>(copies_of(a, t, f, m)) * c.traces[p]));
  return 0;
}

void scale_diagonal(Span1<double> packed, int32_t n, double f) {
  for (int32_t i = 1; i <= n; ++i) packed[packed_index(i, i)] *= f;
}

// makescore: the scores of structure f (the kept factor, or a scale-only
// f) from the reduced matrix.  Returns 0, or 1 with the error word set.
int32_t makescore(GScoreArgs& a, const Term& t, int32_t f, const Reduced& m, int32_t& error) {
  const ScoreContext& c = a.context;
  const StructureRecord rf = rec(a, f);
  if (rf.first_parameter() < 1) return term_failure(t, error);
  if (rf.form_class() <= form_class::kIdentity) return scale_score(a, t, f, m, error);
  const int32_t cls = rf.form_class();
  const int32_t n = m.n;
  PreparedScores p{cls, copies_of(a, t, f, m), n, f, f, 1.0, false, a.reduced};
  const bool plain_class =
      cls != form_class::kDiag && cls != form_class::kUs && cls != form_class::kFa && cls != form_class::kFacv;
  const bool derivative_route =
      rf.level_divisor() != 2 &&
      (cls == form_class::kXfa || (plain_class && object_stored(c.parameter_entries[rf.first_parameter()].second)));
  if (derivative_route) {
    scale_diagonal(a.reduced, n, 0.5);
    p.derivative_inverse = true;
    const int32_t status = q7vsce(c, p, error);
    scale_diagonal(a.reduced, n, 2.0);
    return status != 0 && error != 0 ? 1 : 0;
  }
  if (packed_length(n) > static_cast<int64_t>(a.w.size()) - 1) return term_failure(t, error);
  const std::size_t length = static_cast<std::size_t>(packed_length(n)) + 1;
  const std::span<double> w = a.w.subspan(0, length);
  if (rf.level_divisor() == 2) {
    std::copy_n(a.reduced.begin() + 1, packed_length(n), w.begin() + 1);
  } else {
    std::fill(w.begin() + 1, w.end(), 0.0);
    double trace = 0.0;
    int32_t sandwich_error = 0;
    const Sandwich s{a.reduced.subspan(0, length), n, f, c.formed->entry(f).second, w};
    if (q7vscm(c, s, trace, sandwich_error) != 0) return term_failure(t, error);
  }
  scale_diagonal(w, n, 0.5);
  p.prepared = w;
  const int32_t status = q7vsce(c, p, error);
  return status != 0 && error != 0 ? 1 : 0;
}

// k = 1: a single structure m.
int32_t single_structure(GScoreArgs& a, const Term& t, int32_t m, int32_t& error) {
  const StructureRecord r = rec(a, m);
  const int32_t cls = r.form_class();
  if (cls == form_class::kIdentity) {
    if (r.first_parameter() < 1) q7verror("Scaling parameter is expected for Identity matrix", 1);
    else scaled_identity(a, t, r.first_parameter());
    return 0;
  }
  if (r.first_parameter() < 1) return term_failure(t, error);
  Contraction k;
  k.offset = t.offset;
  k.reduced = a.reduced;
  Reduced red;
  if (cls < 0) {
    k.contracted_class = cls;
    k.structure = m;
    k.v = r.dimension();
    red = {0, 1, m, cls};
  } else {
    k.contracted_class = form_class::kIdentity;
    k.v = 1;
    k.b = r.dimension();
    red = {m, r.dimension(), 0, form_class::kIdentity};
  }
  if (q7vscf(a.context, k, error) != 0) return 1;
  if (makescore(a, t, m, red, error) != 0) return 1;
  return zero_variance_loadings(a, t, m, 2, error);
}

// The roles of the two factors m, m + 1 of a product with parameters in
// one factor only: the scored one, the one contracted with its inverse and
// the one kept in the reduced matrix.
struct TwoFactorRoles {
  int32_t scored = 0;
  int32_t contracted = 0;
  int32_t kept = 0;
};

// Contract over the other factor (or over the scored factor itself when it
// is a scale-only identity or known matrix and the rule below picks it).
TwoFactorRoles two_factor_roles(const FormedStructures& formed, int32_t m) {
  const StructureRecord r1 = formed.record(m);
  const StructureRecord r2 = formed.record(m + 1);
  int32_t contracted = m;
  if (r2.form_class() <= 0 && (r1.dimension() < r2.dimension() || r1.form_class() > 0)) contracted = m + 1;
  const int32_t f = r1.first_parameter() < 1 ? m + 1 : m;
  // A scored factor with a structured matrix is always the kept one, so
  // that its derivatives act on a reduced matrix of its own order.
  if (contracted == f && formed.record(f).form_class() > 0) contracted = f == m ? m + 1 : m;
  return {f, contracted, contracted == m ? m + 1 : m};
}

bool one_factor_scored(const FormedStructures& formed, int32_t k, int32_t m) {
  return k == 2 && !(formed.record(m).first_parameter() > 0 && formed.record(m + 1).first_parameter() > 0);
}

// k = 2 with parameters in one factor only: contract, then score.
int32_t two_structures(GScoreArgs& a, const Term& t, int32_t m, int32_t& error) {
  const TwoFactorRoles roles = two_factor_roles(*a.context.formed, m);
  const int32_t contracted = roles.contracted;
  const int32_t kept = roles.kept;
  const int32_t f = roles.scored;
  const StructureRecord rk = rec(a, contracted);
  const StructureRecord rkept = rec(a, kept);
  Contraction k;
  k.contracted_class = rk.form_class();
  k.structure = contracted;
  k.v = rk.dimension();
  k.offset = t.offset;
  k.reduced = a.reduced;
  if (contracted == m) k.b = rkept.dimension();
  else k.a = rkept.dimension();
  if (q7vscf(a.context, k, error) != 0) return 1;
  if (rec(a, f).first_parameter() < 1) return term_failure(t, error);
  // The scored factor is the kept one whenever it has parameters of its
  // own, so an XFA factor with zero variances is always f.
  if (makescore(a, t, f, Reduced{kept, rkept.dimension(), contracted, rk.form_class()}, error) != 0) return 1;
  return zero_variance_loadings(a, t, f, f == m ? 1 : 2, error);
}

// The general route: k >= 3, or k = 2 with parameters in both factors.
int32_t general_route(GScoreArgs& a, const Term& t, int32_t m, int32_t k, int32_t& error) {
  const ProductTerm term{m, k, t.offset};
  Reduced red;
  for (int32_t j = 1; j <= k; ++j) {
    const StructureRecord r = rec(a, m + j - 1);
    if (r.form_class() < 0) {
      red.contracted = m + j - 1;
      red.contracted_class = r.form_class();
    }
    if (zero_count(a, m + j - 1) == 0) continue;
    if (red.zero_psi != 0) {
      q7verror("Only one XFA term with zero PSIs is permitted", 3);
      return term_failure(t, error);
    }
    if (j != 1 && j != k) {
      q7verror("XFA term with Zero PSIs must be first or last in direct product", 3);
      return term_failure(t, error);
    }
    red.zero_psi = m + j - 1;
  }
  for (int32_t j = 1; j <= k; ++j) {
    const int32_t s = m + j - 1;
    const StructureRecord r = rec(a, s);
    if (r.parameter_count() == 0) continue;
    const int32_t p = r.first_parameter();
    int32_t status = 0;
    if (r.parameter_count() == 1) {
      const FormedObject& d = a.context.parameter_entries[p].second;
      double q = 0.0;
      if (!object_stored(d)) {
        status = 1;
        if (error == 0) error = score_error::kReducedArea;
      } else {
        status = q7vsca(a.context, term, j, p, -std::max(0, 1 - r.model_parameter_count()), q, error);
      }
      int64_t copies = t.q;
      if (red.zero_psi != 0) {
        const int64_t order = rec(a, red.zero_psi).dimension();
        copies = (order - zero_count(a, red.zero_psi)) * t.q / order;
      }
      if (status == 0) add_score(a, p, q - 0.5 * a.context.traces[p] * static_cast<double>(copies / r.dimension()));
    } else {
      status = q7vscb(a.context, term, j, a.reduced, error);
      if (status == 0) {
        Reduced own = red;
        own.kept = s;
        own.n = r.dimension();
        status = makescore(a, t, s, own, error);
        if (status == 0 && s == red.zero_psi) status = zero_variance_loadings(a, t, s, j == 1 ? 1 : 2, error);
      }
    }
    if (status != 0 || error > 0) {
      q7verror("Failed in New (June 2012) routine calculating Scores", 3);
      return 1;
    }
  }
  return 0;
}

int32_t product_term(GScoreArgs& a, const Term& t, int32_t code, int32_t& error) {
  const int32_t k = code / 10000;
  const int32_t m = code % 10000;
  if (k == 1) return single_structure(a, t, m, error);
  if (one_factor_scored(*a.context.formed, k, m)) return two_structures(a, t, m, error);
  return general_route(a, t, m, k, error);
}

// The order of the reduced matrix that the route of product term `code`
// keeps (0: none): the kept factor's order where one factor is contracted
// with its inverse (1 when that is the only factor), the largest order of
// the factors with several parameters on the general route.
int32_t kept_order(const FormedStructures& formed, int32_t code) {
  const int32_t k = code / 10000;
  const int32_t m = code % 10000;
  if (k == 1) {
    const StructureRecord r = formed.record(m);
    if (r.form_class() == form_class::kIdentity) return 0;
    return r.form_class() < 0 ? 1 : r.dimension();
  }
  if (one_factor_scored(formed, k, m)) return formed.record(two_factor_roles(formed, m).kept).dimension();
  int32_t order = 0;
  for (int32_t j = 0; j < k; ++j)
    if (formed.record(m + j).parameter_count() > 1) order = std::max(order, formed.record(m + j).dimension());
  return order;
}

}  // namespace

int64_t q7vscg_area_length(const FormedStructures& formed, Span1<const int32_t> codes, int32_t terms) {
  int32_t order = 1;
  for (int32_t i = 1; i <= terms; ++i)
    if (codes[i] > 10000) order = std::max(order, kept_order(formed, codes[i]));
  return packed_length(order);
}

void q7vscg(GScoreArgs& a, int32_t& error) {
  int64_t offset = 0;
  for (int32_t i = 1; i <= a.terms; ++i) {
    const int32_t code = a.codes[i];
    const int32_t size = a.sizes[i];
    const int32_t sub = a.submodels[i];
    if (code >= 1 && !(sub > 0 && sub != a.current_submodel)) {
      Term t{i, offset, size};
      for (int32_t j = i + 1; j <= a.terms && a.codes[j] < 0; ++j) t.q += a.sizes[j];
      if (code <= 10000) scaled_identity(a, t, code);
      else product_term(a, t, code, error);
      if (error != 0) return;
    }
    offset += size;
  }
}

}  // namespace ostrel
