// Adding a worksheet to an existing workbook: the globals edit and the
// write-back of the new stream into the copy of the compound file.
#include "import/workbook_append.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "import/byte_reader.h"
#include "import/compound.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

constexpr uint32_t FREESECT = 0xFFFFFFFF, ENDOFCHAIN = 0xFFFFFFFE, FATSECT = 0xFFFFFFFD, DIFSECT = 0xFFFFFFFC;
// The largest sector number a chain may hold.
constexpr uint64_t kMaxSector = 0xFFFFFFFA;
constexpr uint64_t kCutoff = 4096;
constexpr unsigned kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085, kIndex = 0x020B;
constexpr unsigned kTabId = 0x013D, kSst = 0x00FC, kExtSst = 0x00FF;
constexpr int kNameRounds = 62;

uint16_t get16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t get32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | (static_cast<uint32_t>(get16(b, at + 2)) << 16);
}
void put16(std::vector<unsigned char>& b, std::size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v & 0xFF);
  b[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
void put32(std::vector<unsigned char>& b, std::size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// ---- the stream half ----

struct Record {
  std::size_t at = 0;  // offset of its header
  unsigned type = 0;
  std::size_t length = 0;
};

// The record at `at`, or false when its header or body passes the end.
bool record_at(const std::vector<unsigned char>& s, std::size_t at, Record& r) {
  if (at + 4 > s.size()) return false;
  r = {at, get16(s, at), get16(s, at + 2)};
  return at + 4 + r.length <= s.size();
}

// A BOUNDSHEET's name as 8-bit text (16-bit characters above 255 as "?").
std::string sheet_name_of(const std::vector<unsigned char>& s, const Record& r, bool biff8) {
  const std::size_t body = r.at + 4;
  if (r.length < 7) return {};
  const std::size_t n = s[body + 6];
  std::string name;
  if (!biff8) {
    for (std::size_t k = 0; k < n && 7 + k < r.length; ++k) name += static_cast<char>(s[body + 7 + k]);
    return name;
  }
  if (r.length < 8) return {};
  const bool wide = (s[body + 7] & 1) != 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t at = 8 + (wide ? 2 * k : k);
    if (at + (wide ? 2 : 1) > r.length) break;
    const unsigned ch = wide ? get16(s, body + at) : s[body + at];
    name += ch < 256 ? static_cast<char>(ch) : '?';
  }
  return name;
}

class GlobalsEdit {
 public:
  GlobalsEdit(const std::vector<unsigned char>& old, bool biff8, const std::string& path)
      : old_(old), biff8_(biff8), path_(path) {}

  bool run(std::string& name, std::vector<unsigned char>& out) {
    if (!walk()) return false;
    // A workbook without any sheet cannot take one.
    if (sheets_.empty()) return false;
    insert_at_ = sheets_.back().at + 4 + sheets_.back().length;
    growth_ = (biff8_ ? 24 : 23) + (tabid_ ? 2 : 0);
    unique_name(name);
    out = rebuilt(name);
    for (const Record& b : sheets_)
      if (!move_sheet(b, out)) return false;
    move_extsst(out);
    return true;
  }

 private:
  // The globals up to their EOF: the sheets, TABID, SST and EXTSST.
  bool walk() {
    Record r;
    for (std::size_t at = 0;; at += 4 + r.length) {
      if (!record_at(old_, at, r)) {
        myperror("Error: damaged Excel file " + path_.substr(0, 100) + ": the workbook globals are cut short\n");
        return false;
      }
      if (r.type == kEof) return true;
      if (r.type == kBoundSheet && r.length >= (biff8_ ? 8u : 7u)) sheets_.push_back(r);
      if (r.type == kTabId && biff8_) tabid_ = r;
      if (r.type == kSst && biff8_) sst_ = r;
      if (r.type == kExtSst && biff8_ && r.length >= 2) extsst_ = r;
    }
  }

  // Where an offset of the old stream lies in the new one.
  uint32_t moved(uint32_t x) const {
    uint64_t y = x;
    if (tabid_ && x >= tabid_->at + 4 + tabid_->length) y += 2;
    if (x >= insert_at_) y += biff8_ ? 24 : 23;
    return static_cast<uint32_t>(y);
  }

  // Advances the new name's last character while it equals an existing
  // sheet name (case-blind); after that many rounds, a made-up name.
  void unique_name(std::string& name) {
    std::vector<std::string> same;
    for (const Record& r : sheets_) {
      std::string n = sheet_name_of(old_, r, biff8_);
      if (n.size() == name.size()) same.push_back(std::move(n));
    }
    const auto clash = [&] {
      return std::any_of(same.begin(), same.end(), [&](const std::string& n) { return iequals(n, name); });
    };
    for (int round = 0; round < kNameRounds && clash(); ++round) {
      name.back() = q7s_advance_name_char(name.back());
    }
    if (clash()) {
      std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
      const std::size_t length = name.size();
      name = "QD" + std::to_string(random() % 1'000'000'000);
      name.resize(length, ' ');
    }
    q7s_state.excel_sheet_name = name;
  }

  // The old stream with TABID one id longer and the new BOUNDSHEET after
  // the last one.
  std::vector<unsigned char> rebuilt(const std::string& name) const {
    std::vector<unsigned char> out;
    out.reserve(old_.size() + growth_);
    std::size_t from = 0;
    if (tabid_) {
      const std::size_t end = tabid_->at + 4 + tabid_->length;
      if (end <= insert_at_) {
        out.insert(out.end(), old_.begin(), old_.begin() + static_cast<std::ptrdiff_t>(end));
        const std::size_t ids = tabid_->length / 2;
        out.push_back(static_cast<unsigned char>((ids + 1) & 0xFF));
        out.push_back(static_cast<unsigned char>(((ids + 1) >> 8) & 0xFF));
        put16(out, tabid_->at + 2, static_cast<unsigned>(tabid_->length + 2));
        from = end;
      }
    }
    out.insert(out.end(), old_.begin() + static_cast<std::ptrdiff_t>(from),
               old_.begin() + static_cast<std::ptrdiff_t>(insert_at_));
    const auto body = static_cast<unsigned>(7 + (biff8_ ? 1 : 0) + name.size());
    const auto start = static_cast<uint32_t>(old_.size() + growth_);
    const unsigned char head[8] = {0x85,
                                   0x00,
                                   static_cast<unsigned char>(body),
                                   0,
                                   static_cast<unsigned char>(start),
                                   static_cast<unsigned char>(start >> 8),
                                   static_cast<unsigned char>(start >> 16),
                                   static_cast<unsigned char>(start >> 24)};
    out.insert(out.end(), head, head + 8);
    out.push_back(0);  // visible
    out.push_back(0);  // a worksheet
    out.push_back(static_cast<unsigned char>(name.size()));
    if (biff8_) out.push_back(0);  // 8-bit characters
    out.insert(out.end(), name.begin(), name.end());
    std::size_t rest = insert_at_;
    if (tabid_ && tabid_->at >= insert_at_) {
      // A TABID after the sheets (not where workbooks put it) grows there.
      const std::size_t end = tabid_->at + 4 + tabid_->length;
      out.insert(out.end(), old_.begin() + static_cast<std::ptrdiff_t>(insert_at_),
                 old_.begin() + static_cast<std::ptrdiff_t>(end));
      const std::size_t ids = tabid_->length / 2;
      out.push_back(static_cast<unsigned char>((ids + 1) & 0xFF));
      out.push_back(static_cast<unsigned char>(((ids + 1) >> 8) & 0xFF));
      put16(out, moved(static_cast<uint32_t>(tabid_->at)) + 2, static_cast<unsigned>(tabid_->length + 2));
      rest = end;
    }
    out.insert(out.end(), old_.begin() + static_cast<std::ptrdiff_t>(rest), old_.end());
    return out;
  }

  // A sheet's offset, and the absolute offsets of its INDEX, move with it.
  bool move_sheet(const Record& b, std::vector<unsigned char>& out) const {
    const uint32_t offset = get32(old_, b.at + 4);
    Record bof;
    if (!record_at(old_, offset, bof) || bof.type != kBof || bof.length < 4) {
      myperror("Excel Read Error: Missing Begining of stream marker.\n");
      return false;
    }
    put32(out, moved(static_cast<uint32_t>(b.at)) + 4, moved(offset));
    const bool worksheet = get16(old_, offset + 6) == 0x0010;
    if (biff8_ && !worksheet) return true;
    Record index;
    const std::size_t fixed = biff8_ ? 16 : 12;
    if (!record_at(old_, offset + 4 + bof.length, index) || index.type != kIndex || index.length < fixed) {
      myperror("Excel Read Error: Missing Index record in sheet.\n");
      return false;
    }
    const std::size_t body = moved(static_cast<uint32_t>(index.at)) + 4;
    // The DEFCOLWIDTH position, then one DBCELL position per 4 bytes.
    for (std::size_t k = fixed - 4; k + 4 <= index.length; k += 4) {
      const uint32_t x = get32(old_, index.at + 4 + k);
      if (x != 0) put32(out, body + k, moved(x));
    }
    return true;
  }

  // EXTSST buckets hold absolute positions inside the SST.
  void move_extsst(std::vector<unsigned char>& out) const {
    if (!sst_ || !extsst_) return;
    const std::size_t body = moved(static_cast<uint32_t>(extsst_->at)) + 4;
    for (std::size_t k = 2; k + 8 <= extsst_->length; k += 8) {
      const uint32_t x = get32(old_, extsst_->at + 4 + k);
      if (x >= sst_->at && x < extsst_->at) put32(out, body + k, moved(x));
    }
  }

  const std::vector<unsigned char>& old_;
  bool biff8_;
  const std::string& path_;
  std::vector<Record> sheets_;
  std::optional<Record> tabid_, sst_, extsst_;
  std::size_t insert_at_ = 0, growth_ = 0;
};

// ---- the file half ----

class CompoundImage {
 public:
  CompoundImage(std::vector<unsigned char>& f, const std::string& path) : f_(f), path_(path) {}

  bool write_back(bool biff8, const std::vector<unsigned char>& stream) {
    if (!read_tables()) return damaged();
    Entry e;
    if (!find_entry(biff8 ? "Workbook" : "Book", e)) {
      myperror("Excel File data stream not found in OLE2 file.\n");
      return false;
    }
    // A small stream moves to regular sectors: the writer lengthens every
    // added-to stream past the cut-off.
    if (stream.size() < kCutoff) return damaged();
    std::vector<uint32_t> chain;
    if (e.size < kCutoff) {
      if (!free_mini_chain(e.start)) return damaged();
    } else if (!follow(e.start, fat_, chain)) {
      return damaged();
    }
    const uint64_t need = (stream.size() + page_ - 1) / page_;
    for (std::size_t k = static_cast<std::size_t>(need); k < chain.size(); ++k) fat_[chain[k]] = FREESECT;
    if (chain.size() > need) chain.resize(static_cast<std::size_t>(need));
    while (chain.size() < need) {
      uint32_t s = 0;
      if (!find_free_sector(chain.empty() ? 0 : chain.back() + 1, s)) return too_large();
      fat_[s] = ENDOFCHAIN;
      chain.push_back(s);
    }
    for (std::size_t k = 0; k < chain.size(); ++k) {
      fat_[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : ENDOFCHAIN;
      const std::size_t from = k * page_;
      const std::size_t n = std::min<std::size_t>(page_, stream.size() - from);
      grow_to(chain[k]);
      std::memcpy(f_.data() + offset(chain[k]), stream.data() + from, n);
      std::memset(f_.data() + offset(chain[k]) + n, 0, page_ - n);
    }
    write_tables();
    put32(f_, e.at + 0x74, chain.front());
    put32(f_, e.at + 0x78, static_cast<uint32_t>(stream.size()));
    return true;
  }

 private:
  struct Entry {
    std::size_t at = 0;  // file offset of the directory entry
    uint32_t start = 0;
    uint64_t size = 0;
  };

  bool damaged() {
    myperror("Write XLS File - could not open file " + path_.substr(0, 100) + "\n");
    return false;
  }
  bool too_large() {
    myperror("Add to XLS File " + path_.substr(0, 100) + ":\nExisting File size to large to ADD new pages.\n");
    return false;
  }

  std::size_t offset(uint32_t s) const { return (static_cast<std::size_t>(s) + 1) * page_; }
  bool whole(uint32_t s) const { return offset(s) + page_ <= f_.size(); }
  // The image grown (zero-filled) to hold sector s.
  void grow_to(uint32_t s) {
    if (offset(s) + page_ > f_.size()) f_.resize(offset(s) + page_, 0);
  }

  bool read_tables() {
    if (f_.size() < 512) return false;
    const unsigned shift = get16(f_, 0x1E);
    if (shift != 9 && shift != 12) return false;
    page_ = std::size_t{1} << shift;
    if (f_.size() < page_) return false;
    // A file cut inside its last sector is taken as if zero-padded.
    f_.resize((f_.size() + page_ - 1) / page_ * page_, 0);
    const uint32_t nfat = get32(f_, 0x2C);
    const uint64_t sectors = f_.size() / page_ - 1;
    if (nfat == 0 || nfat > sectors) return false;
    for (uint32_t i = 0; i < kHeaderFatSectors && fat_sectors_.size() < nfat; ++i)
      fat_sectors_.push_back(get32(f_, 0x4C + 4 * i));
    std::vector<bool> seen(sectors, false);
    for (uint32_t d = get32(f_, 0x44); fat_sectors_.size() < nfat;) {
      if (d >= sectors || seen[d]) return false;
      seen[d] = true;
      difat_.push_back(d);
      for (std::size_t k = 0; k < per_difat() && fat_sectors_.size() < nfat; ++k)
        fat_sectors_.push_back(get32(f_, offset(d) + 4 * k));
      d = get32(f_, offset(d) + page_ - 4);
    }
    for (const uint32_t s : fat_sectors_) {
      if (s >= sectors) return false;
      for (std::size_t k = 0; k < page_ / 4; ++k) fat_.push_back(get32(f_, offset(s) + 4 * k));
    }
    // The tables' own sectors are rewritten at the end: a file that does
    // not mark them must not have them taken for the stream.
    for (const uint32_t s : fat_sectors_)
      if (s < fat_.size()) fat_[s] = FATSECT;
    for (const uint32_t d : difat_)
      if (d < fat_.size()) fat_[d] = DIFSECT;
    if (!follow(get32(f_, 0x30), fat_, dir_chain_)) return false;
    const uint32_t minifat = get32(f_, 0x3C);
    if (minifat != ENDOFCHAIN && minifat != FREESECT) {
      if (!follow(minifat, fat_, minifat_chain_)) return false;
      for (const uint32_t s : minifat_chain_)
        for (std::size_t k = 0; k < page_ / 4; ++k) minifat_.push_back(get32(f_, offset(s) + 4 * k));
    }
    return true;
  }

  // The sectors of a chain; false when it leaves the table or the file, or
  // runs in a cycle.
  bool follow(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& out) const {
    out.clear();
    std::vector<bool> seen(table.size(), false);
    for (uint32_t s = start; s != ENDOFCHAIN;) {
      if (s >= table.size() || seen[s] || (&table == &fat_ && !whole(s))) return false;
      seen[s] = true;
      out.push_back(s);
      s = table[s];
    }
    return true;
  }

  bool find_entry(const std::string& name, Entry& e) const {
    for (const uint32_t s : dir_chain_) {
      for (std::size_t k = 0; k + 128 <= page_; k += 128) {
        const std::size_t at = offset(s) + k;
        if (f_[at + 0x42] != 2 || get16(f_, at + 0x40) != 2 * (name.size() + 1)) continue;
        bool same = true;
        for (std::size_t i = 0; i <= name.size() && same; ++i)
          same = get16(f_, at + 2 * i) == (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        if (!same) continue;
        e = {at, get32(f_, at + 0x74), get32(f_, at + 0x78)};
        return true;
      }
    }
    return false;
  }

  bool free_mini_chain(uint32_t start) {
    std::vector<uint32_t> chain;
    if (!follow(start, minifat_, chain)) return false;
    for (const uint32_t m : chain) minifat_[m] = FREESECT;
    minifat_changed_ = true;
    return true;
  }

  // FAT sector numbers that one DIFAT sector lists (its last word links
  // the next one), and how many FAT sectors the header and the DIFAT
  // sectors held now can list.
  std::size_t per_difat() const { return page_ / 4 - 1; }
  std::size_t fat_capacity() const { return kHeaderFatSectors + per_difat() * difat_.size(); }

  // The first free sector from `from` on; the FAT grows by one sector
  // when none is left.  False only when the sector numbers run out.
  bool find_free_sector(uint32_t from, uint32_t& out) {
    for (;;) {
      for (std::size_t s = from; s < fat_.size(); ++s)
        if (fat_[s] == FREESECT) {
          out = static_cast<uint32_t>(s);
          return true;
        }
      if (fat_.size() + page_ / 4 > kMaxSector) return false;
      from = extend_fat();
    }
  }

  // One more FAT sector, the first of the sectors it covers.  When the
  // header and the DIFAT sectors cannot list it, the DIFAT grows by the
  // sector after it (chained from the last DIFAT sector when the tables
  // are written).  Gives the first sector still free.
  uint32_t extend_fat() {
    const auto added = static_cast<uint32_t>(fat_.size());
    fat_.resize(fat_.size() + page_ / 4, FREESECT);
    fat_[added] = FATSECT;
    fat_sectors_.push_back(added);
    grow_to(added);
    if (fat_sectors_.size() <= fat_capacity()) return added + 1;
    fat_[added + 1] = DIFSECT;
    difat_.push_back(added + 1);
    grow_to(added + 1);
    return added + 2;
  }

  void write_tables() {
    for (std::size_t w = 0; w < fat_sectors_.size(); ++w) {
      grow_to(fat_sectors_[w]);
      for (std::size_t k = 0; k < page_ / 4; ++k) put32(f_, offset(fat_sectors_[w]) + 4 * k, fat_[w * (page_ / 4) + k]);
    }
    // The FAT's own sector list: the header's first 109 entries, then the
    // DIFAT sectors in chain order.
    const std::size_t n = fat_sectors_.size();
    const auto listed = [&](std::size_t w) { return w < n ? fat_sectors_[w] : FREESECT; };
    put32(f_, 0x2C, static_cast<uint32_t>(n));
    for (std::size_t i = 0; i < kHeaderFatSectors; ++i) put32(f_, 0x4C + 4 * i, listed(i));
    for (std::size_t d = 0; d < difat_.size(); ++d) {
      const std::size_t at = offset(difat_[d]);
      for (std::size_t k = 0; k < per_difat(); ++k)
        put32(f_, at + 4 * k, listed(kHeaderFatSectors + per_difat() * d + k));
      put32(f_, at + page_ - 4, d + 1 < difat_.size() ? difat_[d + 1] : ENDOFCHAIN);
    }
    if (!difat_.empty()) {
      put32(f_, 0x44, difat_.front());
      put32(f_, 0x48, static_cast<uint32_t>(difat_.size()));
    }
    if (!minifat_changed_) return;
    for (std::size_t w = 0; w < minifat_chain_.size(); ++w)
      for (std::size_t k = 0; k < page_ / 4; ++k)
        put32(f_, offset(minifat_chain_[w]) + 4 * k, minifat_[w * (page_ / 4) + k]);
  }

  std::vector<unsigned char>& f_;
  const std::string& path_;
  std::size_t page_ = 512;
  std::vector<uint32_t> fat_, fat_sectors_, dir_chain_, minifat_, minifat_chain_;
  std::vector<uint32_t> difat_;  // the DIFAT sectors in chain order
  bool minifat_changed_ = false;
};

}  // namespace

char q7s_advance_name_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c < '1') return '1';
  if (c <= '8') return static_cast<char>(c + 1);
  if (c < 'A') return 'A';
  if (c <= 'Y') return static_cast<char>(c + 1);
  if (c < 'a') return 'a';
  if (c <= 'y') return static_cast<char>(c + 1);
  return '1';
}

bool add_sheet_to_globals(const std::vector<unsigned char>& old, bool biff8, const std::string& path, std::string& name,
                          std::vector<unsigned char>& out) {
  if (name.empty()) return false;
  return GlobalsEdit(old, biff8, path).run(name, out);
}

bool xls_write_old_stream(std::vector<unsigned char>& image, bool biff8, const std::vector<unsigned char>& stream,
                          const std::string& path) {
  return CompoundImage(image, path).write_back(biff8, stream);
}

bool q7s_is_file_excel97(const std::string& path) {
  if (path.empty()) return false;
  std::vector<unsigned char> bytes;
  if (!ByteReader::load(path, bytes)) return false;
  WorkbookStream stream;
  return open_xls_file(bytes, path, stream) == 0 && stream.biff8;
}

}  // namespace ostrel::q7s
