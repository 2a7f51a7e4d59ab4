// Integer run state.
#pragma once
#include <cstdint>

namespace ostrel {

struct workin_t {
  // Channel of screen output: 6, or 19 when the screen goes to the log.
  int32_t screen_channel = 6;

  void reset() { *this = workin_t{}; }
};

inline workin_t workin;

// Channels fixed throughout the program.
namespace channel {
constexpr int kScreen = 6;
constexpr int kReport = 7;
constexpr int kSideTable = 8;     // statement holder and short-lived side tables
constexpr int kVvp = 10;
constexpr int kResidualStats = 11;
constexpr int kLog = 19;
constexpr int kXml = 29;
constexpr int kCrashFlag = 97;
constexpr int kSilent = 99;
}  // namespace channel

}  // namespace ostrel
