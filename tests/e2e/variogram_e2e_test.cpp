// Sample variograms of the residuals after a fit: the abbreviated grid
// variogram of an ar1(row).ar1(col) field with "!SPA" (and "!TWO"), and
// the scattered-point variogram of a distance model, of the residuals or
// of a random term's predicted effects.  The
// figures of the tables themselves are checked in the diagnostics unit
// tests; here the run must hand over the whole field or every point:
// 180 plots make 180 x 179 / 2 = 16110 pairs, and a 10 x 12 field shows
// eight row classes (lags 0..7) and nine column classes (0..8 one-sided,
// -8..8 two-sided).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"
#include "e2e/two_fields.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

std::string run_with(const std::string& folder_name, const std::string& job, const std::string& from,
                     const std::string& to, TempFolder& folder) {
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / folder_name;
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder.path() / e.path().filename());
  std::string text = read_file(folder.path() / (job + ".os"));
  const auto at = text.find(from);
  if (at == std::string::npos) return "";
  text.replace(at, from.size(), to);
  write_file(folder.path() / "vg.os", text);
  const int status = run_ostrel({"vg.os"}, folder.path()).exit_status;
  EXPECT_EQ(status, status_after_fit(read_file(folder.path() / "vg.osr")));
  return read_file(folder.path() / "vg.res");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(ResidualVariogramE2E, GridFieldWithSpa) {
  for (const bool two : {false, true}) {
    TempFolder folder(two ? "vg-two" : "vg-one");
    const std::string res =
        run_with("field_ar", "field_ar", "!EXTRA 4", two ? "!EXTRA 4 !SPA !TWO" : "!EXTRA 4 !SPA", folder);
    const std::vector<std::string> lines = lines_of(res);
    std::size_t head = 0;
    while (head < lines.size() && lines[head].rfind(" Abbreviated Variogram of ", 0) != 0) ++head;
    ASSERT_LT(head + 10, lines.size()) << res;
    // Row lag 0 first, its zero displacement without pairs ("*"); one
    // map character per column class, then the percentages.
    for (int r = 0; r < 8; ++r) {
      const std::string& l = lines[head + 2 + static_cast<std::size_t>(r)];
      EXPECT_EQ(l.substr(0, 8), " Lag  " + std::to_string(r) + " ") << l;
      EXPECT_EQ(l[8 + (two ? 17 : 9)], ' ') << l;
    }
    EXPECT_EQ(lines[head + 2][two ? 8 + 8 : 8], '*');
    EXPECT_EQ(lines[head + 10].substr(0, 8), " Legend:");
  }
  // Without "!SPA" no variogram is written.
  TempFolder folder("vg-none");
  EXPECT_EQ(run_with("field_ar", "field_ar", "!EXTRA 4", "!EXTRA 4", folder).find("Abbreviated"), std::string::npos);
}

// The pairs of the scattered-point table: the count lines of its
// direction classes, after the heading line `heading`.
int64_t table_pairs(const std::string& res, const std::string& heading, int directions, int first_angle) {
  const std::vector<std::string> lines = lines_of(res);
  std::size_t head = 0;
  while (head < lines.size() && lines[head].rfind(heading, 0) != 0) ++head;
  if (head + 2 * static_cast<std::size_t>(directions) >= lines.size()) return -1;
  int64_t pairs = 0;
  const int step = 180 / directions;
  for (int k = 0; k < directions; ++k) {
    const std::string angle = std::to_string(first_angle - step * k);
    EXPECT_EQ(lines[head + 1 + 2 * static_cast<std::size_t>(k)].substr(0, 4),
              std::string(4 - angle.size(), ' ') + angle);
    std::istringstream counts(lines[head + 2 + 2 * static_cast<std::size_t>(k)]);
    for (int64_t c = 0; counts >> c;) pairs += c;
  }
  return pairs;
}

// Two fields, one residual section each: every section gets its own
// spatial diagnostics (with "!SPA" its abbreviated variogram), and the
// lines of large residuals scale each residual by its own section's
// standard deviation.  The second field is the first with its yields
// times 0.8 plus a fixed pattern, so the two section variances differ
// (about 4.76 and 4.26); the figure is the fitted-value file's residual
// over the root of the section's variance parameter in the restart file.
TEST(ResidualVariogramE2E, EveryFieldSectionGetsItsOwnDiagnostics) {
  TempFolder folder("vg-sections");
  write_file(folder.path() / "f2.csv", two_fields_csv());
  write_file(folder.path() / "f2.os", two_fields_job("!MAXIT 40 !SPA"));
  ASSERT_EQ(run_ostrel({"f2.os"}, folder.path()).exit_status, 0);
  const std::string res = read_file(folder.path() / "f2.res");
  std::size_t variograms = 0;
  for (std::size_t at = res.find(" Abbreviated Variogram of "); at != std::string::npos;
       at = res.find(" Abbreviated Variogram of ", at + 1))
    ++variograms;
  EXPECT_EQ(variograms, 2u) << res;
  const std::vector<double> gamma = rsv_values(read_file(folder.path() / "f2.rsv"));
  const std::vector<std::string> yht = lines_of(read_file(folder.path() / "f2.yht"));
  for (const int section : {1, 2}) {
    const std::string head = "Residual [section  " + std::to_string(section) + ", column ";
    const auto at = res.find(head);
    ASSERT_NE(at, std::string::npos) << res;
    // "column c (of 12), row r (of 10)] is x SD": record (section - 1) 120 +
    // (r - 1) 12 + c of the file, which lists the plots row by row.
    int column = 0, row = 0;
    double sd = 0.0;
    ASSERT_EQ(std::sscanf(res.c_str() + at + head.size(), "%d (of 12), row %d (of 10)] is %lf SD", &column, &row, &sd),
              3);
    const std::size_t record = static_cast<std::size_t>((section - 1) * 120 + (row - 1) * 12 + column);
    ASSERT_LT(record, yht.size());
    std::istringstream in(yht[record]);
    double number = 0.0, fitted = 0.0, residual = 0.0;
    in >> number >> fitted >> residual;
    ASSERT_EQ(number, static_cast<double>(record));
    const std::size_t parameter = section == 1 ? 4 : 7;  // the sections' variances
    ASSERT_GT(gamma.size(), parameter);
    EXPECT_NEAR(sd, residual / std::sqrt(gamma[parameter]), 0.006) << section << res;  // printed to 2 decimals
  }
}

TEST(ResidualVariogramE2E, DistanceModelsPairEveryPoint) {
  {
    // Residuals of the distance model, six direction classes.
    TempFolder folder("vg-points");
    const std::string res = run_with("field_spatial", "field_spatial_ieuc", "!EXTRA 10", "!EXTRA 10 !VGS 6", folder);
    EXPECT_EQ(table_pairs(res, " Spatial variogram for section   1", 6, 150), 16110) << res;
    EXPECT_NE(res.find("\n Angles:  150  120   90   60   30   0"), std::string::npos);
  }
  {
    // Predicted effects of a random term with the distance structure.
    TempFolder folder("vg-effects");
    const std::string res = run_with("field_spatial", "field_spatial_ieuc_units", "!r units\nresidual ieuc(fac(x,y))",
                                     "!r ieuc(fac(x,y))", folder);
    EXPECT_EQ(table_pairs(res, " Spatial variogram for ieuc(fac(x,y))", 4, 135), 16110) << res;
  }
}

}  // namespace
}  // namespace ostrel::e2e
