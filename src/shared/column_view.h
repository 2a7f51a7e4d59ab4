// The views of the column table (shared/column_table.h) reached through the
// table's owner, facode_t: column c of the run's table without naming the
// table member.  Each forwards to the method of the same name.
#pragma once
#include <cstdint>

#include "shared/column_table.h"
#include "shared/state/facode.h"

namespace ostrel {

// Column c of the given table, 1..count().
inline ColumnView table_column(facode_t& table, int32_t c) { return table.columns.column(c); }
// The same, read only, for a reader that holds the table const.
inline ConstColumnView table_column(const facode_t& table, int32_t c) { return table.columns.column(c); }
// Column c while it is being declared, 1..count() + 1.
inline ColumnView pending_column(facode_t& table, int32_t c) { return table.columns.pending(c); }
// Row c of the table's storage, 1..kMaxColumns.
inline ColumnView table_row(facode_t& table, int32_t c) { return table.columns.row(c); }

// Readers that take a number outside the table as no column.
inline int32_t size_or_zero(const facode_t& table, int32_t c) { return table.columns.size_or_zero(c); }
inline int32_t field_count_or_zero(const facode_t& table, int32_t c) { return table.columns.field_count_or_zero(c); }
inline ConstColumnWords words_or_blank(const facode_t& table, int32_t c) { return table.columns.words_or_blank(c); }

// The data field of record position p; 0 when none.
inline int32_t column_of_record_position(const facode_t& table, int32_t p) {
  return table.columns.column_of_record_position(p);
}

}  // namespace ostrel
