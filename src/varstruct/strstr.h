// Named structures: a structure line may name its structure ("!NAM") and a
// later line may reuse a named structure ("!USE"), so that both records
// share one set of parameters.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "shared/fixed_text.h"
#include "shared/state/workch.h"
#include "shared/state/workin.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// The named-structure table: names 1..count (their first 8 characters) and,
// per name, the number of the structure record that carries it.  Both
// spans are 1-based ([0] unused); their size bounds the table.
struct NamedStructures {
  std::span<FixedText<8>> names;
  std::span<int32_t> records;
  int32_t* count = nullptr;

  int32_t capacity() const { return static_cast<int32_t>(std::min(names.size(), records.size())) - 1; }
};

// The run's table, a view of workch.structure_name,
// workin.named_structure_record and workin.named_structure_count.
NamedStructures run_named_structures(workch_t& workch, workin_t& workin);

// For structure record `structure` of `table`: when its name link (word
// 11) is -1 the record uses the name: the first stored name that agrees
// with `name` in its first 8 characters gives its record's words 1-9
// (dimension .. sub-structure count) to this record.  Otherwise the
// record defines the name, which is stored with the structure number.
// Returns 0, or 1 when a used name is not stored or the table is full.
int32_t strstr(const StructureTable& table, int32_t structure, std::string_view name, NamedStructures& named);

}  // namespace ostrel
