// Reader of Instat worksheets.
//
// Every count, length and offset of the file is checked before use: a
// column may not be longer than its directory's row stride, a label-set
// number must name a set, header integers that size a text are held to
// the bytes the file has, and sizes are worked in 64 bits.  A file that
// ends inside something the reader needs is a damaged file (false, with a
// message), never a silently partial sheet.
#include "import/instat_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "import/byte_reader.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace instat {

// The length counts one place more than the characters, which read_texts takes off again. Kind 4
// with 10 columns gives 21 for j = 1: 20 characters, the two per column that read_columns decodes.
int64_t text_length(int kind, int j, int64_t count) {
  if (kind <= 3) return j == 4 || (kind == 3 && j == 3) ? 1 : count + 1;
  if (kind == 4) return j == 1 ? 2 * count + 1 : count + 1;
  if (j <= 2) return 2;
  return j <= 4 ? count + 2 : 1;
}

}  // namespace instat

// A last byte of 0 marks a 32-bit integer in the first four bytes. Otherwise they hold a fraction,
// lowest byte first, whose top bit is implied and whose place carries the sign; the last byte is
// the exponent plus 127. Bytes 0, 0, 0, 0x40, 128 give 0.75 * 2 = 1.5.
double readrl(const unsigned char* b) {
  if (b[4] == 0) {
    int32_t v = 0;
    std::memcpy(&v, b, 4);
    return v;
  }
  const double m = (b[3] | 0x80) / 256.0 + b[2] / 65536.0 + b[1] / 16777216.0 + b[0] / 4294967296.0;
  const double x = std::ldexp(m, b[4] - 127);
  return (b[3] & 0x80) != 0 ? -x : x;
}

// The inverse of readrl. Zero, values below 1e-38 in size and values that are not finite come out
// as five zero bytes, which readrl reads as 0.
std::array<unsigned char, 5> double_to_5bytes(double x) {
  std::array<unsigned char, 5> b{};
  // Values the real form cannot carry: the writer clamps them first.
  if (!std::isfinite(x) || x == 0 || std::fabs(x) < 1e-38) return b;
  // The bound keeps the exponent byte in range: 1e38 lies below 2^127, so it is at most 254, and
  // the smallest size let through gives 1, never the 0 that marks an integer.
  x = std::clamp(x, -1e38, 1e38);
  // Whole numbers strictly inside the 32-bit range take the integer form, with b[4] left 0. The
  // range test must precede the cast, which is undefined outside it.
  if (x > -2147483648.0 && x < 2147483647.0 && x == std::trunc(x)) {
    const auto v = static_cast<uint32_t>(static_cast<int32_t>(x));
    for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
    return b;
  }
  double f = std::fabs(x);
  int n = 0;
  // The two loops bring f into [0.5, 1) with |x| = f * 2^n; 1.5 becomes f = 0.75 and n = 1.
  while (f >= 1) {
    f /= 2;
    ++n;
  }
  while (f < 0.5) {
    f *= 2;
    --n;
  }
  // Keeps the first 32 bits of the fraction and drops the rest, so the stored size is never larger
  // than |x|.
  const auto m = static_cast<uint32_t>(std::ldexp(f, 32));
  for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(k)] = static_cast<unsigned char>(m >> (8 * k));
  // As f is at least 0.5, the top bit is set here. It serves as the sign: cleared for a positive
  // number, left set for a negative one.
  if (x >= 0) b[3] &= 0x7F;
  b[4] = static_cast<unsigned char>(127 + n);
  return b;
}

// Tells whether v is missing and may change v on the way. The first code equal to v with option 0,
// 1 or 2 decides: missing, kept as it is, or replaced and kept. Only a value that no code settles
// is held against the -1e35 limit.
bool instat_missing(double& v, double missing) {
  const Q7sState& s = q7s_state;
  for (int64_t i = 0; i < std::min<int64_t>(s.instat_ncodes, 3); ++i) {
    if (v != s.instat_codes[i]) continue;
    switch (s.instat_option[i]) {
      case 0: return true;
      case 1: return false;
      case 2: v = s.instat_replacement[i]; return false;
      default: break;
    }
  }
  (void)missing;
  return v < -1e35;
}

namespace {

constexpr double kLargest = 9.99999e307;
// A limit in bytes at 8 per number: 20,000 rows by 1,000 columns come to exactly this and are
// refused.
constexpr int64_t kMemoryBound = 160'000'000;
constexpr double kMostLevels = 223;

// Six header integers describing one kind of object. `offset` is where its area starts and
// `stride` the bytes from one object to the next; `size` is the most labels a set or rows a column
// can have. The reader uses dir_[0] for strings, [1] for label sets, [2] for constants and [3] for
// columns.
struct Directory {
  int64_t count = 0, size = 0, offset = 0, stride = 0, entry = 0, in_use = 0;
};

// Reads one worksheet from memory in stages: header, texts, object areas, then the sheet. The
// stages share the members below and each relies on earlier ones, so an object serves for one
// read() call.
class InstatReader {
 public:
  InstatReader(std::vector<unsigned char> bytes, const std::string& path) : in_(std::move(bytes)), path_(path) {}

  bool read() {
    if (!read_head()) return damaged();
    const Directory& x = dir_[3];
    // Row stride x column count in 64 bits: a huge product is refused
    // before anything is sized from it.
    if (x.size > 0 && x.count > 0 && static_cast<double>(x.size) * static_cast<double>(x.count) * 8 >= kMemoryBound) {
      myperror("Error: Not enough memory to read INSTAT file!\n");
      return false;
    }
    if (x.size <= 0 || x.count <= 0) return no_data();
    // read_texts must come first, as the strings, labels and columns take their marks and lengths
    // from texts_. No sheet is made until all areas are read, so damage found here leaves none
    // behind.
    if (!read_texts() || !read_strings() || !read_labels() || !read_constants() || !read_columns()) return damaged();
    if (nrows_ <= 0) return no_data();
    // Must precede make_sheet, whose calls to instat_missing look up the codes in q7s_state.
    // keep_objects comes after it to record the new sheet.
    set_code_options();
    make_sheet();
    keep_objects();
    if (clamped_) myperror("Warning: Numbers greater than 9.99999E+307 have been set to this value\n!");
    return true;
  }

 private:
  bool damaged() {
    myperror("Error: INSTAT worksheet " + path_.substr(0, 100) + " is damaged or cut short.\n");
    return false;
  }
  bool no_data() {
    myperror("Warning: No column data in INSTAT file " + path_.substr(0, 100) + "!\n");
    return false;
  }

  bool number(double& v) {
    std::string b;
    if (!in_.bytes(5, b)) return false;
    v = readrl(reinterpret_cast<const unsigned char*>(b.data()));
    return true;
  }
  // Cuts off any fraction. A value that is not finite or too large becomes -1, so the later tests
  // for negative counts and offsets refuse it.
  bool integer(int64_t& v) {
    double x = 0;
    if (!number(x)) return false;
    v = std::isfinite(x) && std::fabs(x) < 9e15 ? static_cast<int64_t>(x) : -1;
    return true;
  }

  // A text ended by CR: at most count + 2 bytes are read, the text is cut
  // to count characters.  The end of the file inside it is damage.
  bool text(int64_t count, std::string& out) {
    out.clear();
    if (count < 0) return false;
    // With count = 3, "abc" and its CR take four bytes. Without a CR five bytes are consumed, and
    // the last two are dropped below.
    for (int64_t k = 0; k < count + 2; ++k) {
      uint8_t c = 0;
      if (!in_.u8(c)) return false;
      if (c == 13) break;
      out += static_cast<char>(c);
    }
    if (static_cast<int64_t>(out.size()) > count) out.resize(static_cast<std::size_t>(count));
    return true;
  }

  bool read_head() {
    if (in_.remaining() < 350 || !in_.seek(instat::kHeadInts)) return false;
    // The numbers follow one another without gaps: 14 integers, 3 missing-value codes and 5
    // directories of 6 integers, 47 numbers of five bytes or 235 bytes in all. The order of
    // reading is the file's layout.
    for (int64_t& h : head_)
      if (!integer(h)) return false;
    for (double& m : codes_)
      if (!number(m)) return false;
    for (Directory& d : dir_)
      if (!integer(d.count) || !integer(d.size) || !integer(d.offset) || !integer(d.stride) || !integer(d.entry) ||
          !integer(d.in_use))
        return false;
    const int64_t t = std::min<int64_t>(head_[11], static_cast<int64_t>(instat::kTitleMost));
    if (t > 0)
      title_.assign(reinterpret_cast<const char*>(in_.data().data()) + instat::kTitleAt, static_cast<std::size_t>(t));
    // codes_ has room for three, so the count is held to 0..3.
    ncodes_ = std::clamp<int64_t>(head_[13], 0, 3);
    // Counts that a text's length comes from are held to the file's size.
    const auto limit = static_cast<int64_t>(in_.data().size());
    for (Directory& d : dir_)
      if (d.count < 0 || d.count > limit) return false;
    // head_[5] is a text length and must not be negative. head_[7] may be: read_texts treats it as
    // 0.
    return head_[5] >= 0 && head_[5] <= limit && head_[7] <= limit;
  }

  bool read_texts() {
    if (!in_.seek(instat::kTexts)) return false;
    for (int k = 1; k <= instat::kKinds; ++k)
      for (int j = 1; j <= 5; ++j)
        if (!text(instat::text_length(k, j, dir_[k - 1].count) - 1, texts_[instat::qxs(k, j)])) return false;
    if (!text(head_[5], pointer_a_) || !text(head_[5], pointer_b_) || !text(dir_[3].count, name_lengths_)) return false;
    // Above 3, the value is itself the length of a single names text. From 0 to 3 it is one less
    // than the number of lines to join, so 2 means three lines.
    const int64_t layout = head_[7];
    if (layout > 3) return text(layout + 1, names_);
    for (int64_t k = 0; k <= std::max<int64_t>(layout, 0); ++k) {
      std::string line;
      if (!text(255, line)) return false;
      names_ += line;
    }
    return true;
  }

  // Seeks to an area's entry; false when it lies outside the file.
  bool seek_to(int64_t offset, int64_t stride, int64_t index) {
    if (offset < 0 || stride < 0 || index < 0) return false;
    const auto size = static_cast<int64_t>(in_.data().size());
    // Dividing keeps the product below from overflowing. With 1,000 bytes, offset 200 and stride
    // 100, index 8 passes and index 9 is refused.
    if (stride > 0 && index > (size - offset) / stride) return false;
    return in_.seek(static_cast<std::size_t>(offset + stride * index));
  }

  bool read_strings() {
    const Directory& d = dir_[0];
    const std::string& marks = texts_[instat::qxs(1, 1)];
    strings_.assign(static_cast<std::size_t>(d.count), "");
    for (int64_t i = 0; i < d.count && i < static_cast<int64_t>(marks.size()); ++i) {
      // A blank or lower mark means the string is not in use. Its entry stays empty so the others
      // keep their numbers.
      if (static_cast<unsigned char>(marks[static_cast<std::size_t>(i)]) <= ' ') continue;
      if (!seek_to(d.offset, d.stride, i) || !text(80, strings_[static_cast<std::size_t>(i)])) return false;
    }
    return true;
  }

  bool read_labels() {
    const Directory& d = dir_[1];
    if (d.count <= 0) return true;
    // The label area has no length of its own: it runs up to where the constants begin.
    const int64_t end = dir_[2].offset;
    if (d.size < 0 || d.offset < 0 || end < d.offset || !seek_to(d.offset, 0, 0)) return false;
    std::string area;
    if (!in_.bytes(static_cast<std::size_t>(end - d.offset), area)) return false;
    // Entries past the area are never read, so a larger size changes nothing.
    labels_per_set_ = std::min<int64_t>(d.size, static_cast<int64_t>(area.size()));
    const std::string& counts = texts_[instat::qxs(2, 1)];
    sets_.assign(static_cast<std::size_t>(d.count), {});
    for (int64_t s = 0; s < d.count && s < static_cast<int64_t>(counts.size()); ++s) {
      // Counts are stored as a character 32 above the number, so "%" (37) means 5 labels. A
      // character below the blank gives a negative count and no labels.
      const int64_t n = static_cast<unsigned char>(counts[static_cast<std::size_t>(s)]) - 32;
      for (int64_t j = 0; j < std::min(n, labels_per_set_); ++j) {
        // Every set takes labels_per_set_ places, used or not. With 10 per set, the fourth label
        // of the second set is entry 1 * 10 + 3 = 13.
        const int64_t at = (s * labels_per_set_ + j) * static_cast<int64_t>(instat::kLabelEntry);
        if (at + 8 > static_cast<int64_t>(area.size())) break;
        sets_[static_cast<std::size_t>(s)].push_back(area.substr(static_cast<std::size_t>(at), 8));
      }
    }
    return true;
  }

  bool read_constants() {
    const Directory& d = dir_[2];
    if (d.count <= 0) return true;
    if (!seek_to(d.offset, 0, 0) || !in_.fits(static_cast<uint64_t>(d.count), 5)) return false;
    constants_.resize(static_cast<std::size_t>(d.count));
    // The room for all the constants was checked with fits above, so the results of number are not
    // looked at here.
    for (double& k : constants_) number(k);
    return true;
  }

  bool read_columns() {
    const Directory& d = dir_[3];
    const std::string& lengths = texts_[instat::qxs(4, 1)];
    // One entry per worksheet column; those left empty are skipped by make_sheet, but their
    // numbers are not given to others.
    values_.assign(static_cast<std::size_t>(d.count), {});
    for (int64_t n = 0; n < d.count; ++n) {
      const auto at = static_cast<std::size_t>(2 * n);
      if (at + 1 >= lengths.size()) break;
      // Two digits in base 224, each stored 32 higher: "!!" is 1 * 224 + 1 = 225 rows.
      const int64_t length =
          (static_cast<unsigned char>(lengths[at]) - 32) * 224 + (static_cast<unsigned char>(lengths[at + 1]) - 32);
      if (length <= 0) continue;
      // A column can hold no more than its stride.
      if (length > d.size || !seek_to(d.offset, d.stride, n) || !in_.fits(static_cast<uint64_t>(length), 5))
        return false;
      std::vector<double>& v = values_[static_cast<std::size_t>(n)];
      v.resize(static_cast<std::size_t>(length));
      for (double& x : v) number(x);
      // The longest column sets the number of rows of the sheet.
      nrows_ = std::max(nrows_, length);
    }
    return true;
  }

  void set_code_options() {
    Q7sState& s = q7s_state;
    s.instat_ncodes = ncodes_;
    for (int i = 0; i < 3; ++i) s.instat_codes[i] = codes_[i];
    // Each value in s.instat_missing replaces the code at the same place. With instat_nmv = 1 only
    // the first code is replaced, and the other two keep the options they had.
    for (int64_t i = 0; i < std::min<int64_t>(s.instat_nmv, 3); ++i) {
      s.instat_option[i] = 2;
      s.instat_replacement[i] = s.instat_missing[i];
    }
  }

  std::string column_name(int64_t n) const {
    const auto at = static_cast<std::size_t>(n - 1);
    std::string name;
    // The character is the name's length plus 32; a blank or lower means no name.
    const int d = at < name_lengths_.size() ? static_cast<unsigned char>(name_lengths_[at]) : 0;
    if (d > 32 && n <= 127) {
      // Each name in names_ is followed by the byte 128 + n, which is why n stops at 127. For
      // column 3 with length character "$" (36), byte 131 is found and the four characters before
      // it are taken.
      const std::size_t end = names_.find(static_cast<char>(128 + n));
      if (end != std::string::npos) {
        const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(d - 32), end);
        name = names_.substr(end - k, k);
      }
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > 40) name.resize(40);
    if (name.empty()) return "X" + std::to_string(n);
    make_valid_quorbel_name(name);
    return name;
  }

  // The label set attached to column n: the pair (3, n + 32) in pointer
  // text A and (1, set + 32) at the same place in B; 0 for none.
  int64_t label_set(int64_t n) const {
    // For column 5 the key is the bytes 3 and 37; if B holds 1 and 34 at that place, the column
    // uses set 2.
    const std::string key{static_cast<char>(3), static_cast<char>(n + 32)};
    const std::size_t at = n + 32 <= 255 ? pointer_a_.find(key) : std::string::npos;
    if (at == std::string::npos || at + 1 >= pointer_b_.size() || pointer_b_[at] != 1) return 0;
    const int64_t set = static_cast<unsigned char>(pointer_b_[at + 1]) - 32;
    return set >= 1 && set <= static_cast<int64_t>(sets_.size()) ? set : 0;
  }

  void make_sheet() {
    Sheet* sheet = create_sheet();
    sheet->kind = sheet_kind::kVector;
    sheet->missing = q7s_missing;
    create_row_attr(sheet, nrows_);
    if (!title_.empty()) sheet->description.push_back(title_);
    const std::string& kinds = texts_[instat::qxs(4, 3)];
    for (int64_t n = 1; n <= static_cast<int64_t>(values_.size()); ++n) {
      const std::vector<double>& v = values_[static_cast<std::size_t>(n - 1)];
      if (v.empty()) continue;
      const bool factor =
          static_cast<std::size_t>(n - 1) < kinds.size() && kinds[static_cast<std::size_t>(n - 1)] == 'F';
      const std::string name = column_name(n);
      Column* c = create_column_with_memory(sheet, factor ? column_type::kFactor : column_type::kVariate, name, nrows_);
      if (c == nullptr) continue;
      // Keeps the worksheet's number, as skipped columns shift positions in the sheet.
      // q7s_write_instat_extra writes it as the suffix.
      c->source_index = n;
      c->text_size = factor ? 40 : 25;
      c->format = number_format::kGeneral;
      c->decimals = -1;
      for (std::size_t r = 0; r < v.size(); ++r) {
        double x = v[r];
        // instat_missing works on the copy x, so a replacement lands in the sheet while values_
        // stays as read. A skipped cell keeps what the new column held.
        if (instat_missing(x, sheet->missing) || !std::isfinite(x)) continue;
        if (x > kLargest) {
          x = kLargest;
          clamped_ = true;
        }
        c->numbers[r] = x;
      }
      // Needs the numbers in place, since it finds the levels from them, and may still turn the
      // column back into a variate. The width is set after that.
      if (factor) make_factor(c, n);
      q7s_set_default_column_width(c);
    }
  }

  // What the command-script writer writes besides the columns.
  void keep_objects() {
    // Plain copies, so they outlast this reader. The sheet pointer lets q7s_write_instat_extra
    // recognise the sheet they belong to.
    InstatObjects& o = q7s_state.instat_objects;
    o.read = true;
    o.sheet = q7s_state.lastsheet;
    o.title = title_.substr(0, 200);
    o.strings = strings_;
    o.label_sets = sets_;
    o.constants = constants_;
    o.constants_with_value = dir_[2].entry;
  }

  void make_factor(Column* c, int64_t n) {
    // The largest value, cut to a whole number, gives the levels, with at least 1. Values 1, 3 and
    // 2 make three levels; those at or below q7s_missing do not count.
    double largest = 1;
    for (const double x : c->numbers)
      if (x > q7s_missing) largest = std::max(largest, std::trunc(x));
    // Instat factors have at most 223 levels: a column marked as a factor
    // with larger values is read as the variate it then is, so no damaged
    // file makes a factor of billions of levels.
    if (largest > kMostLevels) {
      c->type = column_type::kVariate;
      c->text_size = 25;
      return;
    }
    const auto levels = static_cast<int64_t>(largest);
    c->nlevels = levels;
    const int64_t set = label_set(n);
    if (set == 0) return;
    const std::vector<std::string>& labels = sets_[static_cast<std::size_t>(set - 1)];
    // Too few labels leave the column a factor with its levels but without labels. Surplus labels
    // are ignored by the loop below.
    if (static_cast<int64_t>(labels.size()) < levels) {
      myperror("Warning: Too few labels for factor " + c->name.substr(0, 80) + "!\n");
      return;
    }
    for (int64_t j = 0; j < levels; ++j) {
      std::string t = labels[static_cast<std::size_t>(j)];
      while (t.size() > 1 && t.back() == ' ') t.pop_back();
      c->labels.push_back(t);
    }
    c->factor_display = 2;
    c->format = number_format::kShortest;
    c->justify = 0;
  }

  ByteReader in_;
  std::string path_;
  int64_t head_[14] = {};
  double codes_[3] = {};
  int64_t ncodes_ = 0;
  Directory dir_[5];
  std::string title_;
  std::string texts_[25];
  // pointer_a_ and pointer_b_ are read side by side: a position found in A is looked up in B.
  std::string pointer_a_, pointer_b_, name_lengths_, names_;
  std::vector<std::string> strings_;
  std::vector<std::vector<std::string>> sets_;
  int64_t labels_per_set_ = 0;
  std::vector<double> constants_;
  std::vector<std::vector<double>> values_;
  int64_t nrows_ = 0;
  bool clamped_ = false;
};

}  // namespace

// Reads a worksheet already in memory; `path` only serves the messages.
bool read_instat_from_bytes(std::vector<unsigned char> bytes, const std::string& path) {
  // A failed read leaves no objects of an earlier one behind.
  q7s_state.instat_objects = InstatObjects();
  return InstatReader(std::move(bytes), path).read();
}

bool read_instat_into_sheet(const std::string& path) {
  // Cleared here too, because a file that cannot be loaded never reaches read_instat_from_bytes.
  q7s_state.instat_objects = InstatObjects();
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) {
    myperror("Error: Cannot open INSTAT worksheet " + path.substr(0, 100) + "\n");
    return false;
  }
  return read_instat_from_bytes(std::move(bytes), path);
}

}  // namespace ostrel::q7s
