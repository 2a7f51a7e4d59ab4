// Row services of the residual pass and the product of a vector along one
// structure of a direct product.
#include "reml/wv_residual.h"
#include "shared/span1.h"

#include <algorithm>

namespace ostrel {

void q7vwvs(const ValueNodes& nodes, int64_t& count, int64_t& cursor, int64_t head, int32_t column, double value) {
  // Columns ascend along a row, so when the cursor's column is not above the wanted one, nothing
  // before the cursor can match and the walk may start there.
  int64_t s = (cursor > 0 && column >= nodes.column(cursor)) ? cursor : head;
  int64_t holder = 0;
  for (;;) {
    const int32_t here = nodes.column(s);
    if (here == 0) {  // an empty head takes the value in place
      nodes.column(s) = column;
      nodes.value(s) = value;
      holder = s;
      break;
    }
    // Callers name a row by its head node, so the smaller column takes over node s and the row
    // keeps its number. With column 9 in node 8 and count 20, inserting 7 copies the 9 and its
    // link to node 21; node 8 then holds 7 and links to 21.
    if (here > column) {  // in front of s: s's content moves to a new node
      ++count;
      nodes.copy(s, count);
      nodes.set(s, column, static_cast<int32_t>(count), value);
      holder = s;
      break;
    }
    if (here == column) {
      nodes.value(s) += value;
      holder = s;
      break;
    }
    if (nodes.next(s) > 0) {
      s = nodes.next(s);
      continue;
    }
    ++count;  // after the row's last node
    nodes.next(s) = static_cast<int32_t>(count);
    nodes.set(count, column, 0, value);
    holder = count;
    break;
  }
  if (cursor > 0) cursor = holder;
}

double q7vybr(Span1<const double> coefficients, Span1<const int32_t> equations, Span1<const double> vector, int32_t n,
              int64_t start) {
  double sum = 0.0;
  for (int64_t i = start + 1; i < static_cast<int64_t>(equations.size()) && equations[i] > 1; ++i) {
    if (equations[i] > n) break;
    sum += coefficients[i] * vector[equations[i]];
  }
  return sum;
}

void q7vwvz(const ValueNodes& target, int64_t head, int64_t& cursor, int64_t& count, Span1<const double> coefficients,
            Span1<const int32_t> equations, const ValueNodes& source, int64_t start) {
  for (int64_t i = start + 1; i < static_cast<int64_t>(equations.size()) && equations[i] > 1; ++i) {
    const int64_t eq = equations[i];
    // Column 0 marks an empty row; passing it on would put that mark into the target row.
    if (source.column(eq) == 0) continue;
    // Each source row may begin below the column the cursor was left at; q7vwvs then walks from
    // the head again.
    for (int64_t k = eq; k > 0; k = source.next(k)) {
      q7vwvs(target, count, cursor, head, source.column(k), coefficients[i] * source.value(k));
      if (source.next(k) <= 0) break;
    }
  }
}

namespace {

// Reads row r (0-based) of the object into work.values at the listed
// columns; a diagonal exactly 0 becomes the fill.  Returns the column
// count, or -1 when the row reader failed.
int32_t along_row(const AlongStructure& along, int32_t d, int32_t r, WvRowWork& work, int32_t& error) {
  // The diagonal test below reads its cell even when the reader does not list that column, so no
  // value of an earlier row may remain.
  std::fill_n(work.values.begin() + 1, d, 0.0);
  int64_t counter = r;
  int32_t count = 0;
  if (structure_row(*along.formed, along.structure, along.object, std::max(along.derivative, 0), counter, work.values,
                    work.columns, count, work.pointers, error) != 0)
    return -1;
  if (work.values[r + 1] == 0.0) {
    work.values[r + 1] = along.diagonal_fill;
    const bool listed = std::find(work.columns.begin() + 1, work.columns.begin() + 1 + count, r + 1) !=
                        work.columns.begin() + 1 + count;
    // q7vwvp visits listed columns only, so a filled diagonal must be listed, but not twice, or it
    // would be added twice.
    if (!listed && along.diagonal_fill != 0.0) work.columns[++count] = r + 1;
  }
  return count;
}

}  // namespace

int32_t q7vwvp(Span1<const double> x, int64_t c, int32_t d, int64_t e, Span1<double> y, const AlongStructure& along,
               WvRowWork& work, int32_t& error) {
  const int64_t n = c * d * e;
  const FormedObject& object = along.object;
  // Here D is v times the identity: no row is read and the diagonal fill plays no part.
  if (object.code == storage_code::kIdentityMultiple && along.form_class >= 0 && along.derivative <= 0 &&
      object.scale.kind != ScaleKind::kVector) {
    const double v = identity_multiple(*along.formed, object);
    for (int64_t i = 1; i <= n; ++i) y[i] = v * x[i];
    return 0;
  }
  // The products accumulate in y, and x is still read after this clearing, so the two must not
  // overlap.
  std::fill_n(y.begin() + 1, n, 0.0);
  for (int32_t r = 0; r < d; ++r) {
    const int32_t count = along_row(along, d, r, work, error);
    if (count < 0) return 1;
    for (int32_t k = 1; k <= count; ++k) {
      const int32_t q = work.columns[k];
      const double dq = work.values[q];
      for (int64_t a = 0; a < e; ++a) {
        // r counts from 0 and q from 1. With c = 2, d = 3, a = 1, r = 2 and q = 1, to is 10 and
        // from is 6: y[11] and y[12] gain dq times x[7] and x[8].
        const int64_t to = a * d * c + static_cast<int64_t>(r) * c;
        const int64_t from = a * d * c + static_cast<int64_t>(q - 1) * c;
        for (int64_t b = 1; b <= c; ++b) y[to + b] += dq * x[from + b];
      }
    }
  }
  return 0;
}

}  // namespace ostrel
