// Fixture of the variance-structure job tests: a job file and its data
// written into a fresh folder and carried by the job driver's phases from
// the field definitions through the design, as a run carries them; the
// test then sets up the structures on the column table, parameters and
// records that those phases leave.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "language/gtline.h"
#include "model/e4dsgn.h"
#include "run/aidata.h"
#include "run/aidata_design.h"
#include "run/aidata_lines.h"
#include "run/aidata_model.h"
#include "run/aidata_read.h"
#include "run/aidata_structures.h"
#include "run/aidata_summary.h"
#include "run/residual_statement_args.h"
#include "run/run_states.h"
#include "shared/blocks/aixml.h"
#include "shared/blocks/q7vxer.h"
#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/fielddef_fixture.h"
#include "data/record_store.h"
#include "varstruct/getstr.h"
#include "varstruct/parameters.h"
#include "varstruct/residual_terms.h"
#include "varstruct/setrcov.h"
#include "varstruct/setstr.h"
#include "varstruct/starte.h"
#include "varstruct/structure_record.h"
#include "varstruct/structurecheck.h"

namespace ostrel::testing_support {

// Field trial of 4 rows x 3 columns, one yield per plot, used by the
// structure job tests.
inline constexpr std::string_view kTrialFields = " yield\n row !I 4\n col !I 3\n";
inline constexpr std::string_view kTrialData =
    "4.1 1 1\n5.3 1 2\n3.8 1 3\n6.0 2 1\n5.5 2 2\n4.9 2 3\n"
    "5.2 3 1\n6.1 3 2\n4.4 3 3\n5.0 4 1\n5.8 4 2\n4.7 4 3\n";

// A job after its title: the field definitions, the data file "data.txt",
// the model line and the variance section.
inline std::string trial_job(std::string_view fields, std::string_view model, std::string_view variance) {
  return std::string(fields) + "data.txt\n" + std::string(model) + "\n" + std::string(variance);
}

// True when the deferred message list holds the text.
inline bool message_held(std::string_view text) {
  for (int i = 1; i <= q7vxer_t::kSlots; ++i)
    if (q7vxer.severity[i] > 0 && q7vxer.text[i].trimmed() == text) return true;
  return false;
}

class StructureJobTest : public FieldDefTest {
 protected:
  void SetUp() override {
    FieldDefTest::SetUp();
    aixml.xmlout = false;
    ASSERT_TRUE(ws_.allocate(kWords));
  }

  // A fresh run of a fresh job in the same folder (for tables of jobs).
  void restart() {
    fio::close(channel::kJob);
    JobReader reader = run_job_reader(test_run_state());
    gtline_reset_job(reader);
    start_first_run();
    alpha.optfirst20 = "!";
    aixml.xmlout = false;
    report_.reset();
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
    report_cache_.reset();
  }

  // Writes the data file and runs the job's lines after the title through
  // the design.  Returns the first phase end other than "go on" (kGoOn
  // when the design was formed); a failure's text is in the error-text
  // area, as the driver puts it there.
  RunEnd run_to_design(std::string_view job, std::string_view data_name, std::string_view data) {
    write_file(data_name, data);
    int32_t channel = start_reading(job);
    JobReader reader = run_job_reader(test_run_state());
    EXPECT_EQ(gtline(reader, channel), 0);
    workin.currentlu = channel::kJob;
    int64_t lenx = ws_.lenx();
    reord.record_base = lenx - 1;
    ws_.map().move_to(250);
    workin.special_structure_count = 2;
    facode.label_capacity = 2000;
    for (int64_t i = 1; i <= 10; ++i) ws_.ix(i) = 0;

    RunEnd end = aidata_field_definitions(test_run_state(), ws_, lenx, channel, lines_);
    if (end == RunEnd::kGoOn) end = aidata_label_table(test_run_state(), lenx, lines_);
    if (end == RunEnd::kGoOn) end = aidata_relationship_lines(test_run_state(), ws_, lenx, channel, lines_);
    if (end == RunEnd::kGoOn) end = aidata_data_file_line(test_run_state(), ws_, lenx, lines_);
    if (end == RunEnd::kGoOn) end = aidata_model_line(test_run_state(), channel);
    if (end == RunEnd::kGoOn) end = aidata_data_records(test_run_state(), ws_, lenx, lines_, records_);
    if (end == RunEnd::kGoOn) end = aidata_data_summaries(test_run_state(), ws_, lenx, lines_, records_);
    if (end == RunEnd::kGoOn) end = aidata_variance_header(test_run_state(), ws_, lenx, channel, records_, nullptr);
    if (end == RunEnd::kGoOn) end = aidata_design(test_run_state(), ws_, lenx, rows_, records_);
    job_channel_ = channel;
    settle_failure_text(test_run_state(), end);
    return end;
  }

  // The job through the design and then through the driver's structure
  // phases: the map of the structure areas, the residual structures and
  // the G structures.  Returns the first phase end other than "go on"; a
  // failure's text is in the error-text area, as the driver puts it there.
  RunEnd run_structure_phases(std::string_view job, std::string_view data_name, std::string_view data) {
    RunEnd end = run_to_design(job, data_name, data);
    int64_t lenx = ws_.lenx();
    if (end == RunEnd::kGoOn) end = aidata_structure_map(test_run_state(), ws_, lenx, records_);
    if (end == RunEnd::kGoOn)
      end = aidata_residual_structures(test_run_state(), ws_, records_, job_channel_, rows_, setstr_state_);
    if (end == RunEnd::kGoOn) end = aidata_random_structures(test_run_state(), ws_, job_channel_);
    settle_failure_text(test_run_state(), end);
    return end;
  }

  // The structures of the run, set up on what the phases left as the job
  // driver sets them up: the parameters of the model terms first, the
  // starting trait covariance of the data (diagonal fraction 0.7,
  // covariance fraction 0.5), then the residual structure and the
  // structures of the random terms, and the structure check.
  void start_structures() {
    table_words_.assign(StructureRecord::kLength * kStructures, 0);
    type_codes_.assign(kMaxParameters + 1, 0);
    vc_codes_.assign(kMaxParameters + 1, 0);
    section_records_.assign(3 * 20 + 1, 0);
    term_codes_.assign(static_cast<std::size_t>(workin.model_term_count) + 1, 0);
    record_count_ = 0;
    workin.parameter_total = workin.model_term_count;
    trait_covariance_ = starting_covariance();
  }

  StructureTable table() { return StructureTable(table_words_, record_count_); }
  StructureRecord record(int32_t s) { return table().record(s); }
  ParameterVectors parameters() {
    facode.parameters.attach_types(type_codes_);
    return facode.parameters.view(&workin.parameter_total, kMaxParameters);
  }

  // A failed step's text goes where the driver's failure closing reads it.
  int32_t failure_code(const Status& status) {
    if (status.ok()) return 0;
    workch.error_text = status.text();
    return 1;
  }

  // The RESIDUAL statement's sections.
  int32_t residual_statement() {
    ParameterVectors p = parameters();
    int64_t units = 0;
    SetrcovArgs a =
        run_setrcov_args(test_run_state(), ws_, section_records_, table(), trait_covariance_, units, p, setstr_state_);
    const Status built = setrcov(a, run_structure_state(test_run_state()));
    record_count_ = workin.section_count * workin.residual_dimension_count;
    return failure_code(built);
  }

  // One section of structure lines: its variance parameter, then one line
  // per dimension read from the job file.
  int32_t residual_lines(int32_t section, int32_t dimensions) {
    const int32_t k = ++workin.parameter_total;
    facode.parameters.set_value(k, kMissing);
    facode.parameters.set_constraint(k, 1);
    SectionRecord(section_records_, section).variance_parameter() = k;
    SectionRecord(section_records_, section).first_structure() = record_count_ + 1;
    int32_t default_dimension = workin.data_record_count;
    for (int32_t d = 1; d <= dimensions; ++d)
      if (structure_line(default_dimension, k) != 0) return 1;
    return 0;
  }

  // One structure line read from the job file into the next record.
  int32_t structure_line(int32_t& default_dimension, int32_t residual_variance = 0) {
    alpha.jobline.clear();
    workin.line_length = 1;
    JobReader reader = run_job_reader(test_run_state());
    if (gtline(reader, job_channel_) != 0) return 1;
    int32_t product = 1;
    FixedText<24> name;
    std::vector<double> scratch(2000, 0.0);
    StructureLineArgs a{&job_channel_,
                        &alpha.jobline,
                        parameters(),
                        record(record_count_ + 1),
                        &default_dimension,
                        &product,
                        trait_covariance_,
                        residual_variance,
                        scratch,
                        &name,
                        false,
                        channel::kScreen,
                        &workin.line_length,
                        run_job_reader(test_run_state())};
    const int32_t r = getstr(a);
    if (r == 0) ++record_count_;
    return r;
  }

  // The structures of model term t written with structure functions.
  int32_t random_term(int32_t t) {
    std::array<int32_t, 3> triple{};
    ParameterVectors p = parameters();
    SetstrArgs a{table(),
                 record_count_ + 1,
                 workin.model_term_list[static_cast<std::size_t>(t)],
                 t,
                 false,
                 trait_covariance_,
                 p,
                 smllcm.rlevel,
                 triple};
    SetstrResult result;
    const Status built = setstr(a, setstr_state_, result, run_structure_state(test_run_state()));
    if (result.record_count > 0)
      term_codes_[static_cast<std::size_t>(t)] = 10000 * result.record_count + record_count_ + 1;
    record_count_ += result.record_count;
    return failure_code(built);
  }

  void check_structures(int32_t structures_per_section) {
    StructureCheckRun run = structure_check_run(workin, modelline, facode);
    run.section_count = workin.section_count;
    run.structures_per_section = structures_per_section;
    run.term_count = workin.model_term_count;
    ParameterVectors p = parameters();
    structurecheck(table(), section_records_, term_codes_, vc_codes_, p, run);
  }

  // The starting covariance of the traits over the stored records.
  std::vector<double> starting_covariance() {
    const int32_t t = std::max(facode.trait_count, 1);
    const int32_t nt = t * (t + 1) / 2;
    std::vector<double> covariance(static_cast<std::size_t>(std::max(nt, 5151)) + 2, 0.0);
    starting_trait_covariance(test_run_state(), records_, covariance);
    return covariance;
  }

  static constexpr int32_t kStructures = 40;
  static constexpr int32_t kMaxParameters = 2500;
  std::vector<int32_t> table_words_, type_codes_, vc_codes_, section_records_, term_codes_;
  std::vector<double> trait_covariance_;
  int32_t record_count_ = 0;
  SetstrState setstr_state_;

  static constexpr int64_t kWords = 400000;
  LinePhases lines_;
  RecordStore records_;  // laid out by the reading phase
  DesignRows rows_;
  int32_t job_channel_ = channel::kJob;
};

}  // namespace ostrel::testing_support
