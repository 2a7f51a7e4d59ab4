// What the US formation steps share: the structure's parameters and the
// layout of the scratch at the bottom of the real work area.
#pragma once
#include <cstdint>
#include <span>

#include "shared/numbers.h"
#include "varstruct/formation_host.h"

namespace ostrel {

struct UsLayout {
  int32_t n = 0;      // order of V
  int32_t first = 0;  // first parameter f
  int64_t count = 0;  // T = n(n + 1)/2

  UsLayout(int32_t order, int32_t first_parameter) : n(order), first(first_parameter), count(packed_length(order)) {}

  // The parameter of packed element k, and of element (i, j).
  int32_t parameter(int64_t k) const { return first + static_cast<int32_t>(k) - 1; }
  int32_t parameter(int32_t i, int32_t j) const { return parameter(packed_index(i, j)); }

  // Scratch: the matrix being inverted at 1 .. T, the inverse kernels' work
  // cells from 3T + 1, and their integer lists (two of n entries) in the
  // integer view of the real words from 5T on.
  int64_t work_offset() const { return 3 * count; }
  int64_t list_word() const { return 5 * count; }
  int64_t scratch_words() const { return 5 * count + n; }

  // The structure's parameter values as a 0-based run (for the listings).
  std::span<const double> values(const FormationHost& h) const {
    return h.args.gamma.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
  }
};

// Integer scratch of 2n entries in the integer view of the real words from
// layout.list_word() on (the integer view's entries 2w - 1 and 2w lie in
// real word w); nullptr, with the error word 6, when that lies beyond the
// free-space mark or the integer view.
inline int32_t* us_integer_scratch(FormationHost& h, const UsLayout& layout) {
  const int64_t first = 2 * layout.list_word() - 1;
  if (!h.scratch_fits(layout.scratch_words())) return nullptr;
  if (first + 2 * layout.n > static_cast<int64_t>(h.args.iwork.size())) {
    h.args.error = formation_error::kWorkspace;
    return nullptr;
  }
  return &h.args.iwork[static_cast<std::size_t>(first)];
}

// Whether some missing-value pattern belongs to structure host.structure.
inline bool us_has_patterns(const FormationHost& h) {
  const ResidualPatternArgs& res = h.args.residual;
  for (int32_t p = 1; p <= res.count; ++p) {
    if (res.patterns[static_cast<std::size_t>(p)].structure_and_count / kPatternStructureFactor == h.structure)
      return true;
  }
  return false;
}

}  // namespace ostrel
