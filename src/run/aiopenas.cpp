// Opening of the job file, the template job written from a data file, and
// the messages of the spreadsheet conversion that precedes a template.
#include "run/aiopenas.h"
#include "run/run_states.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "import/ostrelloader.h"
#include "language/gtline.h"
#include "shared/fio/channels.h"
#include "shared/limits.h"
#include "shared/stop.h"
#include "shared/unique_file.h"

namespace ostrel {

namespace {

constexpr int kTemplateDataChannel = 21;
constexpr int kWarningsChannel = 77;

// Extensions of a job file, tried in this order.
constexpr std::array<std::string_view, 4> kJobExtensions = {".os", ".OS", ".osc", ".OSC"};
// Extensions tried, in this order, for a name given without one when no
// job file exists.
constexpr std::array<std::string_view, 13> kDataExtensionsTried = {
    ".xls", ".XLS", ".qsh", ".QSH", ".dat", ".DAT", ".osd", ".OSD", ".csv", ".CSV", ".txt", ".TXT", ".os"};
// Extensions converted into a comma-separated table first.
constexpr std::array<std::string_view, 4> kConvertedExtensions = {"xls", "XLS", "qsh", "QSH"};
// Extensions read directly as data files.
constexpr std::array<std::string_view, 8> kDataExtensions = {"dat", "DAT", "osd", "OSD", "csv", "CSV", "txt", "TXT"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void screen(std::string_view line) { fio::write_line(channel::kScreen, line); }

std::string rtrim(std::string_view s) { return std::string(s.substr(0, len_trim(s))); }

// The name held in a 200-character name area: the text before its first
// three consecutive blanks (trailing blanks removed when there are none).
std::string name_text(const FixedText<200>& area) {
  const auto end = area.view().find("   ");
  return rtrim(end == std::string_view::npos ? area.view() : area.view().substr(0, end));
}

// The open failure: " Unable to open file " and the 200 characters of the
// job name, then a plain stop.
[[noreturn]] void unable_to_open(RunState& run) {
  screen(" Unable to open file " + run.alpha.jobname.str());
  stopnow();
}

// A job file that exists but cannot be read (a folder, or a file this
// user may not read) stops the program with a text naming it and why.
void stop_if_unreadable(const std::string& name) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) {
    screen(" Error: " + name + " is a folder, not a job file.");
    stopnow();
  }
  if (fio::exists(name) && ::access(name.c_str(), R_OK) != 0) {
    screen(" Error: Unable to read the job file " + name + ": " + std::strerror(errno));
    stopnow();
  }
}

// A job file is read to its end and read again by later runs of the job:
// a named pipe (which would also hold the program until something writes
// to it), a socket or a device cannot be, and is refused with what it is.
// A folder is left to the search (its text is written there).
void stop_if_not_a_regular_file(const std::string& name) {
  const std::string kind = fio::special_file_kind(name);
  if (kind.empty() || kind == "a folder") return;
  screen(" Error: The job file " + name + " is " + kind + ", not a regular file.");
  screen("        Only a regular file can be read as a job file: save the job to a file and name that.");
  stopnow();
}

bool open_for_reading(int unit, const std::string& name) {
  fio::OpenSpec request;
  request.name = name;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  return fio::open(unit, request) == fio::kIoOk;
}

// Writes `lines` into `path` whole or not at all: the text goes to a
// unique temporary file beside it, which is then moved onto the name.
// With replace false an existing file of that name is never touched and
// the result is false.
bool publish_lines(const std::string& path, const std::vector<std::string>& lines, bool replace) {
  std::string temp;
  const int fd = create_unique_beside(path, temp);
  if (fd < 0) return false;
  bool ok = true;
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) {
    if (replace) {
      ok = std::rename(temp.c_str(), path.c_str()) == 0;
    } else {
      // A hard link fails when the name exists, so nothing is replaced.
      ok = ::link(temp.c_str(), path.c_str()) == 0;
      if (!ok && errno != EEXIST && !fio::exists(path)) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    }
  }
  ::unlink(temp.c_str());
  return ok;
}

// ---------------------------------------------------------------------
// Template job

struct Word {
  std::size_t start;  // 0-based position in its line
  std::string text;
};

std::vector<Word> words_of(std::string_view line) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back({start, std::string(line.substr(start, i - start))});
  }
  return words;
}

// A long line ending with a comma is a piece of a record that the line
// reader split; more pieces follow.
bool is_piece(std::string_view line) { return line.size() > 900 && line.back() == ','; }

// Inside each quoted text (single quotes first, then double quotes) blanks
// and commas become "_" and the quotes blanks; an unmatched quote becomes a
// blank.
void flatten_quotes(std::string& line) {
  for (const char quote : {'\'', '"'}) {
    std::size_t p = 0;
    while ((p = line.find(quote, p)) != std::string::npos) {
      const std::size_t e = line.find(quote, p + 1);
      line[p] = ' ';
      if (e == std::string::npos) break;
      for (std::size_t j = p + 1; j < e; ++j) {
        if (line[j] == ' ' || line[j] == ',') line[j] = '_';
      }
      line[e] = ' ';
      p = e + 1;
    }
  }
}

// In a comma-separated line a blank inside a word ("a b,c") becomes "_":
// a blank that neither follows a comma (or the start of the line) nor
// precedes a comma or a blank.  Blanks that start the line or follow
// another blank are kept, so a quoted heading "x" gives the name x, not _x,
// and a right-aligned first field ("   *,") keeps its padding.
void join_csv_words(std::string& line) {
  for (std::size_t j = 1; j < line.size(); ++j) {
    if (line[j] != ' ' || line[j - 1] == ',' || line[j - 1] == ' ') continue;
    if (j + 1 >= line.size() || line[j + 1] == ',' || line[j + 1] == ' ') continue;
    line[j] = '_';
  }
}

// A heading candidate: no word begins with a character from "*" to "9"
// (signs, points, slashes and digits), so the line is text only.
bool text_only(std::string_view line) {
  for (const Word& w : words_of(line)) {
    if (w.text[0] >= '*' && w.text[0] <= '9') return false;
  }
  return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The field-definition line for the heading word n with the value v of
// the fifth line.  Sets `variate` when the field is written as a variate.
std::string field_line(const std::string& n, const std::string& v, bool heading_has_marker, bool& variate) {
  variate = false;
  if (n == "row.names") return " names      # " + v;
  for (const std::string_view marker : {"!P", "!A", "!I"}) {
    if (ends_with(n, marker)) return " " + n.substr(0, n.size() - 2) + " " + std::string(marker) + "       # " + v;
  }
  if (ends_with(n, "!")) {
    const std::string base = n.substr(0, n.size() - 1);
    static constexpr std::array<std::string_view, 7> kFactorCodes = {"*", "1", ".", "2", "3", "4", "NA"};
    if (one_of(v, kFactorCodes)) return " " + base + " *       # " + v;
    return " " + base + " !A       # " + v;
  }
  if (heading_has_marker || v.find_first_of(".-") != std::string::npos || v == "*" || v == "NA") {
    variate = true;
    return " " + n + "       # " + v;
  }
  if (!std::isdigit(static_cast<unsigned char>(v[0]))) return " " + n + " !A      # " + v;
  if (v.size() == 1) return " " + n + " *       # " + v;
  return " " + n + " !I      # " + v;
}

// Reads the next line of the data file with the line reader; false at its
// end.
bool next_data_line(RunState& run, int32_t& unit, std::string& line) {
  JobReader reader = run_job_reader(run);
  if (gtline(reader, unit) != 0) return false;
  line = std::string(run.alpha.jobline.trimmed());
  return true;
}

// The template job for the data file `data_name` (opened on `unit`) with
// the extension text `ext` (".csv", ...).
std::vector<std::string> template_lines(RunState& run, const std::string& data_name, std::size_t dot,
                                        std::string_view ext, int32_t unit) {
  std::vector<std::string> out;
  out.push_back("# !WORKSPACE 100 !RENAME !ARGS // !DOPART $1");
  out.push_back("Title: " + data_name.substr(0, dot + 1));

  const bool csv = ext == ".csv" || ext == ".CSV";
  std::string heading;
  int h = 1;
  std::string value_line;
  bool have_values = false;
  bool previous_piece = false;
  for (int i = 1; i <= 5; ++i) {
    std::string line;
    if (!next_data_line(run, unit, line)) break;
    if (i == 1 && is_piece(line)) {
      // A heading longer than a physical read comes in pieces: join them.
      std::string joined;
      while (true) {
        joined += line;
        out.push_back("#" + line);
        if (!next_data_line(run, unit, line)) {
          line.clear();
          break;
        }
        if (joined.size() + line.size() >= kDataLineLength) {
          screen("Warning: Heading line is too long; truncated from " + line.substr(0, 40));
          line.clear();
          break;
        }
        if (!is_piece(line)) break;
      }
      joined += line;
      line = joined;
    } else if (i == 5 && previous_piece) {
      // Line 4 was split: skip the rest of its record, its last piece
      // included; the next line is line 5.
      bool piece = true;
      bool more = true;
      while (piece && more) {
        piece = is_piece(line);
        more = next_data_line(run, unit, line);
      }
      if (!more) break;
    }
    previous_piece = is_piece(line);

    flatten_quotes(line);
    if (csv) join_csv_words(line);
    out.push_back("#" + rtrim(line));
    std::replace(line.begin(), line.end(), '\t', ' ');
    std::replace(line.begin(), line.end(), ',', ' ');
    if (i == 1 || text_only(line)) {
      heading = line;
      if (text_only(line)) h = i;
    }
    if (i == 5) {
      value_line = line;
      have_values = true;
    }
  }

  std::string response;
  if (have_values) {
    const bool heading_has_marker = heading.find('!') != std::string::npos;
    const std::vector<Word> names = words_of(heading);
    const std::vector<Word> values = words_of(value_line);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (k >= values.size()) {
        out.push_back(" " + rtrim(std::string_view(heading).substr(names[k].start)));
        break;
      }
      bool variate = false;
      out.push_back(field_line(names[k].text, values[k].text, heading_has_marker, variate));
      if (variate && response.empty()) response = names[k].text;
    }
  }
  // The job file lies beside the data file and the job runs in its folder,
  // so the data-file line names the file without its folder.
  const auto slash = data_name.rfind('/');
  const std::string data_file = slash == std::string::npos ? data_name : data_name.substr(slash + 1);
  out.push_back("# Check/Correct these field definitions.");
  out.push_back(data_file + "  !SKIP " + std::to_string(h));
  // Without a variate there is no response to suggest: a placeholder that
  // the user must replace.
  out.push_back((response.empty() ? std::string("response") : response) + "  ~ mu ,         # Specify fixed model");
  out.push_back("      !r           # Specify random model");
  out.push_back("residual units");
  return out;
}

// A data file was named in place of a job file: the template job from it,
// the notice, then a plain stop.
[[noreturn]] void template_and_stop(RunState& run, const std::string& data_name, std::string_view ext,
                                    const std::string& stem) {
  FixedText<200> name(data_name);
  int32_t channel_result = 0;
  const bool written = osmtemplate(run, name, std::string(".") + std::string(ext) + " ", channel_result);
  const std::vector<std::string> notice = {
      "",
      " Ostrel has interpreted the file " + data_name + " as a data file",
      "        but has not found a corresponding job file called " + stem + ".os",
      " It has attempted to initialize a job file using any column headings it found.",
      "        Use an ASCII editor to finalize the job file and then run it.",
      "",
  };
  publish_lines(stem + ".osr", notice, true);
  for (const std::string& line : notice) screen(line);
  // The notice speaks of a job file to edit; say so when there is none.
  if (!written) screen(" The job file " + stem + ".os could not be written.");
  stopnow();
}

// No job file of the stem exists: the name given may be a data file (a
// spreadsheet to convert first) or a file of another kind.  Never returns.
[[noreturn]] void not_a_job_file(RunState& run, const std::string& given, std::size_t b, const std::string& stem) {
  std::string data_name = given;
  std::string ext = b <= given.size() ? given.substr(b) : std::string();
  if (!fio::exists(given)) {
    if (b <= given.size()) unable_to_open(run);
    bool found = false;
    for (const std::string_view e : kDataExtensionsTried) {
      if (fio::exists(given + std::string(e))) {
        data_name = given + std::string(e);
        ext = std::string(e.substr(1));
        found = true;
        break;
      }
    }
    if (!found) unable_to_open(run);
    run.alpha.jobname = data_name;
  }

  if (one_of(ext, kConvertedExtensions)) {
    const std::string csv = stem + ".csv";
    if (fio::exists(csv)) {
      screen(" Warning: The filename argument is an .xls or .qsh file and a .csv file of ");
      screen("          the same name exists.  Please delete the file " + csv);
      screen("           if it is to be reformed from " + data_name);
    } else {
      screen("");
      screen(" Ostrel will attempt to generate a .csv file it can read from " + data_name);
      const int32_t status = ostrelloader(data_name, csv, "", "");
      if (status != import_status::kSuccess) {
        ostrelloaderror(status);
        stopnow();
      }
      ostrelloadwarnings(channel::kScreen, data_name);
    }
    ext = "csv";
    data_name = csv;
  }

  if (one_of(ext, kDataExtensions)) template_and_stop(run, data_name, ext, stem);
  screen("");
  screen(" Ostrel does not recognise " + data_name + " as a data file or command (.os) file.");
  screen("");
  stopnow();
}

}  // namespace

std::size_t extension_position(std::string_view name) {
  const std::size_t n = name.size();
  const auto slash = name.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  // The "." lies among the last four characters and in the file's own
  // name, not as its first character: "../job" and "./a" have none.
  const std::size_t from = std::max(n >= 4 ? n - 4 : 0, base + 1);
  for (std::size_t i = n; i > from; --i) {
    if (name[i - 1] == '.') return i;
  }
  return n + 1;
}

bool osmtemplate(RunState& run, FixedText<200>& name, std::string_view extension, int32_t& channel_result) {
  const std::string data_name = name_text(name);
  const std::string ext = rtrim(extension);
  const auto k = data_name.rfind(ext);
  const std::size_t dot = k == std::string::npos ? data_name.size() : k;
  const std::string stem = data_name.substr(0, dot);
  const std::string job = stem + ".os";

  bool written = false;
  if (open_for_reading(kTemplateDataChannel, data_name) && !fio::exists(job)) {
    int32_t unit = kTemplateDataChannel;
    const std::vector<std::string> lines = template_lines(run, data_name, dot, ext, unit);
    written = publish_lines(job, lines, false);
  }
  fio::close(kTemplateDataChannel);
  name = job;
  channel_result = -1;
  return written;
}

void aiopenas(RunState& run, int32_t& channel) {
  const std::string given = name_text(run.alpha.jobname);
  const std::size_t b = extension_position(given);
  const std::string stem = given.substr(0, b - 1);
  // The job name must hold stem + ".os"; a cut name would open (and name
  // the outputs after) a different file.
  if (stem.empty() || stem.size() + 3 > decltype(alpha_t::jobname)::length) unable_to_open(run);

  if (run.workin.job_number == 0) {
    bool opened = false;
    for (const std::string_view e : kJobExtensions) {
      stop_if_not_a_regular_file(stem + std::string(e));
      if (open_for_reading(channel, stem + std::string(e))) {
        opened = true;
        break;
      }
    }
    if (!opened) {
      // A name given as a job file's (no extension, or a job extension)
      // that exists as a folder or an unreadable file is named as such.
      if (b > given.size() || one_of(std::string_view(given).substr(b - 1), kJobExtensions)) {
        for (const std::string_view e : kJobExtensions) stop_if_unreadable(stem + std::string(e));
        stop_if_unreadable(given);
      }
      not_a_job_file(run, given, b, stem);
    }
    // Text of 16-bit characters would be read as bytes, every other one a
    // NUL: it is refused with the encoding named.
    if (const std::string wide = fio::wide_text_encoding(channel); !wide.empty()) {
      screen(" Error: The job file " + fio::name_of(channel) + " is " + wide + " text.");
      screen("        Only 8-bit text can be read: save the file as UTF-8 (or ASCII) text.");
      stopnow();
    }
    // Random bytes or a program would be echoed as lines of raw control
    // bytes: the file is named for what it holds instead.
    if (const std::string binary = fio::binary_content(channel); !binary.empty()) {
      screen(" Error: The job file " + fio::name_of(channel) + " is not a text file: it holds " + binary + ".");
      screen("        A job file is text: name the job's .os file.");
      stopnow();
    }
  }

  run.alpha.jobname = stem + ".os";
  if (run.facode.silent != 0) {
    fio::OpenSpec request;
    request.name = stem + ".oswas";
    request.status = fio::Status::Replace;
    request.action = fio::Action::Write;
    if (fio::open(channel::kSilent, request) != fio::kIoOk) unable_to_open(run);
  }
  JobReader reader = run_job_reader(run);
  if (gtline(reader, channel) != 0) {
    screen(" Error: The job file " + fio::name_of(channel) + " is empty: it has no line to read.");
    stopnow();
  }
}

void ostrelloaderror(int32_t status) {
  static constexpr std::array<std::string_view, 10> kTexts = {
      "Success",
      "Could not communicate with DLL",
      "Input could not be opened or is empty",
      "Input file of Unknown File Type",
      "No Data in specified file/page/range",
      "Fault in reading data from input file",
      "Output File could not be written",
      "Environment variable TMP is not set",
      "Sheet not found in file",
      "Clipboard does not contain text data",
  };
  if (status >= 0 && status < static_cast<int32_t>(kTexts.size())) screen(kTexts[static_cast<std::size_t>(status)]);
}

void ostrelloadwarnings(int32_t channel, std::string_view input_name) {
  const std::string path = import_warnings_file(input_name);
  if (!fio::exists(path) || !open_for_reading(kWarningsChannel, path)) return;
  std::string line;
  while (fio::read_line(kWarningsChannel, line) == fio::kIoOk) {
    fio::write_line(channel, rtrim(std::string_view(line).substr(0, 255)));
  }
  fio::close(kWarningsChannel, fio::Disposition::Delete);
}

}  // namespace ostrel
