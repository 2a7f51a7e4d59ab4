/*
 * Writes the parameter values, constraint letters and relationships as text lines, and reads such
 * lines back into the same arrays. Both directions walk the parameters through visit_parameters,
 * which fixes the order and labels, so the reader knows which parameter and label the next line
 * must carry. tsvio checks the array sizes and then hands over to write_table or read_table. On a
 * read, parse_tsv_line splits a line, readtsv applies it at once to the caller's arrays, and the
 * first failure stops the walk while earlier changes stay. Relationship groups can only be judged
 * when the walk has ended, so check_groups runs after it.
 */
#include "params/parameter_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "shared/fio/format.h"
#include "shared/fio/freeread.h"
#include "shared/fio/replace_file.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/residual_terms.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr std::string_view kReadLetters = "PZUFCB";  // constraint code = position (1-based)
// Applied both when a term is stored by parse_tsv_line and when readtsv compares it with the
// label; labels that differ only beyond this length count as equal.
constexpr std::size_t kTermLength = 96;
constexpr int kReportUnit = 7;
constexpr int kLogUnit = 19;
// An absolute difference, not a relative one. The table prints eight significant digits, so
// 1234.56789 comes back as 1234.5679, differs by 1e-5 and is taken as a new value, while a value
// near 1 comes back within the tolerance.
constexpr double kValueTolerance = sp(1e-6f);

constexpr std::array<std::string_view, 10> kTrailer = {
    "",
    "# Valid values for Pspace are F, P, U and maybe Z.",
    "#",
    "# RP_GN and RP_scale define simple parameter relationships;",
    "# RP_GN links related parameters by the first GN number;",
    "# RP_scale must be 1.0 for the first parameter in the set and",
    "# otherwise specifies the size relative to the first parameter.",
    "# Multivalue RP_scale parameters may not be altered here.",
    "#",
    "# Notice that this file is overwritten if not being read.",
};

// A negative number would turn into a huge index, so a range test on the signed value has to come
// first.
std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

// Strips blanks only; tabs stay. Text made up of blanks gives an empty string.
std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

bool reading(int32_t mode) { return mode == tsv_mode::kReadInitial || mode == tsv_mode::kReadLatest; }
bool latest(int32_t mode) { return mode == tsv_mode::kWriteLatest || mode == tsv_mode::kReadLatest; }
std::string extension_of(int32_t mode) { return latest(mode) ? "msv" : "tsv"; }

// Each of these lines starts with "#", which is what lets next_table_line pass over them when the
// table is read back.
std::vector<std::string> header_lines(int32_t mode) {
  return {"# This ." + extension_of(mode) + " file is a mechanism for resetting initial parameter values",
          fio::format("('# by changing the values here and rerunning the job with !CONTINUE',I2,'.')",
                      latest(mode) ? 3 : 2),
          "# You may not change values in the first 3 fields",
          "#                    or RP fields where RP_GN is negative.",
          "#",
          "# Fields are:",
          "# GN, Term, Type, PSpace, Initial_value, RP_GN, RP_scale.",
          "#"};
}

// Element 0 is unused, so a field number below 1 or past the end gives an empty name instead of an
// access outside the span.
std::string field_name(const ParameterTableArgs& a, int32_t field) {
  if (field < 1 || at(field) >= a.field_names.size()) return {};
  return trimmed(a.field_names[at(field)].view());
}

bool valid_parameter(const ParameterTableArgs& a, int32_t p) { return p >= 1 && p <= a.parameter_count; }

// The unstructured 2 x 2 matrix fixed at the identity that a second
// structure may hold only to fill its place: it is left out of the table.
bool fixed_identity_placeholder(const ParameterTableArgs& a, int32_t s, const StructureRecord& r) {
  // The test uses the current values and codes. Writer and reader therefore agree on the table's
  // lines only while those of structure 2 are the same at both times.
  if (s != 2 || r.form_class() != form_class::kUs || r.parameter_count() != 3) return false;
  const int32_t f = r.first_parameter();
  if (!valid_parameter(a, f) || !valid_parameter(a, f + 2)) return false;
  // Exact comparison is sound here, because 1.0 and 0.0 have exact floating-point forms.
  const std::array<double, 3> identity = {1.0, 0.0, 1.0};
  for (int32_t j = 0; j < 3; ++j)
    if (a.gamma[at(f + j)] != identity[at(j)] || a.constraint_codes[at(f + j)] != constraint_code::kFixed) return false;
  return true;
}

// Visits the parameters in the order of the table with their labels; the
// visit returns false to stop.  Reading the ".msv" table marks every
// visited structure of form class above 9 as holding restart values.
void visit_parameters(ParameterTableArgs& a, const std::function<bool(int32_t, const std::string&)>& visit) {
  for (int32_t i = 1; i <= a.model_term_count; ++i) {
    const int32_t code = at(i) < a.term_codes.size() ? a.term_codes[at(i)] : 0;
    if (!valid_parameter(a, code) || !valid_parameter(a, i)) continue;
    const int32_t column = at(i) < a.term_columns.size() ? a.term_columns[at(i)] : 0;
    if (!visit(i, field_name(a, column))) return;
  }
  for (int32_t i = 1; i <= a.section_count; ++i) {
    const int32_t v = SectionRecord(a.section_records, i).variance_parameter();
    // The label carries the section number, not the parameter number: section 2 with variance
    // parameter 7 is listed as 7, "Variance 2". A section without a valid parameter is passed
    // over, whereas a visit that returns false ends the whole walk.
    if (valid_parameter(a, v) && !visit(v, fio::format("('Variance ',I0)", i))) return;
  }
  for (int32_t s = 1; s <= a.structures.count(); ++s) {
    const StructureRecord r = a.structures.record(s);
    if (r.parameter_count() <= 0 || fixed_identity_placeholder(a, s, r)) continue;
    // Set before the structure's own lines are read, so the mark stays even if one of them fails;
    // structures after a failure are not reached and not marked.
    if (a.mode == tsv_mode::kReadLatest && r.form_class() > form_class::kUs) r.restart_values_set() = 1;
    const std::string first = field_name(a, r.term_column());
    const std::string second = field_name(a, r.structure_column());
    const bool named = r.term_column() > 0 && r.structure_column() > 0;
    for (int32_t j = 1; j <= r.parameter_count(); ++j) {
      const int32_t p = r.first_parameter() + j - 1;
      if (!valid_parameter(a, p)) continue;
      // With the names Row and Col, the second parameter is "Row;Col_2"; when either column number
      // is not positive, that of structure 3 is "STRUCTURE_3_2". A skipped parameter still uses up
      // its j, so the later labels keep their numbers.
      const std::string label =
          named ? first + ";" + second + fio::format("('_',I0)", j) : fio::format("('STRUCTURE_',I0,'_',I0)", s, j);
      if (!visit(p, label)) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Writing.

// The scale values of a parameter modelled by a VCM line: its row of the
// constraint model matrix, as far as the link ratios hold it.
std::string model_row(const ParameterTableArgs& a, int32_t p, int32_t columns) {
  // The row is the rank of p among the parameters with a negative code, p included: with negative
  // codes at 3, 5 and 6, parameter 5 has row 2.
  int32_t row = 0;
  for (int32_t k = 1; k <= p; ++k)
    if (a.ties.vc_codes[at(k)] < 0) ++row;
  std::vector<double> values;
  for (int32_t c = 1; c <= columns; ++c) {
    // The model words follow the link ratios in the same span, hence the offset by the parameter
    // count. The loop stops at the end of the span, so a short area gives fewer values.
    const int64_t word = a.parameter_count + ConstraintModelArea::model_word(row, c, columns);
    if (word >= static_cast<int64_t>(a.ties.link_ratios.size())) break;
    values.push_back(a.ties.link_ratios[static_cast<std::size_t>(word)]);
  }
  return values.empty() ? std::string() : fio::format("(100F8.4)", values);
}

// The header word of the constraint model area (0 when there is none).
int32_t model_header(const ParameterTableArgs& a) {
  const std::size_t h = at(a.parameter_count + 1);
  return h < a.ties.link_ratios.size() ? static_cast<int32_t>(a.ties.link_ratios[h]) : 0;
}

std::string relationship_fields(const ParameterTableArgs& a, int32_t p) {
  const int32_t g = a.ties.vc_codes[at(p)];
  const int32_t flag = a.relationship_flag != nullptr ? *a.relationship_flag : 0;
  // Kind 0 writes the parameter as untied, kind 1 writes one scale, and a larger kind is a model
  // header whose quotient by kColumnUnit is the number of columns. A positive code counts as tied
  // only while the relationship flag is set; a negative one takes its kind from the header.
  const int32_t kind = g == 0 ? 0 : g > 0 ? (flag == 0 ? 0 : 1) : model_header(a);
  // An untied parameter names itself with scale 1, so parameter 7 gets "7, 1". read_relationship
  // recognises this form and does not count it as an edit.
  if (kind == 0) return fio::format("(I4,', ',I4)", p, 1);
  if (kind == 1) return fio::format("(I4,', ',F8.4)", g, a.ties.link_ratios[at(p)]);
  return fio::format("(I4,', ')", g) + model_row(a, p, kind / ConstraintModelArea::kColumnUnit);
}

}  // namespace

// Takes the arguments as non-const because the walk sets restart marks in the structure records
// when the mode is kReadLatest.
std::vector<ListedParameter> listed_parameters(ParameterTableArgs& a) {
  std::vector<ListedParameter> out;
  visit_parameters(a, [&](int32_t p, const std::string& label) {
    out.push_back({p, label});
    return true;
  });
  return out;
}

std::string tsv_parameter_line(const ParameterTableArgs& a, int32_t p, std::string_view label) {
  // The floor of 1 affects only the printed letter; write_table is what raises the stored code.
  const int32_t type = std::max(a.type_codes[at(p)], 1);
  return fio::format("(I4)", p) + ", \"" + trimmed(label) + "\", " + type_letter(type) + ", " +
         constraint_letter(a.constraint_codes[at(p)], kConstraintTableLetters) + ", " +
         fio::format("(G16.8)", a.gamma[at(p)]) + ", " + relationship_fields(a, p);
}

namespace {

int32_t write_table(ParameterTableArgs& a) {
  // The whole table is built in memory before the file is touched, so the write step only has to
  // copy lines.
  std::vector<std::string> lines = header_lines(a.mode);
  visit_parameters(a, [&](int32_t p, const std::string& label) {
    a.type_codes[at(p)] = std::max(a.type_codes[at(p)], 1);
    lines.push_back(tsv_parameter_line(a, p, label));
    return true;
  });
  lines.insert(lines.end(), kTrailer.begin(), kTrailer.end());
  const std::string path = a.base_name + "." + extension_of(a.mode);
  const int rc = fio::write_replacing(path, a.channel, fio::Form::Formatted, [&] {
    int r = fio::kIoOk;
    // After the first failed line the rest are skipped, and r keeps that failure's code for the
    // caller.
    for (const std::string& line : lines)
      if (r == fio::kIoOk) r = fio::write_line(a.channel, line);
    return r;
  });
  if (rc != fio::kIoOk) q7verror("The parameter table " + path + " could not be written", 2);
  return tsv_status::kOk;
}

// ---------------------------------------------------------------------------
// Reading.

// The state of one read.
struct TsvRead {
  std::string name;           // the table's file name
  int32_t changed_codes = 0;  // constraint codes that differ from the table's
  // Set when a group number changes, not when only a scale does; it decides whether check_groups
  // runs.
  bool relationship_changed = false;
  // Starts as the caller's relationship flag, so a negative RP_GN can turn it to -1 only if that
  // flag was 0.
  int32_t negative_flag = 0;  // -1 once a negative RP_GN is read
  int32_t status = tsv_status::kOk;
};

void to_report_and_screen(const ParameterTableArgs& a, const std::string& text) {
  fio::write_line(kReportUnit, text);
  // Without this test the text would appear twice when the screen channel is the report unit.
  if (a.screen_channel != kReportUnit) fio::write_line(a.screen_channel, text);
}

// The next line that is neither blank nor a comment; false at the end.
bool next_table_line(int channel, std::string& line) {
  while (fio::read_line(channel, line) == fio::kIoOk) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a "#" that is the first visible character makes a comment; one further along stays part
    // of the line.
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '#') return true;
  }
  return false;
}

int32_t fail(const ParameterTableArgs& a, TsvRead& run, int32_t status, const std::string& line) {
  // The line is shown only for kWrongLine, since an unreadable table may have no line to show, as
  // at its end or when it did not open.
  if (status == tsv_status::kWrongLine)
    to_report_and_screen(a, fio::free_format("Error: Invalid .tsv/.msv file line: " + trimmed(line)));
  to_report_and_screen(a, fio::free_format(" Error: Failed to parse .tsv/.msv file " + trimmed(run.name)));
  // visit_parameters returns nothing, so the outcome reaches read_table through run; the returned
  // copy makes the visit stop.
  run.status = status;
  return status;
}

// Cuts or pads to exactly n characters, so that two texts differing only in trailing blanks
// compare equal.
std::string first_chars(std::string_view s, std::size_t n) {
  std::string t(s.substr(0, std::min(n, s.size())));
  t.resize(n, ' ');
  return t;
}

// Accepts one capital letter: "P" gives 1, "U" gives 3 and "F" gives 4. Anything else gives 0,
// which readtsv never stores as a code.
int32_t constraint_of_letter(const std::string& field) {
  if (field.size() != 1) return 0;
  const std::size_t k = kReadLetters.find(field[0]);
  return k == std::string_view::npos ? 0 : static_cast<int32_t>(k) + 1;
}

// The relationship fields of a line (the groups are checked after the read).
bool read_relationship(ParameterTableArgs& a, TsvRead& run, int32_t p, const TsvFields& f) {
  int32_t& code = a.ties.vc_codes[at(p)];
  double& scale = a.ties.link_ratios[at(p)];
  if (f.rp_gn < 1) {
    // Only a positive code can be dissolved here. A parameter with a negative code keeps both code
    // and scale, so a VCM line read back leaves its relationship alone.
    if (code <= 0 || f.rp_gn == code) return false;
    run.relationship_changed = true;
    code = 0;
    scale = 0.0;
    return true;
  }
  // The pointer is never null at this point, because read_table supplies a local flag when the
  // caller has none.
  if (*a.relationship_flag == 0) {
    if (run.negative_flag == 0) *a.relationship_flag = 1;
    else q7verror("Failed parsing .tsv " + trimmed(f.term), 3);
  }
  const double read_scale = f.rp_scale == 0.0 ? 1.0 : f.rp_scale;
  // "GN, 1" is how a parameter without relationship is written.
  const bool untied_as_written = code == 0 && f.rp_gn == p && read_scale == 1.0;
  // Must be worked out before the two assignments below, since code and scale are references into
  // the caller's arrays.
  const bool changed = f.rp_gn != code || read_scale != scale;
  if (f.rp_gn != code) run.relationship_changed = true;
  scale = read_scale;
  code = f.rp_gn;
  return changed && !untied_as_written;
}

// One parameter line read back into parameter p.
int32_t readtsv(ParameterTableArgs& a, TsvRead& run, int32_t p, const std::string& label) {
  std::string line;
  TsvFields f;
  if (!next_table_line(a.channel, line) || !parse_tsv_line(line, f)) return fail(a, run, tsv_status::kUnreadable, line);
  if (f.rp_gn < 0 && run.negative_flag == 0) run.negative_flag = -1;
  // Position and label are checked before any value is stored, so a line that is out of place
  // changes no parameter. The type field is not compared.
  if (f.gn != p || first_chars(f.term, kTermLength) != first_chars(label, kTermLength)) {
    to_report_and_screen(a,
                         fio::format("('TSV/MSV error: Expecting parameter ',I0,' labelled ',A)", p, trimmed(label)));
    return fail(a, run, tsv_status::kWrongLine, line);
  }
  // Keeps a number above the parameter count out of vc_codes, whose entries serve as indexes in
  // check_groups.
  if (f.rp_gn > a.parameter_count) {
    to_report_and_screen(
        a, fio::format("('TSV/MSV error: RP_GN ',I0,' of parameter ',I0,' is not a parameter (1 to ',I0,')')", f.rp_gn,
                       p, a.parameter_count));
    return fail(a, run, tsv_status::kWrongLine, line);
  }
  bool changed = false;
  // An empty PSpace field leaves the constraint as it is.
  if (!f.pspace.empty()) {
    const int32_t c = constraint_of_letter(f.pspace);
    if (c != a.constraint_codes[at(p)]) {
      ++run.changed_codes;
      changed = true;
      if (c > 0) a.constraint_codes[at(p)] = c;
    }
  }
  // A difference within the tolerance keeps the stored value with its full precision: 0.5 stays
  // 0.5 when the table says 0.5000005.
  if (std::fabs(f.value - a.gamma[at(p)]) > kValueTolerance) {
    a.gamma[at(p)] = f.value;
    changed = true;
  }
  // Called whether or not something has changed already, because it also stores the code and
  // scale.
  if (read_relationship(a, run, p, f)) changed = true;
  if (changed && a.screen_channel == kLogUnit)
    fio::write_line(kLogUnit, fio::free_format(" TSV line: " + line + " processed"));
  return tsv_status::kOk;
}

// Groups after a read that changed relationships: a leader without
// members is dissolved, a leader with members gets the scale 1, and a
// parameter tied to a later one or to a parameter that leads no group is
// reported.
void check_groups(ParameterTableArgs& a) {
  const int32_t n = a.parameter_count;
  std::span<int32_t> vc = a.ties.vc_codes;
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t g = vc[at(p)];
    if (g == p) {
      bool members = false;
      // Members may come later in the numbering, so the whole range is searched. With codes 3 at
      // parameters 3 and 5, parameter 3 stays a leader and its scale becomes 1, whatever the table
      // gave.
      for (int32_t k = 1; k <= n; ++k)
        if (k != p && vc[at(k)] == p) members = true;
      a.ties.link_ratios[at(p)] = members ? 1.0 : 0.0;
      if (!members) vc[at(p)] = 0;
      continue;
    }
    // Leaders below p are already settled when p is reached, so one check is enough. If parameter
    // 4 has code 3, then parameter 5 with code 4 is reported, as 4 does not lead itself. Codes of
    // 0 and below pass.
    if (p < g || (g > 0 && (g > n || vc[at(g)] != g))) {
      q7verror("Errors in Gamma Constraints in .tsv/.msv file", 3);
      fio::write(
          kReportUnit,
          "(' Fault in Gamma Constraint for parameter ',I0/'Relationships must be defined relative to parameter ',I0)",
          p, g);
    }
  }
}

std::string read_path(const ParameterTableArgs& a) {
  // The mode decides the extension, not the given name: "job.tsv" read in mode kReadLatest opens
  // "job.msv". Any other ending is kept, so "job.txt" becomes "job.txt.msv".
  std::string name = trimmed(a.read_name);
  if (name.ends_with(".tsv") || name.ends_with(".msv")) name.resize(name.size() - 4);
  return name + "." + extension_of(a.mode);
}

int32_t read_table(ParameterTableArgs& a) {
  TsvRead run;
  run.name = read_path(a);
  int32_t local_flag = 0;
  // Lets the reading code use the flag without null tests. The pointer must be cleared again
  // before returning, or the caller's arguments would point at a dead local variable.
  if (a.relationship_flag == nullptr) a.relationship_flag = &local_flag;
  run.negative_flag = *a.relationship_flag;
  fio::OpenSpec request;
  request.name = run.name;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  if (fio::open(a.channel, request) != fio::kIoOk) {
    fail(a, run, tsv_status::kUnreadable, "");
  } else {
    visit_parameters(a,
                     [&](int32_t p, const std::string& label) { return readtsv(a, run, p, label) == tsv_status::kOk; });
    fio::close(a.channel);
  }
  if (run.status == tsv_status::kOk) {
    to_report_and_screen(a, fio::free_format("Notice: Restart values taken from " + trimmed(run.name)));
    if (run.changed_codes > 0)
      fio::write(kReportUnit, "(9X,'and ',I0,' parameter constraint codes were changed.')", run.changed_codes);
  }
  // Catches a positive RP_GN that came before the first negative one; the opposite order is
  // reported in read_relationship.
  if (run.negative_flag == -1 && *a.relationship_flag == 1)
    q7verror("Illegal modifed .tsv/.rsv file; VCM constraints present.", 3);
  // Runs after a failed read too, because lines applied before the failure may have left
  // parameters as leaders of themselves without members.
  if (run.relationship_changed) check_groups(a);
  if (a.relationship_flag == &local_flag) a.relationship_flag = nullptr;
  return run.status;
}

// A whole number of the int32 range, as an integer field.
bool integer_field(const std::string& text, int32_t& value) {
  // The range test must come before the cast, since converting a double outside the int32 range is
  // undefined. 3.5 and 3000000000 are both refused, and value is then left untouched.
  double v = 0.0;
  if (!fio::parse_number(text, v) || v != std::trunc(v) || std::fabs(v) > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool parse_tsv_line(std::string_view line, TsvFields& f) {
  std::vector<std::string> fields;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    if (line[i] == '"') {
      // Commas and blanks inside the quotes belong to the field; a quote that is never closed
      // makes the line invalid.
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      fields.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (line[i] == ',') {
      // A comma where a field should start means an empty field. The position is not moved here;
      // the comma is consumed at the end of the pass, which also keeps the loop advancing. In "2,
      // , 0.5" this gives 2, an empty field and 0.5.
      fields.emplace_back();
    } else {
      const std::size_t start = i;
      while (i < n && !blank(line[i]) && line[i] != ',') ++i;
      fields.emplace_back(line.substr(start, i - start));
    }
    while (i < n && blank(line[i])) ++i;
    // One comma at most is taken after a field, so blanks alone also separate fields, and a comma
    // at the end of the line adds none.
    if (i < n && line[i] == ',') ++i;
  }
  // Fields after the seventh are ignored, so of a VCM row with several scale values only the first
  // is read.
  if (fields.size() < 7) return false;
  f.term = fields[1].substr(0, std::min(fields[1].size(), kTermLength));
  f.type = fields[2];
  f.pspace = fields[3];
  // The conversions stop at the first that fails, so f may be partly filled when the result is
  // false.
  return integer_field(fields[0], f.gn) && fio::parse_number(fields[4], f.value) && integer_field(fields[5], f.rp_gn) &&
         fio::parse_number(fields[6], f.rp_scale);
}

int32_t tsvio(ParameterTableArgs& args) {
  // Every vector must cover the parameters.
  const auto covers = [&](std::size_t size) { return size > at(std::max(args.parameter_count, 0)); };
  if (!covers(args.gamma.size()) || !covers(args.constraint_codes.size()) || !covers(args.type_codes.size()) ||
      !covers(args.ties.vc_codes.size()) || !covers(args.ties.link_ratios.size()))
    return tsv_status::kUnreadable;
  // Any mode other than the two read modes leads to writing.
  return reading(args.mode) ? read_table(args) : write_table(args);
}

}  // namespace ostrel
