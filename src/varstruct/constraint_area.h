// The constraints on the variance parameters, as the constraint lines and
// the VCM line leave them for the parameter update, the reports and the
// parameter tables.
//
//  VC codes     one integer per parameter: 0 free; k > 0 tied to leader k
//               (a leader carries its own number); negative: modelled by the
//               VCM line whose first parameter is the absolute value.
//  link ratios  one double per parameter: a tied parameter's value divided
//               by its leader's value (1.0 for a leader).
//
// The constraint model area lies right after the link ratios.  Its word 1
// (the header) holds m + 1000 n: m rows, one per parameter with a negative
// VC code in ascending parameter order, and n columns, one per VCM
// parameter.  Then the constraint model matrix M (m x n, row by row) and
// the least-squares matrix T = M (M'M)^-1 (the same layout).  With n = 0
// the area is the header alone.  m stays below 1000 so that the header
// reads back unambiguously.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// The VC codes and link ratios, both 1-based ([0] unused) over the
// parameter numbers.
struct ParameterTies {
  std::span<int32_t> vc_codes;
  std::span<double> link_ratios;
};

// A view of the constraint model area: `words` is 1-based, words[1] the
// header.
class ConstraintModelArea {
 public:
  static constexpr int32_t kColumnUnit = 1000;  // header = rows + 1000 x columns
  static constexpr int32_t kMaxRows = kColumnUnit - 1;

  explicit ConstraintModelArea(std::span<double> words) : w_(words) {}

  // The header of m rows and n columns, formed in single precision (exact
  // for the sizes allowed).
  static double header_of(int32_t rows, int32_t columns) {
    return static_cast<double>(static_cast<float>(rows) +
                               static_cast<float>(kColumnUnit) * static_cast<float>(columns));
  }
  void set_header(int32_t rows, int32_t columns) { w_[1] = header_of(rows, columns); }
  int32_t columns() const { return static_cast<int32_t>(w_[1] / kColumnUnit); }
  int32_t rows() const { return static_cast<int32_t>(w_[1]) - kColumnUnit * columns(); }

  // Words the area takes (the driver reserves twice this): m n + 1.
  int64_t size() const { return static_cast<int64_t>(rows()) * columns() + 1; }

  // Element (r, c) of M and of T, 1-based.
  double& model(int32_t r, int32_t c) { return w_[model_word(r, c, columns())]; }
  double& least_squares(int32_t r, int32_t c) {
    return w_[model_word(r, c, columns()) + static_cast<int64_t>(rows()) * columns()];
  }

  // The word of M(r, c) in an area of n columns (before the header is set).
  static int64_t model_word(int32_t r, int32_t c, int32_t n) { return 1 + static_cast<int64_t>(r - 1) * n + c; }

  std::span<double> words() const { return w_; }

 private:
  std::span<double> w_;
};

}  // namespace ostrel
