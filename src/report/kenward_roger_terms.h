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

namespace ostrel {

struct KrTestArgs {
  std::span<const double> variance;        // packed order E: variance of the dense solutions
  int32_t order = 0;                       // E
  std::vector<std::span<const double>> p;  // [1..r] P of each parameter, packed order E
  std::span<const double> information;     // packed order r: expected information
  int32_t tested = 0;                      // T
  std::span<const int32_t> sizes;          // 1..T, storage order (1 = the last model term)
  std::span<const int32_t> numdf;          // 1..T
  std::vector<std::string> names;          // 1..T ([0] unused)
  double nu = 0.0;                         // residual df
};

struct KrTestResult {
  std::vector<double> lambda, dendf;  // 1..T; DenDF 0 for a term with no numerator df
  double largest_m = 0.0;             // the largest DenDF before the cut to nu (0 when none was cut)
  bool formed = false;                // false: the weights could not be formed
};

// The incremental tests of the tested terms in storage order: term k is
// tested in the model of terms k..T (the terms 1..k-1 omitted from the
// variance matrix), weighted by the inverse of the information.
KrTestResult kenward_roger_incremental(const KrTestArgs& a);

}  // namespace ostrel
