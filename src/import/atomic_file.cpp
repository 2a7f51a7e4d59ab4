#include "import/atomic_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::q7s {

bool write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write_body) {
  if (path.empty()) return false;
  // "<path>.XXXXXX": same folder, so the rename never crosses a file system.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // The file gets the permissions a plain new file would (mkstemp makes it
  // private to the owner).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::FILE* out = ::fdopen(fd, "wb");
  if (out == nullptr) {
    ::close(fd);
    std::remove(temporary.c_str());
    return false;
  }
  bool ok = write_body(out);
  if (std::fclose(out) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace ostrel::q7s
