// Random-number streams: ten streams of the three-state uniform generator,
// the job seed, and the normal-deviate cache.
#pragma once
#include <array>
#include <cstdint>

namespace ostrel {

struct q7kcrn_t {
  static constexpr int kStreams = 10;
  std::array<int32_t, kStreams + 1> seeded{};                 // 1 once seeded
  std::array<std::array<int32_t, 4>, kStreams + 1> seeds{};   // states x, y, z at [1..3]
  int32_t job_seed = 0;                                        // 0..999,999
  int32_t normal_stream = 1;                                   // stream that q7vnrv draws from

  void reset() { *this = q7kcrn_t{}; }
};

struct q7vcrv_t {
  std::array<double, q7kcrn_t::kStreams + 1> kept{};   // second deviate of the last pair
  std::array<int32_t, q7kcrn_t::kStreams + 1> mode{};  // 2 make a new pair, 0 kept deviate waiting

  // Start of every run: no deviate kept.
  void reset() {
    kept.fill(0.0);
    mode.fill(2);
  }
};

inline q7kcrn_t q7kcrn;
inline q7vcrv_t q7vcrv = [] {
  q7vcrv_t c;
  c.reset();
  return c;
}();

}  // namespace ostrel
