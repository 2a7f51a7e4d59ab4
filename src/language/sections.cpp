// Run sections: "!CYCLE" values, parts, "!FOR" loops and "!JOB" sections.
#include "language/sections.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language/gtline.h"
#include "language/option.h"
#include "language/substitute.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"

namespace ostrel {
namespace {

FixedText<kJobLineLength>& line(JobReader& reader) { return reader.alpha.jobline; }

// line_length counts one more than the characters in use, so an emptied line (line_length 1) gives
// 0. The clamp keeps an out-of-range count inside the line buffer.
std::size_t text_length(JobReader& reader) {
  return static_cast<std::size_t>(std::clamp(reader.workin.line_length, 1, kJobLineLength)) - 1;
}

void consume_line(JobReader& reader) {
  line(reader).clear();
  reader.workin.line_length = 1;
}

// An integer written with an optional sign and digits only.
std::optional<int64_t> read_integer(std::string_view s) {
  // from_chars reads a leading "-" itself but rejects "+", so the plus sign is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be used up: "12a" gives no value, nor does a number outside 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The blank-separated tokens of a text, each less a "," that ends it; lone
// commas are dropped.
std::vector<std::string> cycle_tokens(std::string_view s) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    std::string_view t = s.substr(start, i - start);
    // One comma is taken off the end and commas inside a token stay: "1, 2 , 3" gives 1, 2 and 3,
    // while "1,2" remains one token.
    if (!t.empty() && t.back() == ',') t.remove_suffix(1);
    if (!t.empty()) tokens.emplace_back(t);
  }
  return tokens;
}

// Stores a cycle value in one of the 32-character values.
void set_cycle_value(FixedText<32>& target, std::string_view value) {
  if (value.size() > FixedText<32>::length)
    fio::write_line(channel::kReport, "Warning: CYCLE string [" + std::string(value) + "] truncated to 32 characters");
  target = value;
}

// A plain cycle token: its ";"-separated parts give the I, J, K and L values.
void use_cycle_token(JobReader& reader, std::string_view token) {
  std::array<FixedText<32>*, 4> targets = {&reader.alpha.cyclestring, &reader.alpha.cyclestringjkl[0],
                                           &reader.alpha.cyclestringjkl[1], &reader.alpha.cyclestringjkl[2]};
  if (token.find(';') == std::string_view::npos) {
    set_cycle_value(reader.alpha.cyclestring, token);
    return;
  }
  for (FixedText<32>* target : targets) {
    const std::size_t semi = token.find(';');
    set_cycle_value(*target, token.substr(0, semi));
    if (semi == std::string_view::npos) break;
    token.remove_prefix(semi + 1);
  }
}

// A cycle range "a:b" (or "a:", up to a + 10000): its ends.
struct CycleRange {
  int64_t first = 0;
  int64_t last = 0;
};
// No result means the caller takes the token as a plain value, which is how text such as "x:3"
// stays usable.
std::optional<CycleRange> cycle_range(std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto a = read_integer(token.substr(0, colon));
  if (!a) return std::nullopt;
  const std::string_view tail = token.substr(colon + 1);
  // "5:" becomes 5 to 10005. The test comes before the addition so that a start near the largest
  // integer cannot overflow.
  if (tail.empty()) return CycleRange{*a, *a > INT64_MAX - 10000 ? INT64_MAX : *a + 10000};
  const auto b = read_integer(tail);
  if (!b) return std::nullopt;
  return CycleRange{*a, *b};
}

// The number of values of a range and a running count of values, held at
// the largest integer: the ends may be any two 64-bit integers.
int64_t range_size(const CycleRange& r) {
  if (r.last < r.first) return 0;
  // The difference is formed unsigned because the signed one could overflow for ends of opposite
  // sign. For 3:7 the span is 4 and the size 5.
  const uint64_t span = static_cast<uint64_t>(r.last) - static_cast<uint64_t>(r.first);
  return span >= static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(span) + 1;
}
// b must not be negative, or the subtraction in the test would overflow; range_size keeps to that.
int64_t add_held(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

// Position (0-based) of the next non-blank character at or after i, npos at the end.
std::size_t next_non_blank(const std::string& s, std::size_t i) { return s.find_first_not_of(' ', i); }

}  // namespace

// Walks the whole list on each run and counts values until the count reaches the run counter. A
// range counts as many values as it spans, a plain token as one, so in "1:3 8" run 4 gets 8.
void cycle_line(JobReader& reader, int32_t channel) {
  FixedText<kJobLineLength>& j = line(reader);
  option(reader, "!J!j", 2, 0);
  const int32_t hold = option(reader, "!H!S", 2, 1);
  // keep_data and the "J" mark are set on the first run alone; later runs read the same line and
  // leave both untouched.
  if (reader.workin.run_counter == 1) {
    reader.workin.keep_data = hold;
    if (const std::size_t blank = reader.alpha.optfirst20.index(" "); blank > 0)
      reader.alpha.optfirst20.at(blank) = 'J';
  }

  const int64_t run = reader.workin.run_counter;
  int64_t counted = 0;  // values before the current token
  bool found = false;
  bool more = false;

  // The list starts after the first blank that follows the line's first "!".
  std::size_t from = j.index("!");
  while (from >= 1 && from <= text_length(reader) && j.at(from) != ' ') ++from;
  std::string text(from >= 1 && from <= text_length(reader) ? j.sub(from, text_length(reader)) : std::string_view{});
  for (;;) {
    for (const std::string& token : cycle_tokens(text)) {
      // Once the value is known, one further token is enough to show that another run is needed.
      if (found) {
        more = true;
        break;
      }
      if (const auto range = cycle_range(token)) {
        const int64_t n = range_size(*range);
        if (run > counted && run <= counted + n) {
          // With "10:12 20" and run 2, counted is 0 and n is 3, so the value is 10 + (2 - 0 - 1) =
          // 11; 11 is below 12, so more values remain.
          const int64_t value = range->first + (run - counted - 1);
          set_cycle_value(reader.alpha.cyclestring, std::to_string(value));
          found = true;
          more = value < range->last;
        }
        counted = add_held(counted, n);
      } else {
        // A token with ";" parts still counts as one value, since its parts belong to the same
        // run.
        ++counted;
        if (counted == run) {
          use_cycle_token(reader, token);
          found = true;
        }
      }
    }
    // A "," at the end of the line, or a physical line that goes on,
    // continues the list on the next line.
    const std::string_view t(text.data(), len_trim(text));
    // This is tested even after the value was found, so the rest of the list is read off the
    // channel and not left behind as statements.
    if (!(t.ends_with(',') || record_continues(reader, channel))) break;
    if (nextline(reader, channel) != 0) break;
    option(reader, "!J!j", 2, 0);
    // A continuation line holds list text from its first column, unlike the opening line, where
    // the list follows the keyword.
    text = std::string(j.sub(1, text_length(reader)));
  }
  // When the value was the last one, or the list is shorter than the run counter, run_total keeps
  // its value.
  if (found && more) reader.workin.run_total = static_cast<int32_t>(run + 1);
  consume_line(reader);
}

bool skipping_part(const JobReader& reader) {
  return reader.workin.read_part > 0 && reader.workin.read_part != reader.workin.current_part;
}

void part_line(JobReader& reader) {
  FixedText<kJobLineLength>& j = line(reader);
  if (reader.workin.current_part == 0) reader.workin.current_part = 1;
  const int64_t current = reader.workin.current_part;
  const std::size_t len = text_length(reader);
  // Starting from the current part means a line without numbers selects that part and nothing is
  // skipped.
  int64_t last = current;
  bool found = false;
  // The numbers read are never negative: -1 marks "none".
  int64_t range_start = -1;  // a number followed by ":"
  int64_t previous = -1;
  for (std::size_t i = j.index("!") + 5; i <= len && !found;) {
    const unsigned char c = static_cast<unsigned char>(j.at(i));
    // Letters and anything else from "@" upwards end the list; digits, blanks, ":" and common
    // punctuation lie below 64.
    if (c >= 64) break;
    if (c >= '0' && c <= '9') {
      int64_t n = 0;
      while (i <= len && j.at(i) >= '0' && j.at(i) <= '9') {
        // Holding the number at 1000000000 keeps a long run of digits from overflowing and lets
        // the result fit read_part.
        n = std::min<int64_t>(n * 10 + (j.at(i) - '0'), 1000000000);
        ++i;
      }
      // The ends of a range match as plain numbers, the inside by the second test. For "2:5" and
      // current part 4, 2 is remembered at ":" and 2 < 4 < 5 matches at the 5.
      found = n == current || (range_start >= 0 && range_start < current && current < n);
      last = n;
      previous = n;
      range_start = -1;
      continue;
    }
    // The colon must touch the number before it, because previous is cleared after each other
    // character. Blanks after the colon do no harm: "2: 5" is a range, "2 :5" is not.
    if (c == ':' && previous >= 0) {
      range_start = previous;
    } else if (c != ' ') {
      range_start = -1;
    }
    previous = -1;
    ++i;
  }
  // Without a match the last number read is stored. It differs from the current part, so
  // skipping_part turns true, except that a final 0 switches skipping off.
  reader.workin.read_part = static_cast<int32_t>(found ? current : last);
  if (reader.state.trace)
    fio::write_free(channel::kScreen, j.sub(1, 20), "DOPART", reader.workin.current_part, "PARTNO ",
                    reader.workin.read_part);
  consume_line(reader);
}

bool start_for_loop(JobReader& reader) {
  reader_state_t& st = reader.state;
  FixedText<kJobLineLength>& j = line(reader);
  const std::string_view all = j.view();
  // npos is the largest value, so the minimum picks whichever spelling is present.
  std::size_t d = std::min(all.find("!DO "), all.find("!do "));
  if (d == std::string_view::npos) return false;
  ++d;  // 1-based
  std::string list(d > 6 ? j.sub(6, d - 1) : std::string_view{});
  // The template starts after the four characters of "!DO " and is at most 200 characters long.
  std::string templ(j.sub(d + 4, std::min<std::size_t>(d + 203, kJobLineLength)));
  templ.resize(len_trim(templ));

  // A list that ends with "$" and the name of an !ASSIGN string takes the
  // string's value from the name on.
  std::string padded = list + std::string(std::max<std::size_t>(200, list.size() + 8) - list.size(), ' ');
  // The first name in table order that occurs in the list is used, and the search stops there. The
  // added blanks let a name at the very end match even if its view carries trailing blanks.
  for (int s = 1; s <= st.assign_count; ++s) {
    const std::size_t at = padded.find(st.assignname[s].view());
    if (at == std::string::npos) continue;
    list = padded.substr(0, at) + std::string(assign_value(reader, s));
    // The "$" becomes a blank, so the first word of the value starts a token of its own.
    if (at > 0 && list[at - 1] == '$') list[at - 1] = ' ';
    break;
  }
  list.resize(len_trim(list));

  st.for_list = list;
  st.for_template = templ;
  const std::size_t first = list.find_first_not_of(' ');
  // for_position is 1-based and 0 means no value is left. An empty list still starts a loop, which
  // next_for_line then ends at once.
  st.for_position = first == std::string::npos ? 0 : first + 1;
  consume_line(reader);
  return true;
}

bool next_for_line(JobReader& reader) {
  reader_state_t& st = reader.state;
  // Goes round again only for a token that yields no line, such as a backward range.
  while (st.for_position > 0) {
    std::string& list = st.for_list;
    const std::size_t pos = st.for_position - 1;  // 0-based
    std::size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    const std::string token = list.substr(pos, end - pos);
    const std::size_t colon = token.find(':');
    const std::string value = token.substr(0, colon);

    bool emit = true;
    bool same_token = false;
    if (colon != std::string::npos) {
      const auto a = read_integer(token.substr(0, colon));
      const auto b = read_integer(token.substr(colon + 1));
      if (a && b) {
        if (*b < *a) {
          emit = false;  // a range that runs backwards has no value
        } else if (*a < *b) {
          // The range is shortened inside the stored list and the position stays: "3:5" gives 3
          // and becomes "4:5", then "5:5", which gives 5 and is left. As a is below b, a + 1
          // cannot overflow.
          list.replace(pos, colon, std::to_string(*a + 1));
          same_token = true;
        }
      }
    }
    // end was measured before any replacement, so it is used only when the list is unchanged.
    if (!same_token) {
      const std::size_t next = next_non_blank(list, end);
      st.for_position = next == std::string::npos ? 0 : next + 1;
    }
    if (!emit) continue;

    std::string made;
    const std::string& templ = st.for_template;
    for (std::size_t i = 0; i < templ.size();) {
      // Inserted text is not scanned again, so a "$S" inside a value stays as it is.
      if (templ.compare(i, 2, "$S") == 0) {
        made += value;
        i += 2;
      } else {
        made += templ[i++];
      }
    }
    if (made.size() > static_cast<std::size_t>(kMaxLineText)) {
      q7verror("!FOR line over 4095 characters: cut", 3);
      made.resize(static_cast<std::size_t>(kMaxLineText));
    }
    line(reader) = made;
    return true;
  }
  return false;
}

bool find_job_section(JobReader& reader, int32_t channel) {
  FixedText<kJobLineLength>& j = line(reader);
  ++reader.workin.job_number;
  reader.state.pending.erase(channel);
  // The first pass tests the line already in jobline, which may itself be the section line;
  // reading starts with the second pass.
  for (bool first = true;; first = false) {
    if (!first) {
      std::string record;
      if (!fio::is_open(channel) || fio::read_line(channel, record) != fio::kIoOk) return false;
      j = record;
    }
    // Must be set before text_length is used below, which would otherwise cut the new record at
    // the old length.
    reader.workin.line_length = static_cast<int32_t>(j.len_trim()) + 1;
    if (j.at(1) != '!') continue;
    const std::string_view text = j.view().substr(0, text_length(reader));
    if (text.find("!JOB") == std::string_view::npos && text.find("!job") == std::string_view::npos) continue;
    if (option(reader, "!JOB!job", 4, reader.workin.job_number) == reader.workin.job_number) break;
  }

  // Text from "#" on is blanked first, so it cannot supply an option word or a job name.
  if (const std::size_t hash = j.index("#"); hash > 0) j.set(hash, kJobLineLength, "");
  std::string rest(j.trimmed());
  // For " -XY trial" the option word is "XY" and the rest is " trial", so everything before the
  // dash is gone when the job name is taken.
  if (const std::size_t dash = rest.find(" -"); dash != std::string::npos) {
    const std::size_t start = dash + 2;
    const std::size_t stop = std::min(rest.find(' ', start), rest.size());
    reader.alpha.optstring = std::string_view(rest).substr(start, stop - start);
    rest = rest.substr(stop);
  } else {
    reader.alpha.optstring = reader.alpha.optfirst20.view();
  }
  const std::vector<std::string> words = cycle_tokens(rest);
  if (!words.empty()) {
    reader.alpha.jobname = words.front();
  } else {
    std::string name(reader.alpha.jobfile.trimmed());
    // The directory goes first so that a dot in it cannot cut the name. "dir.a/run.b.c" in job 2
    // gives "run_2", since the cut is at the first dot.
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    reader.alpha.jobname = name + "_" + std::to_string(reader.workin.job_number);
  }
  fio::write_line(channel::kScreen, fio::format("(A,I2,A,A,1X,A,1X,A)", " Starting JOB", reader.workin.job_number, " -",
                                                reader.alpha.optstring.trimmed(), reader.alpha.jobname.trimmed(),
                                                reader.alpha.argstring.trimmed()));
  return true;
}

}  // namespace ostrel
