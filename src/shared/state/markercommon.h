// The marker store: what the marker-file line of a job set up, and the
// marker settings of the rest of the run (the relationship matrix from the
// markers, the marker effects, their weights and their report).
//
// Positions: integer-view positions (4-byte words) for the packed store
// and the identity codes, real-view positions (8-byte words) for the
// per-marker arrays; all 64-bit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shared/marker_store.h"

namespace ostrel {

struct markercommon_t {
  int32_t marker_count = 0;  // M: from "!MA"/"!G ", then from the file
  int32_t switch1 = 0;       // the store's two switches
  int32_t switch2 = 0;
  int32_t status = -1;              // -1 until a marker file has been read
  int32_t relationship_number = 0;  // the numbered G-inverse the matrix became (0 while none)
  int64_t marker_area = 0;          // integer position of the packed store (below 51: none)

  int64_t genotypes = 0;        // n: rows read
  int32_t bits = 8;             // b: 2, 8, 16 or 32
  int32_t zeroed_count = 0;     // weights set to 0 by the last reweighting
  float scale_factor = 0.0f;    // S
  float zero_threshold = 0.0f;  // T: weights below it become 0
  int64_t weights_start = 0;    // M reals each, real view
  int64_t centres_start = 0;
  int64_t variance_start = 0;  // 2p(1-p) of each marker
  int64_t effects_start = 0;
  int64_t errors_start = 0;                  // standard errors of the effects
  int64_t identity_codes_start = 0;          // n integers after the store, integer view
  int64_t matrix_slot = 0;                   // real word before the matrix (its log-determinant)
  int32_t method = -1;                       // reweighting method ("!FBA"); -1 when no term uses the matrix
  int32_t degrees_t = 2;                     // t of the weight formula
  int32_t save_code = 0;                     // "!SA"
  int32_t pev_switch = 1;                    // 1 standard errors, -1 none ("!NOP")
  int32_t centring_code = 0;                 // -999 at the means, 0 none, else the centre
  int32_t weight_formula = 0;                // "!RT"/"!MS"
  int32_t term_structure = 0;                // variance structure using the matrix (0 until found)
  int32_t term_offset = 0;                   // first equation of the term using the matrix
  int32_t label_words = 1;                   // 1 numeric labels, 4 text labels
  int32_t identity_kind = 0;                 // -1 numbered by row, 0 integers, 1 texts
  int32_t zero_percentage = 0;               // "!FBB"
  int32_t ridge = 0;                         // "!PE": the diagonal starts at ridge x 1e-5
  int32_t singularities_allowed = 0;         // "!NSD"
  int32_t singular_rows = 0;                 // found by the last inversion
  double range_low = 0.0, range_high = 2.0;  // "!RAN"
  double matrix_scale = 0.0;                 // "!GSC"
  double variance_sum = 0.0;                 // s: sum of 2p(1-p) (1 for reals)
  double weight_degrees = 0.0;               // k
  std::string identity_heading = "GIDname";
  std::string marker_heading = "Marker_name";
  std::string file_name;                // the marker file as named on its line
  std::vector<std::string> labels;      // marker labels (texts, or the numbers as text)
  std::vector<std::string> identities;  // identity texts of the genotypes (text identities)

  // The layout of the packed store.
  MarkerLayout layout() const {
    MarkerLayout l;
    l.genotypes = genotypes;
    l.markers = marker_count;
    l.bits = bits;
    l.low = range_low;
    l.high = range_high;
    return l;
  }

  void reset() { *this = markercommon_t{}; }

  // The marker store lives for a job.
  void reset_job() { reset(); }
  void reset_run() {}
};

}  // namespace ostrel
