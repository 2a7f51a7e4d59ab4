/*
 * Runs the plotting session: plotio opens the graphics window and picks the hardcopy device,
 * plot_cycle then shows one plot at a time and waits for an answer, and report_plot_files names
 * the files written. The shared state is in PlotContext. A negative hardcopy_counter means not
 * started, 0 means no files, and a positive value is the number of the next file. A positive
 * h_letter_position hides windows and drops pauses; a missing display or a Q or H answer also sets
 * it during the run.
 */
#include "diagnostics/plotio.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "diagnostics/resources.h"
#include "platform/kit.h"
#include "platform/kit_dialog.h"
#include "shared/fio/write.h"

namespace ostrel {

using namespace platform;

namespace {

bool hardcopy_only(const PlotContext& plots) { return plots.facode.h_letter_position > 0; }

std::string trim_right(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

}  // namespace

// Codes are packed three characters per device, so device 5 starts at offset 12. The table must
// reach that offset, as substr throws beyond its end. Unknown devices give three blanks, which
// settle_device treats as having no extension.
std::string device_extension(std::string_view devicecodes, int32_t device) {
  if (device >= 1 && device <= 22) return std::string(devicecodes.substr(3 * (device - 1), 3));
  if (device == kDevicePdf) return "pdf";
  if (device == kDeviceSvg) return "svg";
  return "   ";
}

// The order matters: -1 first becomes 22, and only then is the extension looked up, so a blank
// entry for 22 still falls back to 2.
int32_t settle_device(std::string_view devicecodes, int32_t device) {
  if (device == -1) device = 22;
  if (device == 10 || device == 11) device = 1;
  if (trim_right(device_extension(devicecodes, device)).empty()) device = 2;
  return device;
}

// The fields are driver, option and value; option 0 tells plotio to set none. Devices 22 and 21
// are drivers 2 and 6 with an option added.
DriverChoice driver_for_device(int32_t device) {
  if (device == 22) return {2, 22, 1};
  if (device == 21) return {6, 26, 3};
  return {device, 0, 0};
}

// A non-blank suffix names the file after the job and ignores the counter, so repeating a suffix
// repeats the name. Otherwise counter 7 gives "osrplt07" plus the extension. Only the first
// opening bracket is replaced.
std::string hardcopy_file_name(std::string_view devicecodes, std::string_view base, std::string_view suffix,
                               int32_t counter, int32_t device) {
  std::string name;
  const std::string tail = trim_right(suffix);
  if (!tail.empty()) {
    // The whole base name: a blank inside it is part of the name.
    name = trim_right(base) + tail;
  } else {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", counter);
    name = std::string("osrplt") + digits;
  }
  name += "." + trim_right(device_extension(devicecodes, device));
  if (const std::size_t p = name.find('('); p != std::string::npos) name[p] = 'X';
  return name;
}

void plotio(PlotContext& plots, bool& graphics) {
  facode_t& facode = plots.facode;
  alpha_t& alpha = plots.alpha;
  if (facode.hardcopy_counter >= 0) return;  // started already in this run
  if (!graphics) {
    // Zero marks the session as started without files, so later calls return at once and newplot
    // opens no hardcopy.
    facode.hardcopy_counter = 0;
    return;
  }
  const int screen = plots.screen;
  register_resources();
  winitialise();
  if (hardcopy_only(plots)) {
    windowopen2(kWindowHidden);
  } else {
    fio::write_line(screen, " Graphics screen requested");
    windowopen2(39);
  }
  if (const int error = infoerror(1); error > 0) {
    fio::write_free(screen, "Graphics screen not available ", error);
    // Without a screen (a batch run) the plots still go to their files:
    // the run goes on as if H had been given, and the job names the files
    // when it ends.
    if (error == kErrorNoDisplay) facode.h_letter_position = 1;
    else graphics = false;
  }
  facode.platform_code = infoopsystem(1);
  if (alpha.filework.blank()) alpha.filework = "/opt/local/ostrel/osrhelp.txt";
  // The settled device is stored back because newplot builds each file's extension from it.
  facode.graphics_device = settle_device(alpha.devicecodes.view(), facode.graphics_device);
  const DriverChoice choice = driver_for_device(facode.graphics_device);
  if (!kit_driver_available(choice.driver)) {
    // A device whose files this program cannot write: say so once rather
    // than let every plot lose its file silently.
    fio::write_free(screen, "Hardcopy device", facode.graphics_device,
                    "(" + trim_right(device_extension(alpha.devicecodes.view(), facode.graphics_device)) +
                        ") is not available: no hardcopy files are written.");
    facode.hardcopy_counter = 0;
    return;
  }
  igrhardcopyselect(1, choice.driver);
  if (choice.option > 0) igrhardcopyoptions(choice.option, choice.value);
  facode.hardcopy_counter = 1;
}

void newplot(PlotContext& plots, std::string_view title, std::string_view suffix, int32_t& child) {
  facode_t& facode = plots.facode;
  int handle = 0;
  windowopenchild2(handle, hardcopy_only(plots) ? kWindowHidden : 1, title);
  child = handle;
  if (facode.hardcopy_counter > 0) {
    // The "S" call comes before the new file name, so that an earlier hardcopy is ended before the
    // next begins.
    igrhardcopy("S");
    igrhardcopy(hardcopy_file_name(plots.alpha.devicecodes.view(), plots.alpha.outname.view(), suffix,
                                   facode.hardcopy_counter, facode.graphics_device));
    // Numbering goes on past 99, so no plot of a long run loses its file.
    ++facode.hardcopy_counter;
  }
  igrlinewidth(2, 12, 8);
}

bool plots_wait(const PlotContext& plots) {
  // An event file answers the pauses as a user would.
  if (kit_scripted()) return !hardcopy_only(plots);
  return !hardcopy_only(plots) && isatty(STDIN_FILENO) == 1 && kit_has_display();
}

void pause_for_answer(PlotContext& plots, int32_t& key, int32_t child) {
  // On entry `key` holds the negated code of a key the caller awaits. That key returns with the
  // child window still open, whereas the other accepted answers close it.
  const int32_t awaited = -key;
  int mouse_presses = 0;
  for (;;) {
    int kind = 0;
    KitMessage m;
    wmessage(kind, m);
    switch (kind) {
      case kMessageExpose:
      // The window stays open here, because the caller is expected to draw into it again and come
      // back to wait.
      case kMessageResize: key = kDrawAgain; return;
      case kMessageKey: {
        if (m.value == awaited) {
          key = awaited;
          return;
        }
        // The remainder folds upper and lower case together: Q (81) and q (113) both give 17, H
        // (72) and h (104) both give 8.
        const int32_t r = m.value % 32;
        if (r == 17 || r == 8) {
          plots.facode.h_letter_position = 1;
          key = 0;
          windowclosechild(child);
          return;
        }
        // Escape (27), space (32, remainder 0) and Enter (13) move on, and the caller receives the
        // unreduced key code.
        if (r == 27 || r == 0 || r == 13) {
          key = m.value;
          windowclosechild(child);
          return;
        }
        wmessagebox(0, 4, 0, "Press <Enter> to display next screen, <Q> or <H> produce Hardcopy only",
                    "Allowed responses");
        key = kDrawAgain;
        return;
      }
      case kMessageMouse:
        // A single press is ignored and the second closes the plot. The count is local, so a
        // redraw in between starts it again.
        if (++mouse_presses < 2) break;
        key = 0;
        windowclosechild(child);
        return;
      case kMessageClose:
        key = 0;
        windowclosechild(child);
        return;
      default: break;
    }
  }
}

void grpause(PlotContext& plots, int32_t& key, int32_t child, bool& hardcopy) {
  if (hardcopy) igrhardcopy("S");
  hardcopy = false;
  // With nobody to answer, the plot closes at once and key 0 ends the caller's redraw loop.
  if (!plots_wait(plots)) {
    key = 0;
    windowclosechild(child);
    return;
  }
  pause_for_answer(plots, key, child);
}

int32_t plot_cycle(PlotContext& plots, std::string_view title, std::string_view suffix,
                   const std::function<void()>& draw) {
  int32_t child = 0;
  newplot(plots, title, suffix, child);
  draw();
  // The hardcopy is ended after the first drawing and before the pause, so redraws on screen are
  // not added to the file; `hardcopy` is therefore passed as false.
  igrhardcopy("S");
  int32_t key = 0;
  bool hardcopy = false;
  grpause(plots, key, child, hardcopy);
  while (key == kDrawAgain) {
    igrareaclear();
    draw();
    // Must be reset before each pause, as pause_for_answer would read a leftover kDrawAgain as a
    // negated awaited key.
    key = 0;
    grpause(plots, key, child, hardcopy);
  }
  return key;
}

void report_plot_files(int screen) {
  // The list is taken even when a display means nothing will be reported.
  const std::vector<std::string> files = kit_take_written_files();
  if (files.empty() || kit_has_display()) return;
  // A window that found no display names the formats; hardcopies asked for
  // without windows ("-h", "-H") are only named.
  const bool failed = kit_display_failed();
  std::string line = failed ? " Plot files written (no display):" : " Plot files written:";
  for (const std::string& f : files) line += " " + f;
  if (failed) line += "; -h21 writes PNG files, a first line \"!G 23\" or \"!G 24\" in the job PDF or SVG";
  fio::write_line(screen, line);
}

bool copy_saved_plot(int screen, std::string_view source, std::string_view save_name) {
  // Only the first 15 characters of the save name count, less trailing blanks. A blank name means
  // no copy was asked for, which is a success.
  const std::string target = trim_right(save_name.substr(0, std::min<std::size_t>(save_name.size(), 15)));
  if (target.empty()) return true;
  if (ioscopyfile(trim_right(source), target)) return true;
  fio::write_line(screen, " Failed to copy the plot file " + trim_right(source) + " to " + target);
  return false;
}

}  // namespace ostrel
