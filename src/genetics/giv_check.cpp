// The check of a packed symmetric matrix read for a relationship structure.
#include "genetics/giv_check.h"

#include <cmath>

#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Turns the 1-based packed position into a 0-based index; the triangle is stored row by row, so
// (1,1), (2,1), (2,2) fall at 0, 1, 2, and i must not be less than j.
std::size_t at(int64_t i, int64_t j) { return static_cast<std::size_t>(packed_index(i, j) - 1); }

constexpr int64_t kListedNotices = 99;

// A zero diagonal of a relationship matrix: the first non-zero element of
// its row or column, 0 when the row is zero throughout.
int64_t nonzero_column(std::span<const double> a, int64_t n, int64_t i) {
  // Only the lower triangle is stored, so the row is followed left of its diagonal and then down
  // column i below it.
  for (int64_t j = 1; j < i; ++j)
    if (a[at(i, j)] != 0.0) return j;
  for (int64_t k = i + 1; k <= n; ++k)
    if (a[at(k, i)] != 0.0) return k;
  return 0;
}

// Gathers zero diagonals so that a block of them gives one notice; rows count from 1, which leaves
// first = 0 free to mean that no run is open.
struct ZeroRun {
  int64_t first = 0, last = 0;
  void flush(int channel) {
    if (first == 0) return;
    if (first == last) fio::write(channel, "(' Notice: Zero pivot in row  ',I0)", first);
    else fio::write(channel, "(' Notice: Zero pivot in rows ',I0,' : ',I0)", first, last);
    first = last = 0;
  }
  void add(int64_t i) {
    if (first == 0) first = i;
    last = i;
  }
};

}  // namespace

MatrixCheck matdis(std::span<double> a, int64_t n, bool inverse, int channel) {
  MatrixCheck c;
  const std::string label = inverse ? " inverse" : " matrix ";
  double off_sum = 0.0, diag_sum = 0.0;
  int64_t zeros = 0, diag_count = 0;
  bool examined = false;
  ZeroRun run;
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = 1; j < i; ++j) {
      off_sum += a[at(i, j)];
      if (a[at(i, j)] == 0.0) ++zeros;
    }
    // A reference, because an empty row has its diagonal overwritten in the caller's matrix below.
    double& d = a[at(i, i)];
    if (d > 0.0) {
      run.flush(channel);
      // Row i is compared with earlier rows only, so each pair is tested once. Equality counts as
      // overlarge: diagonals 1 and 4 with covariance 2 give 4 > 4, which is false, and a notice
      // follows.
      for (int64_t j = 1; j < i; ++j) {
        const double dj = a[at(j, j)], v = a[at(i, j)];
        if (dj <= 0.0 || d * dj > v * v) continue;
        ++c.notices;
        if (!examined) fio::write_line(channel, " Notice: Examining G" + label);
        examined = true;
        if (c.notices <= kListedNotices)
          fio::write(channel, "(' Notice: Overlarge covariance X[',I0,',',I0,']=',G11.4,'> SQRT(',G11.4,'*',G11.4,')')",
                     j, i, v, dj, d);
      }
    } else if (d != kMissing) {
      ++c.notices;
      if (d < 0.0) {
        run.flush(channel);
        fio::write(channel, "(' Notice: Negative pivot in row ',I0,1X,G13.5)", i, d);
      } else {
        ++c.zero_pivots;
        // For an inverse the search is skipped; the 1 is a filler that neither branch below uses.
        const int64_t k = inverse ? 1 : nonzero_column(a, n, i);
        if (!inverse && k != 0) {
          fio::write(channel, "(' Notice: Zero pivot in row ',I0,' but Nonzero element in column ',I0)", i, k);
        } else if (!inverse) {
          ++c.zero_rows;
          d = kMissing;
        }
        run.add(i);
      }
    }
    // Negative diagonals do enter the summary; zero and missing ones, including those just set, do
    // not.
    if (d != 0.0 && d != kMissing) {
      c.min_diag = std::min(c.min_diag, d);
      c.max_diag = std::max(c.max_diag, d);
      diag_sum += d;
      ++diag_count;
    }
  }
  // Writes a run that extends to the last row, which no later row would flush.
  run.flush(channel);
  if (c.notices > 100) fio::write_free(channel, " Warning: ", c.notices, " overlarge covariances detected");
  if (inverse && c.zero_pivots < c.notices) {
    fio::write_line(channel, " Notice: If the number of negative pivots in the inverse is large");
    fio::write_line(channel, "         try !PRECISION to increase the singularities detected.");
  }
  // With no usable diagonal the sum is 0 and stands as the mean, avoiding 0 / 0.
  c.mean_diag = diag_count > 1 ? diag_sum / static_cast<double>(diag_count) : diag_sum;
  if (n > 1) {
    const double pairs = static_cast<double>(n) * static_cast<double>(n - 1);
    // The divisor n(n - 1) is twice the number of covariances, hence the factor 2.
    c.average_covariance = 2.0 * off_sum / pairs;
    // Tenths of a percent, formed in single precision.
    const float tenths = 2000.0f * static_cast<float>(zeros) / static_cast<float>(pairs);
    // One zero among the three covariances of order 3 gives 2000 / 6 = 333.3 tenths, so 33.3
    // percent.
    c.zero_share = static_cast<double>(tenths) / 10.0;
  }
  return c;
}

void report_diagonal(const MatrixCheck& c, bool inverse, const std::string& name, int channel) {
  // When no diagonal was counted, the minimum is still 1e10 and the maximum 0, so nothing is
  // written.
  if (!(c.min_diag < (inverse ? 0.2 : 0.99) * c.max_diag)) return;
  const std::string head =
      inverse ? " Min Mean Max of diag(inverse(" + name + ")) is" : " Min Mean Max of diag(" + name + ") is";
  fio::write(channel, "(A,3G14.6)", head, c.min_diag, c.mean_diag, c.max_diag);
  fio::write(channel, "(10X,'Average Covariance:',G14.6,';',F5.1,'% of covariances are zero.')", c.average_covariance,
             c.zero_share);
}

}  // namespace ostrel
