// The VCM line: a set of variance parameters (the modelled parameters)
// are linear combinations g = M s of fewer underlying parameters s, with
// the m x n matrix M read from a text file.
//
//   VCM 7 8 9 10 2 vcm.txt    parameters 7, 8, 9 and 10 by two columns
//   VCM 7 10 2 vcm.txt        the same, as a range
//
// The numbers are the first modelled parameter, further ones in strictly
// increasing order, then n (the first number not above the one before);
// when the third number is below the second the first two are a range.
// The rest of the line names the file, which holds M row by row in free
// form.  Columns that only scale single parameters become plain ties
// (VC codes and link ratios); the rest stays in the constraint model area
// (constraint_area.h) with the least-squares matrix T = M (M'M)^-1, and
// the starting values of the modelled parameters become their least
// squares fit in the column space of M.
#pragma once
#include <cstdint>
#include <span>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/alpha.h"
#include "shared/state/workin.h"
#include "shared/variance_parameters.h"
#include "varstruct/constraint_area.h"

namespace ostrel {

// The channel the VCM file is read on, open only within the call.
constexpr int kVcmFileChannel = 38;

// What the VCM line reads and writes besides the ties and the area.
struct VcmRun {
  std::span<double> gamma{};     // 1-based values; the modelled parameters get their fitted values
  int32_t total = 0;             // the parameter total
  int32_t lowest_parameter = 0;  // the lowest parameter number the line may name
  // The VCM line (alpha.jobline; a ":" in it is blanked) and its used
  // length (workin.line_length).
  FixedText<kJobLineLength>* line = nullptr;
  const int32_t* line_length = nullptr;
  JobReader reader;  // the job-line reader
};

// The run's words: the values of `parameters`, workin's parameter
// total and lowest VCM parameter.
VcmRun run_vcm(const JobReader& reader, alpha_t& alpha, workin_t& workin, VarianceParameters& parameters);

// Reads the VCM line in run.line from position 4 and its file.
//
//   ties      VC codes and link ratios (the caller has set the link
//             ratios: 1.0 where the VC code is positive, 0.0 elsewhere);
//   area      1-based: the constraint model area from its word 1 on, as
//             far as the free workspace goes; the normal equations are
//             formed beyond 2 m n + 2;
//   size      out: m n + 1, the words of the area (the caller reserves
//             twice this);
//   integers  1-based integer work of at least 4 x total + 2 n entries.
//
// Returns 0, or 1 after writing " Error: Failed to parse/process VCM line"
// with the line and the allowed parameter range to the report (the caller
// then ends the run).  Failures besides bad numbers, a missing or
// unreadable file and linearly dependent columns: a parameter of the list
// or of the range that is already tied or modelled, a row of the file
// that is all zero, 1000 or more rows left in the area, and an area that
// does not fit the workspace.
int32_t aivcm(ParameterTies& ties, std::span<double> area, int64_t& size, std::span<int32_t> integers,
              const VcmRun& run);

// Ties for the columns of M that only scale single parameters.
//   m_words   M row by row from m_words[1] (n columns);
//   columns   in: n; out: 0 when every column was turned into ties (and
//             always for a one-column model), else unchanged;
//   rows      m;
//   list      1-based: the parameter of each row;
//   counts    1-based, m entries out: non-zero entries of each row left in
//             M (0 for a row turned into a tie);
//   flags     1-based, n entries out: 0 for a column taken out;
//   group     1-based, m entries of scratch.
// Returns the number of columns kept (0 .. n), or -1 when a one-column
// model is all zero (after queueing an Error).
int32_t checkm(ParameterTies& ties, std::span<const double> m_words, int32_t& columns, int32_t rows,
               std::span<const int32_t> list, std::span<int32_t> counts, std::span<int32_t> flags,
               std::span<int32_t> group);

// Drops the columns whose flag is 0 and the rows whose count is 0 from M
// (in place) and from the list; the kept rows' parameters get VC code
// -first (the line's first parameter).  columns and rows become the kept
// counts; flags(1 .. kept) the kept columns' old numbers.
void repackvcm(std::span<double> m_words, int32_t& columns, int32_t kept, int32_t& rows,
               std::span<const int32_t> counts, std::span<int32_t> flags, std::span<int32_t> list, ParameterTies& ties,
               int32_t first);

// Least squares: T = M (M'M)^-1 into `area` and the modelled parameters'
// values (the parameters of the list) fitted from their current values.
// `scratch` is 1-based real work of n(n + 1)/2 + 2n + n^2 + 2n entries;
// `order` and `pivots` 1-based integer work of n entries each.  Returns
// the number of singular rows plus the magnitude of the negative-pivot
// word of the inverse (0 when M has full column rank).
int32_t xxxxe(ConstraintModelArea& area, std::span<double> scratch, std::span<double> gamma,
              std::span<const int32_t> list, std::span<int32_t> order, std::span<int32_t> pivots);

}  // namespace ostrel
