/*
 * Builds a new data file from two existing ones as one merge line and its continuation lines
 * direct. `merge_new` sets up a scan object whose `run` takes tokens until the line is used up:
 * file names open the inputs and read their headings, qualifiers fill in the plan or the file
 * named last, and the third name fixes the output and the column plan. Key, skip and no-duplicate
 * lists therefore have to stand before that third name. The records are matched by `execute` only
 * after the whole line was read without a fault.
 */
#include "data/aimerge.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/mergefile.h"
#include "data/scanline.h"
#include "language/gtline.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/replace_file.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

using scanline::trim_right;

// Text beyond this column is cut off before the scan, so names and qualifiers there have no
// effect.
constexpr std::size_t kMergeLineWidth = 2000;  // characters of a merge line that take part

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

bool starts_with(std::string_view s, std::size_t at, std::string_view head) {
  return s.size() >= at + head.size() && s.compare(at, head.size(), head) == 0;
}

// The state of one merge line and its continuation lines.
class MergeLineScan {
 public:
  MergeLineScan(JobReader& reader, const FixedText<kJobLineLength>& job_line, int32_t& job_channel, int64_t capacity)
      : reader_(reader), job_line_(job_line), job_channel_(job_channel) {
    plan_.capacity = capacity;
  }
  // Closes both input channels however the scan ends, so no return path has to do it.
  ~MergeLineScan() {
    fio::close(kMergeInputChannel1);
    fio::close(kMergeInputChannel2);
  }
  int32_t run();
  const std::string& reason() const { return reason_; }

 private:
  // kGoOn asks for another token, kComplete means the line is used up, and kFailed ends the run
  // with `reason_` set.
  enum class Step { kGoOn, kComplete, kFailed };
  void load_line();
  Step next_token();
  Step qualifier();
  Step input_file();
  Step output_name();
  Step failure(std::string_view reason);
  Step stop(std::string_view reason);
  bool get_list(MergeInput& f, std::vector<int32_t>& list);
  std::string word_at(std::size_t p) const;
  std::size_t next_blank(std::size_t p) const;
  bool make_plan();
  int32_t execute();

  JobReader& reader_;                          // reads the continuation lines
  const FixedText<kJobLineLength>& job_line_;  // refilled by each continuation line read
  int32_t& job_channel_;
  std::string line_;
  std::size_t pos_ = 0;  // 0-based scan position
  // Values 0 to 2 count the input files named so far; 3 means that the new file's name has been
  // taken.
  int32_t names_ = 0;
  MergeInput files_[2];
  // The input file named last, to which !KEY, !SKIP and !KEEP apply. It points into `files_`, and
  // is null until a file is named.
  MergeInput* current_ = nullptr;
  MergePlan plan_;
  std::string output_name_;
  std::string reason_;  // why the merge failed, for the job's failure text
};

std::size_t MergeLineScan::next_blank(std::size_t p) const {
  // Without a further blank the line's size is returned, which callers use as the end of the word
  // and of the scan.
  const std::size_t b = line_.find(' ', p);
  return b == std::string::npos ? line_.size() : b;
}
std::string MergeLineScan::word_at(std::size_t p) const { return line_.substr(p, next_blank(p) - p); }

// The job line as the merge reads it; a final comma continues the line.
void MergeLineScan::load_line() {
  line_ = trim_right(std::string(job_line_.view().substr(0, kMergeLineWidth)));
  report("");
  report(line_);
  if (!line_.empty() && line_.back() == ',') {
    // The comma turns into a lone "!", which next_token() takes as the request for the next job
    // line. The blank before it keeps it from joining the last word.
    line_.pop_back();
    line_ += " ! ";
  }
}

// The failure line after a fault of the merge line.
MergeLineScan::Step MergeLineScan::failure(std::string_view reason) {
  // The echo stops at the scan position, so its last character shows where reading failed.
  report(" Something wrong at " + trim_right(line_.substr(0, std::min(pos_ + 1, line_.size()))));
  return stop(reason);
}
MergeLineScan::Step MergeLineScan::stop(std::string_view reason) {
  // Used directly, without the echo of the line, when the message already names the fault, as for
  // a file that cannot be opened.
  reason_ = reason;
  return Step::kFailed;
}

// The names after a key, skip or no-duplicate qualifier, as field numbers
// of file f.  The list ends at a "!", a comma or tab, or the line's end.
bool MergeLineScan::get_list(MergeInput& f, std::vector<int32_t>& list) {
  list.clear();
  pos_ = next_blank(pos_);
  while (pos_ < line_.size()) {
    const char c = line_[pos_];
    if (c == '!') return true;
    if (c == ' ') {
      ++pos_;
      continue;
    }
    if (c == ',' || c == '\t') {
      // Blanked so that the main scan goes on behind the separator instead of taking it for a file
      // name.
      line_[pos_] = ' ';
      return true;
    }
    const std::string token = word_at(pos_);
    // Field numbers start at 1, so 0 can stand for "not found"; of two equal names the first is
    // taken.
    int32_t found = 0;
    for (int32_t i = 1; i <= f.heading.field_count() && found == 0; ++i)
      if (f.heading.field(i) == token) found = i;
    if (found == 0) {
      report(" Error: " + token + " " + " does not appear in the valid list of field names");
      return false;
    }
    list.push_back(found);
    pos_ = next_blank(pos_);
  }
  return true;
}

MergeLineScan::Step MergeLineScan::qualifier() {
  const std::string_view s = line_;
  auto is = [&](std::string_view head) { return starts_with(s, pos_, head); };
  const bool file_qualifier = is("!KEY") || is("!SKI") || is("!KEE");
  if (file_qualifier && (current_ == nullptr || names_ > 2)) return failure("misplaced !KEY, !SKIP or !KEEP");
  if (is("!KEY")) {
    if (!get_list(*current_, current_->keys)) return failure("a !KEY name is not a field");
    return Step::kGoOn;
  }
  if (is("!SKI")) {
    if (!get_list(*current_, current_->skips)) return failure("a !SKIP name is not a field");
    return Step::kGoOn;
  }
  if (is("!KEE")) {
    current_->keep = true;
  } else if (is("!SAV")) {
    // recorded by earlier versions; no effect
  } else if (is("!CHE")) {
    plan_.check = true;
  } else if (is("!SOR")) {
    plan_.sort = true;
  } else if (is("!NOD")) {
    // The names of this list are looked up in the heading of file 2, so both inputs must have been
    // opened and the new file not yet named.
    if (names_ != 2) {
      report(" !NoDup and !Check MUST be specified BEFORE the !TO qualifier");
      return failure("!NODUP after the new file name");
    }
    plan_.no_duplicates = true;
    if (!get_list(files_[1], plan_.no_duplicate_fields)) return failure("a !NODUP name is not a field");
    return Step::kGoOn;
  } else if (is("!TO")) {
  } else if (is("!TE")) {
    plan_.test = true;
  } else if (names_ == 2) {
    return output_name();
  } else if (is("!WI")) {
  } else {
    report(" Error: " + std::string(s.substr(pos_, 11)) + " is an invalid qualifier");
    return failure("invalid qualifier " + word_at(pos_).substr(0, 20));
  }
  pos_ = next_blank(pos_);
  return Step::kGoOn;
}

MergeLineScan::Step MergeLineScan::input_file() {
  if (names_ >= 2) {
    ++names_;
    return failure("a name after the new file name");
  }
  MergeInput& f = files_[names_];
  ++names_;
  current_ = &f;
  f = MergeInput{};
  f.channel = names_ == 1 ? kMergeInputChannel1 : kMergeInputChannel2;
  f.name = word_at(pos_);
  f.named = true;
  pos_ = next_blank(pos_);
  fio::OpenSpec spec;
  spec.name = f.name;
  spec.status = fio::Status::Old;
  spec.action = fio::Action::Read;
  std::error_code ec;
  // A directory is refused by its own test, since on some systems opening one for reading
  // succeeds.
  if (std::filesystem::is_directory(f.name, ec) || fio::open(f.channel, spec) != fio::kIoOk) {
    report(" Error: Unable to open file " + f.name);
    return stop("cannot open " + f.name);
  }
  // The heading is needed at once: the !KEY and !SKIP names that follow are turned into field
  // numbers with it.
  if (!f.next_line(f.heading)) return failure(f.name + " has no heading");
  return Step::kGoOn;
}

MergeLineScan::Step MergeLineScan::output_name() {
  const std::string rest = line_.substr(pos_);
  // The column plan is made in this call and depends on the check flag, so !CHECK and !TEST
  // written after the name are looked up ahead. Only the current line is searched, not its
  // continuation.
  if (rest.find("!CHE") != std::string::npos) plan_.check = true;
  if (rest.find("!TES") != std::string::npos) plan_.test = true;
  names_ = 3;
  output_name_ = word_at(pos_);
  pos_ = next_blank(pos_);
  plan_.style = merge_style_of(output_name_);
  // The new file may not replace one of its inputs.
  std::error_code ec;
  // With an error code the comparison gives false instead of throwing when the new file does not
  // exist yet.
  for (const MergeInput& f : files_)
    if (std::filesystem::equivalent(output_name_, f.name, ec)) {
      report(" Error: The merged file " + output_name_ + " would replace its input file " + f.name);
      return failure(output_name_ + " is an input file");
    }
  // An empty list for file 2 is accepted: the keys of file 1 are then paired with fields of the
  // same names in make_plan().
  if (!files_[1].keys.empty() && files_[1].keys.size() != files_[0].keys.size()) {
    report(" Error in !KEY fields");
    return failure("!KEY lists differ in length");
  }
  if (!make_plan()) return failure("key fields do not pair");
  return Step::kGoOn;
}

MergeLineScan::Step MergeLineScan::next_token() {
  while (pos_ < line_.size() && line_[pos_] == ' ') ++pos_;
  if (pos_ >= line_.size()) return Step::kComplete;
  if (line_[pos_] == '!' && line_.find_first_not_of(' ', pos_ + 1) == std::string::npos) {
    // A lone "!" continues the merge line on the next job line.
    if (gtline(reader_, job_channel_) != 0) return failure("job ended in the merge line");
    // gtline() has refilled the job line. The scan restarts at its first character, because a
    // continuation line has no command word to pass over.
    load_line();
    pos_ = 0;
    return Step::kGoOn;
  }
  if (line_[pos_] == '!') return qualifier();
  if (names_ == 2) return output_name();
  return input_file();
}

// The columns of the new file: those of file 1 (less its skipped
// fields), its keys paired with the keys of file 2, then the further
// fields of file 2; fields of equal names join a file-1 column as keys
// or checked columns, or become a column with "_2" appended.
bool MergeLineScan::make_plan() {
  MergeInput& a = files_[0];
  MergeInput& b = files_[1];
  // Gives the 1-based place of field i in a list, or 0 when it is not there. The place of a key is
  // its number, by which the two key lists are paired.
  auto place = [](const std::vector<int32_t>& list, int32_t i) {
    const auto it = std::find(list.begin(), list.end(), i);
    return it == list.end() ? 0 : static_cast<int32_t>(it - list.begin()) + 1;
  };
  std::vector<MergeColumn>& cols = plan_.columns;
  cols.clear();
  for (int32_t i = 1; i <= a.heading.field_count(); ++i) {
    if (place(a.skips, i) > 0) continue;
    MergeColumn c;
    c.name = std::string(a.heading.field(i));
    c.source1 = i;
    const int32_t k = place(a.keys, i);
    c.kind = k > 0 ? kKey : kFileOneOnly;
    // A negative source2 means "key k, partner still wanted". It is replaced by a field number of
    // file 2 below; one that stays negative makes the plan fail.
    c.source2 = k > 0 ? -k : 0;
    cols.push_back(c);
  }
  // Columns before m1 come from file 1. The searches below stop there, so a field of file 2 is not
  // paired with another field of file 2.
  const std::size_t m1 = cols.size();
  for (int32_t i = 1; i <= b.heading.field_count(); ++i) {
    if (place(b.skips, i) > 0) continue;
    if (const int32_t k = place(b.keys, i); k > 0) {
      auto it = std::find_if(cols.begin(), cols.begin() + static_cast<std::ptrdiff_t>(m1),
                             [&](const MergeColumn& c) { return c.source2 == -k; });
      // No column waits for this key, for example because file 1 skips the field that is its key
      // k.
      if (it == cols.begin() + static_cast<std::ptrdiff_t>(m1)) return false;
      it->source2 = i;
      continue;
    }
    const std::string name(b.heading.field(i));
    MergeColumn* same = nullptr;
    for (std::size_t j = 0; j < m1 && same == nullptr; ++j)
      if (cols[j].name == name) same = &cols[j];
    MergeColumn c;
    c.name = name;
    if (same != nullptr) {
      // Example: file 1 has A B C with key A, file 2 has A B D without keys. A joins the key
      // column; B becomes "B_2" unless !CHECK is on, when it joins column B as a checked column; D
      // becomes a new column.
      if (plan_.check || a.keys.empty() || same->source2 < 0) {
        same->source2 = i;
        if (same->kind != kKey) same->kind = kChecked;
        continue;
      }
      c.name += "_2";
    }
    c.source2 = i;
    // !NODUP without names covers all fields that only file 2 supplies; with names it covers just
    // those.
    const bool once =
        plan_.no_duplicates && (plan_.no_duplicate_fields.empty() || place(plan_.no_duplicate_fields, i) > 0);
    c.kind = once ? kOncePerRecord : kFileTwoOnly;
    cols.push_back(c);
  }
  // Without a key list of file 1 the fields of equal names are the keys.
  for (MergeColumn& c : cols) {
    if (a.keys.empty() && c.kind == kChecked) c.kind = kKey;
    if (c.source2 < 0) return false;  // a key of file 1 without a partner in file 2
  }
  std::string heading;
  for (const MergeColumn& c : cols) heading += c.name + "  ";
  report(" " + trim_right(heading));
  plan_.output.clear();
  // The output order is keys, then checked columns, then the rest in column order. The entries are
  // 0-based indexes into the columns, not field numbers.
  for (const int32_t kind : {kKey, kChecked})
    for (std::size_t j = 0; j < cols.size(); ++j)
      if (cols[j].kind == kind) plan_.output.push_back(static_cast<int32_t>(j));
  for (std::size_t j = 0; j < cols.size(); ++j)
    if (cols[j].kind != kKey && cols[j].kind != kChecked) plan_.output.push_back(static_cast<int32_t>(j));
  plan_.key_columns = plan_.checked_columns = plan_.file1_only = plan_.file2_only = 0;
  std::vector<int32_t> kinds, sources1, sources2;
  for (const MergeColumn& c : cols) {
    plan_.key_columns += c.kind == kKey;
    plan_.checked_columns += c.kind == kChecked;
    plan_.file1_only += c.source2 == 0;
    plan_.file2_only += c.kind == kFileTwoOnly || c.kind == kOncePerRecord;
    kinds.push_back(c.kind);
    sources1.push_back(c.source1);
    sources2.push_back(c.source2);
  }
  if (plan_.test) {
    fio::write(channel::kReport, "(20I4)", kinds);
    fio::write(channel::kReport, "(20I4)", sources1);
    fio::write(channel::kReport, "(20I4)", sources2);
  }
  return true;
}

int32_t MergeLineScan::execute() {
  if (plan_.test) {
    // A test run sends the merged records to the report and creates no file.
    plan_.channel = channel::kReport;
    if (!run_merge_plan(files_[0], files_[1], plan_)) return 1;
    return 0;
  }
  plan_.channel = kMergeOutputChannel;
  bool complete = false;
  const int rc = fio::write_replacing(output_name_, kMergeOutputChannel, fio::Form::Formatted, [&] {
    complete = run_merge_plan(files_[0], files_[1], plan_);
    // A nonzero result tells write_replacing() to give up the new file. `complete` is kept apart
    // so that a failed merge is not reported below as a write fault.
    return complete ? plan_.write_error : 1;
  });
  if (complete && rc != 0) {
    report(" Error: Unable to write the merged file " + output_name_);
    reason_ = "cannot write " + output_name_;
  }
  return complete && rc == 0 ? 0 : 1;
}

int32_t MergeLineScan::run() {
  load_line();
  pos_ = next_blank(0);  // the first word is the merge command
  for (;;) {
    const Step s = next_token();
    if (s == Step::kFailed) return 1;
    if (s == Step::kComplete) break;
  }
  // The line may run out early, for instance after one input file, and then no plan exists.
  if (names_ != 3) {
    failure("not two inputs and a new file");
    return 1;
  }
  if (execute() == 0) return 0;
  // A reason set nearer to the fault is kept; the plan's own text comes second and the pointer to
  // the report last.
  if (reason_.empty()) reason_ = plan_.failure.empty() ? "see the report" : plan_.failure;
  return 1;
}

}  // namespace

Status merge_new(JobReader& reader, const FixedText<kJobLineLength>& job_line, int32_t& job_channel, Workspace& /*ws*/,
                 int64_t /*integer_area*/, int64_t /*text_area*/, int64_t capacity) {
  MergeLineScan scan(reader, job_line, job_channel, capacity);
  // The failure's text is the job's; the report holds the details.
  if (scan.run() != 0) return Status::failure("Merge failed: " + scan.reason());
  return Status::success();
}

}  // namespace ostrel
