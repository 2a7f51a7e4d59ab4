// Linked rows and the sparse symmetric elimination of q7vld7.
#include "varstruct/grm_linked_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <string>

#include "shared/echo.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/stop.h"
#include "varstruct/work_check.h"

namespace ostrel {
namespace {

// Off-diagonal elements below this magnitude are dropped as they are met,
// and a pivot below it (either sign) is singular.
const double kNegligible = sp(1e-7f);

// A linked row out of column order (or without its diagonal): the row is
// listed on the standard output and the run stops.
[[noreturn]] void stop_on_disorder(const LinkedRows& lists, int32_t step, int32_t p, int32_t before_col, int32_t col) {
  fio::write_free(channel::kScreen, step, p, before_col, col);
  for (int32_t node = p; node != 0; node = lists.link(node))
    fio::write_free(channel::kScreen, lists.column(node), lists.link(node), lists.value(node));
  stopnow();
}

// Walks pivot row p: removes its negligible off-diagonal nodes and returns
// its diagonal.
double clean_pivot_row(LinkedRows& lists, int32_t step, int32_t p) {
  int32_t prev = 0;
  int32_t node = p;
  bool found = false;
  double d = 0.0;
  while (node != 0) {
    const int32_t col = lists.column(node);
    if (prev != 0 && col < lists.column(prev)) stop_on_disorder(lists, step, p, lists.column(prev), col);
    if (col == p) {
      found = true;
      d = lists.value(node);
    } else if (std::fabs(lists.value(node)) < kNegligible) {
      if (prev == 0 && lists.link(node) == 0) break;  // no diagonal follows
      node = lists.remove_after(p, prev);
      continue;
    }
    prev = node;
    node = lists.link(node);
  }
  if (!found) stop_on_disorder(lists, step, p, p, 0);
  return d;
}

void report_drop_error(std::span<const int32_t> counts, int32_t p) {
  fio::write_free(channel::kScreen, "Drop Error", p, counts[static_cast<std::size_t>(p)]);
}

// Row j := row j - l row p over the columns of row p (both lists ascend,
// so one merged walk finds or inserts every column); the element of
// column p becomes exactly 0.  With `zero_only` only that element is
// touched, which takes a singular row's column out of row j.
bool update_row(LinkedRows& lists, std::span<const int32_t> counts, int32_t p, int32_t j, double l, bool zero_only) {
  int32_t prev = 0;
  int32_t cur = j;
  for (int32_t q = p; q != 0; q = lists.link(q)) {
    const int32_t i = lists.column(q);
    if (zero_only && i != p) continue;
    while (cur != 0 && lists.column(cur) < i) {
      prev = cur;
      cur = lists.link(cur);
    }
    if (i == p) {
      if (cur != 0 && lists.column(cur) == p) {
        lists.value(cur) = 0.0;
      } else {
        report_drop_error(counts, p);
      }
      continue;
    }
    if (cur != 0 && lists.column(cur) == i) {
      lists.value(cur) = lists.value(cur) - l * lists.value(q);
      continue;
    }
    const int32_t added = lists.insert_after(j, prev, i, -(l * lists.value(q)));
    if (added == 0) return false;
    prev = added;
    cur = lists.link(added);
  }
  return true;
}

// Adds pivot d of row p to the result or counts it singular; the
// diagnostic lines go to unit 19.
bool take_pivot(double d, int32_t step, int32_t p, std::span<const int32_t> counts, int32_t unit,
                SparseLogdet& result) {
  if (d < -kNegligible) {
    result.logdet += std::log(-d);
    if (unit == channel::kLog)
      fio::write_free(unit, "GRM Neg pivot", step, p, counts[static_cast<std::size_t>(p)], p, d);
    return true;
  }
  if (d < kNegligible) {
    ++result.singular;
    if (unit == channel::kLog) fio::write_free(unit, "GRM Singularity:", p, d);
    return false;
  }
  result.logdet += std::log(d);
  return true;
}

}  // namespace

RowExtent stored_row_extent(const StoredRows& rows, int32_t n, int32_t k, const char* routine) {
  const auto at = [](auto span, int64_t i) { return span[static_cast<std::size_t>(i)]; };
  RowExtent row{static_cast<int64_t>(at(rows.before, k)) + 1, 0};
  if (k < n) {
    row.last = at(rows.before, k + 1);
  } else {
    row.last = row.first;
    while (row.last < static_cast<int64_t>(rows.columns.size()) && at(rows.columns, row.last) != n) ++row.last;
  }
  require_cells(routine, "the stored columns", rows.columns.size(), row.last + 1);
  require_cells(routine, "the stored values", rows.values.size(), row.last + 1);
  bool ordered =
      row.first >= 1 && row.first <= row.last && at(rows.columns, row.first) >= 1 && at(rows.columns, row.last) == k;
  for (int64_t e = row.first + 1; ordered && e <= row.last; ++e)
    ordered = at(rows.columns, e) > at(rows.columns, e - 1);
  if (!ordered) {
    echo(" * FATAL * " + std::string(routine) + ": stored row " + std::to_string(k) +
         " is not in ascending column order ending with its diagonal");
    stopnow();
  }
  return row;
}

LinkedRows::LinkedRows(int32_t n, std::span<double> values, std::span<int32_t> nodes)
    : n_(n), values_(values), nodes_(nodes), next_new_(n + 1) {
  const int64_t by_values = values.empty() ? 0 : static_cast<int64_t>(values.size()) - 1;
  const int64_t by_nodes = nodes.empty() ? 0 : (static_cast<int64_t>(nodes.size()) - 1) / 2;
  capacity_ = std::min<int64_t>({by_values, by_nodes, std::numeric_limits<int32_t>::max() - 1});
}

int32_t LinkedRows::take() {
  if (free_head_ != 0) {
    const int32_t node = free_head_;
    free_head_ = link(node);
    return node;
  }
  if (next_new_ > capacity_) return 0;
  return next_new_++;
}

bool LinkedRows::append(int32_t row, int32_t col, double v, std::span<int32_t> tails) {
  int32_t& tail = tails[static_cast<std::size_t>(row)];
  const int32_t node = tail == 0 ? row : take();
  if (node == 0) return false;
  if (tail != 0) link(tail) = node;
  column(node) = col;
  value(node) = v;
  link(node) = 0;
  tail = node;
  return true;
}

int32_t LinkedRows::insert_after(int32_t row, int32_t prev, int32_t col, double v) {
  const int32_t node = take();
  if (node == 0) return 0;
  if (prev != 0) {
    column(node) = col;
    value(node) = v;
    link(node) = link(prev);
    link(prev) = node;
    return node;
  }
  // In front of the first element: the row's first node takes the new
  // element and its old contents move to the new node.
  column(node) = column(row);
  value(node) = value(row);
  link(node) = link(row);
  column(row) = col;
  value(row) = v;
  link(row) = node;
  return row;
}

int32_t LinkedRows::remove_after(int32_t row, int32_t prev) {
  const int32_t gone = prev != 0 ? link(prev) : link(row);
  if (prev != 0) {
    link(prev) = link(gone);
  } else {
    column(row) = column(gone);
    value(row) = value(gone);
    link(row) = link(gone);
  }
  link(gone) = free_head_;
  free_head_ = gone;
  return prev != 0 ? link(prev) : row;
}

bool build_linked_rows(const StoredRows& rows, LinkedRows& lists, std::span<int32_t> counts, std::span<int32_t> tails) {
  const int32_t n = lists.order();
  for (int32_t k = 1; k <= n; ++k) {
    counts[static_cast<std::size_t>(k)] = 1;
    tails[static_cast<std::size_t>(k)] = 0;
  }
  int64_t elements = 0;
  for (int32_t k = 1; k <= n; ++k) elements += stored_row_extent(rows, n, k).count();
  if (2 * elements - n > lists.capacity() || n > lists.capacity()) return false;
  for (int32_t k = 1; k <= n; ++k) {
    const RowExtent row = stored_row_extent(rows, n, k);
    for (int64_t e = row.first; e <= row.last; ++e) {
      const int32_t c = rows.columns[static_cast<std::size_t>(e)];
      const double v = rows.values[static_cast<std::size_t>(e)];
      lists.append(k, c, v, tails);
      if (c == k) continue;
      lists.append(c, k, v, tails);
      ++counts[static_cast<std::size_t>(k)];
      ++counts[static_cast<std::size_t>(c)];
    }
  }
  return true;
}

bool eliminate_linked_rows(LinkedRows& lists, std::span<const int32_t> counts, std::span<const int32_t> order,
                           int32_t unit, SparseLogdet& result) {
  const int32_t n = lists.order();
  for (int32_t step = 1; step <= n; ++step) {
    const int32_t p = order[static_cast<std::size_t>(step)];
    const double d = clean_pivot_row(lists, step, p);
    // A singular row is left out of the elimination: its column is only
    // cleared from the rows that hold it.
    const bool regular = take_pivot(d, step, p, counts, unit, result);
    for (int32_t q = p; q != 0; q = lists.link(q)) {
      const int32_t j = lists.column(q);
      if (j == p) continue;
      const double l = regular ? lists.value(q) / d : 0.0;
      if (!update_row(lists, counts, p, j, l, !regular)) return false;
    }
  }
  return true;
}

}  // namespace ostrel
