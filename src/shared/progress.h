// Progress lines for long phases (reading the records, forming the design,
// absorbing the equations, the Kenward-Roger pass): a phase that has run
// for a while tells on the screen what it has done and what is left, at
// most once per interval, so that a user watching a long job (or a file
// that its screen goes to) sees it move.  Short phases print nothing.
//
// The phase owner makes one ProgressLine and calls at(done) as the work
// goes.  That call is one compare of the count against the next count at
// which to look at the clock; the clock is read only there, and the
// distance between looks adapts (up to a few hundred units) so that it is
// read a few times per second when units are cheap and after every unit
// when they are dear.
//
// The lines go to the screen only (never the report or the log).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace ostrel {

struct ProgressSetup {
  std::function<double()> clock;                  // seconds, any origin, never decreasing
  std::function<void(const std::string&)> write;  // one line
  double interval = 5.0;                          // seconds before the first line and between lines
};

// The setup of a run: the steady clock, the screen, and the interval of
// 5 seconds.  The environment variable OSTREL_PROGRESS_SECONDS (a positive
// number of seconds) sets another interval; the tests use it to see the
// lines of phases that take less than the default.
ProgressSetup progress_setup();

class ProgressLine {
 public:
  // `phase` names the work ("Reading the data"), `unit` what is counted
  // ("records read"); `total` is the count at the end, 0 when it is not
  // known.
  ProgressLine(std::string phase, std::string unit, int64_t total, ProgressSetup setup = progress_setup());

  // `done` units of the work are finished (counts grow; a smaller count is
  // taken as it comes).
  void at(int64_t done) {
    if (done >= next_look_) look(done);
  }

  // The work changes pace (the dense part of an elimination after its
  // sparse rows): the clock is looked at after the next unit again, and
  // the distance between looks adapts anew.
  void new_pace() {
    stride_ = 1;
    next_look_ = 0;
  }

  int64_t lines_written() const { return lines_; }
  // The text of a line at `done` after `seconds`.
  std::string text(int64_t done, double seconds) const;

 private:
  void look(int64_t done);

  std::string phase_;
  std::string unit_;
  int64_t total_;
  ProgressSetup setup_;
  double start_ = 0.0;
  double last_look_ = 0.0;
  double next_line_ = 0.0;  // clock time from which the next line is due
  int64_t stride_ = 1;      // units between looks at the clock
  int64_t next_look_ = 0;
  int64_t lines_ = 0;
};

}  // namespace ostrel
