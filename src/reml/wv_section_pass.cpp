// q7vwvx: the working-variate cross-products of a block of values of one
// residual section, each value's variates taken from its data-level row
// and weighted through R^-1.
#include <algorithm>
#include <cmath>
#include <vector>

#include "reml/wv_data_pass.h"
#include "reml/wv_data_pass_steps.h"
#include "shared/interrupt.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// The weighting of the section.
enum class Weighting { kScalar, kStored, kProduct, kMultivariate };

struct Weights {
  Weighting kind = Weighting::kScalar;
  double s = 1.0;              // 1/sigma^2, over the weight parameter
  Span1<const double> stored;  // kStored: value i of the section at [i]
};

Weights weights_of(const SectionPass& a) {
  Weights w;
  const StructureRecord rec = a.formed->record(a.structure);
  const int32_t cls = rec.form_class();
  w.s = 1.0 / a.sigma2;
  // The one parameter of an identity or special-matrix head is its
  // variance; the parameters of a correlation structure in first place
  // (ar1(row).ar1(col)) are no weight.
  if (rec.first_parameter() > 0 && cls <= form_class::kIdentity) w.s /= a.gamma[rec.first_parameter()];
  if (a.multivariate != nullptr) {
    w.kind = Weighting::kMultivariate;
  } else if (a.component_count == 1 && cls == form_class::kIdentity) {
    w.kind = Weighting::kScalar;
  } else if (a.component_count == 1 && cls < 0 && -cls <= a.formed->specials.count() &&
             a.formed->specials.entry(-cls).kind() == 8) {
    w.kind = Weighting::kStored;
    const SpecialMatrixEntry e = a.formed->specials.entry(-cls);
    w.stored =
        std::span<const double>(a.formed->special_reals).subspan(static_cast<std::size_t>(e.real_position() - 1));
  } else {
    w.kind = Weighting::kProduct;
  }
  if (w.kind == Weighting::kMultivariate && cls < 0 && -cls <= a.formed->specials.count() &&
      a.formed->specials.entry(-cls).kind() == 8) {
    const SpecialMatrixEntry e = a.formed->specials.entry(-cls);
    w.stored =
        std::span<const double>(a.formed->special_reals).subspan(static_cast<std::size_t>(e.real_position() - 1));
  }
  return w;
}

bool row_empty(const SectionPass& a, int64_t i) { return a.data_rows.column(a.node_offset + i) == 0; }

// The known weight of block value i (1 without weights): R^-1 carries it
// as the equations' data part does, so that Q'R^-1 Q and W'R^-1 Q match
// the absorbed W'R^-1 W.
double known_weight(const SectionPass& a, int64_t i) {
  if (a.weight_roots.empty()) return 1.0;
  const double r = a.weight_roots[a.first_value + i];
  return r * r;
}

// v += w q_j (the data-level row of block value j).
void add_row(const SectionPass& a, int64_t j, double w) {
  const ValueNodes& q = a.data_rows;
  const int64_t head = a.node_offset + j;
  for (int64_t k = head; k > 0; k = q.next(k)) a.v[q.column(k)] += w * q.value(k);
}

// The AI rows of value i's variates, then its design cross-products.
bool finish_value(SectionPass& a, int64_t i, int32_t& status) {
  const ValueNodes& q = a.data_rows;
  for (int64_t k = a.node_offset + i; k > 0; k = q.next(k)) add_triangle_row(a.ai, q.column(k), q.value(k), a.v);
  if (!add_design_products(*a.design, a.design_row(i), a.v, a.n, a.target)) {
    status = wv_pass_error::kNoRoom;
    return false;
  }
  return true;
}

// The scalar and stored-diagonal weightings: v = s d_i q_i.
int32_t diagonal_pass(SectionPass& a, const Weights& w, int32_t& status) {
  for (int64_t i = 1; i <= a.count; ++i) {
    if ((i & 4095) == 0) check_interrupt();
    if (row_empty(a, i)) continue;
    std::fill_n(a.v.begin() + 1, a.n, 0.0);
    const double d = w.stored.empty() ? 1.0 : w.stored[a.section_offset + i];
    add_row(a, i, w.s * d * known_weight(a, i));
    if (!finish_value(a, i, status)) return 1;
  }
  return 0;
}

// Any other structure: v = sum_j w_ij q_j over the R^-1 row of value i.
int32_t product_pass(SectionPass& a, const Weights& w, int32_t& status) {
  std::vector<FormedObject> objects(static_cast<std::size_t>(a.component_count) + 1);
  const Span1 object_of(objects);
  for (int32_t k = 1; k <= a.component_count; ++k) object_of[k] = a.formed->entry(a.structure + k - 1).second;
  const ProductSpec spec{a.structure, objects, {}};
  // The section's product spans the block alone when the caller has cut
  // its leading identity; otherwise the block is the whole section.
  int64_t order = 1;
  for (int32_t k = 1; k <= a.component_count; ++k) order *= a.formed->record(a.structure + k - 1).dimension();
  const int64_t shift = order == a.count ? 0 : a.section_offset;
  ProductRow& r = *a.row;
  const bool table_on = a.table.mode > 3;
  for (int64_t i = 1; i <= a.count; ++i) {
    // A row of a formed correlation matrix can be as long as the section.
    if ((i & 1023) == 0) check_interrupt();
    if (row_empty(a, i)) continue;
    // Row and column m of the product are pass value first_value - shift + m.
    if (q7vxxr(*a.formed, spec, shift + i - 1, 1.0, a.weight_roots, a.first_value - shift, *a.product, r, status) != 0)
      return 1;
    std::fill_n(a.v.begin() + 1, a.n, 0.0);
    double diagonal = 0.0, correlated = 0.0;
    for (int32_t k = 1; k <= r.count; ++k) {
      const int64_t j = r.columns[k] - shift;
      if (j < 1 || j > a.count) continue;
      const double wij = r.values[k];
      if (j == i) diagonal = wij;
      if (table_on && a.table.values[1] != a.missing) correlated += wij * a.table.at(a.node_offset + j, 1);
      if (!row_empty(a, j)) add_row(a, j, w.s * wij);
    }
    if (table_on) {
      a.table.at(a.node_offset + i, 2) = correlated;
      a.table.at(a.node_offset + i, 3) = diagonal / a.sigma2;
      a.table.at(a.node_offset + i, 4) = a.sigma2;
    }
    if (!finish_value(a, i, status)) return 1;
  }
  return 0;
}

// Multivariate sections: the R^-1 rows of each record's block of traits
// (q7vxxm), trait by trait.
int32_t multivariate_pass(SectionPass& a, const Weights& w, int32_t& status) {
  if (a.formed->record(a.structure).form_class() > 0) {
    status = wv_pass_error::kMultivariateSection + a.section;
    return 1;
  }
  const int32_t t = a.multivariate->traits;
  const int64_t records = a.count / t;
  const bool table_on = a.table.mode > 3;
  for (int32_t m = 1; m <= t; ++m) {
    if (q7vxxm(*a.multivariate, m, a.first_record, records, a.band_record, a.block_rows, status) != 0) return 1;
    for (int64_t q = 1; q <= records; ++q) {
      if ((q & 4095) == 0) check_interrupt();
      const int64_t i = (q - 1) * t + m;
      if (row_empty(a, i) || a.design->row(a.design_row(i)).response() == a.missing) continue;
      std::fill_n(a.v.begin() + 1, a.n, 0.0);
      const double scale = w.stored.empty() ? w.s : w.s * w.stored[a.first_record + q];
      double correlated = 0.0;
      for (int32_t l = 1; l <= t; ++l) {
        const double wil = a.block_rows[(q - 1) * t + l];
        if (wil == 0.0) continue;
        const int64_t j = (q - 1) * t + l;
        if (table_on) correlated += wil * a.table.at(a.node_offset + j, 1);
        if (!row_empty(a, j)) add_row(a, j, scale * wil);
      }
      if (table_on) {
        a.table.at(a.node_offset + i, 2) = correlated;
        a.table.at(a.node_offset + i, 3) = a.block_rows[i] / a.sigma2;
        a.table.at(a.node_offset + i, 4) = a.sigma2;
      }
      if (!finish_value(a, i, status)) return 1;
    }
  }
  return 0;
}

}  // namespace

int32_t q7vwvx(SectionPass& a, int32_t& status) {
  const Weights w = weights_of(a);
  switch (w.kind) {
    case Weighting::kScalar:
    case Weighting::kStored: return diagonal_pass(a, w, status);
    case Weighting::kProduct: return product_pass(a, w, status);
    case Weighting::kMultivariate: return multivariate_pass(a, w, status);
  }
  return 0;
}

}  // namespace ostrel
