// The data part of a multivariate residual section: records of t values,
// each record's R^-1 block being the inverse of its missing-value pattern
// (from the traits' structure, the one after the section's R structure)
// times a scale, or read from a stored band.
#include <cmath>

#include "mme/data_part_steps.h"
#include "mme/data_part.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel::data_part {

namespace {

constexpr std::string_view kFull = "Out of Memory forming SSP (MultiV)";

// Steps 1 and 2: the structure check and the scale.  False with the error
// word set when the section cannot be formed.
bool section_scale(DataPartArgs& a, MultivariateScale& sc) {
  if (multivariate_scale(*a.formed, a.structure, a.gamma, a.sigma2, sc)) return true;
  if (a.trace) fio::write_line(a.channel, "Invalid Multivariate Error Structure");
  a.error = forming_error::kInvalidMultivariate + a.structure;
  return false;
}

// Step 4 for data value (record r, trait b): u, the scale, the ddf row and
// the rows of the value's design entries.  c is the section's coupling,
// clear on entry and left clear.  False when the forming stops.
bool add_value(DataPartArgs& a, Coupling& c, const MultivariateScale& sc, int64_t r, int32_t b,
               Span1<const double> row) {
  const int32_t t = a.traits;
  const int64_t first = a.first_value + (r - 1) * t;  // values of the record: first + 1 .. first + t
  const int64_t local = (r - 1) * t + b;              // the value within the section
  if (a.design->row(first + b).response() == kMissing) {
    ++a.skipped;
    return true;
  }
  bool ok = true;
  for (int32_t l = 1; l <= t && ok; ++l)
    if (row[l] != 0.0) ok = c.add(first + l, row[l]);
  const double m = sc.of(r - 1);
  if (m == 0.0) ++a.skipped;
  else a.logdet_sum -= std::log(std::fabs(m));  // log|R| of the value: R^-1 carries the factor m
  c.scale(m);
  if (ok && a.ddf != nullptr) {
    for (int32_t l = 1; l <= b; ++l) ddf_add(a, local, ddf_value_row(a, local - b + l), m * row[l]);
    ddf_add_coupling(a, local, c);
  }
  c.sort();
  const bool written = ok && c.write_rows(first + b, kFull);
  c.clear();
  return written;
}

}  // namespace

void multivariate(DataPartArgs& a) {
  const int32_t t = a.traits;
  const int64_t records = a.value_count / t;
  if (t > kMaxTraits || static_cast<int64_t>(a.work->rows.size()) <= records * t) {
    a.error = forming_error::kWorkspace;
    return;
  }
  MultivariateScale sc;
  if (!section_scale(a, sc)) return;
  a.logdet_sum += a.formed->logdet(a.structure + 1);
  // The records' own weight blocks: log|R| is the band's (the structure
  // after it only holds the place of the thresholds).
  if (stored_band(*a.formed, a.structure, t)) a.logdet_sum += a.formed->logdet(a.structure);

  MultivariateRows mv{a.formed,
                      a.structure,
                      t,
                      a.patterns,
                      a.record_patterns,
                      a.weight_roots,
                      a.work->product.component_columns,
                      a.work->product.pointers};
  const int64_t first_record = a.first_value / t;
  // One coupling for the whole section: its walk starts stay valid while the
  // section's rows grow, and it holds a list the size of the system.
  Coupling c(a);
  for (int32_t b = 1; b <= t; ++b) {
    if (q7vxxm(mv, b, first_record, records, 0, a.work->rows, a.error) != 0) return;
    for (int64_t r = 1; r <= records; ++r) {
      if ((r & 4095) == 0) check_interrupt();
      if (a.progress != nullptr) a.progress->at(a.first_value + (b - 1) * records + r - 1);
      const std::span<const double> row =
          std::span<const double>(a.work->rows)
              .subspan(static_cast<std::size_t>((r - 1) * t), static_cast<std::size_t>(t) + 1);
      if (!add_value(a, c, sc, r, b, row)) return;
    }
  }
  if (a.trace)
    fio::write(a.channel, "(A,I6,I10,2G14.6,I8)", " XDWX", a.structure, a.value_count, a.sigma2, a.logdet_sum, t);
}

}  // namespace ostrel::data_part

namespace ostrel {

bool multivariate_scale(const FormedStructures& formed, int32_t structure, Span1<const double> gamma, double sigma2,
                        MultivariateScale& sc) {
  sc = MultivariateScale{};
  const StructureRecord rec = formed.record(structure);
  const int32_t cls = rec.form_class();
  if (cls > 0 || (cls < 0 && -cls > formed.specials.count())) return false;
  if (sigma2 != 1.0) {
    sc.f = 1.0 / sigma2;
    sc.on = true;
  }
  if (cls == 0 && rec.parameter_count() == 1 && rec.first_parameter() > 0) {
    sc.f /= gamma[rec.first_parameter()];
    sc.on = true;
  }
  if (cls < 0) {
    const SpecialMatrixEntry e = formed.specials.entry(-cls);
    if (e.fifth_word() == 1) return false;
    if (e.kind() == 8 || e.kind() == 18) {
      sc.on = true;
      const int64_t first = e.real_position() + (e.kind() > 10 ? e.order() : 0);
      sc.stored = std::span<const double>(formed.special_reals).subspan(static_cast<std::size_t>(first - 1));
    }
    if (rec.first_parameter() > 0) sc.f /= gamma[rec.first_parameter()];
  }
  return true;
}

}  // namespace ostrel
