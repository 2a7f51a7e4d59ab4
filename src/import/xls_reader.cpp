// Excel BIFF reader: the workbook globals, the sheet choice and the cell
// records of one worksheet.
//
// Damage is never taken for the end of the data: a record that runs past
// the stream, a cell record shorter than its fields, a shared-string
// index beyond the strings read, or a stream that ends before its EOF
// record makes the read fail with a message (status 5 at the entry).
#include "import/xls_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "import/atomic_file.h"
#include "import/byte_reader.h"
#include "import/compound.h"
#include "import/minitab_reader.h"
#include "import/sheet.h"
#include "import/statistica_reader.h"
#include "import/utf8.h"
#include "import/xls_store.h"

namespace ostrel::q7s {

double convert_rk_to_double(uint32_t rk) {
  double v = 0;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  if (rk & 1) v /= 100;
  return v;
}

namespace {

constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C;

struct Damaged {
  std::string why;
};

struct Record {
  uint16_t code = 0;
  std::size_t at = 0;      // first body byte in the stream
  std::size_t length = 0;  // body length
};

class Stream {
 public:
  explicit Stream(const std::vector<unsigned char>& b) : b_(b) {}
  // The record at `pos`; nullopt at the stream's end; throws on a record
  // cut short.
  std::optional<Record> next() {
    if (pos_ == b_.size()) return std::nullopt;
    if (b_.size() - pos_ < 4) throw Damaged{"a record header is cut short"};
    Record r{u16(pos_), pos_ + 4, u16(pos_ + 2)};
    if (r.length > b_.size() - r.at) throw Damaged{"a record runs past the end of the stream"};
    pos_ = r.at + r.length;
    return r;
  }
  std::optional<Record> peek() {
    const std::size_t keep = pos_;
    auto r = next();
    pos_ = keep;
    return r;
  }
  void seek(std::size_t p) {
    if (p >= b_.size()) throw Damaged{"a sheet offset lies outside the stream"};
    pos_ = p;
  }
  uint8_t u8(std::size_t at) const { return b_[at]; }
  uint16_t u16(std::size_t at) const { return static_cast<uint16_t>(b_[at] | (b_[at + 1] << 8)); }
  uint32_t u32(std::size_t at) const {
    return static_cast<uint32_t>(b_[at]) | (static_cast<uint32_t>(b_[at + 1]) << 8) |
           (static_cast<uint32_t>(b_[at + 2]) << 16) | (static_cast<uint32_t>(b_[at + 3]) << 24);
  }
  double f64(std::size_t at) const {
    uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | b_[at + static_cast<std::size_t>(k)];
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::string_view bytes(std::size_t at, std::size_t n) const {
    return {reinterpret_cast<const char*>(b_.data() + at), n};
  }

 private:
  const std::vector<unsigned char>& b_;
  std::size_t pos_ = 0;
};

// Characters of 8-bit BIFF8 strings are the low bytes of UTF-16 (Latin-1);
// those of earlier versions are in the workbook's code page (1252).
void append_chars(std::u16string& out, std::string_view bytes, bool wide) {
  if (wide) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      out +=
          static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  } else {
    for (const char ch : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(ch));
  }
}

std::string utf8_of(const std::u16string& s) {
  std::string bytes;
  for (const char16_t ch : s) {
    const char16_t c = ch < 0x20 ? u' ' : ch;  // control characters become blanks
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return utf16le_to_utf8(bytes);
}

std::string code_page_text(std::string_view bytes) {
  std::string t(bytes);
  for (char& ch : t)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  return cp1252_to_utf8(t);
}

// A run of record bodies (a record and its CONTINUE records) read as one,
// with the character-width byte that starts each continuation of a string.
class Segments {
 public:
  Segments(const Stream& s, std::vector<Record> parts) : s_(s), parts_(std::move(parts)) {}
  bool at_end() {
    while (i_ < parts_.size() && p_ == parts_[i_].length) next_part();
    return i_ >= parts_.size();
  }
  uint8_t u8() {
    need();
    return s_.u8(parts_[i_].at + p_++);
  }
  uint16_t u16() {
    const uint16_t a = u8();
    return static_cast<uint16_t>(a | (u8() << 8));
  }
  uint32_t u32() {
    const uint32_t a = u16();
    return a | (static_cast<uint32_t>(u16()) << 16);
  }
  void skip(uint64_t n) {
    while (n > 0) {
      need();
      const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(n, parts_[i_].length - p_));
      p_ += k;
      n -= k;
    }
  }
  // k characters; a continuation starts with its own width byte.
  std::u16string chars(std::size_t k, bool wide) {
    std::u16string out;
    while (k > 0) {
      if (p_ == parts_[i_].length) {
        next_part();
        need();
        wide = (s_.u8(parts_[i_].at + p_++) & 1) != 0;
        continue;
      }
      const std::size_t width = wide ? 2 : 1;
      const std::size_t n = std::min(k, (parts_[i_].length - p_) / width);
      if (n == 0) throw Damaged{"a character is split across records"};
      append_chars(out, s_.bytes(parts_[i_].at + p_, n * width), wide);
      p_ += n * width;
      k -= n;
    }
    return out;
  }

 private:
  void need() {
    while (i_ < parts_.size() && p_ == parts_[i_].length) next_part();
    if (i_ >= parts_.size()) throw Damaged{"a string runs past its records"};
  }
  void next_part() {
    ++i_;
    p_ = 0;
    if (i_ >= parts_.size()) throw Damaged{"a string runs past its records"};
  }
  const Stream& s_;
  std::vector<Record> parts_;
  std::size_t i_ = 0, p_ = 0;
};

struct SheetEntry {
  std::string name;   // upper case
  std::string shown;  // as written, for the source text
  uint32_t offset = 0;
  int64_t number = 0;  // the BOUNDSHEET record's place, charts and macros counted
};

// A user name that refers to a block of one worksheet.
struct RangeEntry {
  std::string name;  // upper case
  int64_t sheet_number = 0;
  CellBlock block;
};

// What a name in the workbook's EXTERNSHEET table points to.
struct ExternSheet {
  int16_t supbook = 0;
  int16_t first_sheet = 0;
};

class Reader {
 public:
  Reader(const WorkbookStream& w, const std::string& path) : w_(w), s_(w.bytes), path_(path) {}

  // True when the cells were read; false for a protected workbook or no
  // sheet to choose.
  bool run(CellStore& store, std::string& shown) {
    if (w_.plain) {
      std::string base =
          path_.substr(path_.find_last_of("/\\") == std::string::npos ? 0 : path_.find_last_of("/\\") + 1);
      if (const auto dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
      const std::string shown = base + (w_.biff2 ? " (Excel 2)" : " (Excel 3/4)");
      sheets_.push_back({upper(shown).substr(0, 63), shown, 0});
    } else if (!read_globals()) {
      return false;  // protected: no sheet
    }
    if (q7s_state.name_dump) list_names();
    const Choice choice = choose();
    if (choice.sheet == nullptr) return false;
    const SheetEntry* chosen = choice.sheet;
    if (choice.range != nullptr) store.requested = choice.range->block;
    else if (!q7s_state.cell_range.empty()) store.requested = parse_cell_range(q7s_state.cell_range);
    s_.seek(chosen->offset);
    store.dates_1904 = dates_1904_;
    if (!read_cells(store)) return false;
    q7s_state.worksheet_used = choice.range != nullptr ? choice.range->name : chosen->name;
    shown = chosen->shown;
    return true;
  }

 private:
  static std::string upper(std::string t) {
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return t;
  }

  bool read_globals() {
    auto first = s_.next();
    if (!first || first->code != kBof)
      q7s_fatal(11, "Error: Invalid Excel record code 1 " + std::to_string(first ? first->code : 0) + "!\n");
    std::vector<std::string> hidden;
    for (;;) {
      auto r = s_.next();
      if (!r) throw Damaged{"the workbook globals end before their EOF record"};
      if (!w_.biff8 && r->length > 8224) q7s_fatal(12, "Error: Invalid Excel record length!\n");
      switch (r->code) {
        case 0x0022:
          if (r->length >= 2) dates_1904_ = s_.u16(r->at) != 0;
          break;
        case 0x0013:
        case 0x002F:
          if (protected_record(*r)) return false;
          break;
        case kEof:
          if (sheets_.empty()) q7s_fatal(15, "Empty Excel spreadsheet - no valid worksheets!\n");
          return true;
        case 0x0085: boundsheet(*r); break;
        case 0x0018:
        case 0x0218: name_record(*r); break;
        case 0x0017:
          if (w_.biff8) externsheet(*r);
          break;
        case 0x01AE:
          if (!w_.biff8) throw Damaged{"a workbook of this version holds a SUPBOOK record"};
          // The workbook itself: a first byte 0 or 2, or 1 in a 4-byte body.
          if (r->length < 3) throw Damaged{"a SUPBOOK record is cut short"};
          supbooks_.push_back(s_.u8(r->at + 2) == 0 || s_.u8(r->at + 2) == 2 ||
                              (s_.u8(r->at + 2) == 1 && r->length == 4));
          break;
        case 0x00FC:
          if (!w_.biff8) q7s_fatal(13, "Error: Excel Global label storage found in old file format!\n");
          sst(*r);
          break;
        default:
          if (r->code > 0x7FFE) q7s_fatal(14, "Error: Invalid Excel record code!\n");
          break;
      }
    }
  }

  bool protected_record(const Record& r) const {
    if (r.length == 2) return s_.u16(r.at) != 0;
    if (r.length == 4) return s_.u32(r.at) != 0;
    return true;
  }

  void boundsheet(const Record& r) {
    const std::size_t head = w_.biff8 ? 8 : 7;
    if (r.length < head) throw Damaged{"a sheet record is cut short"};
    const uint32_t offset = s_.u32(r.at);
    const uint8_t type = s_.u8(r.at + 5);
    const int64_t number = sheet_numbers_++;
    const std::size_t k = s_.u8(r.at + 6);
    std::string name;
    if (w_.biff8) {
      const bool wide = (s_.u8(r.at + 7) & 1) != 0;
      if (r.length < head + k * (wide ? 2 : 1)) throw Damaged{"a sheet name is cut short"};
      std::u16string u;
      append_chars(u, s_.bytes(r.at + head, k * (wide ? 2 : 1)), wide);
      name = utf8_of(u);
    } else {
      if (r.length < head + k) throw Damaged{"a sheet name is cut short"};
      name = code_page_text(s_.bytes(r.at + head, k));
    }
    if (type != 0 || name.empty()) return;
    sheets_.push_back({upper(utf8_head(name, 60)), name, offset, number});
  }

  // A name's characters (after its flag byte in BIFF8); empty when they
  // run past the body.
  std::optional<std::string> name_chars(std::size_t at, std::size_t end, std::size_t k, bool wide) const {
    if (at > end || end - at < k * (wide ? 2 : 1)) return std::nullopt;
    if (!w_.biff8) return code_page_text(s_.bytes(at, k));
    std::u16string u;
    append_chars(u, s_.bytes(at, k * (wide ? 2 : 1)), wide);
    return utf8_of(u);
  }

  // A user name of a 3-D area: the range table gets it.  The name and its
  // formula are read where they lie in the record, checked against its
  // length, so no formula size can reach past the body.
  void name_record(const Record& r) {
    const std::size_t head = w_.biff8 ? 15 : 14;
    if (r.length < head) return;
    if ((s_.u16(r.at) & 0x1FFF) != 0) return;  // built-in and hidden names
    const std::size_t k = s_.u8(r.at + 3);
    const std::size_t formula_size = s_.u16(r.at + 4);
    const bool wide = w_.biff8 && (s_.u8(r.at + 14) & 1) != 0;
    const std::size_t end = r.at + r.length;
    const auto name = name_chars(r.at + head, end, k, wide);
    if (!name) return;
    const std::size_t formula = r.at + head + k * (wide ? 2 : 1);
    if (formula_size == 0 || end - formula < formula_size || s_.u8(formula) != 0x3B) return;
    RangeEntry e;
    e.name = upper(utf8_head(*name, 60));
    const std::size_t t = formula + 1;
    if (w_.biff8) {
      if (formula_size < 11) return;
      const auto index = static_cast<int16_t>(s_.u16(t));
      if (index < 0 || static_cast<std::size_t>(index) >= externsheets_.size()) return;
      const ExternSheet& x = externsheets_[static_cast<std::size_t>(index)];
      if (x.first_sheet < 0 || x.first_sheet >= sheet_numbers_) return;
      if (x.supbook < 0 || static_cast<std::size_t>(x.supbook) >= supbooks_.size() ||
          !supbooks_[static_cast<std::size_t>(x.supbook)])
        return;
      e.sheet_number = x.first_sheet;
      e.block = {s_.u8(t + 6), s_.u16(t + 2), s_.u8(t + 8), s_.u16(t + 4)};
    } else {
      if (formula_size < 21) return;
      if (static_cast<int16_t>(s_.u16(t)) >= 0) return;
      const uint16_t first = s_.u16(t + 10), last = s_.u16(t + 12);
      if (first != last) return;
      e.sheet_number = first;
      e.block = {s_.u8(t + 18), s_.u16(t + 14) & 0x3FFF, s_.u8(t + 19), s_.u16(t + 16) & 0x3FFF};
    }
    ranges_.push_back(std::move(e));
  }

  // The EXTERNSHEET table: as many entries as the body holds, whatever the
  // count says.
  void externsheet(const Record& r) {
    if (r.length < 2) return;
    const auto count = static_cast<int16_t>(s_.u16(r.at));
    for (int64_t i = 0; i < count && 2 + 6 * (i + 1) <= static_cast<int64_t>(r.length); ++i) {
      const std::size_t at = r.at + 2 + 6 * static_cast<std::size_t>(i);
      externsheets_.push_back({static_cast<int16_t>(s_.u16(at)), static_cast<int16_t>(s_.u16(at + 2))});
    }
  }

  // "/w": the sheet and range names on standard output, then the process ends.
  // The list goes to standard output and, when the caller named a file
  // for it, to that file as well (whole or not at all).
  [[noreturn]] void list_names() const {
    std::string list = "File: " + path_ + "\nSheets: " + std::to_string(sheets_.size()) + "\n";
    for (const SheetEntry& e : sheets_) list += e.name + "\n";
    list += "Named Ranges: " + std::to_string(ranges_.size()) + "\n";
    for (const RangeEntry& e : ranges_) list += e.name + "\n";
    std::fwrite(list.data(), 1, list.size(), stdout);
    std::fflush(stdout);
    const std::string& copy = q7s_state.name_file;
    if (!copy.empty() && !write_file_atomically(copy, [&](std::FILE* f) {
          return std::fwrite(list.data(), 1, list.size(), f) == list.size();
        }))
      myperror("Warning: the list of names could not be written to " + copy + "\n");
    q7s_fatal(0, "");
  }

  // The shared strings: as many as the records hold, never more than the
  // bytes can carry, whatever the count says.
  void sst(const Record& r) {
    std::vector<Record> parts{r};
    while (auto c = s_.peek()) {
      if (c->code != kContinue) break;
      parts.push_back(*s_.next());
    }
    Segments g(s_, parts);
    g.skip(4);
    const uint32_t unique = g.u32();
    for (uint32_t i = 0; i < unique; ++i) {
      if (g.at_end()) throw Damaged{"the shared strings end before their count"};
      const std::size_t k = g.u16();
      const uint8_t f = g.u8();
      const uint16_t runs = (f & 8) ? g.u16() : 0;
      const uint32_t phonetic = (f & 4) ? g.u32() : 0;
      strings_.push_back(utf8_of(g.chars(k, (f & 1) != 0)));
      g.skip(4ull * runs);
      g.skip(phonetic);
    }
  }

  struct Choice {
    const SheetEntry* sheet = nullptr;
    const RangeEntry* range = nullptr;
  };

  // Leading characters a name shares with the text.
  static std::size_t match_count(const std::string& name, std::string_view text) {
    std::size_t k = 0;
    while (k < text.size() && k < name.size() && text[k] == name[k]) ++k;
    return k;
  }
  static bool exact(const std::string& name, std::string_view text) {
    return match_count(name, text) == text.size() && name.size() == text.size();
  }

  // The worksheet or named range asked for: by number, by an exact name,
  // else by the name sharing the most leading characters ("S:" worksheets
  // only, "R:" ranges only).
  Choice choose() const {
    // The logbook layout reads the range "column_row".
    const std::string w = q7s_state.logbook ? std::string("R:COLUMN_ROW") : upper(q7s_state.worksheet_name);
    if (w.empty()) return {&sheets_.front(), nullptr};
    char* end = nullptr;
    const long n = std::strtol(w.c_str(), &end, 10);
    bool beyond = false;
    if (n > 0 && *end == '\0' && w == std::to_string(n)) {
      if (static_cast<std::size_t>(n) <= sheets_.size()) return {&sheets_[static_cast<std::size_t>(n) - 1], nullptr};
      beyond = true;
    }
    Choice c;
    std::size_t best = 0;
    // Worksheets: the first name with the largest count, an exact name at once.
    const auto take_sheets = [&](std::string_view text) {
      for (const SheetEntry& e : sheets_) {
        const std::size_t k = match_count(e.name, text);
        if (k > best) {
          best = k;
          c = {&e, nullptr};
        }
        if (exact(e.name, text)) {
          c = {&e, nullptr};
          return;
        }
      }
    };
    if (w.rfind("S:", 0) == 0) {
      take_sheets(std::string_view(w).substr(2));
    } else if (w.rfind("R:", 0) == 0) {
      // Ranges only; of several exact names the one numbered by "/l=n",
      // else the last.
      const std::string_view text = std::string_view(w).substr(2);
      int64_t exact_seen = 0;
      for (const RangeEntry& e : ranges_) {
        const std::size_t k = match_count(e.name, text);
        if (k > best || exact(e.name, text)) {
          best = std::max(best, k);
          c = {nullptr, &e};
        }
        if (exact(e.name, text) && ++exact_seen == q7s_state.logbook_match_no) break;
      }
    } else {
      // Worksheets first; a range wins with a longer match, or with an
      // exact name when no cell range was asked for.
      take_sheets(w);
      for (const RangeEntry& e : ranges_) {
        const std::size_t k = match_count(e.name, w);
        if (k > best) {
          best = k;
          c = {nullptr, &e};
        } else if (exact(e.name, w) && q7s_state.cell_range.empty()) {
          c = {nullptr, &e};
          break;
        }
      }
    }
    if ((beyond && best < w.size()) || best == 0) return {};
    if (c.range != nullptr) {
      // The range's worksheet: the first listed with its sheet number.
      for (const SheetEntry& e : sheets_)
        if (e.number == c.range->sheet_number) return {&e, c.range};
      return {};
    }
    return c;
  }

  // The worksheet's cell records into the store.
  bool read_cells(CellStore& store) {
    auto first = s_.next();
    const uint16_t fold = w_.plain ? 0x09FF : 0xFFFF;
    if (!first || ((first->code & fold) != (w_.plain ? 0x0009 : kBof)))
      throw Damaged{"the worksheet does not begin with a BOF record"};
    int depth = 0;
    int64_t last_note = -1;
    uint32_t row = 0, column = 0;
    for (;;) {
      auto r = s_.next();
      if (!r) throw Damaged{"the worksheet ends before its EOF record"};
      const uint16_t code = r->code & fold;
      if (!w_.biff8 && r->length > 8224) throw Damaged{"a record is longer than its version allows"};
      if (depth > 0) {
        if (code == kEof) --depth;
        else if (code == kBof) ++depth;
        continue;
      }
      const std::size_t a = r->at, n = r->length;
      const bool b2 = w_.biff2;
      const std::size_t attr = b2 ? 3 : 2;  // cell attributes or XF index
      const auto need = [&](std::size_t m) {
        if (n < m) throw Damaged{"a cell record is shorter than its fields"};
      };
      const auto cell = [&]() {
        row = s_.u16(a);
        column = s_.u16(a + 2);
      };
      const auto usable = [](double v) { return std::isfinite(v) && v > q7s_missing; };
      switch (code) {
        case 0x0000:
        case 0x0200: dimensions(*r, store); break;
        case 0x0002:
          need(9);
          cell();
          store.put_number(row, column, s_.u16(a + 7));
          break;
        case 0x0003:
        case 0x0203:
          need(4 + attr + 8);
          cell();
          if (const double v = s_.f64(a + 4 + attr); usable(v)) store.put_number(row, column, v);
          break;
        case 0x007E:
        case 0x027E:
          need(4 + attr + 4);
          cell();
          if (const double v = convert_rk_to_double(s_.u32(a + 4 + attr)); usable(v)) store.put_number(row, column, v);
          break;
        case 0x00BD: {
          need(12);
          cell();
          const std::size_t count = n / 6 - 1;
          for (std::size_t k = 0; k < count; ++k) {
            const double v = convert_rk_to_double(s_.u32(a + 4 + 6 * k + 2));
            if (usable(v)) store.put_number(row, column + static_cast<uint32_t>(k), v);
          }
          break;
        }
        case 0x0006:
        case 0x0206:
        case 0x0406: {
          need(4 + attr + 8);
          cell();
          const std::size_t v = a + 4 + attr;
          if (const double d = s_.f64(v); usable(d) && !(s_.u8(v + 6) == 0xFF && s_.u8(v + 7) == 0xFF))
            store.put_number(row, column, d);
          else if (s_.u8(v + 6) == 0xFF && s_.u8(v + 7) == 0xFF && s_.u8(v) == 1)
            store.put_number(row, column, s_.u8(v + 2) == 1 ? 1 : 0);
          break;
        }
        case 0x0207:
        case 0x0007: string_result(*r, row, column, store); break;
        case 0x0004:
        case 0x0204: label(*r, store); break;
        case 0x00D6:
          need(8);
          cell();
          put_text(store, row, column, code_page_text(s_.bytes(a + 8, std::min<std::size_t>(s_.u16(a + 6), n - 8))));
          break;
        case 0x00FD: {
          need(10);
          cell();
          const uint32_t index = s_.u32(a + 6);
          if (index >= strings_.size())
            throw Damaged{"a cell refers to a shared string that the workbook does not hold"};
          put_text(store, row, column, strings_[index]);
          break;
        }
        case 0x0005:
        case 0x0205:
          need(b2 ? 9 : 8);
          cell();
          if (s_.u8(a + 5 + attr) == 0) store.put_number(row, column, s_.u8(a + 4 + attr));
          break;
        case 0x005D:
          if (n >= 8 && s_.u16(a) == 0x15 && s_.u16(a + 4) == 0x19) last_note = s_.u16(a + 6);
          break;
        case 0x01B6:
          if (w_.biff8) {
            text_object(*r, store, last_note);
            last_note = -1;
          }
          break;
        case 0x001C:
          if (!w_.plain) note(*r, store);
          break;
        case 0x0013:
        case 0x002F:
          if (protected_record(*r)) return false;
          break;
        case kBof: ++depth; break;
        case kEof: return true;
        default:
          if (code > 0x7FFE) throw Damaged{"an invalid record code"};
          break;
      }
    }
  }

  void put_text(CellStore& store, uint32_t row, uint32_t column, std::string text) {
    if (q7s_state.defaults.strip_label_blanks)
      while (text.size() > 1 && text.back() == ' ') text.pop_back();
    if (text.empty()) return;
    store.put_text(row, column, std::move(text));
  }

  // k characters from `at`, not past `end`; with the BIFF8 flag byte first.
  std::string read_string(std::size_t at, std::size_t end, std::size_t k, bool has_flag) {
    const std::size_t n = end;
    bool wide = false;
    if (has_flag) {
      if (at >= n) throw Damaged{"a text record is cut short"};
      wide = (s_.u8(at) & 1) != 0;
      ++at;
    }
    const std::size_t width = wide ? 2 : 1;
    const std::size_t room = n > at ? (n - at) / width : 0;
    k = std::min(k, room);
    if (!w_.biff8) return code_page_text(s_.bytes(at, k));
    std::u16string u;
    append_chars(u, s_.bytes(at, k * width), wide);
    return utf8_of(u);
  }

  void label(const Record& r, CellStore& store) {
    const std::size_t a = r.at;
    if (r.length < 8) throw Damaged{"a cell record is shorter than its fields"};
    const uint32_t row = s_.u16(a), column = s_.u16(a + 2);
    std::string t;
    if (w_.biff2) {
      const std::size_t k = s_.u8(a + 7);
      t = code_page_text(s_.bytes(a + 8, std::min(k, r.length - 8)));
    } else {
      const std::size_t k = s_.u16(a + 6);
      t = w_.biff8 ? read_body_string(r, 8, k, true) : code_page_text(s_.bytes(a + 8, std::min(k, r.length - 8)));
    }
    put_text(store, row, column, std::move(t));
  }

  std::string read_body_string(const Record& r, std::size_t from, std::size_t k, bool flag) {
    return read_string(r.at + from, r.at + r.length, k, flag);
  }

  void string_result(const Record& r, uint32_t row, uint32_t column, CellStore& store) {
    if (r.length < 2) throw Damaged{"a string result is cut short"};
    std::string t;
    if (w_.biff2) {
      t = code_page_text(s_.bytes(r.at + 1, std::min<std::size_t>(s_.u8(r.at), r.length - 1)));
    } else if (w_.biff8) {
      t = read_body_string(r, 2, s_.u16(r.at), true);
    } else {
      t = code_page_text(s_.bytes(r.at + 2, std::min<std::size_t>(s_.u16(r.at), r.length - 2)));
    }
    put_text(store, row, column, std::move(t));
  }

  void dimensions(const Record& r, CellStore& store) {
    const std::size_t a = r.at;
    uint64_t first_row = 0, end_row = 0;
    uint32_t first_col = 0, end_col = 0;
    if (w_.biff8) {
      if (r.length < 12) throw Damaged{"a DIMENSIONS record is cut short"};
      first_row = s_.u32(a);
      end_row = s_.u32(a + 4);
      first_col = s_.u16(a + 8);
      end_col = s_.u16(a + 10);
    } else {
      if (r.length < 8) throw Damaged{"a DIMENSIONS record is cut short"};
      first_row = s_.u16(a);
      end_row = s_.u16(a + 2);
      first_col = s_.u16(a + 4);
      end_col = s_.u16(a + 6);
    }
    if (w_.biff2 && end_row == 0) {
      std::fputs("Attempting to read corrupt Excel file (Dimension record is illegal)\n.", stdout);
      end_row = 16384;
      end_col = 256;
    }
    if (first_row >= end_row || first_col >= end_col) {
      q7s_fatal(10, first_row == end_row || first_col == end_col ? "Error: Excel Sheet is empty!\n"
                                                                 : "Error: Invalid Excel file Dimension record!\n");
    }
    if (end_row - first_row == 1 && end_col - first_col == 1) {
      end_col = 256;
      end_row = std::max<uint64_t>(end_row, 1001);
    }
    if ((end_row - first_row) * (end_col - first_col) * 16 + 128 > 480'000'000ull)
      q7s_fatal(9, "Error: Too much data in Excel file for Tabrix to handle!\n");
    store.first_row = static_cast<uint32_t>(first_row);
    store.last_row = static_cast<uint32_t>(end_row - 1);
    store.first_column = first_col;
    store.last_column = end_col - 1;
    store.made = true;
  }

  // A comment's text: the TXO record and the CONTINUE that holds its characters.
  void text_object(const Record& r, CellStore& store, int64_t note_id) {
    if (r.length != 18) throw Damaged{"a text object record has the wrong length"};
    const std::size_t k = s_.u16(r.at + 10);
    if (k == 0) return;
    auto c = s_.next();
    if (!c || c->code != kContinue || c->length == 0) {
      throw Damaged{"Missing Excel 97 Text Object continuation record"};
    }
    const bool wide = (s_.u8(c->at) & 1) != 0;
    const std::size_t room = (c->length - 1) / (wide ? 2 : 1);
    std::u16string u;
    append_chars(u, s_.bytes(c->at + 1, std::min(k, room) * (wide ? 2 : 1)), wide);
    CellComment m;
    m.object_id = note_id;
    // Line ends stay in a comment: they end the level order list.
    std::string bytes;
    for (const char16_t ch : u) {
      bytes += static_cast<char>(ch & 0xFF);
      bytes += static_cast<char>(ch >> 8);
    }
    m.text = utf16le_to_utf8(bytes);
    store.comments.push_back(std::move(m));
  }

  void note(const Record& r, CellStore& store) {
    if (r.length < 4) throw Damaged{"a NOTE record is cut short"};
    const uint32_t row = s_.u16(r.at), column = s_.u16(r.at + 2);
    if (w_.biff8) {
      if (r.length < 8) throw Damaged{"a NOTE record is cut short"};
      const uint16_t id = s_.u16(r.at + 6);
      if (store.comments.empty()) throw Damaged{"Bad Comment Order in Excel 97 file"};
      for (CellComment& m : store.comments) {
        if (m.object_id == id && m.row < 0) {
          m.row = row;
          m.column = column;
          return;
        }
      }
      std::fputs("Bad Comment in Excel 97 file\nAssociated Drawing object not found!\n", stdout);
      return;
    }
    if (row == 0xFFFF && column == 0) return;
    if (r.length < 6) throw Damaged{"a NOTE record is cut short"};
    const std::size_t k = s_.u16(r.at + 4);
    if (k != r.length - 6) throw Damaged{"a NOTE record has the wrong length"};
    if (k > 0) store.comments.push_back({row, column, 0, code_page_text(s_.bytes(r.at + 6, k))});
  }

  const WorkbookStream& w_;
  Stream s_;
  const std::string& path_;
  std::vector<SheetEntry> sheets_;
  std::vector<RangeEntry> ranges_;
  std::vector<ExternSheet> externsheets_;
  std::vector<bool> supbooks_;  // true: the SUPBOOK describes this workbook
  int64_t sheet_numbers_ = 0;   // BOUNDSHEET records seen
  std::vector<std::string> strings_;
  bool dates_1904_ = false;
};

}  // namespace

int read_xls_store(const std::vector<unsigned char>& file, const std::string& path, CellStore& store,
                   std::string& sheet_name) {
  WorkbookStream w;
  const int opened = open_xls_file(file, path, w);
  if (opened == 2 && !w.bytes.empty()) {
    // The other reader's own result stands: a stream it cannot read is a
    // failed read, not an empty success.  Its messages name this file.
    bool read = false;
    if (w.foreign == "Worksheet") {
      q7s_set_mtw_file(path);
      read = read_mtw_from_bytes(std::move(w.bytes), path);
    } else {
      q7s_set_sta_file(path);
      read = read_statistica6_from_bytes(std::move(w.bytes), path);
    }
    return read ? 2 : -1;
  }
  if (opened == 2 && w.foreign == "WorksheetData") {
    myperror("Sorry, Minitab 14 files not supported.\n");
    return -1;
  }
  if (opened == 2) {
    myperror("Error: " + path + " holds a \"" + w.foreign + "\" stream of another program, which is not read\n");
    return -1;
  }
  if (opened != 0) {
    myperror("Error: " + path + " is no readable Excel file: " + w.error + "\n");
    return -1;
  }
  try {
    return Reader(w, path).run(store, sheet_name) ? 1 : 0;
  } catch (const Damaged& d) {
    myperror("Error: damaged Excel file " + path + ": " + d.why + "\n");
    return -1;
  }
}

bool read_xls_from_bytes(const std::vector<unsigned char>& file, const std::string& path) {
  CellStore store;
  std::string sheet_name;
  const int read = read_xls_store(file, path, store, sheet_name);
  if (read < 0) return false;
  if (read == 2) return true;
  // A protected workbook, or no sheet of the name asked for: no sheet.
  if (read == 0) return true;
  q7s_create_sheet_from_store(store, path, sheet_name);
  return true;
}

bool read_xls_into_sheet(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) return false;
  return read_xls_from_bytes(bytes, path);
}

}  // namespace ostrel::q7s
