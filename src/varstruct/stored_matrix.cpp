// Copies of the packed matrices of formed structures.
#include "varstruct/stored_matrix.h"

#include <algorithm>

#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Whether positions p .. p + length - 1 lie within the 1-based area.
bool within(std::span<const double> work, int64_t p, int64_t length) {
  // The last position must stay below the size because slot 0 counts towards it: 6 values from
  // position 5 end at 10 and need a size of at least 11.
  return p >= 1 && length >= 0 && p + length - 1 < static_cast<int64_t>(work.size());
}

}  // namespace

StoredMatrix copy_packed_object(const FormedObject& object, std::span<const double> work, int32_t order) {
  StoredMatrix m;
  // The index of the last diagonal element is also the length of the triangle, so order 3 gives 6
  // values.
  const int64_t length = packed_index(order, order);
  if (object.code != storage_code::kPacked || order < 1 || !within(work, object.position, length)) return m;
  m.values.assign(1, 0.0);
  m.values.insert(m.values.end(), work.begin() + object.position, work.begin() + object.position + length);
  switch (object.scale.kind) {
    case ScaleKind::kNone: break;
    case ScaleKind::kSingle:
      // A fresh result is returned here because m already holds the copied values, which lack
      // their scale.
      if (!within(work, object.scale.position, 1)) return StoredMatrix{};
      for (std::size_t k = 1; k < m.values.size(); ++k) m.values[k] *= work[at(object.scale.position)];
      break;
    case ScaleKind::kVector:
      if (!within(work, object.scale.position, order)) return StoredMatrix{};
      m.scale.assign(1, 0.0);
      m.scale.insert(m.scale.end(), work.begin() + object.scale.position, work.begin() + object.scale.position + order);
      break;
  }
  // Set only after the checks have passed, so that a caller can rely on the values and order of a
  // present matrix.
  m.present = true;
  m.order = order;
  return m;
}

std::vector<StoredStructure> copy_packed_structures(StructureTable table, int32_t count,
                                                    std::span<const ResultEntry> entries,
                                                    std::span<const double> work) {
  // A negative count still gives slot 0. Structures beyond the end of entries keep their default,
  // absent matrices.
  std::vector<StoredStructure> out(at(std::max(count, 0)) + 1);
  for (int32_t s = 1; s <= count && at(s) < entries.size(); ++s) {
    const StructureRecord r = table.record(s);
    // A divisor of 0 or 1 leaves the dimension as the order; dimension 12 with divisor 3 gives
    // order 4.
    const int32_t order = r.dimension() / std::max(r.level_divisor(), 1);
    out[at(s)].first = copy_packed_object(entries[at(s)].first, work, order);
    out[at(s)].second = copy_packed_object(entries[at(s)].second, work, order);
  }
  return out;
}

}  // namespace ostrel
