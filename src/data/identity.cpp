/*
 * Turns identity texts into codes counted from 1 in order of first appearance, and codes back into
 * texts. aipack isolates the name, makes a key of it and calls search; on a miss, append stores
 * the key and sortp files its code in the order list. Tables are spans over the caller's storage
 * and counters are references, so the state between calls lives with the caller. Once reading
 * ends, a call with status -1 closes the table; lookups then pass idbase equal to nident, as
 * pdcode does, and aipstr finds names by the closed layout.
 */
#include "data/identity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

// Length at which the newest entries are merged into the sorted part. sortp, search and
// close_table each derive the sorted/tail boundary from it, so they must go on sharing this one
// value.
constexpr int32_t kTailLength = 17;
constexpr int32_t kMaxNameWords = 64;  // 255 characters, four to a word
constexpr int32_t kIntegerForm = 1;
constexpr int32_t kLongForm = 2;
constexpr int32_t kAlphaForm = 3;  // any idform of 3 or more

// Values below 1 also count as the integer form, so the result is one of the three kinds whatever
// the caller's idform holds.
int32_t form_kind(int32_t idform) {
  if (idform == kLongForm) return kLongForm;
  return idform >= kAlphaForm ? kAlphaForm : kIntegerForm;
}

// The key of one identity: the number (low and high words) or the packed
// words of a name.
struct KeyView {
  int32_t low = 0;
  int32_t high = 0;
  // Not owned: points into the table's character area or into a PackedName, which must outlive the
  // view.
  const int32_t* words = nullptr;
  int32_t count = 0;
};

// An identity table under construction or search.
struct Table {
  std::span<int32_t> words;  // idtable
  std::span<int32_t> order;  // idorder
  int32_t kind = kIntegerForm;
  int64_t base = 0;  // idbase: where the character area starts
};

// Codes count from 1 and are not checked here; callers pass codes already stored in the table.
KeyView key_of(const Table& t, int32_t code) {
  KeyView k;
  const auto i = static_cast<std::size_t>(code - 1);
  switch (t.kind) {
    case kIntegerForm: k.low = t.words[i]; break;
    case kLongForm:
      k.low = t.words[2 * i];
      k.high = t.words[2 * i + 1];
      break;
    default: {
      // One word holds both numbers: 642 = 128 x 5 + 2 means two words starting at offset 5 of the
      // character area.
      const int32_t v = t.words[i];
      k.count = v % 128;
      k.words = t.words.data() + t.base + v / 128;
      break;
    }
  }
  return k;
}

// -1, 0 or 1 as a orders before, with or after b.
int compare(int32_t kind, const KeyView& a, const KeyView& b) {
  // The long form compares the low halves first, so the order is not numeric: 4294967296 (low 0,
  // high 1) comes before 5 (low 5, high 0). Bisection needs just one consistent order, and search
  // and sorting both use this function.
  if (kind != kAlphaForm) {
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    return 0;
  }
  const int32_t n = std::min(a.count, b.count);
  for (int32_t j = 0; j < n; ++j) {
    // As signed numbers, words whose first character is above 127 would be negative and sort
    // before plain letters.
    const auto wa = static_cast<uint32_t>(a.words[j]);
    const auto wb = static_cast<uint32_t>(b.words[j]);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  // Reached when the shared words are equal: "ABCD" (one word) comes before "ABCDE" (two words).
  if (a.count != b.count) return a.count < b.count ? -1 : 1;
  return 0;
}

int compare_codes(const Table& t, int32_t a, int32_t b) { return compare(t.kind, key_of(t, a), key_of(t, b)); }

// Merges the ascending tail order[m .. m+t-1] into the ascending sorted
// part order[0 .. m-1], from the back so that no other room is needed.
void merge_tail(const Table& t, int32_t m, int32_t tail) {
  // The tail is copied out first because the merge writes into its places from the back.
  std::array<int32_t, kTailLength> held{};
  std::copy_n(t.order.begin() + m, tail, held.begin());
  int32_t i = m - 1;
  int32_t j = tail - 1;
  int32_t dst = m + tail - 1;
  // Ends when the held entries are used up; sorted entries still left at the front are already
  // where they belong.
  while (j >= 0) {
    const auto ui = static_cast<std::size_t>(i);
    if (i >= 0 && compare_codes(t, t.order[ui], held[static_cast<std::size_t>(j)]) > 0) {
      t.order[static_cast<std::size_t>(dst--)] = t.order[ui];
      --i;
    } else {
      t.order[static_cast<std::size_t>(dst--)] = held[static_cast<std::size_t>(j--)];
    }
  }
}

// Order maintenance after identity k was appended at order[k-1] (sortp):
// the new entry moves down the tail to its place, and a tail that has
// reached 17 entries joins the sorted part.
void sortp(const Table& t, int32_t k) {
  // For k = 34 the old tail has 16 entries and the sorted part 17, so this entry fills the tail
  // and a merge follows. For k = 35 the old tail is empty and the entry starts a new one.
  const int32_t old_tail = (k - 1) % kTailLength;
  const int32_t sorted = (k - 1) - old_tail;
  // Stops at the boundary: the new entry is ordered within the tail and does not enter the sorted
  // part until the merge.
  for (int32_t p = k - 1; p > sorted; --p) {
    const auto up = static_cast<std::size_t>(p);
    if (compare_codes(t, t.order[up - 1], t.order[up]) <= 0) break;
    std::swap(t.order[up - 1], t.order[up]);
  }
  // At k = 17 nothing is sorted yet; the insertion above has already put the 17 entries in order
  // and they simply become the sorted part.
  if (old_tail + 1 == kTailLength && sorted > 0) merge_tail(t, sorted, kTailLength);
}

// Code of the identity with key `key`, 0 when not held.
int32_t search(const Table& t, const KeyView& key, int32_t nident, bool closed) {
  // A closed table is ordered throughout, so the bisection covers every entry.
  int32_t sorted = nident;
  if (!closed) {
    // With 40 identities, 34 are bisected and codes 35 to 40 are compared one by one. The tail
    // holds exactly the newest codes, so they can be visited by number without reading the order
    // list.
    sorted = nident - nident % kTailLength;
    for (int32_t c = sorted + 1; c <= nident; ++c)
      if (compare(t.kind, key_of(t, c), key) == 0) return c;
  }
  const auto first = t.order.begin();
  const auto last = first + sorted;
  // Gives the first entry not below the key, which may be a larger one or the end; hence the
  // equality test that follows.
  const auto it = std::lower_bound(
      first, last, key, [&](int32_t code, const KeyView& k) { return compare(t.kind, key_of(t, code), k) < 0; });
  if (it != last && compare(t.kind, key_of(t, *it), key) == 0) return *it;
  return 0;
}

// A name packed four characters to a word, first character highest.
struct PackedName {
  std::array<int32_t, kMaxNameWords> words{};
  int32_t count = 0;
  KeyView view() const { return KeyView{0, 0, words.data(), count}; }
};

// "BOB7A" takes (5 + 3) / 4 = 2 words, the second being "A" and three blanks. Text beyond 256
// characters is dropped.
PackedName pack_name(std::string_view name) {
  PackedName p;
  const auto n = std::min<std::size_t>(name.size(), 4 * kMaxNameWords);
  p.count = static_cast<int32_t>((n + 3) / 4);
  for (int32_t w = 0; w < p.count; ++w) {
    uint32_t v = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t at = 4 * static_cast<std::size_t>(w) + c;
      uint32_t byte = at < n ? static_cast<unsigned char>(name[at]) : uint32_t{' '};
      // Raising low codes to 33 keeps a blank inside a name distinct from the blanks that pad its
      // last word.
      if (at < n && byte < 33) byte = 33;
      v = (v << 8) | byte;
    }
    p.words[static_cast<std::size_t>(w)] = static_cast<int32_t>(v);
  }
  return p;
}

// Appends the identity with `key` as code nident + 1; false when it does
// not fit (nothing changed).
bool append(const Table& t, const KeyView& key, int32_t& nident, int32_t& idwords) {
  const int64_t k = static_cast<int64_t>(nident) + 1;
  const auto table_size = static_cast<int64_t>(t.words.size());
  // For names, words 1 to base are index words and the characters follow, so a code above base
  // would overwrite characters. This and the form's own room test come before the first write,
  // which is what leaves the table unchanged on failure.
  if (k > t.base || k > static_cast<int64_t>(t.order.size()) || k > INT32_MAX) return false;
  switch (t.kind) {
    case kIntegerForm:
      if (k > table_size) return false;
      t.words[static_cast<std::size_t>(k - 1)] = key.low;
      break;
    case kLongForm:
      if (2 * k > table_size) return false;
      t.words[static_cast<std::size_t>(2 * k - 2)] = key.low;
      t.words[static_cast<std::size_t>(2 * k - 1)] = key.high;
      break;
    default: {
      const int64_t end = static_cast<int64_t>(idwords) + key.count;
      // The offset limit keeps 128 x idwords + count within 32 bits: 128 x 16777215 + 127 is
      // exactly 2147483647.
      if (k > table_size || t.base + end > table_size || idwords > kMaxIdentityWords) return false;
      t.words[static_cast<std::size_t>(k - 1)] = 128 * idwords + key.count;
      std::copy_n(key.words, key.count, t.words.begin() + t.base + idwords);
      idwords = static_cast<int32_t>(end);
      break;
    }
  }
  nident = static_cast<int32_t>(k);
  // The key must already be stored, since sortp compares entries by reading them back from the
  // table.
  t.order[static_cast<std::size_t>(k - 1)] = nident;
  sortp(t, nident);
  return true;
}

void report_line(const std::string& text) { fio::write_free(channel::kReport, text); }

// The closing call: every entry of the order list ascending, and the
// character area of an alphanumeric table moved down behind word nident.
void close_table(const Table& t, int32_t nident, int32_t& idform, int32_t idwords) {
  const int32_t tail = nident % kTailLength;
  // With fewer than 17 identities the whole list is one ordered tail, and with an exact multiple
  // of 17 the last merge has already been done.
  if (nident >= kTailLength && tail != 0) merge_tail(t, nident - tail, tail);
  if (t.kind != kAlphaForm) return;
  // From here idform is no longer a form number but a word count, so the kind taken when the Table
  // was built decides what is still to be done.
  idform = idwords;
  if (idwords >= 1 && t.base != nident) {
    // Moving down: a forward copy never overwrites words still to be read.
    std::copy_n(t.words.begin() + t.base, idwords, t.words.begin() + nident);
  }
}

}  // namespace

int32_t aipack(IdentityText& text, std::span<int32_t> idtable, int32_t& idwords, int32_t& idform, int32_t& code,
               int32_t idbase, std::span<int32_t> idorder, int32_t& nident, int32_t& isnew, int32_t& status) {
  // The kind is fixed at entry; setting idform to kIdentitySwitch further down does not alter how
  // this call reads the table.
  const Table table{idtable, idorder, form_kind(idform), idbase};
  // Tested before the outputs are cleared, so the closing call leaves code and isnew as they were.
  if (status == -1) {
    close_table(table, nident, idform, idwords);
    return kAipackOk;
  }
  code = 0;
  isnew = 0;

  // The start of the name; quoted names get "_" for their blanks.
  constexpr int32_t kLen = static_cast<int32_t>(IdentityText::length);
  // Each round strips one pair of quotes and looks for the start again, so nested quotes come off
  // layer by layer: "'A B'" in double quotes ends as A_B.
  int32_t i = 1;
  for (;;) {
    while (i <= kLen && text.at(i) == ' ') ++i;
    if (i > kLen) return kAipackOk;
    const char quote = text.at(i);
    if (quote != '"' && quote != '\'') break;
    int32_t close = i + 1;
    while (close <= kLen && text.at(close) != quote) ++close;
    // Without a closing quote just the opening one is blanked, and the rest is read as an unquoted
    // name ending at its first blank.
    if (close <= kLen) {
      for (int32_t p = i + 1; p < close; ++p)
        if (text.at(p) == ' ') text.at(p) = '_';
      text.at(close) = ' ';
    }
    text.at(i) = ' ';
  }

  // The name runs to the first blank after it, or to a comma before that.
  int32_t end = i + 1;
  while (end <= kLen && text.at(end) != ' ') ++end;
  // Starts at the second character, so a leading comma belongs to the name. "A12,B" gives A12, and
  // the comma is blanked in the caller's text too.
  for (int32_t p = i + 1; p < end; ++p) {
    if (text.at(p) == ',') {
      text.at(p) = ' ';
      end = p;
      break;
    }
  }
  const std::string_view name = text.sub(i, end - 1);

  // Missing identities.
  if (name == "0" || name == "*" || name == "." || name == "NA") return kAipackOk;

  // Declared outside the branches because key.words points into it until search and append are
  // done.
  PackedName packed;
  KeyView key;
  if (table.kind != kAlphaForm) {
    // A plain run of digits, within the range of the form.
    const uint64_t limit = table.kind == kIntegerForm ? uint64_t{INT32_MAX} : uint64_t{INT64_MAX};
    uint64_t value = 0;
    bool too_large = false;
    std::size_t p = 0;
    for (; p < name.size() && name[p] >= '0' && name[p] <= '9'; ++p) {
      const auto digit = static_cast<uint64_t>(name[p] - '0');
      // Tests before multiplying, so the product cannot overflow. For 2147483648 under the integer
      // form, 214748364 > (2147483647 - 8) / 10 = 214748363 marks it too large; with a last digit
      // of 7 it fits. The scan goes on so that a later non-digit is still noticed.
      if (value > (limit - digit) / 10) too_large = true;
      if (!too_large) value = value * 10 + digit;
    }
    if (p != name.size()) {
      // The signal is raised for idform 1 alone; under the long form, or once four identities are
      // held, the same text is reported and counted.
      if (idform == kIntegerForm && nident < 4) {
        idform = kIdentitySwitch;
        return kAipackOk;
      }
      report_line("Invalid INTEGER Identifier: " + std::string(text.sub(1, end - 1)));
      ++status;
      return kAipackOk;
    }
    if (too_large) {
      report_line("Invalid INTEGER Identifier: " + std::string(text.sub(1, end - 1)) +
                  (table.kind == kIntegerForm ? "  (above 2147483647: use !LONG or !ALPHA)"
                                              : "  (above 9223372036854775807: use !ALPHA)"));
      ++status;
      return kAipackOk;
    }
    // 4294967298 is split into low 2 and high 1. Under the integer form the high half is 0.
    key.low = static_cast<int32_t>(static_cast<uint32_t>(value & 0xffffffffu));
    key.high = static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
  } else {
    // At most up to position 255.
    packed = pack_name(text.sub(i, std::min(end - 1, kLen - 1)));
    key = packed.view();
  }

  const bool closed = idbase == nident;
  code = search(table, key, nident, closed);
  if (code != 0) return kAipackOk;
  // Code stays 0 here, and no line is reported.
  if (closed) {
    ++status;
    return kAipackOk;
  }
  if (!append(table, key, nident, idwords)) {
    report_line("Identity table full: no room for identity " + std::string(name) + " after " + std::to_string(nident) +
                " identities");
    ++status;
    return kAipackFull;
  }
  code = nident;
  isnew = -1;
  return kAipackOk;
}

std::string PedigreeIdentities::label(int64_t code) const {
  // Codes between count and entries are refused as well, though aipstr itself accepts them.
  if (!present() || code < 1 || code > count) return {};
  int32_t length = 0;
  const IdentityText text = aipstr(table, length, static_cast<int32_t>(code), idform, entries);
  std::string s(text.view().substr(0, static_cast<std::size_t>(std::max(length, 0))));
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  s.erase(s.find_last_not_of(' ') + 1);
  return s.substr(first);
}

IdentityText aipstr(std::span<const int32_t> idtable, int32_t& length, int32_t code, int32_t idform, int32_t entries) {
  IdentityText out;
  length = 0;
  const auto size = static_cast<int64_t>(idtable.size());
  // Tested before the table is touched. With idform 100, code 105 above the entries prints as
  // "Extra_5"; its 7 characters are given length 10.
  if (code > entries) {
    const std::string s = "Extra_" + std::to_string(static_cast<int64_t>(code) - idform);
    out = s;
    length = std::max<int32_t>(10, static_cast<int32_t>(s.size()));
    return out;
  }
  if (code < 1) {
    out = "0";
    length = 4;
    return out;
  }
  const auto i = static_cast<std::size_t>(code - 1);
  switch (form_kind(idform)) {
    case kIntegerForm:
      // Length is still 0 on this return, which tells an unheld code from an identity printed as
      // "0".
      if (code > size) return out;
      out = fio::format("(I12)", idtable[i]);
      length = 12;
      return out;
    case kLongForm: {
      if (2 * static_cast<int64_t>(code) > size) return out;
      // Each half passes through uint32_t first; a negative low half would otherwise be
      // sign-extended over the high half.
      const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(idtable[2 * i + 1])) << 32) |
                            static_cast<uint32_t>(idtable[2 * i]);
      const std::string digits = std::to_string(static_cast<int64_t>(bits));
      const std::string s = digits.size() <= 16 ? std::string(16 - digits.size(), ' ') + digits : digits;
      out = s;
      length = static_cast<int32_t>(s.size());
      return out;
    }
    default: {
      const int32_t v = idtable[i];
      if (v < 0) return out;
      const int64_t words = v % 128;
      // In a closed table idform is the start of the character area: with idform 100, index word
      // 642 leads to zero-based words 105 and 106.
      const int64_t first = static_cast<int64_t>(idform) + v / 128;  // 0-based
      if (first + words > size) return out;
      std::string s;
      for (int64_t w = 0; w < words; ++w) {
        const auto bits = static_cast<uint32_t>(idtable[static_cast<std::size_t>(first + w)]);
        for (int shift = 24; shift >= 0; shift -= 8) {
          const auto c = static_cast<unsigned char>((bits >> shift) & 0xffu);
          s += c < 32 ? ' ' : static_cast<char>(c);
        }
      }
      out = s;
      length = static_cast<int32_t>(s.size());
      return out;
    }
  }
}

// Status must not be -1 on entry, since aipack would take that as the closing call instead of a
// lookup.
int32_t pdcode(double value, std::span<int32_t> idtable, int32_t idform, std::span<int32_t> idorder, int32_t nident,
               int32_t& notid, int32_t& status) {
  notid = 0;
  if (value == kMissing) return 0;
  // Written as a negated comparison so that a NaN is also turned away.
  if (!(std::fabs(value) <= 1e8)) {
    notid = -1;
    return 0;
  }
  IdentityText text(fio::format("(I15)", static_cast<int64_t>(std::trunc(value))));
  // Copies go to aipack for the counters and the form, so the caller's stay unchanged. Passing
  // nident as idbase makes the table closed and rules out an append.
  int32_t words = nident;
  int32_t form = idform;
  int32_t count = nident;
  int32_t code = 0;
  int32_t isnew = 0;
  aipack(text, idtable, words, form, code, nident, idorder, count, isnew, status);
  // A negative value such as -5 is not a plain run of digits; with few identities held, aipack
  // signals instead of counting, so the count is made here.
  if (form == kIdentitySwitch) {
    // Not a number of an integer pedigree: no identity of the table.
    ++status;
    return 0;
  }
  return code;
}

void toupcase(IdentityText& text) {
  for (std::size_t i = 1; i <= IdentityText::length; ++i) {
    char& c = text.at(i);
    if (c == ' ') break;
    c = ascii_upper(c);
  }
}

// Places of dst after the copied characters keep their old contents; nothing is padded with
// blanks.
void gettag(std::span<char> dst, std::string_view src, int32_t n) {
  if (n < 1) return;
  const std::size_t count = std::min({static_cast<std::size_t>(n), dst.size(), src.size()});
  std::copy_n(src.begin(), count, dst.begin());
}

int32_t matchtag(std::string_view a, std::string_view b, int32_t n) {
  if (n < 1) return -1;
  const auto len = static_cast<std::size_t>(n);
  return blank_equal(a.substr(0, std::min(len, a.size())), b.substr(0, std::min(len, b.size()))) ? -1 : 0;
}

PedigreeDivision divide_pedigree_area(int64_t free_words, int32_t idform) {
  PedigreeDivision d;
  const int64_t f = std::max(idform, 1);
  // For 1200 words and form 1, m is 1200 / 12 = 100: order at 1, parents at 101, table of 200
  // words at 401, work area of 600 words from 601. The divisor is twice (f + 5), so the work area
  // gets at least as much as everything before it.
  const int64_t m = std::clamp<int64_t>(free_words / (2 * f + 10), 0, INT32_MAX);
  d.max_ped = static_cast<int32_t>(m);
  d.order_first = 1;
  d.parents_first = m + 1;
  d.table_first = 4 * m + 1;
  d.table_words = (f + 1) * m;
  d.work_first = (f + 5) * m + 1;
  d.work_words = std::max<int64_t>(free_words - (f + 5) * m, 0);
  return d;
}

int32_t switch_to_alphanumeric(std::span<int32_t> area, int64_t free_words, int32_t old_form, int32_t alpha_form,
                               int32_t entries, int32_t nident, int32_t& idform, int32_t& idwords,
                               PedigreeDivision& division) {
  if (alpha_form < kAlphaForm || free_words > static_cast<int64_t>(area.size()) || nident < 0 || entries < nident) {
    return 1;
  }
  const PedigreeDivision old_div = divide_pedigree_area(free_words, old_form);
  const PedigreeDivision new_div = divide_pedigree_area(free_words, alpha_form);
  // This test and the one on the names' room come before the first write to the area, so a refusal
  // leaves it whole.
  if (entries > old_div.max_ped || entries > new_div.max_ped) return 1;
  const bool long_form = form_kind(old_form) == kLongForm;

  // Everything that moves is taken out first: the old and new places
  // overlap.
  auto slice = [&](int64_t first, int64_t count) {
    return std::vector<int32_t>(area.begin() + (first - 1), area.begin() + (first - 1 + count));
  };
  const std::vector<int32_t> old_table = slice(old_div.table_first, (long_form ? 2 : 1) * int64_t{nident});
  const std::vector<int32_t> parents = slice(old_div.parents_first, 2 * int64_t{entries});
  const std::vector<int32_t> roles = slice(old_div.work_first, entries);

  std::vector<PackedName> names(static_cast<std::size_t>(nident));
  int64_t words_needed = 0;
  for (int32_t k = 0; k < nident; ++k) {
    const auto u = static_cast<std::size_t>(k);
    const int64_t number =
        long_form ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(old_table[2 * u + 1])) << 32) |
                                         static_cast<uint32_t>(old_table[2 * u]))
                  : old_table[u];
    // Packing again in code order is what lets append give every identity its former code.
    names[u] = pack_name(std::to_string(number));
    words_needed += names[u].count;
  }
  // The table holds max_ped index words first, so just the words after them are there for
  // characters.
  if (new_div.max_ped + words_needed > new_div.table_words || words_needed > kMaxIdentityWords) return 1;

  // Entries after the kept ones start clear, as in a fresh division.
  const auto put = [&](const std::vector<int32_t>& kept, int64_t first, int64_t words) {
    const auto at = area.begin() + (first - 1);
    std::copy(kept.begin(), kept.end(), at);
    std::fill(at + static_cast<int64_t>(kept.size()), at + words, 0);
  };
  put(parents, new_div.parents_first, 2 * int64_t{new_div.max_ped});
  put(roles, new_div.work_first, new_div.max_ped);
  const Table table{
      area.subspan(static_cast<std::size_t>(new_div.table_first - 1), static_cast<std::size_t>(new_div.table_words)),
      area.subspan(0, static_cast<std::size_t>(new_div.max_ped)), kAlphaForm, new_div.max_ped};
  int32_t count = 0;
  idwords = 0;
  // The old order list is not carried over: append builds a new one in the new key order. Its
  // result needs no test, as codes and words were checked against the room above.
  for (const PackedName& name : names) append(table, name.view(), count, idwords);
  idform = alpha_form;
  division = new_div;
  return 0;
}

}  // namespace ostrel
