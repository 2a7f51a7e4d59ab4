// The fixed limits of the program's tables and texts.  Every area that
// sizes or checks one of these tables takes the bound from here, so that
// the table and its checks cannot drift apart.
#pragma once
#include <cstdint>

namespace ostrel {

// Characters of the logical job line (alpha.jobline and the line buffers
// of the readers that work on a copy of it).
constexpr int32_t kJobLineLength = 4096;

// Columns of the column table: the data fields of the field definitions
// and the derived columns that the job language appends.
constexpr int32_t kMaxColumns = 5000;

// Characters of a column name (the column table's names); longer names are cut.
constexpr int32_t kColumnNameLength = 48;

// Variance parameters: their values, codes and equate groups.
constexpr int32_t kMaxParameters = 2500;

// Terms of the model-term list.
constexpr int32_t kMaxModelTerms = 5000;

// Input fields (64-bit reals) of a data record.
constexpr int32_t kMaxRecordLength = 50000;

// Input fields that may carry a skip count in the field definitions.
constexpr int32_t kMaxSkipFields = 2500;

// Entries of the transformation program; the count goes on past it.
constexpr int32_t kMaxTransformations = 5000;

// Values of one value list of the transformation compiler.
constexpr int32_t kMaxListValues = 5000;

// Entries of the label-block directory (labelled factors).
constexpr int32_t kMaxLabelBlocks = 250;

// The level bound that every column is given as it is named ("!PRO"
// restores it).
constexpr int32_t kLevelBoundDefault = 5000;

// Slots of the level-label table when the workspace exceeds 64 megabytes
// (else facode's start value).
constexpr int32_t kLargeLabelCapacity = 5000;

// Record positions that the sort-key area of the grid fill-out reserves a
// word for.
constexpr int32_t kSortKeyPositions = 5000;

// The default "!HOLD" list is the range from parameter 1 to this bound,
// which lies beyond every parameter number.
constexpr int32_t kHoldRangeEnd = 5000;

// Characters of a line of a free-format data file: the record length it
// is opened with, so a longer line is cut there.
constexpr int32_t kDataLineLength = 4096;

// Characters of the failure text (workch.error_text).
constexpr int32_t kErrorTextLength = 80;

// Bytes that the I/O runtime moves per call when it pads a direct-access
// record or scans a file backwards for the start of a line.
constexpr int32_t kIoChunkBytes = 4096;

}  // namespace ostrel
