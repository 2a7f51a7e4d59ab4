// The residual term list and the section records: the two small integer
// areas the RESIDUAL statement leaves for the residual set-up.
//
// Residual term list, in the integer view of the workspace from the list's
// start (a real-word position w: its word 1 is the integer 2w - 1):
//   word 1       integer words in use (1 while the list is empty);
//   word 2       the number of terms n (one term per residual section);
//   word 2 + k   the model-term column of term k, negated when the
//                statement marked that term.
//
// Section records: three integers per section (units of the section, the
// number of its variance parameter, the number of its first structure
// record), section s at [3s - 2 .. 3s] of a 1-based span.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shared/workspace.h"

namespace ostrel {

class ResidualTermList {
 public:
  // The list whose start is real word `start` of the workspace.
  ResidualTermList(Workspace& ws, int64_t start) : ws_(&ws), first_(2 * start - 1) {}

  // The integer position of word 1.
  int64_t first_integer() const { return first_; }
  int32_t& used_words() const { return ws_->ix(first_); }
  int32_t& count() const { return ws_->ix(first_ + 1); }
  // Term k (1-based) as stored, with its mark.
  int32_t& entry(int32_t k) const { return ws_->ix(first_ + 1 + k); }
  // The column of term k without its mark.
  int32_t column(int32_t k) const { return std::abs(entry(k)); }

 private:
  Workspace* ws_;
  int64_t first_;
};

// One section record of a 1-based span of three words per section.
class SectionRecord {
 public:
  static constexpr int32_t kLength = 3;
  SectionRecord(std::span<int32_t> records, int32_t s)
      : w_(records.subspan(static_cast<std::size_t>(kLength * (s - 1) + 1), kLength)) {}

  int32_t& units() const { return w_[0]; }
  int32_t& variance_parameter() const { return w_[1]; }
  int32_t& first_structure() const { return w_[2]; }

 private:
  std::span<int32_t> w_;
};

}  // namespace ostrel
