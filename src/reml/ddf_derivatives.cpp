// Formation of the Kenward-Roger derivative matrices from the saved data
// part of the equations, through a sparse factor of its random block.
#include "reml/ddf_derivatives.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <span>
#include <utility>

#include "reml/ddf_factor.h"
#include "shared/interrupt.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "shared/progress.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// A dense matrix, 0-based internally.
struct Dense {
  int32_t rows = 0, cols = 0;
  std::vector<double> v;
  Dense(int32_t r, int32_t c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * c, 0.0) {}
  double& operator()(int32_t i, int32_t j) { return v[static_cast<std::size_t>(i) * cols + j]; }
  double operator()(int32_t i, int32_t j) const { return v[static_cast<std::size_t>(i) * cols + j]; }
};

Dense multiply(const Dense& a, const Dense& b) {
  Dense c(a.rows, b.cols);
  for (int32_t i = 0; i < a.rows; ++i) {
    check_interrupt();  // a row costs a.cols x b.cols
    for (int32_t k = 0; k < a.cols; ++k) {
      const double aik = a(i, k);
      if (aik == 0.0) continue;
      for (int32_t j = 0; j < b.cols; ++j) c(i, j) += aik * b(k, j);
    }
  }
  return c;
}

Dense transpose(const Dense& a) {
  Dense t(a.cols, a.rows);
  for (int32_t i = 0; i < a.rows; ++i)
    for (int32_t j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  return t;
}

double trace(const Dense& a) {
  double s = 0.0;
  for (int32_t i = 0; i < a.rows; ++i) s += a(i, i);
  return s;
}

// Inverse of a symmetric positive definite matrix by Cholesky; false when
// a pivot is not positive.
bool spd_inverse(Dense& a) {
  const int32_t n = a.rows;
  Dense l(n, n);
  for (int32_t j = 0; j < n; ++j) {
    check_interrupt();  // a column costs the square of the order
    double d = a(j, j);
    for (int32_t k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
    if (!(d > 0.0)) return false;
    l(j, j) = std::sqrt(d);
    for (int32_t i = j + 1; i < n; ++i) {
      double s = a(i, j);
      for (int32_t k = 0; k < j; ++k) s -= l(i, k) * l(j, k);
      l(i, j) = s / l(j, j);
    }
  }
  // L^-1 by forward substitution, then A^-1 = L^-T L^-1.
  Dense li(n, n);
  for (int32_t j = 0; j < n; ++j) {
    li(j, j) = 1.0 / l(j, j);
    for (int32_t i = j + 1; i < n; ++i) {
      double s = 0.0;
      for (int32_t k = j; k < i; ++k) s += l(i, k) * li(k, j);
      li(i, j) = -s / l(i, i);
    }
  }
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int32_t k = i; k < n; ++k) s += li(k, i) * li(k, j);
      a(i, j) = s;
      a(j, i) = s;
    }
  return true;
}

// Generalised inverse of a symmetric matrix (zero rows and columns at the
// aliased rows) through the packed inverse.
Dense symmetric_ginverse(const Dense& a) {
  const int32_t n = a.rows;
  const int64_t packed = packed_length(n);
  std::vector<double> work(static_cast<std::size_t>(packed + 2 * n + n * n + 1), 0.0);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) work[static_cast<std::size_t>(packed_index(i, j) - 1)] = a(i - 1, j - 1);
  std::vector<int32_t> order(static_cast<std::size_t>(n)), list(static_cast<std::size_t>(n));
  double logdet = 0.0;
  int32_t mode = kVsmiInputOrder, order_n = n, nneg = 0;
  q7vsmi(work.data(), 0, packed, logdet, order.data(), list.data(), mode, order_n, nneg);
  Dense g(n, n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      g(i - 1, j - 1) = work[static_cast<std::size_t>(packed_index(i, j) - 1)];
      g(j - 1, i - 1) = g(i - 1, j - 1);
    }
  return g;
}

std::vector<double> to_packed(const Dense& a, double factor) {
  std::vector<double> p(static_cast<std::size_t>(packed_length(a.rows)) + 1, 0.0);
  for (int32_t i = 1; i <= a.rows; ++i)
    for (int32_t j = 1; j <= i; ++j) p[static_cast<std::size_t>(packed_index(i, j))] = factor * a(i - 1, j - 1);
  return p;
}

std::vector<double> to_full(const Dense& a, double factor) {
  std::vector<double> f(a.v.size() + 1, 0.0);
  for (std::size_t k = 0; k < a.v.size(); ++k) f[k + 1] = factor * a.v[k];
  return f;
}

// The data part without the response row as sparse rows (0-based, both
// triangles, columns ascending along a row).
struct DataRows {
  std::vector<int64_t> start;
  std::vector<int32_t> col;
  std::vector<double> val;

  void build(const DdfDenseInput& in, int32_t m) {
    const auto at = [&](int32_t i, int32_t j) { return in.data_scale * in.data[packed_index(i + 2, j + 2)]; };
    std::vector<int64_t> count(static_cast<std::size_t>(m) + 1, 0);
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j <= i; ++j)
        if (at(i, j) != 0.0) {
          ++count[static_cast<std::size_t>(i) + 1];
          if (j != i) ++count[static_cast<std::size_t>(j) + 1];
        }
    for (int32_t i = 0; i < m; ++i) count[static_cast<std::size_t>(i) + 1] += count[static_cast<std::size_t>(i)];
    start = count;
    col.assign(static_cast<std::size_t>(start.back()), 0);
    val.assign(static_cast<std::size_t>(start.back()), 0.0);
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j <= i; ++j)
        if (const double v = at(i, j); v != 0.0) {
          const auto put = [&](int32_t r, int32_t c) {
            const auto k = static_cast<std::size_t>(next[static_cast<std::size_t>(r)]++);
            col[k] = c;
            val[k] = v;
          };
          put(i, j);
          if (j != i) put(j, i);
        }
  }
  // Element (i, j).
  double at(int32_t i, int32_t j) const {
    const auto b = col.begin() + start[static_cast<std::size_t>(i)];
    const auto e = col.begin() + start[static_cast<std::size_t>(i) + 1];
    const auto k = std::lower_bound(b, e, j);
    return k != e && *k == j ? val[static_cast<std::size_t>(k - col.begin())] : 0.0;
  }
  // Sum over the columns z in [lo, lo + n) of row i of D(i, z) v[z - lo].
  double dot(int32_t i, int32_t lo, int32_t n, const double* v) const {
    double s = 0.0;
    const auto e = col.begin() + start[static_cast<std::size_t>(i) + 1];
    for (auto k = std::lower_bound(col.begin() + start[static_cast<std::size_t>(i)], e, lo); k != e && *k < lo + n; ++k)
      s += val[static_cast<std::size_t>(k - col.begin())] * v[*k - lo];
    return s;
  }
  // Column j of D over the rows [lo, lo + n) (D is symmetric: row j).
  void column(int32_t j, int32_t lo, int32_t n, double* out) const {
    std::fill(out, out + n, 0.0);
    for (int64_t k = start[static_cast<std::size_t>(j)]; k < start[static_cast<std::size_t>(j) + 1]; ++k) {
      const int32_t c = col[static_cast<std::size_t>(k)];
      if (c >= lo && c < lo + n) out[c - lo] = val[static_cast<std::size_t>(k)];
    }
  }
};

double dot(const double* a, const double* b, int32_t n) {
  double s = 0.0;
  for (int32_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// x(i, j) -= dot(row i of a, row j of b) for every i and j (a.cols ==
// b.cols), each sum taken as dot() takes it, from 0 and in the order of
// k, so that the results are those of one dot() per element.  The rows
// are taken four of a by two of b at a time, each element read serving
// several sums, and a band of rows of a at a time, so that the band
// stays in the cache while every row of b passes: the work is that of a
// dense product (the cube of the random equations for a term of that
// many) and the signal is looked for after each band.
void subtract_row_products(Dense& x, const Dense& a, const Dense& b) {
  constexpr int32_t kBand = 32, kRows = 4, kCols = 2;
  const int32_t n = a.cols;
  const auto row = [n](const Dense& m, int32_t r) { return m.v.data() + static_cast<std::size_t>(r) * n; };
  for (int32_t i0 = 0; i0 < x.rows; i0 += kBand) {
    check_interrupt();
    const int32_t i1 = std::min(x.rows, i0 + kBand);
    for (int32_t j = 0; j < x.cols; j += kCols) {
      // A short last tile reads its first row again and keeps one sum.
      const double* bj[kCols];
      for (int32_t c = 0; c < kCols; ++c) bj[c] = row(b, std::min(j + c, x.cols - 1));
      for (int32_t i = i0; i < i1; i += kRows) {
        const double* ai[kRows];
        for (int32_t r = 0; r < kRows; ++r) ai[r] = row(a, std::min(i + r, i1 - 1));
        double s[kRows][kCols] = {};
        for (int32_t k = 0; k < n; ++k)
          for (int32_t r = 0; r < kRows; ++r)
            for (int32_t c = 0; c < kCols; ++c) s[r][c] += ai[r][k] * bj[c][k];
        for (int32_t r = 0; r < kRows && i + r < i1; ++r)
          for (int32_t c = 0; c < kCols && j + c < x.cols; ++c) x(i + r, j + c) -= s[r][c];
      }
    }
  }
}

// The blocks of K_k = [X Z]' H^-1 (R H^-1)^(k-1) [X Z] = D M^k (k = 1..3,
// R the residual up to its scale, M = I - J C^-1 D_Z.) that the
// parameters' pieces read.  With F the fixed, Z the random and E the
// residual rows (these close the numbering and take no inverse), and
// G_X = C^-1 D_ZX:
//   K1[S,T] = D_ST - D_SZ G_T,
//   K2[S,T] = D_ST - 2 D_SZ G_T + G_S' D_ZZ G_T,
//   K3[F,F] = D_FF - 3 D_FZ G_F + 3 G_F' D_ZZ G_F - G_F' D_ZZ C^-1 D_ZZ G_F,
// and on the random rows K1[Z,X] = G^-1 G_X, so that a piece that is a
// multiple of its term's G meets G_X itself.  G_T is formed by solves with
// the sparse factor of C, one column of the term at a time, and kept by
// rows (row j: the solution for the term's j-th equation).
struct Powers {
  int32_t p = 0, m = 0, nz = 0;  // fixed effects; all equations; random ones
  DataRows d;
  SparseCholesky c;
  Dense solf{0, 0};  // p x nz: G_F by rows
  Dense dwf{0, 0};   // p x nz: (D_ZZ G_F) by rows
  Dense k1xx{0, 0}, k2xx{0, 0}, k3xx{0, 0};
  int64_t values = 0;
  bool ok = true;
  mutable std::map<int32_t, Dense> solved;  // by first row: G_T by rows

  // D_ZZ v over the random rows.
  void times_dzz(const double* v, double* out) const {
    for (int32_t z = 0; z < nz; ++z) out[z] = d.dot(p + z, p, nz, v);
  }
  // G_T by rows for the rows first .. first + size - 1.
  const Dense& solutions(int32_t first, int32_t size) const {
    auto at = solved.find(first);
    if (at != solved.end()) return at->second;
    Dense g(size, nz);
    for (int32_t j = 0; j < size; ++j) {
      check_interrupt();  // a solve costs the factor's elements
      double* row = g.v.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(nz);
      d.column(first + j, p, nz, row);
      if (nz > 0) c.solve(std::span<double>(row, static_cast<std::size_t>(nz)));
    }
    return solved.emplace(first, std::move(g)).first->second;
  }
  // K1[S,T] for row ranges S and T, given G_T by rows.
  Dense k1(int32_t s0, int32_t ns, int32_t t0, int32_t nt, const Dense& gt) const {
    Dense b(ns, nt);
    for (int32_t i = 0; i < ns; ++i) {
      check_interrupt();  // a row costs nt rows of the data part
      for (int32_t j = 0; j < nt; ++j)
        b(i, j) = d.at(s0 + i, t0 + j) - d.dot(s0 + i, p, nz, gt.v.data() + static_cast<std::size_t>(j) * nz);
    }
    return b;
  }
  // K2[T,F] of the rows t0 .. t0 + nt - 1.
  Dense k2f(int32_t t0, int32_t nt, const Dense& gt) const {
    Dense b(nt, p);
    for (int32_t i = 0; i < nt; ++i) {
      check_interrupt();  // a row costs p times the random equations
      for (int32_t a = 0; a < p; ++a)
        b(i, a) =
            d.at(t0 + i, a) - 2.0 * d.dot(t0 + i, p, nz, solf.v.data() + static_cast<std::size_t>(a) * nz) +
            dot(gt.v.data() + static_cast<std::size_t>(i) * nz, dwf.v.data() + static_cast<std::size_t>(a) * nz, nz);
    }
    return b;
  }
};

Powers form_powers(const DdfDenseInput& in) {
  Powers w;
  w.p = in.dense - 1;
  const int32_t m = in.order - 1;
  w.m = m;
  w.values = in.values;
  // The residual's rows (when the data part carries them) close the
  // numbering and take no inverse: C spans the random equations only.
  int32_t nz = m - w.p;
  for (const DdfRandomTerm& t : in.terms)
    if (t.residual) nz -= t.size;
  bool tail = nz >= 0;
  for (const DdfRandomTerm& t : in.terms)
    if (t.residual && (t.first - 2 < w.p + nz || t.first - 2 + t.size > m)) tail = false;
  if (!tail) {
    w.ok = false;
    return w;
  }
  w.nz = nz;
  w.d.build(in, m);
  // C = D_ZZ + G^-1, term by term.
  SymmetricEntries c;
  c.n = nz;
  for (int32_t z = 0; z < nz; ++z)
    for (int64_t k = w.d.start[static_cast<std::size_t>(w.p + z)]; k < w.d.start[static_cast<std::size_t>(w.p + z) + 1];
         ++k) {
      const int32_t col = w.d.col[k] - w.p;
      if (col >= 0 && col <= z) c.add(z, col, w.d.val[static_cast<std::size_t>(k)]);
    }
  for (const DdfRandomTerm& t : in.terms) {
    if (t.residual) continue;
    const int32_t o = t.first - 2 - w.p;
    if (t.g.empty() && t.ginv.empty()) {
      for (int32_t k = 0; k < t.size; ++k) c.add(o + k, o + k, 1.0 / t.gamma);
      continue;
    }
    Dense g(t.size, t.size);
    if (!t.ginv.empty()) {
      g.v = t.ginv;
    } else {
      g.v = t.g;
      if (!spd_inverse(g)) {
        w.ok = false;
        return w;
      }
    }
    for (int32_t i = 0; i < t.size; ++i)
      for (int32_t j = 0; j <= i; ++j) c.add(o + i, o + j, g(i, j));
  }
  if (!w.c.factorise(c)) {
    w.ok = false;
    return w;
  }
  c = SymmetricEntries{};
  const int32_t p = w.p;
  w.solf = w.solutions(0, p);
  w.dwf = Dense(p, nz);
  Dense v(p, nz);  // C^-1 D_ZZ G_F by rows
  for (int32_t a = 0; a < p; ++a) {
    double* dw = w.dwf.v.data() + static_cast<std::size_t>(a) * nz;
    w.times_dzz(w.solf.v.data() + static_cast<std::size_t>(a) * nz, dw);
    std::copy(dw, dw + nz, v.v.data() + static_cast<std::size_t>(a) * nz);
    if (nz > 0)
      w.c.solve(std::span<double>(v.v.data() + static_cast<std::size_t>(a) * nz, static_cast<std::size_t>(nz)));
  }
  w.k1xx = w.k1(0, p, 0, p, w.solf);
  w.k2xx = w.k2f(0, p, w.solf);
  w.k3xx = Dense(p, p);
  for (int32_t a = 0; a < p; ++a)
    for (int32_t b = 0; b < p; ++b) {
      const double* fa = w.solf.v.data() + static_cast<std::size_t>(a) * nz;
      const double* fb = w.solf.v.data() + static_cast<std::size_t>(b) * nz;
      const double* da = w.dwf.v.data() + static_cast<std::size_t>(a) * nz;
      w.k3xx(a, b) = w.d.at(a, b) - 3.0 * w.d.dot(a, p, nz, fb) +
                     3.0 * dot(fa, w.dwf.v.data() + static_cast<std::size_t>(b) * nz, nz) -
                     dot(da, v.v.data() + static_cast<std::size_t>(b) * nz, nz);
    }
  return w;
}

// The equations of a random term in the numbering of the powers
// (0-based, fixed effects first).
struct Rows {
  int32_t first = 0, size = 0;
};

// The non-zero elements of a matrix.
struct Sparse {
  std::vector<int32_t> row, col;
  std::vector<double> val;
  std::size_t size() const { return val.size(); }
};

// One piece of a parameter's derivative: Z_t M Z_t' over term t, M the
// matrix (factor x identity when it is empty, factor x G_t when `of_g`),
// or factor x R (term 0); `nz` holds the non-zero elements of factor x M,
// row by row (none for a multiple of G_t).
struct Piece {
  int32_t term = 0;
  double factor = 1.0;
  Dense m{0, 0};
  Sparse nz;
  bool of_g = false;
};

// The non-zero elements of a term's piece of order n.
Sparse nonzeros(const Piece& pc, int32_t n) {
  Sparse s;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      const double v = pc.m.rows == 0 ? (i == j ? pc.factor : 0.0) : pc.factor * pc.m(i, j);
      if (v == 0.0) continue;
      s.row.push_back(i);
      s.col.push_back(j);
      s.val.push_back(v);
    }
  return s;
}

void add_scaled(Dense& to, const Dense& from, double c) {
  for (std::size_t k = 0; k < to.v.size(); ++k) to.v[k] += c * from.v[k];
}

Dense scaled(Dense a, double c) {
  if (c != 1.0)
    for (double& x : a.v) x *= c;
  return a;
}

std::vector<std::vector<Piece>> parameter_pieces(const DdfDenseInput& in) {
  std::vector<std::vector<Piece>> out;
  if (in.parameters.empty()) {
    for (std::size_t t = 1; t <= in.terms.size(); ++t)
      out.push_back({Piece{static_cast<int32_t>(t), 1.0, Dense{0, 0}, {}}});
    out.push_back({Piece{0, 1.0, Dense{0, 0}, {}}});
    for (auto& pieces : out)
      for (Piece& pc : pieces)
        if (pc.term > 0) pc.nz = nonzeros(pc, in.terms[static_cast<std::size_t>(pc.term) - 1].size);
    return out;
  }
  for (const DdfParameter& p : in.parameters) {
    std::vector<Piece> pieces;
    for (const DdfPiece& q : p.pieces) {
      Piece pc{q.term, q.factor, Dense{0, 0}, {}, q.of_g && q.term > 0};
      if (q.term > 0 && !pc.of_g) {
        const int32_t n = in.terms[static_cast<std::size_t>(q.term) - 1].size;
        if (!q.matrix.empty()) {
          pc.m = Dense(n, n);
          pc.m.v = q.matrix;
        }
        pc.nz = nonzeros(pc, n);
      }
      pieces.push_back(std::move(pc));
    }
    out.push_back(std::move(pieces));
  }
  return out;
}

// The blocks of the powers that the parameters' pieces combine, with the
// fixed-effect variance A = (X'H^-1X)^- up to the scale.
struct Blocks {
  const Powers* w = nullptr;
  std::vector<Rows> rows;    // [1..terms]
  std::vector<bool> random;  // [1..terms]: rows among the random equations
  std::vector<Dense> u;      // [1..terms]: Z_t' H^-1 X
  std::vector<Dense> u2;     // [1..terms]: Z_t' H^-1 R H^-1 X
  std::vector<Dense> gu;     // [1..terms]: G_t Z_t' H^-1 X = rows T of C^-1 D_ZX (random terms)
  Dense a{0, 0}, k2xx{0, 0}, k3xx{0, 0};
  Dense aka{0, 0};  // A K2[F,F] A

  const Dense& solutions(int32_t t) const { return w->solutions(rows[t].first, rows[t].size); }

  // Blocks of term pairs, formed once: every pair of parameters reads
  // them (K1[S,T] is this block plus U_s A U_t').
  mutable std::map<std::pair<int32_t, int32_t>, Dense> projected_blocks;

  // Z_s' Ph Z_t, Ph = H^-1 - H^-1 X A X' H^-1 the REML projection.
  const Dense& projected(int32_t s, int32_t t) const {
    auto at = projected_blocks.find({s, t});
    if (at == projected_blocks.end()) {
      Dense b = w->k1(rows[s].first, rows[s].size, rows[t].first, rows[t].size, solutions(t));
      add_scaled(b, multiply(multiply(u[s], a), transpose(u[t])), -1.0);
      at = projected_blocks.emplace(std::make_pair(s, t), std::move(b)).first;
    }
    return at->second;
  }
  // G_s Z_s' Ph Z_t of a random term s: rows S of C^-1 D_ZT less G_s U_s A U_t'.
  Dense g_projected(int32_t s, int32_t t) const {
    const Dense& gt = solutions(t);
    const int32_t nz = w->nz, z0 = rows[s].first - w->p;
    Dense b = multiply(multiply(gu[s], a), transpose(u[t]));
    for (int32_t i = 0; i < rows[s].size; ++i)
      for (int32_t j = 0; j < rows[t].size; ++j)
        b(i, j) = gt.v[static_cast<std::size_t>(j) * nz + static_cast<std::size_t>(z0 + i)] - b(i, j);
    return b;
  }
  // Element (k, i) of Z_t' Ph R Ph Z_t: K2[T,T] less the fixed parts.
  // D_ZZ G_T is formed a column at a time and the last one kept (the
  // elements are asked for by i).
  mutable std::vector<double> dzz_column;
  mutable std::pair<int32_t, int32_t> dzz_at{0, -1};
  double projected_residual(int32_t t, int32_t k, int32_t i) const {
    const Dense& gt = solutions(t);
    const int32_t nz = w->nz, t0 = rows[t].first, p = w->p;
    if (dzz_at != std::make_pair(t, i)) {
      dzz_column.assign(static_cast<std::size_t>(nz), 0.0);
      w->times_dzz(gt.v.data() + static_cast<std::size_t>(i) * nz, dzz_column.data());
      dzz_at = {t, i};
    }
    double e = w->d.at(t0 + k, t0 + i) - 2.0 * w->d.dot(t0 + k, p, nz, gt.v.data() + static_cast<std::size_t>(i) * nz) +
               dot(gt.v.data() + static_cast<std::size_t>(k) * nz, dzz_column.data(), nz);
    for (int32_t x = 0; x < p; ++x)
      for (int32_t y = 0; y < p; ++y) {
        const double axy = a(x, y);
        if (axy == 0.0) continue;
        e -= u2[t](k, x) * axy * u[t](i, y) + u[t](k, x) * axy * u2[t](i, y);
      }
    for (int32_t x = 0; x < p; ++x)
      for (int32_t y = 0; y < p; ++y) e += u[t](k, x) * aka(x, y) * u[t](i, y);
    return e;
  }
  // tr(G_t Z_t' Ph R Ph Z_t) of a random term: with G_t K1[T,X] = rows T
  // of C^-1 D_ZX, tr(G_t K2[T,T]) = tr(C^-1 D_ZT)_T - tr(C^-1 D_ZZ C^-1 D_ZT)_T.
  double g_projected_residual(int32_t t) const {
    const Dense& gt = solutions(t);
    const int32_t nz = w->nz, z0 = rows[t].first - w->p;
    std::vector<double> v(static_cast<std::size_t>(nz));
    double tr = 0.0;
    for (int32_t i = 0; i < rows[t].size; ++i) {
      check_interrupt();  // a row costs a solve
      const double* row = gt.v.data() + static_cast<std::size_t>(i) * nz;
      w->times_dzz(row, v.data());
      w->c.solve(v);
      tr += row[z0 + i] - v[static_cast<std::size_t>(z0 + i)];
    }
    return tr - 2.0 * trace(multiply(transpose(gu[t]), multiply(u2[t], a))) +
           trace(multiply(transpose(gu[t]), multiply(u[t], aka)));
  }
  // tr H^-2 R^2 over the data values: n - 2 tr(C^-1 D_ZZ) + tr((C^-1 D_ZZ)^2),
  // C^-1 D_ZZ read by the random terms' columns.
  double trace_h2() const {
    const int32_t nz = w->nz, p = w->p;
    double t1 = 0.0, t2 = 0.0;
    for (std::size_t t = 1; t < rows.size(); ++t) {
      if (!random[t]) continue;
      const Dense& gt = solutions(static_cast<int32_t>(t));
      const int32_t zt = rows[t].first - p;
      for (int32_t i = 0; i < rows[t].size; ++i)
        t1 += gt.v[static_cast<std::size_t>(i) * nz + static_cast<std::size_t>(zt + i)];
      for (std::size_t s = 1; s < rows.size(); ++s) {
        if (!random[s]) continue;
        const Dense& gs = solutions(static_cast<int32_t>(s));
        const int32_t zs = rows[s].first - p;
        for (int32_t i = 0; i < rows[t].size; ++i)
          for (int32_t j = 0; j < rows[s].size; ++j)
            t2 += gt.v[static_cast<std::size_t>(i) * nz + static_cast<std::size_t>(zs + j)] *
                  gs.v[static_cast<std::size_t>(j) * nz + static_cast<std::size_t>(zt + i)];
      }
    }
    return static_cast<double>(w->values) - 2.0 * t1 + t2;
  }
  // tr (Ph R)^2.
  double residual_residual() const {
    return trace_h2() - 2.0 * trace(multiply(a, k3xx)) + trace(multiply(multiply(a, k2xx), multiply(a, k2xx)));
  }
};

// M X of a piece over a term (M its matrix times its factor), X with the
// term's rows; a multiple of G_t takes `gx` = G_t X.
Dense apply(const Piece& pc, const Dense& x, const Dense* gx = nullptr) {
  if (pc.of_g) return scaled(*gx, pc.factor);
  if (pc.m.rows == 0) return scaled(x, pc.factor);
  Dense out(pc.m.rows, x.cols);
  for (std::size_t e = 0; e < pc.nz.size(); ++e) {
    const double v = pc.nz.val[e];
    const double* from = x.v.data() + static_cast<std::size_t>(pc.nz.col[e]) * static_cast<std::size_t>(x.cols);
    double* to = out.v.data() + static_cast<std::size_t>(pc.nz.row[e]) * static_cast<std::size_t>(x.cols);
    for (int32_t j = 0; j < x.cols; ++j) to[j] += v * from[j];
  }
  return out;
}

// X'H^-1 V_a H^-1 V_b H^-1 X of two pieces; mu = M U of a term's piece,
// left = (M U)' K1 over the terms of the two pieces (given when both are
// a term's).
Dense q_pieces(const Blocks& b, const Piece& pa, const Dense& mua, const Piece& pb, const Dense& mub,
               const Dense* left) {
  if (pa.term > 0 && pb.term > 0) return multiply(*left, mub);
  if (pa.term > 0) return scaled(multiply(transpose(mua), b.u2[pa.term]), pb.factor);
  if (pb.term > 0) return scaled(multiply(transpose(b.u2[pb.term]), mub), pa.factor);
  return scaled(b.k3xx, pa.factor * pb.factor);
}

// tr(A P B P') over the non-zero elements of A and B, P = Z_s' Ph Z_t
// (so that Z_t' Ph Z_s = P'): the sum of a_ik b_jl P(k, j) P(i, l).
double sparse_trace(const Sparse& a, const Dense& p, const Sparse& b) {
  double s = 0.0;
  for (std::size_t x = 0; x < a.size(); ++x) {
    const double* pk = p.v.data() + static_cast<std::size_t>(a.col[x]) * static_cast<std::size_t>(p.cols);
    const double* pi = p.v.data() + static_cast<std::size_t>(a.row[x]) * static_cast<std::size_t>(p.cols);
    double inner = 0.0;
    for (std::size_t y = 0; y < b.size(); ++y) inner += b.val[y] * pk[b.row[y]] * pi[b.col[y]];
    s += a.val[x] * inner;
  }
  return s;
}

// M_a Z_s' Ph Z_t = M_a D_ST - (M_a D_SZ) G_T - (M_a U_s) A U_t' of a
// term piece with many elements, M_a meeting the data part's sparse rows
// (for a spatial residual, R^-1 of a few elements a row): the work is the
// piece's elements times a row's, plus the term's elements times the
// random equations, not the cube of the term.
Dense sparse_applied(const Blocks& b, const Piece& pc, int32_t t) {
  const Powers& w = *b.w;
  const int32_t s = pc.term, t0 = b.rows[t].first, nt = b.rows[t].size, ns = b.rows[s].size;
  const int32_t nz = w.nz, p = w.p;
  Dense x(ns, nt), mz(ns, nz);
  const std::vector<int32_t>& col = w.d.col;
  for (std::size_t e = 0; e < pc.nz.size(); ++e) {
    if ((e & 65535) == 0) check_interrupt();  // an element costs a row of the data part
    const int32_t i = pc.nz.row[e], row = b.rows[s].first + pc.nz.col[e];
    const double v = pc.nz.val[e];
    const auto first = col.begin() + w.d.start[static_cast<std::size_t>(row)];
    const auto last = col.begin() + w.d.start[static_cast<std::size_t>(row) + 1];
    for (auto k = std::lower_bound(first, last, p); k != last && *k < p + nz; ++k)
      mz(i, *k - p) += v * w.d.val[static_cast<std::size_t>(k - col.begin())];
    for (auto k = std::lower_bound(first, last, t0); k != last && *k < t0 + nt; ++k)
      x(i, *k - t0) += v * w.d.val[static_cast<std::size_t>(k - col.begin())];
  }
  if (nz > 0) subtract_row_products(x, mz, b.solutions(t));
  add_scaled(x, multiply(multiply(apply(pc, b.u[s]), b.a), transpose(b.u[t])), -1.0);
  return x;
}

// M_a Z_s' Ph Z_t of a term piece (through G^-1 for a multiple of G_s);
// kept for a piece with many elements, which several pairs read.
const Dense& applied(const Blocks& b, const Piece& pc, int32_t t,
                     std::map<std::pair<const Piece*, int32_t>, Dense>& kept, Dense& scratch) {
  if (pc.of_g) {
    scratch = scaled(b.g_projected(pc.term, t), pc.factor);
    return scratch;
  }
  auto at = kept.find({&pc, t});
  if (at == kept.end()) at = kept.emplace(std::make_pair(&pc, t), sparse_applied(b, pc, t)).first;
  return at->second;
}

// tr(M_a P M_b P') of two term pieces, P = Z_s' Ph Z_t: over the elements
// when both pieces have few (a structure's derivative times an identity),
// else tr(X_a X_b) with X_a = M_a P and X_b = M_b P'.
double term_pair_trace(const Blocks& b, const Piece& pa, const Piece& pb,
                       std::map<std::pair<const Piece*, int32_t>, Dense>& kept) {
  const int32_t s = pa.term, t = pb.term;
  if (!pa.of_g && !pb.of_g) {
    const double na = static_cast<double>(pa.nz.size()), nb = static_cast<double>(pb.nz.size());
    if (na * nb <= static_cast<double>(b.rows[s].size) * b.rows[t].size)
      return sparse_trace(pa.nz, b.projected(s, t), pb.nz);
  }
  Dense sa{0, 0}, sb{0, 0};
  const Dense& x = applied(b, pa, t, kept, sa);
  const Dense& y = applied(b, pb, s, kept, sb);
  double sum = 0.0;
  for (int32_t i = 0; i < x.rows; ++i)
    for (int32_t j = 0; j < x.cols; ++j) sum += x(i, j) * y(j, i);
  return sum;
}

// tr(M_a Z_t' Ph R Ph Z_t) of a term's piece.
double term_residual_trace(const Blocks& b, const Piece& pa) {
  if (pa.of_g) return pa.factor * b.g_projected_residual(pa.term);
  double sum = 0.0;
  for (std::size_t e = 0; e < pa.nz.size(); ++e) {
    if ((e & 255) == 0) check_interrupt();  // an element costs the random equations
    sum += pa.nz.val[e] * b.projected_residual(pa.term, pa.nz.col[e], pa.nz.row[e]);
  }
  return sum;
}

// tr(Ph V_a Ph V_b) of two pieces.
double information_pieces(const Blocks& b, const Piece& pa, const Piece& pb,
                          std::map<std::pair<const Piece*, int32_t>, Dense>& kept) {
  if (pa.term > 0 && pb.term > 0) return term_pair_trace(b, pa, pb, kept);
  if (pa.term > 0) return pb.factor * term_residual_trace(b, pa);
  if (pb.term > 0) return pa.factor * term_residual_trace(b, pb);
  return pa.factor * pb.factor * b.residual_residual();
}

}  // namespace

DdfDerivatives ddf_dense_derivatives(const DdfDenseInput& in) {
  DdfDerivatives out;
  const std::vector<std::vector<Piece>> pieces = parameter_pieces(in);
  const auto r = static_cast<int32_t>(pieces.size());
  // The matrices P_i and Q_ij are counted as they are formed; the first
  // count comes after the factor and the products K_k.
  ProgressLine progress("Kenward-Roger pass", "matrices formed", r + ddf_pair(r, r));
  int64_t formed = 0;
  const Powers w = form_powers(in);
  const int32_t p = w.p;
  out.fixed = p;
  out.parameters = r;
  out.variance_scale = in.parameters.empty();
  if (!w.ok) {
    out.status = 1;
    return out;
  }
  const double s2 = in.sigma2;
  Blocks b;
  b.w = &w;
  b.a = symmetric_ginverse(w.k1xx);  // (X'H^-1X)^-
  b.k2xx = w.k2xx;
  b.k3xx = w.k3xx;
  b.aka = multiply(multiply(b.a, b.k2xx), b.a);
  out.phi = to_packed(b.a, s2);
  const std::size_t terms = in.terms.size();
  b.rows.assign(terms + 1, Rows{});
  b.random.assign(terms + 1, false);
  b.u.assign(terms + 1, Dense{0, 0});
  b.u2.assign(terms + 1, Dense{0, 0});
  b.gu.assign(terms + 1, Dense{0, 0});
  for (std::size_t t = 1; t <= terms; ++t) {
    const Rows rows{in.terms[t - 1].first - 2, in.terms[t - 1].size};
    b.rows[t] = rows;
    b.random[t] = !in.terms[t - 1].residual;
    b.u[t] = w.k1(rows.first, rows.size, 0, p, w.solf);
    b.u2[t] = w.k2f(rows.first, rows.size, b.solutions(static_cast<int32_t>(t)));
    if (b.random[t]) {
      Dense gu(rows.size, p);
      for (int32_t i = 0; i < rows.size; ++i)
        for (int32_t x = 0; x < p; ++x)
          gu(i, x) = w.solf.v[static_cast<std::size_t>(x) * w.nz + static_cast<std::size_t>(rows.first - p + i)];
      b.gu[t] = std::move(gu);
    }
  }
  // M U_t of every piece over a term (nothing for the residual's).
  std::vector<std::vector<Dense>> mu(static_cast<std::size_t>(r) + 1);
  for (int32_t i = 1; i <= r; ++i)
    for (const Piece& pc : pieces[static_cast<std::size_t>(i) - 1])
      mu[static_cast<std::size_t>(i)].push_back(pc.term > 0 ? apply(pc, b.u[pc.term], &b.gu[pc.term]) : Dense{0, 0});
  out.p.assign(static_cast<std::size_t>(r) + 1, {});
  for (int32_t i = 1; i <= r; ++i) {
    Dense acc(p, p);
    const std::vector<Piece>& pi = pieces[static_cast<std::size_t>(i) - 1];
    for (std::size_t k = 0; k < pi.size(); ++k) {
      if (pi[k].term > 0)
        add_scaled(acc, multiply(transpose(b.u[pi[k].term]), mu[static_cast<std::size_t>(i)][k]), 1.0);
      else add_scaled(acc, b.k2xx, pi[k].factor);
    }
    out.p[static_cast<std::size_t>(i)] = to_packed(acc, 1.0 / (s2 * s2));
    progress.at(++formed);
  }
  // (M U_s)' K1(s, t) of every piece over a term s, for each term t it
  // meets: each is read by every parameter paired with it.
  std::map<std::pair<std::pair<int32_t, std::size_t>, int32_t>, Dense> lefts;
  const auto left = [&](int32_t i, std::size_t k, int32_t t) -> const Dense& {
    const auto key = std::make_pair(std::make_pair(i, k), t);
    auto at = lefts.find(key);
    if (at == lefts.end()) {
      const Piece& pc = pieces[static_cast<std::size_t>(i) - 1][k];
      // K1[S,T] = Z_s' Ph Z_t + U_s A U_t'.
      const Dense& m = mu[static_cast<std::size_t>(i)][k];
      Dense l = multiply(transpose(m), b.projected(pc.term, t));
      add_scaled(l, multiply(multiply(multiply(transpose(m), b.u[pc.term]), b.a), transpose(b.u[t])), 1.0);
      at = lefts.emplace(key, std::move(l)).first;
    }
    return at->second;
  };
  std::map<std::pair<const Piece*, int32_t>, Dense> kept;  // M P of the pieces with many elements
  out.q.assign(static_cast<std::size_t>(ddf_pair(r, r)) + 1, {});
  out.information.assign(static_cast<std::size_t>(packed_length(r)) + 1, 0.0);
  const double s6 = s2 * s2 * s2;
  for (int32_t j = 1; j <= r; ++j)
    for (int32_t i = 1; i <= j; ++i) {
      const std::vector<Piece>& pi = pieces[static_cast<std::size_t>(i) - 1];
      const std::vector<Piece>& pj = pieces[static_cast<std::size_t>(j) - 1];
      Dense q(p, p);
      double info = 0.0;
      for (std::size_t k = 0; k < pi.size(); ++k)
        for (std::size_t l = 0; l < pj.size(); ++l) {
          check_interrupt();  // the steps of a pair of pieces poll on their own
          const Dense* lk = pi[k].term > 0 && pj[l].term > 0 ? &left(i, k, pj[l].term) : nullptr;
          add_scaled(
              q, q_pieces(b, pi[k], mu[static_cast<std::size_t>(i)][k], pj[l], mu[static_cast<std::size_t>(j)][l], lk),
              1.0);
          info += information_pieces(b, pi[k], pj[l], kept);
        }
      out.q[static_cast<std::size_t>(ddf_pair(i, j))] = to_full(q, 1.0 / s6);
      // Expected information 1/2 tr(Pr V_i Pr V_j) = tr(Ph V_i Ph V_j) / (2 s2^2).
      out.information[static_cast<std::size_t>(packed_index(j, i))] = info / (2.0 * s2 * s2);
      progress.at(++formed);
    }
  return out;
}

void ddf_rescale(DdfDerivatives& d, double f) {
  const auto scale = [](std::vector<double>& v, double by) {
    for (double& x : v) x *= by;
  };
  scale(d.phi, f);
  for (std::vector<double>& p : d.p) scale(p, 1.0 / (f * f));
  for (std::vector<double>& q : d.q) scale(q, 1.0 / (f * f * f));
  scale(d.information, 1.0 / (f * f));
}

std::vector<double> ddf_weighted_q_sum(const DdfDerivatives& d, Span1<const double> w) {
  const int32_t p = d.fixed;
  std::vector<double> sum(static_cast<std::size_t>(packed_length(p)) + 1, 0.0);
  for (int32_t j = 1; j <= d.parameters; ++j)
    for (int32_t i = 1; i <= j; ++i) {
      const double wij = w[packed_index(j, i)];
      const std::vector<double>& q = d.q[static_cast<std::size_t>(ddf_pair(i, j))];
      for (int32_t a = 1; a <= p; ++a)
        for (int32_t b = 1; b <= a; ++b) {
          const double qab = q[static_cast<std::size_t>((a - 1) * p + b)];
          const double qba = q[static_cast<std::size_t>((b - 1) * p + a)];
          sum[static_cast<std::size_t>(packed_index(a, b))] += i == j ? wij * qab : wij * (qab + qba);
        }
    }
  return sum;
}

}  // namespace ostrel
