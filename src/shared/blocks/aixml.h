// State of the XML report writer.
//
// The one instance of this state, owned by the XML writer (shared/xmlwriter.h);
// the driver and the tests read it too.  The type lives in
// shared/state/aixml.h.
#pragma once
#include "shared/state/aixml.h"

namespace ostrel {

inline aixml_t aixml;

}  // namespace ostrel
