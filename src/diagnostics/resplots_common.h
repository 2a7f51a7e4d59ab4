// Helpers shared by the diagnostic plots and the data trellis plot: the
// plot gate, texts of the title lines and the range texts.  Used by the
// plot files of this area only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/plotio.h"

namespace ostrel::plotparts {

// Bits of the plot-selection word.
inline constexpr int32_t kVariogramBit = 1;
inline constexpr int32_t kHistogramBit = 2;
inline constexpr int32_t kRowColumnBit = 4;

// True when the plot-selection word has the bit set.
bool selected(const PlotContext& plots, int32_t bit);
// True when the field plot is asked for (the word exceeds 7).
bool field_plot_selected(const PlotContext& plots);
// True when the kit has been started in this run.
bool kit_started(const PlotContext& plots);

// The one title line of a plot: the job title (up to its first run of
// three blanks, trimmed) and the plot's own title joined by ": ", so that
// the two never run together.
std::string plot_title(const PlotContext& plots, std::string_view own);
// Writes a title centred at (x, y) in graphics units, in a size that keeps
// a long title within the page.
void title_out(double x, double y, std::string_view title);
// Writes the run's date and time centred at (x, y), smaller than a title.
void date_out(const PlotContext& plots, double x, double y);
// The plot label of a section or a term in words: "Sn__1" is "section 1",
// "  MT-3" or "  M 12" is "term 3" or "term 12"; any other label trimmed.
std::string site_words(std::string_view label);

// Sets the kit's units so that the box (x1, y1)-(x2, y2) fills the page
// less margins given as fractions of the page (left, bottom, right, top):
// room for the texts that stand outside the drawing.
struct PageMargins {
  double left = 0, bottom = 0, right = 0, top = 0;
};
void units_inside(double x1, double y1, double x2, double y2, const PageMargins& m);

// The first 20 characters of the run's date and time.
std::string runstamp20(const PlotContext& plots);
// Characters first .. last (1-based) of a text, blank-extended.
std::string chars(std::string_view text, std::size_t first, std::size_t last);
std::string trim(std::string_view text);
// The range text of a field: low and high with (2F10.6) when the larger
// magnitude m is below 1, (2F10.2) below 1000, else (2I10) rounded.
std::string range_text(double low, double high, double m);

}  // namespace ostrel::plotparts
