// Dense formation of the Kenward-Roger derivative matrices from the saved
// data part of the equations.
#include "reml/ddf_derivatives.h"

#include <cmath>
#include <cstddef>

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

// Sum of squares of the elements: tr(A A') for any A.
double frobenius2(const Dense& a) {
  double s = 0.0;
  for (const double x : a.v) s += x * x;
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

// The powers K_k = [X Z]' H^-k [X Z] (k = 1..3) of the data part without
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
  const int32_t nz = m - w.p;
  Dense c = block(d, w.p, nz, w.p, nz);
  const Dense dzz = c;
  for (const DdfRandomTerm& t : in.terms)
    for (int32_t k = 0; k < t.size; ++k) c(t.first - 2 - w.p + k, t.first - 2 - w.p + k) += 1.0 / t.gamma;
  if (nz > 0 && !spd_inverse(c)) {
    w.ok = false;
    return w;
  }
  // M = I - J C^-1 D_z. : identity on the fixed rows.
  Dense mm(m, m);
  for (int32_t i = 0; i < m; ++i) mm(i, i) = 1.0;
  const Dense cd = multiply(c, block(d, w.p, nz, 0, m));
  for (int32_t i = 0; i < nz; ++i)
    for (int32_t j = 0; j < m; ++j) mm(w.p + i, j) -= cd(i, j);
  w.k1 = multiply(d, mm);
  w.k2 = multiply(w.k1, mm);
  w.k3 = multiply(w.k2, mm);
  // H^-1 = I - Z C^-1 Z': tr H^-2 = n - 2 tr(C^-1 D_zz) + tr((C^-1 D_zz)^2).
  const Dense cz = multiply(c, dzz);
  w.trace_h2 = static_cast<double>(in.values) - 2.0 * trace(cz) + trace(multiply(cz, cz));
  return w;
}

// The rows of parameter i in the equation numbering of the powers
// (0-based, fixed effects first): a random term's rows, or none for the
// residual.
struct Rows {
  int32_t first = 0, size = 0;
};

}  // namespace

DdfDerivatives ddf_dense_derivatives(const DdfDenseInput& in) {
  DdfDerivatives out;
  const Powers w = form_powers(in);
  const int32_t p = w.p;
  const auto r = static_cast<int32_t>(in.terms.size()) + 1;
  out.fixed = p;
  out.parameters = r;
  if (!w.ok) {
    out.status = 1;
    return out;
  }
  const double s2 = in.sigma2;
  const Dense a = symmetric_ginverse(block(w.k1, 0, p, 0, p));  // (X'H^-1X)^-
  out.phi = to_packed(a, s2);
  std::vector<Rows> rows(static_cast<std::size_t>(r) + 1);
  for (int32_t t = 1; t < r; ++t) rows[t] = Rows{in.terms[t - 1].first - 2, in.terms[t - 1].size};
  // H^-1-weighted cross products of X with each parameter's columns:
  // U_t = Z_t' H^-1 X; the residual's "columns" are all n data values,
  // handled through the second and third powers.
  const auto u_of = [&](int32_t t) { return block(w.k1, rows[t].first, rows[t].size, 0, p); };
  out.p.assign(static_cast<std::size_t>(r) + 1, {});
  for (int32_t t = 1; t < r; ++t) {
    const Dense u = u_of(t);
    out.p[t] = to_packed(multiply(transpose(u), u), 1.0 / (s2 * s2));
  }
  out.p[r] = to_packed(block(w.k2, 0, p, 0, p), 1.0 / (s2 * s2));
  out.q.assign(static_cast<std::size_t>(ddf_pair(r, r)) + 1, {});
  const double s6 = s2 * s2 * s2;
  for (int32_t j = 1; j <= r; ++j)
    for (int32_t i = 1; i <= j; ++i) {
      Dense q(p, p);
      if (j < r) {  // X'H^-1 Z_i Z_i'H^-1 Z_j Z_j'H^-1 X
        q = multiply(multiply(transpose(u_of(i)), block(w.k1, rows[i].first, rows[i].size, rows[j].first, rows[j].size)),
                     u_of(j));
      } else if (i < r) {  // X'H^-1 Z_i Z_i' H^-2 X
        q = multiply(transpose(u_of(i)), block(w.k2, rows[i].first, rows[i].size, 0, p));
      } else {
        q = block(w.k3, 0, p, 0, p);
      }
      out.q[static_cast<std::size_t>(ddf_pair(i, j))] = to_full(q, 1.0 / s6);
    }
  // Expected information: with Ph = H^-1 - H^-1 X A X' H^-1 (A = Phi / s2),
  // 1/2 tr(Pr V_i Pr V_j) = tr(Ph V_i Ph V_j) / (2 s2^2).
  const Dense k2xx = block(w.k2, 0, p, 0, p);
  const auto b_of = [&](int32_t i, int32_t j) {  // Z_i' Ph Z_j
    Dense b = block(w.k1, rows[i].first, rows[i].size, rows[j].first, rows[j].size);
    const Dense c = multiply(multiply(u_of(i), a), transpose(u_of(j)));
    for (std::size_t k = 0; k < b.v.size(); ++k) b.v[k] -= c.v[k];
    return b;
  };
  out.information.assign(static_cast<std::size_t>(packed_length(r)) + 1, 0.0);
  for (int32_t i = 1; i <= r; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      double t = 0.0;
      if (i < r) {
        t = frobenius2(b_of(i, j));
      } else if (j < r) {  // tr(Z_j' Ph^2 Z_j)
        const Dense uj = u_of(j);
        const Dense k2jx = block(w.k2, rows[j].first, rows[j].size, 0, p);
        t = trace(block(w.k2, rows[j].first, rows[j].size, rows[j].first, rows[j].size)) -
            2.0 * trace(multiply(multiply(k2jx, a), transpose(uj))) +
            trace(multiply(multiply(multiply(uj, a), k2xx), multiply(a, transpose(uj))));
      } else {  // tr Ph^2
        t = w.trace_h2 - 2.0 * trace(multiply(a, block(w.k3, 0, p, 0, p))) +
            trace(multiply(multiply(a, k2xx), multiply(a, k2xx)));
      }
      out.information[static_cast<std::size_t>(packed_index(i, j))] = t / (2.0 * s2 * s2);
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
