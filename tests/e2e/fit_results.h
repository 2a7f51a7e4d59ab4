// The figures of a fit as the run's files show them: S2 of the last
// iteration line of the report and the REML log-likelihood of the last
// iteration in the XML report.
#pragma once
#include <cstdlib>
#include <string>

namespace ostrel::e2e {

// S2 of the last iteration line (0 when there is none).
inline double last_s2(const std::string& report) {
  const auto at = report.rfind(" S2=");
  return at == std::string::npos ? 0.0 : std::strtod(report.c_str() + at + 4, nullptr);
}

// The REML log-likelihood of the last iteration in the XML report (0 when
// there is none).
inline double last_logl(const std::string& xml) {
  const auto at = xml.rfind("<REML_LogL>");
  return at == std::string::npos ? 0.0 : std::strtod(xml.c_str() + at + 11, nullptr);
}

}  // namespace ostrel::e2e
