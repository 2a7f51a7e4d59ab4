// Tables of the model: per-term integer tables and the field statistics.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "shared/limits.h"

namespace ostrel {

struct smllcm_t {
  // First integer table: the bracket group of each model term (0 outside
  // groups), set by the model-line parser.  (The equate groups of the
  // variance parameters are the parameters' own: facode.parameters.)
  static constexpr int kMaxTerms = kMaxModelTerms;
  std::array<int32_t, kMaxTerms + 1> term_group{};
  // RLEVEL: per term its smoothing value ("!SM"), then its number of
  // levels; during the field definitions the first record position of each
  // column, and while records are read the missing count of each input
  // field (up to kMaxRecordLength fields).
  static constexpr int kMaxFields = kMaxRecordLength;
  std::array<int32_t, kMaxFields + 1> rlevel{};
  // Field statistics of record positions 1..min(record length, 50000),
  // left by the reading of the records: minimum, sum, maximum and sum of
  // squares of the present non-zero values (indexes kMin..kSumSquares);
  // the data summary turns them into minimum, mean, maximum and standard
  // deviation.  With them the zero count of each position; its missing
  // count is in `rlevel`.
  enum FieldStatistic { kMin = 0, kSum = 1, kMax = 2, kSumSquares = 3 };
  std::array<std::array<double, 4>, kMaxFields + 1> field_statistics{};
  std::array<int64_t, kMaxFields + 1> field_zero_count{};

  void reset() { *this = smllcm_t{}; }

  // Nothing is restored at a job or run start: the phases of every run
  // fill the tables they read, and the runs that reuse the first run's
  // data keep its field statistics.
  void reset_job() {}
  void reset_run() {}
};

}  // namespace ostrel
