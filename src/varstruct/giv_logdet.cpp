// Log-determinants of supplied GIV and GRM matrices: the GIV check of a
// packed triangle (q7vvsd) and the dense or sparse log-determinant of
// stored rows (q7vld7).
#include "varstruct/giv_logdet.h"

#include <algorithm>
#include <cmath>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/sorts.h"
#include "varstruct/giv_sparse_check.h"
#include "varstruct/grm_linked_rows.h"
#include "varstruct/work_check.h"

namespace ostrel {
namespace {

constexpr int32_t kWorkspaceExhausted = 6;
constexpr int32_t kWarning = 2;  // q7verror level

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

// Packed factorisation (pivots and unit lower factor) of the triangle at
// base offset b of `a`, scratch after it at offset w; order and list are
// the 2n pivot cells of `ints` from [1].  Returns the negative-pivot
// result of q7vsmi.
int32_t factor_packed(std::span<double> a, int64_t b, int64_t w, std::span<int32_t> ints, int32_t n, double& logdet,
                      int32_t& singular) {
  int32_t mode = kVsmiFactors;
  int32_t order = n;
  int32_t nneg = 0;
  q7vsmi(a.data() + 1, b, w, logdet, ints.data() + 1, ints.data() + 1 + n, mode, order, nneg);
  singular = mode;
  return nneg;
}

// Dense route of q7vld7: the rows expanded into a packed triangle at the
// start of the real work area, factored in place.  False when the
// triangle, its scratch or the pivot vectors do not fit.
bool dense_logdet(int32_t n, const StoredRows& rows, const Ld7Work& work, double& logdet, int32_t& singular) {
  const int64_t t = packed_length(n);
  const int64_t cells = t + 2 * static_cast<int64_t>(n) - 1;
  if (static_cast<int64_t>(work.real.size()) <= cells || static_cast<int64_t>(work.nodes.size()) <= 2 * n) return false;
  std::fill(work.real.begin() + 1, work.real.begin() + 1 + t, 0.0);
  for (int32_t k = 1; k <= n; ++k) {
    const RowExtent row = stored_row_extent(rows, n, k);
    for (int64_t e = row.first; e <= row.last; ++e)
      work.real[cell(packed_index(k, rows.columns[cell(e)]))] = rows.values[cell(e)];
  }
  factor_packed(work.real, 0, t, work.nodes, n, logdet, singular);
  return true;
}

// Sparse route of q7vld7.  False when the nodes run out.
bool sparse_logdet(int32_t n, const StoredRows& rows, const Ld7Work& work, int32_t unit, double& logdet,
                   int32_t& singular) {
  require_cells("q7vld7", "the row counts", work.counts.size(), static_cast<int64_t>(n) + 1);
  require_cells("q7vld7", "the row order", work.order.size(), static_cast<int64_t>(n) + 1);
  LinkedRows lists(n, work.real, work.nodes);
  if (!build_linked_rows(rows, lists, work.counts, work.order)) return false;
  if (unit == channel::kLog) fio::write_free(unit, n, lists.used());
  // Rows in ascending order of their counts, fixed before the elimination.
  sortix(n, work.counts.data() + 1, work.order.data() + 1);
  SparseLogdet result;
  if (!eliminate_linked_rows(lists, work.counts, work.order, unit, result)) return false;
  if (unit == channel::kLog) fio::write_free(unit, "Exit Q7VLD7", lists.used(), result.logdet);
  logdet = result.logdet;
  singular = result.singular;
  return true;
}

}  // namespace

int32_t q7vvsd(const GivCheckArgs& args, double& logdet, int32_t& singular) {
  const int32_t n = args.n;
  logdet = 0.0;
  singular = 0;
  if (args.mode == 7) return sparse_giv_check(args, logdet, singular);
  if (args.mode != 9 || n <= 0) return 0;
  const int64_t t = packed_length(n);
  require_cells("q7vvsd", "the packed matrix", args.packed.size(), t + 1);
  require_cells("q7vvsd", "the real work area", args.work.size(), n + t + 2 * static_cast<int64_t>(n));
  require_cells("q7vvsd", "the integer work area", args.iwork.size(), 2 * static_cast<int64_t>(n) + 1);
  std::copy(args.packed.begin() + 1, args.packed.begin() + 1 + t, args.work.begin() + 1 + n);
  // Any interchange counts too: the factorisation met a pivot it could not use.
  if (factor_packed(args.work, n, n + t, args.iwork, n, logdet, singular) != 0)
    q7verror("GIV matrix not positive definite: Negative pivots ", kWarning);
  return 0;
}

int32_t q7vld7(int32_t n, const StoredRows& rows, const Ld7Work& work, double& logdet, int32_t& singular,
               int32_t unit) {
  logdet = 0.0;
  singular = 0;
  if (n <= 0) return 0;
  require_cells("q7vld7", "the row pointers", rows.before.size(), static_cast<int64_t>(n) + 1);
  const int64_t stored_before_last = rows.before[cell(n)];
  if (static_cast<int64_t>(n) * (n / 3) >= stored_before_last) {
    if (sparse_logdet(n, rows, work, unit, logdet, singular)) return 0;
    logdet = 0.0;
    singular = 0;
    return kWorkspaceExhausted;
  }
  if (!dense_logdet(n, rows, work, logdet, singular)) {
    singular = 0;
    logdet = static_cast<double>(std::log(static_cast<float>(n)));
    q7verror("Not enough workspace to calculate LogDet of GIV matrix", kWarning);
    q7verror("Log Likelihood value will not be correct", kWarning);
  }
  return 0;
}

}  // namespace ostrel
