// Continuation from a restart file: the read direction of aidcon.
#include "params/restart_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "params/plain_lines.h"
#include "params/restart_labels.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/freeread.h"
#include "shared/messages.h"
#include "varstruct/residual_terms.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr int32_t kCurrentMarker = 3;
constexpr int32_t kFreeMarker = 2;
constexpr int32_t kFixedMarker = 1;
constexpr std::string_view kReadLetters = "PZUF";
constexpr std::size_t kLabelLength = kColumnNameLength;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// Columns first .. first + width - 1 (1-based) of a line, blank beyond it.
std::string columns(const std::string& line, std::size_t first, std::size_t width) {
  std::string out = first <= line.size() ? line.substr(first - 1, width) : std::string();
  out.resize(width, ' ');
  return out;
}

// A number field: blank reads as 0 (as a fixed-column read takes it).
bool number_field(std::string_view text, double& value) {
  if (trimmed(text).empty()) {
    value = 0.0;
    return true;
  }
  return fio::parse_number(text, value) && std::isfinite(value);
}

bool integer_field(std::string_view text, int32_t& value) {
  double v = 0.0;
  if (!number_field(text, v) || v != std::trunc(v) || std::fabs(v) > 2.0e9) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// How the headings of a file are laid out (the marker of its residual
// heading).  Marker 3: headings carry no values, the parameter lines
// follow; markers 2, 1 and older: the values stand on the headings.
struct Layout {
  int32_t marker = kCurrentMarker;
  bool free_headings() const { return marker == kCurrentMarker || marker == kFreeMarker; }
  bool parameter_lines() const { return marker == kCurrentMarker; }
  // Fixed headings: the first value's column, values on the first and on
  // each further line, and their width.
  std::size_t value_column() const { return marker == kFixedMarker ? 39 : 37; }
  std::size_t first_line_values() const { return marker == kFixedMarker ? 5 : 4; }
  std::size_t later_line_values() const { return marker == kFixedMarker ? 8 : 6; }
  std::size_t value_width() const { return marker == kFixedMarker ? 12 : 13; }
};

// One heading: three integers and (older layouts) its values; its label
// goes to the label buffer.
struct Heading {
  int32_t first = 0, second = 0, third = 0;
  std::vector<double> values;
};

// One term line.
struct TermLine {
  std::string label;
  int32_t count = 0;
  int32_t flag = 0;
  double value = 0.0;  // older layouts
};

enum class LineRead { kOk, kEnd, kBad };

struct Reader {
  Reader(RestartJob& j, int c) : job(j), channel(c) {}

  RestartJob& job;
  int channel;
  Layout layout;
  std::string label = std::string(kLabelLength, ' ');  // the last heading's label
  bool relationships = true;
  bool square_root = false;
  int32_t file_parameters = 0;  // G of the file's size line: no block holds more
  std::vector<double> scratch;  // the values of the entry read, [1..]

  bool line(std::string& text) { return read_plain_line(channel, text); }

  void set_label(std::string_view text) {
    label = std::string(text.substr(0, kLabelLength));
    label.resize(kLabelLength, ' ');
  }

  double& value_of(int32_t k) { return job.gamma[at(k)]; }
  bool valid(int32_t k) const { return k >= 1 && k <= job.parameter_count; }
  bool fixed(int32_t k) const { return valid(k) && job.constraint_codes[at(k)] == constraint_code::kFixed; }
  bool sane_count(int32_t n) const { return n >= 0 && n <= std::max(file_parameters, job.parameter_count); }

  // Free-form items over as many lines as it takes.
  bool free_items(std::size_t n, std::vector<fio::FreeValue>& items) {
    items.clear();
    std::string text;
    while (items.size() < n) {
      if (!line(text)) return false;
      for (fio::FreeValue& v : fio::split_free(text)) items.push_back(std::move(v));
    }
    return true;
  }

  bool fixed_values(const std::string& first_line, std::size_t n, std::vector<double>& values);
  LineRead heading(Heading& h);
  LineRead term_line(TermLine& t);
  bool parameter_line(int32_t& number, char& letter, double& value, int32_t& group, double& scale);
  bool getgamma(int32_t n, int32_t first);
  void apply_line(int32_t k, int32_t number, char letter, int32_t group, double scale, int32_t first, int32_t n);
  bool block(const Heading& h, int32_t first_for);
};

bool Reader::fixed_values(const std::string& first_line, std::size_t n, std::vector<double>& values) {
  values.clear();
  std::string text = first_line;
  std::size_t column = layout.value_column();
  std::size_t per_line = layout.first_line_values();
  while (values.size() < n) {
    for (std::size_t i = 0; i < per_line && values.size() < n; ++i) {
      double v = 0.0;
      if (!number_field(columns(text, column + i * layout.value_width(), layout.value_width()), v)) return false;
      values.push_back(v);
    }
    if (values.size() < n && !line(text)) return false;
    column = 1;
    per_line = layout.later_line_values();
  }
  return true;
}

// A section or structure heading in the file's layout.
LineRead Reader::heading(Heading& h) {
  h = Heading{};
  if (layout.free_headings()) {
    std::vector<fio::FreeValue> items;
    if (!free_items(4, items)) return LineRead::kEnd;
    set_label(items[0].text);
    int32_t* words[3] = {&h.first, &h.second, &h.third};
    for (int i = 0; i < 3; ++i) {
      const fio::FreeValue& item = items[at(i + 1)];
      if (item.kind != fio::FreeValue::Kind::Number || !integer_field(item.text, *words[i])) return LineRead::kBad;
    }
    if (!sane_count(h.second)) return LineRead::kBad;
    if (layout.parameter_lines()) return LineRead::kOk;
    // Values follow the integers on the same read.
    for (std::size_t i = 4; i < items.size() && h.values.size() < at(h.second); ++i) {
      if (items[i].kind != fio::FreeValue::Kind::Number) return LineRead::kBad;
      h.values.push_back(items[i].number);
    }
    while (h.values.size() < at(h.second)) {
      std::vector<fio::FreeValue> more;
      if (!free_items(1, more)) return LineRead::kBad;
      for (const fio::FreeValue& m : more) {
        if (h.values.size() >= at(h.second)) break;
        if (m.kind != fio::FreeValue::Kind::Number) return LineRead::kBad;
        h.values.push_back(m.number);
      }
    }
    return LineRead::kOk;
  }
  std::string text;
  if (!line(text)) return LineRead::kEnd;
  set_label(columns(text, 1, 18));
  if (!integer_field(columns(text, 19, 8), h.first) || !integer_field(columns(text, 27, 5), h.second) ||
      !integer_field(columns(text, 32, 5), h.third) || !sane_count(h.second))
    return LineRead::kBad;
  return fixed_values(text, at(h.second), h.values) ? LineRead::kOk : LineRead::kBad;
}

// A term line: label A32 (A20 in the oldest layout), count, flag and in
// the older layouts a value.
LineRead Reader::term_line(TermLine& t) {
  std::string text;
  if (!line(text)) return LineRead::kEnd;
  const bool oldest = !layout.free_headings() && layout.marker != kFixedMarker;
  const std::size_t label_width = oldest ? 20 : 32;
  const std::size_t count_width = oldest ? 6 : 7;
  t = TermLine{};
  t.label = columns(text, 1, label_width);
  set_label(t.label);
  std::size_t c = label_width + 1;
  if (!integer_field(columns(text, c, count_width), t.count)) return LineRead::kBad;
  c += count_width;
  const std::string flag = columns(text, c, 5);
  if (!integer_field(flag, t.flag)) return LineRead::kBad;
  c += 5;
  if (!sane_count(t.count)) return LineRead::kBad;
  if (layout.parameter_lines()) {
    // Every term line of this layout ends in its flag, 0 or 1: a heading or
    // a parameter line met where a term line stands (a line given twice)
    // has no flag there, or more after it, and is refused rather than taken
    // as a term of no structures.
    const bool flagged = !trimmed(flag).empty() && (t.flag == 0 || t.flag == 1);
    // (A blank line stands for nothing and is passed over.)
    const bool ends = text.size() < c || trimmed(std::string_view(text).substr(c - 1)).empty();
    return (flagged && ends) || trimmed(text).empty() ? LineRead::kOk : LineRead::kBad;
  }
  if (!oldest) c += 5 + 1;  // one more integer and a blank
  const std::size_t width = layout.marker == kFreeMarker ? 14 : layout.marker == kFixedMarker ? 12 : 13;
  if (oldest) c += 5;
  return number_field(columns(text, c, width), t.value) ? LineRead::kOk : LineRead::kBad;
}

// A parameter line: number, type letter, constraint letter, value, group
// number, scale.  The value field is written without a separator before
// the group number, so a group of four digits runs into it: such a line is
// read by its columns.
bool Reader::parameter_line(int32_t& number, char& letter, double& value, int32_t& group, double& scale) {
  std::string text;
  if (!line(text)) return false;
  const std::vector<fio::FreeValue> items = fio::split_free(text);
  auto number_at = [&](std::size_t i, double& v) {
    return i < items.size() && items[i].kind == fio::FreeValue::Kind::Number && (v = items[i].number, true);
  };
  double k = 0.0, g = 0.0;
  if (items.size() >= 6 && number_at(0, k) && number_at(3, value) && number_at(4, g) && number_at(5, scale) &&
      !items[2].text.empty() && k == std::trunc(k) && g == std::trunc(g) && std::fabs(g) < 2.0e9 &&
      std::fabs(k) < 2.0e9) {
    number = static_cast<int32_t>(k);
    group = static_cast<int32_t>(g);
    letter = items[2].text[0];
    return true;
  }
  // The columns as written: I4, ", ", A1, ", ", A1, ", ", G16.8, I4, then
  // the scale.
  letter = columns(text, 10, 1)[0];
  if (text.size() < 32 || trimmed(columns(text, 13, 16)).empty()) return false;
  return integer_field(columns(text, 1, 4), number) && number_field(columns(text, 13, 16), value) &&
         integer_field(columns(text, 29, 4), group) && number_field(columns(text, 33, 13), scale);
}

// The constraint note and the relationship of one parameter line applied
// to parameter k of a block whose parameters are first .. first + n - 1.
void Reader::apply_line(int32_t k, int32_t number, char letter, int32_t group, double scale, int32_t first, int32_t n) {
  if (!valid(k)) return;
  const std::size_t p = kReadLetters.find(letter);
  const int32_t code = job.constraint_codes[at(k)];
  if (p != std::string_view::npos && code >= 1 && code <= 4 && code != static_cast<int32_t>(p) + 1) {
    q7verror(
        std::string("Parameter constraint difference in .rsv file: ") + kReadLetters[at(code - 1)] + " ==> " + letter,
        1);
    q7verror("Use .msv/.tsv to reset parameter constraints.", 1);
  }
  if (!relationships || at(k) >= job.ties.vc_codes.size()) return;
  int32_t& current = job.ties.vc_codes[at(k)];
  if (group <= 0 && current <= 0) return;
  // A group number moves with the shift between the file's numbering and
  // the job's; one that names no parameter of the job is refused.
  int32_t moved = 0;
  if (group > 0) {
    const int64_t shifted = static_cast<int64_t>(group) + k - number;
    if (shifted < 1 || shifted > job.parameter_count) {
      q7verror(
          fio::format("('Group number ',I0,' of parameter ',I0,' in .rsv file refused: no such parameter')", group, k),
          2);
      return;
    }
    moved = static_cast<int32_t>(shifted);
  }
  current = moved;
  if (at(k) < job.ties.link_ratios.size()) job.ties.link_ratios[at(k)] = moved > 0 ? scale : 0.0;
  if (moved > 0 && (moved < first || moved > first + n - 1))
    q7verror(" Possible problem parsing .rsv file: " + trimmed(label), 2);
}

// `getgamma`: n parameter lines into scratch 1..n; applied to the
// parameters from `first` on when first is above 0.  False when a line
// cannot be read.
bool Reader::getgamma(int32_t n, int32_t first) {
  scratch.assign(at(std::max(n, 0)) + 1, 0.0);
  for (int32_t j = 1; j <= n; ++j) {
    int32_t number = 0, group = 0;
    char letter = ' ';
    double value = 0.0, scale = 0.0;
    if (!parameter_line(number, letter, value, group, scale)) return false;
    scratch[at(j)] = value;
    if (first > 0) apply_line(first + j - 1, number, letter, group, scale, first, n);
  }
  return true;
}

// A structure heading and its values (parameter lines, or values on the
// heading); `first_for` decides the parameter the lines apply to.
bool Reader::block(const Heading& h, int32_t first_for) {
  if (!layout.parameter_lines()) {
    scratch.assign(h.values.size() + 1, 0.0);
    std::copy(h.values.begin(), h.values.end(), scratch.begin() + 1);
    return true;
  }
  return getgamma(h.second, first_for);
}

// The failure notice; the read's result is then 1.
int32_t failure_notice(const Reader& r, int32_t code) {
  const std::string text = "Notice: Failed to read .rsv file " + trimmed(r.label);
  fio::write_line(r.job.report_channel, fio::format("(1X,A,1X,I0,1X,I0)", text, code, 0));
  fio::write_line(r.job.screen_channel, fio::format("(1X,A,1X,I0)", text, code));
  return 1;
}

// ---------------------------------------------------------------------------
// The companion file.

template <class T>
bool read_values(int unit, std::vector<T>& out, std::size_t n) {
  std::vector<std::byte> bytes;
  if (fio::read_record(unit, bytes) != fio::kIoOk || bytes.size() != n * sizeof(T)) return false;
  out.assign(n, T{});
  if (n > 0) std::memcpy(out.data(), bytes.data(), bytes.size());
  return true;
}

// Elements 1..n of a 1-based span equal the values read.
bool same_list(std::span<const int32_t> current, const std::vector<int32_t>& read) {
  for (std::size_t i = 0; i < read.size(); ++i)
    if (i + 1 >= current.size() || current[i + 1] != read[i]) return false;
  return true;
}

// The saved block of an unchanged model comes back; any difference, a
// block of 4N values or more, or a record of another length than the
// block needs leaves the block length 0 and the companion channel rewound
// (the run writes the file again).
bool companion_take_over(RestartJob& job, int unit) {
  std::vector<int32_t> head, list;
  auto same = [&]() {
    if (!read_values(unit, head, 7)) return false;
    if (head[0] != static_cast<int32_t>(job.equation_count) || head[1] != job.parameter_count ||
        head[2] != static_cast<int32_t>(job.top_area_length) || head[4] != job.column_count ||
        head[5] != job.model_term_count || head[6] != job.structures.count())
      return false;
    if (!read_values(unit, list, at(job.column_count)) || !same_list(job.column_sizes, list)) return false;
    if (!read_values(unit, list, at(job.model_term_count)) || !same_list(job.model_terms, list)) return false;
    for (int32_t s = 1; s <= job.structures.count(); ++s) {
      const auto w = job.structures.record(s).words(StructureWord::kDimension, StructureWord::kFirstParameter);
      if (!read_values(unit, list, 4) || !std::equal(list.begin(), list.end(), w.begin())) return false;
    }
    return true;
  };
  if (same()) {
    const int32_t b = head[3];
    std::vector<double> block;
    bool whole = b >= 0 && b < 4 * job.equation_count && at(b) < std::max<std::size_t>(job.saved_block.size(), 1);
    for (int64_t m = 1; whole && kSavedPerRecord * (m - 1) < b; ++m) {
      std::vector<double> chunk;
      const int64_t n = std::min<int64_t>(kSavedPerRecord, b - kSavedPerRecord * (m - 1));
      whole = read_values(unit, chunk, at(n));
      block.insert(block.end(), chunk.begin(), chunk.end());
    }
    if (whole) {
      std::copy(block.begin(), block.end(), job.saved_block.begin() + (block.empty() ? 0 : 1));
      job.saved_length = b;
      fio::close(unit);
      return true;
    }
  }
  fio::rewind(unit);
  job.saved_length = 0;
  return false;
}

// ---------------------------------------------------------------------------
// The residual part.

// kEnd: the read ends here with the square-root rule, kQuiet: without it.
enum class PartEnd { kGoOn, kEnd, kQuiet, kFailed };

// The job's residual part from the file's, section by section.
PartEnd residual_part(Reader& r, int32_t& failure) {
  RestartJob& job = r.job;
  for (int32_t i = 1; i <= job.section_count; ++i) {
    const int32_t k = SectionRecord(job.section_records, i).variance_parameter();
    Heading h;
    const LineRead read = r.heading(h);
    if (read != LineRead::kOk) {
      if (!r.layout.parameter_lines()) return PartEnd::kQuiet;
      failure = rsv_failure::kSectionLine;
      return PartEnd::kFailed;
    }
    if (r.layout.parameter_lines()) {
      if (!r.getgamma(1, r.valid(k) ? k : 0)) {
        failure = rsv_failure::kSectionLine;
        return PartEnd::kFailed;
      }
    } else {
      r.scratch.assign(2, h.values.empty() ? 0.0 : h.values[0]);
    }
    // A fixed section variance keeps its value, in every layout.
    if (r.valid(k) && !r.fixed(k) && (r.layout.parameter_lines() || !h.values.empty())) r.value_of(k) = r.scratch[1];

    for (int32_t j = 1; j <= job.structures_per_section; ++j) {
      const int32_t s = SectionRecord(job.section_records, i).first_structure() + j - 1;
      const bool known = s >= 1 && s <= job.structures.count();
      Heading sh;
      if (r.heading(sh) != LineRead::kOk) {
        if (!r.layout.parameter_lines()) return PartEnd::kQuiet;
        failure = rsv_failure::kResidualStructure;
        return PartEnd::kFailed;
      }
      const bool fits = known && sh.first == job.structures.record(s).dimension() &&
                        sh.third == job.structures.record(s).form_class() &&
                        sh.second <= job.structures.record(s).parameter_count();
      if (!r.block(sh, fits ? job.structures.record(s).first_parameter() : 0)) {
        failure = rsv_failure::kResidualStructure;
        return PartEnd::kFailed;
      }
      if (!fits) continue;
      const StructureRecord rec = job.structures.record(s);
      for (int32_t m = 1; m <= sh.second; ++m) {
        const int32_t p = rec.first_parameter() + m - 1;
        if (r.valid(p) && !r.fixed(p)) r.value_of(p) = r.scratch[at(m)];
      }
      if (rec.parameter_count() > sh.second && rec.form_class() > form_class::kUs) rec.restart_values_set() = 1;
    }
  }
  return PartEnd::kGoOn;
}

// A file whose residual part has other counts than the job's: in the
// current layout its residual part is read past and the terms are still
// taken; the warning says what was not taken.
bool skip_residual_part(Reader& r, int32_t sections, int32_t structures, int32_t& failure) {
  q7verror(fio::format("('The .rsv file has ',I0,' residual sections of ',I0,' structures')", sections, structures), 2);
  q7verror("No residual variances or structures were taken from the .rsv file", 2);
  if (!r.layout.parameter_lines()) return false;
  for (int32_t i = 1; i <= sections; ++i) {
    Heading h;
    if (r.heading(h) != LineRead::kOk || !r.getgamma(1, 0)) {
      failure = rsv_failure::kSectionLine;
      return false;
    }
    for (int32_t j = 1; j <= structures; ++j) {
      if (r.heading(h) != LineRead::kOk || !r.getgamma(h.second, 0)) {
        failure = rsv_failure::kResidualStructure;
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The model terms.

// The 48-character names of the terms the search runs over, in order.
std::vector<std::string> candidate_names(const RestartJob& job) {
  std::vector<std::string> names;
  for (int32_t t = std::max(job.first_random_term, 1); t <= job.model_term_count; ++t) {
    const int32_t field = at(t) < job.model_terms.size() ? job.model_terms[at(t)] : 0;
    names.push_back(field >= 1 && at(field) < job.field_names.size() ? job.field_names[at(field)].str()
                                                                     : std::string(kLabelLength, ' '));
  }
  return names;
}

// One structure block of a matched term onto record s (`own`: the block
// lies within the term's structures and their count is the file's).
PartEnd term_structure(Reader& r, int32_t s, bool own, bool fixed_warned[1], int32_t& failure) {
  RestartJob& job = r.job;
  Heading h;
  const LineRead read = r.heading(h);
  const bool known = own && s >= 1 && s <= job.structures.count();
  const int32_t first_for = known && job.structures.record(s).parameter_count() == h.second && read == LineRead::kOk
                                ? job.structures.record(s).first_parameter()
                                : 0;
  if (read != LineRead::kOk || !r.block(h, first_for)) {
    if (!r.layout.parameter_lines()) return PartEnd::kEnd;
    failure = rsv_failure::kTermStructure;
    return PartEnd::kFailed;
  }
  if (!known || h.second == 0) return PartEnd::kGoOn;
  const StructureRecord rec = job.structures.record(s);
  const int32_t p = rec.parameter_count(), f = rec.first_parameter();
  if (p == 0 || f < 1 || static_cast<int64_t>(f) + p - 1 > job.parameter_count) return PartEnd::kGoOn;
  const bool plain =
      h.third == rec.form_class() && h.second == p &&
      (h.first == rec.dimension() || (rec.form_class() == form_class::kDistance && rec.dimension() > h.first));
  if (plain) {
    for (int32_t m = 1; m <= p; ++m) {
      const int32_t k = f + m - 1;
      if (!r.fixed(k)) {
        r.value_of(k) = r.scratch[at(m)];
      } else if (r.value_of(k) != r.scratch[at(m)] && !fixed_warned[0]) {
        q7verror("Fixed variance parameters NOT updated from .rsv file", 2);
        fixed_warned[0] = true;
      }
    }
    if (h.third > form_class::kFa) rec.restart_values_set() = 1;
    return PartEnd::kGoOn;
  }
  // Another form: starting values derived from the file's.  A parameter
  // fixed in the job keeps its value here too.
  std::vector<double> kept(job.gamma.begin() + f, job.gamma.begin() + f + p);
  FileStructure file{h.first, h.second, h.third, std::span<const double>(r.scratch).subspan(1, at(h.second))};
  CurrentStructure current{rec.dimension(), rec.form_class(), job.gamma.subspan(at(f), at(p))};
  const FormOutcome out = restart_form_values(file, current, job.settings);
  if (out.clears_square_root) r.square_root = false;
  for (int32_t m = 0; m < p; ++m)
    if (r.fixed(f + m)) r.value_of(f + m) = kept[at(m)];
  return PartEnd::kGoOn;
}

// Term lines until the file ends.
PartEnd term_part(Reader& r, int32_t& failure) {
  RestartJob& job = r.job;
  const std::vector<std::string> names = candidate_names(job);
  const int32_t first_term = std::max(job.first_random_term, 1);
  bool fixed_warned[1] = {false};
  for (;;) {
    TermLine t;
    const LineRead read = r.term_line(t);
    if (read == LineRead::kEnd) return PartEnd::kGoOn;
    if (read == LineRead::kBad) {
      if (!r.layout.parameter_lines()) return PartEnd::kGoOn;
      failure = rsv_failure::kTermLine;
      return PartEnd::kFailed;
    }
    if (r.layout.parameter_lines()) {
      if (t.flag == 1 && !r.getgamma(1, 0)) {
        failure = rsv_failure::kTermLine;
        return PartEnd::kFailed;
      }
    } else {
      r.scratch.assign(2, t.value);
    }
    bool done = false;
    for (std::size_t i = 0; i < names.size() && !done; ++i) {
      if (!term_takes_label(r.label, names, i)) continue;
      const int32_t term = first_term + static_cast<int32_t>(i);
      const int32_t v = job.variance_codes[at(term)];
      if (v <= 0) continue;
      if (v <= kStructureUnit) {
        if (t.flag != 1) continue;
        // A fixed value stays, as everywhere else in the read.
        if (r.valid(v) && !r.fixed(v)) r.value_of(v) = r.scratch[1];
        r.square_root = false;
        done = true;
        break;
      }
      done = true;
      if (t.flag == 1) break;
      const int32_t m = v / kStructureUnit, first_record = v % kStructureUnit;
      for (int32_t b = 0; b < t.count; ++b) {
        const PartEnd end = term_structure(r, first_record + b, b < m && t.count == m, fixed_warned, failure);
        if (end != PartEnd::kGoOn) return end;
      }
    }
    if (done) continue;
    r.square_root = false;
    if (t.flag != 0) continue;
    for (int32_t b = 0; b < t.count; ++b) {
      Heading h;
      if (r.heading(h) != LineRead::kOk || !r.block(h, 0)) {
        if (!r.layout.parameter_lines()) return PartEnd::kQuiet;
        failure = rsv_failure::kDroppedTerm;
        return PartEnd::kFailed;
      }
    }
  }
}

// What a read may change, kept so that a file that fails to read leaves
// the job as it was: values placed before the failing line came from a
// file that is out of step with itself (a line too many or too few moves
// every later value onto the wrong parameter), so none of them is kept.
struct JobState {
  explicit JobState(const RestartJob& job)
      : gamma(job.gamma.begin(), job.gamma.end()),
        vc_codes(job.ties.vc_codes.begin(), job.ties.vc_codes.end()),
        link_ratios(job.ties.link_ratios.begin(), job.ties.link_ratios.end()),
        step_factor(job.step_factor),
        settings(job.settings) {
    for (int32_t s = 1; s <= job.structures.count(); ++s)
      flags.push_back(job.structures.record(s).restart_values_set());
  }

  void restore(RestartJob& job) const {
    std::copy(gamma.begin(), gamma.end(), job.gamma.begin());
    std::copy(vc_codes.begin(), vc_codes.end(), job.ties.vc_codes.begin());
    std::copy(link_ratios.begin(), link_ratios.end(), job.ties.link_ratios.begin());
    for (int32_t s = 1; s <= job.structures.count() && at(s) <= flags.size(); ++s)
      job.structures.record(s).restart_values_set() = flags[at(s - 1)];
    job.step_factor = step_factor;
    job.settings = settings;
    job.saved_length = 0;
  }

  std::vector<double> gamma;
  std::vector<int32_t> vc_codes;
  std::vector<double> link_ratios;
  std::vector<int32_t> flags;
  double step_factor;
  StartSettings settings;
};

// The read itself: 0, or 1 after the failure notice.
int32_t read_values(RestartJob& job, int restart_channel, int companion_channel) {
  Reader r(job, restart_channel);
  // Group numbers of the file are applied unless "!VCC" keeps the job's:
  // -1 always, 0 when constraint lines set some.
  int32_t smallest = 0;
  for (int32_t k = 1; k <= job.parameter_count && at(k) < job.ties.vc_codes.size(); ++k)
    smallest = std::min(smallest, job.ties.vc_codes[at(k)]);
  r.relationships = !(job.vcc == -1 || (job.vcc == 0 && smallest < 0));

  std::string text;
  std::vector<double> sizes;
  if (!r.line(text) || !fio::read_numbers(text, sizes, 4)) return failure_notice(r, rsv_failure::kSizeLine);
  r.file_parameters = sizes[1] >= 0 && sizes[1] <= 1e7 ? static_cast<int32_t>(sizes[1]) : 0;

  if (sizes[0] == static_cast<double>(job.equation_count) && sizes[1] == job.parameter_count &&
      fio::is_open(companion_channel)) {
    companion_take_over(job, companion_channel);
    r.square_root = true;
  }

  bool found = false;
  while (!found && r.line(text)) found = text.starts_with("RSTRUCTURE");
  if (!found) return failure_notice(r, rsv_failure::kSizeLine);
  if (columns(text, 31, 1) == " ") {
    fio::write_line(job.report_channel, " Notice: The .rsv file is from an older version of Ostrel");
    fio::write_line(job.report_channel,
                    std::string(10, ' ') + "and is not compatible with this version. It is ignored.");
    return 0;
  }
  r.set_label(columns(text, 1, 18));
  int32_t sections = 0, structures = 0;
  if (!integer_field(columns(text, 19, 8), sections) || !integer_field(columns(text, 27, 5), structures) ||
      !integer_field(columns(text, 32, 5), r.layout.marker))
    return 0;

  int32_t failure = 0;
  if (sections != job.section_count || structures != job.structures_per_section) {
    if (!skip_residual_part(r, sections, structures, failure)) return failure != 0 ? failure_notice(r, failure) : 0;
  } else {
    const PartEnd end = residual_part(r, failure);
    if (end == PartEnd::kFailed) return failure_notice(r, failure);
    if (end == PartEnd::kQuiet) return 0;
  }

  const std::string name = trimmed(job.restart_name);
  fio::write_line(job.screen_channel, " Restarting iteration using " + name);
  if (job.screen_or_log_channel != job.screen_channel)
    fio::write_line(job.screen_or_log_channel, " Restarting iteration using " + name);
  fio::write_line(job.report_channel, " Notice: ReStartValues taken from " + name);

  const PartEnd end = term_part(r, failure);
  if (end == PartEnd::kFailed) return failure_notice(r, failure);
  if (end == PartEnd::kQuiet) return 0;
  if (r.square_root) job.step_factor = std::sqrt(job.step_factor);
  return 0;
}

}  // namespace

int32_t aidcon_read(RestartJob& job, int restart_channel, int companion_channel) {
  const JobState before(job);
  const int32_t result = read_values(job, restart_channel, companion_channel);
  if (result != 0) {
    before.restore(job);
    fio::write_line(job.report_channel, kUnusedFileNotice);
    fio::write_line(job.screen_channel, kUnusedFileNotice);
  }
  return result;
}

}  // namespace ostrel
