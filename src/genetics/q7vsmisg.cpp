// Augmented inverse of a packed relationship matrix.
#include "genetics/q7vsmisg.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/linalg/spd_inverse.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int kLogChannel = 19;

std::size_t at(int64_t i, int64_t j) { return static_cast<std::size_t>(packed_index(i, j) - 1); }

// Step 1: the system of order 2n in place.  The trailing rows lie behind
// A's triangle, so they are written first from A's rows; then the leading
// rows are cleared over A.
void build_system(std::span<double> a, int32_t n, const std::vector<char>& empty) {
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t r = n + i;
    for (int64_t j = 1; j <= n; ++j) a[at(r, j)] = 0.0;
    if (empty[static_cast<std::size_t>(i)]) {
      for (int64_t j = 1; j <= i; ++j) a[at(r, n + j)] = 0.0;
      continue;
    }
    a[at(r, i)] = 1.0;
    for (int64_t j = 1; j <= i; ++j) a[at(r, n + j)] = empty[static_cast<std::size_t>(j)] ? 0.0 : -a[at(i, j)];
  }
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = 1; j <= i; ++j) a[at(i, j)] = 0.0;
    if (empty[static_cast<std::size_t>(i)]) a[at(i, i)] = 1.0;
  }
}

// Row_i -= (a(k,i) / p) row_k over the columns 1..i, for every row i < k.
void eliminate(std::span<double> a, int64_t k, double p) {
  const double* pivot_row = &a[at(k, 1)];
  for (int64_t i = 1; i < k; ++i) {
    const double aki = pivot_row[i - 1];
    if (aki == 0.0) continue;
    const double f = aki / p;
    double* row = &a[at(i, 1)];
    for (int64_t j = 0; j < i; ++j) row[j] -= f * pivot_row[j];
  }
}

struct Absorption {
  std::span<double> a;
  int32_t n;
  std::span<int32_t> labels;
  std::vector<char> empty;  // by position, 1..2n
  double t;
  int channel;

  void exchange(int64_t p, int64_t q) {
    if (p == q) return;
    q7vsmp(a.data(), 0, static_cast<int32_t>(p), static_cast<int32_t>(q), 2 * n);
    std::swap(labels[static_cast<std::size_t>(p - 1)], labels[static_cast<std::size_t>(q - 1)]);
    std::swap(empty[static_cast<std::size_t>(p)], empty[static_cast<std::size_t>(q)]);
  }

  // A later unabsorbed row whose diagonal reaches the tolerance, 0 if none.
  int64_t usable_row(int64_t first, int64_t k) const {
    for (int64_t r = k - 1; r >= first; --r)
      if (!empty[static_cast<std::size_t>(r)] && std::fabs(a[at(r, r)]) >= t) return r;
    return 0;
  }
};

// Step 3: the leading part of order m = n + s, the parked empty rows
// (positions n+1 .. n+parked, zero rows and columns) taken out.
void compact(Absorption& s, int64_t parked, int64_t last) {
  const int64_t n = s.n;
  for (int64_t r = n + parked + 1; r <= last; ++r) {
    const int64_t to = r - parked;
    for (int64_t j = 1; j <= n; ++j) s.a[at(to, j)] = s.a[at(r, j)];
    for (int64_t j = n + parked + 1; j <= r; ++j) s.a[at(to, j - parked)] = s.a[at(r, j)];
    s.labels[static_cast<std::size_t>(to - 1)] = s.labels[static_cast<std::size_t>(r - 1)];
  }
  for (int64_t r = n + 1; r <= last - parked; ++r)
    for (int64_t j = 1; j <= r; ++j)
      if (std::fabs(s.a[at(r, j)]) < s.t) s.a[at(r, j)] = 0.0;
}

void trace_result(std::span<const double> a, int32_t m) {
  if (m >= 20) return;
  for (int32_t i = 1; i <= m; ++i) {
    std::vector<double> row(a.begin() + static_cast<std::ptrdiff_t>(at(i, 1)),
                            a.begin() + static_cast<std::ptrdiff_t>(at(i, i)) + 1);
    const char* f = i <= 10   ? "(20F8.4)"
                    : i <= 12 ? "(20F7.3)"
                    : i <= 15 ? "(20F6.3)"
                    : i <= 18 ? "(20F5.2)"
                              : "(20F4.1)";
    fio::write(kLogChannel, f, row);
  }
}

}  // namespace

SmisgResult q7vsmisg(std::span<double> a, int32_t n, std::span<int32_t> labels, double tolerance, int channel) {
  SmisgResult res;
  res.order = n;
  if (n <= 0) return res;
  Absorption s{a, n, labels, std::vector<char>(2 * static_cast<std::size_t>(n) + 1, 0), tolerance, channel};
  std::vector<char> empty_row(static_cast<std::size_t>(n) + 1, 0);
  bool leading_empties = true;  // every empty row stands before every normal row
  bool normal_seen = false;
  for (int32_t i = 1; i <= n; ++i) {
    const bool e = labels[static_cast<std::size_t>(i - 1)] == 0;
    empty_row[static_cast<std::size_t>(i)] = e;
    s.empty[static_cast<std::size_t>(n + i)] = e;
    if (e) {
      ++res.empty;
      if (normal_seen) leading_empties = false;
    } else {
      normal_seen = true;
    }
    labels[static_cast<std::size_t>(n + i - 1)] = i;
  }
  // A positive-definite matrix without empty rows: blocked sweeps give the
  // same inverse from the same pivots, without building the system.  A
  // pivot within twice the tolerance of it leaves the decision to the
  // absorption below.
  const int64_t length = packed_length(n);
  if (res.empty == 0 && channel != kLogChannel && static_cast<int64_t>(a.size()) >= 2 * length &&
      invert_spd_packed(a, n, 2.0 * tolerance, a.subspan(static_cast<std::size_t>(length)), res.logdet))
    return res;
  build_system(a, n, empty_row);

  // Step 2: absorb from the last row up; empty rows are parked at the
  // front of the trailing block, singular rows stop the absorption.
  int64_t parked = 0;
  int64_t k = 2 * static_cast<int64_t>(n);
  const bool trace = channel == kLogChannel;
  while (k > n + parked) {
    if (s.empty[static_cast<std::size_t>(k)]) {
      s.exchange(k, n + parked + 1);
      ++parked;
      continue;
    }
    double p = a[at(k, k)];
    if (p > -tolerance && p <= tolerance) {
      if (trace) fio::write_free(kLogChannel, "SmiSGSpivot", k, p);
      const int64_t r = s.usable_row(n + parked + 1, k);
      if (r == 0) break;
      if (trace) fio::write_free(kLogChannel, "SmiSG-9", k, r, a[at(r, r)]);
      s.exchange(k, r);
      p = a[at(k, k)];
    }
    if (p > tolerance) {
      ++res.negative;
      if (trace) fio::write_free(kLogChannel, "SmiSGNpivot", k, p);
    }
    res.logdet += std::log(std::fabs(p));
    eliminate(a, k, p);
    --k;
  }
  res.singular = static_cast<int32_t>(k - n - parked);
  compact(s, parked, k);
  res.order = n + res.singular;

  // Step 4: notices.
  if (channel != 0 && (res.singular > 0 || res.negative > 0)) {
    fio::write(channel, "(' Notice: ',I0,' singularities and ',I0,' negative pivots')", res.singular, res.negative);
    fio::write(channel, "(10X,'found while inverting GRM matrix.',' Augmented ''inverse'' of order ',I0)", res.order);
  }
  res.groups_from_empty = res.singular == 0 && res.negative == 0 && res.empty > 0 && leading_empties;
  if (trace) trace_result(a, res.order);
  return res;
}

}  // namespace ostrel
