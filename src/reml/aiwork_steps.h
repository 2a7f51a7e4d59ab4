// Steps of the iteration driver shared by its loop, retry and end-of-run
// files.  Internal to aiwork.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reml/aiwork.h"

namespace ostrel::aiwork_detail {

// Where the loop goes after one pass.
struct Flow {
  enum Kind { kNext, kSame, kStop, kSingularities } kind = kNext;
  LoopEnd end = LoopEnd::kNormal;
  static Flow next() { return {kNext, LoopEnd::kNormal}; }
  static Flow same() { return {kSame, LoopEnd::kNormal}; }
  static Flow stop(LoopEnd e) { return {kStop, e}; }
  static Flow singularities() { return {kSingularities, LoopEnd::kNormal}; }
};

// Report first, then the screen channel.
void report_and_screen(const AiworkState& s, std::string_view line);

// The deferred messages to the report, the screen channel (and the
// terminal when the screen goes to the log), then cleared.
void print_deferred_messages(const AiworkState& s);

// The shown parameters of `values` (first .. last shown).
std::span<const double> shown_values(const AiworkState& s, std::span<const double> values);

// Values after a first-line prefix: 3 on the first line and 7 on each
// further line indented 2, each in 11 characters with 4 significant digits.
std::vector<std::string> value_lines(const std::string& first, std::span<const double> values);

// The messages of the failure handling.
void write_convergence_failure(const AiworkState& s);
void write_ai_singularity_notice(const AiworkState& s, int32_t count);

// The fault junction: the fault warning, the "!BLUP" notice or the
// not-converging notice, as the state asks.
void fault_junction(AiworkState& s);

// One keepgm call on the state's history.
double keep_history(AiworkState& s, int32_t mode);

// The XML element of a completed iteration.
void write_iteration_xml(const AiworkState& s);

// The retry of an iteration (steps 21 and 22).
Flow retry_iteration(AiworkState& s);

}  // namespace ostrel::aiwork_detail
