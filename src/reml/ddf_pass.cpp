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

namespace ostrel {

void q7vkac(const RowStore& store, std::span<double> saved) {
  for (int64_t k = 1; k <= store.nt; ++k) saved[static_cast<std::size_t>(k)] = store.val[static_cast<std::size_t>(k)];
  for (int32_t a = store.ndense + 1; a <= store.neq; ++a) {
    const int64_t head = store.head(a);
    if (store.column(head) == 0) continue;  // a dropped equation
    for (int64_t j = 1; j <= a; ++j) saved[static_cast<std::size_t>(packed_index(a, j))] = 0.0;
    // The head always holds column 1; its links run through the row.
    for (int64_t k = head; k > 0; k = store.next(k)) {
      const int32_t c = store.column(k);
      if (c >= 1 && c <= a) saved[static_cast<std::size_t>(packed_index(a, c))] = store.value(k);
      if (store.next(k) <= 0) break;
    }
  }
}

namespace {

// A random term after the dense block: its first equation, its size (a
// product's running on through the terms it overlays) and its code.
struct PassTerm {
  int32_t first = 0, size = 0, code = 0;
};

// The random terms of a model the dense route covers; false otherwise.
bool pass_terms(const IterationModel& m, std::vector<PassTerm>& terms) {
  int32_t first = 2;
  for (int32_t t = 1; t <= m.term_count; ++t) {
    const int32_t size = m.term_sizes[static_cast<std::size_t>(t)];
    const int32_t code = m.term_codes[static_cast<std::size_t>(t)];
    const bool submodel = !m.term_submodels.empty() && m.term_submodels[static_cast<std::size_t>(t)] >= 1 &&
                          m.term_submodels[static_cast<std::size_t>(t)] != m.submodel;
    if (size > 0 && submodel) return false;
    if (size > 0) {
      if (first + size - 1 <= m.ndense) {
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

// 1: the parameter is estimated and takes part; 0: it does not (fixed,
// held at a boundary, singular or not live); -1: it is tied to others by
// a constraint, which the dense route does not follow.
int32_t parameter_state(const DdfPassInputs& in, int32_t q) {
  const auto k = static_cast<std::size_t>(q);
  if (k >= in.gamma.size() || k >= in.live_position.size() || in.live_position[k] < 1 || in.gamma[k] == kMissing)
    return 0;
  const int32_t code = in.constraint[k] % 10;
  if (code == 5) return -1;
  return code == 4 || code >= 6 ? 0 : 1;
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
      const double v = work[static_cast<std::size_t>(packed_index(static_cast<int64_t>(i), static_cast<int64_t>(j)) - 1)];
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
  return cls == form_class::kIdentity || cls == form_class::kAr || cls == form_class::kMa ||
         cls == form_class::kArma || cls == form_class::kCorrelation || cls == form_class::kDistance ||
         cls == form_class::kDiag || cls == form_class::kUs;
}

// The parameters of the explicit route, by parameter number, and the
// pieces of the residual scale's derivative (V less the parameters').
struct PassParameters {
  std::map<int32_t, DdfParameter> by_parameter;
  DdfParameter scale;
  bool ok = true;
};

// The components' matrices of a direct product and each live parameter's
// derivative of the product, added to the parameters.
bool product_term(const DdfPassInputs& in, const PassTerm& t, int32_t position, DdfRandomTerm& term,
                  PassParameters& out) {
  const FormedStructures& f = *in.formed;
  const int32_t first = t.code % 10000;
  const int32_t count = t.code / 10000;
  std::vector<std::vector<double>> g(static_cast<std::size_t>(count));
  std::vector<std::size_t> n(static_cast<std::size_t>(count));
  std::size_t order = 1;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t s = first + k;
    if (s < 1 || s > f.table.count()) return false;
    const StructureRecord rec = f.record(s);
    if (!covered_class(rec.form_class()) || rec.level_divisor() == 2 || rec.dimension() < 1) return false;
    n[static_cast<std::size_t>(k)] = static_cast<std::size_t>(rec.dimension());
    order *= n[static_cast<std::size_t>(k)];
    // The matrix itself need not be kept; its inverse, which the
    // equations take, always is.
    if (!read_object(f, s, f.entry(s).second, 0, g[static_cast<std::size_t>(k)]) ||
        !invert(g[static_cast<std::size_t>(k)], n[static_cast<std::size_t>(k)]))
      return false;
  }
  if (order != static_cast<std::size_t>(t.size)) return false;
  // The product with component `at` replaced by `m`.
  const auto product = [&](int32_t at, const std::vector<double>* m) {
    std::vector<double> p(1, 1.0);
    std::size_t np = 1;
    for (int32_t k = 0; k < count; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      p = kron(p, np, k == at ? *m : g[uk], n[uk]);
      np *= n[uk];
    }
    return p;
  };
  term = DdfRandomTerm{t.first, t.size, 1.0, product(-1, nullptr)};
  std::vector<double> rest = term.g;
  for (int32_t k = 0; k < count; ++k) {
    const StructureRecord rec = f.record(first + k);
    for (int32_t j = 1; j <= rec.parameter_count(); ++j) {
      const int32_t q = rec.first_parameter() + j - 1;
      const int32_t state = parameter_state(in, q);
      if (state < 0) return false;
      if (state == 0 || static_cast<std::size_t>(q) >= in.parameter_entries.size()) continue;
      const FormedObject& object = in.parameter_entries[static_cast<std::size_t>(q)].first;
      if (object.code == storage_code::kNoDerivative) continue;
      std::vector<double> d;
      if (!read_object(f, first + k, object, std::max(0, j - rec.model_parameter_count()), d)) return false;
      std::vector<double> dg = product(k, &d);
      const double gq = in.gamma[static_cast<std::size_t>(q)];
      for (std::size_t e = 0; e < rest.size(); ++e) rest[e] -= gq * dg[e];
      out.by_parameter[q].pieces.push_back(DdfPiece{position, 1.0, std::move(dg)});
    }
  }
  double big = 0.0, left = 0.0;
  for (std::size_t e = 0; e < rest.size(); ++e) {
    big = std::max(big, std::abs(term.g[e]));
    left = std::max(left, std::abs(rest[e]));
  }
  if (left > 1e-12 * big) out.scale.pieces.push_back(DdfPiece{position, 1.0, std::move(rest)});
  return true;
}

// The parameters of a model with structured terms, in the order of the
// AI matrix; false when a term or a parameter is not covered.
bool explicit_parameters(const IterationModel& m, const DdfPassInputs& in, const std::vector<PassTerm>& terms,
                         DdfDenseInput& d) {
  PassParameters pp;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const auto position = static_cast<int32_t>(t) + 1;
    if (terms[t].code > 10000) {
      DdfRandomTerm term;
      if (!product_term(in, terms[t], position, term, pp)) return false;
      d.terms.push_back(std::move(term));
      continue;
    }
    const int32_t q = terms[t].code;
    const double g = in.gamma[static_cast<std::size_t>(q)];
    if (!(g > 0.0)) return false;
    d.terms.push_back(DdfRandomTerm{terms[t].first, terms[t].size, g, {}});
    const int32_t state = parameter_state(in, q);
    if (state < 0) return false;
    if (state == 1)
      pp.by_parameter[q].pieces.push_back(DdfPiece{position, 1.0, {}});
    else
      pp.scale.pieces.push_back(DdfPiece{position, g, {}});
  }
  // The residual: R = gamma_r R0 in the data part.  In the relative form
  // (gamma_r exactly 1) the profiled scale sigma^2 is the parameter, and
  // V = sigma^2 H(gamma) gives dV/dsigma^2 = H less the parameters' parts
  // on the scale of sigma^2 gamma.  Otherwise gamma_r is a parameter with
  // derivative R0.
  const int32_t rp = m.section(1).variance_parameter;
  const double gr = rp > 0 ? in.gamma[static_cast<std::size_t>(rp)] : 1.0;
  if (!(gr > 0.0)) return false;
  int32_t residual_key = 0;
  if (gr == 1.0) {
    pp.scale.pieces.push_back(DdfPiece{0, 1.0, {}});
    residual_key = rp > 0 ? rp : std::numeric_limits<int32_t>::max();
    pp.by_parameter[residual_key] = std::move(pp.scale);
  } else if (parameter_state(in, rp) == 1) {
    pp.by_parameter[rp].pieces.push_back(DdfPiece{0, 1.0 / gr, {}});
  }
  std::vector<std::pair<int32_t, int32_t>> order;  // (AI position, parameter)
  for (const auto& [q, parameter] : pp.by_parameter) {
    const bool listed = static_cast<std::size_t>(q) < in.live_position.size();
    order.emplace_back(listed ? in.live_position[static_cast<std::size_t>(q)] : q, q);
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
  if (in.generalized || m.traits != 1 || m.section_count() != 1 || m.ndense < 2) return false;
  // The residual's components (a known variance vector and the identity
  // of the weights) must carry no parameters of their own.
  IterationModel copy = m;
  const int32_t st = m.section(1).structure;
  for (int32_t k = st; k >= 1 && k < st + m.components; ++k)
    if (k > copy.structure_count || copy.structures().record(k).parameter_count() > 0) return false;
  std::vector<PassTerm> terms;
  if (!pass_terms(m, terms)) return false;
  const bool structured =
      std::any_of(terms.begin(), terms.end(), [](const PassTerm& t) { return t.code > 10000; });
  DdfDenseInput d;
  d.order = m.neq;
  d.dense = m.ndense;
  d.values = m.nval - in.skipped;
  const int64_t packed = packed_length(m.neq);
  std::vector<double> data(saved.begin(), saved.begin() + packed + 1);
  if (structured) {
    // The explicit parameters keep the data part's own scale.
    if (in.formed == nullptr || !explicit_parameters(m, in, terms, d)) return false;
    d.sigma2 = sigma2;
  } else {
    // The data part is weighted by 1 / the residual parameter's value (1
    // in the ratio form); the derivatives are taken with the residual up
    // to that value and the term ratios relative to it.
    const int32_t rp = m.section(1).variance_parameter;
    const double scale = rp > 0 ? in.gamma[static_cast<std::size_t>(rp)] : 1.0;
    if (!(scale > 0.0)) return false;
    for (double& x : data) x *= scale;
    for (const PassTerm& t : terms) {
      const double g = in.gamma[static_cast<std::size_t>(t.code)];
      if (!(g > 0.0)) return false;
      d.terms.push_back(DdfRandomTerm{t.first, t.size, g / scale, {}});
    }
    d.sigma2 = sigma2 * scale;
  }
  d.data = data;
  out = ddf_dense_derivatives(d);
  return out.status == 0;
}

}  // namespace ostrel
