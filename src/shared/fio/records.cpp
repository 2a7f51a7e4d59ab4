// Unformatted sequential records in gfortran's layout, and direct-access
// records of fixed length.
//
// A sequential record is one or more subrecords, each a 4-byte
// little-endian length, the payload bytes and the length again.  A record
// longer than the largest subrecord is split: the leading length of every
// subrecord but the last is negative (more follow), the trailing length of
// every subrecord but the first is negative (it continues a previous one).
// Every length is checked against the bytes that remain before anything is
// allocated or read, so a corrupt or truncated file gives kIoBadRecord.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shared/fio/channel_registry.h"
#include "shared/fio/channels.h"
#include "shared/limits.h"

namespace ostrel::fio {
namespace {

using internal::Unit;

Unit* record_unit(int unit, Access access, int& rc) {
  if (unit < 0) {
    rc = kIoBadUnit;
    return nullptr;
  }
  Unit* u = internal::find_unit(unit);
  if (u == nullptr) {
    rc = kIoNotOpen;
    return nullptr;
  }
  if (u->form != Form::Unformatted && access == Access::Sequential) {
    rc = kIoWrongMode;
    return nullptr;
  }
  if (u->access != access) {
    rc = kIoWrongMode;
    return nullptr;
  }
  rc = kIoOk;
  return u;
}

std::array<unsigned char, 4> le32(int32_t v) {
  const auto w = static_cast<uint32_t>(v);
  return {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w >> 16),
          static_cast<unsigned char>(w >> 24)};
}

int32_t from_le32(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

bool put(std::FILE* f, const void* p, std::size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

// Reads up to n bytes; returns the count read.
std::size_t get(std::FILE* f, void* p, std::size_t n) { return n == 0 ? 0 : std::fread(p, 1, n, f); }

// Bytes from the current position to the end of a regular file, or -1 when
// the unit is not a regular file (then reads are checked as they happen).
int64_t remaining(Unit& u) {
  if (!u.seekable) return -1;
  struct stat st {};
  const off_t pos = ::ftello(u.file);
  if (pos < 0 || ::fstat(::fileno(u.file), &st) != 0) return -1;
  return st.st_size > pos ? static_cast<int64_t>(st.st_size - pos) : 0;
}

// Reads one record (all its subrecords) into payload.  Returns kIoOk,
// kIoEnd when the unit stands at the end of the file, or kIoBadRecord.
int read_subrecords(Unit& u, std::vector<std::byte>& payload) {
  std::FILE* f = u.file;
  bool first = true;
  for (;;) {
    unsigned char m[4];
    const std::size_t got = get(f, m, 4);
    if (got == 0 && first) return kIoEnd;
    if (got != 4) return kIoBadRecord;
    const int32_t leading = from_le32(m);
    if (leading == INT32_MIN) return kIoBadRecord;
    const bool more = leading < 0;
    const int64_t len = more ? -static_cast<int64_t>(leading) : leading;
    const int64_t left = remaining(u);
    if (left >= 0 && len + 4 > left) return kIoBadRecord;
    // Read the payload in pieces so that a length that lies about the
    // bytes of a stream never asks for more memory than it delivers.
    int64_t todo = len;
    constexpr int64_t kPiece = int64_t{1} << 20;
    while (todo > 0) {
      const auto piece = static_cast<std::size_t>(std::min(todo, kPiece));
      const std::size_t at = payload.size();
      payload.resize(at + piece);
      if (get(f, payload.data() + at, piece) != piece) return kIoBadRecord;
      todo -= static_cast<int64_t>(piece);
    }
    if (get(f, m, 4) != 4) return kIoBadRecord;
    const int32_t trailing = from_le32(m);
    // The trailing length repeats the leading one; it is negative exactly
    // for the subrecords after the first (a length of 0 has no sign).
    const int64_t expect = first ? len : -len;
    if (trailing != expect) return kIoBadRecord;
    if (!more) return kIoOk;
    first = false;
  }
}

int write_subrecords(Unit& u, std::span<const std::byte> payload) {
  const int64_t max = internal::max_subrecord_length();
  std::FILE* f = u.file;
  std::size_t done = 0;
  bool first = true;
  do {
    const auto len = static_cast<int64_t>(std::min<std::size_t>(payload.size() - done, static_cast<std::size_t>(max)));
    const bool more = done + static_cast<std::size_t>(len) < payload.size();
    const auto lead = le32(static_cast<int32_t>(more ? -len : len));
    const auto trail = le32(static_cast<int32_t>(first ? len : -len));
    if (!put(f, lead.data(), 4) || !put(f, payload.data() + done, static_cast<std::size_t>(len)) ||
        !put(f, trail.data(), 4))
      return internal::write_failed(u);
    done += static_cast<std::size_t>(len);
    first = false;
  } while (done < payload.size());
  return kIoOk;
}

bool write_at(int fd, int64_t off, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(off));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    off += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Byte offset of direct-access record r, or -1 when r is below 1 or the
// offset would not fit in 64 bits.
int64_t record_offset(const Unit& u, int64_t r) {
  if (r < 1 || r - 1 > (INT64_MAX - u.recl) / u.recl) return -1;
  return (r - 1) * u.recl;
}

// Writes a record of recl bytes (the payload, then zeros) at off, without
// the buffer.
bool write_padded(int fd, int64_t off, int64_t recl, std::span<const std::byte> payload) {
  if (!write_at(fd, off, payload.data(), payload.size())) return false;
  static const std::array<char, kIoChunkBytes> zeros{};
  int64_t pad_at = off + static_cast<int64_t>(payload.size());
  int64_t pad = recl - static_cast<int64_t>(payload.size());
  while (pad > 0) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(pad, zeros.size()));
    if (!write_at(fd, pad_at, zeros.data(), n)) return false;
    pad_at += static_cast<int64_t>(n);
    pad -= static_cast<int64_t>(n);
  }
  return true;
}

// Size of the file behind a unit as the system reports it, -1 on failure.
int64_t file_size(const Unit& u) {
  struct stat st {};
  if (::fstat(::fileno(u.file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Reads of consecutive direct-access records (a pass over the stored data
// records) would cost one system call each: a unit that reads forward
// record by record reads ahead, doubling the span up to the buffer size.

// Copies the payload of the record at off from the bytes read ahead, when
// they hold it and no unit has written since.
bool read_ahead_copy(Unit& u, int64_t off, std::span<std::byte> payload) {
  const bool forward = u.last_read_at >= 0 && off == u.last_read_at + u.recl;
  u.ahead_span = forward ? std::min<int64_t>(std::max(u.ahead_span, u.recl) * 2,
                                             static_cast<int64_t>(internal::kDirectBufferBytes))
                         : u.recl;
  u.last_read_at = off;
  if (u.ahead.empty() || u.ahead_generation != internal::write_generation()) return false;
  if (off < u.ahead_at || off + u.recl > u.ahead_at + static_cast<int64_t>(u.ahead.size())) return false;
  if (!payload.empty()) std::memcpy(payload.data(), u.ahead.data() + (off - u.ahead_at), payload.size());
  return true;
}

// Reads the span ahead from off (within the known size of the file) and
// copies the record's payload from it.  False when the unit does not read
// ahead now or the read fails; the caller then reads the record alone.
bool read_ahead(Unit& u, int64_t off, std::span<std::byte> payload) {
  u.ahead.clear();
  if (!u.seekable || u.direct_size < 0 || u.ahead_span <= u.recl) return false;
  const int64_t n = std::min(u.ahead_span, u.direct_size - off) / u.recl * u.recl;
  if (n <= u.recl) return false;
  u.ahead.resize(static_cast<std::size_t>(n));
  if (!internal::read_at(u, off, u.ahead.data(), u.ahead.size())) {
    u.ahead.clear();
    return false;
  }
  u.ahead_at = off;
  u.ahead_generation = internal::write_generation();
  if (!payload.empty()) std::memcpy(payload.data(), u.ahead.data(), payload.size());
  return true;
}

}  // namespace

namespace internal {

int flush_direct(Unit& u) {
  if (u.buffered.empty()) return kIoOk;
  const bool ok = write_at(::fileno(u.file), u.buffered_at, u.buffered.data(), u.buffered.size());
  u.buffered.clear();
  if (ok) return kIoOk;
  u.direct_size = -1;  // the records counted in it are not all there
  return write_failed(u);
}

}  // namespace internal

int write_record(int unit, std::span<const std::byte> payload) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  int rc = kIoOk;
  Unit* u = record_unit(unit, Access::Sequential, rc);
  if (u == nullptr) return rc;
  if ((rc = internal::begin_write(*u)) != kIoOk) return rc;
  return write_subrecords(*u, payload);
}

int read_record(int unit, std::vector<std::byte>& payload) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  payload.clear();
  int rc = kIoOk;
  Unit* u = record_unit(unit, Access::Sequential, rc);
  if (u == nullptr) return rc;
  if ((rc = internal::begin_read(*u)) != kIoOk) return rc;
  const int64_t start = u->seekable ? static_cast<int64_t>(::ftello(u->file)) : -1;
  rc = read_subrecords(*u, payload);
  if (rc != kIoOk) {
    payload.clear();
    // A bad record leaves the unit where the record started.
    if (rc == kIoBadRecord && start >= 0) internal::seek(*u, start);
  }
  return rc;
}

int write_direct(int unit, int64_t record, std::span<const std::byte> payload) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  int rc = kIoOk;
  Unit* u = record_unit(unit, Access::Direct, rc);
  if (u == nullptr) return rc;
  if (u->action == Action::Read) return kIoWrongMode;
  const int64_t off = record_offset(*u, record);
  if (off < 0 || static_cast<int64_t>(payload.size()) > u->recl) return kIoBadRecord;
  ++internal::write_generation();
  u->written = true;
  // A record that follows the buffered ones joins them; any other write
  // first passes the buffer on, so that the file sees the writes in order.
  if (!u->buffered.empty() && off != u->buffered_at + static_cast<int64_t>(u->buffered.size())) {
    if ((rc = internal::flush_direct(*u)) != kIoOk) return rc;
  }
  constexpr auto kBuffer = static_cast<int64_t>(internal::kDirectBufferBytes);
  if (u->recl > kBuffer) {  // too long to be worth a copy
    if (!write_padded(::fileno(u->file), off, u->recl, payload)) return internal::write_failed(*u);
    if (u->direct_size >= 0) u->direct_size = std::max(u->direct_size, off + u->recl);
    return kIoOk;
  }
  if (u->buffered.empty()) {
    u->buffered.reserve(internal::kDirectBufferBytes);
    u->buffered_at = off;
  }
  const std::size_t at = u->buffered.size();
  u->buffered.resize(at + static_cast<std::size_t>(u->recl));  // zeros pad a short payload
  if (!payload.empty()) std::memcpy(u->buffered.data() + at, payload.data(), payload.size());
  if (u->direct_size >= 0) u->direct_size = std::max(u->direct_size, off + u->recl);
  if (u->buffered.size() >= internal::kDirectBufferBytes) return internal::flush_direct(*u);
  return kIoOk;
}

int read_direct(int unit, int64_t record, std::span<std::byte> payload) {
  std::lock_guard<std::mutex> lock(internal::registry_mutex());
  int rc = kIoOk;
  Unit* u = record_unit(unit, Access::Direct, rc);
  if (u == nullptr) return rc;
  if (u->action == Action::Write) return kIoWrongMode;
  const int64_t off = record_offset(*u, record);
  if (off < 0 || static_cast<int64_t>(payload.size()) > u->recl) return kIoBadRecord;
  if ((rc = internal::flush_direct(*u)) != kIoOk) return rc;
  if (read_ahead_copy(*u, off, payload)) return kIoOk;
  // The size this unit knows is enough for records inside it; beyond it
  // the system is asked, as another program may have written the file.
  if (u->direct_size < 0 || off + u->recl > u->direct_size) {
    const int64_t size = file_size(*u);
    if (size < 0) return kIoBadRecord;
    if (u->seekable) u->direct_size = size;
    if (off + u->recl > size) return kIoBadRecord;  // beyond the end of the file
  }
  if (read_ahead(*u, off, payload)) return kIoOk;
  return internal::read_at(*u, off, payload.data(), payload.size()) ? kIoOk : kIoBadRecord;
}

}  // namespace ostrel::fio
