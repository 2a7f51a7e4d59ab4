// The derivative matrices of a Kenward-Roger reference design, formed by
// the dense derivative routine at the reference variance parameters.
#pragma once
#include "reml/ddf_derivatives.h"
#include "support/kr_designs.h"

namespace ostrel::testing_support {

inline DdfDerivatives kr_derivatives(const KrReference& ref, std::vector<double>& data) {
  const KrDesign d = ref.design();
  data = d.data_part();
  DdfDenseInput in;
  in.data = data;
  in.order = static_cast<int32_t>(d.rows.front().size());
  in.dense = 1 + d.fixed;
  const double s2 = ref.components.back();
  int32_t first = in.dense + 1;
  for (std::size_t t = 0; t < d.random_sizes.size(); ++t) {
    in.terms.push_back(DdfRandomTerm{first, d.random_sizes[t], ref.components[t] / s2, {}});
    first += d.random_sizes[t];
  }
  in.values = static_cast<int64_t>(d.rows.size());
  in.sigma2 = s2;
  return ddf_dense_derivatives(in);
}

}  // namespace ostrel::testing_support
