// Files that users rely on are written completely or not at all: the
// content goes to a new file of a unique name beside the target, which is
// renamed onto the target only when every write succeeded.
#pragma once
#include <functional>
#include <string>

#include "shared/fio/channels.h"

namespace ostrel::fio {

// Opens `unit` (closing it first when open, without replacing the file of
// a unit that replaces its file at close) on a new unique file beside
// `path` in the given form, calls `write_body` to fill it through the
// unit, closes the unit and renames the file onto `path`.  `write_body`
// returns 0 or an error number.  Returns 0, or the first error number
// (kIoOpenFailed when the temporary file cannot be made or renamed); on
// failure `path` is left as it was and the temporary file is removed.
// The unit is closed on return either way.
int write_replacing(const std::string& path, int unit, Form form, const std::function<int()>& write_body);

}  // namespace ostrel::fio
