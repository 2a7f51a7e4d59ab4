// Starting values of a structure from a restart-file block of another
// form: when a continuation finds a term again but its structure changed
// form (FA with one factor more, FACV with one factor more, XFA with one
// factor more, DIAG or US onto XFA, DIAG or FA onto a correlation form,
// XFA, FA, a correlation form or DIAG onto US), the values the earlier run
// left are turned into values of the new form instead of being dropped.
//
// Parameter orders (as the structure table keeps them): US a packed lower
// triangle by rows; correlation forms the correlations first, then the n
// variances (n + 1, 2n - 1 or n(n + 1)/2 parameters); DIAG the n
// variances; FA and FACV the loadings factor by factor, then the n
// specific variances; XFA (dimension n + k) the n specific variances, then
// the loadings factor by factor.
//
// Reads no global block; the "!AIP" and "!AIS" settings it raises come in
// the settings argument.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// One structure block of the restart file.
struct FileStructure {
  int32_t dimension = 0;
  int32_t parameter_count = 0;
  int32_t form_class = 0;
  std::span<const double> values;  // w(1..p') at [0 .. p'-1]
};

// The structure of the current job the values go to.
struct CurrentStructure {
  int32_t dimension = 0;
  int32_t form_class = 0;
  std::span<double> values;  // its p parameters, first at [0]
};

// The iteration settings that a derivation may raise, and where the XFA
// rank step lists its new loadings (0: nowhere).
struct StartSettings {
  int32_t aip = 10;             // "!AIP"
  int32_t ais = 0;              // "!AIS"
  int32_t max_iterations = 20;  // the iteration limit
  int log_channel = 0;
};

struct FormOutcome {
  bool derived = false;             // some current value was written
  bool clears_square_root = false;  // the continuation's square-root step rule is off
};

// Derives starting values of `current` from `file` by the first rule that
// applies (the plain copy of equal forms is the caller's).  A combination
// that no rule covers leaves the values unchanged.
FormOutcome restart_form_values(const FileStructure& file, CurrentStructure& current, StartSettings& settings);

}  // namespace ostrel
