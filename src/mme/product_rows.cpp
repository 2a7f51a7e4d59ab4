// Rows of direct products of structure objects (q7vxxr) and of the R^-1
// blocks of multivariate residual records (q7vxxm).
#include "mme/data_part.h"
#include "shared/span1.h"

#include <algorithm>

namespace ostrel {

namespace {

// The row reader's pointer vector of component k (after the orders of the
// components before it).
std::span<int32_t> component_pointers(const FormedStructures& formed, const ProductSpec& spec, int32_t k,
                                      std::span<int32_t> pointers) {
  int64_t offset = 0;
  for (int32_t c = 1; c < k; ++c) offset += formed.record(spec.first_structure + c - 1).dimension();
  return pointers.subspan(static_cast<std::size_t>(offset));
}

// Reads the row of component k into the component buffers; returns the
// count, or -1 when the row reader failed.
int32_t component_row(const FormedStructures& formed, const ProductSpec& spec, int32_t k, int64_t& counter,
                      ProductWork& work, int32_t& error) {
  const int32_t s = spec.first_structure + k - 1;
  const int32_t selector = spec.selectors.empty() ? 0 : spec.selectors[k];
  int32_t count = 0;
  if (structure_row(formed, s, spec.objects[k], selector, counter, work.component_values, work.component_columns, count,
                    component_pointers(formed, spec, k, work.pointers), error) != 0)
    return -1;
  return count;
}

}  // namespace

int32_t q7vxxr(const FormedStructures& formed, const ProductSpec& spec, int64_t row, double divisor,
               Span1<const double> weight_roots, int64_t weight_offset, ProductWork& work, ProductRow& out,
               int32_t& error) {
  const int32_t components = spec.count();
  int64_t counter = row;
  out.count = 0;

  // The last component, divided by the scale.
  int32_t c = component_row(formed, spec, components, counter, work, error);
  if (c < 0) return 1;
  for (int32_t k = 1; k <= c; ++k) {
    const int32_t j = work.component_columns[k];
    out.columns[k] = j;
    out.values[k] = work.component_values[j] / divisor;
    work.component_values[j] = 0.0;
  }
  out.count = c;
  int64_t combined = formed.record(spec.first_structure + components - 1).dimension();

  // Each earlier component: the current row becomes its direct product
  // with the component's row, the component varying slower.
  for (int32_t k = components - 1; k >= 1; --k) {
    c = component_row(formed, spec, k, counter, work, error);
    if (c < 0) return 1;
    int32_t n = 0;
    for (int32_t q = 1; q <= c; ++q) {
      const int32_t j = work.component_columns[q];
      const double uj = work.component_values[j];
      for (int32_t p = 1; p <= out.count; ++p) {
        ++n;
        work.scratch_columns[n] = static_cast<int32_t>(combined * (j - 1) + out.columns[p]);
        work.scratch_values[n] = out.values[p] * uj;
      }
    }
    for (int32_t q = 1; q <= c; ++q) work.component_values[work.component_columns[q]] = 0.0;
    std::copy_n(work.scratch_columns.begin() + 1, n, out.columns.begin() + 1);
    std::copy_n(work.scratch_values.begin() + 1, n, out.values.begin() + 1);
    out.count = n;
    combined *= formed.record(spec.first_structure + k - 1).dimension();
  }

  if (!weight_roots.empty()) {
    const double wi = weight_roots[weight_offset + row + 1];
    for (int32_t p = 1; p <= out.count; ++p) out.values[p] *= wi * weight_roots[weight_offset + out.columns[p]];
  }
  return 0;
}

namespace {

// Row m of record q's block from the stored band of G-inverse record e:
// record r (counted from 0) owns 2t values from the entry's first value,
// the diagonal of trait l at offset 2(l - 1), the coupling of traits l and
// l + 1 at offset 2l - 1.
void band_row(const FormedStructures& formed, const SpecialMatrixEntry& e, int32_t t, int32_t m, int64_t r,
              Span1<double> row) {
  const int64_t base = e.real_position() + 2 * t * r;
  auto v = [&](int64_t offset) { return formed.special_reals[base + offset]; };
  row[m] = v(2 * (m - 1));
  if (m > 1) row[m - 1] = v(2 * m - 3);
  if (m < t) row[m + 1] = v(2 * m - 1);
}

}  // namespace

// True when the records' rows come from the stored band of G-inverse
// record 1 (form class -1, kind 3, word 5 equal to the trait count).
bool stored_band(const FormedStructures& formed, int32_t structure, int32_t traits) {
  if (formed.record(structure).form_class() != -1 || formed.specials.count() < 1) return false;
  const SpecialMatrixEntry e = formed.specials.entry(1);
  return e.kind() == 3 && e.fifth_word() == traits;
}

int32_t q7vxxm(const MultivariateRows& mv, int32_t m, int64_t first_record, int64_t record_count, int64_t band_record,
               std::span<double> rows, int32_t& error) {
  const FormedStructures& formed = *mv.formed;
  const int32_t t = mv.traits;
  const bool band = stored_band(formed, mv.structure, t);
  int32_t previous_key = -1;
  for (int64_t q = 1; q <= record_count; ++q) {
    Span1<double> row = rows.subspan(static_cast<std::size_t>((q - 1) * t),
                                     static_cast<std::size_t>(t) + 1);  // row[l] = element (m, l)
    std::fill(row.begin() + 1, row.end(), 0.0);
    const int64_t record = first_record + q;
    if (band) {
      band_row(formed, formed.specials.entry(1), t, m, band_record + q - 1, row);
      continue;
    }
    const int32_t key = mv.record_patterns[record];
    if (key != 0 && key == previous_key && mv.weight_roots.empty()) {
      const std::span<double> before =
          rows.subspan(static_cast<std::size_t>((q - 2) * t), static_cast<std::size_t>(t) + 1);
      std::copy(before.begin() + 1, before.end(), row.begin() + 1);
    } else if (key != 0) {
      int64_t counter = m - 1;
      int32_t count = 0;
      if (structure_row(formed, mv.structure + 1, mv.patterns[key].inverse, 0, counter, row, mv.columns, count,
                        mv.pointers, error) != 0)
        return 1;
    }
    previous_key = key;
    if (!mv.weight_roots.empty() && key != 0) {
      const int64_t first_value = (record - 1) * t;
      const double wm = mv.weight_roots[first_value + m];
      for (int32_t l = 1; l <= t; ++l) row[l] *= wm * mv.weight_roots[first_value + l];
    }
  }
  return 0;
}

}  // namespace ostrel
