/*
 * Builds the texts the diagnostic plots share and places titles, dates and page units through the
 * graphics kit. The gate functions and title builders only read the plot context, whereas
 * title_out, date_out and units_inside change the kit's state. The two writers put the character
 * size back to 1.0, but the units stay in force for whatever is drawn next.
 */
#include "diagnostics/resplots_common.h"

#include <algorithm>
#include <cctype>

#include "diagnostics/resplots.h"
#include "platform/kit.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"

namespace ostrel {

// The blanks are kept: "Trial A   north" gives "Trial A   ".
std::string plot_title_head(std::string_view title) {
  const std::size_t p = title.find("   ");
  return std::string(p == std::string_view::npos ? title : title.substr(0, p + 3));
}

namespace plotparts {

bool selected(const PlotContext& plots, int32_t bit) { return (plots.plot_device & bit) != 0; }
bool field_plot_selected(const PlotContext& plots) { return plots.plot_device > 7; }
bool kit_started(const PlotContext& plots) { return plots.facode.hardcopy_counter >= 0; }

// An empty job title drops the ": " as well, leaving only the plot's own title.
std::string plot_title(const PlotContext& plots, std::string_view own) {
  const std::string head = trim(plot_title_head(plots.alpha.jobtitle.view()));
  const std::string tail = trim(own);
  return head.empty() ? tail : head + ": " + tail;
}

// A 100-character title gets size 0.8; the minimum length of 1 avoids dividing by zero.
void title_out(double x, double y, std::string_view title) {
  // About 80 characters fit across the page at the kit's full size.
  const double size = std::min(1.0, 80.0 / static_cast<double>(std::max<std::size_t>(title.size(), 1)));
  platform::igrcharsize(size, size);
  platform::igrcharout(x, y, title);
  platform::igrcharsize(1.0, 1.0);
}

// With x from 0 to 8 and side margins of 0.1, the page is 8 / 0.8 = 10 wide and runs from -1 to 9.
// The floor of 0.1 keeps the divisor positive when margins use up the page.
void units_inside(double x1, double y1, double x2, double y2, const PageMargins& m) {
  const double wx = (x2 - x1) / std::max(1.0 - m.left - m.right, 0.1);
  const double wy = (y2 - y1) / std::max(1.0 - m.bottom - m.top, 0.1);
  const double left = x1 - m.left * wx, bottom = y1 - m.bottom * wy;
  platform::igrunits(left, bottom, left + wx, bottom + wy);
}

void date_out(const PlotContext& plots, double x, double y) {
  platform::igrcharsize(0.75, 0.75);
  platform::igrcharout(x, y, trim(runstamp20(plots)));
  platform::igrcharsize(1.0, 1.0);
}

std::string site_words(std::string_view label) {
  const std::string t = trim(label);
  const std::size_t first = t.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const std::string core = t.substr(first);
  const std::size_t digit = core.find_first_of("0123456789");
  // The test for npos must come first, because the iterator arithmetic needs a digit that exists.
  const bool digits_to_end = digit != std::string::npos &&
                             std::all_of(core.begin() + static_cast<std::ptrdiff_t>(digit), core.end(),
                                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  if (digits_to_end && core.rfind("Sn", 0) == 0) return "section " + core.substr(digit);
  // The characters before the digit must all be M, T, dash or blank, so "Max3" stays as it is.
  if (digits_to_end && core[0] == 'M' && core.find_first_not_of("MT- ") == digit) return "term " + core.substr(digit);
  return core;
}

std::string runstamp20(const PlotContext& plots) { return chars(plots.alpha.runstamp.view(), 1, 20); }

std::string chars(std::string_view text, std::size_t first, std::size_t last) {
  std::string s(text);
  // Extending first keeps substr within bounds and the result at full length; first must be at
  // least 1.
  if (s.size() < last) s.resize(last, ' ');
  return s.substr(first - 1, last - first + 1);
}

std::string trim(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// m only selects the format and is supplied by the caller, not derived from low and high.
std::string range_text(double low, double high, double m) {
  if (m < 1.0) return fio::format("(2F10.6)", low, high);
  if (m < 1000.0) return fio::format("(2F10.2)", low, high);
  return fio::format("(2I10)", nint(low), nint(high));
}

}  // namespace plotparts
}  // namespace ostrel
