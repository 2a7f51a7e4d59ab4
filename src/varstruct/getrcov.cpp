// The RESIDUAL statement reader (see getrcov.h).
#include "varstruct/getrcov.h"

#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "language/option.h"
#include "language/readmd.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "varstruct/residual_terms.h"

namespace ostrel {
namespace {

// Room of the term list behind its first word: the count, the terms and
// the parser's five scratch entries.
constexpr int64_t kListRoom = 999;

std::string_view name_of(const facode_t& columns, int32_t c) { return columns.columns.name(c).trimmed(); }

bool is_data_field(const ConstColumnView& v) { return v.field_count() > 0 && v.kind() >= 0; }

// An interaction whose first component is a section term at(f,n) and whose
// second component exists.
bool is_section_interaction(const facode_t& columns, const ConstColumnView& v) {
  if (!v.is_combination() || v.right_column() == 0) return false;
  return table_column(columns, v.left_column()).kind() == column_kind::kAt;
}

// The list holds terms already, or something has been stored behind it:
// the R structure exists and a further statement is only reported.
bool structure_defined(const ResidualTermList& list, int64_t start, int64_t next_free_word) {
  if (start == next_free_word) list.used_words() = 1;
  const int32_t used = list.used_words();
  return used > 1 || start + (used + 1) / 2 < next_free_word;
}

void report_ignored(const alpha_t& alpha) {
  fio::write_line(channel::kReport, " Warning: This RESIDUAL statement: " + std::string(alpha.jobline.trimmed()));
  fio::write_line(channel::kReport, std::string(10, ' ') + "is ignored because the R structure is already defined.");
}

// "!FIX"/"!SIG" and "!S2="/"!VAR" ask for the sigma parameterisation,
// "!GAM" for the gamma scale; read in this order, so "!GAM" wins.
void read_qualifiers(JobReader& reader, int32_t& sigma_mode) {
  if (option(reader, "!FIX!SIG", 4, 1) != 0) sigma_mode = 1;
  if (option(reader, "!S2=!VAR", 4, 1) != 0) sigma_mode = 1;
  if (option(reader, "!GAM!GAM", 4, 1) != 0) sigma_mode = -1;
}

// "RESIDUAL = ~ terms": the "=" (one not part of a qualifier) and the
// first "~" go, so that the terms follow the first word.
void blank_assignment(alpha_t& alpha) {
  const std::string_view line = alpha.jobline.view();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '=' && (i == 0 || line[i - 1] != '!')) {
      alpha.jobline.at(i + 1) = ' ';
      break;
    }
  }
  if (const std::size_t tilde = alpha.jobline.index("~"); tilde > 0) alpha.jobline.at(tilde) = ' ';
}

// Several error variances in the first term's name decide the sigma mode.
void sigma_mode_from_names(const facode_t& columns, const ResidualTermList& list, int32_t n, int32_t& sigma_mode) {
  const std::string_view name = name_of(columns, list.column(1));
  const auto holds = [name](std::string_view s) { return name.find(s) != std::string_view::npos; };
  const bool own_variance = holds("v(");
  const bool several_variances = holds("h(") || holds("us(") || holds("diag(");
  if (n > 1) {
    if (own_variance || several_variances) sigma_mode = 1;
    return;
  }
  if (own_variance && sigma_mode < 1) {
    q7verror("Specify !SIGMAP to allow the Sigma parameterization", 1);
  } else if (several_variances && sigma_mode == -1) {
    fio::write_line(channel::kReport, " Notice: Gamma Scale cannot be used when there are multiple error variances.");
    sigma_mode = 1;
  }
}

// Terms of the same form as a section interaction on factor `factor`.
bool same_section_form(const facode_t& columns, int32_t column, int32_t factor) {
  const ConstColumnView v = table_column(columns, column);
  return is_section_interaction(columns, v) && table_column(columns, v.left_column()).field_offset() == factor;
}

int32_t section_level(const facode_t& columns, int32_t column) {
  return table_column(columns, table_column(columns, column).left_column()).level();
}

// Section terms in ascending order of their level: neighbours are compared
// from the start, the first pair out of order is exchanged (with its
// marks) and the scan starts again.  A term of another form ends the scan
// with the notice.
void sort_sections(const facode_t& columns, const ResidualTermList& list, int32_t n, std::vector<int32_t>& marks) {
  const int32_t factor = table_column(columns, table_column(columns, list.column(1)).left_column()).field_offset();
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (int32_t k = 2; k <= n && !exchanged; ++k) {
      if (!same_section_form(columns, list.column(k), factor)) {
        fio::write_line(channel::kReport, " Notice: Failed to verify order of sections");
        return;
      }
      if (section_level(columns, list.column(k)) < section_level(columns, list.column(k - 1))) {
        std::swap(list.entry(k), list.entry(k - 1));
        std::swap(marks[static_cast<std::size_t>(k)], marks[static_cast<std::size_t>(k - 1)]);
        exchanged = true;
      }
    }
  }
}

// The R dimension count of the first term, and the order of sections.
int32_t dimension_and_order(const facode_t& columns, const ResidualTermList& list, int32_t n, int32_t traits,
                            std::vector<int32_t>& marks) {
  int32_t dimensions = 2;
  const ConstColumnView first = table_column(columns, list.column(1));
  if (traits == 1 && (first.field_count() > 0 || first.kind() < 0)) dimensions = 1;
  if (!is_section_interaction(columns, first)) return dimensions;
  sort_sections(columns, list, n, marks);
  const ConstColumnView head = table_column(columns, list.column(1));
  if (table_column(columns, std::abs(head.right_column())).kind() < 0) dimensions = 1;
  return dimensions;
}

// A term that is no one-dimensional residual of its own may still be a
// section of the layout the first term set.
bool fits_layout(const facode_t& columns, const ConstColumnView& v, int32_t dimensions) {
  if (v.kind() < 0) return false;
  if (is_section_interaction(columns, v)) {
    const ConstColumnView second = table_column(columns, std::abs(v.right_column()));
    if (dimensions == 1) return second.kind() == column_kind::kUnits || second.kind() == column_kind::kStructure;
    return dimensions == 2 && !is_data_field(second);
  }
  return dimensions == 2;
}

void check_term(const facode_t& columns, int32_t column, const ResidualStatementWords& w, int32_t dimensions) {
  const ConstColumnView v = table_column(columns, column);
  if (dimensions == 1) {
    if (v.kind() == column_kind::kUnits || v.kind() == column_kind::kStructure) return;
    if (is_data_field(v)) {
      if (v.size() == w.data_record_count || w.trait_count > 1) return;
      q7verror("Unacceptable RESIDUAL term " + columns.columns.name(column).str(), 3);
    } else if (w.trait_count > 1) {
      return;
    }
  }
  if (fits_layout(columns, v, dimensions)) return;
  q7verror("You may not mix 1-way and 2-way R structures.", 3);
  q7verror(std::string(name_of(columns, column)) + " not permitted", 3);
}

// The marks of the terms go into the list as signs; each term is checked.
void check_terms(const facode_t& columns, const ResidualTermList& list, int32_t n, const std::vector<int32_t>& marks,
                 const ResidualStatementWords& w, int32_t dimensions) {
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t mark = marks[static_cast<std::size_t>(i)];
    if (w.debug) {
      fio::write(w.debug_channel, "(I4,1X,A32,I4)", i, columns.columns.name(list.column(i)).sub(1, 32), mark);
    }
    if (mark > 0) list.entry(i) = -list.entry(i);
    check_term(columns, list.column(i), w, dimensions);
  }
}

Status fail(ResidualStatementWords& w, int32_t status, std::string text) {
  w.job_status = status;
  return Status::failure(std::move(text));
}

}  // namespace

Status getrcov(JobReader& reader, Workspace& ws, int64_t start, ResidualStatementWords& w, const facode_t& columns,
               alpha_t& alpha) {
  const ResidualTermList list(ws, start);
  if (start < 1 || list.first_integer() + kListRoom > 2 * ws.lenx()) return fail(w, 6, "Insufficient workspace.");
  if (structure_defined(list, start, w.next_free_word)) {
    report_ignored(alpha);
    return Status::success();
  }
  // The statement as the user wrote it, for the error texts (its
  // qualifiers are blanked as they are read).
  const std::string statement(alpha.jobline.trimmed());
  read_qualifiers(reader, w.sigma_mode);
  blank_assignment(alpha);

  // The terms behind the used words: the count, then the columns.  The
  // parser's marks go to a table of this statement's own.
  std::span<int32_t> terms(&list.count(), static_cast<std::size_t>(kListRoom));
  std::vector<int32_t> marks(terms.size(), 0), smoothing(terms.size(), 0);
  int32_t n = 0;
  if (readmd(reader, w.channel, terms, n, marks, smoothing, true, w.trace, w.debug_channel).failed())
    return fail(w, 1, " Error: Failed to parse RESIDUAL line. ");
  list.count() = n;
  if (n == 0) {
    // Nothing after the statement's first word is a term ("res",
    // "residual_ar1(row)"): there is no residual to build.
    const std::string line(statement.substr(0, len_trim(statement)));
    for (int unit : {channel::kScreen, channel::kReport}) {
      fio::write_line(unit, " Error: The RESIDUAL statement names no residual term: " + line);
      fio::write_line(unit,
                      "        Expected \"residual\" and its terms, as in \"residual units\" or "
                      "\"residual ar1(row).ar1(col)\".");
    }
    return fail(w, 1, "RESIDUAL statement names no term: " + line.substr(0, 30));
  }
  sigma_mode_from_names(columns, list, n, w.sigma_mode);
  w.dimension_count = dimension_and_order(columns, list, n, w.trait_count, marks);
  check_terms(columns, list, n, marks, w, w.dimension_count);
  w.section_count = n;
  list.used_words() += n + 1;
  w.next_free_word = start + (list.used_words() + 1) / 2;
  return Status::success();
}

Status getrcov(Workspace& ws, int64_t start, const ResidualStatementState& state) {
  workin_t& workin = state.workin;
  dataline_t& dataline = state.dataline;
  const worklg_t& worklg = state.worklg;
  ResidualStatementWords w;
  w.next_free_word = ws.map().next_free();
  w.section_count = workin.section_count;
  w.dimension_count = workin.residual_dimension_count;
  w.sigma_mode = dataline.variance_scale;
  w.job_status = workin.job_status;
  w.trait_count = state.facode.trait_count;
  w.data_record_count = workin.data_record_count;
  w.channel = workin.currentlu;
  w.debug = worklg.debug;
  w.trace = worklg.debug_print;
  w.debug_channel = workin.screen_channel;
  JobReader reader = state.reader;
  Status result = getrcov(reader, ws, start, w, state.facode, state.alpha);
  ws.map().move_to(w.next_free_word);
  workin.section_count = w.section_count;
  workin.residual_dimension_count = w.dimension_count;
  dataline.variance_scale = w.sigma_mode;
  workin.job_status = w.job_status;
  return result;
}

}  // namespace ostrel
