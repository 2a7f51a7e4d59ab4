// Output files of the library's writers are written completely or not at
// all: the content goes to a new file of a unique name in the target's
// folder (made exclusively, so nothing that stands there is followed or
// overwritten), which is renamed onto the target only when every write
// and the close succeeded.  A failed write leaves the target as it was.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

namespace ostrel::q7s {

// Calls `write_body` with an open binary file beside `path` and moves it
// onto `path` when the body returns true and the file closes cleanly.
// False when the temporary file cannot be made, the body fails, the close
// fails or the rename fails; the temporary file is removed then.
bool write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write_body);

}  // namespace ostrel::q7s
