// Questions the structure builders ask of a column of the column table.
#pragma once
#include <cstdint>
#include <string_view>

#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/state/facode.h"

namespace ostrel {

// The 48-character name of column c of the column table (0..kMaxColumns; 0 gives blanks).
inline std::string_view column_name48(const facode_t& facode, int32_t c) {
  return c >= 0 && c <= kMaxColumns ? facode.columns.name(c).view() : std::string_view{};
}
// The name without its trailing blanks.
inline std::string_view column_name(const facode_t& facode, int32_t c) {
  return c >= 0 && c <= kMaxColumns ? facode.columns.name(c).trimmed() : std::string_view{};
}

inline bool name_starts(const facode_t& facode, int32_t c, std::string_view prefix) {
  return column_name(facode, c).starts_with(prefix);
}

// An extended factor-analytic column of `columns`: one named "xfa..." or one of the
// kind the term reader gives xfa(A,k) and rr(A,k).  The column size holds
// the levels of A plus the k factors; the real argument holds k.
inline bool is_xfa_column(const facode_t& columns, int32_t c) {
  return name_starts(columns, c, "xfa") ||
         (columns.columns.valid(c) && table_column(columns, c).kind() == column_kind::kExtendedFa);
}

}  // namespace ostrel
