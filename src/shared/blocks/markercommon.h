// The marker store: what the marker-file line of a job set up.
#pragma once
#include <cstdint>

namespace ostrel {

struct markercommon_t {
  int32_t marker_count = 0;          // from "!MA"/"!G "
  int32_t switch1 = 0;               // the store's two switches
  int32_t switch2 = 0;
  int32_t status = -1;               // -1 until a marker file has been read
  int32_t relationship_number = 0;   // special structure of the marker relationship
  int64_t marker_area = 0;           // position of the marker area in the workspace

  void reset() { *this = markercommon_t{}; }

  // The marker store lives for a job.
  void reset_job() { reset(); }
  void reset_run() {}
};

inline markercommon_t markercommon;

}  // namespace ostrel
