// Shared fixture of the term recogniser and structure-term tests: the
// reader fixture (clean blocks, job line, following job lines, report
// capture) with the screen and the statement holder captured too, and a
// column table of data fields laid out one field per column except x.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/reader_fixture.h"
#include "support/run_tables.h"

namespace ostrel::testing_support {

class TermTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    screen_ = std::make_unique<ChannelCapture>(channel::kScreen);
    holder_ = std::make_unique<ChannelCapture>(channel::kSideTable);
    define_fields();
  }
  void TearDown() override {
    screen_.reset();
    holder_.reset();
    ReaderTest::TearDown();
  }

  // Columns (name, size, field count, code word 3 = first field - 1):
  //   1 site 3, 2 variety 10, 3 yield 1 (variate), 4 plot 3,
  //   5 id (pedigree factor: size -1, code word 1 -1),
  //   6 x (a group of 3 variates, fields 6-8), 7 row 12, 8 col 8,
  //   9 rep1 2, 10 rep2 2.
  static void define_fields() {
    struct Field {
      const char* name;
      int32_t size;
      int32_t fields;
      int32_t word1;
      int32_t word3;
    };
    const Field fields[] = {{"site", 3, 1, 0, 0}, {"variety", 10, 1, 0, 1}, {"yield", 1, 1, 0, 2},
                            {"plot", 3, 1, 0, 3}, {"id", -1, 1, -1, 4},     {"x", 3, 3, 0, 5},
                            {"row", 12, 1, 0, 8}, {"col", 8, 1, 0, 9},      {"rep1", 2, 1, 0, 10},
                            {"rep2", 2, 1, 0, 11}};
    facode.columns.set_count(0);
    for (const auto& f : fields) {
      const int32_t c = facode.columns.append();
      facode.columns.set_name(c, f.name);
      facode.columns.row(c).set_size(f.size);
      facode.columns.row(c).set_field_count(f.fields);
      facode.columns.row(c).code() = {0, f.word1, 0, f.word3, 0};
    }
  }
  static constexpr int32_t kFieldColumns = 10;

  std::vector<std::string> screen_lines() { return screen_->lines(); }
  std::vector<std::string> held_statements() { return holder_->lines(); }

  std::unique_ptr<ChannelCapture> screen_;
  std::unique_ptr<ChannelCapture> holder_;
  JobReader reader = run_job_reader(test_run_state());
};

}  // namespace ostrel::testing_support
