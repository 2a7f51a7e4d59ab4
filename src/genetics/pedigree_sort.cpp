/*
 * Rewrites a pedigree file so that parents stand before their offspring, in a new file named after
 * the input with .SRT added. aipsrt hands its arguments to a Sorter, whose run sets the capacity,
 * copies the header, reads the file into records, then writes the parents in passes and after them
 * the entries that are nobody's parent. An identity is a number: its record lies in the caller's
 * table, its name and tag in a pool of 8-character words, and number 1 is the missing parent "0".
 * Writing starts only after an error-free read, because a later line can still supply parents.
 */
#include "genetics/pedigree_sort.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "data/identity.h"
#include "genetics/pedigree_text.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

// Channels of their own: 8 carries the job's statement holder (held
// TABULATE and MODIFY statements), which opening it here would close.
constexpr int kInput = 63;
constexpr int kOutput = 64;
constexpr int kLogChannel = 19;
constexpr int64_t kWord = 8;  // characters per pool word
constexpr std::size_t kLineLength = 1072;
constexpr std::size_t kTagLength = 256;
constexpr int32_t kFaultyLimit = 30;
constexpr int32_t kContradictionLimit = 50;
// The unsorted tail of the order list stays shorter than this, which bounds the linear part of
// find.
constexpr int32_t kMergeEvery = 17;

// Record words.
enum Word : int { kParentFlag = 1, kSire, kDam, kNamePos, kNameWords, kTagPos, kOrder, kParentList };

void report(std::string_view text) { fio::write_line(7, text); }

// A missing parent written "*", ".", "NA" or "0".
std::string_view parent_or_zero(std::string_view w) {
  if (w == "*" || w == "." || w == "NA" || w == "0") return "0";
  return w;
}

class Sorter {
 public:
  explicit Sorter(SortArgs& a) : a_(a) {}
  int32_t run();

 private:
  // Eight table words per record, with k and w counted from 1: kDam of identity 3 is table[18].
  // The first six words belong to identity k. kOrder and kParentList are lists laid through the
  // same table and indexed by place, so rec(j, kOrder) is the identity at place j of the name
  // order.
  int32_t& rec(int32_t k, Word w) { return a_.table[static_cast<std::size_t>(8 * int64_t{k - 1} + w - 1)]; }
  // Pool positions count words from 1, so position 3 starts at byte 16. The view points into the
  // pool, which stays in place from allocate_pool until run releases it.
  std::string_view name(int32_t k) {
    const std::string_view padded(pool_.get() + (rec(k, kNamePos) - 1) * kWord,
                                  static_cast<std::size_t>(rec(k, kNameWords) * kWord));
    return padded.substr(0, padded.find_last_not_of(' ') + 1);
  }
  // Position 0 means no tag and -1 marks a name first met as a sire; both give an empty view.
  // Otherwise the NUL kept by store ends the text.
  std::string_view tag(int32_t k) {
    const int32_t at = rec(k, kTagPos);
    if (at <= 0) return {};
    return std::string_view(pool_.get() + (at - 1) * kWord);
  }

  bool allocate_pool();
  int32_t compare(int32_t k, std::string_view padded);
  int32_t find(std::string_view name);
  int32_t insert(std::string_view name, int32_t sire, int32_t dam);
  bool store(std::string_view text, int32_t& position, int32_t& words, bool terminated);
  void merge();
  void add_parent(int32_t k);
  bool split(std::string& line, std::string_view& id, std::string_view& sire, std::string_view& dam,
             std::string& tagtext);
  int32_t read_all();
  int32_t take_line(std::string& line);
  int32_t contradiction(std::string_view id, std::string_view sire, std::string_view dam, int32_t k);
  int32_t write_sorted();
  int32_t circular(const std::vector<int32_t>& left);
  int write_line(int32_t k);
  // Writing turns kDam negative as the mark. Identity 1 counts as written from the start, so an
  // unknown parent never holds up its offspring.
  bool written(int32_t k) { return k == 1 || rec(k, kDam) < 0; }
  // The sign may carry the written mark, so the dam's number has to be read through here once
  // writing has begun.
  int32_t dam_of(int32_t k) { return std::abs(rec(k, kDam)); }
  int32_t fail();
  void keep_fault(std::string_view what, std::string_view text, std::string advice);

  // Held by reference: table, fault and file_name are changed directly in the caller's arguments.
  SortArgs& a_;
  int64_t m_ = 0;  // identity capacity
  int64_t pool_words_ = 0;
  int64_t pool_used_ = 0;
  std::unique_ptr<char[]> pool_;
  int32_t count_ = 0;    // identities
  int32_t sorted_ = 0;   // places of the sorted part of the order list
  int32_t parents_ = 0;  // entries of the parent list
  // Faulty and contradictory lines together; both limits above are tested against this one count.
  int32_t errors_ = 0;
  int32_t duplicates_ = 0;
  // Lines read after the header, blank ones included.
  int64_t lines_ = 0;
  // The first two different tags of the file, with which write_line fills in missing ones.
  std::string first_tag_, second_tag_;
  // Empty until the input is open, by which fail chooses the name it reports.
  std::string sorted_name_;
};

// Allows three words, 24 characters, per identity on average for names and tags. When memory is
// refused the identity capacity shrinks with the pool, by a tenth of the start each time: from
// 1000 it tries 900, 800 and so on to 300, and gives up at 200.
bool Sorter::allocate_pool() {
  const int64_t start = m_;
  for (;;) {
    pool_.reset(new (std::nothrow) char[static_cast<std::size_t>(3 * m_ * kWord)]);
    if (pool_) break;
    m_ -= start / 10;
    // With a start below 10 the step is 0 and the loop would not end without the second test.
    if (m_ <= start / 5 || start / 10 == 0) {
      report(" Unable to allocate 2nd workspace to sort pedigree" + fio::format("(I12)", m_));
      report(" Try reducing primary workspace 10%");
      return false;
    }
  }
  pool_words_ = 3 * m_;
  return true;
}

// Orders identity k against a name padded to whole words.
int32_t Sorter::compare(int32_t k, std::string_view padded) {
  const int64_t words = static_cast<int64_t>(padded.size()) / kWord;
  // Length in words decides first, so the order is not alphabetical: ZZ, one word, stands before
  // AAAAAAAAA, two words. The searches need only a consistent order.
  if (rec(k, kNameWords) != words) return rec(k, kNameWords) < words ? -1 : 1;
  const int c = std::memcmp(pool_.get() + (rec(k, kNamePos) - 1) * kWord, padded.data(), padded.size());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Pads with blanks exactly as store does, so that equal names have equal bytes: 9 characters
// become 16, while 8 stay 8.
std::string padded_name(std::string_view name) {
  std::string p(name);
  p.resize(static_cast<std::size_t>((static_cast<int64_t>(name.size()) + kWord - 1) / kWord * kWord), ' ');
  return p;
}

// The identity of the name, 0 when absent: a binary search of the sorted
// part of the order list, then the tail.
int32_t Sorter::find(std::string_view name) {
  const std::string p = padded_name(name);
  int32_t lo = 1;
  int32_t hi = sorted_;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t k = rec(mid, kOrder);
    const int32_t c = compare(k, p);
    if (c == 0) return k;
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  // At most 16 names, those inserted since the last merge.
  for (int32_t j = sorted_ + 1; j <= count_; ++j)
    if (compare(rec(j, kOrder), p) == 0) return rec(j, kOrder);
  return 0;
}

// Text into the pool at whole words; `terminated` keeps a NUL after it.
bool Sorter::store(std::string_view text, int32_t& position, int32_t& words, bool terminated) {
  // The extra byte makes sure of a NUL even when the text fills its words: 8 characters take 2
  // words with it and 1 without.
  const int64_t bytes = static_cast<int64_t>(text.size()) + (terminated ? 1 : 0);
  const int64_t need = std::max<int64_t>((bytes + kWord - 1) / kWord, 1);
  // On failure the pool and both output values stay unchanged.
  if (pool_used_ + need > pool_words_) return false;
  char* at = pool_.get() + pool_used_ * kWord;
  std::memset(at, terminated ? 0 : ' ', static_cast<std::size_t>(need * kWord));
  std::memcpy(at, text.data(), text.size());
  position = static_cast<int32_t>(pool_used_ + 1);
  words = static_cast<int32_t>(need);
  pool_used_ += need;
  return true;
}

// A new identity; 0 when the records or the pool are full.
int32_t Sorter::insert(std::string_view name, int32_t sire, int32_t dam) {
  // The caller must have tried find first, since a name already present would be entered a second
  // time.
  if (count_ >= m_) return 0;
  const int32_t k = count_ + 1;
  int32_t pos = 0;
  int32_t words = 0;
  if (!store(name, pos, words, false)) return 0;
  // Stops at kTagPos because the two words behind it belong to the lists and not to identity k.
  for (int w = kParentFlag; w <= kTagPos; ++w) rec(k, static_cast<Word>(w)) = 0;
  rec(k, kSire) = sire;
  rec(k, kDam) = dam;
  rec(k, kNamePos) = pos;
  rec(k, kNameWords) = words;
  count_ = k;
  rec(k, kOrder) = k;
  // The new entry goes into its place in the tail.
  for (int32_t j = k; j > sorted_ + 1; --j) {
    const int32_t before = rec(j - 1, kOrder);
    const std::string p(pool_.get() + (pos - 1) * kWord, static_cast<std::size_t>(words * kWord));
    if (compare(before, p) <= 0) break;
    std::swap(rec(j - 1, kOrder), rec(j, kOrder));
  }
  if (count_ % kMergeEvery == 0) merge();
  return k;
}

// Both parts are already in order, so a single merge sorts the whole list and empties the tail.
// The list is copied out and back because its places lie eight words apart in the table.
void Sorter::merge() {
  std::vector<int32_t> order(static_cast<std::size_t>(count_));
  for (int32_t j = 1; j <= count_; ++j) order[static_cast<std::size_t>(j - 1)] = rec(j, kOrder);
  const auto less = [&](int32_t x, int32_t y) {
    const std::string p(pool_.get() + (rec(y, kNamePos) - 1) * kWord,
                        static_cast<std::size_t>(rec(y, kNameWords) * kWord));
    return compare(x, p) < 0;
  };
  std::inplace_merge(order.begin(), order.begin() + sorted_, order.end(), less);
  for (int32_t j = 1; j <= count_; ++j) rec(j, kOrder) = order[static_cast<std::size_t>(j - 1)];
  sorted_ = count_;
}

// The flag lets an identity enter the list once, so parents_ cannot exceed count_ and the list
// fits in the existing records. Places follow the order in which names were first used as parents.
void Sorter::add_parent(int32_t k) {
  if (rec(k, kParentFlag) != 0) return;
  rec(k, kParentFlag) = 1;
  ++parents_;
  rec(parents_, kParentList) = k;
}

// Splits a line into identity, parents and tag (the line is modified in
// place; the views point into it).  False for a blank line.
bool Sorter::split(std::string& line, std::string_view& id, std::string_view& sire, std::string_view& dam,
                   std::string& tagtext) {
  // This runs before the quotes are handled, so a # inside a quoted name also cuts the line.
  if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
  for (char& c : line)
    if (c == '\r' || c == '\0') c = ' ';
  // On a line of blanks find_last_not_of gives npos, npos + 1 wraps to 0, and the whole line is
  // erased.
  line.erase(line.find_last_not_of(' ') + 1);
  if (line.empty()) return false;
  const std::string_view name = a_.file_name;
  const bool csv = name.ends_with(".csv") || name.ends_with(".CSV");
  PedigreeLineNotes notes;
  if (csv) clean_csv_line(line, notes);
  // Quoted names: blanks and commas inside become "_".
  for (std::size_t open = line.find('"'); open != std::string::npos; open = line.find('"', open + 1)) {
    const std::size_t close = line.find('"', open + 1);
    // An opening quote without a partner stays in the text.
    if (close == std::string::npos) break;
    for (std::size_t i = open + 1; i < close; ++i)
      if (line[i] == ' ' || line[i] == ',') {
        line[i] = '_';
        notes.embedded_blank = true;
      }
    line[open] = ' ';
    line[close] = ' ';
    open = close;
  }
  if (notes.embedded_blank) q7verror("Embedded blank in Pedigree Name changed to _", 1);
  // Tabs and the first four commas separate fields; an empty field is "*".
  for (char& c : line)
    if (c == '\t') c = ',';
  std::string out;
  int commas = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The star keeps later fields from moving up: A,,C becomes "A * C", and parent_or_zero then
    // reads the star as a missing sire. From the fifth comma on, commas remain part of the tag
    // text.
    if (line[i] == ',' && commas < 4) {
      ++commas;
      const bool empty_before = out.empty() || out.back() == ' ';
      if (empty_before && commas <= 3) out += "*";
      out += ' ';
      continue;
    }
    out += line[i];
  }
  line = std::move(out);
  const PedigreeFields f = split_fields(line);
  if (f.count == 0) return false;
  // Raises only the identity and its parents; the tag keeps its case. It comes before
  // parent_or_zero, so with this option "na" also counts as a missing parent.
  if (a_.upper) {
    for (int k = 0; k < std::min(f.count, 3); ++k)
      for (std::size_t i = f.start[static_cast<std::size_t>(k)];
           i < f.start[static_cast<std::size_t>(k)] + f.length[static_cast<std::size_t>(k)]; ++i)
        if (line[i] >= 'a' && line[i] <= 'z') line[i] = static_cast<char>(line[i] - 32);
  }
  // These views are taken last, after all changes to line, and the caller must leave line alone
  // while it uses them.
  id = f.field(line, 0);
  sire = f.count > 1 ? parent_or_zero(f.field(line, 1)) : std::string_view("0");
  dam = f.count > 2 ? parent_or_zero(f.field(line, 2)) : std::string_view("0");
  tagtext.clear();
  if (f.count > 3) {
    tagtext = line.substr(f.start[3]);
    if (tagtext.size() > kTagLength) tagtext.resize(kTagLength);
    tagtext.erase(tagtext.find_last_not_of(' ') + 1);
  }
  return true;
}

// Keeps the first fault of the file for the screen: what is wrong with
// which line of the file (a phrase ending in "line"), its text, and what
// to do.
void Sorter::keep_fault(std::string_view what, std::string_view text, std::string advice) {
  if (!a_.fault.empty()) return;
  a_.fault.push_back(" Error: " + std::string(what) + " " + std::to_string(a_.header_lines + lines_) + " of " +
                     a_.file_name + ": " + std::string(text));
  if (!advice.empty()) a_.fault.push_back(std::string(8, ' ') + advice);
}

int32_t Sorter::contradiction(std::string_view id, std::string_view sire, std::string_view dam, int32_t k) {
  const std::string text = " >>> Contradictory pedigree line" + fio::format("(I8)", lines_) + "   " + std::string(id) +
                           ": " + std::string(sire) + "; " + std::string(dam) + "  c.f. " +
                           std::string(name(rec(k, kSire))) + ";  " + std::string(name(dam_of(k)));
  report(text);
  if (a_.channel != 7) fio::write_line(a_.channel, text);
  keep_fault("Duplicated pedigree line", std::string(id) + " " + std::string(sire) + " " + std::string(dam),
             std::string(id) + " was given the parents " + std::string(name(rec(k, kSire))) + " " +
                 std::string(name(dam_of(k))) + " on an earlier line.");
  ++errors_;
  if (errors_ > kContradictionLimit || errors_ >= lines_ / 10) {
    report(" Giving up having identified " + std::to_string(count_) + " individuals from " + std::to_string(lines_) +
           " lines of the pedigree file.");
    return kSortFailed;
  }
  return kSortOk;
}

// One line of the file (already split).  kSortOk to go on.
int32_t Sorter::take_line(std::string& line) {
  std::string_view id, sire_name, dam_name;
  std::string tagtext;
  // split rewrites line, so the text as read is kept for the messages.
  const std::string raw = line;
  if (!split(line, id, sire_name, dam_name, tagtext)) return kSortOk;
  const auto no_room = [&] {
    report(" Error: Failed to SORT pedigree - out of space");
    return kSortNoRoom;
  };
  // count_ includes identity 1, so with 2 groups this holds while count_ is 1 or 2, and the first
  // two different names become identities 2 and 3. Making them parents at once, even without
  // offspring, puts them at the head of the parent list.
  if (count_ <= a_.groups) {
    if (sire_name != dam_name && dam_name != "0")
      q7verror("Invalid 'parent' for genetic group " + raw.substr(0, 20), 2);
    int32_t g = find(id);
    if (g == 0 && (g = insert(id, 1, 1)) == 0) return no_room();
    add_parent(g);
    return kSortOk;
  }
  if (!tagtext.empty()) {
    if (first_tag_.empty()) first_tag_ = tagtext;
    else if (second_tag_.empty() && tagtext != first_tag_) second_tag_ = tagtext;
  }
  // One line can add three identities: dam, sire and the entry itself.
  if (pool_words_ - pool_used_ < 10 || count_ + 3 > m_) return no_room();
  // A parent met before its own line is entered with two unknown parents, which are filled in when
  // that line comes.
  int32_t dam = find(dam_name);
  if (dam == 0 && (dam = insert(dam_name, 1, 1)) == 0) return no_room();
  if (dam != 1) add_parent(dam);
  int32_t sire = find(sire_name);
  if (sire == 0) {
    if ((sire = insert(sire_name, 1, 1)) == 0) return no_room();
    // Marks a name first met in the sire field, so that write_line gives it the first tag if no
    // line of its own ever comes.
    rec(sire, kTagPos) = -1;
  }
  if (sire != 1) add_parent(sire);
  const int32_t k = find(id);
  if (k == 0) {
    const int32_t n = insert(id, sire, dam);
    if (n == 0) return no_room();
    int32_t words = 0;
    if (!tagtext.empty() && !store(tagtext, rec(n, kTagPos), words, true)) return no_room();
    return kSortOk;
  }
  // Reading goes on after such a line so that further faults are listed too, until the count
  // passes 30.
  if (k == sire || k == dam) {
    report(" --- Faulty pedigree line" + fio::format("(I12)", lines_) + "   " + raw);
    report("     An individual cannot be its own parent.");
    keep_fault("Faulty pedigree line", raw, "An individual cannot be its own parent.");
    ++errors_;
    return errors_ > kFaultyLimit ? kSortFailed : kSortOk;
  }
  // A repeat counts as a duplicate only with at least one known parent; with both unknown it goes
  // on to the next test.
  if (rec(k, kSire) == sire && rec(k, kDam) == dam && (sire != 1 || dam != 1)) {
    if (a_.duplicate_flag == 0) {
      ++duplicates_;
      if (a_.channel == kLogChannel)
        fio::write_line(kLogChannel, " --- Duplicate pedigree line" + fio::format("(I12)", lines_) + "   " +
                                         std::string(id) + " " + std::string(sire_name) + " " + std::string(dam_name));
    }
    return kSortOk;
  }
  // Two unknown parents count as not yet given, so this line's parents and tag are taken over. The
  // reverse is not accepted: after "A B C" a line "A 0 0" is a contradiction.
  if (rec(k, kSire) == 1 && rec(k, kDam) == 1) {
    rec(k, kSire) = sire;
    rec(k, kDam) = dam;
    rec(k, kTagPos) = 0;
    int32_t words = 0;
    if (!tagtext.empty() && !store(tagtext, rec(k, kTagPos), words, true)) return no_room();
    return kSortOk;
  }
  return contradiction(id, sire_name, dam_name, k);
}

int32_t Sorter::read_all() {
  std::string line;
  while (fio::read_line(kInput, line) == fio::kIoOk) {
    ++lines_;
    if (line.size() > kLineLength) line.resize(kLineLength);
    if (lines_ % 100000 == 0)
      fio::write_line(a_.channel, "Sort Pedigree " + std::to_string(count_) + " " + std::to_string(lines_));
    const int32_t rc = take_line(line);
    // Leaves the input channel open; run closes it whatever the result.
    if (rc != kSortOk) return rc;
  }
  fio::close(kInput);
  // Identity 1 is only the missing parent, hence the - 1 in both counts.
  fio::write_line(a_.channel,
                  std::to_string(count_ - 1) + " in pedigree; " + std::to_string(parents_ - 1) + " are parents");
  if (duplicates_ > 0) report(" Note: There were " + std::to_string(duplicates_) + " duplicate lines in pedigree");
  // Errors below the limits take effect here: a single faulty line is enough to keep write_sorted
  // from running.
  return errors_ > 0 ? kSortFailed : kSortOk;
}

int Sorter::write_line(int32_t k) {
  std::string text = std::string(name(k)) + " " + std::string(name(rec(k, kSire))) + " " + std::string(name(dam_of(k)));
  // Without a tag in the file only three fields are written. An own tag is cut at its first blank,
  // while a missing one is filled in and flagged for the user.
  if (!first_tag_.empty()) {
    const std::string_view own = tag(k);
    if (!own.empty()) {
      text += " " + std::string(own.substr(0, own.find(' ')));
    } else {
      const std::string& guess = rec(k, kTagPos) < 0 ? first_tag_ : second_tag_;
      text += " " + guess + " #Check 4th field";
    }
  }
  // Sets the written mark; going through dam_of keeps the value negative even if it already was.
  rec(k, kDam) = -dam_of(k);
  return fio::write_line(kOutput, text);
}

// A pass that writes nothing: the chains of the entries left.
int32_t Sorter::circular(const std::vector<int32_t>& left) {
  for (const char* text : {" Apparent error in pedigree relationships demonstrated",
                           " in the following pedigree chain (youngest to oldest)."}) {
    report(text);
    if (a_.channel != 7) fio::write_line(a_.channel, text);
  }
  std::vector<bool> shown(static_cast<std::size_t>(count_) + 1, false);
  for (const int32_t start : left) {
    if (written(start) || shown[static_cast<std::size_t>(start)]) continue;
    int32_t k = start;
    std::string chain;
    while (!written(k) && !shown[static_cast<std::size_t>(k)]) {
      shown[static_cast<std::size_t>(k)] = true;
      const std::string entry =
          std::string(name(k)) + " " + std::string(name(rec(k, kSire))) + " " + std::string(name(dam_of(k)));
      report(entry);
      chain += (chain.empty() ? "" : ", ") + entry;
      // An entry reached here has at least one unwritten parent, so when the dam is written the
      // sire is not. The walk therefore ends only at an entry already shown.
      k = !written(dam_of(k)) ? dam_of(k) : rec(k, kSire);
    }
    report(" and");
    // The first chain names the loop on the screen: an ancestor of its
    // own, so no order of the lines can put parents first.
    if (a_.fault.empty()) {
      // In the first chain k has come back to an entry of that chain, not necessarily to its
      // start. If X has dam A, A has dam B and B has dam A, the chain is X, A, B and k is A.
      a_.fault.push_back(" Error: Loop in pedigree file " + a_.file_name + ": " + std::string(name(k)) +
                         " is among its own ancestors.");
      a_.fault.push_back(std::string(8, ' ') + "The chain (youngest to oldest): " + chain);
    }
  }
  return kSortFailed;
}

// Passes over the parent list, writing an entry once both its parents are written and carrying the
// others to the next pass. Entries that are nobody's parent wait for the last loop.
int32_t Sorter::write_sorted() {
  std::vector<int32_t> left;
  // Starts at place 2 because place 1 holds identity 1, which gets no row.
  for (int32_t j = 2; j <= parents_; ++j) left.push_back(rec(j, kParentList));
  int32_t done = 1;
  while (!left.empty()) {
    std::vector<int32_t> next;
    bool progress = false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const int32_t k = left[i];
      if (!written(rec(k, kSire)) || !written(dam_of(k))) {
        next.push_back(k);
        continue;
      }
      if (write_line(k) != 0) return kSortFailed;
      progress = true;
      ++done;
      // done starts at 1 for identity 1, so the first rows, as many as there are groups, are
      // exempt: they are the groups themselves.
      if (a_.groups > 0 && done > a_.groups + 1 && (rec(k, kSire) == 1 || dam_of(k) == 1))
        report(" Warning: " + std::string(name(k)).substr(0, 8) + " should be assigned to a genetic group. " +
               std::string(name(rec(k, kSire))).substr(0, 8) + " " + std::string(name(dam_of(k))).substr(0, 8));
      // The deferred entries before it may now be written.
      for (std::size_t d = 0; d < next.size();) {
        const int32_t q = next[d];
        if (written(rec(q, kSire)) && written(dam_of(q))) {
          if (write_line(q) != 0) return kSortFailed;
          ++done;
          next.erase(next.begin() + static_cast<std::ptrdiff_t>(d));
          // Writing q may free an entry that stands before it, so the search starts again from the
          // head.
          d = 0;
        } else {
          ++d;
        }
      }
    }
    if (a_.channel == kLogChannel) fio::write_line(kLogChannel, std::to_string(next.size()) + " still to write");
    // A pass without progress would repeat itself for ever, since nothing it tests has changed.
    if (!progress) return circular(next);
    left = std::move(next);
  }
  // All parents are marked by now, so the remaining entries can go out in order of their numbers.
  for (int32_t k = 2; k <= count_; ++k)
    if (!written(k) && write_line(k) != 0) return kSortFailed;
  return kSortOk;
}

int32_t Sorter::fail() {
  report("Failed to form " + (sorted_name_.empty() ? a_.file_name : sorted_name_));
  return kSortFailed;
}

int32_t Sorter::run() {
  m_ = std::min<int64_t>(a_.workspace_words / 20, static_cast<int64_t>(a_.table.size()) / 8);
  // Besides the table and workspace limits, this cap keeps pool positions, which reach 3 * m_,
  // within the 32-bit record words.
  m_ = std::min<int64_t>(m_, INT32_MAX / 8);
  if (m_ < 3) {
    report(" Error: Failed to SORT pedigree - out of space");
    return kSortNoRoom;
  }
  fio::OpenSpec in;
  in.name = a_.file_name;
  in.status = fio::Status::Old;
  in.action = fio::Action::Read;
  if (fio::open(kInput, in) != fio::kIoOk) return fail();
  sorted_name_ = a_.file_name + ".SRT";
  fio::OpenSpec out;
  out.name = sorted_name_;
  out.status = fio::Status::Replace;
  if (fio::open(kOutput, out) != fio::kIoOk) {
    fio::close(kInput);
    return fail();
  }
  std::string line;
  // The header is copied so that the sorted file can be read with the same header_lines. A file
  // shorter than its header just ends the copy.
  for (int32_t h = 1; h <= a_.header_lines; ++h) {
    if (fio::read_line(kInput, line) != fio::kIoOk) break;
    line.erase(line.find_last_not_of(' ') + 1);
    fio::write_line(kOutput, line);
  }
  int32_t rc = allocate_pool() ? kSortOk : kSortFailed;
  if (rc == kSortOk) {
    // Must be the first insert: a missing parent is recognised by the number 1 throughout, and
    // add_parent gives it place 1 of the parent list.
    insert("0", 1, 1);
    add_parent(1);
    rc = read_all();
    if (rc == kSortFailed) fail();  // too many faulty or contradictory lines, or errors at the end
    // Lack of room was already reported in take_line, so kSortNoRoom passes through without a call
    // of fail.
    if (rc == kSortOk) rc = write_sorted();
  }
  fio::close(kInput);
  fio::close(kOutput);
  pool_.reset();
  if (rc != kSortOk) return rc;
  for (const std::string& text : {" Notice: Sorted pedigree written to: " + sorted_name_,
                                  std::string(10, ' ') + "First " + std::to_string(parents_) + " rows are parents."}) {
    report(text);
    if (a_.channel != 7) fio::write_line(a_.channel, text);
  }
  // Replaced only on success, so the caller goes on with the sorted file; after a failure the name
  // is still that of the input.
  a_.file_name = sorted_name_;
  return kSortOk;
}

}  // namespace

int32_t aipsrt(SortArgs& args) {
  Sorter sorter(args);
  return sorter.run();
}

}  // namespace ostrel
