// The data part of the mixed-model equations: per residual section, X'R^-1 X
// added to the linked row store, X being the design of the section's data
// values with the data column (equation 1, the response) in front, so that
// the right-hand sides X'R^-1 y and y'R^-1 y are formed with it.  The same
// call adds the section's part of log|R| and counts the data values that
// contribute nothing.
//
// Also here: q7vxxr, one row of a direct product of structure objects (a
// row of R^-1 of a residual section, or of G^-1 of a random term), and
// q7vxxm, the rows of the R^-1 blocks of the records of a multivariate
// residual.
//
// Every vector is 1-based ([0] unused).  Data values are numbered over the
// whole analysis (design row v is data value v); a section is the run of
// values first_value + 1 .. first_value + value_count.  In a multivariate
// section the values come in records of `traits` values (trait 1 first),
// record r being values (r - 1) x traits + 1 .. r x traits.
//
// Global blocks: none read; the workspace Errors go to the deferred
// message list.
#pragma once
#include <cstdint>
#include <span>

#include "mme/formed_structures.h"
#include "mme/row_store.h"
#include "model/design_rows.h"
#include "shared/progress.h"
#include "varstruct/formation_host.h"
#include "shared/span1.h"

namespace ostrel {

// The objects whose direct product is wanted: structures first .. first +
// L - 1, objects[k] the object of structure first + k - 1 (its matrix, its
// inverse or a derivative), selectors[k] the row reader's variance selector
// for it (empty: all 0).  The first structure varies slowest.
struct ProductSpec {
  int32_t first_structure = 0;
  Span1<const FormedObject> objects;  // 1..L
  Span1<const int32_t> selectors;     // 1..L or empty
  int32_t count() const { return static_cast<int32_t>(objects.size()) - 1; }
};

// Work vectors of q7vxxr.  component_values is kept zero between calls.
struct ProductWork {
  Span1<double> component_values;    // 1..largest order
  Span1<int32_t> component_columns;  // 1..largest order
  Span1<int32_t> scratch_columns;    // 1..product order
  Span1<double> scratch_values;      // 1..product order
  std::span<int32_t> pointers;       // row-reader pointer vectors: component k after the orders before it
};

// A row as a compact list: (columns[k], values[k]), k = 1..count.
struct ProductRow {
  Span1<int32_t> columns;
  Span1<double> values;
  int32_t count = 0;
};

// Row `row` (counted from 0) of the direct product of spec's objects,
// divided by `divisor`; with weights (weight_roots not empty) every entry
// (column m) is multiplied by w(row + 1) w(m), w(m) = weight_roots[weight_offset + m].
// The columns come out in ascending order when every component row lists
// its columns in ascending order.  Returns 0, or 1 when the row reader
// failed (error word set).
int32_t q7vxxr(const FormedStructures& formed, const ProductSpec& spec, int64_t row, double divisor,
               Span1<const double> weight_roots, int64_t weight_offset, ProductWork& work, ProductRow& out,
               int32_t& error);

// The multivariate residual rows (q7vxxm and the multivariate data part).
struct MultivariateRows {
  const FormedStructures* formed = nullptr;
  int32_t structure = 0;                  // the section's R structure s (the traits' structure is s + 1)
  int32_t traits = 0;                     // t
  Span1<const ResidualPattern> patterns;  // 1..pattern count: the inverse of each pattern
  Span1<const int32_t> record_patterns;   // pattern number of each record (0: every trait missing)
  Span1<const double> weight_roots;       // by data value; empty: no weights
  std::span<int32_t> columns;             // 1..t: the row reader's column list
  std::span<int32_t> pointers;            // 1..t: the row reader's pointer vector
};

// True when the records' rows come from a stored band: the R structure has
// form class -1 and G-inverse record 1 has storage kind 3 and word 5 equal
// to the trait count.
bool stored_band(const FormedStructures& formed, int32_t structure, int32_t traits);

// Row m of the R^-1 block of records first_record + 1 .. first_record +
// record_count into rows: record q of the block (q = 1..count) at
// rows[(q - 1) t + l], l = 1..t.  band_record is the number of records
// before the block within the stored band (used only when the rows come
// from a stored band).  A record whose pattern is that of the record
// before it gets a copy of its row (when no weights are in use), pattern 0
// a zero row; with weights entry l of a record's row is multiplied by
// w(i) w(j), i and j the record's values of traits m and l (rows from the
// stored band are not weighted).  Returns 0, or 1 when the row reader
// failed (error word set).
int32_t q7vxxm(const MultivariateRows& mv, int32_t m, int64_t first_record, int64_t record_count, int64_t band_record,
               std::span<double> rows, int32_t& error);

// The work vectors of q7vxxs.
struct DataPartWork {
  Span1<double> dense;     // 1..NEQ, zero between uses
  Span1<int32_t> flags;    // 1..NEQ, zero between uses
  Span1<int32_t> touched;  // 1..NEQ
  std::span<double> rows;  // 1..section values: record rows of a multivariate section
  ProductWork product;     // rows of R^-1 of a general section
  ProductRow row;          // 1..section values
};

// The optional denominator-df matrix: packed lower triangle (1-based) of
// order NEQ + the data values; data value v of the section is its row
// NEQ + offset + v - first_value.
struct DenominatorDfMatrix {
  Span1<double> packed;
  int64_t offset = 0;  // K
};

struct DataPartArgs {
  RowStore* store = nullptr;
  DesignRows* design = nullptr;
  int64_t first_value = 0;     // data values before the section
  int64_t value_count = 0;     // n, the section's data values
  Span1<const int32_t> marks;  // by equation: >= 1 another submodel; empty: none
  const FormedStructures* formed = nullptr;
  int32_t structure = 0;        // the section's R structure s
  int32_t component_count = 1;  // direct-product components of R (s, s + 1, ...)
  Span1<const double> gamma;    // parameter values
  double sigma2 = 1.0;          // the section's residual variance
  int32_t traits = 1;
  Span1<const ResidualPattern> patterns;  // 1..pattern count; none: univariate
  Span1<const int32_t> record_patterns;   // by record of the analysis
  Span1<const double> weight_roots;       // square roots of the known weights, by data value
  DenominatorDfMatrix* ddf = nullptr;
  DataPartWork* work = nullptr;
  bool trace = false;
  int32_t channel = 6;
  // Told the data values formed (first_value + i) as the rows go; none
  // when null.
  ProgressLine* progress = nullptr;

  double logdet_sum = 0.0;  // in/out: the section's log|R| is added
  int64_t skipped = 0;      // in/out: values that contribute nothing are counted
  int32_t error = 0;        // out: 0, or the failure word (+6 on a full store)
};

// The factor that multiplies the R^-1 block of each record of a
// multivariate section (records counted from 0 within the section): f, or
// f times the record's stored value when the section's R structure is a
// known vector.  Off: every factor is 1.
struct MultivariateScale {
  double f = 1.0;
  bool on = false;
  Span1<const double> stored;  // value of record r (from 0) at stored[r + 1]; empty: none
  double of(int64_t r) const {
    if (!on) return 1.0;
    return stored.empty() ? f : f * stored[r + 1];
  }
};

// The scale of a multivariate section whose R structure is `structure`
// and whose residual variance is sigma2.  False when that structure cannot
// lead a multivariate residual (a form class above 0, or a known matrix
// with group equations).
bool multivariate_scale(const FormedStructures& formed, int32_t structure, Span1<const double> gamma, double sigma2,
                        MultivariateScale& sc);

// Adds one residual section.  On failure the error word is set and the
// additions already made stay in the store (the iteration is abandoned).
void q7vxxs(DataPartArgs& a);

// The univariate diagonal form of a section whose R has `component_count`
// components from `structure`: R^-1 = diag(w_i).  Returns the G-inverse
// record of a stored variance vector (kind 8), 0 for the scaled identity,
// -1 when the section takes the general form.
int32_t data_part_diagonal_record(const FormedStructures& formed, int32_t structure, int32_t component_count);

// The factor that the diagonal form applies to every data value before
// its stored value and weight: 1/sigma^2, divided by the identity's own
// parameter when the structure names one.
double data_part_base_weight(const DataPartArgs& a);

// Adds the section's log|R| to a.logdet_sum, as q7vxxs does: (n / order_k)
// log|R_k| over the components, then n log(sigma^2).
void data_part_logdet(DataPartArgs& a);

// The most traits the multivariate forming handles.
constexpr int32_t kMaxTraits = 200;

}  // namespace ostrel
