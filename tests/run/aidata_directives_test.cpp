// The final-directive loop on jobs carried by the driver's phases through
// the completion of their structures: statements held on the statement
// holder come back after the job file's last directive, the first line
// that is no directive is left marked for the constraint step, and VS
// statements that name a term twice or a term "in" a term of equal size.
// Expected words are worked out by hand from the directive rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "run/aidata_complete.h"
#include "support/run_tables.h"
#include "run/aidata_directives.h"
#include "run/structure_job_fixture.h"
#include "run/aidata_structures.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::StructureJobTest;

// The field trial of 4 rows x 3 columns with a replicate factor rep that
// has as many levels as row.
constexpr std::string_view kFields = " yield\n row !I 4\n col !I 3\n rep !I 4\n";
constexpr std::string_view kData =
    "4.1 1 1 1\n5.3 1 2 1\n3.8 1 3 1\n6.0 2 1 2\n5.5 2 2 2\n4.9 2 3 2\n"
    "5.2 3 1 3\n6.1 3 2 3\n4.4 3 3 3\n5.0 4 1 4\n5.8 4 2 4\n4.7 4 3 4\n";

class DirectivesTest : public StructureJobTest {
 protected:
  void TearDown() override {
    screen_.reset();
    fio::close(channel::kSideTable);
    StructureJobTest::TearDown();
  }

  // The statement holder as the output family opens it, with its heading;
  // the job (its lines after the title) is carried through the completion.
  void run_to_directives(std::string_view job) {
    screen_.reset();
    fio::OpenSpec holder;
    holder.name = write_file("job.tmp", "");
    holder.status = fio::Status::Replace;
    ASSERT_EQ(fio::open(channel::kSideTable, holder), fio::kIoOk);
    fio::write_line(channel::kSideTable, " # hold tabulate and modify statements");
    ASSERT_EQ(run_structure_phases(job, "data.txt", kData), RunEnd::kGoOn) << workch.error_text.trimmed();
    workin.vc_codes =
        IntArea("VC codes", 2 * (workin.sort_area.base() + workin.sort_area.words()) + 1, workin.parameter_limit);
    areas_ = std::make_unique<StructureAreas>(
        run_structure_areas(test_run_state(), ws_, job_channel_, setstr_state_, records_));
    ASSERT_EQ(aidata_complete_structures(test_run_state(), ws_, *areas_), RunEnd::kGoOn) << workch.error_text.trimmed();
    screen_ = std::make_unique<ChannelCapture>(channel::kScreen);
  }

  RunEnd directives() { return aidata_final_directives(test_run_state(), ws_, *areas_, job_channel_, log_, nullptr); }

  bool marked() const { return alpha.jobline.at(kUnconsumedMarkPosition) == kUnconsumedMark; }

  int32_t term_of(std::string_view name) const {
    for (int32_t k = 1; k <= workin.model_term_count; ++k)
      if (facode.columns.name(workin.model_term_list[static_cast<std::size_t>(k)]).trimmed() == name) return k;
    return 0;
  }

  std::unique_ptr<StructureAreas> areas_;
  std::unique_ptr<ChannelCapture> screen_;
  DirectiveLog log_;
};

// A TABULATE line among the qualifier lines is held; the job file's own
// PREDICT statement is taken first and the held statement after the last
// line of the job file, echoed to the screen as it comes back.  The job
// file ended, so no line is left marked.  The PREDICT line, as written
// (the parser upper-cases it), is the run's text.
TEST_F(DirectivesTest, HeldTabulateRunsAfterTheLastDirective) {
  run_to_directives(std::string(kFields) +
                    "data.txt\ntabulate yield ~ row\nyield ~ mu !r row\nresidual units\npredict row\n");
  ASSERT_EQ(directives(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(log_.predict_statements, 1);
  EXPECT_EQ(workch.error_text.trimmed(), "predict row");
  EXPECT_EQ(log_.tabulate_statements, 1);
  EXPECT_EQ(screen_->lines(), std::vector<std::string>{" tabulate yield ~ row"});
  EXPECT_FALSE(marked());
}

// The first line that is no directive: after a RESIDUAL statement (variance
// form 1) it goes to the end of the holder and comes back after the held
// TABULATE, then stays, marked "Z", for the constraint step.  After a
// numeric header (form -1) it is marked at once and the holder is not
// read.
TEST_F(DirectivesTest, FirstLineThatIsNoDirectiveIsLeftMarked) {
  run_to_directives(std::string(kFields) +
                    "data.txt\ntabulate yield ~ row\nyield ~ mu !r row\nresidual units\npredict row\n2 4\n");
  ASSERT_EQ(workin.variance_form, 1);
  ASSERT_EQ(directives(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(log_.tabulate_statements, 1);
  EXPECT_EQ(alpha.jobline.sub(1, 3), "2 4");
  EXPECT_TRUE(marked());
  EXPECT_EQ(screen_->lines(), (std::vector<std::string>{" tabulate yield ~ row", " 2 4"}));

  restart();
  log_ = DirectiveLog{};
  run_to_directives(std::string(kFields) + "data.txt\nyield ~ mu !r row\n1 1 0\n0 0 IDEN\npredict row\n2 4\n");
  ASSERT_EQ(workin.variance_form, -1);
  ASSERT_EQ(directives(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(log_.predict_statements, 1);
  EXPECT_EQ(alpha.jobline.sub(1, 3), "2 4");
  EXPECT_TRUE(marked());
  EXPECT_TRUE(screen_->lines().empty());
}

// "VS row row !GF": row, a simple random term with no structure, gets a
// one-parameter identity over its 4 levels that takes its parameter
// (0.1, the default start) as the next parameter; row's own place becomes
// missing and its term code points at the new record; "!GF" then fixes
// the new parameter (code 4).
TEST_F(DirectivesTest, StatementNamingATermTwiceMakesItAnIdentity) {
  run_to_directives(std::string(kFields) + "data.txt\nyield ~ mu !r row\nresidual units\nVS row row !GF\n");
  const int32_t row = term_of("row");
  ASSERT_GT(row, 0);
  const int32_t records = areas_->table.count(), total = workin.parameter_total;
  ASSERT_EQ(directives(), RunEnd::kGoOn) << workch.error_text.trimmed();
  ASSERT_EQ(areas_->table.count(), records + 1);
  const StructureRecord r = areas_->table.record(records + 1);
  EXPECT_EQ(r.dimension(), 4);
  EXPECT_EQ(r.parameter_count(), 1);
  EXPECT_EQ(r.form_class(), form_class::kIdentity);
  EXPECT_EQ(r.first_parameter(), total + 1);
  EXPECT_EQ(r.term_column(), workin.model_term_list[static_cast<std::size_t>(row)]);
  EXPECT_EQ(r.structure_column(), r.term_column());
  EXPECT_EQ(workin.parameter_total, total + 1);
  EXPECT_EQ(facode.parameters.value(total + 1), sp(0.1f));
  EXPECT_EQ(facode.parameters.constraint(total + 1), constraint_code::kFixed);
  EXPECT_EQ(facode.parameters.value(row), kMissing);
  EXPECT_EQ(areas_->term_codes[static_cast<std::size_t>(row)], 10000 + records + 1);
  EXPECT_EQ(areas_->vc_codes[static_cast<std::size_t>(total + 1)], 0);
}

// "VS rep in row": rep and row both have 4 levels and row's own parameter
// is positive, so only row's parameter changes: "!GF" fixes it (code 4)
// and "!INI 0.5" is its new value.  rep and the table stay as they were.
// A term "in" one of another size is refused with the report lines.
TEST_F(DirectivesTest, StatementInATermOfEqualSizeSetsThatTermsParameter) {
  run_to_directives(std::string(kFields) +
                    "data.txt\nyield ~ mu !r row rep\nresidual units\nVS rep in row !GF !INI 0.5\n");
  const int32_t row = term_of("row"), rep = term_of("rep");
  const int32_t records = areas_->table.count();
  const double rep_value = facode.parameters.value(rep);
  const int32_t rep_code = facode.parameters.constraint(rep);
  ASSERT_EQ(directives(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(facode.parameters.constraint(row), constraint_code::kFixed);
  EXPECT_EQ(facode.parameters.value(row), 0.5);
  EXPECT_EQ(facode.parameters.value(rep), rep_value);
  EXPECT_EQ(facode.parameters.constraint(rep), rep_code);
  EXPECT_EQ(areas_->table.count(), records);

  restart();
  log_ = DirectiveLog{};
  run_to_directives(std::string(kFields) + "data.txt\nyield ~ mu !r row col\nresidual units\nVS col in row !GF\n");
  EXPECT_EQ(directives(), RunEnd::kFailure);
  EXPECT_TRUE(report_has(" Error: No structure vector set up for col in row"));
  EXPECT_TRUE(report_has("        Cannot apply variance structure qualifiers."));
}

// "VS units !SUB 2": the residual's identity over the 12 plots gets
// sub-sections by the field row.  A special structure "SubSection R"
// (the third, after the two every run starts with) holds the nesting list
// that nestr builds: per plot in data order its row and the first plot of
// its row (rows of 3 plots: 1, 4, 7, 10); the record names it as -3.
TEST_F(DirectivesTest, SubsectionsOfAStructureGetTheirNestingList) {
  run_to_directives(std::string(kFields) + "data.txt\nyield ~ mu\nresidual units\nVS units !SUB 2\n");
  ASSERT_EQ(directives(), RunEnd::kGoOn) << workch.error_text.trimmed();
  ASSERT_EQ(workin.special_structure_count, 3);
  EXPECT_EQ(workch.relationship_name[3].trimmed(), "SubSection R");
  EXPECT_EQ(areas_->table.record(1).sub_structure_count(), -3);
  const int64_t pairs = special_block(ws_, 3, special_word::kHeader);
  ASSERT_GT(pairs, 0);
  for (int32_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ws_.ix(pairs + 2 * i), i / 3 + 1);
    EXPECT_EQ(ws_.ix(pairs + 2 * i + 1), 3 * (i / 3) + 1);
  }
}

// "VS ieuc(fac(row,col)) !SUB 2" after the residual's distance structure
// got its 12 points (the plots' (row, col), two coordinates each): a new
// coordinate record behind the next free word keeps the model code and the
// coordinate count, holds the field 2 (not yet scanned) and its 4 runs,
// and per plot in data order its row and the first plot of its row (1, 4,
// 7, 10); a block table of 4 real words follows it; the points stay where
// they were and the record names its distance block.  A field beyond the
// records fails.
TEST_F(DirectivesTest, SubsectionsOfADistanceStructureGetTheirRuns) {
  run_to_directives(std::string(kFields) +
                    "data.txt\nyield ~ mu\nresidual ieuc(fac(row,col))\nVS ieuc(fac(row,col)) !SUB 2\n");
  int32_t k = 1;
  while (k <= workin.special_structure_count && special_block(ws_, k, special_word::kCode) != kDistanceBlock + 1) ++k;
  ASSERT_LE(k, workin.special_structure_count);
  const int64_t old_header = special_block(ws_, k, special_word::kHeader);
  const int32_t points = special_block(ws_, k, special_word::kPoints);
  const int32_t model = ws_.ix(old_header);
  ASSERT_EQ(ws_.ix(old_header + 1), 2);
  const int64_t nf = ws_.map().next_free();
  ASSERT_EQ(directives(), RunEnd::kGoOn) << workch.error_text.trimmed();
  const int64_t h = special_block(ws_, k, special_word::kHeader);
  EXPECT_EQ(h, 2 * nf - 1);
  EXPECT_EQ(special_block(ws_, k, special_word::kPoints), points);
  EXPECT_EQ(ws_.ix(h), model);
  EXPECT_EQ(ws_.ix(h + 1), 2);
  EXPECT_EQ(ws_.ix(h + 2), 2);
  EXPECT_EQ(ws_.ix(h + 3), 4);
  for (int32_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ws_.ix(h + 4 + 2 * i), i / 3 + 1);
    EXPECT_EQ(ws_.ix(h + 5 + 2 * i), 3 * (i / 3) + 1);
  }
  EXPECT_EQ(special_block(ws_, k, special_word::kRuns), 2 * (nf + 2 + 12) - 1);
  EXPECT_EQ(ws_.map().next_free(), nf + 2 + 12 + 4);
  EXPECT_EQ(areas_->table.record(1).sub_structure_count(), -k);

  restart();
  log_ = DirectiveLog{};
  run_to_directives(std::string(kFields) +
                    "data.txt\nyield ~ mu\nresidual ieuc(fac(row,col))\nVS ieuc(fac(row,col)) !SUB 9\n");
  const RunEnd end = directives();
  EXPECT_EQ(end, RunEnd::kFailure);
  EXPECT_EQ(end.text(), " !SUBSECTION field is not a field of the data");
}

}  // namespace
}  // namespace ostrel
