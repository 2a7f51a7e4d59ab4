#include "shared/fio/replace_file.h"

#include <unistd.h>

#include <cstdio>

#include "shared/unique_file.h"

namespace ostrel::fio {

int write_replacing(const std::string& path, int unit, Form form, const std::function<int()>& write_body) {
  if (is_open(unit)) close(unit);
  std::string temporary;
  const int fd = create_unique_beside(path, temporary);
  if (fd < 0) return kIoOpenFailed;
  ::close(fd);
  OpenSpec request;
  request.name = temporary;
  request.status = Status::Replace;
  request.form = form;
  int rc = open(unit, request);
  if (rc == kIoOk) rc = write_body();
  if (is_open(unit)) {
    const int closed = close(unit);
    if (rc == kIoOk) rc = closed;
  }
  if (rc == kIoOk && std::rename(temporary.c_str(), path.c_str()) != 0) rc = kIoOpenFailed;
  if (rc != kIoOk) std::remove(temporary.c_str());
  return rc;
}

}  // namespace ostrel::fio
