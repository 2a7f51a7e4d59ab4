// q7vwvg: the term loop of the random-term working variates, the scaled
// identity terms, and the log-determinant and XFA position of a direct
// product before the product routine q7vwvr forms its working variates.
#include <cmath>
#include <cstdlib>

#include "reml/wv_random.h"
#include "reml/wv_random_steps.h"
#include "shared/messages.h"

namespace ostrel {

using wv_random_detail::TermProduct;

namespace {

constexpr int32_t kIdentityCodes = 10000;  // codes above this are products

// Step 2: a scaled identity with variance parameter q over equations
// o + 1 .. o + n.
int32_t scaled_identity(RandomTermVariates& a, int32_t t, int32_t q, int64_t o, int64_t n, int32_t& error) {
  const double g = a.gamma[q];
  if (g == 0.0) return 0;
  if (a.capacity < n + a.count) {
    error = wv_error::kNoRoom;
    return 1;
  }
  for (int64_t j = 0; j < n; ++j) {
    const double s = a.solutions[o + 1 + j];
    if (s == 0.0) continue;
    int64_t no_cursor = 0;
    q7vwvs(a.nodes, a.count, no_cursor, o + 1 + j, a.column_of[q], s / g);
  }
  a.logdet_sum += a.logdet_multipliers[t] * std::log(std::fabs(g));
  return 0;
}

// Step 3: the log-determinant of the product, weighting each structure's
// own by the orders of the others (with a group structure Z, the other
// structures count only Z's levels that are not group equations).
double product_logdet(const FormedStructures& formed, const TermProduct& t) {
  if (t.count == 1) return formed.logdet(t.first);
  int32_t z = 0;
  int64_t groups = 0;
  for (int32_t s = t.first; s < t.first + t.count; ++s) {
    const int32_t fc = formed.record(s).form_class();
    if (fc >= 0) continue;
    const int32_t g = formed.specials.entry(-fc).fifth_word();  // group equations of a G-inverse
    if (g > 0) {
      z = s;
      groups = g;
    }
  }
  double delta = 0.0;
  if (z == 0) {
    for (int32_t s = t.first; s < t.first + t.count; ++s)
      delta += static_cast<double>(t.length / formed.record(s).dimension()) * formed.logdet(s);
    return delta;
  }
  const int64_t nz = formed.record(z).dimension();
  const int64_t reduced = (t.length / nz) * (nz - groups);
  delta = static_cast<double>(t.length / nz) * formed.logdet(z);
  for (int32_t s = t.first; s < t.first + t.count; ++s)
    if (s != z) delta += static_cast<double>(reduced / formed.record(s).dimension()) * formed.logdet(s);
  return delta;
}

bool used_as_xfa(const StructureRecord& r) { return r.form_class() == form_class::kXfa && r.xfa_zero_variances() > 0; }

// The XFA position V of a product under the Lagrangian flag: 0 XFA first,
// m - 1 XFA last, -1 none.  Returns 1 (error 3020) when XFA is second.
int32_t xfa_position(const RandomTermVariates& a, const TermProduct& t, int32_t& v, int32_t& error) {
  v = -1;
  if (!a.lagrangian || t.count <= 1) return 0;
  const FormedStructures& formed = *a.formed;
  if (used_as_xfa(formed.record(t.first))) v = 0;
  else if (used_as_xfa(formed.record(t.first + t.count - 1))) v = t.count - 1;
  else if (used_as_xfa(formed.record(t.first + 1))) {
    q7verror("XFA component MUST be first or last", 3);
    q7verror("in 3 way structure", 3);
    error = wv_error::kXfaPosition;
    return 1;
  }
  return 0;
}

ProductVariates product_call(RandomTermVariates& a, const TermProduct& t, WvTarget& target) {
  ProductVariates p;
  p.formed = a.formed;
  p.target = &target;
  p.length = t.length;
  p.first_structure = t.first;
  p.count = t.count;
  p.input = t.u_of(a);
  p.gamma = a.gamma;
  p.parameter_entries = a.parameter_entries;
  p.column_of = a.column_of;
  p.row = a.row;
  p.e = a.e;
  p.f = a.f;
  return p;
}

// Runs q7vwvr over the term with XFA position v and flag.
int32_t run_product(RandomTermVariates& a, const TermProduct& t, int32_t v, bool flag, int32_t& error) {
  WvTarget target{a.nodes, t.offset, a.count, a.capacity};
  ProductVariates p = product_call(a, t, target);
  p.xfa_position = v;
  p.xfa_flag = flag;
  const int32_t status = q7vwvr(p, error);
  a.count = target.count;
  return status;
}

// Steps 3 to 5 for a direct-product term.
int32_t direct_product(RandomTermVariates& a, int32_t code, int64_t o, int32_t& error) {
  const FormedStructures& formed = *a.formed;
  TermProduct t;
  t.count = code / kIdentityCodes;
  t.first = code % kIdentityCodes;
  t.offset = o;
  t.length = 1;
  for (int32_t s = t.first; s < t.first + t.count; ++s) t.length *= formed.record(s).dimension();
  a.logdet_sum += product_logdet(formed, t);
  if (xfa_position(a, t, t.xfa, error) != 0) return 1;
  if (t.xfa < 0) return run_product(a, t, -1, false, error);
  const bool prepared = !(formed.record(t.other_structure()).form_class() == form_class::kIdentity &&
                          formed.record(t.first + 1).form_class() == form_class::kIdentity);
  if (prepared && wv_random_detail::xfa_prepare(a, t, error) != 0) return 1;
  if (run_product(a, t, t.xfa, prepared, error) != 0) return 1;
  wv_random_detail::q7vwvf(a, t, t.xfa == 0 ? 1 : 2);
  return run_product(a, t, -1, false, error);
}

}  // namespace

int32_t q7vwvg(RandomTermVariates& a, int32_t& error) {
  a.count = a.equations;
  int64_t o = 1;
  for (int32_t t = 1; t <= a.terms; ++t) {
    const int32_t code = a.structure_codes[t];
    const int64_t n = a.levels[t];
    const int32_t sub = a.submodels[t];
    const bool skip = code <= 0 || (sub > 0 && sub != a.current_submodel);
    if (!skip) {
      const int32_t status =
          code <= kIdentityCodes ? scaled_identity(a, t, code, o, n, error) : direct_product(a, code, o, error);
      if (status != 0) return 1;
    }
    o += n;
  }
  return 0;
}

}  // namespace ostrel
