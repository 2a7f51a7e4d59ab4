// Column type conversions and factor levels.
#include "import/convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "import/dates.h"
#include "import/repair.h"

namespace ostrel::q7s {

namespace {

// Turns a sheet column from one type into another in place: numbers (variate), level numbers with
// optional values or labels (factor), and texts. The converters check the type, work out the new
// cells while the old lists still exist, and then clear those lists and set the type and display
// fields. A cell counts as missing when it is not greater than sheet->missing, and missing cells
// and empty texts turn into each other. Text-to-factor conversion can also put compass, day and
// month labels into their natural order. Doubtful or shortened texts are reported through one
// warnings stream kept in q7s_state.
constexpr std::size_t kLabelLength = 40;
constexpr std::size_t kTextLength = 90;

// Clockwise from north; the index of a name serves as its sort key.
const std::array<const char*, 16> kCompass = {"N", "NNE", "NE", "NEE", "E", "SEE", "SE", "SSE",
                                              "S", "SSW", "SW", "SWW", "W", "NWW", "NW", "NNW"};
const std::array<const char*, 7> kDays = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};

struct LabelKind {
  const char* const* names;
  std::size_t count;
  std::size_t recognise;  // characters compared to recognise a label
  std::size_t order;      // characters compared to place it
};

LabelKind label_kind(int kind) {
  switch (kind) {
    // No compass name has more than 3 letters, so comparing 5 characters includes the end of the
    // text and a label must match as a whole.
    case 0: return {kCompass.data(), kCompass.size(), 5, 3};
    case 1: return {kDays.data(), kDays.size(), 3, 3};
    case 2: return {kShortMonths.data(), kShortMonths.size(), 3, 3};
    // With four characters March passes but Mar does not, as its end meets the c; short forms are
    // left to kind 2. May matches through its end.
    default: return {kMonths.data(), kMonths.size(), 4, 12};
  }
}

unsigned char lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 sequences stay as they
  // are.
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

// The first n characters agree without regard to case; the end of a text
// agrees only with the end of the other.
bool agree(std::string_view a, std::string_view b, std::size_t n) {
  // Mon and Monday agree for n = 3 but not for n = 4, where the end of Mon meets a d.
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? lower(a[i]) : 0;
    const unsigned char y = i < b.size() ? lower(b[i]) : 0;
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

// Leaves nlevels and factor_display as they are; setting them is up to the caller.
void reset_factor_lists(Column* c) {
  c->level_values.clear();
  c->labels.clear();
  c->label_width = 0;
}

int64_t widest(const std::vector<std::string>& texts) {
  std::size_t w = 0;
  for (const std::string& t : texts) w = std::max(w, t.size());
  return static_cast<int64_t>(w);
}

// The format must take a string, a long and a string, in that order. Without a warnings stream the
// line is dropped.
void warn_line(const char* format, const std::string& column, int64_t row, const std::string& text) {
  if (std::FILE* w = q7s_open_warnings()) std::fprintf(w, format, column.c_str(), static_cast<long>(row), text.c_str());
}

}  // namespace

std::FILE* q7s_open_warnings(bool header) {
  Q7sState& s = q7s_state;
  // The stream is opened on first use and then shared, so header has an effect just in the call
  // that opens it.
  if (s.warn_out != nullptr) return s.warn_out;
  if (s.warn_file.empty()) return nullptr;
  // Created afresh: a file or link already in its place is not written through.
  const int fd = ::open(s.warn_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  s.warn_out = ::fdopen(fd, "w");
  if (s.warn_out == nullptr) {
    ::close(fd);
    return nullptr;
  }
  if (header) std::fputs("Text to Number Conversion Warnings\n \n", s.warn_out);
  return s.warn_out;
}

bool convert_variate_to_factor(Column* c, bool distinct_values) {
  if (c == nullptr || c->sheet == nullptr || c->type != column_type::kVariate) return false;
  const double missing = c->sheet->missing;
  // A copy, so that the refusal further down leaves the column unchanged.
  std::vector<double> cells = c->numbers;
  int64_t n = 0;
  std::vector<double> values;
  if (distinct_values) {
    for (const double v : cells)
      if (v > missing && std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    // Without sorting, levels keep the order of their first appearance. Cells 5, 2, 5 give the
    // values 2, 5 and cells 2, 1, 2 when sorted, but the values 5, 2 and cells 1, 2, 1 when not.
    if (c->sheet->options.sort_levels && values.size() >= 2) std::sort(values.begin(), values.end());
    for (double& v : cells)
      if (v > missing) v = static_cast<double>(std::find(values.begin(), values.end(), v) - values.begin() + 1);
    n = static_cast<int64_t>(values.size());
    // Values that are just 1 to n say no more than the level numbers do, so their list is dropped
    // below.
    bool plain = true;
    for (std::size_t i = 0; i < values.size(); ++i) plain = plain && values[i] == static_cast<double>(i + 1);
    // A column of missing cells still becomes a factor, with two levels.
    if (n == 0) {
      n = 2;
      plain = true;
    }
    if (plain) values.clear();
  } else {
    for (double& v : cells) {
      if (!(v > missing)) continue;
      // Rounds halves up and lifts anything lower to level 1: 2.5 gives 3 and -4 gives 1.
      v = std::max(1.0, std::floor(v + 0.5));
      // The cap comes before the cast, because converting a double outside the range of int64_t is
      // undefined.
      n = std::max<int64_t>(n, static_cast<int64_t>(std::min(v, 1e15)));
    }
    if (n == 0) return false;
  }
  c->numbers = std::move(cells);
  // Has to precede the assignment of level_values, which it clears.
  reset_factor_lists(c);
  c->level_values = std::move(values);
  // convert_factor_to_text reads this field the same way: 0 shows the level number, 1 the level
  // value, other settings the label.
  c->factor_display = c->level_values.empty() ? 0 : 1;
  c->nlevels = n;
  c->text_size = 41;
  c->type = column_type::kFactor;
  return true;
}

bool convert_text_to_factor(Column* c, bool case_blind, bool strip_blanks) {
  if (c == nullptr || c->sheet == nullptr || c->type != column_type::kText || c->texts.empty()) return false;
  const auto same = [case_blind](const std::string& a, const std::string& b) {
    return case_blind ? stricmp(a, b) == 0 : a == b;
  };
  // Keys: the label a cell names; cut to 40 bytes with a warnings line.
  std::vector<std::string> keys(c->texts.size());
  for (std::size_t i = 0; i < c->texts.size(); ++i) {
    std::string k = c->texts[i].substr(0, kTextLength);
    // The last character is kept, so a cell of blanks becomes a label of one blank and not a
    // missing cell.
    if (strip_blanks) {
      while (k.size() > 1 && k.back() == ' ') k.pop_back();
    }
    // The warning is written before the cut, so it shows the longer label. Texts that differ just
    // beyond the cut fall together into one level.
    if (k.size() > kLabelLength) {
      warn_line("Column %s Row %4li: label %s cut to 40 characters\n", c->name, static_cast<int64_t>(i) + 1, k);
      k = utf8_head(k, kLabelLength);
    }
    keys[i] = std::move(k);
  }
  std::vector<std::string> labels;
  for (const std::string& k : keys) {
    // Empty cells name no label and stay missing. When case is ignored, the first spelling met
    // becomes the label.
    if (k.empty()) continue;
    if (std::none_of(labels.begin(), labels.end(), [&](const std::string& l) { return same(l, k); }))
      labels.push_back(k);
  }
  if (c->sheet->options.sort_levels && labels.size() >= 2) {
    // Compares in the same way as same(), so the order and the notion of equal labels fit
    // together.
    std::sort(labels.begin(), labels.end(), [case_blind](const std::string& a, const std::string& b) {
      return case_blind ? stricmp(a, b) < 0 : a < b;
    });
  }
  std::vector<double> cells(keys.size(), c->sheet->missing);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].empty()) continue;
    // The search succeeds for each non-empty key, since the labels were collected from these keys
    // with the same comparison.
    const auto at = std::find_if(labels.begin(), labels.end(), [&](const std::string& l) { return same(l, keys[i]); });
    cells[i] = static_cast<double>(at - labels.begin() + 1);
  }
  c->texts.clear();
  c->numbers = std::move(cells);
  reset_factor_lists(c);
  c->type = column_type::kFactor;
  c->decimals = -1;
  c->text_size = 41;
  if (labels.empty()) {
    c->nlevels = 2;
    c->factor_display = 0;
    c->format = number_format::kGeneral;
    return true;
  }
  c->nlevels = static_cast<int64_t>(labels.size());
  c->factor_display = 2;
  c->format = number_format::kShortest;
  // Measured before the move on the next line takes the labels away.
  c->label_width = widest(labels);
  c->labels = std::move(labels);
  if (c->sheet->options.sort_levels) {
    // Full month names are tried before short ones, because kind 2 compares three letters and
    // would accept January too. The first kind that fits all labels decides; if none does, the
    // sorted order stands.
    for (const int kind : {0, 1, 3, 2}) {
      if (q7s_fac_labels_of_type(c, kind)) {
        q7s_fac_sort_labels(c, kind);
        break;
      }
    }
  }
  return true;
}

bool convert_text_to_variate(Column* c) {
  if (c == nullptr || c->sheet == nullptr || c->type != column_type::kText || c->texts.empty()) return false;
  const double missing = c->sheet->missing;
  std::vector<double> cells(c->texts.size(), missing);
  for (std::size_t i = 0; i < c->texts.size(); ++i) {
    const std::string& t = c->texts[i];
    if (t.empty()) continue;
    int16_t flag = 0;
    cells[i] = q7s_spread_read_num_from_text(t, &flag, missing);
    // A flag other than 0 leads to a warnings line, which shows * when the cell came out as
    // missing.
    if (flag == 0) continue;
    if (std::FILE* w = q7s_open_warnings()) {
      if (cells[i] > missing)
        std::fprintf(w, "Column %s Row %4li: %s read as %.12g\n", c->name.c_str(), static_cast<long>(i + 1), t.c_str(),
                     cells[i]);
      else std::fprintf(w, "Column %s Row %4li: %s read as *\n", c->name.c_str(), static_cast<long>(i + 1), t.c_str());
    }
  }
  c->texts.clear();
  c->numbers = std::move(cells);
  c->type = column_type::kVariate;
  c->text_size = 25;
  c->format = number_format::kGeneral;
  c->decimals = -1;
  return true;
}

namespace {

void set_dates_from(const Column* c) {
  // write_num is not handed the date style or base, so they are put into the shared state before
  // it is called, and they stay there afterwards.
  if (c->format != number_format::kDate) return;
  q7s_state.date_format = c->date_format;
  q7s_state.gregorian = c->date_base;
}

void become_text(Column* c, std::vector<std::string> texts) {
  c->numbers.clear();
  reset_factor_lists(c);
  // For a text column nlevels holds the length of its longest text in bytes, taken before texts is
  // moved away.
  c->nlevels = widest(texts);
  c->texts = std::move(texts);
  c->type = column_type::kText;
  c->format = number_format::kShortest;
  c->text_size = 91;
}

}  // namespace

bool convert_variate_to_text(Column* c) {
  if (c == nullptr || c->sheet == nullptr || c->type != column_type::kVariate) return false;
  set_dates_from(c);
  std::vector<std::string> texts(c->numbers.size());
  // Missing cells keep the empty text they start with.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (c->numbers[i] > c->sheet->missing)
      texts[i] = write_num(c->numbers[i], c->format, c->decimals, c->sheet->missing);
  become_text(c, std::move(texts));
  return true;
}

bool convert_factor_to_text(Column* c) {
  if (c == nullptr || c->sheet == nullptr || c->type != column_type::kFactor) return false;
  set_dates_from(c);
  const double missing = c->sheet->missing;
  std::vector<std::string> texts(c->numbers.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const double v = c->numbers[i];
    if (!(v > missing)) continue;
    const auto k = static_cast<int64_t>(v);
    // A level number without a level value hands the missing value to write_num, whereas one
    // without a label further down leaves the text empty.
    if (c->factor_display == 1) {
      const double level =
          k >= 1 && k <= static_cast<int64_t>(c->level_values.size()) ? c->level_values[k - 1] : missing;
      texts[i] = write_num(level, c->format, c->decimals, missing);
    } else if (c->factor_display == 0) {
      texts[i] = write_num(v, c->format, c->decimals, missing);
    } else if (k >= 1 && k <= static_cast<int64_t>(c->labels.size())) {
      texts[i] = c->labels[k - 1];
    }
  }
  become_text(c, std::move(texts));
  return true;
}

bool convert_factor_to_variate(Column* c, bool use_level_values) {
  if (c == nullptr || c->sheet == nullptr || c->type != column_type::kFactor) return false;
  if (use_level_values && !c->level_values.empty()) {
    for (double& v : c->numbers) {
      if (!(v > c->sheet->missing)) continue;
      const double k = std::trunc(v);
      // A number without a level value stays as it is: with the values 10, 20 the cells 1, 2, 3
      // become 10, 20, 3.
      if (k >= 1 && k <= static_cast<double>(c->level_values.size()))
        v = c->level_values[static_cast<std::size_t>(k) - 1];
    }
  }
  // Comes after the loop, which still needs level_values.
  reset_factor_lists(c);
  c->text_size = 25;
  if (c->format == number_format::kShortest) c->format = number_format::kGeneral;
  c->type = column_type::kVariate;
  return true;
}

bool q7s_fac_labels_of_type(const Column* c, int kind) {
  if (c == nullptr || c->type != column_type::kFactor || kind < 0 || kind > 3) return false;
  const LabelKind k = label_kind(kind);
  // Clamping at 0 keeps a negative nlevels from turning into a huge unsigned count. Without labels
  // there is nothing to refuse and the answer is true.
  const std::size_t n =
      std::min<std::size_t>(c->labels.size(), static_cast<std::size_t>(std::max<int64_t>(c->nlevels, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    bool any = false;
    for (std::size_t j = 0; j < k.count && !any; ++j) any = agree(c->labels[i], k.names[j], k.recognise);
    if (!any) return false;
  }
  return true;
}

bool q7s_fac_sort_labels(Column* c, int kind) {
  if (c == nullptr || c->type != column_type::kFactor || kind < 0 || kind > 3) return false;
  const LabelKind k = label_kind(kind);
  const std::size_t n = static_cast<std::size_t>(std::max<int64_t>(c->nlevels, 0));
  std::vector<std::size_t> key(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A label that matches no name sorts behind the known ones, because i + count is larger than
    // any index of the table; several such labels keep their present order.
    key[i] = i + k.count;
    if (i >= c->labels.size()) continue;
    for (std::size_t j = 0; j < k.count; ++j) {
      if (agree(c->labels[i], k.names[j], k.order)) {
        key[i] = j;
        break;
      }
    }
  }
  std::vector<int64_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Equal keys keep their present order.
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return key[a] < key[b]; });
  // order[k] is the old index of the level that moves to place k: Wed, Mon, Tue have the keys 2,
  // 0, 1 and give the order 1, 2, 0.
  return q7s_factor_reorder(c, order);
}

bool q7s_factor_reorder(Column* c, const std::vector<int64_t>& order) {
  if (c == nullptr || c->type != column_type::kFactor || c->sheet == nullptr) return false;
  const int64_t n = c->nlevels;
  // One level or none needs no move, so the call succeeds even on a locked sheet.
  if (n <= 1) return true;
  if (c->sheet->locked || c->protected_word != 0) return false;
  if (static_cast<int64_t>(order.size()) < n) return false;
  // The inverse of order, used to renumber the cells: the order 1, 2, 0 gives 2, 0, 1, so a cell
  // of level 1 becomes 3. A repeated or out-of-range index is refused before anything is changed,
  // and n different indexes below n make a full permutation.
  std::vector<int64_t> new_of_old(static_cast<std::size_t>(n), -1);
  bool same = true;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t o = order[static_cast<std::size_t>(k)];
    if (o < 0 || o >= n || new_of_old[static_cast<std::size_t>(o)] >= 0) return false;
    new_of_old[static_cast<std::size_t>(o)] = k;
    same = same && o == k;
  }
  // An unchanged order returns before the cells are looked at, so numbers out of range are left as
  // they are.
  if (same) return true;
  const auto permute = [&](auto& list) {
    if (list.empty()) return;
    // The copy is needed because places are overwritten while later ones still have to read their
    // old content.
    auto old = list;
    for (int64_t k = 0; k < n && k < static_cast<int64_t>(list.size()); ++k) {
      const auto o = static_cast<std::size_t>(order[static_cast<std::size_t>(k)]);
      if (o < old.size()) list[static_cast<std::size_t>(k)] = old[o];
    }
  };
  permute(c->level_values);
  permute(c->labels);
  const double missing = c->sheet->missing;
  // In a table with margins the number n + 1 marks a margin cell and is kept; elsewhere a number
  // above n becomes missing.
  const bool margin = c->sheet->kind == sheet_kind::kTable && c->sheet->has_margins;
  for (double& v : c->numbers) {
    if (!(v > missing)) continue;
    if (v <= 0) {
      v = missing;
      continue;
    }
    // A fraction is dropped, so 2.7 counts as level 2, while 0.5 falls below level 1 and becomes
    // missing.
    const double m = std::trunc(v);
    if (m >= 1 && m <= static_cast<double>(n)) v = static_cast<double>(new_of_old[static_cast<std::size_t>(m) - 1] + 1);
    else if (!(margin && m == static_cast<double>(n + 1))) v = missing;
  }
  return true;
}

}  // namespace ostrel::q7s
