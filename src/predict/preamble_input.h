// The preamble's input for one PREDICT statement, gathered from the
// statement record, the predict factor table, the column table, the field
// statistics of the data and the PCODE table: every factor row of the
// statement in the order of its sort numbers, with its name, level and
// field counts and data mean, the model terms with the statement's
// ignore-list words, and the statement's empty and aliased cell counts.
//
// Reads only the blocks of PreambleSources.
#pragma once
#include <cstdint>

#include "data/labels.h"
#include "predict/preamble.h"
#include "shared/state/alpha.h"
#include "shared/state/facode.h"
#include "shared/state/predict_design.h"
#include "shared/state/predict_store.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"
#include "shared/state/workin.h"

namespace ostrel {

// What the preamble of a statement is gathered from.
struct PreambleSources {
  const predict_store_t& store;    // statement records, factor rows, level values, integer lists
  const predict_design_t& design;  // statement ranges and PCODE groups
  const facode_t& facode;          // column table, variance parameters, trait count
  const alpha_t& alpha;            // field names
  const smllcm_t& smllcm;          // field means of the data summary
  const workin_t& workin;          // model terms and trait columns
  const reord_t& reord;            // the label directory
};

PreambleInput statement_preamble_input(const PreambleSources& src, int32_t g, int32_t channel, char separator,
                                       const LevelLabelTable* labels);

}  // namespace ostrel
