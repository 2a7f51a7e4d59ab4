#include "shared/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"

namespace ostrel {
namespace {

// Looks at the clock closer together than this make the stride grow,
// further apart than the upper bound make it shrink: a few looks per
// second, at the cost of one compare per unit of work in between.
constexpr double kLookSoon = 0.05;
constexpr double kLookLate = 0.25;
// At most this many units between looks: a unit that suddenly costs more
// (the rows of an elimination fill in) delays a line by at most that many
// units of the new cost.
constexpr int64_t kMaxStride = 256;

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressSetup progress_setup() {
  ProgressSetup s;
  s.clock = steady_seconds;
  s.write = [](const std::string& line) { fio::write_line(channel::kScreen, line); };
  if (const char* given = std::getenv("OSTREL_PROGRESS_SECONDS"); given != nullptr) {
    char* end = nullptr;
    const double v = std::strtod(given, &end);
    if (end != given && *end == '\0' && std::isfinite(v) && v > 0.0) s.interval = v;
  }
  return s;
}

ProgressLine::ProgressLine(std::string phase, std::string unit, int64_t total, ProgressSetup setup)
    : phase_(std::move(phase)), unit_(std::move(unit)), total_(std::max<int64_t>(total, 0)), setup_(std::move(setup)) {
  start_ = last_look_ = setup_.clock();
  next_line_ = start_ + setup_.interval;
  next_look_ = 1;
}

std::string ProgressLine::text(int64_t done, double seconds) const {
  std::string line = " " + phase_ + ": " + std::to_string(done);
  if (total_ > 0) line += " of " + std::to_string(total_);
  line += " " + unit_;
  if (total_ > 0) {
    const double share =
        100.0 * static_cast<double>(std::clamp<int64_t>(done, 0, total_)) / static_cast<double>(total_);
    line += " (" + std::to_string(static_cast<int>(share)) + "%)";
  }
  return line + ", " + std::to_string(static_cast<int64_t>(seconds)) + " s";
}

void ProgressLine::look(int64_t done) {
  const double now = setup_.clock();
  const double since = now - last_look_;
  if (since < kLookSoon) {
    stride_ = std::min(stride_ * 2, kMaxStride);
  } else if (since > kLookLate && stride_ > 1) {
    stride_ /= 2;
  }
  last_look_ = now;
  if (now >= next_line_) {
    setup_.write(text(done, now - start_));
    ++lines_;
    next_line_ = now + setup_.interval;
  }
  next_look_ = done + stride_;
}

}  // namespace ostrel
