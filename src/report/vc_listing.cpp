// The variance-component table: set-up and sigma-scale conversion, the
// term components, the structures, the remaining parameters, the ".vvp"
// matrix and the legend.
#include <algorithm>
#include <cmath>

#include "report/vc_listing.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace {

// Step 2: warning, scale, unset values before r, matrix positions.
void set_up(VcListing& l) {
  VcReportInput& in = l.in;
  if (in.singular_pivots > 0) {
    fio::write(in.report_channel, "(' Warning:',I3,' singularities in AI matrix.')", in.singular_pivots);
  }
  const int32_t r = in.residual_parameter;
  // With at least one trait and one section, a sum of 2 means exactly one of each; only then is
  // there a single sigma2 to scale by.
  const bool one_section = in.residual_traits + in.sections == 2;
  l.s = one_section ? in.sigma2 : 1.0;
  l.out.gamma_form = one_section && r >= 1 && r <= in.ngam && in.constraint[r] != 4;
  // Missing values ahead of the residual become 0, so the loop below gives them no matrix
  // position.
  for (int32_t k = 1; k < r && k <= in.ngam; ++k) {
    if (in.value[k] == kMissing) in.value[k] = 0.0;
  }
  l.position.assign(static_cast<std::size_t>(in.ngam) + 1, 0);
  int32_t n = 0;
  for (int32_t k = 1; k <= in.ngam; ++k) {
    const double g = in.value[k];
    // Parameters from r on keep a position even at zero, earlier ones only when non-zero. With r =
    // 3 and values 0.5, 0, 1, 0 the positions are 1, 0, 2, 3. Numbering stops at nv, the order of
    // the matrix.
    if (g != kMissing && (k >= r || g != 0.0) && n < in.nv) l.position[static_cast<std::size_t>(k)] = ++n;
  }
  l.listed = n;
  l.p_r = r >= 1 && r <= in.ngam ? l.position[static_cast<std::size_t>(r)] : 0;
}

// Step 3: PREVGAM, TRC, zero variances, and the AI inverse of the ratios
// re-expressed as the variance matrix of the sigma-scale values.
void sigma_scale(VcListing& l) {
  VcReportInput& in = l.in;
  // Both vectors are indexed by matrix position, not by parameter number, and element 0 is unused.
  l.out.prevgam.assign(static_cast<std::size_t>(l.listed) + 1, 0.0);
  l.out.trc.assign(static_cast<std::size_t>(l.listed) + 1, 0.0);
  const double root = std::sqrt(l.s);
  for (int32_t k = 1; k <= in.ngam; ++k) {
    const int32_t n = l.position[static_cast<std::size_t>(k)];
    if (n == 0) continue;
    const double g = in.value[k];
    l.out.prevgam[static_cast<std::size_t>(n)] = g;
    l.out.trc[static_cast<std::size_t>(n)] = g;
    // Outside the gamma form the values are already on the scale reported, so trc keeps g and the
    // matrix is left alone.
    if (!l.out.gamma_form) continue;
    int32_t& code = in.constraint[k];
    // Changes the caller's constraint code, which fill_values later turns into the printed letter.
    // It is tested before the conversion below touches this parameter's variance.
    if (code < 4 && l.variance(n) == 0.0) code = 2;
    const int32_t t = in.type[k];
    // These types do not scale with sigma2, so value and variance stay as they are.
    if (t == 3 || t == 5 || t >= 7) continue;
    if (t == 6) {
      l.out.trc[static_cast<std::size_t>(n)] = g * root;
      // The last two arguments are the derivatives of g * sqrt(s) by g and by s. With s = 4 and g
      // = 0.5 the value is 1 and the derivatives are 2 and 0.125. The residual's own row is left
      // out because the other conversions draw on it.
      if (n != l.p_r) gconvert(in.ai_inverse, in.nv, n, l.p_r, root, 0.5 * g / root);
    } else {
      l.out.trc[static_cast<std::size_t>(n)] = g * l.s;
      // Here the value is g * s, so the derivatives are s and g: with s = 4 and g = 0.5 the value
      // is 2 and they are 4 and 0.5.
      if (n != l.p_r) gconvert(in.ai_inverse, in.nv, n, l.p_r, l.s, g);
    }
  }
}

// Step 12: the legend of the constraint letters and the note on a
// first singularity confounded with the residual.
void legend(VcListing& l) {
  const int ch = l.in.report_channel;
  // fill_values sets this flag and vc_term_pass the confounded term, so the legend has to follow
  // the passes.
  if (l.out.legend_due) {
    fio::write(ch,
               "(' Warning: Code B - fixed at a boundary (!GP)  ',4X,' F - fixed by user',/,"
               "'               ? - liable to change from P to B',3X,' P - positive definite',/,"
               "'               C - Constrained by user (!VCC) ',4X,' U - unbounded ',/,"
               "'               S - Singular Information matrix',/,"
               "' S means there is no information ','in the data for this parameter.',/,"
               "' Very small components with Comp/SE ratios of zero sometimes',' indicate poor',/,"
               "11X,'scaling.  Consider rescaling the design',' matrix in such cases.')");
  }
  if (!l.out.confounded_term.empty()) {
    fio::write(ch, "(' The first singularity may have occurred because ',A20,/,11X,'is confounded with the residual.')",
               padded(l.out.confounded_term, 20));
  }
}

}  // namespace

// A parameter without a matrix position has n = 0 and reads as variance 0.
double VcListing::variance(int32_t n) const { return n >= 1 ? in.ai_inverse[packed_index(n, n)] : 0.0; }

void VcListing::fill_values(VcLine& line, int32_t k, VcLineKind kind) {
  const auto kk = static_cast<std::size_t>(k);
  const int32_t n = position[kk];
  const int32_t code = in.constraint[kk];
  line.parameter = k;
  line.gamma = in.value[kk];
  line.type = in.type[kk];
  line.scale = s;
  line.inverse_se = vc_inverse_se(code, variance(n), kind == VcLineKind::kStructure);
  const int32_t i = vc_letter_index(code, line.inverse_se);
  // The index counts from 1; these letters are the ones that call for the legend.
  if (i == 3 || i >= 6) out.legend_due = true;
  line.constraint = vc_constraint_text(kReportConstraintLetters[static_cast<std::size_t>(i - 1)], in.vc_code[kk]);
  // Only term lines and type 2 parameters hand s to the percent change; others use 1.
  const bool scaled = kind == VcLineKind::kTerm || line.type == 2;
  line.percent_change = vc_percent_change({line.gamma, in.previous[kk], line.inverse_se, scaled ? s : 1.0});
  if (line.percent_change != 0) ++out.changing;
  if (kind == VcLineKind::kScale) {
    // With one section but several traits s is already 1, so the product is then simply gamma.
    line.component = in.sections == 1 ? s * line.gamma : line.gamma;
  } else if (out.gamma_form) {
    // trc holds the value converted by sigma_scale; a parameter without a position has no entry
    // there and is scaled directly.
    line.component = n >= 1 ? out.trc[static_cast<std::size_t>(n)] : line.gamma * s;
  } else {
    line.component = line.gamma;
  }
}

// Sigma/SE is formed as component times inverse SE, so an inverse SE of 0 prints a ratio of 0
// without a division.
void VcListing::emit(const VcLine& line, int32_t xml_mode, bool to_screen) {
  const std::string text =
      fio::format("(1X,A34,G14.6,G14.6,F7.2,I4,1X,A)", line.source_model.substr(0, 34), line.gamma, line.component,
                  line.component * line.inverse_se, line.percent_change, line.constraint);
  fio::write_line(in.report_channel, text);
  if (in.run_part_counter >= 2 && in.vvp_channel > 0) fio::write_line(in.vvp_channel, text);
  if (to_screen) fio::write_line(in.screen_channel, text);
  xmlvcout(xml_mode, line);
}

void VcListing::heading() {
  const char* fmt = "(/,' Model_Term',29X,A8,6X,'Sigma   Sigma/SE   % C')";
  const char* word = out.gamma_form ? "Gamma   " : "Sigma   ";  // an 8-character text, A8
  if (in.run_part_counter >= 2 && in.vvp_channel > 0) fio::write(in.vvp_channel, fmt, word);
  fio::write(in.report_channel, fmt, word);
  // Stays open across the three passes, so their records nest inside it;
  // aidrpt_variance_components closes it.
  xmla("VarianceComponents", "open");
}

VcReportResult aidrpt_variance_components(VcReportInput& in) {
  VcReportResult out;
  VcListing l(in, out);
  set_up(l);
  sigma_scale(l);
  l.heading();
  vc_term_pass(l);
  vc_structure_pass(l);
  vc_remaining_pass(l);
  xmla("VarianceComponents", "close");
  // Must wait for the passes: they look up variances by the old positions and mark rows to drop,
  // and after compaction those positions no longer match the matrix.
  out.matrix_order = vc_compact_matrix(in.ai_inverse, l.listed);
  if (in.vvp_channel > 0) {
    vc_write_vvp_matrix(in.vvp_channel, in.ai_inverse, out.matrix_order);
    fio::close(in.vvp_channel);
  }
  out.scale = out.gamma_form ? l.s : 1.0;
  legend(l);
  return out;
}

}  // namespace ostrel
