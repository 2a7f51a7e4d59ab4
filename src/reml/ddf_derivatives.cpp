// Dense formation of the Kenward-Roger derivative matrices from the saved
// data part of the equations.
#include "reml/ddf_derivatives.h"

#include <cmath>
#include <cstddef>
#include <map>
#include <utility>

#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"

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
  for (int32_t i = 0; i < a.rows; ++i)
    for (int32_t k = 0; k < a.cols; ++k) {
      const double aik = a(i, k);
      if (aik == 0.0) continue;
      for (int32_t j = 0; j < b.cols; ++j) c(i, j) += aik * b(k, j);
    }
  return c;
}

// Block rows r0..r0+nr-1, columns c0..c0+nc-1.
Dense block(const Dense& a, int32_t r0, int32_t nr, int32_t c0, int32_t nc) {
  Dense b(nr, nc);
  for (int32_t i = 0; i < nr; ++i)
    for (int32_t j = 0; j < nc; ++j) b(i, j) = a(r0 + i, c0 + j);
  return b;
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

// to(o + i, o + j) += from(i, j).
void add_block(Dense& to, const Dense& from, int32_t o, int32_t q) {
  for (int32_t i = 0; i < from.rows; ++i)
    for (int32_t j = 0; j < from.cols; ++j) to(o + i, q + j) += from(i, j);
}

// The powers K_k = [X Z]' H^-1 (R H^-1)^(k-1) [X Z] = D M^k (k = 1..3,
// R the residual up to its scale) of the data part without
// the response row, and the random-term inverse C^-1 with D_zz.
struct Powers {
  int32_t p = 0, m = 0;  // fixed effects; fixed plus random equations
  Dense k1{0, 0}, k2{0, 0}, k3{0, 0};
  double trace_h2 = 0.0;  // tr H^-2 over the n data values
  bool ok = true;
};

Powers form_powers(const DdfDenseInput& in) {
  Powers w;
  w.p = in.dense - 1;
  const int32_t m = in.order - 1;
  w.m = m;
  Dense d(m, m);
  for (int32_t i = 2; i <= in.order; ++i)
    for (int32_t j = 2; j <= i; ++j) {
      d(i - 2, j - 2) = in.data[static_cast<std::size_t>(packed_index(i, j))];
      d(j - 2, i - 2) = d(i - 2, j - 2);
    }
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
  Dense c = block(d, w.p, nz, w.p, nz);
  const Dense dzz = c;
  for (const DdfRandomTerm& t : in.terms) {
    if (t.residual) continue;
    const int32_t o = t.first - 2 - w.p;
    if (t.g.empty()) {
      for (int32_t k = 0; k < t.size; ++k) c(o + k, o + k) += 1.0 / t.gamma;
      continue;
    }
    Dense g(t.size, t.size);
    g.v = t.g;
    if (!spd_inverse(g)) {
      w.ok = false;
      return w;
    }
    add_block(c, g, o, o);
  }
  if (nz > 0 && !spd_inverse(c)) {
    w.ok = false;
    return w;
  }
  // M = I - J C^-1 D_z. : identity on the fixed and residual rows.
  Dense mm(m, m);
  for (int32_t i = 0; i < m; ++i) mm(i, i) = 1.0;
  const Dense cd = multiply(c, block(d, w.p, nz, 0, m));
  for (int32_t i = 0; i < nz; ++i)
    for (int32_t j = 0; j < m; ++j) mm(w.p + i, j) -= cd(i, j);
  w.k1 = multiply(d, mm);
  w.k2 = multiply(w.k1, mm);
  w.k3 = multiply(w.k2, mm);
  // H^-1 R = I - R^-1 Z C^-1 Z': tr (H^-1 R)^2 = n - 2 tr(C^-1 D_zz) +
  // tr((C^-1 D_zz)^2).
  const Dense cz = multiply(c, dzz);
  w.trace_h2 = static_cast<double>(in.values) - 2.0 * trace(cz) + trace(multiply(cz, cz));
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
// matrix (factor x identity when it is empty), or factor x R (term 0);
// `nz` holds the non-zero elements of factor x M, row by row.
struct Piece {
  int32_t term = 0;
  double factor = 1.0;
  Dense m{0, 0};
  Sparse nz;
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

// M X of a piece (M its matrix times its factor).
Dense apply(const Piece& pc, const Dense& x) { return scaled(pc.m.rows == 0 ? x : multiply(pc.m, x), pc.factor); }

// tr(A B) of two matrices whose product is square.
double trace_product(const Dense& a, const Dense& b) {
  double s = 0.0;
  for (int32_t i = 0; i < a.rows; ++i)
    for (int32_t j = 0; j < a.cols; ++j) s += a(i, j) * b(j, i);
  return s;
}

std::vector<std::vector<Piece>> parameter_pieces(const DdfDenseInput& in) {
  std::vector<std::vector<Piece>> out;
  if (in.parameters.empty()) {
    for (std::size_t t = 1; t <= in.terms.size(); ++t) out.push_back({Piece{static_cast<int32_t>(t), 1.0, Dense{0, 0}, {}}});
    out.push_back({Piece{0, 1.0, Dense{0, 0}, {}}});
    for (auto& pieces : out)
      for (Piece& pc : pieces)
        if (pc.term > 0) pc.nz = nonzeros(pc, in.terms[static_cast<std::size_t>(pc.term) - 1].size);
    return out;
  }
  for (const DdfParameter& p : in.parameters) {
    std::vector<Piece> pieces;
    for (const DdfPiece& q : p.pieces) {
      Piece pc{q.term, q.factor, Dense{0, 0}, {}};
      if (q.term > 0) {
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
  std::vector<Rows> rows;  // [1..terms]
  std::vector<Dense> u;    // [1..terms]: Z_t' H^-1 X
  std::vector<Dense> u2;   // [1..terms]: Z_t' H^-1 R H^-1 X
  Dense a{0, 0}, k2xx{0, 0}, k3xx{0, 0};

  // Blocks of term pairs, formed once: every pair of parameters reads them.
  mutable std::map<std::pair<int32_t, int32_t>, Dense> k1_blocks, projected_blocks;

  const Dense& k1(int32_t s, int32_t t) const {
    auto at = k1_blocks.find({s, t});
    if (at == k1_blocks.end())
      at = k1_blocks.emplace(std::make_pair(s, t), block(w->k1, rows[s].first, rows[s].size, rows[t].first, rows[t].size))
               .first;
    return at->second;
  }
  // Z_s' Ph Z_t, Ph = H^-1 - H^-1 X A X' H^-1 the REML projection.
  const Dense& projected(int32_t s, int32_t t) const {
    auto at = projected_blocks.find({s, t});
    if (at == projected_blocks.end()) {
      Dense b = k1(s, t);
      add_scaled(b, multiply(multiply(u[s], a), transpose(u[t])), -1.0);
      at = projected_blocks.emplace(std::make_pair(s, t), std::move(b)).first;
    }
    return at->second;
  }
  mutable std::map<int32_t, Dense> residual_blocks;
  // Z_t' Ph R Ph Z_t.
  const Dense& projected_residual(int32_t t) const {
    auto at = residual_blocks.find(t);
    if (at != residual_blocks.end()) return at->second;
    Dense e = block(w->k2, rows[t].first, rows[t].size, rows[t].first, rows[t].size);
    const Dense cross = multiply(multiply(u2[t], a), transpose(u[t]));
    add_scaled(e, cross, -1.0);
    add_scaled(e, transpose(cross), -1.0);
    add_scaled(e, multiply(multiply(multiply(u[t], a), k2xx), multiply(a, transpose(u[t]))), 1.0);
    return residual_blocks.emplace(t, std::move(e)).first->second;
  }
  // tr (Ph R)^2.
  double residual_residual() const {
    return w->trace_h2 - 2.0 * trace(multiply(a, k3xx)) + trace(multiply(multiply(a, k2xx), multiply(a, k2xx)));
  }
};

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
    const double* pk = &p.v[static_cast<std::size_t>(a.col[x]) * static_cast<std::size_t>(p.cols)];
    const double* pi = &p.v[static_cast<std::size_t>(a.row[x]) * static_cast<std::size_t>(p.cols)];
    double inner = 0.0;
    for (std::size_t y = 0; y < b.size(); ++y) inner += b.val[y] * pk[b.row[y]] * pi[b.col[y]];
    s += a.val[x] * inner;
  }
  return s;
}

// tr(A E) over the non-zero elements of A.
double sparse_trace(const Sparse& a, const Dense& e) {
  double s = 0.0;
  for (std::size_t x = 0; x < a.size(); ++x) s += a.val[x] * e(a.col[x], a.row[x]);
  return s;
}

// tr(Ph V_a Ph V_b) of two pieces.  Pieces with few non-zero elements (a
// structure's derivative times an identity) sum over those; the others
// take the dense products.
double information_pieces(const Blocks& b, const Piece& pa, const Piece& pb) {
  if (pa.term > 0 && pb.term > 0) {
    const Dense& p = b.projected(pa.term, pb.term);
    const double na = static_cast<double>(pa.nz.size()), nb = static_cast<double>(pb.nz.size());
    const double rows = p.rows, cols = p.cols;
    if (na * nb <= na * cols + nb * rows + rows * cols) return sparse_trace(pa.nz, p, pb.nz);
    return trace_product(apply(pa, p), apply(pb, b.projected(pb.term, pa.term)));
  }
  if (pa.term > 0) return pb.factor * sparse_trace(pa.nz, b.projected_residual(pa.term));
  if (pb.term > 0) return pa.factor * sparse_trace(pb.nz, b.projected_residual(pb.term));
  return pa.factor * pb.factor * b.residual_residual();
}

}  // namespace

DdfDerivatives ddf_dense_derivatives(const DdfDenseInput& in) {
  DdfDerivatives out;
  const Powers w = form_powers(in);
  const int32_t p = w.p;
  const std::vector<std::vector<Piece>> pieces = parameter_pieces(in);
  const auto r = static_cast<int32_t>(pieces.size());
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
  b.a = symmetric_ginverse(block(w.k1, 0, p, 0, p));  // (X'H^-1X)^-
  b.k2xx = block(w.k2, 0, p, 0, p);
  b.k3xx = block(w.k3, 0, p, 0, p);
  out.phi = to_packed(b.a, s2);
  const std::size_t terms = in.terms.size();
  b.rows.assign(terms + 1, Rows{});
  b.u.assign(terms + 1, Dense{0, 0});
  b.u2.assign(terms + 1, Dense{0, 0});
  for (std::size_t t = 1; t <= terms; ++t) {
    b.rows[t] = Rows{in.terms[t - 1].first - 2, in.terms[t - 1].size};
    b.u[t] = block(w.k1, b.rows[t].first, b.rows[t].size, 0, p);
    b.u2[t] = block(w.k2, b.rows[t].first, b.rows[t].size, 0, p);
  }
  // M U_t of every piece over a term (nothing for the residual's).
  std::vector<std::vector<Dense>> mu(static_cast<std::size_t>(r) + 1);
  for (int32_t i = 1; i <= r; ++i)
    for (const Piece& pc : pieces[static_cast<std::size_t>(i) - 1])
      mu[static_cast<std::size_t>(i)].push_back(pc.term > 0 ? apply(pc, b.u[pc.term]) : Dense{0, 0});
  out.p.assign(static_cast<std::size_t>(r) + 1, {});
  for (int32_t i = 1; i <= r; ++i) {
    Dense acc(p, p);
    const std::vector<Piece>& pi = pieces[static_cast<std::size_t>(i) - 1];
    for (std::size_t k = 0; k < pi.size(); ++k) {
      if (pi[k].term > 0)
        add_scaled(acc, multiply(transpose(b.u[pi[k].term]), mu[static_cast<std::size_t>(i)][k]), 1.0);
      else
        add_scaled(acc, b.k2xx, pi[k].factor);
    }
    out.p[static_cast<std::size_t>(i)] = to_packed(acc, 1.0 / (s2 * s2));
  }
  // (M U_s)' K1(s, t) of every piece over a term s, for each term t it
  // meets: each is read by every parameter paired with it.
  std::map<std::pair<std::pair<int32_t, std::size_t>, int32_t>, Dense> lefts;
  const auto left = [&](int32_t i, std::size_t k, int32_t t) -> const Dense& {
    const auto key = std::make_pair(std::make_pair(i, k), t);
    auto at = lefts.find(key);
    if (at == lefts.end()) {
      const Piece& pc = pieces[static_cast<std::size_t>(i) - 1][k];
      at = lefts.emplace(key, multiply(transpose(mu[static_cast<std::size_t>(i)][k]), b.k1(pc.term, t))).first;
    }
    return at->second;
  };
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
          const Dense* lk = pi[k].term > 0 && pj[l].term > 0 ? &left(i, k, pj[l].term) : nullptr;
          add_scaled(q, q_pieces(b, pi[k], mu[static_cast<std::size_t>(i)][k], pj[l], mu[static_cast<std::size_t>(j)][l], lk),
                     1.0);
          info += information_pieces(b, pi[k], pj[l]);
        }
      out.q[static_cast<std::size_t>(ddf_pair(i, j))] = to_full(q, 1.0 / s6);
      // Expected information 1/2 tr(Pr V_i Pr V_j) = tr(Ph V_i Ph V_j) / (2 s2^2).
      out.information[static_cast<std::size_t>(packed_index(j, i))] = info / (2.0 * s2 * s2);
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

std::vector<double> ddf_weighted_q_sum(const DdfDerivatives& d, std::span<const double> w) {
  const int32_t p = d.fixed;
  std::vector<double> sum(static_cast<std::size_t>(packed_length(p)) + 1, 0.0);
  for (int32_t j = 1; j <= d.parameters; ++j)
    for (int32_t i = 1; i <= j; ++i) {
      const double wij = w[static_cast<std::size_t>(packed_index(j, i))];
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
