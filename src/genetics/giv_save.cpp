// Saving the inverse of a relationship matrix as a G-inverse file.
#include "genetics/giv_save.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/replace_file.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// packed_index counts from 1 and the span from 0, hence the subtraction: (3, 1) is offset 3 and
// (3, 3) offset 5.
std::size_t at(int64_t i, int64_t j) { return static_cast<std::size_t>(packed_index(i, j) - 1); }

int write_triples(int channel, std::span<const double> a, int64_t n, double tolerance) {
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = 1; j <= i; ++j) {
      const double v = a[at(i, j)];
      // The diagonal is written however small, so the file opens with (1, 1) and closes with (n,
      // n), the triple from which matrix_file_words takes the order.
      if (j < i && !(std::fabs(v) > tolerance)) continue;
      if (const int rc = fio::write(channel, "(2I7,G18.9)", i, j, v); rc != 0) return rc;
    }
  }
  return 0;
}

int write_binary(int channel, std::span<const double> a, int64_t n, bool single) {
  std::vector<std::byte> rec;
  for (int64_t i = 1; i <= n; ++i) {
    // Record i holds just the i values of its row: row 3 takes 12 bytes in single precision, 24 in
    // double.
    rec.resize(static_cast<std::size_t>(i) * (single ? 4 : 8));
    for (int64_t j = 1; j <= i; ++j) {
      const double v = a[at(i, j)];
      if (single) {
        const auto f = static_cast<float>(v);
        std::memcpy(rec.data() + (j - 1) * 4, &f, 4);
      } else {
        std::memcpy(rec.data() + (j - 1) * 8, &v, 8);
      }
    }
    if (const int rc = fio::write_record(channel, rec); rc != 0) return rc;
  }
  return 0;
}

int write_dense(int channel, std::span<const double> a, int64_t n) {
  for (int64_t i = 1; i <= n; ++i) {
    // Rows lie end to end in the packed triangle, so row i is one slice; the + 1 takes in its
    // diagonal. A row of 7 values fills two lines, and the next row starts a new one.
    const std::vector<double> row(a.begin() + static_cast<std::ptrdiff_t>(at(i, 1)),
                                  a.begin() + static_cast<std::ptrdiff_t>(at(i, i)) + 1);
    if (const int rc = fio::write(channel, "(5G18.9)", row); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

std::string saved_inverse_name(const std::string& name, int32_t code) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  const std::string ext = name.substr(dot + 1);
  const bool grm = ext == "grm" || ext == "GRM";
  // One character of any kind may stand before "grm": with code 3 "a.bgrm" becomes "a.sgiv". Mixed
  // case such as "Grm" does not match, and the name comes back unchanged, which save_inverse
  // refuses.
  const bool lettered = ext.size() == 4 && (ext.substr(1) == "grm" || ext.substr(1) == "GRM");
  if (!grm && !lettered) return name;
  const char* to = code == 3 ? "sgiv" : code == 4 ? "dgiv" : "giv";
  return name.substr(0, dot + 1) + to;
}

int save_inverse(const std::string& name, int channel, int32_t code, std::span<const double> packed, int64_t n,
                 double tolerance, int report) {
  const std::string out = saved_inverse_name(name, code);
  if (out == name) return fio::kIoOpenFailed;  // never overwrite the matrix read
  const bool binary = code == 3 || code == 4;
  // The writer's first non-zero return ends the lambda and is its result.
  const int rc = fio::write_replacing(out, channel, binary ? fio::Form::Unformatted : fio::Form::Formatted, [&]() {
    if (code == 1) return write_triples(channel, packed, n, tolerance);
    if (binary) return write_binary(channel, packed, n, code == 3);
    return write_dense(channel, packed, n);
  });
  if (rc == 0) fio::write_line(report, " G Inverse written to " + out);
  return rc;
}

}  // namespace ostrel
