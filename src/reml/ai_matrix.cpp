// The absorption loop of the working-variate rows (q7vwva).
#include "reml/ai_matrix.h"

#include <algorithm>

#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Scales the working row by s while subtracting s b_i b_j from AI(i, j):
// entries j < i are already scaled when row i is reached.  A not-a-number
// entry counts as non-zero.
void update_ai(AiAbsorbArgs& a, double s) {
  std::span<double> w = a.working_row;
  for (int32_t i = 1; i <= a.n; ++i) {
    const double b = w[i];
    if (b == 0.0) continue;
    w[i] = s * b;
    const int64_t row = packed_index(i, 1);
    for (int32_t j = 1; j <= i; ++j) a.ai[row + j - 1] -= w[j] * b;
  }
}

// Forward elimination of the sparse position p into the rows of the
// columns of its factor row (the data column's included).  An entry with
// column 0 below the top cannot occur in a sound store: it is reported on
// the log and left out.
bool eliminate_sparse(AiAbsorbArgs& a, WorkingVariateRows& rows, int32_t p) {
  const RowStore& s = *a.store;
  const int64_t top = s.istart(p);
  const int64_t bottom = s.istart(p - 1);
  if (s.column(top) == 0 || top < bottom + 2) return true;
  const std::span<const double> w = a.working_row;
  for (int64_t k = top; k >= bottom + 2; --k) {
    const int32_t c = s.column(k);
    if (c == 0) {
      fio::write(a.log_channel, "(A,2I7)", "aiwva WVA line 631 calling VWVV ", k, top);
      continue;
    }
    if (!rows.accumulate(c, -s.value(k), w)) return false;
  }
  return true;
}

// Forward elimination of the dense position p into positions 2..p-1.
bool eliminate_dense(AiAbsorbArgs& a, WorkingVariateRows& rows, int32_t p) {
  const RowStore& s = *a.store;
  const std::span<const double> w = a.working_row;
  for (int32_t c = 2; c < p; ++c) {
    const double coefficient = s.dense(p, c);
    if (coefficient == 0.0) continue;
    if (!rows.accumulate(c, -coefficient, w)) return false;
  }
  return true;
}

}  // namespace

void absorb_working_variates(AiAbsorbArgs& args, WorkingVariateRows& rows, int32_t& ierr) {
  const RowStore& s = *args.store;
  const std::span<double> w = args.working_row.subspan(0, static_cast<size_t>(args.n) + 1);
  const bool keep_dense = args.dense_rows.size() > static_cast<size_t>(s.ndense) * args.n;
  if (keep_dense) std::fill(args.dense_rows.begin(), args.dense_rows.end(), 0.0);
  for (int32_t p = s.neq; p >= 2; --p) {
    if ((p & 1023) == 0) check_interrupt();
    if (args.table.term_code(args.table.order(p)) < 0) continue;
    std::fill(w.begin(), w.end(), 0.0);
    if (!rows.take(p, w)) continue;
    if (p <= s.ndense && keep_dense) {
      std::copy(w.begin() + 1, w.end(), args.dense_rows.begin() + static_cast<int64_t>(p - 1) * args.n + 1);
    }
    update_ai(args, args.pivots[p]);
    const bool room = p > s.ndense ? eliminate_sparse(args, rows, p) : eliminate_dense(args, rows, p);
    if (!room) {
      ierr = kAiNoRoom;
      return;
    }
  }
}

}  // namespace ostrel
