// Shared fixture of the structure-builder tests: blocks as a run starts
// them, the report captured, a column table built case by case, a small
// structure table and parameter vectors of their own with a known limit.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_tables.h"
#include "shared/blocks/q7vxer.h"
#include "shared/column_kinds.h"
#include "shared/fio/channels.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"

namespace ostrel::testing_support {

class StructureTest : public ::testing::Test {
 protected:
  // Values of places nothing writes: a value that no rule gives.
  static constexpr double kUntouched = -7.0;
  static constexpr int32_t kLimit = 40;
  static constexpr int32_t kRecords = 12;

  void SetUp() override {
    start_first_run();
    q7vxer.reset();
    facode.columns.set_count(0);
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
    value_.assign(kLimit + 1, kUntouched);
    constraint_.assign(kLimit + 1, 0);
    type_.assign(kLimit + 1, 0);
    equate_.assign(kLimit + 1, 0);
    total_ = 0;
    params_.value = value_;
    params_.constraint = constraint_;
    params_.type = type_;
    params_.equate = equate_;
    params_.total = &total_;
    params_.limit = kLimit;
    words_.assign(static_cast<std::size_t>(kRecords) * StructureRecord::kLength, -99);
    record_count_ = 0;
  }
  void TearDown() override {
    report_.reset();
    q7vxer.reset();
  }

  // Appends a column: name, size, field count, code words 1-4, real argument.
  static int32_t add_column(std::string_view name, int32_t size, int32_t fields, int32_t w1, int32_t w2, int32_t w3,
                            int32_t w4, double real = 0.0) {
    const int32_t c = facode.columns.append();
    facode.columns.set_name(c, name);
    facode.columns.row(c).set_size(size);
    facode.columns.row(c).set_field_count(fields);
    facode.columns.row(c).code() = {0, w1, w2, w3, w4};
    facode.columns.row(c).set_real_argument(real);
    return c;
  }
  // A data factor of `levels` levels read from input field `field`.
  static int32_t add_factor(std::string_view name, int32_t levels, int32_t field) {
    return add_column(name, levels, 1, levels, 0, field - 1, 0);
  }
  // A structure function `model` applied to column `factor` (0: to a
  // number), suffix number v (0 none, 1 V, 2 H, 3 L, 4 Q, 5 C, 6 S) and
  // order; the column has `levels` levels.
  static int32_t add_structure(std::string_view name, int32_t model, int32_t factor, int32_t v, int32_t order,
                               int32_t levels) {
    return add_column(name, levels, factor > 0 ? 1 : 0, column_kind::kStructure, model, factor,
                      column_kind::kSuffixStep * v + order);
  }

  StructureTable table() { return StructureTable(words_, record_count_); }
  StructureRecord record(int32_t s) { return table().record(s); }

  // The report lines written so far (closes the capture).
  std::vector<std::string> report_lines() { return report_->lines(); }

  // Held deferred messages as "severity:text".
  static std::vector<std::string> held_messages() {
    std::vector<std::string> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[i] != 0)
        out.push_back(std::to_string(q7vxer.severity[i]) + ":" + std::string(q7vxer.text[i].trimmed()));
    return out;
  }

  std::vector<double> value_;
  std::vector<int32_t> constraint_, type_, equate_;
  int32_t total_ = 0;
  ParameterVectors params_;
  std::vector<int32_t> words_;
  int32_t record_count_ = 0;
  std::unique_ptr<ChannelCapture> report_;
};

}  // namespace ostrel::testing_support
