// G-inverse and relationship-matrix files: qualifiers, forms, inversion
// and storage.
#include "genetics/getgiv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "genetics/giv_check.h"
#include "genetics/giv_read.h"
#include "genetics/giv_save.h"
#include "genetics/q7vsmisg.h"
#include "language/option.h"
#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int kReport = 7;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The search is case-sensitive and finds a part anywhere in the string, so callers list each
// spelling they accept.
bool holds(const std::string& s, std::initializer_list<const char*> parts) {
  for (const char* p : parts)
    if (s.find(p) != std::string::npos) return true;
  return false;
}

// Messages that go to the screen and to the report.
void both(const GetgivArgs& a, const std::string& line) {
  fio::write_line(a.screen, line);
  fio::write_line(kReport, line);
}

// The added blank lets "grm" match at the end of the name: "herd.grm" is a relationship matrix,
// "grmold.giv" is not. The test is case-sensitive.
bool is_grm_name(const std::string& name) { return (name + " ").find("grm ") != std::string::npos; }

// The form code from the name when "!DENSE" was not given.
int32_t form_of(const std::string& name, int32_t dense) {
  // A nonzero "!DENSE" value wins over the name. Otherwise ".dgiv" contains ".dg" and gives 4,
  // ".sgiv" gives 3, and a plain ".giv" gives 0, which leaves the layout to be recognised from the
  // first data line.
  if (dense != 0) return dense;
  if (holds(name, {".dg", ".DG"})) return 4;
  if (holds(name, {".bg", ".BG", ".sg", ".SG"})) return 3;
  return 0;
}

// Form 3 is read in single precision, 4 and 5 in double. The name alone yields 3 or 4; form 5 has
// to come from "!DENSE".
bool binary_form(int32_t form) { return form == 3 || form == 4 || form == 5; }

// The group count written after "!GROUP" on a header line; -1 when absent
// or unreadable.
int64_t group_count(const std::string& line) {
  const auto k = line.find("!GROUP");
  if (k == std::string::npos) return -1;
  std::vector<double> v;
  // The upper bound keeps the value well inside the integer range before the cast. A count that is
  // unreadable or out of range gives -2, against -1 for no "!GROUP" at all; the callers look at
  // the sign alone.
  if (!fio::read_numbers(line.substr(k + 6), v, 1) || v[0] < 0.0 || v[0] > 1e9) return -2;
  return static_cast<int64_t>(v[0]);
}

// Carries one file through opening, reading and storing. It holds references to the arguments and
// the workspace, so both must outlive it. `groups` starts from the qualifier and can be replaced
// by a header line, by null rows or during inversion, so its value is final only after storing.
struct Reader {
  GetgivArgs& a;
  Workspace& ws;
  bool grm = false;
  int32_t form = 0;
  int64_t groups = 0;
  int64_t room = 0;  // real words free for the matrix behind the slot
  MatrixSource src;

  void reading_error(const MatrixRead& m) {
    both(a, fio::format("(' Error: After ',I0,' lines: something wrong reading ',A)", m.stored, a.name));
    both(a, fio::format("(' In matrix row',I6,' read Row=',I6,' Column=',I6,' Value=',F12.4)", m.row, m.read_row,
                        m.read_column, m.read_value));
    both(a, fio::format("(' Space use ',3I12)", a.position + 1, a.position + 1 + m.stored, a.position + 1 + room));
    both(a, " Is the file format !DENSE? or is Row/Column reversed?");
  }
  // Keeps the largest need seen so far; the default 0 records a shortage without changing
  // words_needed. The message is left out when the caller reports the shortage itself.
  void space_error(int64_t needed = 0) {
    a.short_of_room = true;
    a.words_needed = std::max(a.words_needed, needed);
    if (!a.caller_tells_shortage) both(a, kMatrixShortageText);
  }

  // Reports a failed read and returns true when the matrix cannot be used. For a dense matrix the
  // shortage is recorded as the triangle down to the row reached, for example 55 words at row 10;
  // for a sparse one no size is given.
  bool failure(const MatrixRead& m) {
    switch (m.failure) {
      case MatrixFailure::kNone: return false;
      case MatrixFailure::kSpace: space_error(m.sparse ? 0 : packed_length(m.row)); return true;
      case MatrixFailure::kShort:
        fio::write(kReport, "(' Failed to read DENSE GIV matrix [',A,'] of order ',I0)", a.name, m.row);
        return true;
      case MatrixFailure::kSparseRows:
        fio::write(kReport, "(' ERROR: Some issue after reading ',I0,' rows')", m.n);
        return true;
      case MatrixFailure::kReading: reading_error(m); return true;
    }
    return true;
  }

  // Status Old makes a missing file fail instead of being created, and getgiv relies on that to
  // try the ".grm" name.
  int open() {
    fio::OpenSpec spec;
    spec.name = a.name;
    spec.status = fio::Status::Old;
    spec.action = fio::Action::Read;
    spec.form = binary_form(form) ? fio::Form::Unformatted : fio::Form::Formatted;
    return fio::open(a.channel, spec);
  }

  // Step 2: the header lines of a text file.
  bool skip_header() {
    fio::write(kReport, "(' Reading ',A,' skipping ',I0,' header lines')", a.name, a.q.skip);
    std::string line;
    for (int32_t k = 0; k < a.q.skip; ++k) {
      // The input ended inside the header. failure() reports a reading error and returns true, so
      // the result here is false.
      if (src.line(line) != 0) {
        MatrixRead m;
        m.failure = MatrixFailure::kReading;
        return !failure(m);
      }
      // When several skipped lines carry a readable count, the last one stands.
      const int64_t g = group_count(line);
      if (g >= 0) groups = g;
    }
    return true;
  }

  // The first non-blank data line; false at the end of the input.
  bool first_line(std::string& line) {
    do
      if (src.line(line) != 0) return false;
    while (line.find_first_not_of(" \t\r") == std::string::npos);
    return true;
  }

  // Picks the layout of a G-inverse text file. A "!GROUP" line may come before the data even when
  // no header lines are skipped. A positive form goes to read_dense_order, form 0 with a leading 1
  // means sparse triples, and the rest is read as dense rows.
  MatrixRead read_giv_text() {
    std::string line;
    MatrixRead bad;
    bad.failure = MatrixFailure::kReading;
    if (!first_line(line)) return bad;
    if (line.find("!GROUP") != std::string::npos) {
      const int64_t g = group_count(line);
      if (g < 0 || !first_line(line)) return bad;
      groups = g;
    }
    if (form > 0) return read_dense_order(src, line, form, room);
    std::vector<double> v;
    if (!fio::read_numbers(line, v, 1) || v[0] == kMissing) return bad;
    // The first sparse triple has to be (1, 1, value): "1 1 0.75" starts a sparse matrix with
    // 0.75. With form 0, a line that begins with 1 but is no such triple is an error, so a dense
    // matrix whose first value is 1 needs "!DENSE".
    if (form == 0 && v[0] == 1.0) {
      if (!fio::read_numbers(line, v, 3) || v[1] != 1.0 || v[2] == kMissing) {
        bad.read_row = 1;
        // The bound on the column avoids casting a value that does not fit the integer; such a
        // column is reported as 0.
        bad.read_column = v.size() > 1 && std::fabs(v[1]) < 1e9 ? static_cast<int64_t>(v[1]) : 0;
        return bad;
      }
      return read_sparse_triples(src, v[2], a.q.tolerance, room);
    }
    fio::write_free(kReport, "Reading DENSE format .GIV file beginning", line.substr(0, 24));
    // The reader is given v[0] because the line holding it has already been taken from the input.
    return read_dense_rows(src, v[0], room);
  }

  // Unlike the G-inverse reader, this one expands triples into a dense triangle, since the matrix
  // still has to be inverted.
  MatrixRead read_grm_text() {
    std::string line;
    MatrixRead bad;
    bad.failure = MatrixFailure::kReading;
    if (!first_line(line)) return bad;
    if (form >= 6) return read_dense_order(src, line, form, room);
    // Fewer than three numbers must not pass for the triple (1, 1, v).
    std::string text = line.substr(0, 100);
    // With the filler a line "1.0" reads as 1, -987, -987; the second number is not 1, so the file
    // is taken as dense rows.
    if (text.find_last_not_of(' ') + 1 < 60) text += " -987. -987. -987. ";
    std::vector<double> v;
    if (!fio::read_numbers(text, v, 3) || v[0] == kMissing) return bad;
    if (form == 0 && v[0] == 1.0 && v[1] == 1.0) return read_triples_dense(src, v[2], room);
    fio::write_line(kReport, " Notice: GRM matrix " + a.name);
    fio::write_line(kReport, "read assuming lower triangle row-wise DENSE format beginning");
    fio::write(kReport, "(10X,F12.4)", v[0]);
    MatrixRead m = read_dense_rows(src, v[0], room);
    // Echoes up to four rows, so that a wrongly assumed layout shows in the report.
    for (int64_t i = 1; i <= std::min<int64_t>(m.n, 4); ++i) {
      std::vector<double> row(m.packed.begin() + static_cast<std::ptrdiff_t>(packed_index(i, 1) - 1),
                              m.packed.begin() + static_cast<std::ptrdiff_t>(packed_index(i, i)));
      fio::write(kReport, "(10X,4F12.4)", row);
    }
    return m;
  }

  MatrixRead read() {
    // Binary files return here, before skip_header, so the skip count has no effect on them.
    if (binary_form(form)) {
      fio::write(kReport, "(' Reading ',A,' as ',A,' Precision binary file.')", a.name,
                 form == 3 ? "Single" : "Double");
      return read_binary_rows(src, form == 3, room);
    }
    // skip_header has already reported the error. An order of -1 with no failure code tells getgiv
    // to stop without a second message.
    if (!skip_header()) {
      MatrixRead m;
      m.failure = MatrixFailure::kNone;
      m.n = -1;
      return m;
    }
    return grm ? read_grm_text() : read_giv_text();
  }
};

// Positions of the records are 4-byte words.
bool fits_record(int64_t position) { return position >= 1 && position <= std::numeric_limits<int32_t>::max(); }

// Step 4: the sparse G-inverse behind the slot.
int32_t store_sparse(Reader& r, const MatrixRead& m) {
  GetgivArgs& a = r.a;
  const int64_t n = m.n, nz = static_cast<int64_t>(m.values.size());
  for (int64_t row : m.zero_pivot_rows) fio::write(kReport, "(' Notice: Zero pivot at row ',I0)", row);
  for (int64_t row : m.negative_pivot_rows) fio::write(kReport, "(' Notice: Negative pivot at row ',I0)", row);
  if (m.zero_pivots > 0) {
    if (a.q.null_rows != 0) {
      fio::write(kReport, "(' Notice: ',I0,' zero pivots in inverse assumed to be NULL rows')", m.zero_pivots);
      fio::write_line(kReport, "          (Rows with no corresponding data).");
      // The null rows replace any group count taken from the qualifier or a header line.
      r.groups = m.zero_pivots;
    } else {
      fio::write(kReport, "(' Notice: ',I0,' zero pivots in inverse assumed to be Lagrangian rows')", m.zero_pivots);
    }
  }
  // The slot is word position + 1 and the values follow it. Integer words are half as long, so
  // 8-byte word w covers integer words 2w - 1 and 2w. With position 100 and 5 values, the values
  // fill words 102 to 106 and the integers start at 2 * 106 + 1 = 213, the first half of word 107.
  const int64_t first = a.position + 2;
  const int64_t ints = 2 * (first + nz - 1) + 1;
  // Both ends are tested before anything is written, so a refusal leaves the workspace, the record
  // and the position as they were.
  if (!fits_record(first) || !fits_record(ints + n + nz)) {
    r.space_error();
    return 1;
  }
  // A G-inverse read from a file brings no log-determinant, so the slot is marked missing.
  r.ws.x(first - 1) = kMissing;
  for (int64_t k = 0; k < nz; ++k) r.ws.x(first + k) = m.values[at(k)];
  // The n row ends come first and the column numbers follow directly at ints + n, in the same
  // order as the values.
  for (int64_t i = 1; i <= n; ++i) r.ws.ix(ints + i - 1) = static_cast<int32_t>(m.row_end[at(i - 1)]);
  for (int64_t k = 0; k < nz; ++k) r.ws.ix(ints + n + k) = m.columns[at(k)];
  // Kind 7 is the sparse form, whose fourth word locates the integers. The fifth word stays 0
  // until getgiv puts the group count there.
  a.record = {static_cast<int32_t>(n), 7, static_cast<int32_t>(first), static_cast<int32_t>(ints), 0};
  a.position = first - 1 + sparse_words(n, nz);
  fio::write(kReport, "(' Inverse G structure of ',I7,' rows having ',I9,' non zero cells read from ',A)", n, nz,
             a.name);
  return 0;
}

// Copies a packed triangle of order n behind the slot.
int32_t store_packed(Reader& r, std::span<const double> packed, int64_t n, double slot) {
  GetgivArgs& a = r.a;
  // With position 100 and n = 3 the slot is word 101, the six values fill 102 to 107, and the
  // position moves to 107, the last word used.
  const int64_t first = a.position + 2;
  if (!fits_record(first) || !fits_record(n)) {
    r.space_error();
    return 1;
  }
  r.ws.x(first - 1) = slot;
  const int64_t len = packed_length(n);
  std::memcpy(&r.ws.x(first), packed.data(), static_cast<std::size_t>(len) * sizeof(double));
  if (len > 0) r.ws.x(first + len - 1);  // bounds check of the last word
  // Kind 9 is the packed triangle; here the fourth word locates the slot, not integers as in the
  // sparse form.
  a.record = {static_cast<int32_t>(n), 9, static_cast<int32_t>(first), static_cast<int32_t>(first - 1), 0};
  a.position = first - 1 + len;
  return 0;
}

void inverse_warning(int64_t zeros, int64_t others) {
  fio::write(kReport, "(' WARNING: Ostrel has detected ',I0,' zero and ',I0,' negative diagonal elements')", zeros,
             others);
  for (const char* l :
       {"in this inverse; more than were expected?", "Negative elements may have arisen because of rounding errors",
        "in rows that should have been declared singular.",
        "Use !PRECISION and !NSD to coarsen the SINGULARITY criterion."})
    fio::write_line(kReport, std::string(10, ' ') + l);
}

// Step 7 with q7vsmige: false when the matrix may not be used.
bool generalised_inverse(Reader& r, std::vector<double>& g, int64_t n, double& logdet) {
  // The copy has 2n extra words behind the triangle for q7vsmige: 6 + 6 = 12 for n = 3. The front
  // part is copied back even when the result is then refused.
  std::vector<double> work(g.size() + 2 * at(n));
  std::copy(g.begin(), g.end(), work.begin());
  std::vector<int32_t> list(at(n) + 1, 0);
  int32_t singular = 0, negative = 0;
  q7vsmige(work.data(), 0, static_cast<int64_t>(g.size()), logdet, list.data(), singular, static_cast<int32_t>(n),
           negative);
  std::copy(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(g.size()), g.begin());
  if (singular != 0 || negative != 0) {
    fio::write(kReport, "(I9,' singularities,',I9,' negative_pivots in G matrix of order',I9,' obtained from ',A)",
               singular, negative, n, r.a.name);
    std::vector<int32_t> rows(list.begin(), list.begin() + singular + negative);
    if (!rows.empty()) fio::write(kReport, "(12I6)", rows);
    fio::write_line(kReport, " You may remedy this problem by either reforming the GRM matrix");
    fio::write_line(kReport, " or by permitting Ostrel to proceed by specifying one of !ND (negative definite),");
    fio::write_line(kReport, " !PSD (positive semi definite) or !NSD (negative semi definite).");
    fio::write_free(kReport, "Determinant ", static_cast<double>(static_cast<float>(logdet)));
  }
  // A singular matrix is refused here whatever the qualifiers; negative pivots pass only with
  // "!ND", definiteness 1. "!PSD" and "!NSD" do not come this way, as invert_and_store sends them
  // to augmented_inverse.
  if (singular > 0 || (negative > 0 && r.a.q.definiteness != 1)) return false;
  const MatrixCheck c = matdis(g, n, true, kReport);
  if (c.notices > 0) inverse_warning(c.zero_pivots, c.notices - c.zero_pivots);
  report_diagonal(c, true, r.a.name, kReport);
  return true;
}

// Step 7 with q7vsmisg: the augmented inverse; false when not allowed.
bool augmented_inverse(Reader& r, std::vector<double>& g, int64_t& n, const MatrixCheck& check, double& logdet) {
  // The system of order 2n and its labels must fit the room.
  if (n > std::numeric_limits<int32_t>::max() / 2 || n * (2 * n + 1) + n > r.room) {
    // The need is the packed triangle of order 2n plus n words for 2n four-byte labels: for n =
    // 1000, 2,001,000 + 1,000 = 2,002,000 words.
    r.space_error(n * (2 * n + 1) + n);
    return false;
  }
  std::vector<int32_t> labels(2 * at(n), 0);
  // A row whose diagonal is missing gets label 0 instead of its number. Entries n + 1 to 2n stay
  // 0.
  for (int64_t i = 1; i <= n; ++i)
    labels[at(i - 1)] = g[at(packed_index(i, i) - 1)] == kMissing ? 0 : static_cast<int32_t>(i);
  // Growing a row-wise triangle leaves the first n rows in place; the added cells are zero.
  g.resize(at(n * (2 * n + 1)));
  const SmisgResult s = q7vsmisg(g, static_cast<int32_t>(n), labels, r.a.q.tolerance, kReport);
  logdet = s.logdet;
  if (s.groups_from_empty) r.groups = check.zero_rows;
  // "!PSD" accepts singular rows but not negative pivots; "!NSD" accepts both.
  if (r.a.q.definiteness == 2 && s.negative > 0) return false;
  // n is a reference, so the caller saves and stores the matrix with its augmented order.
  n = s.order;
  g.resize(at(packed_length(n)));
  const MatrixCheck c = matdis(g, n, true, kReport);
  const int64_t others = c.notices - c.zero_pivots;
  // Zero diagonals up to the number of singular rows are expected, as are negative ones when
  // negative pivots were found. The warning is kept for what goes beyond that: 3 zeros against 2
  // singular rows triggers it.
  if (c.zero_pivots > s.singular || (others > 0 && s.negative == 0)) inverse_warning(c.zero_pivots, others);
  report_diagonal(c, true, r.a.name, kReport);
  return true;
}

// Steps 6, 7 and 10 for a relationship matrix.
int32_t invert_and_store(Reader& r, MatrixRead& m) {
  GetgivArgs& a = r.a;
  const int64_t n0 = m.n;
  // This check must come before the inversion, which overwrites m.packed; its count of zero rows
  // may later become the group count.
  const MatrixCheck check = matdis(m.packed, n0, false, kReport);
  report_diagonal(check, false, a.name, kReport);
  if (check.zero_rows > 0)
    fio::write(kReport, "(' Notice: This ',A,' matrix contains ',I0,' zero row(s)')", a.name, check.zero_rows);
  int64_t n = n0;
  double logdet = 0.0;
  const bool ok = a.q.definiteness >= 2 ? augmented_inverse(r, m.packed, n, check, logdet)
                                        : generalised_inverse(r, m.packed, n, logdet);
  if (!ok) return 1;
  fio::write(kReport, "(' Inverse G structure of ',I7,' rows obtained by inverting matrix read from ',A)", n, a.name);
  // The inverse is saved before it is stored, so the file is written even when store_packed then
  // finds that its positions do not fit.
  if (a.q.save != 0) save_inverse(a.name, a.channel, a.q.save, m.packed, n, a.q.tolerance, kReport);
  return store_packed(r, m.packed, n, logdet);
}

}  // namespace

// Values 1 to 3 coarsen the default of 1e-7 by a factor of ten each: 1 gives 1e-6 and 3 gives
// 1e-4. From 4 on the value is the exponent itself, so 4 also gives 1e-4 and 8 gives 1e-8.
double giv_tolerance(int32_t precision) {
  if (precision <= 0) return 1e-7;
  if (precision <= 3) return std::pow(10.0, -(7 - precision));
  return std::pow(10.0, -precision);
}

GivQualifiers giv_qualifiers(JobReader& reader) {
  GivQualifiers q;
  q.skip = std::max(option(reader, "!SKI!ski", 4, 0), 0);
  q.dense = option(reader, "!DEN!den", 4, -1);
  const int32_t psd = option(reader, "!PSD!psd", 4, 2);
  const int32_t nsd = option(reader, "!NSD!nsd", 4, 3);
  if (psd != 0) q.definiteness = 2;
  // "!NSD" is applied last and so wins when both are given; "!ND" counts only when neither is.
  if (nsd != 0) q.definiteness = 3;
  if (psd == 0 && nsd == 0 && option(reader, "!ND!nd", 3, 1) != 0) q.definiteness = 1;
  q.groups = std::max(option(reader, "!GRO!gro", 4, 0), 0);
  q.save = option(reader, "!SAV!sav", 4, 4);
  // "!GIV" is looked at only when "!SAVE" gave 0; "!ETA" stands in for "!PRECISION" below in the
  // same way.
  if (q.save == 0) q.save = option(reader, "!GIV!giv", 4, 4);
  q.null_rows = option(reader, "!NUL!nul", 4, 1);
  int32_t precision = option(reader, "!PRE!pre", 4, 1);
  if (precision == 0) precision = option(reader, "!ETA!eta", 4, 1);
  q.tolerance = giv_tolerance(precision);
  return q;
}

// Returns 0 with the matrix stored behind the slot and the record filled, or 1 when it cannot be
// used. Sparse and dense G-inverses are stored as read, while a relationship matrix is inverted
// first.
int32_t getgiv(Workspace& ws, GetgivArgs& a) {
  Reader r{a, ws, false, 0, 0, 0, MatrixSource{}};
  r.src.line = [&a](std::string& s) { return fio::read_line(a.channel, s); };
  r.src.record = [&a](std::vector<std::byte>& b) { return fio::read_record(a.channel, b); };
  r.groups = a.q.groups;
  // One word is set aside for the slot in front of the matrix.
  r.room = a.free_words - 1;
  if (r.room < 1) {
    r.space_error();
    return 1;
  }
  fio::write_line(kReport, "");
  r.grm = is_grm_name(a.name);
  r.form = form_of(a.name, a.q.dense);
  if (r.open() != 0) {
    fio::write_line(kReport, " Unable to open .giv file " + a.name);
    const auto k = a.name.rfind("giv");
    // The fallback needs a save request, a name containing "giv" and a file that is not already a
    // relationship matrix.
    if (r.grm || a.q.save == 0 || k == std::string::npos) return 1;
    // A missing saved G-inverse is rebuilt from its relationship matrix.
    a.name.replace(k, 3, "grm");
    r.grm = true;
    r.form = form_of(a.name, a.q.dense);
    if (r.open() != 0) {
      fio::write_line(kReport, " Unable to open .giv file " + a.name);
      return 1;
    }
  }
  MatrixRead m = r.read();
  // The channel has to be free before invert_and_store, which passes it to save_inverse.
  fio::close(a.channel);
  int32_t status = 0;
  // The order is tested first: a negative one means the error has been reported, and failure() is
  // then not called.
  if (m.n < 0 || r.failure(m)) {
    status = 1;
  } else if (m.sparse) {
    status = store_sparse(r, m);
  } else if (r.grm) {
    status = invert_and_store(r, m);
  } else {
    // The matrix is already an inverse, so it is checked but not changed, and its slot is marked
    // missing because no determinant was computed.
    const MatrixCheck c = matdis(m.packed, m.n, true, kReport);
    if (c.notices > 0) inverse_warning(c.zero_pivots, c.notices - c.zero_pivots);
    report_diagonal(c, true, a.name, kReport);
    status = store_packed(r, m.packed, m.n, kMissing);
    if (status == 0) fio::write(kReport, "(' Inverse G structure of ',I7,' rows obtained from ',A)", m.n, a.name);
  }
  if (status != 0) return 1;
  // Set after storing, because both storing paths overwrite the whole record and may change the
  // group count on the way.
  a.record[4] = static_cast<int32_t>(std::min<int64_t>(r.groups, std::numeric_limits<int32_t>::max()));
  if (r.groups >= 1) fio::write(kReport, "(I5,' Genetic fixed groups declared in GIV matrix')", r.groups);
  return 0;
}

}  // namespace ostrel
