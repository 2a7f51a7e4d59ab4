// Random-number streams: ten streams of the three-state uniform generator,
// the job seed, and the normal-deviate cache.
#pragma once
#include <array>
#include <cstdint>

namespace ostrel {

struct q7kcrn_t {
  static constexpr int kStreams = 10;
  std::array<int32_t, kStreams + 1> seeded{};                // 1 once seeded
  std::array<std::array<int32_t, 4>, kStreams + 1> seeds{};  // states x, y, z at [1..3]
  int32_t job_seed = 0;                                      // 0..999,999
  int32_t normal_stream = 1;                                 // stream that q7vnrv draws from

  void reset() { *this = q7kcrn_t{}; }

  // Lives for the process: the job seed comes from the clock at the start,
  // and a stream once seeded runs on through every later run.
  void reset_job() {}
  void reset_run() {}
};

struct q7vcrv_t {
  std::array<double, q7kcrn_t::kStreams + 1> kept{};  // second deviate of the last pair
  // 2 make a new pair, 0 kept deviate waiting.
  std::array<int32_t, q7kcrn_t::kStreams + 1> mode = [] {
    std::array<int32_t, q7kcrn_t::kStreams + 1> m{};
    m.fill(2);
    return m;
  }();

  void reset() { *this = q7vcrv_t{}; }

  // Start of every run: no deviate kept.
  void reset_job() {}
  void reset_run() { reset(); }
};

}  // namespace ostrel
