// The rows of one prediction table of a ".pvs" file, for the end-to-end
// tests that compare predictions with reference figures.
#pragma once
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

}  // namespace ostrel::e2e
