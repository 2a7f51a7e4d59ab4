// Test fixture of the design formation pass: a column table set by hand,
// data records put in the record store in the workspace, and the design
// areas laid out in one workspace the way the job driver lays them out.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "model/design_rows.h"
#include "model/e4dsgn.h"
#include "model/setup_terms.h"
#include "run/run_states.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "support/run_tables.h"
#include "support/status_assertion.h"
#include "shared/blocks/q7vxer.h"
#include "shared/column_kinds.h"
#include "shared/numbers.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel::testing_support {

// Empty design lists in `ws`: entries after `base` up to `capacity`,
// equation numbers in the upper half of the integer view.
inline DesignRows design_lists(Workspace& ws, int64_t base, int64_t capacity) {
  DesignRows rows;
  rows.ws = &ws;
  rows.base = base;
  rows.count = base;
  rows.capacity = capacity;
  rows.equation_origin = 2 * ws.half();
  return rows;
}

class DesignFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kWords = 100000;
  static constexpr int64_t kDesignBase = 1000;
  static constexpr int64_t kRowStarts = 30000;  // row-start list after this word
  static constexpr int64_t kWeights = 40000;    // weight list after this word

  void SetUp() override {
    start_first_run();
    ASSERT_TRUE(ws.allocate(kWords));
    workin.scratch_channel = -1;  // records in the workspace
    ws.map().move_to(1);
    reord.record_base = kWords - 1;
    report_.reset();  // a table of cases calls SetUp again
    screen_.reset();
    report_ = std::make_unique<ChannelCapture>(7);
    screen_ = std::make_unique<ChannelCapture>(6);
  }
  void TearDown() override {
    report_.reset();
    screen_.reset();
  }

  // Columns ---------------------------------------------------------------
  int32_t add_column(const std::string& name, int32_t size, int32_t fields, int32_t w1, int32_t w2, int32_t w3,
                     int32_t w4, double a = 0.0) {
    const int32_t c = facode.columns.append();
    facode.columns.row(c).set_size(size);
    facode.columns.row(c).set_field_count(fields);
    facode.columns.row(c).code() = {0, w1, w2, w3, w4};
    facode.columns.row(c).set_real_argument(a);
    facode.columns.set_name(c, name);
    return c;
  }
  // A data field at record position `position` (a factor of `size` levels,
  // or a variate of size 1).
  int32_t field(const std::string& name, int32_t position, int32_t size = 1) {
    return add_column(name, size, 1, size, 0, position - 1, 0);
  }
  int32_t interaction(const std::string& name, int32_t a, int32_t b) {
    return add_column(name, facode.columns.row(a).size() * facode.columns.row(b).size(), 0, a, b,
                      facode.columns.row(a).size(), facode.columns.row(b).size());
  }
  int32_t mu() { return add_column("mu", 1, 0, column_kind::kTrait, 0, -1, 0); }

  // Records ---------------------------------------------------------------
  void store(const std::vector<std::vector<double>>& records) {
    reord.record_length = static_cast<int32_t>(records.front().size());
    record_count = static_cast<int64_t>(records.size());
    stored.lay_out({&ws, reord.record_length, reord.record_base, workin.scratch_channel, &ws.map()});
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::vector<double> r = records[i];
      ASSERT_TRUE(stored.store(static_cast<int64_t>(i + 1), r).ok);
    }
  }

  // The pass --------------------------------------------------------------
  // Runs the pass on the model `terms`, trait t's response at record
  // position positions[t-1] with response column columns[t-1].
  void run(std::vector<int32_t> model, std::vector<int32_t> positions, std::vector<int32_t> columns = {}) {
    terms = std::move(model);
    response_position = std::move(positions);
    response_column = columns.empty() ? std::vector<int32_t>(response_position.size(), 0) : std::move(columns);
    input.data_record_count = record_count;
    input.records = without_store ? nullptr : &stored;
    input.record_length = reord.record_length;
    input.model_terms = terms;
    input.response_position = response_position;
    input.response_column = response_column;
    if (!submodel.empty()) input.submodel_codes = submodel;
    rows = design_lists(ws, kDesignBase, capacity);
    rows.row_start_list = kRowStarts;
    rows.weight_base = kWeights;
    rows.weight_stride = 1;
    workin.job_status = 0;
    DesignPassState state = run_design_pass_state(test_run_state());
    outcome = aidsgn(ws, rows, input, state);
  }

  // Sets up the data-dependent terms of the table from the stored records,
  // as the data summary does.
  Status setup_terms() {
    DataSummaryState summary = run_data_summary_state(test_run_state());
    DataTermSetup setup = data_term_setup(summary);
    return setup_data_terms(ws, ws.lenx(), stored, setup);
  }

  // Row n densely: index 0 the response, index j - 1 equation j.
  std::vector<double> dense(int64_t n) {
    std::vector<double> out(static_cast<std::size_t>(rows.equation_count), 0.0);
    DesignRow row = rows.row(n);
    out[0] = row.response();
    for (const DesignEntry e : row) out[static_cast<std::size_t>(e.equation - 1)] += e.value;
    return out;
  }
  // Row n as (equation, coefficient) pairs, response entry first.
  std::vector<std::pair<int32_t, double>> entries(int64_t n) {
    DesignRow row = rows.row(n);
    std::vector<std::pair<int32_t, double>> out{{rows.equation(row.response_position()), row.response()}};
    for (const DesignEntry e : row) out.emplace_back(e.equation, e.value);
    return out;
  }

  std::vector<std::string> report_lines() { return report_->lines(); }
  std::vector<std::string> screen_lines() { return screen_->lines(); }

  Workspace ws;
  RecordStore stored;
  DesignRows rows;
  DesignPassInput input;
  Status outcome;              // of the last pass
  bool without_store = false;  // the pass is given no record store
  int64_t record_count = 0;
  int64_t capacity = 20000;
  std::vector<int32_t> terms, response_position, response_column, submodel;

 private:
  std::unique_ptr<ChannelCapture> report_, screen_;
};

}  // namespace ostrel::testing_support
