// The rows of one prediction table of a ".pvs" file, for the end-to-end
// tests that compare predictions with reference figures.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ostrel::e2e {

// A row of a table: the level labels, the predicted value and its
// standard error.
struct PvsRow {
  std::string labels;
  double value = 0.0, se = 0.0;
};

// The estimable rows of table k (the rows ending in the "E" code); empty
// when the file has no table k.
inline std::vector<PvsRow> pvs_table(const std::string& pvs, int k) {
  std::vector<PvsRow> rows;
  const std::string mark = "----    " + std::to_string(k) + "  ----";
  const std::size_t at = pvs.find(mark);
  if (at == std::string::npos) return rows;
  std::istringstream in(pvs.substr(at));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.find("---- ----") != std::string::npos || line.find("SED:") != std::string::npos) break;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() < 4 || w.back() != "E") continue;
    PvsRow r;
    for (std::size_t i = 0; i + 3 < w.size(); ++i) r.labels += (i > 0 ? " " : "") + w[i];
    r.value = std::stod(w[w.size() - 3]);
    r.se = std::stod(w[w.size() - 2]);
    rows.push_back(r);
  }
  return rows;
}

// The expected rows of one table of a ".pvs" file.
struct PvsCase {
  int statement;
  const char* what;
  std::vector<PvsRow> rows;
};

// Compares each table's labels exactly and its values and standard errors
// to `tolerance`, 1e-6 unless told (the tables print 8 decimals).
inline void expect_pvs_tables(const std::string& pvs, const std::vector<PvsCase>& cases, double tolerance = 1e-6) {
  for (const PvsCase& c : cases) {
    const std::vector<PvsRow> got = pvs_table(pvs, c.statement);
    ASSERT_EQ(got.size(), c.rows.size()) << c.what << "\n" << pvs;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].labels, c.rows[i].labels) << c.what;
      EXPECT_NEAR(got[i].value, c.rows[i].value, tolerance) << c.what << " " << c.rows[i].labels;
      EXPECT_NEAR(got[i].se, c.rows[i].se, tolerance) << c.what << " " << c.rows[i].labels;
    }
  }
}

}  // namespace ostrel::e2e
