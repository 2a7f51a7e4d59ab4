// The response-family (distribution) and link codes of a generalized
// model: one table, read by the model-line reader that sets them and by
// the family routines that evaluate them.
#pragma once
#include <cstdint>

namespace ostrel {

namespace family_code {
constexpr int32_t kNormal = 1;
constexpr int32_t kBinomial = 2;
constexpr int32_t kPoisson = 3;
constexpr int32_t kGamma = 4;
constexpr int32_t kNegativeBinomial = 5;
constexpr int32_t kMultinomial = 9;  // cumulative multinomial (ordered categories)
}  // namespace family_code

namespace link_code {
constexpr int32_t kIdentity = 1;
constexpr int32_t kLogit = 2;
constexpr int32_t kProbit = 3;
constexpr int32_t kComplementaryLogLog = 4;
constexpr int32_t kLog = 5;
constexpr int32_t kSquareRoot = 6;
constexpr int32_t kInverse = 7;
constexpr int32_t kCensored = 8;
// Negative binomial: mu = e / (1 - e) with e = exp(eta).
constexpr int32_t kLnr = 15;
// Negative binomial: mu = 1 / eta - 1 (its default link).
constexpr int32_t kInr = 17;
}  // namespace link_code

}  // namespace ostrel
