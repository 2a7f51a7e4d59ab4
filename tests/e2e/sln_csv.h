// The comma-separated solution file ("!SLN 2"): effect and standard error
// by "term.level", or its lines in order as they stand.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::e2e {

inline std::map<std::string, std::pair<double, double>> sln_csv_effects(const std::string& csv) {
  std::map<std::string, std::pair<double, double>> out;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    if (f.size() < 4) continue;
    const std::size_t first = f[0].find_first_not_of(' ');
    out[f[0].substr(first == std::string::npos ? 0 : first) + "." + f[1]] = {std::stod(f[2]), std::stod(f[3])};
  }
  return out;
}

// One line of the file, its fields as written (the term without the
// leading blank).
struct SlnCsvLine {
  std::string term, level, effect, se;
};

// The lines after the heading, in file order.
inline std::vector<SlnCsvLine> sln_csv_lines(const std::string& csv) {
  std::vector<SlnCsvLine> lines;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    SlnCsvLine l;
    std::getline(fields, l.term, ',');
    std::getline(fields, l.level, ',');
    std::getline(fields, l.effect, ',');
    std::getline(fields, l.se, ',');
    const std::size_t first = l.term.find_first_not_of(' ');
    l.term.erase(0, first == std::string::npos ? 0 : first);
    lines.push_back(l);
  }
  return lines;
}

}  // namespace ostrel::e2e
