// Kit start-up, windows, errors, events and the recording.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/kit_dialog.h"
#include "platform/kit_state.h"

namespace ostrel::platform {
namespace kitimpl {

// Built on the first call and shared by the whole kit. References to it stay valid through
// kit_reset, which assigns a new value to the same object.
State& state() {
  static State s;
  return s;
}

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string t(buf);
  // Tiny negative values round to a signed zero; dropping the sign keeps recorded text the same
  // for either side of zero.
  if (t == "-0.0000") t = "0.0000";
  return t;
}

void record(const std::string& line) {
  if (state().recording) state().trace.push_back(line);
}

}  // namespace kitimpl

using namespace kitimpl;

void winitialise() {
  State& s = state();
  if (s.initialised) return;
  s.initialised = true;
  // The main window stays open until the program ends: its display window
  // and the connection are closed then, once for the whole process.
  static std::once_flag closing;
  // The flag lives outside State, so starting again after kit_reset adds no second exit handler.
  // The state was built before this registration and is therefore destroyed only after the handler
  // has run.
  std::call_once(closing, [] { std::atexit([] { kit_reset(); }); });
  default_palette(s.palette);
  record("winitialise");
}

void windowopen2(int flags) {
  State& s = state();
  winitialise();
  s.main_flags = flags;
  Window w;
  w.handle = 1;
  w.flags = flags;
  w.caption = "ostrel";
  if ((flags & kWindowHidden) == 0) {
    s.display = display_open();
    if (!s.display) {
      // The window is still entered below, so its display list works without a display. The error
      // waits until infoerror reads it.
      s.error = kErrorNoDisplay;
    } else {
      w.native = display_window_open(1, w.caption, flags);
    }
  }
  // Replaces any earlier window 1, along with its display list.
  s.windows[1] = w;
  s.current = 1;
  record("windowopen2 flags=" + std::to_string(flags) + (s.display ? " display" : " nodisplay"));
}

void windowopenchild2(int& child, int flags, std::string_view caption) {
  State& s = state();
  Window w;
  // Handles count up from 2 and are not reused after a child closes; only kit_reset starts them
  // over.
  w.handle = s.next_handle++;
  w.flags = flags;
  w.caption = std::string(caption);
  // A child gets a display window only if the display is already open, which is the work of
  // windowopen2.
  if (s.display && (flags & kWindowHidden) == 0) w.native = display_window_open(w.handle, w.caption, flags);
  child = w.handle;
  s.windows[w.handle] = w;
  s.current = w.handle;
  record("windowopenchild2 " + std::to_string(child) + " flags=" + std::to_string(flags) + " caption=\"" + w.caption +
         "\"");
}

void windowclosechild(int child) {
  State& s = state();
  const auto it = s.windows.find(child);
  // The main window cannot be closed here; unknown handles are ignored.
  if (it == s.windows.end() || child == 1) return;
  if (it->second.native != nullptr) display_window_close(it->second.native);
  // Must come before the erase, while the hardcopy's window is still in the map.
  if (s.hardcopy.active && s.hardcopy.window == child) igrhardcopy("S");
  s.windows.erase(it);
  // Falls back to the main window, or to 0 for none. Closing a child that is not current leaves
  // the current window as it is.
  if (s.current == child) s.current = s.windows.count(1) ? 1 : 0;
  record("windowclosechild " + std::to_string(child));
}

int infoerror(int what) {
  if (what != 1) return 0;
  const int e = state().error;
  // Reading clears the error, so a second call in a row returns kErrorNone.
  state().error = kErrorNone;
  return e;
}

int infoopsystem(int what) { return what == 1 ? kOpSystemCode : 0; }

bool kit_has_display() { return state().display; }

bool kit_display_failed() {
  const State& s = state();
  // True only once a visible main window has been asked for and no display came up; a hidden one
  // does not count as a failure.
  return s.windows.count(1) > 0 && (s.main_flags & kWindowHidden) == 0 && !s.display;
}

void wmessage(int& kind, KitMessage& message) {
  State& s = state();
  // The script is asked only when the queue is empty, so messages already queued keep their turn.
  // After the queue comes the display.
  if (s.queued.empty()) kit_script_message();
  if (!s.queued.empty()) {
    message = s.queued.front();
    s.queued.pop_front();
  } else if (!(s.display && display_next_message(message))) {
    // Nothing can come: answer a close request so that no caller waits.
    message = KitMessage{kMessageClose, 0, s.current};
  }
  kind = message.kind;
  record("wmessage kind=" + std::to_string(message.kind) + " value=" + std::to_string(message.value));
}

void kit_queue_message(const KitMessage& message) { state().queued.push_back(message); }

void wmessagebox(int buttons, int icon, int default_button, std::string_view text, std::string_view title) {
  record("wmessagebox " + std::to_string(buttons) + " " + std::to_string(icon) + " " + std::to_string(default_button) +
         " \"" + std::string(title) + "\" \"" + std::string(text) + "\"");
  // The message goes to the screen; a display would show it in a box, but
  // a box that waits for its OK button is not needed to read one line.
  std::cout << ' ' << title << ": " << text << std::endl;
}

bool ioscopyfile(std::string_view source, std::string_view target) {
  std::error_code ec;
  // The error code form reports a failure through ec, which becomes the return value, instead of
  // throwing. An existing target is overwritten.
  std::filesystem::copy_file(std::filesystem::path(source), std::filesystem::path(target),
                             std::filesystem::copy_options::overwrite_existing, ec);
  record("ioscopyfile \"" + std::string(source) + "\" \"" + std::string(target) + "\"" + (ec ? " failed" : ""));
  return !ec;
}

void kit_recording(bool on) {
  state().recording = on;
  // Switching on starts an empty trace; switching off keeps the lines for kit_recording_text.
  if (on) state().trace.clear();
}

std::string kit_recording_text() {
  std::string out;
  for (const std::string& line : state().trace) out += line + "\n";
  return out;
}

void kit_reset() {
  State& s = state();
  // Native windows are closed before the display connection, and both before the state that holds
  // their pointers is replaced.
  for (auto& [handle, w] : s.windows)
    if (w.native != nullptr) display_window_close(w.native);
  if (s.display) display_close();
  const bool recording = s.recording;
  s = State{};
  // Only the recording switch survives the reset; the lines recorded so far are dropped.
  s.recording = recording;
  // A fresh State has an all-black palette, so the default colours are loaded again.
  default_palette(s.palette);
}

std::vector<KitTextBox> kit_rendered_texts() { return state().rendered; }

std::string kit_display_list_text(int window) {
  const auto it = state().windows.find(window);
  // An unknown window gives the same empty text as a window with nothing drawn.
  if (it == state().windows.end()) return "";
  std::string out;
  for (const Primitive& p : it->second.list) out += primitive_text(p) + "\n";
  return out;
}

}  // namespace ostrel::platform
