// Unique names for the temporary files of a run, so that two runs of one
// job in one folder never write the same temporary file.
#pragma once
#include <string>

namespace ostrel {

// Creates a new file with a unique name beside `path` (in its folder,
// ".ostrel-new-", the file's name and six random characters) and returns
// its descriptor, -1 on failure.  `temp_name` receives the name.  The file gets the permissions that a plain new file
// would get (0666 less the umask), so that it can be renamed onto `path`.
int create_unique_beside(const std::string& path, std::string& temp_name);

}  // namespace ostrel
