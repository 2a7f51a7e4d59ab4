// Adding a worksheet to an existing BIFF5 or BIFF8 workbook.
//
// Two halves.  The stream half takes the old workbook stream and gives a
// new one whose globals announce one more sheet (a BOUNDSHEET after the
// last one, one more TABID id) with every absolute stream offset that the
// insertion moves (sheet offsets, INDEX entries, EXTSST buckets) moved
// with it; the new worksheet is then appended to that stream.  The file
// half puts a finished stream back into an in-memory copy of the compound
// file: the old chain is reused, further sectors are taken from the free
// ones or from a grown FAT (with more DIFAT sectors once the header's 109
// FAT sector numbers are not enough), and every other stream stays byte
// for byte.
// The copy is written under a temporary name and renamed over the
// original only when complete, so a failure never touches the original.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::q7s {

// The stream limit while adding, and the most FAT sectors the header
// lists (the others are listed in DIFAT sectors).
constexpr std::size_t kAddStreamLimit = 7'096'320;
constexpr std::size_t kHeaderFatSectors = 109;

// The sheet-name character that follows `c` when a name clashes.
char q7s_advance_name_char(char c);

// The new stream for adding a sheet named `name` (12 characters) to the
// workbook stream `old` (of the file at `path`, for messages); `name` may
// come back advanced past a clash (and is then kept as the chosen name).
// False with a message (or none, for globals without any sheet) when the
// stream cannot take a sheet.
bool add_sheet_to_globals(const std::vector<unsigned char>& old, bool biff8, const std::string& path, std::string& name,
                          std::vector<unsigned char>& out);

// Writes `stream` back into the compound file `image` in place of its
// "Workbook" (BIFF8) or "Book" stream, growing the image as needed.
// False with a message naming `path` when the image cannot take it.
bool xls_write_old_stream(std::vector<unsigned char>& image, bool biff8, const std::vector<unsigned char>& stream,
                          const std::string& path);

// True when the file opens as a workbook holding a BIFF8 stream.
bool q7s_is_file_excel97(const std::string& path);

}  // namespace ostrel::q7s
