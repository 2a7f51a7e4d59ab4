// Wald F tests of the dense fixed terms: the sub-vector statistic, the
// omission of equations from an augmented matrix, the NumDF table
// recorded during absorption, and the conditional tests with their
// marginality pattern.
//
// Array convention: every span is 1-based (element k at [k], [0] unused).
// Augmented matrix: packed lower triangle of order 1 + E, element (i, j)
// at packed_index(i, j); (1,1) the scale, (1+i, 1) the solution of dense
// equation i, rows and columns 2.. the variance block of the solutions up
// to the scale.  Per-term arrays run over the tested terms in storage
// order (index 1 = the last model term).
//
// NumDF table: a g x g integer matrix held by columns, element (i, j) at
// [(j-1) g + i]; element (2,1) holds g.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shared/span1.h"

namespace ostrel {

// Sub-vector Wald F of one term: b' N^-1 b / scale / df over the rows
// first..first+size-1 of m whose solution is not zero.  0 when the scale
// is not positive, the count of such rows is not df, or N is singular.
double aotss(std::span<const double> m, int32_t first, int32_t size, int32_t df);

// Omits equations lo..hi from the augmented matrix a of order n in place:
// afterwards a is the augmented matrix of the model without them (zero
// rows and columns there).  w is a work vector of n cells.
void q7vkdr(std::span<double> a, Span1<double> w, int32_t n, int32_t lo, int32_t hi);

// Element (i, j) of a NumDF table of order g.
inline int64_t numdf_cell(int32_t g, int32_t i, int32_t j) { return static_cast<int64_t>(j - 1) * g + i; }

// The arguments of q7vkam2 that describe the absorption in progress.
struct NumDfRecording {
  std::span<const double> matrix;       // packed dense block under elimination (response row 1)
  std::span<int32_t> table;             // the NumDF table, g x g
  std::span<double> scratch;            // room for the packed block of the largest term
  std::span<const int32_t> term_sizes;  // equations of each dense fixed term, storage order, 1..g
  std::span<const double> pivots;       // per equation: tolerance, then reciprocal pivot (0 singular)
};

// Called by the absorption just before it eliminates next_equation (the
// last equation of term term_index), and once more after the last
// elimination when next_equation is 1.  Records the ranks described in
// the table layout and moves next_equation and term_index on.
void q7vkam2(const NumDfRecording& rec, int32_t& next_equation, int32_t& term_index);

// Codes of one column of the column table that the factor-set walk reads.
struct ColumnCodes {
  int32_t field_count = 0;  // 0 derived column, above 0 data column
  int32_t left = 0;         // word 1: left operand column, or a function code
  int32_t right = 0;        // word 2: right operand column
  int32_t label_code = 0;   // word 3: label source of a data column
};

// Pattern flags of one source term in one conditional test.
enum PatternCode : int32_t {
  kPatternOmitted = 0,
  kPatternInModel = 1,
  kPatternTested = -1,
  kPatternNoDf = -2,
  kPatternSelf = 3,
  kPatternConditioned = 4,
  kPatternConditionedAfterOmitted = 5,
};

constexpr int32_t kFownFirstCode = 15;  // model code of the first "!FOWN" group ("O")

// Everything q7vfcon reads and writes.
struct ConditionalTests {
  int32_t tested = 0;                    // T
  Span1<const int32_t> numdf;            // 1..T
  std::span<const int32_t> equations;    // 1..T: equations of each term
  std::span<const int32_t> term_column;  // 1..T: column of each term in the column table
  std::span<const int32_t> term_number;  // 1..T: model-term number (model order)
  std::span<const ColumnCodes> columns;  // column table, 1-based
  std::vector<std::string> names;        // 1..T ([0] unused): term names
  std::vector<std::string> model_names;  // by model-term number ([0] unused)
  std::span<const double> augmented;     // augmented matrix, order n
  int32_t order = 0;                     // n = 1 + E
  std::span<int32_t> numdf_table;        // g x g (g >= T); pattern written over it
  int32_t table_order = 0;               // g
  std::span<int32_t> fown;               // "!FOWN" list (empty span: none)
  int32_t dendf_code = 0;
  int32_t details_channel = 0;    // 0: write nothing
  std::span<double> fcon;         // out, 1..T
  std::span<int32_t> model_code;  // out, 1..T
};

// Factor sets of the tested terms (bit b = slot b + 1 of a shared list of
// basic-factor codes); a term whose walk meets an unusable operand gets 0.
std::vector<uint64_t> factor_sets(const ConditionalTests& c);

// Levels of the tested terms (1 = lowest) from their factor sets.
std::vector<int32_t> term_levels(std::span<const uint64_t> sets, int32_t t);

// The conditional Wald tests: F-con of every tested term respecting
// marginality, the "!FOWN" tests, the model codes and the pattern, with
// the pattern section written to the details channel.
void q7vfcon(ConditionalTests& c);

// The inputs and result areas of the end-of-run Wald tests.
struct WaldRun {
  ConditionalTests terms;                   // tested terms, matrices, table, "!FOWN", outputs
  std::span<const double> sums_of_squares;  // 1..T: incremental Wald sums of squares
  Span1<const double> solutions;            // 1..E: solutions of the dense equations
  std::span<double> augmented;              // order 1 + E: first column written here
  std::span<const double> adjusted_block;   // "!KADJ" area: packed variance block, empty when off
  bool kenward_roger_block = false;         // the block is the Kenward-Roger adjusted matrix (F-inc
                                            // is formed on it only with DenDF code 6); otherwise the
                                            // iterations' augmented block, on which F-inc is formed
  std::span<double> statistics;             // out: F-con at k, F-inc at T + k
  bool table_expected = false;              // the NumDF table position is set
  double residual_variance = 0.0;
  int32_t residual_sections = 1;
  int32_t residual_traits = 1;
  int32_t residual_scale_code = 0;  // constraint code of the residual scale parameter
  int32_t conditional_setting = 0;  // "!FA" / "!FC"
  int32_t dendf_components = 0;     // variance components for the denominator df
  int32_t parameter_count = 0;      // NGAM
  int64_t available_work = 0;       // available work size of the iteration
  int32_t algebraic_pass = 0;       // negative: the pass was short of workspace
  int32_t report_channel = 7;
  int32_t screen_channel = 6;
};

// What q7vaovcalc did.
enum class WaldOutcome {
  kNothing,           // no table recorded, no tested term or no numerator df
  kDone,              // statistics formed; no denominator df asked for
  kDenDfNotComputed,  // statistics formed; the caller forms the denominator df (code 1 or 6)
};

// End-of-run Wald tests: the NumDF table section of the details file, the
// first column of the augmented matrix, F-inc of every tested term, the
// conditional tests when asked for, and the checks that decide whether
// denominator df can be formed (code set to 0 with its notice when not).
// The denominator df themselves (numerical and algebraic routes) are not
// built yet: the outcome says so and the DenDF positions of the
// statistics area are left alone.
WaldOutcome q7vaovcalc(WaldRun& run);

// p-value printed for a Wald F: 1 - fish(f, df1, df2), and 1 for an F of
// zero or below (fish gives 1 there, which must not read as p = 0).
double wald_p_value(double f, double df1, double df2);

}  // namespace ostrel
