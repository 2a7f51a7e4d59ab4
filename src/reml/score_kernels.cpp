// Score kernels of the variance structures: contractions of a term block of
// the sparse inverse (q7vscf, q7vscb), the trace sum of a one-parameter
// factor (q7vsca), the scores of one structure from a prepared matrix
// (q7vsce) and the sandwich V P V (q7vscm).
#include "reml/score_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

int32_t fail(int32_t& error, int32_t code) {
  if (error == 0) error = code;
  return 1;
}

struct Entry {
  int32_t row;
  int32_t column;
  double value;
};

// Full symmetric rows from entries (each given once, in either triangle
// or both: `mirror` adds the transposed entry of every off-diagonal one).
// The entries are bucketed by row and each row sorted by column: the
// inverse of a relationship matrix has millions of entries but rows of a
// few, so a sort of the whole list cost most of the contraction.
SymmetricRows rows_from(int32_t n, std::vector<Entry>& entries, bool mirror) {
  if (mirror) {
    const std::size_t given = entries.size();
    for (std::size_t k = 0; k < given; ++k)
      if (entries[k].row != entries[k].column) entries.push_back({entries[k].column, entries[k].row, entries[k].value});
  }
  SymmetricRows out;
  out.n = n;
  out.start.assign(static_cast<std::size_t>(n) + 2, 0);
  const Span1 start(out.start);
  for (const Entry& e : entries) ++start[e.row + 1];
  start[1] = 0;
  for (int32_t i = 1; i <= n; ++i) start[i + 1] += start[i];
  std::vector<int64_t> next_words(out.start.begin(), out.start.end() - 1);
  const Span1 next(next_words);
  std::vector<std::pair<int32_t, double>> placed(entries.size());
  const Span1 place(placed);
  for (const Entry& e : entries) place[next[e.row]++] = {e.column, e.value};
  out.column.resize(entries.size());
  out.value.resize(entries.size());
  const Span1 column(out.column);
  const Span1 value(out.value);
  for (int32_t i = 1; i <= n; ++i) {
    const auto first = placed.begin() + out.begin(i);
    const auto last = placed.begin() + out.end(i);
    std::sort(first, last, [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto q = first; q != last; ++q) {
      column[q - placed.begin()] = q->first;
      value[q - placed.begin()] = q->second;
    }
  }
  return out;
}

SymmetricRows identity_rows(int32_t n, double scale) {
  std::vector<Entry> e;
  for (int32_t i = 1; i <= n; ++i) e.push_back({i, i, scale});
  return rows_from(n, e, false);
}

// Walks the non-zero elements (I, J) of the direct product of `rows`, the
// factor d placed with stride strides[d]; f(I, J, value) with I and J the
// 0-based offsets of the elements within the term.
template <class F>
void kron_walk(const std::vector<const SymmetricRows*>& rows, const std::vector<int64_t>& strides, std::size_t d,
               int64_t ri, int64_t ci, double v, F& f) {
  if (d == rows.size()) {
    f(ri, ci, v);
    return;
  }
  const SymmetricRows& r = *rows[d];
  const Span1 column(r.column);
  const Span1 value(r.value);
  for (int32_t i = 1; i <= r.n; ++i)
    for (int64_t q = r.begin(i); q < r.end(i); ++q)
      kron_walk(rows, strides, d + 1, ri + (i - 1) * strides[d], ci + (column[q] - 1) * strides[d], v * value[q], f);
}

// The strides of the factors of a product term (the last fastest) and
// its equation count.
int64_t term_strides(const ScoreContext& c, const ProductTerm& t, std::vector<int64_t>& strides) {
  strides.assign(static_cast<std::size_t>(t.count), 1);
  const Span1 stride(strides);
  int64_t n = 1;
  for (int32_t d = t.count - 1; d >= 0; --d) {
    stride[d] = n;
    n *= c.formed->record(t.first + d).dimension();
  }
  return n;
}

// A term of the general route must lie in the sparse rows and have at most
// five factors.
bool general_term_fits(const ScoreContext& c, const ProductTerm& t) {
  return t.count >= 1 && t.count <= kMaxScoreFactors && t.offset + 1 > c.inverse->ndense;
}

}  // namespace

double inverse_element(const RowStore& c, int32_t e1, int32_t e2) {
  const int32_t i = std::max(e1, e2);
  const int32_t j = std::min(e1, e2);
  if (i <= c.ndense) return c.dense(i, j);
  // Row i occupies positions istart(i) (its lowest column) down to
  // istart(i - 1) + 1 (its diagonal), columns strictly ascending
  // downwards: a binary search finds column j in log time where a walk
  // from the top of the row took its length (rows of late pivots hold
  // thousands of columns, and the scores look up every element of a
  // relationship matrix's inverse).
  int64_t low = c.istart(i - 1) + 1;  // column i
  int64_t high = c.istart(i);         // the lowest column
  while (low <= high) {
    const int64_t mid = low + (high - low) / 2;
    const int32_t col = c.column(mid);
    if (col == j) return c.value(mid);
    if (col > j) low = mid + 1;
    else high = mid - 1;
  }
  return 0.0;
}

bool object_stored(const FormedObject& o) {
  if (o.code == storage_code::kNoDerivative) return false;
  return !(o.code == storage_code::kIdentityMultiple && o.position == 0 && o.scale.is_none());
}

int32_t object_rows(const ScoreContext& c, int32_t s, const FormedObject& object, int32_t h, SymmetricRows& out,
                    int32_t& error) {
  const int32_t n = c.formed->record(s).dimension();
  std::vector<Entry> entries;
  for (int32_t i = 1; i <= n; ++i) {
    int64_t counter = i - 1;
    int32_t count = 0;
    int32_t row_error = 0;
    if (structure_row(*c.formed, s, object, h, counter, c.row_values, c.row_columns, count, c.row_pointers,
                      row_error) != 0) {
      for (int32_t k = 1; k <= count; ++k) c.row_values[c.row_columns[k]] = 0.0;
      return fail(error, score_error::kReducedArea);
    }
    for (int32_t k = 1; k <= count; ++k) {
      const int32_t j = c.row_columns[k];
      const double v = c.row_values[j];
      c.row_values[j] = 0.0;
      if (v != 0.0) entries.push_back({i, j, v});
    }
  }
  out = rows_from(n, entries, false);
  return 0;
}

const SymmetricRows* known_rows(const FormedStructures& f, int32_t e, int32_t v, KnownRowsCache* cache,
                                SymmetricRows& own, int32_t& error) {
  const SpecialMatrixEntry entry = f.specials.entry(e);
  int32_t kind = entry.kind();
  int64_t values = entry.real_position();
  if (kind > 10) {
    kind -= 10;
    values += entry.order();
  }
  if (entry.order() != v) {
    error = score_error::kKnownOrder;
    return nullptr;
  }
  if (kind != 7 && kind != 8 && kind != 9) {
    error = score_error::kKnownKind;
    return nullptr;
  }
  const auto value = [&](int64_t k) { return f.special_reals[values + k - 1]; };
  // Calls put(i, j, x) for every stored element of the lower triangle.
  const auto each_element = [&](auto&& put) {
    for (int32_t b = 1; b <= v; ++b) {
      if (kind == 8) {
        put(b, b, value(b));
      } else if (kind == 9) {
        for (int32_t j = 1; j <= b; ++j) put(b, j, value(packed_index(b, j)));
      } else {
        // Sparse rows: v row pointers (entries before row b), then the
        // columns of the entries; each row ends with its diagonal.
        const int64_t ip = entry.integer_position();
        for (int64_t q = f.special_ints[ip + b - 1] + 1;; ++q) {
          const int32_t col = f.special_ints[ip + v + q - 1];
          if (col > b) break;
          put(b, col, value(q));
          if (col == b) break;
        }
      }
    }
  };
  uint64_t fingerprint = 1469598103934665603ULL ^ static_cast<uint64_t>(kind);
  if (cache != nullptr) {
    each_element([&](int32_t i, int32_t j, double x) {
      uint64_t bits = 0;
      std::memcpy(&bits, &x, sizeof bits);
      for (const uint64_t word : {static_cast<uint64_t>(i), static_cast<uint64_t>(j), bits})
        fingerprint = (fingerprint ^ word) * 1099511628211ULL;
    });
    for (const KnownRowsCache::Kept& k : cache->kept)
      if (k.entry == e && k.order == v && k.fingerprint == fingerprint) return &k.rows;
  }
  std::vector<Entry> lower;
  each_element([&](int32_t i, int32_t j, double x) {
    if (x != 0.0) lower.push_back({i, j, x});
  });
  if (cache == nullptr) {
    own = rows_from(v, lower, true);
    return &own;
  }
  std::erase_if(cache->kept, [&](const KnownRowsCache::Kept& k) { return k.entry == e && k.order == v; });
  cache->kept.push_back({e, v, fingerprint, rows_from(v, lower, true)});
  return &cache->kept.back().rows;
}

int32_t q7vscf(const ScoreContext& c, const Contraction& k, int32_t& error) {
  const int64_t h = k.a * k.b;
  if (static_cast<int64_t>(k.reduced.size()) - 1 < packed_length(h)) return fail(error, score_error::kReducedArea);
  // The contracted factor's rows; a known matrix's come unscaled.
  SymmetricRows own;
  const SymmetricRows* rows = &own;
  double scale = 1.0;
  if (k.contracted_class < 0) {
    rows = known_rows(*c.formed, -k.contracted_class, k.v, c.known, own, error);
    if (rows == nullptr) return 1;
    scale = k.scale;
  } else if (k.contracted_class == 0) {
    own = identity_rows(k.v, k.scale);
  } else if (object_rows(c, k.structure, c.formed->entry(k.structure).second, 0, own, error) != 0) {
    return 1;
  }
  const SymmetricRows& w = *rows;
  const Span1 column(w.column);
  const Span1 value(w.value);
  std::fill_n(k.reduced.begin() + 1, packed_length(h), 0.0);
  const auto equation = [&](int64_t x, int64_t i, int64_t z) {
    return static_cast<int32_t>(k.offset + (x - 1) * k.v * k.b + (i - 1) * k.b + z);
  };
  for (int32_t i = 1; i <= k.v; ++i)
    for (int64_t q = w.begin(i); q < w.end(i); ++q) {
      const int32_t j = column[q];
      const double wij = scale * value[q];
      for (int64_t x = 1; x <= k.a; ++x)
        for (int64_t z = 1; z <= k.b; ++z) {
          const int64_t kept = (x - 1) * k.b + z;
          for (int64_t x2 = 1; x2 <= x; ++x2)
            for (int64_t z2 = 1; z2 <= (x2 == x ? z : k.b); ++z2) {
              const int64_t kept2 = (x2 - 1) * k.b + z2;
              k.reduced[packed_index(kept, kept2)] +=
                  wij * inverse_element(*c.inverse, equation(x, i, z), equation(x2, j, z2));
            }
        }
    }
  return 0;
}

int32_t q7vscb(const ScoreContext& c, const ProductTerm& t, int32_t j, Span1<double> reduced, int32_t& error) {
  const int32_t f = t.first + j - 1;
  const StructureRecord rf = c.formed->record(f);
  const int32_t nf = rf.dimension();
  const int32_t code = score_error::kFactorBase + nf;
  if (!general_term_fits(c, t) || static_cast<int64_t>(reduced.size()) - 1 < packed_length(nf))
    return fail(error, code);
  std::vector<int64_t> strides;
  term_strides(c, t, strides);
  const Span1<const int64_t> stride(strides);
  std::vector<SymmetricRows> owned(static_cast<std::size_t>(t.count));
  const Span1 factor_rows(owned);
  std::vector<const SymmetricRows*> others;
  std::vector<int64_t> other_strides;
  for (int32_t d = 1; d <= t.count; ++d) {
    const int32_t s = t.first + d - 1;
    if (object_rows(c, s, c.formed->entry(s).second, 0, factor_rows[d - 1], error) != 0) return fail(error, code);
    if (d == j) continue;
    others.push_back(&factor_rows[d - 1]);
    other_strides.push_back(stride[d - 1]);
  }
  // The elements formed: every (l, l') of the lower triangle for US, else
  // those of the pattern of f's inverse.
  const SymmetricRows& pattern = factor_rows[j - 1];
  const Span1 pattern_column(pattern.column);
  const bool full = rf.form_class() == form_class::kUs;
  const int64_t sf = stride[j - 1];
  std::fill_n(reduced.begin() + 1, packed_length(nf), 0.0);
  auto add = [&](int64_t ri, int64_t ci, double w) {
    for (int32_t l = 1; l <= nf; ++l) {
      const auto one = [&](int32_t l2) {
        reduced[packed_index(l, l2)] +=
            w * inverse_element(*c.inverse, static_cast<int32_t>(t.offset + 1 + ri + (l - 1) * sf),
                                static_cast<int32_t>(t.offset + 1 + ci + (l2 - 1) * sf));
      };
      if (full) {
        for (int32_t l2 = 1; l2 <= l; ++l2) one(l2);
      } else {
        for (int64_t q = pattern.begin(l); q < pattern.end(l); ++q)
          if (pattern_column[q] <= l) one(pattern_column[q]);
      }
    }
  };
  kron_walk(others, other_strides, 0, 0, 0, 1.0, add);
  return 0;
}

int32_t q7vsca(const ScoreContext& c, const ProductTerm& t, int32_t j, int32_t parameter, int32_t h, double& q,
               int32_t& error) {
  q = 0.0;
  if (!general_term_fits(c, t)) return fail(error, score_error::kReducedArea);
  std::vector<int64_t> strides;
  term_strides(c, t, strides);
  std::vector<SymmetricRows> owned(static_cast<std::size_t>(t.count));
  const Span1 factor_rows(owned);
  std::vector<const SymmetricRows*> rows;
  for (int32_t d = 1; d <= t.count; ++d) {
    const int32_t s = t.first + d - 1;
    const FormedObject& object = d == j ? c.parameter_entries[parameter].second : c.formed->entry(s).second;
    if (object_rows(c, s, object, d == j ? h : 0, factor_rows[d - 1], error) != 0) return 1;
    rows.push_back(&factor_rows[d - 1]);
  }
  double sum = 0.0;
  auto add = [&](int64_t ri, int64_t ci, double w) {
    sum += w * inverse_element(*c.inverse, static_cast<int32_t>(t.offset + 1 + ri),
                               static_cast<int32_t>(t.offset + 1 + ci));
  };
  kron_walk(rows, strides, 0, 0, 0, 1.0, add);
  q = 0.5 * sum;
  return 0;
}

namespace {

// Half-block rules (block count 2): DIAG adds the diagonal of the lower-
// right block, US the lower-right block row by row; no trace term.
void half_block(const ScoreContext& c, const PreparedScores& p, int32_t first) {
  const int32_t h = p.n / 2;
  int32_t k = first;
  const auto add = [&](double v) {
    const int32_t pos = c.position_of[k++];
    if (pos > 0) c.scores[pos] += v;
  };
  for (int32_t i = h + 1; i <= p.n; ++i) {
    if (p.kept_class == form_class::kDiag) {
      add(p.prepared[packed_index(i, i)]);
    } else {
      for (int32_t j = h + 1; j <= i; ++j) add(p.prepared[packed_index(i, j)]);
    }
  }
}

// The per-parameter rule: S = sum_(j <= i) A_ij P_ij over the rows of each
// parameter's matrix A (dG, or the stored G^-1 dG G^-1).
int32_t per_parameter(const ScoreContext& c, const PreparedScores& p, int32_t& error) {
  const StructureRecord rf = c.formed->record(p.structure);
  int32_t rows = p.n;
  if (rf.level_divisor() == 2) {
    // The lower-right block moves to the front; the rest is cleared.
    const int32_t h = p.n / 2;
    std::vector<double> block(static_cast<std::size_t>(packed_length(p.n - h)) + 1, 0.0);
    const Span1 moved(block);
    for (int32_t i = h + 1; i <= p.n; ++i)
      for (int32_t j = h + 1; j <= i; ++j) moved[packed_index(i - h, j - h)] = p.prepared[packed_index(i, j)];
    std::fill_n(p.prepared.begin() + 1, packed_length(p.n), 0.0);
    std::copy(block.begin() + 1, block.end(), p.prepared.begin() + 1);
    rows = p.n / 2;
  }
  for (int32_t k = 1; k <= rf.parameter_count(); ++k) {
    const int32_t q = rf.first_parameter() + k - 1;
    const int32_t pos = c.position_of[q];
    const ResultEntry& entry = c.parameter_entries[q];
    const FormedObject& object = p.derivative_inverse ? entry.second : entry.first;
    const int32_t selector = std::max(0, k - rf.model_parameter_count());
    double sum = 0.0;
    for (int32_t i = 1; i <= rows; ++i) {
      int64_t counter = i - 1;
      int32_t count = 0;
      const int32_t status = structure_row(*c.formed, p.structure, object, p.derivative_inverse ? -selector : selector,
                                           counter, c.row_values, c.row_columns, count, c.row_pointers, error);
      for (int32_t m = 1; m <= count; ++m) {
        const int32_t j = c.row_columns[m];
        const double v = c.row_values[j];
        c.row_values[j] = 0.0;
        if (status == 0 && j <= i && v != 0.0) sum += v * p.prepared[packed_index(i, j)];
      }
      if (status != 0) return 1;
    }
    if (pos > 0) c.scores[pos] += sum / p.scale - 0.5 * static_cast<double>(p.replicates) * c.traces[q];
  }
  return 0;
}

}  // namespace

int32_t q7vsce(const ScoreContext& c, const PreparedScores& p, int32_t& error) {
  const StructureRecord rf = c.formed->record(p.structure);
  const int32_t first = rf.first_parameter();
  if (first < 1 || c.position_of[first] <= 0) return 0;
  const double r = static_cast<double>(p.replicates);
  const auto add = [&](int32_t q, double v) {
    const int32_t pos = c.position_of[q];
    if (pos > 0) c.scores[pos] += v;
  };
  if (rf.level_divisor() == 2 && (p.kept_class == form_class::kDiag || p.kept_class == form_class::kUs)) {
    half_block(c, p, first);
    return 0;
  }
  // The prepared matrix carries 1/s of the section scale s on the R side
  // (1 on the G side), as the per-parameter rule divides by it.
  if (p.kept_class == form_class::kUs) {
    for (int64_t k = 1; k <= packed_length(p.n); ++k)
      add(static_cast<int32_t>(first + k - 1), p.prepared[k] / p.scale - 0.5 * r * c.traces[first + k - 1]);
    return 0;
  }
  if (p.kept_class == form_class::kDiag) {
    for (int32_t i = 1; i <= p.n; ++i)
      add(first + i - 1, p.prepared[packed_index(i, i)] / p.scale - 0.5 * r * c.traces[first + i - 1]);
    return 0;
  }
  if (p.kept_class == form_class::kIdentity) {
    double sum = 0.0;
    for (int32_t i = 1; i <= p.n; ++i) sum += p.prepared[packed_index(i, i)];
    add(first, sum / p.scale - 0.5 * r * c.traces[first]);
    return 0;
  }
  if (p.kept_class < 0) {
    // A known matrix is scored through its scale (the callers do that
    // before reaching here); anything else is out of line.
    q7verror("Out of kilter in Q7VSCE ", 3);
    return 1;
  }
  return per_parameter(c, p, error);
}

int32_t q7vscm(const ScoreContext& c, const Sandwich& s, double& trace, int32_t& error) {
  const int32_t n = s.n;
  // Row i of V is kept as the i-th list of (column, value).
  std::vector<std::vector<std::pair<int32_t, double>>> v_rows(static_cast<std::size_t>(n) + 1);
  std::vector<double> w_words(static_cast<std::size_t>(n) + 1, 0.0);
  const Span1 v(v_rows);
  const Span1 w(w_words);
  for (int32_t i = 1; i <= n; ++i) {
    int64_t counter = i - 1;
    int32_t count = 0;
    const int32_t status = structure_row(*c.formed, s.structure, s.object, 0, counter, c.row_values, c.row_columns,
                                         count, c.row_pointers, error);
    for (int32_t m = 1; m <= count; ++m) {
      const int32_t j = c.row_columns[m];
      if (c.row_values[j] != 0.0) v[i].emplace_back(j, c.row_values[j]);
      c.row_values[j] = 0.0;
    }
    if (status != 0) return 1;
    // w = P times row i of V.
    for (int32_t r = 1; r <= n; ++r) {
      double sum = 0.0;
      for (const auto& [j, x] : v[i]) sum += s.p[packed_index(r, j)] * x;
      w[r] = sum;
    }
    for (int32_t k = 1; k <= i; ++k) {
      double sum = 0.0;
      for (const auto& [j, x] : v[k]) sum += x * w[j];
      s.out[packed_index(i, k)] += sum;
    }
    trace += w[i];
  }
  // A row whose diagonal came out exactly 0 takes the elements of P below
  // it where the other row's diagonal is not 0.
  for (int32_t i = 1; i < n; ++i) {
    if (s.out[packed_index(i, i)] != 0.0) continue;
    for (int32_t r = i + 1; r <= n; ++r)
      if (s.out[packed_index(r, r)] != 0.0) s.out[packed_index(r, i)] = s.p[packed_index(r, i)];
  }
  return 0;
}

}  // namespace ostrel
