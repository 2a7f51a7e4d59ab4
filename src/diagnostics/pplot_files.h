// Names of the hardcopy pages of the plot of predicted values: the page
// name ("osPV" with the statement and page numbers, or "osPVPV" with the
// statement number for a drawing that starts at its last page) and the
// suffix of it that names the page's hardcopy file.
#pragma once
#include <cstdint>
#include <string>

namespace ostrel {

// "osPV" + statement (2 characters) + page (2 characters) + ".ps", a
// blank in character 5 or 7 made "_": osPV_1_2.ps, osPV12_3.ps.
std::string page_plot_title(int32_t statement, int32_t page);
// "osPVPV" + statement (2 characters) + ".ps", a blank character 7 made
// "_": osPVPV_1.ps.
std::string single_plot_title(int32_t statement);
// Characters 5 to 8 of the page name and two blanks: "_1_2  ", "PV_1  ".
std::string plot_suffix(const std::string& plot_title);

// The page title: "Predicted values plot: No" and the statement number in
// 3 characters, then (unless the drawing starts at its last page) ",
// page", the page and " (of", the pages, " pages)".
std::string page_heading(int32_t statement, int32_t page, int32_t pages, bool single);
// The window caption: the heading, blanks, and the hint for the menu key.
std::string page_caption(const std::string& heading);

}  // namespace ostrel
