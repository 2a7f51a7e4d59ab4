// The saved data part and the derivative matrices of the final iteration.
#include "reml/ddf_pass.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

void q7vkac(const RowStore& store, Span1<double> saved) {
  for (int64_t k = 1; k <= store.nt; ++k) saved[k] = store.val[static_cast<std::size_t>(k)];
  for (int32_t a = store.ndense + 1; a <= store.neq; ++a) {
    const int64_t head = store.head(a);
    if (store.column(head) == 0) continue;  // a dropped equation
    for (int64_t j = 1; j <= a; ++j) saved[packed_index(a, j)] = 0.0;
    // The head always holds column 1; its links run through the row.
    for (int64_t k = head; k > 0; k = store.next(k)) {
      const int32_t c = store.column(k);
      if (c >= 1 && c <= a) saved[packed_index(a, c)] = store.value(k);
      if (store.next(k) <= 0) break;
    }
  }
}

namespace {

// A term after the dense block: its first equation, its size (a
// product's running on through the terms it overlays) and its code (0:
// a term with no data, see pass_terms).
struct PassTerm {
  int32_t first = 0, size = 0, code = 0;
};

// Whether equations first .. first + size - 1 of the saved data part are
// empty: no cross product with any equation or value.
bool empty_rows(Span1<const double> saved, int64_t order, int32_t first, int32_t size) {
  for (int64_t a = first; a < first + size; ++a)
    for (int64_t j = 1; j <= order; ++j)
      if (saved[a >= j ? packed_index(a, j) : packed_index(j, a)] != 0.0) return false;
  return true;
}

// The random terms of a model the dense route covers; false otherwise.
// A factor that only builds an interaction (xfa(env,1) and variety of
// xfa(env,1).variety) holds equations with no data after the dense
// block; they add nothing to V and are kept as empty terms.
bool pass_terms(const IterationModel& m, std::span<const double> saved, int64_t order, std::vector<PassTerm>& terms) {
  int32_t first = 2;
  for (int32_t t = 1; t <= m.term_count; ++t) {
    const int32_t size = m.term_sizes[t];
    const int32_t code = m.term_codes[t];
    const bool submodel = !m.term_submodels.empty() && m.term_submodels[t] >= 1 && m.term_submodels[t] != m.submodel;
    if (size > 0) {
      if (submodel) {
        // A term of another submodel (the factors that only build an
        // interaction are marked so): its equations must be empty.
        if (first <= m.ndense || !empty_rows(saved, order, first, size)) return false;
        terms.push_back(PassTerm{first, size, 0});
      } else if (first + size - 1 <= m.ndense) {
        if (code != 0) return false;  // a random term inside the dense block
      } else if (code < 0 && !terms.empty() && terms.back().code > 10000 &&
                 terms.back().first + terms.back().size == first) {
        terms.back().size += size;  // overlaid by the product before it
      } else {
        if (code < 1 || first <= m.ndense) return false;
        terms.push_back(PassTerm{first, size, code});
      }
    }
    first += size;
  }
  return first - 1 == m.neq;
}

// The leader of a tied parameter (a member of an equality tie, lettered
// C, whose value is its link ratio times its leader's), or 0 when the
// parameter is not a tied member.  A parameter modelled by the VCM line
// gives -1 (see vcm_parameters).
int32_t tie_leader(const DdfPassInputs& in, int32_t q) {
  const auto k = static_cast<std::size_t>(q);
  const int32_t vc = k < in.ties.vc_codes.size() ? in.ties.vc_codes[k] : 0;
  if (vc < 0) return -1;
  return vc > 0 && vc != q ? vc : 0;
}

// 1: the parameter is estimated and takes part (a tied member through its
// leader, a parameter modelled by the VCM line through the VCM
// parameters); 0: it does not (fixed, held at a boundary, singular or not
// live); -1: it is constrained in a way the dense route does not follow.
int32_t parameter_state(const DdfPassInputs& in, int32_t q, int depth = 0) {
  const auto k = static_cast<std::size_t>(q);
  if (k >= in.gamma.size() || k >= in.constraint.size() || in.gamma[k] == kMissing) return 0;
  const int32_t leader = tie_leader(in, q);
  const int32_t code = in.constraint[k] % 10;
  // The places the VCM parameters leave empty are lettered C.
  if (leader < 0) return code == 4 || code >= 6 ? 0 : 1;
  if (k >= in.live_position.size() || in.live_position[k] < 1) return 0;
  if (code == 5) return leader > 0 && depth < 2 ? parameter_state(in, leader, depth + 1) : -1;
  return code == 4 || code >= 6 ? 0 : 1;
}

// The parameter that carries the derivative of parameter q, and the
// factor: a tied member's derivative joins its leader's times its link
// ratio (dV/dleader = sum over the tie of ratio x dV/dmember).
std::pair<int32_t, double> credited(const DdfPassInputs& in, int32_t q) {
  const int32_t leader = tie_leader(in, q);
  if (leader <= 0 || in.constraint[q] % 10 != 5) return {q, 1.0};
  const auto k = static_cast<std::size_t>(q);
  return {leader, k < in.ties.link_ratios.size() ? in.ties.link_ratios[k] : 1.0};
}

// Adds a piece of parameter q's derivative to the parameter that carries it.
// A piece marked `of_g` is factor x the term's G.
void add_piece(const DdfPassInputs& in, std::map<int32_t, DdfParameter>& to, int32_t q, int32_t term,
               std::vector<double> matrix, double factor = 1.0, bool of_g = false) {
  const auto [p, link] = credited(in, q);
  to[p].pieces.push_back(DdfPiece{term, link * factor, std::move(matrix), of_g});
}

// The VCM line: b modelled parameters (those whose VC code is negative, in
// increasing number) are M times a VCM parameters, M b x a in the
// constraint model area.  The derivative in VCM parameter j is the sum
// over k of M(k, j) times that in modelled parameter k; the VCM parameter
// takes the place of the j-th modelled parameter, as in the update.
// False when the area does not describe the modelled parameters found, or
// only some of them take part.
bool vcm_parameters(const DdfPassInputs& in, int32_t ngam, std::map<int32_t, DdfParameter>& by) {
  std::vector<int32_t> modelled;
  for (std::size_t q = 1; q < in.ties.vc_codes.size() && q <= static_cast<std::size_t>(ngam); ++q)
    if (in.ties.vc_codes[q] < 0) modelled.push_back(static_cast<int32_t>(q));
  if (modelled.empty()) return true;
  const auto taking_part = static_cast<std::size_t>(
      std::count_if(modelled.begin(), modelled.end(), [&](int32_t q) { return by.count(q) > 0; }));
  if (taking_part == 0) return true;
  if (taking_part != modelled.size() || in.vcm_area.size() < 2) return false;
  ConstraintModelArea area(in.vcm_area);
  const int32_t a = area.columns(), b = area.rows();
  if (a < 1 || b != static_cast<int32_t>(modelled.size()) || a > b ||
      static_cast<int64_t>(in.vcm_area.size()) <= area.size())
    return false;
  std::vector<DdfParameter> vcm(static_cast<std::size_t>(a));
  for (int32_t j = 1; j <= a; ++j)
    for (int32_t k = 1; k <= b; ++k) {
      const double mkj = area.model(k, j);
      if (mkj == 0.0) continue;
      for (DdfPiece piece : by[modelled[static_cast<std::size_t>(k - 1)]].pieces) {
        piece.factor *= mkj;
        vcm[static_cast<std::size_t>(j - 1)].pieces.push_back(std::move(piece));
      }
    }
  for (const int32_t q : modelled) by.erase(q);
  for (int32_t j = 1; j <= a; ++j)
    by[modelled[static_cast<std::size_t>(j - 1)]] = std::move(vcm[static_cast<std::size_t>(j - 1)]);
  return true;
}

// Whether a live parameter is a tied member: the variance-component scale
// of scaled identities cannot carry the tie.
bool any_tied(const DdfPassInputs& in, int32_t ngam) {
  for (std::size_t q = 1; q <= static_cast<std::size_t>(ngam) && q < in.gamma.size() && q < in.constraint.size(); ++q)
    if (const int32_t leader = tie_leader(in, static_cast<int32_t>(q));
        leader < 0 || (leader > 0 && q < in.live_position.size() && in.live_position[q] >= 1))
      return true;
  return false;
}

// The dense n x n matrix (row-major) of a formed object of structure s.
bool read_object(const FormedStructures& f, int32_t s, const FormedObject& object, int32_t selector,
                 std::vector<double>& out) {
  const int32_t n = f.record(s).dimension();
  const auto un = static_cast<std::size_t>(n);
  std::vector<double> values(un + 1, 0.0);
  std::vector<int32_t> columns(un + 1, 0), pointers(un + 1, 0);
  out.assign(un * un, 0.0);
  for (int32_t i = 1; i <= n; ++i) {
    int64_t counter = i - 1;
    int32_t count = 0, error = 0;
    if (structure_row(f, s, object, selector, counter, values, columns, count, pointers, error) != 0) return false;
    for (int32_t k = 1; k <= count; ++k) {
      const auto j = static_cast<std::size_t>(columns[static_cast<std::size_t>(k)]);
      if (j >= 1 && j <= un) out[(static_cast<std::size_t>(i) - 1) * un + j - 1] = values[j];
      values[j] = 0.0;
    }
  }
  // A row may hold its lower part only: complete it from the other side.
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double& a = out[i * un + j];
      double& b = out[j * un + i];
      if (a == 0.0) a = b;
      if (b == 0.0) b = a;
    }
  return true;
}

// Inverts the dense n x n symmetric matrix in place; false when it is
// singular.
bool invert(std::vector<double>& a, std::size_t n) {
  const int64_t packed = packed_length(static_cast<int64_t>(n));
  std::vector<double> work(static_cast<std::size_t>(packed) + 2 * n + n * n + 1, 0.0);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= i; ++j)
      work[static_cast<std::size_t>(packed_index(static_cast<int64_t>(i), static_cast<int64_t>(j)) - 1)] =
          a[(i - 1) * n + j - 1];
  std::vector<int32_t> order(n + 1), list(n + 1);
  double logdet = 0.0;
  int32_t mode = kVsmiInputOrder, size = static_cast<int32_t>(n), negative = 0;
  q7vsmi(work.data(), 0, packed, logdet, order.data(), list.data(), mode, size, negative);
  if (mode != 0) return false;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= i; ++j) {
      const double v =
          work[static_cast<std::size_t>(packed_index(static_cast<int64_t>(i), static_cast<int64_t>(j)) - 1)];
      a[(i - 1) * n + j - 1] = v;
      a[(j - 1) * n + i - 1] = v;
    }
  return true;
}

std::vector<double> kron(const std::vector<double>& a, std::size_t na, const std::vector<double>& b, std::size_t nb) {
  const std::size_t n = na * nb;
  std::vector<double> k(n * n, 0.0);
  for (std::size_t i = 0; i < na; ++i)
    for (std::size_t j = 0; j < na; ++j) {
      const double aij = a[i * na + j];
      if (aij == 0.0) continue;
      for (std::size_t r = 0; r < nb; ++r)
        for (std::size_t c = 0; c < nb; ++c) k[(i * nb + r) * n + j * nb + c] = aij * b[r * nb + c];
    }
  return k;
}

bool covered_class(int32_t cls) {
  return cls == form_class::kIdentity || cls == form_class::kAr || cls == form_class::kMa || cls == form_class::kArma ||
         cls == form_class::kCorrelation || cls == form_class::kDistance || cls == form_class::kDiag ||
         cls == form_class::kUs || cls == form_class::kOwn || cls == form_class::kFa || cls == form_class::kFacv ||
         cls == form_class::kChol || cls == form_class::kAnte;
}

// The parameters of the explicit route, by parameter number, and the
// pieces of the residual scale's derivative (V less the parameters').
struct PassParameters {
  std::map<int32_t, DdfParameter> by_parameter;
  DdfParameter scale;
  bool ok = true;
};

// One component of a direct product (a random term's or a residual
// section's): its matrix, its inverse and each live parameter's
// derivative of it.  A known matrix keeps only its inverse, which is what
// the equations take, until a product needs the matrix itself; the
// derivative in its variance, the matrix over that variance, is then
// listed with an empty matrix.
struct Component {
  std::size_t n = 0;
  std::vector<double> g, ginv;
  std::vector<std::pair<int32_t, std::vector<double>>> derivatives;  // (parameter, dG/dtheta)
  double known_value = 0.0;  // the variance of a known matrix with a live parameter
};

// The matrix and the inverse of a component, each formed from the other
// when only one is held.
bool hold_matrix(Component& c) {
  if (!c.g.empty()) return true;
  c.g = c.ginv;
  return invert(c.g, c.n);
}
// The matrix, with a known matrix's derivative in its variance spelled
// out as the matrix over that variance.
bool hold_dense(Component& c) {
  if (!hold_matrix(c)) return false;
  for (auto& [q, d] : c.derivatives)
    if (d.empty()) {
      d = c.g;
      for (double& x : d) x /= c.known_value;
    }
  return true;
}
bool hold_inverse(Component& c) {
  if (!c.ginv.empty()) return true;
  c.ginv = c.g;
  return invert(c.ginv, c.n);
}

// A known matrix (the relationship matrix of the pedigree, or a numbered
// G-inverse read from a file) from its inverse, which is all the
// equations take; its variance parameter, when it has one, scales it, so
// the derivative is the known matrix itself.
bool known_component(const DdfPassInputs& in, int32_t s, Component& c) {
  const FormedStructures& f = *in.formed;
  const StructureRecord rec = f.record(s);
  if (rec.level_divisor() == 2 || rec.dimension() < 1 || rec.parameter_count() > 1) return false;
  c.n = static_cast<std::size_t>(rec.dimension());
  if (!read_object(f, s, f.entry(s).second, 0, c.ginv)) return false;
  if (rec.parameter_count() == 0) return true;
  const int32_t q = rec.first_parameter();
  const int32_t state = parameter_state(in, q);
  if (state < 0) return false;
  const double v = in.gamma[q];
  if (state == 0) return true;
  if (!(v > 0.0)) return false;
  c.known_value = v;
  c.derivatives.emplace_back(q, std::vector<double>{});
  return true;
}

// An XFA structure of p traits and k factors from its parameters (the
// specific variances psi, then the loadings factor by factor): over the
// traits and then the factors G = [LL' + Psi, L; L', I].  The factors'
// design columns are empty, so V takes the traits' block; the factor rows
// enter the equations through G^-1 alone.  dG/dpsi_i = e_i e_i';
// dG/dl_if has e_i l_f' + l_f e_i' in the traits' block and 1 at
// (i, p + f) and (p + f, i).  A zero specific variance leaves G singular:
// such models take no denominator df.
bool xfa_component(const DdfPassInputs& in, const StructureRecord& rec, Component& c) {
  const int32_t n = rec.dimension(), k = rec.sub_kind(), p = n - k, first = rec.first_parameter();
  if (k < 1 || p < 1 || rec.parameter_count() != (k + 1) * p ||
      static_cast<std::size_t>(first + rec.parameter_count()) > in.gamma.size())
    return false;
  c.n = static_cast<std::size_t>(n);
  const auto un = c.n;
  const auto value = [&](int32_t q) { return in.gamma[q]; };
  const auto psi = [&](int32_t i) { return first + i; };                             // i = 0 .. p-1
  const auto loading = [&](int32_t i, int32_t f) { return first + p + f * p + i; };  // f = 0 .. k-1
  c.g.assign(un * un, 0.0);
  for (int32_t i = 0; i < p; ++i) {
    if (!(value(psi(i)) > 0.0)) return false;
    c.g[static_cast<std::size_t>(i) * un + static_cast<std::size_t>(i)] = value(psi(i));
    for (int32_t f = 0; f < k; ++f) {
      const double l = value(loading(i, f));
      for (int32_t j = 0; j < p; ++j)
        c.g[static_cast<std::size_t>(i) * un + static_cast<std::size_t>(j)] += l * value(loading(j, f));
      c.g[static_cast<std::size_t>(i) * un + static_cast<std::size_t>(p + f)] = l;
      c.g[static_cast<std::size_t>(p + f) * un + static_cast<std::size_t>(i)] = l;
    }
  }
  for (int32_t f = 0; f < k; ++f) c.g[static_cast<std::size_t>(p + f) * (un + 1)] = 1.0;
  for (int32_t j = 0; j < rec.parameter_count(); ++j) {
    const int32_t q = first + j;
    const int32_t state = parameter_state(in, q);
    if (state < 0) return false;
    if (state == 0) continue;
    std::vector<double> d(un * un, 0.0);
    const auto cell = [&](int32_t r, int32_t s) -> double& {
      return d[static_cast<std::size_t>(r) * un + static_cast<std::size_t>(s)];
    };
    if (j < p) {
      cell(j, j) = 1.0;
    } else {
      const int32_t i = (j - p) % p, f = (j - p) / p;
      for (int32_t t = 0; t < p; ++t) {
        cell(i, t) += value(loading(t, f));
        cell(t, i) += value(loading(t, f));
      }
      cell(i, p + f) = cell(p + f, i) = 1.0;
    }
    c.derivatives.emplace_back(q, std::move(d));
  }
  return true;
}

// Reads component s from its formed objects; false when it is not
// covered.  The matrix itself need not be kept; its inverse, which the
// equations take, always is.
bool structure_component(const DdfPassInputs& in, int32_t s, Component& c) {
  const FormedStructures& f = *in.formed;
  if (s < 1 || s > f.table.count()) return false;
  const StructureRecord rec = f.record(s);
  if (rec.form_class() <= form_class::kAinv) return known_component(in, s, c);
  if (rec.form_class() == form_class::kXfa) return xfa_component(in, rec, c);
  if (!covered_class(rec.form_class()) || rec.level_divisor() == 2 || rec.dimension() < 1) return false;
  c.n = static_cast<std::size_t>(rec.dimension());
  if (!read_object(f, s, f.entry(s).second, 0, c.ginv)) return false;
  c.g = c.ginv;
  if (!invert(c.g, c.n)) return false;
  for (int32_t j = 1; j <= rec.parameter_count(); ++j) {
    const int32_t q = rec.first_parameter() + j - 1;
    const int32_t state = parameter_state(in, q);
    if (state < 0) return false;
    if (state == 0 || static_cast<std::size_t>(q) >= in.parameter_entries.size()) continue;
    const FormedObject& object = in.parameter_entries[q].first;
    if (object.code == storage_code::kNoDerivative) continue;
    std::vector<double> d;
    if (!read_object(f, s, object, std::max(0, j - rec.model_parameter_count()), d)) return false;
    c.derivatives.emplace_back(q, std::move(d));
  }
  return true;
}

// A US or DIAG residual component from its parameters' values (the
// traits' matrix of several traits is not kept as a whole: the data part
// inverts its blocks of the values present): US elements by rows of the
// lower triangle, DIAG the diagonal; each parameter's derivative the unit
// symmetric matrix of its element.
bool variance_component(const DdfPassInputs& in, const StructureRecord& rec, Component& c) {
  const int32_t n = rec.dimension();
  const bool us = rec.form_class() == form_class::kUs;
  if (n < 1 || rec.level_divisor() == 2 || rec.parameter_count() != (us ? n * (n + 1) / 2 : n)) return false;
  c.n = static_cast<std::size_t>(n);
  c.g.assign(c.n * c.n, 0.0);
  int32_t q = rec.first_parameter();
  for (std::size_t i = 0; i < c.n; ++i)
    for (std::size_t j = us ? 0 : i; j <= i; ++j, ++q) {
      if (static_cast<std::size_t>(q) >= in.gamma.size()) return false;
      const int32_t state = parameter_state(in, q);
      if (state < 0) return false;
      c.g[i * c.n + j] = c.g[j * c.n + i] = in.gamma[q];
      if (state == 0) continue;
      std::vector<double> unit(c.n * c.n, 0.0);
      unit[i * c.n + j] = unit[j * c.n + i] = 1.0;
      c.derivatives.emplace_back(q, std::move(unit));
    }
  return true;
}

// A residual component: as above, but an identity (the units of a
// section, whose order is what the other components leave of the
// section's values when the record gives none) is the identity times its
// parameter's value, when it has one.
bool residual_component(const DdfPassInputs& in, int32_t s, int64_t values, Component& c) {
  const FormedStructures& f = *in.formed;
  if (s < 1 || s > f.table.count()) return false;
  const StructureRecord rec = f.record(s);
  if (rec.form_class() == form_class::kUs || rec.form_class() == form_class::kDiag)
    return variance_component(in, rec, c);
  if (rec.form_class() != form_class::kIdentity) return structure_component(in, s, c);
  if (rec.dimension() < 1 && values < 1) return false;
  c.n = static_cast<std::size_t>(rec.dimension() >= 1 ? rec.dimension() : values);
  const int32_t q = rec.parameter_count() > 0 ? rec.first_parameter() : 0;
  const double v = q > 0 ? in.gamma[q] : 1.0;
  std::vector<double> unit(c.n * c.n, 0.0);
  for (std::size_t i = 0; i < c.n; ++i) unit[i * c.n + i] = 1.0;
  c.g = unit;
  for (double& x : c.g) x *= v;
  if (q > 0) {
    const int32_t state = parameter_state(in, q);
    if (state < 0) return false;
    if (state == 1) c.derivatives.emplace_back(q, std::move(unit));
  }
  return true;
}

// The direct product of the components with component `at` replaced by
// `m` (none: the product itself).
std::vector<double> component_product(const std::vector<Component>& c, std::size_t at, const std::vector<double>* m) {
  std::vector<double> p(1, 1.0);
  std::size_t np = 1;
  for (std::size_t k = 0; k < c.size(); ++k) {
    p = kron(p, np, k == at && m != nullptr ? *m : c[k].g, c[k].n);
    np *= c[k].n;
  }
  return p;
}

// The components' matrices of a direct product and each live parameter's
// derivative of the product, added to the parameters.  The term's G^-1 is
// the product of the components' inverses.  When every live derivative is
// a known matrix's variance, each is G over that variance, and what they
// leave of G for the profiled scale is a multiple of G too: nothing of the
// term's order beyond G^-1 is formed.
bool product_term(const DdfPassInputs& in, const PassTerm& t, int32_t position, DdfRandomTerm& term,
                  PassParameters& out) {
  const int32_t first = t.code % 10000;
  const int32_t count = t.code / 10000;
  std::vector<Component> comps(static_cast<std::size_t>(std::max(count, 0)));
  std::size_t order = 1;
  for (std::size_t k = 0; k < comps.size(); ++k) {
    if (!structure_component(in, first + static_cast<int32_t>(k), comps[k])) return false;
    order *= comps[k].n;
  }
  if (order != static_cast<std::size_t>(t.size)) return false;
  term = DdfRandomTerm{t.first, t.size, 1.0, {}};
  for (Component& c : comps)
    if (!hold_inverse(c)) return false;
  if (comps.size() == 1) {
    term.ginv = comps[0].ginv;
  } else {
    std::vector<double> ginv(1, 1.0);
    std::size_t np = 1;
    for (const Component& c : comps) {
      ginv = kron(ginv, np, c.ginv, c.n);
      np *= c.n;
    }
    term.ginv = std::move(ginv);
  }
  int32_t scaling = 0, others = 0;
  for (const Component& c : comps)
    for (const auto& [q, d] : c.derivatives) ++(d.empty() ? scaling : others);
  if (others == 0) {
    for (const Component& c : comps)
      for (const auto& [q, d] : c.derivatives)
        add_piece(in, out.by_parameter, q, position, {}, 1.0 / c.known_value, true);
    if (scaling != 1) out.scale.pieces.push_back(DdfPiece{position, 1.0 - scaling, {}, true});
    return true;
  }
  for (Component& c : comps)
    if (!hold_dense(c)) return false;
  const std::vector<double> g = component_product(comps, comps.size(), nullptr);
  std::vector<double> rest = g;
  for (std::size_t k = 0; k < comps.size(); ++k)
    for (const auto& [q, d] : comps[k].derivatives) {
      std::vector<double> dg = component_product(comps, k, &d);
      const double gq = in.gamma[q];
      for (std::size_t e = 0; e < rest.size(); ++e) rest[e] -= gq * dg[e];
      add_piece(in, out.by_parameter, q, position, std::move(dg));
    }
  double big = 0.0, left = 0.0;
  for (std::size_t e = 0; e < rest.size(); ++e) {
    big = std::max(big, std::abs(g[e]));
    left = std::max(left, std::abs(rest[e]));
  }
  if (left > 1e-12 * big) out.scale.pieces.push_back(DdfPiece{position, 1.0, std::move(rest)});
  return true;
}

// Adds the n_k x n_k matrix a times c to the n x n matrix at rows and
// columns o + 1 .. o + n_k.
void add_section_block(std::vector<double>& to, std::size_t n, std::size_t o, const std::vector<double>& a,
                       std::size_t nk, double c) {
  for (std::size_t i = 0; i < nk; ++i)
    for (std::size_t j = 0; j < nk; ++j) to[(o + i) * n + o + j] += c * a[i * nk + j];
}

// R^-1 R = I over the values' rows of the saved data matrix (rows
// neq + 1 .. neq + n).  A value left out of the data (a missing trait)
// has an empty row, and over the others the rows hold the inverse of
// R's block of the values present, so the product is taken over those.
// It is checked on two fixed vectors (R^-1 (R x) = x), which finds a
// wrong order, scale or weight as surely as the whole product and costs
// the square of the values rather than their cube.
bool residual_rows_hold(Span1<const double> saved, int32_t neq, const std::vector<double>& r, std::size_t n) {
  const auto at = [&](std::size_t i, std::size_t k) {
    const int64_t a = neq + static_cast<int64_t>(i) + 1, b = neq + static_cast<int64_t>(k) + 1;
    return saved[a >= b ? packed_index(a, b) : packed_index(b, a)];
  };
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < n; ++i) {
    if (at(i, i) != 0.0) {
      present.push_back(i);
      continue;
    }
    for (std::size_t k = 0; k < n; ++k)
      if (at(i, k) != 0.0) return false;
  }
  const std::size_t np = present.size();
  for (const int shape : {0, 1}) {
    std::vector<double> x(np), y(np, 0.0);
    for (std::size_t i = 0; i < np; ++i)
      x[i] = shape == 0 ? 1.0 + static_cast<double>(i % 7) / 7.0
                        : (i % 2 == 0 ? 1.0 : -0.5) * (1.0 + static_cast<double>(i % 5));
    for (std::size_t i = 0; i < np; ++i)
      for (std::size_t k = 0; k < np; ++k) y[i] += r[present[i] * n + present[k]] * x[k];
    double big = 0.0;
    for (const double v : x) big = std::max(big, std::abs(v));
    for (std::size_t i = 0; i < np; ++i) {
      double z = 0.0;
      for (std::size_t k = 0; k < np; ++k) z += at(present[i], present[k]) * y[k];
      if (std::abs(z - x[i]) > 1e-8 * big) return false;
    }
  }
  return np > 0;
}

// Known values by data value (weights W): the data part takes R^-1 as
// W^1/2 R0^-1 W^1/2, so R = W^-1/2 R0 W^-1/2, and every piece of a
// parameter's derivative over the residual's rows is scaled alike.  A
// value of weight 0 is left out of the data (its rows are empty).
void weigh_residual(std::span<const double> roots, int32_t position, std::vector<double>& r, std::size_t n,
                    PassParameters& out) {
  std::vector<double> f(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double root = i + 1 < roots.size() ? roots[i + 1] : 0.0;
    f[i] = root > 0.0 ? 1.0 / root : 0.0;
  }
  const auto scale = [&](std::vector<double>& a) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) a[i * n + j] *= f[i] * f[j];
  };
  scale(r);
  for (auto& [q, parameter] : out.by_parameter)
    for (DdfPiece& pc : parameter.pieces)
      if (pc.term == position && pc.matrix.size() == n * n) scale(pc.matrix);
}

// The residual as a term over the values' rows of the saved data matrix,
// which the data part fills with R^-1 W and R^-1 when the residual has
// parameters of its own or several sections.  R is block diagonal over
// the sections; a section's block is its scale gamma_r times the direct
// product of its components, in the order in which the data part forms
// the rows of R^-1.  Every live parameter of a component, and a section's
// scale when it is a live parameter, gets its n x n derivative as a piece
// over the term; what the live parameters leave of R goes to the profiled
// scale (`relative`: one section whose scale is exactly 1).  R^-1 R = I
// over the saved rows confirms the order, the scale and the weights.
bool residual_term(const IterationModel& m, const DdfPassInputs& in, std::span<const double> saved, int32_t position,
                   bool relative, PassParameters& out) {
  const auto n = static_cast<std::size_t>(m.nval);
  std::vector<double> r(n * n, 0.0);
  std::vector<double> rest;
  std::size_t offset = 0;
  for (int32_t k = 1; k <= m.section_count(); ++k) {
    const IterationSection& sec = m.section(k);
    // The identities last, so that they take what the others leave.
    std::vector<Component> comps(static_cast<std::size_t>(m.components));
    std::size_t order = 1;
    for (const bool identities : {false, true})
      for (int32_t c = 0; c < m.components; ++c) {
        const int32_t st = sec.structure + c;
        if (st < 1 || st > in.formed->table.count()) return false;
        if ((in.formed->record(st).form_class() == form_class::kIdentity) != identities) continue;
        const int64_t left = order > 0 ? sec.values / static_cast<int64_t>(order) : 0;
        if (!residual_component(in, st, left, comps[static_cast<std::size_t>(c)]) ||
            !hold_dense(comps[static_cast<std::size_t>(c)]))
          return false;
        order *= comps[static_cast<std::size_t>(c)].n;
      }
    if (order != static_cast<std::size_t>(sec.values) || offset + order > n) return false;
    const int32_t rp = sec.variance_parameter;
    const double gr = rp > 0 ? in.gamma[rp] : 1.0;
    if (!(gr > 0.0)) return false;
    const std::vector<double> r0 = component_product(comps, comps.size(), nullptr);
    add_section_block(r, n, offset, r0, order, gr);
    for (std::size_t c = 0; c < comps.size(); ++c)
      for (const auto& [q, d] : comps[c].derivatives) {
        std::vector<double> piece(n * n, 0.0);
        add_section_block(piece, n, offset, component_product(comps, c, &d), order, gr);
        add_piece(in, out.by_parameter, q, position, std::move(piece));
      }
    if (!relative && rp > 0 && parameter_state(in, rp) == 1) {
      std::vector<double> piece(n * n, 0.0);
      add_section_block(piece, n, offset, r0, order, 1.0);
      add_piece(in, out.by_parameter, rp, position, std::move(piece));
    }
    offset += order;
  }
  if (offset != n) return false;
  if (!in.weight_roots.empty()) weigh_residual(in.weight_roots, position, r, n, out);
  if (!residual_rows_hold(saved, m.neq, r, n)) return false;
  if (relative) {
    // dV/dsigma^2 on the residual's rows: R less the live parameters' parts.
    rest = r;
    for (const auto& [q, parameter] : out.by_parameter)
      for (const DdfPiece& pc : parameter.pieces)
        if (pc.term == position)
          for (std::size_t e = 0; e < rest.size(); ++e) rest[e] -= in.gamma[q] * pc.factor * pc.matrix[e];
    out.scale.pieces.push_back(DdfPiece{position, 1.0, std::move(rest)});
  }
  return true;
}

// The parameters of a model with structured terms, in the order of the
// AI matrix; false when a term or a parameter is not covered.
bool explicit_parameters(const IterationModel& m, const DdfPassInputs& in, const std::vector<PassTerm>& terms,
                         std::span<const double> saved, bool residual_rows, DdfDenseInput& d) {
  PassParameters pp;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const auto position = static_cast<int32_t>(t) + 1;
    if (terms[t].code > 10000) {
      DdfRandomTerm term;
      if (!product_term(in, terms[t], position, term, pp)) return false;
      d.terms.push_back(std::move(term));
      continue;
    }
    if (terms[t].code == 0) {
      d.terms.push_back(DdfRandomTerm{terms[t].first, terms[t].size, 1.0, {}});
      continue;
    }
    const int32_t q = terms[t].code;
    const double g = in.gamma[q];
    if (!(g > 0.0)) return false;
    d.terms.push_back(DdfRandomTerm{terms[t].first, terms[t].size, g, {}});
    const int32_t state = parameter_state(in, q);
    if (state < 0) return false;
    if (state == 1) add_piece(in, pp.by_parameter, q, position, {});
    else pp.scale.pieces.push_back(DdfPiece{position, g, {}});
  }
  // The residual: R = gamma_r R0 in the data part.  In the relative form
  // (gamma_r exactly 1) the profiled scale sigma^2 is the parameter, and
  // V = sigma^2 H(gamma) gives dV/dsigma^2 = H less the parameters' parts
  // on the scale of sigma^2 gamma.  Otherwise gamma_r is a parameter with
  // derivative R0.  A scale held fixed (several traits, whose residual
  // matrix carries the variances) is no parameter in either form.
  const int32_t rp = m.section(1).variance_parameter;
  const double gr = rp > 0 ? in.gamma[rp] : 1.0;
  if (!(gr > 0.0) || (rp > 0 && tie_leader(in, rp) != 0)) return false;
  const bool relative = gr == 1.0 && m.section_count() == 1 && (rp < 1 || parameter_state(in, rp) == 1);
  if (residual_rows) {
    d.terms.push_back(DdfRandomTerm{m.neq + 1, static_cast<int32_t>(m.nval), 1.0, {}, true});
    if (!residual_term(m, in, saved, static_cast<int32_t>(d.terms.size()), relative, pp)) return false;
  } else if (relative) {
    pp.scale.pieces.push_back(DdfPiece{0, 1.0, {}});
  } else if (parameter_state(in, rp) == 1) {
    add_piece(in, pp.by_parameter, rp, 0, {}, 1.0 / gr);
  }
  if (!vcm_parameters(in, m.ngam, pp.by_parameter)) return false;
  if (relative) pp.by_parameter[rp > 0 ? rp : std::numeric_limits<int32_t>::max()] = std::move(pp.scale);
  std::vector<std::pair<int32_t, int32_t>> order;  // (AI position, parameter)
  for (const auto& [q, parameter] : pp.by_parameter) {
    const bool listed = static_cast<std::size_t>(q) < in.live_position.size();
    order.emplace_back(listed ? in.live_position[q] : q, q);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [position, q] : order) d.parameters.push_back(std::move(pp.by_parameter[q]));
  return !d.parameters.empty();
}

}  // namespace

bool ddf_pass(std::span<const double> saved, const IterationModel& m, const DdfPassInputs& in, double sigma2,
              DdfDerivatives& out) {
  out = DdfDerivatives{};
  out.status = 2;
  if (m.section_count() < 1 || m.ndense < 2) return false;
  // The saved data matrix carries the values' rows when the residual has
  // parameters of its own or several sections; otherwise the residual
  // (the identity or known weights) must carry no parameters.
  const bool residual_rows = static_cast<int64_t>(saved.size()) > packed_length(m.neq) + 1;
  // A generalized response is covered with the working weights on the
  // diagonal of a single residual; several traits or sections of it are
  // left to the numerical route.
  if (in.generalized && residual_rows) return false;
  if (residual_rows) {
    if (static_cast<int64_t>(saved.size()) < packed_length(static_cast<int64_t>(m.neq) + m.nval) + 1) return false;
  } else {
    if (m.section_count() != 1 || m.traits != 1) return false;
    IterationModel copy = m;
    const int32_t st = m.section(1).structure;
    for (int32_t k = st; k >= 1 && k < st + m.components; ++k)
      if (k > copy.structure_count || copy.structures().record(k).parameter_count() > 0) return false;
  }
  std::vector<PassTerm> terms;
  const int64_t order = residual_rows ? static_cast<int64_t>(m.neq) + m.nval : m.neq;
  if (!pass_terms(m, saved, order, terms)) return false;
  // Empty terms take no parameter of their own: the explicit list.
  // A generalized response's residual is the inverse of its working
  // weights (the weighted identity) times the dispersion.  A dispersion
  // held at its value is no parameter: only the explicit list leaves the
  // residual out; an estimated one is the residual variance as with
  // known weights.
  const int32_t rp = m.section(1).variance_parameter;
  const bool fixed_dispersion = in.generalized && rp >= 1 && parameter_state(in, rp) != 1;
  const bool structured =
      fixed_dispersion || residual_rows || any_tied(in, m.ngam) ||
      std::any_of(terms.begin(), terms.end(), [](const PassTerm& t) { return t.code > 10000 || t.code == 0; });
  DdfDenseInput d;
  d.order = static_cast<int32_t>(order);
  d.dense = m.ndense;
  d.values = m.nval - in.skipped;
  const int64_t packed = packed_length(d.order);
  d.data = saved.first(static_cast<std::size_t>(packed) + 1);
  if (structured) {
    // The explicit parameters keep the data part's own scale.
    if (in.formed == nullptr || !explicit_parameters(m, in, terms, saved, residual_rows, d)) return false;
    d.sigma2 = sigma2;
  } else {
    // The data part is weighted by 1 / the residual parameter's value (1
    // in the ratio form); the derivatives are taken with the residual up
    // to that value and the term ratios relative to it.
    const double scale = rp > 0 ? in.gamma[rp] : 1.0;
    if (!(scale > 0.0)) return false;
    d.data_scale = scale;
    for (const PassTerm& t : terms) {
      const double g = in.gamma[t.code];
      if (!(g > 0.0)) return false;
      d.terms.push_back(DdfRandomTerm{t.first, t.size, g / scale, {}});
    }
    d.sigma2 = sigma2 * scale;
  }
  out = ddf_dense_derivatives(d);
  return out.status == 0;
}

}  // namespace ostrel
