#include "shared/q7vtme.h"

#include <sys/resource.h>
#include <sys/time.h>

#include "shared/blocks/process.h"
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
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return {seconds(r.ru_utime), seconds(r.ru_stime)};
}

}  // namespace

void q7vtme(int32_t channel, std::string_view label) {
  const CpuSeconds now = cpu_now();
  // The interval since the last checkpoint, in single precision as printed.
  const float user = static_cast<float>(now.user - process.checkpoint_user);
  const float system = static_cast<float>(now.system - process.checkpoint_system);
  const float total = user + system;
  process.checkpoint_user = now.user;
  process.checkpoint_system = now.system;
  fio::write(channel, "(4(' >>>>>'),A20,'  U+S=T ',3F12.2)", label, user, system, total);
}

}  // namespace ostrel
