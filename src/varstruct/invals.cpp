#include "varstruct/invals.h"

#include <algorithm>

#include "language/option.h"

namespace ostrel {

bool invals(JobReader& reader, std::span<char> text, int32_t& position, std::span<double> values, int32_t& last_nonzero,
            int32_t count) {
  const auto bang = std::find(text.begin(), text.end(), '!');
  std::fill(bang, text.end(), ' ');
  const int32_t length = static_cast<int32_t>(text.size());
  auto rest_blank = [&](int32_t from) {
    for (int32_t i = std::max(from, 1); i <= length; ++i)
      if (text[static_cast<std::size_t>(i - 1)] != ' ') return false;
    return true;
  };
  last_nonzero = 0;
  count = std::min<int32_t>(count, static_cast<int32_t>(values.size()) - 1);
  for (int32_t j = 1; j <= count; ++j) {
    if (rest_blank(position)) return true;
    int32_t ivalue = 0;
    double value = 0.0;
    // inintr's reader, which also says where the number ended: the next
    // value starts after it (inintr itself may stop on its last character).
    const NumberInfo info = read_number(reader, text, position, ivalue, value, length, true);
    if (info.kind == NumberKind::kEnd) return true;
    if (info.kind == NumberKind::kUnreadable) return false;
    values[static_cast<std::size_t>(j)] = value;
    if (value != 0.0) last_nonzero = j;
    position = std::max(position, info.last + 1);
  }
  return true;
}

}  // namespace ostrel
