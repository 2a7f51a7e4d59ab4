// The titles of the plots of a field trial, read from HP-GL hardcopies
// ("-H1"), whose texts stand in the file as plain labels: each page has
// one title, the job's title and what the plot shows joined by ": " (the
// variogram used to be titled with the residual's structure, the field
// plot ran its title into the date, the residuals' title carried the file
// suffix "_RvE_1"), and the date on a label of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/hpgl_labels.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

TEST(PlotTitlesE2e, EachPageHasOneTitleNamingWhatItShowsAndTheDateApart) {
  unsetenv("DISPLAY");
  TempFolder folder("plot-titles");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "field_ar";
  fs::copy(source / "field_ar.csv", folder.path() / "field_ar.csv");
  fs::copy(source / "field_ar.os", folder.path() / "field_ar.os");
  const ProgramRun run = run_ostrel({"-H1", "field_ar.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string job = "Field trial of 10 x 12 plots: ar1(row).ar1(col) residual";
  struct Page {
    const char* file;
    std::string title;
    bool dated;
  };
  const Page pages[] = {
      {"field_ar_V__1.pgl", job + ": Variogram of residuals, section 1", true},
      {"field_ar_S__1.pgl", job + ": Field plot of residuals, section 1", true},
      {"field_ar_RvE_1.pgl", job + ": Residuals vs fitted values", false},
  };
  for (const Page& p : pages) {
    const std::vector<std::string> texts = hpgl_labels(read_file(folder.path() / p.file));
    // The run's date and time, as "17 Dec 2026 05:29:10".
    const std::regex date("[0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    int titles = 0, dated = 0, alone = 0;
    for (const std::string& t : texts) {
      titles += t.find(job) != std::string::npos;
      dated += std::regex_search(t, date);
      alone += std::regex_match(t, date);
    }
    ASSERT_FALSE(texts.empty()) << p.file;
    EXPECT_EQ(titles, 1) << p.file;
    EXPECT_NE(std::find(texts.begin(), texts.end(), p.title), texts.end()) << p.file << " " << texts.front();
    EXPECT_EQ(dated, p.dated ? 1 : 0) << p.file;
    EXPECT_EQ(alone, dated) << p.file;
  }
}

}  // namespace
}  // namespace ostrel::e2e
