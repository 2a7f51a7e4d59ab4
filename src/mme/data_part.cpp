// The data part of the mixed-model equations, univariate sections, and
// the steps shared with the multivariate form.
#include "mme/data_part.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mme/data_part_steps.h"
#include "mme/ssp_rows.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

namespace data_part {

// The flag makes each equation enter the touched list once, however often it is added to; the list
// is one-based, so slot 0 stays unused.
void Coupling::touch(int32_t e, double v) {
  if (w_.flags[e] == 0) {
    w_.flags[e] = 1;
    w_.touched[++count_] = e;
  }
  w_.dense[e] += v;
}

// Adds c times design row v, with the response held as equation 1. A failure part way leaves
// earlier additions in place, so the caller still has to call clear().
bool Coupling::add(int64_t v, double c) {
  DesignRow row = a_.design->row(v);
  touch(1, c * row.response());
  for (const DesignEntry& d : row) {
    if (d.equation > a_.store->neq) {
      a_.error = forming_error::kDesignEquation;
      return false;
    }
    if (!marked(d.equation)) touch(d.equation, c * d.value);
  }
  return true;
}

void Coupling::scale(double f) {
  for (int32_t k = 1; k <= count_; ++k) w_.dense[w_.touched[k]] *= f;
}

// Puts the list in the ascending order that the binary search in write_rows needs. The sums are
// indexed by equation and do not move.
void Coupling::sort() { std::sort(w_.touched.begin() + 1, w_.touched.begin() + 1 + count_); }

// Resets only the touched entries, so the cost follows the row's length and not the number of
// equations. The work arrays must be zero again before the next value is added.
void Coupling::clear() {
  for (int32_t k = 1; k <= count_; ++k) {
    const int32_t e = w_.touched[k];
    w_.dense[e] = 0.0;
    w_.flags[e] = 0;
  }
  count_ = 0;
}

bool Coupling::fail_full(std::string_view full_text) {
  q7verror(full_text, 3);
  a_.error += forming_error::kWorkspace;
  return false;
}

// Adds the product of design row v and the gathered sums, lower triangle only: row e takes the
// touched columns up to e. With 1, 4 and 9 touched, row 4 receives columns 1 and 4. Needs sort()
// first.
bool Coupling::write_rows(int64_t v, std::string_view full_text) {
  DesignRow row = a_.design->row(v);
  const std::span<const int32_t> touched(w_.touched);
  auto write = [&](int32_t e, double x) {
    if (marked(e)) return true;
    // The touched equations up to e.
    const auto last = std::upper_bound(touched.begin() + 1, touched.begin() + 1 + count_, e);
    const int32_t n = static_cast<int32_t>(last - (touched.begin() + 1));
    const RowAdd r = add_to_row(
        *a_.store, e, touched, n, [&](int32_t k) { return x * w_.dense[touched[k]]; }, fingers_);
    if (r == RowAdd::kEnded) {
      a_.error = forming_error::kDataRowEnded;
      return false;
    }
    // Passing a third of the store counts as full even when this row went in: with maxlx 9000, an
    // lx of 3000 passes and 3001 fails.
    if (r == RowAdd::kNoRoom || a_.store->lx > a_.store->maxlx / 3) return fail_full(full_text);
    return true;
  };
  if (!write(1, row.response())) return false;
  for (const DesignEntry& d : row)
    if (!write(d.equation, d.value)) return false;
  return true;
}

void ddf_add(DataPartArgs& a, int64_t v, int64_t col, double value) {
  a.ddf->packed[packed_index(ddf_value_row(a, v), col)] += value;
}

// Here v is the value's position within the section, while add() and write_rows() take it with
// first_value added.
void ddf_add_coupling(DataPartArgs& a, int64_t v, const Coupling& c) {
  for (int32_t k = 1; k <= c.count(); ++k) ddf_add(a, v, c.equation(k), c.value(c.equation(k)));
}

namespace {

constexpr std::string_view kFull = "Out of Memory forming SSP";

// Each value is coupled only with itself, so one weighted design row is gathered, written and
// cleared per value. Record 0 means no stored weights; a positive record names the special matrix
// that supplies them.
void diagonal_form(DataPartArgs& a, int32_t record) {
  const double base = data_part_base_weight(a);
  Span1<const double> stored;
  if (record > 0) {
    const SpecialMatrixEntry e = a.formed->specials.entry(record);
    // Kinds above 10 are read from the second run of order() numbers. With real position 21 and
    // order 5, stored[1] is then the number at one-based position 26.
    const int64_t first = e.real_position() + (e.kind() > 10 ? e.order() : 0);
    stored = std::span<const double>(a.formed->special_reals).subspan(static_cast<std::size_t>(first - 1));
  }
  Coupling c(a);
  for (int64_t i = 1; i <= a.value_count; ++i) {
    if ((i & 4095) == 0) check_interrupt();
    const int64_t v = a.first_value + i;
    if (a.progress != nullptr) a.progress->at(v - 1);
    double w = base;
    if (record > 0) w *= stored[i];
    if (!a.weight_roots.empty()) w *= a.weight_roots[v] * a.weight_roots[v];
    // Leaving here is possible without clear() because nothing has been touched yet for this
    // value.
    if (w == 0.0) {
      ++a.skipped;
      continue;
    }
    const bool ok = c.add(v, w);
    if (ok && a.ddf != nullptr) {
      ddf_add_coupling(a, i, c);
      ddf_add(a, i, ddf_value_row(a, i), w);
    }
    c.sort();
    const bool written = ok && c.write_rows(v, kFull);
    c.clear();
    if (!written) return;
  }
}

// For value i, sums the design rows of all values in its product row, each times its coefficient,
// then multiplies that sum by design row i.
void general_form(DataPartArgs& a) {
  std::vector<FormedObject> objects(static_cast<std::size_t>(a.component_count) + 1);
  const Span1 object(objects);
  int64_t order = 1;
  for (int32_t k = 1; k <= a.component_count; ++k) {
    object[k] = a.formed->entry(a.structure + k - 1).second;
    order *= a.formed->record(a.structure + k - 1).dimension();
  }
  // The component dimensions must multiply to the section's length: 3 and 4 fit 12 values only.
  if (order != a.value_count) {
    a.error = forming_error::kDesignEquation;
    return;
  }
  const ProductSpec spec{a.structure, objects, {}};
  ProductRow& r = a.work->row;
  Coupling c(a);
  for (int64_t i = 1; i <= a.value_count; ++i) {
    // A row of a formed correlation matrix can be as long as the section.
    if ((i & 1023) == 0) check_interrupt();
    if (a.progress != nullptr) a.progress->at(a.first_value + i - 1);
    if (q7vxxr(*a.formed, spec, i - 1, a.sigma2, a.weight_roots, a.first_value, a.work->product, r, a.error) != 0)
      return;
    bool ok = true;
    for (int32_t k = 1; k <= r.count && ok; ++k) ok = c.add(a.first_value + r.columns[k], r.values[k]);
    if (ok && a.ddf != nullptr) {
      ddf_add_coupling(a, i, c);
      // Columns after i are left out, so a pair of values present in both product rows is added
      // once to the packed triangle.
      for (int32_t k = 1; k <= r.count; ++k)
        if (r.columns[k] <= i) ddf_add(a, i, ddf_value_row(a, r.columns[k]), r.values[k]);
    }
    c.sort();
    const bool written = ok && c.write_rows(a.first_value + i, kFull);
    c.clear();
    if (!written) return;
  }
}

}  // namespace

// Failures come back through a.error only, and the trace line is written even then.
void univariate(DataPartArgs& a) {
  data_part_logdet(a);
  const int32_t record = data_part_diagonal_record(*a.formed, a.structure, a.component_count);
  if (record >= 0) diagonal_form(a, record);
  else general_form(a);
  if (a.trace)
    fio::write(a.channel, "(A,I6,I10,2G14.6,I8)", " XDWX", a.structure, a.value_count, a.sigma2, a.logdet_sum,
               a.formed->record(a.structure).dimension());
}

}  // namespace data_part

// Returns -1 when the general form is needed, 0 for an identity and otherwise the special matrix's
// number. A class of -3 whose entry 3 has kind 8 or 18 gives 3.
int32_t data_part_diagonal_record(const FormedStructures& formed, int32_t structure, int32_t component_count) {
  if (component_count != 1) return -1;
  const int32_t cls = formed.record(structure).form_class();
  if (cls == form_class::kIdentity) return 0;
  if (cls < 0) {
    const int32_t e = -cls;
    if (e <= formed.specials.count() && formed.specials.entry(e).kind() % 10 == 8 &&
        formed.specials.entry(e).kind() <= 18)
      return e;
  }
  return -1;
}

double data_part_base_weight(const DataPartArgs& a) {
  const StructureRecord rec = a.formed->record(a.structure);
  double base = 1.0 / a.sigma2;
  if (rec.first_parameter() > 0) base /= a.gamma[rec.first_parameter()];
  return base;
}

// Each component's log-determinant counts once per repetition in the product: with dimensions 3
// and 4 and 12 values, the first counts four times and the second three. The sum accumulates over
// calls.
void data_part_logdet(DataPartArgs& a) {
  const double n = static_cast<double>(a.value_count);
  for (int32_t k = 0; k < a.component_count; ++k)
    a.logdet_sum += n / a.formed->record(a.structure + k).dimension() * a.formed->logdet(a.structure + k);
  if (a.sigma2 > sp(1e-9f)) a.logdet_sum += n * std::log(a.sigma2);
}

void q7vxxs(DataPartArgs& a) {
  if (a.traits >= 2 && a.patterns.size() > 1) data_part::multivariate(a);
  else data_part::univariate(a);
}

}  // namespace ostrel
