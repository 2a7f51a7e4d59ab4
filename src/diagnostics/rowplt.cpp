#include "diagnostics/rowplt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "shared/fio/write.h"

namespace ostrel {

namespace {

constexpr std::size_t kWidth = 77;

using Chart = std::array<std::string, 8>;  // lines 1 (bottom) .. 7 (top), [0] unused

void fill(Chart& c, char first) {
  for (std::size_t l = 1; l <= 7; ++l) {
    c[l].assign(kWidth, ' ');
    c[l][0] = first;
  }
}

// An empty line, then the seven lines top first.
void flush(const Chart& c, int unit) { fio::write(unit, "(1X,A)", " ", c[7], c[6], c[5], c[4], c[3], c[2], c[1]); }

// The next column; past the last one the lines are written and the
// chart goes on at column 1 of blank lines.
void advance(Chart& c, std::size_t& p, int unit) {
  if (p < kWidth) {
    ++p;
    return;
  }
  flush(c, unit);
  fill(c, ' ');
  p = 1;
}

}  // namespace

void rowplt(std::span<const double> y, int32_t columns, int32_t rows, int unit, double missing) {
  const int64_t cells = std::min<int64_t>(int64_t{std::max(rows, 0)} * std::max(columns, 0), y.size());
  if (cells < 1) return;
  double m = 0.0;
  for (int64_t k = 0; k < cells; ++k) m = std::max(m, std::fabs(y[static_cast<std::size_t>(k)]));
  // Levels are multiples of M/8: a field without a non-zero value has none.
  if (!(m > 1e-37)) {
    fio::write_line(unit, " Notice: no residual profile is drawn: every residual is 0.");
    return;
  }
  const bool along_rows = rows < columns;
  const int32_t length = along_rows ? columns : rows;
  const int32_t traces = along_rows ? rows : columns;
  int32_t per_block = std::max(76 / length, 1);
  if (per_block > 1 && (length + 1) * per_block > 76) --per_block;
  const auto value = [&](int32_t trace, int32_t k) {
    const int64_t i = along_rows ? trace : k, j = along_rows ? k : trace;
    const int64_t at = (i - 1) * columns + j - 1;
    return at < cells ? y[static_cast<std::size_t>(at)] : missing;
  };
  Chart chart;
  for (int32_t first = 1; first <= traces; first += per_block) {
    fill(chart, '|');
    std::size_t p = 2;
    for (int32_t t = first; t < first + per_block && t <= traces; ++t) {
      for (int32_t k = 1; k <= length; ++k) {
        const double v = value(t, k);
        chart[4][p - 1] = '-';
        const auto level = static_cast<int64_t>(8.0 * v / m + 10.5);
        if (level <= 3) {
          chart[1][p - 1] = '*';
        } else if (v != missing) {
          if (level >= 18) chart[7][p - 1] = '*';
          else chart[static_cast<std::size_t>(level / 2 - 1)][p - 1] = level % 2 == 0 ? ',' : '\'';
        }
        advance(chart, p, unit);
      }
      for (std::size_t l = 1; l <= 7; ++l) chart[l][p - 1] = '|';
      // A trace that ends in the last column starts the next at column 1
      // of fresh lines.
      advance(chart, p, unit);
    }
    flush(chart, unit);
  }
}

}  // namespace ostrel
