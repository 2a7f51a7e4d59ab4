// "!ASSIGN" strings and "$" substitutions.
#include "language/substitute.h"

#include <algorithm>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

FixedText<kJobLineLength>& line(JobReader& reader) { return reader.alpha.jobline; }

// The stored line length is one more than the number of characters, so an empty line has 1. The
// clamp bounds a bad stored value, and the result runs from 0 to kJobLineLength - 1.
std::size_t text_length(JobReader& reader) {
  return static_cast<std::size_t>(std::clamp(reader.workin.line_length, 1, kJobLineLength)) - 1;
}

void set_line_length(JobReader& reader) {
  // Trailing blanks are not counted: a line holding "ab" followed by blanks gets length 3, a blank
  // one gets 1.
  reader.workin.line_length = static_cast<int32_t>(line(reader).len_trim()) + 1;
}

std::string trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, len_trim(s) - b));
}

// An !ASSIGN line that is not stored: the deferred Error and the screen line.
void refuse(std::string_view reason, const std::string& original) {
  q7verror(std::string(reason) + "Ignoring " + original.substr(0, std::min<std::size_t>(20, original.size())) + "...",
           3);
  fio::write_line(channel::kScreen, "  [" + trimmed(original.substr(0, std::min<std::size_t>(60, original.size()))) +
                                        "] line is ignored");
}

// Highest pool position in use by strings 1..count, skipping `except`.
int pool_end(JobReader& reader, int except) {
  // The maximum is needed because table order is not pool order: new names are inserted in the
  // middle of the table and redefined values move. With no other string in use the result is 0, so
  // the next value starts at position 1.
  int end = 0;
  for (int i = 1; i <= reader.state.assign_count; ++i)
    if (i != except) end = std::max(end, reader.state.assign_end[i]);
  return end;
}

// Moves the values of the strings (except `except`) to the front of the
// pool, in table order, so that the room left by replaced values is reused.
void compact_pool(JobReader& reader, int except) {
  reader_state_t& st = reader.state;
  // The values are gathered in a separate string first, since copying inside the pool in table
  // order could overwrite a value not yet moved.
  std::string packed;
  for (int i = 1; i <= st.assign_count; ++i) {
    if (i == except) continue;
    const int start = static_cast<int>(packed.size()) + 1;
    if (st.assign_end[i] >= st.assign_start[i]) packed += st.assignpool.sub(st.assign_start[i], st.assign_end[i]);
    // An empty value ends up with its end one below its start, the form in which `assign_value`
    // recognises it.
    st.assign_end[i] = static_cast<int>(packed.size());
    st.assign_start[i] = start;
  }
  st.assignpool = packed;
}

// Places a value in the pool.  False when the pool cannot hold it.
bool place_value(JobReader& reader, const std::string& value, int except, int& start, int& end) {
  reader_state_t& st = reader.state;
  const int n = static_cast<int>(value.size());
  // Appending is tried first and the pool is packed only when the value does not fit. The string
  // being redefined is left out of the count, so its old room is available to the new value.
  if (pool_end(reader, except) + n > reader_state_t::kPoolSize) compact_pool(reader, except);
  if (pool_end(reader, except) + n > reader_state_t::kPoolSize) return false;
  start = pool_end(reader, except) + 1;
  // With 10 positions in use, a value of 3 characters takes 11 to 13. An empty one gets start 11
  // and end 10, and nothing is written.
  end = start + n - 1;
  if (n > 0) st.assignpool.set(start, end, value);
  return true;
}

// Reads the lines of an extended value up to the one holding "!>".  False
// when the file ends first.
bool read_extended(JobReader& reader, int32_t channel, std::string& value) {
  for (;;) {
    if (nextline(reader, channel) != 0) return false;
    // `nextline` replaces the current job line, so a caller that still needs the old text must
    // copy it beforehand.
    const std::string text(line(reader).sub(1, text_length(reader)));
    const std::size_t close = text.find("!>");
    // Without "!>" the whole line is taken; with it, the text before it, and what follows on that
    // line is dropped. The blank added next keeps the last word of one line apart from the first
    // word of the next.
    value += text.substr(0, close);
    value += ' ';
    if (close != std::string::npos) return true;
  }
}

// Replaces `count` characters at position `pos` of the line by `value`;
// the inserted text is frozen.  False when the line would grow too long.
bool replace(JobReader& reader, DollarScan& scan, std::size_t pos, std::size_t count, std::string_view value) {
  FixedText<kJobLineLength>& j = line(reader);
  const std::string_view all = j.view().substr(0, j.len_trim());
  // A token may reach past the end of the text, as with a lone "$" at the end replaced with a
  // count of 2. The limit then leaves an empty tail.
  const std::size_t tail_from = std::min(all.size(), pos - 1 + count);
  std::string text(all.substr(0, pos - 1));
  text += value;
  text += all.substr(tail_from);
  // This test comes before any change, so a refused replacement leaves both the line and the
  // frozen marks as they were.
  if (len_trim(text) > static_cast<std::size_t>(kMaxLineText)) return false;
  // The marks move with their characters and are built in a new array because the shift reads the
  // old ones. With position 5, count 2 and a value of 3 characters, positions 5 to 7 are frozen
  // and the old mark of 7 goes to 8.
  std::array<bool, 4097> frozen{};
  for (std::size_t i = 1; i < pos; ++i) frozen[i] = scan.frozen[i];
  for (std::size_t i = 0; i < value.size(); ++i) frozen[pos + i] = true;
  for (std::size_t i = pos + count, k = pos + value.size(); i <= kJobLineLength && k <= kJobLineLength; ++i, ++k)
    frozen[k] = scan.frozen[i];
  scan.frozen = frozen;
  j = text;
  set_line_length(reader);
  return true;
}

// The value up to its first blank.
std::string_view first_word(std::string_view value) {
  const std::size_t b = value.find(' ');
  return b == std::string_view::npos ? value : value.substr(0, b);
}

// The words of the command line after the job name.
std::vector<std::string> argument_words(JobReader& reader) {
  std::vector<std::string> words;
  const std::string_view s = reader.alpha.argstring.trimmed();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

// The "$TPx" value: the first value of TP entry x, four decimals, left-adjusted.
std::string tp_value(JobReader& reader, char c) {
  int n = 0;
  if (c >= '0' && c <= '9') {
    n = c - '0';
  } else if (c >= 'A' && c <= 'Z') {
    n = c - 'A' + 1;
  } else if (c >= 'a' && c <= 'z') {
    n = c - 'a' + 1;
  }
  // Digits and letters share entries: "1", "A" and "a" all give entry 1, and "Z" gives 26. A
  // character that is neither uses entry 0.
  const double v = reader.facode.tp_table[static_cast<std::size_t>(n)][1];
  if (v == kMissing) return "-0.0";
  return trimmed(fio::format("(F8.4)", v));
}

}  // namespace

std::string_view assign_value(const JobReader& reader, int i) {
  const reader_state_t& st = reader.state;
  // A place outside the table and an empty value both give an empty view, so the caller cannot
  // tell them apart.
  if (i < 1 || i > st.assign_count || st.assign_end[i] < st.assign_start[i]) return {};
  return st.assignpool.sub(st.assign_start[i], st.assign_end[i]);
}

void setastrg(JobReader& reader, int32_t channel) {
  reader_state_t& st = reader.state;
  FixedText<kJobLineLength>& j = line(reader);
  // The line as the messages quote it: blank-padded, at least 60 characters.
  const std::string original(j.sub(1, std::max<std::size_t>(text_length(reader), 60)));
  const std::size_t len = text_length(reader);

  // Keyword word, name, value.
  std::size_t p = j.sub(1, 10).find("!ASS") + 1;
  while (p <= len && j.at(p) != ' ') ++p;
  while (p <= len && j.at(p) == ' ') ++p;
  const std::size_t name_start = p;
  while (p <= len && j.at(p) != ' ') ++p;
  const std::string name(j.sub(name_start, p - 1));
  while (p <= len && j.at(p) == ' ') ++p;
  const std::size_t value_start = p;
  // A name without a value is refused here. An empty value can still be stored by writing "!<"
  // directly followed by "!>".
  if (name.empty() || value_start > len) {
    refuse("Too many: ", original);
    return;
  }

  std::string value(j.sub(value_start, len));
  if (value.starts_with("!<")) {
    std::string joined = value.substr(2);
    const std::size_t close = joined.find("!>");
    bool closed = close != std::string::npos;
    if (closed) {
      joined.resize(close);
    } else {
      joined += ' ';
      closed = read_extended(reader, channel, joined);
    }
    if (!closed) {
      fio::write_line(channel::kReport, "Error in Extended !ASSIGN tag !< ... !>");
      fio::write_line(channel::kReport, "Failed to detect closing !>");
      refuse("Too many: ", original);
      return;
    }
    value = trimmed(joined);
    if (value.size() > kJobLineLength) {
      refuse("!ASSIGN value over " + std::to_string(kJobLineLength) + " characters: ", original);
      return;
    }
  }

  // Names are compared in their 8-character form, so "Treatment1" and "Treatment2" both become
  // "Treatmen" and the second redefines the first.
  const FixedText<8> name8(name);
  int place = 0;  // the string redefined, 0 for a new one
  for (int i = 1; i <= st.assign_count && place == 0; ++i)
    if (st.assignname[i] == name8) place = i;
  // The limit applies to new names only; a string already in a full table can still be redefined.
  if (place == 0 && st.assign_count >= reader_state_t::kMaxStrings) {
    refuse("Too many: ", original);
    return;
  }
  int start = 0, end = 0;
  if (!place_value(reader, value, place, start, end)) {
    refuse("!ASSIGN pool full: ", original);
    return;
  }

  if (name.size() > 8) {
    fio::write_line(channel::kReport, " Warning: !ASSIGN string names are restricted to 8 characters");
    fio::write_line(channel::kReport,
                    "          Use \"" + std::string(name8.view()) + "\" rather than \"" + name + "\"");
  }
  fio::write_line(channel::kReport, " !ASSIGN " + std::string(name8.view()) + " " + value);

  // A redefined string keeps its place, because its name, and with it the matching order, has not
  // changed.
  if (place > 0) {
    st.assign_start[place] = start;
    st.assign_end[place] = end;
    fio::write_line(channel::kReport, " NB !ASSIGN " + std::string(name8.trimmed()) + " redefined!");
    return;
  }
  // A new string stands before the first string whose name is a proper
  // prefix of its own, so that "$" with the longer name is matched first.
  const std::string_view new_name = name8.trimmed();
  // With "A" and "B" stored, a new "AB" goes to place 1, so "$AB" is not taken as "$A" followed by
  // "B". A name with no proper prefix in the table goes last, which also puts "A" after an
  // existing "AB".
  int at = st.assign_count + 1;
  for (int i = 1; i <= st.assign_count; ++i) {
    const std::string_view old = st.assignname[i].trimmed();
    if (old.size() < new_name.size() && new_name.starts_with(old)) {
      at = i;
      break;
    }
  }
  // The shift runs from the end down so that no entry is overwritten before it is copied. The
  // earlier limit check guarantees the extra place.
  for (int i = st.assign_count; i >= at; --i) {
    st.assignname[i + 1] = st.assignname[i];
    st.assign_start[i + 1] = st.assign_start[i];
    st.assign_end[i + 1] = st.assign_end[i];
  }
  ++st.assign_count;
  st.assignname[at] = name8;
  st.assign_start[at] = start;
  st.assign_end[at] = end;
}

bool dollarstr(JobReader& reader, DollarScan& scan) {
  const reader_state_t& st = reader.state;
  FixedText<kJobLineLength>& j = line(reader);
  const std::size_t len = text_length(reader);
  std::size_t p = 0;
  // This is the first "$" still open. It decides whether there is work left and is the one the
  // forms after the "!ASSIGN" names act on; a name may match a later "$" first.
  for (std::size_t i = 1; i <= len && p == 0; ++i)
    if (j.at(i) == '$' && !scan.frozen[i]) p = i;
  if (p == 0) return false;

  auto made = [&](std::size_t pos, std::size_t count, std::string_view value) {
    if (replace(reader, scan, pos, count, value)) return true;
    q7verror("Line over 4095 characters after $ substitution", 3);
    fio::write_line(channel::kReport, " Error: line over 4095 characters after $ substitution; its $ are left: " +
                                          std::string(j.sub(1, 40)));
    // Freezing the whole line makes the next call find no "$", so a caller's loop ends and does
    // not retry the same overlong substitution.
    scan.frozen.fill(true);
    return false;
  };

  // "!ASSIGN" names first, anywhere in the line, in table order.
  for (int s = 1; s <= st.assign_count; ++s) {
    const std::string token = "$" + std::string(st.assignname[s].trimmed());
    const std::string_view text = j.view().substr(0, len);
    // There is no test for a word end: with "ab" stored, "$abc" becomes its value followed by "c".
    // Frozen matches are passed over, and the first open one ends the call, since `text` and `len`
    // no longer hold once the line changes.
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1)) {
      if (!scan.frozen[at + 1]) return made(at + 1, token.size(), assign_value(reader, s));
    }
  }

  const char next = p + 1 <= kJobLineLength ? j.at(p + 1) : ' ';
  if (reader.alpha.cyclestring.blank()) {
    q7verror("No !ASSIGN string " + std::string(j.sub(p, std::min<std::size_t>(p + 5, kJobLineLength))) + "... found",
             2);
  } else {
    // This is reached only when the "$I" string is set, so "$J", "$K" and "$L" are not tried
    // without it. A letter whose own string is blank falls through to the forms below.
    const FixedText<32>* value = nullptr;
    switch (ascii_upper(next)) {
      case 'I': value = &reader.alpha.cyclestring; break;
      case 'J': value = &reader.alpha.cyclestringjkl[0]; break;
      case 'K': value = &reader.alpha.cyclestringjkl[1]; break;
      case 'L': value = &reader.alpha.cyclestringjkl[2]; break;
      default: break;
    }
    if (value != nullptr && !value->blank()) {
      const std::string_view v = value->view().substr(value->view().find_first_not_of(' '));
      return made(p, 2, first_word(v));
    }
  }

  // The counts below cover the "$" as well: 5 for "$Beta", 4 for "$Tau" and 4 for "$TPx", where x
  // stands three positions after the "$". Other capitalisations, such as "$BETA", are not matched
  // here.
  const std::string_view ahead = j.sub(p + 1, std::min<std::size_t>(p + 4, kJobLineLength));
  if (ahead.starts_with("Beta") || ahead.starts_with("beta")) return made(p, 5, reader.alpha.betatext.trimmed());
  if (ahead.starts_with("Tau") || ahead.starts_with("tau")) return made(p, 4, reader.alpha.betatext.trimmed());
  if (ahead.starts_with("TP") || ahead.starts_with("tp"))
    return made(p, 4, tp_value(reader, p + 3 <= kJobLineLength ? j.at(p + 3) : ' '));

  // A word of the command line: "$1" the first.
  int n = (next >= '0' && next <= '9') ? next - '0' : static_cast<unsigned char>(next) % 16;
  // Characters other than digits count by their code modulo 16, so "B" (66) asks for word 2. A
  // result of 0, as from "$0" or "P" (80), means the first word.
  if (n == 0) n = 1;
  const std::vector<std::string> words = argument_words(reader);
  if (static_cast<std::size_t>(n) <= words.size()) return made(p, 2, words[static_cast<std::size_t>(n) - 1]);
  // Only the warning depends on the part being read; "00" goes in either way, so an unmatched "$"
  // does not stay open.
  if (reader.workin.read_part <= 0 || reader.workin.read_part == reader.workin.current_part) {
    fio::write_line(channel::kReport,
                    " Warning: failed to match $ string in line " +
                        std::string(j.sub((p + 4) / 5, std::min<std::size_t>(p + 8, kJobLineLength))));
    fio::write_line(channel::kReport, "          \"00\" inserted");
  }
  return made(p, 2, "00");
}

void substitute_dollars(JobReader& reader) {
  // One scan must serve all passes over a line. Each pass uses up at least one open "$" and
  // inserts only frozen text, so the loop ends even when the value of "a" is itself "$a".
  DollarScan scan;
  while (dollarstr(reader, scan)) {
  }
}

}  // namespace ostrel
