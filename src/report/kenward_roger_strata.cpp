// The approximate stratum variance decomposition.
#include "report/kenward_roger_strata.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// Factors the packed information matrix as L D L' and reads one stratum off each column, then
// prints the strata as a table. The factorisation is finished before any stratum is formed. The
// printing step takes the returned vector in column order and computes nothing further.
std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

constexpr double kTiny = 1e-12;  // a coefficient or pivot below this (relative) counts as zero

}  // namespace

std::vector<Stratum> kr_strata(Span1<const double> information, Span1<const double> theta,
                               const std::vector<std::string>& names) {
  const auto r = static_cast<int32_t>(theta.size()) - 1;
  // Both inputs leave [0] unused, so a matrix of order r needs one cell more than its packed
  // length.
  if (r < 1 || static_cast<int64_t>(information.size()) < packed_length(r) + 1) return {};
  // L D L' by columns: l(i, j) for i >= j, unit diagonal.
  std::vector<std::vector<double>> l(at(r) + 1, std::vector<double>(at(r) + 1, 0.0));
  std::vector<double> d(at(r) + 1, 0.0);
  double largest = 0.0;
  for (int32_t i = 1; i <= r; ++i) largest = std::max(largest, std::abs(information[packed_index(i, i)]));
  for (int32_t j = 1; j <= r; ++j) {
    double djj = information[packed_index(j, j)];
    for (int32_t k = 1; k < j; ++k) djj -= l[at(j)][at(k)] * l[at(j)][at(k)] * d[at(k)];
    d[at(j)] = djj;
    l[at(j)][at(j)] = 1.0;
    for (int32_t i = j + 1; i <= r; ++i) {
      double v = information[packed_index(i, j)];
      for (int32_t k = 1; k < j; ++k) v -= l[at(i)][at(k)] * l[at(j)][at(k)] * d[at(k)];
      // A negligible pivot leaves its column with only the unit diagonal, which avoids a division
      // by almost zero. Later columns then take nothing from it.
      l[at(i)][at(j)] = std::abs(djj) > kTiny * largest ? v / djj : 0.0;
    }
  }
  std::vector<Stratum> out;
  for (int32_t j = 1; j <= r; ++j) {
    Stratum s;
    s.name = at(j) < names.size() && !names[at(j)].empty() ? names[at(j)] : "Residual Variance";
    s.coefficients.assign(at(r) + 1, 0.0);
    const double last = l[at(r)][at(j)];
    // With I = (2; 1, 1) and theta = (3, 1), column 1 is (1, 0.5) and d is 2. The factor 2 gives
    // coefficients (2, 1) and variance 7.
    const double factor = std::abs(last) > kTiny ? 1.0 / last : 1.0;
    double v = 0.0;  // l_j' theta, before the scaling
    for (int32_t i = j; i <= r; ++i) {
      s.coefficients[at(i)] = factor * l[at(i)][at(j)];
      v += l[at(i)][at(j)] * theta[i];
    }
    s.variance = factor * v;
    // The df pairs the unscaled v with d, so the display factor must not enter: 2 * 3.5^2 * 2 = 49
    // in that example.
    s.df = d[at(j)] > kTiny * largest ? 2.0 * v * v * d[at(j)] : 0.0;
    out.push_back(std::move(s));
  }
  return out;
}

void write_strata(int channel, const std::vector<Stratum>& strata) {
  if (channel <= 0 || !fio::is_open(channel) || strata.empty()) return;
  fio::write_line(channel, "");
  fio::write_line(channel, std::string(10, ' ') + "Approximate stratum variance decomposition");
  fio::write_line(channel, " Stratum     Degrees-Freedom   Variance      Component Coefficients");
  for (const Stratum& s : strata) {
    std::string name = s.name.substr(0, 17);
    name.resize(18, ' ');
    std::string line = " " + name + fio::format("(F10.2,G15.6)", s.df, s.variance);
    const auto r = static_cast<int32_t>(s.coefficients.size()) - 1;
    for (int32_t i = 1; i <= std::min(r, 200); ++i) {
      // A full line goes out before coefficients 11, 21 and so on; the write after the loop sends
      // the remainder.
      if (i > 1 && (i - 1) % 10 == 0) {
        fio::write_line(channel, line);
        line.assign(43, ' ');
      }
      line += fio::format("(F8.1)", s.coefficients[at(i)]);
    }
    fio::write_line(channel, line);
  }
}

}  // namespace ostrel
