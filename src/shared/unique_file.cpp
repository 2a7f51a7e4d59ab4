/*
 * Makes a uniquely named file in the target's own folder, since a rename can replace a file only
 * within one file system.
 */
#include "shared/unique_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ostrel {

int create_unique_beside(const std::string& path, std::string& temp_name) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // A leading "." keeps the file out of plain listings while it is written.
  temp_name = folder + ".ostrel-new-" + file + "-XXXXXX";
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // umask() tells the old mask only while setting a new one, so it is put back at once. With a
  // mask of 022 the file's mode goes from 0600 to 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    ::close(fd);
    ::unlink(temp_name.c_str());
    return -1;
  }
  return fd;
}

}  // namespace ostrel
