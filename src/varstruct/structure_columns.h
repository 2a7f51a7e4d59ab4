// Questions the structure builders ask of a column of the column table.
#pragma once
#include <cstdint>
#include <string_view>

#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/state/alpha.h"
#include "shared/state/facode.h"

namespace ostrel {

// The 48-character name of column c in alpha.fieldname (0..kMaxColumns; 0 gives blanks).
inline std::string_view column_name48(const alpha_t& alpha, int32_t c) {
  return c >= 0 && c <= kMaxColumns ? alpha.fieldname[static_cast<std::size_t>(c)].view() : std::string_view{};
}
// The name without its trailing blanks.
inline std::string_view column_name(const alpha_t& alpha, int32_t c) {
  return c >= 0 && c <= kMaxColumns ? alpha.fieldname[static_cast<std::size_t>(c)].trimmed() : std::string_view{};
}

inline bool name_starts(const alpha_t& alpha, int32_t c, std::string_view prefix) {
  return column_name(alpha, c).starts_with(prefix);
}

// An extended factor-analytic column of `columns`: one named "xfa..." or one of the
// kind the term reader gives xfa(A,k) and rr(A,k).  The column size holds
// the levels of A plus the k factors; the real argument holds k.
inline bool is_xfa_column(const facode_t& columns, const alpha_t& alpha, int32_t c) {
  return name_starts(alpha, c, "xfa") ||
         (columns.columns.valid(c) && table_column(columns, c).kind() == column_kind::kExtendedFa);
}

}  // namespace ostrel
