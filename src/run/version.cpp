#include "run/version.h"

#include <cstdio>

#include "shared/fixed_text.h"

namespace ostrel {

namespace {
// The one record, complete before any code of the program runs (it needs
// no dynamic initialisation, so no other static object can see it unset).
constinit const BUILDINFO kThisBuild = make_build_info(__DATE__);
}  // namespace

const BUILDINFO& build_info() { return kThisBuild; }

int32_t getversion() { return kThisBuild.major * 100 + kThisBuild.minor * 10; }

std::string cmpldate() { return " [28 Dec 2014]  "; }

std::string buildate(const BUILDINFO& info) {
  char text[64];
  std::snprintf(text, sizeof text, "%-2.2s [%02d %-3.3s %04d]", info.tag, static_cast<int>(info.day), info.month,
                static_cast<int>(info.year));
  return FixedText<16>(text).str();
}

std::string buildate() { return buildate(kThisBuild); }

}  // namespace ostrel
