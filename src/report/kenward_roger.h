// Kenward-Roger statistics of the Wald F tests: the derivative blocks of
// the fixed-effect variance matrix, the scale factor lambda and the
// denominator degrees of freedom m of one term, and the adjusted variance
// matrix.
//
// With Phi the variance matrix of the fixed effects of a test model, P_i
// = X'V^-1 (dV/dtheta_i) V^-1 X, Q_ij the matching second-order products
// and W the asymptotic covariance matrix of the variance parameters
// theta, the method uses
//   D_i = dPhi/dtheta_i = Phi P_i Phi,
//   A1 = sum_ij W_ij tr(Theta D_i) tr(Theta D_j),
//   A2 = sum_ij W_ij tr(Theta D_i Theta D_j),
// Theta the inverse of the term's block of Phi, and the adjusted matrix
//   Phi_A = Phi + 2 Phi (sum_ij W_ij (Q_ij - P_i Phi P_j)) Phi.
//
// Packed symmetric matrices are lower triangles, 1-based ([0] unused),
// element (i, j) at packed_index(i, j).  No global block is read or
// written; messages are left to the caller through the result flags.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "shared/span1.h"

namespace ostrel {

// Copies the diagonal block of rows and columns t+1 .. t+s of the packed
// symmetric `source` into the packed matrix `target` of order s.
void kenext(Span1<const double> source, int32_t t, int32_t s, Span1<double> target);

// D = Phi P Phi, packed of order n.
std::vector<double> kr_derivative_block(std::span<const double> phi, std::span<const double> p, int32_t n);

// The inputs of the per-term step.
struct KrInputs {
  std::span<const double> phi;                       // packed, order n: variance block of the test model
  std::vector<std::span<const double>> derivatives;  // D_1..D_r ([0] unused), packed order n
  Span1<const double> w;                             // packed, order r
  int32_t order = 0;                                 // n
  double nu = 0.0;                                   // residual df, the largest DenDF allowed
  double default_dendf = 0.0;                        // DenDF when the formulas break down early
};

// The result of one term.
struct KrTermResult {
  double lambda = 1.0;
  double dendf = 0.0;
  double a1 = 0.0, a2 = 0.0;
  double uncut_m = 0.0;        // m before it was cut to nu (0 when not cut)
  bool breakdown = false;      // the formulas broke down: lambda 1, DenDF as reached
  bool scale_problem = false;  // a single-equation term whose variance is below 1e-20
};

// lambda and DenDF of the term whose equations are rows t+1 .. t+s of the
// test model, with numerator df l.  A block that cannot be inverted to
// rank l gives the breakdown result.
KrTermResult kr_term(const KrInputs& in, int32_t t, int32_t s, int32_t l);

// The closing formulas of the method: lambda and m from A1, A2 and l
// (breakdown, cut and default rules as in KrTermResult).
KrTermResult kr_formulas(double a1, double a2, int32_t l, double nu, double default_dendf);

// Phi_A = Phi + 2 Phi (qsum - sum_ij W_ij P_i Phi P_j) Phi, for the rows
// whose diagonal in Phi exceeds 1e-12 (the other rows keep Phi); qsum =
// sum_ij W_ij Q_ij, packed order n; p[1..r] the P blocks.  Packed order n.
std::vector<double> kr_adjusted(Span1<const double> phi, const std::vector<std::span<const double>>& p,
                                std::span<const double> qsum, Span1<const double> w, int32_t n);

}  // namespace ostrel
