// The BIFF record encoders of the Excel writer: each appends one record
// (or a fixed run of records) of a BIFF2, BIFF3/4, BIFF5 or BIFF8 workbook
// to an in-memory stream that the compound-file output then stores.
// Every multi-byte field is little-endian.
//
// `writeb` returns 0 on success and 1 on failure; every other encoder
// returns true on success and stops at the first write that fails.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::q7s {

// A little-endian byte builder for one record body.
class ByteWriter {
 public:
  ByteWriter& u8(unsigned v) {
    b_.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  ByteWriter& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  ByteWriter& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  ByteWriter& f64(double v);
  ByteWriter& text(std::string_view t) {
    b_.insert(b_.end(), t.begin(), t.end());
    return *this;
  }
  ByteWriter& zeros(std::size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  const std::vector<unsigned char>& bytes() const { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  std::vector<unsigned char> b_;
};

// One pending RK cell of the current row.
struct MulrkEntry {
  uint16_t xf = 0;
  uint32_t rk = 0;
};

// The RK value of v (BIFF3 and later), or false when v must be written
// as a NUMBER.  Only forms that decode back to v exactly are chosen.
bool xls_rk_value(double v, uint32_t& rk);

class BiffWriter {
 public:
  // The stream being built: its bytes (xls_buf, of capacity xls_buf_len)
  // and the number written so far.
  std::vector<unsigned char> xls_buf;
  std::size_t xls_buf_pos = 0;
  std::size_t xls_buf_len = 0;
  std::size_t xls_stream_limit = 141'926'400;
  static constexpr std::size_t PAGE = 512;
  // Version flags: BIFF2 sets both of the first two; all clear is BIFF5.
  bool xls_ver_2 = false, xls_ver_34 = false, xls_ver_97 = false;
  // Pending RK cells of the current row.
  std::vector<MulrkEntry> xls_mulrk_buffer;
  int64_t xls_mulrk_firstcol = 0, xls_mulrk_lastcol = 0;
  // Offset of the room reserved for the current worksheet's INDEX.
  std::size_t xls_index_pos = 0;
  // The logbook layout: its defined name's first column, first row, last
  // column and last row.
  bool logbook = false;
  std::array<int64_t, 4> xls_logbook_range{};
  // A sheet added to an existing workbook: its head carries no COUNTRY
  // (the workbook's own says the country, and readers refuse two that
  // disagree).
  bool adding = false;

  bool biff5() const { return !xls_ver_34 && !xls_ver_97; }
  bool biff58() const { return !xls_ver_34; }

  // Raw bytes at the end of the stream (null: zeros).
  int writeb(const unsigned char* data, int64_t length);
  // A record: type, 16-bit length and the body.
  bool record(unsigned type, const ByteWriter& body);

  bool xls_write_bof(bool globals);
  bool xls_write_global_head();
  bool xls_write_font(int style);
  bool xls_write_format(int64_t number, unsigned index);
  bool xls_write_xf(int number, unsigned format_index);
  bool xls_write_style(int number);
  bool xls_write_sheet(std::string_view name);
  bool xls_write_global_sheet(std::string_view name, const std::vector<int64_t>& decimals);
  // Returns the offset of DEFCOLWIDTH in `defcolwidth_pos`.
  bool xls_write_sheet_head(std::size_t& defcolwidth_pos);
  bool xls_write_dimensions(int64_t rows, int64_t columns);
  bool xls_write_col_info(int64_t column, int64_t width, unsigned xf);
  bool xls_write_row(int64_t row, int64_t columns);
  bool xls_write_blank(int64_t row, int64_t column);
  bool xls_write_label(int64_t row, int64_t column, std::string_view text);
  bool xls_write_number(int64_t row, int64_t column, unsigned xf, double value);
  bool xls_write_mulrk(int64_t row);
  bool xls_write_gcolwidth(int64_t columns);
  bool xls_write_selection(int64_t label_columns, bool adding);
  bool xls_setup_index(int64_t rows);
  bool xls_write_index(const std::vector<std::size_t>& dbcells, std::size_t defcolwidth_pos, int64_t rows);
  bool xls_write_dbcell(const std::vector<uint32_t>& offsets);
  bool xls_write_note95(int64_t row, int64_t column, std::string_view text);
  bool xls_write_eof();

  // The text of fixed-decimals FORMAT record number k (8 + decimals).
  static std::string fixed_format_text(int64_t k);

 private:
  bool logbook_name_biff5();
  bool logbook_name_biff8();
  void cell_text(ByteWriter& b, std::string_view text, int length_bytes) const;
  bool write_rk(int64_t row, int64_t column, unsigned xf, uint32_t rk);
  bool short_text(ByteWriter& b, std::string_view t);  // 8-bit length (BIFF5) or 16-bit and options (BIFF8)
};

}  // namespace ostrel::q7s
