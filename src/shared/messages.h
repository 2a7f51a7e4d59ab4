// The deferred message list: notes, notices, warnings and errors raised
// while a job runs are held in the 20 slots of q7vxer and written as a
// block at fixed points (the end of a run, the failure report).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// Severity of a held message.
namespace severity {
constexpr int32_t kEmpty = 0;
constexpr int32_t kNote = 1;
constexpr int32_t kNotice = 2;
constexpr int32_t kWarning = 3;
constexpr int32_t kError = 4;
// Accepted by the store action; held above Error and printed as "  Error".
constexpr int32_t kSevere = 5;
}  // namespace severity

// One entry point for the list, the action chosen by the code:
//   1..5        store the text (cut to 72 characters) with that severity;
//   0, -1..-5   clear the list;
//   6 and above write the list to channel `code`, keep it;
//   -6 and below write the list to channel -code, then clear it.
void q7vcormsg(std::string_view text, int32_t code);

// Front end with the levels the rest of the program uses: 1 Notice,
// 2 Warning, 3 Error; any other level is passed to q7vcormsg unchanged
// (4 an Error, 6/7 print to the screen/report, -6 print and clear, 0 clear).
void q7verror(std::string_view text, int32_t level);

// Number of slots whose severity is at least `level` (0 counts all 20).
int32_t q7verrlev(int32_t level);

// Number of Errors stored since the run began, printed or not, with the
// text of the first of them in `first`.  A run that stored an Error did
// not do what its job asked (a value read as its default, a point moved),
// so it ends in failure.
int32_t errors_in_run(std::string& first);

}  // namespace ostrel
