// The column views of the run's one column table (the global facode), for
// the driver and the areas not yet given the table as an argument; the
// views themselves, over a table passed in, are in shared/column_view.h.
#pragma once
#include "shared/blocks/facode.h"
#include "shared/column_view.h"

namespace ostrel {

inline ColumnView table_column(int32_t c) { return table_column(facode, c); }
inline ColumnView pending_column(int32_t c) { return pending_column(facode, c); }
inline ColumnView table_row(int32_t c) { return table_row(facode, c); }
inline int32_t size_or_zero(int32_t c) { return size_or_zero(facode, c); }
inline int32_t field_count_or_zero(int32_t c) { return field_count_or_zero(facode, c); }
inline ConstColumnWords words_or_blank(int32_t c) { return words_or_blank(facode, c); }
inline int32_t column_of_record_position(int32_t p) { return column_of_record_position(facode, p); }

}  // namespace ostrel
