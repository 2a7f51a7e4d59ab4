/*
 * Reads a line that names variance parameters, a column count n and a file, and fits the
 * parameters to the model matrix M held in that file. aivcm parses the line and marks the
 * parameters in the tie codes, drops those without a value, reads M into the caller's area and
 * lets checkm and repackvcm reduce it. It then sets the area's header, lists M and has xxxxe do
 * the least squares. The steps depend on one another: the list fixes how many rows are read, and
 * the reduced dimensions fix where the scratch begins.
 */
#include "varstruct/aivcm.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "language/option.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

VcmRun run_vcm(const JobReader& reader, alpha_t& alpha, workin_t& workin, VarianceParameters& parameters) {
  VcmRun run{.reader = reader};
  run.gamma = parameters.view(&workin.parameter_total, workin.parameter_limit).value;
  run.total = workin.parameter_total;
  run.lowest_parameter = workin.vcm_lowest_parameter;
  run.line = &alpha.jobline;
  run.line_length = &workin.line_length;
  return run;
}

namespace {

constexpr int32_t kLine = kJobLineLength;

// The length is one past the last used character, so an empty line gives 0.
int32_t line_end(const VcmRun& run) { return std::clamp(*run.line_length, 1, kLine + 1) - 1; }

// The line as read: the modelled parameters (ascending) and n.
struct VcmLine {
  int32_t first = 0;         // k1
  int32_t rows = 0;          // m
  int32_t columns = 0;       // n
  bool constrained = false;  // a listed parameter was already tied or modelled
  std::string file;
};

// The next integer of the line at p (0 when none is left).
int32_t next_integer(const VcmRun& run, int32_t& p) {
  int32_t ivalue = 0;
  double value = 0.0;
  // The run is const, so the number is read with a copy of its reader.
  JobReader reader = run.reader;
  const NumberInfo info = read_number(reader, std::span<char>(run.line->data(), static_cast<std::size_t>(kLine)), p,
                                      ivalue, value, line_end(run), false);
  // The end of the line and an item that is no number both give 0, which read_list refuses. After
  // a number p stands just behind it, and that is where the file name is looked for.
  if (info.kind == NumberKind::kEnd) return 0;
  p = info.last + 1;
  return info.kind == NumberKind::kNumber ? ivalue : 0;
}

// Takes parameter k into the model of first parameter k1; a parameter
// already tied or modelled is reported.
void take(ParameterTies& ties, VcmLine& line, int32_t k) {
  // The negative code tells a modelled parameter from one tied by a constraint line, whose code is
  // its leader's positive number: a model starting at 5 stores -5. A parameter with a code already
  // does not stop the reading, so further ones on the line are reported too before aivcm fails.
  int32_t& code = ties.vc_codes[static_cast<std::size_t>(k)];
  if (code != 0) {
    fio::write_line(channel::kReport,
                    fio::format("(A,I0,A,I0)", "VCM parameter ", k, " previously constrained: ", code));
    q7verror("VCM parameter list includes a previously constrained parameter: LINE(IC-3:IC)", 3);
    line.constrained = true;
  }
  code = -line.first;
}

// Reads the parameter list and n.  False on a bad number.
bool read_list(ParameterTies& ties, VcmLine& line, std::span<int32_t> list, const VcmRun& run, int32_t& p) {
  // The list must ascend, and the first number not above its predecessor is n: "5 7 8 2" gives
  // parameters 5, 7, 8 and n = 2. Two parameters followed by a smaller number form a range: "5 8
  // 2" gives 5, 6, 7, 8 and n = 2. So n cannot exceed the last parameter.
  line.first = next_integer(run, p);
  if (line.first < std::max(run.lowest_parameter, 1) || line.first > run.total) return false;
  line.rows = 1;
  list[1] = line.first;
  take(ties, line, line.first);
  int32_t k = next_integer(run, p);
  for (;;) {
    const int32_t x = next_integer(run, p);
    if (k <= line.first || k > run.total || x <= 0) return false;
    // k rises strictly and stays within the total, so the row count cannot outgrow the list's
    // total + 1 entries.
    list[static_cast<std::size_t>(++line.rows)] = k;
    take(ties, line, k);
    if (line.rows == 2 && x < k) {
      // The range form: every parameter between the two is modelled too.
      for (int32_t q = line.first + 1; q < k; ++q) take(ties, line, q);
      for (int32_t q = line.first; q <= k; ++q) list[static_cast<std::size_t>(q - line.first + 1)] = q;
      line.rows = k - line.first + 1;
      line.columns = x;
      return true;
    }
    if (x <= k) {
      line.columns = x;
      return true;
    }
    k = x;
  }
}

// Drops the parameters without a value from the list; they stay free.
void drop_unset(ParameterTies& ties, VcmLine& line, std::span<int32_t> list, const VcmRun& run) {
  // Closes up the list in place, which works because kept never passes r. The row count shrinks
  // before the file is read, so the file must hold rows for the remaining parameters only: 5 to 8
  // with 6 unset leaves three rows, for 5, 7 and 8. The model keeps its first number even if that
  // parameter is dropped.
  int32_t kept = 0;
  for (int32_t r = 1; r <= line.rows; ++r) {
    const int32_t k = list[static_cast<std::size_t>(r)];
    const double v = run.gamma[static_cast<std::size_t>(k)];
    if (v == 0.0 || v == kMissing) {
      fio::write_line(channel::kReport,
                      fio::format("(A,I0)", " VCM Constraint not permitted on variance parameter ", k));
      ties.vc_codes[static_cast<std::size_t>(k)] = 0;
    } else {
      list[static_cast<std::size_t>(++kept)] = k;
    }
  }
  line.rows = kept;
}

// Reads M (rows x columns numbers) from the file into the area.  False
// after reporting the problem.
bool read_matrix(const VcmLine& line, ConstraintModelArea& area) {
  fio::OpenSpec request;
  request.name = line.file;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  if (fio::open(kVcmFileChannel, request) != fio::kIoOk) return false;
  std::vector<double> values;
  const std::size_t count = static_cast<std::size_t>(line.rows) * static_cast<std::size_t>(line.columns);
  const bool read = fio::read_list(
      [](std::string& record) { return fio::read_line(kVcmFileChannel, record) == fio::kIoOk; }, values, count);
  fio::close(kVcmFileChannel);
  // A missing value in the file is refused like a short file, and nothing is copied to the area
  // until all values have passed.
  const bool numeric = read && std::none_of(values.begin(), values.end(), [](double v) { return v == kMissing; });
  if (!numeric) {
    fio::write_line(channel::kReport, " Problem reading values in VCM file.");
    return false;
  }
  // Rows follow one another from word 2 on; the two words before them are the area's header.
  std::copy(values.begin(), values.end(), area.words().begin() + 2);
  return true;
}

// A row of zeros would tie its parameter to nothing: refused.
bool rows_non_zero(const VcmLine& line, std::span<const double> m_words, std::span<const int32_t> list) {
  // Must run before checkm and repackvcm, while entry r of the list still belongs to row r of the
  // file; otherwise the message could name the wrong row.
  for (int32_t r = 1; r <= line.rows; ++r) {
    bool zero = true;
    for (int32_t c = 1; c <= line.columns && zero; ++c)
      zero = m_words[static_cast<std::size_t>(ConstraintModelArea::model_word(r, c, line.columns) - 1)] == 0.0;
    if (zero) {
      fio::write_line(channel::kReport, fio::format("(A,I0,A,I0,A)", " Error: Row ", r, " of the VCM file (parameter ",
                                                    list[static_cast<std::size_t>(r)], ") is all zero."));
      return false;
    }
  }
  return true;
}

// The listing of M on the residual-statistics channel.
void list_matrix(ConstraintModelArea& area, std::span<const int32_t> list, const VcmRun& run) {
  const int32_t m = area.rows();
  const int32_t n = area.columns();
  fio::write_line(channel::kResidualStats, fio::free_format("Gamma Constraint model matrix", m, " x", n));
  std::vector<double> row(static_cast<std::size_t>(n));
  for (int32_t r = 1; r <= m; ++r) {
    const int32_t l = list[static_cast<std::size_t>(r)];
    for (int32_t c = 1; c <= n; ++c) row[static_cast<std::size_t>(c - 1)] = area.model(r, c);
    const double value = run.gamma[static_cast<std::size_t>(l)];
    // Up to 24 columns fit on one record with the value, in 25 fields. Wider rows get records of
    // their own: in full when more than a third is non-zero, otherwise as pairs of column and
    // value. With n = 30, 11 non-zeros print the full row and 10 print pairs.
    if (n <= 24) {
      fio::write(channel::kResidualStats, "(I4,25G12.4)", l, value, row);
      continue;
    }
    fio::write(channel::kResidualStats, "(I4,G12.4)", l, value);
    const auto non_zero = std::count_if(row.begin(), row.end(), [](double v) { return v != 0.0; });
    if (non_zero > n / 3) {
      fio::write(channel::kResidualStats, "(10G12.4)", row);
      continue;
    }
    std::vector<fio::Item> pairs;
    for (int32_t c = 1; c <= n; ++c)
      if (row[static_cast<std::size_t>(c - 1)] != 0.0) {
        pairs.push_back(fio::Item::integer(c));
        pairs.push_back(fio::Item::real(row[static_cast<std::size_t>(c - 1)]));
      }
    fio::write_records(channel::kResidualStats, fio::format_records("(10(I5,G12.4))", pairs));
  }
}

// Common exit for the failures, returning 1 so that callers can return its result directly. Codes
// set by take before the failure are not taken back.
int32_t failure(const VcmRun& run) {
  if (fio::is_open(kVcmFileChannel)) fio::close(kVcmFileChannel);
  fio::write_line(channel::kReport, "");
  fio::write_line(channel::kReport, " Error: Failed to parse/process VCM line");
  fio::write_line(channel::kReport, std::string(run.line->trimmed()));
  fio::write_line(channel::kReport, fio::format("(A,I0,A,I0)", "Parameter numbers must be in the range ",
                                                run.lowest_parameter, " to ", run.total));
  return 1;
}

// The file name: the rest of the line after p.
std::string file_name(const VcmRun& run, int32_t p) {
  // The name runs to the end of the line, blanks inside it included. It is empty when nothing is
  // left, which aivcm refuses.
  const int32_t end = line_end(run);
  while (p <= end && run.line->at(static_cast<std::size_t>(p)) == ' ') ++p;
  return p > end ? std::string()
                 : std::string(run.line->sub(static_cast<std::size_t>(p), static_cast<std::size_t>(end)));
}

// Words of real scratch that the least squares take beyond the area.
int64_t scratch_words(int64_t n) { return packed_length(n) + 4 * n + n * n + 1; }

}  // namespace

int32_t aivcm(ParameterTies& ties, std::span<double> area_words, int64_t& size, std::span<int32_t> integers,
              const VcmRun& run) {
  const int32_t total = run.total;
  // The six parts below start total words apart and have total + 1 entries, so they need 6 * total
  // + 1 words.
  if (integers.size() < static_cast<std::size_t>(6 * total + 1)) {
    fio::write_line(channel::kReport, " Error: Insufficient workspace for the VCM model.");
    return failure(run);
  }
  // Integer work: the list, the row counts, the column flags, the rows of
  // one column group and the inverse's order and pivot vectors.
  auto part = [&](int32_t k) {
    // Neighbouring parts share a word: with total = 10, list[10] is also counts[0]. The parts must
    // therefore be used from entry 1.
    return integers.subspan(static_cast<std::size_t>(k * total), static_cast<std::size_t>(total) + 1);
  };
  std::span<int32_t> list = part(0), counts = part(1), flags = part(2), group = part(3), order = part(4),
                     pivots = part(5);

  // The search skips the first character and counts from 0, so the 1-based position is colon + 2.
  // With the colon blanked, "5:8 2" reads as the range form "5 8 2", and the line is still
  // processed after the message.
  const std::size_t colon = run.line->view().substr(1).find(':');
  if (colon != std::string_view::npos) {
    run.line->at(colon + 2) = ' ';
    q7verror("Unexpected :; I:J not permitted in VCM line.", 2);
  }
  VcmLine line;
  // The numbers are looked for from the fourth character on.
  int32_t p = 4;
  if (!read_list(ties, line, list, run, p) || line.constrained) return failure(run);
  drop_unset(ties, line, list, run);
  line.file = file_name(run, p);
  // Fewer rows than columns could not have linearly independent columns, which the least squares
  // need.
  if (line.rows < line.columns || line.file.empty()) return failure(run);
  const int64_t mn = static_cast<int64_t>(line.rows) * line.columns;
  // The area holds two header words, M, a result of the same size and then the scratch: 4 rows and
  // 2 columns take 2 * 8 + 2 = 18 words before the scratch. The product is formed in 64 bits.
  if (static_cast<int64_t>(area_words.size()) < 2 * mn + 2 + scratch_words(line.columns)) {
    fio::write_line(channel::kReport, " Error: Insufficient workspace for the VCM model.");
    return failure(run);
  }
  ConstraintModelArea area(area_words);
  if (!read_matrix(line, area)) return failure(run);
  const auto m_words = area_words.subspan(1);
  if (!rows_non_zero(line, m_words, list)) return failure(run);

  int32_t n = line.columns;
  int32_t m = line.rows;
  const int32_t kept = checkm(ties, m_words, n, m, list, counts, flags, group);
  if (kept < 0) return failure(run);
  if (n > 0 && kept < n) repackvcm(m_words, n, kept, m, counts, flags, list, ties, line.first);
  // The limit applies to the rows left after the reduction above, not to those listed on the line.
  if (m > ConstraintModelArea::kMaxRows) {
    fio::write_line(channel::kReport, fio::format("(A,I0,A)", " Error: The VCM model has ", m,
                                                  " rows; at most 999 parameters can be modelled."));
    return failure(run);
  }
  // The header takes the reduced dimensions and must be set before the listing, which reads rows
  // and columns back from the area.
  area.set_header(m, n);
  size = area.size();
  // n was at least 1 when read, so 0 means that the reduction left no column; there is nothing to
  // fit and the call succeeds.
  if (n == 0) return 0;
  list_matrix(area, list, run);

  // The scratch starts behind the header and both m x n matrices of the reduced size, at index 18
  // for m = 4 and n = 2.
  const auto scratch = area_words.subspan(static_cast<std::size_t>(2 * static_cast<int64_t>(m) * n + 2));
  if (xxxxe(area, scratch, run.gamma, list, order, pivots) > 0) {
    fio::write_line(channel::kReport, " Error: VCM Gamma Model not positive definite");
    fio::write_line(channel::kReport,
                    std::string(8, ' ') + "The columns of the VCM matrix must be linearly independent.");
    return failure(run);
  }
  // The least-squares matrix is listed for fewer than 10 columns, row after row with six numbers
  // to a record, so a matrix row need not start a new record.
  if (n < 10) {
    std::vector<double> t;
    for (int32_t r = 1; r <= m; ++r)
      for (int32_t c = 1; c <= n; ++c) t.push_back(area.least_squares(r, c));
    fio::write(channel::kResidualStats, "(6F12.6)", t);
  }
  return 0;
}

}  // namespace ostrel
