// Reading the user's answer (.gdg) of the OWN exchange: the first record,
// the parameter values and the q + 1 matrices in the layout of the fourth
// field; the report texts of a read that fails.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/formation_own.h"
#include "varstruct/own_exchange.h"

namespace ostrel {

namespace {

constexpr int kReport = 7;
constexpr int kProgressUnit = 19;
constexpr std::size_t kIntegerWidth = 5;
constexpr std::size_t kRealWidth = 14;
constexpr int64_t kRealsPerRecord = 6;
// Read stages: the first record, the parameter values, then matrix X >= 0.
constexpr int32_t kFirstRecord = -2;
constexpr int32_t kParameterValues = -1;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A fixed-width field as a formatted read takes it: blanks inside are
// ignored and a blank field reads as zero; a short record is padded.
std::string field_text(std::string_view record, std::size_t first, std::size_t width) {
  std::string text;
  for (std::size_t i = first; i < first + width && i < record.size(); ++i)
    if (record[i] != ' ' && record[i] != '\t') text += record[i];
  return text;
}

std::optional<int32_t> integer_field(std::string_view record, std::size_t first) {
  const std::string text = field_text(record, first, kIntegerWidth);
  if (text.empty()) return 0;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::optional<double> real_field(std::string_view record, std::size_t first) {
  const std::string text = field_text(record, first, kRealWidth);
  if (text.empty()) return 0.0;
  double v = 0.0;
  if (!fio::parse_number(text, v)) return std::nullopt;
  return v;
}

// The read of one answer: its file, the arguments and the matrix length.
struct AnswerRead {
  OwnExchangeArgs& args;
  const std::string& gdg;
  int32_t fourth = 0;
  int64_t length = 0;  // O: n for the diagonal layout, else T

  // count values in 14-character fields, six a record, one read.
  bool reals(std::vector<double>& out, int64_t count) const {
    out.assign(at(count), 0.0);
    const int64_t records = std::max<int64_t>(1, (count + kRealsPerRecord - 1) / kRealsPerRecord);
    for (int64_t r = 0; r < records; ++r) {
      std::string record;
      if (fio::read_line(kOwnChannel, record) != fio::kIoOk) return false;
      for (int64_t f = 0; f < kRealsPerRecord && r * kRealsPerRecord + f < count; ++f) {
        const std::optional<double> v = real_field(record, at(f) * kRealWidth);
        if (!v) return false;
        out[at(r * kRealsPerRecord + f)] = *v;
      }
    }
    return true;
  }
  double& cell(int32_t x, int64_t i) const { return args.area[at(x * length + i)]; }
};

// The report texts of a read that failed at `stage`.
void report_read_failure(const AnswerRead& r, int32_t stage) {
  const OwnExchangeArgs& a = r.args;
  if (stage == 0)
    fio::write_free(kReport, "OSTREL failed to read the first matrix from your GDG              file",
                    "Check FORMAT is 6D14.7");
  else fio::write_free(kReport, "OSTREL failed to read the derivative matrix ", stage, "from your GDG file");
  fio::write_records(kReport, own_file_records(a, r.gdg));
  std::string f = r.gdg;
  if (f.size() < 60) f.resize(60, ' ');
  const int64_t o = r.length;
  switch (stage) {
    case kFirstRecord:
      fio::write_line(kReport, " Ostrel failed reading the first line of " + f);
      fio::write(kReport, "(' which should look like [',3I5,']')", a.n, a.q, *a.control);
      break;
    case kParameterValues:
      fio::write_line(kReport, " Ostrel failed reading the second section of " + f);
      fio::write_line(kReport, " which should look like");
      fio::write_records(kReport, own_value_records(a));
      break;
    case 0:
      fio::write_line(kReport, " Ostrel failed reading the third section of " + f);
      fio::write(kReport, "(' which should contain the G matrix, ',I5,' values in (6D14.7) format.')", o);
      break;
    default:
      fio::write(kReport, "(A,A,' which should contain ',I5,' values in (6D14.7) format.')",
                 " Ostrel failed reading derivative matrix from ", f, o);
  }
}

// Stage -2: n, q, u and S; n and q must be the structure's.
bool read_first_record(AnswerRead& r) {
  std::string record;
  if (fio::read_line(kOwnChannel, record) != fio::kIoOk) return false;
  int32_t words[4] = {0, 0, 0, 0};
  for (std::size_t w = 0; w < 4; ++w) {
    const std::optional<int32_t> v = integer_field(record, w * kIntegerWidth);
    if (!v) return false;
    words[w] = *v;
  }
  if (words[0] != r.args.n || words[1] != r.args.q) return false;
  *r.args.control = words[2];
  r.fourth = words[3];
  return true;
}

// Stage -1: the parameter values replace the structure's.
bool read_parameters(AnswerRead& r) {
  std::vector<double> v;
  if (!r.reals(v, r.args.q)) return false;
  for (int32_t k = 1; k <= r.args.q; ++k) r.args.parameters[at(k)] = v[at(k - 1)];
  return true;
}

// Layouts 0 and +-2: O values as they stand.
bool read_plain(const AnswerRead& r, int32_t x) {
  std::vector<double> v;
  if (!r.reals(v, r.length)) return false;
  for (int64_t i = 1; i <= r.length; ++i) r.cell(x, i) = v[at(i - 1)];
  return true;
}

// Layout +-n: the first column v, expanded locally into the packed
// triangle, (i, j) = v(i - j + 1).
bool read_toeplitz(const AnswerRead& r, int32_t x) {
  std::vector<double> v;
  if (!r.reals(v, r.args.n)) return false;
  for (int32_t i = 1; i <= r.args.n; ++i)
    for (int32_t j = 1; j <= i; ++j) r.cell(x, packed_index(i, j)) = v[at(i - j)];
  return true;
}

// Layout +-1: records "i j value" with rows in increasing order; each row
// is cleared when it is entered; the matrix ends after (n, n).
bool read_sparse(const AnswerRead& r, int32_t x) {
  const int32_t n = r.args.n;
  int32_t last_row = 0;
  for (;;) {
    std::vector<double> v;
    const fio::NextRecord next = [](std::string& record) { return fio::read_line(kOwnChannel, record) == fio::kIoOk; };
    if (!fio::read_list(next, v, 3)) return false;
    if (v[0] != std::trunc(v[0]) || v[1] != std::trunc(v[1]) || std::fabs(v[0]) > 1e9 || std::fabs(v[1]) > 1e9)
      return false;
    const auto i = static_cast<int32_t>(v[0]);
    const auto j = static_cast<int32_t>(v[1]);
    if (j < 1 || j > i || i > n) {
      fio::write(kReport, "(' Invalid matrix cell numbers',2I4,F10.4,' reading OWN matrix in SPARSE form',I4)", i, j,
                 v[2], x);
      return false;
    }
    if (i > last_row + 1) {
      fio::write(kReport, "(' Last GDG record read was ',2I5,F12.4)", i, j, v[2]);
      fio::write(kReport, "(' when expected to find elements for row ',I0)", last_row + 1);
      return false;
    }
    if (i == last_row + 1) {
      for (int32_t c = 1; c <= i; ++c) r.cell(x, packed_index(i, c)) = 0.0;
      last_row = i;
    }
    r.cell(x, packed_index(i, j)) = v[2];
    if (j == n) return true;
  }
}

// Matrix x in the layout of S; false for a failed read or an invalid S.
bool read_matrix(const AnswerRead& r, int32_t x) {
  const int32_t s = std::abs(r.fourth);
  const int32_t n = r.args.n;
  bool read = false;
  if (s == 0 || s == 2) {
    read = read_plain(r, x);
  } else if (s == 1) {
    read = read_sparse(r, x);
  } else if (s == n) {
    read = read_toeplitz(r, x);
  } else {
    fio::write_free(kReport, " Invalid 4th field retrieving OWN matrices", r.fourth);
    fio::write_free(kReport, " Permitted values: 0 1 -1 ", n, -n);
    return false;
  }
  if (!read) return false;
  if (r.fourth < 0 && x >= 1)
    for (int64_t i = 1; i <= r.length; ++i) r.cell(x, i) = -r.cell(x, i);
  if (r.args.message_unit == kProgressUnit) fio::write_free(kProgressUnit, "Retrieved OWN gdg matrix ", x);
  return true;
}

}  // namespace

int32_t read_own_answer(OwnExchangeArgs& a, const std::string& gdg) {
  AnswerRead r{a, gdg};
  r.length = packed_length(a.n);
  fio::OpenSpec spec;
  spec.name = gdg;
  spec.status = fio::Status::Old;
  spec.action = fio::Action::Read;
  if (fio::open(kOwnChannel, spec) != fio::kIoOk) return 1;
  int32_t stage = kFirstRecord;
  bool ok = read_first_record(r);
  if (ok) {
    stage = kParameterValues;
    ok = read_parameters(r);
  }
  if (ok) {
    const bool diagonal = std::abs(r.fourth) == 2;
    *a.layout = diagonal ? own_layout::kDiagonal : own_layout::kPacked;
    *a.fourth = r.fourth;
    r.length = diagonal ? a.n : packed_length(a.n);
    for (int32_t x = 0; ok && x <= a.q; ++x) {
      stage = x;
      ok = read_matrix(r, x);
    }
  }
  fio::close(kOwnChannel);
  if (!ok) report_read_failure(r, stage);
  return ok ? 0 : 1;
}

}  // namespace ostrel
