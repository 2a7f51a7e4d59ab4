/*
 * Hands one matrix row at a time from the formed structures to the row reader q7vvrw, and
 * separately works out the plain multiplier for objects whose rows need no reader.
 */
#include "mme/formed_structures.h"

#include "varstruct/q7vvrw.h"

namespace ostrel {

int32_t structure_row(const FormedStructures& formed, int32_t s, const FormedObject& object, int32_t selector,
                      int64_t& counter, std::span<double> values, std::span<int32_t> columns, int32_t& count,
                      std::span<int32_t> pointers, int32_t& error) {
  const StructureRecord rec = formed.record(s);
  const RowContext ctx{formed.values,       rec,     rec.form_class(), formed.specials, formed.special_reals,
                       formed.special_ints, pointers};
  RowBuffer row{values, columns, 0};
  const int32_t status = q7vvrw(row, counter, rec.dimension(), object, ctx, selector, error);
  // Copied back on failure too, so the count describes a row only when the status is 0.
  count = row.count;
  return status;
}

double identity_multiple(const FormedStructures& formed, const FormedObject& object) {
  double c = object.position == 0 ? 1.0 : formed.values[static_cast<std::size_t>(object.position)];
  // Any other scale kind leaves c unchanged. With 4.0 at the position and a single scale of 0.5, c
  // is 2.0.
  if (object.scale.kind == ScaleKind::kSingle) c *= formed.values[static_cast<std::size_t>(object.scale.position)];
  return c;
}

}  // namespace ostrel
