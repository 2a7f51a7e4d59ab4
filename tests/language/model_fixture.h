// Fixture of the model-line parser and term-list reader tests: the reader
// fixture's clean blocks and captured report, the statement holder
// captured, and a column table of data fields:
//   1 y (variate)  2 A (3 levels)  3 B (2)  4 C (4)  5 D (2)  6 x (variate)
//   7 site (3)     8 row (5)       9 col (4)  10 blk (size not declared)
//   11 z (variate)
#pragma once
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "language/readmd.h"
#include "run/run_states.h"
#include "support/reader_fixture.h"
#include "support/run_tables.h"

namespace ostrel::testing_support {

class ModelTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    holder_ = std::make_unique<ChannelCapture>(channel::kSideTable);
    const struct {
      const char* name;
      int size;
    } fields[] = {{"y", 1},    {"A", 3},   {"B", 2},   {"C", 4},   {"D", 2}, {"x", 1},
                  {"site", 3}, {"row", 5}, {"col", 4}, {"blk", 0}, {"z", 1}};
    int c = 0;
    for (const auto& f : fields) {
      ++c;
      facode.columns.set_name(c, f.name);
      facode.columns.row(c).set_size(f.size);
      facode.columns.row(c).set_field_count(1);
      facode.columns.row(c).code() = {0, 0, 0, c - 1, 0};
    }
    facode.columns.set_count(c);
    data_columns_ = c;
  }
  void TearDown() override {
    holder_.reset();
    ReaderTest::TearDown();
  }

  // The name of the column of list entry t.
  static std::string name_of(int32_t entry) { return std::string(facode.columns.name(std::abs(entry)).trimmed()); }
  // The driver's term list as names.
  static std::vector<std::string> term_names() {
    std::vector<std::string> out;
    for (int32_t t = 1; t <= workin.model_term_count; ++t)
      out.push_back(name_of(workin.model_term_list[static_cast<std::size_t>(t)]));
    return out;
  }
  static std::vector<double> initial_values() {
    const auto values = facode.parameters.values();
    return {values.begin() + 1, values.begin() + 1 + workin.model_term_count};
  }
  static std::vector<int32_t> groups() {
    return {smllcm.term_group.begin() + 1, smllcm.term_group.begin() + 1 + workin.model_term_count};
  }
  static std::vector<int32_t> smoothing_values() {
    return {smllcm.rlevel.begin() + 1, smllcm.rlevel.begin() + 1 + workin.model_term_count};
  }
  // The column of the term named `name` in the driver's list, 0 when none.
  static int32_t term_column(std::string_view name) {
    for (int32_t t = 1; t <= workin.model_term_count; ++t) {
      const int32_t c = std::abs(workin.model_term_list[static_cast<std::size_t>(t)]);
      if (facode.columns.name(c) == name) return c;
    }
    return 0;
  }

  // Parses a model line as the job driver does (FOWN mode off).
  Status parse_model(std::string_view line) {
    load_line(line);
    int32_t ch = channel::kJob;
    return readmd(reader, smllcm, ch, false, channel::kScreen);
  }

  std::unique_ptr<ChannelCapture> holder_;
  int data_columns_ = 0;
  JobReader reader = run_job_reader(test_run_state());
};

}  // namespace ostrel::testing_support
