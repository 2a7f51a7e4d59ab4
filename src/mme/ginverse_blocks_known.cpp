// The G-inverse blocks of terms with a known matrix (a G-inverse record of
// the special-matrix table): its stored lower-triangle rows are read
// directly and combined with the rows of the other components.
#include "mme/ginverse_blocks_steps.h"
#include "shared/interrupt.h"

namespace ostrel::blocks {

namespace {

// The stored lower-triangle row b of a known matrix.
class KnownMatrix {
 public:
  KnownMatrix(const FormedStructures& f, int32_t record) : f_(f), e_(f.specials.entry(record)) {
    kind_ = e_.kind();
    if (kind_ > 10) {
      kind_ -= 10;
      leading_ = true;
    }
    values_ = e_.real_position() + (leading_ ? e_.order() : 0);
  }

  bool readable() const { return kind_ == 7 || kind_ == 8 || kind_ == 9; }
  bool has_leading_vector() const { return leading_; }
  double leading(int32_t b) const { return f_.special_reals[e_.real_position() + b - 1]; }

  // Entries (column, value) of row b with column <= b and value not 0, in
  // ascending column order.
  void row(int32_t b, ProductRow& out) const {
    out.count = 0;
    auto put = [&](int32_t j, double v) {
      if (v == 0.0) return;
      ++out.count;
      out.columns[out.count] = j;
      out.values[out.count] = v;
    };
    if (kind_ == 8) {
      put(b, value(b));
    } else if (kind_ == 9) {
      for (int32_t j = 1; j <= b; ++j) put(j, value(packed_index(b, j)));
    } else {
      // Sparse rows: n row pointers (entries before row b), then the
      // columns of the entries; each row ends with its diagonal.
      const int64_t ip = e_.integer_position();
      const int64_t n = e_.order();
      for (int64_t q = f_.special_ints[ip + b - 1] + 1;; ++q) {
        const int32_t col = f_.special_ints[ip + n + q - 1];
        if (col > b) break;
        put(col, value(q));
        if (col == b) break;
      }
    }
  }

 private:
  double value(int64_t k) const { return f_.special_reals[values_ + k - 1]; }

  const FormedStructures& f_;
  SpecialMatrixEntry e_;
  int32_t kind_ = 0;
  bool leading_ = false;
  int64_t values_ = 0;
};

// Adds the stored row b of K combined with the other components' row o
// (a-th row of the other components, cut to columns up to a) to the term:
// element ((a, b), (j, jb)) for every stored (jb, k) and listed (j, v),
// and, for j < a and jb < b, the element ((a, jb), (j, b)) that the
// symmetry of K puts in the lower triangle as well.
bool add_known_level(Term& t, int32_t n, int32_t a, int32_t b, const ProductRow& o, const ProductRow& kr, double s) {
  ProductRow& r = t.a.work->target;
  int32_t c = 0;
  for (int32_t p = 1; p <= o.count; ++p)
    for (int32_t q = 1; q <= kr.count; ++q) {
      ++c;
      r.columns[c] = t.first + n * (o.columns[p] - 1) + kr.columns[q];
      r.values[c] = s * o.values[p] * kr.values[q];
    }
  if (!t.put(add_to_row(*t.a.store, t.first + n * (a - 1) + b, r.columns, c, [&](int32_t k) { return r.values[k]; })))
    return false;
  for (int32_t q = 1; q <= kr.count && kr.columns[q] < b; ++q) {
    int32_t m = 0;
    for (int32_t p = 1; p <= o.count && o.columns[p] < a; ++p) {
      ++m;
      r.columns[m] = t.first + n * (o.columns[p] - 1) + b;
      r.values[m] = s * o.values[p] * kr.values[q];
    }
    const int32_t e = t.first + n * (a - 1) + kr.columns[q];
    if (!t.put(add_to_row(*t.a.store, e, r.columns, m, [&](int32_t k) { return r.values[k]; }))) return false;
  }
  return true;
}

double row_sum(const ProductRow& r) {
  double sum = 0.0;
  for (int32_t k = 1; k <= r.count; ++k) sum += r.values[k];
  return sum;
}

}  // namespace

bool last_known(Term& t) {
  const int32_t last = t.components;
  const KnownMatrix k(*t.a.formed, -t.form_class(last));
  if (!k.readable()) {
    t.a.error = forming_error::kBlockRowEnded;
    return false;
  }
  const int32_t n = t.order(last);
  const double s = identity_multiple(*t.a.formed, t.inverse(last));
  if (!t.start_rows()) return false;
  ProductRow& o = t.a.work->other;
  ProductRow& kr = t.a.work->row;
  for (int32_t a = 1; a <= t.size / n; ++a) {
    if (!t.product_row(1, last - 1, a - 1, o, a)) return false;
    for (int32_t b = 1; b <= n; ++b) {
      if ((b & 1023) == 0) check_interrupt();
      k.row(b, kr);
      if (!add_known_level(t, n, a, b, o, kr, s)) return false;
      // A leading vector h adds h(b) x the sum of the other components'
      // row to the right-hand side of the equation of level b.
      if (k.has_leading_vector()) {
        const double h = k.leading(b) * (last == 1 ? s : row_sum(o));
        if (!t.put(add_element(*t.a.store, t.first + n * (a - 1) + b, 1, h))) return false;
      }
    }
    if (!t.block_done()) return false;
  }
  return true;
}

bool first_known(Term& t) {
  const KnownMatrix k(*t.a.formed, -t.form_class(1));
  if (!k.readable()) {
    t.a.error = forming_error::kBlockRowEnded;
    return false;
  }
  const int32_t n1 = t.order(1);
  const int32_t n2 = t.order(2);
  const double s = identity_multiple(*t.a.formed, t.inverse(1));
  if (!t.start_rows()) return false;
  ProductRow& o = t.a.work->other;
  ProductRow& kr = t.a.work->row;
  ProductRow& r = t.a.work->target;
  for (int32_t a = 1; a <= n2; ++a) {
    if (!t.product_row(2, 2, a - 1, o, 0)) return false;
    for (int32_t b = 1; b <= n1; ++b) {
      if ((b & 1023) == 0) check_interrupt();
      k.row(b, kr);
      const int32_t e = t.first + (b - 1) * n2 + a;
      int32_t c = 0;
      for (int32_t q = 1; q <= kr.count; ++q)
        for (int32_t p = 1; p <= o.count; ++p) {
          const int32_t col = t.first + (kr.columns[q] - 1) * n2 + o.columns[p];
          if (col > e || o.values[p] == 0.0) continue;
          ++c;
          r.columns[c] = col;
          r.values[c] = s * kr.values[q] * o.values[p];
        }
      if (!t.put(add_to_row(*t.a.store, e, r.columns, c, [&](int32_t k) { return r.values[k]; }))) return false;
    }
    if (!t.block_done()) return false;
  }
  return true;
}

}  // namespace ostrel::blocks
