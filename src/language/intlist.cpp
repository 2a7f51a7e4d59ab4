// Integer lists, "!FOWN" term lists and "!PVAL" points (see intlist.h).
#include "language/intlist.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "language/option.h"
#include "language/pickds.h"
#include "language/readmd.h"
#include "language/valuelist.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

constexpr int32_t kLineChars = kJobLineLength;
// "!PVAL": at most this many inline points, and file names up to 60
// characters; the point file is read on channel 15.
constexpr int32_t kMaxInlinePoints = 1000;
constexpr std::size_t kMaxFileName = 60;
constexpr int kPointFile = 15;
// A "!FOWN" statement has room for 999 entries: its count and its terms.
constexpr int64_t kFownBlock = 999;

// A comma counts as a start because the number read after it takes in the separator before it, so
// "4,7" goes on at ",7".
bool can_start_number(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ','; }

// Columns are 1-based and inclusive. Both ends are clamped to the line, and a range that is empty
// after clamping gives an empty string, so callers may pass a position plus some slack, or a word
// of no length.
std::string line_part(JobReader& reader, int32_t first, int32_t last) {
  first = std::max(first, 1);
  last = std::min(last, kLineChars);
  if (last < first) return {};
  return std::string(reader.alpha.jobline.sub(static_cast<std::size_t>(first), static_cast<std::size_t>(last)));
}

void blank_front(JobReader& reader, int32_t n) { reader.alpha.jobline.set(1, static_cast<std::size_t>(n), ""); }

}  // namespace

// ---------------------------------------------------------------- getintvec

Status getintvec(JobReader& reader, FixedText<kJobLineLength>& line, int32_t& position, std::span<int32_t> list,
                 int32_t& count, int32_t line_length) {
  // Both helpers work within 1..n. Reading outside it yields a blank and blanking outside it does
  // nothing, so the loops below can look ahead past the end of the text without a bounds test of
  // their own.
  const int32_t n = std::clamp<int32_t>(line_length, 0, kLineChars);
  auto at = [&](int32_t i) { return (i >= 1 && i <= n) ? line.at(static_cast<std::size_t>(i)) : ' '; };
  auto blank = [&](int32_t i) {
    if (i >= 1 && i <= n) line.at(static_cast<std::size_t>(i)) = ' ';
  };
  count = 0;
  int32_t p = std::max(position, 1);
  // The qualifier word: its "!" and the letters after it.
  if (at(p) == '!') blank(p++);
  while (p <= n && at(p) > '9') blank(p++);

  // Room for the entries and the final 0.
  const int64_t room = static_cast<int64_t>(list.size()) - 1;
  Status result;
  bool range = false;
  for (;;) {
    if (at(p) == ' ') {
      bool eleven = true;
      // A gap of eleven blanks (p to p+10) ends the list, while a shorter one is stepped over.
      // Positions past n read as blanks, so the end of the line also ends the list.
      for (int32_t i = p; i < p + 11 && eleven; ++i) eleven = at(i) == ' ';
      if (eleven || p > n) break;
      ++p;
      continue;
    }
    if (at(p) == '!' || !can_start_number(at(p))) break;
    int32_t ivalue = 0;
    double value = kMissing;
    // The reader gets a copy of the position, because p must still mark the start of the number
    // when its characters are blanked below.
    int32_t q = p;
    const NumberInfo info = read_number(reader, std::span<char>(line.data(), kLineChars), q, ivalue, value, n, false);
    if (info.kind == NumberKind::kEnd) break;
    if (info.kind != NumberKind::kNumber) {
      // Something that is not a number is stepped over without being blanked or stored. The +1
      // guarantees progress even when the reader consumed nothing.
      p = std::max(info.last, p) + 1;
      continue;
    }
    // The number that does not fit stays in the line and the position is left on it. The entries
    // already stored are kept and are still closed by the 0.
    if (count >= room) {
      const std::string text =
          "Integer list too long: no more than " + std::to_string(std::max<int64_t>(room, 0)) + " entries fit";
      q7verror(text, 3);
      result = Status::failure(text);
      break;
    }
    // The end of a range is stored negated: "3:7 12" gives 3, -7, 12, 0 and a count of 3. The flag
    // survives blanks, so "3: 7" gives the same pair. The sign carries the meaning, hence the abs
    // of a range end.
    list[static_cast<std::size_t>(count++)] = range ? -std::abs(ivalue) : ivalue;
    range = false;
    for (int32_t i = p; i <= info.last; ++i) blank(i);  // the number and a comma before it
    p = info.last + 1;
    if (at(p) == ':') {
      blank(p++);
      range = true;
    }
  }
  if (!list.empty()) list[static_cast<std::size_t>(std::min<int64_t>(count, room < 0 ? 0 : room))] = 0;
  position = p;
  return result;
}

// ---------------------------------------------------------------- getfown

void getfown(JobReader& reader, Workspace& ws) {
  const std::string head = line_part(reader, 1, 40);
  IntArea& lists = reader.workin.fown_lists;
  if (!lists.placed()) {
    // Placed at the next free word, which moves past it once a statement
    // is stored; its first entry says the area holds nothing yet.
    lists = IntArea("!FOWN term lists", 2 * ws.map().next_free() - 1, 1);
    // The entry is written only if it lies inside the workspace. When it does not, the bounds test
    // below refuses the statement before the entry is read.
    if (lists.first() <= 2 * ws.lenx()) lists.at(ws, 1) = 1;
  }
  const int64_t start = (lists.first() + 1) / 2;  // its first real word
  const int64_t base = lists.base();              // entry j of the area is ix(base + j)
  if (base + 1 > 2 * ws.lenx() || base < 0) {
    fio::write_line(channel::kReport, " Error: No room in the workspace for the !FOWN directive " + head);
    return;
  }
  // Entry 1 holds the number of entries in use, itself included. After one statement with 3 terms
  // and one with 2 it is 8: the entry itself, then 3 and its terms, then 2 and its terms.
  const int32_t a = ws.ix(base + 1);
  // The lists must stay contiguous. With 5 entries in use the area fills three words and the next
  // free word is start+3; a higher free word means that something else was claimed since, and
  // growing the area would overwrite it.
  if (start + (a + 1) / 2 < ws.map().next_free()) {
    fio::write_line(channel::kReport, " Warning: The !FOWN statement: " + head +
                                          "is ignored because it is not with earlier !FOWN statements.");
    return;
  }
  // The whole block of 999 entries is required before parsing, however few terms the statement
  // has, since the terms are read straight into the workspace.
  if (a < 1 || base + a + kFownBlock > 2 * ws.lenx()) {
    fio::write_line(channel::kReport, " Error: No room in the workspace for the !FOWN directive " + head);
    return;
  }
  // The term list: entry a + 1 takes the count, the terms follow.
  std::span<int32_t> terms(&ws.ix(base + a + 1), static_cast<std::size_t>(kFownBlock));
  std::vector<int32_t> group(terms.size(), 0);
  std::vector<int32_t> smoothing(terms.size(), 0);
  int32_t count = 0;
  int32_t channel = reader.workin.currentlu;
  if (readmd(reader, channel, terms, count, group, smoothing, true, reader.worklg.debug_print,
             reader.workin.screen_channel)
          .failed()) {
    fio::write_line(channel::kReport, " Error: Failed to parse !FOWN directive. " + head);
    return;
  }
  // Terms are numbered from 1 because entry 0 of the block is kept for the count. A term with a
  // positive group is stored negated, so the sign holds the only trace of the group that outlives
  // this call.
  for (int32_t i = 1; i <= count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (group[k] > 0) terms[k] = -terms[k];
    if (reader.worklg.debug) {
      fio::write(reader.workin.screen_channel, "(I5,1X,A48,I5)", i,
                 reader.facode.columns.name(std::abs(terms[k])).str(), group[k]);
    }
  }
  // From here on the statement is committed. A failure above leaves entry 1 and the free word as
  // they were, so the next statement reuses the same block.
  terms[0] = count;
  reader.workin.wald_test_kind = 1;
  ws.ix(base + 1) = a + count + 1;
  lists = IntArea(lists.name(), lists.first(), a + count + 1);
  // Rounds the used entries up to whole words: with a = 1 and 3 terms, 5 entries are in use and
  // the free word becomes start+3. The contiguity test of the next call relies on exactly this
  // value.
  ws.map().move_to(start + (a + count + 2) / 2);
}

// ---------------------------------------------------------------- rdpval

namespace {

// The failure line: the text up to 20 characters past the position.
int32_t pval_failed(JobReader& reader, int32_t position) {
  // Returns 1 so that a caller can report and fail in one statement.
  fio::write_line(channel::kReport, " FAILED to parse/process: " + line_part(reader, 1, position + 20) +
                                        fio::format("(A,I0)", " at character ", position));
  return 1;
}

// Where a value may be written: the words first..first+n-1 must lie in the
// workspace and the position must fit a column code word.
bool room_for(const Workspace& ws, int64_t first, int64_t n) {
  // The first word is stored as a 32-bit value in the column's code words, although workspace
  // positions are 64-bit.
  return first >= 1 && first <= std::numeric_limits<int32_t>::max() && first + n - 1 <= ws.lenx();
}

// Takes the points from the job line itself. They are read directly into the free part of the
// workspace and claimed only once their number is known to be good, so a refused statement claims
// no space here.
int32_t inline_points(JobReader& reader, Workspace& ws, int32_t& channel, bool debug, int32_t word_start) {
  int32_t name_end = word_start;
  while (name_end <= kLineChars && reader.alpha.jobline.at(static_cast<std::size_t>(name_end)) != ' ') ++name_end;
  const std::string name = line_part(reader, word_start, name_end - 1);
  const int32_t h = option(reader, "!PVA!pva", 4, 1);
  auto refuse = [&] {
    fio::write_line(channel::kReport, " Warning: !PVAL " + name + " k-points    is intended to specify k (max " +
                                          std::to_string(kMaxInlinePoints) + ") values");
    fio::write_line(channel::kReport, "at which the covariate " + name + " is to be predicted");
    return 1;
  };
  // The result of the option lookup serves as the column number, so a value outside the table is
  // refused before a view of that column is made.
  if (h < 1 || h > reader.facode.columns.count()) return refuse();
  const ColumnView covariate = table_column(reader.facode, h);
  // The covariate must be a single field of size one without prediction values, so a second inline
  // list for the same covariate is refused.
  if (covariate.field_count() != 1 || covariate.size() != 1 || covariate.prediction_values_start() != 0 ||
      covariate.prediction_value_count() != 0)
    return refuse();
  // Room is asked for one point more than allowed. Reading up to 1001 values lets a list that is
  // too long show up as a count above 1000 instead of being cut off unnoticed.
  if (!room_for(ws, ws.map().next_free(), kMaxInlinePoints + 1)) {
    fio::write_line(channel::kReport, " Error: No room in the workspace for the !PVAL points of " + name);
    return 1;
  }
  std::span<double> values(&ws.x(ws.map().next_free()), static_cast<std::size_t>(kMaxInlinePoints + 1));
  int32_t count = 0;
  int32_t position = name_end - 1;
  if (q7vpvc(reader, channel, channel::kReport, position, values, kMaxInlinePoints + 1, count, false) != 0 ||
      count < 1 || count > kMaxInlinePoints)
    return refuse();
  // The points lie in the count words from the free word on.
  const RealArea points = ws.map().take_reals("!PVAL points", count);
  covariate.set_prediction_value_count(count);
  covariate.set_prediction_values_start(static_cast<int32_t>(points.first()));
  if (debug && fio::is_open(channel::kLog)) {
    fio::write(channel::kLog, "(A,A,4I8)", "PVAL ", reader.facode.columns.name(h).str(), covariate.kind(),
               covariate.prediction_values_start(), covariate.field_offset(), covariate.prediction_value_count());
  }
  blank_front(reader, 80);
  return 0;
}

// Reads the points from a file whose columns are named on the job line, for one or several
// covariates at once. Nothing is claimed or recorded in the column table until the entire file has
// been read and the space checked, and each exit after the open closes the channel first.
int32_t file_points(JobReader& reader, Workspace& ws, int32_t& channel, bool debug, int32_t word_start) {
  auto at = [&reader](int32_t i) {
    return (i >= 1 && i <= kLineChars) ? reader.alpha.jobline.at(static_cast<std::size_t>(i)) : ' ';
  };
  int32_t p = word_start;
  while (p <= kLineChars && at(p) != ' ' && at(p) != ',') ++p;
  const std::string file = line_part(reader, word_start, p - 1).substr(0, kMaxFileName);
  fio::OpenSpec request;
  request.name = file;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  if (fio::open(kPointFile, request) != fio::kIoOk) return pval_failed(reader, p);

  // The column names: 0 marks a "skip" column.
  std::vector<int32_t> columns;
  std::string listed;
  for (;;) {
    // Worked out anew on each pass, because a continuation line changes the line length. That
    // length is one more than the text, so a blank line gives 0 and ends the list.
    const int32_t last = std::min(reader.workin.line_length - 1, kLineChars);
    while (p <= last && (at(p) == ' ' || at(p) == ',')) ++p;
    if (p > last) {
      // ", " at the end of the line continues the list on the next line.
      int32_t q = last;
      while (q >= 1 && at(q) == ' ') --q;
      if (q < 1 || at(q) != ',') break;
      // What was read is blanked before the next line replaces it.
      blank_front(reader, q);
      // If no further line can be had, the names collected so far are still used.
      if (gtline(reader, channel) != 0) break;
      p = 1;
      continue;
    }
    if (at(p) == '!') break;
    int32_t e = p;
    while (e <= last && at(e) != ' ' && at(e) != ',') ++e;
    const std::string word = line_part(reader, p, e - 1);
    if (word == "skip") {
      columns.push_back(0);
      p = e;
    } else {
      int32_t slot = 0;
      int32_t q = p;
      const int32_t r = pickds(reader, slot, q, pickds_mode::kModelLine);
      // The sign of the slot is dropped; only the column number matters here.
      const int32_t c = std::abs(slot);
      if (r != 0 || c < 1 || c > reader.facode.columns.count() || table_column(reader.facode, c).field_count() < 1) {
        q7verror(word + " is not a variable in the data", 2);
        fio::close(kPointFile);
        return pval_failed(reader, p);
      }
      columns.push_back(c);
      // The lookup may stop before or after the end of the word. Taking the larger position never
      // reads part of the word again.
      p = std::max(q, e);
    }
    listed += " " + word;
  }
  if (columns.empty()) {
    fio::close(kPointFile);
    return pval_failed(reader, p);
  }

  // Rows: lines that give a number for every listed column.
  std::vector<double> rows;
  std::size_t row_count = 0;
  std::string text;
  while (fio::read_line(kPointFile, text) == fio::kIoOk) {
    std::vector<double> values;
    // Lines that do not parse before the first good row are passed over silently, which allows for
    // headings. After that they are reported, but reading goes on and the good rows are kept.
    if (fio::read_numbers(text, values, columns.size())) {
      rows.insert(rows.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(columns.size()));
      ++row_count;
    } else if (row_count > 0) {
      fio::write_line(channel::kReport, " Error: !PVAL Couldn't parse line " + text.substr(0, 60) + " of " + file);
    }
  }
  fio::close(kPointFile);
  if (row_count == 0) {
    fio::write_line(channel::kReport,
                    " Error: !PVAL found no rows of " + std::to_string(columns.size()) + " values in " + file);
    return 1;
  }
  // Skipped columns take part in parsing a row but get no workspace: three names with one "skip"
  // and 2 rows need 4 words.
  const auto used =
      static_cast<int64_t>(std::count_if(columns.begin(), columns.end(), [](int32_t c) { return c > 0; }));
  if (!room_for(ws, ws.map().next_free(), used * static_cast<int64_t>(row_count))) {
    fio::write_line(channel::kReport, " Error: No room in the workspace for the !PVAL points of " + file);
    return 1;
  }
  // Each listed column gets its values contiguously.
  int64_t w = ws.map().take_reals("!PVAL points", used * static_cast<int64_t>(row_count)).first();
  // Turns rows into columns. With columns 3, skip, 5 and two rows, column 3 takes rows[0] and
  // rows[3], then column 5 takes rows[2] and rows[5]. Values set earlier are not refused as they
  // are for inline points: the start and count are replaced, and a column listed twice keeps its
  // last block.
  for (std::size_t j = 0; j < columns.size(); ++j) {
    if (columns[j] == 0) continue;
    const ColumnView covariate = table_column(reader.facode, columns[j]);
    covariate.set_prediction_values_start(static_cast<int32_t>(w));
    covariate.set_prediction_value_count(static_cast<int32_t>(row_count));
    for (std::size_t r = 0; r < row_count; ++r) ws.x(w++) = rows[r * columns.size() + j];
  }
  if (debug && fio::is_open(channel::kLog)) fio::write_line(channel::kLog, line_part(reader, 1, 20) + " ... " + listed);
  blank_front(reader, 80);
  return 0;
}

}  // namespace

// Returns 0 when the points were stored and 1 otherwise. A line without "!PVA" also gives 1, but
// without a message.
int32_t rdpval(JobReader& reader, Workspace& ws, int32_t& channel, bool debug) {
  const std::size_t bang = reader.alpha.jobline.index("!PVA");
  if (bang == 0) return 1;
  int32_t p = static_cast<int32_t>(bang);
  while (p <= kLineChars && reader.alpha.jobline.at(static_cast<std::size_t>(p)) != ' ') ++p;
  while (p <= kLineChars && reader.alpha.jobline.at(static_cast<std::size_t>(p)) == ' ') ++p;
  // The first word must begin within the 80 columns that are blanked after success.
  if (p > 80) return pval_failed(reader, p);
  int32_t e = p;
  while (e <= kLineChars && reader.alpha.jobline.at(static_cast<std::size_t>(e)) != ' ' &&
         reader.alpha.jobline.at(static_cast<std::size_t>(e)) != ',')
    ++e;
  // Cut to the same length as in file_points, so the name tested here is the name opened there.
  const std::string word = line_part(reader, p, e - 1).substr(0, kMaxFileName);
  // The existence of a file decides the form, so a file that has the same name as a covariate
  // takes precedence over inline points.
  if (!fio::exists(word)) return inline_points(reader, ws, channel, debug, p);
  return file_points(reader, ws, channel, debug, p);
}

}  // namespace ostrel
