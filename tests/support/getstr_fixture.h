// Fixture of the structure-line reader tests: a job line in alpha.jobline,
// following job lines served on the job channel, the report and the
// screen captured, and parameter vectors over local arrays.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "support/reader_fixture.h"
#include "varstruct/getstr.h"
#include "varstruct/structure_tables.h"

namespace ostrel::testing_support {

class GetstrTest : public ReaderTest {
 protected:
  static constexpr int32_t kLimit = 2500;

  void SetUp() override {
    ReaderTest::SetUp();
    screen_ = std::make_unique<ChannelCapture>(channel::kScreen);
    value_.assign(kLimit + 1, -9.0);  // stale values of no parameter
    constraint_.assign(kLimit + 1, 0);
    type_.assign(kLimit + 1, 0);
    equate_.assign(kLimit + 1, 0);
    words_.fill(0);
    total_ = 0;
    dimension_product_ = 1;
    default_dimension_ = 7;
    // One response of variance 4: the sentinel stands behind it.
    trait_.assign(64, 0.0);
    trait_[1] = 4.0;
    trait_[2] = kTraitCovarianceSentinel;
    scratch_.assign(4000, 0.0);
  }

  // A fresh start within one test: clean blocks, captures and vectors.
  void restart() {
    screen_.reset();
    report_.reset();
    SetUp();
  }

  ParameterVectors params() {
    ParameterVectors p;
    p.value = value_;
    p.constraint = constraint_;
    p.type = type_;
    p.equate = equate_;
    p.total = &total_;
    p.limit = kLimit;
    return p;
  }

  // Runs the reader on the line; `residual` is the residual variance
  // number of an R line.
  int32_t run(std::string_view line, int32_t residual = 0) {
    load_line(line);
    words_.fill(0);
    StructureLineArgs args{.job_channel = &channel_,
                           .line = &alpha.jobline,
                           .params = params(),
                           .record = StructureRecord(words_),
                           .default_dimension = &default_dimension_,
                           .dimension_product = &dimension_product_,
                           .trait_covariance = trait_,
                           .residual_variance_number = residual,
                           .scratch = scratch_,
                           .name = &name_,
                           .debug = false,
                           .diagnostic_unit = channel::kScreen,
                           .line_length = &workin.line_length,
                           .reader = run_job_reader(test_run_state())};
    return getstr(args);
  }

  StructureRecord record() { return StructureRecord(words_); }
  // Values of parameters first .. first + count - 1.
  std::vector<double> values(int32_t first, int32_t count) const {
    return std::vector<double>(value_.begin() + first, value_.begin() + first + count);
  }
  std::vector<int32_t> constraints(int32_t first, int32_t count) const {
    return std::vector<int32_t>(constraint_.begin() + first, constraint_.begin() + first + count);
  }
  std::vector<int32_t> types(int32_t first, int32_t count) const {
    return std::vector<int32_t>(type_.begin() + first, type_.begin() + first + count);
  }
  std::vector<std::string> screen_lines() { return screen_->lines(); }

  int32_t channel_ = channel::kJob;
  int32_t total_ = 0;
  int32_t default_dimension_ = 7;
  int32_t dimension_product_ = 1;
  std::vector<double> value_;
  std::vector<int32_t> constraint_;
  std::vector<int32_t> type_;
  std::vector<int32_t> equate_;
  std::array<int32_t, StructureRecord::kLength> words_{};
  std::vector<double> trait_;
  std::vector<double> scratch_;
  FixedText<24> name_;
  std::unique_ptr<ChannelCapture> screen_;
};

}  // namespace ostrel::testing_support
