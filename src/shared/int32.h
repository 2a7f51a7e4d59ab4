// 32-bit integer arithmetic with defined wrap-around.
//
// Some of the program's integer arithmetic is documented as 32-bit and relies
// on two's-complement wrap-around (seed updates, hash-like mixes).  Signed
// overflow is undefined in C++, so such arithmetic is done in unsigned 32-bit
// and converted back here.
#pragma once
#include <cstdint>

namespace ostrel {

// The low 32 bits of v, read as a signed two's-complement value.
constexpr int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

constexpr int32_t wrap_add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrap_mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace ostrel
