// Covariable files ("!MBF"): a table of rows, each a key and k values, read
// from a text file (dense or sparse form) or from a file of binary records
// (single or double precision) into the workspace.
#include "data/getmbf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "language/option.h"
#include "shared/fio/channel_numbers.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Turns the job line of a covariable term and the file it names into a table in the workspace, and
// records the table's shape in the term's code words. getmbf drives the work: the recode pairs
// come off the line first, then the options, then the file name, and the helpers read in turn from
// one shared channel. The sparse form is gathered and laid out by read_sparse. The dense forms use
// the first record to fix an undeclared value count, collect rows through take_row, and reach the
// workspace after the sort by key. Text recodes act on raw lines of the dense form, numeric
// recodes on its parsed values.
constexpr int32_t kOk = 0;
constexpr int32_t kFail = 1;
constexpr int64_t kMaxBinaryFields = 40000;  // a first record of this many fields or more is refused
// Applies to the first text line when the value count is not declared: 10000 fields pass and 10001
// are refused. With a declared count the surplus fields are simply not read.
constexpr std::size_t kMaxTextFields = 10000;
constexpr std::size_t kLongLine = 4072;  // a text line reaching past this column is too long

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A text field that stands for a missing value.
bool missing_token(std::string_view t) { return t == "NA" || (!t.empty() && t.front() == '*'); }

// Settings of one "!MBF" line. Field numbers count from 1, and key 0 means that the record number
// serves as the key. k stays at 0 or below until the first record supplies it. read_recode fills
// one of the two pair lists, and the pairs keep their order because they are applied in turn.
struct Declaration {
  int32_t skip = 0;
  int32_t key = 1;
  int32_t first = 2;  // first value field F
  int32_t k = 0;
  bool factor = false;
  bool sparse = false;
  std::vector<std::pair<double, double>> numeric_pairs;
  std::vector<std::pair<std::string, std::string>> text_pairs;
};

// The pairs of a recode text separated by ";", with the position of their
// "=" (npos when a pair has none).
struct RecodePair {
  std::string text;
  std::size_t eq;
};
// A closing ";" adds no pair, so "1=2;" gives one. An empty pair in the middle, as in "1=2;;3=4",
// is kept with eq at npos, and both parsers then refuse the whole text.
std::vector<RecodePair> split_pairs(const std::string& text) {
  std::vector<RecodePair> out;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find(';', p);
    if (e == std::string::npos) e = text.size();
    std::string pair = text.substr(p, e - p);
    const std::size_t eq = pair.find('=');
    out.push_back({std::move(pair), eq});
    p = e + 1;
  }
  return out;
}

// The text recode "OLD=NEW;OLD=NEW": pairs of equal length.  False (with
// the report lines) when a pair breaks the form.
bool parse_text_pairs(const std::string& text, Declaration& d) {
  for (const auto& [pair, eq] : split_pairs(text)) {
    // For "AB=CD" the size is 5 and eq is 2, so the new text has 5 - 2 - 1 = 2 characters and the
    // pair passes. The test for eq == 0 matters for a lone "=": its lengths agree, but an empty
    // old text would match at every position and apply_text_pairs would never finish.
    if (eq == std::string::npos || pair.size() - eq - 1 != eq || eq == 0) {
      report(" Error in alpha !MBF !RECODE string: " + pair + ";");
      report("           NEW string must be same length as OLD string");
      return false;
    }
    d.text_pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  return true;
}

// The numeric recode "old=new;old=new".  False when a pair does not read.
bool parse_numeric_pairs(const std::string& text, Declaration& d) {
  for (const auto& [pair, eq] : split_pairs(text)) {
    double from = 0.0;
    double to = 0.0;
    if (eq == std::string::npos || !fio::parse_number(pair.substr(0, eq), from) ||
        !fio::parse_number(pair.substr(eq + 1), to)) {
      report(" Error in numeric !MBF !RECODE pair: " + pair);
      return false;
    }
    d.numeric_pairs.emplace_back(from, to);
  }
  return true;
}

// Finds "!REC..." on the line, reads its pairs and blanks them.
bool read_recode(FixedText<kJobLineLength>& line, Declaration& d) {
  std::size_t at = line.index("!REC");
  if (at == 0) at = line.index("!rec");
  if (at == 0) return true;
  const std::size_t n = FixedText<kJobLineLength>::length;
  std::size_t blank = at;
  while (blank <= n && line.at(blank) != ' ') ++blank;
  // The pairs must begin within the ten columns after the first blank behind the qualifier. This
  // also guarantees that the text cut out below is not empty, so text.front() is valid.
  if (blank + 10 > n || all_blank(line.sub(blank, blank + 10))) {
    report(" Error: !MBF !RECODE has no recode pairs");
    return false;
  }
  std::size_t b = blank;
  while (b <= n && line.at(b) == ' ') ++b;
  std::size_t e = b;
  while (e <= n && line.at(e) != ' ') ++e;
  const std::string text(line.sub(b, e - 1));
  bool good = true;
  // The first character picks the kind of recode. Letters lie above 64, so "A=B" is a text recode,
  // while digits, signs and the decimal point lie below, so "-9=0" is numeric. The unsigned cast
  // puts bytes above 127 on the text side.
  if (static_cast<unsigned char>(text.front()) > 64) {
    if (text.size() > 200) {
      report(" Error: !MBF !RECODE string longer than 200 characters");
      good = false;
    } else {
      good = parse_text_pairs(text, d);
    }
  } else {
    good = parse_numeric_pairs(text, d);
  }
  // The qualifier and its pairs leave the line here, before getmbf looks for options and the file
  // name, so that neither search meets the recode text.
  line.set(at, e - 1, "");
  return good;
}

// Pairs run in order over the whole line, and a later pair sees the result of an earlier one:
// "A=B;B=C" turns A into C. Matches inside longer fields count too. Stepping p past the new text
// keeps a replacement from being matched again by its own pair.
void apply_text_pairs(std::string& s, const Declaration& d) {
  for (const auto& [from, to] : d.text_pairs) {
    std::size_t p = 0;
    while ((p = s.find(from, p)) != std::string::npos) {
      s.replace(p, from.size(), to);
      p += to.size();
    }
  }
}

// Five values of a row under " First"/" Final".
void report_row_start(std::string_view which, const std::vector<double>& row) {
  const std::size_t show = std::min<std::size_t>(5, row.size());
  const std::vector<double> v(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(show));
  fio::write(channel::kReport, "(A6,' MBF line begins: ',6F12.3)", std::string(which), v);
}

// Rows of the dense forms as they are read.
struct Rows {
  int32_t k = 0;
  std::vector<double> words;  // k + 1 words per row: key, values
  // The division is exact because take_row adds whole rows or nothing. k must be set before the
  // first call.
  int64_t count() const { return static_cast<int64_t>(words.size()) / (k + 1); }
};

// Opens the file; false (with a report line) when it cannot be.
bool open_file(const std::string& name, bool binary) {
  fio::OpenSpec request;
  request.name = name;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  request.form = binary ? fio::Form::Unformatted : fio::Form::Formatted;
  if (fio::open(kDesignFileChannel, request) != fio::kIoOk) {
    report(" Error: cannot open the !MBF file " + name);
    return false;
  }
  return true;
}

// Reads the next non-blank text line; false at end of file.
bool next_text_line(std::string& s) {
  while (fio::read_line(kDesignFileChannel, s) == fio::kIoOk) {
    if (!all_blank(s)) return true;
  }
  return false;
}

// Reads binary record fields (single or double precision) into `v`;
// returns the read status.
int read_binary(bool dp, std::vector<double>& v) {
  std::vector<std::byte> payload;
  const int rc = fio::read_record(kDesignFileChannel, payload);
  if (rc != fio::kIoOk) return rc;
  const std::size_t size = dp ? 8 : 4;
  // A payload that is not a whole number of values is refused: 10 bytes cannot be single precision
  // values of 4 bytes. The caller must then not use v, which still holds the previous record.
  if (payload.size() % size != 0) return fio::kIoBadRecord;
  v.resize(payload.size() / size);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (dp) {
      std::memcpy(&v[i], payload.data() + i * size, size);
    } else {
      float f = 0.0F;
      std::memcpy(&f, payload.data() + i * size, size);
      // The single-precision missing marker stands for the missing value.
      v[i] = (f == static_cast<float>(kMissing)) ? kMissing : static_cast<double>(f);
    }
  }
  return fio::kIoOk;
}

// The sparse form: lines of a key and (column, value) pairs.
int32_t read_sparse(Workspace& ws, int64_t start, int64_t room, const Declaration& d, DesignFileResult& result) {
  std::vector<double> keys;
  std::vector<int32_t> row_end;  // cells up to this count belong to rows so far
  std::vector<double> values;
  std::vector<int32_t> columns;
  int32_t key_errors = 0;
  int32_t order_errors = 0;
  int32_t size_errors = 0;
  bool bad_line = false;
  std::string s;
  // The limits are tested between lines, so several mistakes can be reported in one run. Faulty
  // rows are still collected, which does no harm because any error count above zero makes the
  // function fail after the loop.
  while (key_errors <= 10 && order_errors <= 12 && size_errors <= 10 && next_text_line(s)) {
    std::vector<double> v;
    bool readable = true;
    for (const std::string& t : split_mbf_fields(s)) {
      double x = 0.0;
      if (!fio::parse_number(t, x)) readable = false;
      v.push_back(x);
    }
    // A key with its pairs gives an odd number of fields. The even test also catches a line of
    // commas alone, which is not blank but splits into no fields, and so protects v[0] below.
    if (!readable || v.size() % 2 == 0) {
      report(" Error parsing !MBF !SPARSE input: a key and (column, value) pairs expected in line");
      report(" " + std::string(s.substr(0, len_trim(s))));
      bad_line = true;
      break;
    }
    const double key = v[0];
    // Keys must rise strictly, so a repeated key is an error here, whereas the dense form drops
    // it. The rows are stored in file order without a sort.
    if (!keys.empty() && !(key > keys.back())) {
      ++key_errors;
      fio::write(channel::kReport, "(' Error: !MBF !SPARSE key',G14.6,' is not above the previous key',G14.6)", key,
                 keys.back());
    }
    keys.push_back(key);
    for (std::size_t p = 1; p + 1 < v.size(); p += 2) {
      const double col = v[p];
      // Compares with the column two fields back, the previous pair's column. Columns must rise
      // strictly within a row; the first pair has no predecessor.
      if (p > 1 && !(col > v[p - 2])) {
        ++order_errors;
        report(" Error parsing !MBF !SPARSE input.");
        fio::write(channel::kReport, "(7X,'Key Values and cell values must be order',5F8.1)", key, v[p - 2], v[p - 1],
                   col, v[p + 1]);
      }
      if (col > d.k || col < 1 || col != std::trunc(col)) {
        ++size_errors;
        report(" Error parsing !MBF !SPARSE input.");
        fio::write(channel::kReport,
                   "(8X,'Column number',I5,' exceeds declared size (',I5,') in row',I5,' (Key value',F10.2,')')",
                   static_cast<int64_t>(std::clamp(col, -1e9, 1e9)), d.k, static_cast<int64_t>(keys.size()), key);
      }
      values.push_back(v[p + 1]);
      // The clamp keeps a huge column number within the range of a 4-byte integer. Such a column
      // has already been counted as an error, so the clamped number does not reach the workspace.
      columns.push_back(static_cast<int32_t>(std::clamp(col, -1e9, 1e9)));
    }
    // Running total of cells, so a line with a key and no pairs repeats the previous total and
    // becomes an empty row.
    row_end.push_back(static_cast<int32_t>(values.size()));
    // The stream of (column, value) pairs, key lines included, must stay within half the area.
    if (2 * static_cast<int64_t>(keys.size() + values.size()) > room / 2) {
      report(" Error: !MBF !SPARSE data too large. Increase workspace");
      q7verror("MBF data too large. Increase workspace", 3);
      return kFail;
    }
  }
  fio::close(kDesignFileChannel);
  if (bad_line || key_errors + order_errors + size_errors > 0) return kFail;
  if (keys.empty()) {
    report(" Error: the !MBF !SPARSE file holds no lines");
    return kFail;
  }
  const int64_t n = static_cast<int64_t>(keys.size());
  const int64_t m = static_cast<int64_t>(values.size());
  const int64_t big_l = 2 * n + 2 * m;
  // The last 4-byte entry of the layout is number 3(n + m) + 3, and two fit in a word. For n = 2
  // and m = 3 that is entry 18, or 9 words, and with one word to spare the test asks for 10.
  if (1 + (3 * (n + m) + 3 + 1) / 2 > room) {
    report(" Error: !MBF !SPARSE data too large. Increase workspace");
    return kFail;
  }
  // Both views start at the same place: w(1) is word `start`, and iw(1) and iw(2) are its two
  // halves.
  auto w = [&](int64_t j) -> double& { return ws.x(start + j - 1); };
  auto iw = [&](int64_t j) -> int32_t& { return ws.ix(2 * (start - 1) + j); };
  for (int64_t i = 1; i <= n; ++i) w(i) = keys[static_cast<std::size_t>(i - 1)];
  // L + 2 is the number of 4-byte entries taken by the keys, this word and the cell values, so the
  // index part begins right after it. With n = 2 and m = 3, L is 10, the real part fills words 1
  // to 6, and the first index entry is 13.
  w(n + 1) = static_cast<double>(big_l + 2);
  for (int64_t p = 1; p <= m; ++p) w(n + 1 + p) = values[static_cast<std::size_t>(p - 1)];
  // Row r owns the cell words from entry r plus 1 up to entry r + 1. With n = 2 and rows of 2 and
  // 1 cells the entries are 3, 5 and 6: row 1 has words 4 and 5, row 2 has word 6. The columns
  // follow in entries 16 to 18, in the same order as the cells.
  iw(big_l + 3) = static_cast<int32_t>(n + 1);
  for (int64_t r = 1; r <= n; ++r)
    iw(big_l + 3 + r) = static_cast<int32_t>(n + 1 + row_end[static_cast<std::size_t>(r - 1)]);
  for (int64_t p = 1; p <= m; ++p) iw(big_l + 3 + n + p) = columns[static_cast<std::size_t>(p - 1)];
  result.level_count = d.k;
  result.stored_length = n;
  result.further_count = d.k;
  return kOk;
}

// Takes the fields of one record into a row; false (missing key) when the
// row cannot be taken.
bool take_row(const std::vector<double>& fields, int64_t record_number, const Declaration& d, Rows& rows,
              double& largest) {
  // The fields must reach at least to the last value field; getmbf sees to that before the call.
  // The key is tested before anything is stored, so a refused row leaves `rows` untouched.
  const double key = d.key == 0 ? static_cast<double>(record_number) : fields[static_cast<std::size_t>(d.key - 1)];
  if (key == kMissing) return false;
  rows.words.push_back(key);
  for (int32_t j = 0; j < d.k; ++j) {
    double v = fields[static_cast<std::size_t>(d.first - 1 + j)];
    // The pairs are applied in turn without stopping at a match, so "1=2;2=3" turns 1 into 3. The
    // comparison is exact, and the key is not recoded.
    for (const auto& [from, to] : d.numeric_pairs)
      if (v == from) v = to;
    rows.words.push_back(v);
    largest = std::max(largest, v);
  }
  return true;
}

// Reads the fields of a text line; nullopt when the line cannot give the
// `need` first fields (too short or a field that is not a number).
std::optional<std::vector<double>> text_fields(const std::string& s, std::size_t need) {
  std::vector<double> v;
  for (const std::string& t : split_mbf_fields(s)) {
    // Fields beyond the needed ones are never parsed, so text may follow them. With values in
    // fields 2 and 3, a name in field 4 does no harm.
    if (v.size() == need) break;
    double x = 0.0;
    if (missing_token(t)) {
      x = kMissing;
    } else if (!fio::parse_number(t, x)) {
      return std::nullopt;
    }
    v.push_back(x);
  }
  if (v.size() < need) return std::nullopt;
  return v;
}

}  // namespace

// Empty places between commas give no field: "1,,3" splits into two, and the 3 moves up to field
// 2. A missing value therefore needs a token of its own, such as NA.
std::vector<std::string> split_mbf_fields(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (is_blank(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    const std::size_t b = i;
    while (i < text.size() && !is_blank(text[i]) && text[i] != ',') ++i;
    out.emplace_back(text.substr(b, i - b));
  }
  return out;
}

// `last` limits where the name may begin, not where it ends; the end is sought up to the end of
// the line. One or two blanks inside the name are kept, so "my file.txt" works without quotes. In
// the last two columns, where three blanks no longer fit, a blank remainder ends the name.
std::string design_file_name(const FixedText<kJobLineLength>& line, int first, int last) {
  int b = first;
  while (b <= last && line.at(static_cast<std::size_t>(b)) == ' ') ++b;
  if (b > last) return {};
  int e = b;
  const int n = static_cast<int>(FixedText<kJobLineLength>::length);
  while (e <= n && !(e + 2 <= n && all_blank(line.sub(static_cast<std::size_t>(e), static_cast<std::size_t>(e + 2)))) &&
         !(e + 2 > n && all_blank(line.sub(static_cast<std::size_t>(e), static_cast<std::size_t>(n)))))
    ++e;
  std::string name(line.sub(static_cast<std::size_t>(b), static_cast<std::size_t>(e - 1)));
  name.erase(name.find_last_not_of(' ') + 1);
  // The size test keeps a single quote character from counting as both the opening and the closing
  // one.
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  return name;
}

int32_t getmbf(JobReader& reader, Workspace& ws, int64_t start, int64_t room, const FixedText<kColumnNameLength>& name,
               ColumnCode& code, FixedText<kJobLineLength>& line, DesignFileResult& result, int32_t brief,
               bool /*debug*/) {
  result = DesignFileResult{};
  const ColumnWords words(code);
  Declaration d;
  if (!read_recode(line, d)) return kFail;
  d.skip = option(reader, "!SK!sk", 3, 1);
  const int32_t key = option(reader, "!KEY!key", 4, 1);
  const int32_t no_key = option(reader, "!NOK!nok", 4, 1);
  d.factor = option(reader, "!FAC!fac", 4, 1) != 0;
  const int32_t first = option(reader, "!F!f", 2, 2);
  const int32_t relative = option(reader, "!RF!rf", 3, 2);
  d.sparse = option(reader, "!SP!sp", 3, 1) != 0;
  // An explicit key field wins over the no-key option, and without either the key is field 1.
  d.key = key > 0 ? key : (no_key != 0 ? 0 : 1);
  // The values start right behind the key by default. An absolute field number counts if it lies
  // beyond the key, and a relative one overrides both. With the key in field 3 the default is 4,
  // an absolute 2 is ignored, an absolute 6 gives 6, and a relative 2 gives 5.
  d.first = d.key + 1;
  if (first > d.key) d.first = first;
  if (relative > 0) d.first = d.key + relative;

  const std::string file = design_file_name(line, 12, 199);
  if (file.empty()) {
    report(" Error: no file name on the !MBF line");
    return kFail;
  }
  const auto ends_with = [&](std::string_view tail) {
    return file.size() >= tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
  };
  // The ending of the name alone decides the form, in lower case: ".bin" means single precision,
  // ".dbl" double, and any other name is read as text.
  const bool sp_binary = ends_with(".bin");
  const bool dp_binary = ends_with(".dbl");
  const bool binary = sp_binary || dp_binary;
  if (binary) q7verror(file + (sp_binary ? " assumed SP binary" : " assumed DP binary"), severity::kNote);
  if (!open_file(file, binary)) return kFail;
  std::string s;
  if (!binary) {
    for (int32_t i = 0; i < d.skip; ++i) {
      // Running out of lines while skipping is not reported here; the search for the first data
      // then finds nothing and reports that. Binary files skip nothing.
      if (fio::read_line(kDesignFileChannel, s) != fio::kIoOk) break;
    }
  }
  // A factor table has one value per row, whatever was declared. Otherwise a declared count of 0
  // or less leaves k to the first record.
  d.k = d.factor ? 1 : words.last_argument();
  if (d.factor) words.set_last_argument(1);

  if (d.sparse) {
    if (binary || d.k < 1) {
      report(" Error: !MBF !SPARSE needs a text file and the declared number of columns");
      fio::close(kDesignFileChannel);
      return kFail;
    }
    const int32_t rc = read_sparse(ws, start, room, d, result);
    if (rc == kOk) words.set_kind(column_kind::kMdz);
    return rc;
  }

  // The first record, and from it the value count when none was declared.
  std::vector<double> fields;
  int64_t first_missing = 0;
  bool have_first = false;
  bool ok = true;
  if (binary) {
    const int rc = read_binary(dp_binary, fields);
    if (rc != fio::kIoOk) {
      report(" Error: the !MBF file " + file + " holds no readable record");
      ok = false;
    } else if (static_cast<int64_t>(fields.size()) >= kMaxBinaryFields) {
      q7verror("Failed to read MBF input: too many fields (max 50000)", 2);
      ok = false;
    } else {
      have_first = true;
      // The fields from the first value field to the end of the record: 6 fields with values from
      // field 2 give k = 5. A record ending before that field gives k below 1, which is refused
      // further down.
      if (d.k <= 0) d.k = static_cast<int32_t>(fields.size()) - d.first + 1;
    }
  } else if (next_text_line(s)) {
    if (s.size() > kLongLine && !all_blank(std::string_view(s).substr(kLongLine))) {
      report(" Failed to read MBF input file; line [" + s.substr(0, 20) + " ...] is too long");
      report("        Convert file to BINARY.");
      q7verror("Failed to read MBF input", 2);
      ok = false;
    } else {
      // The recode must come before the split and the count, since it can turn letters into
      // numbers or into the missing token.
      apply_text_pairs(s, d);
      const std::vector<std::string> tokens = split_mbf_fields(s);
      int64_t invalid = 0;
      for (const std::string& t : tokens) {
        double x = 0.0;
        if (missing_token(t)) ++first_missing;
        else if (!fio::parse_number(t, x)) ++invalid;
      }
      // A declared value count lets the record reader judge the fields.
      if (invalid > 0 && d.k <= 0) {
        report(" Error: Failed to properly read first data line in MBF file.");
        report("        There were " + std::to_string(first_missing) + " missing values and " +
               std::to_string(invalid) + " characters which INVALID in");
        report(" " + s.substr(0, std::min<std::size_t>(100, len_trim(s))));
        ok = false;
      } else if (tokens.size() > kMaxTextFields && d.k <= 0) {
        report(" Error: Failed to properly read data in the MBF file");
        report("        There were " + std::to_string(first_missing) + " missing values and " +
               std::to_string(tokens.size()) + " INVALID characters.");
        ok = false;
      } else {
        have_first = true;
        if (d.k <= 0) d.k = static_cast<int32_t>(tokens.size()) - d.first + 1;
      }
    }
  }
  if (!ok || !have_first) {
    if (ok) report(" Error: the !MBF file " + file + " holds no data lines");
    fio::close(kDesignFileChannel);
    return kFail;
  }
  if (d.k < 1) {
    report(" Error: the !MBF file " + file + " holds no value fields");
    fio::close(kDesignFileChannel);
    return kFail;
  }
  // Passes a count found in the file back to the term's code words. A failure after this point
  // leaves the new count in them.
  words.set_last_argument(d.k);
  // The number of the last field that has to be present: values from field 5 with k = 3 need 7
  // fields.
  const std::size_t need = static_cast<std::size_t>(std::max(d.first + d.k - 1, d.key));

  Rows rows;
  rows.k = d.k;
  double largest = -1e10;
  int64_t record_number = 0;
  bool first_record = true;
  // Leaves one word in 32 unused: of 3200 words the table may take 3100. Rows gather outside the
  // workspace, so the test after each row comes before any of them is copied.
  const int64_t capacity = room - room / 32;  // the finished table must fit the area
  while (true) {
    std::string shown = file;
    if (first_record && binary) {
      // fields already hold the first record
    } else if (binary) {
      const int rc = read_binary(dp_binary, fields);
      if (rc == fio::kIoEnd) break;
      if (rc != fio::kIoOk) {
        report(" Error: unreadable record in the !MBF file " + file);
        ok = false;
        break;
      }
    } else {
      // A second recode could change the first line again: with "B=C;A=B" an A becomes B in the
      // first pass and would become C in another.
      if (!first_record) {  // the first line is recoded already
        if (!next_text_line(s)) break;
        apply_text_pairs(s, d);
      }
      auto v = text_fields(s, need);
      // Ends the reading but leaves `ok` set, so the rows taken before this line still form the
      // table. A binary record that is too short makes the call fail instead.
      if (!v) {
        q7verror("Failed to read MBF file line " + s.substr(0, 20), 3);
        report(" Bad data values found when reading MBF file line ");
        report(s.substr(0, len_trim(s)));
        break;
      }
      fields = std::move(*v);
      shown = s.substr(0, len_trim(s));
    }
    // take_row and the copy of the first fields index up to `need` without a test of their own.
    // Text lines have been measured by text_fields already.
    if (binary && fields.size() < need) {
      report(" Error: record " + std::to_string(record_number + 1) + " of the !MBF file " + file + " holds " +
             std::to_string(fields.size()) + " values; " + std::to_string(need) + " are needed");
      ok = false;
      break;
    }
    ++record_number;
    if (first_record) {
      // Shows the fields in file order from field 1, while the final report shows a stored row,
      // the key followed by its recoded values.
      std::vector<double> head(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(need));
      report_row_start(" First", head);
    }
    first_record = false;
    if (!take_row(fields, record_number, d, rows, largest)) {
      report(" Error: Missing value not permitted in KEY field.");
      report("        Record " + std::to_string(record_number) + ": " + shown);
      break;
    }
    if ((d.k + 1) * rows.count() > capacity) {
      report(" Error: MBF data too large. Increase workspace");
      q7verror("MBF data too large. Increase workspace", 3);
      ok = false;
      break;
    }
  }
  fio::close(kDesignFileChannel);
  if (!ok) return kFail;
  int64_t n = rows.count();
  if (n == 0) {
    report(" Error: the !MBF file " + file + " yields no rows");
    return kFail;
  }
  const std::string term(name.trimmed());
  if (brief == 0) fio::write(channel::kReport, "(A,I5,' of ',I4,' fields')", " MBF factor " + term, n, d.k);
  int64_t missing = first_missing;
  if (d.first > d.key + 1) {
    missing = 0;
    for (std::size_t i = 0; i < rows.words.size(); ++i)
      if (i % static_cast<std::size_t>(d.k + 1) != 0 && rows.words[i] == kMissing) ++missing;
  }
  if (missing > 0)
    report(" Notice: The " + std::to_string(missing) + " missing values in " + term +
           " which will be treated as ZEROs");
  {
    const std::size_t last = static_cast<std::size_t>((n - 1) * (d.k + 1));
    std::vector<double> tail(rows.words.begin() + static_cast<std::ptrdiff_t>(last), rows.words.end());
    report_row_start(" Final", tail);
  }

  // Sort by key (insertion); a row whose key is already placed is dropped.
  const std::size_t width = static_cast<std::size_t>(d.k + 1);
  // Holds row numbers, so the rows themselves stay in place while sorting. Keys 5, 2, 5, 1 give
  // the order 3, 1, 0: row 2 repeats the key 5 and is dropped, so the first row read with a key is
  // the one kept. A file already in key order just appends.
  std::vector<std::size_t> order;  // rows in key order
  for (std::size_t r = 0; r < static_cast<std::size_t>(n); ++r) {
    const double kr = rows.words[r * width];
    auto pos = std::lower_bound(order.begin(), order.end(), kr,
                                [&](std::size_t a, double v) { return rows.words[a * width] < v; });
    if (pos != order.end() && rows.words[*pos * width] == kr) {
      fio::write_free(channel::kReport, " Error: Duplicated data in MBF file dropped", "KEY:", kr);
      continue;
    }
    order.insert(pos, r);
  }
  // The count must shrink before the copy, because n is the distance between the columns stored
  // below. With n = 3 and k = 2, the second value of the first row goes to word start + 2 * 3 =
  // start + 6.
  n = static_cast<int64_t>(order.size());
  for (int64_t i = 1; i <= n; ++i) {
    const std::size_t r = order[static_cast<std::size_t>(i - 1)];
    ws.x(start + i - 1) = rows.words[r * width];
    for (int32_t j = 1; j <= d.k; ++j)
      ws.x(start + j * n + i - 1) = rows.words[r * width + static_cast<std::size_t>(j)];
  }
  result.stored_length = n;
  result.level_count = d.k;
  result.further_count = d.k;
  if (d.factor) {
    words.set_kind(column_kind::kMdf);
    // The largest value, recodes applied, gives the number of levels: 4.7 counts as 4 and a
    // negative maximum as 0. Clamping before the cast keeps a value too large for 4 bytes within
    // range.
    result.level_count = static_cast<int32_t>(std::clamp(std::trunc(largest), 0.0, 2147483647.0));
  }
  return kOk;
}

}  // namespace ostrel
