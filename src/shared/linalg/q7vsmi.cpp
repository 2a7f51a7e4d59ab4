// In-place inverses of packed symmetric matrices: the pivoting L D L'
// inverse (q7vsmi), the bottom-up generalised inverse with per-row
// tolerances (q7vsmige) and the symmetric row/column interchange (q7vsmp).
//
// A row of the factor or of the inverse costs the square of its position,
// so a matrix of some thousands of rows takes seconds: the two inverses
// look for an interrupt signal every 64 rows, and one that arrived ends
// the work through the program's interrupt action, leaving the matrix
// part-way through.
#include "shared/linalg/q7vsmi.h"

#include <cmath>
#include <utility>

#include "shared/interrupt.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// 1-based views of a packed matrix and of the scratch vector inside the
// caller's array (see the header for the convention).
struct Packed {
  double* a;
  int64_t b;
  double& operator()(int64_t i, int64_t j) const { return a[b + packed_index(i, j) - 1]; }
};

struct Scratch {
  double* a;
  int64_t w;
  double& operator()(int64_t c) const { return a[w + c - 1]; }
};

}  // namespace

void q7vsmp(double* a, int64_t b, int32_t p, int32_t q, int32_t n) {
  if (p == q) return;
  if (p > q) std::swap(p, q);
  const Packed m{a, b};
  std::swap(m(p, p), m(q, q));
  for (int32_t k = 1; k < p; ++k) std::swap(m(p, k), m(q, k));
  for (int32_t k = p + 1; k < q; ++k) std::swap(m(k, p), m(q, k));
  for (int32_t k = q + 1; k <= n; ++k) std::swap(m(k, p), m(k, q));
}

void q7vsmi(double* a, int64_t b, int64_t w, double& logdet, int32_t* order, int32_t* list, int32_t& mode, int32_t& n,
            int32_t& nneg) {
  const Packed m{a, b};
  const Scratch u{a, w};
  const int32_t mode_in = mode;
  const int32_t nin = n;

  // Relative tolerance: 1e-7 of the smallest diagonal magnitude that lies
  // between 1e-7 and 1 (1e-7 itself when there is none).
  double dmin = 1.0;
  for (int32_t i = 1; i <= nin; ++i) {
    order[i - 1] = i;
    const double d = std::fabs(m(i, i));
    if (d > 1e-7 && d < dmin) dmin = d;
  }
  const double tol = 1e-7 * dmin;
  logdet = 0.0;
  int32_t negatives = 0;
  bool interchanged = false;
  mode = 0;

  // Row-by-row Crout factorisation A = L D L'.  Row i is built in the
  // scratch: the reduced row u(j) in cells i + j, the multipliers L(i, j)
  // in cells j and the diagonal in cell i.  Rows after i are untouched, so
  // their stored diagonals are still the values on entry.
  int32_t r = nin;  // accepted pivots
  for (int32_t i = 1; i <= nin; ++i) {
    if ((i & 63) == 0) check_interrupt();
    int32_t next_candidate = i + 1;  // rows already tried for position i are not retried
    bool accepted = false;
    for (;;) {
      for (int32_t j = 1; j < i; ++j) u(i + j) = m(i, j);
      u(i) = m(i, i);
      for (int32_t j = 1; j < i; ++j) {
        double sum = 0.0;
        for (int32_t k = 1; k < j; ++k) sum += m(j, k) * u(i + k);
        u(i + j) = u(i + j) - sum;
        u(j) = u(i + j) / m(j, j);
        u(i) = u(i) - u(j) * u(i + j);
      }
      const double d = u(i);
      if (std::fabs(d) > tol) {
        logdet += std::log(std::fabs(d));
        if (d < 0.0) ++negatives;
        for (int32_t j = 1; j <= i; ++j) m(i, j) = u(j);
        accepted = true;
        break;
      }
      // Pivot too small: bring in the first later row whose own diagonal
      // is above the tolerance and factor the position again.
      int32_t k = next_candidate;
      while (k <= nin && !(std::fabs(m(k, k)) > tol)) ++k;
      if (k > nin) break;
      q7vsmp(a, b, i, k, nin);
      std::swap(order[i - 1], order[k - 1]);
      interchanged = true;
      next_candidate = k + 1;
    }
    if (!accepted) {
      // Rows i..n (current order) are singular; they keep their values on entry.
      r = i - 1;
      mode = nin - r;
      n = r;
      break;
    }
  }
  const int32_t s_count = nin - r;
  nneg = interchanged ? -negatives - 1 : negatives;
  if (mode_in == kVsmiFactors) return;

  if (r > 0) {
    // Invert the unit lower factor in place, column by column; the diagonal
    // becomes 1/d.  Columns after i still hold L when column i is formed.
    for (int32_t i = 1; i <= r; ++i) {
      if ((i & 63) == 0) check_interrupt();
      m(i, i) = 1.0 / m(i, i);
      for (int32_t k = i + 1; k <= r; ++k) {
        double sum = 0.0;
        for (int32_t j = i + 1; j < k; ++j) sum += m(k, j) * m(j, i);
        m(k, i) = -m(k, i) - sum;
      }
    }
    for (int32_t k = 1; k <= r; ++k) list[s_count + k - 1] = order[k - 1];
    if (mode_in == kVsmiFactorInverse) return;

    // Inverse = X' D^-1 X with X = L^-1, formed column by column; p(k) is
    // kept in scratch cell k.  Columns after i still hold X.
    for (int32_t i = 1; i < r; ++i) {
      if ((i & 63) == 0) check_interrupt();
      for (int32_t k = i + 1; k <= r; ++k) {
        u(k) = m(k, i) * m(k, k);
        m(i, i) += u(k) * m(k, i);
        m(k, i) = u(k);
      }
      for (int32_t k = i + 1; k < r; ++k) {
        double sum = 0.0;
        for (int32_t j = k + 1; j <= r; ++j) sum += m(j, k) * u(j);
        m(k, i) += sum;
      }
    }

    // Singular rows: record them, express each through the regular rows
    // (scratch block s), then clear it.
    for (int32_t s = 1; s <= s_count; ++s) {
      const int32_t row = r + s;
      list[s - 1] = order[row - 1];
      const int64_t block = static_cast<int64_t>(s - 1) * r;
      for (int32_t j = 1; j <= r; ++j) {
        double sum = 0.0;
        for (int32_t k = 1; k <= r; ++k) sum += m(j, k) * m(row, k);
        u(block + j) = sum;
      }
      for (int32_t k = 1; k <= row; ++k) m(row, k) = 0.0;
    }
  }

  // Restore the input order over the positions kept, moving rows and
  // columns with the order entries (insertion sort by adjacent swaps).
  if (mode_in == kVsmiInputOrder) n = r + s_count;
  const int32_t nout = n;
  for (int32_t k = 2; k <= nout; ++k) {
    for (int32_t j = k - 1; j >= 1 && order[j - 1] > order[j]; --j) {
      q7vsmp(a, b, j, j + 1, nout);
      std::swap(order[j - 1], order[j]);
    }
  }
}

void q7vsmige(double* a, int64_t b, int64_t w, double& logdet, int32_t* list, int32_t& s, int32_t n, int32_t& nneg) {
  const Packed m{a, b};
  const Scratch u{a, w};
  for (int32_t k = 1; k <= n; ++k) u(k) = std::fmax(1e-10 * std::fabs(m(k, k)), 1e-12);
  logdet = 0.0;
  s = 0;
  nneg = 0;

  // Eliminate from the last row upwards: row k keeps its unscaled elements
  // and the leading block is reduced by a_k a_k' / d.  v(j) sits in scratch
  // cell n + j.
  for (int32_t k = n; k >= 1; --k) {
    if ((k & 63) == 0) check_interrupt();
    const double d = m(k, k);
    const double t = u(k);
    if (std::fabs(d) < t) {
      ++s;
      list[s + nneg - 1] = k;
      for (int32_t j = 1; j <= k; ++j) m(k, j) = 0.0;
      for (int32_t i = k + 1; i <= n; ++i) m(i, k) = 0.0;
      continue;
    }
    if (d < t) {
      ++nneg;
      list[s + nneg - 1] = -k;
    }
    logdet += std::log(std::fabs(d));
    for (int32_t j = 1; j < k; ++j) u(n + j) = m(k, j) / d;
    for (int32_t j = 1; j < k; ++j) {
      const double akj = m(k, j);
      if (akj == 0.0) continue;
      for (int32_t i = 1; i <= j; ++i) m(j, i) -= akj * u(n + i);
    }
  }

  // Border the inverse from the first row down: rows 1..k-1 hold the
  // inverse of the leading block when row k is formed.  Singular rows are
  // exactly zero and are skipped.
  for (int32_t k = 1; k <= n; ++k) {
    if ((k & 63) == 0) check_interrupt();
    const double d = m(k, k);
    if (d == 0.0) continue;
    m(k, k) = 1.0 / d;
    for (int32_t j = 1; j < k; ++j) u(n + j) = -m(k, j) / d;
    for (int32_t j = 1; j < k; ++j) {
      double sum = 0.0;
      for (int32_t i = 1; i <= j; ++i) sum += u(n + i) * m(j, i);
      m(k, j) = sum;
      const double vj = u(n + j);
      if (vj != 0.0) {
        for (int32_t i = 1; i < j; ++i) m(k, i) += m(j, i) * vj;
      }
    }
    double sum = 0.0;
    for (int32_t j = 1; j < k; ++j) sum += u(n + j) * m(k, j);
    m(k, k) += sum;
  }
}

}  // namespace ostrel
