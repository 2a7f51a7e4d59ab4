// Fixture of the job-line reader tests: job files written into a fresh
// temporary folder, and a small stand-in for the job driver's run loop
// (per-job and per-run resets, the run counter and total, the "!JOB"
// search) that collects the logical lines each run receives.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "language/gtline.h"
#include "language/sections.h"
#include "run/run_states.h"
#include "support/block_start.h"
#include "support/run_tables.h"
#include "shared/blocks/q7vxer.h"
#include "shared/fio/channels.h"

namespace ostrel::testing_support {

// What one run of a job received.
struct RunLines {
  std::vector<std::string> lines;
  std::string cycle;  // alpha.cyclestring at the end of the run
};

class JobReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel_gtlXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    start_first_run();
    gtline_reset_job(reader);
  }
  void TearDown() override {
    for (int unit : {channel::kJob, channel::kInclude, channel::kData}) fio::close(unit);
    gtline_reset_job(reader);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes a file into the test's folder and returns its path.
  std::string write_file(std::string_view name, std::string_view text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
  }

  static bool open_for_reading(int unit, const std::string& path) {
    fio::OpenSpec request;
    request.name = path;
    request.status = fio::Status::Old;
    request.action = fio::Action::Read;
    return fio::open(unit, request) == fio::kIoOk;
  }

  // Writes the text as a file and opens it on the unit for gtline; returns
  // the channel variable to pass.
  int32_t start_reading(std::string_view text, int32_t unit = channel::kJob, std::string_view name = "job.os") {
    EXPECT_TRUE(open_for_reading(unit, write_file(name, text)));
    return unit;
  }

  // The deferred messages held now, in order.
  static std::vector<std::string> held_messages() {
    std::vector<std::string> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[i] > 0) out.emplace_back(q7vxer.text[i].trimmed());
    return out;
  }

  // Reads every logical line of the current run, consuming each line as
  // the driver's readers do (they blank what they use).
  std::vector<std::string> read_run(int32_t& channel) {
    std::vector<std::string> lines;
    while (gtline(reader, channel) == 0) {
      lines.emplace_back(alpha.jobline.trimmed());
      alpha.jobline.clear();
      workin.line_length = 1;
    }
    return lines;
  }

  // Plays the driver over the job text: every run reads the job file from
  // its start (or, for a "!JOB" section, on from the section's line) until
  // the reader reports the end; then the next "!JOB" section, the next
  // cycle value or part, or the end.  At most max_runs runs.
  std::vector<RunLines> play(std::string_view job_text, int max_runs = 30) {
    const std::string path = write_file("job.os", job_text);
    alpha.jobname = path;
    alpha.jobfile = path;
    if (alpha.optfirst20.blank()) alpha.optfirst20 = "!";
    workin.run_counter = 0;
    workin.run_total = 0;
    workin.job_number = 0;
    bool new_job = true;
    std::vector<RunLines> runs;
    JobReader reader = run_job_reader(test_run_state());
    while (static_cast<int>(runs.size()) < max_runs) {
      if (new_job) {  // per-job reset
        gtline_reset_job(reader);
        workin.keep_data = 0;
      }
      // Per-run reset.
      ++workin.run_counter;
      worklg.end_of_input = false;
      worklg.reuse_line = false;
      alpha.cyclestring.clear();
      for (auto& v : alpha.cyclestringjkl) v.clear();
      workin.line_counter = 0;
      workin.read_part = 0;
      workin.current_part = 0;
      gtline_reset_run(reader);
      if (workin.job_number == 0 && !open_for_reading(channel::kJob, path)) break;

      int32_t channel = channel::kJob;
      RunLines run;
      run.lines = read_run(channel);
      run.cycle = std::string(alpha.cyclestring.trimmed());
      runs.push_back(run);

      // Closing: next "!JOB" section, next run of a cycle, or the end.
      if (workin.job_number > 0 && find_job_section(reader, channel::kJob)) {
        new_job = workin.run_total == 0;
        continue;
      }
      fio::close(channel::kJob);
      workin.job_number = 0;
      if (workin.run_counter < workin.run_total) {
        alpha.jobname = alpha.jobfile.view();
        new_job = false;
        continue;
      }
      break;
    }
    return runs;
  }

  // The lines of each run, without the cycle values.
  static std::vector<std::vector<std::string>> lines_of(const std::vector<RunLines>& runs) {
    std::vector<std::vector<std::string>> out;
    for (const RunLines& r : runs) out.push_back(r.lines);
    return out;
  }

  std::filesystem::path dir_;
  JobReader reader = run_job_reader(test_run_state());  // the reader over the run's state that the tests set up
};

}  // namespace ostrel::testing_support
