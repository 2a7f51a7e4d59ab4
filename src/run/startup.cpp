#include "run/startup.h"

#include <chrono>
#include <ctime>

#include "run/version.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/workin.h"
#include "shared/fio/write.h"

namespace ostrel {

ClockReading read_clock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  ClockReading c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.millisecond = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return c;
}

std::string make_runstamp(const ClockReading& c) {
  // The month's blank and three letters sit at position 4 * month + 1 of
  // this table.
  static constexpr char kMonths[] = "     Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
  const std::string month(kMonths + 4 * c.month, 4);
  return fio::format("(I2.2,A4,1X,I4.4,1X,I2.2,':',I2.2,':',I2.2,'.',I3.3)", c.day, month, c.year, c.hour,
                     c.minute, c.second, c.millisecond);
}

void write_banner() {
  facode.version_number = getversion();
  const float version = static_cast<float>(facode.version_number) * 0.01f;
  fio::write(channel::kScreen, "(/,' Ostrel',F4.1,A16,A16,2X,A20)", version, cmpldate(), buildate(),
             alpha.runstamp.sub(1, 20));
}

}  // namespace ostrel
