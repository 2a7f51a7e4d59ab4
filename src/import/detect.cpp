// File-type detection: the ordered tests on the first bytes and the name.
#include "import/detect.h"

#include <array>
#include <fstream>

#include "import/csv_reader.h"
#include "import/instat_reader.h"
#include "import/lotus_reader.h"
#include "import/mapinfo_reader.h"
#include "import/minitab_reader.h"
#include "import/mstat_reader.h"
#include "import/paradox_reader.h"
#include "import/qsh_reader.h"
#include "import/qwb_reader.h"
#include "import/sheet.h"
#include "import/stata_reader.h"
#include "import/statistica_reader.h"
#include "import/systat_reader.h"
#include "import/wave_reader.h"
#include "import/xls_reader.h"

namespace ostrel::q7s {

namespace {

// Works out a file's type from its first 100 bytes and its name, then hands the file to the
// matching reader. Q7_Find_File_Type reads the bytes and q7s_file_type_of wraps them in a Head, on
// which signature and then signature_more run their tests; the first match wins, so the order of
// the tests is part of the result. Binary marks come first, bare name endings late, and sniff_text
// decides what is left. open_file is a separate step that trusts the type number it is given and
// does not look at the content again.
class Head {
 public:
  explicit Head(std::string_view bytes) {
    // Bytes past the end of a short input stay zero, so tests for zeros can match there.
    for (std::size_t i = 0; i < bytes.size() && i < 100; ++i) b_[i] = static_cast<unsigned char>(bytes[i]);
  }
  unsigned at(std::size_t i) const { return b_[i]; }
  bool is(std::size_t at, std::initializer_list<unsigned> bytes) const {
    std::size_t i = at;
    for (const unsigned v : bytes)
      if (b_[i++] != v) return false;
    return true;
  }
  bool text(std::size_t at, std::string_view t) const {
    for (std::size_t i = 0; i < t.size(); ++i)
      if (b_[at + i] != static_cast<unsigned char>(t[i])) return false;
    return true;
  }
  bool itext(std::size_t at, std::string_view t) const {
    std::string s;
    for (std::size_t i = 0; i < t.size(); ++i) s += static_cast<char>(b_[at + i]);
    return iequals(s, t);
  }
  // Both ends are included: zeros(0, 3) looks at four bytes.
  bool zeros(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i <= to; ++i)
      if (b_[i] != 0) return false;
    return true;
  }
  bool in(std::size_t i, unsigned lo, unsigned hi) const { return b_[i] >= lo && b_[i] <= hi; }

 private:
  // The tests index without a bounds check, so the array must outreach the furthest one, "SAS" at
  // offsets 84 to 86. A new test has to end below 110.
  std::array<unsigned char, 110> b_{};
};

// Short texts, other control characters and bytes above 127 are no text.
int32_t sniff_text(const Head& b) {
  bool line_end = false;
  for (std::size_t i = 0; i < 55; ++i) {
    const unsigned c = b.at(i);
    if (c == 0x0A || c == 0x0D) {
      line_end = true;
      continue;
    }
    // A zero is also what follows the end of a short file. It is accepted as the end of a text
    // only after a line end: "a,b" with a newline gives 25, without one 0.
    if (c == 0) return line_end ? 25 : 0;
    if ((c >= 0x20 && c <= 0x7F) || c == 0x09 || c == 0x0C) continue;
    return 0;
  }
  // With 55 text bytes in a row no line end is needed, so a long first line still counts.
  return 25;
}

// Answers -1 when nothing matches, because 0 is itself an answer, the unknown type.
int32_t signature(const Head& b, const auto& ending) {
  // The literal is split because D and B are hex digits and would otherwise be read as part of the
  // \x01 escape. The zero at offset 7 is tested apart, since a string_view made from a literal
  // stops at its first zero.
  if (b.text(0,
             "QWB\x01"
             "DBB") &&
      b.at(7) == 0)
    return 58;
  // The last three marks are the first three reversed, so type 1 is recognised in either byte
  // order.
  for (const auto& m : {std::array<unsigned, 4>{0x03, 0x87, 0x2D, 0x03},
                        {0x14, 0xAE, 0x2D, 0x03},
                        {0x51, 0x50, 0x3E, 0x03},
                        {0x03, 0x2D, 0x87, 0x03},
                        {0x03, 0x2D, 0xAE, 0x14},
                        {0x03, 0x3E, 0x50, 0x51}})
    if (b.is(0, {m[0], m[1], m[2], m[3]})) return 1;
  if (b.at(0) == 0 && b.text(1, "S data") && b.at(7) == 1) return 13;
  if (b.is(0, {0x4B, 0x06, 0x1E, 0, 0, 0, 0, 0})) return 21;
  if (b.is(0, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})) return 18;
  // Two bytes alone are a weak mark, so here the name must agree; the tests below ask for more
  // bytes instead.
  if (b.is(0, {0xDA, 0xDA}) && ending(".dht")) return 18;
  if (b.is(0, {0xDD, 0xDD}) && b.is(8, {0x86, 0x00})) return 18;
  if (b.is(0, {0xDA, 0xEE}) && b.zeros(3, 7)) return 18;
  if (b.is(0, {0xDD, 0xEE, 0x86, 0x00})) return 18;
  if (b.is(0, {0, 0, 0, 0, 0xCA, 0xCA, 0xCA, 0xEE})) return 18;
  if (b.at(5) == 0 && (b.text(6, "3.00/EM") || b.text(6, "3.00/EV") || b.text(6, "4.00/EM") || b.text(6, "4.00/EV")))
    return 16;
  // Must stay after the test for five zeros and CA CA CA EE, which also begins with four zeros and
  // could be caught here. A file holding a single zero byte ends here too, through the zero fill.
  if (b.zeros(0, 3) && b.zeros(11, 14)) return 20;
  // Two types share these four bytes; offsets 4 and 5 pick out type 8, and any other pair gives 2.
  if (b.is(0, {0, 0, 2, 0})) return (b.is(4, {0x20, 0x51}) || b.is(4, {0x01, 0x10}) || b.is(4, {0x02, 0x10})) ? 8 : 2;
  if (b.is(0, {0x09, 0x00, 0x04, 0x00, 0x07, 0x05, 0x10, 0x00})) return 5;
  // The full eight bytes above are enough by themselves; with only the first four, the .xls ending
  // is required. The 09 02 pair below works the same way.
  if (b.is(0, {0x09, 0x00, 0x04, 0x00}) && ending(".xls")) return 5;
  if (b.is(0, {0x09, 0x02, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00})) return 5;
  if (b.is(0, {0x09, 0x02, 0x06, 0x00}) && ending(".xls")) return 5;
  if (b.is(0, {0x09, 0x04, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00})) return 5;
  // This is the general OLE compound file header, so other documents kept in that container also
  // get type 5, and it is left to the reader to find a workbook.
  if (b.is(0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1})) return 5;
  // 0x66 to 0x70 are also the letters f to p, so the two control bytes after them are needed to
  // tell such a file from text.
  if (b.in(0, 0x66, 0x70) && b.in(1, 1, 2) && b.in(2, 1, 2)) return 23;
  if (b.at(0) == 0x71 && b.in(1, 1, 2) && b.at(2) == 1) return 23;
  if (b.is(0, {0, 0, 0x27, 0x0A}) && b.zeros(4, 23)) return 26;
  if (b.text(0, "$FL2")) return 22;
  if (b.is(0, {0x40, 0x0D})) return 15;
  if (b.text(0, "WORKSHEE")) return 7;
  if (b.text(0, "CSS ") && b.is(6, {0xFF, 0xFF})) return 35;
  if (b.is(0, {0, 4, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0})) return 36;
  // Offset 64 separates the two types; a file too short to reach it has zeros there and gets 10.
  if (b.text(0, "SAS")) return (b.itext(64, "SPARC") || b.itext(64, "ALPHA")) ? 37 : 10;
  return -1;
}

// Carries on the ordered tests and always gives a final answer, as sniff_text returns 25 or 0.
// Formats marked by readable text must be tested before that call, or they would pass as delimited
// text.
int32_t signature_more(const Head& b, const auto& ending) {
  if (b.is(0, {0, 0, 0xFF, 0xFF, 0, 0})) return 37;
  if (b.is(0, {0xC3, 0xFF, 0xFF, 0xFF})) return 46;
  if (b.is(0, {0, 0, 0, 1, 0, 0, 0, 1})) return 49;
  if (b.zeros(0, 7) && b.text(84, "SAS")) return 37;
  if (b.itext(0, "HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!00")) return 28;
  // The cut to 21 characters means that only one of the two trailing blanks is compared.
  if (b.itext(40, std::string_view("ASCII SPSS PORT FILE  ").substr(0, 21))) return 45;
  if (b.is(0, {'P', 'K', 3, 4})) return 56;
  // 1F 8B is the gzip mark; three other second bytes share its type, and open_file has no reader
  // for it.
  if (b.at(0) == 0x1F && (b.at(1) == 0x1E || b.at(1) == 0x8B || b.at(1) == 0x9E || b.at(1) == 0xA0)) return 57;
  if (b.itext(0, "Minitab Portable Worksheet")) return 38;
  if (b.itext(0, "#!/usr/explorer/bin/explorer cxTablet binary") ||
      b.itext(0, "#!/usr/visualist/bin/visualist cxTablet binary"))
    return 40;
  if (b.itext(0, "## Dump S Version 4 Dump ##")) return 41;
  if (b.itext(0, "RDX2\nX\n")) return 42;
  if (b.itext(0, "RDA2\n") || b.itext(0, "RDA2\r\n")) return 43;
  if (b.is(0, {0x40, 0, 0, 0, 4, 0, 0, 0})) return 50;
  // Offsets 4 to 7 together hold a number from 1 to 4, low byte first.
  if (b.is(0, {0x43, 0, 0, 0}) && b.in(4, 1, 4) && b.zeros(5, 7)) return 51;
  if (b.is(0, {0x41, 0, 0, 0}) && b.in(4, 1, 4) && b.zeros(5, 7)) return 52;
  if (b.text(0, "GeneChip Sequenc")) return 55;
  if (b.itext(0, "[CEL]") && ending(".cel")) return 53;
  if (b.itext(0, "[CDF]") && ending(".cdf")) return 54;
  if ((ending(".sav") || ending(".sys")) && b.is(0, {2, 0, 0, 0, 0, 0, 0, 0})) return 44;
  if (ending(".mif") && b.itext(0, "VERSION")) return 27;
  // A dBASE header carries its last update as year since 1900, month and day: 03 5F 07 1A is 26
  // July 1995. The year must be after 1960. The next test finds the same fields in the order
  // month, day, year from offset 3.
  if ((b.at(0) & 7) != 0 && b.at(1) > 0x3C && b.in(2, 1, 12) && b.in(3, 1, 31)) return 3;
  if (b.at(0) == 2 && b.in(3, 1, 12) && b.in(4, 1, 31) && b.at(5) > 0x3C) return 3;
  if (b.text(0, "BM")) return 32;
  if (b.text(0, "RIFF")) return 33;
  // From here the ending alone decides, so it counts only for files whose content matched nothing
  // above.
  if (ending(".dbf")) return 3;
  if (ending(".db")) return 9;
  if (ending(".sdd")) return 14;
  if (ending(".rec")) return 17;
  if (ending(".arff")) return 39;
  return sniff_text(b);
}

}  // namespace

int32_t q7s_file_type_of(std::string_view head, std::string_view name) {
  // An empty file can be opened, yet it gets the same answer as one that cannot.
  if (head.empty()) return file_type::kCannotOpen;
  const Head b(head);
  const auto ending = [name](std::string_view e) { return iends_with(name, e); };
  const int32_t code = signature(b, ending);
  return code >= 0 ? code : signature_more(b, ending);
}

int32_t Q7_Find_File_Type(const std::string& name) {
  if (name.empty()) return file_type::kUnknown;
  std::ifstream in(name, std::ios::binary);
  if (!in) return file_type::kCannotOpen;
  char buffer[100];
  // A file under 100 bytes makes this read fail, but gcount still tells how many bytes arrived;
  // the rest of the buffer is uninitialised and must stay out of the view.
  in.read(buffer, sizeof buffer);
  return q7s_file_type_of(std::string_view(buffer, static_cast<std::size_t>(in.gcount())), name);
}

// Recognised types without a case, such as 56 and 57, answer false just like a reader that fails,
// so the caller cannot tell the two apart.
bool open_file(const std::string& name, int32_t type) {
  switch (type) {
    case file_type::kQsh: return read_file_into_sheet(name);
    case file_type::kDelimitedText: return read_csv_into_sheet(name);
    case file_type::kXls: return read_xls_into_sheet(name);
    case file_type::kStata: return read_stata_into_sheet(name);
    case file_type::kSystat: return read_systat_into_sheet(name);
    case file_type::kLotus: return read_wk1_into_sheet(name);
    case file_type::kParadox: return read_pdx_into_sheet(name);
    case file_type::kInstat: return read_instat_into_sheet(name);
    case file_type::kMstat: return read_mstat_into_sheet(name);
    case file_type::kMapInfo: return read_mapinfo_file(name);
    case file_type::kMinitab: return read_mtw_into_sheet(name);
    case file_type::kStatistica5: return read_statistica5_into_sheet(name);
    case file_type::kStatistica6: return read_statistica6_into_sheet(name);
    // The flag is read at this moment, so the switch that clears it has to be applied before the
    // file is opened.
    case file_type::kWave: return read_wave_into_sheet(name, q7s_state.separate_bmpwav);
    case file_type::kWorkbook: return q7s_read_book(name);
    default:
      // The readers of the other recognised kinds are not part of this
      // program yet: they answer as a reader that fails.
      return false;
  }
}

}  // namespace ostrel::q7s
