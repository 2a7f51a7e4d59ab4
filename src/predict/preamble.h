// The preamble of a prediction table: how each factor of the statement
// takes part (classified, held at a level or value, averaged with equal,
// given or PRESENT weights, along an associate chain, or ignored), the
// averaging and ignored set lists, the user's PRESENT weights, the counts
// of empty and aliased cells, and the model terms included or ignored.
// The same content goes to the XML report inside Preamble.
//
// The caller gathers the statement's factor rows with their names, level
// counts and data means; nothing here reads a global block except the
// XML writer's state.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "shared/state/predict_store.h"

namespace ostrel {

struct PreambleFactor {
  PredictModelFactor model;   // block-0 row
  PredictFactorRow row;       // the statement's row
  std::string name;           // field name
  int32_t column_levels = 0;  // level count of the factor's column
  int32_t column_fields = 1;  // data fields of the column
  double mean = 0.0;          // data mean of its field
  bool associated = false;    // one of the rows of the associate list
};

struct PreambleTerm {
  std::string name;
  int32_t ignore_word = 0;   // the statement's ignore-list word of the term
  int32_t group = 0;         // the term's group number
  bool kept_out = false;     // flagged out of predictions
  bool kind_minus4 = false;  // its column is of kind -4
};

struct PreambleInput {
  int32_t channel = 27;
  char separator = ' ';
  int32_t trait_count = 1;
  std::vector<std::string> response_names;  // per trait
  std::vector<PreambleFactor> factors;      // in the order of their sort numbers
  std::span<const double> level_values;     // LV(i) at [i], [0] unused
  int32_t interaction_rule = 1;
  int32_t present_weights_position = 0;
  std::vector<std::vector<std::string>> associate_chains;  // names, per chain
  int32_t empty_cells = 0;
  int32_t aliased_cells = 0;
  bool has_ignore_list = false;
  int32_t current_group = 0;
  std::vector<PreambleTerm> terms;
  // The 30-character label of level x of factor i (held at a level).
  std::function<std::string(std::size_t factor, double x)> level_label;
};

struct PreambleResult {
  std::vector<std::size_t> label_columns;  // factors that become table columns, in order
  int32_t trait_marker = 1;
};

PreambleResult write_preamble(const PreambleInput& in);

}  // namespace ostrel
