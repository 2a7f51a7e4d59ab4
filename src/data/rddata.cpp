// The data-record reader (see rddata.h).  Each line is normalised in a
// local buffer (comments, separators, quotes) and then cut into tokens, or
// into fixed columns; every token is decoded by its field's label code.
#include "data/rddata.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string_view>

#include "data/fielddef.h"
#include "data/identity.h"
#include "data/xformrun.h"
#include "language/gtline.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/shown_value.h"

namespace ostrel {

namespace {

constexpr int32_t kMessageWidth = 60;  // characters of a line shown in the separator messages

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

bool is_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

std::string trim(std::string_view s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

bool is_missing_token(std::string_view t) { return t == "*" || t == "NA" || t == "na" || t == "."; }

// An integer code as written: an optional sign and 1 to 10 digits whose
// value lies in the 32-bit range.  Read in 64 bits so that "2147999999"
// and "-2147483649" are refused instead of wrapping.
bool parse_code(std::string_view t, int32_t& code) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size() || t.size() - i > 10) return false;
  int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    value = value * 10 + (t[i] - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  code = static_cast<int32_t>(value);
  return true;
}

// Comma-separated normalisation: every comma-separated item loses its outer
// blanks, an empty item (",,", ", ,", a leading or a final comma) becomes
// "*", and blanks inside an item become "_".  Returns true when an inner
// blank was converted.
bool normalise_commas(std::string& line) {
  if (is_blank(line)) return false;
  line.resize(len_trim(line));
  bool embedded = false;
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto comma = line.find(',', start);
    std::string item =
        trim(std::string_view(line).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (item.empty()) item = "*";
    for (char& c : item)
      if (c == ' ') {
        c = '_';
        embedded = true;
      }
    out += item;
    if (comma == std::string::npos) break;
    out += ',';
    start = comma + 1;
  }
  line = out;
  return embedded;
}

// Quotes of one kind: the text between a pair keeps its blanks (as "_")
// and its commas (as ";"); an empty pair is a missing value.  A quote that
// follows other text (O'Brien) stops the scan for this kind.  Returns the
// position (1-based) of a quote that opens a text and is never closed, else 0.
std::size_t unquote(std::string& line, char q) {
  while (true) {
    const auto i = line.find(q);
    if (i == std::string::npos) return 0;
    if (i > 0 && line[i - 1] != ',' && line[i - 1] != ' ') return 0;
    const auto j = line.find(q, i + 1);
    if (j == std::string::npos) return i + 1;
    if (j == i + 1) {
      line[i] = '*';
      line[j] = ' ';
      continue;
    }
    for (auto m = i + 1; m < j; ++m) {
      if (line[m] == ' ') line[m] = '_';
      else if (line[m] == ',') line[m] = ';';
    }
    line[j] = ' ';
    line[i] = ' ';
  }
}

// Remaining commas become blanks; a token of two or more asterisks keeps one.
void commas_and_stars(std::string& line) {
  std::replace(line.begin(), line.end(), ',', ' ');
  if (line.find('*') == std::string::npos) return;
  std::size_t p = 0;
  while (p < line.size()) {
    if (line[p] == ' ') {
      ++p;
      continue;
    }
    std::size_t e = line.find(' ', p);
    if (e == std::string::npos) e = line.size();
    if (e - p >= 2 && std::all_of(line.begin() + static_cast<std::ptrdiff_t>(p),
                                  line.begin() + static_cast<std::ptrdiff_t>(e), [](char c) { return c == '*'; }))
      std::fill(line.begin() + static_cast<std::ptrdiff_t>(p + 1), line.begin() + static_cast<std::ptrdiff_t>(e), ' ');
    p = e;
  }
}

class Reader {
 public:
  Reader(const JobReader& reader, const facode_t& fields, const reord_t& directory, const DataLineReader& next_line,
         std::span<double> record, int32_t read_field_count, int32_t record_number, LevelLabelTable& table,
         RddataState& state, int32_t& status)
      : reader_(reader),
        facode(fields),
        reord(directory),
        next_line_(next_line),
        record_(record),
        nfields_(read_field_count),
        record_number_(record_number),
        table_(table),
        state_(state),
        status_(status) {}

  int32_t run() {
    status_ = 0;
    if (record_number_ < 2) index_named_labels(table_);
    if (!fetch()) return status_;
    state_.filter_word = kFilterUnset;  // a new record has begun
    return state_.layout.empty() ? free_format() : fixed_format();
  }

 private:
  // Reads and normalises the next line; false at the end of input.
  bool fetch() {
    if (in_parallel_) {
      if (!state_.parallel(raw_)) return false;
      ++state_.parallel_lines_read;
    } else {
      if (!next_line_(raw_)) return false;
      ++state_.lines_read;
      // A NUL byte is kept as read (in a label it becomes part of the
      // level's name), but never silently: the first line is remembered.
      if (raw_.find('\0') != std::string::npos && state_.nul_lines++ == 0) {
        state_.first_nul_line = data_line();
        state_.first_nul_record = record_number_;
      }
    }
    normalise();
    return true;
  }

  // Steps a raw line goes through before its fields are taken.
  void normalise() {
    // A UTF-8 byte-order mark before the first line is no part of its data.
    const bool first_line = state_.file_line > 0 ? state_.file_line == 1 : state_.lines_read == 1;
    if (first_line && !in_parallel_ && raw_.starts_with("\xEF\xBB\xBF")) raw_.erase(0, 3);
    line_ = raw_;
    pos_ = 0;
    open_quote_ = 0;
    // Lines read through gtline come with their comment already cut off.
    cut_by_comment_ = !in_parallel_ && line_cut_by_comment(reader_);
    if (!state_.special) {
      const auto hash = line_.find('#');
      if (hash != std::string::npos) {
        if (state_.mode == separator_mode::kBlank || hash == 0 || !state_.layout.empty()) {
          line_.resize(hash);
          cut_by_comment_ = line_.find_first_not_of(' ') != std::string::npos;
        } else {
          line_[hash] = '_';
        }
      }
    }
    if (!state_.layout.empty()) return;
    bool plain = false;
    if (state_.mode == separator_mode::kComma && record_number_ < 2 && nfields_ >= 2 && status_ == 0) {
      const std::string shown = line_.substr(0, kMessageWidth);
      if (line_.find(',') == std::string::npos) {
        if (line_.find(';') != std::string::npos) {
          state_.mode = separator_mode::kSemicolon;
          report(" Notice: CSV file appears to be delimited by ;: " + shown);
          report("          Interpreted as DSV; , treated as .");
        } else {
          report("");
          report(" *** Warning ***");
          report(" Line [" + shown + " ...]");
          report("      does not have CSV structure as expected.");
          state_.mode = separator_mode::kBlank;
          plain = true;
        }
      }
    }
    if (!plain && state_.mode != separator_mode::kBlank) {
      if (state_.mode == separator_mode::kSemicolon) {
        std::replace(line_.begin(), line_.end(), ',', '.');
        std::replace(line_.begin(), line_.end(), ';', ',');
      }
      if (normalise_commas(line_) && state_.mode == separator_mode::kComma) {
        q7verror("Embedded blanks in data fields are converted to UNDERSCORE", 1);
        state_.mode = separator_mode::kCommaNoticed;
      }
    }
    if (!plain) {
      // An unclosed quote would silently make a new label of the rest of
      // the line: the record fails at it instead.
      open_quote_ = unquote(line_, '\'');
      if (const std::size_t q = unquote(line_, '"'); q > 0) open_quote_ = q;
    }
    commas_and_stars(line_);
  }

  // The line of the data file as the file numbers it, where known.
  int32_t data_line() const {
    return state_.file_line > 0 ? static_cast<int32_t>(std::min<int64_t>(state_.file_line, INT32_MAX))
                                : state_.lines_read;
  }

  // Token t (at `column`) as the data line has it: the reading turns
  // blanks and commas inside quotes into "_" and ";", which a message must
  // not show.
  std::string as_written(const std::string& t, int32_t column) const {
    const auto from = static_cast<std::size_t>(std::max(column, 1) - 1);
    if (from + t.size() > raw_.size()) return t;
    const std::string raw = raw_.substr(from, t.size());
    for (std::size_t i = 0; i < t.size(); ++i)
      if (raw[i] != t[i] && !(t[i] == ';' && raw[i] == ',') && !(t[i] == '_' && raw[i] == ' ')) return t;
    return raw;
  }

  // The reason a token t that no number could be read from fails: written
  // as a number but beyond the range of one, or no number at all.
  std::string not_a_number(const std::string& t, int32_t column) const {
    static const std::regex numeric(R"(^[+-]?(\d+\.?\d*|\.\d+)([EeDdQq][+-]?\d+|[+-]\d+)?$)");
    const std::string shown = "\"" + shown_value(as_written(t, column)) + "\"";
    if (std::regex_match(t, numeric)) return shown + " is out of range: a number must lie within +-1.8e308";
    return shown + " is not a number";
  }

  int32_t fail(int32_t field, int32_t column, std::string reason) {
    // A NUL byte does not show when the line is printed.
    if (raw_.find('\0') != std::string::npos) reason += " (the line holds a NUL byte, character code 0)";
    state_.failure = {
        in_parallel_ ? state_.parallel_lines_read : data_line(), in_parallel_, field, column, std::move(reason), raw_};
    report(" Error reading record " + std::to_string(record_number_) + " at line " + std::to_string(data_line()) +
           " field " + std::to_string(field) + " column " + std::to_string(column) + ": " + state_.failure.reason);
    status_ = kRddataFailed;
    return status_;
  }

  // The next blank-separated token from pos_ (empty when the rest is blank);
  // `column` is its first position (1-based).
  std::string token(int32_t& column) {
    const auto a = line_.find_first_not_of(' ', pos_);
    if (a == std::string::npos) {
      pos_ = line_.size();
      return {};
    }
    auto b = line_.find(' ', a);
    if (b == std::string::npos) b = line_.size();
    pos_ = b;
    column = static_cast<int32_t>(a) + 1;
    return line_.substr(a, b - a);
  }

  int32_t free_format() {
    int32_t skip = 0;
    while (status_ < nfields_) {
      const int32_t k = status_ + 1;
      if (open_quote_ > 0) return fail(k, static_cast<int32_t>(open_quote_), "a quote that is not closed on its line");
      if (k == state_.parallel_first && state_.parallel && !in_parallel_) {
        in_parallel_ = true;
        started_line_ = true;  // the parallel line is the field's new line
        if (state_.parallel_held) {
          state_.parallel_held = false;
          raw_ = state_.parallel_held_line;
          normalise();
        } else if (!fetch()) {
          parallel_ended_ = true;
          fill_missing(k);
          break;
        }
      }
      if (k <= facode_t::kMaxSkipFields) skip = facode.field_skip_count[static_cast<std::size_t>(k)];
      if (skip < 0 && k > 1 && !started_line_) {
        if (!fetch()) return end_of_input(k);
        started_line_ = true;  // the new line is read once per field
      }
      // Skipped items lie on the current line: once it is used up, a larger
      // count has nothing left to pass over.
      for (int32_t n = 0; n < skip; ++n) {
        int32_t c = 0;
        if (token(c).empty()) break;
      }
      int32_t column = 0;
      const std::string t = token(column);
      // A blank-separated line whose values stop at a comment ends its
      // record there: taking the missing values from the next line would
      // shift every later record.
      if (t.empty() && state_.mode == separator_mode::kBlank && cut_by_comment_ && status_ > 0) {
        fill_missing(k);
        if (state_.short_lines++ == 0) state_.first_short_line = data_line();
        break;
      }
      if (t.empty()) {
        if (state_.mode == separator_mode::kBlank) {
          if (!fetch()) return end_of_input(k);
          continue;
        }
        fill_missing(k);
        if (state_.short_lines++ == 0) state_.first_short_line = data_line();
        break;
      }
      started_line_ = false;
      if (t == "!") {
        if (k < nfields_) {
          if (!fetch()) return end_of_input(k);
          continue;
        }
        record_[static_cast<std::size_t>(k - 1)] = kMissing;
        status_ = k;
        continue;
      }
      if (!decode(k, t, column)) return status_;
      status_ = k;
    }
    if (in_parallel_) {
      match_keys();
    } else if (status_ == nfields_ && line_.find_first_not_of(' ', pos_) != std::string::npos) {
      // Items after the last field are not read: say where it first happens.
      if (state_.long_lines++ == 0) {
        state_.first_long_line = data_line();
        state_.first_long_record = record_number_;
      }
    }
    return status_;
  }

  void fill_missing(int32_t from) {
    for (int32_t f = from; f <= nfields_; ++f) record_[static_cast<std::size_t>(f - 1)] = kMissing;
    status_ = nfields_;
  }

  // The end of an input file inside a record: of the data file, the
  // record ends with the fields read; of the parallel file, its fields are
  // missing.
  int32_t end_of_input(int32_t k) {
    if (!in_parallel_) return status_;
    parallel_ended_ = true;
    fill_missing(k);
    return status_;
  }

  // Records whose keys differ keep the parallel line for the next record.
  void match_keys() {
    const int32_t a = state_.key_first, b = state_.key_second;
    if (parallel_ended_ || b <= a || a < 1 || b > nfields_) return;
    if (record_[static_cast<std::size_t>(a - 1)] == record_[static_cast<std::size_t>(b - 1)]) return;
    state_.parallel_held = true;
    state_.parallel_held_line = raw_;
    for (int32_t f = state_.parallel_first; f <= nfields_; ++f) record_[static_cast<std::size_t>(f - 1)] = kMissing;
  }

  int32_t fixed_format() {
    int32_t k = 0;
    for (const FixedField& f : state_.layout) {
      if (++k > nfields_) break;
      for (int32_t n = 0; n < f.new_lines; ++n)
        if (!fetch()) return status_;
      std::string text = f.column < static_cast<int32_t>(line_.size())
                             ? line_.substr(static_cast<std::size_t>(f.column), static_cast<std::size_t>(f.width))
                             : std::string();
      text.resize(static_cast<std::size_t>(f.width), ' ');
      double& value = record_[static_cast<std::size_t>(k - 1)];
      value = kMissing;
      const std::string t = trim(text);
      const int32_t column = f.column + 1;
      if (t.empty()) {
        if (f.blank_mode == 0) value = 0.0;
      } else if (t.find('*') != std::string::npos || t == "NA" || text.find(" NA") != std::string::npos) {
        // missing
      } else if (t.find("NA") != std::string::npos) {
        return fail(k, column, "\"" + t + "\" is not a value");
      } else if (facode.field_label_code[static_cast<std::size_t>(k)] != 0 &&
                 facode.field_label_code[static_cast<std::size_t>(k)] > label_code::kListedBase) {
        if (!decode(k, t, column)) return status_;
      } else {
        std::string number = text;
        if (f.decimals > 0 && number.find('.') == std::string::npos)
          number.insert(number.size() - static_cast<std::size_t>(std::min(f.decimals, f.width)), ".");
        if (!fio::parse_number(trim(number), value)) return fail(k, column, not_a_number(t, column));
      }
      status_ = k;
    }
    return status_;
  }

  // Decodes token `t` of field k (at `column`) into the record; false
  // after a failure.
  bool decode(int32_t k, const std::string& t, int32_t column) {
    double& value = record_[static_cast<std::size_t>(k - 1)];
    if (k == state_.filter_field && !state_.filter_text.empty()) {
      constexpr std::size_t kFilterWidth = 24;
      std::string a = t.substr(0, kFilterWidth), b = state_.filter_text.substr(0, kFilterWidth);
      a.resize(kFilterWidth, ' ');
      b.resize(kFilterWidth, ' ');
      if ((a == b) != state_.filter_exclude) state_.filter_word = kFilterPassed;
    }
    if (is_missing_token(t)) {
      value = kMissing;
      return true;
    }
    const int32_t code = facode.field_label_code[static_cast<std::size_t>(k)];
    if (code == label_code::kPlainNumber || code <= label_code::kListedBase) {
      if (t[0] > '9') {
        report(" Notice: Maybe you want !A !L qualifiers for this factor: " + shown_value(as_written(t, column)));
        fail(k, column, not_a_number(t, column));
        return false;
      }
      if (!fio::parse_number(t, value)) {
        fail(k, column, not_a_number(t, column));
        return false;
      }
      return true;
    }
    if (code >= 1 && code <= reord_t::kMaxBlocks) {
      const bool integer = reord.label_block[static_cast<std::size_t>(code)].block_start > table_.capacity;
      const int64_t listed =
          state_.listed_labels.try_emplace(code, reord.label_block[static_cast<std::size_t>(code)].label_count)
              .first->second;
      int32_t level = 0;
      if (integer) {
        int32_t icode = 0;
        if (!parse_code(t, icode)) {
          fail(k, column, "\"" + t + "\" is not a 32-bit integer code");
          return false;
        }
        level = find_integer_level(table_, k, icode);
      } else {
        level = find_alpha_level(table_, k, t);
      }
      if (level == 0) {
        fail(k, column, kLabelTableFull);
        return false;
      }
      // A value not in the job's label list becomes a level after the
      // listed ones (the list need not be complete), but the run says so.
      if (listed > 0 && level > listed && state_.unlisted_labels++ == 0) {
        state_.first_unlisted_field = k;
        state_.first_unlisted_label = t;
        state_.first_unlisted_line = data_line();
      }
      value = level;
      return true;
    }
    if (code == label_code::kDateDayFirst || code == label_code::kDateMonthFirst) {
      value = decode_date_time(t, code);
      if (value == kMissing && ++state_.invalid_dates < 5)
        report(" Error parsing !DATE (!TIME) field " + std::to_string(k) + " of record " +
               std::to_string(record_number_) + " \"" + t + "\"");
      return true;
    }
    if (code == label_code::kPedigree && state_.pedigree != nullptr) return identity(k, t, column, value);
    fail(k, column, "no pedigree identities to look \"" + t + "\" up in");
    return false;
  }

  // A pedigree identity: its packed code from the closed identity table.
  bool identity(int32_t k, const std::string& t, int32_t column, double& value) {
    RddataPedigree& p = *state_.pedigree;
    IdentityText text(t);
    if (p.upper_case) toupcase(text);
    int32_t code = 0, isnew = 0, errors = 0;
    const int32_t result =
        aipack(text, p.idtable, p.idwords, p.idform, code, p.idbase, p.idorder, p.nident, isnew, errors);
    if (result != kAipackOk || errors != 0 || isnew != 0) {
      ++p.not_found;
      q7verror(t + " was not present in the pedigree", 3);
      fail(k, column, "\"" + t + "\" was not present in the pedigree");
      return false;
    }
    value = code;
    return true;
  }

  const JobReader& reader_;  // the job-line reader (the last job line's comment)
  const facode_t& facode;    // field label codes and skip counts
  const reord_t& reord;      // the label directory
  const DataLineReader& next_line_;
  std::span<double> record_;
  int32_t nfields_;
  int32_t record_number_;
  LevelLabelTable& table_;
  RddataState& state_;
  int32_t& status_;
  std::string& raw_ = state_.raw_line;   // the line as read
  std::string& line_ = state_.cut_line;  // the line being cut into fields
  std::size_t pos_ = 0;
  std::size_t open_quote_ = 0;   // position of a quote left open on the line, 0 none
  bool cut_by_comment_ = false;  // values on the line stop at a "#" comment
  bool in_parallel_ = false;
  bool parallel_ended_ = false;
  bool started_line_ = false;
};

}  // namespace

DataLineReader gtline_reader(const JobReader& reader, const FixedText<kJobLineLength>& job_line,
                             const int32_t& line_length, int32_t& channel, int64_t* file_line) {
  return [reader = JobReader(reader), &job_line, &line_length, &channel, file_line](std::string& line) mutable {
    if (gtline(reader, channel) != 0) return false;
    if (file_line != nullptr) *file_line = fio::lines_read(channel);
    // gtline leaves blanks from the line length on: only the line's own
    // characters are trimmed and copied (into the caller's storage).
    auto piece = [&] {
      const auto used = static_cast<std::size_t>(std::clamp(line_length - 1, 0, kJobLineLength));
      const std::string_view text = job_line.view().substr(0, used);
      return text.substr(0, len_trim(text));
    };
    line.assign(piece());
    // A long line comes in pieces: they are joined into the one record the
    // line is.  A piece shorter than full length was cut at a blank or
    // after a comma, which a blank keeps apart from the next piece.
    for (std::size_t last = line.size(); record_continues(reader, channel);) {
      if (gtline(reader, channel) != 0) break;
      if (last < static_cast<std::size_t>(kRecordPiece)) line += ' ';
      const std::string_view next = piece();
      line += next;
      last = next.size();
    }
    if (file_line != nullptr) *file_line = fio::lines_read(channel);
    return true;
  };
}

int32_t rddata(const JobReader& reader, const facode_t& fields, const reord_t& directory,
               const DataLineReader& next_line, std::span<double> record, int32_t read_field_count,
               int32_t record_number, LevelLabelTable& table, RddataState& state, int32_t& status) {
  if (read_field_count < 0 || static_cast<std::size_t>(read_field_count) > record.size() ||
      read_field_count > facode_t::kMaxFields) {
    status = kRddataFailed;
    state.failure = {state.lines_read,
                     false,
                     read_field_count,
                     0,
                     "too many fields: the record holds " + std::to_string(record.size()),
                     {}};
    report(" Error reading record " + std::to_string(record_number) + " at line " +
           std::to_string(state.lines_read + 1) + " field " + std::to_string(read_field_count) +
           " column 0: " + state.failure.reason);
    return status;
  }
  Reader record_reader(reader, fields, directory, next_line, record, read_field_count, record_number, table, state,
                       status);
  return record_reader.run();
}

}  // namespace ostrel
