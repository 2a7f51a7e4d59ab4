// The saved data part and the derivative matrices of the final iteration.
#include "reml/ddf_pass.h"

#include <cstddef>
#include <vector>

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

// The random terms of a model the dense route covers; false otherwise.
bool random_terms(const IterationModel& m, std::span<const double> gamma, std::vector<DdfRandomTerm>& terms) {
  int32_t first = 2;
  for (int32_t t = 1; t <= m.term_count; ++t) {
    const int32_t size = m.term_sizes[static_cast<std::size_t>(t)];
    const int32_t code = m.term_codes[static_cast<std::size_t>(t)];
    const bool submodel = !m.term_submodels.empty() && m.term_submodels[static_cast<std::size_t>(t)] >= 1 &&
                          m.term_submodels[static_cast<std::size_t>(t)] != m.submodel;
    if (size > 0 && !submodel) {
      if (first + size - 1 <= m.ndense) {
        if (code != 0) return false;  // a random term inside the dense block
      } else {
        if (code < 1 || code > 10000 || first <= m.ndense) return false;
        const double g = gamma[static_cast<std::size_t>(code)];
        if (!(g > 0.0)) return false;
        terms.push_back(DdfRandomTerm{first, size, g});
      }
    } else if (size > 0) {
      return false;
    }
    first += size;
  }
  return first - 1 == m.neq;
}

}  // namespace

bool ddf_pass(std::span<const double> saved, const IterationModel& m, std::span<const double> gamma, double sigma2,
              bool weighted, DdfDerivatives& out) {
  out = DdfDerivatives{};
  out.status = 2;
  if (weighted || m.traits != 1 || m.components != 1 || m.section_count() != 1 || m.ndense < 2) return false;
  IterationModel copy = m;
  const int32_t st = m.section(1).structure;
  if (st >= 1 && st <= copy.structure_count && copy.structures().record(st).parameter_count() > 0) return false;
  DdfDenseInput in;
  if (!random_terms(m, gamma, in.terms)) return false;
  // The data part is weighted by 1 / the residual parameter's value (1 in
  // the ratio form); the derivatives are taken with unit weights and the
  // term ratios relative to that value.
  const int32_t rp = m.section(1).variance_parameter;
  const double scale = rp > 0 ? gamma[static_cast<std::size_t>(rp)] : 1.0;
  if (!(scale > 0.0)) return false;
  const int64_t packed = packed_length(m.neq);
  std::vector<double> data(static_cast<std::size_t>(packed) + 1, 0.0);
  for (int64_t k = 1; k <= packed; ++k) data[static_cast<std::size_t>(k)] = saved[static_cast<std::size_t>(k)] * scale;
  for (DdfRandomTerm& t : in.terms) t.gamma /= scale;
  in.data = data;
  in.order = m.neq;
  in.dense = m.ndense;
  in.values = m.nval;
  in.sigma2 = sigma2 * scale;
  out = ddf_dense_derivatives(in);
  return out.status == 0;
}

}  // namespace ostrel
