// The VCM change of parameters inside the parameter update.
//
// A VCM line ties b modelled parameters to a < b new ones, the VCM
// parameters: g_m = M g_n, M (b x a) and the least-squares matrix
// Q = M (M'M)^-1 held in the constraint model area (constraint_area.h);
// row k belongs to the k-th parameter, in increasing parameter number,
// whose VC code is negative.  The update estimates g_n instead of g_m:
// before the Newton step the values, scores and AI matrix move to the VCM
// parameters (vcmcs), which take the places (parameter numbers and AI
// positions) of the first a modelled parameters; the places a+1..b are
// emptied (value 0, code C).  At the end of the update the modelled
// parameters are formed back (vcminv) and restrained to their space.
//
// With T the NA x NA identity except rows pos(k), k = 1..b, which hold
// M(k, j) in column pos(j), j = 1..a: the AI matrix A becomes T'AT and
// the scores s become T's; going back, a packed matrix X (the generalised
// inverse of the VCM system) becomes T X T', the covariance of the
// modelled parameters.
#pragma once
#include <cstdint>
#include <vector>

namespace ostrel::update_detail {

struct UpdateRun;

// The VCM lists of one update, kept from vcmcs to vcminv.
struct VcmForm {
  bool set_up = false;        // the checks and type codes of this update are done
  bool active = false;        // values, scores and AI are in the VCM form
  int32_t a = 0;              // VCM parameters (columns of M)
  int32_t b = 0;              // modelled parameters (rows of M)
  std::vector<int32_t> mod;   // 1..b: the modelled parameters in increasing order
  std::vector<int32_t> pos;   // 1..b: their positions
  std::vector<int32_t> toff;  // 1..a: type offset given to place j
  std::vector<double> work;   // NA x a reals, sized by vcmcs for this update
};

// The VCM set-up and the change to the VCM parameters: values (restore
// copy and reference values too), work and input scores, the kept AI copy.
// False (with the error word set to 6 and a queued Error) when the
// constraint model area does not describe the modelled parameters or its
// work area cannot be had.
bool vcmcs(UpdateRun& r);

// Back from the VCM parameters: the modelled values (and their restore
// copies), the work and input scores, the generalised inverse and the
// inverse of the last pass, and the type codes.
void vcminv(UpdateRun& r);

// The restraint of the modelled parameters to their space after vcminv;
// the VCM parameters are recomputed from restrained values, and the
// modelled parameters are fixed when the restraint leaves them (nearly)
// where they were.
void vcm_restrain(UpdateRun& r);

}  // namespace ostrel::update_detail
