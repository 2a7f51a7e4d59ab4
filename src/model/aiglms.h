// Response families and links of a generalized model: the start value and
// description of a family (`initql`) and the evaluation of one observation
// (`aiglms`): its fitted mean and derivative, its deviance term and its
// working weight.
//
// The codes are those of shared/glm_codes.h.  `Glmmcm` is the record of
// the observation in hand, shared by the caller and `aiglms`; its owner is
// the caller (one per generalized fit).  No global block is read or
// written; `initql` writes its description to the given channels.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

struct Glmmcm {
  double mean = 0.0;        // fitted mean (multinomial: cumulative probability)
  double derivative = 0.0;  // d mean / d eta
  double observed = 0.0;    // response value (kMissing when missing)
  double weight = 1.0;      // binomial total or prior weight
  double low_clip_sum = 0.0;
  double high_clip_sum = 0.0;
  double mean_floor = 0.0;          // lower bound of the Poisson mean
  double previous_threshold = 0.0;  // multinomial: previous threshold's eta + 0.01
  int32_t low_clips = 0;
  int32_t high_clips = 0;
  int32_t current_row = 0;

  // One predictor clipped below or above its bounds: counted with its value.
  void low_clip(double eta) {
    low_clips += 1;
    low_clip_sum += eta;
  }
  void high_clip(double eta) {
    high_clips += 1;
    high_clip_sum += eta;
  }

  // The per-pass clip counts and sums back to zero.
  void clear_clips() {
    low_clip_sum = high_clip_sum = 0.0;
    low_clips = high_clips = 0;
  }
};

// Where `initql` prints (screen and report channels).
struct FamilyChannels {
  int screen = 6;
  int report = 7;
};

// The start value of the linear predictor for a response of data mean
// `mean` (binomial counts divided by `total`).  Replaces a link the family
// does not accept by its default.  With `print` the description lines go
// to the screen and report and the dispersion is raised to 0.1 at least.
// `parameter` (the family parameter) is raised to 1 when 0 or less for the
// normal, gamma and negative binomial; `counts` becomes true when binomial
// data are taken as counts.
double initql(int32_t distribution, int32_t& link, double mean, double total, bool print, double& dispersion,
              double& parameter, int32_t points, bool& counts, const FamilyChannels& channels);

// One observation's family arguments.
struct FamilyEval {
  int32_t distribution = 1;
  int32_t link = 1;
  int32_t rows = 1;         // rows n of the weight matrix (2 for the multinomial)
  int32_t trait = 1;        // j: trait of the record (multinomial: threshold)
  int32_t thresholds = 1;   // K: thresholds of a multinomial record
  double dispersion = 1.0;  // divides the weights (not the censored normal's)
  double parameter = 1.0;   // kappa: negative binomial PHI, gamma shape, censored scale
  double censor = 0.0;      // censored normal: the censoring indicator delta
};

// Evaluates one observation for the predictor `eta` (some links store the
// clipped value back).  Reads glmmcm.observed and glmmcm.weight; writes
// glmmcm.mean and glmmcm.derivative, the clip counts, and adds the
// observation's deviance term to `deviance`.  `weights` is the weight
// matrix from the record's first row: element (row r, column c) at
// (c - 1) * rows + r - 1; trait j writes row 1 of column j (the
// multinomial both rows of columns 1..K at j = K).
void aiglms(const FamilyEval& f, double& eta, std::span<double> weights, double& deviance, Glmmcm& g);

}  // namespace ostrel
