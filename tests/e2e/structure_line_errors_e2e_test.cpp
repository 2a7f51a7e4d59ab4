// Structure lines as a new user writes them: a random-slope job without
// starting values, and mistaken lines (a word that names nothing, a value
// that is no number, a line left out).  Each mistake ends the run (status
// 1) with a screen line naming the job line, the word that failed and the
// form its place expects; the run used to say only "Failed to parse G
// structure line:" with the job line as padded by the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sleep study with random intercepts and slopes by subject: a header
// of one G structure, the identity over the records, then `g_lines`.
std::string slope_job(const std::string& g_lines, const std::string& data_qualifiers = "") {
  return "Sleep study: random intercepts and slopes\n Reaction\n Days\n Subject !A 18\nsleepstudy.csv !SKIP 1" +
         data_qualifiers + "\nReaction ~ mu Days !r Subject Subject.Days\n1 1 1\n0 0 IDEN\n" + g_lines;
}

// The field of 10 x 12 plots with an AR1 x AR1 residual on structure lines.
std::string field_job(const std::string& r_lines) {
  return "Field trial of 10 x 12 plots\n row !I 10\n col !I 12\n trt !A\n yield\nfield_ar.csv !SKIP 1\n"
         "yield ~ mu trt\n1 2 0\n" +
         r_lines;
}

ProgramRun run_job(const std::string& text, const fs::path& folder) {
  write_file(folder / "job.os", text);
  return run_ostrel({"job.os"}, folder);
}

class StructureLines : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path examples = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples";
    fs::copy(examples / "sleepstudy" / "sleepstudy.csv", folder_.path() / "sleepstudy.csv");
    fs::copy(examples / "field_ar" / "field_ar.csv", folder_.path() / "field_ar.csv");
  }
  TempFolder folder_{"structure-lines"};
};

// Reference figures: R 4.2, lme4 1.1-31,
//   f <- lmer(Reaction ~ Days + (Days|Subject), sleepstudy)
//   VarCorr(f)$Subject: 612.100158025, 9.604408951, 35.071714451;
//   sigma(f)^2 = 654.940008260.
// A US line without values takes the default start; the values used to be
// sought on the next line, which was handed back blanked, so the run
// stopped at a blank structure line.  From the default start the fit needs
// more than the default iterations.
TEST_F(StructureLines, RandomSlopeWithoutStartingValuesFitsAsLme4) {
  const ProgramRun run = run_job(slope_job("Subject 2\n2 0 US\n18 0 IDEN\n", " !MAXIT 40"), folder_.path());
  const std::string report = read_file(folder_.path() / "job.osr");
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(has(run.out, "LogL Converged")) << run.out;
  const struct {
    const char* label;
    double sigma;
  } rows[] = {{"US_V 1  1", 612.100158025}, {"US_C 2  1", 9.604408951}, {"US_V 2  2", 35.071714451}};
  // The sigmas agree with lme4 to 1e-4 relative (the REML optimum,
  // converged to the printed digits).
  for (const auto& r : rows)
    EXPECT_NEAR(last_component(report, std::string(" Subject                  ") + r.label), r.sigma,
                1e-4 * std::abs(r.sigma) + 2e-3)
        << r.label << "\n"
        << report;
}

TEST_F(StructureLines, EachMistakeNamesTheLineTheWordAndTheForm) {
  const struct Case {
    const char* what;
    std::string job;
    std::string error;  // the screen line naming line, word and problem
    std::string form;   // the start of the line that gives the form
  } cases[] = {
      {"dimension", slope_job("Subject 2\ntwo 0 US 0.9 0.01 0.05\n18 0 IDEN\n"),
       " Error at line 10 of job.os, structure line \"two 0 US 0.9 0.01 0.05\": the dimension \"two\" is not a "
       "number.",
       "        A structure line reads: dimension  sort field  model  initial values  qualifiers; the dimension is"},
      {"sort field", slope_job("Subject 2\n2 Sbj US 0.9 0.01 0.05\n18 0 IDEN\n"),
       " Error at line 10 of job.os, structure line \"2 Sbj US 0.9 0.01 0.05\": the sort field \"Sbj\" is not a "
       "field of the job.",
       "        A structure line reads: dimension  sort field  model  initial values  qualifiers; the sort field is"},
      {"model", slope_job("Subject 2\n2 0 UX 0.9 0.01 0.05\n18 0 IDEN\n"),
       " Error at line 10 of job.os, structure line \"2 0 UX 0.9 0.01 0.05\": the model \"UX\" is not a variance "
       "model.",
       "        A structure line reads: dimension  sort field  model  initial values  qualifiers; the model is a name"},
      {"value", slope_job("Subject 2\n2 0 US 0.9 x1 0.05\n18 0 IDEN\n"),
       " Error at line 10 of job.os, structure line \"2 0 US 0.9 x1 0.05\": the initial value \"x1\" is not a "
       "number.",
       "        A structure line reads: dimension  sort field  model  initial values  qualifiers; the initial values"},
      {"second line", slope_job("Subject 2\n2 0 US 0.9 0.01 0.05\n18 0 IDN\n"),
       " Error at line 11 of job.os, structure line \"18 0 IDN\": the model \"IDN\" is not a variance model.",
       "        A structure line reads:"},
      {"header term", slope_job("Subjct 2\n2 0 US 0.9 0.01 0.05\n18 0 IDEN\n"),
       " Error at line 9 of job.os, G structure header \"Subjct 2\": \"Subjct\" is not a term of the model.",
       "        A G structure header reads: a random term of the model line and the number of structure lines"},
      {"line left out", slope_job("Subject 2\n2 0 US 0.9 0.01 0.05\n"),
       " Error: the job ends at line 10 of job.os with 1 of the 2 structure lines that the G structure header of "
       "Subject announces.",
       "        Add the line (dimension  sort field  model  initial values"},
      {"residual sort field", field_job("10 rw AR1 0.3\n12 col AR1 0.3\n"),
       " Error at line 9 of job.os, structure line \"10 rw AR1 0.3\": the sort field \"rw\" is not a field of the "
       "job.",
       "        A structure line reads:"},
      {"residual line left out", field_job("10 row AR1 0.3\n"),
       " Error: the job ends at line 9 of job.os before residual structure line 2 of section 1 (the header asks "
       "for 2 a section).",
       "        Add the line (dimension  sort field  model  initial values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = run_job(c.job, folder_.path());
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const std::vector<std::string> lines = lines_of(run.out);
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != c.error) ++at;
    ASSERT_LT(at + 1, lines.size()) << run.out;
    EXPECT_EQ(lines[at + 1].rfind(c.form, 0), 0u) << lines[at + 1];
    // The report holds the same lines.
    EXPECT_TRUE(has(read_file(folder_.path() / "job.osr"), c.error)) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::e2e
