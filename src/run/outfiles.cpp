#include "run/outfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/fixed_text.h"
#include "shared/stop.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameLength = 200;  // room in run.alpha.jobname
constexpr int64_t kIndexRecordLength = 80;
constexpr int kRestartChannel = 16;
constexpr int kVeoChannel = 17;
constexpr int kIndexChannel = 18;

// A name as an absolute, normalised path (symbolic links of the existing
// part resolved, so that it compares with getcwd's answer).
std::string absolute_name(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::path(name), ec), ec);
  if (ec) p = fs::absolute(fs::path(name), ec).lexically_normal();
  return p.string();
}

// The stem of a job or base name: the text before ".os " when present,
// else the text before the first two consecutive blanks.
std::string name_stem(std::string_view name) {
  std::string padded(name);
  padded += "  ";
  std::size_t end = padded.find(".os ");
  if (end == std::string::npos) end = padded.find("  ");
  return padded.substr(0, end);
}

bool holds_letter(std::string_view text, char upper) {
  return text.find(upper) != std::string_view::npos || text.find(ascii_lower(upper)) != std::string_view::npos;
}

// A suffix taken from the arguments or the cycle value names files, never
// folders: a path separator in it would send the family elsewhere (or
// into a folder that does not exist).
std::string as_name_part(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '/', '_');
  std::replace(s.begin(), s.end(), '\\', '_');
  return s;
}

// The first n blank-separated words of text, joined by "_".
std::string first_words(std::string_view text, int32_t n) {
  std::string out;
  std::size_t i = 0;
  for (int32_t w = 0; w < n; ++w) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (w > 0) out += '_';
    out += text.substr(start, i - start);
  }
  return out;
}

// The Y number as it joins the name: two digits, a leading blank written
// as "_" (5 gives "_5", 12 gives "12"); from 100 on all its digits, so
// that distinct Y values never share a family.
std::string y_text(int32_t y) {
  if (y >= 100) return std::to_string(y);
  return y < 10 ? "_" + std::to_string(y) : std::to_string(y);
}

[[noreturn]] void open_failure(const std::string& name) {
  fio::write_line(channel::kScreen, "");
  fio::write_line(channel::kScreen, " Error: Unable to open file " + name);
  fio::write_line(channel::kScreen, "       Either the file does not exist, or it is owned by another process.");
  stopnow();
}

// How a file of the family is written.
enum class Member {
  kInPlace,    // written where it lies, started empty (the crash flag)
  kFollowed,   // in place, every line passed on as written (report, log)
  kReplacing,  // written under a new name, replacing the file at its close
};

// Opens one file of the family by its absolute path: at the end of the
// file in APPEND mode, else empty.  Returns the open's error number.
int open_member(int unit, const std::string& name, fio::Form form, bool at_end, Member how = Member::kReplacing) {
  // The folder is made absolute; the file's own name is kept (a symbolic
  // link under the name is written through, and named as the user named it).
  const fs::path given(name);
  fio::OpenSpec request;
  request.name =
      (fs::path(absolute_name(given.has_parent_path() ? given.parent_path().string() : ".")) / given.filename())
          .string();
  request.status = at_end ? fio::Status::Unknown : fio::Status::Replace;
  request.position = at_end ? fio::Position::Append : fio::Position::Asis;
  request.form = form;
  request.replace_at_close = how == Member::kReplacing;
  request.flush_lines = how == Member::kFollowed;
  return fio::open(unit, request);
}

void open_member_or_stop(int unit, const std::string& name, fio::Form form, bool at_end,
                         Member how = Member::kReplacing) {
  if (open_member(unit, name, form, at_end, how) != fio::kIoOk) open_failure(name);
}

// Stops with a message naming the file or folder of the family that
// cannot be written, and why, before any file of the family is opened (and
// so emptied).  Every member is made in the base name's folder (those that
// replace a file by renaming a new one onto it, too).
void check_family_writable(const std::string& base, const std::vector<std::string>& members) {
  const auto refuse = [](const std::string& name, const std::string& what, int err) {
    fio::write_line(channel::kScreen, "");
    fio::write_line(channel::kScreen, " Error: Unable to open file " + name);
    fio::write_line(channel::kScreen, "       " + what + " cannot be written: " + std::strerror(err));
    stopnow();
  };
  const fs::path folder = fs::path(absolute_name(base)).parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno != ENOENT)
    refuse(base + members.front(), "The folder " + folder.string(), errno);
  for (const std::string& extension : members) {
    const std::string name = base + extension;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(name), ec) && ::access(name.c_str(), W_OK) != 0) refuse(name, "The file", errno);
  }
}

// The lines of a text file with trailing blanks (and a carriage return)
// removed; false when it cannot be opened.  The whole file is read before
// anything is written, so a source that is the restart file itself under
// another spelling copies onto itself unchanged.
bool read_text_lines(const std::string& name, std::vector<std::string>& lines) {
  lines.clear();
  std::error_code ec;
  if (name.empty() || !fs::is_regular_file(fs::path(name), ec)) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line.resize(len_trim(line));
    lines.push_back(std::move(line));
  }
  return true;
}

// Copies a restart source into the restart file from its start; false when
// the source cannot be opened (nothing is changed then).
bool copy_into_restart(const std::string& source) {
  std::vector<std::string> lines;
  if (!read_text_lines(source, lines)) return false;
  fio::rewind(kRestartChannel);
  for (const std::string& line : lines) fio::write_line(kRestartChannel, line);
  fio::flush(kRestartChannel);
  return true;
}

// True when the restart file's first value reads as a number: the file
// holds values from an earlier run.  An empty or new file, or text that is
// no number, makes it unusable.
bool restart_usable() {
  fio::rewind(kRestartChannel);
  std::string line;
  while (fio::read_line(kRestartChannel, line) == fio::kIoOk) {
    if (len_trim(line) == 0) continue;
    // Read list-directed, as the file may have been written ("3*0.1" too).
    fio::FreeValue first;
    return fio::ListRead(line).next(first) && first.kind == fio::FreeValue::Kind::Number;
  }
  return false;
}

// Reads record r of the index (blank text when it cannot be read; zero
// bytes of an unwritten record read as blanks).
bool read_index_record(int32_t record, std::string& text) {
  std::vector<std::byte> bytes(kIndexRecordLength);
  text.assign(kIndexRecordLength, ' ');
  if (fio::read_direct(kIndexChannel, record, bytes) != fio::kIoOk) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = static_cast<char>(bytes[i]);
    text[i] = c == '\0' ? ' ' : c;
  }
  return true;
}

void write_index_record(int32_t record, std::string_view name) {
  std::string text(name.substr(0, static_cast<std::size_t>(kIndexRecordLength)));
  text.resize(kIndexRecordLength, ' ');
  fio::write_direct(kIndexChannel, record, std::as_bytes(std::span<const char>(text.data(), text.size())));
}

}  // namespace

OutputName make_output_name(const OutputNameRequest& request) {
  OutputName out;
  const std::string job = name_stem(request.job_name);
  int32_t stem_length = static_cast<int32_t>(job.size());

  // The base built so far: the stem, the Y number, then the argument words
  // or the cycle value.
  std::string base = job;
  if (request.y_value > 0) base += y_text(request.y_value);
  out.append = request.append_letter && request.run_index > 1;
  const std::string_view args = request.argstring;
  if (request.r_value > 0 && !args.empty() && args.front() != ' ') {
    base += as_name_part(first_words(args, request.r_value));
  } else if (len_trim(request.cyclestring) > 0 && !request.append_letter) {
    base += as_name_part(first_words(request.cyclestring, 1));
  }
  if (base.size() > kNameLength) base.resize(kNameLength);

  if (request.folder_position > 0) {
    FixedText<100> named(request.outfolder);
    std::string folder;
    if (len_trim(named.sub(97, 100)) > 0) {
      folder = base;  // a folder name of 100 characters may be cut: not trusted
    } else if (named.blank() || named == std::string_view(job)) {
      folder = base;
    } else {
      folder = std::string(named.trimmed());
      // A named folder holds the suffixed names of every run, so that the
      // runs of a cycle do not overwrite each other's files.
      stem_length = static_cast<int32_t>(base.size());
    }
    const std::string_view stem = std::string_view(base).substr(0, static_cast<std::size_t>(stem_length));
    std::size_t k = stem.rfind('/');
    if (k == std::string_view::npos) k = stem.rfind('\\');
    const std::string_view file_part = k == std::string_view::npos ? stem : stem.substr(k + 1);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    out.folder = folder;
    base = (folder == "/" ? folder : folder + "/") + std::string(file_part);
    if (base.size() > kNameLength) base.resize(kNameLength);
  }
  out.base = base;
  out.stem_length = stem_length;
  return out;
}

void aiopen(RunState& run, int32_t /*job_channel*/, int32_t y_value, int32_t r_value, int32_t& brief_level) {
  // The index of restart files lies beside the job file; fix its absolute
  // path while the names are still relative to the start folder.
  const std::string job_name(run.alpha.jobname.view());
  const std::string_view index_job = run.alpha.jobfile.blank() ? run.alpha.jobname.view() : run.alpha.jobfile.view();
  run.alpha.index_path = absolute_name(name_stem(index_job) + ".osk");

  OutputNameRequest request;
  request.job_name = job_name;
  request.y_value = y_value;
  request.r_value = r_value;
  request.argstring = run.alpha.argstring.view();
  request.cyclestring = run.alpha.cyclestring.view();
  request.append_letter = holds_letter(run.alpha.optfirst20.view(), 'J');
  request.run_index = run.workin.run_counter;
  request.folder_position = run.facode.output_folder_position;
  request.outfolder = run.alpha.outfolder.view();
  const OutputName out = make_output_name(request);

  run.alpha.posmode = out.append ? "APPEND" : "ASIS";
  if (out.append && brief_level == 0) brief_level = 1;

  // The output folder, made without a shell: its name comes from the job.
  if (!out.folder.empty()) {
    std::error_code ec;
    if (!fs::exists(fs::path(out.folder), ec)) fs::create_directories(fs::path(out.folder), ec);
  }

  const std::string& base = out.base;
  run.alpha.base_path = absolute_name(base);
  run.alpha.jobname = base;
  run.alpha.outname = base;
  run.facode.output_stem_length = out.stem_length;
  run.facode.output_base_length = static_cast<int32_t>(base.size());

  const bool log = holds_letter(run.alpha.optstring.view(), 'L');
  std::vector<std::string> members = {".osr", ".tmp", ".vvp", ".veo", ".res"};
  if (log) members.push_back(".osl");
  check_family_writable(base, members);
  if (log) open_member_or_stop(channel::kLog, base + ".osl", fio::Form::Formatted, out.append, Member::kFollowed);

  // The crash flag of the previous run of this process belongs to a run
  // that ended normally: remove it before flagging this run.
  if (fio::is_open(channel::kCrashFlag)) fio::close(channel::kCrashFlag, fio::Disposition::Delete);
  if (open_member(channel::kCrashFlag, base + ".osh", fio::Form::Formatted, false, Member::kInPlace) == fio::kIoOk) {
    fio::write_line(channel::kCrashFlag, " This file flags that the job probably crashed.");
    fio::flush(channel::kCrashFlag);
  }

  open_member_or_stop(channel::kReport, base + ".osr", fio::Form::Formatted, out.append, Member::kFollowed);
  // The statement holder belongs to this run alone.  One that an earlier
  // run left (a run that failed, or the pass that found the workspace too
  // small before the job ran again) goes now: the new holder replaces a
  // file only when it is kept, so deleting it at the hand-off would leave
  // the earlier one behind.
  std::error_code holder_ec;
  fs::remove(fs::path(base + ".tmp"), holder_ec);
  open_member_or_stop(channel::kSideTable, base + ".tmp", fio::Form::Formatted, false);
  fio::write_line(channel::kSideTable, " # hold tabulate and modify statements");
  open_member_or_stop(channel::kVvp, base + ".vvp", fio::Form::Formatted, false);
  open_member_or_stop(kVeoChannel, base + ".veo", fio::Form::Unformatted, false);
  const std::string res = base + ".res";
  open_member_or_stop(channel::kResidualStats, res, fio::Form::Formatted, out.append);
  if (fio::write_line(channel::kResidualStats, "") != fio::kIoOk ||
      fio::write_line(channel::kResidualStats,
                      " === === === === Residual statistics for " + base + ".osr === === === ===") != fio::kIoOk)
    open_failure(res);
}

void drop_unfinished_family() {
  for (const int unit : {channel::kSideTable, channel::kVvp, kVeoChannel, channel::kResidualStats}) fio::discard(unit);
}

void report_written_files(const RunState& run) {
  constexpr std::size_t kWidth = 78;
  const std::string head = " Files written by this run: ";
  const std::vector<std::string> names = fio::take_written_files();
  if (names.empty()) {
    fio::write_line(channel::kReport, head + "none (the files of earlier runs are as they were)");
    return;
  }
  const fs::path folder = fs::path(run.alpha.base_path).parent_path();
  std::string line = head;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(names[i]), ec);
    std::string shown = folder.empty() || ec ? names[i] : full.lexically_normal().lexically_proximate(folder).string();
    if (i + 1 < names.size()) shown += ",";
    if (i > 0 && line.size() + 1 + shown.size() > kWidth) {
      fio::write_line(channel::kReport, line);
      line = std::string(head.size(), ' ');  // the names stand under the first one
    } else if (i > 0) {
      line += ' ';
    }
    line += shown;
  }
  fio::write_line(channel::kReport, line);
}

void rebase_output_name(RunState& run) {
  if (run.alpha.base_path.empty()) return;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  cwd = fs::weakly_canonical(cwd, ec);
  std::string name = fs::path(run.alpha.base_path).lexically_proximate(cwd).string();
  if (name.size() > kNameLength) name = run.alpha.base_path;  // the longer relative form does not fit
  if (name.size() > kNameLength) return;                      // neither fits: leave the name as it was
  run.alpha.jobname = name;
  run.alpha.outname = name;
  run.facode.output_base_length = static_cast<int32_t>(name.size());
}

std::string output_base_path(RunState& run) { return run.alpha.base_path; }

void aiopenrsv(RunState& run, int32_t record) {
  run.alpha.restart_source.clear();
  const std::string base = name_stem(run.alpha.jobname.view());
  const std::string restart = base + ".rsv";
  run.alpha.restart_file_name = restart;

  fio::OpenSpec request;
  request.name = absolute_name(restart);
  request.status = fio::Status::Unknown;
  if (fio::open(kRestartChannel, request) != fio::kIoOk) {
    fio::write_line(channel::kScreen, "");
    fio::write_line(channel::kScreen, " Error: Failed to open .rsv file");
    fio::write_line(channel::kScreen, "It seems you do not have write access to the working folder.");
    stopnow();
  }

  // A restart file of another name to continue from.
  const std::string named(run.alpha.filework.trimmed());
  if (named.find(".rsv") != std::string::npos && !blank_equal(named, restart)) {
    copy_into_restart(named);
    fio::rewind(kRestartChannel);
  }

  const bool usable = restart_usable();

  std::string index = run.alpha.index_path;
  if (index.empty())
    index = name_stem(run.alpha.jobfile.blank() ? run.alpha.jobname.view() : run.alpha.jobfile.view()) + ".osk";
  std::error_code ec;
  const bool index_existed = fs::exists(fs::path(index), ec);
  fio::OpenSpec index_spec;
  index_spec.name = index;
  index_spec.status = fio::Status::Unknown;
  index_spec.access = fio::Access::Direct;
  index_spec.recl = kIndexRecordLength;
  fio::open(kIndexChannel, index_spec);

  if (index_existed && !usable) {
    // This run's restart file is empty: start from the file that the
    // latest run using this record left, when it is still there.
    std::string old;
    const bool read = read_index_record(record, old);
    run.alpha.index_record = old;
    if (!(read && blank_equal(old, restart))) {
      write_index_record(record, restart);
      const std::string source(old.substr(0, len_trim(old)));
      if (!source.empty() && fs::exists(fs::path(source), ec)) {
        fio::close(kIndexChannel);
        if (copy_into_restart(source)) {
          run.alpha.filework = source;
          run.alpha.restart_source = "R";
        }
      }
    }
  } else {
    write_index_record(record, restart);
  }

  fio::rewind(kRestartChannel);
  fio::close(kIndexChannel);
}

}  // namespace ostrel
