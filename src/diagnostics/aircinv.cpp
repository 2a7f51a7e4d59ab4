#include "diagnostics/aircinv.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/replace_file.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

constexpr int kCiiChannel = 42;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

struct Element {
  int32_t column;
  double value;
};

// The elements of row i from column `first` on: the held run, and with
// dropped XFA equations their elements formed through the loadings (a
// dropped row wholly so, another row at the dropped columns).
void block_row(const AircinvArgs& a, const CiiBlock& b, const std::vector<int32_t>& dropped, int32_t i,
               std::vector<Element>& row) {
  const HeldInverse& h = *a.inverse;
  row.clear();
  if (a.folded != nullptr && !a.folded->of(i).empty()) {
    for (int32_t j = b.first; j <= i; ++j) {
      bool held = false;
      const double v = folded_inverse_element(h, a.folded, i, j, held);
      if (held) row.push_back({j, v});
    }
    return;
  }
  // The run's nodes from its last back to its first: columns ascending.
  for (int64_t l = h.row_end[at(i)]; l > h.row_end[at(i - 1)]; --l) {
    const int32_t j = h.columns[at(l)];
    if (j < b.first || (a.folded != nullptr && !a.folded->of(j).empty())) continue;
    row.push_back({j, h.values[at(h.nt() + l)]});
  }
  if (dropped.empty()) return;
  const std::size_t own = row.size();
  for (const int32_t d : dropped) {
    if (d < b.first || d >= i) continue;
    bool held = false;
    const double v = folded_inverse_element(h, a.folded, i, d, held);
    if (held) row.push_back({d, v});
  }
  std::inplace_merge(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(own), row.end(),
                     [](const Element& p, const Element& q) { return p.column < q.column; });
}

int write_block(const AircinvArgs& a, const CiiBlock& b) {
  std::vector<int32_t> dropped;
  if (a.folded != nullptr)
    for (int32_t e = b.first; e <= b.last; ++e)
      if (!a.folded->of(e).empty()) dropped.push_back(e);
  std::vector<Element> row;
  for (int32_t i = b.first; i <= b.last; ++i) {
    block_row(a, b, dropped, i, row);
    for (const Element& e : row) {
      // The whole random part lists only the elements that are not 0; a
      // term's block lists every held element.
      if (a.selector == 1 && e.value == 0.0) continue;
      const int rc = fio::write(kCiiChannel, "(2I6,G18.9)", i - b.first + 1, e.column - b.first + 1, e.value * a.scale);
      if (rc != fio::kIoOk) return rc;
    }
  }
  return fio::kIoOk;
}

}  // namespace

CiiBlock cii_block(int32_t n, int32_t nd, std::span<const int32_t> term_sizes, int32_t selector) {
  const auto terms = static_cast<int32_t>(term_sizes.empty() ? 0 : term_sizes.size() - 1);
  if (selector == 1) return {nd + 1, n, true};
  if (selector < 1 || selector > terms) return {};
  // Equation 1 (the data column) lies before the first term.
  int32_t first = 2;
  for (int32_t k = 1; k < selector; ++k) first += term_sizes[at(k)];
  return {first, first + term_sizes[at(selector)] - 1, true};
}

int32_t aircinv(const AircinvArgs& a) {
  if (a.inverse == nullptr || a.inverse->empty()) return kCiiNotWritten;
  const HeldInverse& h = *a.inverse;
  CiiBlock b = cii_block(h.n, h.nd, a.term_sizes, a.selector);
  if (!b.named) return kCiiNotWritten;
  if (b.last > h.n) b.last = h.n;
  const std::string_view shown = std::string_view(a.job_name).substr(0, 60);
  fio::write(channel::kScreen, "(' Cinverse written: ',2I5,1X,A)", b.first, b.last, std::string(shown));
  if (b.first <= h.nd) return kCiiNotWritten;
  if (fio::write_replacing(a.file_name, kCiiChannel, fio::Form::Formatted, [&] { return write_block(a, b); }) ==
      fio::kIoOk)
    return kCiiWritten;
  fio::write_line(channel::kReport, " Warning: the inverse-coefficient file " + a.file_name + " could not be written.");
  return kCiiFailed;
}

}  // namespace ostrel
