// The dataline block: the run options of the data-file line.
//
// `aidlqual` reads the qualifiers written on the data-file line and sets the
// words below; the qualifier lines that follow the data-file line (and the
// OSTREL_QUAL variable) change them again before the model line.  Each field
// names the qualifier that sets it; the value after "=" is what a data-file
// line without that qualifier leaves (0 unless stated); reset() restores
// all of them, reset_run() those that live for a run.
//
// A few options live in other blocks because option letters or the top line
// set them too, and stay there:
//   worklg.test (!TE), worklg.final_iteration (!FIN), worklg.continue_run,
//   worklg.tsv_continue, worklg.msv_continue (!TSV, !MSV, !CON, !FIN),
//   worklg.graphics (!NOD switches it off), workin.b_value (the brief level,
//   !BR), workin.read_field_count (!READ, !FORMAT: fields read per
//   record), workin.denominator_df (!DDF, !KEN), workin.wald_test_kind (!TYP,
//   !FA, !FC), workin.fown_lists (cleared on entry), facode.graphics_device
//   (the hardcopy device code of !EPS, !PS, !BMP, !PNG, !WMF, !HPG),
//   facode.workspace_status (!WORKSPACE request), alpha.pinfile (!PIN),
//   alpha.data_folder (!FOLDER), workch.continuation_name (the file named
//   with !CONTINUE, !TSV, !MSV).
//
// Words marked "iteration" are among the iteration's option words; the
// iteration set-up copies them into its option table.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "shared/fixed_text.h"

namespace ostrel {

// One field of a fixed-column layout ("!FORMAT"): `new_lines` lines to move
// on before the field (0: the same line); the field is columns column+1 ..
// column+width; `decimals` implied decimals; `blank_mode` 0 (a blank field
// is 0), 1 or 2 (a blank field is missing).
struct FixedField {
  int32_t new_lines = 0;
  int32_t column = 0;
  int32_t width = 0;
  int32_t decimals = 0;
  int32_t blank_mode = 0;
  bool operator==(const FixedField&) const = default;
};

struct dataline_t {
  // ---- Texts -------------------------------------------------------------
  FixedText<80> own_program{"VURUZERA"};  // !OWN: the user's structure program
  FixedText<80> merge_file;               // !MERGE: the file merged into the records
  FixedText<24> rsk_label{" Ecode "};     // !RSK: label of the risk code
  FixedText<24> select_label;             // !SELECT/!EXCLUDE: a quoted level label
  int32_t select_label_length = 0;        // characters of select_label in use; 0 none

  // ---- Data file, records and filters ------------------------------------
  int32_t format_layout = 0;              // !FORMAT: count of fixed-format fields described (0 free format)
  std::vector<FixedField> format_fields;  // !FORMAT: the layout itself (format_layout fields); the
                                          // record reader takes it as RddataState::layout
  int32_t skip_lines = 0;                 // !SKIP: heading lines of the data file to skip
  int32_t rsk = 0;                        // !RSK: the number (or data field) after it
  int32_t record_limit = 0;               // !RR: n > 0 stops after n records; -1 ends quietly at a bad record
  int32_t save_copy = 0;                  // !SAVE: the binary copy of the records (bare 3)
  int64_t recode = 0;                     // !RECODE (64-bit)
  int32_t filter_column = 0;              // !FILTER: column whose value selects records
  int32_t select_value = 0;               // !SELECT: value of the filter column to keep
  int32_t exclude_value = 0;              // !EXCLUDE: value of the filter column to drop
  int32_t kcv = 0;                        // !KCV: model-term column of the cross-validation
  int32_t csv = 0;                        // !CSV
  int32_t nos = 0;                        // !NOSCRATCH: 0 scratch file, 1 workspace, >1 named ".scr" file
  int32_t print_setting = 0;              // !PRINT: 0 off, 1 new ".osp" file, other: open or overwrite
  int32_t spe = 0;                        // !SPECIAL: set to 1 only by a result of exactly 1; kept otherwise
  int32_t missing_value_handling = 0;     // !MVINCLUDE/!MVREMOVE/!MVMISSING: result, -1 or -2
  int32_t residual_trait = 0;             // !KEEP, else !ASMV/!ASUV
  int32_t section_field = 0;              // !SECTION: field of the field layout's sections
  int32_t row_field = 0;                  // !ROWFAC: field of the rows
  int32_t column_field = 0;               // !COLFAC: field of the columns
  int32_t den = 0;                        // continuation kind of !TSV/!MSV/!CON (1, 2, 3), then !DEN overwrites it

  // ---- Merge file ---------------------------------------------------------
  int32_t merge_position = 0;  // !MERGE pos: record position where the merged fields go (2 or more)
  int32_t merge_marker = 0;    // -13 (the merge file's channel) when a merge file is open
  int32_t match_first = 0;     // !MATCH a b
  int32_t match_last = 0;

  // ---- Side tables --------------------------------------------------------
  // Styles of the table opener: 0 plain, 1 tab-separated text, 3 TeX, any
  // other value of 2 or more comma-separated.
  int32_t sln_style = 0;      // !SLN: solutions (also the "mef" and "kcv" tables)
  int32_t yht_style = 0;      // !YHT: fitted values
  int32_t pvs_style = 0;      // !PVS: predictions
  int32_t pvs_companion = 0;  // -99 after the data-file line's !PVS step
  int32_t tab_style = 0;      // !TABULATE style
  int32_t txt = 0;            // !TXT

  // ---- Iteration and reports ---------------------------------------------
  int32_t max_iterations = -2;   // !MAXIT; -2 when not given (closing: 11 x imputations)
  int32_t imputation_count = 0;  // !IMP + !RBG
  int32_t imr = 0;               // !IMR
  int32_t mp = 0;                // !MP (iteration)
  int32_t wvc = 0;               // !WVC (iteration)
  int32_t tol_first = 0;         // !TOL a b (iteration, two words)
  int32_t tol_second = 0;
  int32_t aka = 0;             // !AKA
  int32_t aip = 10;            // !AIP: 10 when not given; closing: 0 becomes -1
  int32_t aiw = 0;             // !AIW (iteration)
  int32_t scr = 0;             // !SCR
  int32_t smx = 0;             // !SMX (also takes the raw !FIN result first)
  int32_t sm = 0;              // !SM / !SUBSET number
  int32_t ci = 0;              // !CI
  int32_t cd = 0;              // !CD
  int32_t vr = 0;              // !VR
  int32_t sum = 0;             // !SUM
  int32_t slo = 0;             // !SLOW / !UPD (iteration)
  int32_t bend = 0;            // !BEND (iteration); the bare 9 becomes 1 with a warning
  int32_t tau = 0;             // !TAU / !BETA: only a non-zero result replaces it
  int32_t gde = 0;             // !GDE
  int32_t gk = 0;              // !GK
  int32_t glm = 0;             // !GLM
  int32_t idl = 0;             // !IDL
  int32_t vcc = 0;             // !VCC
  bool reorder = true;         // !NOREORDER: true when its result is 0
  int32_t sco = 0;             // !SCO
  int32_t blu = 0;             // !BLUP
  int32_t noc = 0;             // !NOCHECK
  int32_t knots = 50;          // !KNOTS: 3 or more, else 50
  int32_t pp = 21;             // !PPOINTS: 0 becomes 21
  int32_t rep = 0;             // !REPORT
  int32_t ordering_code = 3;   // !SORT / !EQO (iteration): 3, then a non-zero result
  int32_t nes = 0;             // !NEST (iteration)
  int32_t em = 0;              // !EM, replaced by !PX when given (iteration)
  int32_t ail = 0;             // !AIL (iteration)
  int32_t ais = 0;             // !AIS
  int32_t out = 0;             // !OUTLIER (iteration)
  int32_t osc = 0;             // !OSC
  int32_t variance_scale = 0;  // !FIX/!VAR result; -1 with !GAM; 1 with !SIG
  int32_t vgs = 0;             // !VGS
  int32_t res = 0;             // !RES
  int32_t des = 0;             // !DESIGN
  int32_t df = 0;              // !DF (iteration); linked to !ADJ
  int32_t ext = 0;             // !EXT
  int32_t aod = 0;             // !AOD
  int32_t kad = 0;             // !KAD
  double arl = 0.0;            // !ARL (iteration real)
  double yss = 0.0;            // !YSS (iteration real)
  double aiv = 0.0;            // !AIV (iteration real)
  double sca = 0.0;            // !SCALE
  double step_factor = 0.0;    // !STEP (0.1 when bare)
  double adj = 0.0;            // !ADJUST (iteration real); linked to !DF

  // ---- Graphics -----------------------------------------------------------
  // The plot list: slots 1..25 of (X, Y, G, J); the data-file line writes
  // slot 1, qualifier lines open further slots.
  static constexpr int kMaxPlotSlots = 25;
  struct PlotSlot {
    int32_t x = 0, y = 0, g = 0, j = 0;
  };
  std::array<PlotSlot, kMaxPlotSlots + 1> plot{};
  int32_t current_plot_slot = 1;
  int32_t plot_device = 9;  // !DISPLAY: the graphics device word, 9 by default
  bool spa = false;         // !SPA: result >= 1
  bool two = false;         // !TWO: result >= 1

  // Resolution reals [1..5] handed to the data summary: the second the
  // spline resolution (!SPLINE), the third the factor resolution (!DEV,
  // !FAC), the fourth the polynomial resolution (!POL).
  static constexpr int kSplineResolution = 2;
  static constexpr int kFactorResolution = 3;
  static constexpr int kPolynomialResolution = 4;
  static constexpr std::array<double, 6> kResolutionDefaults{0.0, 100.0, 10000.0, 10000.0, 10000.0, 10000.0};
  std::array<double, 6> resolution = kResolutionDefaults;

  // ---- Lists and areas ----------------------------------------------------
  // !LAST / !HIGH: up to three (term column, count) pairs at [1..3].
  static constexpr int kMaxHighPairs = 3;
  struct HighPair {
    int32_t term = 0, count = 0;
  };
  std::array<HighPair, kMaxHighPairs + 1> high{};
  // !HOLD: position of the integer list in 4-byte units (0 none) and its
  // number of entries.
  int64_t hold_list_position = 0;
  int32_t hold_list_count = 0;
  // The !GIN reservation: 22 real words taken at the next free word on
  // entry; this is the position of its third word (the !GIN value), the
  // count in the word before it, up to 20 values after it.
  int64_t gin_position = 0;
  // Declarations made by !MBF and !FAM lines (cleared on entry).
  int32_t design_declaration_count = 0;
  // Set by the prediction step on its first use in a run (cleared on entry).
  int32_t prediction_first_use = 0;

  void reset() { *this = dataline_t{}; }

  // The data-file line of every run sets the words anew, so a run starts
  // from the values above, except for the words a line sets only when its
  // qualifier is written and which a later run without it keeps: !SPECIAL,
  // !TAU/!BETA, the !FORMAT layout, the !HOLD list and the plot slots.
  void reset_job() {}
  void reset_run() {
    dataline_t start;
    start.spe = spe;
    start.tau = tau;
    start.format_layout = format_layout;
    start.format_fields = std::move(format_fields);
    start.hold_list_position = hold_list_position;
    start.hold_list_count = hold_list_count;
    start.plot = plot;
    *this = std::move(start);
  }
};

}  // namespace ostrel
