// The inverse cache (see inverse_cache.h).
#include "genetics/inverse_cache.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "shared/fio/channels.h"

namespace ostrel {

namespace {

constexpr std::size_t kRecordBytes = 2040 * 4;  // the largest record of a block

// Words first .. first + count - 1 of the pedigree area (word w is
// area[w - 1]): the identity block and the parent pairs of the division.
std::span<int32_t> area_words(const PedigreeAreas& a, int64_t first, int64_t count) {
  return a.area.subspan(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
}

// FNV-1a over the bytes of the file.
bool checksum(const std::string& name, uint64_t& sum) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  sum = 1469598103934665603ull;
  char buffer[65536];
  // The last read of a file comes up short and fails, yet gcount still holds its bytes, so the
  // tail enters the sum before the loop ends. With 70000 bytes the first pass takes 65536 and the
  // second 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      sum ^= static_cast<unsigned char>(buffer[i]);
      sum *= 1099511628211ull;
    }
    if (!in) break;
  }
  return true;
}

int write_ints(std::span<const int32_t> v) { return fio::write_record(kInverseCacheChannel, std::as_bytes(v)); }

// A block of bytes in records of at most kRecordBytes.
int write_block(std::span<const std::byte> bytes) {
  // A block of 20000 bytes goes out as records of 8160, 8160 and 3680 bytes. The limit is a
  // multiple of 8, so no double is split between two records.
  for (std::size_t at = 0; at < bytes.size(); at += kRecordBytes)
    if (fio::write_record(kInverseCacheChannel, bytes.subspan(at, std::min(kRecordBytes, bytes.size() - at))) != 0)
      return 1;
  return 0;
}

// Reads records into `bytes` until it is full; every record must fit in
// what remains.
bool read_block(std::span<std::byte> bytes) {
  std::vector<std::byte> record;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (fio::read_record(kInverseCacheChannel, record) != 0) return false;
    // An empty record would not advance `at`, and an oversized one would be copied past the end of
    // the area, so both end the read as a failure.
    if (record.empty() || record.size() > bytes.size() - at) return false;
    std::memcpy(bytes.data() + at, record.data(), record.size());
    at += record.size();
  }
  return true;
}

// Size of the identity table, which depends on the division form. With 100 identities and 250
// identity words it is 100 words for form 1, 200 for form 2 and 350 for higher forms. The writer
// and the reader must both take it from here, or the blocks after the table shift.
int64_t table_words(const CachedPedigree& c) {
  if (c.division_form > 2) return int64_t{c.nident} + c.idwords;
  return c.division_form == 2 ? 2 * int64_t{c.nident} : c.nident;
}

// The inverse block in the integer view: the log-determinant and values
// from reals[p], then the row pointers and columns.
std::span<int32_t> inverse_block(PedigreeAreas& a, const CachedPedigree& c) {
  // Real p covers integers 2p-1 and 2p. With p = 1, 5 values and 3 entries the block starts at
  // integer 1 and has 12 + 3 + 5 = 20 words. A block that does not fit comes back empty, which
  // both callers treat as failure.
  const int64_t first = 2 * c.real_position - 1;
  const int64_t words = 2 * (c.nonzero + 1) + c.entries + c.nonzero;
  if (first < 1 || first + words > static_cast<int64_t>(a.ints.size())) return {};
  return a.ints.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(words));
}

// Tested before a stored count sizes a division or a block. Values cannot be fewer than entries,
// since every row of the inverse has its diagonal.
bool counts_valid(const CachedPedigree& c) {
  return c.entries >= 1 && c.nident == c.entries && c.nonzero >= c.entries && c.groups >= 0 && c.groups <= c.entries &&
         c.division_form >= 1 && c.idform >= 1 && c.idwords >= 0;
}

// Parents precede their offspring; row pointers ascend to the number of
// values; every column lies in 1..row.
bool contents_valid(PedigreeAreas& a, const CachedPedigree& c) {
  const PedigreeDivision& d = a.division;
  // Pair k lies in words parents_first + 2k - 2 and the next one, hence one less as an index into
  // the area. Zero passes as an unknown parent, so entry 1 can have no known parent.
  for (int64_t k = 1; k <= c.entries; ++k)
    for (const int64_t w : {d.parents_first + 2 * k - 3, d.parents_first + 2 * k - 2})
      if (a.area[w] < 0 || a.area[w] >= k) return false;
  // Pointer r is the number of values before row r. With pointers 0, 1, 3 and 5 values, row 2 owns
  // values 2 to 3 and row 3 values 4 to 5.
  const int64_t pointers = 2 * (c.real_position + c.nonzero);
  int64_t previous = 0;
  for (int64_t r = 1; r <= c.entries; ++r) {
    const int64_t before = a.ints[pointers + r];
    // The last row has no next pointer, as the columns start there, so its end is the number of
    // values.
    const int64_t after = r < c.entries ? a.ints[pointers + r + 1] : c.nonzero;
    // This must come before the column loop, because it keeps q within the stored columns.
    if (before < previous || after < before || after > c.nonzero) return false;
    for (int64_t q = before + 1; q <= after; ++q) {
      const int32_t column = a.ints[pointers + c.entries + q];
      if (column < 1 || column > r) return false;
    }
    previous = before;
  }
  return true;
}

}  // namespace

std::string inverse_cache_name(std::string_view base_name) { return std::string(base_name) + "_ainverse.bin"; }

std::string inverse_cache_key(const std::string& file_name, const PedigreeSettings& s) {
  namespace fs = std::filesystem;
  // The error-code overloads turn a missing or unreadable file into an empty key, which
  // read_inverse_cache refuses.
  std::error_code error;
  const fs::path path = fs::absolute(file_name, error);
  if (error) return {};
  const auto size = fs::file_size(path, error);
  if (error) return {};
  uint64_t sum = 0;
  if (!checksum(path.string(), sum)) return {};
  std::ostringstream key;
  // Seventeen significant digits tell any two different doubles apart, so even a tiny change of
  // such a setting gives another key.
  key.precision(17);
  // A setting that affects the inverse or the identity coding has to appear here, otherwise a
  // cache built under another value of it would still match.
  key << "file=" << path.string() << "|size=" << size << "|sum=" << sum << "|form=" << s.idform << "|upper=" << s.upper
      << "|quotes=" << s.keep_quotes << "|groups=" << s.groups << "|goffset=" << s.goffset << "|mgs=" << s.mgs
      << "|rep=" << s.rep << "|skip=" << s.skip << "|fgen=" << s.fgen << "|base=" << s.base_inbreeding
      << "|inbred=" << s.inbred << "|bee=" << s.bee << "|selfing=" << s.selfing << "|dom=" << s.dom
      << "|xlink=" << s.xlink << "|csv=" << s.csv;
  return key.str();
}

int32_t write_inverse_cache(const InverseCacheFile& file, const std::string& key, int32_t method, PedigreeAreas& a,
                            const CachedPedigree& c) {
  fio::OpenSpec spec;
  spec.name = file.name;
  spec.status = fio::Status::Replace;
  spec.form = fio::Form::Unformatted;
  spec.action = fio::Action::Write;
  if (fio::open(kInverseCacheChannel, spec) != fio::kIoOk) return 1;
  const PedigreeDivision& d = a.division;
  const std::span<int32_t> block = inverse_block(a, c);
  // The order must agree with the fields of CachedPedigree, which the reader fills from these
  // seven words by position.
  const int32_t counts[] = {c.entries, c.nident, static_cast<int32_t>(c.nonzero), c.groups, c.division_form,
                            c.idform,  c.idwords};
  const int32_t head[] = {file.version, method};
  bool ok =
      !block.empty() && write_ints(head) == 0 &&
      fio::write_record(kInverseCacheChannel, std::as_bytes(std::span<const char>(key.data(), key.size()))) == 0 &&
      write_ints(counts) == 0;
  // The blocks carry no labels, so the reader must take them in this same order. After a failure
  // the remaining writes are skipped.
  ok = ok && write_block(std::as_bytes(area_words(a, d.order_first, c.nident))) == 0;
  ok = ok && write_block(std::as_bytes(area_words(a, d.table_first, table_words(c)))) == 0;
  ok = ok && write_block(std::as_bytes(area_words(a, d.parents_first, 2 * int64_t{c.entries}))) == 0;
  ok = ok && write_block(std::as_bytes(a.pedval.subspan(1, static_cast<std::size_t>(c.entries)))) == 0;
  ok = ok && write_block(std::as_bytes(block)) == 0;
  // Deleting on failure keeps a half-written file from being found by a later run.
  fio::close(kInverseCacheChannel, ok ? fio::Disposition::Keep : fio::Disposition::Delete);
  return ok ? 0 : 1;
}

bool read_inverse_cache(const InverseCacheFile& file, const std::string& key, int32_t method, PedigreeAreas& a,
                        CachedPedigree& c, PedigreeDivision (*divide)(int64_t, int32_t)) {
  const std::string& name = file.name;
  if (key.empty() || !fio::exists(name)) return false;
  fio::OpenSpec spec;
  spec.name = name;
  spec.status = fio::Status::Old;
  spec.form = fio::Form::Unformatted;
  spec.action = fio::Action::Read;
  if (fio::open(kInverseCacheChannel, spec) != fio::kIoOk) return false;
  std::vector<std::byte> record;
  // From here on failures only clear `ok`, so that control still reaches the close at the end.
  bool ok = fio::read_record(kInverseCacheChannel, record) == 0 && record.size() == 2 * sizeof(int32_t);
  int32_t head[2] = {0, 0};
  if (ok) std::memcpy(head, record.data(), sizeof head);
  ok = ok && head[0] == file.version && head[1] == method;
  ok = ok && fio::read_record(kInverseCacheChannel, record) == 0 && record.size() == key.size() &&
       std::memcmp(record.data(), key.data(), key.size()) == 0;
  int32_t counts[7] = {};
  ok = ok && fio::read_record(kInverseCacheChannel, record) == 0 && record.size() == sizeof counts;
  if (ok) std::memcpy(counts, record.data(), sizeof counts);
  // The assignment below replaces the whole of c, even when the header did not match, so the
  // caller's position is saved and put back.
  const int64_t position = c.real_position;
  c = CachedPedigree{counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], position};
  ok = ok && counts_valid(c);
  if (ok) a.division = divide(a.free_words, c.division_form);
  const PedigreeDivision& d = a.division;
  // The stored counts come from another run, so they are held against the present areas before
  // anything is copied into them.
  ok = ok && c.entries <= d.max_ped && table_words(c) <= d.table_words && a.pedval.last() >= c.entries;
  const std::span<int32_t> block = ok ? inverse_block(a, c) : std::span<int32_t>();
  ok = ok && !block.empty() &&
       2 * (c.real_position + c.nonzero) + c.entries + c.nonzero < static_cast<int64_t>(a.ints.size());
  // From this point the areas are being overwritten, and a false result means their former
  // contents are lost.
  ok = ok && read_block(std::as_writable_bytes(area_words(a, d.order_first, c.nident)));
  ok = ok && read_block(std::as_writable_bytes(area_words(a, d.table_first, table_words(c))));
  ok = ok && read_block(std::as_writable_bytes(area_words(a, d.parents_first, 2 * int64_t{c.entries})));
  ok = ok && read_block(std::as_writable_bytes(a.pedval.subspan(1, static_cast<std::size_t>(c.entries))));
  // The contents are checked last, once all blocks are in place, since the test follows the row
  // pointers through the restored block.
  ok = ok && read_block(std::as_writable_bytes(block)) && contents_valid(a, c);
  fio::close(kInverseCacheChannel);
  return ok;
}

}  // namespace ostrel
