// Kenward-Roger statistics from the variance blocks of perturbed
// evaluations.
#include "report/kenward_roger_numerical.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "report/kenward_roger.h"
#include "report/wald_tests.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A variance block (packed order e) as an augmented matrix of order e + 1
// with unit scale and no solutions, for the omitting step.
std::vector<double> augmented_of(Span1<const double> block, int32_t e) {
  std::vector<double> aug(at(packed_length(e + 1)) + 1, 0.0);
  aug[1] = 1.0;
  for (int32_t i = 1; i <= e; ++i)
    for (int32_t j = 1; j <= i; ++j) aug[at(packed_index(i + 1, j + 1))] = block[packed_index(i, j)];
  return aug;
}

// The number of leading terms (storage order) left out of term k's test
// model: k - 1 for the incremental tests; for the conditional ones the
// last term before k that k's pattern leaves out, never fewer than an
// earlier term left out (the omitted run only grows along the pass).
int32_t omitted_run(const KrTestArgs& a, int32_t k, int32_t previous) {
  if (a.pattern.empty()) return k - 1;
  int32_t run = previous;
  const int32_t g = a.pattern_order;
  for (int32_t j = 1; j < k; ++j) {
    const int64_t cell = static_cast<int64_t>(k - 1) * g + j;
    if (j <= g && k <= g && at(cell) < a.pattern.size() && a.pattern[cell] == 0) run = std::max(run, j);
  }
  return run;
}

// Element (i, j) of the variance block held in an augmented matrix.
double block_cell(const std::vector<double>& aug, int32_t i, int32_t j) { return aug[at(packed_index(i + 1, j + 1))]; }

// The blocks of one test model: Phi and the derivative D_i of every slot,
// packed order e; rows and columns of equations that are aliased (zero
// variance in the fit) or omitted stay zero.
void test_model_blocks(const KrNumericalArgs& a, const std::vector<double>& base,
                       const std::vector<std::vector<double>>& perturbed, std::vector<double>& phi,
                       std::vector<std::vector<double>>& d) {
  const int32_t e = a.terms.order;
  const auto r = static_cast<int32_t>(a.slots.size()) - 1;
  for (int32_t i = 1; i <= e; ++i) {
    const bool live_i = block_cell(base, i, i) != 0.0;
    for (int32_t j = 1; j <= i; ++j) {
      const int64_t k = packed_index(i, j);
      const bool live = live_i && block_cell(base, j, j) != 0.0;
      const double v = live ? block_cell(base, i, j) : 0.0;
      phi[at(k)] = a.sigma2 * v;
      for (int32_t s = 1; s <= r; ++s) {
        const KrNumericalSlot& slot = a.slots[at(s)];
        if (slot.scale) {
          d[at(s)][at(k)] = v;
        } else if (!live || perturbed[at(s)].empty() || slot.step == 0.0) {
          d[at(s)][at(k)] = 0.0;
        } else {
          d[at(s)][at(k)] = a.sigma2 * (block_cell(perturbed[at(s)], i, j) - v) / slot.step;
        }
      }
    }
  }
}

void mcim_notice(int ch) {
  if (ch <= 0 || !fio::is_open(ch)) return;
  fio::write_line(ch, " Notice: These Denominator degrees of freedom were calculated using numerical");
  fio::write_line(ch, "         derivatives.  They relate to a maximal conditional incremental model ");
  fio::write_line(ch, "         (MCIM) which includes I, * and C terms indicated in the Marginality Pattern.");
  fio::write_line(ch, "         It may not always coincide with the maximal conditional model (MCM)");
  fio::write_line(ch, "         (which also includes c terms) used to define the conditional F statistic.");
}

}  // namespace

double ddf_perturbed_value(double value) { return value == 0.0 ? kDdfStepFactor - 1.0 : value * kDdfStepFactor; }

KrTestResult kenward_roger_numerical(const KrNumericalArgs& a, std::span<const double> f) {
  const KrTestArgs& t = a.terms;
  KrTestResult out;
  out.lambda.assign(at(t.tested) + 1, 1.0);
  out.dendf.assign(at(t.tested) + 1, 0.0);
  const auto r = static_cast<int32_t>(a.slots.size()) - 1;
  const int32_t e = t.order;
  bool failed = static_cast<int64_t>(t.variance.size()) < packed_length(e) + 1;
  for (int32_t s = 1; s <= r; ++s) failed = failed || a.slots[at(s)].failed;
  out.formed = true;
  if (failed) {
    // A derivative from a failed evaluation would be noise: no DenDF.
    q7verror("DenDF not calculated: the model failed at perturbed parameters", 1);
    return out;
  }
  if (r < 2) {
    for (int32_t k = 1; k <= t.tested; ++k) out.dendf[at(k)] = t.nu;
    kr_write_table(t, out, f);
    return out;
  }
  std::vector<double> base = augmented_of(t.variance, e);
  std::vector<std::vector<double>> perturbed(at(r) + 1);
  for (int32_t s = 1; s <= r; ++s)
    if (!a.slots[at(s)].scale && !a.slots[at(s)].block.empty())
      perturbed[at(s)] = augmented_of(a.slots[at(s)].block, e);
  std::vector<double> work(at(e) + 2, 0.0);
  std::vector<double> phi(at(packed_length(e)) + 1, 0.0);
  std::vector<std::vector<double>> d(at(r) + 1, std::vector<double>(phi.size(), 0.0));
  int32_t omitted = 0, omitted_rows = 0, first = 0;
  for (int32_t k = 1; k <= t.tested; ++k) {
    const int32_t run = omitted_run(t, k, omitted);
    for (; omitted < run; ++omitted) {
      const int32_t size = t.sizes[omitted + 1];
      if (size > 0 && omitted_rows + size <= e) {
        q7vkdr(base, work, e + 1, omitted_rows + 2, omitted_rows + size + 1);
        for (std::vector<double>& p : perturbed)
          if (!p.empty()) q7vkdr(p, work, e + 1, omitted_rows + 2, omitted_rows + size + 1);
      }
      omitted_rows += size;
    }
    const int32_t size = t.sizes[k], l = t.numdf[k];
    if (l > 0 && first + size <= e) {
      test_model_blocks(a, base, perturbed, phi, d);
      KrInputs in;
      in.phi = phi;
      in.order = e;
      in.w = a.weights;
      in.nu = t.nu;
      in.default_dendf = t.nu - r;
      in.derivatives.assign(at(r) + 1, {});
      for (int32_t s = 1; s <= r; ++s) in.derivatives[at(s)] = d[at(s)];
      const KrTermResult res = kr_term(in, first, size, l);
      kr_term_notices(res, at(k) < t.names.size() ? t.names[at(k)] : std::string());
      out.lambda[at(k)] = res.lambda;
      out.dendf[at(k)] = res.dendf;
      out.largest_m = std::max(out.largest_m, res.uncut_m);
    }
    first += size;
  }
  kr_write_table(t, out, f);
  if (!t.pattern.empty()) mcim_notice(t.details_channel);
  return out;
}

}  // namespace ostrel
