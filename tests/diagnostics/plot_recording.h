// Test helpers for the plots: a fresh, started kit that records every
// primitive (hidden windows, no hardcopies, no waiting), and readers of the
// recording.  Recorded coordinates are window fractions with four
// decimals; `Units` maps them back to the plot's graphics units.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/plotio.h"
#include "platform/kit.h"
#include "run/run_states.h"
#include "support/run_tables.h"

namespace ostrel::plot_testing {

class RecordedKit : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::kit_reset();
    platform::kit_recording(true);
    platform::windowopen2(platform::kWindowHidden);
    facode.hardcopy_counter = 0;   // started, hardcopies off
    facode.h_letter_position = 1;  // hidden windows: nothing waits
    dataline.plot_device = 15;
    alpha.jobtitle = "Trial plots   of the test";
    alpha.runstamp = "15 Dec 2026 22:48:00 UT";
  }
  void TearDown() override {
    platform::kit_recording(false);
    platform::kit_reset();
    facode.hardcopy_counter = -1;
    facode.h_letter_position = 0;
    facode.graphics_device = -1;
    dataline.plot_device = 9;
  }
  // The plots read and write the global blocks that SetUp prepares.
  PlotContext plots_ = run_plot_context(test_run_state());
};

struct Primitive {
  std::string kind;  // line, circle, text
  int type = 0;      // line type
  std::vector<double> xy;
  double radius = 0;
  std::string text;
};

// The primitives drawn into windows (start-up and window events left out).
inline std::vector<Primitive> primitives() {
  std::vector<Primitive> out;
  std::istringstream in(platform::kit_recording_text());
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[0] != 'w' || !std::isdigit(static_cast<unsigned char>(line[1]))) continue;
    std::istringstream f(line);
    std::string window, word;
    Primitive p;
    f >> window >> p.kind;
    if (p.kind != "line" && p.kind != "circle" && p.kind != "text") continue;
    while (f >> word) {
      if (word.rfind("t=", 0) == 0) {
        p.type = std::stoi(word.substr(2));
      } else if (word.rfind("r=", 0) == 0 && p.kind == "circle") {
        p.radius = std::stod(word.substr(2));
      } else if (word[0] == '"') {
        const std::size_t a = line.find('"');
        p.text = line.substr(a + 1, line.rfind('"') - a - 1);
        break;
      } else if (word.find(',') != std::string::npos && word.find('=') == std::string::npos) {
        p.xy.push_back(std::stod(word.substr(0, word.find(','))));
        p.xy.push_back(std::stod(word.substr(word.find(',') + 1)));
      }
    }
    out.push_back(p);
  }
  return out;
}

inline std::vector<Primitive> of_kind(const std::string& kind) {
  std::vector<Primitive> out;
  for (const Primitive& p : primitives())
    if (p.kind == kind) out.push_back(p);
  return out;
}

inline std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (const Primitive& p : of_kind("text")) out.push_back(p.text);
  return out;
}

// Lines of the recording that start with `head`.
inline std::vector<std::string> recorded(const std::string& head) {
  std::vector<std::string> out;
  std::istringstream in(platform::kit_recording_text());
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(head, 0) == 0) out.push_back(line);
  return out;
}

// Graphics units of a whole-window plot.
struct Units {
  double x1, y1, x2, y2;
  double x(double fx) const { return x1 + fx * (x2 - x1); }
  double y(double fy) const { return y1 + fy * (y2 - y1); }
  double fx(double x) const { return (x - x1) / (x2 - x1); }
  double fy(double y) const { return (y - y1) / (y2 - y1); }
};

// The units of a plot whose box (x1, y1)-(x2, y2) fills the page less
// margins (fractions of the page: left, bottom, right, top).
inline Units within_margins(const Units& box, double left, double bottom, double right, double top) {
  const double wx = (box.x2 - box.x1) / (1.0 - left - right), wy = (box.y2 - box.y1) / (1.0 - bottom - top);
  return {box.x1 - left * wx, box.y1 - bottom * wy, box.x1 - left * wx + wx, box.y1 - bottom * wy + wy};
}

}  // namespace ostrel::plot_testing
