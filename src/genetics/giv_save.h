// Saving the inverse of a relationship matrix as a G-inverse file
// (savemat), so that a later run can read it instead of inverting again.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace ostrel {

// The name of the saved inverse: the "grm" extension of `name` (with the
// letter before it when that is not a point, so ".bgrm" and ".dgrm" as
// well) becomes ".giv" (code 1 and codes other than 3 and 4), ".sgiv"
// (code 3) or ".dgiv" (code 4).  The name unchanged when it has no such
// extension.
std::string saved_inverse_name(const std::string& name, int32_t code);

// Writes the packed inverse of order n on `channel` (the file is replaced
// whole or not at all): code 1 triples (off-diagonals above the tolerance
// and every diagonal), 3 single- and 4 double-precision binary rows, other
// codes dense text rows.  Writes " G Inverse written to " and the name to
// `report`.  Returns 0 or the I/O error number.
int save_inverse(const std::string& name, int channel, int32_t code, std::span<const double> packed, int64_t n,
                 double tolerance, int report);

}  // namespace ostrel
