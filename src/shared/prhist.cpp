#include "shared/prhist.h"

#include <algorithm>
#include <string>
#include <vector>

#include "shared/fio/write.h"
#include "shared/fixed_text.h"

namespace ostrel {

namespace {

// One bar per class, from the last class to the first; at most 70 marks.
int horizontal_bars(std::span<const int64_t> counts, int channel, int64_t most) {
  const int64_t unit = (most + 69) / 70;
  const int64_t half = unit / 2;
  for (std::size_t k = counts.size(); k >= 1; --k) {
    const int64_t c = counts[k - 1];
    const std::string bar(static_cast<std::size_t>(std::max<int64_t>((c + half) / unit, 0)), '*');
    if (const int rc = fio::write(channel, "(I3,I6,1X,'|',A)", static_cast<int64_t>(k), c, bar); rc != 0) return rc;
  }
  return 0;
}

// Upright columns, about 16 rows above the zero row; with 100 classes or
// more, e classes share a column.  A row's marks stay in the rows below.
int vertical_bars(std::span<const int64_t> counts, int channel, int64_t most) {
  const int64_t n = static_cast<int64_t>(counts.size());
  const int64_t per_column = n / 100 + 1;
  const int64_t step = (most + 15) / 16;
  const int64_t rows = most / step;
  const std::size_t width = static_cast<std::size_t>(n / per_column + 1);
  std::string line(width, ' ');
  for (int64_t level = step * rows; level >= 0; level -= step) {
    for (int64_t i = 1; i <= n; ++i)
      if (counts[static_cast<std::size_t>(i - 1)] > level) line[static_cast<std::size_t>(i / per_column)] = '*';
    if (const int rc = fio::write_line(channel, line); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int prhist(std::string_view title, std::span<const int64_t> counts, int channel, double low, double high) {
  int64_t most = 0;
  for (const int64_t c : counts) most = std::max(most, c);
  if (most < 1) return 0;
  int rc = fio::write(channel, "(/,' Histogram of ',A,': MaxFreq ',I0,', Range ',2G12.5)",
                      std::string(title.substr(0, len_trim(title))), most, low, high);
  if (rc == 0) rc = counts.size() <= 10 ? horizontal_bars(counts, channel, most) : vertical_bars(counts, channel, most);
  if (rc == 0) rc = fio::write_line(channel, "  ");
  if (rc == 0 && most > 1000) rc = fio::write(channel, "(' Counts: ',10I7)", counts);
  return rc;
}

}  // namespace ostrel
