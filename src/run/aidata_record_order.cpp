/*
 * Applies the sorted record map to the design rows and carries per-row values back to data order.
 * The map is read from the workspace as 1-based positions with entry 0 unused, and counts as
 * absent when its row count differs from the one asked for. Readers then fall back to the
 * identity, while the reordering step refuses a map that fails the permutation check. Reordering
 * changes the rows in place and leaves the map as it was, so a second call would permute them
 * again.
 */
#include "run/aidata_record_order.h"

#include <algorithm>

#include "reml/sortwts.h"
#include "varstruct/structure_areas.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The map as it lies in the workspace, or an empty span when the run has
// none for these rows.
std::span<int32_t> stored_map(RunState& run, Workspace& ws, int64_t rows) {
  if (!run.workin.record_map.placed() || rows < 1 || run.workin.design_record_count != rows) return {};
  return run_record_map(ws, run.workin);
}

// Gathers the n reals at `first` + stride .. `first` + n stride into the
// order of a map already checked to be a permutation.
void gather_reals(Workspace& ws, int64_t first, int64_t stride, std::span<const int32_t> map) {
  const int64_t n = static_cast<int64_t>(map.size()) - 1;
  std::vector<double> source(at(n) + 1, 0.0), sorted(at(n) + 1, 0.0);
  for (int64_t k = 1; k <= n; ++k) source[at(k)] = ws.x(first + stride * k);
  if (!sortwts(source, sorted, map, n)) return;
  for (int64_t k = 1; k <= n; ++k) ws.x(first + stride * k) = sorted[at(k)];
}

}  // namespace

std::vector<int64_t> run_record_order(RunState& run, Workspace& ws, int64_t rows) {
  std::vector<int64_t> order(at(std::max<int64_t>(rows, 0)) + 1, 0);
  for (int64_t k = 1; k <= rows; ++k) order[at(k)] = k;
  const std::span<int32_t> map = stored_map(run, ws, rows);
  if (map.size() != order.size()) return order;
  // Widened to 64 bits for the permutation check; a map that fails it is ignored in favour of the
  // identity.
  std::vector<int64_t> stored(order.size(), 0);
  for (std::size_t k = 1; k < map.size(); ++k) stored[k] = map[k];
  return is_record_permutation(stored) ? stored : order;
}

bool records_sorted(RunState& run, Workspace& ws) {
  const std::span<int32_t> map = stored_map(run, ws, run.workin.design_record_count);
  for (std::size_t k = 1; k < map.size(); ++k)
    if (map[k] != static_cast<int32_t>(k)) return true;
  return false;
}

bool is_record_permutation(std::span<const int64_t> map) {
  if (map.empty()) return false;
  const auto n = static_cast<int64_t>(map.size()) - 1;
  std::vector<char> seen(map.size(), 0);
  for (std::size_t k = 1; k < map.size(); ++k) {
    // The range test comes first because the value then indexes seen. With n entries all within
    // 1..n and none repeated, none can be absent.
    if (map[k] < 1 || map[k] > n || seen[at(map[k])] != 0) return false;
    seen[at(map[k])] = 1;
  }
  return true;
}

Status order_design_records(RunState& run, Workspace& ws, DesignRows& design) {
  if (!records_sorted(run, ws)) return Status::success();
  const int64_t n = design.row_count;
  const std::span<int32_t> stored = stored_map(run, ws, n);
  const std::vector<int64_t> map(stored.begin(), stored.end());
  // Checked before the first write, so a failure leaves rows, weights and responses as they were.
  // An empty map, from a differing row count, fails here too.
  if (!is_record_permutation(map)) return Status::failure("Sorted record map does not match the analysis records");
  // Row k is reached through row start k only: moving the starts moves
  // the rows.
  std::vector<int64_t> starts(at(n) + 1, 0);
  for (int64_t k = 1; k <= n; ++k) starts[at(k)] = design.row_start(k);
  // Reads from the copied starts, since earlier passes have overwritten some of the design's own.
  // With map 3, 1, 2 and starts 10, 20, 30 the rows become 30, 10, 20.
  for (int64_t k = 1; k <= n; ++k) design.set_row_start(k, starts[at(map[at(k)])]);
  gather_reals(ws, design.weight_base, design.weight_stride, stored);
  if (run.workin.generalized_area.placed()) gather_reals(ws, run.workin.generalized_area.base(), 1, stored);
  return Status::success();
}

std::vector<double> in_data_order(std::span<const double> by_row, std::span<const int64_t> map) {
  if (by_row.size() != map.size() || !is_record_permutation(map)) return {};
  std::vector<double> out(map.size(), 0.0);
  // Scatters where the reordering gathers, which makes it the inverse: with map 3, 1, 2 the value
  // of row 1 goes to record 3.
  for (std::size_t k = 1; k < map.size(); ++k) out[at(map[k])] = by_row[k];
  return out;
}

}  // namespace ostrel
