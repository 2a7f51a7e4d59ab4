// Reader of Minitab worksheets: old worksheet files (versions 10 and 11,
// starting "WORKSHEE") and the worksheet stream of versions 12 to 14 that
// the compound-file reader finds inside an OLE2 file.
#pragma once
#include <string>
#include <vector>

namespace ostrel::q7s {

// Names the compound file whose worksheet stream the next read gets: that
// read takes the stream layout and names this file in its messages.
void q7s_set_mtw_file(const std::string& path);

// Unpacks in place the first `count` bytes of a packed text (base-100
// words up to version 10, single-precision bit patterns held in doubles
// from version 11); a text that is not packed is left as it is.
void q7s_mtw_convert_text(std::string& text, std::size_t count, int version);

// Reads the worksheet into a new sheet (lastsheet).  True on success; a
// file that is not a worksheet, is empty or is damaged gives false, with
// a message where one is due.
bool read_mtw_into_sheet(const std::string& path);
bool read_mtw_from_bytes(std::vector<unsigned char> bytes, const std::string& path);

}  // namespace ostrel::q7s
