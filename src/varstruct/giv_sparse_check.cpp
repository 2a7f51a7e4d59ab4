// The sparse GIV check: getkj, addij and the elimination of mode 7 of
// q7vvsd.
#include "varstruct/giv_sparse_check.h"

#include <algorithm>
#include <cmath>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/grm_linked_rows.h"
#include "varstruct/work_check.h"

namespace ostrel {
namespace {

constexpr int32_t kWorkspaceExhausted = 6;
// Pivots, multipliers and applied elements below this magnitude are
// passed over; fill-in up to the second is dropped.
const double kNegligible = sp(1e-7f);
const double kFillDrop = sp(1e-9f);

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

int64_t row_first(const VsdRows& r, int32_t k) { return static_cast<int64_t>(r.before[cell(k)]) + 1; }
int64_t row_last(const VsdRows& r, int32_t k) { return k < r.n ? r.before[cell(k + 1)] : r.last_of_row_n; }

double& node_value(const VsdRows& r, int64_t node) { return r.node_values[cell(node)]; }
int32_t& node_column(const VsdRows& r, int64_t node) { return r.node_links[cell(2 * node - 1)]; }
int32_t& node_next(const VsdRows& r, int64_t node) { return r.node_links[cell(2 * node)]; }

// Moves row j's stored elements into new overflow nodes, in order.  False
// when the store cannot hold them.
bool move_row(const VsdRows& r, int32_t j, vvsdcommon_t& c) {
  const int64_t first = row_first(r, j), last = row_last(r, j);
  if (c.overflow_nodes + (last - first + 1) > r.capacity) return false;
  int32_t prev = 0;
  for (int64_t e = first; e <= last; ++e) {
    const int32_t node = ++c.overflow_nodes;
    node_column(r, node) = r.columns[cell(e)];
    node_value(r, node) = r.values[cell(e)];
    node_next(r, node) = 0;
    if (prev != 0) {
      node_next(r, prev) = node;
    } else {
      r.heads[cell(j)] = node;
    }
    prev = node;
  }
  ++c.rows_moved;
  // Positions remembered in the stored rows no longer apply to this row.
  if (c.getkj_row == j) c.getkj_row = 0;
  if (c.addij_row == j) c.addij_row = 0;
  return true;
}

// addij on a row in the overflow store.
int32_t add_to_overflow_row(const VsdRows& r, int32_t j, int32_t i, double product, double magnitude, vvsdcommon_t& c) {
  int32_t prev = 0;
  int32_t node = r.heads[cell(j)];
  if (c.addij_row == j && c.addij_position > 0 && node_column(r, c.addij_position) <= i) {
    node = static_cast<int32_t>(c.addij_position);
  }
  while (node != 0 && node_column(r, node) < i) {
    prev = node;
    node = node_next(r, node);
  }
  if (node != 0 && node_column(r, node) == i) {
    node_value(r, node) = node_value(r, node) - product;
    c.addij_row = j;
    c.addij_position = node;
    return 0;
  }
  if (!(magnitude > kFillDrop)) return 0;
  if (c.overflow_nodes >= r.capacity) return kWorkspaceExhausted;
  const int32_t added = ++c.overflow_nodes;
  node_column(r, added) = i;
  node_value(r, added) = -product;
  node_next(r, added) = node;
  if (prev != 0) {
    node_next(r, prev) = added;
  } else {
    r.heads[cell(j)] = added;
  }
  c.addij_row = j;
  c.addij_position = added;
  return 0;
}

// Row k (the pivot d) applied to the rows above it: for each (k, j), j < k,
// with multiplier (k, j)/d of 1e-7 or more, every (k, i), i <= j, above
// 1e-7 is taken from (j, i).
int32_t apply_pivot_row(const VsdRows& r, int32_t k, double d, vvsdcommon_t& c) {
  int32_t j = 0;
  for (int32_t start = -1;; start = j + 1) {
    const double akj = getkj(r, k, j, start, c);
    if (j == 0 || j >= k) return 0;
    const double multiplier = akj / d;
    if (std::fabs(multiplier) < kNegligible) continue;
    int32_t i = 0;
    for (int32_t from = -1;; from = i + 1) {
      const double aki = getkj(r, k, i, from, c);
      if (i == 0 || i > j) break;
      if (!(std::fabs(aki) > kNegligible)) continue;
      c.multiplier = multiplier;
      c.value = aki;
      double magnitude = 0.0;
      if (addij(r, j, i, magnitude, c) != 0) return kWorkspaceExhausted;
    }
  }
}

// The views over the work areas (an area too short for the stored rows
// is the fatal stop).
VsdRows rows_view(const GivCheckArgs& args) {
  const int32_t n = args.n;
  VsdRows r;
  r.n = n;
  r.columns = args.rows.columns;
  r.before = args.rows.before;
  for (int32_t k = 1; k <= n; ++k) r.last_of_row_n = stored_row_extent(args.rows, n, k, "q7vvsd").last;
  const int64_t stored = r.last_of_row_n;
  require_cells("q7vvsd", "the real work area", args.work.size(), stored + 1);
  require_cells("q7vvsd", "the integer work area", args.iwork.size(), static_cast<int64_t>(n) + 1);
  r.values = args.work.first(cell(stored + 1));
  r.node_values = args.work.subspan(cell(stored));
  r.heads = args.iwork.first(cell(n + 1));
  r.node_links = args.iwork.subspan(cell(n));
  r.capacity = std::min<int64_t>(static_cast<int64_t>(r.node_values.size()) - 1,
                                 (static_cast<int64_t>(r.node_links.size()) - 1) / 2);
  return r;
}

}  // namespace

double getkj(const VsdRows& r, int32_t k, int32_t& j, int32_t& start, vvsdcommon_t& c) {
  const bool restart = start < 0;
  if (restart) start = 0;
  const bool resume = !restart && c.getkj_row == k;
  if (r.heads[cell(k)] == 0) {
    int64_t e = row_first(r, k);
    const int64_t last = row_last(r, k);
    if (resume && c.getkj_position >= e && c.getkj_position <= last && r.columns[cell(c.getkj_position)] <= start)
      e = c.getkj_position;
    while (e <= last && r.columns[cell(e)] < start) ++e;
    if (e > last) {
      j = 0;
      return 0.0;
    }
    c.getkj_row = k;
    c.getkj_position = e;
    j = r.columns[cell(e)];
    return r.values[cell(e)];
  }
  int32_t node = r.heads[cell(k)];
  if (resume && c.getkj_position > 0 && node_column(r, c.getkj_position) <= start)
    node = static_cast<int32_t>(c.getkj_position);
  while (node != 0 && node_column(r, node) < start) node = node_next(r, node);
  if (node == 0) {
    j = 0;
    return 0.0;
  }
  c.getkj_row = k;
  c.getkj_position = node;
  j = node_column(r, node);
  return node_value(r, node);
}

int32_t addij(const VsdRows& r, int32_t j, int32_t i, double& magnitude, vvsdcommon_t& c) {
  const double product = c.multiplier * c.value;
  magnitude = std::fabs(product);
  if (r.heads[cell(j)] == 0) {
    int64_t e = row_first(r, j);
    const int64_t last = row_last(r, j);
    if (c.addij_row == j && c.addij_position >= e && c.addij_position <= last && r.columns[cell(c.addij_position)] <= i)
      e = c.addij_position;
    while (e <= last && r.columns[cell(e)] < i) ++e;
    if (e <= last && r.columns[cell(e)] == i) {
      r.values[cell(e)] = r.values[cell(e)] - product;
      c.addij_row = j;
      c.addij_position = e;
      return 0;
    }
    if (!move_row(r, j, c)) return kWorkspaceExhausted;
  }
  return add_to_overflow_row(r, j, i, product, magnitude, c);
}

int32_t sparse_giv_check(const GivCheckArgs& args, double& logdet, int32_t& singular) {
  const int32_t n = args.n;
  logdet = 0.0;
  singular = 0;
  if (n <= 0) return 0;
  require_cells("q7vvsd", "the row pointers", args.rows.before.size(), static_cast<int64_t>(n) + 1);
  const VsdRows r = rows_view(args);
  std::copy(args.rows.values.begin() + 1, args.rows.values.begin() + 1 + r.last_of_row_n, r.values.begin() + 1);
  std::fill(r.heads.begin() + 1, r.heads.end(), 0);
  // The cursors and the overflow count of this check.
  vvsdcommon_t c;
  const bool log_lines = args.unit == channel::kLog;
  int32_t negative = 0;
  double sum = 0.0;
  for (int32_t k = n; k >= 1; --k) {
    int32_t j = 0;
    int32_t start = k;
    const double d = getkj(r, k, j, start, c);
    // Row 1 is the last pivot: singular unless above 1e-7 (the others
    // are singular below it).
    if (k > 1 ? std::fabs(d) < kNegligible : !(std::fabs(d) > kNegligible)) {
      ++singular;
      continue;
    }
    sum += std::log(std::fabs(d));
    if (d < 0.0) {
      ++negative;
      if (log_lines && k > 1) fio::write_free(args.unit, " Negative pivot calculating LogDet of GRM matrix row ", k, d);
    }
    if (k > 1 && apply_pivot_row(r, k, d, c) != 0) {
      singular = 0;
      return kWorkspaceExhausted;
    }
  }
  logdet = sum;
  if (log_lines && c.rows_moved > 0)
    fio::write_free(args.unit, "VSD ", c.rows_moved, negative, singular, c.overflow_nodes);
  if (negative > 0) q7verror("GIV matrix not positive definite: Negative pivots ", 2);
  return 0;
}

}  // namespace ostrel
