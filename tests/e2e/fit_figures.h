// Figures of a finished fit as the program prints them: S2 and the
// log-likelihood of the last iteration line of the report, the REML
// log-likelihood of the last iteration in the XML report, the components
// of the report's table and the values of the restart file.
#pragma once
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::e2e {

// S2 of the last iteration line.
inline double last_s2(const std::string& report) {
  const auto at = report.rfind(" S2=");
  return at == std::string::npos ? 0.0 : std::strtod(report.c_str() + at + 4, nullptr);
}

// The log-likelihood of the last iteration line of the report.
inline double last_report_logl(const std::string& report) {
  const auto at = report.rfind(" LogL=");
  return at == std::string::npos ? 0.0 : std::strtod(report.c_str() + at + 6, nullptr);
}

// The REML log-likelihood of the last iteration in the XML report.
inline double last_logl(const std::string& xml) {
  const auto at = xml.rfind("<REML_LogL>");
  return at == std::string::npos ? 0.0 : std::strtod(xml.c_str() + at + 11, nullptr);
}

// The component (Sigma) of the last row of the variance-component table
// that starts with `row` (the term's name padded as printed, its code and
// numbers, as " Subject                  US_V 1  1"); 0 when there is none.
inline double last_component(const std::string& report, const std::string& row) {
  const auto at = report.rfind(row);
  if (at == std::string::npos) return 0.0;
  std::istringstream words(report.substr(at + row.size(), 40));
  double gamma = 0.0, sigma = 0.0;
  words >> gamma >> sigma;
  return sigma;
}

// The block of parameter values of the restart file, 1..NGAM: the lines
// after its comment lines that hold numbers only (eight values a line).
inline std::vector<double> rsv_values(const std::string& rsv) {
  std::istringstream in(rsv);
  std::string line;
  bool comments = false;
  while (std::getline(in, line)) {
    const bool comment = line.rfind('#', 0) == 0;
    if (comments && !comment) break;
    comments = comments || comment;
  }
  std::vector<double> v{0.0};
  do {
    std::istringstream values(line);
    std::vector<double> row;
    for (double x; values >> x;) row.push_back(x);
    if (row.empty() || !values.eof()) break;  // a line that is not all numbers ends the block
    v.insert(v.end(), row.begin(), row.end());
  } while (std::getline(in, line));
  return v;
}

}  // namespace ostrel::e2e
