// Figures of a finished fit as the program prints them: S2 of the last
// iteration line of the report and the REML log-likelihood of the last
// iteration in the XML report.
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

// The REML log-likelihood of the last iteration in the XML report.
inline double last_logl(const std::string& xml) {
  const auto at = xml.rfind("<REML_LogL>");
  return at == std::string::npos ? 0.0 : std::strtod(xml.c_str() + at + 11, nullptr);
}

// The block of parameter values of the restart file: the lines of numbers
// after its comment lines, 1..NGAM.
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
  // The block runs on over further lines while they hold numbers only.
  const auto numbers = [](const std::string& l) { return l.find_first_not_of(" 0123456789.+-E") == std::string::npos; };
  do {
    std::istringstream values(line);
    for (double x; values >> x;) v.push_back(x);
  } while (std::getline(in, line) && numbers(line) && line.find_first_not_of(' ') != std::string::npos);
  return v;
}

}  // namespace ostrel::e2e
