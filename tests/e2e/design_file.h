// Reading the design-matrix file "<job>.des" that a "!DES" run writes, and
// comparing it with independently computed rows.  Each line of the file is
// one analysis record: the coefficients of equations 2..N (the response,
// equation 1, is not written).  A coefficient is printed with seven
// decimals when its magnitude lies between 0.001 and 10 and with five
// significant digits otherwise.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {

using DesignRows = std::vector<std::vector<double>>;

// Eight hand-made records (y, x, g, k) that several job tests read: x
// integral over 0..20, g integral over 1..12, k in {10, 20, 30}.
inline constexpr char kEightRecords[] =
    "3.1 5 7 20\n"
    "2.4 0 3 10\n"
    "5.0 12 12 30\n"
    "4.2 3 3 20\n"
    "1.7 20 5 30\n"
    "2.9 5 7 10\n"
    "3.8 8 12 10\n"
    "4.6 15 1 20\n";

// The numbers of every line of a design file.
inline DesignRows design_rows(const std::string& text) {
  DesignRows rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<double> row;
    std::istringstream in(line);
    for (std::string item; in >> item;) {
      char* end = nullptr;
      row.push_back(std::strtod(item.c_str(), &end));
      EXPECT_EQ(*end, '\0') << "not a number: \"" << item << "\" in \"" << line << "\"";
    }
    rows.push_back(row);
  }
  return rows;
}

// How far a written coefficient may lie from the exact value: half a unit
// of its last printed digit, plus 1e-7 relative for single-precision
// factors in the coefficient (normalising roots, 2 pi, ...).
inline double design_tolerance(double exact) {
  const double a = std::fabs(exact);
  const double printed = (a > 0.001 && a < 10.0) ? 5e-8 : 5e-5 * a;
  return printed + 1e-7 * a + 1e-12;
}

// What a "!DES" run left behind.
struct DesignRun {
  ProgramRun run;
  std::string report;
  bool has_design = false;
  std::string design;
};

// Runs "job.os" in the folder and collects the report and the design file.
inline DesignRun run_design_job(const std::filesystem::path& folder) {
  DesignRun out;
  out.run = run_ostrel({"job.os"}, folder);
  out.report = read_file(folder / "job.osr");
  out.has_design = std::filesystem::exists(folder / "job.des");
  if (out.has_design) out.design = read_file(folder / "job.des");
  return out;
}

inline bool design_column_matches(const DesignRows& got, std::size_t c, const DesignRows& want, double sign) {
  for (std::size_t r = 0; r < want.size(); ++r)
    if (std::fabs(got[r][c] - sign * want[r][c]) > design_tolerance(want[r][c])) return false;
  return true;
}

// The run ended normally with the design file, whose rows equal the wanted
// ones within the printing tolerance (each column also up to its sign when
// up_to_sign is set: the sign of an orthonormal polynomial is a convention).
inline void expect_design(const DesignRun& out, const DesignRows& want, bool up_to_sign = false) {
  EXPECT_EQ(out.run.exit_status, 0) << out.run.out << out.report;
  EXPECT_NE(out.report.find("\n Notice: Design matrix written to job.des\n"), std::string::npos) << out.report;
  ASSERT_TRUE(out.has_design) << out.report;
  const DesignRows got = design_rows(out.design);
  ASSERT_EQ(got.size(), want.size()) << out.design;
  for (std::size_t r = 0; r < got.size(); ++r) ASSERT_EQ(got[r].size(), want[r].size()) << "line " << r + 1;
  for (std::size_t c = 0; c < want[0].size(); ++c) {
    const bool ok =
        design_column_matches(got, c, want, 1.0) || (up_to_sign && design_column_matches(got, c, want, -1.0));
    EXPECT_TRUE(ok) << "column " << c + 1 << " of\n" << out.design;
  }
}

}  // namespace ostrel::e2e
