// Test helper: a small column table with the field statistics that the
// record loop would leave for given data, ready for the data summary.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "data/labels.h"
#include "support/block_start.h"
#include "support/run_tables.h"
#include "shared/blocks/aixml.h"
#include "shared/blocks/q7vxer.h"
#include "shared/numbers.h"
#include "data/record_store.h"
#include "shared/workspace.h"

namespace ostrel::testing_support {

class SummaryFixture : public ::testing::Test {
 protected:
  // The level-label table of a run without labelled factors.
  LevelLabelTable no_labels;

  void SetUp() override {
    start_first_run();
    aixml.xmlout = false;
    ASSERT_TRUE(ws.allocate(4000));
  }

  // Appends a column; returns its number.  Columns of the field
  // definitions get their code words as the driver sets them: word 1 the
  // declared size, word 3 the first record position less 1.  Levels are
  // not fixed unless `fixed` (the column's level bound lies above it).
  int32_t data_column(const std::string& name, int32_t size, int32_t fields = 1, bool fixed = false) {
    const int32_t c = facode.columns.append();
    facode.columns.set_name(c, name);
    facode.columns.row(c).set_size(size);
    facode.columns.row(c).set_field_count(fields);
    facode.columns.row(c).code() = {0, size, 0, next_position_ - 1, 0};
    next_position_ += fields;
    reord.record_length = next_position_ - 1;
    workin.column_level_bound[c] = fixed ? 5000 : c;
    return c;
  }
  int32_t derived_column(const std::string& name, int32_t size, std::array<int32_t, 4> words, int32_t fields = 0) {
    const int32_t c = facode.columns.append();
    facode.columns.set_name(c, name);
    facode.columns.row(c).set_size(size);
    facode.columns.row(c).set_field_count(fields);
    facode.columns.row(c).code() = {0, words[0], words[1], words[2], words[3]};
    facode.columns.row(c).set_real_argument(kMissing);
    workin.column_level_bound[c] = c;
    return c;
  }
  void model_terms(std::initializer_list<int32_t> columns) {
    for (int32_t c : columns) workin.model_term_list[++workin.model_term_count] = c;
  }

  // The record loop's accumulators of record position j for these values
  // (kMissing for a missing value): minimum and maximum of the non-zero
  // values, their sum and sum of squares, the missing and zero counts.
  static void accumulate(int32_t j, const std::vector<double>& values) {
    auto& s = smllcm.field_statistics[j];
    s = {1e37, 0.0, -1e37, 0.0};
    int32_t missing = 0;
    int64_t zero = 0;
    for (double v : values) {
      if (v == kMissing) {
        ++missing;
      } else if (v == 0.0) {
        ++zero;
      } else {
        s[0] = std::min(s[0], v);
        s[2] = std::max(s[2], v);
        s[1] += v;
        s[3] += v * v;
      }
    }
    smllcm.rlevel[j] = missing;
    smllcm.field_zero_count[j] = zero;
  }

  // The response column (one trait).
  void response(int32_t c) {
    modelline.response_list[1] = c;
    modelline.response_count = 1;
    facode.trait_count = 1;
    workin.y_value = c;
  }

  // The record store as the driver lays it out from the run's settings
  // (record length and base, scratch channel, next free word) at the time
  // of the call.
  const RecordStore& stored_records() {
    records_.lay_out({&ws, reord.record_length, reord.record_base, workin.scratch_channel, &ws.map()});
    return records_;
  }

  Workspace ws;
  RecordStore records_;
  int32_t next_position_ = 1;
};

}  // namespace ostrel::testing_support
