// Numbered channels: the registry of connected units, opening and closing,
// positioning, and formatted (line) transfers.  The unformatted and
// direct-access records are in records.cpp.
#include "shared/fio/channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "shared/fio/channel_registry.h"
#include "shared/limits.h"
#include "shared/unique_file.h"

namespace ostrel::fio {
namespace internal {
namespace {

constexpr int kStdinUnit = 5;
constexpr int kStdoutUnit = 6;

struct Registry {
  std::mutex mutex;
  std::map<int, Unit> units;  // units opened on files
  Unit std_in;
  Unit std_out;
  int64_t max_subrecord = 2147483639;
  std::vector<WriteFailure> failures;
  std::vector<std::string> written;  // files closed complete since the last take_written_files
  int last_open_error = 0;

  Registry() {
    std_in.file = stdin;
    std_in.action = Action::Read;
    std_out.file = stdout;
    std_out.action = Action::Write;
    // The screen shows each line when it is written, also when it goes to
    // a file or a pipe.
    std_out.flush_lines = true;
  }
  // At process end every file is closed and kept (scratch files deleted).
  ~Registry();
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The folder part of a path ("" or ending in "/") and its last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Gives the nameless new file of a replacing unit a unique name beside its
// target, so that it can be renamed onto it.  False on failure (errno set).
bool name_nameless(Unit& u) {
  const std::string self = "/proc/self/fd/" + std::to_string(::fileno(u.file));
  const auto [folder, file] = split_path(u.target);
  for (int k = 0; k < 1000; ++k) {
    std::string name = folder + ".ostrel-new-" + file + "-" + std::to_string(::getpid()) + "-" + std::to_string(k);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      u.pending_name = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Closes a replacing unit: with `commit` and every write done its new file
// replaces the target; otherwise the new file is dropped and the target is
// left as it was.
int close_replacing(Unit& u, bool commit) {
  int rc = kIoOk;
  bool keep = commit && u.error_number == 0;
  if (keep && std::fflush(u.file) != 0) keep = (rc = write_failed(u)) == kIoOk;
  if (keep && u.pending_name.empty() && !name_nameless(u)) keep = (rc = write_failed(u)) == kIoOk;
  if (std::fclose(u.file) != 0 && keep) keep = (rc = write_failed(u)) == kIoOk;
  u.file = nullptr;
  if (keep && std::rename(u.pending_name.c_str(), u.target.c_str()) != 0) keep = (rc = write_failed(u)) == kIoOk;
  if (!keep && !u.pending_name.empty()) ::unlink(u.pending_name.c_str());
  return commit && u.error_number != 0 ? kIoWriteFailed : rc;
}

// Closes the file behind an open unit and removes it from the registry;
// a replacing unit replaces its file only with `commit`.  The caller
// holds the lock.
int close_locked(int unit, Disposition disposition, bool commit = true) {
  Registry& r = registry();
  auto it = r.units.find(unit);
  if (it == r.units.end()) {
    // Units 5 and 6 stay on the standard streams; closing any unit that is
    // not connected is allowed and does nothing.
    if (unit == kStdoutUnit && std::fflush(stdout) != 0) return kIoWriteFailed;
    return kIoOk;
  }
  Unit& u = it->second;
  int rc = kIoOk;
  const bool deleted = u.scratch || disposition == Disposition::Delete;
  if (!deleted && commit && flush_direct(u) != kIoOk) rc = kIoWriteFailed;  // records still buffered
  if (u.replacing) {
    const int closed = close_replacing(u, commit && !deleted);
    if (rc == kIoOk) rc = closed;
  } else {
    if (u.owned && u.file != nullptr && std::fclose(u.file) != 0) rc = deleted ? kIoWriteFailed : write_failed(u);
    if (!deleted && u.error_number != 0) rc = kIoWriteFailed;
    if (deleted && !u.scratch) ::unlink(u.name.c_str());  // a scratch file has no name left
  }
  const bool kept_whole = u.owned && u.written && commit && !deleted && rc == kIoOk && u.error_number == 0;
  if (kept_whole && std::find(r.written.begin(), r.written.end(), u.name) == r.written.end())
    r.written.push_back(u.name);
  r.units.erase(it);
  return rc;
}

void close_all_locked() {
  Registry& r = registry();
  while (!r.units.empty()) close_locked(r.units.begin()->first, Disposition::Keep);
  std::fflush(stdout);
}

Registry::~Registry() {
  std::lock_guard<std::mutex> lock(mutex);
  close_all_locked();
}

// A unique scratch file, in the working folder when it is writable, else
// in the temporary folder.  Returns the descriptor (or -1) and the name.
// The name is removed at once: the open descriptor keeps the file alive
// until its close, and a run that is killed or aborts leaves nothing
// behind in the job's folder.
int make_scratch(std::string& name) {
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // The working folder is named in full, so that the name reported for the
  // unit says where the file lay even after the program has changed folder.
  std::error_code here_ec;
  const std::filesystem::path here = std::filesystem::current_path(here_ec);
  const std::array<std::string, 2> folders = {here_ec ? std::string(".") : here.string(),
                                              ec ? std::string("/tmp") : tmp.string()};
  for (const std::string& folder : folders) {
    std::string templ = folder + "/ostrel_scratch_XXXXXX";
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::unlink(templ.c_str());
      name = templ;
      return fd;
    }
  }
  return -1;
}

// True when the file is already connected to another unit.  Two streams
// on one file would overwrite each other's data.
bool connected_elsewhere(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (const auto& [number, u] : registry().units) {
    struct stat other {};
    if (u.file != nullptr && ::fstat(::fileno(u.file), &other) == 0 && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino)
      return true;
  }
  return false;
}

// Opens the new file of a unit that replaces `u.name` at close; sets
// u.target and u.pending_name.  Returns the descriptor, -1 on failure
// (errno set), or -2 when the name is no regular file and is written in
// place (a device such as /dev/null).
int open_replacement(Unit& u) {
  struct stat st {};
  const bool existed = ::stat(u.name.c_str(), &st) == 0;
  if (existed) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (!S_ISREG(st.st_mode)) return -2;
    // A file the user made read-only is not replaced behind that.
    if (::access(u.name.c_str(), W_OK) != 0) return -1;
  }
  // A symbolic link keeps pointing at the file: its target is replaced.
  u.target = u.name;
  std::error_code ec;
  if (existed && std::filesystem::is_symlink(u.name, ec)) {
    const std::filesystem::path real = std::filesystem::canonical(u.name, ec);
    if (!ec) u.target = real.string();
  }
  const std::string folder = split_path(u.target).first;
  int fd = -1;
  if (::access("/proc/self/fd", X_OK) == 0)
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) fd = create_unique_beside(u.target, u.pending_name);
  if (fd < 0) return -1;
  if (existed) ::fchmod(fd, st.st_mode & 07777);  // the file keeps its permissions
  return fd;
}

int open_error(int err, Status status) {
  if (err == ENOENT) return kIoNoFile;
  if (err == EEXIST && status == Status::New) return kIoExists;
  return kIoOpenFailed;
}

// Unit 6 before a write, unit 5 before a read, ... : the unit and the
// checks shared by every line call.  Returns the unit or sets rc.
Unit* line_unit(int unit, int& rc) {
  if (unit < 0) {
    rc = kIoBadUnit;
    return nullptr;
  }
  Unit* u = find_unit(unit);
  if (u == nullptr) {
    rc = kIoNotOpen;
    return nullptr;
  }
  if (u->form != Form::Formatted || u->access != Access::Sequential) {
    rc = kIoWrongMode;
    return nullptr;
  }
  rc = kIoOk;
  return u;
}

int write_line_locked(Unit& u, std::string_view text) {
  if (const int rc = begin_write(u); rc != kIoOk) return rc;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), u.file) != text.size()) return write_failed(u);
  if (std::fputc('\n', u.file) == EOF) return write_failed(u);
  if (u.flush_lines && std::fflush(u.file) != 0) return write_failed(u);
  return kIoOk;
}

// Moves a formatted sequential unit back to the start of the line before
// the current position.
int backspace_line(Unit& u) {
  const int64_t pos = tell(u);
  if (pos < 0) return kIoWrongMode;
  if (pos == 0) return kIoOk;
  int64_t p = pos;
  char c = 0;
  const char line_end = u.line_end == Unit::LineEnd::CarriageReturn ? '\r' : '\n';
  if (!read_at(u, p - 1, &c, 1)) return kIoWrongMode;
  if (c == line_end) --p;  // the end of the previous line itself
  int64_t start = 0;
  std::array<char, kIoChunkBytes> buf{};
  while (p > 0) {
    const int64_t from = p > static_cast<int64_t>(buf.size()) ? p - static_cast<int64_t>(buf.size()) : 0;
    const auto n = static_cast<std::size_t>(p - from);
    if (!read_at(u, from, buf.data(), n)) return kIoWrongMode;
    bool found = false;
    for (std::size_t i = n; i > 0; --i) {
      if (buf[i - 1] == line_end) {
        start = from + static_cast<int64_t>(i);
        found = true;
        break;
      }
    }
    if (found) break;
    p = from;
  }
  return seek(u, start) ? kIoOk : kIoWrongMode;
}

// Moves an unformatted sequential unit back over one record, using the
// trailing length marker of each subrecord.
int backspace_record(Unit& u) {
  int64_t pos = tell(u);
  if (pos < 0) return kIoWrongMode;
  if (pos == 0) return kIoOk;
  for (;;) {
    if (pos < 8) return kIoBadRecord;
    unsigned char m[4];
    if (!read_at(u, pos - 4, m, 4)) return kIoBadRecord;
    const int32_t trailing =
        static_cast<int32_t>(static_cast<uint32_t>(m[0]) | static_cast<uint32_t>(m[1]) << 8 |
                             static_cast<uint32_t>(m[2]) << 16 | static_cast<uint32_t>(m[3]) << 24);
    if (trailing == INT32_MIN) return kIoBadRecord;
    const int64_t len = trailing < 0 ? -static_cast<int64_t>(trailing) : trailing;
    if (len + 8 > pos) return kIoBadRecord;
    if (!read_at(u, pos - 8 - len, m, 4)) return kIoBadRecord;
    const int32_t leading = static_cast<int32_t>(static_cast<uint32_t>(m[0]) | static_cast<uint32_t>(m[1]) << 8 |
                                                 static_cast<uint32_t>(m[2]) << 16 | static_cast<uint32_t>(m[3]) << 24);
    if (leading == INT32_MIN || (leading < 0 ? -static_cast<int64_t>(leading) : leading) != len) return kIoBadRecord;
    pos -= len + 8;
    if (trailing >= 0) break;  // the first subrecord of the record
  }
  return seek(u, pos) ? kIoOk : kIoWrongMode;
}

// Reads up to n bytes of the unit's file at `off` without moving its
// position; fewer at the end of the file, 0 on an error.
std::size_t read_ahead(Unit& u, int64_t off, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(::fileno(u.file), buf + got, n - got, static_cast<off_t>(off) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Bytes looked at ahead for a line feed when a carriage return alone is
// met before any line end.
constexpr std::size_t kLineEndProbe = std::size_t{1} << 16;

// How the lines of a unit end, decided at the first carriage return that
// no line feed follows, when no line feed has been met before it: a line
// feed in the bytes ahead makes a line-feed file (the carriage return is
// one of the line's characters), none makes a file whose lines end at
// carriage returns.  A file that cannot be looked ahead in (a pipe, the
// keyboard) is taken as ended by line feeds.
Unit::LineEnd probe_line_end(Unit& u) {
  if (!u.seekable) return Unit::LineEnd::LineFeed;
  const int64_t at = tell(u);
  if (at < 0) return Unit::LineEnd::LineFeed;
  std::string ahead(kLineEndProbe, '\0');
  ahead.resize(read_ahead(u, at, ahead.data(), ahead.size()));
  return ahead.find('\n') != std::string::npos ? Unit::LineEnd::LineFeed : Unit::LineEnd::CarriageReturn;
}

}  // namespace

std::mutex& registry_mutex() { return registry().mutex; }

int write_failed(Unit& u) {
  const int err = errno != 0 ? errno : EIO;
  if (u.error_number == 0) {
    u.error_number = err;
    if (!u.name.empty()) registry().failures.push_back({u.name, err});
  }
  return kIoWriteFailed;
}

uint64_t& write_generation() {
  static uint64_t generation = 0;
  return generation;
}

Unit* find_unit(int unit) {
  Registry& r = registry();
  auto it = r.units.find(unit);
  if (it != r.units.end()) return &it->second;
  if (unit == kStdinUnit) return &r.std_in;
  if (unit == kStdoutUnit) return &r.std_out;
  return nullptr;
}

int begin_read(Unit& u) {
  if (u.action == Action::Write) return kIoWrongMode;
  if (u.last == Unit::Last::Write) {
    if (u.seekable ? ::fseeko(u.file, 0, SEEK_CUR) != 0 : std::fflush(u.file) != 0) return kIoWriteFailed;
  }
  u.last = Unit::Last::Read;
  u.tail_pending = true;
  return kIoOk;
}

int begin_write(Unit& u) {
  if (u.action == Action::Read) return kIoWrongMode;
  ++write_generation();
  u.written = true;
  if (u.last == Unit::Last::Read && u.seekable) ::fseeko(u.file, 0, SEEK_CUR);
  if (u.tail_pending && u.seekable) {
    const off_t pos = ::ftello(u.file);
    if (pos >= 0 && std::fflush(u.file) == 0) {
      struct stat st {};
      if (::fstat(::fileno(u.file), &st) == 0 && st.st_size > pos && ::ftruncate(::fileno(u.file), pos) != 0)
        return write_failed(u);
    }
  }
  u.tail_pending = false;
  u.last = Unit::Last::Write;
  return kIoOk;
}

int64_t tell(Unit& u) {
  if (!u.seekable) return -1;
  if (u.last == Unit::Last::Write && std::fflush(u.file) != 0) return -1;
  return static_cast<int64_t>(::ftello(u.file));
}

bool seek(Unit& u, int64_t pos) {
  if (!u.seekable) return false;
  if (::fseeko(u.file, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  std::clearerr(u.file);
  u.last = Unit::Last::None;
  u.tail_pending = true;
  return true;
}

bool read_at(Unit& u, int64_t off, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(::fileno(u.file), p, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    off += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

int64_t max_subrecord_length() { return registry().max_subrecord; }
void set_max_subrecord_length(int64_t n) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry().max_subrecord = n > 0 ? n : 1;
}

}  // namespace internal

using internal::Unit;

namespace internal {
namespace {

// The open of a named file: the descriptor, or -1 with errno set.  Sets
// u.action when a unit for both directions gets only one.
int open_named(Unit& u, const OpenSpec& request) {
  const bool replacing = request.replace_at_close && request.action != Action::Read &&
                         request.position != Position::Append &&
                         (request.status == Status::Replace || request.status == Status::Unknown);
  if (replacing) {
    const int fd = open_replacement(u);
    if (fd != -2) {
      u.replacing = fd >= 0;
      u.written = u.replacing;  // its file is replaced at close, written or not
      return fd;
    }
    u.target.clear();
  }
  int create = 0;
  switch (request.status) {
    case Status::Old: break;
    case Status::New: create = O_CREAT | O_EXCL; break;
    case Status::Unknown: create = request.action == Action::Read ? 0 : O_CREAT; break;
    case Status::Replace: create = O_CREAT | O_TRUNC; break;
    case Status::Scratch: break;
  }
  const int access = request.action == Action::Read ? O_RDONLY : request.action == Action::Write ? O_WRONLY : O_RDWR;
  int fd = ::open(u.name.c_str(), access | create | O_CLOEXEC, 0666);
  // Like the Fortran runtime, a unit opened for both directions on a file
  // that allows only one is connected for that one.
  if (fd < 0 && request.action == Action::ReadWrite && (errno == EACCES || errno == EROFS) &&
      (request.status == Status::Old || request.status == Status::Unknown)) {
    const int refused = errno;
    fd = ::open(u.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      u.action = Action::Read;
    } else {
      fd = ::open(u.name.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) u.action = Action::Write;
    }
    if (fd < 0) errno = refused;
  }
  return fd;
}

int refuse_open(int err, int rc) {
  registry().last_open_error = err;
  return rc;
}

}  // namespace
}  // namespace internal

int open(int unit, const OpenSpec& request) {
  if (unit < 0) return kIoBadUnit;
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  internal::close_locked(unit, Disposition::Keep);
  ++internal::write_generation();  // a replacing open changes the file
  if (request.access == Access::Direct && request.recl <= 0) return kIoWrongMode;
  if (request.status == Status::Replace && request.action == Action::Read) return kIoWrongMode;

  Unit u;
  u.form = request.form;
  u.access = request.access;
  u.action = request.action;
  u.recl = request.recl;
  u.flush_lines = request.flush_lines;
  int fd = -1;
  if (request.status == Status::Scratch) {
    fd = internal::make_scratch(u.name);
    if (fd < 0) return internal::refuse_open(errno, kIoOpenFailed);
    u.scratch = true;
    u.action = Action::ReadWrite;
  } else {
    u.name = std::string(internal::trim_blanks(request.name));
    if (u.name.empty()) return internal::refuse_open(ENOENT, kIoOpenFailed);
    if (internal::connected_elsewhere(u.name)) return internal::refuse_open(EBUSY, kIoOpenFailed);
    fd = internal::open_named(u, request);
    if (fd < 0) return internal::refuse_open(errno, internal::open_error(errno, request.status));
  }

  // A file made to replace another one is dropped when it cannot be used.
  const auto drop = [&](int err) {
    ::close(fd);
    if (!u.pending_name.empty()) ::unlink(u.pending_name.c_str());
    return internal::refuse_open(err, kIoOpenFailed);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return drop(errno);
  if (S_ISDIR(st.st_mode)) return drop(EISDIR);
  u.seekable = S_ISREG(st.st_mode);
  if (u.access == Access::Direct && u.seekable) u.direct_size = static_cast<int64_t>(st.st_size);
  const char* mode = u.action == Action::Read ? "rb" : u.action == Action::Write ? "wb" : "r+b";
  u.file = ::fdopen(fd, mode);
  if (u.file == nullptr) return drop(errno);
  u.owned = true;
  if (request.position == Position::Append && request.access == Access::Sequential && u.seekable) {
    ::fseeko(u.file, 0, SEEK_END);
  } else {
    u.tail_pending = u.seekable && st.st_size > 0;
  }
  internal::registry().units.emplace(unit, std::move(u));
  return kIoOk;
}

int close(int unit, Disposition disposition) {
  if (unit < 0) return kIoBadUnit;
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  return internal::close_locked(unit, disposition);
}

bool is_open(int unit) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  return unit >= 0 && internal::find_unit(unit) != nullptr;
}

bool exists(std::string_view path) {
  const std::string_view p = internal::trim_blanks(path);
  if (p.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(std::string(p)), ec);
}

std::string special_file_kind(std::string_view path) {
  const std::string p(internal::trim_blanks(path));
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  return "not a regular file";
}

std::string name_of(int unit) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  const Unit* u = unit >= 0 ? internal::find_unit(unit) : nullptr;
  return u != nullptr ? u->name : std::string();
}

FileIdentity identity_of(std::string_view path) {
  const std::string p(internal::trim_blanks(path));
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

FileIdentity identity_of(int unit) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  const Unit* u = unit >= 0 ? internal::find_unit(unit) : nullptr;
  struct stat st {};
  if (u == nullptr || u->file == nullptr || ::fstat(::fileno(u->file), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string line_place(int unit) {
  std::string name = name_of(unit);
  const auto slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name + " line " + std::to_string(lines_read(unit));
}

int rewind(int unit) {
  if (unit < 0) return kIoBadUnit;
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  Unit* u = internal::find_unit(unit);
  if (u == nullptr) return kIoNotOpen;
  if (u->access == Access::Direct) return kIoOk;
  if (u->last == Unit::Last::Write && std::fflush(u->file) != 0) return kIoWriteFailed;
  u->lines_read = 0;
  return internal::seek(*u, 0) ? kIoOk : kIoWrongMode;
}

int backspace(int unit) {
  if (unit < 0) return kIoBadUnit;
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  Unit* u = internal::find_unit(unit);
  if (u == nullptr) return kIoNotOpen;
  if (u->access == Access::Direct || !u->seekable || u->action == Action::Write) return kIoWrongMode;
  if (u->form != Form::Formatted) return internal::backspace_record(*u);
  if (u->lines_read > 0) --u->lines_read;
  return internal::backspace_line(*u);
}

int flush(int unit) {
  if (unit < 0) return kIoBadUnit;
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  Unit* u = internal::find_unit(unit);
  if (u == nullptr) return kIoNotOpen;
  const int buffered = internal::flush_direct(*u);
  if (std::fflush(u->file) != 0) return internal::write_failed(*u);
  return buffered;
}

void close_all() {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  internal::close_all_locked();
}

void discard(int unit) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  internal::close_locked(unit, Disposition::Keep, false);
}

std::vector<std::string> take_written_files() {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  return std::exchange(internal::registry().written, {});
}

void discard_unfinished() {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  std::vector<int> replacing;
  for (const auto& [number, u] : internal::registry().units)
    if (u.replacing) replacing.push_back(number);
  for (const int unit : replacing) internal::close_locked(unit, Disposition::Keep, false);
}

int last_open_error() {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  return internal::registry().last_open_error;
}

std::vector<WriteFailure> take_write_failures() {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  return std::exchange(internal::registry().failures, {});
}

int write_line(int unit, std::string_view text) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  int rc = kIoOk;
  Unit* u = internal::line_unit(unit, rc);
  if (u == nullptr) return rc;
  return internal::write_line_locked(*u, text);
}

int write_records(int unit, const std::vector<std::string>& records) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  int rc = kIoOk;
  Unit* u = internal::line_unit(unit, rc);
  if (u == nullptr) return rc;
  for (const std::string& r : records) {
    if ((rc = internal::write_line_locked(*u, r)) != kIoOk) return rc;
  }
  return kIoOk;
}

namespace {

// The next line of a file whose lines end in line feeds, false at the end
// of the file: every character up to the line feed or the end of the
// file, through the system's line reader.  A carriage return ends the line
// only just before its end (a DOS line, or the end of the file); any other
// one is part of the text.
bool read_to_line_feed(Unit& u, std::string& text) {
  char* storage = u.line_storage.release();
  const ssize_t n = ::getdelim(&storage, &u.line_capacity, '\n', u.file);
  u.line_storage.reset(storage);
  if (n <= 0) return false;
  std::size_t length = static_cast<std::size_t>(n);
  if (storage[length - 1] == '\n') --length;
  if (length > 0 && storage[length - 1] == '\r') --length;
  text.assign(storage, length);
  return true;
}

// The rest of a line from its first character c, its end found as it
// comes: a line feed, a carriage return and line feed, or (in a file found
// to end its lines so) a carriage return.
void read_to_line_end(Unit& unit, int c, std::string& text) {
  Unit* const u = &unit;
  std::FILE* const f = u->file;
  for (; c != EOF; c = getc_unlocked(f)) {
    if (c == '\r') {
      const int next = getc_unlocked(f);
      if (next == EOF) break;  // the end of the last line
      if (next == '\n') {
        c = next;  // a line of a DOS file
      } else {
        std::ungetc(next, f);
        if (u->line_end == Unit::LineEnd::Unknown) u->line_end = internal::probe_line_end(*u);
        if (u->line_end == Unit::LineEnd::CarriageReturn) break;
      }
    }
    if (c == '\n') {
      if (u->line_end == Unit::LineEnd::Unknown) u->line_end = Unit::LineEnd::LineFeed;
      break;
    }
    text.push_back(static_cast<char>(c));
  }
}

}  // namespace

int read_line(int unit, std::string& text) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  text.clear();
  int rc = kIoOk;
  Unit* u = internal::line_unit(unit, rc);
  if (u == nullptr) return rc;
  if ((rc = internal::begin_read(*u)) != kIoOk) return rc;
  if (u->line_end == Unit::LineEnd::LineFeed) {
    if (!read_to_line_feed(*u, text)) return kIoEnd;
  } else {
    const int c = getc_unlocked(u->file);
    if (c == EOF) return kIoEnd;
    read_to_line_end(*u, c, text);
  }
  // A UTF-8 byte-order mark before the first line is no part of the text.
  if (u->lines_read == 0 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  ++u->lines_read;
  return kIoOk;
}

std::string wide_text_encoding(int unit) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  Unit* u = unit >= 0 ? internal::find_unit(unit) : nullptr;
  if (u == nullptr || u->file == nullptr || !u->seekable) return {};
  std::array<unsigned char, 4096> head{};
  const std::size_t n = internal::read_ahead(*u, 0, reinterpret_cast<char*>(head.data()), head.size());
  auto starts = [&](std::initializer_list<unsigned char> mark) {
    return n >= mark.size() && std::equal(mark.begin(), mark.end(), head.begin());
  };
  // Byte-order marks; the four-byte ones first, as UTF-32LE's begins with UTF-16LE's.
  if (starts({0xFF, 0xFE, 0x00, 0x00})) return "UTF-32 (little-endian)";
  if (starts({0x00, 0x00, 0xFE, 0xFF})) return "UTF-32 (big-endian)";
  if (starts({0xFF, 0xFE})) return "UTF-16 (little-endian)";
  if (starts({0xFE, 0xFF})) return "UTF-16 (big-endian)";
  // Without a mark: text of Latin letters, digits and blanks in UTF-16
  // puts a zero byte beside every character, after it in little-endian
  // order and before it in big-endian; in 8-bit text zero bytes are rare.
  std::size_t low_first = 0, high_first = 0;
  const std::size_t pairs = n / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned char a = head[2 * i], b = head[2 * i + 1];
    if (a != 0 && b == 0) ++low_first;
    if (a == 0 && b != 0) ++high_first;
  }
  if (pairs > 0 && 2 * low_first > pairs) return "UTF-16 (little-endian)";
  if (pairs > 0 && 2 * high_first > pairs) return "UTF-16 (big-endian)";
  return {};
}

std::string binary_content(int unit) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  Unit* u = unit >= 0 ? internal::find_unit(unit) : nullptr;
  if (u == nullptr || u->file == nullptr || !u->seekable) return {};
  std::array<unsigned char, 4096> head{};
  const std::size_t n = internal::read_ahead(*u, 0, reinterpret_cast<char*>(head.data()), head.size());
  if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return "a program (ELF)";
  // Text holds few control bytes, NUL among them (tab, line and page ends,
  // and the end-of-file mark 26 aside); binary data holds many: one byte in
  // eight of random bytes.  A few stray ones in a text, a NUL in a label
  // say, are left to the readers, which name them where they stand.
  std::size_t control = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = head[i];
    if ((c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 26) || c == 127) ++control;
  }
  if (control >= 16 && 20 * control > n) return "binary data (" + std::to_string(control) + " control bytes)";
  return {};
}

int64_t lines_read(int unit) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  const Unit* u = internal::find_unit(unit);
  return u == nullptr ? 0 : u->lines_read;
}

}  // namespace ostrel::fio
