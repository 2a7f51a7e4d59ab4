// The plain line reader: nothing in a line read back is a directive.
#include "params/plain_lines.h"

#include <algorithm>

#include "shared/fio/channels.h"

namespace ostrel {

bool plain_line(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::replace(line.begin(), line.end(), '\t', ' ');
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) {
      line.resize(i);
      break;
    }
  }
  return line.find_first_not_of(' ') != std::string::npos;
}

bool read_plain_line(int channel, std::string& line) {
  while (fio::read_line(channel, line) == fio::kIoOk) {
    if (plain_line(line)) return true;
  }
  return false;
}

}  // namespace ostrel
