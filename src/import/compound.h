// The compound-file (OLE2) reader: finds the workbook stream of an Excel
// file and gives it back whole as bytes.  Plain BIFF2-4 files are their
// own stream.
//
// Every count, sector number and chain of the container is checked
// against the file before it is used: sector sizes other than 512 and
// 4096 bytes, chains that leave the file or run in a cycle, and counts
// that the file cannot hold are a damaged file, never a crash or a hang.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::q7s {

struct WorkbookStream {
  std::vector<unsigned char> bytes;  // the stream from its BOF record on
  bool plain = false;                // a plain BIFF2-4 file (no container)
  bool biff2 = false;                // a plain BIFF2 file
  bool biff8 = false;                // the "Workbook" stream (else "Book")
  std::string foreign;               // name of another program's stream found instead
                                     // (its bytes are read for "Worksheet" and "Contents")
  std::string error;                 // why the file gave no stream
};

// Result of opening: 0 a stream was found; 1 the file is no workbook or
// is damaged (error says why); 2 it holds another program's stream.
int open_xls_file(const std::vector<unsigned char>& file, const std::string& path, WorkbookStream& out);

}  // namespace ostrel::q7s
