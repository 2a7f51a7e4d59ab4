// The design-matrix file (".des"): every design row written densely.
#include "model/desfile.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/interrupt.h"
#include "shared/numbers.h"
#include "shared/unique_file.h"

namespace ostrel {

namespace {

// Removes trailing blanks; in fixed notation also trailing zeros and then
// a decimal point left last.  (An exponent's zeros are part of the value.)
std::string reduce(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.find('E') != std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string design_number_text(double v) {
  const double a = std::fabs(v);
  const std::string field = (a > sp(0.001f) && a < 10.0) ? fio::format("(F10.7)", v) : fio::format("(G14.5)", v);
  return reduce(field) + " ";
}

namespace {

// Coefficients of one row by equation; the entries of a row are placed by
// their equation whatever their order, repeated equations summed.
struct DenseRow {
  std::vector<double> value;
  std::vector<int64_t> stamp;  // the row that last set the equation
  int64_t row = 0;
};

std::string dense_line(DesignRows& rows, int64_t n, DenseRow& d) {
  const std::size_t neq = static_cast<std::size_t>(std::max(1, rows.equation_count));
  if (d.value.size() < neq + 1) {
    d.value.assign(neq + 1, 0.0);
    d.stamp.assign(neq + 1, 0);
  }
  ++d.row;
  for (const DesignEntry e : rows.row(n)) {
    const std::size_t j = static_cast<std::size_t>(e.equation);
    if (d.stamp[j] == d.row) {
      d.value[j] += e.value;
    } else {
      d.stamp[j] = d.row;
      d.value[j] = e.value;
    }
  }
  std::string line = " ";
  for (std::size_t j = 2; j <= neq; ++j) line += d.stamp[j] == d.row ? design_number_text(d.value[j]) : "0 ";
  return line;
}

}  // namespace

std::string design_line(DesignRows& rows, int64_t n) {
  DenseRow d;
  return dense_line(rows, n, d);
}

bool writedesignmat(DesignRows& rows, std::string_view outname) {
  namespace fs = std::filesystem;
  std::string name(outname);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  name += ".des";
  // The rows go to a temporary file of a unique name, so that another run
  // of the job in the same folder cannot write into it, and the file is
  // given its name only when it is complete.
  std::string temporary;
  const int fd = create_unique_beside(name, temporary);
  bool ok = fd >= 0;
  if (ok) {
    ::close(fd);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    ok = static_cast<bool>(out);
    DenseRow d;
    for (int64_t n = 1; ok && n <= rows.row_count; ++n) {
      out << dense_line(rows, n, d) << '\n';
      ok = static_cast<bool>(out) && pending_interrupt() == 0;
    }
    out.close();
    ok = ok && !out.fail();
  }
  std::error_code ec;
  if (ok) fs::rename(temporary, name, ec);
  if (!ok || ec) {
    if (fd >= 0) fs::remove(temporary, ec);
    check_interrupt();  // an interrupted write ends the run here, its temporary file gone
    fio::write_line(channel::kReport, " Error: Design matrix could not be written to " + name);
    return false;
  }
  fio::write_line(channel::kReport, " Notice: Design matrix written to " + name);
  return true;
}

}  // namespace ostrel
