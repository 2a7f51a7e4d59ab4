/*
 * Lets structure records share parameters by name: a record either registers its name with its
 * number, or takes over the leading words of the first record registered under that name. The
 * table is a view of run state, so entries stored by one call are found by later calls, and a name
 * must be registered before it is used.
 */
#include "varstruct/strstr.h"

#include <algorithm>

namespace ostrel {

NamedStructures run_named_structures(workch_t& workch, workin_t& workin) {
  NamedStructures named;
  named.names = std::span<FixedText<8>>(workch.structure_name);
  named.records = std::span<int32_t>(workin.named_structure_record);
  named.count = &workin.named_structure_count;
  return named;
}

int32_t strstr(const StructureTable& table, int32_t structure, std::string_view name, NamedStructures& named) {
  if (structure < 1 || structure > table.capacity()) return 1;
  const FixedText<8> key(name);  // only the first 8 characters count
  StructureRecord record = table.record(structure);
  const int32_t stored = std::clamp(*named.count, 0, named.capacity());
  if (record.name_link() == -1) {
    for (int32_t k = 1; k <= stored; ++k) {
      if (!(named.names[static_cast<std::size_t>(k)] == key)) continue;
      const int32_t source = named.records[static_cast<std::size_t>(k)];
      if (source < 1 || source > table.capacity()) return 1;
      constexpr auto kFirst = StructureWord::kDimension, kLast = StructureWord::kSubStructureCount;
      const auto from = table.record(source).words(kFirst, kLast);
      // Words 10 to 16 stay the record's own, including the name link of -1 and the term column.
      std::copy(from.begin(), from.end(), record.words(kFirst, kLast).begin());
      return 0;
    }
    return 1;
  }
  if (stored >= named.capacity()) return 1;
  const auto k = static_cast<std::size_t>(stored + 1);
  named.names[k] = key;
  named.records[k] = structure;
  *named.count = stored + 1;
  return 0;
}

}  // namespace ostrel
