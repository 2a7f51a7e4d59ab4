// q7vwvr: the working variates of every parameter of one direct product of
// structures.  For a parameter of structure U the working variate is
// (dG/dtheta) G^-1 s = (I x dG_U/dtheta G_U^-1 x I) s, since the other
// factors cancel: the inverse of U is applied along U's index, then U's
// derivative (or a direct insertion for the unit-matrix derivatives).
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "reml/wv_residual.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

// The layout (outer, order, inner) of structure j (1-based) of the product.
struct Layout {
  int64_t o = 1;
  int32_t d = 1;
  int64_t c = 1;
};

Layout layout_of(const ProductVariates& a, int32_t j) {
  Layout l;
  for (int32_t q = 1; q <= a.count; ++q) {
    const int32_t n = a.formed->record(a.first_structure + q - 1).dimension();
    if (q < j) l.o *= n;
    else if (q == j) l.d = n;
    else l.c *= n;
  }
  return l;
}

bool is_xfa(const StructureRecord& r) { return r.form_class() == form_class::kXfa && r.xfa_zero_variances() > 0; }

// dst := the product of src along structure j's index with its inverse.
int32_t apply_inverse(const ProductVariates& a, int32_t j, int32_t form_class_given, std::span<const double> src,
                      std::span<double> dst, WvRowWork& row, int32_t& error) {
  const int32_t s = a.first_structure + j - 1;
  const Layout l = layout_of(a, j);
  const AlongStructure along{a.formed, s, a.formed->entry(s).second, 0, form_class_given, 1.0};
  return q7vwvp(src, l.c, l.d, l.o, dst, along, row, error);
}

// Step b: e := the inverse applied along the structure's index (or along a
// neighbour's for a two-block structure).  Returns -1 to pass the structure
// over, 1 on failure, else 0.
int32_t inverse_pass(ProductVariates& a, int32_t j, int32_t& error) {
  const FormedStructures& formed = *a.formed;
  const int32_t s = a.first_structure + j - 1;
  const StructureRecord w = formed.record(s);
  const std::span<const double> in = a.input;
  if (w.level_divisor() != 2) {
    if (a.xfa_position == -1 && is_xfa(w)) return -1;
    if (a.xfa_position >= 0 && !(w.form_class() == form_class::kXfa && w.xfa_zero_variances() != 0)) return -1;
    return apply_inverse(a, j, 0, in, a.e, a.row, error);
  }
  const int32_t neighbour = j > 1 ? j - 1 : (a.count > 1 ? j + 1 : 0);
  if (neighbour != 0) {
    const StructureRecord nr = formed.record(a.first_structure + neighbour - 1);
    if (nr.form_class() != form_class::kIdentity && nr.level_divisor() != 2)
      return apply_inverse(a, neighbour, nr.form_class(), in, a.e, a.row, error);
  }
  std::copy_n(in.begin() + 1, a.length, a.e.begin() + 1);
  return 0;
}

// Step c: the factor entries of an XFA structure at either end are cleared.
void clear_factor_entries(ProductVariates& a, const StructureRecord& w) {
  const StructureRecord first = a.formed->record(a.first_structure);
  if (first.form_class() == form_class::kXfa) {
    const int64_t n1 = first.dimension();
    const int64_t block = a.length / n1;
    for (int64_t r = n1 - first.sub_kind(); r < n1; ++r) std::fill_n(a.e.begin() + 1 + r * block, block, 0.0);
  }
  const StructureRecord last = a.formed->record(a.first_structure + a.count - 1);
  if (last.form_class() == form_class::kXfa && w.sub_kind() > 0) {
    const int64_t nm = last.dimension();
    for (int64_t b = 0; b < a.length / nm; ++b)
      for (int64_t r = nm - w.sub_kind(); r < nm; ++r) a.e[b * nm + r + 1] = 0.0;
  }
}

// Step 7: the entries of the traits with a zero specific variance of the
// XFA structure X at the other end become the loadings times the factor
// entries.  Returns 1 (error 2015) when X is not an XFA structure.
int32_t xfa_end_fill(ProductVariates& a, int32_t j, int32_t& error) {
  int32_t x = 0;
  if (j == a.count) x = a.first_structure;
  else if (j == 1) x = a.first_structure + a.count - 1;
  else return 0;
  const StructureRecord xr = a.formed->record(x);
  const int64_t nx = xr.dimension();
  const int64_t k = xr.sub_kind();
  const int64_t p = nx - k;
  const int64_t f = xr.first_parameter();
  const auto gamma = [&](int64_t q) { return a.gamma[q]; };
  const auto loading = [&](int64_t i, int64_t l) { return gamma(f + p + i + l * p); };
  const bool x_first = j == a.count;
  const int64_t blocks = a.length / nx;
  for (int64_t i = 0; i < p; ++i) {
    if (gamma(f + i) != 0.0) continue;
    for (int64_t b = 0; b < blocks; ++b) {
      // X first: element b of block i; X last: element i of block b.
      const auto at = [&](int64_t row) { return x_first ? row * blocks + b + 1 : b * nx + row + 1; };
      double sum = 0.0;
      for (int64_t l = 0; l < k; ++l) sum += loading(i, l) * a.e[at(p + l)];
      a.e[at(i)] = sum;
    }
  }
  if (xr.form_class() != form_class::kXfa) {
    q7verror(" XFA x G WV error in WVR", 3);
    error = wv_error::kXfaNotAtEnd;
    return 1;
  }
  return 0;
}

// The general path: each parameter's derivative applied to e, inserted by
// column.
int32_t general_path(ProductVariates& a, int32_t j, int32_t& error) {
  const int32_t s = a.first_structure + j - 1;
  const StructureRecord w = a.formed->record(s);
  const Layout l = layout_of(a, j);
  WvTarget& t = *a.target;
  for (int64_t p = 1; p <= a.length; ++p)
    if (std::fabs(a.e[p]) < 1e-10) a.e[p] = 0.0;
  for (int32_t i = 1; i <= w.parameter_count(); ++i) {
    const int32_t k = w.first_parameter() + i - 1;
    const AlongStructure along{a.formed, s, a.parameter_entries[k].first, i - w.model_parameter_count(), 0, 0.0};
    if (q7vwvp(a.e, l.c, l.d, l.o, a.f, along, a.row, error) != 0) return 1;
    if (t.capacity < a.length + t.count) {
      error = wv_error::kNoRoom;
      return 1;
    }
    for (int64_t p = 1; p <= a.length; ++p) {
      if (a.f[p] == 0.0) continue;
      int64_t no_cursor = 0;
      q7vwvs(t.nodes, t.count, no_cursor, t.row_offset + p, a.column_of[k], a.f[p]);
    }
    if (t.count >= t.capacity) {
      error = wv_error::kNoRoom;
      return 1;
    }
  }
  return 0;
}

int32_t one_structure(ProductVariates& a, int32_t j, int32_t& error) {
  const int32_t s = a.first_structure + j - 1;
  const StructureRecord w = a.formed->record(s);
  if (w.parameter_count() == 0) return 0;
  const int32_t pass = inverse_pass(a, j, error);
  if (pass != 0) return pass < 0 ? 0 : 1;
  clear_factor_entries(a, w);
  const int32_t fc = w.form_class();
  const bool block = w.level_divisor() == 2;
  const int32_t first_column = a.column_of[std::max(w.first_parameter(), 0)];
  if (fc == form_class::kDiag || fc == form_class::kUs || (fc == form_class::kChol && block)) {
    const Layout l = layout_of(a, j);
    const DirectInsertion ins{
        a.target, first_column, l.c, l.d, l.o, a.e, fc, a.formed->values, a.formed->entry(s).first.position, block};
    return q7vwvu(ins, error);
  }
  if (fc <= 0 && a.count == 1) {
    const DirectInsertion ins{a.target, first_column, 1, 1, a.length, a.e, fc, a.formed->values, 0, block};
    return q7vwvu(ins, error);
  }
  if (a.xfa_flag && fc != form_class::kXfa && xfa_end_fill(a, j, error) != 0) return 1;
  return general_path(a, j, error);
}

// The multivariate residual method: e holds R^-1 s record by record, and
// the trait structure (the one after the section's) takes it as a US.
int32_t multivariate(ProductVariates& a, int32_t& error) {
  MultivariateRows& mv = *a.multivariate;
  const int32_t t = mv.traits;
  const int64_t records = a.length / t;
  std::fill_n(a.e.begin() + 1, a.length, 0.0);
  for (int32_t b = 1; b <= t; ++b) {
    if (q7vxxm(mv, b, a.first_record, records, a.band_record, a.f, error) != 0) return 1;
    for (int64_t r = 0; r < records; ++r)
      for (int32_t l = 1; l <= t; ++l) a.e[r * t + b] += a.f[r * t + l] * a.input[r * t + l];
  }
  const StructureRecord traits = a.formed->record(mv.structure + 1);
  if (traits.first_parameter() == 0) {
    error = wv_error::kMultivariateNoParameters;
    return 1;
  }
  const DirectInsertion ins{
      a.target, a.column_of[traits.first_parameter()], 1, t, records, a.e, form_class::kUs, a.formed->values, 0, false};
  return q7vwvu(ins, error);
}

}  // namespace

int32_t q7vwvr(ProductVariates& a, int32_t& error) {
  if (a.mode >= 1) return multivariate(a, error);
  for (int32_t j = 1; j <= a.count; ++j)
    if (one_structure(a, j, error) != 0) return 1;
  return 0;
}

}  // namespace ostrel
