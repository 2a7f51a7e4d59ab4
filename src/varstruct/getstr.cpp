// The structure-line reader: entry, zero fill, the three fields and the
// dimension; the qualifiers, the model forms and the parameter completion
// are in getstr_qualifiers.cpp, getstr_forms.cpp and getstr_complete.cpp.
#include "varstruct/getstr.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "language/option.h"
#include "language/pickds.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/freeread.h"
#include "shared/numbers.h"
#include "varstruct/getstr_steps.h"

namespace ostrel {

namespace getstr_detail {

std::string_view line_text(const StructureLineArgs& a, int32_t first, int32_t last) {
  first = std::max(first, 1);
  last = std::min(last, kJobLineLength);
  return a.line->sub(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
}

void blank(StructureLineArgs& a, int32_t first, int32_t last) {
  first = std::max(first, 1);
  last = std::min(last, kJobLineLength);
  if (last >= first) a.line->set(static_cast<std::size_t>(first), static_cast<std::size_t>(last), "");
}

void write_report_then_screen(std::string_view text) {
  fio::write_line(channel::kReport, text);
  fio::write_line(channel::kScreen, text);
}

void write_screen_then_report(std::string_view text) {
  fio::write_line(channel::kScreen, text);
  fio::write_line(channel::kReport, text);
}

bool read_free(const StructureLineArgs& a, int32_t from, std::vector<double>& values, int32_t count) {
  std::vector<double> read;
  const bool ok = fio::read_numbers(line_text(a, from, kWorkLength), read, static_cast<std::size_t>(count));
  values.assign(static_cast<std::size_t>(count) + 1, 0.0);
  std::copy(read.begin(), read.end(), values.begin() + 1);
  return ok;
}

bool over_limit(const StructureLineArgs& a, const LineState& s, int32_t count) {
  const int64_t wanted = static_cast<int64_t>(s.total0) + count;
  if (wanted <= a.params.limit) return false;
  const auto shown = static_cast<int32_t>(std::min<int64_t>(wanted, 2147483647));
  write_screen_then_report(
      fio::format("(' The number of variance parameters [',I0,' ] exceeds the space available [',I0,' ].')", shown,
                  a.params.limit));
  return true;
}

std::string line_head(const StructureLineArgs& a, int32_t count) {
  const std::string_view head = line_text(a, 1, count);
  return std::string(head.substr(0, len_trim(head)));
}

void read_continued(StructureLineArgs& a, LineState& s, std::span<double> values, int32_t first, int32_t count) {
  if (count < 1) return;
  // The reader replaces the job line: the message names the structure line.
  const std::string shown = line_head(a, 60);
  if (indpv(a.reader, values.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count)), count,
            *a.job_channel) != 0) {
    write_report_then_screen(" Warning: failed to read initial values from " + shown);
    s.values_failed = true;
  }
}

namespace {

constexpr int32_t kMaxDimension = 100000000;  // the most levels a model term may have

// Step 1: the record words the line sets afresh, the name, and the end of
// the model part: the first run of 13 blanks, or the end of the text when
// the line has none.
void start_line(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  for (int32_t& w : r.words(StructureWord::kScaleParameter, StructureWord::kStructureColumn)) w = 0;
  r.name_number() = 0;
  r.sub_kind() = 1;  // the models without a sub-kind of their own keep 1
  a.name->clear();
  s.original = std::string(line_text(a, 1, kWorkLength));
  s.total0 = *a.params.total;
  s.next_constraint = s.total0 + 1;
  s.next_type = s.total0 + 1;
  s.last_equated = s.total0;
  const std::string_view work = line_text(a, 1, kWorkLength);
  const std::size_t gap = work.find(std::string(13, ' '));
  s.model_end =
      gap != std::string_view::npos ? static_cast<int32_t>(gap) + 1 : static_cast<int32_t>(len_trim(work)) + 1;
}

// Step 4: without a "*" in the model part, the part ends in five zeros
// that stand in for missing values and the rest of the line is blanked.
void pad_model_part(StructureLineArgs& a, LineState& s) {
  const int32_t e = std::clamp(s.model_end, 1, kWorkLength + 1);
  s.star_line = line_text(a, 1, e).find('*') != std::string_view::npos;
  if (!s.star_line) {
    a.line->set(static_cast<std::size_t>(e), static_cast<std::size_t>(e + 9), " 0 0 0 0 0");
    blank(a, e + 10, kWorkLength);
    *a.line_length = e + 10;
  }
  // A negative "!SIN" value would leave no divisor: at least 1.
  a.record.level_divisor() = std::max(a.record.level_divisor() + 1, 1);
}

// One field of the model part: a number as written, or a name read by the
// term reader in `mode`.
bool read_field(StructureLineArgs& a, LineState& s, int32_t mode, int32_t& value) {
  const int32_t last = kWorkLength;
  int32_t& p = s.field;
  while (p <= last && a.line->at(static_cast<std::size_t>(p)) == ' ') ++p;
  if (mode != pickds_mode::kStructureModel && p <= last && a.line->at(static_cast<std::size_t>(p)) < '@') {
    int32_t ivalue = 0;
    double real = 0.0;
    const NumberInfo info =
        read_number(a.reader, std::span<char>(a.line->data(), kWorkLength), p, ivalue, real, last, false);
    if (info.kind == NumberKind::kUnreadable) return false;
    value = ivalue;
    if (p <= last && a.line->at(static_cast<std::size_t>(p)) != ' ') ++p;
    return true;
  }
  return pickds(a.reader, value, p, mode) == 0;
}

// Steps 5 and 6: the three fields and the dimensions.
bool read_fields(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  const int32_t from = s.field;
  if (!read_field(a, s, pickds_mode::kSize, r.dimension())) {
    explain_word(a, s, LineWord::kDimension, from);
    return false;
  }
  // A dimension beyond any term's levels (a word read saturated, such as
  // "-1e10") cannot size a structure; its magnitude feeds the level count.
  if (r.dimension() < -kMaxDimension || r.dimension() > kMaxDimension) {
    const std::string_view word = line_text(a, from, s.field - 1);
    const std::size_t first = word.find_first_not_of(' ');
    write_screen_then_report(" Error: The structure line's dimension " +
                             std::string(first == std::string_view::npos ? word : word.substr(first)) +
                             " is beyond the " + std::to_string(kMaxDimension) + " levels a structure may have.");
    return false;
  }
  const int32_t sort_from = s.field;
  if (!read_field(a, s, pickds_mode::kFieldNumber, r.parameter_count())) {
    explain_word(a, s, LineWord::kSortField, sort_from);
    return false;
  }
  const int32_t model_from = s.field;
  if (!read_field(a, s, pickds_mode::kStructureModel, r.form_class())) {
    explain_word(a, s, LineWord::kModel, model_from);
    return false;
  }
  if (a.debug) {
    fio::write_line(a.diagnostic_unit,
                    "AIMODL " + std::string(line_text(a, 1, s.field)) + " " + std::to_string(r.form_class()));
  }
  if (r.form_class() < 999) s.name_form = false;
  if (r.dimension() == 0) r.dimension() = *a.default_dimension;
  *a.default_dimension = r.dimension() / r.level_divisor();
  s.n = *a.default_dimension;
  s.d = r.dimension();
  r.coordinate_field() = r.parameter_count();
  r.parameter_count() = 0;
  const int64_t product = static_cast<int64_t>(*a.dimension_product) * std::abs(r.dimension());
  *a.dimension_product = static_cast<int32_t>(std::clamp<int64_t>(product, INT32_MIN, INT32_MAX));
  return true;
}

}  // namespace
}  // namespace getstr_detail

int32_t getstr(StructureLineArgs& args) {
  using namespace getstr_detail;
  assert(args.line != nullptr && args.line_length != nullptr);
  LineState s;
  start_line(args, s);
  if (!read_qualifiers(args, s)) return 1;
  pad_model_part(args, s);
  if (!read_fields(args, s)) return 1;
  StructureRecord& r = args.record;
  if (r.name_link() == -1) return 0;  // "!USE": the named structure supplies the rest
  r.first_parameter() = s.total0 + 1;
  if (s.d % r.level_divisor() != 0) {
    write_screen_then_report(fio::format("(A,I4)", " Error: Singular G indicated but levels not doubled", s.d));
    write_screen_then_report(std::string(10, ' ') + " Use xfa(.,.) to set up the structure correctly.");
  }
  if (s.name_form) {
    if (!read_name_form(args, s)) return 1;
  } else {
    if (!map_numeric_model(args, s)) return 1;
    if (!read_class_values(args, s)) return 1;
  }
  return complete_parameters(args, s) ? 0 : 1;
}

}  // namespace ostrel
