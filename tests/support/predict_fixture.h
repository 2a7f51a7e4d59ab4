// Shared fixture of the PREDICT tests: the term fixture's columns and
// captures, a folder of its own for the job's ".pvs" file, clean PREDICT
// blocks, and the prediction text going to the report.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "predict/design.h"
#include "predict/statements.h"
#include "run/run_states.h"
#include "shared/blocks/aixml.h"
#include "support/run_tables.h"
#include "support/term_fixture.h"

namespace ostrel::testing_support {

class PredictLineTest : public TermTest {
 protected:
  void SetUp() override {
    TermTest::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel_pvsXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    alpha.outname = (folder_ / "job").string();
    predict_store.reset();
    prediction_design.reset();
    workin.prediction_channel = channel::kReport;
    modelline.link = 1;
  }

  void TearDown() override {
    alpha.outname = "";
    TermTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // The state of the PREDICT statements and of the prediction design: the
  // run's blocks, which the fixture sets up.
  static PredictStatementState statement_state() {
    return {predict_store,
            alpha,
            workin,
            facode,
            dataline,
            smllcm,
            reord,
            modelline,
            aixml,
            worklg.debug,
            run_job_reader(test_run_state())};
  }
  static PredictDesignState design_state() {
    return {prediction_design, predict_store, workin, facode, alpha, smllcm, bisqucom, markercommon, worklg.debug};
  }

  // A new capture of the report (the old one is closed first, so that it
  // cannot close the new one's channel).
  void fresh_report() {
    report_.reset();
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  bool reported(const std::string& text) {
    for (const auto& l : report_lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::filesystem::path folder_;
};

}  // namespace ostrel::testing_support
