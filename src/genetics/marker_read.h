// The parts of the marker reader (getmarkers.h): the file's label line and
// genotype rows, the per-marker statistics and the starting weights.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "genetics/getmarkers.h"
#include "genetics/marker_identity.h"
#include "shared/state/markercommon.h"
#include "shared/workspace.h"

namespace ostrel {

// What the marker line asks of the file.
struct MarkerLine {
  int32_t header = 1;                    // read a label line
  int32_t skip_before = 0;               // fields before the identity
  int32_t skip_after = 0;                // fields between the identity and the first marker
  int32_t genotype_limit = 0;            // rows to read at most
  int32_t given_count = 0;               // markers named on the line (0: none)
  int32_t precision = 0;                 // "!SMO"/"!PRE"
  int32_t skip_lines = 0;                // "!SKI"
  MarkerIdentityFactor identity_factor;  // text identities entered as its class names (column 0: none)
};

// The fields of a line: separated by commas (two commas in a row delimit
// an empty field) or, for another separator, by runs of blanks and tabs.
std::vector<std::string> marker_fields(const std::string& line, char separator);

// Reads the file into the store at the integer position of word
// a.position: the label line, then one row per genotype; sets the
// genotypes, markers, store start, identity codes and labels of `mc`.
class MarkerFile {
 public:
  MarkerFile(GetmarkersArgs& a, Workspace& ws, markercommon_t& mc, MarkerLine& q) : a_(a), ws_(ws), mc_(mc), q_(q) {}
  // 0, or 1 when the job must stop (its message written).
  int32_t read();

 private:
  bool label_line();
  int32_t rows();
  bool first_row_setup(const std::string& line, std::size_t values_at);
  bool store_value(int64_t i, int64_t j, double v);
  double value_of(const std::string& field) const;
  void missing_notice(double v);
  void summary() const;

  GetmarkersArgs& a_;
  Workspace& ws_;
  markercommon_t& mc_;
  MarkerLine& q_;
  char separator_ = ' ';
  bool digit_rows_ = false;
  bool count_fixed_ = false;  // M known before the rows (label line or the line's number)
  int64_t missing_ = 0;
  int32_t missing_recorded_ = 0;
  int64_t extra_rows_ = 0;
  uint32_t low_code_ = UINT32_MAX, high_code_ = 0;
  double low_value_ = 0.0, high_value_ = 0.0;
  std::vector<int32_t> identity_codes_;

 public:
  int64_t missing() const { return missing_; }
};

// The per-marker statistics: means, missing values replaced by the mean,
// 2p(1-p), the centres and the variance sum; the "Marker Means"
// histogram and the range lines.  0, or 1 when the values do not fit the
// coding.
int32_t marker_statistics(Workspace& ws, markercommon_t& mc, int64_t missing);

// The weight degrees k, the scale factor S, the starting weights 4S and
// the zero threshold; for a method of 4 or more the weights and effects of
// the previous run's marker-effects file.
void marker_weights(Workspace& ws, markercommon_t& mc, const std::string& job_base);

}  // namespace ostrel
