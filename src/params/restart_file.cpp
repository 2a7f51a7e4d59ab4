#include "params/restart_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fio/format.h"
#include "shared/fio/replace_file.h"
#include "shared/int32.h"
#include "shared/messages.h"
#include "varstruct/residual_terms.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr std::array<std::string_view, 5> kComments = {
    "This .rsv file holds parameter values between runs of Ostrel and",
    "is not normally modified by the User.  The current values of the",
    "the variance parameters are listed as a block on the following lines.",
    "They are then listed again with identifying information",
    "in a form that the user may edit.",
};
constexpr int32_t kLayoutMarker = 3;  // the layout of the residual part
constexpr int kHeadingWidth = 18;

using Lines = std::vector<std::string>;

template <class... A>
void put(Lines& out, std::string_view fmt, const A&... args) {
  for (std::string& r : fio::format_records(fmt, fio::items(args...))) out.push_back(std::move(r));
}

// Headings are blank-padded texts written under A18 (which would
// right-align a shorter text).
std::string heading(std::string_view text) {
  std::string s(text);
  s.resize(kHeadingWidth, ' ');
  return s;
}

bool valid_parameter(const RestartContent& c, int32_t k) { return k >= 1 && k <= c.parameter_count; }

// `putgamma`: the parameter lines of parameters first .. first + count - 1.
void putgamma(Lines& out, const RestartContent& c, int32_t first, int32_t count) {
  for (int32_t k = first; k < first + count; ++k) {
    if (!valid_parameter(c, k)) continue;
    const auto kk = static_cast<std::size_t>(k);
    const std::string type(1, type_letter(c.type_codes[kk]));
    const std::string constraint(1, constraint_letter(c.constraint_codes[kk]));
    const int32_t group = kk < c.ties.vc_codes.size() ? c.ties.vc_codes[kk] : 0;
    if (group > 0) {
      const double scale = kk < c.ties.link_ratios.size() ? c.ties.link_ratios[kk] : 0.0;
      put(out, "(I4,', ',A1,', ',A1,', ',G16.8,I4,G13.6)", k, type, constraint, c.gamma[kk], group, scale);
    } else {
      put(out, "(I4,', ',A1,', ',A1,', ',G16.8,2I4)", k, type, constraint, c.gamma[kk], group, 0);
    }
  }
}

// A structure line and the lines of the structure's parameters.
void structure_block(Lines& out, const RestartContent& c, int32_t s) {
  if (s < 1 || s > c.structures.count()) return;
  const StructureRecord r = c.structures.record(s);
  put(out, "(A18,I8,2I5)", heading(" STRUCTURE"), r.dimension(), r.parameter_count(), r.form_class());
  putgamma(out, c, r.first_parameter(), r.parameter_count());
}

void residual_part(Lines& out, const RestartContent& c) {
  put(out, "(A18,I8,2I5)", heading("RSTRUCTURE"), c.section_count, c.structures_per_section, kLayoutMarker);
  for (int32_t i = 1; i <= c.section_count; ++i) {
    const SectionRecord section(c.section_records, i);
    put(out, "(A18,I8,2I5)", heading(" VARIANCE"), i, 1, 0);
    putgamma(out, c, section.variance_parameter(), 1);
    for (int32_t d = 0; d < c.structures_per_section; ++d) structure_block(out, c, section.first_structure() + d);
  }
}

void term_part(Lines& out, const RestartContent& c) {
  for (int32_t t = 1; t <= c.model_term_count; ++t) {
    const int32_t v = c.variance_codes[static_cast<std::size_t>(t)];
    if (v <= 0) continue;
    const int32_t field = c.model_terms[static_cast<std::size_t>(t)];
    const std::string name = field >= 1 && static_cast<std::size_t>(field) < c.field_names.size()
                                 ? c.field_names[static_cast<std::size_t>(field)].str()
                                 : std::string(kColumnNameLength, ' ');
    if (v > kStructureUnit) {
      const int32_t count = v / kStructureUnit;
      put(out, "(A32,I7,I5)", name, count, 0);
      for (int32_t j = 0; j < count; ++j) structure_block(out, c, v % kStructureUnit + j);
    } else {
      put(out, "(A32,I7,I5)", name, 1, 1);
      putgamma(out, c, v, 1);
    }
  }
}

// The whole restart file, line by line.
Lines restart_lines(const RestartContent& c) {
  Lines out;
  put(out, "(4(1X,I0))", c.equation_count, c.parameter_count, c.top_area_length, c.saved_length);
  for (std::string_view text : kComments) out.push_back("# " + std::string(text));
  // The value block holds the values rounded to single precision.
  std::vector<double> rounded;
  for (int32_t k = 1; k <= c.parameter_count; ++k)
    rounded.push_back(static_cast<double>(static_cast<float>(c.gamma[static_cast<std::size_t>(k)])));
  if (rounded.empty()) out.emplace_back();
  else put(out, "(8G15.7)", rounded);
  residual_part(out, c);
  term_part(out, c);
  return out;
}

// One unformatted record of the values' bytes.
template <class T>
int write_values(int unit, const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return fio::write_record(unit, bytes);
}

// Elements 1..n of a 1-based span as a vector (missing elements as 0).
template <class T>
std::vector<T> one_based(std::span<const T> v, int64_t n) {
  std::vector<T> out;
  for (int64_t i = 1; i <= n; ++i)
    out.push_back(i < static_cast<int64_t>(v.size()) ? v[static_cast<std::size_t>(i)] : T{});
  return out;
}

// The companion records (4-byte integers, 8-byte reals).  Sizes are
// written as the 4-byte integers of the layout.
int companion_records(const RestartContent& c, int unit) {
  const int32_t structure_count = c.structures.count();
  const std::vector<int32_t> sizes = {wrap32(c.equation_count), c.parameter_count, wrap32(c.top_area_length),
                                      c.saved_length,           c.column_count,    c.model_term_count,
                                      structure_count};
  int rc = write_values(unit, sizes);
  if (rc == fio::kIoOk) rc = write_values(unit, one_based(c.column_sizes, c.column_count));
  if (rc == fio::kIoOk) rc = write_values(unit, one_based(c.model_terms, c.model_term_count));
  for (int32_t s = 1; s <= structure_count && rc == fio::kIoOk; ++s) {
    const auto w = c.structures.record(s).words(StructureWord::kDimension, StructureWord::kFirstParameter);
    rc = write_values(unit, std::vector<int32_t>(w.begin(), w.end()));
  }
  // The whole saved block in records of 64 values (the last one shorter),
  // so that a continuation reads back exactly what was saved.
  const int64_t records = (std::max<int64_t>(c.saved_length, 0) + kSavedPerRecord - 1) / kSavedPerRecord;
  for (int64_t m = 1; m <= records && rc == fio::kIoOk; ++m) {
    std::vector<double> chunk;
    const int64_t last = std::min<int64_t>(kSavedPerRecord * m, c.saved_length);
    for (int64_t i = kSavedPerRecord * (m - 1) + 1; i <= last; ++i)
      chunk.push_back(i < static_cast<int64_t>(c.saved_block.size()) ? c.saved_block[static_cast<std::size_t>(i)]
                                                                     : 0.0);
    rc = write_values(unit, chunk);
  }
  return rc;
}

// The companion file, once per run; then no equation-order file is left.
void write_companion(const RestartContent& c, int unit) {
  const std::string path = fio::name_of(unit);
  if (fio::write_replacing(path, unit, fio::Form::Unformatted, [&] { return companion_records(c, unit); }) !=
      fio::kIoOk)
    q7verror("The restart companion file (.veo) could not be written", 2);
  fio::OpenSpec order_file;
  order_file.name = "EQNORD.BIN";
  order_file.status = fio::Status::Unknown;
  if (fio::open(unit, order_file) == fio::kIoOk) fio::close(unit, fio::Disposition::Delete);
}

}  // namespace

int32_t aidcon_write(const RestartContent& content, int restart_channel, int companion_channel) {
  const std::string path = fio::name_of(restart_channel);
  const Lines lines = restart_lines(content);
  int rc = fio::kIoNotOpen;
  int err = 0;  // the system's reason when a file could not be made or opened
  if (!path.empty()) {
    rc = fio::write_replacing(path, restart_channel, fio::Form::Formatted, [&] {
      int r = fio::kIoOk;
      for (const std::string& line : lines)
        if (r == fio::kIoOk) r = fio::write_line(restart_channel, line);
      return r;
    });
    if (rc == fio::kIoOpenFailed) err = fio::last_open_error();
    // The channel stays open on the restart file, at its start; a file that
    // cannot be opened again cannot take the next iteration's values either.
    fio::OpenSpec reopen;
    reopen.name = path;
    reopen.status = fio::Status::Unknown;
    if (fio::open(restart_channel, reopen) != fio::kIoOk && rc == fio::kIoOk) {
      rc = fio::kIoOpenFailed;
      err = fio::last_open_error();
    }
  }
  if (rc != fio::kIoOk) {
    // Its earlier copy stays as it was; the caller ends the iterations.
    const std::size_t slash = path.rfind('/');
    const std::string name = path.empty() ? "(.rsv)" : path.substr(slash == std::string::npos ? 0 : slash + 1);
    q7verror("Could not write the restart file " + name + (err != 0 ? ": " + std::string(std::strerror(err)) : ""), 3);
    return 1;
  }
  if (fio::is_open(companion_channel)) write_companion(content, companion_channel);
  return 0;
}

}  // namespace ostrel
