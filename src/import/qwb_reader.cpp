// Reader of the workbook file.
//
// The file is a stream of typed records nested as books, sheets, columns
// and comment blocks.  Each record's body is taken whole from the file
// before it is looked at, so no field is ever read past its record (a
// record longer than the file is an incomplete file) and nothing is made
// for a count that the body cannot hold: row counts are checked against
// the bytes that remain before rows are made, and a negative record
// length is a corrupt record instead of a step backwards.  The sheet
// pointer may only lead forward, so the walk always ends.
#include "import/qwb_reader.h"

#include <cstdlib>
#include <cstring>

#include "import/byte_reader.h"
#include "import/qwb_format.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

namespace ct = column_type;
namespace rt = qwb::record;

// Reads the file head: the magic and the byte-order mark (which sets the
// reader's byte order), then the book count.  False for no workbook.
bool read_head(ByteReader& in, uint16_t& books) {
  // The magic is compared as plain bytes, so it can be checked before the byte order is known.
  std::string magic;
  if (!in.bytes(qwb::kMagic.size(), magic) || magic != qwb::kMagic) return false;
  uint16_t mark = 0;
  if (!in.u16(mark)) return false;
  if (mark != 1) {
    in.reverse = true;
    // A mark of 1 written in the other order reads as 0x0100. After that the numbers are taken in
    // reverse order, beginning with the book count.
    if (mark != 0x0100) return false;
  }
  return in.u16(books);
}

// A short text: its length byte and its first `keep` characters.
bool short_text(ByteReader& in, std::string& out, std::size_t keep, std::size_t* length = nullptr) {
  uint8_t n = 0;
  if (!in.u8(n)) return false;
  if (length != nullptr) *length = n;
  // The characters beyond `keep` are stepped over, so the next field is read from the right place:
  // a length of 50 with a keep of 40 reads 40 and skips 10. With a keep of 0 the text is just
  // passed by. `length` receives the full 50, which lets a caller notice the cut.
  return in.bytes(std::min<std::size_t>(n, keep), out) && in.skip(n - std::min<std::size_t>(n, keep));
}

// What one record did to the walk.
enum class Step { kNext, kDone, kCorrupt, kIncomplete, kQuiet };

// Walks the workbook's records and builds one sheet from them. read() settles which sheet is
// wanted, checks the file head, runs walk() and turns its result into a message and a return
// value. walk() gives each record's body its own reader, and record() passes that to the handler
// for its type. The handlers work together through the fields at the end of the class: a book must
// be open before a sheet, a sheet before a column, and a column before its values. A failure does
// not undo what was already put in the sheet.
class QwbReader {
 public:
  QwbReader(std::vector<unsigned char> bytes, std::string path) : in_(std::move(bytes)), path_(std::move(path)) {}

  bool read() {
    // The names are read through a separate reader, so in_ still stands at the start of the file
    // when the head is read below.
    if (!choose_sheet()) return false;
    uint16_t books = 0;
    if (!read_head(in_, books)) {
      myperror("File is not a valid Quorbel Book.\n");
      return false;
    }
    books_wanted_ = books;
    const Step end = walk();
    if (end == Step::kCorrupt) {
      // The place comes from the record fields that walk() sets. The fault line appears only where
      // a handler gave a reason through corrupt().
      std::string text = "Corrupt record found in Quorbel Book:\n" + path_ + record_place();
      if (!fault_.empty()) text += "\nFault: " + fault_;
      myperror(text + "\n");
      return false;
    }
    if (end == Step::kIncomplete) {
      char place[160];
      std::snprintf(place, sizeof place, " at Offset %lX, Record Number %li, Type %i, Length %li",
                    static_cast<unsigned long>(record_position_), static_cast<long>(record_number_), record_type_,
                    static_cast<long>(record_length_));
      myperror("End of File found too soon in " + path_ + "\nQuorbel Book file is incomplete\nLast read record" +
               place + "\n");
      return false;
    }
    // A restriction record cut off by the end of the file fails without a message.
    if (end == Step::kQuiet) return false;
    // Shortened texts do not fail the read: the message is given and the result is still true.
    if (text_limit_)
      myperror("Text limits were exceeded in " + path_ + ":\n" +
               (limit_fault_.empty() ? std::string("Source of Fault is unknown!") : "Fault: " + limit_fault_) + "\n");
    return true;
  }

 private:
  std::string record_place() const {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, " at Offset %lX\nat Record Number %li, Type %i, Length %li",
                  static_cast<unsigned long>(record_position_), static_cast<long>(record_number_), record_type_,
                  static_cast<long>(record_length_));
    return buffer;
  }

  // The sheet asked for: by number (1 to S) or by the longest common
  // start of its name; "/w" lists the names and ends the process.
  bool choose_sheet() {
    // A reference into the shared state: the request is put into capitals in place and, when a
    // sheet is matched by name, replaced by that sheet's name.
    std::string& request = q7s_state.worksheet_name;
    // Without a request chosen_ stays 0, the first sheet.
    if (!q7s_state.name_dump && request.empty()) return true;
    const auto names = qwb_pagenames_from_bytes(in_.data());
    if (!names) return false;
    const auto count = static_cast<long>(names->size());
    if (q7s_state.name_dump) {
      std::printf("File: %s\nSheets: %li\n", path_.c_str(), count);
      for (const std::string& n : *names) std::printf("%s\n", n.c_str());
      std::fflush(stdout);
      q7s_fatal(0, "");
    }
    const long k = std::atol(request.c_str());
    for (char& c : request)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A request is a number only when it is spelt exactly as the number prints: "3" is one, while
    // "03" and "3A" are treated as names.
    const bool number = k > 0 && request == std::to_string(k);
    if (number && k <= count) {
      // Requests count from 1 and chosen_ from 0, so "2" gives 1.
      chosen_ = k - 1;
      return true;
    }
    std::size_t best = 0, best_count = 0;
    bool whole = false;
    for (std::size_t i = 0; i < names->size(); ++i) {
      const std::string& name = (*names)[i];
      std::size_t common = 0;
      while (common < request.size() && common < name.size() && request[common] == name[common]) ++common;
      // Only a longer match replaces the best one, so the first of several equal matches wins. For
      // "SALES2" the name "SALARY" shares 3 characters and "SALES1" shares 5, so the second is
      // taken.
      if (common > best_count) {
        best = i;
        best_count = common;
      }
      // An exact name beats an earlier one that merely starts the same way: for "SALE", the names
      // "SALES" and "SALE" both share 4 characters, and this test picks the second.
      if (common == request.size() && name.size() == request.size()) {
        best = i;
        best_count = common;
        whole = true;
        break;
      }
    }
    // A number above the sheet count may still be a sheet's name, but then the whole name must
    // match: "12" does not settle for a sheet called "1990".
    if (best_count == 0 || (number && !whole)) {
      myperror("Error: Sheet '" + request + "' not found in " + path_ + "\n");
      return false;
    }
    request = (*names)[best];
    chosen_ = static_cast<int64_t>(best);
    return true;
  }

  Step walk() {
    while (true) {
      ++record_number_;
      // Number and position are noted before the record head is read, so a message points at the
      // record that failed and not at the one before it.
      record_position_ = in_.position();
      int16_t type = 0;
      int32_t length = 0;
      // Cleared so that a head cut short is not reported with the type and length of the previous
      // record.
      record_type_ = 0;
      record_length_ = 0;
      if (!in_.i16(type) || !in_.i32(length)) return Step::kIncomplete;
      record_type_ = type;
      record_length_ = length;
      // This must come before the cast below, which would turn a negative length into a huge one.
      if (length < 0) return Step::kCorrupt;
      std::string body;
      if (!in_.bytes(static_cast<std::size_t>(length), body))
        return type == rt::kRestriction ? Step::kQuiet : Step::kIncomplete;
      ByteReader b(std::vector<unsigned char>(body.begin(), body.end()));
      // The body's reader is a new one and has to be told the file's byte order, or its numbers
      // would come out swapped.
      b.reverse = in_.reverse;
      // in_ already stands after this record, so ignoring a record skips it, and a handler that
      // moves in_ decides which record comes next.
      const Step step = record(type, b);
      if (step != Step::kNext) return step;
    }
  }

  // Acts on one record whose body is `b`; a field that the body does not
  // hold is a record of the wrong length.
  Step record(int16_t type, ByteReader& b) {
    // Bytes left over after a handler that succeeded make the record corrupt; other results pass
    // through unchanged. A table layout takes three bytes, so a fourth would fail here.
    const auto exact = [&b](Step s) { return s == Step::kNext && b.remaining() != 0 ? Step::kCorrupt : s; };
    switch (type) {
      case rt::kBook: return exact(book(b));
      case rt::kEndBook:
        if (!in_book_ || b.remaining() != 0) return Step::kCorrupt;
        in_book_ = false;
        // With a book count of 2, the first book's end lets the walk go on and the second ends it.
        return books_opened_ >= books_wanted_ ? Step::kDone : Step::kNext;
      case rt::kSheetPointers: return exact(sheet_pointers(b));
      case rt::kSheet: return exact(sheet_header(b));
      // The end of the first sheet met ends the whole walk, so records after it are not looked at.
      case rt::kEndSheet:
        if (!in_sheet()) return Step::kCorrupt;
        sheet_->source_type = 58;
        return Step::kDone;
      case rt::kColumnPointers:
        // The pointers are only checked for size, 12 bytes for 3 columns, because the columns are
        // read in the order they lie. The max keeps a negative column count from becoming a large
        // unsigned number.
        return in_sheet() && b.remaining() == 4 * static_cast<uint64_t>(std::max<int64_t>(columns_, 0))
                   ? Step::kNext
                   : Step::kCorrupt;
      case rt::kSheetName:
      case rt::kTableLayout:
      case rt::kSecondName:
      case rt::kMarginLabel:
      case rt::kDescription:
      case rt::kPointer:
      case rt::kRestriction: return in_sheet() ? exact(sheet_record(type, b)) : Step::kCorrupt;
      case rt::kColumn: return exact(column_header(b));
      case rt::kEndColumn:
        // Closing the column here is what allows the next column header, which is refused while
        // one is open.
        if (column_ == nullptr) return Step::kCorrupt;
        column_ = nullptr;
        return Step::kNext;
      case rt::kDecimals:
      case rt::kNumbers:
      case rt::kTexts:
      case rt::kOrdinals:
      case rt::kLevelValues:
      case rt::kLabels:
      case rt::kExtra:
      case rt::kMinMax:
      case rt::kBookCode:
      case rt::kHeadingValue:
        if (column_ == nullptr) return Step::kCorrupt;
        // A carried code may come with any length.
        return type == rt::kBookCode ? column_record(type, b) : exact(column_record(type, b));
      case rt::kComments:
        // A comment block needs an open book but not an open sheet, and blocks do not nest.
        if (!in_book_ || in_comments_ || b.remaining() != 0) return Step::kCorrupt;
        in_comments_ = true;
        return Step::kNext;
      case rt::kEndComments:
        if (!in_comments_ || b.remaining() != 0) return Step::kCorrupt;
        in_comments_ = false;
        return Step::kNext;
      // Comments do not go through exact, so whatever follows the part that is read is ignored.
      case rt::kComment: return in_comments_ && b.remaining() > 15 ? comment(b) : Step::kCorrupt;
      default: return Step::kNext;  // a record of another kind: skipped
    }
  }

  // The flag is not cleared once set, so a second sheet header in the same walk is corrupt.
  bool in_sheet() const { return sheet_open_; }

  // Keeps the reason for read() to print. Handlers that return kCorrupt directly give the record's
  // place alone.
  Step corrupt(std::string fault) {
    fault_ = std::move(fault);
    return Step::kCorrupt;
  }

  Step book(ByteReader& b) {
    int32_t sheets = 0, end = 0;
    // `end` is not used, but reading it empties the body, which exact requires.
    if (in_book_ || b.remaining() != 8 || !b.i32(sheets) || !b.i32(end)) return Step::kCorrupt;
    in_book_ = true;
    ++books_opened_;
    // Kept because the sheet pointer record must hold exactly this many pointers.
    book_sheets_ = sheets;
    return Step::kNext;
  }

  Step sheet_pointers(ByteReader& b) {
    if (!in_book_ || book_sheets_ < 0 || b.remaining() != 4 * static_cast<uint64_t>(book_sheets_))
      return Step::kCorrupt;
    // When the wanted number is outside this book, no jump is made and the walk carries on with
    // the next record.
    if (chosen_ < 0 || chosen_ >= book_sheets_) {
      chosen_ = 0;
      b.skip(b.remaining());
      return Step::kNext;
    }
    int32_t position = 0;
    // Reads up to and including the wanted pointer: with chosen_ at 2, three are read and the
    // third stays in `position`.
    for (int64_t i = 0; i <= chosen_; ++i)
      if (!b.i32(position)) return Step::kCorrupt;
    // The pointers after the wanted one are dropped, or exact would take them for surplus bytes.
    b.skip(b.remaining());
    // Only forward: a pointer back to this record or before it would walk
    // the same records again for ever.
    if (position < 0 || static_cast<std::size_t>(position) < in_.position() ||
        !in_.seek(static_cast<std::size_t>(position)))
      return corrupt("Sheet position outside the book");
    return Step::kNext;
  }

  Step sheet_header(ByteReader& b) {
    // The 22 bytes are the kind (1), columns (4), rows (4), missing value (8), two flags (2), two
    // skipped bytes and the length byte of the name.
    if (!in_book_ || sheet_open_ || b.remaining() < 22) return Step::kCorrupt;
    uint8_t kind = 0, flag = 0, locked = 0;
    int32_t m = 0, r = 0;
    double missing = 0;
    if (!b.u8(kind) || !b.i32(m) || !b.i32(r)) return Step::kCorrupt;
    // Every row takes at least half a byte of some column record; a row
    // count beyond that is no sheet, and nothing is made for it.
    if (r > 0 && static_cast<uint64_t>(r) > 2 * in_.remaining() + 2) return corrupt("Row count exceeds the file");
    sheet_ = create_sheet();
    if (sheet_ == nullptr) return corrupt("Could not create sheet in Reading Quorbel Book");
    sheet_open_ = true;
    if (!create_row_attr(sheet_, r)) return corrupt("Sheet has no rows");
    // Later records are held against this count: the column lengths and the size of the
    // restriction's bit map.
    rows_ = r;
    columns_ = m;
    // Stands in until the file's own missing value is read; a return on an invalid kind leaves
    // this one in place.
    sheet_->missing = q7s_missing;
    if (kind > 6) return corrupt("Invalid Sheet Type in Reading Quorbel Book");
    sheet_->kind = kind;
    if (!b.f64(missing) || !b.u8(flag) || !b.u8(locked) || !b.skip(2)) return Step::kCorrupt;
    sheet_->missing = missing;
    sheet_->file_flag = flag != 0;
    sheet_->locked = locked != 0;
    std::string name;
    // The name in the header is only stepped over here; the sheet takes its name from the sheet
    // name record. qwb_pagenames_from_bytes is what reads this one.
    if (!short_text(b, name, 0)) return Step::kCorrupt;
    read_columns_ = 0;
    return Step::kNext;
  }

  Step sheet_record(int16_t type, ByteReader& b) {
    Sheet* s = sheet_;
    const bool table = s->kind == sheet_kind::kTable;
    uint8_t byte = 0;
    switch (type) {
      case rt::kSheetName:
        if (!short_text(b, s->name, 40) || !b.u8(byte)) return Step::kCorrupt;
        s->heading_kind = byte;
        return Step::kNext;
      case rt::kTableLayout: {
        uint8_t factors = 0, margins = 0, margins2 = 0;
        // This record, the second name and the margin label are refused for a sheet that is not a
        // table.
        if (!table || !b.u8(factors) || !b.u8(margins) || !b.u8(margins2)) return Step::kCorrupt;
        s->table_factors = factors;
        s->has_margins = margins != 0;
        s->has_margins2 = margins2 != 0;
        return Step::kNext;
      }
      case rt::kSecondName:
        return table && b.skip(2) && short_text(b, s->second_name, 40) ? Step::kNext : Step::kCorrupt;
      case rt::kMarginLabel: return table && short_text(b, s->margin_label, 40) ? Step::kNext : Step::kCorrupt;
      case rt::kDescription: return description(b);
      case rt::kPointer: return pointer(b);
      default: return restriction(b);
    }
  }

  // The description lines lie one after another, each but the last ended
  // by a NUL.
  Step description(ByteReader& b) {
    int32_t lines = 0, length = 0;
    if (!b.i32(lines)) return Step::kCorrupt;
    sheet_->description.clear();
    // The line count only tells whether a text follows; the lines themselves are found by their
    // NULs. With a count of 0 the record must end here.
    if (lines <= 0) return Step::kNext;
    if (!b.i32(length)) return Step::kCorrupt;
    if (length < 0) return corrupt("Negative description length");
    std::string text;
    if (!b.bytes(static_cast<std::size_t>(length), text)) return Step::kCorrupt;
    std::size_t start = 0;
    // "ab", a NUL and "cd" give two lines. A NUL at the very end adds an empty last line, and a
    // text of length 0 gives one empty line.
    while (true) {
      const std::size_t nul = text.find('\0', start);
      sheet_->description.push_back(text.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
      if (nul == std::string::npos) break;
      start = nul + 1;
    }
    return Step::kNext;
  }

  Step pointer(ByteReader& b) {
    BookPointer p;
    uint8_t kind = 0;
    if (!b.u8(kind) || !short_text(b, p.name, 40)) return Step::kCorrupt;
    // Kinds above 3 are all stored as 4. Only kind 0 carries a list of items.
    p.kind = kind > 3 ? 4 : kind;
    if (p.kind == 0) {
      int32_t count = 0;
      // Each item takes at least its length byte.
      if (!b.i32(count) || count < 0 || !b.fits(static_cast<uint64_t>(count), 1)) return Step::kCorrupt;
      p.count = count;
      // The list is made only after the count was held against the bytes left: a count of 1000000
      // with 10 bytes remaining is refused and nothing is allocated.
      p.items.resize(static_cast<std::size_t>(count));
      for (std::string& item : p.items)
        if (!short_text(b, item, 40)) return Step::kCorrupt;
    }
    sheet_->book_pointers.push_back(std::move(p));
    return Step::kNext;
  }

  Step restriction(ByteReader& b) {
    std::string name;
    int32_t rows = 0;
    if (!short_text(b, name, 0) || !b.i32(rows)) return Step::kCorrupt;
    if (rows != rows_) return corrupt("Restriction does not match sheet length");
    int64_t restricted = 0;
    // One bit per row, eight to a byte: 10 rows take bytes 0 and 1, since (10 - 1) / 8 is 1.
    for (int64_t byte_index = 0; byte_index <= (rows_ - 1) / 8; ++byte_index) {
      uint8_t bits = 0;
      if (!b.u8(bits)) return Step::kCorrupt;
      for (int bit = 0; bit < 8; ++bit) {
        const int64_t row = byte_index * 8 + bit;
        // The lowest bit is the first row, so a first byte of 0x05 restricts rows 0 and 2. The row
        // test ignores the unused bits of the last byte.
        if (row < rows_ && (bits >> bit) & 1) {
          sheet_->rows[static_cast<std::size_t>(row)].restricted = true;
          ++restricted;
        }
      }
    }
    // A bit map without a set bit leaves the sheet unrestricted.
    if (restricted > 0) {
      sheet_->restricted = true;
      sheet_->nrestricted = restricted;
      sheet_->restriction_pending = true;
    }
    return Step::kNext;
  }

  // Column types that a sheet kind takes; `j` columns were read before.
  static const char* kind_fault(int32_t kind, int32_t type, int64_t j) {
    // Outside vector sheets a units column is accepted only as the first or second column, when 0
    // or 1 columns were read before it. A null result means the type is accepted.
    const bool units = (type == ct::kUnitsText || type == ct::kUnitsVariate) && j <= 1;
    switch (kind) {
      case sheet_kind::kVector:
        return type == ct::kFactor || type == ct::kText || type == ct::kUnitsText || type == ct::kVariate ||
                       type == ct::kUnitsVariate
                   ? nullptr
                   : "Illegal column type found in Vector sheet";
      case sheet_kind::kMatrix:
        return type == ct::kMatrix || units ? nullptr : "Illegal column type found in Matrix sheet";
      case sheet_kind::kSymmetric:
        return type == ct::kSymmetric || units ? nullptr : "Illegal column type found in Symmetric Matrix sheet";
      case sheet_kind::kDiagonal:
        return type == ct::kDiagonal || units ? nullptr : "Illegal column type found in Diagonal Matrix sheet";
      case sheet_kind::kTable:
        return type == ct::kFactor || type == ct::kTable || type == ct::kMargin
                   ? nullptr
                   : "Illegal column type found in Table sheet";
      case sheet_kind::kScalar: return type == ct::kScalar ? nullptr : "Non-Scalar column found in Scalar sheet";
      default: return nullptr;
    }
  }

  Step column_header(ByteReader& b) {
    // The 13 bytes are the type (1), the row count (4), the name's length byte and seven single
    // bytes after the name. A column must be closed before another one opens.
    if (!in_sheet() || column_ != nullptr || b.remaining() < 13) return Step::kCorrupt;
    uint8_t raw_type = 0;
    int32_t n = 0;
    if (!b.u8(raw_type)) return Step::kCorrupt;
    // The type is a signed byte, so a raw 255 becomes -1.
    const int32_t type = static_cast<int8_t>(raw_type);
    const bool valid =
        type == ct::kUnitsVariate || type == ct::kUnitsText || (type >= 1 && type <= 8) || type == ct::kMargin;
    if (!valid) return corrupt("Invalid Column Type in Reading Quorbel Book");
    if (const char* fault = kind_fault(sheet_->kind, type, read_columns_)) return corrupt(fault);
    if (!b.i32(n)) return Step::kCorrupt;
    // The columns of a symmetric matrix may get shorter one by one: with 5 rows and label_columns
    // at 1, the first may have 5 + 1 - 1 = 5 cells, the next 4, and so on down to 1.
    const bool short_triangle = type == ct::kSymmetric && n == rows_ + sheet_->label_columns - (read_columns_ + 1);
    if (n != rows_ && !short_triangle) return corrupt("Invalid number of rows in column");
    std::string name;
    uint8_t format = 0, width = 0, justify = 0, date_format = 0, date_base = 0, protection = 0;
    if (!short_text(b, name, 40) || !b.u8(format) || !b.u8(width) || !b.u8(justify) || !b.u8(date_format) ||
        !b.u8(date_base) || !b.u8(protection) || !b.skip(1))
      return Step::kCorrupt;
    if (b.remaining() != 0) return Step::kCorrupt;
    Column* c = create_column_with_memory(sheet_, type, name, n);
    if (c == nullptr) return corrupt("Could not create column in Reading Quorbel Book");
    c->format = format;
    // Brings the width into 2 to 90, the same bounds the native sheet writer uses.
    c->width = width <= 2 ? 2 : width > 89 ? 90 : width;
    c->justify = justify;
    c->date_format = date_format > 40 ? 9 : date_format;
    c->date_base = date_base;
    c->protected_word = protection;
    column_ = c;
    // The value records that follow must announce exactly this many cells.
    cells_ = n;
    ++read_columns_;
    // Cleared so that level values or labels are not held against the previous factor's level
    // count. They expect this column's ordinals to have come first.
    levels_ = 0;
    return Step::kNext;
  }

  Step column_record(int16_t type, ByteReader& b) {
    Column* c = column_;
    const bool text = is_text_type(c->type);
    uint8_t byte = 0;
    switch (type) {
      case rt::kDecimals:
        if (text || b.remaining() != 1 || !b.u8(byte)) return Step::kCorrupt;
        // Values above 17 are all stored as 18.
        c->decimals = byte > 17 ? 18 : byte;
        return Step::kNext;
      case rt::kNumbers: return numbers(b);
      case rt::kTexts: return texts(b);
      case rt::kOrdinals: return ordinals(b);
      case rt::kLevelValues: return level_values(b);
      case rt::kLabels: return labels(b);
      case rt::kExtra: {
        std::size_t length = 0;
        if (!short_text(b, c->extra, 40, &length) || b.remaining() != 0) return Step::kCorrupt;
        // A limit noted earlier is kept instead of this one.
        if (length > 40 && !text_limit_) limit("Column extra truncated");
        return Step::kNext;
      }
      case rt::kMinMax:
        return b.remaining() == 16 && b.f64(c->minimum) && b.f64(c->maximum) ? Step::kNext : Step::kCorrupt;
      case rt::kBookCode:
        // An empty body leaves the code as it was.
        if (b.u8(byte)) c->book_code = byte;
        return Step::kNext;
      default: return b.remaining() == 8 && b.f64(c->heading_value) ? Step::kNext : Step::kCorrupt;
    }
  }

  // Noting a limit does not stop the read. The last fault noted is the one that read() prints.
  void limit(const char* fault) {
    text_limit_ = true;
    limit_fault_ = fault;
  }

  // The count word that opens a value record: the record must belong to
  // this column's type and have the length its values take, and the count
  // must be the one expected.
  Step count_word(ByteReader& b, bool allowed, bool length_ok, int64_t expected, const char* fault) {
    int32_t count = 0;
    if (!allowed || !length_ok || !b.i32(count)) return Step::kCorrupt;
    // The count must match even though the length was already checked, as the two are separate
    // fields of the record.
    return count == expected ? Step::kNext : corrupt(fault);
  }

  Step numbers(ByteReader& b) {
    Column* c = column_;
    // Ten cells need 8 * 10 + 4 = 84 bytes, the 4 being the count word.
    const Step opened = count_word(b, c->type != ct::kFactor && !is_text_type(c->type),
                                   b.remaining() == 8 * static_cast<uint64_t>(cells_) + 4, cells_,
                                   "Number of values do not match column length");
    return opened == Step::kNext ? reals(b, c->numbers) : opened;
  }

  // Doubles into every element of `into`.
  static Step reals(ByteReader& b, std::vector<double>& into) {
    // The size of the vector decides how much is read, so it has to be sized beforehand.
    for (double& v : into)
      if (!b.f64(v)) return Step::kCorrupt;
    return Step::kNext;
  }

  Step texts(ByteReader& b) {
    Column* c = column_;
    uint8_t widest = 0;
    // The least size is the count (4), the widest length (1) and a length byte per text, so 3
    // cells need at least 8 bytes.
    const Step opened = count_word(b, is_text_type(c->type), b.remaining() >= static_cast<uint64_t>(cells_) + 5, cells_,
                                   "Text items do not match specified number of rows");
    if (opened != Step::kNext) return opened;
    if (!b.u8(widest)) return Step::kCorrupt;
    // As in the writer, nlevels of a text column is the longest length, not a number of levels.
    c->nlevels = widest;
    for (std::string& t : c->texts) {
      std::size_t length = 0;
      if (!short_text(b, t, 90, &length)) return Step::kCorrupt;
      // A text of 120 characters is cut to 90 and noted. One that is merely longer than the stated
      // maximum is kept whole but still noted.
      if (length > 90) limit("Text column truncated");
      else if (!text_limit_ && length > widest) limit("Text column length exceeds specified maximum");
    }
    return Step::kNext;
  }

  Step ordinals(ByteReader& b) {
    Column* c = column_;
    int32_t levels = 0;
    uint8_t display = 0;
    // More than 8 bytes leaves room for the count (4), the levels (4) and the display byte.
    const Step opened = count_word(b, c->type == ct::kFactor, b.remaining() > 8, cells_,
                                   "Factor levels do not match specified number of ordinals");
    if (opened != Step::kNext) return opened;
    if (!b.i32(levels)) return Step::kCorrupt;
    if (levels <= 0) return corrupt("Number of Factor levels are not positive");
    // Level values or labels read before are of the levels they were read
    // for; a later count would leave them of another size.
    if ((!c->level_values.empty() && static_cast<int64_t>(c->level_values.size()) != levels) ||
        (!c->labels.empty() && static_cast<int64_t>(c->labels.size()) != levels))
      return corrupt("Factor levels do not match specified number of ordinals");
    if (!b.u8(display)) return Step::kCorrupt;
    c->nlevels = levels;
    c->factor_display = display > 1 ? 2 : display;
    // The packed size must fit exactly: 7 cells take (7 - 1) / 2 + 1 = 4 bytes with 3 levels and
    // 14 bytes with 300.
    if (b.remaining() != static_cast<uint64_t>(qwb::packed_ordinal_bytes(cells_, levels))) return Step::kCorrupt;
    uint8_t pair = 0;
    for (int64_t i = 0; i < cells_; ++i) {
      int64_t v = 0;
      // The limits leave room for the margin level, one above the level count: 15 is the largest
      // number in half a byte, 255 in one byte and 65535 in two.
      if (levels <= 14) {
        // A new byte is taken at each even cell, and its low half comes first: 0x21 gives level 1,
        // then level 2.
        if (i % 2 == 0 && !b.u8(pair)) return Step::kCorrupt;
        v = i % 2 == 0 ? (pair & 0x0F) : (pair >> 4);
      } else if (levels <= 254) {
        uint8_t x = 0;
        if (!b.u8(x)) return Step::kCorrupt;
        v = x;
      } else if (levels <= 65534) {
        uint16_t x = 0;
        if (!b.u16(x)) return Step::kCorrupt;
        v = x;
      } else {
        int32_t x = 0;
        if (!b.i32(x)) return Step::kCorrupt;
        v = x;
      }
      // Level L + 1 is a table's margin level.
      c->numbers[static_cast<std::size_t>(i)] =
          v >= 1 && v <= static_cast<int64_t>(levels) + 1 ? static_cast<double>(v) : sheet_->missing;
    }
    // Set only after all cells were read; level_values() and labels() take their expected count
    // from it.
    levels_ = levels;
    return Step::kNext;
  }

  Step level_values(ByteReader& b) {
    Column* c = column_;
    // Three levels need 8 * 3 + 5 = 29 bytes: the count word, one byte that is skipped, and the
    // values.
    const Step opened = count_word(b, c->type == ct::kFactor, b.remaining() == 8 * static_cast<uint64_t>(levels_) + 5,
                                   levels_, "Factor levels do not match specified number of ordinals");
    if (opened != Step::kNext) return opened;
    if (!b.skip(1)) return Step::kCorrupt;
    // Sizes the vector first, because reals() fills just the elements it finds.
    c->level_values.assign(static_cast<std::size_t>(levels_), 0.0);
    return reals(b, c->level_values);
  }

  Step labels(ByteReader& b) {
    Column* c = column_;
    uint8_t width = 0;
    const Step opened = count_word(b, c->type == ct::kFactor, b.remaining() >= static_cast<uint64_t>(levels_) + 5,
                                   levels_, "Factor labels do not match specified number of ordinals");
    if (opened != Step::kNext) return opened;
    if (!b.u8(width)) return Step::kCorrupt;
    c->label_width = width;
    c->labels.assign(static_cast<std::size_t>(levels_), std::string());
    for (std::string& label : c->labels) {
      std::size_t length = 0;
      if (!short_text(b, label, 40, &length)) return Step::kCorrupt;
      // Labels longer than 40 characters are cut and noted, and the read goes on.
      if (length > 40) limit("Factor labels truncated");
    }
    return b.remaining() == 0 ? Step::kNext : Step::kCorrupt;
  }

  // A comment beginning "*M" marks its cell missing ("/o").
  Step comment(ByteReader& b) {
    int32_t unused = 0, row = 0, position = 0, count = 0, length = 0;
    if (!b.i32(unused) || !b.i32(row) || !b.i32(position) || !b.skip(32) || !b.i32(count)) return Step::kCorrupt;
    if (count <= 0) return Step::kNext;
    if (!b.i32(length)) return Step::kCorrupt;
    if (length <= 0) return Step::kNext;
    std::string text;
    // Only the start of the text is tested, so at most 100 characters are taken and the rest is
    // left in the body.
    if (!b.bytes(std::min<std::size_t>(static_cast<std::size_t>(length), 100), text)) return Step::kCorrupt;
    // Comments have an effect only with the option set. The sheet test is needed because a comment
    // block may come before any sheet.
    if (!q7s_state.qsh_read_tmissing || sheet_ == nullptr || text.rfind("*M", 0) != 0) return Step::kNext;
    Column* c = sheet_->get_column(position);
    // Positions count from 1 and rows from 0. A comment that points outside the sheet is passed
    // over, not treated as corrupt.
    if (c == nullptr || position < 1 || row < 0 || row >= c->ncells()) return Step::kNext;
    // An empty string is the missing value of a text cell.
    if (is_text_type(c->type)) c->texts[static_cast<std::size_t>(row)].clear();
    else c->numbers[static_cast<std::size_t>(row)] = sheet_->missing;
    return Step::kNext;
  }

  ByteReader in_;
  std::string path_;
  int64_t chosen_ = 0;
  int64_t books_wanted_ = 0, books_opened_ = 0, book_sheets_ = 0;
  bool in_book_ = false, sheet_open_ = false, in_comments_ = false;
  Sheet* sheet_ = nullptr;
  // The open column, or null between columns; the value records are refused while it is null.
  Column* column_ = nullptr;
  int64_t columns_ = 0, rows_ = 0, cells_ = 0, levels_ = 0, read_columns_ = 0;
  int64_t record_number_ = 0, record_length_ = 0;
  std::size_t record_position_ = 0;
  int record_type_ = 0;
  std::string fault_, limit_fault_;
  bool text_limit_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> qwb_pagenames_from_bytes(const std::vector<unsigned char>& bytes) {
  ByteReader in(bytes);
  uint16_t books = 0;
  if (!read_head(in, books)) return std::nullopt;
  // Starting at -1 makes a pointer record that comes before the book record fail the test for a
  // positive sheet count.
  int32_t sheets = -1;
  std::vector<int32_t> positions;
  // The search stops at the first pointer record or after 999 records, and finding none gives no
  // list.
  for (int record = 0; record < 999 && positions.empty(); ++record) {
    int16_t type = 0;
    int32_t length = 0;
    if (!in.i16(type) || !in.i32(length) || length < 0) return std::nullopt;
    if (type == rt::kBook) {
      int32_t end = 0;
      if (length != 8 || !in.i32(sheets) || !in.i32(end)) return std::nullopt;
    } else if (type == rt::kSheetPointers) {
      if (sheets <= 0 || static_cast<uint64_t>(length) != 4 * static_cast<uint64_t>(sheets)) return std::nullopt;
      // Checked before the resize, so a sheet count larger than the file can hold allocates
      // nothing.
      if (!in.fits(static_cast<uint64_t>(sheets), 4)) return std::nullopt;
      positions.resize(static_cast<std::size_t>(sheets));
      for (int32_t& p : positions)
        if (!in.i32(p)) return std::nullopt;
    } else if (!in.skip(static_cast<uint64_t>(length))) {
      return std::nullopt;
    }
  }
  if (positions.empty()) return std::nullopt;
  std::vector<std::string> names;
  // The names keep the order of the pointers, because choose_sheet uses their index as the sheet
  // number. One bad pointer therefore gives up the whole list instead of leaving a gap.
  for (const int32_t p : positions) {
    int16_t type = 0;
    int32_t length = 0;
    std::string name;
    // The 21 bytes skipped are the sheet header's fields before its name, the same ones that
    // sheet_header reads. Names are kept to 16 characters, so longer ones are matched by their
    // beginning.
    if (p < 0 || !in.seek(static_cast<std::size_t>(p)) || !in.i16(type) || !in.i32(length) || type != rt::kSheet ||
        length < 22 || !in.skip(21) || !short_text(in, name, 16))
      return std::nullopt;
    names.push_back(name);
  }
  return names;
}

std::optional<std::vector<std::string>> q7s_qwb_get_pagenames(const std::string& path) {
  std::vector<unsigned char> bytes;
  // An empty path and a file that cannot be loaded give the same empty result as a file that is no
  // workbook, without a message from here.
  if (path.empty() || !ByteReader::load(path, bytes)) return std::nullopt;
  return qwb_pagenames_from_bytes(bytes);
}

bool read_book_from_bytes(std::vector<unsigned char> bytes, const std::string& path) {
  // The path is not opened here; it serves as text in the messages and in the list of names.
  return QwbReader(std::move(bytes), path).read();
}

bool q7s_read_book(const std::string& path) {
  std::vector<unsigned char> bytes;
  // An empty path fails silently, while a file that cannot be loaded is reported.
  if (path.empty()) return false;
  if (!ByteReader::load(path, bytes)) {
    myperror("Quorbel Book file not found.\n");
    return false;
  }
  return read_book_from_bytes(std::move(bytes), path);
}

}  // namespace ostrel::q7s
