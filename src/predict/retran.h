// Back-transformation of one predicted value from the scale of the linear
// predictor to the data scale, with an approximate standard error on that
// scale.  Pure arithmetic: no state, no output.
#pragma once
#include <cstdint>

namespace ostrel {

// Back-transformation codes of a PREDICT statement.
constexpr int32_t kLinkLogit = 2;
constexpr int32_t kLinkProbit = 3;
constexpr int32_t kLinkCompLogLog = 4;
constexpr int32_t kLinkLog = 5;
constexpr int32_t kLinkSquareRoot = 6;
constexpr int32_t kLinkInverse = 7;
constexpr int32_t kLinkPower = 11;

// True for the codes that have back-transformed columns.
bool has_back_transformation(int32_t link);

struct BackTransformed {
  double mu = 0.0;  // the back-transformed value
  double d = 0.0;   // approximate standard error as computed (may be negative;
                    // the report shows its absolute value)
};

// eta: the predicted value on the linear-predictor scale; s: its standard
// error (the square root of the absolute prediction variance, never
// negative); link: the code above; p and off: the exponent and offset of a
// power transformation (code 11 only).  The predicted value itself is never
// changed: the complementary log-log limits apply only inside the
// computation.  A code without back-transformation gives (0, 0).
BackTransformed retran(double eta, double s, int32_t link, double p, double off);

}  // namespace ostrel
