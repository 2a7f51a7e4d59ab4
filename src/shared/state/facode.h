// Column table, transformation program, response list, variance-parameter
// vectors and the run scalars.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "shared/column_table.h"
#include "shared/limits.h"
#include "shared/numbers.h"
#include "shared/variance_parameters.h"

namespace ostrel {

struct facode_t {
  // Workspace status word: -1 as requested, -2 reduced or at the maximum,
  // positive: the megabytes a job needs.
  int32_t workspace_status = -1;
  int32_t platform_code = 4;
  int32_t silent = 0;          // logical: -1 in quiet mode
  int32_t version_number = 0;  // major * 100 + minor * 10
  // Graphics and top-line run scalars set by the start-up.
  int32_t hardcopy_counter = -1;       // -1 until the graphics start-up counts hardcopy files
  int32_t graphics_device = -1;        // -1, else a device code 1..22 (position in alpha.devicecodes)
  int32_t h_letter_position = 0;       // position of H in the option word: hardcopy without a window
  int32_t topline_marker = -1;         // -1 until the top-line options have been read
  int32_t output_folder_position = 0;  // where "!OUT" stood on the top line, 0 when absent
  int32_t output_stem_length = 0;      // job file name length before ".os" (output naming)
  int32_t output_base_length = 0;      // length of the output base name in alpha.jobname

  // The column table: columns 1..count() of the data fields and of the
  // derived columns that the job language appends.
  static constexpr int kMaxColumns = ostrel::kMaxColumns;
  ColumnTable columns;
  // Print control of the listings: below 2 the set-up of data-dependent
  // terms lists every design point with its basis values.
  int32_t print_control = 0;
  // The term reader's last number read in the random part of a model line:
  // an initial value that the caller takes for the term.
  double term_initial_value = 0.0;
  // A column being declared on a qualifier line: its number while the
  // declaration is read; the column count follows when it is complete.
  int32_t pending_column_count = 0;
  // Set by `option` when its argument was resolved as a data-field name.
  bool named_argument_flag = false;

  // Model terms.  True while the random part of a model line is read (the
  // term reader then takes numbers as initial values); false on return from
  // the model-line parser.
  bool random_part_flag = false;
  // Number of traits of the response (1 after mu is first used).
  int32_t trait_count = 0;
  // The variance parameters: places 1..model term count hold the terms'
  // own initial values (0.1 random, 0 fixed, or the number written after
  // the term) and, per model term, the constraint code of its parameter
  // (from the column constraint of its column, set when the terms are
  // given their levels); structure parameters follow.  Written only through
  // the object's methods and its view.
  VarianceParameters parameters;

  // Field definitions: FLAINV, the length of each column's name as written
  // (before the cut to kColumnNameLength characters); the skip count of each of
  // the first kMaxSkipFields input fields (data items passed over before the
  // field is read; a negative value: the field starts on a new line).
  std::array<int32_t, kMaxColumns + 1> flainv{};
  static constexpr int kMaxSkipFields = ostrel::kMaxSkipFields;
  std::array<int32_t, kMaxSkipFields + 1> field_skip_count{};

  // Level labels: per input field its label code (0 none, -1 pedigree
  // identity, k > 0 label-block directory entry k); the level-label table's
  // slots and characters per slot.
  static constexpr int kMaxFields = kMaxRecordLength;
  std::array<int16_t, kMaxFields + 1> field_label_code{};
  int32_t label_capacity = 2000;
  int32_t label_width = 16;

  // TP table of the prediction code: entry i (1..26, a letter's place in
  // the alphabet) holds two values at [i][1] and [i][2]; kMissing where it
  // holds none.  "$TPa" substitutes the first value of entry a.
  std::array<std::array<double, 3>, 27> tp_table = [] {
    std::array<std::array<double, 3>, 27> t{};
    for (auto& e : t) e.fill(-1e-37);
    return t;
  }();

  // The transformation program: entries 1..transformation_count, one per
  // operation in the order written.  The count goes on counting appends
  // beyond the last entry, which are not stored.
  static constexpr int kMaxTransformations = ostrel::kMaxTransformations;
  int32_t transformation_count = 0;
  std::array<int32_t, kMaxTransformations + 1> transformation_op{};      // operation code
  std::array<int32_t, kMaxTransformations + 1> transformation_column{};  // target record position (DO: coded count)
  std::array<double, kMaxTransformations + 1> transformation_operand{};  // constant, field position or block position
  // Run count of a run-numbering (SEQ) entry, carried from record to record.
  std::array<int32_t, kMaxTransformations + 1> transformation_run_count{};

  void reset() { *this = facode_t{}; }

  // A job starts with an empty TP table.  Nothing else is restored at a job
  // or run start: the start-up and the top line set the run scalars, and
  // the field definitions of every run rebuild the column table, except in
  // the runs of a "!CYCLE ... !H" that reuse the first run's.
  void reset_job() {
    for (auto& entry : tp_table) entry.fill(kMissing);
  }
  void reset_run() {}
};

}  // namespace ostrel
