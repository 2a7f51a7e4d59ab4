/*
 * Writes a text summary of a job's data records: a column with one constant value gets a short
 * note, a factor its counts per level, a variate a histogram, its moments and its correlations.
 * Summary::set_up lays out the counting cells, count fills them and the pair sums in one pass over
 * the records, and write turns them into text, column by column. The three must run in that order,
 * because each relies on the layout or totals left by the one before. The field statistics passed
 * in the state must already be complete, since bin scales are fixed before the first record is
 * read. Fields, variates and cells are numbered from 1.
 */
#include "data/aiddis.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/column_view.h"
#include "shared/fio/replace_file.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/prhist.h"

namespace ostrel {

namespace {

constexpr int32_t kBins = 75;          // histogram bins of a variate
constexpr int32_t kVariateCells = 76;  // its observation count and the bins
constexpr int32_t kManyLevels = 40;    // from here on a factor shows its frequency table
// Equal to the width of one F10.5 and I6 pair in the correlation lines, so each name stands over
// its own number. Change the formats and this constant together.
constexpr std::size_t kNameSlot = 16;  // characters of a name above a correlation line

// The sums of one pair of variates (a, b), b <= a.
struct PairSums {
  // n counts only the records in which both variates are present, so different pairs may rest on
  // different records. For a pair (a, a) the b sums are the variate's own sums, and the standard
  // deviation is taken from them.
  double n = 0, sum_b = 0, sumsq_b = 0, sum_a = 0, sum_ab = 0, sumsq_a = 0;
  double correlation = 0;
};

struct FieldStats {
  double min = 0, mean = 0, max = 0;
  int64_t zeros = 0;
};

FieldStats stats_of(const smllcm_t& smllcm, int32_t j) {
  FieldStats f;
  // A field number outside the table gives all zeros, so min equals max and such a field would be
  // reported as constant.
  if (j < 1 || j > smllcm_t::kMaxFields) return f;
  const auto& s = smllcm.field_statistics[static_cast<std::size_t>(j)];
  f.min = s[smllcm_t::kMin];
  // The slot is printed as the mean without any division here, so it must already hold a mean when
  // the summary starts.
  f.mean = s[smllcm_t::kSum];
  f.max = s[smllcm_t::kMax];
  f.zeros = smllcm.field_zero_count[static_cast<std::size_t>(j)];
  return f;
}

std::string name_of_column(const facode_t& facode, int32_t c) { return std::string(facode.columns.name(c).trimmed()); }

// The columns the summary describes: data columns with fields and a
// non-negative kind.
bool described(const facode_t& table, int32_t c) {
  return field_count_or_zero(table, c) != 0 && words_or_blank(table, c).kind() >= 0;
}
// Equal size and field count marks a variate, with one value per field. Any other described column
// is treated as a factor, whose size is its number of levels and whose code is read from its first
// field alone.
bool is_variate_column(const facode_t& table, int32_t c) {
  return size_or_zero(table, c) == field_count_or_zero(table, c);
}
int32_t first_field(const facode_t& table, int32_t c) { return words_or_blank(table, c).first_input_field(); }

// The bin scale of a variate: a power-of-two-and-ten multiple that puts the
// range into 37.5 .. 75 bins, left at 1 for a range of (nearly) nothing.
double histogram_scale(double range) {
  // A range of 200 goes to 100 and then 50, giving a scale of 0.25; a range of 1 goes to 10, 20
  // and 40, giving 40. The result multiplies (x - min) to give a bin position.
  double s = 1.0;
  // Finite ranges settle after a modest number of steps; the limit makes the loop end whatever the
  // range is.
  for (int guard = 0; guard < 400; ++guard) {
    const double sr = s * range;
    if (sr > 500) s *= sp(0.1f);
    else if (sr > 75) s *= 0.5;
    else if (sr < 0.0001) break;
    else if (sr < 5) s *= 10;
    else if (sr < 37) s *= 2;
    else break;
  }
  return s;
}

// The cells of every described field, the variate numbers and the pair sums.
class Summary {
 public:
  Summary(const SummaryState& st, int32_t fields)
      : st_(st),
        cell_offset_(static_cast<std::size_t>(fields) + 1, 0),
        variate_number_(static_cast<std::size_t>(fields) + 1, 0),
        scale_(static_cast<std::size_t>(fields) + 1, 1.0),
        factor_size_(static_cast<std::size_t>(fields) + 1, 0),
        fields_(fields) {}

  void set_up();
  Status count(const RecordStore& records);
  int write(int channel);

 private:
  int64_t& cell(int64_t k) { return cells_[static_cast<std::size_t>(k)]; }
  PairSums& pair(int32_t a, int32_t b) { return pairs_[static_cast<std::size_t>(packed_index(a, b))]; }
  void count_record(std::span<const double> record);
  void correlate(int32_t a);
  int write_constant(int channel, int32_t c, const FieldStats& f);
  int write_factor(int channel, int32_t c);
  int write_frequencies(int channel, int64_t v, int32_t levels);
  int write_variate_column(int channel, int32_t c);
  int write_variate_field(int channel, int32_t c, int32_t k);
  int write_correlations_with_earlier(int channel, int32_t c, int32_t a);
  int write_correlations_among(int channel, int32_t c);

  // Held by reference, so the state must outlive the Summary.
  const SummaryState& st_;
  std::vector<int64_t> cell_offset_;        // per field: 0 none, v factor, -v variate
  std::vector<int32_t> variate_number_;     // per field
  std::vector<double> scale_;               // per field: inverse bin width
  std::vector<int32_t> factor_size_;        // per field: levels of a factor field
  std::vector<int64_t> cells_{0};           // cells from 1 on
  std::vector<int32_t> variate_fields_{0};  // field of variate 1, 2, ...
  std::vector<PairSums> pairs_;             // packed lower triangle from 1 on
  std::vector<std::string> slot_name_{""};  // per variate: the name shown above its correlations
  int32_t fields_;
  int32_t variates_ = 0;
  // Set by write_variate_column and not reset, so one Summary object serves for one call of write.
  bool first_single_variate_written_ = false;
};

void Summary::set_up() {
  // Cell numbers start at 1 because the sign of an offset tells a variate from a factor and 0
  // means that the field has no cells.
  int64_t v = 1;
  for (int32_t c = 1; c <= st_.facode.columns.count(); ++c) {
    if (!described(st_.facode, c)) continue;
    const int32_t j = first_field(st_.facode, c);
    if (j < 1 || j > fields_) continue;
    // This ends the whole layout, not just this column. The writers therefore check the offset
    // before they use a column's cells.
    if (cell_offset_[static_cast<std::size_t>(j)] != 0) break;  // later columns only reuse fields
    const int32_t field_count = field_count_or_zero(st_.facode, c);
    if (is_variate_column(st_.facode, c)) {
      for (int32_t k = 0; k < field_count && j + k <= fields_; ++k) {
        const auto f = static_cast<std::size_t>(j + k);
        variate_number_[f] = ++variates_;
        variate_fields_.push_back(j + k);
        std::string slot = name_of_column(st_.facode, c);
        // The name is shortened to leave room for the mark: a 16-character name with element 2
        // keeps 13 characters and then [2].
        if (k > 0) {
          const std::string mark = "[" + std::to_string(k + 1) + "]";
          slot = slot.substr(0, kNameSlot - mark.size()) + mark;
        }
        slot_name_.push_back(slot.substr(0, kNameSlot));
        cell_offset_[f] = -v;
        v += kVariateCells;
        // With zeros in the field the scale comes from max alone, while count_record still
        // measures from min. With min 10, max 60 and some zeros the scale is 1, the value 60 falls
        // in bin 51, and a zero falls in no bin.
        const FieldStats s = stats_of(st_.smllcm, j + k);
        scale_[f] = histogram_scale(s.zeros > 0 ? s.max : s.max - s.min);
      }
    } else {
      cell_offset_[static_cast<std::size_t>(j)] = v;
      const int32_t size = size_or_zero(st_.facode, c);
      // A factor takes size + 1 cells: the first for code zero, then one per level. A negative
      // size still leaves the zero cell.
      factor_size_[static_cast<std::size_t>(j)] = std::max(size, 0);
      v += std::max(size, 0) + 1;
    }
  }
  // v is now one past the last cell given out, so this size covers every offset, with element 0
  // unused.
  cells_.assign(static_cast<std::size_t>(v), 0);
  pairs_.assign(static_cast<std::size_t>(packed_index(variates_, variates_)) + 1, PairSums{});
}

void Summary::count_record(std::span<const double> record) {
  // Each record costs a step for every pair of variates, so the time grows with the square of
  // their number. The inner loop includes b = a, which gathers the variate's own sums.
  for (int32_t a = 1; a <= variates_; ++a) {
    const int32_t fa = variate_fields_[static_cast<std::size_t>(a)];
    const double x = record[static_cast<std::size_t>(fa)];
    if (x == kMissing) continue;
    for (int32_t b = 1; b <= a; ++b) {
      const double y = record[static_cast<std::size_t>(variate_fields_[static_cast<std::size_t>(b)])];
      if (y == kMissing) continue;
      PairSums& p = pair(a, b);
      p.n += 1;
      p.sum_b += y;
      p.sumsq_b += y * y;
      p.sum_a += x;
      p.sum_ab += x * y;
      p.sumsq_a += x * x;
    }
    const int64_t v = -cell_offset_[static_cast<std::size_t>(fa)];
    ++cell(v);
    // The largest values of a range scaled to 75 would fall one past the
    // last bin: they go into bin 75.
    const double t = (x - stats_of(st_.smllcm, fa).min) * scale_[static_cast<std::size_t>(fa)] + sp(1.1f);
    // The bin is the whole part of (x - min) * scale + 1.1: with min 10 and scale 0.5, the value
    // 13 gives 2.6 and goes into bin 2. The extra 0.1 lifts a value just under a bin edge into the
    // upper bin. Values that come out below 1 are counted as observations but enter no bin, and
    // the cap is applied before the cast so that a huge value cannot overflow it.
    if (t >= 1) ++cell(v + static_cast<int64_t>(std::min(t, static_cast<double>(kBins))));
  }
  for (int32_t j = 1; j <= fields_; ++j) {
    const int64_t v = cell_offset_[static_cast<std::size_t>(j)];
    if (v <= 0) continue;
    const double x = record[static_cast<std::size_t>(j)];
    // Written as a negated comparison so that a NaN is skipped along with negative codes.
    if (x == kMissing || !(x >= 0)) continue;
    const int32_t size = factor_size_[static_cast<std::size_t>(j)];
    // The code is cut to a whole number: with 3 levels, 0 goes to the zero cell, 3.9 counts as
    // level 3, and 4 is left out. Such codes beyond the last level are not reported.
    if (x < static_cast<double>(size) + 1) ++cell(v + static_cast<int64_t>(x));
  }
}

Status Summary::count(const RecordStore& records) {
  std::vector<double> record(static_cast<std::size_t>(st_.reord.record_length) + 1, 0.0);
  // Fetched values start at element 1, so record[j] is field j.
  record[0] = 1.0;
  for (int64_t n = 1; n <= st_.record_count; ++n) {
    if (Status fetched = fetch_for_run(records, n, std::span<double>(record).subspan(1)); fetched.failed())
      return fetched;
    count_record(record);
  }
  return Status::success();
}

// ---------------------------------------------------------------------------
// Writing.

int Summary::write_constant(int channel, int32_t c, const FieldStats& f) {
  // Without zeros the mean is the constant itself. With zeros the constant is shown as min, and
  // the mean, which includes the zeros, is given separately.
  if (f.zeros == 0)
    return fio::write(channel, "(/,' ------> ',A,' has constant value',G12.5)", name_of_column(st_.facode, c), f.mean);
  return fio::write(
      channel, "(/,' ------> ',A,' has constant value',G12.5,/,30X,'except for',I7,' zeros giving a mean of',G12.5)",
      name_of_column(st_.facode, c), f.min, f.zeros, f.mean);
}

// A factor of many levels: how many levels have 0, 1, 2 ... records, with
// the level numbers where few levels share a count; when the counts are
// spread widely, only the telling lines and a tally of the rest.
int Summary::write_frequencies(int channel, int64_t v, int32_t levels) {
  int rc = fio::write_line(channel, " Distribution of frequencies of cell counts");
  int64_t largest = 0;
  for (int32_t l = 1; l <= levels; ++l) largest = std::max(largest, cell(v + l));
  // freq[c] is the number of levels that have exactly c records. Its length follows the largest
  // cell count, not the number of levels.
  std::vector<int64_t> freq(static_cast<std::size_t>(largest) + 1, 0);
  for (int32_t l = 1; l <= levels; ++l) ++freq[static_cast<std::size_t>(cell(v + l))];
  // Filled from the top down. Level counts 0, 2, 2 and 5 give larger[5] = 0, larger[2] = 1 and
  // larger[0] = 2.
  std::vector<int64_t> larger(freq.size() + 1, 0);  // counts above c with levels
  for (int64_t c = largest; c >= 1; --c)
    larger[static_cast<std::size_t>(c - 1)] =
        larger[static_cast<std::size_t>(c)] + (freq[static_cast<std::size_t>(c)] > 0);
  int64_t tally[5] = {0, 0, 0, 0, 0};
  int64_t lines_for[4] = {0, 0, 0, 0};
  int64_t biggest_many = 0;
  auto line = [&](int64_t c, int64_t f, bool with_levels) {
    std::vector<int64_t> items{f, c};
    if (with_levels)
      for (int32_t l = 1; l <= levels && items.size() < 6; ++l)
        if (cell(v + l) == c) items.push_back(l);
    return fio::write(channel, "(I8,' level(s) with',I8,' observations',4I5)", items);
  };
  for (int64_t c = 0; c <= largest && rc == 0; ++c) {
    const int64_t f = freq[static_cast<std::size_t>(c)];
    if (f <= 0) continue;
    const int64_t r = larger[static_cast<std::size_t>(c)];
    // At most five distinct counts lie above this one, so the six largest are shown whatever
    // happened before. Level numbers are added when no more than three levels share the count.
    if (r <= 5) {
      rc = line(c, f, f <= 3);
      if (f >= 4) ++tally[4];
    } else if (f >= 4) {
      // Among the smaller counts shared by four or more levels, the first ten get a line; after
      // that only one that equals or beats the largest group so far does.
      if (tally[4] < 10 || f >= biggest_many) rc = line(c, f, false);
      biggest_many = std::max(biggest_many, f);
      ++tally[4];
    } else {
      // Here f is 1, 2 or 3, and each of these gets at most six lines. The tally goes on counting
      // after that, so the closing totals include the lines already shown.
      if (lines_for[f] < 6) {
        rc = line(c, f, true);
        ++lines_for[f];
      }
      ++tally[f];
    }
  }
  for (int m = 1; m <= 3 && rc == 0; ++m)
    if (tally[m] >= 5) rc = fio::write(channel, "(I6,' counts occurred',I6,' times')", tally[m], m);
  if (rc == 0 && tally[4] >= 5) rc = fio::write(channel, "(' Counts greater than 3 occurred',I6,' times')", tally[4]);
  return rc;
}

int Summary::write_factor(int channel, int32_t c) {
  const int32_t j = first_field(st_.facode, c);
  const int64_t v = cell_offset_[static_cast<std::size_t>(j)];
  // A factor field without cells of its own is passed over without an error.
  if (v <= 0) return 0;
  const int32_t levels = factor_size_[static_cast<std::size_t>(j)];
  int rc = fio::write(channel, "(/,' ------> ',A,' has',I8,' levels')", name_of_column(st_.facode, c), levels);
  if (rc == 0 && cell(v) > 0) rc = fio::write(channel, "(I8,' records coded ZERO')", cell(v));
  if (rc != 0 || levels >= kManyLevels) return rc != 0 ? rc : write_frequencies(channel, v, levels);
  // Ten levels to a block: 23 levels give 1 to 10, 11 to 20 and 21 to 23.
  for (int32_t first = 1; first <= levels && rc == 0; first += 10) {
    std::vector<int64_t> numbers, counts;
    for (int32_t l = first; l <= std::min(levels, first + 9); ++l) {
      numbers.push_back(l);
      counts.push_back(cell(v + l));
    }
    rc = fio::write(channel, "(1X,A5,':',10I7)", "Level", numbers);
    if (rc == 0) rc = fio::write(channel, "(1X,A5,':',10I7)", "Count", counts);
  }
  return rc;
}

// The correlations of variate a with every earlier variate; the sums of
// the pair give way to the correlation.
void Summary::correlate(int32_t a) {
  for (int32_t b = 1; b < a; ++b) {
    // Only the correlation is set; n stays, because the tables print it beside the correlation.
    // For b = 1, 2, 3 and a = 2, 4, 6 the mean of b is 2, sbb is 2, sab is 4 and saa is 8, so the
    // result is 4 / sqrt(16) = 1.
    PairSums& p = pair(a, b);
    p.correlation = 0;
    if (p.n <= 1) continue;
    const double mean = p.sum_b / p.n;
    const double sbb = p.sumsq_b - mean * p.sum_b;
    const double sab = p.sum_ab - mean * p.sum_a;
    const double saa = p.sumsq_a - p.sum_a * p.sum_a / p.n;
    // A variate that hardly varies over the shared records keeps correlation 0, which also avoids
    // a division by zero.
    if (sbb > 1e-12 && saa > 1e-12) p.correlation = sab / std::sqrt(sbb * saa);
  }
}

int Summary::write_correlations_with_earlier(int channel, int32_t c, int32_t a) {
  int rc = 0;
  for (int32_t first = 1; first < a && rc == 0; first += 5) {
    std::string heading;
    std::vector<fio::Item> items;
    for (int32_t b = first; b <= std::min(a - 1, first + 4); ++b) {
      std::string slot = slot_name_[static_cast<std::size_t>(b)];
      slot.resize(kNameSlot, ' ');
      heading += slot;
      items.push_back(fio::Item::real(pair(a, b).correlation));
      items.push_back(fio::Item::integer(nint(pair(a, b).n)));
    }
    const std::size_t end = heading.find_last_not_of(' ');
    heading.resize(end == std::string::npos ? 0 : end + 1);
    rc = fio::write(channel, "(/,' Correlations and counts of ',A,' with',/,2X,A)", name_of_column(st_.facode, c),
                    heading);
    if (rc == 0) rc = fio::write(channel, "(5(F10.5,I6))", items);
  }
  return rc;
}

int Summary::write_correlations_among(int channel, int32_t c) {
  const int32_t j = first_field(st_.facode, c);
  const int32_t m = field_count_or_zero(st_.facode, c);
  int rc = fio::write(channel, "(/,' Correlations and counts among columns of ',A)", name_of_column(st_.facode, c));
  for (int32_t i = 2; i <= m && rc == 0; ++i) {
    const int32_t a = variate_number_[static_cast<std::size_t>(j + i - 1)];
    std::vector<fio::Item> items;
    for (int32_t k = 1; k < i; ++k) {
      const int32_t b = variate_number_[static_cast<std::size_t>(j + k - 1)];
      // Pairs are stored with the larger variate number first, so the two are swapped when needed.
      // The correlations must have been set before this, which write_variate_column ensures by
      // writing every field of the column first.
      const PairSums& p = a >= b ? pair(a, b) : pair(b, a);
      items.push_back(fio::Item::real(p.correlation));
      items.push_back(fio::Item::integer(nint(p.n)));
    }
    items.push_back(fio::Item::real(1.0));
    items.push_back(fio::Item::integer(i - 1));
    rc = fio::write(channel, "(5(F10.5,I6))", items);
  }
  return rc;
}

int Summary::write_variate_field(int channel, int32_t c, int32_t k) {
  const int32_t j = first_field(st_.facode, c) + k - 1;
  const int64_t v = -cell_offset_[static_cast<std::size_t>(j)];
  const int32_t a = variate_number_[static_cast<std::size_t>(j)];
  const FieldStats s = stats_of(st_.smllcm, j);
  // Histogram: when every other bin is empty, neighbouring bins are merged
  // so that the shape shows.
  int32_t last = kBins;
  while (last > 1 && cell(v + last) == 0) --last;
  int32_t empty = 0;
  for (int32_t b = 1; b <= last; ++b) empty += cell(v + b) == 0;
  const int64_t observations = cell(v);
  // With fewer than 250 observations at least half of the bins are taken as empty, which makes
  // merging easier to reach. Bin 2 must still be empty for it to happen.
  if (empty < last / 2 && observations < 250) empty = last / 2;
  // If the whole numbers 0 to 30 all occur, the scale is 2 and they fill bins 1, 3, ..., 61. Then
  // last is 61, empty is 30 and group is 60 / 30 = 2, so the gaps vanish and 31 bins remain.
  const int32_t group = (last - 1) / std::max(last - empty - 1, 1);
  std::vector<int64_t> bins;
  if (group >= 2 && cell(v + 2) == 0) {
    for (int32_t first = 1; first <= last; first += group) {
      int64_t sum = 0;
      for (int32_t b = first; b <= std::min(last, first + group - 1); ++b) sum += cell(v + b);
      bins.push_back(sum);
    }
  } else {
    for (int32_t b = 1; b <= last; ++b) bins.push_back(cell(v + b));
  }
  // Called before trailing empty bins are dropped: with no observations bins still holds a single
  // 0 here, and becomes empty only for the list of counts below.
  int rc = prhist(name_of_column(st_.facode, c), bins, channel, s.min, s.max);
  const PairSums& own = pair(a, a);
  double ss = own.n > 0 ? own.sumsq_b - own.sum_b * own.sum_b / own.n : 0.0;
  // The sum of squares turns into a standard deviation with divisor n - 1: the values 1, 2, 3 give
  // 14 - 12 = 2 and then sqrt(2 / 2) = 1. A single observation has a sum of squares of 0, so the
  // test also keeps the divisor from being zero.
  if (ss > sp(1e-12f)) ss = std::sqrt(ss / (own.n - 1));
  while (!bins.empty() && bins.back() == 0) bins.pop_back();
  if (rc == 0)
    rc = fio::write(channel,
                    "(' Minimum ',G12.5,' (ignoring',I5,' zeros)',/,' Mean    ',G12.5,' Standard Deviation',G12.5,/,"
                    "' Maximum ',G12.5,I10,' observations distributed',/,(15I5))",
                    s.min, s.zeros, s.mean, ss, s.max, static_cast<int64_t>(own.n), bins);
  // The tables written later by write_variate_column read these correlations, so this must come
  // before them.
  correlate(a);
  return rc;
}

int Summary::write_variate_column(int channel, int32_t c) {
  const int32_t j = first_field(st_.facode, c);
  const int32_t m = field_count_or_zero(st_.facode, c);
  const bool has_cells = cell_offset_[static_cast<std::size_t>(j)] < 0;
  int rc = 0;
  for (int32_t k = 1; k <= m && rc == 0; ++k) {
    if (k == 1) rc = fio::write(channel, "(/,1X,'------> ',A)", name_of_column(st_.facode, c));
    else rc = fio::write(channel, "(/,1X,'------> ',A,' [',I3,']')", name_of_column(st_.facode, c), k);
    // A column whose first field has no variate cells gets its heading only.
    if (!has_cells) return rc;
    if (rc == 0) rc = write_variate_field(channel, c, k);
  }
  if (rc != 0) return rc;
  if (m > 1) return write_correlations_among(channel, c);
  const int32_t a = variate_number_[static_cast<std::size_t>(j)];
  // The first single-field variate shows no correlations, even when variates of a multi-field
  // column come before it. Later ones are set against all variates with a lower number.
  const bool first_single = !first_single_variate_written_;
  first_single_variate_written_ = true;
  if (!first_single && a > 1) rc = write_correlations_with_earlier(channel, c, a);
  return rc;
}

int Summary::write(int channel) {
  const std::string title(st_.alpha.jobtitle.view().substr(0, 58));
  const std::string stamp(st_.alpha.runstamp.view().substr(0, 20));
  int rc = fio::write(channel, "(1X,A58,1X,A20)", title, stamp);
  for (int32_t c = 1; c <= st_.facode.columns.count() && rc == 0; ++c) {
    if (!described(st_.facode, c)) continue;
    const int32_t j = first_field(st_.facode, c);
    if (j < 1 || j > fields_) continue;
    const FieldStats f = stats_of(st_.smllcm, j);
    // Tested first and on the first field alone, so a column of several fields whose first field
    // is constant gets only this note.
    if (f.min == f.max) rc = write_constant(channel, c, f);
    else if (is_variate_column(st_.facode, c)) rc = write_variate_column(channel, c);
    else rc = write_factor(channel, c);
  }
  return rc;
}

}  // namespace

std::string oss_file_name(std::string_view base_name) {
  std::string name(base_name);
  // The added blanks make the search below succeed for any name. The name ends at the first run of
  // three blanks, so single blanks inside it are kept: "run 1" gives "run 1.oss".
  name += "   ";
  return name.substr(0, name.find("   ")) + ".oss";
}

int32_t aiddis(const SummaryState& st, const RecordStore& records) {
  const int32_t fields = std::max(st.reord.record_length, 0);
  Summary summary(st, fields);
  summary.set_up();
  const std::string name = oss_file_name(st.alpha.outname.view());
  // Counting comes before the file is touched, so a record that cannot be fetched ends the summary
  // without starting to replace an existing one. Both failures give a warning in the report and
  // return 1, and the job line is cleared on every path.
  if (const Status counted = summary.count(records); counted.failed()) {
    // The reason as the run's error text shows it: cut to its length.
    const FixedText<kErrorTextLength> reason(counted.text());
    fio::write_line(channel::kReport,
                    " Warning: the data summary file " + name + " was not written: " + std::string(reason.trimmed()));
    st.alpha.jobline.clear();
    return 1;
  }
  const int rc =
      fio::write_replacing(name, kOssChannel, fio::Form::Formatted, [&] { return summary.write(kOssChannel); });
  st.alpha.jobline.clear();
  if (rc != 0) {
    fio::write_line(channel::kReport, " Warning: the data summary file " + name + " could not be written.");
    return 1;
  }
  return 0;
}

}  // namespace ostrel
