// Derivative matrices of the fixed-effect variance for the Kenward-Roger
// denominator degrees of freedom, formed algebraically from the data part
// of the mixed-model equations.
//
// The data part D (the cross products of response, dense and sparse design
// columns weighted by the residual inverse, before the random-term
// inverses are added) is saved by the iteration.  With H = V / sigma^2 =
// Z G Z' + R the variance of the data up to the residual scale (R the
// identity, or the inverse weights), every matrix the method needs is a
// product of blocks of K_k = [X Z]' H^-1 (R H^-1)^(k-1) [X Z], k = 1, 2,
// 3, and those follow from D alone: with C = D_zz + G^-1 the random-term
// block of the full equations, H^-1 [X Z] = R^-1 [X Z] M, M = I - J C^-1
// D_z. (J places the random rows), so K_k = D M^k.  These identities hold
// for any R; when R has parameters of its own, the data part is extended
// by the data values as columns of unit incidence (see DdfRandomTerm), so
// that the same blocks give V^-1 X and V^-1 themselves.
//
// By default the parameters are taken in the variance-component scale:
// one variance theta_t = sigma^2 gamma_t per random term (G_t = theta_t I,
// dV/dtheta_t = Z_t Z_t') and the residual variance last (dV/dsigma^2 =
// R, the residual up to its scale: the identity, or the inverse weights).
// A structured model lists its parameters instead, each with its
// derivative dV/dtheta as a sum of pieces Z_t M Z_t' and c R.  For each
// parameter i the routine forms
//   P_i  = X' V^-1 (dV/dtheta_i) V^-1 X,
//   Q_ij = X' V^-1 (dV/dtheta_i) V^-1 (dV/dtheta_j) V^-1 X   (i <= j),
// the variance matrix Phi = (X' V^-1 X)^- of the fixed effects and the
// REML expected information of the parameters, 1/2 tr(Pr V_i Pr V_j),
// Pr the REML projection; its inverse is the asymptotic covariance of the
// variance parameters that the Kenward-Roger sums weight by.
//
// The random block C is factorised sparsely (reml/ddf_factor.h); the
// blocks are formed from C^-1 times the data part's columns, one term at
// a time, so that no matrix of the order of all the equations is formed:
// the work grows with the random equations times the equations of the
// terms whose pieces meet, not with the cube of the whole.  No global
// block is read or written.  Packed matrices are
// lower triangles, 1-based ([0] unused), element (i, j) at packed_index.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "shared/span1.h"

namespace ostrel {

// One random term of the model: its equations are first .. first+size-1
// of the data part's numbering, its G is gamma * identity (relative to
// the residual variance), or, when `g` is given, that dense matrix (size x
// size, row-major, 0-based; it must be positive definite).
//
// A structured residual enters as a term of its own marked `residual`:
// its rows are the data values, which the data part carries after the
// equations (R^-1 W and R^-1 themselves), so that the data part is that
// of the equations with the values as extra columns of unit incidence.
// Such rows take no inverse of their own (the residual's is in the data
// part already) and come after every other equation; the pieces of the
// residual parameters' derivatives are n x n matrices over them.
struct DdfRandomTerm {
  int32_t first = 0;
  int32_t size = 0;
  double gamma = 0.0;
  std::vector<double> g;
  bool residual = false;
  // G^-1 (size x size, row-major) when the caller holds it: the random
  // block of the equations takes it as it stands (empty: the inverse of
  // `g`, or 1 / gamma on the diagonal).
  std::vector<double> ginv{};
};

// One piece of a parameter's derivative dV/dtheta: over random term
// `term` (1-based position in DdfDenseInput::terms) Z_t M Z_t', M the
// dense `matrix` (size x size, row-major), or factor x identity when it is
// empty; with term 0, factor x R.  A piece marked `of_g` is factor x the
// term's own G (a parameter that scales the whole term, as the variance of
// a known relationship matrix): its products are taken through G^-1,
// which the equations hold, and no matrix of the term's order is formed.
struct DdfPiece {
  int32_t term = 0;
  double factor = 1.0;
  std::vector<double> matrix;
  bool of_g = false;
};

struct DdfParameter {
  std::vector<DdfPiece> pieces;
};

struct DdfDenseInput {
  Span1<const double> data;  // packed data part, order `order`: row 1 the response,
                             // 2..dense the dense (fixed) equations, then the sparse ones
  int32_t order = 0;         // equations of the data part, response row included
  int32_t dense = 0;         // last dense equation (the response row is 1)
  std::vector<DdfRandomTerm> terms;
  int64_t values = 0;                    // data values n that enter the residual (for tr H^-2)
  double sigma2 = 1.0;                   // residual variance
  std::vector<DdfParameter> parameters;  // empty: one per term, then the residual
  double data_scale = 1.0;               // the data part is `data` times this
};

// Results, fixed effects numbered 1..p (p = dense - 1, equation e + 1 ->
// effect e).  Parameters 1..r: the listed parameters, or by default the
// random terms in order, then the residual variance (r = terms + 1).
struct DdfDerivatives {
  int32_t fixed = 0;                   // p
  int32_t parameters = 0;              // r
  std::vector<double> phi;             // packed p: (X'V^-1X)^- (zero rows at aliased effects)
  std::vector<std::vector<double>> p;  // [1..r]: packed p
  std::vector<std::vector<double>> q;  // [pair(i, j)], i <= j: full p x p, row-major, 1-based
                                       // element (a, b) at [(a - 1) p + b]
  std::vector<double> information;     // packed r: expected information
  int32_t status = 0;                  // 0 fine; 1 the random-term block is not positive definite
  bool variance_scale = true;          // the parameters are the terms' variances, then the residual's
};

// Index of pair (i, j), 1 <= i <= j <= r, in DdfDerivatives::q.
inline int64_t ddf_pair(int32_t i, int32_t j) { return static_cast<int64_t>(j) * (j - 1) / 2 + i; }

// Forms every matrix above from the saved data part.
DdfDerivatives ddf_dense_derivatives(const DdfDenseInput& in);

// The same matrices at residual variance f times the one they were formed
// at (the ratios of the terms kept): Phi x f, P / f^2, Q / f^3, the
// information / f^2.
void ddf_rescale(DdfDerivatives& d, double f);

// Sum over i, j of W(i, j) Q_ij (Q_ji = Q_ij'), W packed of order r:
// the weighted second-order sum of the adjusted variance matrix, packed p.
std::vector<double> ddf_weighted_q_sum(const DdfDerivatives& d, Span1<const double> w);

}  // namespace ostrel
