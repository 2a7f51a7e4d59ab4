// Inside the channel runtime: the registry of connected units that the
// line calls (channels.cpp) and the record calls (records.cpp) share.
// Nothing outside src/shared/fio uses this header, except the tests that
// shrink the subrecord length.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/fio/channels.h"

namespace ostrel::fio::internal {

struct Unit {
  std::FILE* file = nullptr;
  bool owned = false;     // false for standard input and standard output
  bool seekable = false;  // a regular file (positions, truncation, sizes)
  bool scratch = false;   // deleted at close
  std::string name;       // the name the unit was opened on
  // A unit that replaces its file at close (OpenSpec::replace_at_close)
  // writes to a new file beside it: `replacing` is set, `pending_name` is
  // that file's name, or empty while it has none (a file made without a
  // name, which a killed run cannot leave behind), and `target` is the
  // file it replaces (the name with symbolic links followed).
  bool replacing = false;
  std::string pending_name;
  std::string target;
  // Every line is passed to the system as it is written.
  bool flush_lines = false;
  // Something was written through the unit (or it replaces its file).
  bool written = false;
  // The system's reason (errno) of the first failed write, 0 while every
  // write succeeded.
  int error_number = 0;
  Form form = Form::Formatted;
  Access access = Access::Sequential;
  Action action = Action::ReadWrite;
  int64_t recl = 0;
  // The last transfer; stdio needs a flush or a seek when the direction
  // changes.
  enum class Last { None, Read, Write } last = Last::None;
  // Data may lie after the current position.  A sequential write ends the
  // file after the record it writes, so the first write after an open,
  // rewind, backspace or read cuts the file at the current position.
  bool tail_pending = false;
  // Direct access: the size of the file in bytes as far as this unit knows
  // it (-1 when unknown), and the write-behind buffer: consecutive records
  // written but not yet passed to the file, starting at byte buffered_at.
  int64_t direct_size = -1;
  int64_t buffered_at = 0;
  std::vector<char> buffered;
  // Direct access, reading: the bytes read ahead from byte ahead_at, valid
  // while no unit has written since (ahead_generation equals the registry's
  // write generation), the offset of the last record read and the number
  // of bytes the next read ahead takes (it doubles while reads go forward
  // record by record).
  std::vector<char> ahead;
  int64_t ahead_at = 0;
  uint64_t ahead_generation = 0;
  int64_t last_read_at = -1;
  int64_t ahead_span = 0;
  // Formatted lines read since the open or the last rewind: the number of
  // the last line read, as the file numbers its lines.
  int64_t lines_read = 0;
  // What ends a formatted line on reading: a line feed (a carriage return
  // before it is dropped), or, in a file whose lines end in carriage
  // returns alone, a carriage return.  Found out at the first read.
  enum class LineEnd { Unknown, LineFeed, CarriageReturn } line_end = LineEnd::Unknown;
  // The storage that the system's line reader (getdelim) fills, kept for
  // every line of the file.
  struct FreeStorage {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, FreeStorage> line_storage;
  std::size_t line_capacity = 0;
};

// Bytes of consecutive direct-access records a unit collects before it
// writes them to the file in one call.
constexpr std::size_t kDirectBufferBytes = std::size_t{1} << 20;

// Notes a failed write of the unit (the reason in errno): the first one
// of each open goes to the list of write failures.  Returns kIoWriteFailed.
int write_failed(Unit& u);

// Writes a unit's buffered direct-access records to the file.  Returns 0
// or kIoWriteFailed (the buffered records are then dropped).
int flush_direct(Unit& u);

// Counts the writes and connections of all units: bytes read ahead by a
// direct unit are used only while it is unchanged, so that a read never
// returns bytes older than a write made since.
uint64_t& write_generation();

// Guards the registry; every public call holds it for its whole duration.
std::mutex& registry_mutex();

// The connected unit, or nullptr.  Units 5 and 6 are always connected:
// to standard input and output unless opened on a file.
Unit* find_unit(int unit);

// Prepare a sequential unit for a read or a write (checks the action,
// switches the stdio direction, cuts the tail before a write).  Return 0
// or an error number.
int begin_read(Unit& u);
int begin_write(Unit& u);

// Current byte position of a sequential unit (after flushing pending
// output), or -1 when the unit cannot be positioned.
int64_t tell(Unit& u);
// Moves a sequential unit to byte position pos.  Returns false on failure.
bool seek(Unit& u, int64_t pos);

// Reads exactly n bytes at byte offset off without moving the stream.
bool read_at(Unit& u, int64_t off, void* buf, std::size_t n);

// Largest payload of one subrecord of an unformatted sequential record
// (2147483639 bytes, as gfortran); longer records are split into
// subrecords.  Tests shrink it to exercise the split.
int64_t max_subrecord_length();
void set_max_subrecord_length(int64_t n);

}  // namespace ostrel::fio::internal
