// Runs an example job (examples/<folder>/<job>.os) in a temporary copy of
// its folder and collects the report, the restart file and the XML report.
#pragma once
#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {

struct Fit {
  std::string report, rsv, xml;
  int exit_status = -1;
};

inline Fit run_example(const std::string& folder_name, const std::string& job) {
  namespace fs = std::filesystem;
  TempFolder folder("fit-" + job);
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / folder_name;
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder.path() / e.path().filename());
  Fit f;
  f.exit_status = run_ostrel({"-X", job + ".os"}, folder.path()).exit_status;
  f.report = read_file(folder.path() / (job + ".osr"));
  f.rsv = read_file(folder.path() / (job + ".rsv"));
  f.xml = read_file(folder.path() / (job + ".xml"));
  return f;
}

}  // namespace ostrel::e2e
