// The test's own connection to a virtual display, for reading back what
// the program drew: tried until the server accepts it (five seconds at
// most); null when it never does.  Include after <X11/Xlib.h>.
#pragma once
#include <chrono>
#include <string>
#include <thread>

namespace ostrel::platform {

inline Display* open_probe(const std::string& display_name) {
  for (int i = 0; i < 100; ++i) {
    if (Display* d = XOpenDisplay(display_name.c_str())) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

}  // namespace ostrel::platform
