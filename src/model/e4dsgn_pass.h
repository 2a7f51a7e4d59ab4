// Internal state of the design formation pass, shared by the record loop
// (e4dsgn.cpp) and the walk of the model terms (e4dsgn_terms.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/e4dsgn.h"
#include "shared/column_view.h"

namespace ostrel::design_pass {

// Why the pass stopped.
enum class Stop { kNone, kFailed };

struct Pass {
  Pass(Workspace& w, DesignRows& r, const DesignPassInput& i, DesignPassState& s) : ws(w), rows(r), in(i), st(s) {}

  Workspace& ws;
  DesignRows& rows;
  const DesignPassInput& in;
  DesignPassState& st;
  int32_t trait_count = 1;

  // The analysis record in hand.
  int64_t record = 0;  // data record number r
  int32_t trait = 0;   // trait t
  bool response_missing = false;
  int64_t mv_number = 0;    // the "mv" number k the record took (0 none)
  bool mv_pending = false;  // k not yet used by an "mv" term of this record
  int64_t mv_count = 0;     // "mv" numbers handed out so far
  bool record_has_missing = false;
  std::array<bool, 201> field_marked{};  // fields 1..200 marked for the record
  std::vector<int32_t> marked_fields;    // which of them
  // The current data record: position p at fields[p] (index 0 unused).
  std::vector<double> fields;

  // The term in hand: fields with a missing design value (at most 4 kept,
  // each once) and their count; closed once a "sat(" condition fails.
  std::array<int32_t, 4> term_missing{};
  int32_t term_missing_count = 0;
  bool term_missing_closed = false;
  int32_t term_submodel_code = 0;

  // Counters of the summary.
  std::array<int64_t, 201> missing_field_count{};
  int64_t dropped_responses = 0;
  int64_t uneven_drops = 0;
  int64_t removed_for_missing = 0;  // records dropped or annulled for missing design values
  bool record_affected = false;
  bool missing_with_response = false;  // design values missing together with the response
  bool covariate_missing = false;
  int64_t invalid_pow = 0;
  bool any_missing_recorded = false;

  bool sort_rows = false;                     // an "and(" term or leading zero entries: rows are sorted
  std::vector<int64_t> level_counter_record;  // per column: last record that advanced its counter

  // Scratch of the interaction walk, kept for the whole pass.
  std::vector<int32_t> pending;
  std::vector<DesignEntry> earlier, newer;

  Stop stop = Stop::kNone;
  // The pass's outcome: failed once the pass failed, with the text of the
  // last failure that gave one.
  Status outcome;

  // The record buffer: positions 1..record length, 0 the trait.
  double field(int64_t position) const;
  bool position_ok(int64_t position) const { return position >= 1 && position <= in.record_length; }
  // Columns of the table, 1..column count.
  bool column_ok(int64_t c) const { return c >= 1 && c <= st.columns.columns.count(); }
  ColumnView column(int32_t c) const { return table_column(st.columns, c); }

  void missaction(int32_t position);
  // Stops the pass with `status` as the job status and `step_text` as the
  // failure's text.
  void fail(int64_t status, const std::string& step_text);
  // Stops the pass with `status` as the job status, keeping the text of an
  // earlier failure (none: the caller's wording stands).
  void fail_keep_text(int64_t status);

  // Model terms of the record: adds the design entries of every term
  // after the response entry (e4dsgn_terms.cpp).
  void term_entries();
  // Faults of the walk.
  void fault_column(int32_t column, double coefficient);
  void fault_misformed(int32_t column, int32_t size, bool deferred_error);
  void fault_out_of_memory();
};

// The integer part of a real (truncated toward zero), clamped to a range
// that later sums cannot overflow.
int64_t int_part(double v);

}  // namespace ostrel::design_pass
