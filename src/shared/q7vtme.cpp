#include "shared/q7vtme.h"

#include <sys/resource.h>
#include <sys/time.h>

#include "shared/fio/write.h"

namespace ostrel {

namespace {

// CPU seconds of the process so far, user and system.
struct CpuSeconds {
  double user = 0.0;
  double system = 0.0;
};

CpuSeconds cpu_now() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return {seconds(r.ru_utime), seconds(r.ru_stime)};
}

// The process's CPU time at the last checkpoint, and the interval that
// ended there (single precision, as printed).
CpuSeconds last_checkpoint;
struct {
  float user = 0.0f;
  float system = 0.0f;
  float total = 0.0f;
} last_interval;

}  // namespace

void q7vtme(int32_t channel, std::string_view label) {
  const CpuSeconds now = cpu_now();
  last_interval.user = static_cast<float>(now.user - last_checkpoint.user);
  last_interval.system = static_cast<float>(now.system - last_checkpoint.system);
  last_interval.total = last_interval.user + last_interval.system;
  last_checkpoint = now;
  fio::write(channel, "(4(' >>>>>'),A20,'  U+S=T ',3F12.2)", label, last_interval.user, last_interval.system,
             last_interval.total);
}

}  // namespace ostrel
