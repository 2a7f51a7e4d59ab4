// The run's tables as the tests hold them: one RunState of the tests' own,
// and the names by which test fixtures set its tables up and read them
// back (alpha, workin, facode ...).  Fixtures start it over with
// start_first_run() (block_start.h) and hand it to the code under test
// through test_run_state() or the bindings of run/run_states.h.
#pragma once
#include <memory>
#include <type_traits>

#include "run/run_state.h"
#include "shared/column_view.h"

namespace ostrel {

inline RunState& test_run_state() {
  static const auto state = std::make_unique<RunState>();
  return *state;
}

inline alpha_t& alpha = test_run_state().alpha;
inline workin_t& workin = test_run_state().workin;
inline worklg_t& worklg = test_run_state().worklg;
inline workdp_t& workdp = test_run_state().workdp;
inline workch_t& workch = test_run_state().workch;
inline facode_t& facode = test_run_state().facode;
inline reord_t& reord = test_run_state().reord;
inline modelline_t& modelline = test_run_state().modelline;
inline smllcm_t& smllcm = test_run_state().smllcm;
inline dataline_t& dataline = test_run_state().dataline;
inline calcarray_t& calcarray = test_run_state().calcarray;
inline token_t& TOKEN = test_run_state().token;
inline reader_state_t& reader_state = test_run_state().reader_state;
inline markercommon_t& markercommon = test_run_state().markercommon;
inline bisqucom_t& bisqucom = test_run_state().bisqucom;
inline pedalfsize_t& pedalfsize = test_run_state().pedalfsize;
inline predict_design_t& prediction_design = test_run_state().prediction_design;
inline predict_store_t& predict_store = test_run_state().predict_store;

// The column views of the tests' column table.
inline ColumnView table_column(int32_t c) { return table_column(facode, c); }
inline ColumnView pending_column(int32_t c) { return pending_column(facode, c); }
inline ColumnView table_row(int32_t c) { return table_row(facode, c); }
inline int32_t size_or_zero(int32_t c) { return size_or_zero(facode, c); }
inline int32_t field_count_or_zero(int32_t c) { return field_count_or_zero(facode, c); }
inline ConstColumnWords words_or_blank(int32_t c) { return words_or_blank(facode, c); }
inline int32_t column_of_record_position(int32_t p) { return column_of_record_position(facode, p); }
inline bool valid_column(int32_t c) { return facode.columns.valid(c); }

// Every table of the tests' run state back to the values the program
// starts with.
inline void reset_all_tables() {
  RunState& run = test_run_state();
  run.each_table([](auto& table) { table = std::remove_reference_t<decltype(table)>{}; });
  run.reader_state = {};
}

}  // namespace ostrel
