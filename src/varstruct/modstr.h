// Qualifiers of a variance structure written on a later job line.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "language/job_reader.h"
#include "shared/state/alpha.h"
#include "shared/state/facode.h"
#include "shared/state/workin.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// The job line the qualifiers are read from and what the value-list
// reader needs to go on to further lines.
struct ModstrLine {
  // The current job line (alpha.jobline), consumed as it is read.
  alpha_t& alpha;
  // The column table: the column names for the messages.
  const facode_t& facode;
  // Read when the value-list reader starts, since it may have moved on to
  // further lines before: the used length of the job line (line_length)
  // and the job-line channel (currentlu).
  const workin_t& workin;
  JobReader reader;  // the job-line reader
};

// Applies the qualifiers of the current job line (alpha.jobline) to the
// structure `record`, whose parameters are first .. first + count - 1 of
// `parameters`:
//   "!BL"       allows more code letters than parameters and raises the
//               number of initial values by its position on the line;
//   c(...)      coordinate and value lists written as plain lists;
//   "!="        equated parameters (seteqgam);
//   "!T", "!G"  type and constraint letters (settgamma, setrgmstr); the
//               parameters after the last letter take its code (default
//               G for types, U for constraints);
//   "!U" name   the structure shares the parameters of the first earlier
//               structure of column `name` with the same dimension (words
//               1-6 are copied, its own values are unset) and nothing
//               else on the line is read;
//   "!SIN"      level divisor 2 and the parameter count of half the order
//               (US, CHOL, DIAG), the surplus parameters unset;
//   "!SUB" n    the sub-structure count (-1 without n, 0 without "!SUB");
//   "!C", "!I"  coordinates (dimension values into coordinates[word 12 ..],
//               word 12 being the 1-based place of the first) and initial
//               values (into the parameter values from the first on), read
//               with the value-list reader, which may take further lines
//               from channel job.workin.currentlu.
// The line is consumed as it is read.  Problems are deferred messages
// (q7verror) and report lines; a qualifier that cannot be read ends the
// work with "Failed parsing Variance Structure qualifiers".
//
//   record       the structure's record (a view into `table`).
//   parameters   the run's parameter vectors; the total shrinks with "!SIN"
//                when the structure's parameters are the last ones.
//   coordinates  the real workspace as a 1-based span (the coordinate store).
//   table        the structure table, records 1 .. table.count(), searched
//                by "!U".
//   as_written   the job line as the user wrote it, when the qualifiers
//                come from a statement made out of it (values written in a
//                structure term): the failure text then shows that line
//                whole instead of the statement.
//   job          the job line, the column names and the value-list reader's
//                line length and channel.
void modstr(StructureRecord record, const ParameterVectors& parameters, std::span<double> coordinates,
            const StructureTable& table, const ModstrLine& job, std::string_view as_written = {});

}  // namespace ostrel
