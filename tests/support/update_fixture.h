// A small parameter system for the average-information update: the
// parameter vectors, ties, positions (parameter k at position k), scores,
// AI matrix and output areas, wired into UpdateArgs.
#pragma once
#include <cstdint>
#include <vector>

#include "reml/update.h"
#include "shared/numbers.h"

namespace ostrel::testing_support {

struct UpdateSystem {
  int32_t n = 0;
  std::vector<double> gamma, reference, lower, scores, ai, ginverse, changes, inverse_diagonal, links;
  std::vector<int32_t> codes, types, equate, vc, position_of, parameter_at;
  std::vector<int32_t> structure_words;
  int32_t structure_count = 0;
  int32_t total = 0;
  StructureTable table{std::span<int32_t>(), structure_count};
  UpdateArgs args;
  UpdateMemory memory;

  // n parameters of the given values, codes and types; AI given as its
  // full lower triangle row by row; references equal to the values.
  UpdateSystem(std::vector<double> values, std::vector<int32_t> code, std::vector<int32_t> type,
               std::vector<double> packed_ai, std::vector<double> score)
      : n(static_cast<int32_t>(values.size())) {
    const auto one_based = [](auto v) {
      v.insert(v.begin(), typename decltype(v)::value_type{});
      return v;
    };
    gamma = one_based(values);
    reference = gamma;
    codes = one_based(code);
    types = one_based(type);
    ai = one_based(packed_ai);
    scores = one_based(score);
    const auto m = static_cast<std::size_t>(n) + 1;
    lower.assign(m, 0.0);
    links.assign(m, 1.0);
    equate.assign(m, 0);
    vc.assign(m, 0);
    position_of.assign(m, 0);
    parameter_at.assign(m, 0);
    for (int32_t k = 1; k <= n; ++k)
      position_of[static_cast<std::size_t>(k)] = parameter_at[static_cast<std::size_t>(k)] = k;
    ginverse.assign(static_cast<std::size_t>(packed_length(n)) + 1, -99.0);
    changes.assign(m, 0.0);
    inverse_diagonal.assign(m, 0.0);
    total = n;
    memory.previous_step = 1.0;
    memory.previous_inflation = 1.0;
    args.iteration = 2;
    args.delta_logl = 1.0;  // a small rise: neither step factor nor inflation changes
    args.step_factor = 1.0;
  }

  // One structure record (words 1..16) at the end of the table.
  void add_structure(int32_t dimension, int32_t parameters, int32_t form, int32_t first) {
    structure_words.resize(structure_words.size() + StructureRecord::kLength, 0);
    ++structure_count;
    table = StructureTable(std::span<int32_t>(structure_words), structure_count);
    StructureRecord r = table.record(structure_count);
    r.dimension() = dimension;
    r.parameter_count() = parameters;
    r.form_class() = form;
    r.first_parameter() = first;
  }

  UpdateArgs& wire() {
    args.parameters.value = gamma;
    args.parameters.constraint = codes;
    args.parameters.type = types;
    args.parameters.equate = equate;
    args.parameters.total = &total;
    args.parameters.limit = n;
    args.ties.vc_codes = vc;
    args.ties.link_ratios = links;
    args.ngam = n;
    args.na = n;
    args.position_of = position_of;
    args.parameter_at = parameter_at;
    args.scores = scores;
    args.ai = ai;
    args.ginverse = ginverse;
    args.changes = changes;
    args.inverse_diagonal = inverse_diagonal;
    args.reference = reference;
    args.lower_bounds = lower;
    args.structures = structure_count > 0 ? &table : nullptr;
    return args;
  }

  void run() { q7vupd(wire(), memory); }
  double g(int32_t p) const { return gamma[static_cast<std::size_t>(p)]; }
  int32_t code(int32_t p) const { return codes[static_cast<std::size_t>(p)]; }
  double ginv(int32_t i, int32_t j) const { return ginverse[static_cast<std::size_t>(packed_index(i, j))]; }
};

}  // namespace ostrel::testing_support
