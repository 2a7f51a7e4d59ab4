#include "diagnostics/pplot_files.h"

#include "shared/fio/format.h"

namespace ostrel {

namespace {

// A number in two characters; wider numbers keep all their digits so
// that no two pages share a name.
std::string two(int32_t n) { return n >= 0 && n <= 99 ? fio::format("(I2)", n) : std::to_string(n); }

}  // namespace

std::string page_plot_title(int32_t statement, int32_t page) {
  std::string t = "osPV" + two(statement) + two(page) + ".ps";
  if (t[4] == ' ') t[4] = '_';
  if (t[6] == ' ') t[6] = '_';
  return t;
}

std::string single_plot_title(int32_t statement) {
  std::string t = "osPVPV" + two(statement) + ".ps";
  if (t[6] == ' ') t[6] = '_';
  return t;
}

std::string plot_suffix(const std::string& plot_title) {
  const std::size_t dot = plot_title.rfind(".ps");
  return plot_title.substr(4, (dot == std::string::npos ? plot_title.size() : dot) - 4) + "  ";
}

std::string page_heading(int32_t statement, int32_t page, int32_t pages, bool single) {
  std::string t = "Predicted values plot: No" + fio::format("(I3)", statement);
  if (!single) t += ", page" + fio::format("(I3)", page) + " (of" + fio::format("(I3)", pages) + " pages)";
  return t;
}

std::string page_caption(const std::string& heading) {
  // The heading sits in an 80-character field: the caption keeps it and
  // ten characters past the first run of four blanks.
  return heading + std::string(11, ' ') + "Press <Esc> to modify  ";
}

}  // namespace ostrel
