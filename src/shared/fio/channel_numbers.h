// The channel numbers fixed throughout the program: the screen, the
// report, the log and the other files every run opens on the same unit.
#pragma once

namespace ostrel::channel {

constexpr int kScreen = 6;
constexpr int kReport = 7;
constexpr int kSideTable = 8;  // statement holder and short-lived side tables
constexpr int kVvp = 10;
constexpr int kResidualStats = 11;
constexpr int kLog = 19;
constexpr int kXml = 29;
constexpr int kJob = 25;
constexpr int kInclude = 23;
constexpr int kData = 14;
constexpr int kListFile = 24;  // secondary list files of value lists (8 holds the statement holder)
constexpr int kCrashFlag = 97;
constexpr int kSilent = 99;

}  // namespace ostrel::channel
