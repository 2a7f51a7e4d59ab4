// The packed marker store: the marker values of every genotype of a
// marker file, each packed into a field of b bits (2, 8 or 16; 32 keeps a
// 4-byte real), and `snp`, which gives one value back.
//
// Genotype i (1-based) owns words (i-1)W + 1 .. iW of the store, W =
// (M + g - 1) / g with g = 32 / b values per word.  Marker j sits in word
// (j + g - 1) / g of its row, in bits b (j mod g) .. b (j mod g) + b - 1
// from the least significant bit, so the last marker of each word takes
// the lowest bits.  Codes 0 .. bound - 1 stand for the values -1 .. 1 in
// steps of 2 / (bound - 1) (the range low .. high of the file mapped onto
// them); the code `bound` and above mean missing.
//
// Positions are 64-bit: a store of n genotypes and M markers may exceed
// 2^31 words.  Reads and writes no global block; the marker block
// (shared/blocks/markercommon.h) describes the job's store with this layout.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

struct MarkerLayout {
  int64_t genotypes = 0;         // n
  int64_t markers = 0;           // M
  int32_t bits = 8;              // b: 2, 8, 16 or 32
  double low = 0.0, high = 2.0;  // range of a valid value

  int32_t per_word() const { return 32 / bits; }
  int64_t row_words() const { return (markers + per_word() - 1) / per_word(); }
  int64_t store_words() const { return genotypes * row_words(); }
  // Codes at or above the bound mean missing: 3, 201 or 65001.
  int32_t bound() const { return bits == 2 ? 3 : bits == 16 ? 65001 : 201; }
  // 2 / (bound - 1), a single-precision value.
  float step() const { return 2.0f / static_cast<float>(bound() - 1); }
};

// The bits of a "!PRECISION" value p: p >= 17 or p = 4 give 32 (reals),
// 9..16 give 16, 2 gives 2, anything else (0 and the bare 8 included) 8.
int32_t marker_bits(int32_t precision);

// The code of value v: `bound` for a missing value or one outside
// low .. high, else the nearest code (half away from zero).
int32_t marker_code(const MarkerLayout& l, double v);

// Stores value v of marker j for genotype i (b = 32: as a 4-byte real; else
// its code), leaving the other fields of the word as they are.  `store`
// holds the store's words, store[0] being word 1.
void put_marker(const MarkerLayout& l, std::span<int32_t> store, int64_t i, int64_t j, double v);

// The measured value of marker j for genotype i, on the scale the marker
// statistics and the relationship matrix use: code x step (in single
// precision, so 0 .. 2 for the packed codings), the stored real for b = 32,
// the missing value -1e-37 when i or j is out of range or the code means
// missing.
double marker_measure(const MarkerLayout& l, std::span<const int32_t> store, int64_t i, int64_t j);

// The code stored for marker j of genotype i (b = 2, 8 or 16); i and j must
// be in range.
uint32_t marker_code_at(const MarkerLayout& l, std::span<const int32_t> store, int64_t i, int64_t j);

// Puts code c into the field of marker j of genotype i (b = 2, 8 or 16).
void put_marker_code(const MarkerLayout& l, std::span<int32_t> store, int64_t i, int64_t j, uint32_t c);

// The value of marker j for genotype i: the missing value -1e-37 when i or
// j is out of range or the code means missing; the stored real for b = 32;
// else code x step (in single precision) - 1.
double snp(const MarkerLayout& l, std::span<const int32_t> store, int64_t i, int64_t j);

}  // namespace ostrel
