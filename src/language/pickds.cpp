// Term reader, plain names only for now (see pickds.h).
#include "language/pickds.h"

#include <algorithm>

#include "shared/blocks/alpha.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/workin.h"

namespace ostrel {

int32_t whereis(std::string_view name) {
  if (name.empty()) return 0;
  const std::string_view key = name.substr(0, 48);
  int32_t first_prefix = 0;
  for (int32_t c = 1; c <= facode.column_count && c <= facode_t::kMaxColumns; ++c) {
    const auto& field = alpha.fieldname[c];
    if (field == key) return c;
    // An abbreviation: the start of a longer name, neither holding ".".
    if (first_prefix == 0 && key.find('.') == std::string_view::npos && field.view().substr(0, key.size()) == key &&
        field.trimmed().find('.') == std::string_view::npos) {
      first_prefix = c;
    }
  }
  return first_prefix;
}

int32_t pickds(int32_t& slot, int32_t& position, int32_t /*mode*/) {
  slot = 0;
  auto& line = alpha.jobline;
  const int32_t end = std::min<int32_t>(workin.line_length, 4096);
  int32_t p = std::max(position, 1);
  while (p < end && line.at(p) == ' ') ++p;
  if (p >= end || line.at(p) == '~') {
    position = p;
    return 0;
  }
  int32_t sign = 1;
  if (line.at(p) == '-') {
    sign = -1;
    ++p;
  } else if (line.at(p) == '+') {
    ++p;
  }
  const int32_t first = p;
  while (p <= 4096 && line.at(p) != ' ' && line.at(p) != '~') ++p;
  int32_t last = p - 1;
  if (last >= first && line.at(last) == ',') --last;
  position = p;
  if (last < first) return 1;
  const std::string_view term = line.sub(first, last);
  if (term.find('(') != std::string_view::npos) return 1;
  slot = sign * whereis(term);
  return 0;
}

}  // namespace ostrel
