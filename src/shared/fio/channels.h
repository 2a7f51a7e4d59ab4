// Numbered channels (units): one registry of the files the program has
// open, as the program's file handling expects of its runtime.
//
// Unit 5 is standard input and unit 6 the screen (standard output) until
// opened on a file; every other unit must be opened before use.  Opening a
// unit that is open closes it first.  Every call reports failure through
// its result (0 success, non-zero an error number), never by throwing.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::fio {

enum class Status { Old, New, Unknown, Scratch, Replace };
enum class Position { Asis, Append, Rewind };
enum class Form { Formatted, Unformatted };
enum class Access { Sequential, Direct };
enum class Action { ReadWrite, Read, Write };
enum class Disposition { Keep, Delete };

struct OpenSpec {
  std::string name;  // ignored for Scratch (a unique name is made)
  Status status = Status::Unknown;
  Position position = Position::Asis;
  Form form = Form::Formatted;
  Access access = Access::Sequential;
  Action action = Action::ReadWrite;
  int64_t recl = 0;  // record length in bytes, for direct access
  // The content goes to a new file beside `name`, which replaces `name`
  // when the unit is closed and kept with every write done; a failed
  // write, a close with deletion (which deletes the new file only) or
  // discard_unfinished() leaves `name` as it was.  A run that ends early thus never leaves a result file empty
  // or cut short.  For status Replace or Unknown on a file to be written;
  // a name that is no regular file (a device) is written in place.
  bool replace_at_close = false;
  // Every line is passed to the system as it is written (the report and
  // the log): a run that is killed leaves them up to their last line, and
  // a reader following the file sees each line at once.
  bool flush_lines = false;
};

// Error numbers returned by the calls (0 is success).
enum IoError : int {
  kIoOk = 0,
  kIoEnd = -1,        // end of file on reading
  kIoNotOpen = 1,     // the unit is not open
  kIoNoFile = 2,      // status Old and the file does not exist
  kIoExists = 3,      // status New and the file exists
  kIoOpenFailed = 4,  // the system refused the open
  kIoWrongMode = 5,   // formatted call on an unformatted unit, etc.
  kIoBadRecord = 6,   // corrupt record marker or bad record number
  kIoWriteFailed = 7,
  kIoBadUnit = 8,
};

int open(int unit, const OpenSpec& request);
int close(int unit, Disposition disposition = Disposition::Keep);
bool is_open(int unit);
bool exists(std::string_view path);  // a file or a folder
// What `path` names when that is something other than a regular file: "a
// folder", "a named pipe (FIFO)", "a socket", "a character device" or "a
// block device"; empty for a regular file and for a name that is not there.
std::string special_file_kind(std::string_view path);
std::string name_of(int unit);  // the file name, empty when not open

// Which file a name or a unit stands for (device and inode): two names or
// units with equal identities are one file, whatever their spelling.
// Unknown ({0, 0}) for a name that is not there and a unit not open on a
// file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known() const { return inode != 0; }
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(std::string_view path);
FileIdentity identity_of(int unit);
// "name line N": the file's name (without its folder) and the number of the
// line last read from it (lines_read).
std::string line_place(int unit);
int rewind(int unit);
int backspace(int unit);
int flush(int unit);
void close_all();  // at process end, keeping every file

// The end of a run that did not finish (an interrupt, a fatal stop): every
// unit that replaces its file at close is closed without replacing it, so
// those files keep their earlier complete copy (or stay absent).
void discard_unfinished();

// Closes a unit that replaces its file at close without replacing it: the
// file keeps its earlier complete copy (or stays absent).  Any other unit
// is closed and kept.
void discard(int unit);

// The files closed complete since the last call (written through a unit,
// or replaced by one, and closed keeping every write), each named once as
// it was opened, in the order of their closes; the list is emptied.
std::vector<std::string> take_written_files();

// The system's reason (errno) of the last open that failed.
int last_open_error();

// A file whose writes failed: its name and the system's reason (errno).
struct WriteFailure {
  std::string name;
  int error_number = 0;
};
// The write failures noted since the last call (one per file and open,
// including failed closes and replacements); the list is emptied.
std::vector<WriteFailure> take_write_failures();

// Formatted sequential records.
int write_line(int unit, std::string_view text);
int read_line(int unit, std::string& text);  // kIoEnd at end of file
// Lines end at a line feed, a carriage return and a line feed, or, in a
// file that holds carriage returns and no line feed, a carriage return; a
// UTF-8 byte-order mark before the first line is dropped.
//
// The encoding of a unit's file when its first bytes show a text of 16- or
// 32-bit characters ("UTF-16 (little-endian)", ...), which cannot be read
// as lines of 8-bit characters; empty for any other file and for a unit
// that is not a regular file.
std::string wide_text_encoding(int unit);
// What a file open on `unit` holds when it is not text: "a program (ELF)",
// or "binary data (...)" with the place of a NUL byte or the count of
// control bytes among its first 4096 bytes; empty for text (Latin-1 and
// UTF-8 included) and for units that cannot be read ahead.
std::string binary_content(int unit);
// The file's number of the line last read from a formatted sequential unit
// (0 before the first; rewinds and backspaces are followed).
int64_t lines_read(int unit);
// Writes each record of a formatted write (see format.h) as a line.
int write_records(int unit, const std::vector<std::string>& records);

// Unformatted sequential records as gfortran writes them: a 4-byte
// little-endian length, the payload, the length again.
int write_record(int unit, std::span<const std::byte> payload);
int read_record(int unit, std::vector<std::byte>& payload);  // kIoEnd at end

// Direct-access records of the unit's fixed length, numbered from 1.  A
// shorter payload is padded with zero bytes.
int write_direct(int unit, int64_t record, std::span<const std::byte> payload);
int read_direct(int unit, int64_t record, std::span<std::byte> payload);

}  // namespace ostrel::fio
