// State of the XML report writer.
#pragma once
#include <cstdint>

#include "shared/fixed_text.h"

namespace ostrel {

struct aixml_t {
  bool xmlout = false;   // true while the XML report is on
  int32_t luxml = 29;    // its channel
  FixedText<1000> tags;  // open element names, each preceded by ';'
  int32_t xmld = 0;      // depth: the number of open elements
  int32_t xmlp = 1;      // position in tags just after the last name
  FixedText<24> text;    // work text of xmli and xmlr

  // The state the job driver sets when it opens the report.
  void reset() {
    tags.clear();
    xmld = 0;
    xmlp = 1;
  }

  // No word lives for a job or a run: xmlout follows the option letter X
  // of every run, the rest is set when a run opens its report (reset()).
  void reset_job() {}
  void reset_run() {}
};

}  // namespace ostrel
