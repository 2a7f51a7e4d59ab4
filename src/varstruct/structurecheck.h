// The variance scale check of composite structures.  A residual section
// spanned by several structures, or a random term whose G structure is a
// direct product of one structure per factor, should carry exactly one
// variance parameter to estimate; the other components are correlation
// matrices.  The check warns when the count is not 1, inserts a variance
// into a G structure that has none, and reports a one-level structure
// with several parameters.  It runs once per run, after the structure
// lines and before the constraint and VCM lines, so that those see the
// final parameter numbering.
#pragma once
#include <cstdint>
#include <span>

#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/facode.h"
#include "shared/state/modelline.h"
#include "shared/state/workin.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// The run words the check reads.
struct StructureCheckRun {
  int32_t section_count = 0;
  int32_t structures_per_section = 0;  // structure records of every section (1 or 2)
  int32_t term_count = 0;              // model terms (entries of the term structure codes)
  int32_t residual_traits = 1;         // residual trait count
  int32_t link = 1;                    // 1 identity
  int32_t weight_column = 0;           // 0 without weights
  int32_t diagnostic_unit = 6;         // 19 when the screen goes to the log: the diagnostic records go there
  std::span<const FixedText<kColumnNameLength>> column_names;  // 1-based ([0] unused)
};

// The run's words: workin (section count, residual dimension count as the
// structures per section, model term count, residual trait count, screen
// channel), modelline (link, weight field) and the column names of facode.
StructureCheckRun structure_check_run(const workin_t& workin, const modelline_t& modelline, const facode_t& facode);

// Checks every residual section and every G term.
//
//   table        the structure table (records 1 .. table.count());
//   sections     1-based, three words per section s at [3(s - 1) + 1 ..
//                3s]: records in the section, the section's own variance
//                parameter, the section's first structure record (0 none);
//   term_codes   1-based, per model term: 10000 x (its structure count) +
//                its first structure record; below 10000 no G structure;
//   vc_codes     1-based VC code per parameter;
//   parameters   values, constraint, type and equate codes and the total.
//
// Warnings go to the report; the messages about a one-level structure and
// about an inserted variance are queued (q7verror).  An inserted variance
// takes number q = first + count of the term's last record with
// parameters: entries q .. total of the four parameter vectors, the VC
// codes and the equate groups move up by one, and every later record's
// first parameter follows.  A term none of whose structures has
// parameters, or an insertion past the parameter limit, queues an Error
// and changes nothing.
void structurecheck(const StructureTable& table, std::span<const int32_t> sections, std::span<const int32_t> term_codes,
                    std::span<int32_t> vc_codes, ParameterVectors& parameters, const StructureCheckRun& run);

}  // namespace ostrel
