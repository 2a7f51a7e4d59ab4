// The design formation pass and the coding routines of model terms.
//
// `aidsgn` turns the stored data records into design rows (model/
// design_rows.h): for every data record and trait one analysis record
// made of its response entry and the design entries of every model term.
// Equation 1 is the response; the model terms follow in model order, each
// taking a block of as many equations as its size (its column size).
//
// The coding routines turn one level or value of a term into entries, or
// map a value to a level; the prediction and tabulation code call
// `groupfac` and `subsetfac` to map values the same way.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "data/record_store.h"
#include "model/design_rows.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/alpha.h"
#include "shared/state/bisqucom.h"
#include "shared/state/facode.h"
#include "shared/state/markercommon.h"
#include "shared/state/workin.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// What the job driver hands to the pass besides the design lists.
struct DesignPassInput {
  int64_t data_record_count = 0;  // stored data records 1..N, read back from `records`
  const RecordStore* records = nullptr;
  int32_t record_length = 0;                // fields of a data record
  std::span<const int32_t> model_terms;     // column of every model term, in model order
  std::span<const int32_t> submodel_codes;  // per model term (same index); empty: all 0
  int32_t submodel_setting = 0;             // the "!SM" setting
  // Per trait t = 1..trait count, at index t - 1: the record position of
  // the response value and the column of the response.
  std::span<const int32_t> response_position;
  std::span<const int32_t> response_column;
  // The mv column word: the column of the "mv" term (> 0); -1 records with
  // a missing response stay in with the response missing; 0 they are
  // dropped.
  int32_t mv_column = 0;
  // Missing-value mode: > 0 "!MVINCLUDE" (missing design values count as
  // zero), -1 "!MVREMOVE", -2 "!MVM" (records removed), 0 none given (the
  // job stops after the summary when design values are missing).
  int32_t missing_value_mode = 0;
  int32_t weight_field = 0;         // record position of the weights; 0 none
  int32_t second_weight_field = 0;  // weights of trait 2; 0 none
  int32_t leading_zero_count = 0;   // zero entries for equations 2..k0+1 in every row
  int64_t largest_recoded_id = 0;   // largest recoded pedigree identifier
  bool debug = false;               // trace lines on the screen channel
  int32_t screen_channel = 6;
};

// The run's state that the design pass reads and writes besides its input.
struct DesignPassState {
  // The column table.  The pass marks the terms that alias nothing (field
  // count -1) for the length of the pass and restores them at its end; it
  // advances word 2 of every "units" column (its count of levels handed out).
  facode_t& columns;
  const alpha_t& names;  // column names, for the summary and the fault listings
  // Reads the covariable directory (design_declaration); a failure sets
  // job_status to a positive value.
  workin_t& run;
  const markercommon_t& markers;  // the marker store of grr( and snp( terms
  // The grid of the last bisquare set up; its scratch word is written.
  bisqucom_t& bisquare_grid;
};

// The design formation pass.  On entry rows.ws, base, count (the driver
// sets it to the base), capacity, equation_origin, row_start_list,
// weight_base and weight_stride locate the areas; the pass sets
// equation_count, fills the rows and leaves row_count and count.  A
// failure sets state.run.job_status to a positive value and returns the
// reason; the job driver then stops the job.  A failure without a text
// (a fault already described on the report, a record that could not be
// read back for no stated reason, a "units" term with more levels than
// declared) leaves the wording to the driver.  A bisquare term whose size
// does not match state.bisquare_grid stops the pass as a misformed term.
Status aidsgn(Workspace& ws, DesignRows& rows, const DesignPassInput& in, DesignPassState& state);

// The number of equations of a model: 1 (the response) plus the sizes of
// its terms in the column table ("and(" terms and void terms take none).
int32_t design_equation_count(std::span<const int32_t> model_terms, const facode_t& columns);

// ---------------------------------------------------------------------------
// Coding routines.  Each appends entries to `rows` (nothing is written
// beyond rows.capacity; rows.overflowed tells); local column j of the
// coded column becomes equation offset + j.

// Entries of one factor level L of a factor of S columns with coefficient
// c.  The design pass uses k1 = 1, k2 = -1: L in 1..S gives (L, c), L
// above S gives -c in every column (the last level of a sum-to-zero coded
// factor), L <= 0 nothing.  k2 >= 0 codes trait blocks of S columns: for
// 1 <= k1 <= k2 level L in block k1; for k1 > k2 -c at column L of each of
// the k2 blocks (+c in all k2 x S columns for L above S).
void aixfac(DesignRows& rows, int32_t k1, int32_t k2, int64_t level, int32_t size, double c, int64_t offset);

// Helmert coding of level a of a factor of C + 1 levels (C columns), the
// contrasts of R's contr.helmert times c: level 1 gives -c in every
// column; level a >= 2 gives (a - 1) c in column a - 1 and -c in columns
// a .. C.
void aihelm(DesignRows& rows, int64_t level, int32_t columns, double c, int64_t offset);

// Entries of one spline-family or "fac(" term (function code -3, -5, -7,
// -13, -34) of S columns for data record r, reading the tables that
// covariable directory entry `table` (T1, T2, T3 = start, end, length)
// locates; `v` is the column value of the record (taken when the
// per-record level is -1; a level below 0 otherwise gives nothing).
// Returns the number of missing values met, or -1 (nothing written) when
// the table reaches outside the workspace.
int32_t aixspl(DesignRows& rows, int32_t code, int32_t size, const workin_t::DesignDeclaration& table, int64_t record,
               int64_t v, int64_t offset);

// The cells of row `level` of a sparse covariable table (mdz(, a
// directory entry from T1 to T2): its (local column, value) pairs in
// stored order.  False when the table reaches outside the workspace.
bool mdz_row(Workspace& ws, int64_t t1, int64_t t2, int64_t level, std::vector<std::pair<int64_t, double>>& cells);

// The value of marker k for genotype i from the job's marker store
// (markers, in ws): the missing value -1e-37 when there is no store or i or
// k lies outside it.
double stored_marker(Workspace& ws, const markercommon_t& markers, int64_t genotype, int64_t marker);

// The group of value x: G(k) of the map G(1..n) (map[k - 1]) rounded half
// away from zero, k = x truncated; 0 when k lies outside 1..n.
int32_t groupfac(double x, std::span<const double> map, int64_t n);

// The position of x in the level list V(1..|n|) (list[i - 1]) within
// 1e-7; 0 when it is not there.  Lists of 9 or more values must ascend (they are searched by
// halving).
int32_t subsetfac(double x, std::span<const double> list, int64_t n);

// The design value of a pow( column at w = x + a for its power code (the
// power times 1000): w, w^2 and w^3 for the powers 1, 2 and 3 whatever the
// sign of w; otherwise none (false) when w < 1e-9, 1/w for the power -1,
// else w to the power formed in single precision.
bool power_value(double w, int32_t power_code, double& value);

}  // namespace ostrel
