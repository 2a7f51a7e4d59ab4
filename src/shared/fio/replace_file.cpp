#include "shared/fio/replace_file.h"

namespace ostrel::fio {

int write_replacing(const std::string& path, int unit, Form form, const std::function<int()>& write_body) {
  if (is_open(unit)) close(unit);
  OpenSpec request;
  request.name = path;
  request.status = Status::Replace;
  request.form = form;
  request.replace_at_close = true;
  int rc = open(unit, request);
  if (rc != kIoOk) return kIoOpenFailed;
  rc = write_body();
  if (is_open(unit)) {
    // A failed body leaves the file as it was.
    const int closed = close(unit, rc == kIoOk ? Disposition::Keep : Disposition::Delete);
    if (rc == kIoOk) rc = closed;
  }
  return rc;
}

}  // namespace ostrel::fio
