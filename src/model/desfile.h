// The design-matrix file: the design rows written out densely as text, one
// line per analysis record and one number per equation after the response.
#pragma once
#include <string>
#include <string_view>

#include "model/design_rows.h"

namespace ostrel {

// Writes rows 1..rows.row_count to the output base name (outname, the
// job's output base name, trailing blanks removed) + ".des", replacing a
// file of that name, and notes the file in the report.  Line n holds the
// coefficients of equations 2..rows.equation_count of row n, "0" where
// the row has no entry.  Returns false (nothing left behind) when the file
// cannot be written.
bool writedesignmat(DesignRows& rows, std::string_view outname);

// The text of one coefficient in a design line, its separating blank
// included.
std::string design_number_text(double v);

// One design line (row n), as written to the file.
std::string design_line(DesignRows& rows, int64_t n);

}  // namespace ostrel
