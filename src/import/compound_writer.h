// The file side of the Excel writer: a new OLE2 compound file around a
// BIFF5 or BIFF8 workbook stream (with the property streams a workbook
// carries), or the bare stream of a BIFF2-4 file; and the output file
// itself, written completely under a temporary name in the target's
// folder and renamed onto the target only when every byte is written.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ostrel::q7s {

// The sector plan of a new compound file for a workbook stream of
// `length` bytes: which sector holds what.  Exposed for the tests.
struct CompoundLayout {
  bool biff8 = false;
  bool small = false;                      // the workbook lives in the mini stream
  bool mini = false;                       // a mini stream exists
  uint64_t m1 = 0, m2 = 0, mb = 0, W = 0;  // mini sectors: the two property streams, the workbook
  uint64_t M = 0, B = 0;                   // sectors of the mini stream (small case) and of the workbook
  uint64_t F = 0, D = 0;                   // FAT and DIFAT sectors
  uint64_t minifat = 0, ministream = 0, difat = 0, props = 0, workbook = 0;  // first sectors
  uint64_t sectors = 0;                                                      // sectors after the header
  std::vector<uint64_t> fat_sectors;                                         // where FAT sector w lies
};
CompoundLayout compound_layout(uint64_t length, bool biff8);

// The whole compound file around `stream` (BIFF8 when `biff8`, else
// BIFF5), written to `out`; false when a write fails.
bool xls_write_new_stream(const std::vector<unsigned char>& stream, bool biff8, std::FILE* out);

// The temporary name beside `path` and the file created there exclusively
// (so no other file of that name is ever written over); empty and null
// when none could be made.
struct TempFile {
  std::string name;
  std::FILE* file = nullptr;
};
TempFile Q7MkTempSaveName(const std::string& path);

// Closes the temporary file and renames it onto `path` when `ok`; else, or
// when the close or rename fails, removes it.  True when `path` now holds
// the complete output.
bool q7s_finish_temp_file(TempFile& temp, const std::string& path, bool ok);

bool q7s_file_exists(const std::string& path);

}  // namespace ostrel::q7s
