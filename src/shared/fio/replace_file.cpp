#include "shared/fio/replace_file.h"

namespace ostrel::fio {

int write_replacing(const std::string& path, int unit, Form form, const std::function<int()>& write_body) {
  // A file the unit was opening anew and had not finished (the
  // placeholder of a result file opened at the start of a run) is dropped:
  // it would replace the earlier copy with an empty or partial one.
  if (is_open(unit)) discard(unit);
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
