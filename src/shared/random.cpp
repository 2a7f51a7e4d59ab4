#include "shared/random.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "shared/blocks/q7kcrn.h"
#include "shared/int32.h"

namespace ostrel {

namespace {

void check_stream(int32_t stream) {
  if (stream < 1 || stream > q7kcrn_t::kStreams) {
    throw std::out_of_range("random-number stream " + std::to_string(stream) + " is not 1..10");
  }
}

// Seeds the stream from the last six decimal digits of seed (non-positive
// digits for a negative seed, as integer division truncates toward zero).
void seed_stream(int32_t seed, int32_t stream) {
  int32_t d[6];
  int32_t rest = seed;
  for (int32_t& digit : d) {
    digit = rest % 10;
    rest /= 10;
  }
  int32_t x = std::abs(37 * d[3] + 17 * d[0]);
  int32_t y = std::abs(37 * d[4] + 17 * d[1]);
  int32_t z = std::abs(37 * d[5] + 17 * d[2]);
  // A zero state would stay zero for ever.
  if (x == 0) x = 219;
  if (y == 0) y = 874;
  if (z == 0) z = 536;
  auto& s = q7kcrn.seeds[stream];
  s[1] = x;
  s[2] = y;
  s[3] = z;
  q7kcrn.seeded[stream] = 1;
}

}  // namespace

void q7urnm(double* values, int32_t n, int32_t stream) {
  check_stream(stream);
  auto& s = q7kcrn.seeds[stream];
  int32_t x = s[1], y = s[2], z = s[3];
  for (int32_t i = 0; i < n; ++i) {
    x = wrap_mul32(171, x) % 30269;
    y = wrap_mul32(172, y) % 30307;
    z = wrap_mul32(170, z) % 30323;
    // The sum of the three fractions in single precision, left to right.
    float t = static_cast<float>(x) / 30269.0f;
    t = t + static_cast<float>(y) / 30307.0f;
    t = t + static_cast<float>(z) / 30323.0f;
    const float uf = t - std::floor(t);
    double u = static_cast<double>(uf);
    if (u <= 0.0) {
      // Single precision can round the fraction away; try again in double.
      const double td = x / 30269.0 + y / 30307.0 + z / 30323.0;
      u = td - std::floor(td);
      if (u >= 1.0) u = 0.999999;
    }
    values[i] = u;
  }
  s[1] = x;
  s[2] = y;
  s[3] = z;
}

void q7ursi(int32_t seed, int32_t stream, int32_t& used) {
  check_stream(stream);
  used = 0;
  if (seed == 0) {
    if (q7kcrn.seeded[stream] == 1) return;
    seed = q7kcrn.job_seed;
    used = seed;
  }
  seed_stream(seed, stream);
}

double q7vnrv(double v) {
  const int32_t s = q7kcrn.normal_stream;
  check_stream(s);
  const int32_t mode = q7vcrv.mode[s];
  double result;
  if (mode == 0) {
    result = q7vcrv.kept[s];
  } else {
    // A stream whose states are all zero gives 0.0 for ever, and no pair
    // would ever fall inside the unit circle: seed it from the job seed,
    // as the run start does for an unseeded stream.
    const auto& st = q7kcrn.seeds[s];
    if (st[1] == 0 && st[2] == 0 && st[3] == 0) seed_stream(q7kcrn.job_seed, s);
    double a, b, d;
    do {
      double u[2];
      q7urnm(u, 2, s);
      a = 2.0 * u[0] - 1.0;
      b = 2.0 * u[1] - 1.0;
      d = a * a + b * b;
    } while (d >= 1.0 || d == 0.0);  // d = 0 has no logarithm
    const double g = std::sqrt(-2.0 * v * std::log(d) / d);
    q7vcrv.kept[s] = b * g;
    result = a * g;
  }
  q7vcrv.mode[s] = 2 - mode;
  return result;
}

double normal_deviate(int32_t stream) {
  // The stream is put back also when q7vnrv refuses the stream number.
  struct Restore {
    int32_t kept = q7kcrn.normal_stream;
    ~Restore() { q7kcrn.normal_stream = kept; }
  } restore;
  q7kcrn.normal_stream = stream;
  return q7vnrv(1.0);
}

int32_t next_job_seed(int32_t seed) {
  const int32_t product = wrap_mul32(17, seed);
  const int32_t magnitude = product < 0 ? wrap_sub32(0, product) : product;
  return wrap_sub32(magnitude, seed / 7);
}

}  // namespace ostrel
