// Graphics start-up and the services every plot shares: `plotio` starts
// the kit once per program run and settles the hardcopy device, `newplot`
// opens a plot's child window and its hardcopy file, `grpause` ends the
// hardcopy and waits for the user's answer, `plot_cycle` draws a plot,
// pauses and draws it again while the answer asks for it.  What they read
// and write of the run's state is the `PlotContext` they are given.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shared/state/alpha.h"
#include "shared/state/facode.h"

namespace ostrel {

// The run's state that the plots read and write, held by the driver.
//   facode: hardcopy_counter (negative until the kit is started, then the
//     number of the next hardcopy file; 0 while no files are written),
//     graphics_device, h_letter_position (the hardcopy-only flag: set when
//     no display can be opened or the user asks for hardcopy only) and
//     platform_code (written by the start-up);
//   alpha: devicecodes, outname, jobtitle and runstamp (read), filework
//     (written by the start-up when blank);
//   plot_device: the plot-selection word of the data line;
//   screen: the screen channel.
struct PlotContext {
  facode_t& facode;
  alpha_t& alpha;
  const int32_t& plot_device;
  const int32_t& screen;
};

// Pause answer that asks for the plot to be drawn again.
inline constexpr int32_t kDrawAgain = 259;

// Device codes beyond the 22 of `devicecodes` (alpha.devicecodes): Cairo's PDF and SVG.
inline constexpr int32_t kDevicePdf = 23;
inline constexpr int32_t kDeviceSvg = 24;

// The extension of hardcopy files of a device code: the devicecodes entry
// (three characters, "ps " keeps its blank), "pdf" or "svg" for the new
// codes, three blanks for any other code.
std::string device_extension(std::string_view devicecodes, int32_t device);

// The device code as start-up settles it: unset (-1) becomes 22 (EPS); 10
// and 11 (the metafile formats) become 1; a code without an extension
// becomes 2 (PostScript).
int32_t settle_device(std::string_view devicecodes, int32_t device);

// The kit driver and option of a settled device code: 22 is the
// PostScript driver with its encapsulated option, 21 the bitmap driver
// with its PNG option, every other code the driver of that number.
struct DriverChoice {
  int driver = 2;
  int option = 0;  // 0: none
  int value = 0;
};
DriverChoice driver_for_device(int32_t device);

// The hardcopy file name of a plot: the output base name (whole, blanks
// included) and the trimmed suffix when the suffix is not blank, else
// "osrplt" and the counter (two digits at least); then "." and the
// device's extension without trailing blanks; the first "(" becomes "X".
std::string hardcopy_file_name(std::string_view devicecodes, std::string_view base, std::string_view suffix,
                               int32_t counter, int32_t device);

// Starts the kit (once per run: only while the hardcopy counter is
// negative).  When no display can be opened the plots are written as
// hardcopy files only (hidden windows, nothing waits); any other kit
// error clears `graphics`.
void plotio(PlotContext& plots, bool& graphics);

// After a job: when the plots went to files and no window showed them, one
// screen line names the files written since the last call; when a window
// found no display, it also names the options that write PNG, PDF or SVG.
void report_plot_files(int screen);

// Opens the child window of a plot and, while hardcopies are on, its
// hardcopy file; returns the window handle in `child`.
void newplot(PlotContext& plots, std::string_view title, std::string_view suffix, int32_t& child);

// Ends the hardcopy when asked, waits for the user (never in batch: hidden
// mode or no terminal on standard input) and closes the window unless the
// answer is kDrawAgain or the awaited key (passed negated in `key`).
void grpause(PlotContext& plots, int32_t& key, int32_t child, bool& hardcopy);

// The message loop of the pause on its own, for a window that waits.
void pause_for_answer(PlotContext& plots, int32_t& key, int32_t child);

// True when plots may wait for the user: not hardcopy-only, and either an
// event file drives the kit or a terminal on standard input and a display.
bool plots_wait(const PlotContext& plots);

// The plot cycle: open, draw, end the hardcopy after the first drawing,
// pause; draw again (into a cleared window) while the answer is
// kDrawAgain.  Returns the last answer.
int32_t plot_cycle(PlotContext& plots, std::string_view title, std::string_view suffix,
                   const std::function<void()>& draw);

// Copies a finished hardcopy file to the name the user gave for it (its
// first 15 characters, trimmed) without a shell; a copy that fails is
// reported on the `screen` channel.  Nothing is done for a blank name.  Returns
// false when the copy failed.
bool copy_saved_plot(int screen, std::string_view source, std::string_view save_name);

}  // namespace ostrel
