// A new compound file around a workbook stream, and the temporary output
// file that becomes the target only once it is complete.
#include "import/compound_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "import/biff_records.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// Builds an OLE2 container in one forward pass, without seeking back. compound_layout first fixes
// the sector numbers; xls_write_new_stream then fills the FAT, mini-FAT, header and directory from
// that plan and writes the sectors in the plan's order, so a change to one of the two must be
// matched in the other. For the output itself, Q7MkTempSaveName creates the temporary file, the
// caller writes to it, and q7s_finish_temp_file syncs it and moves it into place.
constexpr uint64_t kSector = 512, kMini = 64, kCutoff = 4096;
constexpr uint32_t FREESECT = 0xFFFFFFFF, ENDOFCHAIN = 0xFFFFFFFE, FATSECT = 0xFFFFFFFD, DIFSECT = 0xFFFFFFFC;
constexpr uint32_t NOSTREAM = 0xFFFFFFFF;

// Class ids in their stored byte order.
constexpr unsigned char kClassBiff5[16] = {0x10, 0x08, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
constexpr unsigned char kClassBiff8[16] = {0x20, 0x08, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
constexpr unsigned char kSummaryId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                          0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr unsigned char kDocSummaryId[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                             0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
// 1999-11-26 00:11:26 in 100-nanosecond steps from 1601-01-01.
constexpr uint64_t kCreationTime = 0x01BF37A2C7718B00ull;

std::string_view view(const unsigned char* b, std::size_t n) { return {reinterpret_cast<const char*>(b), n}; }

// Comes out at the 106 bytes compound_layout reserves space for: 28 before the strings, 34 + 10 +
// 18 for the strings with their lengths and closing zeros, and 16 after them. Beyond 128 bytes it
// would outgrow its two mini sectors and the padding length in xls_write_new_stream would wrap.
std::vector<unsigned char> compobj_biff5() {
  ByteWriter b;
  b.u8(1).u8(0).u8(0xFE).u8(0xFF).u8(3).u8(0x0A).u8(0).u8(0).u32(0xFFFFFFFF).text(view(kClassBiff5, 16));
  for (const std::string_view t : {"Microsoft Excel 5.0 Worksheet", "Biff5", "Excel.Sheet.5"})
    b.u32(static_cast<uint32_t>(t.size() + 1)).text(t).u8(0);
  b.u8(0xF4).u8(0x39).u8(0xB2).u8(0x71).zeros(12);
  return b.bytes();
}

// A property set of one section; `props` are (id, value bytes) with the
// values already padded to whole 4-byte words.
std::vector<unsigned char> property_set(const unsigned char* system, const unsigned char* class_id,
                                        const unsigned char* format_id,
                                        const std::vector<std::pair<uint32_t, ByteWriter>>& props, std::size_t total) {
  // The part before the section is 8 + 16 + 4 + 16 + 4 = 48 bytes long, and its last word stores
  // that 48 as the section's position.
  ByteWriter b;
  b.u16(0xFFFE).u16(0).text(view(system, 4));
  if (class_id != nullptr) b.text(view(class_id, 16));
  else b.zeros(16);
  b.u32(1).text(view(format_id, 16)).u32(48);
  std::size_t size = 8 + 8 * props.size();
  for (const auto& p : props) size += p.second.size();
  b.u32(static_cast<uint32_t>(size)).u32(static_cast<uint32_t>(props.size()));
  // Offsets count from the start of the section. Two values of 8 and 16 bytes lie at 8 + 16 = 24
  // and at 32, and the section is 48 bytes long.
  std::size_t at = 8 + 8 * props.size();
  for (const auto& p : props) {
    b.u32(p.first).u32(static_cast<uint32_t>(at));
    at += p.second.size();
  }
  for (const auto& p : props) b.text(view(p.second.bytes().data(), p.second.size()));
  // Fills up to total but does not cut a longer set, so callers must keep their properties within
  // it.
  b.zeros(total > b.size() ? total - b.size() : 0);
  return b.bytes();
}

ByteWriter lpstr(std::string_view t) {
  ByteWriter v;
  v.u32(0x1E).u32(static_cast<uint32_t>(t.size() + 1)).text(t).u8(0);
  // The stored length includes the closing zero but not this fill. The outer % 4 keeps an already
  // aligned value from gaining four more bytes.
  v.zeros((4 - v.size() % 4) % 4);
  return v;
}

// Without properties the set is 48 + 8 = 56 bytes long, the size compound_layout counts with.
std::vector<unsigned char> summary_biff5() {
  constexpr unsigned char system[4] = {0x03, 0x33, 0x02, 0x00};
  return property_set(system, kSummaryId, kSummaryId, {}, 56);
}

// Padded to 4096 bytes: at the cut-off a stream belongs in ordinary sectors, and the 8 it fills
// are what the layout and the FAT chain expect.
std::vector<unsigned char> summary_biff8() {
  constexpr unsigned char system[4] = {0x04, 0x00, 0x02, 0x00};
  std::vector<std::pair<uint32_t, ByteWriter>> p;
  p.emplace_back(1, ByteWriter().u32(2).u16(1252).u16(0));
  p.emplace_back(4, lpstr("Quorbel"));
  p.emplace_back(8, lpstr("Quorbel    "));
  p.emplace_back(0x12, lpstr("Microsoft Excel"));
  // The 64-bit time goes out as two words, the low half first.
  p.emplace_back(0x0C, ByteWriter().u32(0x40).u32(static_cast<uint32_t>(kCreationTime)).u32(kCreationTime >> 32));
  p.emplace_back(0x13, ByteWriter().u32(3).u32(0));
  return property_set(system, nullptr, kSummaryId, p, kCutoff);
}

std::vector<unsigned char> doc_summary_biff8() {
  constexpr unsigned char system[4] = {0x04, 0x00, 0x02, 0x00};
  std::vector<std::pair<uint32_t, ByteWriter>> p;
  p.emplace_back(1, ByteWriter().u32(2).u16(1252).u16(0));
  p.emplace_back(0x0F, ByteWriter().u32(0x1E).u32(1).u8(0).u8(0x69).u8(0x63).u8(0x72));
  p.emplace_back(0x0B, ByteWriter().u32(0x0B).u32(0));
  p.emplace_back(0x10, ByteWriter().u32(0x0B).u32(0));
  ByteWriter parts;
  // Twelve characters and the closing zero make the stored 13; three more zeros complete the
  // 4-byte word.
  parts.u32(0x101E).u32(1).u32(13).text("Quorbel Data").u8(0).zeros(3);
  p.emplace_back(0x0D, parts);
  ByteWriter pairs;
  pairs.u32(0x100C).u32(2).u32(0x1E).u32(11).text("Worksheets").u8(0).zeros(1).u32(3).u32(1);
  p.emplace_back(0x0C, pairs);
  return property_set(system, nullptr, kDocSummaryId, p, kCutoff);
}

// ceil_div(106, 64) is 169 / 64 = 2, and a = 0 gives 0.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// One directory entry of 128 bytes.
void dir_entry(ByteWriter& b, std::string_view name, unsigned type, unsigned colour, uint32_t left, uint32_t right,
               uint32_t child, const unsigned char* class_id, uint32_t start, uint32_t size) {
  // A name may have at most 31 characters: with its closing zero it must fit the 64-byte field, or
  // the fill length would wrap.
  for (const char c : name) b.u16(static_cast<unsigned char>(c));
  b.u16(0).zeros(64 - 2 * (name.size() + 1));
  b.u16(static_cast<unsigned>(2 * (name.size() + 1))).u8(type).u8(colour).u32(left).u32(right).u32(child);
  if (class_id != nullptr) b.text(view(class_id, 16));
  else b.zeros(16);
  b.zeros(4 + 16).u32(start).u32(size).u32(0);
}

}  // namespace

CompoundLayout compound_layout(uint64_t length, bool biff8) {
  CompoundLayout c;
  c.biff8 = biff8;
  // The BIFF5 property streams lie under the cut-off and share the mini stream, with 2 and 1 mini
  // sectors. The BIFF8 ones take ordinary sectors, so m1 and m2 stay 0.
  if (!biff8) {
    c.m1 = ceil_div(106, kMini);
    c.m2 = ceil_div(56, kMini);
  }
  c.small = length < kCutoff;
  // An empty workbook still gets one mini sector, which keeps W above 0 for the subtraction below.
  if (c.small) c.mb = std::max<uint64_t>(1, ceil_div(length, kMini));
  c.W = c.m1 + c.m2 + c.mb;
  c.mini = c.W > 0;
  if (c.small) c.M = (kMini * c.W - 1) / kSector + 1;
  else c.B = (length - 1) / kSector + 1;
  // Counts the sectors other than FAT and DIFAT ones.
  const uint64_t others =
      1 + (c.mini ? 1 : 0) + (c.mini && !c.small ? 1 : 0) + (biff8 ? 16 : 0) + (c.small ? c.M : c.B);
  // A first guess: a FAT sector has 128 entries and spends one on itself, which leaves 127. For
  // 100000 bytes of BIFF8, B is 196, T is 213 and F is 2, and the loop accepts it because 256 >=
  // 213 + 2 + 0.
  const uint64_t T = c.small ? c.M + 3 : (c.mini ? c.B + 3 : c.B + 17);
  c.F = T / 127 + 1;
  // The estimate can fall short once several DIFAT sectors are needed:
  // grow until the FAT covers every sector, its own included.
  for (;;) {
    // The header lists 109 FAT sectors and a DIFAT sector 127 more: F from 110 to 236 needs one,
    // 237 needs two.
    c.D = c.F < 110 ? 0 : (c.F - 109 + 126) / 127;
    if (c.F * 128 >= others + c.F + c.D) break;
    ++c.F;
  }
  // Sector 0 is the first FAT sector and sector 1 the directory.
  uint64_t next = 2;
  if (c.mini) c.minifat = next++;
  if (c.mini && !c.small) c.ministream = next++;
  c.difat = next;
  next += c.D;
  c.fat_sectors.push_back(0);
  for (uint64_t w = 1; w < c.F; ++w) c.fat_sectors.push_back(next++);
  if (biff8) {
    c.props = next;
    next += 16;
  }
  if (c.small) {
    c.ministream = next;
    next += c.M;
  } else {
    c.workbook = next;
    next += c.B;
  }
  // For 1000 bytes of BIFF5, W is 2 + 1 + 16 = 19 and M is 3; the mini-FAT is sector 2, the mini
  // stream starts at 3 and sectors ends at 6.
  c.sectors = next;
  return c;
}

bool xls_write_new_stream(const std::vector<unsigned char>& stream, bool biff8, std::FILE* out) {
  const uint64_t L = stream.size();
  const CompoundLayout c = compound_layout(L, biff8);
  const std::vector<unsigned char> p1 = biff8 ? summary_biff8() : compobj_biff5();
  const std::vector<unsigned char> p2 = biff8 ? doc_summary_biff8() : summary_biff5();

  std::vector<uint32_t> fat(c.F * 128, FREESECT);
  // chain(5, 3) puts 6, 7 and ENDOFCHAIN into entries 5 to 7; n = 0 changes nothing.
  const auto chain = [&fat](uint64_t first, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) fat[first + k] = k + 1 < n ? static_cast<uint32_t>(first + k + 1) : ENDOFCHAIN;
  };
  for (const uint64_t s : c.fat_sectors) fat[s] = FATSECT;
  for (uint64_t k = 0; k < c.D; ++k) fat[c.difat + k] = DIFSECT;
  // The directory is a chain of one sector, which its four entries of 128 bytes fill exactly.
  fat[1] = ENDOFCHAIN;
  if (c.mini) fat[c.minifat] = ENDOFCHAIN;
  // Beside a large BIFF5 workbook the mini stream holds just 192 bytes of properties, hence the
  // single sector.
  if (c.mini) chain(c.ministream, c.small ? c.M : 1);
  if (biff8) {
    chain(c.props, 8);
    chain(c.props + 8, 8);
  }
  if (!c.small) chain(c.workbook, c.B);

  // One sector of 128 entries is enough, since W is at most 2 + 1 + 64 = 67.
  std::vector<uint32_t> minifat(128, FREESECT);
  const auto mini_chain = [&minifat](uint64_t first, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) minifat[first + k] = k + 1 < n ? static_cast<uint32_t>(first + k + 1) : ENDOFCHAIN;
  };
  mini_chain(0, c.m1);
  mini_chain(c.m1, c.m2);
  mini_chain(c.m1 + c.m2, c.mb);

  ByteWriter head;
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  head.text(view(sig, 8)).zeros(16).u16(0x3E).u16(3).u16(0xFFFE).u16(9).u16(6).zeros(6);
  head.u32(0).u32(static_cast<uint32_t>(c.F)).u32(1).u32(0).u32(static_cast<uint32_t>(kCutoff));
  head.u32(c.mini ? static_cast<uint32_t>(c.minifat) : ENDOFCHAIN).u32(c.mini ? 1 : 0);
  head.u32(c.D > 0 ? static_cast<uint32_t>(c.difat) : ENDOFCHAIN).u32(static_cast<uint32_t>(c.D));
  // The words before this list take 76 bytes; 109 more words bring the header to 512.
  for (uint64_t w = 0; w < 109; ++w) head.u32(w < c.F ? static_cast<uint32_t>(c.fat_sectors[w]) : FREESECT);

  ByteWriter dir;
  const unsigned black = 1, red = 0;
  const unsigned char* root_class = biff8 ? kClassBiff8 : kClassBiff5;
  // Child 2 makes the entry written third the top of the tree. The root's start and size describe
  // the mini stream.
  dir_entry(dir, "Root Entry", 5, biff8 ? black : red, NOSTREAM, NOSTREAM, 2, root_class,
            c.mini ? static_cast<uint32_t>(c.ministream) : FREESECT, static_cast<uint32_t>(c.mini ? kMini * c.W : 0));
  dir_entry(dir, biff8 ? "Workbook" : "Book", 2, biff8 ? black : red, NOSTREAM, NOSTREAM, NOSTREAM, nullptr,
            static_cast<uint32_t>(c.small ? c.m1 + c.m2 : c.workbook), static_cast<uint32_t>(L));
  // The literal is split because C is a hex digit and would be read as part of the escape before
  // it; the D of DocumentSummaryInformation below is split off for the same reason.
  const std::string n2 = biff8 ? "\x05SummaryInformation"
                               : "\x01"
                                 "CompObj";
  const std::string n3 = biff8 ? "\x05"
                                 "DocumentSummaryInformation"
                               : "\x05SummaryInformation";
  // The tree sorts shorter names first. The names of entries 1, 2 and 3 have 8, 19 and 27
  // characters in BIFF8 and 4, 8 and 19 in BIFF5, so 1 hangs on the left and 3 on the right. A
  // renamed stream has to keep this order.
  dir_entry(dir, n2, 2, black, 1, 3, NOSTREAM, nullptr, static_cast<uint32_t>(biff8 ? c.props : 0),
            static_cast<uint32_t>(p1.size()));
  dir_entry(dir, n3, 2, biff8 ? black : red, NOSTREAM, NOSTREAM, NOSTREAM, nullptr,
            static_cast<uint32_t>(biff8 ? c.props + 8 : c.m1), static_cast<uint32_t>(p2.size()));

  bool ok = true;
  // After a failed write nothing more is written, and ok stays false to the end.
  const auto put = [&](const unsigned char* data, std::size_t n) {
    if (ok && n > 0 && std::fwrite(data, 1, n, out) != n) ok = false;
  };
  const auto zeros = [&](uint64_t n) {
    static const unsigned char z[kSector] = {};
    while (ok && n > 0) {
      const auto k = static_cast<std::size_t>(std::min<uint64_t>(n, kSector));
      put(z, k);
      n -= k;
    }
  };
  const auto words = [&](const uint32_t* w, std::size_t n) {
    ByteWriter b;
    for (std::size_t k = 0; k < n; ++k) b.u32(w[k]);
    put(b.bytes().data(), b.size());
  };
  // From here on the order of the writes is the sector numbering: the header, then FAT sector 0,
  // the directory as 1 and the mini-FAT, if present, as 2.
  put(head.bytes().data(), head.size());
  words(fat.data(), 128);
  put(dir.bytes().data(), dir.size());
  if (c.mini) words(minifat.data(), 128);
  // The mini stream: the BIFF5 property streams and, when small, the workbook.
  if (c.mini) {
    ByteWriter m;
    if (!biff8) {
      m.text(view(p1.data(), p1.size())).zeros(c.m1 * kMini - p1.size());
      m.text(view(p2.data(), p2.size())).zeros(c.m2 * kMini - p2.size());
    }
    // With a large workbook the mini stream belongs here, before the DIFAT sectors; with a small
    // one the plan puts it last, and it is written at the end.
    if (!c.small) {
      m.zeros(kSector - m.size());
      put(m.bytes().data(), m.size());
    }
  }
  for (uint64_t k = 0; k < c.D; ++k) {
    std::vector<uint32_t> d(128, FREESECT);
    for (uint64_t i = 0; i < 127; ++i) {
      // DIFAT sector k carries on after the 109 of the header: k = 1 starts at w = 236.
      const uint64_t w = 109 + 127 * k + i;
      if (w < c.F) d[i] = static_cast<uint32_t>(c.fat_sectors[w]);
    }
    d[127] = k + 1 < c.D ? static_cast<uint32_t>(c.difat + k + 1) : ENDOFCHAIN;
    words(d.data(), 128);
  }
  for (uint64_t w = 1; w < c.F; ++w) words(fat.data() + 128 * w, 128);
  if (biff8) {
    put(p1.data(), p1.size());
    put(p2.data(), p2.size());
  }
  if (c.small) {
    std::size_t before = 0;
    if (!biff8) {
      ByteWriter m;
      m.text(view(p1.data(), p1.size())).zeros(c.m1 * kMini - p1.size());
      m.text(view(p2.data(), p2.size())).zeros(c.m2 * kMini - p2.size());
      put(m.bytes().data(), m.size());
      before = m.size();
    }
    put(stream.data(), stream.size());
    // One fill covers both the workbook's last mini sector and the rest of the last sector: for
    // 1000 bytes of BIFF5 it is 1536 - 192 - 1000 = 344 zeros.
    zeros(c.M * kSector - before - L);
  } else {
    put(stream.data(), stream.size());
    zeros(c.B * kSector - L);
  }
  // True means that the C library took the bytes; an error delayed by buffering shows up in
  // q7s_finish_temp_file.
  return ok;
}

bool q7s_file_exists(const std::string& path) {
  if (path.empty()) return false;
  // Existence is judged by opening for reading, so a file that cannot be read counts as absent.
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

TempFile Q7MkTempSaveName(const std::string& path) {
  // The target's own folder is used because a rename cannot cross file systems.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const auto create = [](const std::filesystem::path& p, TempFile& t) {
    // O_EXCL: a name that appears between the choice and the open is never reused.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    t.file = ::fdopen(fd, "wb");
    if (t.file == nullptr) {
      ::close(fd);
      std::filesystem::remove(p);
      return false;
    }
    t.name = p.string();
    return true;
  };
  TempFile t;
  for (int n = 1; n <= 99998; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "QX%05d$.xls", n);
    if (create(folder / name, t)) return t;
    // A taken name is the one error that another number can cure; a missing or read-only folder
    // would fail again for all of them.
    if (errno != EEXIST) break;
  }
  create(folder / "~QXTemp$.xls", t);
  return t;
}

bool q7s_finish_temp_file(TempFile& temp, const std::string& path, bool ok) {
  if (temp.file != nullptr) {
    // The data is forced to disk ahead of the rename, so the target's name is not given to content
    // still held in memory. The fclose below runs even after a failed flush, which releases the
    // handle.
    if (std::fflush(temp.file) != 0 || ::fsync(::fileno(temp.file)) != 0) ok = false;
    if (std::fclose(temp.file) != 0) ok = false;
    temp.file = nullptr;
  }
  // The rename replaces an existing target in one step. A TempFile without a name fails here, and
  // the test below then skips the removal.
  if (ok && std::rename(temp.name.c_str(), path.c_str()) != 0) {
    myperror("Could not rename temporary file " + temp.name + " to ");
    myperror(path + "\n");
    ok = false;
  }
  if (!ok && !temp.name.empty()) std::filesystem::remove(temp.name);
  return ok;
}

}  // namespace ostrel::q7s
