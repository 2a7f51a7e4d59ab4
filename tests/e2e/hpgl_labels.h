// The texts of an HP-GL page ("-H1"), where each stands as a plain label.
#pragma once
#include <string>
#include <vector>

namespace ostrel::e2e {

// The labels of an HP-GL file: "LB" up to the label terminator (ETX).
inline std::vector<std::string> hpgl_labels(const std::string& hpgl) {
  std::vector<std::string> out;
  for (std::size_t at = hpgl.find("LB"); at != std::string::npos; at = hpgl.find("LB", at + 2)) {
    const std::size_t end = hpgl.find('\x03', at);
    if (end == std::string::npos) break;
    out.push_back(hpgl.substr(at + 2, end - at - 2));
  }
  return out;
}

}  // namespace ostrel::e2e
