// The Kenward-Roger tables of the details file (".aov") as the end-to-end
// tests read them, and the check of an algebraic-route run against its
// reference figures.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {

struct TermWant {
  std::string name;
  double f, lambda, dendf;
};

struct TableRow {
  std::string name;
  double f = 0.0, lambda_f = 0.0, lambda = 0.0, dendf = 0.0;
};

// The rows of the incremental (or conditional) table of the details file.
inline std::vector<TableRow> incremental_table(const std::string& aov, const std::string& word = "Incremental") {
  std::vector<TableRow> rows;
  const auto at = aov.find(word + " Wald F statistics - calculation of Denominator degrees of freedom");
  if (at == std::string::npos) return rows;
  const std::vector<std::string> lines = lines_of(aov.substr(at));
  for (std::size_t k = 2; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    TableRow r;
    int size = 0, numdf = 0;
    if (!(in >> r.name >> size >> numdf >> r.f >> r.lambda_f >> r.lambda >> r.dendf)) break;
    rows.push_back(r);
  }
  return rows;
}

struct ExampleRun {
  int exit_status = -1;
  std::string report, aov;
};

inline const TableRow* find_row(const std::vector<TableRow>& rows, const std::string& name) {
  for (const TableRow& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

// A run of the algebraic route: its incremental table has the terms
// `want`, each DenDF to 1e-4 relative, lambda to 1e-4 and, `with_f`, the
// F value to 1e-4 relative (the table prints four decimals).
inline void expect_algebraic_table(const ExampleRun& r, const std::vector<TermWant>& want, bool with_f) {
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_NE(r.report.find("using algebraic derivatives"), std::string::npos) << r.report;
  const std::vector<TableRow> rows = incremental_table(r.aov);
  ASSERT_EQ(rows.size(), want.size()) << r.aov;
  for (const TermWant& w : want) {
    const TableRow* row = find_row(rows, w.name);
    ASSERT_NE(row, nullptr) << w.name << "\n" << r.aov;
    EXPECT_NEAR(row->dendf, w.dendf, 1e-4 * w.dendf) << w.name;
    EXPECT_NEAR(row->lambda, w.lambda, 1e-4) << w.name;
    if (with_f) {
      EXPECT_NEAR(row->f, w.f, 1e-4 * w.f + 5e-5) << w.name;
    }
  }
}

}  // namespace ostrel::e2e
