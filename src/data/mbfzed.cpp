// Matching of the stored data records to the rows of a covariable table.
#include <cstdint>

#include "data/getmbf.h"
#include "data/record_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {
// The tolerance is absolute, not relative: a value within 1e-7 of a key on either side counts as
// that key.
constexpr double kTolerance = 1e-7;
constexpr int32_t kReportedUnmatched = 49;  // dense form: the first 49 are shown
}  // namespace

// Binary search for v in keys, which must be in ascending order; rows are numbered from 1. Returns
// the matching row, or 0 with left and right as the rows around v and near as the closer one. With
// keys 1, 2, 4 and v = 2.9 the search moves from row 2 to row 3 and stops with left 2, right 3 and
// near 2, since 2.9 lies below the midpoint 3.
int32_t find_key_row(std::span<const double> keys, double v, int32_t& near, int32_t& left, int32_t& right) {
  const int32_t n = static_cast<int32_t>(keys.size());
  near = 0;
  left = 0;
  right = 0;
  if (n < 1) return 0;
  auto key = [&](int32_t g) { return keys[static_cast<std::size_t>(g - 1)]; };
  int32_t g = n / 2 + 1;
  int32_t h = n / 2;
  while (true) {
    if (v + kTolerance < key(g)) {
      if (g == 1) {  // below the first key
        near = 1;
        right = 1;
        return 0;
      }
      if (h == 0) {  // between key(g-1) and key(g), coming down from key(g)
        left = g - 1;
        right = g;
        near = (v - kTolerance < (key(g - 1) + key(g)) / 2) ? g - 1 : g;
        return 0;
      }
      g -= (h + 1) / 2;
    } else if (v - kTolerance > key(g)) {
      if (g == n) {  // above the last key
        near = n;
        left = n;
        // One past the table: a caller has to check right against the row count before indexing
        // with it.
        right = n + 1;
        return 0;
      }
      if (h == 0) {  // between key(g) and key(g+1), coming up from key(g)
        left = g;
        right = g + 1;
        near = (v + kTolerance > (key(g) + key(g + 1)) / 2) ? g + 1 : g;
        return 0;
      }
      g += (h + 1) / 2;
    } else {
      near = g;
      left = g;
      right = g;
      return g;
    }
    h /= 2;
  }
}

// Fills match from the last record to the first: with 5 records match[0] belongs to record 5 and
// match[4] to record 1. A missing value gives row 0 without counting as unmatched. A failed fetch
// returns 1 at once and leaves the entries set so far in place.
int32_t match_records(const RecordFetch& fetch, std::span<double> record, int32_t field, std::span<int32_t> match,
                      int32_t record_count, std::span<const double> keys, bool sparse, int32_t& unmatched) {
  unmatched = 0;
  const int32_t n = static_cast<int32_t>(keys.size());
  for (int32_t i = 1; i <= record_count; ++i) {
    const int32_t r = record_count + 1 - i;
    if (fetch(record, r) != 0) return 1;
    const double v = record[static_cast<std::size_t>(field - 1)];
    int32_t row = 0;
    if (v != kMissing) {
      int32_t near = 0;
      int32_t left = 0;
      int32_t right = 0;
      row = find_key_row(keys, v, near, left, right);
      if (row == 0) {
        ++unmatched;
        if (sparse) row = near;
        // The dense form goes on counting after its messages stop.
        if (sparse || unmatched <= kReportedUnmatched) {
          // The row the search ended at and the keys around the value.
          const int32_t g = (left >= 1 && left <= n) ? left : right;
          std::vector<double> around{keys[static_cast<std::size_t>(g - 1)]};
          if (left >= 1 && right <= n && left != right) around.push_back(keys[static_cast<std::size_t>(right - 1)]);
          fio::write(channel::kReport, "(' Unmatched MBF data value',G12.5,' in data record',I7/10X,I4,2G12.5)", v, r,
                     g, around);
        }
      }
    }
    match[static_cast<std::size_t>(i - 1)] = row;
  }
  return 0;
}

namespace {
Status match_stored(const RecordStore& records, std::span<double> record, int32_t field, std::span<int32_t> match,
                    int32_t record_count, std::span<const double> keys, bool sparse, int32_t& unmatched) {
  // RecordFetch returns a bare number, so the Status of the fetch is kept here for its text to
  // reach the caller.
  Status fetched;
  const RecordFetch fetch = [&records, &fetched](std::span<double> buffer, int32_t r) {
    fetched = fetch_for_run(records, r, buffer);
    return fetched.ok() ? 0 : 1;
  };
  if (match_records(fetch, record, field, match, record_count, keys, sparse, unmatched) != 0)
    return Status::failure(fetched.text());
  return Status::success();
}
}  // namespace

// Dense form: an unmatched value leaves row 0 in match.
Status mbfzed(const RecordStore& records, std::span<double> record, int32_t field, std::span<int32_t> match,
              int32_t record_count, std::span<const double> keys, int32_t& unmatched) {
  return match_stored(records, record, field, match, record_count, keys, false, unmatched);
}

// Sparse form: an unmatched value takes the row of the nearest key, yet is still counted in
// unmatched.
Status sbfzed(const RecordStore& records, std::span<double> record, int32_t field, std::span<int32_t> match,
              int32_t record_count, std::span<const double> keys, int32_t& unmatched) {
  return match_stored(records, record, field, match, record_count, keys, true, unmatched);
}

}  // namespace ostrel
