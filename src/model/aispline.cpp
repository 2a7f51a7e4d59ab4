// Design support of spl(, dev(, pol( and leg( terms: the sorted design
// points of the covariate, the record-to-point map and, by kind, the
// smoothing-spline Z matrix or the polynomial columns.
#include "model/aispline.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "data/record_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/sorts.h"
#include "shared/stop.h"

namespace ostrel {

namespace {

// An absolute tolerance in covariate units, not a relative one. The sweeps use it to decide that
// two coordinates are the same.
constexpr double kTie = 1e-10;

// The term name as the listings show it: at most 32 characters.
std::string short_name(std::string_view name) {
  std::string s(name.substr(0, std::min<size_t>(name.size(), 32)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Only reports. Each caller returns 1 itself after calling it.
void memory_overflow() {
  fio::write(channel::kReport, "(A)", " Error: Memory overflow calculating design matrix for spline");
  fio::write(channel::kReport, "(A)", "");
}

// Knot-related words the caller must leave beyond the design points: the Z
// rows, the knot Z matrix, the packed Q'Q, the five band vectors and the
// scratch of the in-place inverse (its regular need 2(nk-2)-1 words, and
// up to (nk-2)^2/4 words when it meets singular rows).
int64_t inverse_scratch_words(int64_t nk) {
  const int64_t r = nk - 2;
  // The quadratic term takes over from r = 8: there 2r - 1 is 15 and r * r / 4 is 16. For nk = 3
  // the result is 1.
  return std::max<int64_t>({2 * r - 1, r * r / 4, 1});
}

// The terms follow the order in which spline_columns lays out the area: u words for points and Z
// rows, nk rows of nk - 2 for the knot Z, the packed triangle of order nk - 2, then five vectors
// of nk - 1. With nk = 5 and u = 48 that is 48 + 15 + 6 + 20 = 89.
int64_t knot_words(int64_t u, int64_t nk) { return u + nk * (nk - 2) + (nk - 1) * (nk - 2) / 2 + 5 * (nk - 1); }

// Collects design points and data points while checking the room.
struct Points {
  std::span<double> area;
  std::span<int32_t> data_points;
  // Coordinates per point. With m = 2 point p occupies words 2p - 2 and 2p - 1 of the area,
  // counted from 0.
  int32_t m = 1;
  int32_t np = 0;
  int32_t ndp = 0;
  // Stays set once raised. The sweeps test it in their loops, and spline_from_table turns it into
  // the report and the failure status.
  bool overflow = false;

  // Appends a point of m coordinates; returns its 1-based number.
  int32_t add(double x, double y) {
    // The room is tested before anything is written, so an overflowing point leaves np and the
    // area as they were and yields 0, which is no valid point number.
    if (static_cast<size_t>(np + 1) * m > area.size()) {
      overflow = true;
      return 0;
    }
    area[static_cast<size_t>(np) * m] = x;
    if (m == 2) area[static_cast<size_t>(np) * m + 1] = y;
    return ++np;
  }
  // Points are marked in the order they are made, so data_points lists ascending point numbers.
  // spline_columns relies on this when it takes the first and last entries as the ends of the
  // data.
  void mark_data(int32_t p) {
    if (static_cast<size_t>(ndp) >= data_points.size()) {
      overflow = true;
      return;
    }
    data_points[ndp++] = p;
  }
  // First coordinate of a point. p is 1-based, so p = 0 would index before the area.
  double value(int32_t p) const { return area[static_cast<size_t>(p - 1) * m]; }
};

std::vector<double> workspace_values(Workspace& ws, int64_t first, int32_t count) {
  std::vector<double> v;
  for (int32_t j = 0; j < count; ++j) v.push_back(ws.x(first + j));
  return v;
}

// A variate (declared size 1) with prediction values.
bool carries_pvals(const ColumnCode* code) {
  return code && ConstColumnWords(*code).declared_size() == 1 && ConstColumnWords(*code).prediction_value_count() > 0;
}

std::vector<double> prediction_values(Workspace& ws, const ColumnCode& code) {
  const ConstColumnWords w(code);
  return workspace_values(ws, w.prediction_values_start(), w.prediction_value_count());
}

// One-coordinate sweep: data points merged within the window, extra points
// from the user's knots, the prediction values and the fill grid.
void sweep_one(Workspace& ws, const SplineCall& c, const std::vector<double>& table, const std::vector<int32_t>& perm,
               const std::vector<char>& miss, double lo, double h, double d, Points& pts) {
  const ConstColumnWords tc(*c.term_code);
  std::vector<double> knots, pvals;
  if (tc.value_list_base() >= 1 && tc.last_argument() > 0)
    knots = workspace_values(ws, tc.value_list_base() + 1, tc.last_argument());
  if (carries_pvals(c.covariate_code)) pvals = prediction_values(ws, *c.covariate_code);
  std::sort(knots.begin(), knots.end());
  std::sort(pvals.begin(), pvals.end());

  double first = lo;
  if (!knots.empty()) first = std::min(first, knots.front());
  if (!pvals.empty()) first = std::min(first, pvals.front());
  double last;
  // When the data hold the lowest value, the sweep starts half a step below it. The first grid
  // candidate is then lo + h / 2, beyond the first record, so that record opens point 1. Otherwise
  // the lowest knot or prediction value becomes an extra point and the sweep goes on from there.
  if (first == lo) {
    last = lo - h / 2;
  } else {
    pts.add(first, first);
    last = first;
  }
  size_t kp = 0, pp = 0, s = 0;
  const size_t n = perm.size();
  const auto skip_missing = [&] {
    while (s < n && miss[perm[s] - 1]) ++s;
  };
  const double window = sp(0.95f);
  skip_missing();
  while (s < n && !pts.overflow) {
    const double v = table[perm[s] - 1];
    while (kp < knots.size() && knots[kp] <= last + kTie) ++kp;
    while (pp < pvals.size() && pvals[pp] <= last + kTie) ++pp;
    double cand;
    // While prediction values remain they replace the grid as candidates; the grid fills in after
    // the last of them.
    if (pp < pvals.size()) {
      cand = pvals[pp];
    } else {
      cand = last + h;
      // A grid candidate within a quarter step of the next record moves onto it, which avoids a
      // fill point right beside a data point. With last = 0 and h = 1, a record at 1.2 is taken
      // directly, while one at 1.3 gets an extra point at 1 before it.
      if (cand - 0.25 * h <= v && v < cand + 0.25 * h) cand = v;
    }
    if (kp < knots.size() && knots[kp] < cand) cand = knots[kp];
    if (v <= cand) {
      // The window is measured from the first record of the group, not from its neighbour, so a
      // chain of close values cannot stretch it. With v = 10 and d = 0.5 records up to about
      // 10.975 share the point.
      const double limit = (v + window * d) + d;
      double sum = 0.0;
      int32_t taken = 0;
      // The number pts.add will give the point below. Records are labelled with it before the mean
      // is known, so no other point may be added in between.
      const int32_t pos = pts.np + 1;
      while (s < n) {
        const int32_t col = perm[s];
        // Missing records inside the run are passed over and keep the number 0 that
        // spline_from_table gave them.
        if (!miss[col - 1]) {
          if (table[col - 1] > limit) break;
          sum += table[col - 1];
          ++taken;
          c.point_numbers[col - 1] = pos;
        }
        ++s;
      }
      const double mean = sum / taken;
      pts.add(mean, mean);
      pts.mark_data(pos);
      last = mean;
      skip_missing();
    } else {
      // An extra point is not marked as data. The record index s does not move, so the same record
      // is tested against the next candidate.
      pts.add(cand, cand);
      last = cand;
    }
  }
  // What is left of the prediction values and the knots, in ascending order.
  std::vector<double> rest(pvals.begin() + static_cast<std::ptrdiff_t>(pp), pvals.end());
  rest.insert(rest.end(), knots.begin() + static_cast<std::ptrdiff_t>(kp), knots.end());
  std::sort(rest.begin(), rest.end());
  for (double v : rest) {
    if (pts.overflow) break;
    // Drops values that repeat the last point or lie within about 0.001 above it, which keeps the
    // points strictly ascending.
    if (v <= pts.value(pts.np) + sp(0.001f)) continue;
    pts.add(v, v);
  }
}

// True when (x1, y1) orders before (x2, y2): second coordinate first.
bool before(double x1, double y1, double x2, double y2) {
  // The tolerance on the second coordinate makes near-equal values count as ties, which the first
  // coordinate then settles: (5, 1) comes before (2, 3), and (2, 1) before (5, 1).
  if (y1 < y2 - kTie) return true;
  if (y1 > y2 + kTie) return false;
  return x1 < x2 - kTie;
}

bool coincide(double x1, double y1, double x2, double y2) {
  return std::abs(x1 - x2) <= kTie && std::abs(y1 - y2) <= kTie;
}

// Two-coordinate sweep of a dev( term: records close in both coordinates
// share a point; prediction pairs add extra points.
void sweep_two(Workspace& ws, SplineCall& c, std::vector<double>& table, const std::vector<int32_t>& perm,
               const std::vector<char>& miss, double d, Points& pts) {
  const int32_t n = c.n;
  std::vector<double> pairs;  // x, y of every prediction pair
  if (carries_pvals(c.covariate_code) && carries_pvals(c.second_code)) {
    if (c.kriging_state == -1) {
      const int u = channel::kReport;
      fio::write(u, "(A)", "");
      fio::write(u, "(A)", " Notice: Although !PVALS was set, !GKRIGE was not set and this is not a");
      fio::write(u, "(9X,A)", "FINAL run. Therefore the PVALS points are being ignored in this run.");
      fio::write(u, "(9X,A)", "Rerun the job with the FINAL flag set or explicitly set !GKRIGE");
      fio::write(u, "(9X,A)", "to have them included. Including them may seriously increase");
      fio::write(u, "(9X,A)", "iteration time when modeling spatial dependence.");
    } else {
      const auto xs = prediction_values(ws, *c.covariate_code);
      const auto ys = prediction_values(ws, *c.second_code);
      // State 0 leaves the choice to the data: equal lists of more than 30 values are read as
      // pairs. Thus 40 and 40 values give 40 points, while 20 and 20 are crossed into 400. State 1
      // with unequal lengths becomes 2 and is crossed as well. The decision is written back to the
      // call.
      if (c.kriging_state == 0 && xs.size() == ys.size() && xs.size() > 30) c.kriging_state = 1;
      if (c.kriging_state == 1 && xs.size() != ys.size()) c.kriging_state = 2;
      if (c.kriging_state == 1) {
        for (size_t j = 0; j < xs.size(); ++j) pairs.insert(pairs.end(), {xs[j], ys[j]});
      } else {
        for (double y : ys)
          for (double x : xs) pairs.insert(pairs.end(), {x, y});
      }
    }
  }
  const int32_t npair = static_cast<int32_t>(pairs.size() / 2);
  std::vector<int32_t> pord(static_cast<size_t>(npair));
  if (npair > 0) sortd2(npair, pairs.data(), pord.data());
  // The added pairs follow the records in the point table.
  table.resize(static_cast<size_t>(n + npair) * 2);
  // Copied in sorted order, so px and py run through the pairs in the order in which the sweep
  // consumes them.
  for (int32_t j = 0; j < npair; ++j) {
    table[static_cast<size_t>(n + j) * 2] = pairs[static_cast<size_t>(pord[j] - 1) * 2];
    table[static_cast<size_t>(n + j) * 2 + 1] = pairs[static_cast<size_t>(pord[j] - 1) * 2 + 1];
  }
  const auto px = [&](int32_t j) { return table[static_cast<size_t>(n + j) * 2]; };
  const auto py = [&](int32_t j) { return table[static_cast<size_t>(n + j) * 2 + 1]; };
  // d comes from the range of the second coordinate, so it is 0 when the first and last sorted
  // records agree there. The small fallback still gives the first coordinate a window.
  const double reach = d > 0.0 ? d : sp(0.001f);

  int32_t q = 0;
  size_t s = 0;
  const size_t nrec = perm.size();
  while (!pts.overflow) {
    while (s < nrec && miss[perm[s] - 1]) ++s;
    // Once the records run out, rx and ry are mere placeholders: the !more test below lets every
    // remaining pair through without comparing it.
    const bool more = s < nrec;
    const double rx = more ? table[static_cast<size_t>(perm[s] - 1) * 2] : 0.0;
    const double ry = more ? table[static_cast<size_t>(perm[s] - 1) * 2 + 1]
                           : (pts.np > 0 ? pts.area[static_cast<size_t>(pts.np) * 2 - 1] : 0.0) + 10.0 +
                                 (npair > 0 ? std::abs(py(npair - 1)) : 0.0);
    // Prediction pairs sorting ahead of the next record become extra points.
    while (q < npair && !pts.overflow && (!more || before(px(q), py(q), rx, ry))) {
      // Comparing with the latest point is enough to catch repeated pairs, because sorting puts
      // them next to each other.
      const bool dup = pts.np > 0 && coincide(px(q), py(q), pts.area[static_cast<size_t>(pts.np - 1) * 2],
                                              pts.area[static_cast<size_t>(pts.np - 1) * 2 + 1]);
      if (!dup) pts.add(px(q), py(q));
      ++q;
    }
    if (!more) break;
    double sx = 0.0, sy = 0.0;
    int32_t taken = 0;
    const int32_t pos = pts.np + 1;
    while (s < nrec) {
      const int32_t col = perm[s];
      if (!miss[col - 1]) {
        const double x = table[static_cast<size_t>(col - 1) * 2];
        const double y = table[static_cast<size_t>(col - 1) * 2 + 1];
        // The window applies to the first coordinate, while the second has to match the record
        // that opened the group to within kTie. With rx = 3 and reach = 0.5, a record at 3.4 on
        // the same second coordinate joins and one at 3.6 opens a new point.
        if (!(y < ry + kTie && std::abs(x - rx) <= reach + kTie)) break;
        sx += x;
        sy += y;
        ++taken;
        c.point_numbers[col - 1] = pos;
      }
      ++s;
    }
    pts.add(sx / taken, sy / taken);
    pts.mark_data(pos);
    // Pairs that coincide with the record just taken add nothing.
    while (q < npair && coincide(px(q), py(q), rx, ry)) ++q;
  }
}

// Polynomial columns of pol( (orthonormal recurrence) and leg( (Legendre).
int32_t polynomial_columns(SplineCall& c, const Points& pts, int32_t kind) {
  const int32_t k = ConstColumnWords(*c.term_code).last_argument();
  const int32_t np = pts.np;
  // The number of terms is capped at the number of data points. A negative argument drops the
  // constant column: k = 3 gives degrees 0 to 3 in four columns, k = -3 gives degrees 1 to 3 in
  // three, provided there are at least four data points.
  const int32_t c0 = std::min(std::abs(k) + 1, pts.ndp);
  const int32_t shift = k < 0 ? 1 : 0;
  const int32_t ncol = c0 - shift;
  if (static_cast<int64_t>(np) * (ncol + 1) > static_cast<int64_t>(c.area.size())) {
    memory_overflow();
    return 1;
  }
  std::vector<double> x(pts.area.begin(), pts.area.begin() + np);
  const auto col = [&](int32_t j, int32_t p) -> double& {
    // The columns start after the np coordinates and are stored column by column, unlike the
    // spline Z, which is stored by rows of points.
    return c.area[static_cast<size_t>(np) + static_cast<size_t>(j - 1) * np + (p - 1)];
  };
  int32_t made = ncol;
  if (kind == kSplineKindPol) {
    if (shift == 0)
      for (int32_t p = 1; p <= np; ++p) col(1, p) = 1.0;
    std::vector<double> pv(np), qv(np + 2), rv(np);
    int32_t ifail = 0;
    // The degree 0 call starts the recurrence. The same work arrays pass through every later call,
    // so the degrees have to run upwards without a gap.
    gorpol(0, x.data(), pv.data(), qv.data(), np, rv.data(), ifail);
    for (int32_t j = 1; j <= c0 - 1 && ifail == 0; ++j) {
      gorpol(j, x.data(), pv.data(), qv.data(), np, rv.data(), ifail);
      // Failure at degree j leaves degrees 0 to j - 1, less the constant if it is dropped. With k
      // = 3 and a failure at degree 2, two columns remain.
      if (ifail != 0) {
        // The points carry no polynomial of this degree: the columns stop here.
        made = j - shift;
        break;
      }
      // Scales each column so that its value at the first point is 1 or -1. A column that is zero
      // there is left unscaled instead of being divided by zero.
      const double first = std::abs(pv[0]);
      const double div = first > 0.0 ? first : 1.0;
      for (int32_t p = 1; p <= np; ++p) col(j + 1 - shift, p) = pv[p - 1] / div;
    }
  } else {
    const double x1 = x.front(), xn = x.back();
    for (int32_t p = 1; p <= np; ++p) {
      // Maps the points onto -1 to 1, as Legendre polynomials need. With points from 2 to 10, x =
      // 4 becomes -0.5.
      const double u = 2.0 * (x[p - 1] - x1) / (xn - x1) - 1.0;
      double pm2 = 0.0, pm1 = 1.0;
      for (int32_t j = 0; j <= c0 - 1; ++j) {
        double pj;
        if (j == 0) {
          pj = 1.0;
        } else if (j == 1) {
          pj = u;
        } else {
          // Three-term Legendre recurrence. For u = 0.5 and j = 2 it gives (3 * 0.5 * 0.5 - 1) / 2
          // = -0.125. Degree 0 is computed even when its column is dropped, because the higher
          // degrees build on it.
          pj = ((2 * j - 1) * u * pm1 - (j - 1) * pm2) / j;
        }
        if (j >= shift) {
          // The factor sqrt(j + 0.5) gives each polynomial unit norm over -1 to 1. It is computed
          // in single precision and then widened, so a double precision root would change the low
          // digits of the columns.
          const double factor = static_cast<double>(std::sqrt(static_cast<float>(j) + 0.5f));
          col(j - shift + 1, p) = pj * factor;
        }
        pm2 = pm1;
        pm1 = pj;
      }
    }
  }
  c.column_count = std::max(made, 0);
  return 0;
}

enum class KnotKind { kSpaced, kRanked, kSpecified, kDataPoints };

// The smoothing-spline part: knots, their Z matrix, the Z rows of the points.
int32_t spline_columns(Workspace& ws, SplineCall& c, const Points& pts, double s0) {
  const ColumnWords tc(*c.term_code);
  const int32_t np = pts.np, ndp = pts.ndp;
  // An explicit argument sets the number of knots. Otherwise it is the number of data points,
  // capped by max_knots if that is positive: 40 data points with a cap of 30 give 30 knots.
  int32_t nk = tc.last_argument() > 0 ? tc.last_argument() : (c.max_knots > 0 ? std::min(ndp, c.max_knots) : ndp);
  // A natural spline needs an interior knot to have any Z column. With fewer than three knots the
  // term succeeds with no columns.
  if (nk - 2 < 1) {
    c.column_count = 0;
    return 0;
  }
  const int32_t nz = nk - 2;
  const std::string name = short_name(c.name);
  const double dp1 = pts.value(1);
  const double first_data = pts.value(pts.data_points[0]);
  const double last_data = pts.value(pts.data_points[ndp - 1]);
  const int rs = channel::kResidualStats;
  const int rep = channel::kReport;

  std::vector<double> t(static_cast<size_t>(nk)), tt(static_cast<size_t>(nk));
  double s = 0.0, x_ref = 0.0, slope = 0.0, offset = 0.0;
  KnotKind kindk = KnotKind::kDataPoints;
  bool chosen = false;
  if (tc.value_list_base() >= 1 && nk == tc.last_argument()) {
    t = workspace_values(ws, tc.value_list_base() + 1, nk);
    s = c.scale > 0.0 ? c.scale : 9.0 / (t[nk - 1] - t[0]);
    // Equal end knots make s infinite, which this test catches. The loop then demands strictly
    // increasing knots, since a zero interval would later be divided by.
    bool valid = std::isfinite(s);
    for (int32_t j = 0; j + 1 < nk; ++j)
      if (!((t[j + 1] - t[j]) * s > 0.0)) valid = false;
    if (!valid) {
      fio::write(rep, "(A,A)", " Creating spline term ", name);
      for (int32_t j = 0; j < nk; j += 5) {
        std::vector<double> five(t.begin() + j, t.begin() + std::min(nk, j + 5));
        fio::write(rep, "(A,5F9.2)", " Ignore Invalid User Knot Points ", five);
      }
      // Clears the rejected list from the term code. Nothing has been chosen at this stage, so the
      // knots are then placed by the automatic rules below.
      tc.set_value_list_base(0);
    } else {
      chosen = true;
      kindk = KnotKind::kSpecified;
      slope = s;
      const double mid = 0.5 * (pts.value(std::min(3, np)) + pts.value(std::max(np - 2, 1)));
      // The knots must overlap the data by more than an edge: the third knot from the top may not
      // lie below the data, nor the third from the bottom above them, and the middle of the points
      // has to fall within the knots.
      if (t[nk - 3] < first_data || last_data < t[2] || mid < t[0] || mid > t[nk - 1]) {
        fio::write(rep, "(A,A)", " Creating spline term ", name);
        fio::write(rep, "(A,2F10.3,A)", " Warning: User specified spline points [", t[0], t[nk - 1], "]");
        fio::write(rep, "(10X,A,2F10.3,A)", "do not adequately overlay X space [", first_data, last_data, "]");
        std::vector<double> all(pts.area.begin(), pts.area.begin() + np);
        std::vector<float> data;
        for (int32_t j = 0; j < ndp; ++j) data.push_back(static_cast<float>(pts.value(pts.data_points[j])));
        fio::write_free(c.screen_channel, "Spline Z list", all);
        fio::write_free(c.screen_channel, "Spline Z list", data);
        if (c.no_rescale == 0) {
          // The points are moved onto the knots, while tt stays t * s. With knots 0 to 10, s = 0.9
          // and points 100 to 200, s2 is 0.09, so x = 150 maps to 4.5, the middle of the scaled
          // knots 0 to 9.
          const double s2 = s * (t[nk - 1] - t[0]) / (last_data - first_data);
          x_ref = dp1;
          slope = s2;
          offset = t[0] * s;
          fio::write(rep, "(10X,A,F10.3)", "They have been rescaled by", s / s2);
        }
      }
      for (int32_t j = 0; j < nk; ++j) tt[j] = t[j] * s;
    }
  }
  if (!chosen) {
    const double range = last_data - first_data;
    // An explicit count gives equal spacing. Without one, 40 data points get equally spaced knots
    // for nk from 9 to 39, equally ranked knots for 8 or fewer, and the data points themselves for
    // nk = 40.
    if (tc.last_argument() == nk || (nk < ndp && nk > ndp / 5)) {
      kindk = KnotKind::kSpaced;
      // The default scale puts neighbouring knots one unit apart. With range 20 and nk = 5, s is
      // 0.2, t advances by 5 and tt runs 1, 2, 3, 4, 5.
      s = c.scale > 0.0 ? c.scale : (nk - 1) / range;
      fio::write(rs, "(A,I0,A,A)", " Using ", nk, " equal spaced Knot points for ", name);
      const double hh = range * s / (nk - 1);
      for (int32_t j = 0; j < nk; ++j) {
        t[j] = dp1 + j * range / (nk - 1);
        tt[j] = 1.0 + j * hh;
      }
      x_ref = dp1;
      slope = s;
      offset = 1.0;
    } else if (nk < ndp) {
      kindk = KnotKind::kRanked;
      s = s0;
      fio::write(rs, "(A,I0,A,A)", " Using ", nk, " equal ranked Knot points for ", name);
      t[0] = first_data;
      for (int32_t j = 1; j <= nk - 1; ++j) {
        // Picks data points at even ranks. With ndp = 40 and nk = 5 the knots are the data points
        // of rank 1, 10, 20, 30 and 40.
        const auto r = static_cast<int32_t>(nint(static_cast<double>(j) * ndp / (nk - 1)));
        t[j] = pts.value(pts.data_points[std::clamp(r, 1, ndp) - 1]);
      }
      slope = s;
    } else {
      kindk = KnotKind::kDataPoints;
      s = s0;
      fio::write(rs, "(1X,A,' Z matrix for data points: Scale factor',F12.4)", name, s);
      for (int32_t j = 0; j < nk; ++j) t[j] = pts.value(pts.data_points[std::min(j, ndp - 1)]);
      slope = s;
    }
    if (kindk != KnotKind::kSpaced)
      for (int32_t j = 0; j < nk; ++j) tt[j] = t[j] * s;
  }
  // Takes a point from covariate units to the scale of tt. Each branch above sets x_ref, slope and
  // offset to suit its own tt, and the two have to change together.
  const auto scaled = [&](double x) { return (x - x_ref) * slope + offset; };

  // The knots are the design points themselves only when every point holds
  // data and the knots were taken from them.
  const bool knots_are_points = kindk == KnotKind::kDataPoints && nk == np;
  // With nk < np the area holds np coordinates and np rows of nk - 2 before the knot Z. With nk ==
  // np the knot Z shares the place of the point rows, directly after the coordinates.
  const int64_t u = nk == np ? np : static_cast<int64_t>(np) * (nk - 1);
  const int64_t e = knot_words(u, nk);
  if (e + inverse_scratch_words(nk) > static_cast<int64_t>(c.area.size())) {
    memory_overflow();
    return 1;
  }

  std::vector<double> h(static_cast<size_t>(nk - 1));
  for (int32_t j = 0; j + 1 < nk; ++j) h[j] = tt[j + 1] - tt[j];
  double* a = c.area.data();
  const int64_t packed = u + static_cast<int64_t>(nk) * nz;
  double* q0 = a + packed + static_cast<int64_t>(nz) * (nz + 1) / 2;
  double* q1 = q0 + (nk - 1);
  double* q2 = q1 + (nk - 1);
  double* ld = q2 + (nk - 1);
  double* lo = ld + (nk - 1);
  double lprev = 0.0;
  // Column i of Q takes second divided differences over three neighbouring knots. ld and lo are
  // the Cholesky factor L of the tridiagonal matrix R with diagonal (h[i] + h[i+1]) / 3 and
  // off-diagonal h[i+1] / 6. For unit intervals ld starts 0.8165, 0.7906 and lo starts 0.2041.
  // Each step needs the previous lo, so the order matters.
  for (int32_t i = 0; i < nz; ++i) {
    q0[i] = 1.0 / h[i];
    q1[i] = -1.0 / h[i] - 1.0 / h[i + 1];
    q2[i] = 1.0 / h[i + 1];
    ld[i] = std::sqrt((h[i] + h[i + 1]) / 3.0 - lprev * lprev);
    lo[i] = (h[i + 1] / 6.0) / ld[i];
    lprev = lo[i];
  }
  // Q'Q in its band; the rest of the packed triangle is zero.
  const auto pk = [&](int32_t i, int32_t j) -> double& { return a[packed + packed_index(i, j) - 1]; };
  for (int32_t i = 1; i <= nz; ++i)
    for (int32_t j = 1; j <= i; ++j) pk(i, j) = 0.0;
  // Columns of Q more than two apart share no knot, so the product has two bands below its
  // diagonal. Unit intervals give 6, -4 and 1.
  for (int32_t i = 0; i < nz; ++i) {
    pk(i + 1, i + 1) = q0[i] * q0[i] + q1[i] * q1[i] + q2[i] * q2[i];
    if (i + 1 < nz) pk(i + 2, i + 1) = q1[i] * q0[i + 1] + q2[i] * q1[i + 1];
    if (i + 2 < nz) pk(i + 3, i + 1) = q2[i] * q0[i + 2];
  }
  double logdet = 0.0;
  std::vector<int32_t> order(static_cast<size_t>(nz)), list(static_cast<size_t>(nz));
  int32_t mode = 0, rank = nz, nneg = 0;
  // Inverts in place: from here on pk reads elements of the inverse, not of Q'Q.
  q7vsmi(a, packed, e, logdet, order.data(), list.data(), mode, rank, nneg);
  if (mode > 0) {
    fio::write(rep, "(A)", " Q7VSMICSZ");
    stopnow();
  }
  // Knot Z = Q (Q'Q)^-1 L.
  std::vector<double> mm(static_cast<size_t>(nz) * nz);
  // Multiplies the inverse by L. Column j of L has entries in rows j and j + 1 alone, hence two
  // terms, or one for the last column. The max and min pick the stored half of the symmetric
  // inverse.
  for (int32_t i = 0; i < nz; ++i)
    for (int32_t j = 0; j < nz; ++j)
      mm[static_cast<size_t>(i) * nz + j] =
          pk(std::max(i, j) + 1, std::min(i, j) + 1) * ld[j] +
          (j + 1 < nz ? pk(std::max(i, j + 1) + 1, std::min(i, j + 1) + 1) * lo[j] : 0.0);
  std::vector<double> zk(static_cast<size_t>(nk) * nz, 0.0);
  // Knot r is touched by columns r, r - 1 and r - 2 of Q where they exist, so the end knots get
  // fewer terms.
  for (int32_t r = 0; r < nk; ++r)
    for (int32_t j = 0; j < nz; ++j) {
      double v = 0.0;
      if (r < nz) v += q0[r] * mm[static_cast<size_t>(r) * nz + j];
      if (r - 1 >= 0 && r - 1 < nz) v += q1[r - 1] * mm[static_cast<size_t>(r - 1) * nz + j];
      if (r - 2 >= 0 && r - 2 < nz) v += q2[r - 2] * mm[static_cast<size_t>(r - 2) * nz + j];
      zk[static_cast<size_t>(r) * nz + j] = v;
    }
  const char* heading =
      kindk == KnotKind::kSpaced      ? "(1X,A,' Z matrix for equispaced KNOT points: Scale factor',F12.4)"
      : kindk == KnotKind::kRanked    ? "(1X,A,' Z matrix for equiranked KNOT points: Scale factor',F12.4)"
      : kindk == KnotKind::kSpecified ? "(1X,A,' Z matrix for specified KNOT points: Scale factor',F12.4)"
                                      : nullptr;
  // The data-point case has no heading here because its line was written when the knots were
  // chosen.
  if (heading) fio::write(rs, heading, name, s);
  for (int32_t r = 0; r < nk; ++r) {
    std::vector<double> row(zk.begin() + static_cast<std::ptrdiff_t>(r) * nz,
                            zk.begin() + static_cast<std::ptrdiff_t>(r + 1) * nz);
    fio::write(rs, "(F10.2,7F10.4,15(/,10X,7F10.4,/,10X,7F10.4,/,10X,7F10.4,/,10X,7F10.4))", t[r], row);
  }

  // Second derivatives of the Z columns at the knots: 0 at both ends and
  // the rows of L'^-1 in between.
  std::vector<double> g(static_cast<size_t>(nk) * nz, 0.0);
  // Since Q'Z = L and R = LL', the second derivatives R^-1 Q'Z reduce to L'^-1. Forward
  // substitution along lo and ld yields one row per interior knot, with zeros left of its
  // diagonal.
  for (int32_t j = 0; j < nz; ++j) {
    double v = 1.0 / ld[j];
    g[static_cast<size_t>(j + 1) * nz + j] = v;
    for (int32_t k = j; k + 1 < nz; ++k) {
      v = -(v * lo[k]) / ld[k + 1];
      g[static_cast<size_t>(j + 1) * nz + k + 1] = v;
    }
  }
  const auto zrow = [&](int32_t r) { return zk.data() + static_cast<std::ptrdiff_t>(r) * nz; };
  const auto grow = [&](int32_t r) { return g.data() + static_cast<std::ptrdiff_t>(r) * nz; };
  for (int32_t p = 0; p < np; ++p) {
    double* out = a + np + static_cast<std::ptrdiff_t>(p) * nz;
    if (knots_are_points) {
      std::copy(zrow(p), zrow(p) + nz, out);
      continue;
    }
    const double x = scaled(pts.value(p + 1));
    // Beyond an end knot the curve continues as a straight line with the slope it has there. For
    // knots at 1 and 2 and x = 0.5 the weights are 1.5 and -0.5, and the second derivative term
    // corrects the chord slope.
    if (x <= tt[0]) {
      const double w = tt[1] - tt[0];
      const double aa = (tt[1] - x) / w, bb = (x - tt[0]) / w;
      for (int32_t j = 0; j < nz; ++j) out[j] = aa * zrow(0)[j] + bb * zrow(1)[j] - (x - tt[0]) * w / 6.0 * grow(1)[j];
    } else if (x >= tt[nk - 1]) {
      const double w = tt[nk - 1] - tt[nk - 2];
      const double aa = (tt[nk - 1] - x) / w, bb = (x - tt[nk - 2]) / w;
      for (int32_t j = 0; j < nz; ++j)
        out[j] = aa * zrow(nk - 2)[j] + bb * zrow(nk - 1)[j] + (x - tt[nk - 1]) * w / 6.0 * grow(nk - 2)[j];
    } else {
      // The end branches have taken x at or outside the end knots, so the search finds an interior
      // position and i + 1 is a valid knot. A point on a knot gets bb = 0 and reproduces that
      // knot's row.
      const auto it = std::upper_bound(tt.begin(), tt.end(), x);
      const int32_t i = static_cast<int32_t>(it - tt.begin()) - 1;
      const double w = tt[i + 1] - tt[i];
      const double aa = (tt[i + 1] - x) / w, bb = (x - tt[i]) / w;
      // Cubic correction to the linear interpolation. Halfway through a unit interval prod is
      // 1/24, so each knot's second derivative enters with weight -0.0625.
      const double prod = (tt[i + 1] - x) * (x - tt[i]) / 6.0;
      for (int32_t j = 0; j < nz; ++j)
        out[j] =
            aa * zrow(i)[j] + bb * zrow(i + 1)[j] - (1.0 + aa) * prod * grow(i)[j] - (1.0 + bb) * prod * grow(i + 1)[j];
    }
  }
  // With u == np the point rows already occupy this place, and copying the knot Z would overwrite
  // them.
  if (u != np) std::copy(zk.begin(), zk.end(), a + u);
  c.column_count = nz;
  return 0;
}

}  // namespace

// Has to stay in step with the room test in spline_columns. For np = 12 and nk = 5 it gives 89 + 5
// = 94 words.
int64_t spline_area_words(int64_t np, int64_t nk) {
  if (nk < 3) return np;
  const int64_t u = nk == np ? np : np * (nk - 1);
  return knot_words(u, nk) + inverse_scratch_words(nk);
}

// Builds the points first, then the columns for the kind. The table may grow, as sweep_two appends
// its prediction pairs. The term code receives its point count on the successful paths alone.
int32_t spline_from_table(Workspace& ws, SplineCall& c, std::vector<double>& table) {
  const ColumnWords tc(*c.term_code);
  const int32_t kind = tc.kind();
  const int32_t m = c.point_width == 2 ? 2 : 1;
  const int32_t n = c.n;
  c.column_count = 0;
  c.point_count = 0;
  c.data_point_count = 0;
  Points pts{c.area, c.data_points, m};
  for (int32_t i = 0; i < n; ++i) c.point_numbers[i] = 0;

  double s0 = 1.0, d = 1.0;
  if (c.field < 1) {
    // No data field: the design points are the integers 1..k.
    const int32_t k = -c.field;
    // A field of -5 gives the points 1 to 5, each marked as data, while the record numbers stay 0.
    for (int32_t j = 1; j <= k && !pts.overflow; ++j) pts.mark_data(pts.add(j, j));
    if (pts.overflow) {
      memory_overflow();
      return 1;
    }
  } else {
    std::vector<char> miss(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
      miss[i] =
          table[static_cast<size_t>(i) * m] == c.missing || table[static_cast<size_t>(i) * m + m - 1] == c.missing;
    std::vector<int32_t> perm(static_cast<size_t>(n));
    if (n > 0) {
      if (m == 1) sortd1(n, table.data(), perm.data());
      else sortd2(n, table.data(), perm.data());
    }
    // First and last present records in sorted order, as 0-based table rows. If there are none,
    // the term fails without a message here.
    int32_t fi = -1, la = -1;
    for (int32_t k = 0; k < n; ++k)
      if (!miss[perm[k] - 1]) {
        if (fi < 0) fi = perm[k] - 1;
        la = perm[k] - 1;
      }
    if (fi < 0) return 1;
    const double lo = table[static_cast<size_t>(fi) * m], hi = table[static_cast<size_t>(la) * m];
    const double lom = table[static_cast<size_t>(fi) * m + m - 1];
    const double him = table[static_cast<size_t>(la) * m + m - 1];
    if (lo >= hi && lom >= him) {
      // One distinct value: a single point at 0 that every present record shares.
      pts.mark_data(pts.add(0.0, 0.0));
      if (pts.overflow) {
        memory_overflow();
        return 1;
      }
      for (int32_t i = 0; i < n; ++i) c.point_numbers[i] = miss[i] ? 0 : 1;
      c.point_count = 1;
      c.data_point_count = 1;
      tc.set_point_count(1);
      return 0;
    }
    // With one coordinate lo and lom are the same number, so the default scale stretches the data
    // over 9 units: values from 2 to 20 give 0.5.
    s0 = c.scale > 0.0 ? c.scale : 9.0 / (hi - lom);
    // Kinds are negative codes that select a resolution: -3 reads entry 2, and -7 or lower reads
    // entry 6. Any other kind uses 10000.
    const int32_t ridx = std::min(-kind, 7);
    const double res = ridx >= 1 ? c.resolution[ridx - 1] : 10000.0;
    // Half the width of one resolution step, capped at 0.5. A range of 50 at resolution 10000
    // gives 0.0025, while at resolution 20 it would give 1.25 and is cut to 0.5.
    d = std::min(0.5 * (him - lom) / res, 0.5);
    double h = hi - lo;
    // Spacing of the fill grid: a range of 10 with 11 grid points gives 1. The max avoids division
    // by zero for a single grid point. For dev( the step stays the whole range, which from the
    // lowest record already reaches the highest.
    if (kind != kSplineKindDev) h /= std::max(c.grid_points - 1, 1);
    if (m == 1) sweep_one(ws, c, table, perm, miss, lo, h, d, pts);
    else sweep_two(ws, c, table, perm, miss, d, pts);
    if (pts.overflow) {
      memory_overflow();
      return 1;
    }
  }
  const int32_t np = pts.np;
  c.point_count = np;
  c.data_point_count = pts.ndp;

  // Compares plain counts, so repeated values and missing records can also bring up the notice,
  // and extra points can hold it back.
  if (static_cast<int64_t>(np) * m < static_cast<int64_t>(n) * m) {
    fio::write(channel::kResidualStats, "(A,F12.6)", " Notice: Ostrel will have merged any design points closer than",
               2.0 * d);
    fio::write(channel::kResidualStats, "(9X,A)",
               std::string("Use ") + (kind == kSplineKindSpl ? "!SPLINE" : "!POLPOINTS") +
                   " 100000 on the data file line to increase the resolution.");
  }
  int32_t status = 0;
  if (kind != kSplineKindDev) {
    // Cross-checks the map before columns are built on it: a missing record must have number 0 and
    // a present one a point. Every mismatch is listed before the single error call.
    if (c.field >= 1) {
      bool bad = false;
      for (int32_t i = 0; i < n; ++i) {
        const double v = table[static_cast<size_t>(i) * m];
        const int32_t p = c.point_numbers[i];
        if (v == c.missing && p != 0) {
          fio::write(c.screen_channel, "(1X,A,2I7,G14.6)", "ExpectMV", i + 1, p, pts.value(p));
          bad = true;
        } else if (v != c.missing && p == 0) {
          fio::write(c.screen_channel, "(1X,A,2I7,G14.6)", "NotMV", i + 1, 0, v);
          bad = true;
        }
      }
      if (bad) {
        std::string name(c.name.substr(0, std::min<size_t>(c.name.size(), 32)));
        name.resize(32, ' ');
        q7verror("Failed to identify data points for " + name, 3);
      }
    }
    if (kind == kSplineKindPol || kind == kSplineKindLeg) status = polynomial_columns(c, pts, kind);
    else if (kind == kSplineKindSpl) status = spline_columns(ws, c, pts, s0);
  }
  if (status != 0) return status;
  tc.set_point_count(np);
  return 0;
}

int32_t spline(Workspace& ws, SplineCall& c) {
  const ConstColumnWords tc(*c.term_code);
  const int32_t m = c.point_width == 2 ? 2 : 1;
  std::vector<double> table;
  // The second coordinate of a two-coordinate factor is read by its record
  // position: one past the record names no field.
  const int32_t second_position = m == 2 && tc.kind() == kSplineKindDev ? tc.second_coordinate() : 0;
  if (second_position > c.record_length) {
    fio::write_line(channel::kReport, " Error: The second coordinate of " + std::string(c.name) + " is field " +
                                          std::to_string(second_position) + " of records of " +
                                          std::to_string(c.record_length) + " fields");
    return 1;
  }
  if (c.field >= 1) {
    table.resize(static_cast<size_t>(c.n) * m);
    std::vector<double> rec(static_cast<size_t>(std::max(c.record_length, 1)));
    // Records are fetched from the last to the first: with n = 5, table row 0 comes from stored
    // record 5. point_numbers follows the table order, not the stored order.
    for (int32_t i = 1; i <= c.n; ++i) {
      // A record that cannot be read fails the term; the caller names it.
      if (c.records == nullptr || !c.records->fetch(c.n + 1 - i, rec)) return 1;
      const double x = rec[c.field - 1];
      table[static_cast<size_t>(i - 1) * m] = x;
      // Without a second field of its own the second coordinate repeats the first, so the pair
      // orders and merges by one value.
      if (m == 2)
        table[static_cast<size_t>(i - 1) * m + 1] =
            tc.kind() == kSplineKindDev && tc.second_coordinate() >= 1 ? rec[tc.second_coordinate() - 1] : x;
    }
  }
  // With no data field the table is still empty here, which spline_from_table allows because it
  // then generates the integer points itself.
  return spline_from_table(ws, c, table);
}

}  // namespace ostrel
