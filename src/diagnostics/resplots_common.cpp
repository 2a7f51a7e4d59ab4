#include "diagnostics/resplots_common.h"

#include "diagnostics/resplots.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"

namespace ostrel {

std::string plot_title_head() {
  const std::string_view title = alpha.jobtitle.view();
  const std::size_t p = title.find("   ");
  return std::string(p == std::string_view::npos ? title : title.substr(0, p + 3));
}

namespace plotparts {

bool selected(int32_t bit) { return (dataline.plot_device & bit) != 0; }
bool field_plot_selected() { return dataline.plot_device > 7; }
bool kit_started() { return facode.hardcopy_counter >= 0; }

std::string runstamp20() { return chars(alpha.runstamp.view(), 1, 20); }

std::string chars(std::string_view text, std::size_t first, std::size_t last) {
  std::string s(text);
  if (s.size() < last) s.resize(last, ' ');
  return s.substr(first - 1, last - first + 1);
}

std::string trim(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string range_text(double low, double high, double m) {
  if (m < 1.0) return fio::format("(2F10.6)", low, high);
  if (m < 1000.0) return fio::format("(2F10.2)", low, high);
  return fio::format("(2I10)", nint(low), nint(high));
}

}  // namespace plotparts
}  // namespace ostrel
