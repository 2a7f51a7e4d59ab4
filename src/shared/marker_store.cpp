// The packed marker store.
#include "shared/marker_store.h"

#include <cmath>
#include <cstring>

#include "shared/numbers.h"

namespace ostrel {

namespace {

// Word of marker j in genotype i's row (0-based into the store) and the
// shift of its field.
struct Field {
  std::size_t word;
  int32_t shift;
};

// Rounds j up to whole words but takes the shift from j mod g, so the last marker of a word gets
// shift 0. With 8 bits, g is 4: markers 1, 2, 3 and 4 of row 1 sit in word 0 at shifts 8, 16, 24
// and 0, and marker 5 starts word 1.
Field field_of(const MarkerLayout& l, int64_t i, int64_t j) {
  const int32_t g = l.per_word();
  const int64_t w = (i - 1) * l.row_words() + (j + g - 1) / g - 1;
  return {static_cast<std::size_t>(w), l.bits * static_cast<int32_t>(j % g)};
}

// Shifting a 32-bit value by 32 is undefined, so the full-width mask is a case of its own.
uint32_t mask_of(int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

}  // namespace

int32_t marker_bits(int32_t precision) {
  if (precision >= 17 || precision == 4) return 32;
  if (precision >= 9) return 16;
  if (precision == 2) return 2;
  return 8;
}

int32_t marker_code(const MarkerLayout& l, double v) {
  // The negated range test also catches NaN, and the last test keeps an empty range from dividing
  // by zero below.
  if (v == kMissing || !(v >= l.low && v <= l.high) || !(l.high > l.low)) return l.bound();
  // Dividing by step and doubling multiplies the fraction of the range by bound - 1. With 8 bits
  // and range 0 to 2, v = 1 gives 0.5 / 0.01 * 2 = code 100, which marker_measure reads back as 1
  // and snp as 0.
  const double steps = (v - l.low) / (l.high - l.low) / static_cast<double>(l.step()) * 2.0;
  return static_cast<int32_t>(nint(steps));
}

uint32_t marker_code_at(const MarkerLayout& l, std::span<const int32_t> store, int64_t i, int64_t j) {
  const Field f = field_of(l, i, j);
  return (static_cast<uint32_t>(store[f.word]) >> f.shift) & mask_of(l.bits);
}

void put_marker_code(const MarkerLayout& l, std::span<int32_t> store, int64_t i, int64_t j, uint32_t c) {
  const Field f = field_of(l, i, j);
  const uint32_t mask = mask_of(l.bits) << f.shift;
  const auto word = static_cast<uint32_t>(store[f.word]);
  // The new code is masked after its shift, so bits too high for the field cannot spill into a
  // neighbouring marker.
  store[f.word] = static_cast<int32_t>((word & ~mask) | ((c << f.shift) & mask));
}

void put_marker(const MarkerLayout& l, std::span<int32_t> store, int64_t i, int64_t j, double v) {
  const Field f = field_of(l, i, j);
  if (l.bits == 32) {
    const auto r = static_cast<float>(v);
    std::memcpy(&store[f.word], &r, 4);
    return;
  }
  put_marker_code(l, store, i, j, static_cast<uint32_t>(marker_code(l, v)));
}

double marker_measure(const MarkerLayout& l, std::span<const int32_t> store, int64_t i, int64_t j) {
  if (i < 1 || i > l.genotypes || j < 1 || j > l.markers) return kMissing;
  if (l.bits == 32) {
    float r;
    std::memcpy(&r, &store[field_of(l, i, j).word], 4);
    return r;
  }
  const uint32_t c = marker_code_at(l, store, i, j);
  if (c >= static_cast<uint32_t>(l.bound())) return kMissing;
  return static_cast<double>(static_cast<float>(c) * l.step());
}

double snp(const MarkerLayout& l, std::span<const int32_t> store, int64_t i, int64_t j) {
  if (i < 1 || i > l.genotypes || j < 1 || j > l.markers) return kMissing;
  const double v = marker_measure(l, store, i, j);
  // The missing marker must be returned before the subtraction: -1e-37 - 1 rounds to exactly -1,
  // which would pass for a real value.
  if (l.bits == 32 || v == kMissing) return v;
  return v - 1.0;
}

}  // namespace ostrel
