// The random-effect (G) structures of a run: for each G structure header
// (a model term and the number of structure lines of its direct product)
// the structure lines, the checks of each structure against the term, and
// the model terms the product covers (the header's term and the terms it
// overlays).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "run/job_lines.h"
#include "language/option.h"
#include "language/pickds.h"
#include "run/aidata_rstructures.h"
#include "run/aidata_structures.h"
#include "run/run_states.h"
#include "run/run_state.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/getstr.h"
#include "varstruct/strstr.h"
#include "varstruct/structure_areas.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

const std::string kTen(10, ' ');

// Takes the place of a term in the model term list, whereas term_name below takes a column number;
// column_ and place_ keep the two apart.
int32_t term_size(RunState& run, int32_t t) { return run.smllcm.rlevel[static_cast<std::size_t>(t)]; }
std::string term_name(RunState& run, int32_t c) { return std::string(run.facode.columns.name(c).trimmed()); }

// The size of relationship structure k (its record k - 1 at the start of
// the integer workspace).
int32_t relationship_size(Workspace& x, int32_t k) { return x.ix(5 * static_cast<int64_t>(k - 1) + 1); }

// Reads the G structure headers one after another, with the working fields below describing the
// current header. read_header resets them, line updates them for each structure line, and
// interaction_notice and overlay compare the finished product with the model terms. The structure
// table and the parameter total carry over from one header to the next, so headers must be taken
// in job order.
class GStructures {
 public:
  GStructures(RunState& run, Workspace& x, int32_t& job_channel)
      : run_(run),
        x_(x),
        job_channel_(job_channel),
        table_(run_structure_table(x, run_.workin)),
        params_(run_parameters(x, run_.workin, run_.facode.parameters)),
        codes_(run_term_structure_codes(x, run_.workin)),
        covariance_(run_trait_covariance(x, run_.workin)),
        scratch_(run_structure_scratch(x, run_.workin)),
        traits_(std::max(run_.workin.residual_trait_count, 1)) {}

  RunEnd header(int32_t g);

 private:
  RunEnd read_header(int32_t g);
  RunEnd line(int32_t j);
  RunEnd xfa_check(const StructureRecord& r, int32_t j);
  RunEnd relationship_check(StructureRecord r, bool& bound);
  void interaction_notice() const;
  RunEnd overlay(int32_t g);
  static RunEnd fail(std::string_view text) { return RunEnd::failure(std::string(text)); }

  RunState& run_;
  Workspace& x_;
  int32_t& job_channel_;
  StructureTable table_;
  ParameterVectors params_;
  // Indexed by a term's place: 0 is a term without a structure, a positive code belongs to a term
  // with its own header, and -g marks a term covered by header g.
  std::span<int32_t> codes_;
  std::span<double> covariance_;
  std::span<double> scratch_;
  int32_t traits_;

  // The current header: its term (column, place), the lines' count, the
  // term's sizes and the dimension of each line.
  int32_t column_ = 0;
  int32_t place_ = 0;
  int32_t lines_ = 0;
  int64_t first_equation_ = 1;
  std::string name_;
  // The sizes of the term's two factors, or the whole size and 1 when it does not split into two.
  std::array<int32_t, 2> levg_{1, 1};
  // The dimension given by each structure line, from index 1.
  std::vector<int32_t> levgs_;
  // The dimension offered to getstr for the next line; line works it out anew after each
  // structure.
  int32_t default_dimension_ = 0;
  // The size of the direct product, reset to 1 by read_header and passed to getstr by address;
  // overlay needs its final value, so it must run after the last line.
  int32_t levels_ = 1;
};

RunEnd GStructures::header(int32_t g) {
  RunEnd end = read_header(g);
  for (int32_t j = 1; end == RunEnd::kGoOn && j <= lines_; ++j) end = line(j);
  if (end != RunEnd::kGoOn) return end;
  fio::write(channel::kReport, "(' Structure for ',A,' has',I8,' levels defined')", name_, levels_);
  interaction_notice();
  end = overlay(g);
  if (end != RunEnd::kGoOn) return end;
  // Keeps the smallest first equation over the headers, so the headers need not follow the order
  // of the model terms.
  run_.workin.first_g_equation = std::min(run_.workin.first_g_equation, first_equation_);
  return RunEnd::kGoOn;
}

RunEnd GStructures::read_header(int32_t g) {
  JobReader reader = run_job_reader(run_);
  if (!read_job_line(run_, job_channel_)) return fail("G structure header: is missing");
  // Numbers the line leaves out read as 0; factors joined by ":" name the
  // term joined by ".".
  if (const std::size_t gap = run_.alpha.jobline.index(std::string(13, ' ')); gap > 0) {
    run_.alpha.jobline.set(gap, gap + 7, " 0 0 0 0");
    run_.workin.line_length = std::max<int32_t>(run_.workin.line_length, static_cast<int32_t>(gap + 8));
  }
  for (std::size_t i = 1; i <= run_.alpha.jobline.length; ++i)
    if (run_.alpha.jobline.at(i) == ':') run_.alpha.jobline.at(i) = '.';
  // Set before parsing because the plain kFailure returns below carry no text of their own.
  run_.workch.error_text = "G structure header: " + std::string(run_.alpha.jobline.sub(1, 30));
  int32_t position = 1;
  column_ = 0;
  if (pickds(reader, column_, position, pickds_mode::kExisting) != 0 || column_ <= 0 ||
      !run_.facode.columns.valid(column_)) {
    // The message quotes the line from last_job_line, since alpha.jobline has had its colons
    // replaced and may have been padded with zeros.
    const std::string_view written = last_job_line(reader);
    const std::string word(written.substr(0, written.find(' ')));
    echo(" Error at " + job_line_place(reader) + ", G structure header \"" + std::string(written) + "\": \"" + word +
         "\" is not a term of the model.");
    echo(
        "        A G structure header reads: a random term of the model line and the number of structure lines "
        "that follow (as \"Subject 2\").");
    return RunEnd::kFailure;
  }
  name_ = term_name(run_, column_);
  if (run_.workin.g_structure_count >= 2) {
    fio::write_line(channel::kReport, "");
    fio::write_line(channel::kReport, " " + name_ + " variance structure is:");
  }
  int32_t n = 0;
  double real = 0.0;
  // Reading goes on from the position where pickds left off; the clamp keeps the length within the
  // job line buffer even when line_length is 0.
  const NumberInfo info = read_number(reader, std::span<char>(run_.alpha.jobline.data(), kJobLineLength), position, n,
                                      real, std::clamp(run_.workin.line_length - 1, 0, kJobLineLength), true);
  if (real == kMissing) return RunEnd::kFailure;
  if (info.kind == NumberKind::kNumber) {
    if (const Status count = check_count_word(run_, info, real, n, "The G structure header of " + name_);
        count.failed())
      return RunEnd::failure(count.text());
  }
  // A count of 0, written or padded in, means the usual two-line product.
  lines_ = n == 0 ? 2 : n;
  // One structure record per line: a count the table cannot hold (or a
  // negative one) is refused before anything is sized from it.
  const int32_t room = table_.capacity() - table_.count();
  if (lines_ < 1 || lines_ > room) {
    const std::string count = std::to_string(lines_);
    echo(" Error: The G structure header of " + name_ + " asks for " + count + " structure lines; " +
         (lines_ < 1 ? std::string("a count cannot be negative.")
                     : "the model's structures leave room for " + std::to_string(room) + "."));
    return fail("G structure header: " + count + " structure lines for " + name_);
  }
  if (lines_ > 3) {
    fio::write_line(channel::kReport, " Warning:  Ostrel may fail to process this multiway G structure");
    fio::write_line(channel::kReport, kTen + "You may have to reduce it to 2 or 3 dimension");
  }
  // Filled with 1 so that a line not read yet counts as a neutral dimension; index 0 is unused.
  levgs_.assign(static_cast<std::size_t>(std::max(lines_, 0)) + 1, 1);

  // The term among the model terms: its first equation and its place.
  first_equation_ = 1;
  // Adds up the sizes of the terms before this one: with earlier terms of 3 and 10 levels the
  // first equation is 1 + 3 + 10 = 14. Entries without a column are passed over and add no
  // equations.
  place_ = 0;
  for (int32_t t = 1; t <= run_.workin.model_term_count && place_ == 0; ++t) {
    const int32_t c = run_.workin.model_term_list[static_cast<std::size_t>(t)];
    if (c <= 0) continue;
    if (c == column_) place_ = t;
    else first_equation_ += term_size(run_, t);
  }
  if (place_ == 0) return fail("G structure header: " + name_ + " is not in the mixed model");
  int32_t& code = codes_[static_cast<std::size_t>(place_)];
  // Any nonzero code refuses the header, whether the term had a header before or was overlaid by
  // an earlier product.
  if (code != 0) return fail("G structure header: " + name_ + " structure already specified");
  // Packs the line count and the first structure record into one number: two lines with four
  // records already in the table give 20005. It must be formed before the lines are read, because
  // line raises the table count.
  code = 10000 * std::max(lines_, 0) + table_.count() + 1;
  // The header record points at the first structure, and the lines fill the records that follow it
  // without gaps, so first index and count are enough to find them.
  GHeaderRecord h = run_g_header(x_, run_.workin, g);
  h.first_equation() = static_cast<int32_t>(first_equation_);
  h.line_count() = lines_;
  h.first_structure() = table_.count() + 1;

  const int32_t size = term_size(run_, place_);
  const ColumnView col = table_column(run_.facode, column_);
  // The split is accepted only if the two sides multiply to the term's size, with the product
  // taken in 64 bits so it cannot overflow. Otherwise the second size stays 1, which also silences
  // interaction_notice.
  levg_ = {size, 1};
  if (col.field_count() == 0 && col.left_size() > 0 && col.right_size() > 0 &&
      static_cast<int64_t>(col.left_size()) * col.right_size() == size)
    levg_ = {col.left_size(), col.right_size()};
  // With several traits the first line is expected to be the trait structure, otherwise one that
  // spans the whole term.
  default_dimension_ = traits_ > 1 ? traits_ : size;
  levels_ = 1;
  return RunEnd::kGoOn;
}

RunEnd GStructures::line(int32_t j) {
  if (!read_job_line(run_, job_channel_)) {
    const JobReader reader = run_job_reader(run_);
    echo(" Error: the job ends at " + job_line_place(reader) + " with " + std::to_string(j - 1) + " of the " +
         std::to_string(lines_) + " structure lines that the G structure header of " + name_ + " announces.");
    echo(
        "        Add the line (dimension  sort field  model  initial values, as \"18 0 IDEN\"), or give the "
        "header the count of lines written.");
    return fail(" Failed to read G structure line for " + name_);
  }
  // Taken before getstr adds parameters, so that first up to the new total are the ones this line
  // brought and report_structure can list them.
  const int32_t first = *params_.total + 1;
  if (run_.worklg.debug)
    fio::write_line(run_.workin.screen_channel, std::string(run_.alpha.jobline.sub(1, 70)) + "...");
  run_.workch.error_text = " Failed to parse G structure line: " + std::string(run_.alpha.jobline.sub(1, 20));
  // A copy is kept because the calls below may replace the error text; it is put back before the
  // last check, whose failure has no text of its own.
  const FixedText<80> parse_text = run_.workch.error_text;
  if (run_.worklg.debug_print) fio::write_line(run_.workin.screen_channel, "AIDATA calling GETSTR G");
  // Must come before the record is taken, since the new record lies one past the current count.
  if (table_.full()) return fail("Overflow structure table");
  StructureRecord r = table_.record(table_.count() + 1);
  // The record is cleared in place in the table, so nothing left from earlier use shows through in
  // fields the line does not set.
  std::fill(r.all().begin(), r.all().end(), 0);
  FixedText<24> name;
  // getstr gets addresses of the job channel, the line, its length, the default dimension and the
  // level product, so a call can change them as well as the record.
  StructureLineArgs a{&job_channel_,
                      &run_.alpha.jobline,
                      params_,
                      r,
                      &default_dimension_,
                      &levels_,
                      covariance_,
                      0,
                      scratch_,
                      &name,
                      run_.worklg.debug,
                      run_.workin.screen_channel,
                      &run_.workin.line_length,
                      run_job_reader(run_)};
  if (getstr(a) != 0) return RunEnd::kFailure;
  // The count goes up only after a successful parse, so a failed line leaves no counted record;
  // strstr below takes the count as the index of the new record and needs it raised.
  ++table_.count();
  if (r.name_number() > 0) {
    NamedStructures named = run_named_structures(run_.workch, run_.workin);
    if (strstr(table_, table_.count(), name.view(), named) != 0) return RunEnd::kFailure;
  }
  levgs_[static_cast<std::size_t>(j)] = r.dimension();

  bool whole_term = false;  // the next line's default is the whole term
  if (r.form_class() == form_class::kXfa) {
    if (RunEnd end = xfa_check(r, j); end != RunEnd::kGoOn) return end;
    whole_term = true;
  } else if (r.form_class() == form_class::kDistance || r.form_class() == form_class::kOwn) {
    whole_term = r.form_class() == form_class::kDistance;
  } else if (r.form_class() < 0) {
    // A negative form class is the negated number of a relationship structure; the check also sets
    // whole_term for it.
    if (RunEnd end = relationship_check(r, whole_term); end != RunEnd::kGoOn) return end;
  }

  const bool distance = r.form_class() == form_class::kDistance;
  report_structure(run_, r, first, *params_.total, params_.value, distance);
  // The size of the sub kind holds the power in hundredths, so 150 is reported as 1.50.
  if (distance && std::abs(r.sub_kind()) > 10)
    fio::write(channel::kReport, "('     using distance raised to power',F5.2)",
               static_cast<double>(static_cast<float>(std::abs(r.sub_kind())) * 0.01f));
  if (r.level_divisor() == 2) fio::write_line(channel::kReport, " NB  Singular G flag is set");
  run_.workch.error_text = parse_text;
  // Checked after the report, so the structure that goes over the parameter limit or has no
  // dimension is still listed.
  if (*params_.total > kMaxParameters || r.dimension() == 0) return RunEnd::kFailure;

  const int32_t size = term_size(run_, place_);
  // With 2 traits and a term of 200 equations the next line defaults to 100. With one trait, a
  // first line of dimension 10 in a term of 200 leaves 20, while a distance, XFA or relationship
  // line leaves the default at the full 200.
  if (traits_ > 1) default_dimension_ = size / traits_;
  else if (whole_term) default_dimension_ = size;
  else default_dimension_ = size / std::max(std::abs(r.dimension()), 1);
  q7verror("", channel::kReport);
  q7verror("", -channel::kScreen);
  return RunEnd::kGoOn;
}

// An XFA structure stands first or last in the product; its columns
// should be the design columns of an xfa term followed by its factors.
RunEnd GStructures::xfa_check(const StructureRecord& r, int32_t j) {
  // A wrong place in the product stops the run, whereas a size that matches no xfa term further
  // down gives warnings and lets the job go on.
  if (j != 1 && j != lines_) {
    const std::string lines[] = {" Error: XFA variance structure must be FIRST or LAST in the Direct Product.",
                                 std::string(8, ' ') + "Rearrange the interaction order of " + name_,
                                 std::string(18, ' ') + "putting XFA term first or last."};
    for (const std::string& l : lines) {
      fio::write_line(channel::kReport, l);
      fio::write_line(run_.workin.screen_channel, l);
    }
    return fail("Reorder components of " + name_);
  }
  const int32_t k = r.sub_kind();
  int32_t first_candidate = 0;
  bool passed = false;
  // Looks for an xfa column whose size equals the structure's dimension and stops at the first
  // match. The first candidate is remembered so that the warning can name a term when none fits.
  for (int32_t c = 1; c <= run_.facode.columns.count() && !passed; ++c) {
    const std::string_view n = run_.facode.columns.name(c).view();
    if (!n.starts_with("xfa(") && !n.starts_with("x(")) continue;
    const ColumnView col = table_column(run_.facode, c);
    if (col.field_count() == 0 && col.kind() > 0) continue;
    if (first_candidate == 0) first_candidate = c;
    passed = col.size() == r.dimension();
  }
  if (passed) return RunEnd::kGoOn;
  if (first_candidate > 0)
    fio::write(channel::kReport, "(' Warning: This XFA',I2,' variance structure does not match ',A)", k,
               term_name(run_, first_candidate));
  fio::write(channel::kReport, "(' Warning: Only use XFA',I0,' variance structure with xfa(.,',I0,') or equivalent.')",
             k, k);
  // For k = 2 and dimension 12 the text asks for 10 design columns followed by 2 null columns.
  fio::write(channel::kReport, "(10X,'The',I3,' columns of the structure should consist of',I3,' design columns')",
             r.dimension(), r.dimension() - k);
  fio::write(channel::kReport, "(10X,'followed by',I3,' null columns for the factors.')", k);
  return RunEnd::kGoOn;
}

// A line naming a relationship structure must have its size.
RunEnd GStructures::relationship_check(StructureRecord r, bool& bound) {
  // Relationship structures start at 2 because the first block of five integers is not one of
  // their records; structure 2 has its size at ix(6). The range tests come first so that the size
  // is read for a valid number only.
  const int32_t k = -r.form_class();
  bound = true;
  if (k < 2 || k > run_.workin.special_structure_count || r.dimension() != relationship_size(x_, k))
    return fail("  NRM/GRM matrix undefined or wrong size");
  return RunEnd::kGoOn;
}

// A two-factor term whose structures do not follow its factors gets a
// notice (the job goes on).
void GStructures::interaction_notice() const {
  // One agreement is enough to stay silent: the first line with the left factor, or the last line
  // with the right factor. A term that does not split has a second size of 1 and is left out here.
  if (lines_ <= 1 || levg_[1] <= 1 || levg_[0] == levgs_[1] || levg_[1] == levgs_[static_cast<std::size_t>(lines_)])
    return;
  const ColumnView term = table_column(run_.facode, column_);
  const int32_t a = term.left_column(), b = term.right_column();
  const int32_t na = levg_[0];
  // The validity test comes first because a factor may have no column of its own.
  auto interaction = [this](int32_t c) {
    return run_.facode.columns.valid(c) && table_column(run_.facode, c).is_combination();
  };
  auto describe = [this](int32_t c) {
    const ColumnView v = table_column(run_.facode, c);
    const std::string l =
        fio::format("(10X,A,' is a',I6,' x',I6,' interaction.')", term_name(run_, c), v.left_size(), v.right_size());
    fio::write_line(run_.workin.screen_channel, l);
    fio::write_line(channel::kReport, l);
  };
  // When the left factor has one level, the first two lines may follow the parts of the right
  // factor instead; index 2 exists because a single line has already returned.
  if (interaction(b) && table_column(run_.facode, b).left_size() == levgs_[1] &&
      table_column(run_.facode, b).right_size() == levgs_[2] && na == 1)
    return;
  if (interaction(a)) {
    if (table_column(run_.facode, a).left_size() == levgs_[1]) return;
    describe(a);
  }
  // The left factor may also be joined to the left part of b: for a term of 3 x 40 with b as 4 x
  // 10, lines of 12 and 10 fit, and b is not described. The notice below is written either way.
  if (interaction(b) && !(na * table_column(run_.facode, b).left_size() == levgs_[1] &&
                          table_column(run_.facode, b).right_size() == levgs_[static_cast<std::size_t>(lines_)]))
    describe(b);
  std::string second = "Are you sure the G structure matches it?" + fio::format("(I6)", levgs_[1]);
  // Lists at most five dimensions to keep the message on one line.
  for (int32_t i = 2; i <= std::min(lines_, 5); ++i)
    second += fio::format("(' x',I6)", levgs_[static_cast<std::size_t>(i)]);
  const std::string first =
      fio::format("(' Notice: ',A,' is a',I6,' x',I6,' interaction.')", name_, levg_[0], levg_[1]);
  for (const std::string& l : {first, kTen + second}) {
    fio::write_line(channel::kReport, l);
    fio::write_line(run_.workin.screen_channel, l);
  }
}

// The terms the product covers: the header's term and, while the sizes
// add up to less than the product, the terms after it.
RunEnd GStructures::overlay(int32_t g) {
  // Serves the three failures of the loop: the terms run out, a term is already covered by another
  // product, or the sum passes the product.
  run_.workch.error_text = " Structure / Factor mismatch";
  int64_t sum = 0;
  for (int32_t t = place_;; ++t) {
    if (t > run_.workin.model_term_count) return RunEnd::kFailure;
    int32_t& code = codes_[static_cast<std::size_t>(t)];
    if (code < 0) return RunEnd::kFailure;
    sum += term_size(run_, t);
    // The sizes must meet the product exactly. With a product of 300 and terms of 100 and 200, the
    // sum goes 100, then 300, and the second term is overlaid.
    if (sum > levels_) return RunEnd::kFailure;
    // The header's own term keeps the positive code from read_header; an overlaid term gets -g,
    // which makes a later header for it fail.
    if (code == 0) code = -g;
    // The value at the term's own place is blanked, and first_valued_parameter passes over
    // kMissing when it looks for the first real starting value.
    params_.value[static_cast<std::size_t>(t)] = kMissing;
    if (t > place_)
      fio::write_line(channel::kReport, " Structure for " + name_ + " also overlays " +
                                            term_name(run_, run_.workin.model_term_list[static_cast<std::size_t>(t)]));
    if (sum == levels_) return RunEnd::kGoOn;
  }
}

}  // namespace

// One object serves the headers in job order and the first failure ends the loop, leaving the
// structures read so far in the table. Without G structures nothing is read and the run goes on.
RunEnd aidata_random_structures(RunState& run, Workspace& x, int32_t& job_channel) {
  GStructures g_structures(run, x, job_channel);
  for (int32_t g = 1; g <= run.workin.g_structure_count; ++g) {
    const RunEnd end = g_structures.header(g);
    if (end != RunEnd::kGoOn) return end;
  }
  return RunEnd::kGoOn;
}

}  // namespace ostrel
