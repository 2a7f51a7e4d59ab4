// Coding routines of model terms: factor levels, spline-family rows,
// Helmert contrasts, grouped and subset levels.
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/e4dsgn.h"
#include "shared/column_kinds.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Equation numbers are summed in 64 bits, so block products such as (k1 - 1) * size cannot
// overflow on the way. This narrowing checks no range, so offset plus local column must fit 32
// bits.
int32_t as_equation(int64_t e) { return static_cast<int32_t>(e); }

}  // namespace

void aixfac(DesignRows& rows, int32_t k1, int32_t k2, int64_t level, int32_t size, double c, int64_t offset) {
  if (c == 0.0) return;
  if (k2 < 0) {
    // With a negative k2 entries are made only when k1 equals -k2, as for the pair 1, -1.
    if (k1 + k2 != 0) return;
    if (level > size) {
      for (int64_t j = 1; j <= size; ++j) rows.append(as_equation(offset + j), -c);
    } else if (level >= 1) {
      rows.append(as_equation(offset + level), c);
    }
    return;
  }
  if (k1 >= 1 && k1 <= k2) {
    // Trait blocks lie one after another, size equations each: with size 3, offset 10 and k1 = 2
    // the block base is 13, and level 2 lands on equation 15.
    const int64_t block = offset + static_cast<int64_t>(k1 - 1) * size;
    if (level > size) {
      for (int64_t j = 1; j <= size; ++j) rows.append(as_equation(block + j), -c);
    } else if (level >= 1) {
      rows.append(as_equation(block + level), c);
    }
  } else if (k1 > k2) {
    // A level above size is the negated sum of the columns, and this branch negates once more,
    // which is why the sign is plus there. With size 3, k2 = 2 and offset 10, level 2 gives -c at
    // equations 12 and 15.
    if (level > size) {
      const int64_t all = static_cast<int64_t>(k2) * size;
      for (int64_t j = 1; j <= all; ++j) rows.append(as_equation(offset + j), c);
    } else if (level >= 1) {
      for (int64_t j = 1; j <= k2; ++j) rows.append(as_equation(offset + (j - 1) * size + level), -c);
    }
  }
}

void aihelm(DesignRows& rows, int64_t level, int32_t columns, double c, int64_t offset) {
  if (c == 0.0 || level <= 0) return;
  if (level >= 2) rows.append(as_equation(offset + level - 1), static_cast<double>(level - 1) * c);
  // Starts at column level because the line above has filled column level - 1. With 3 columns and
  // c = 1, level 2 gives 1, -1, -1; level 4 gives only 3 in column 3, as the loop is then empty.
  for (int64_t j = level; j <= columns; ++j) rows.append(as_equation(offset + j), -c);
}

bool mdz_row(Workspace& ws, int64_t t1, int64_t t2, int64_t level, std::vector<std::pair<int64_t, double>>& cells) {
  cells.clear();
  auto real_ok = [&](int64_t q) { return q >= 1 && q <= ws.lenx(); };
  auto int_ok = [&](int64_t q) { return q >= 1 && q <= 2 * ws.lenx(); };
  // The row index (integers) follows the cell values: its start is held
  // in the word after the keys.
  if (!real_ok(t2 + 1)) return false;
  // The start is in integer words, two to a real word, hence the doubled t1.
  const double index_start = 2.0 * static_cast<double>(t1) + ws.x(t2 + 1);
  // The negated comparison also rejects NaN, so the conversion below is always defined.
  if (!(std::fabs(index_start) < 4.0e18)) return false;
  const int64_t p0 = static_cast<int64_t>(index_start);
  if (!int_ok(p0 + level) || !int_ok(p0 + level + 1)) return false;
  // Consecutive index words bound the row: 10 and 12 select p = 11 and 12, while equal words give
  // an empty row, which still counts as success. The same p then addresses a cell's column in the
  // integer view and its value in the real view.
  const int64_t first = static_cast<int64_t>(ws.ix(p0 + level)) + 1;
  const int64_t last = ws.ix(p0 + level + 1);
  for (int64_t p = first; p <= last; ++p) {
    if (!int_ok(p0 + p) || !real_ok(t1 + p)) return false;
    cells.emplace_back(ws.ix(p0 + p), ws.x(t1 + p));
  }
  return true;
}

int32_t aixspl(DesignRows& rows, int32_t code, int32_t size, const workin_t::DesignDeclaration& table, int64_t record,
               int64_t v, int64_t offset) {
  Workspace& ws = *rows.ws;
  const int64_t t1 = table.start, t2 = table.end, t3 = table.length;
  auto real_ok = [&](int64_t q) { return q >= 1 && q <= ws.lenx(); };
  auto int_ok = [&](int64_t q) { return q >= 1 && q <= 2 * ws.lenx(); };

  if (!int_ok(t3 + record)) return -1;
  int64_t level = ws.ix(t3 + record);
  if (level == -1) level = v;
  if (level < 0) return 0;

  const bool polynomial = code == column_kind::kPolynomial || code == column_kind::kLegendre;
  if (level == 0) {
    if (!polynomial) return 0;
    if (!real_ok(t2 + 1) || !real_ok(t2 + 2)) return -1;
    // Level 0 has no row of its own. Equal values at levels 1 and 2 are taken to mean that the
    // first polynomial is constant, and only that constant is entered.
    if (ws.x(t2 + 1) == ws.x(t2 + 2)) rows.append(as_equation(offset + 1), ws.x(t2 + 1));
    return 0;
  }

  int32_t missing = 0;
  switch (code) {
    case column_kind::kFactorOfVariate:  // fac(, dev(: the level itself
      rows.append(as_equation(offset + level), 1.0);
      break;
    case column_kind::kSpline: {  // spl(: row `level` of the design table, zeros included
      const int64_t row = t2 + (level - 1) * size;
      // The row is contiguous, so checking both ends covers it. With size 4, level 3 occupies t2 +
      // 9 to t2 + 12.
      if (!real_ok(row + 1) || !real_ok(row + size)) return -1;
      for (int64_t j = 1; j <= size; ++j) rows.append(as_equation(offset + j), ws.x(row + j));
      break;
    }
    case column_kind::kPolynomial:
    case column_kind::kLegendre: {  // pol(, leg(: T2 - T1 levels per polynomial
      const int64_t stride = t2 - t1;
      for (int64_t i = 1; i <= size; ++i) {
        // Values are stored polynomial by polynomial, unlike the row-wise spline table: with
        // stride 10, level 3 of polynomial 2 is at t2 + 13.
        const int64_t q = t2 + level + (i - 1) * stride;
        if (!real_ok(q)) return -1;
        const double value = ws.x(q);
        if (value == kMissing) {
          ++missing;
        } else if (value != 0.0) {
          rows.append(as_equation(offset + i), value);
        }
      }
      break;
    }
    case column_kind::kMdz: {  // mdz(: the stored cells of the record's row
      std::vector<std::pair<int64_t, double>> cells;
      if (!mdz_row(ws, t1, t2, level, cells)) return -1;
      for (const auto& [column, value] : cells) {
        // Unlike the polynomial case, a missing cell is counted and also entered with its missing
        // value.
        if (value == kMissing) ++missing;
        rows.append(as_equation(offset + column), value);
      }
      break;
    }
    default: break;
  }
  return missing;
}

bool power_value(double w, int32_t power_code, double& value) {
  if (power_code == 1000) {
    value = w;
  } else if (power_code == 2000) {
    value = w * w;
  } else if (power_code == 3000) {
    value = w * w * w;
  } else if (w < 1e-9) {
    return false;
  } else if (power_code == -1000) {
    value = 1.0 / w;
  } else {
    // The exponent is formed in float and then widened, so a code such as 300 gives the float
    // nearest product, not the double 0.3; this affects the last digits of the result.
    value = std::pow(w, static_cast<double>(static_cast<float>(power_code) * 0.001f));
  }
  return true;
}

int32_t groupfac(double x, std::span<const double> map, int64_t n) {
  // Filters NaN and values too large for the integer conversion.
  if (!(std::fabs(x) < 4.0e18)) return 0;
  const int64_t k = static_cast<int64_t>(x);  // truncation toward zero
  if (k < 1 || k > n || k > static_cast<int64_t>(map.size())) return 0;
  const double g = map[static_cast<std::size_t>(k - 1)];
  if (!(std::fabs(g) < 2.0e9)) return 0;
  // Adding or subtracting a half before truncation gives 2.5 to 3 and -2.5 to -3. A map value that
  // rounds to 0 cannot be told from a value outside the map.
  return static_cast<int32_t>(g >= 0.0 ? g + 0.5 : g - 0.5);
}

int32_t subsetfac(double x, std::span<const double> list, int64_t n) {
  constexpr double eps = 1e-7;
  const int64_t available = static_cast<int64_t>(list.size());
  auto v = [&](int64_t i) { return list[static_cast<std::size_t>(i - 1)]; };
  // A negative n also comes here whatever its size, so -20 scans 20 values in any order and the
  // first match wins.
  if (n <= 8) {
    const int64_t m = n < 0 ? -n : n;
    for (int64_t i = 1; i <= m && i <= available; ++i)
      if (std::fabs(v(i) - x) < eps) return static_cast<int32_t>(i);
    return 0;
  }
  if (n > available) n = available;
  if (n < 1) return 0;
  if (x < v(1) - eps || x > v(n) + eps) return 0;
  // Whenever base is above 0, the value at base lies below x by more than eps. For n = 20 and a
  // match at 13, probe 20 is too high, probe 10 moves base to 10, and step 5 ends the halving.
  int64_t step = n, base = 0;
  while (step > 5) {
    const int64_t probe = base + step;
    if (probe <= n) {
      if (x > v(probe) + eps) {
        base = probe;
      } else if (x > v(probe) - eps) {
        return static_cast<int32_t>(probe);
      }
    }
    step /= 2;
  }
  // Scanning on to n rather than over one step means that the rounding of halved steps cannot skip
  // a match.
  for (int64_t i = base + 1; i <= n; ++i) {
    if (std::fabs(v(i) - x) < eps) return static_cast<int32_t>(i);
    // In an ascending list no later value can match once one exceeds x by eps or more.
    if (v(i) > x) return 0;
  }
  return 0;
}

}  // namespace ostrel
