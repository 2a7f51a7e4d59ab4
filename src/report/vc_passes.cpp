// The lines of the variance-component table: the components of model
// terms, the parameters of the structures and the parameters left after them.
#include <algorithm>

#include "report/vc_listing.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

// Lists the variance parameters in three passes that share one VcListing and must run in the order
// term, structure, remaining. The term pass writes the components of model terms and leaves term
// names in `owner` for structures that carry no term column. The structure pass moves the cursor
// `q` through the parameters from the residual on, and the remaining pass picks up after it. Lines
// are completed by fill_values and written by emit, while parameters left out get a mark in the
// matrix for its later compaction.
std::string trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// The report's model name of a form class (-2 .. 15); the metric name for
// a distance model; "GIV" for a numbered G-inverse.
std::string model_name(const StructureRecord& rec) {
  const int32_t fc = rec.form_class();
  if (fc == -2) return "NRM";
  if (fc == -1) return "Weights";
  if (fc < -2) return "GIV";
  if (fc == form_class::kDistance) {
    const int32_t m = rec.sub_kind();
    // Names sit in slots of four characters starting at offset 1, three of them used: m = 2 reads
    // offsets 5 to 7.
    if (m >= 1 && m <= 9) return std::string(kDistanceKindReportNames.substr(static_cast<std::size_t>(4 * m - 3), 3));
    return "";
  }
  return fc <= 15 ? std::string(kFormClassNames[static_cast<std::size_t>(fc)]) : "";
}

// Column 0 or a number past the table gives an empty name, so callers need no check of their own.
std::string column_name(const VcReportInput& in, int32_t c) {
  return c >= 1 && c < static_cast<int32_t>(in.column_names.size())
             ? trimmed(in.column_names[static_cast<std::size_t>(c)])
             : std::string();
}

// Label numbers (row, column) of the j-th parameter of a structure.
std::pair<int32_t, int32_t> label_numbers(const StructureRecord& rec, int32_t j) {
  const int32_t fc = rec.form_class(), dim = rec.dimension(), count = rec.parameter_count();
  if (fc == form_class::kXfa) {
    const int32_t k = std::max(1, rec.sub_kind());  // the number of factors
    // Parameters run factor by factor within a row, and the first row is 0: with k = 2, j = 1, 2,
    // 3 give (0,1), (0,2), (1,1).
    return {(j - 1) / k, (j - 1) % k + 1};
  }
  if (fc == form_class::kFa || fc >= form_class::kFacv) {
    // The last dim parameters get row 0, the ones before them are numbered in blocks of dim. With
    // dim 3 and count 6, j = 2 gives (1,2) and j = 4 gives (0,1).
    const int32_t row = j + dim > count ? 0 : (j - 1) / dim + 1;
    const int32_t col = j + dim == count + 1 ? 1 : (j - 1) % dim + 1;
    return {row, col};
  }
  // Parameters fill a lower triangle row by row: j = 5 stops at row 3, as 3 * 4 / 2 = 6 reaches
  // it, and the column is 5 - 3 = 2.
  if (fc == form_class::kUs || fc == form_class::kChol || fc == form_class::kAnte) {
    int32_t row = 1;
    while (row * (row + 1) / 2 < j) ++row;
    return {row, j - row * (row - 1) / 2};
  }
  // A column of -1 means that the label has a single number.
  if (fc == form_class::kDiag) return {j, -1};
  const int32_t word5 = rec.model_parameter_count();
  // Numbering restarts after the first word5 parameters: with word5 = 1, j = 1, 2, 3 give 1, 1, 2.
  if (dim >= count) return {word5 >= j ? j : j - word5, -1};
  // Here the last dim parameters are numbered from 1 again: with count 5 and dim 4, j = 1 gives 1,
  // j = 2 gives 1 and j = 5 gives 4.
  return {count - dim >= j ? j : dim + j - count, -1};
}

// The residual-scale line of parameter k (section sec; 0 after the structures).
void scale_line(VcListing& l, int32_t k, int32_t sec, int32_t xml_mode) {
  VcReportInput& in = l.in;
  VcLine line;
  line.section = sec;
  line.label_name = in.sections >= 2 && sec >= 1 ? "Residual_" + std::to_string(sec) : "Residual";
  line.source = line.label_name;
  line.vc_structure = in.weighted ? "Weight_V" : "SCA_V";
  // Type 3 takes precedence over both names above.
  if (in.type[k] == 3) line.vc_structure = "COR_R";
  line.row = in.data_records;
  line.source_model = makelab(line.label_name, "", line.vc_structure, false, in.data_records, -1);
  line.second_index = k;
  l.fill_values(line, k, VcLineKind::kScale);
  // Set after source_model is built, so the printed label keeps the earlier name and only the
  // record passed on to XML says "Residual".
  if (l.out.gamma_form && in.sections == 1) line.vc_structure = "Residual";
  l.emit(line, xml_mode, false);
}

// Names of a structure's lines (the names bullet of the structure pass).
struct StructureNames {
  std::string termfull, label, short_name;
  int32_t count = 0;  // N of the heading line
  // True when the lines share one label under a heading line.
  bool single = false;
  // The term column, or minus the section number for a residual, so the two kinds cannot be
  // mistaken for each other; 0 means no heading.
  int32_t heading_key = 0;
};

StructureNames structure_names(VcListing& l, int32_t s, const StructureRecord& rec) {
  const VcReportInput& in = l.in;
  StructureNames nm;
  const int32_t tc = rec.term_column(), fc = rec.structure_column();
  // Residual structures come first in the list, section_dimensions of them for each section.
  const bool residual = s <= in.sections * in.section_dimensions;
  if (fc != 0) nm.short_name = stripfun(column_name(in, fc), true).substr(0, 24);
  if (residual) {
    // With two dimensions per section, structures 1 and 2 belong to section 1 and structure 3 to
    // section 2.
    const int32_t sec = (s - 1) / in.section_dimensions + 1;
    nm.termfull = in.sections >= 2 ? "Residual_" + std::to_string(sec) : "Residual";
    nm.label = tc != 0 ? stripfun(column_name(in, tc), true) : nm.termfull;
    nm.single = in.section_dimensions >= 2;
    nm.count = sec < static_cast<int32_t>(in.residual.size()) ? in.residual[static_cast<std::size_t>(sec)].units : 0;
    nm.heading_key = -sec;
  } else if (tc != 0) {
    nm.termfull = column_name(in, tc);
    nm.label = stripfun(nm.termfull, true);
    nm.count = tc < static_cast<int32_t>(in.column_sizes.size()) ? in.column_sizes[static_cast<std::size_t>(tc)] : 0;
    nm.single = (fc != 0 && fc < tc) || rec.parameter_count() >= 2;
    nm.heading_key = tc;
  } else if (!l.owner[static_cast<std::size_t>(s)].empty()) {
    // Without a term column the name comes from the term pass. `single` and heading_key keep their
    // defaults, so no heading is written.
    nm.termfull = l.owner[static_cast<std::size_t>(s)];
    nm.label = stripfun(nm.termfull, true);
  }
  return nm;
}

// The heading line of a term (or residual section) whose lines use the
// single label, once, before its first parameter line.
void heading_line(VcListing& l, const StructureNames& nm) {
  // last_heading remembers only the latest key, so a heading is suppressed for consecutive
  // structures of the same term or section.
  if (!nm.single || nm.heading_key == 0 || nm.heading_key == l.last_heading) return;
  l.last_heading = nm.heading_key;
  std::string full = nm.termfull;
  // The padding also guarantees that the characters tested below exist.
  full.resize(std::max<std::size_t>(full.size(), 34), ' ');
  const int ch = l.in.report_channel;
  // The narrow layout needs a blank 30th character and a count of at most four digits; otherwise
  // the count gets ten columns and the name 24 or 34.
  if (full[29] == ' ' && nm.count < 10000) {
    fio::write(ch, "(1X,A29,I5,' effects')", full.substr(0, 29), nm.count);
  } else if (full[22] == ' ' && full[23] == ' ') {
    fio::write(ch, "(1X,A24,I10,' effects')", full.substr(0, 24), nm.count);
  } else {
    fio::write(ch, "(1X,A34,I10,' effects')", full.substr(0, 34), nm.count);
  }
}

// Whether parameter j of a structure is left out of the table (and its
// row marked for removal from the matrix).
bool left_out(const VcListing& l, const StructureRecord& rec, bool residual, int32_t k, int32_t row, int32_t col) {
  const int32_t fc = rec.form_class();
  const double g = l.in.value[k];
  // In these forms a parameter that is exactly zero gets no line.
  if ((fc == form_class::kFa || fc >= form_class::kFacv || fc == form_class::kChol || fc == form_class::kAnte) &&
      g == 0.0)
    return true;
  // A fixed, unconstrained residual US matrix loses the elements that match an identity: 1 on the
  // diagonal and 0 off it. Other fixed values are still listed.
  if (residual && fc == form_class::kUs && l.in.constraint[k] == constraint_code::kFixed && l.in.vc_code[k] == 0)
    return row == col ? g == 1.0 : g == 0.0;
  return false;
}

void mark_removed(VcListing& l, int32_t k) {
  const int32_t n = l.position[static_cast<std::size_t>(k)];
  // Only the diagonal is marked, for vc_compact_matrix to find. variance() would return the mark
  // from here on, so the value must not be needed afterwards.
  if (n >= 1) l.in.ai_inverse[packed_index(n, n)] = -1.0;
}

void section_scale(VcListing& l, int32_t s, const StructureNames& nm);

// A structure without parameters: its known-inverse line, and the scale
// of a residual section.
void structure_without_parameters(VcListing& l, int32_t s, const StructureRecord& rec, const StructureNames& nm) {
  VcReportInput& in = l.in;
  const int32_t rd = in.sections * in.section_dimensions;
  if ((rec.form_class() < 0 || s >= 2 || rd >= 2) && rec.term_column() != 0 && rec.structure_column() != 0) {
    fio::write(in.report_channel, "(1X,A22,1X,A4,I7)", padded(nm.short_name, 22), padded(model_name(rec), 4),
               rec.dimension());
  }
  // Only residual structures lead to a section scale.
  if (s > rd) return;
  section_scale(l, s, nm);
}

// The scale line of the residual section of structure s when the section's
// scale parameter is the next one to list.
void section_scale(VcListing& l, int32_t s, const StructureNames& nm) {
  VcReportInput& in = l.in;
  const int32_t sec = (s - 1) / in.section_dimensions + 1;
  const int32_t scale_par =
      sec < static_cast<int32_t>(in.residual.size()) ? in.residual[static_cast<std::size_t>(sec)].scale_parameter : 0;
  // Once the cursor has reached the scale parameter it is already dealt with, so a second
  // structure of the same section does not list it again.
  if (l.q >= scale_par || l.q + 1 > in.ngam) return;
  // The cursor moves before the checks below, so a scale that gets no line still counts as taken.
  const int32_t k = ++l.q;
  const double g = in.value[k];
  if (g == kMissing) return;
  const StructureRecord first = in.structures->record(1);
  const bool weights_first = first.form_class() == form_class::kWeightedIdentity && first.parameter_count() == 0;
  // Outside the gamma form a scale of 1 without variance is dropped along with its matrix row,
  // unless the first structure is a weighted identity without parameters.
  if (!l.out.gamma_form && g == 1.0 && l.variance(l.position[static_cast<std::size_t>(k)]) <= 0.0 && !weights_first) {
    mark_removed(l, k);
    return;
  }
  heading_line(l, nm);
  scale_line(l, k, sec, in.sections == 1 ? vc_xml_mode::kSingleSectionScale : vc_xml_mode::kScale);
}

// The lines of the parameters of structure s.
void structure_parameters(VcListing& l, int32_t s, const StructureRecord& rec, const StructureNames& nm, bool gap) {
  VcReportInput& in = l.in;
  const bool residual = s <= in.sections * in.section_dimensions;
  const int32_t sec = residual ? (s - 1) / in.section_dimensions + 1 : 0;
  const std::string name = model_name(rec).substr(0, 6);
  // A section whose structures all have parameters (ar1 x ar1) lists its
  // scale ahead of its first structure's parameters, as a section with an
  // identity dimension does at that dimension.
  if (residual && rec.first_parameter() > l.q + 1) section_scale(l, s, nm);
  for (int32_t j = 1; j <= rec.parameter_count(); ++j) {
    const int32_t k = rec.first_parameter() + j - 1;
    // Advanced before any skip, so that parameters without a line are not picked up again by the
    // remaining pass.
    l.q = k;
    if (k < 1 || k > in.ngam || in.value[k] == kMissing) continue;
    const auto [row, col] = label_numbers(rec, j);
    // Tested before the heading is written, so a structure whose parameters are all left out gets
    // no heading.
    if (left_out(l, rec, residual, k, row, col)) {
      mark_removed(l, k);
      continue;
    }
    heading_line(l, nm);
    if (gap) {
      q7verror("Components for " + trimmed(nm.label) + " may be misreported", 2);
      q7verror("because the model term was not specified correctly.", 2);
    }
    VcLine line;
    line.section = sec;
    line.label_name = nm.label;
    line.short_name = nm.short_name;
    line.single_label = nm.single;
    const int32_t t = in.type[k];
    const char letter = t >= 1 && t <= 12 ? kReportTypeLetters[static_cast<std::size_t>(t - 1)] : ' ';
    line.vc_structure = name + "_" + letter;
    line.row = row;
    line.column = col;
    line.source_model = makelab(nm.label, nm.short_name, line.vc_structure, nm.single, row, col);
    if (residual) {
      std::string src = "Residual";
      src.resize(22, ' ');
      // A label with one number names the section; one with row and column carries the structure
      // name from character 23 on.
      line.source = col == -1 ? "Residual [" + std::to_string(sec) + "]" : src + line.vc_structure;
    } else {
      line.source = column_name(in, rec.term_column());
      if (rec.structure_column() != 0) line.source += ";" + column_name(in, rec.structure_column());
    }
    line.second_index = k;
    l.fill_values(line, k, VcLineKind::kStructure);
    ++l.structure_lines;
    // The counter runs over all structures, so the screen shows the first five parameter lines of
    // the whole table, not of each structure.
    l.emit(line, vc_xml_mode::kStructure, l.structure_lines <= 5);
  }
}

}  // namespace

void vc_term_pass(VcListing& l) {
  VcReportInput& in = l.in;
  l.owner.assign(static_cast<std::size_t>(std::max(in.structure_count, 0)) + 1, std::string());
  bool marker_set = false;
  bool singular_first = false;
  const int32_t terms = static_cast<int32_t>(in.terms.size()) - 1;
  // Term t and parameter t share their number, so the loop ends at the shorter of the two lists.
  for (int32_t t = 1; t <= terms && t <= in.ngam; ++t) {
    const VcTerm& term = in.terms[static_cast<std::size_t>(t)];
    const int32_t e = term.structure_code;
    if (e < 1) continue;
    // Such a code packs a structure count above a first structure number: 20003 means two
    // structures from 3, so 3 and 4 receive the term's name. With a zero value the term has no
    // component line of its own.
    if (e >= 10001 && in.value[t] == 0.0) {
      for (int32_t s = e % 10000; s < e % 10000 + e / 10000 && s <= in.structure_count; ++s) {
        if (s >= 1) l.owner[static_cast<std::size_t>(s)] = term.name;
      }
      continue;
    }
    const int32_t code = in.constraint[t];
    // Tested before the marker is updated, so a term cannot be named for its own singularity; the
    // first later term with at least as many effects as data records is taken.
    if (singular_first && l.out.confounded_term.empty() && term.effects >= in.data_records) {
      l.out.confounded_term = trimmed(term.name);
    }
    // Only the first component with a non-zero code decides whether the confounding note can
    // arise.
    if (!marker_set && code != 0) {
      marker_set = true;
      singular_first = code == constraint_code::kSingular;
    }
    VcLine line;
    line.source = trimmed(term.name);
    line.label_name = stripfun(term.name, false);
    line.vc_structure = "IDV_V";
    if (term.column_code1 == -1) line.vc_structure = "NRM_V";
    if (term.column_code1 == -2 && term.column_code4 >= 1) line.vc_structure = "GRM_V";
    line.source_model = makelab(line.label_name, "", line.vc_structure, false, term.effects, -1);
    line.second_index = t;
    l.fill_values(line, t, VcLineKind::kTerm);
    // The record carries the fitted levels, while the label above was built from the number of
    // effects.
    line.row = term.fitted_levels;
    l.emit(line, vc_xml_mode::kTerm, in.nv < 10);
  }
}

void vc_structure_pass(VcListing& l) {
  VcReportInput& in = l.in;
  const int32_t r = in.residual_parameter;
  const int32_t rd = in.sections * in.section_dimensions;
  // The cursor starts just before the residual parameter; what lies ahead of it belongs to the
  // term pass.
  l.q = r - 1;
  int32_t taken = 0;
  for (int32_t s = 1; s <= in.structure_count; ++s) {
    const StructureRecord rec = in.structures->record(s);
    const int32_t count = rec.parameter_count();
    if (s > rd && count > 0 && rec.first_parameter() < r) continue;
    const bool gap = s > rd && count > 0 && rec.first_parameter() != l.q + 1;
    // Jumps over unclaimed parameters so that listing resumes at this structure. The jump comes
    // before `before` is read and is therefore not counted in `taken`.
    if (gap) l.q = rec.first_parameter() - 1;
    const StructureNames nm = structure_names(l, s, rec);
    const int32_t before = l.q;
    if (count == 0) {
      structure_without_parameters(l, s, rec, nm);
    } else {
      structure_parameters(l, s, rec, nm, gap);
    }
    taken += l.q - before;
  }
  // Any jump shows up here: with r = 3, parameters 3 to 5 taken and then 7 and 8, taken is 5 and 2
  // + 5 = 7 differs from q = 8.
  if (r - 1 + taken != l.q) q7verror("Probable confusion reporting variance components", 2);
}

void vc_remaining_pass(VcListing& l) {
  VcReportInput& in = l.in;
  for (int32_t k = l.q + 1; k <= in.ngam; ++k) {
    const double g = in.value[k];
    if (g == 0.0 || g == kMissing) continue;
    // Section 0 gives the plain label "Residual", even when there are several sections.
    scale_line(l, k, 0, vc_xml_mode::kRemaining);
  }
}

}  // namespace ostrel
