// Absorption of the trailing sparse positions as dense rows.  Once the
// elimination has filled the remaining rows, walking them node by node
// costs far more than updating contiguous rows; the dense rows keep a
// bit per element of the linked pattern, so that the factor rows, the
// pivots, the singular marks and every value stay those of the linked
// path (each element receives the same updates in the same order).
#include <algorithm>
#include <bit>
#include <cmath>

#include "mme/absorb_steps.h"

namespace ostrel::absorb {

namespace {

// The largest trailing block held dense (positions): its rows take
// about 8 x last^2 / 2 bytes.
constexpr int32_t kLargestTail = 12000;

// The measure of the rows stops after this many rows in a row less than
// half full: the rows that fill first are the lowest.
constexpr int32_t kThinRun = 64;

// Elements of linked row k (0 for a row never started).
int64_t linked_length(const RowStore& s, int32_t k) {
  const int64_t h = s.head(k);
  if (s.next(h) == -1) return 0;
  int64_t n = 1;
  for (int32_t x = s.next(h); x > 0; x = s.next(x)) ++n;
  return n;
}

// Elements of the rows held dense.
int64_t held_elements(const DenseTail& t) {
  int64_t n = 0;
  for (uint64_t w : t.pattern) n += std::popcount(w);
  return n;
}

// The last position of the trailing rows worth holding dense at position
// eqn: the largest m (at most eqn and the size limit, at least the args'
// least number of rows above NDENSE) whose own row is at least half full
// and whose rows NDENSE+1..m hold at least a quarter of their lower
// triangle; only rows beyond those already held are considered, up to a
// long run of rows less than half full.  0 when there is none.
int32_t dense_tail_end(const Run& r, int32_t eqn) {
  const RowStore& s = r.s;
  const DenseTail& t = r.tail;
  const int32_t top = std::min(eqn, kLargestTail);
  int64_t held = t.active() ? held_elements(t) : 0;
  int32_t best = 0;
  int32_t thin = 0;  // rows since the last one at least half full
  for (int32_t m = std::max(t.last, s.ndense) + 1; m <= top && thin < kThinRun; ++m) {
    const int64_t length = linked_length(s, m);
    held += length;
    thin = 2 * length >= m ? 0 : thin + 1;
    const int64_t room = packed_length(m) - packed_length(s.ndense);
    if (m - s.ndense >= r.a.dense_tail_min && thin == 0 && 4 * held >= room) best = m;
  }
  return best;
}

// Every row first..last started and not dropped.
bool rows_can_be_held(const RowStore& s, int32_t first, int32_t last) {
  for (int32_t j = first; j <= last; ++j) {
    const int64_t h = s.head(j);
    if (s.next(h) == -1 || s.column(h) != 1) return false;
  }
  return true;
}

void set_bit(uint64_t* bits, int32_t c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }

// Copies linked rows first..last (first is NDENSE+1 or the row after
// those already held) into dense rows and frees their nodes (the heads
// keep their words).
void gather_rows(Run& r, int32_t first, int32_t last) {
  RowStore& s = r.s;
  DenseTail& t = r.tail;
  if (!t.active()) {
    t.ndense = s.ndense;
    t.words = (std::min(s.neq, kLargestTail) >> 6) + 1;
  }
  t.last = last;
  r.a.dense_tail_rows = last - s.ndense;
  const auto rows = static_cast<size_t>(last - s.ndense);
  t.values.resize(static_cast<size_t>(packed_length(last) - packed_length(s.ndense)), 0.0);
  t.pattern.resize(rows * static_cast<size_t>(t.words), 0);
  for (int32_t j = first; j <= last; ++j) {
    double* row = t.row(j);
    uint64_t* bits = t.bits(j);
    const int64_t h = s.head(j);
    for (int64_t k = h; k > 0; k = s.next(k)) {
      const int32_t c = s.column(k);
      row[c - 1] = s.value(k);
      set_bit(bits, c);
      if (k != h) s.column(k) = 0;
    }
  }
  while (s.lx > s.head_count() && s.column(s.lx) == 0) --s.lx;
}

}  // namespace

bool release_rows(Run& r, int32_t eqn) {
  eqn = std::min(eqn, r.tail.last);
  RowStore& s = r.s;
  DenseTail& t = r.tail;
  int64_t needed = 0;
  for (int32_t j = s.ndense + 1; j <= eqn; ++j) {
    const uint64_t* bits = t.bits(j);
    for (int64_t w = 0; w < t.words; ++w) needed += std::popcount(bits[w]);
  }
  if (s.lx + needed >= s.ltop) {
    r.ierr += 495;
    return false;
  }
  for (int32_t j = s.ndense + 1; j <= eqn; ++j) {
    const double* row = t.row(j);
    const uint64_t* bits = t.bits(j);
    int64_t prev = s.head(j);
    s.value(prev) = row[0];
    s.next(prev) = -1;
    for (int32_t c = 2; c <= j; ++c) {
      if (((bits[c >> 6] >> (c & 63)) & 1U) == 0) continue;
      q7vlld(s, prev, c, row[c - 1]);
      prev = s.lx;
    }
  }
  t.last = 0;
  t.refused = true;
  t.values = {};
  t.pattern = {};
  return true;
}

namespace {

// Elements of dense row eqn, and its copy to the factor area at LTOP
// downwards (column 1 highest, the diagonal lowest).  False (ierr + 1164)
// when the factor area would reach the linked nodes.
bool copy_out(Run& r, int32_t eqn, int64_t& start) {
  RowStore& s = r.s;
  DenseTail& t = r.tail;
  const double* row = t.row(eqn);
  const uint64_t* bits = t.bits(eqn);
  int64_t elements = 0;
  for (int64_t w = 0; w < t.words; ++w) elements += std::popcount(bits[w]);
  start = s.ltop;
  if (s.ltop - elements < s.lx) {
    r.ierr += 667 + 497;
    return false;
  }
  for (int64_t w = 0; w < t.words; ++w) {
    for (uint64_t b = bits[w]; b != 0; b &= b - 1) {
      const auto c = static_cast<int32_t>(w * 64 + std::countr_zero(b));
      const int64_t p = s.ltop--;
      s.column(p) = c;
      s.value(p) = row[c - 1];
    }
  }
  return true;
}

// Subtracts f x (elements start .. p of the factor row) from dense row j
// element by element, widening its pattern.
void scatter_into_row(DenseTail& t, const RowStore& s, int64_t start, int64_t p, int32_t j, double f) {
  double* target = t.row(j);
  uint64_t* bits = t.bits(j);
  for (int64_t q = start; q >= p; --q) {
    const int32_t c = s.column(q);
    target[c - 1] -= f * s.value(q);
    set_bit(bits, c);
  }
}

// Subtracts f x (dense row eqn, columns 1..j) from dense row j over the
// whole row (elements outside the pivot row's pattern are zero there),
// widening its pattern by the pivot row's.
void update_whole_row(DenseTail& t, int32_t eqn, int32_t j, double f) {
  const double* pivot_row = t.row(eqn);
  const uint64_t* pivot_bits = t.bits(eqn);
  double* target = t.row(j);
  for (int32_t c = 0; c < j; ++c) target[c] -= f * pivot_row[c];
  uint64_t* bits = t.bits(j);
  const int32_t full = j >> 6;
  for (int32_t w = 0; w < full; ++w) bits[w] |= pivot_bits[w];
  const uint64_t keep = (j & 63) == 63 ? ~uint64_t{0} : (uint64_t{2} << (j & 63)) - 1;
  bits[full] |= pivot_bits[full] & keep;
}

// The update by the good pivot d of the factor row start .. LTOP + 1
// (dense row eqn): as the linked path, each linked row j replaced by the
// dense row j.  A full pivot row updates whole rows, a sparse one element
// by element.
void eliminate_tail_row(Run& r, int32_t eqn, int64_t start, double d) {
  RowStore& s = r.s;
  DenseTail& t = r.tail;
  const bool full = 4 * (start - s.ltop) >= eqn;
  for_each_multiplier(s, start, d, [&](int64_t p, int32_t j, double f) {
    if (s.is_dense(j)) {
      update_dense_row(s, start, p, j, f);
    } else if (full) {
      update_whole_row(t, eqn, j, f);
    } else {
      scatter_into_row(t, s, start, p, j, f);
    }
    return true;
  });
}

}  // namespace

bool start_dense_tail(Run& r, int32_t eqn) {
  RowStore& s = r.s;
  DenseTail& t = r.tail;
  if (t.refused || eqn <= t.last || eqn - s.ndense < r.a.dense_tail_min) return false;
  // The rows are measured at every stride-th position only.
  const int32_t stride = std::max(16, (s.neq - s.ndense) / 64);
  if ((s.neq - eqn) % stride != 0) return false;
  const int32_t last = dense_tail_end(r, eqn);
  if (last == 0) return false;
  const int32_t first = std::max(t.last, s.ndense) + 1;
  if (!rows_can_be_held(s, first, last)) {
    t.refused = true;
    return false;
  }
  gather_rows(r, first, last);
  return true;
}

void update_tail_row(Run& r, int64_t start, int64_t p, int32_t j, double f) {
  scatter_into_row(r.tail, r.s, start, p, j, f);
}

bool absorb_tail_position(Run& r, int32_t eqn) {
  RowStore& s = r.s;
  DenseTail& t = r.tail;
  const int32_t o = r.eqt.order(eqn);
  const double d = t.row(eqn)[eqn - 1];
  if (r.eqt.term_code(o) >= 0 && std::fabs(d) < r.tol) {
    // The linked path decides between postponement and singularity.
    if (!release_rows(r, eqn)) return false;
    return absorb_sparse_position(r, eqn);
  }
  int64_t start = 0;
  if (!copy_out(r, eqn, start)) return false;
  s.istart(eqn) = static_cast<int32_t>(start);
  if (r.eqt.term_code(o) < 0) {
    mark_singular(r, eqn, d, false);
  } else if (std::fabs(d) <= r.tolerance(eqn)) {
    mark_singular(r, eqn, d, true);
  } else {
    const double ss_before = s.dense(1, 1);
    accept_pivot(r, eqn, d);
    eliminate_tail_row(r, eqn, start, d);
    const int32_t term = std::abs(r.eqt.term_code(o));
    r.a.term_ss[term] += ss_before - s.dense(1, 1);
  }
  if (eqn == s.ndense + 1) {
    t.last = 0;
    t.values = {};
    t.pattern = {};
  }
  return true;
}

}  // namespace ostrel::absorb
