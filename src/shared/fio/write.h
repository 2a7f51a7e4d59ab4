// Formatted writes to a numbered channel: fio::write(7, "(A,I5)", "n=", n).
#pragma once
#include "shared/fio/channels.h"
#include "shared/fio/format.h"

namespace ostrel::fio {

template <class... A>
int write(int unit, std::string_view fmt, const A&... args) {
  return write_records(unit, format_records(fmt, items(args...)));
}

// Free-format write of one record.
template <class... A>
int write_free(int unit, const A&... args) {
  return write_line(unit, free_format(args...));
}

}  // namespace ostrel::fio
