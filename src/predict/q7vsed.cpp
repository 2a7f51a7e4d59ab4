/*
 * Prints the optional listings that follow a table of predictions and gathers the standard errors
 * of difference (SEDs) between its cells. The statement's code selects the listings, but the SED
 * pass is run for each call because its summaries are also the return value. Passes walk the cells
 * in ascending order and compare each with the earlier ones kept in the shared index list, which
 * gives lower-triangle access to the variances. They reuse one real work area and one integer
 * list, each refilling what it reads, so nothing carries over between passes except the summaries.
 */
#include "predict/q7vsed.h"

#include <cmath>
#include <string>
#include <vector>

#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "shared/q7vtme.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace {

constexpr int32_t kLogChannel = 19;
constexpr int32_t kTimedInversion = 996;  // estimable rows from which the inversion is timed

// View of one statement's cells, numbered locally from 1 with the inner factor changing fastest.
// With r = 3, cell 5 has inner level 2 and outer level 2. The work area holds n variances first,
// then up to n values for the current row.
struct Table {
  const SedArgs& a;
  int64_t n;

  int64_t g(int64_t k) const { return a.e + k; }
  bool estimable(int64_t k) const { return a.results.pcode.group(g(k)) > 0; }
  bool omitted(int64_t k) const { return a.omit && !estimable(k); }
  double pv(int64_t k) const { return a.results.value(g(k)); }
  // V of local rows k and j, j <= k.
  double v(int64_t k, int64_t j) const { return a.results.v(g(k), g(j)); }
  int32_t inner(int64_t k) const { return static_cast<int32_t>((k - 1) % a.r) + 1; }
  int32_t outer(int64_t k) const { return static_cast<int32_t>((k - 1) / a.r) + 1; }
  // An even, non-negative decimals setting selects the wider format with more digits; odd or
  // negative settings give the shorter one.
  const char* listing_format() const { return a.decimals >= 0 && a.decimals % 2 == 0 ? "(5G18.9)" : "(5G15.6)"; }
  double& diag(int64_t k) const { return a.work[static_cast<std::size_t>(k - 1)]; }
  double& pair(int64_t j) const { return a.work[static_cast<std::size_t>(n + j - 1)]; }
};

void write_values(const Table& t, double first, std::span<const double> rest) {
  std::vector<double> values{first};
  values.insert(values.end(), rest.begin(), rest.end());
  fio::write(t.a.channel, t.listing_format(), values);
}

void variance_listing(const Table& t) {
  fio::write_line(t.a.channel, "");
  fio::write_line(t.a.channel, " Predicted values with Var(PV)");
  int64_t taken = 0, omitted = 0;
  std::vector<double> row;
  for (int64_t k = 1; k <= t.n; ++k) {
    if (t.omitted(k)) {
      ++omitted;
      continue;
    }
    // The cell is listed before its row is formed, so the row ends with the cell's own variance.
    t.a.list[static_cast<std::size_t>(taken++)] = static_cast<int32_t>(k);
    row.clear();
    for (int64_t i = 0; i < taken; ++i) row.push_back(t.v(k, t.a.list[static_cast<std::size_t>(i)]));
    write_values(t, t.pv(k), row);
  }
  if (omitted > 0) fio::write(t.a.channel, "(' Warning: ',I4,' nonestimable predictions omitted')", omitted);
}

void add_pair(SedSummarySet& set, double value) {
  set.minimum = std::min(set.minimum, value);
  set.maximum = std::max(set.maximum, value);
  set.sum += value;
  set.count += 1.0;
}

// The SEDs of every pair, listed on request and gathered into the summaries.
void sed_pass(const Table& t, SedSummary& summary) {
  const bool listing = t.a.sed_code % 4 >= 2;
  if (listing) {
    fio::write_line(t.a.channel, "");
    fio::write_line(t.a.channel, " Predicted values with SED(PV)");
  }
  int64_t taken = 0;
  for (int64_t k = 1; k <= t.n; ++k) {
    if (t.omitted(k)) {
      t.diag(k) = 0.0;
      continue;
    }
    t.diag(k) = t.v(k, k);
    for (int64_t i = 0; i < taken; ++i) {
      const int64_t j = t.a.list[static_cast<std::size_t>(i)];
      // Variances 5 and 6 with covariance 1 give sqrt(5 + 6 - 2) = 3. The absolute value keeps
      // rounding from putting a negative number under the root, and an earlier cell without
      // positive variance gives 0.
      t.pair(i + 1) = t.diag(j) > 0.0 ? std::sqrt(std::fabs(t.diag(k) + t.diag(j) - 2.0 * t.v(k, j))) : 0.0;
    }
    if (listing) write_values(t, t.pv(k), std::span<const double>(&t.pair(1), static_cast<std::size_t>(taken)));
    for (int64_t i = 0; i < taken; ++i) {
      const int64_t j = t.a.list[static_cast<std::size_t>(i)];
      const double sed = t.pair(i + 1);
      // A zero SED is still printed in the listing but kept out of the summaries, where it would
      // drag down the minimum and mean.
      if (sed == 0.0 || !t.estimable(j)) continue;
      // Set 0 takes pairs sharing the inner level, and all pairs when there is one outer level;
      // set 1 takes pairs sharing the outer level; set 2 takes pairs differing in both.
      if (t.a.s == 1 || t.inner(k) == t.inner(j)) {
        add_pair(summary[0], sed);
      } else if (t.outer(k) == t.outer(j)) {
        add_pair(summary[1], sed);
      } else {
        add_pair(summary[2], sed);
      }
    }
    t.a.list[static_cast<std::size_t>(taken++)] = static_cast<int32_t>(k);
  }
}

// The 14-character lead plus at most 13 characters of the name fill 27 columns, so the colons line
// up with the fixed label for different levels.
std::string set_label(std::string_view prefix_name) {
  std::string label =
      "same level of " + std::string(prefix_name.substr(0, std::min<std::size_t>(13, prefix_name.size())));
  label.resize(27, ' ');
  return label + ":";
}

// Each non-empty set's sum is replaced by its mean, and the caller receives it in that form. A
// second call would divide again.
void summary_lines(const Table& t, SedSummary& summary) {
  // With one inner level the SED pass has put each pair into set 0, so a single line with the
  // chosen separator is enough.
  if (t.a.r == 1) {
    SedSummarySet& set = summary[0];
    if (set.count <= 0.0) return;
    set.sum /= set.count;
    const std::string sep(1, t.a.separator);
    fio::write(t.a.channel, "(A,F11.4,A,F11.4,A,F11.4,A)", " SED: Standard Error of Difference: Min" + sep, set.minimum,
               sep + "   Mean" + sep, set.sum, sep + "   Max" + sep, set.maximum, sep);
    return;
  }
  auto line = [&](SedSummarySet& set, const std::string& label) {
    if (set.count <= 0.0) return;
    set.sum /= set.count;
    fio::write(t.a.channel, "(' SED: for ',A,' Min',F11.4,'   Mean',F11.4,'   Max',F11.4)", label, set.minimum, set.sum,
               set.maximum);
  };
  line(summary[1], set_label(t.a.outer_name));
  line(summary[0], set_label(t.a.inner_name));
  line(summary[2], "different levels of factors:");
}

void t_statistics(const Table& t) {
  fio::write_line(t.a.channel, "");
  fio::write_line(t.a.channel, " Predicted values with t statistics");
  bool wide = false;
  int64_t taken = 0;
  std::vector<double> values;
  for (int64_t k = 1; k <= t.n; ++k) {
    if (t.omitted(k)) {
      t.diag(k) = 0.0;
      continue;
    }
    t.diag(k) = t.v(k, k);
    values.clear();
    for (int64_t i = 0; i < taken; ++i) {
      const int64_t j = t.a.list[static_cast<std::size_t>(i)];
      double tv = 0.0;
      if (t.diag(j) > 0.0) {
        const double d = std::fabs(t.diag(k) + t.diag(j) - 2.0 * t.v(k, j));
        // A difference variance of 1e-10 or less is printed in place of the ratio, which shows as
        // practically zero and avoids dividing by a vanishing root.
        tv = d > 1e-10 ? (t.pv(k) - t.pv(j)) / std::sqrt(d) : d;
      }
      // The flag is not reset, so once a value passes 99.99 in size this row and the later ones
      // use the exponent format.
      if (std::fabs(tv) > 99.99) wide = true;
      values.push_back(tv);
    }
    fio::write(t.a.channel, wide ? "(F12.4,10E12.4/(12X,10E12.4))" : "(F12.4,10F7.2/(12X,10F7.2))", t.pv(k), values);
    t.a.list[static_cast<std::size_t>(taken++)] = static_cast<int32_t>(k);
  }
}

// Inverts the variance matrix of the estimable cells alone, whatever the omit setting. A weight is
// the scale times a diagonal element of the inverse: one cell with variance 0.5 and scale 2 gives
// 2 x 2 = 4, and dividing by the scale returns 1 / 0.5 = 2.
void two_stage_weights(const Table& t) {
  const SedArgs& a = t.a;
  fio::write_line(a.channel, "");
  if (a.scale == 1.0) {
    fio::write_line(a.channel, " Predicted values with Second Stage Weights");
  } else {
    fio::write_line(a.channel, " Predicted values with Effective Replication (ER)");
    fio::write(a.channel, "(' Divide ER by variance (',G14.7,') to get weights.')", a.scale);
  }
  xmlr("Variance", a.scale);
  std::vector<int64_t> rows;
  for (int64_t k = 1; k <= t.n; ++k) {
    if (t.estimable(k)) rows.push_back(k);
  }
  const int32_t m = static_cast<int32_t>(rows.size());
  const int64_t packed = static_cast<int64_t>(m) * (m + 1) / 2;
  for (int32_t i = 1; i <= m; ++i) {
    // The packed triangle starts at the front of the work area and overwrites the diagonals and
    // row values of the earlier passes.
    for (int32_t j = 1; j <= i; ++j)
      a.work[static_cast<std::size_t>(packed_index(i, j) - 1)] = t.v(rows[i - 1], rows[j - 1]);
  }
  const bool timed = a.message_channel == kLogChannel && m >= kTimedInversion;
  if (timed) {
    q7vtme(a.message_channel, "Invert Var(PV)");
    fio::write_free(a.message_channel, m, packed);
  }
  double logdet = 0.0;
  int32_t singular = 0, negative = 0;
  q7vsmige(a.work.data(), 0, packed, logdet, a.list.data(), singular, m, negative);
  if (timed) {
    q7vtme(a.message_channel, "Inverted Var(PV)");
    fio::write_free(a.message_channel, singular, logdet);
  }
  // Any singular or negative pivot count ends the listing with a notice, before a weight is
  // written.
  if (singular > 0 || negative > 0) {
    fio::write(a.channel, "(' Notice: !QUILLET predict option failed',3I5)", negative, singular, m);
    return;
  }
  const std::string sep(1, a.separator);
  for (int32_t i = 1; i <= m; ++i) {
    const int64_t k = rows[i - 1];
    const double weight = a.scale * a.work[static_cast<std::size_t>(packed_index(i, i) - 1)];
    fio::write(a.channel, "(A,I5,A,G14.6,A,G14.6)", " Quillet:" + sep, k, sep, t.pv(k), sep, weight);
    xmla("TwoStageWeight", "reopen");
    xmli("Cell", static_cast<int32_t>(t.g(k)));
    xmlr("PredValue", t.pv(k));
    xmlr("Weight", weight);
  }
}

}  // namespace

// Room for the packed triangle plus two vectors of n: 4 cells give 10 + 8 = 18 words. It covers
// both the 2n words of the pairwise passes and the inversion.
int64_t q7vsed_work_size(int64_t n) { return n * (n + 1) / 2 + 2 * n; }

SedSummary q7vsed(const SedArgs& a) {
  const Table t{a, static_cast<int64_t>(a.r) * a.s};
  SedSummary summary{};
  // The code is read by remainders, so requests combine: 1 lists variances, 2 lists SEDs and 3
  // lists both.
  if (a.sed_code % 2 == 1) variance_listing(t);
  sed_pass(t, summary);
  summary_lines(t, summary);
  if (a.sed_code >= kSedTStatistics) t_statistics(t);
  if (a.sed_code % 8 >= kSedWeights) two_stage_weights(t);
  return summary;
}

}  // namespace ostrel
