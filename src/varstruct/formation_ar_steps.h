// What the AR, MA and ARMA formation files share: the Toeplitz models
// whose inverse is formed numerically (AR(2), AR(3), MA(1), MA(2),
// ARMA(1,1)) and the routine that forms them.
#pragma once
#include <array>
#include <cstdint>

#include "varstruct/formation_host.h"

namespace ostrel {

enum class ToeplitzKind { kAr, kMa, kArma };

// One series model: its kind, its k model parameters (after the formation's
// corrections), the form (correlation or covariance) and how R^-1 is kept:
// band 0 packed (code 9), else a band of that many sub-diagonals (codes
// 3-5).
struct ToeplitzModel {
  ToeplitzKind kind = ToeplitzKind::kAr;
  int32_t k = 0;
  std::array<double, 3> par{};
  bool correlation = true;
  int32_t band = 0;
};

// Fills the first row of R at position p and the first row of dR/dpar(j)
// at p + j n (j = 1 .. k), n = host.order.
void fill_toeplitz_rows(FormationHost& host, const ToeplitzModel& model, int64_t p);

// Forms the model of structure `record` (form class `form_class` for the
// failures): the rows below the mark, R^-1 and log det R by the packed
// inverse (by the tridiagonal Toeplitz inverse for MA(1)), and for each
// parameter its trace and R^-1 (dR/dpar) R^-1.  Failure 6 when the storage
// or the scratch does not fit, 1000 + class when R is not positive
// definite.
ClassOutcome form_toeplitz(FormationHost& host, StructureRecord record, int32_t form_class, const ToeplitzModel& model);

// Values of a series row of magnitude 1e-20 or less are kept as 0.
inline double flushed(double v) { return v > 1e-20 || v < -1e-20 ? v : 0.0; }

}  // namespace ostrel
