// Result entries of the structure formation: what a formed structure or a
// variance parameter consists of, and where its values lie in the real
// work area.
//
// Every structure gets one structure result entry (its matrix R and R^-1),
// every variance parameter one parameter result entry (dR/dtheta and
// R^-1 (dR/dtheta) R^-1). Each entry names two objects; an object is a
// storage code, a scale reference and the position of its values. The
// equation, working-variate and score routines read the objects row by
// row through the row reader and never expand them whole.
//
// The scale reference is typed: an object is either unscaled, multiplied
// by one value (a common variance or its reciprocal), or scaled on both
// sides by a diagonal of n values (square roots of heterogeneous
// variances or their reciprocals). The factor-element codes (CHOL, ANTE,
// FA, FACV, XFA) carry other data in the place of a scale (the element's
// row, the trait count); that data is held apart in `extra`, so a small
// position is never mistaken for "no scale".
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Storage codes of a formed object (the values at its position).
namespace storage_code {
constexpr int64_t kIdentityMultiple = 0;    // one value v: v x identity (0 with position 0: not kept)
constexpr int64_t kToeplitz = 2;            // n values: first row of a symmetric Toeplitz matrix
constexpr int64_t kBand1 = 3;               // diagonal, sub-diagonal 1
constexpr int64_t kBand2 = 4;               // diagonal, sub-diagonals 1 and 2
constexpr int64_t kBand3 = 5;               // diagonal storage of three sub-diagonals (4n - 6 values)
constexpr int64_t kDiagonal = 8;            // n values: a diagonal matrix
constexpr int64_t kPacked = 9;              // n(n + 1)/2 values: packed lower triangle
constexpr int64_t kDiagonalUnitBase = 100;  // + j: only element (j, j) is non-zero
constexpr int64_t kPackedUnitBase = 1000;   // + k: unit symmetric matrix of packed element k
constexpr int64_t kBandUnitBase = 5000;     // + t: ones on the t-th sub- and super-diagonal
constexpr int64_t kCholBase = 6000;         // + k: CHOL factor element k
constexpr int64_t kAnteBase = 7000;         // + k: ANTE factor element k
constexpr int64_t kXfaBase = 15000;         // + m: parameter m of an XFA structure
constexpr int64_t kNoDerivative = -1;       // the parameter has no derivative this iteration
}  // namespace storage_code

// How an object is scaled.
enum class ScaleKind : int8_t {
  kNone,    // not scaled
  kSingle,  // multiplied by the single value at `position`
  kVector,  // scaled on both sides by diag(values at position .. position + n - 1)
};

struct ScaleRef {
  ScaleKind kind = ScaleKind::kNone;
  int64_t position = 0;

  static constexpr ScaleRef none() { return {}; }
  static constexpr ScaleRef single(int64_t p) { return {ScaleKind::kSingle, p}; }
  static constexpr ScaleRef vector(int64_t p) { return {ScaleKind::kVector, p}; }

  bool is_none() const { return kind == ScaleKind::kNone; }
  friend bool operator==(const ScaleRef&, const ScaleRef&) = default;
};

// One formed object: storage code, scale, the position of its values
// (0 when the code needs none) and, for the factor-element codes only,
// their extra word (the element's row, or the trait count).
struct FormedObject {
  int64_t code = 0;
  ScaleRef scale;
  int64_t position = 0;
  int64_t extra = 0;

  friend bool operator==(const FormedObject&, const FormedObject&) = default;
};

// A structure or parameter result entry.
struct ResultEntry {
  FormedObject first;   // R, or dR/dtheta
  FormedObject second;  // R^-1, or R^-1 (dR/dtheta) R^-1

  friend bool operator==(const ResultEntry&, const ResultEntry&) = default;
};

// Result entries numbered from 1 ([0] unused), by structure or by parameter.
using ResultEntries = std::span<ResultEntry>;

}  // namespace ostrel
