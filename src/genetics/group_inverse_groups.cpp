// The check of fixed genetic groups after the individuals are added.
#include <cmath>
#include <string>

#include "genetics/group_inverse.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

// Group numbers print as two digits (05); larger ones in full.
std::string two_digits(int32_t k) { return k < 100 ? fio::format("(I2.2)", k) : std::to_string(k); }

// Row k becomes the constraint that groups last+1..k-1 sum to zero: value 1
// at each of their columns and a zero diagonal.
int32_t write_constraint_row(InverseRowStore& store, int32_t last, int32_t k) {
  const int64_t extra = k - last - 1;
  if (store.counter + extra > store.room()) return kAinvWorkspace;
  store.column(k) = last + 1;
  store.value(k) = 1.0;
  int64_t at = k;
  for (int32_t c = last + 2; c <= k; ++c) {
    const int64_t fresh = ++store.counter;
    store.link(at) = static_cast<int32_t>(fresh);
    store.column(fresh) = c;
    store.value(fresh) = c < k ? 1.0 : 0.0;
    at = fresh;
  }
  store.link(at) = 0;
  return 0;
}

}  // namespace

int32_t check_genetic_groups(GroupInverseArgs& a) {
  InverseRowStore& store = *a.store;
  const int32_t groups = a.groups;
  int32_t g = groups;
  int32_t last = 0;
  for (int32_t k = 1; k <= groups; ++k) {
    if (store.column(k) != k) {
      q7vcormsg("Possible error in genetic group pedigree.", severity::kNotice);
      const auto count = static_cast<int32_t>(std::lround(4.0 * store.value(k)));
      if (a.report_channel > 0)
        fio::write_line(a.report_channel, fio::format("(I7,A,I0,A,I0)", count, " direct progeny of groups ",
                                                      store.column(k), " and ", k));
      continue;
    }
    if (store.value(k) != 0.0) continue;
    if (a.goffset < 0.0) {
      --g;
    } else if (k - last > 2) {
      if (int32_t status = write_constraint_row(store, last, k); status != 0) return status;
      q7vcormsg(" Empty Genetic Group " + two_digits(k) + " generated a Constraint", severity::kNotice);
      g -= 2;
      last = k;
    } else {
      q7vcormsg(" Empty Genetic Group " + two_digits(k), severity::kNote);
      --g;
    }
  }
  a.groups = g;
  return 0;
}

}  // namespace ostrel
