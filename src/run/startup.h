// Program start-up: the run stamp and the banner.
#pragma once
#include <string>

namespace ostrel {

// Date and time of day to the millisecond.
struct ClockReading {
  int year = 0, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

ClockReading read_clock();

// The run stamp: day, month abbreviation, year and time to the millisecond,
// as in "13 Dec 2026 00:26:04.123" (24 characters).
std::string make_runstamp(const ClockReading& c);

// Writes the banner to the screen: an empty line, then the program name,
// the version, the compile and build dates and the first 20 characters of
// the run stamp.
void write_banner();

}  // namespace ostrel
