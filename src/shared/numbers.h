// Number conventions shared by every area: the missing-value marker,
// single-precision literals, integer rounding rules and packed storage.
#pragma once
#include <cmath>
#include <cstdint>

namespace ostrel {

// Marks a missing data value, an unset parameter and a missing marker.
// Always compared exactly.
constexpr double kMissing = -1e-37;

// The double that a single-precision literal widens to: sp(0.316f).
constexpr double sp(float v) { return static_cast<double>(v); }

// Nearest integer, halves away from zero.
inline int64_t nint(double v) { return static_cast<int64_t>(std::llround(v)); }

// Integer division truncating toward zero and remainder with the sign of
// the dividend (C++ already does both; named so the intent is visible).
constexpr int64_t idiv(int64_t a, int64_t b) { return a / b; }
constexpr int64_t imod(int64_t a, int64_t b) { return a % b; }

// Position of element (i, j), j <= i, of a packed lower triangle, 1-based.
// (i, j) with j > i is read as (j, i).
constexpr int64_t packed_index(int64_t i, int64_t j) { return i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i; }

// Length of a packed lower triangle of order n.
constexpr int64_t packed_length(int64_t n) { return n * (n + 1) / 2; }

}  // namespace ostrel
