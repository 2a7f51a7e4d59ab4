// The comma-separated solution file ("!SLN 2"): effect and standard error
// by "term.level".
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

}  // namespace ostrel::e2e
