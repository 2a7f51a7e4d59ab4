// The Matern model of the distance structures.
#include "varstruct/formation_distance_matern.h"

#include "shared/messages.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

bool matern_parameters(FormationHost& h, StructureRecord, int32_t, int32_t&) {
  q7verror(" MAT distance structures are not built yet", 3);
  h.cannot_form(form_class::kDistance);
  return false;
}

bool matern_blocks(FormationHost& h, StructureRecord, DistanceLayout&, int64_t, int64_t, int32_t) {
  h.cannot_form(form_class::kDistance);
  return false;
}

}  // namespace ostrel
