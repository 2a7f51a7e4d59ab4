/*
 * Reduces the n records of a section to their distinct points and counts how often each occurs.
 * aidpow scans the records in order: one that equals an earlier point raises that point's count,
 * and a new one is moved up to the next free row of the same array. The counts must then all be
 * n/m for the call to succeed. Points is the 1-based view of the coordinates that the scan, the
 * move and the trace share.
 */
#include "varstruct/aidpow.h"

#include <string>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

constexpr std::string_view kHeading = " Error sorting X[,Y] values for Spatial structure";

void write_repeat_message(int32_t n, int32_t m) {
  fio::write_line(channel::kReport, std::string(kHeading));
  fio::write(channel::kReport, "(7X,' Expected to find',I3,' repeats of',I3,' coordinates.')", n / m, m);
}

class Points {
 public:
  Points(std::span<double> c, int32_t len) : c_(c), len_(len) {}
  double& at(int32_t i, int32_t j) const {
    // Coordinate 1 of point 3 in rows of two is word (3 - 1) * 2 + 1 = 5.
    return c_[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(len_) + static_cast<std::size_t>(j)];
  }
  bool equal(int32_t a, int32_t b) const { return at(a, 1) == at(b, 1) && at(a, len_) == at(b, len_); }
  void copy(int32_t from, int32_t to) const {
    for (int32_t j = 1; j <= len_; ++j) at(to, j) = at(from, j);
  }

 private:
  std::span<double> c_;
  int32_t len_;
};

void trace_points(const Points& points, int32_t k, int32_t len, int unit) {
  fio::write_line(unit, "POWER LEVELS SORTED");
  for (int32_t i = 1; i <= k; ++i) {
    std::vector<double> row;
    for (int32_t j = 1; j <= len; ++j) row.push_back(points.at(i, j));
    fio::write(unit, "(8F8.3)", row);
  }
}

}  // namespace

int32_t aidpow(AidpowArgs& a) {
  const int32_t n = a.point_count;
  const int32_t m = a.record.dimension();
  // The highest word used is n * row_length, so 6 points of 2 coordinates need 13 words.
  if (m < 1 || n < 1 || static_cast<std::size_t>(m) >= a.repeat_counts.size() ||
      a.coordinates.size() <= static_cast<std::size_t>(n) * static_cast<std::size_t>(a.row_length)) {
    // The message divides by m, so a dimension below 1 is passed as 1.
    write_repeat_message(n, m < 1 ? 1 : m);
    return 1;
  }
  // Counts of points that the scan never reaches stay 0, so a shortfall
  // of distinct points fails the repeat check below.
  for (int32_t j = 1; j <= m; ++j) a.repeat_counts[static_cast<std::size_t>(j)] = 0;
  const Points points(a.coordinates, a.row_length);
  int32_t k = 1;
  a.repeat_counts[1] = 1;
  for (int32_t p = 2; p <= n; ++p) {
    int32_t found = 0;
    for (int32_t j = 1; j <= k && found == 0; ++j)
      if (points.equal(p, j)) found = j;
    if (found != 0) {
      ++a.repeat_counts[static_cast<std::size_t>(found)];
      continue;
    }
    if (k == m) {
      write_repeat_message(n, m);
      return 1;
    }
    // While no record has repeated, row p already is row k + 1 and needs no copy. With records 1 1
    // 2 2 and m = 2, p = 3 finds k = 1, so row 3 is copied to row 2 and the block check gives 1 *
    // 2 + 1 = 3.
    const bool all_distinct = (k == p - 1);
    ++k;
    a.repeat_counts[static_cast<std::size_t>(k)] = 1;
    if (!all_distinct) {
      points.copy(p, k);
      // Each new point must open a block of n/m consecutive records.
      if (p != (k - 1) * (n / m) + 1) write_repeat_message(n, m);
    }
  }
  // Multiplying instead of dividing also refuses an n that is no multiple of m: no count times 3
  // gives 7.
  for (int32_t j = 1; j <= m; ++j)
    if (static_cast<int64_t>(a.repeat_counts[static_cast<std::size_t>(j)]) * m != n) {
      write_repeat_message(n, m);
      return 1;
    }
  if (a.trace) trace_points(points, k, a.row_length, a.diagnostic_unit);
  if (k != m) {
    fio::write_line(channel::kReport, std::string(kHeading));
    fio::write(channel::kReport, "(7X,'Found',I3,' unique points but expected to find',I3)", k, m);
    fio::write(channel::kReport, "(7X,'in the',I4,' records assigned to this section')", n);
    return 1;
  }
  return 0;
}

}  // namespace ostrel
