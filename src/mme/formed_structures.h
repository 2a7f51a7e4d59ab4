// What the forming of the mixed-model equations reads of this iteration's
// structure formation: the structure table, the structure result entries,
// the structure values they point into, the per-structure log-determinants
// and the special-matrix table (the G-inverse records of known matrices)
// with its stores.
//
// Every span is 1-based ([0] unused): result entries and log-determinants
// by structure number, values by real-work-area position, the special
// stores by their own positions.
//
// Reads no global block.
#pragma once
#include <cstdint>
#include <span>

#include "varstruct/result_entry.h"
#include "varstruct/special_matrix.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

struct FormedStructures {
  StructureTable table;
  ResultEntries structure_entries;     // by structure
  std::span<double> values;            // the structure values (real work area)
  Span1<const double> logdets;         // log det of each structure's matrix
  SpecialMatrixTable specials{{}, 0};  // G-inverse records, -form class
  Span1<double> special_reals;
  Span1<int32_t> special_ints;

  StructureRecord record(int32_t s) const { return table.record(s); }
  const ResultEntry& entry(int32_t s) const { return structure_entries[static_cast<std::size_t>(s)]; }
  double logdet(int32_t s) const { return logdets[s]; }
};

// Status and error codes of the forming routines.
namespace forming_error {
constexpr int32_t kWorkspace = 6;               // the store or a work area is too small
constexpr int32_t kDesignEquation = 130;        // a design equation above NEQ
constexpr int32_t kDataRowEnded = 136;          // a linked row ended before the column added (data part)
constexpr int32_t kXfa = 315;                   // the XFA substitution failed or cannot be held
constexpr int32_t kBlockRowEnded = 333;         // a linked row ended before the column added (G blocks)
constexpr int32_t kInvalidMultivariate = 1000;  // + the R structure number
}  // namespace forming_error

// One row of a formed object of structure s, through the row reader: the
// values are written at their columns in values[1..order], the columns
// listed in columns[1..count]; no other place of values is written, so the
// caller clears the listed places after use.  `counter` is the 0-based row
// counter of the row reader (row (counter mod order) + 1; counter then
// holds counter div order).  `pointers` is the row reader's pointer vector
// of this matrix (order entries, kept by the caller across the rows of one
// matrix).  Returns 0, or 1 with the error word set.
int32_t structure_row(const FormedStructures& formed, int32_t s, const FormedObject& object, int32_t selector,
                      int64_t& counter, std::span<double> values, std::span<int32_t> columns, int32_t& count,
                      std::span<int32_t> pointers, int32_t& error);

// The multiplier c of an object that is c times the identity (or c times
// a known matrix): the value at its position (1.0 without a position),
// times the single value of its scale.  Used where a component of a
// product is an identity or a known matrix read directly.
double identity_multiple(const FormedStructures& formed, const FormedObject& object);

}  // namespace ostrel
