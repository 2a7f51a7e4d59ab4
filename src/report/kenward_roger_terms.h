// Kenward-Roger lambda and denominator df of the incremental Wald tests:
// each tested term in the model without the terms after it, from the
// variance matrix of the dense solutions and the derivative matrices of
// the final iteration.
//
// Reads no global block; the notices on terms whose formulas break down
// or whose single-equation variance is tiny go to the deferred message
// list.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report/kenward_roger.h"
#include "shared/span1.h"

namespace ostrel {

struct KrTestArgs {
  Span1<const double> variance;            // packed order E: variance of the dense solutions
  int32_t order = 0;                       // E
  std::vector<std::span<const double>> p;  // [1..r] P of each parameter, packed order E
  std::span<const double> information;     // packed order r: expected information
  int32_t tested = 0;                      // T
  Span1<const int32_t> sizes;              // 1..T, storage order (1 = the last model term)
  Span1<const int32_t> numdf;              // 1..T
  std::vector<std::string> names;          // 1..T ([0] unused)
  double nu = 0.0;                         // residual df
  // The variance components of the fit (the order of its AI matrix,
  // parameters held fixed included); fewer than 2 give every test the
  // residual df.  0: the number of P matrices.
  int32_t components = 0;
  // Conditional tests: the marginality pattern, g x g by columns (element
  // (j, k) at [(k - 1) g + j]); term k is tested in the model without the
  // terms j whose code (j, k) is 0.  Empty: the incremental tests.
  Span1<const int32_t> pattern;
  int32_t pattern_order = 0;    // g
  int32_t details_channel = 0;  // the table of lambda and DenDF goes here (0: none)
};

struct KrTestResult {
  std::vector<double> lambda, dendf;  // 1..T; DenDF 0 for a term with no numerator df
  double largest_m = 0.0;             // the largest DenDF before the cut to nu (0 when none was cut)
  bool formed = false;                // false: the weights could not be formed
};

// W: the inverse of the information (packed, order r; zero rows at
// singular parameters); empty when no parameter is regular.
std::vector<double> kr_weights(Span1<const double> information, int32_t r);

// The tests of the tested terms in storage order, weighted by the inverse
// of the information: incremental, term k in the model of terms k..T
// (the terms 1..k-1 omitted from the variance matrix), or conditional,
// term k in the model that its pattern column keeps.  The table of the
// statistics' lambda and DenDF is written to the details channel, with
// F the incremental (or conditional) statistics 1..T.
KrTestResult kenward_roger_tests(const KrTestArgs& a, std::span<const double> f);

// A real of that table in its ten columns, always after a blank so that a
// wide value never runs into the column before it: four decimals where
// they fit (the F10.4 text of any value below 10^4), fewer for larger
// values, nine asterisks when not even the whole part fits.
std::string table_real(double v);

// The table of the statistics' lambda and DenDF on the details channel
// (none when it is 0 or closed), in model order, with the warning on a
// DenDF that was cut to nu.  Its rows are 1X, A20, 2I6 and four reals of
// table_real.
void kr_write_table(const KrTestArgs& a, const KrTestResult& r, Span1<const double> f);

// The notices of one term whose formulas broke down or whose single-
// equation variance is tiny (deferred message list).
void kr_term_notices(const KrTermResult& res, const std::string& name);

}  // namespace ostrel
