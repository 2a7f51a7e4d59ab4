// The BIFF record encoders of the Excel writer.
#include "import/biff_records.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// 4096 bytes. Since `record` sends its four header bytes and the body in one write, a record body
// can hold at most 4092 bytes.
constexpr std::size_t kLargestWrite = 8 * BiffWriter::PAGE;
// The buffer grows by 65536 bytes at a time, sixteen times the largest write, so one growth step
// makes room for whatever `writeb` accepts.
constexpr std::size_t kGrowth = 128 * BiffWriter::PAGE;

// The built-in currency and accounting formats, numbers 0 to 7.
struct FixedFormat {
  // The number stored in the FORMAT record. It differs from the position in `kFormats`, which is
  // what `xls_write_format` is called with: position 4 holds index 42.
  unsigned index;
  const char* text;
};
constexpr FixedFormat kFormats[8] = {
    {5, R"("$"#,##0;\-"$"#,##0)"},
    {6, R"("$"#,##0;[Red]\-"$"#,##0)"},
    {7, R"("$"#,##0.00;\-"$"#,##0.00)"},
    {8, R"("$"#,##0.00;[Red]\-"$"#,##0.00)"},
    {42, R"(_-"$"* #,##0_-;\-"$"* #,##0_-;_-"$"* "-"_-;_-@_-)"},
    {41, R"(_-* #,##0_-;\-* #,##0_-;_-* "-"_-;_-@_-)"},
    {44, R"(_-"$"* #,##0.00_-;\-"$"* #,##0.00_-;_-"$"* "-"??_-;_-@_-)"},
    {43, R"(_-* #,##0.00_-;\-* #,##0.00_-;_-* "-"??_-;_-@_-)"},
};

// The 25 fixed XF records: font, number format, type and protection, alignment word.
struct FixedXf {
  unsigned font, format, type, align;
};
// Picks the record by its position in the XF table: 0 to 14 and 16 to 20 carry type 0xFFF5, while
// 15 and 21 upward carry 0x0001. For example n = 18 takes `kStyleFormats[2]`, number format 44.
// `format_index` matters only from n = 25 on, so the callers pass 0 for the fixed ones.
FixedXf fixed_xf(int n, unsigned format_index) {
  if (n == 0) return {0, 0, 0xFFF5, 0x0020};
  if (n <= 2) return {1, 0, 0xFFF5, 0xF420};
  if (n <= 4) return {2, 0, 0xFFF5, 0xF420};
  if (n <= 14) return {0, 0, 0xFFF5, 0xF420};
  if (n == 15) return {0, 0, 0x0001, 0x0020};
  constexpr unsigned kStyleFormats[5] = {43, 41, 44, 42, 9};
  // BIFF numbering skips font index 4, so index 5 means the fifth FONT record that
  // `xls_write_global_sheet` writes.
  if (n <= 20) return {5, kStyleFormats[n - 16], 0xFFF5, 0xF820};
  constexpr unsigned kCellFormats[4] = {11, 14, 15, 21};
  if (n <= 24) return {0, kCellFormats[n - 21], 0x0001, 0x0420};
  return {0, format_index, 0x0001, 0x0420};
}

uint32_t high_word(double v) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(v) >> 32); }
uint32_t low_word(double v) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(v)); }

// The RK forms of one value without the division by 100: the high word
// alone, or a 30-bit integer.
bool rk_form(double v, uint32_t& bits, bool& integer) {
  // The low two bits of an RK value are flags, so the high word can stand for the double only when
  // those bits and the whole low word are zero. 1.5 is 0x3FF8000000000000 and gives 0x3FF80000.
  if (low_word(v) == 0 && (high_word(v) & 3) == 0) {
    bits = high_word(v);
    integer = false;
    return true;
  }
  // The range test comes before the cast because converting a double outside the int64 range is
  // undefined in C++.
  if (v > -9.223372036854775808e18 && v <= 9.223372036854775808e18 && v < 9.223372036854775807e18) {
    // The mask keeps 29 bits, and the comparison with v then rejects fractions, negative numbers
    // and anything from 2^29 up. 524289 gets here, since its high word has bit 1 set, and passes
    // as an integer.
    const int64_t n = static_cast<int64_t>(v) & 0x1FFFFFFF;
    if (static_cast<double>(n) == v) {
      bits = static_cast<uint32_t>(n);
      integer = true;
      return true;
    }
  }
  return false;
}

}  // namespace

ByteWriter& ByteWriter::f64(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  return u32(static_cast<uint32_t>(bits)).u32(static_cast<uint32_t>(bits >> 32));
}

// Tries v itself first, then 100 * v. Bit 1 of the result marks an integer and bit 0 a value to be
// divided by 100, so the four forms end in 0, 2, 1 and 3. 524289 becomes 4 * 524289 + 2 = 2097158.
// `rk` is left untouched on failure.
bool xls_rk_value(double v, uint32_t& rk) {
  uint32_t bits = 0;
  bool integer = false;
  if (rk_form(v, bits, integer)) {
    rk = integer ? 4 * bits + 2 : bits;
    return true;
  }
  // Hundredths: kept only when the reader's division by 100 gives v back.
  const double w = 100 * v;
  // 0.1 fails directly, but 100 * 0.1 rounds to 10, whose high word is 0x40240000. As 10 / 100
  // gives 0.1 again, the result is 0x40240001.
  if (rk_form(w, bits, integer)) {
    const double back = integer ? static_cast<double>(bits) : std::bit_cast<double>(static_cast<uint64_t>(bits) << 32);
    if (back / 100 == v) {
      rk = integer ? 4 * bits + 3 : bits + 1;
      return true;
    }
  }
  return false;
}

// Appends at `xls_buf_pos`, growing the buffer when needed. A length of zero or less succeeds
// without writing, and a length above `kLargestWrite` fails without a message. Nothing is appended
// on failure, so `xls_buf_pos` still marks the end of the last complete write.
int BiffWriter::writeb(const unsigned char* data, int64_t length) {
  if (length <= 0) return 0;
  const auto n = static_cast<std::size_t>(length);
  if (n > kLargestWrite) return 1;
  if (xls_buf_pos + n > xls_buf_len) {
    const std::size_t grown = xls_buf_len + kGrowth;
    // Growth is refused as soon as the next full step would pass the limit, so with the default
    // limit the stream stops at 2165 steps, 141885440 bytes, a little below it.
    if (grown > xls_stream_limit || xls_buf_pos + n > grown) {
      myperror("Error: Data space required exceeds Excel capabilities!\n");
      return 1;
    }
    xls_buf_len = grown;
  }
  if (xls_buf.size() < xls_buf_len) xls_buf.resize(xls_buf_len, 0);
  if (data != nullptr) std::memcpy(xls_buf.data() + xls_buf_pos, data, n);
  else std::memset(xls_buf.data() + xls_buf_pos, 0, n);
  xls_buf_pos += n;
  return 0;
}

// Header and body are joined first and go out in a single `writeb`, so a failed write cannot leave
// a header without its body in the stream.
bool BiffWriter::record(unsigned type, const ByteWriter& body) {
  ByteWriter r;
  r.u16(type)
      .u16(static_cast<unsigned>(body.size()))
      .text(std::string_view(reinterpret_cast<const char*>(body.bytes().data()), body.size()));
  return writeb(r.bytes().data(), static_cast<int64_t>(r.size())) == 0;
}

bool BiffWriter::short_text(ByteWriter& b, std::string_view t) {
  if (xls_ver_97) b.u16(static_cast<unsigned>(t.size())).u8(0);
  else b.u8(static_cast<unsigned>(t.size()));
  b.text(t);
  return true;
}

// The order of the tests matters: BIFF2 sets `xls_ver_34` too, so `xls_ver_2` has to be asked
// first. `globals` has an effect in BIFF5 and BIFF8 only, where it selects the substream type.
bool BiffWriter::xls_write_bof(bool globals) {
  ByteWriter b;
  if (xls_ver_2) return record(0x0009, b.u16(7).u16(0x0010));
  if (xls_ver_34) return record(0x0409, b.u16(0).u16(0x0010).u16(0));
  const unsigned type = globals ? 0x0005 : 0x0010;
  if (xls_ver_97) return record(0x0809, b.u16(0x0600).u16(type).u16(5618).u16(1996).u32(0xC1).u32(6));
  return record(0x0809, b.u16(0x0500).u16(type).u16(3428).u16(1994));
}

bool BiffWriter::xls_write_global_head() {
  const bool b8 = xls_ver_97;
  const auto value = [this](unsigned type, unsigned v) { return record(type, ByteWriter().u16(v)); };
  const ByteWriter none;
  if (!(b8 ? value(0x00E1, 1200) : record(0x00E1, none)) || !value(0x00C1, 0)) return false;
  if (!b8 && !(record(0x00BF, none) && record(0x00C0, none))) return false;
  if (!record(0x00E2, none)) return false;
  // The name is padded with spaces to a fixed body size: 2 + 1 + 7 + 102 = 112 bytes in BIFF8 and
  // 1 + 7 + 24 = 32 in BIFF5. A name of another length needs the length field and the padding
  // count changed with it.
  ByteWriter access;
  if (b8) access.u16(7).u8(0).text("Quorbel").text(std::string(112 - 10, ' '));
  else access.u8(7).text("Quorbel").text(std::string(32 - 8, ' '));
  if (!record(0x005C, access) || !value(0x0042, b8 ? 1200 : 1252)) return false;
  if (b8 && !(value(0x0161, 0) && value(0x013D, 1))) return false;
  if (!value(0x009C, 14)) return false;
  // BIFF8 readers take a 3-D name only after the sheets it names: there it
  // follows BOUNDSHEET (xls_write_global_sheet).
  if (logbook && !b8 && !logbook_name_biff5()) return false;
  if (!value(0x0019, 0) || !value(0x0012, 0) || !value(0x0013, 0)) return false;
  if (b8 && !(value(0x01AF, 0) && value(0x01BC, 0))) return false;
  ByteWriter window;
  window.u16(384).u16(36).u16(10356).u16(5904).u16(0x0038).u16(0).u16(0).u16(1).u16(600);
  if (!record(0x003D, window) || !value(0x0040, 0) || !value(0x008D, 0) || !value(0x0022, 0) || !value(0x000E, 1))
    return false;
  if (b8 && !value(0x01B7, 0)) return false;
  return value(0x00DA, 0);
}

// The defined name "column_row" over the logbook's data block, as a 3-D
// area on the first sheet.
bool BiffWriter::logbook_name_biff5() {
  ByteWriter name;
  // 10 is the length of "column_row" and 21 the length of the formula that follows: 1 + 2 + 6 + 2
  // + 4 for the sheet part, 4 for the two rows and 2 for the two columns. Both must follow any
  // change to the text or the formula.
  name.u16(0).u8(0).u8(10).u16(21).u16(0).u16(0).zeros(4).text("column_row");
  name.u8(0x3B).u16(0xFFFF).zeros(6).u16(1).zeros(4);
  // `xls_logbook_range` holds column before row, but the formula wants both rows first and then
  // both columns, hence the index order 1, 3, 0, 2.
  name.u16(static_cast<unsigned>(xls_logbook_range[1])).u16(static_cast<unsigned>(xls_logbook_range[3]));
  name.u8(static_cast<unsigned>(xls_logbook_range[0])).u8(static_cast<unsigned>(xls_logbook_range[2]));
  return record(0x0016, ByteWriter().u16(1)) && record(0x0017, ByteWriter().u8(12).u8(3).text("LogBook Data")) &&
         record(0x0018, name);
}

// BIFF8 readers resolve a 3-D reference through the internal SUPBOOK and
// an EXTERNSHEET entry, so the name takes the BIFF8 form there.
bool BiffWriter::logbook_name_biff8() {
  ByteWriter name;
  // The formula has 11 bytes here: the token, a 16-bit EXTERNSHEET entry number, two rows and two
  // 16-bit columns. The NAME body is thus 36 bytes and the record 40, which `xls_write_sheet`
  // counts on in `kLogbookName8`.
  name.u16(0).u8(0).u8(10).u16(11).u16(0).u16(0).zeros(4).u8(0).text("column_row");
  name.u8(0x3B).u16(0);
  name.u16(static_cast<unsigned>(xls_logbook_range[1])).u16(static_cast<unsigned>(xls_logbook_range[3]));
  name.u16(static_cast<unsigned>(xls_logbook_range[0])).u16(static_cast<unsigned>(xls_logbook_range[2]));
  return record(0x01AE, ByteWriter().u16(1).u16(0x0401)) && record(0x0017, ByteWriter().u16(1).u16(0).u16(0).u16(0)) &&
         record(0x0018, name);
}

bool BiffWriter::xls_write_font(int style) {
  constexpr unsigned kOptions[5] = {0, 1, 2, 3, 0};
  constexpr unsigned kWeight[5] = {400, 700, 400, 700, 400};
  // An out-of-range style falls back to the nearest end of the table rather than failing. Styles 0
  // and 4 give identical records.
  const int s = std::clamp(style, 0, 4);
  ByteWriter b;
  b.u16(200).u16(kOptions[s]).u16(0x7FFF).u16(kWeight[s]).u16(0).u8(0).u8(0).u8(0).u8(0).u8(5);
  if (xls_ver_97) {
    // The option byte 1 announces 16-bit characters, so each letter is written as two bytes. The
    // length before it counts characters and stays 5 in both forms.
    b.u8(1);
    for (const char c : std::string_view("Arial")) b.u16(static_cast<unsigned char>(c));
  } else {
    b.text("Arial");
  }
  return record(0x0031, b);
}

std::string BiffWriter::fixed_format_text(int64_t k) {
  // k is 8 plus the number of decimals, held between 1 and 20: k = 11 gives "0.000", and k = 40
  // still gives 20 zeros.
  const int64_t d = k < 10 ? 1 : std::min<int64_t>(k - 8, 20);
  return "0." + std::string(static_cast<std::size_t>(d), '0');
}

// For numbers 0 to 7 the `index` argument is replaced by the one in `kFormats`. Any other number
// is 8 plus a decimal count and is stored under the caller's index.
bool BiffWriter::xls_write_format(int64_t number, unsigned index) {
  if (number == 8 || number == 10) return true;  // 0 and 2 decimals use built-in formats
  std::string text;
  if (number >= 0 && number <= 7) {
    index = kFormats[number].index;
    text = kFormats[number].text;
  } else {
    text = fixed_format_text(number);
  }
  ByteWriter b;
  b.u16(index);
  short_text(b, text);
  return record(0x041E, b);
}

bool BiffWriter::xls_write_xf(int number, unsigned format_index) {
  const FixedXf x = fixed_xf(number, format_index);
  ByteWriter b;
  b.u16(x.font).u16(x.format).u16(x.type);
  // BIFF8 spreads the alignment word over separate bytes, so 0x0420 is stored as 0x20, two zero
  // bytes and 0x04. The body is 20 bytes there and 16 in BIFF5.
  if (xls_ver_97) b.u8(x.align & 0xFF).u8(0).u8(0).u8(x.align >> 8).zeros(8).u16(0x20C0);
  else b.u16(x.align).u16(0x20C0).zeros(6);
  return record(0x00E0, b);
}

// Ties a built-in style to one of the XF records 16 to 20 made by `fixed_xf`, so the two tables
// must change together. Number 5, for instance, links XF 20 (number format 9) to style 5.
bool BiffWriter::xls_write_style(int number) {
  constexpr unsigned kXf[6] = {16, 17, 18, 19, 0, 20};
  constexpr unsigned kStyle[6] = {3, 6, 4, 7, 0, 5};
  const int s = std::clamp(number, 0, 5);
  return record(0x0293, ByteWriter().u16(kXf[s] | 0x8000).u8(kStyle[s]).u8(0xFF));
}

bool BiffWriter::xls_write_sheet(std::string_view name) {
  // The size of this record itself: 4 header bytes, 7 fixed body bytes, the BIFF8 option byte and
  // the name.
  const std::size_t size = 4 + 7 + (xls_ver_97 ? 1 : 0) + name.size();
  // SUPBOOK (8 bytes), EXTERNSHEET (12) and NAME (40) of the BIFF8 logbook name.
  constexpr std::size_t kLogbookName8 = 8 + 12 + 40;
  // BOUNDSHEET must hold the offset of the worksheet's BOF, which is not written yet, so it is
  // worked out from what `xls_write_global_sheet` still appends: EOF (4), COUNTRY (8, BIFF8) and
  // the logbook name. With BIFF8, a six-letter name and no logbook it is `xls_buf_pos` + 18 + 4 +
  // 8. Adding or removing a record after this one requires the same change here.
  const std::size_t start = xls_buf_pos + size + 4 + (xls_ver_97 ? 8 : 0) + (xls_ver_97 && logbook ? kLogbookName8 : 0);
  ByteWriter b;
  b.u32(static_cast<uint32_t>(start)).u8(0).u8(0).u8(static_cast<unsigned>(name.size()));
  if (xls_ver_97) b.u8(0);
  return record(0x0085, b.text(name));
}

// Writes the whole globals substream. FONT, FORMAT and XF records are referred to by number, and
// fonts and XFs get theirs from the order of writing, so these loops cannot be reordered or
// shortened without changing `fixed_xf` and the XF numbers used by cells.
bool BiffWriter::xls_write_global_sheet(std::string_view name, const std::vector<int64_t>& decimals) {
  if (!xls_write_bof(true) || !xls_write_global_head()) return false;
  for (int s = 0; s < 5; ++s)
    if (!xls_write_font(s)) return false;
  for (int f = 0; f < 8; ++f)
    if (!xls_write_format(f, 0)) return false;
  // One user format per distinct decimal count other than 0 and 2.
  std::vector<unsigned> format_index;
  unsigned next = 164;
  // Decimals {0, 3, 2} give the indices {1, 164, 2}. Duplicates are not merged here: a count
  // listed twice gets two formats, so the caller passes distinct ones.
  for (const int64_t d : decimals) {
    if (d == 0) format_index.push_back(1);
    else if (d == 2) format_index.push_back(2);
    else {
      if (!xls_write_format(d + 8, next)) return false;
      format_index.push_back(next++);
    }
  }
  for (int x = 0; x < 25; ++x)
    if (!xls_write_xf(x, 0)) return false;
  // The XF number of a decimal count is 25 plus its position in `decimals`. Cells that use the
  // count must pass that number as `xf`.
  for (std::size_t i = 0; i < format_index.size(); ++i)
    if (!xls_write_xf(25 + static_cast<int>(i), format_index[i])) return false;
  for (int s = 0; s < 6; ++s)
    if (!xls_write_style(s)) return false;
  if (xls_ver_97 && !record(0x0160, ByteWriter().u16(0))) return false;
  if (!xls_write_sheet(name)) return false;
  if (xls_ver_97 && !record(0x008C, ByteWriter().u16(1).u16(61))) return false;
  if (xls_ver_97 && logbook && !logbook_name_biff8()) return false;
  return xls_write_eof();
}

bool BiffWriter::xls_write_sheet_head(std::size_t& defcolwidth_pos) {
  const auto value = [this](unsigned type, unsigned v) { return record(type, ByteWriter().u16(v)); };
  if (!value(0x000D, 1) || !value(0x000C, 100) || !value(0x000F, 1) || !value(0x0011, 0) ||
      !record(0x0010, ByteWriter().f64(0.001)) || !value(0x005F, 1) || !value(0x002A, 0) || !value(0x002B, 1) ||
      !value(0x0082, 0) || !record(0x0080, ByteWriter().zeros(8)) || !record(0x0225, ByteWriter().u16(0).u16(264)))
    return false;
  // BIFF5 carries COUNTRY in the worksheet, whereas for BIFF8 `xls_write_global_sheet` puts it
  // among the globals.
  if (biff5() && !adding && !record(0x008C, ByteWriter().u16(1).u16(64))) return false;
  if (!value(0x0081, 0x04C1)) return false;
  ByteWriter header, footer;
  short_text(header, "&A");
  short_text(footer, "Page &P");
  if (!record(0x0014, header) || !record(0x0015, footer) || !value(0x0083, 0) || !value(0x0084, 0)) return false;
  ByteWriter setup;
  setup.u16(0).u16(64).u16(1).u16(1).u16(1).u16(0x0004).u16(60512).u16(18).f64(0.5).f64(0.5).u16(0xFFFF);
  if (!record(0x00A1, setup)) return false;
  // Taken just before the record is appended, so it is the offset of its first header byte.
  // `xls_write_index` stores it later.
  defcolwidth_pos = xls_buf_pos;
  return value(0x0055, 8);
}

// The ranges start at 0 and end one past the last used row or column, so the counts are stored
// unchanged. Rows have 32 bits in BIFF8 and 16 in the other versions.
bool BiffWriter::xls_write_dimensions(int64_t rows, int64_t columns) {
  ByteWriter b;
  const auto r = static_cast<uint32_t>(rows);
  const auto c = static_cast<unsigned>(columns);
  if (xls_ver_2) return record(0x0000, b.u16(0).u16(r).u16(0).u16(c));
  if (xls_ver_97) return record(0x0200, b.u32(0).u32(r).u16(0).u16(c).u16(0));
  return record(0x0200, b.u16(0).u16(r).u16(0).u16(c).u16(0));
}

bool BiffWriter::xls_write_col_info(int64_t column, int64_t width, unsigned xf) {
  if (xls_ver_2) return true;
  const auto c = static_cast<unsigned>(column);
  ByteWriter b;
  // Widths are in 1/256 of a character, with one character added: 8 becomes 9 * 256 = 2304. The
  // limit of 255 keeps the product, at most 65280, within 16 bits. The column appears twice
  // because the record covers a range of one.
  b.u16(c).u16(c).u16(static_cast<unsigned>(std::clamp<int64_t>(width + 1, 0, 255) * 256)).u16(xf).u16(0).u8(0);
  if (xls_ver_97) b.u8(0);
  return record(0x007D, b);
}

bool BiffWriter::xls_write_row(int64_t row, int64_t columns) {
  if (xls_ver_2) return true;
  ByteWriter b;
  b.u16(static_cast<unsigned>(row)).u16(0).u16(static_cast<unsigned>(columns));
  // Both values hold 264 in their low 15 bits, the same height `xls_write_sheet_head` gives in
  // record 0x0225. Rows after the first also have the top bit set.
  b.u16(row == 0 ? 0x0108 : 0x8108).u16(0).u16(0);
  b.u16(row == 0 ? 0x0140 : 0).u16(0);
  return record(0x0208, b);
}

// The cell header: row, column and the attributes (three bytes in BIFF2,
// an XF index later).
namespace {
ByteWriter cell(const BiffWriter& w, int64_t row, int64_t column, unsigned xf) {
  ByteWriter b;
  b.u16(static_cast<unsigned>(row)).u16(static_cast<unsigned>(column));
  if (w.xls_ver_2) b.zeros(3);
  else b.u16(xf);
  return b;
}
}  // namespace

bool BiffWriter::xls_write_blank(int64_t row, int64_t column) {
  // Pending RK cells lie to the left of this one and go out first, so that the records of a row
  // stay in column order.
  if (!xls_mulrk_buffer.empty() && !xls_write_mulrk(row)) return false;
  return record(xls_ver_2 ? 0x0001 : 0x0201, cell(*this, row, column, 0));
}

bool BiffWriter::xls_write_label(int64_t row, int64_t column, std::string_view text) {
  if (text.empty()) return xls_write_blank(row, column);
  if (!xls_mulrk_buffer.empty() && !xls_write_mulrk(row)) return false;
  // A text with a line break uses XF 21 instead of the default. BIFF2 cells have no XF index, and
  // `cell` drops it there.
  const unsigned xf = text.find('\n') != std::string_view::npos ? 21 : 0;
  ByteWriter b = cell(*this, row, column, xf);
  cell_text(b, text, xls_ver_2 ? 1 : 2);
  return record(xls_ver_2 ? 0x0004 : 0x0204, b);
}

// The sheet's texts are UTF-8.  BIFF8 stores ASCII as 8-bit characters
// and anything else as UTF-16LE; earlier versions store 8-bit characters
// of code page 1252 (Latin-1 here), "?" for a character it lacks.  At most
// 255 characters, the most a cell holds.
void BiffWriter::cell_text(ByteWriter& b, std::string_view text, int length_bytes) const {
  std::vector<uint32_t> codes;
  for (std::size_t i = 0; i < text.size() && codes.size() < 255;) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. For C3 A9, n is 2, the lead contributes 3, and the
    // second byte makes it (3 << 6) | 0x29 = 0xE9. A truncated sequence or a wrong continuation
    // byte consumes just one byte, so decoding resumes at the next.
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    uint32_t code = n == 1 ? c : c & (0x7F >> n);
    bool valid = n == 1 ? c < 0x80 : i + static_cast<std::size_t>(n) <= text.size();
    for (int k = 1; valid && k < n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (d & 0xC0) == 0x80;
      code = (code << 6) | (d & 0x3F);
    }
    codes.push_back(valid ? code : c);  // a stray byte stands for itself (Latin-1)
    i += valid ? static_cast<std::size_t>(n) : 1;
  }
  // One character outside ASCII switches the whole text to 16-bit units, because the option byte
  // applies to the complete string.
  const bool wide = xls_ver_97 && std::any_of(codes.begin(), codes.end(), [](uint32_t c) { return c >= 0x80; });
  std::vector<uint16_t> units;
  // Characters above 0xFFFF become a surrogate pair: 0x1F600 leaves 0xF600 after the subtraction
  // and gives 0xD83D, 0xDE00. The stored length counts these units, not characters.
  for (const uint32_t c : codes) {
    if (!wide) units.push_back(static_cast<uint16_t>(c <= 0xFF ? c : '?'));
    else if (c < 0x10000) units.push_back(static_cast<uint16_t>(c));
    else
      units.insert(units.end(), {static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                 static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))});
  }
  if (length_bytes == 1) b.u8(static_cast<unsigned>(units.size()));
  else b.u16(static_cast<unsigned>(units.size()));
  if (xls_ver_97) b.u8(wide ? 1 : 0);
  for (const uint16_t u : units) {
    if (wide) b.u16(u);
    else b.u8(u);
  }
}

bool BiffWriter::write_rk(int64_t row, int64_t column, unsigned xf, uint32_t rk) {
  return record(0x027E,
                ByteWriter().u16(static_cast<unsigned>(row)).u16(static_cast<unsigned>(column)).u16(xf).u32(rk));
}

// In BIFF5 and BIFF8 a value with an RK form is only queued, so true does not yet mean it is in
// the stream. The queue does not remember its row: the caller must flush it with `xls_write_mulrk`
// before starting the next row, or the cells would be written under the wrong one.
bool BiffWriter::xls_write_number(int64_t row, int64_t column, unsigned xf, double value) {
  uint32_t rk = 0;
  if (!xls_ver_2 && xls_rk_value(value, rk)) {
    if (xls_ver_34) return write_rk(row, column, xf, rk);
    // A MULRK holds consecutive columns only: a gap ends the run.
    if (!xls_mulrk_buffer.empty() && column != xls_mulrk_lastcol + 1 && !xls_write_mulrk(row)) return false;
    if (xls_mulrk_buffer.empty()) xls_mulrk_firstcol = column;
    xls_mulrk_buffer.push_back({static_cast<uint16_t>(xf), rk});
    xls_mulrk_lastcol = column;
    return true;
  }
  if (!xls_mulrk_buffer.empty() && !xls_write_mulrk(row)) return false;
  return record(xls_ver_2 ? 0x0003 : 0x0203, cell(*this, row, column, xf).f64(value));
}

// Writes the pending run and empties it, even when the write fails. Calling it with nothing
// pending is an error, so callers test the buffer first. A single cell becomes a plain RK record;
// three cells make a MULRK body of 2 + 2 + 3 * 6 + 2 = 24 bytes.
bool BiffWriter::xls_write_mulrk(int64_t row) {
  if (xls_mulrk_buffer.empty()) {
    myperror("Internal Spreadsheet Error: Write XLS MulRK record called with invalid info.\n");
    return false;
  }
  bool ok = true;
  if (xls_mulrk_buffer.size() == 1) {
    ok = write_rk(row, xls_mulrk_lastcol, xls_mulrk_buffer[0].xf, xls_mulrk_buffer[0].rk);
  } else {
    ByteWriter b;
    b.u16(static_cast<unsigned>(row)).u16(static_cast<unsigned>(xls_mulrk_firstcol));
    for (const MulrkEntry& e : xls_mulrk_buffer) b.u16(e.xf).u32(e.rk);
    ok = record(0x00BD, b.u16(static_cast<unsigned>(xls_mulrk_lastcol)));
  }
  xls_mulrk_buffer.clear();
  return ok;
}

// Builds a bitmap with one bit per column, lowest bit first, cleared for the sheet's columns and
// set for the rest. For 20 columns the words are 0, 0xFFF0 and then 0xFFFF up to eight words; from
// 128 columns on there are sixteen.
bool BiffWriter::xls_write_gcolwidth(int64_t columns) {
  const std::size_t m = columns >= 128 ? 16 : 8;
  const auto full = static_cast<std::size_t>(columns / 16);
  ByteWriter b;
  b.u16(static_cast<unsigned>(m));
  for (std::size_t k = 0; k < m; ++k) {
    if (k < full) b.u16(0);
    else if (k == full) b.u16((0xFFFFu << (columns % 16)) & 0xFFFF);
    else b.u16(0xFFFF);
  }
  return record(0x00AB, b);
}

bool BiffWriter::xls_write_selection(int64_t label_columns, bool adding) {
  // The row at which the panes split: below the header row, or below the last logbook row.
  const unsigned r = logbook ? static_cast<unsigned>(xls_logbook_range[3] + 1) : 1;
  ByteWriter w;
  // The parameter `adding` hides the member of the same name, so the argument decides here and in
  // the third selection.
  w.u16(adding ? 0x01BE : 0x07BE).u16(0).u16(0);
  if (xls_ver_97) w.u32(0x40).zeros(8);
  else w.zeros(4);
  if (!record(0x023E, w)) return false;
  ByteWriter pane;
  if (label_columns == 1) pane.u16(0).u16(r).u16(r).u16(0).u8(2).u8(0);
  else pane.u16(1).u16(r).u16(r).u16(1).u8(0).u8(0);
  if (!record(0x0041, pane)) return false;
  const auto selection = [this](unsigned p, unsigned row, unsigned col, unsigned r0, unsigned r1, unsigned c0,
                                unsigned c1) {
    return record(0x001D, ByteWriter().u8(p).u16(row).u16(col).u16(0).u16(1).u16(r0).u16(r1).u8(c0).u8(c1));
  };
  if (label_columns > 1 && !(selection(0, r, 1, r, r, 1, 1) && selection(1, 0, 1, 1, 1, 1, 1))) return false;
  const bool third = adding ? selection(3, 1, 0, 1, 1, 0, 0) : selection(3, 0, 0, 0, 0, 0, 0);
  return third && selection(2, r, 0, r, r, 0, 0);
}

// Reserves zeroed room for the INDEX record, whose contents are known only after the rows are
// written. There is one 4-byte offset per block of 32 rows, and at least one block: 100 rows make
// 4 blocks, so 3 * 4 + 20 = 32 bytes in BIFF5 and 36 in BIFF8.
bool BiffWriter::xls_setup_index(int64_t rows) {
  if (xls_ver_2) return true;
  xls_index_pos = xls_buf_pos;
  const int64_t room = ((std::max<int64_t>(rows, 1) - 1) / 32) * 4 + 20 + (xls_ver_97 ? 4 : 0);
  // Many rows need more room than one write may carry.
  for (int64_t left = room; left > 0; left -= static_cast<int64_t>(kLargestWrite))
    if (writeb(nullptr, std::min<int64_t>(left, static_cast<int64_t>(kLargestWrite))) != 0) return false;
  return true;
}

// Fills the room left by `xls_setup_index`, so it must run after it, with the same `rows` and one
// DBCELL offset per block of 32 rows. It copies over the reserved bytes instead of calling
// `record`, which would append, and `xls_buf_pos` stays as it is.
bool BiffWriter::xls_write_index(const std::vector<std::size_t>& dbcells, std::size_t defcolwidth_pos, int64_t rows) {
  if (xls_ver_2) return true;
  const std::size_t n = dbcells.size();
  ByteWriter b;
  b.u16(0x020B).u16(static_cast<unsigned>(4 * n + (xls_ver_97 ? 16 : 12))).u32(0);
  if (xls_ver_97) b.u32(0).u32(static_cast<uint32_t>(rows));
  else b.u16(0).u16(static_cast<unsigned>(rows));
  b.u32(static_cast<uint32_t>(defcolwidth_pos));
  for (const std::size_t d : dbcells) b.u32(static_cast<uint32_t>(d));
  // The room was reserved for exactly this many blocks.
  if (xls_index_pos + b.size() > xls_buf_pos) return false;
  std::memcpy(xls_buf.data() + xls_index_pos, b.bytes().data(), b.size());
  return true;
}

// The first offset takes 32 bits and the following ones 16, so n offsets make a body of 4 + 2 * (n
// - 1) bytes. An empty list fails, as the first field would have no value.
bool BiffWriter::xls_write_dbcell(const std::vector<uint32_t>& offsets) {
  if (offsets.empty()) return false;
  ByteWriter b;
  b.u32(offsets[0]);
  for (std::size_t k = 1; k < offsets.size(); ++k) b.u16(offsets[k]);
  return record(0x00D7, b);
}

// Versions other than BIFF5 skip the note and report success, but an empty text in BIFF5 is a
// failure. The text must fit one record with its 6 leading bytes, so more than 4086 bytes fail in
// `writeb`.
bool BiffWriter::xls_write_note95(int64_t row, int64_t column, std::string_view text) {
  if (!biff5()) return true;
  if (text.empty()) return false;
  ByteWriter b;
  b.u16(static_cast<unsigned>(row)).u16(static_cast<unsigned>(column)).u16(static_cast<unsigned>(text.size()));
  return record(0x001C, b.text(text));
}

// Four header bytes and no body, the 4 that `xls_write_sheet` adds for the end of the globals.
bool BiffWriter::xls_write_eof() { return record(0x000A, ByteWriter()); }

}  // namespace ostrel::q7s
