// The incremental Kenward-Roger step over the tested terms.
#include "report/kenward_roger_terms.h"

#include <algorithm>
#include <cstddef>

#include "report/kenward_roger.h"
#include "report/wald_tests.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// Computes lambda and the denominator df of each tested term from the variance matrix of the model
// that term is tested in. The information matrix is inverted once into weights, while the variance
// matrix is reduced term by term by omitting equations in an augmented copy. Each reduced matrix
// yields the derivative blocks that kr_term needs. Incremental tests carry one working copy from
// term to term, so the terms must be taken in storage order; conditional tests start each term
// from a fresh copy. The results are then printed in reverse storage order.
std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

std::string name48(const std::string& name) {
  std::string n = name.substr(0, 48);
  n.resize(48, ' ');
  return n;
}

// Conditional test model of term k: every other tested term whose
// pattern code in column k is 0 is omitted.
void omit_unpatterned(const KrTestArgs& a, int32_t k, std::vector<double>& aug, std::vector<double>& work) {
  // Term k itself is kept whatever its code, and so is a term that lies outside the pattern.
  const int32_t g = a.pattern_order;
  int32_t row = 1;  // the augmented row before term j's first equation
  for (int32_t j = 1; j <= a.tested; ++j) {
    const int32_t size = a.sizes[j];
    const int64_t cell = static_cast<int64_t>(k - 1) * g + j;
    if (j != k && j <= g && k <= g && at(cell) < a.pattern.size() && a.pattern[cell] == 0 && size > 0)
      q7vkdr(aug, work, a.order + 1, row + 1, row + size);
    // The row advances past kept terms too, since omitting equations does not renumber the rest.
    // With sizes 2 and 3 the terms hold augmented rows 2..3 and 4..6.
    row += size;
  }
}

}  // namespace

std::string table_real(double v) {
  // A format too narrow for its value yields asterisks, which is the sign to drop a decimal.
  // 12345.678 needs ten places with four decimals, so it is shown with three.
  for (int decimals = 4; decimals >= 1; --decimals) {
    const std::string text = fio::format("(F9." + std::to_string(decimals) + ")", v);
    if (text.find('*') == std::string::npos) return " " + text;
  }
  return " " + fio::format("(F9.0)", v);
}

void kr_write_table(const KrTestArgs& a, const KrTestResult& r, Span1<const double> f) {
  const int ch = a.details_channel;
  if (ch <= 0 || !fio::is_open(ch)) return;
  const std::string heading = a.pattern.empty() ? "Incremental " : "Conditional ";
  // The margin of one keeps small excesses quiet: with nu = 20 a value of 20.8 gives no warning
  // and 21.5 does. The sum is formed in single precision.
  if (r.largest_m > static_cast<double>(static_cast<float>(a.nu) + 1.0f)) {
    fio::write_line(ch, "");
    fio::write_line(ch, fio::format("(' Warning: The DenDF calculation has generated at least one value (',G12.4,')')",
                                    r.largest_m));
    fio::write_line(ch, fio::format("(10X,'greater than the true maximum.',' Extreme values were reduced to ',I0)",
                                    static_cast<int32_t>(a.nu)));
    fio::write_line(ch, "          Check the convergence.");
  }
  fio::write_line(ch, "");
  fio::write_line(ch, "     " + heading + "Wald F statistics - calculation of Denominator degrees of freedom");
  fio::write_line(ch, " Source                Size NumDF   F-value  Lambda*F    Lambda   DenDF");
  // Storage order begins with the last model term, so counting down prints the terms in model
  // order.
  for (int32_t k = a.tested; k >= 1; --k) {
    if (a.numdf[k] < 1) continue;
    // A missing statistic is printed as 0 rather than read past the end of f.
    const double fk = at(k) < f.size() ? f[k] : 0.0;
    std::string name = at(k) < a.names.size() ? a.names[at(k)] : std::string();
    name.resize(20, ' ');
    std::string row = fio::format("(1X,A20,2I6)", name, a.sizes[k], a.numdf[k]);
    for (const double v : {fk, r.lambda[at(k)] * fk, r.lambda[at(k)], r.dendf[at(k)]}) row += table_real(v);
    fio::write_line(ch, row);
  }
}

void kr_term_notices(const KrTermResult& res, const std::string& name) {
  if (res.scale_problem) q7verror("Scale problem calculating DenDF for " + name48(name), 1);
  if (res.breakdown) q7verror("Rounding errors calculating DenDF for " + name48(name), 1);
}

// W: the inverse of the information (generalised: zero rows at singular
// parameters); empty when every pivot is singular.
std::vector<double> kr_weights(Span1<const double> information, int32_t r) {
  const int64_t packed = packed_length(r);
  // q7vsmi takes the packed matrix from cell 0, hence the shift by one on the way in and out. The
  // cells after the packed part are its workspace.
  std::vector<double> a(at(packed + 2 * r + static_cast<int64_t>(r) * r), 0.0);
  for (int64_t k = 1; k <= packed; ++k) a[at(k - 1)] = information[k];
  std::vector<int32_t> order(at(r)), list(at(r));
  double logdet = 0.0;
  int32_t mode = kVsmiInputOrder, n = r, nneg = 0;
  q7vsmi(a.data(), 0, packed, logdet, order.data(), list.data(), mode, n, nneg);
  // mode goes in as the ordering choice and comes back as the number of singular pivots, so r or
  // more means that nothing could be inverted.
  if (mode >= r) return {};
  std::vector<double> w(at(packed) + 1, 0.0);
  for (int64_t k = 1; k <= packed; ++k) w[at(k)] = a[at(k - 1)];
  return w;
}

KrTestResult kenward_roger_tests(const KrTestArgs& a, std::span<const double> f) {
  KrTestResult out;
  const int32_t t_count = a.tested, e = a.order;
  const auto r = static_cast<int32_t>(a.p.size()) - 1;
  // Terms that are skipped below keep these values, lambda 1 and df 0.
  out.lambda.assign(at(t_count) + 1, 1.0);
  out.dendf.assign(at(t_count) + 1, 0.0);
  // With a single variance component the test has the residual df.  A
  // single P matrix with a fixed component beside it (a random term's
  // variance with the dispersion of a generalized response held) is a
  // Kenward-Roger test of its own.
  if ((a.components > 0 ? a.components : r) < 2 || r < 1) {
    for (int32_t k = 1; k <= t_count; ++k) out.dendf[at(k)] = a.nu;
    out.formed = true;
    kr_write_table(a, out, f);
    return out;
  }
  const std::vector<double> w = kr_weights(a.information, r);
  // This return leaves formed false and writes no table, so the caller has to check the flag
  // before using the df.
  if (w.empty()) return out;
  out.formed = true;
  // The augmented matrix of the omitting step: unit scale, no solutions.
  const int32_t n = e + 1;
  std::vector<double> base(at(packed_length(n)) + 1, 0.0), work(at(n) + 1, 0.0);
  // Row 1 is the added unit row, with zeros against all equations. Equation i therefore sits in
  // row i + 1 throughout.
  base[1] = 1.0;
  for (int32_t i = 1; i <= e; ++i)
    for (int32_t j = 1; j <= i; ++j) base[at(packed_index(i + 1, j + 1))] = a.variance[packed_index(i, j)];
  std::vector<double> aug = base;
  std::vector<double> phi(at(packed_length(e)) + 1, 0.0);
  const bool conditional = !a.pattern.empty();
  int32_t first = 0;  // equations of the terms before k
  for (int32_t k = 1; k <= t_count; ++k) {
    if (conditional) {
      aug = base;
      omit_unpatterned(a, k, aug, work);
    } else if (k > 1) {
      // first already counts term k - 1, so its rows end at first + 1. With sizes 2 and 3, term 2
      // starts with first = 2 and rows 2..3 are omitted. Earlier omissions are still in aug.
      q7vkdr(aug, work, n, first - a.sizes[k - 1] + 2, first + 1);
    }
    const int32_t size = a.sizes[k], l = a.numdf[k];
    // A term without numerator df is not tested, but its equations still have to be omitted for
    // the terms after it.
    if (l > 0 && first + size <= e) {
      for (int32_t i = 1; i <= e; ++i)
        for (int32_t j = 1; j <= i; ++j) phi[at(packed_index(i, j))] = aug[at(packed_index(i + 1, j + 1))];
      std::vector<std::vector<double>> blocks(at(r) + 1);
      KrInputs in;
      in.phi = phi;
      in.order = e;
      in.w = w;
      in.nu = a.nu;
      in.default_dendf = a.nu - r;
      in.derivatives.assign(at(r) + 1, {});
      for (int32_t i = 1; i <= r; ++i) {
        // The blocks depend on phi, which differs between terms, so they cannot be reused from the
        // previous term.
        blocks[at(i)] = kr_derivative_block(phi, a.p[at(i)], e);
        in.derivatives[at(i)] = blocks[at(i)];
      }
      const KrTermResult res = kr_term(in, first, size, l);
      const std::string& name = at(k) < a.names.size() ? a.names[at(k)] : std::string();
      kr_term_notices(res, name);
      out.lambda[at(k)] = res.lambda;
      out.dendf[at(k)] = res.dendf;
      // The value before the cut is kept, because the table's warning compares it with nu.
      out.largest_m = std::max(out.largest_m, res.uncut_m);
    }
    // This must run for skipped terms as well, or the row ranges of later terms would be wrong.
    first += size;
  }
  kr_write_table(a, out, f);
  return out;
}

}  // namespace ostrel
