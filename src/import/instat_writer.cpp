// Writer of Instat worksheets: the header block, the five directories and
// their texts, the pointer and name texts, then the strings, label,
// constants and column areas at the offsets the directories give.
#include "import/instat_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "import/compound_writer.h"
#include "import/convert.h"
#include "import/instat_reader.h"
#include "import/levels.h"

namespace ostrel::q7s {

namespace {

// Turns a sheet into the bytes of one Instat worksheet and writes them through a temporary file.
// InstatWrite::run converts columns and collects an Entry for each one kept, checks the limits,
// plans the sizes and builds the whole file in memory. The planned counts S_, Ls_, M_ and ncols_
// give the area offsets, so plan() must run before build(), and each area must come out exactly as
// long as the offsets assume. Conversion works on the caller's own sheet, which stays changed even
// when a limit check then fails.
constexpr int64_t kMaxColumns = 127, kMaxRows = 50'400, kMaxLabels = 223;
// The most values that a column's two length characters can carry.
constexpr int64_t kMaxLength = 223 * 224 + 223;
// The pointer text holds two characters for a label set, so 250 characters serve 125 sets. Four
// name lines of 255 give 1020 characters, the total that shorten_names() aims at.
constexpr int64_t kPointerText = 250, kNameLine = 255, kNameLines = 4;
constexpr double kHuge = 1e35;
constexpr unsigned char kIdent[11] = {0x40, 0x0D, 0xC1, 0x02, 0x67, 0x0C, 0x70, 0x00, 0x70, 0x01, 0x70};

// The types whose cells column() takes from `numbers`; factors are tested beside them, and a
// column of another type is written as blanks.
bool is_variate_like(int32_t type) {
  using namespace column_type;
  return type == kUnitsVariate || type == kScalar || type == kVariate || type == kMatrix || type == kDiagonal ||
         type == kSymmetric || type == kTable || type == kMargin;
}

// What the file holds for one column of the sheet.
struct Entry {
  Column* c = nullptr;
  int64_t slot = -1;  // from 0; -1 none (a text set or a column left out)
  int64_t set = -1;   // label set, from 0; -1 none
  std::vector<std::string> labels;
  bool many_labels = false;  // more than 223 labels
};

class InstatWrite {
 public:
  InstatWrite(Sheet* sheet, const std::string& path) : sheet_(sheet), path_(path) {}

  bool run() {
    // Must come before the limit checks, because converting a text to a factor gives it a slot and
    // so raises count_written().
    prepare();
    const int64_t nrows = sheet_->nrows();
    if (count_written() > kMaxColumns) {
      myperror("Error: Too many columns to save.\nInstat has a maximum of 127 columns.\n");
      return false;
    }
    if (nrows > kMaxRows) {
      myperror("Error: Too many rows to save.\nInstat has a maximum of 50400 rows.\n");
      return false;
    }
    // A tighter limit than the one before: the directory stores a length as two characters, each
    // carrying 0 to 223 above 32, so 223 * 224 + 223 = 50175 is the largest it can express.
    if (nrows > kMaxLength) {
      myperror("Error: Too many rows to save.\nInstat columns hold at most 50175 values.\n");
      return false;
    }
    TempFile temp = Q7MkTempSaveName(path_);
    if (temp.file == nullptr) {
      myperror("Error: In Write INSTAT File - could not open file " + path_.substr(0, 100) + "\n");
      return false;
    }
    plan();
    const std::vector<unsigned char> bytes = build();
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), temp.file) == bytes.size();
    // Called after a short write as well, with ok false, so the temporary file is dealt with in
    // one place.
    return q7s_finish_temp_file(temp, path_, ok);
  }

 private:
  void error_once() {
    if (error_said_) return;
    myperror("Error: Factors with more than 223 labels are not supported by Instat!\n");
    error_said_ = true;
  }

  // Level values must be whole numbers from 1 to 223, since the cells are written as the level
  // numbers themselves. A factor without level values passes if its level count does.
  static bool usable(const Column* c) {
    if (c->nlevels > kMaxLabels) return false;
    return std::all_of(c->level_values.begin(), c->level_values.end(),
                       [](double v) { return v == std::trunc(v) && v >= 1 && v <= kMaxLabels; });
  }

  // Texts become factors; factors Instat cannot hold are dealt with.
  void prepare() {
    const bool drop = q7s_state.inst_drop_factors;
    for (int64_t k = 1; k <= sheet_->ncolumns(); ++k) {
      Column* c = sheet_->get_column(k);
      if (is_text_type(c->type))
        convert_column(c, c->type, column_type::kFactor, sheet_->options.case_blind_labels,
                       sheet_->options.strip_label_blanks);
      if (c->type != column_type::kFactor || usable(c)) continue;
      // A factor with labels is truncated or, with "/f", left out below.
      if (!c->labels.empty()) continue;
      const auto values = static_cast<int64_t>(c->level_values.size());
      // Unlabelled levels such as 0.5 and 1.5 cannot serve as level numbers, so their values are
      // turned into label texts. With "/f", or with no level values or more than 222 of them, the
      // factor becomes a variate instead.
      if (!drop && values >= 1 && values <= kMaxLabels - 1) {
        q7s_fac_default_labels(c);
        continue;
      }
      error_once();
      myperror("Factor " + c->name + " labels written to Instat file as levels\n");
      convert_factor_to_variate(c, false);
    }
    for (int64_t k = 1; k <= sheet_->ncolumns(); ++k) {
      Column* c = sheet_->get_column(k);
      Entry e;
      e.c = c;
      if (c->type == column_type::kFactor && static_cast<int64_t>(c->labels.size()) > kMaxLabels) {
        error_once();
        // Without an Entry the column gets neither a slot nor a label set, and it does not count
        // towards the 127 columns.
        if (drop) continue;
        myperror("Factor " + c->name + " Truncated to 223 levels\n");
        e.many_labels = true;
        e.labels.assign(c->labels.begin(), c->labels.begin() + kMaxLabels);
      } else if (c->type == column_type::kFactor) {
        e.labels = c->labels;
      } else if (is_text_type(c->type)) {
        // A text left as text: its texts are a label set when they fit.
        if (sheet_->nrows() > kMaxLabels) continue;
        e.labels = c->texts;
      }
      entries_.push_back(std::move(e));
    }
  }

  int64_t count_written() const {
    return std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !is_text_type(e.c->type); });
  }

  // Numbers slots and label sets separately, in sheet order. A text column that stayed text takes
  // a set but no slot, so a factor's set number and slot number can differ.
  void plan() {
    const int64_t nrows = sheet_->nrows();
    ncols_ = count_written();
    S_ = instat_slots(ncols_, nrows);
    int64_t slot = 0, set = 0;
    for (Entry& e : entries_) {
      if (!is_text_type(e.c->type)) e.slot = slot++;
      if (!e.labels.empty()) {
        e.set = set++;
        M_ = std::max<int64_t>(M_, static_cast<int64_t>(e.labels.size()));
      }
    }
    sets_ = set;
    // Five spare sets are reserved up to the ceiling of 127: 3 sets give 8, 122 sets give 127.
    // Text columns add sets without counting as columns, so sets_ can pass Ls_; the users of
    // Entry::set therefore test it against a limit.
    Ls_ = sets_ > 121 ? 127 : sets_ + 5;
    // M_ is the label capacity of each set, at least 12. All sets share the size of the largest,
    // so one factor with 200 labels enlarges the whole label area.
    M_ = std::max<int64_t>(M_, 12);
    shorten_names();
  }

  // Bytes from 128 up mark the ends of names, and CR ends a name line:
  // such bytes in a name become "_".
  std::string name_of(const Entry& e) const {
    std::string name = e.c->name.substr(0, static_cast<std::size_t>(name_width_));
    for (char& ch : name)
      if (static_cast<unsigned char>(ch) >= 128 || static_cast<unsigned char>(ch) < 32) ch = '_';
    return name;
  }

  // Finds a common name width at which the names and their end bytes fit the name lines. With 100
  // columns of 12-character names the total is 1300, the search starts at 12 - 280 / 100 = 10 (sum
  // 1100) and stops at 9 (sum 1000). It does not go below 7, and names_text() copes with what
  // still does not fit.
  void shorten_names() {
    const auto sum = [this] {
      int64_t s = 0;
      for (const Entry& e : entries_)
        if (e.slot >= 0) s += static_cast<int64_t>(name_of(e).size()) + 1;
      return s;
    };
    name_width_ = 40;
    const int64_t total = sum();
    if (total <= 1020 || ncols_ == 0) return;
    int64_t longest = 0;
    for (const Entry& e : entries_)
      if (e.slot >= 0) longest = std::max<int64_t>(longest, static_cast<int64_t>(e.c->name.size()));
    for (int64_t w = longest - (total - 1020) / ncols_; w > 6; --w) {
      name_width_ = w;
      if (sum() <= 1019) break;
    }
  }

  void number(std::vector<unsigned char>& out, double x) const {
    // Missing values must be replaced before the clamp below, which would otherwise turn a very
    // low missing marker into -1e35, an ordinary number.
    if (q7s_is_missing(x) || x <= sheet_->missing || !std::isfinite(x)) x = q7s_state.instat_missing[0];
    x = std::clamp(x, -kHuge, kHuge);
    if (x != 0 && std::fabs(x) < 1e-38) x = 0;  // below the smallest exponent
    const auto b = double_to_5bytes(x);
    out.insert(out.end(), b.begin(), b.end());
  }
  static void text(std::vector<unsigned char>& out, const std::string& t) {
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(13);
  }

  // Each text starts as blanks of length L - 1, because text() adds the CR that completes L. Only
  // the label set and column texts are then filled in; characters for unused entries stay blank.
  std::vector<std::string> directory_texts() const {
    const int64_t counts[5] = {10, Ls_, 10, S_, 0};
    std::vector<std::string> t(25);
    for (int k = 1; k <= 5; ++k)
      for (int j = 1; j <= 5; ++j)
        t[static_cast<std::size_t>(instat::qxs(k, j))] =
            std::string(static_cast<std::size_t>(instat::text_length(k, j, counts[k - 1]) - 1), ' ');
    std::string& set_counts = t[static_cast<std::size_t>(instat::qxs(2, 1))];
    std::string& set_kinds = t[static_cast<std::size_t>(instat::qxs(2, 2))];
    std::string& set_marks = t[static_cast<std::size_t>(instat::qxs(2, 3))];
    std::string& lengths = t[static_cast<std::size_t>(instat::qxs(4, 1))];
    std::string& kinds = t[static_cast<std::size_t>(instat::qxs(4, 3))];
    std::string& levels = t[static_cast<std::size_t>(instat::qxs(4, 4))];
    for (const Entry& e : entries_) {
      if (e.set >= 0 && e.set < Ls_) {
        const auto s = static_cast<std::size_t>(e.set);
        // Counts are stored 32 above their value, so 3 labels give character 35 and the limit of
        // 223 gives 255, the top of a byte.
        set_counts[s] = static_cast<char>(e.labels.size() + 32);
        if (e.c->type == column_type::kFactor) set_kinds[s] = '"';
        set_marks[s] = 'L';
      }
      if (e.slot < 0) continue;
      const auto s = static_cast<std::size_t>(e.slot);
      const int64_t n = e.c->ncells();
      // A length of 1000 gives 1000 / 224 = 4 and remainder 104, stored as characters 36 and 136.
      lengths[2 * s] = static_cast<char>(n / 224 + 32);
      lengths[2 * s + 1] = static_cast<char>(n % 224 + 32);
      const bool factor = e.c->type == column_type::kFactor;
      kinds[s] = factor ? 'F' : 'V';
      // A truncated factor still has its full nlevels, so its level count is set outright to 254,
      // which is 223 + 31.
      if (factor) levels[s] = static_cast<char>(e.many_labels ? 254 : std::min<int64_t>(e.c->nlevels + 31, 254));
    }
    return t;
  }

  // The four name lines: a leading byte 128, then each name followed by
  // byte 128 + its slot number; a name that would pass the line's end
  // starts the next line, and names that no line can take are left out.
  std::string names_text(std::string& name_lengths) {
    std::vector<std::string> lines(1, std::string(1, static_cast<char>(128)));
    name_lengths.assign(static_cast<std::size_t>(S_), ' ');
    for (const Entry& e : entries_) {
      if (e.slot < 0) continue;
      const std::string name = name_of(e);
      // The end byte is 129 for the first slot and 255 for slot 127, so the column limit is also
      // what keeps this in one byte.
      std::string piece = name + static_cast<char>(128 + e.slot + 1);
      if (static_cast<int64_t>(lines.back().size() + piece.size()) > kNameLine) {
        // Skips this name only: a shorter one later may still fit the last line. The skipped
        // column keeps a blank in name_lengths.
        if (static_cast<int64_t>(lines.size()) == kNameLines) continue;
        lines.emplace_back();
      }
      lines.back() += piece;
      name_lengths[static_cast<std::size_t>(e.slot)] = static_cast<char>(name.size() + 32);
    }
    while (static_cast<int64_t>(lines.size()) < kNameLines) lines.emplace_back(1, static_cast<char>(128));
    std::string out;
    for (std::string& l : lines) {
      l.resize(static_cast<std::size_t>(kNameLine), ' ');
      out += l + '\r';
    }
    return out;
  }

  // Appends the areas strictly in file order. Nothing is patched afterwards, so a change in the
  // size of one area needs the same change in the offset sums below.
  std::vector<unsigned char> build() {
    const int64_t nrows = sheet_->nrows();
    std::vector<unsigned char> out(kIdent, kIdent + 11);
    std::string title;
    if (!sheet_->description.empty()) title = sheet_->description[0];
    else title = "Data from " + sheet_->source_name.substr(0, 90);
    title.resize(std::min<std::size_t>(title.size(), 100));
    text(out, title);
    // The 11 identifying bytes, at most 100 title characters and a CR come to 112 at most, so this
    // only ever pads. The three bytes after it bring the position to 115, where the header
    // integers start.
    out.resize(112, ' ');
    out.insert(out.end(), {0x03, 0x00, 0x00});
    const auto T = static_cast<int64_t>(title.size());
    // Fourteen numbers of 5 bytes take 70 bytes and the 30 directory numbers take 150. From byte
    // 115 that reaches 335, which leaves 15 bytes for the missing codes before the directory texts
    // at 350.
    const int64_t head[14] = {
        2, 0, 0, 1, 0, kPointerText, Ls_ + 1, 3, 255, 1, S_ * nrows, T, 8, std::max<int64_t>(q7s_state.instat_nmv, 1)};
    for (const int64_t h : head) number(out, static_cast<double>(h));
    for (const double m : q7s_state.instat_missing) number(out, m);

    const std::vector<std::string> dtexts = directory_texts();
    int64_t text_bytes = 0;
    for (const std::string& t : dtexts) text_bytes += static_cast<int64_t>(t.size()) + 1;
    // The terms follow the order of writing: directory texts, two pointer texts of 250 and a CR,
    // the name lengths with a CR, and four name lines of 256 bytes.
    const int64_t oS = 350 + text_bytes + 251 + 251 + (S_ + 1) + 1024;
    // Ten strings of 81 bytes make the 810, and ten constants of 5 bytes make the 50.
    const int64_t oL = oS + 810, oK = oL + 9 * Ls_ * M_, oX = oK + 50;
    // The first five numbers of a row are the entries, the items in an entry, the offset of the
    // area, the bytes from one entry to the next and the bytes of an item.
    const int64_t dirs[5][6] = {{10, 80, oS, 81, 81, 0},
                                {Ls_, M_, oL, 9 * M_, 9, Ls_},
                                {10, 1, oK, 5, 5, 0},
                                {S_, nrows, oX, 5 * nrows, 5, ncols_},
                                {0, nrows, oX + 5 * ncols_ * nrows, 5 * nrows, 5, 0}};
    for (const auto& d : dirs)
      for (const int64_t v : d) number(out, static_cast<double>(v));
    for (const std::string& t : dtexts) text(out, t);

    std::string a(kPointerText, ' '), b(kPointerText, ' ');
    for (const Entry& e : entries_) {
      // Links a label set to its column: `a` receives the slot and `b` the set, both counted from
      // 1 and raised by 32. Sets of text columns have no slot and are passed over.
      if (e.set < 0 || e.slot < 0 || 2 * e.set + 1 >= kPointerText) continue;
      const auto at = static_cast<std::size_t>(2 * e.set);
      a[at] = 3;
      a[at + 1] = static_cast<char>(e.slot + 33);
      b[at] = 1;
      b[at + 1] = static_cast<char>(e.set + 33);
    }
    text(out, a);
    text(out, b);
    std::string name_lengths;
    const std::string names = names_text(name_lengths);
    text(out, name_lengths);
    out.insert(out.end(), names.begin(), names.end());

    for (int k = 0; k < 10; ++k) text(out, std::string(80, ' '));
    std::vector<unsigned char> labels(static_cast<std::size_t>(9 * Ls_ * M_), ' ');
    // The CR of each 9-byte label is laid down first, so the shorter labels copied in later stay
    // blank-padded and ended.
    for (std::size_t at = 8; at < labels.size(); at += 9) labels[at] = 13;
    for (const Entry& e : entries_) {
      if (e.set < 0 || e.set >= Ls_) continue;
      for (std::size_t j = 0; j < e.labels.size(); ++j) {
        const std::string l = e.labels[j].substr(0, 8);
        // With M_ = 12, the third label (j = 2) of the second set (set 1) lands at (12 + 2) * 9 =
        // 126. M_ is at least the size of the largest set, so labels cannot run into the next one.
        std::copy(l.begin(), l.end(),
                  labels.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(e.set * M_) + j) * 9));
      }
    }
    out.insert(out.end(), labels.begin(), labels.end());
    for (int k = 0; k < 10; ++k) number(out, q7s_state.instat_missing[0]);
    for (const Entry& e : entries_)
      if (e.slot >= 0) column(out, e);
    // Unused slots are filled with blanks too, so that the column area has S_ columns of 5 * nrows
    // bytes.
    out.insert(out.end(), static_cast<std::size_t>(5 * nrows * (S_ - ncols_)), ' ');
    return out;
  }

  void column(std::vector<unsigned char>& out, const Entry& e) const {
    const Column* c = e.c;
    const int64_t nrows = sheet_->nrows();
    int64_t written = 0;
    if (is_variate_like(c->type) || c->type == column_type::kFactor) {
      for (const double v : c->numbers) {
        if (written == nrows) break;
        double x = v;
        if (c->type == column_type::kFactor && x > sheet_->missing) {
          // Cells whose level was cut off with the labels past 223 have nothing to refer to and
          // become missing.
          const bool outside = e.many_labels && !(x >= 1 && x <= kMaxLabels);
          if (outside || (!c->level_values.empty() && x > static_cast<double>(c->level_values.size())))
            x = sheet_->missing;
        }
        number(out, x);
        ++written;
      }
    }
    // Keeps the column at exactly 5 * nrows bytes when it holds fewer numbers than the sheet has
    // rows; the next column would otherwise start at the wrong place.
    out.insert(out.end(), static_cast<std::size_t>(5 * (nrows - written)), ' ');
  }

  Sheet* sheet_;
  std::string path_;
  std::vector<Entry> entries_;
  bool error_said_ = false;
  int64_t ncols_ = 0, S_ = 0, sets_ = 0, Ls_ = 0, M_ = 0, name_width_ = 40;
};

}  // namespace

// Adds spare slots, never beyond 127. Long sheets get 10 more. Others are rounded to the nearest
// ten and get 20 more: 23 columns give 20 + 20 = 40, while 14 round to 10 and take the minimum of
// 30.
int64_t instat_slots(int64_t ncolumns, int64_t nrows) {
  if (nrows > 1000) return ncolumns <= 116 ? ncolumns + 10 : 127;
  const int64_t r = (ncolumns + 5) / 10 * 10;
  if (r <= 10) return 30;
  return r > 106 ? 127 : r + 20;
}

// A null or empty sheet is refused without a message. Past that test the stored Instat objects are
// invalidated whether or not the write succeeds, since the sheet may already have been converted.
bool write_sheet_as_instat(Sheet* sheet, const std::string& path) {
  if (sheet == nullptr || sheet->nrows() < 1 || sheet->ncolumns() < 1) return false;
  const bool ok = InstatWrite(sheet, path).run();
  // The objects of a worksheet read earlier no longer describe the file.
  q7s_state.instat_objects.read = false;
  return ok;
}

}  // namespace ostrel::q7s
