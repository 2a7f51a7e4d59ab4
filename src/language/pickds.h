// Term reader: one model term at a position of `jobline`, resolved to its
// column of the column table.
//
// For now this resolves plain names only (data fields, found whole or as
// an unambiguous abbreviation); model functions, reserved names and
// variance-model terms are not recognised yet and give result 1.
#pragma once
#include <cstdint>
#include <string_view>

namespace ostrel {

// Reads the term at `position` (advanced past it) and puts its column in
// `slot` (negative after a leading "-"; 0 when the name is not a column).
// Returns 0 when it ended normally, 1 when the term cannot be read.
int32_t pickds(int32_t& slot, int32_t& position, int32_t mode);

// The column whose field name is `name` (or starts with it, for a name
// without "."), 0 when none.
int32_t whereis(std::string_view name);

}  // namespace ostrel
