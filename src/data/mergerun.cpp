// The execution of a merge: the records of both inputs are read and
// stored (fields in output order, each followed by a blank), sorted, and
// paired on their leading key texts; one line goes out for every pair and,
// with the keep flags, for every record left without a partner.
#include <algorithm>
#include <string>
#include <vector>

#include "data/mergefile.h"
#include "data/scanline.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"

namespace ostrel {

// ---------------------------------------------------------------------------
// Lines of the input files.

std::string_view MergeLine::field(int32_t i) const {
  // The field number is not checked: i must lie in 1..field_count(). The last field has no blank
  // after it and runs to the end of the text.
  const std::size_t start = static_cast<std::size_t>(starts[static_cast<std::size_t>(i - 1)]);
  const std::size_t end = text.find(' ', start);
  return std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Works on a copy, so out keeps its old content when the result is false. For "a,,b" the loop puts
// "*" between the commas and turns both into blanks, which gives the text "a * b" with starts 0,
// 2, 4.
bool split_merge_line(std::string_view raw, MergeLine& out) {
  std::string s(raw.substr(0, raw.find('#')));
  std::size_t last = s.find_last_not_of(' ');
  if (last != std::string::npos && s[last] == '\r') s[last] = ' ';
  last = s.find_last_not_of(' ');
  if (last == std::string::npos) return false;
  s.resize(last + 1);
  // A comma at either end of the line has an empty field beside it that the loop below cannot see,
  // so its "*" is added first.
  if (s.back() == ',') s += '*';
  if (s.front() == ',') s.insert(0, 1, '*');
  out.starts.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\t') s[i] = ' ';
    if (s[i] == ',') {
      if (i + 1 < s.size() && s[i + 1] == ',') s.insert(i + 1, 1, '*');
      s[i] = ' ';
    }
    // The separator before this character is a blank by now, so one test finds the start of a
    // field after a blank, a tab or a comma.
    if (s[i] != ' ' && (i == 0 || s[i - 1] == ' ')) out.starts.push_back(static_cast<int32_t>(i));
  }
  out.text = std::move(s);
  return true;
}

bool MergeInput::next_line(MergeLine& line) const {
  std::string raw;
  while (fio::read_line(channel, raw) == fio::kIoOk)
    if (split_merge_line(raw, line)) return true;
  return false;
}

MergeStyle merge_style_of(std::string_view name) {
  if (name.size() < 3) return MergeStyle::kBlanks;
  // The position found tells the style: both spellings of "csv" begin before position 8, both of
  // "txt" after it. "out.txt" gives 9, hence tabs.
  const std::size_t at = std::string_view(".csv.CSV.txt.TXT").find(name.substr(name.size() - 3));
  if (at == std::string_view::npos) return MergeStyle::kBlanks;
  return at < 8 ? MergeStyle::kCommas : MergeStyle::kTabs;
}

namespace {

using scanline::trim_right;

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

// The length of the first `fields` fields of a stored record, each with
// the blank that follows it.  Whole fields count, however long.
std::size_t leading_length(const std::string& record, int32_t fields) {
  std::size_t p = 0;
  for (int32_t t = 0; t < fields; ++t) {
    const std::size_t q = record.find(' ', p);
    if (q == std::string::npos) return record.size();
    p = q + 1;
  }
  return p;
}

// The first n characters of a text, blank-padded when it is shorter.
std::string prefix(const std::string& s, std::size_t n) {
  std::string p = s.substr(0, n);
  p.resize(n, ' ');
  return p;
}

// Byte order of two texts, the shorter padded with blanks.
int compare_padded(const std::string& a, const std::string& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so characters above 127 sort after the ASCII ones whether or not
    // char is signed.
    const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// One merge over the caller's inputs and plan, which it changes in place and which must outlive
// it. File 2 is held in memory in both modes. With p_.sort file 1 is held too and sorted_walk
// steps through both orders; without it file 1 is streamed, each line is looked up in file 2, and
// final_pass adds the file-2 records that stayed without a partner.
class MergeRun {
 public:
  MergeRun(MergeInput& file1, MergeInput& file2, MergePlan& plan) : f1_(file1), f2_(file2), p_(plan) {}
  bool run();

 private:
  std::string stored_form(const MergeLine& line, int file) const;
  bool store(MergeInput& f, int file);
  bool account(std::size_t text_length, int64_t integers);
  bool mismatch(MergeInput& f, int file, int64_t before, const MergeLine& line);
  void write_heading();
  void write_line(std::string line);
  void join(const std::string& rec1, int32_t r2);
  void lone_first(const std::string& rec1);
  void lone_second(int32_t r2);
  void used(int32_t r2);
  bool stream_first();
  void pair_streamed(const std::string& rec1);
  void sorted_walk();
  void final_pass();

  MergeInput& f1_;
  MergeInput& f2_;
  MergePlan& p_;
  // Both stored forms begin with this many common fields, so they can be compared, and left out of
  // the second half of a joined line, by length alone.
  int32_t key_and_check() const { return p_.key_columns + p_.checked_columns; }
};

// Puts the fields of one file in output order, which brings the keys to the front in both files
// and makes their texts comparable. Columns without a source in this file are passed over. The
// result is padded with blanks to a multiple of 8 characters, so 10 characters become 16.
std::string MergeRun::stored_form(const MergeLine& line, int file) const {
  std::string s;
  for (const int32_t c : p_.output) {
    const MergeColumn& col = p_.columns[static_cast<std::size_t>(c)];
    const int32_t source = file == 1 ? col.source1 : col.source2;
    if (source <= 0) continue;
    s += line.field(source);
    s += ' ';
  }
  s.resize((s.size() + 7) / 8 * 8, ' ');
  return s;
}

// Adds to running totals over both files and tests each against the same capacity. Text counts in
// words of 8 characters, rounded up.
bool MergeRun::account(std::size_t text_length, int64_t integers) {
  p_.text_words += static_cast<int64_t>((text_length + 7) / 8);
  p_.integers += integers;
  if (p_.text_words <= p_.capacity && p_.integers <= p_.capacity) return true;
  report(" Error: The files to merge need more workspace than is free; give the job a larger workspace.");
  p_.failure = "too little workspace";
  return false;
}

// The failure text is set at the first bad line, but reading goes on so that further ones are
// reported too; the 11th returns false and stops it. The number printed is the count of good
// records before the line.
bool MergeRun::mismatch(MergeInput& f, int file, int64_t before, const MergeLine& line) {
  fio::write(channel::kReport, "(A,I2,I6,1X,A)", "Number of fields missmatch reading File ", file, before,
             trim_right(line.text));
  p_.failure = "wrong field count in file " + std::to_string(file);
  return ++f.mismatches <= 10;
}

// Loads a whole file, then builds its sorted order. The number of heading fields is what every
// record line has to match; bad lines are not stored, and one of them is enough to make the result
// false after the count is reported.
bool MergeRun::store(MergeInput& f, int file) {
  MergeLine line;
  while (f.next_line(line)) {
    if (line.field_count() != f.heading.field_count()) {
      if (!mismatch(f, file, static_cast<int64_t>(f.records.size()), line)) return false;
      continue;  // the merge fails at the end of the file
    }
    f.records.push_back(stored_form(line, file));
    if (!account(f.records.back().size(), 3)) return false;
  }
  fio::write(channel::kReport, "(I10,' records read from file',I2)", static_cast<int64_t>(f.records.size()), file);
  if (f.mismatches > 0) return false;
  // This text is not kept: its length, three characters per column, is charged to the workspace.
  // Ten columns make 30 characters, which is 4 words.
  std::string missing;
  for (std::size_t c = 0; c < p_.columns.size(); ++c) missing += "NA ";
  if (!account(missing.size(), 2)) return false;
  f.order.resize(f.records.size());
  for (std::size_t i = 0; i < f.order.size(); ++i) f.order[i] = static_cast<int32_t>(i);
  // Indexes are sorted, not the records, so a record number stays valid for uses and records.
  // Sorting on the whole text also orders every leading part of it, which the key searches depend
  // on; the stable sort leaves equal texts in file order.
  std::stable_sort(f.order.begin(), f.order.end(), [&](int32_t a, int32_t b) {
    return compare_padded(f.records[static_cast<std::size_t>(a)], f.records[static_cast<std::size_t>(b)]) < 0;
  });
  f.uses.assign(f.records.size(), 0);
  return true;
}

void MergeRun::write_heading() {
  std::string line;
  const char separator = p_.style == MergeStyle::kCommas ? ',' : p_.style == MergeStyle::kTabs ? '\t' : ' ';
  for (std::size_t i = 0; i < p_.output.size(); ++i) {
    if (i > 0) line += separator;
    line += p_.columns[static_cast<std::size_t>(p_.output[i])].name;
  }
  if (const int rc = fio::write_line(p_.channel, trim_right(line)); rc != 0 && p_.write_error == 0) p_.write_error = rc;
}

// Separators of a comma- or tab-separated file: the next blank becomes the
// separator, once per column boundary; blanks right after a separator stay.
void MergeRun::write_line(std::string line) {
  if (p_.style != MergeStyle::kBlanks) {
    const char separator = p_.style == MergeStyle::kCommas ? ',' : '\t';
    std::size_t p = 0;
    // One separator fewer than there are columns. For commas "A1 7  x" becomes "A1,7, x": the
    // second blank of a pair is passed over and not taken for another boundary.
    for (std::size_t t = 1; t < p_.columns.size(); ++t) {
      const std::size_t b = line.find(' ', p);
      if (b == std::string::npos || line.find_first_not_of(' ', b) == std::string::npos) break;
      line[b] = separator;
      p = b + 1;
      while (p < line.size() && line[p] == ' ') ++p;
    }
  }
  // The first error code is kept and writing goes on; the line is counted either way.
  if (const int rc = fio::write_line(p_.channel, trim_right(std::move(line))); rc != 0 && p_.write_error == 0)
    p_.write_error = rc;
  ++p_.lines_written;
}

// After a line that used file-2 record r2: the first use of a record
// leaves "*" in its once-per-record columns for the lines that follow.
void MergeRun::used(int32_t r2) {
  int32_t& uses = f2_.uses[static_cast<std::size_t>(r2)];
  if (uses == 0 && p_.no_duplicates) {
    std::string& rec = f2_.records[static_cast<std::size_t>(r2)];
    const std::size_t length = rec.size();
    std::string changed;
    std::size_t p = 0;
    // Walks the columns in the order stored_form used for file 2, so p moves on exactly one stored
    // field per column. Key fields are copied unchanged, and the searches compare key fields
    // alone, so the sorted order still serves them after this rewrite.
    for (const int32_t c : p_.output) {
      const MergeColumn& col = p_.columns[static_cast<std::size_t>(c)];
      if (col.source2 <= 0) continue;
      std::size_t q = rec.find(' ', p);
      if (q == std::string::npos) q = rec.size();
      changed += col.kind == kOncePerRecord ? std::string("*") : rec.substr(p, q - p);
      changed += ' ';
      p = q + 1;
    }
    changed.resize(std::max(length, changed.size()), ' ');
    rec = std::move(changed);
  }
  ++uses;
}

// Writes file 1's fields followed by what file 2 adds after its key and checked fields. When those
// common fields differ, the difference is reported and the line still goes out with the values of
// file 1.
void MergeRun::join(const std::string& rec1, int32_t r2) {
  const std::string& rec2 = f2_.records[static_cast<std::size_t>(r2)];
  const std::size_t k1 = leading_length(rec1, key_and_check());
  const std::size_t k2 = leading_length(rec2, key_and_check());
  if (p_.key_columns > 0) {
    const bool shorter = rec1.size() < k1 || rec2.size() < k1;
    if (shorter || rec1.compare(0, k1, rec2, 0, k1) != 0) {
      report(" Check: " + rec1.substr(0, k1) + " differs from");
      report(std::string(8, ' ') + rec2.substr(0, k1));
    }
  }
  write_line(trim_right(rec1) + " " + rec2.substr(std::min(k2, rec2.size())));
  // Comes after the line is written: it may replace the text rec2 refers to and put "*" where this
  // first line needs the real values.
  used(r2);
}

void MergeRun::lone_first(const std::string& rec1) {
  std::string line = trim_right(rec1) + " ";
  for (int32_t c = 0; c < p_.file2_only; ++c) line += "NA ";
  write_line(line);
}

// The common fields come from file 2 here, "NA" stands for each column file 1 would have given,
// and the rest of the record follows.
void MergeRun::lone_second(int32_t r2) {
  const std::string& rec2 = f2_.records[static_cast<std::size_t>(r2)];
  const std::size_t k2 = std::min(leading_length(rec2, key_and_check()), rec2.size());
  std::string line = rec2.substr(0, k2);
  for (int32_t c = 0; c < p_.file1_only; ++c) line += c + 1 < p_.file1_only ? "NA " : "NA";
  write_line(line + " " + rec2.substr(k2));
  used(r2);
}

void MergeRun::pair_streamed(const std::string& rec1) {
  bool written = false;
  if (p_.key_columns == 0) {
    // Without keys the files are paired by position. stream_first has counted this line already,
    // so the third good line has read = 3 and takes record index 2.
    const auto i = static_cast<std::size_t>(f1_.read - 1);
    if (i < f2_.records.size()) {
      join(rec1, static_cast<int32_t>(i));
      written = true;
    }
  } else {
    // The length includes the blank that ends the last key, so the key "A1 " does not match a
    // record that begins with "A10".
    const std::size_t length = leading_length(rec1, p_.key_columns);
    const std::string key = prefix(rec1, length);
    auto first = std::lower_bound(f2_.order.begin(), f2_.order.end(), key, [&](int32_t r, const std::string& k) {
      return compare_padded(prefix(f2_.records[static_cast<std::size_t>(r)], length), k) < 0;
    });
    // Every file-2 record with the same key gives a line of its own, so duplicates on both sides
    // produce all their combinations.
    for (auto it = first; it != f2_.order.end(); ++it) {
      if (prefix(f2_.records[static_cast<std::size_t>(*it)], length) != key) break;
      join(rec1, *it);
      written = true;
    }
  }
  if (!written && f1_.keep) lone_first(rec1);
}

bool MergeRun::stream_first() {
  MergeLine line;
  while (f1_.next_line(line)) {
    if (line.field_count() != f1_.heading.field_count()) {
      if (!mismatch(f1_, 1, f1_.read, line)) return false;
      continue;
    }
    ++f1_.read;
    pair_streamed(stored_form(line, 1));
  }
  fio::write(channel::kReport, "(I10,' lines read from file 1')", f1_.read);
  return f1_.mismatches == 0;
}

// Takes the records in file order, not in sorted order, and needs the use counts that the whole of
// file 1 has left.
void MergeRun::final_pass() {
  if (!f2_.keep) return;
  for (std::size_t r = 0; r < f2_.records.size(); ++r)
    if (f2_.uses[r] == 0) lone_second(static_cast<int32_t>(r));
}

// Steps through both sorted orders at once. With file-1 keys 1, 1, 3 and file-2 keys 1, 2 it
// writes two joined lines for key 1, then, with the keep flags, the lone 2 and the lone 3.
void MergeRun::sorted_walk() {
  std::size_t j = 0;
  const std::size_t n2 = f2_.order.size();
  // Records that were joined are passed here too once the walk moves beyond their key; the use
  // count keeps them from being written again.
  auto unpaired_second = [&](std::size_t at) {
    const int32_t r2 = f2_.order[at];
    if (f2_.keep && f2_.uses[static_cast<std::size_t>(r2)] == 0) lone_second(r2);
  };
  for (const int32_t r1 : f1_.order) {
    const std::string& rec1 = f1_.records[static_cast<std::size_t>(r1)];
    const std::size_t length = leading_length(rec1, p_.key_columns);
    const std::string key = prefix(rec1, length);
    for (;;) {
      const int cmp =
          j >= n2 ? -1 : compare_padded(key, prefix(f2_.records[static_cast<std::size_t>(f2_.order[j])], length));
      if (cmp < 0) {
        if (f1_.keep) lone_first(rec1);
        break;
      }
      if (cmp > 0) {
        unpaired_second(j++);
        continue;
      }
      // j stays at the start of the group, so the next file-1 record with the same key meets the
      // same partners.
      for (std::size_t g = j; g < n2 && prefix(f2_.records[static_cast<std::size_t>(f2_.order[g])], length) == key; ++g)
        join(rec1, f2_.order[g]);
      break;
    }
  }
  for (; j < n2; ++j) unpaired_second(j);
}

// Both stores have to succeed before the heading is written, but a streamed file 1 can still fail
// after lines have gone out. The heading is not part of lines_written. Without keys in file 1
// there is nothing to sort on, so the files are paired by position.
bool MergeRun::run() {
  if (f1_.keys.empty()) p_.sort = false;
  if (p_.sort && !store(f1_, 1)) return false;
  if (!store(f2_, 2)) return false;
  p_.lines_written = 0;
  write_heading();
  if (p_.sort) {
    sorted_walk();
  } else {
    if (!stream_first()) return false;
    final_pass();
  }
  fio::write(channel::kReport, "(I10,' lines written to new file')", p_.lines_written);
  return true;
}

}  // namespace

bool run_merge_plan(MergeInput& file1, MergeInput& file2, MergePlan& plan) {
  return MergeRun(file1, file2, plan).run();
}

}  // namespace ostrel
