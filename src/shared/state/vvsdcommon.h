// State shared by the routines of the sparse GIV check (mode 7 of q7vvsd):
// the update that addij applies and where getkj and addij stopped, so that
// consecutive calls on one row go on from there.
#pragma once
#include <cstdint>

namespace ostrel {

struct vvsdcommon_t {
  // addij subtracts multiplier x value from its element.
  double multiplier = 0.0;
  double value = 0.0;
  // Row and list position last read by getkj and last reached by addij
  // (an element number while the row lives in the stored rows, an
  // overflow node after it has moved; row 0: none).
  int32_t getkj_row = 0;
  int64_t getkj_position = 0;
  int32_t addij_row = 0;
  int64_t addij_position = 0;
  // Overflow nodes in use and rows moved to the overflow store.
  int32_t overflow_nodes = 0;
  int32_t rows_moved = 0;

  void reset() { *this = vvsdcommon_t{}; }

  // q7vvsd clears the block at the start of every check.
  void reset_job() {}
  void reset_run() {}
};

}  // namespace ostrel
