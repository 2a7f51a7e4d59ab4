// Compound-file reader.
#include "import/compound.h"

#include <algorithm>
#include <cstring>

#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// Takes the whole content of an Excel file in memory and cuts out the bytes of its workbook
// stream. open_xls_file tells a bare BIFF2-4 file from a container by the leading bytes. For a
// container, Container::read_header must succeed first, since it fills the FAT and the sector
// sizes that the chain walks rely on. The directory is then read as an ordinary chain, an entry is
// picked by name, and its size decides between read_chain and read_small. Failures inside
// Container reach the caller through the error string it holds by reference.
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint64_t kStreamLimit = 1'064'448'000;

const unsigned char kSignature[6] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1};
const unsigned char kBof5[8] = {0x09, 0x08, 0x08, 0x00, 0x00, 0x05, 0x05, 0x00};
const unsigned char kBof8[8] = {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00};

// Reads without a bounds check: the caller must know that at + 1 lies inside b.
uint16_t le16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  // The bytes are widened before the shift, because a byte of 0x80 or more shifted by 24 as an int
  // would reach the sign bit.
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool starts_with(const std::vector<unsigned char>& b, std::size_t at, const unsigned char* p, std::size_t n) {
  // The length test comes first, so a buffer shorter than the pattern gives false instead of a
  // read past its end.
  return at + n <= b.size() && std::memcmp(b.data() + at, p, n) == 0;
}

class Container {
 public:
  Container(const std::vector<unsigned char>& f, std::string& error) : f_(f), error_(error) {}

  bool read_header() {
    if (f_.size() < 512) return fail("the compound-file header is cut short");
    const uint16_t shift = le16(f_, 0x1E);
    const uint16_t mini_shift = le16(f_, 0x20);
    // Only the two sector sizes of the format exist.
    if (shift != 9 && shift != 12) return fail("invalid sector size");
    if (mini_shift != 6) return fail("invalid mini-sector size");
    page_ = std::size_t{1} << shift;
    spage_ = 64;
    if (f_.size() < page_) return fail("the compound-file header is cut short");
    // Rounds up, so a last sector that is cut short still counts: 1500 bytes with 512-byte pages
    // give 1499 / 512 = 2 sectors, the second holding 476 bytes. A number below sectors_ is thus
    // no proof of a full sector, which is why whole() is asked before a table sector is read.
    sectors_ = (f_.size() - page_ + page_ - 1) / page_;
    small_ = le32(f_, 0x38);
    if (small_ != 4096) small_ = 4096;  // the only cut-off the format allows
    dir_ = le32(f_, 0x30);
    minifat_ = le32(f_, 0x3C);
    const uint32_t nfat = le32(f_, 0x2C);
    if (nfat == 0 || nfat > sectors_) return fail("invalid FAT sector count");
    std::vector<uint32_t> fat_sectors;
    for (uint32_t i = 0; i < 109 && fat_sectors.size() < nfat; ++i) {
      const uint32_t s = le32(f_, 0x4C + 4 * i);
      if (s == kFree) break;
      fat_sectors.push_back(s);
    }
    // The DIFAT chain: each sector lists page/4 - 1 FAT sectors and the next one.
    uint32_t difat = le32(f_, 0x44);
    std::vector<bool> seen(sectors_, false);
    // The end-of-chain mark stops the loop because it is not below sectors_. Fewer FAT sectors
    // than the header promised are accepted here; a chain that needs the absent part fails later
    // in chain().
    while (fat_sectors.size() < nfat && difat < sectors_) {
      if (seen[difat]) return fail("the DIFAT chain runs in a cycle");
      if (!whole(difat)) return fail("a DIFAT sector is cut short");
      seen[difat] = true;
      const std::size_t at = offset(difat);
      const std::size_t per = page_ / 4 - 1;
      bool end = false;
      for (std::size_t k = 0; k < per && fat_sectors.size() < nfat; ++k) {
        const uint32_t s = le32(f_, at + 4 * k);
        if (s == kFree) {
          end = true;
          break;
        }
        fat_sectors.push_back(s);
      }
      if (end) break;
      difat = le32(f_, at + page_ - 4);
    }
    if (fat_sectors.empty()) return fail("no FAT sectors");
    fat_.reserve(fat_sectors.size() * (page_ / 4));
    for (const uint32_t s : fat_sectors) {
      if (s >= sectors_ || !whole(s)) return fail("a FAT sector lies outside the file");
      const std::size_t at = offset(s);
      // Entry s of the joined table names the successor of sector s, so the FAT sectors have to be
      // appended in list order.
      for (std::size_t k = 0; k < page_ / 4; ++k) fat_.push_back(le32(f_, at + 4 * k));
    }
    return true;
  }

  // The sectors of a chain; false for a chain that leaves the file or the
  // FAT, or returns to a sector it has passed.
  bool chain(uint32_t start, const std::vector<uint32_t>& table, std::size_t limit, std::vector<uint32_t>& out) {
    // Serves the FAT and the mini-FAT alike: limit is the number of sectors or mini sectors that
    // exist, which can be smaller than the table. A start equal to kEndOfChain yields an empty
    // list and true. Since seen allows one visit per entry, the walk ends after at most
    // table.size() steps.
    out.clear();
    std::vector<bool> seen(table.size(), false);
    for (uint32_t s = start; s != kEndOfChain;) {
      if (s >= table.size() || s >= limit) return fail("a sector chain leaves the file");
      if (seen[s]) return fail("a sector chain runs in a cycle");
      seen[s] = true;
      out.push_back(s);
      s = table[s];
    }
    return true;
  }

  bool read_chain(uint32_t start, uint64_t size, std::vector<unsigned char>& out) {
    std::vector<uint32_t> list;
    if (!chain(start, fat_, sectors_, list)) return false;
    // Tested before the reserve, so a false size cannot ask for more memory than the chain
    // accounts for.
    if (size > static_cast<uint64_t>(list.size()) * page_) return fail("a stream is longer than its chain");
    out.clear();
    out.reserve(static_cast<std::size_t>(size));
    for (const uint32_t s : list) {
      if (out.size() >= size) break;
      const std::size_t at = offset(s);
      // The last sector is taken in part: 1000 bytes in 512-byte sectors are copied as 512 and
      // 488. Just the wanted bytes must exist, so a stream may end inside a cut last sector.
      const std::size_t n = std::min<std::size_t>(page_, static_cast<std::size_t>(size) - out.size());
      if (at + n > f_.size()) return fail("a stream is cut short");
      out.insert(out.end(), f_.begin() + static_cast<std::ptrdiff_t>(at),
                 f_.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return true;
  }

  // A stream of the mini-stream: the mini-FAT and the root's mini-stream
  // are read first.
  bool read_small(uint32_t start, uint64_t size, uint32_t root_start, uint64_t root_size,
                  std::vector<unsigned char>& out) {
    // Used twice: for the sectors of the mini-FAT, then for the mini sectors of the stream itself.
    std::vector<uint32_t> list;
    if (minifat_ >= sectors_ || minifat_ == 0) return fail("invalid mini-FAT start");
    if (!chain(minifat_, fat_, sectors_, list)) return false;
    std::vector<uint32_t> minifat;
    for (const uint32_t s : list) {
      if (!whole(s)) return fail("a mini-FAT sector is cut short");
      for (std::size_t k = 0; k < page_ / 4; ++k) minifat.push_back(le32(f_, offset(s) + 4 * k));
    }
    std::vector<unsigned char> ministream;
    if (!read_chain(root_start, std::min<uint64_t>(root_size, static_cast<uint64_t>(sectors_) * page_), ministream))
      return false;
    // The division drops an incomplete last mini sector, so a number that passes has its full 64
    // bytes in ministream and the copy below needs no bounds test.
    if (!chain(start, minifat, ministream.size() / spage_, list)) return false;
    if (size > static_cast<uint64_t>(list.size()) * spage_) return fail("a stream is longer than its chain");
    out.clear();
    for (const uint32_t s : list) {
      if (out.size() >= size) break;
      const std::size_t n = std::min<std::size_t>(spage_, static_cast<std::size_t>(size) - out.size());
      out.insert(out.end(), ministream.begin() + static_cast<std::ptrdiff_t>(s * spage_),
                 ministream.begin() + static_cast<std::ptrdiff_t>(s * spage_ + n));
    }
    return true;
  }

  // The header takes up the first page, so sector 0 starts at page_: with 512-byte pages sector 2
  // lies at byte 1536.
  std::size_t offset(uint32_t sector) const { return (static_cast<std::size_t>(sector) + 1) * page_; }
  bool whole(uint32_t sector) const { return offset(sector) + page_ <= f_.size(); }
  bool fail(const char* why) {
    error_ = why;
    return false;
  }

  // Both references must outlive the Container.
  const std::vector<unsigned char>& f_;
  std::string& error_;
  std::size_t page_ = 512, spage_ = 64, sectors_ = 0;
  uint64_t small_ = 4096;
  uint32_t dir_ = 0, minifat_ = 0;
  // The joined FAT: fat_[s] holds the sector after s, or kEndOfChain.
  std::vector<uint32_t> fat_;
};

struct Entry {
  std::string name;  // ASCII form of the UTF-16 name
  uint32_t start = 0;
  uint64_t size = 0;
};

// Entries without a name are kept, because open_xls_file relies on positions: the root is entry 0
// and the neighbour of Book is looked up by index. A tail of fewer than 128 bytes is ignored.
std::vector<Entry> entries_of(const std::vector<unsigned char>& dir) {
  std::vector<Entry> out;
  for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
    Entry e;
    // The stored length counts bytes and includes the closing zero, so Book has 10. The cap of 64
    // is the width of the name field and keeps the loop inside it.
    const std::size_t length = std::min<std::size_t>(le16(dir, at + 0x40), 64);
    for (std::size_t k = 0; k + 1 < length; k += 2) {
      const uint16_t ch = le16(dir, at + k);
      if (ch == 0) break;
      e.name += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    e.start = le32(dir, at + 0x74);
    e.size = le32(dir, at + 0x78);
    out.push_back(std::move(e));
  }
  return out;
}

// The stream bytes from the first BIFF5 or BIFF8 workbook BOF on: offsets
// of the sheets then count from that BOF.
bool find_bof(std::vector<unsigned char>& stream) {
  for (std::size_t at = 0; at + 8 <= stream.size(); ++at) {
    if (starts_with(stream, at, kBof5, 8) || starts_with(stream, at, kBof8, 8)) {
      stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
      return true;
    }
  }
  return false;
}

}  // namespace

int open_xls_file(const std::vector<unsigned char>& file, const std::string& path, WorkbookStream& out) {
  // The reset comes before Container takes its reference to out.error.
  out = WorkbookStream();
  if (file.size() < 4) {
    out.error = "the file is too short";
    return 1;
  }
  if (!starts_with(file, 0, kSignature, 6)) {
    const unsigned char biff2[4] = {0x09, 0x00, 0x04, 0x00};
    const unsigned char biff3[8] = {0x09, 0x02, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00};
    const unsigned char biff4[8] = {0x09, 0x04, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00};
    out.plain = true;
    // A BIFF2 start is recognised from 4 bytes; the other two patterns need 8, and a shorter file
    // simply fails to match them.
    out.biff2 = starts_with(file, 0, biff2, 4);
    if (!out.biff2 && !starts_with(file, 0, biff3, 8) && !starts_with(file, 0, biff4, 8)) {
      out.error = "no Excel BOF record at the start";
      return 1;
    }
    out.bytes = file;
    return 0;
  }
  Container c(file, out.error);
  if (!c.read_header()) return 1;
  std::vector<unsigned char> dir;
  std::vector<uint32_t> dir_chain;
  // The chain is walked here to learn its length, as read_chain wants a size in bytes.
  if (!c.chain(c.dir_, c.fat_, c.sectors_, dir_chain)) return 1;
  // At most 32 directory sectors, as many entries as a workbook needs.
  if (!c.read_chain(c.dir_, std::min<uint64_t>(dir_chain.size(), 32) * c.page_, dir)) return 1;
  const std::vector<Entry> entries = entries_of(dir);
  // A prefix test, so further characters after Root Entry are accepted.
  if (entries.empty() || entries[0].name.rfind("Root Entry", 0) != 0) {
    out.error = "no root entry";
    return 1;
  }
  const Entry* chosen = nullptr;
  // The first match in stored order wins. A Book directly followed by Workbook is passed over:
  // with Root Entry, Book, Workbook the loop continues at i = 1 and chooses i = 2.
  for (std::size_t i = 1; i < entries.size() && chosen == nullptr; ++i) {
    const std::string& n = entries[i].name;
    if (n == "Workbook") {
      out.biff8 = true;
      chosen = &entries[i];
    } else if (n == "Book") {
      if (i + 1 < entries.size() && entries[i + 1].name == "Workbook") {
        std::fputs("This file contains an Excel 95 AND an Excel 97 data stream\nReading the Excel 97 Data stream",
                   stdout);
        continue;
      }
      chosen = &entries[i];
    } else if (n == "Worksheet" || n == "Contents") {
      // A Minitab or Statistica stream: read like a workbook stream and
      // handed to that program's reader.
      out.foreign = n;
      chosen = &entries[i];
    } else if (n == "PerfectOffice_MAIN" || n == "WorksheetData" || n == "NativeContent_MAIN" || n == "JNBContents") {
      // These streams are merely named: the return leaves out.bytes empty.
      out.foreign = n;
      return 2;
    }
  }
  if (chosen == nullptr) {
    out.error = "no workbook stream";
    return 1;
  }
  if (chosen->size == 0 || chosen->size == 0xFFFFFFFF) {
    out.error = "empty workbook stream";
    return 1;
  }
  if (chosen->size > kStreamLimit || chosen->size > static_cast<uint64_t>(file.size())) {
    if (chosen->size > kStreamLimit) myperror("Error: Data space required exceeds Tabrix capabilities!\n");
    out.error = "the workbook stream is larger than the file";
    return 1;
  }
  // A stream of 4095 bytes lies in the mini stream, one of 4096 in ordinary sectors. The root
  // entry supplies the start and size of the mini stream.
  const bool small = chosen->size < c.small_;
  const bool ok = small ? c.read_small(chosen->start, chosen->size, entries[0].start, entries[0].size, out.bytes)
                        : c.read_chain(chosen->start, chosen->size, out.bytes);
  if (!ok) return 1;
  // Has to precede the BOF test, which another program's stream need not pass.
  if (!out.foreign.empty()) return 2;
  const unsigned char* bof = out.biff8 ? kBof8 : kBof5;
  // The search runs when the stream does not open with the BOF that its name calls for; it accepts
  // the BOF of either version.
  if (!starts_with(out.bytes, 0, bof, 8) && !find_bof(out.bytes)) {
    out.error = "no BOF record in the workbook stream";
    return 1;
  }
  (void)path;
  return 0;
}

}  // namespace ostrel::q7s
