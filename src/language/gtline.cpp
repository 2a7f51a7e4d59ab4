// The job-line reader: raw lines (nextline) and the dispatch of the job
// language's directives (gtline).
#include "language/gtline.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/iftest.h"
#include "language/option.h"
#include "language/sections.h"
#include "language/substitute.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/stop.h"

extern char** environ;

namespace ostrel {
namespace {

constexpr int kPiece = kRecordPiece;  // characters read from a physical record at a time
constexpr int kUpcaseColumns = 350;   // qualifier letters are upper-cased this far
constexpr int kPinChannel = 28;

FixedText<kJobLineLength>& line(JobReader& reader) { return reader.alpha.jobline; }

// Line length: the position after the last non-blank character.
void set_line_length(JobReader& reader) {
  reader.workin.line_length = static_cast<int32_t>(line(reader).len_trim()) + 1;
}

// The same when every position after `last` is known to be blank: only
// positions 1..last are looked at.
void set_line_length_within(JobReader& reader, std::size_t last) {
  const std::size_t end = std::min<std::size_t>(last, kJobLineLength);
  reader.workin.line_length = static_cast<int32_t>(len_trim(line(reader).view().substr(0, end))) + 1;
}

// The usable line length, kept within the buffer whatever a caller left.
int length(JobReader& reader) { return std::clamp(reader.workin.line_length, 1, kJobLineLength); }

// The job file and the include file that stands in for it.
bool job_stream(JobReader& reader, int32_t channel) {
  return channel == reader.workin.job_channel || channel == channel::kInclude;
}

bool starts_with(JobReader& reader, std::string_view s) { return line(reader).sub(1, s.size()) == s; }

// 1-based position of the first c in positions from..to of the line, 0 when absent.
std::size_t find_in_line(JobReader& reader, char c, std::size_t from, std::size_t to) {
  to = std::min<std::size_t>(to, kJobLineLength);
  if (from < 1 || from > to) return 0;
  const std::size_t p = line(reader).sub(from, to).find(c);
  return p == std::string_view::npos ? 0 : from + p;
}

// Position of the first "!" before the line length, 0 when none.
std::size_t first_bang(JobReader& reader) {
  return find_in_line(reader, '!', 1, static_cast<std::size_t>(length(reader) - 1));
}

bool separator(char c) { return c == ',' || c == ' '; }

// Cut point of an over-long piece in positions 1..1000: the text after it
// goes to the front of the next piece.  0 when the piece is not cut.
std::size_t cut_point(JobReader& reader) {
  const FixedText<kJobLineLength>& j = line(reader);
  const char last = j.at(kPiece);
  if (last == ',' || last == ' ' || last == '\t') return 0;
  // Around quotes: the last quote opens a quoted text when a separator
  // stands before it (cut before the quote) and closes one when a separator
  // follows it (cut after that separator).  A quote that ends the piece
  // stands for the one before it of the same kind.
  std::size_t q = 0;
  for (std::size_t i = kPiece; i >= 1 && q == 0; --i)
    if (j.at(i) == '"' || j.at(i) == '\'') q = i;
  if (q == kPiece) {
    const char quote = j.at(q);
    q = 0;
    for (std::size_t i = kPiece - 1; i >= 1 && q == 0; --i)
      if (j.at(i) == quote) q = i;
  }
  std::size_t p = 0;
  if (q > 1 && separator(j.at(q - 1))) {
    p = q - 1;
  } else if (q >= 1 && q < kPiece && separator(j.at(q + 1))) {
    p = q + 1;
  }
  if (p >= kPiece / 2) return p;
  // Otherwise the last separator in the second half of the piece.
  for (p = kPiece; p >= kPiece / 2; --p)
    if (separator(j.at(p))) return p;
  return 0;
}

// Physical read of the next piece of `channel` into a clean line; `filled`
// is set to the last position written (every later one is blank).
int read_piece(JobReader& reader, int32_t channel, std::size_t& filled) {
  reader_state_t& st = reader.state;
  FixedText<kJobLineLength>& j = line(reader);
  j.clear();  // nothing of a longer earlier line may survive
  filled = 0;
  std::string record;
  std::size_t from = 0;  // the first character of `record` not read yet
  std::size_t k = 0;
  if (auto it = st.pending.find(channel); it != st.pending.end()) {
    const std::string_view carry(it->second.carry.data(), len_trim(it->second.carry));
    k = carry.size();
    j.set(1, k, carry);
    filled = k;
    record = std::move(it->second.record);
    from = it->second.unread;
    st.pending.erase(it);
  } else {
    if (!fio::is_open(channel)) return 1;
    const int rc = fio::read_line(channel, record);
    if (rc == fio::kIoEnd) return 1;
    if (rc != fio::kIoOk) {
      fio::write_line(channel::kScreen, "Read error");
      return 1;
    }
  }
  const std::size_t room = kPiece - k;
  const std::string_view unread = std::string_view(record).substr(std::min(from, record.size()));
  if (unread.size() <= room) {
    std::copy(unread.begin(), unread.end(), j.data() + k);  // the line was blank from k on
    filled = k + unread.size();
    return 0;
  }
  // Over-long record: deliver a piece cut where no word is split and keep
  // the tail of the piece and the rest of the record for the next read.
  j.set(k + 1, kPiece, unread.substr(0, room));
  filled = kPiece;
  for (std::size_t i = kPiece; i >= 1; --i) {
    if (j.at(i) == '\t') {
      j.at(i) = ' ';
      break;
    }
  }
  reader_state_t::PendingRecord next;
  next.unread = from + room;
  next.record = std::move(record);
  std::size_t cut = kPiece;
  if (const std::size_t p = cut_point(reader); p > 0 && p < kPiece) {
    next.carry = std::string(j.sub(p + 1, kPiece));
    j.set(p + 1, kPiece, "");
    cut = p;
  }
  // A job line is read in pieces too: the rest of the line becomes the
  // next statement, which the writer did not mean, so the place is named.
  if (job_stream(reader, channel)) {
    const std::size_t at = from - k + cut;  // the piece's position `cut` in the physical line
    echo(" Warning: Line " + std::to_string(fio::lines_read(channel)) + " of " + fio::name_of(channel) + " holds " +
         std::to_string(next.record.size()) + " characters: it was split after character " + std::to_string(at) +
         ", and the rest is read as the next line.");
    echo("          Lines are read " + std::to_string(kPiece) +
         " characters at a time: end a line with \",\" to continue a statement on the next line.");
  }
  st.pending[channel] = std::move(next);
  return 0;
}

// True when position p of the line starts a comma-separated field: only
// blanks stand between it and the start of the line or a comma.
bool starts_field(JobReader& reader, std::size_t p) {
  while (p > 1 && line(reader).at(p - 1) == ' ') --p;
  return p == 1 || line(reader).at(p - 1) == ',' || line(reader).at(p - 1) == ';';
}

// Comment white-out at the first "#".  Result false when the line is then
// blank.
bool white_out(JobReader& reader, int32_t channel) {
  FixedText<kJobLineLength>& j = line(reader);
  const std::size_t len = static_cast<std::size_t>(length(reader));
  reader.state.cut_by_comment = false;
  std::size_t hash = find_in_line(reader, '#', 1, len - 1);
  if (hash == 0) return true;
  // In a comma-separated data file a "#" inside a value ("Beta#1") is data:
  // only one that starts a field starts a comment.
  if (channel == reader.workin.data_channel && reader.dataline.csv != 0 && !reader.worklg.special_char) {
    while (hash > 0 && !starts_field(reader, hash)) hash = find_in_line(reader, '#', hash + 1, len - 1);
    if (hash == 0) return true;
  }
  if (channel == reader.workin.data_channel) {
    if (reader.worklg.special_char) {
      q7verror("# is treated as a normal alpha character in data file", 1);
      return true;
    }
    q7verror("# is honoured as a special white-out character in data file", 1);
    q7verror("Use !SPECIALCHAR to treat # as normal character in data file", 1);
  }
  char quote = 0;
  if (find_in_line(reader, '"', 1, hash - 1) > 0) {
    quote = '"';
  } else if (find_in_line(reader, '\'', 1, hash - 1) > 0) {
    quote = '\'';
  }
  if (quote != 0 && find_in_line(reader, quote, hash, len - 1) > 0) return true;  // "#" inside quotes
  reader.state.pending.erase(channel);  // the rest of the physical record is comment too
  j.set(hash, len, "");                 // positions after the line length are blank already
  set_line_length_within(reader, hash - 1);
  reader.state.cut_by_comment = reader.workin.line_length > 1;
  return reader.workin.line_length > 1;
}

// "//": the statement after it is held for the next call.
void hold_second_statement(JobReader& reader) {
  FixedText<kJobLineLength>& j = line(reader);
  const std::size_t len = static_cast<std::size_t>(length(reader));
  const std::size_t s = j.view().substr(0, len - 1).find("//");
  if (s == std::string_view::npos) return;
  const std::size_t pos = s + 1;
  const std::size_t follow = len - 1 - (pos + 1);  // characters after the "//"
  if (follow >= 199) {
    echo(" Error parsing " + std::string(j.sub(1, 50)) + "...");
    echo(fio::format("(10X,A,I4,A)", "Joined lines limited to", 200, " characters."));
    stopnow();
  }
  reader.state.heldline = j.sub(pos + 2, len - 1);
  reader.state.held_line_flag = true;
  j.set(pos, len, "");  // positions after the line length are blank already
  set_line_length_within(reader, pos - 1);
}

// The screen's trace of a delivered line.
void trace_line(JobReader& reader) {
  fio::write_line(channel::kScreen, fio::format("(I6,1X,A)", reader.workin.line_counter, line(reader).sub(1, 72)));
}

// "!?": shows the field names and takes the rest of the line from the
// keyboard.
void prompt_for_rest(JobReader& reader, std::size_t at) {
  FixedText<kJobLineLength>& j = line(reader);
  const int n = std::min(reader.facode.columns.count(), facode_t::kMaxColumns);
  std::string row;
  for (int i = 1; i <= n; ++i) {
    row += reader.facode.columns.name(i).sub(1, 14);
    if (i % 5 == 0 || i == n) {
      fio::write_line(channel::kScreen, "  " + row);
      row.clear();
    }
  }
  fio::write_line(channel::kScreen, j.sub(at, std::min<std::size_t>(at + 30, kJobLineLength)));
  std::string reply;
  fio::read_line(5, reply);
  const std::size_t room = static_cast<std::size_t>(kMaxLineText) + 1 - at;  // the line stays within its limit
  if (reply.size() > room) reply.resize(room);
  j.set(at, kJobLineLength, reply);
  set_line_length(reader);
}

// A line-feed character inside a line: the file has the wrong line ends.
void check_line_feed(JobReader& reader) {
  const std::size_t len = static_cast<std::size_t>(length(reader));
  const std::size_t lf = find_in_line(reader, '\n', 1, len - 1);
  if (lf == 0) return;
  echo(" Unexpected LineFeed character in character string");
  echo(fio::format("(A,I4,A)", " at character", static_cast<int>(lf), " of line"));
  echo(" " + std::string(line(reader).sub(1, lf - 1)));
  echo(" You probably need to convert the file from Unix ASCII to PC ASCII format");
  stopnow();
}

// "!CALL command": the user's own command, run by the shell.  A command
// that cannot be started or ends with a non-zero status leaves a Notice.
void shell_call(JobReader& reader) {
  const std::size_t len = static_cast<std::size_t>(length(reader));
  const std::string command(line(reader).sub(7, len - 1));
  fio::write_line(channel::kReport, " System call: " + command);
  fio::flush(channel::kScreen);
  fio::flush(channel::kReport);
  std::string arg0 = "sh", arg1 = "-c", arg2 = command;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
    q7verror("!CALL could not be started: " + command, 1);
    return;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) {
      q7verror("!CALL could not be followed: " + command, 1);
      return;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    q7verror("!CALL ended with status " + std::to_string(WEXITSTATUS(status)) + ": " + command, 1);
  } else if (WIFSIGNALED(status)) {
    q7verror("!CALL ended by signal " + std::to_string(WTERMSIG(status)) + ": " + command, 1);
  }
}

// Opens a file for reading on the include channel and skips its first
// `skip` lines.  False when it cannot be opened or ends before that.
bool open_include(const std::string& name, int skip) {
  fio::OpenSpec request;
  request.name = name;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  if (name.empty() || fio::open(channel::kInclude, request) != fio::kIoOk) return false;
  std::string dummy;
  for (int i = 0; i < skip; ++i) {
    if (fio::read_line(channel::kInclude, dummy) != fio::kIoOk) {
      fio::close(channel::kInclude);
      return false;
    }
  }
  return true;
}

// What an include line came to.
enum class Included {
  kOpened,     // the include file is read from now on
  kNotOpened,  // no name, or no file of that name: the line goes on as an ordinary line
  kItself,     // the file is one being read already: the input ends in failure
};

// The names an include line may mean, tried in order, each with the text
// that the report shows for it: the name itself when such a file exists,
// else in the data folder; then beside the option word's folder.
std::vector<std::pair<std::string, std::string>> include_candidates(JobReader& reader, const std::string& name,
                                                                    const std::string& shown) {
  std::vector<std::pair<std::string, std::string>> names;
  names.emplace_back(fio::exists(name) ? name : std::string(reader.alpha.data_folder.trimmed()) + name, shown);
  const std::string_view opt = reader.alpha.optstring.trimmed();
  const std::size_t slash = opt.size() > 1 ? opt.substr(0, opt.size() - 1).find_last_of("/\\") : std::string_view::npos;
  if (slash != std::string_view::npos) {
    const std::string prefixed = std::string(opt.substr(0, slash + 1)) + name;
    names.emplace_back(prefixed, prefixed);
  }
  return names;
}

// True when `file` is the job file or an include file being read: reading
// it would come back to this include line again and again.
bool read_already(JobReader& reader, const fio::FileIdentity& file) {
  if (!file.known()) return false;
  const std::vector<fio::FileIdentity>& chain = reader.state.include_chain;
  return file == fio::identity_of(reader.workin.job_channel) ||
         std::find(chain.begin(), chain.end(), file) != chain.end();
}

// An include line that names the job file, or an include file on the way
// to this line: the job would include itself without end.  The report and
// the screen say so and the run's input ends with that failure.
void refuse_self_include(JobReader& reader, const std::string& name) {
  const std::string where = job_line_place(reader);
  echo(" * ERROR * !INCLUDE " + name + " (" + where + ") names a file that is being read already,");
  echo("           the job file or an include file that led to this line: the job would include itself.");
  reader.state.input_failure = "!INCLUDE " + name + " includes itself";
}

// Include line: switches `channel` to the include file.
Included include_file(JobReader& reader, int32_t& channel) {
  FixedText<kJobLineLength>& j = line(reader);
  const std::size_t len = static_cast<std::size_t>(length(reader));
  const std::size_t blank = find_in_line(reader, ' ', 1, len - 1);
  if (blank == 0) return Included::kNotOpened;
  std::size_t start = 0;
  for (std::size_t i = blank + 1; i < len && start == 0; ++i)
    if (j.at(i) != ' ') start = i;
  if (start == 0) return Included::kNotOpened;
  if (j.at(start) == '"') ++start;
  if (start <= kJobLineLength && j.at(start) == '\'') ++start;
  // The name ends before the next occurrence of the character before it:
  // the closing quote, or the next blank.
  const char delimiter = j.at(start - 1);
  std::size_t end = find_in_line(reader, delimiter, start, kJobLineLength);
  if (end == 0) end = len;
  std::string name(j.sub(start, end - 1));
  name.resize(len_trim(name));
  const std::string shown(j.sub(start - 1, len - 1));
  const int skip = option(reader, "!S!s", 2, 1);

  std::string opened;
  for (const auto& [candidate, text] : include_candidates(reader, name, shown)) {
    if (name.empty()) break;
    if (read_already(reader, fio::identity_of(candidate))) {
      refuse_self_include(reader, name);
      return Included::kItself;
    }
    if (channel == channel::kInclude) {  // include files do not nest: this one replaces it
      fio::close(channel::kInclude);
      reader.state.pending.erase(channel::kInclude);
    }
    if (open_include(candidate, skip)) {
      opened = text;
      break;
    }
  }
  if (opened.empty()) {
    fio::write_line(channel::kReport, " * ERROR * Failed to open !INCLUDE file " + name);
    return Included::kNotOpened;
  }
  if (channel != channel::kInclude) reader.state.return_channel = channel;
  reader.state.include_chain.push_back(fio::identity_of(channel::kInclude));
  fio::write_line(channel::kReport,
                  fio::format("(A,I9,A,A)", " At Input line", reader.workin.line_counter, "   Include ", opened));
  channel = channel::kInclude;
  reader.workin.currentlu = channel;
  return Included::kOpened;
}

// End of the input of the job channel.
int end_of_job_input(JobReader& reader) {
  line(reader) = "!STOP ";
  set_line_length(reader);
  reader.worklg.end_of_input = true;
  return 1;
}

}  // namespace

bool record_continues(const JobReader& reader, int32_t channel) { return reader.state.pending.count(channel) > 0; }

std::string job_line_place(const JobReader& reader) {
  const std::string name = fio::name_of(reader.workin.currentlu);
  return "line " + std::to_string(fio::lines_read(reader.workin.currentlu)) + " of " +
         (name.empty() ? "the job" : name);
}

const std::string& last_job_line(const JobReader& reader) { return reader.state.last_job_line; }

bool line_cut_by_comment(const JobReader& reader) { return reader.state.cut_by_comment; }

int nextline(JobReader& reader, int32_t channel) {
  reader_state_t& st = reader.state;
  FixedText<kJobLineLength>& j = line(reader);
  for (;;) {
    std::size_t filled = kJobLineLength;  // positions after it are blank
    if (job_stream(reader, channel) && st.held_line_flag) {
      j = st.heldline.view();
      filled = st.heldline.length;
      st.held_line_flag = false;
    } else if (!(st.for_position > 0 && next_for_line(reader))) {
      if (read_piece(reader, channel, filled) != 0) return 1;
    }

    set_line_length_within(reader, filled);
    if (reader.workin.line_length == 1) continue;
    if (reader.workin.line_length == 2 && j.at(1) == '\x1a') return 1;  // end-of-file mark

    const char tab_to = job_stream(reader, channel) ? ' ' : ',';
    for (std::size_t i = 1; i < static_cast<std::size_t>(reader.workin.line_length); ++i)
      if (j.at(i) == '\t') j.at(i) = tab_to;

    if (job_stream(reader, channel)) {
      // Leading blanks go: the text moves to the front of the line.
      const std::size_t used = static_cast<std::size_t>(reader.workin.line_length - 1);
      const std::size_t lead = j.view().substr(0, used).find_first_not_of(' ');
      if (lead != std::string_view::npos && lead > 0) {
        std::copy(j.data() + lead, j.data() + used, j.data());
        std::fill(j.data() + used - lead, j.data() + used, ' ');
        set_line_length_within(reader, used - lead);
      }
      if (skipping_part(reader) && j.at(1) != '!') continue;
    }

    ++reader.workin.line_counter;
    check_interrupt();
    if (!white_out(reader, channel)) continue;
    if (job_stream(reader, channel)) hold_second_statement(reader);

    // Tabs turned blanks and a carriage return can leave trailing blanks;
    // nothing after the line length can hold either.
    const std::size_t used = static_cast<std::size_t>(length(reader) - 1);
    if (const std::size_t cr = find_in_line(reader, '\r', 1, used); cr > 0) j.at(cr) = ' ';
    set_line_length_within(reader, used);
    if (reader.workin.line_length == 1) continue;
    return 0;
  }
}

int gtline(JobReader& reader, int32_t& channel) {
  reader_state_t& st = reader.state;
  FixedText<kJobLineLength>& j = line(reader);

  // The lines of an include file stand in for the job file's wherever they
  // stand: a reader that asks the job file while one is open (a reader that
  // keeps its own copy of the channel) gets the include file's next line.
  if (channel == reader.workin.job_channel && fio::is_open(channel::kInclude)) channel = channel::kInclude;
  if (job_stream(reader, channel)) {
    if (reader.worklg.end_of_input) {
      j = "!STOP ";
      set_line_length(reader);
      return 1;
    }
    if (reader.worklg.reuse_line) {
      reader.worklg.reuse_line = false;
      return 0;
    }
    reader.workin.currentlu = channel;
    // A qualifier left over on the previous line was not recognised.
    if (const std::size_t bang = first_bang(reader); bang > 0) {
      if (starts_with(reader, "!STOP") || starts_with(reader, "!JOB")) return 1;  // the end stays the end
      const std::string excerpt = std::string(j.sub(1, 10)) + " ... " +
                                  std::string(j.sub(bang, std::min<std::size_t>(bang + 9, kJobLineLength)));
      echo(fio::format("(A,I6,1X,A25,I8)", " Warning: Unrecognised qualifier at character", static_cast<int>(bang),
                       excerpt, reader.workin.line_length));
    }
  }
  if (reader.workin.line_counter == 1) st.trace = false;

  for (;;) {
    if (nextline(reader, channel) != 0) {
      if (channel == channel::kInclude) {  // back to the channel the include line was read on
        fio::close(channel::kInclude);
        st.pending.erase(channel::kInclude);
        st.include_chain.clear();
        channel = st.return_channel == channel::kInclude ? reader.workin.job_channel : st.return_channel;
        if (job_stream(reader, channel)) reader.workin.currentlu = channel;
        continue;
      }
      if (channel == reader.workin.job_channel) {
        reader.workin.read_part = 0;
        return end_of_job_input(reader);
      }
      return 1;
    }

    check_line_feed(reader);

    if ((starts_with(reader, "!FOR ") || starts_with(reader, "!for ")) && start_for_loop(reader)) continue;

    if (find_in_line(reader, '$', 1, static_cast<std::size_t>(length(reader) - 1)) > 0) substitute_dollars(reader);

    if (const std::size_t bang = first_bang(reader); bang > 0) {
      upcase(j, kUpcaseColumns);
      if (bang <= 9 && j.sub(bang + 1, bang + 2) == "PA") {
        part_line(reader);
        continue;
      }
    }

    if (skipping_part(reader)) continue;

    if (starts_with(reader, "!IF")) {
      if (iftest(reader.line(), reader.token, reader.calc, reader.worklg.debug) == 1) continue;
      set_line_length(reader);
    }
    if (starts_with(reader, "!CALC")) {
      ifcalc(reader.line(), reader.calc);  // the line is consumed whatever the result
      continue;
    }

    if (job_stream(reader, channel) && (starts_with(reader, "!PI") || starts_with(reader, "!VP") ||
                                        starts_with(reader, "vpr") || starts_with(reader, "VPR"))) {
      if (defpinfile(reader, channel) == 1) return end_of_job_input(reader);
      continue;
    }

    // Shell calls and DAROVADO sections come only from the job file and
    // its include files, never from data files.
    if (job_stream(reader, channel) && starts_with(reader, "!CALL ") &&
        j.sub(7, 12).find_first_not_of(' ') != std::string_view::npos) {
      shell_call(reader);
      continue;
    }

    if (starts_with(reader, "INCLUDE ") || starts_with(reader, "Include ") || starts_with(reader, "include ") ||
        starts_with(reader, "!INC")) {
      const Included included = include_file(reader, channel);
      if (included == Included::kItself) {
        fio::close(channel::kInclude);
        st.pending.erase(channel::kInclude);
        st.include_chain.clear();
        channel = reader.workin.job_channel;
        return end_of_job_input(reader);
      }
      if (included == Included::kOpened) continue;
    }

    if (j.at(1) == '!') {
      const std::string_view head = j.sub(1, 10);
      if (starts_with(reader, "!TRACE")) {
        st.trace =
            j.view().substr(0, static_cast<std::size_t>(length(reader) - 1)).find("ON") != std::string_view::npos;
        continue;
      }
      if (starts_with(reader, "! ")) {
        fio::write_line(channel::kReport, " " + std::string(j.sub(1, static_cast<std::size_t>(length(reader) - 1))));
        continue;
      }
      if (head.find("!ASS") != std::string_view::npos) {
        setastrg(reader, channel);
        continue;
      }
      if (starts_with(reader, "!EN")) j = "!STOP ";
      if (starts_with(reader, "!STO")) {
        set_line_length(reader);
        reader.worklg.end_of_input = true;
        return 1;
      }
      if (starts_with(reader, "!JOB")) {
        if (reader.workin.job_number == 0) reader.workin.job_number = 1;
        return 1;
      }
      if (head.find("!CY") != std::string_view::npos) {
        cycle_line(reader, channel);
        continue;
      }
    }

    if (const int32_t part = option(reader, "!DOP!dop", 4, 0); part > 0) reader.workin.current_part = part;
    if (j.blank()) continue;
    if (st.trace) trace_line(reader);
    const std::size_t len = static_cast<std::size_t>(length(reader));
    if (const std::size_t ask = j.view().substr(0, len - 1).find("!?"); ask != std::string_view::npos)
      prompt_for_rest(reader, ask + 1);
    if (job_stream(reader, channel)) st.last_job_line = std::string(j.trimmed());
    return 0;
  }
}

void upcase(char* text, int length) {
  bool in_run = false;
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '!') {
      in_run = true;
    } else if (in_run && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      text[i] = ascii_upper(c);
    } else {
      in_run = false;
    }
  }
}

int defpinfile(JobReader& reader, int32_t channel) {
  FixedText<kJobLineLength>& j = line(reader);
  const std::size_t len = static_cast<std::size_t>(length(reader));
  const std::size_t blank = j.index(" ");
  std::string name;
  if (blank == 0 || j.sub(blank, std::min<std::size_t>(blank + 20, kJobLineLength)).find_first_not_of(' ') ==
                        std::string_view::npos) {
    name = std::string(reader.alpha.jobfile.trimmed()) + " ";
    if (const std::size_t os = name.rfind(".os "); os != std::string::npos) name.replace(os, 4, ".pin ");
  } else {
    std::size_t start = blank;
    while (start <= kJobLineLength && j.at(start) == ' ') ++start;
    const char first = j.at(start);
    if (first == '"' || first == '\'') {
      const std::size_t close = find_in_line(reader, first, start + 1, kJobLineLength);
      name = std::string(j.sub(start + 1, close > 0 ? close - 1 : len - 1));
    } else if (first == '!') {
      name = std::string(reader.alpha.jobname.trimmed());
    } else {
      const std::size_t stop = find_in_line(reader, ' ', start, kJobLineLength);
      name = std::string(j.sub(start, stop > 0 ? stop - 1 : kJobLineLength));
    }
  }
  name.resize(len_trim(name));
  if ((name + " ").find(".pin ") == std::string::npos && (name + " ").find(".PIN ") == std::string::npos)
    name += ".pin";
  reader.alpha.pinfile = name;
  reader.state.pending.erase(channel);  // the rest of the keyword line is not read

  if (find_in_line(reader, '!', 3, len - 1) == 0) {
    // A named ".pin" file that must already exist.
    if (!fio::exists(name)) {
      fio::write_line(channel::kReport, " Warning: File " + name + " was not found.");
      reader.alpha.pinfile.clear();
    }
    fio::close(kPinChannel);
    return 0;
  }

  // The section's lines go to the ".pin" file as they stand.
  fio::OpenSpec request;
  request.name = name;
  request.status = fio::Status::Replace;
  request.action = fio::Action::Write;
  if (fio::open(kPinChannel, request) != fio::kIoOk) return 1;
  std::string text;
  while (fio::read_line(channel, text) == fio::kIoOk) {
    text.resize(len_trim(text));
    if (text.find_first_not_of(" \t\r") == std::string::npos) break;
    if (text.find('!') != std::string::npos)
      fio::write_line(channel::kReport, "Warning: Unexpected DAROVADO qualifier likely to be ignored: " + text);
    fio::write_line(kPinChannel, text);
  }
  fio::close(kPinChannel);
  return 0;
}

void gtline_reset_run(JobReader& reader) {
  reader.state.reset_run();
  if (fio::is_open(channel::kInclude)) fio::close(channel::kInclude);
  reader.state.return_channel = reader.workin.job_channel;
  reader.alpha.jobline.clear();
  reader.workin.line_length = 1;
}

void gtline_reset_job(JobReader& reader) {
  gtline_reset_run(reader);
  reader.state.reset_job();
}

}  // namespace ostrel
