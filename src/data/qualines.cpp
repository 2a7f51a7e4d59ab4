// Qualifier lines and continuation declarations (see qualines.h).
#include "data/qualines.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "data/dataline.h"
#include "language/gtline.h"
#include "language/intlist.h"
#include "language/option.h"
#include "language/pickds.h"
#include "language/substitute.h"
#include "language/valuelist.h"
#include "shared/fio/channel_numbers.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/limits.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

namespace kind = column_kind;
using qualifier_line::kDone;
using qualifier_line::kFailed;
using qualifier_line::kModelLine;

constexpr int32_t kLine = kJobLineLength;

// The qualifier lines over the job line, with the run state they read and
// set: every step of the stage is a member.
class QualifierLines : private DataLineState {
 public:
  // The base is copy-constructed from st, so what the steps write reaches the caller through the
  // objects DataLineState refers to, not through the copy itself.
  explicit QualifierLines(DataLineState& st) : DataLineState(st) {}

 private:
  DataLineState& state() { return *this; }

 public:
  // ------------------------------------------------------------ the job line

  // Last position of the line that the readers look at.
  int32_t last_position() { return std::clamp(workin.line_length, 1, kLine + 1) - 1; }

  // Positions outside the line read as blank, so a scan may look one past its end without a test
  // of its own.
  char line_at(int32_t i) { return (i >= 1 && i <= kLine) ? alpha.jobline.at(static_cast<std::size_t>(i)) : ' '; }

  // Both ends are cut to the line, so a caller may pass a range that runs beyond it.
  void blank_range(int32_t first, int32_t last) {
    first = std::max(first, 1);
    last = std::min(last, kLine);
    if (last >= first) alpha.jobline.set(static_cast<std::size_t>(first), static_cast<std::size_t>(last), "");
  }

  std::string line_text(int32_t first, int32_t last) {
    first = std::max(first, 1);
    last = std::min(last, kLine);
    if (last < first) return {};
    return std::string(alpha.jobline.sub(static_cast<std::size_t>(first), static_cast<std::size_t>(last)));
  }

  // Position of the first occurrence of `s` in the part of the line in use, 0
  // when absent.
  int32_t find_on_line(std::string_view s) {
    // The comparison is case-sensitive, which is why qualifier_line_steps calls upcase before it
    // looks for any qualifier.
    const int32_t last = last_position();
    if (last < 1) return 0;
    const auto p = alpha.jobline.sub(1, static_cast<std::size_t>(last)).find(s);
    return p == std::string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
  }
  bool on_line(std::string_view s) { return find_on_line(s) != 0; }

  bool blank_from(int32_t first) {
    for (int32_t i = std::max(first, 1); i <= last_position(); ++i)
      if (line_at(i) != ' ') return false;
    return true;
  }

  // End of the word that starts at p (the position before the next blank).
  int32_t word_end(int32_t p) {
    const int32_t last = last_position();
    while (p + 1 <= last && line_at(p + 1) != ' ') ++p;
    return p;
  }

  // ------------------------------------------------------------ reports

  bool brief() { return workin.b_value > 0; }

  void report(std::string_view text) { fio::write_line(channel::kReport, text); }

  static Status failure(std::string_view text) { return Status::failure(std::string(text)); }

  void syntax_change_text() {
    report(" SYNTAX CHANGE");
    report(" To specify knot points for a spline, insert the line");
    report(" !SPLINE spl(X,<k>)  <k knot values >");
    report(" between the data Filename line and the model line");
  }

  // The values and the four code words of a declared column, for the debug
  // flag (values as the single-precision numbers they were read as).
  void debug_values(std::span<const double> values, int32_t column) {
    if (!worklg.debug) return;
    std::vector<double> shown;
    shown.reserve(values.size());
    for (const double v : values) shown.push_back(static_cast<double>(static_cast<float>(v)));
    const ColumnView w = pending_column(facode, column);
    fio::write_line(workin.screen_channel, fio::free_format(shown));
    fio::write_line(workin.screen_channel,
                    fio::free_format(w.kind(), w.value_list_base(), w.field_offset(), w.value_count()));
  }

  // ------------------------------------------------------------ the tables

  std::string name_of(int32_t c) { return std::string(facode.columns.name(c).trimmed()); }

  // A workspace position kept in a 32-bit column code word.
  Status fits_code_word(int64_t position, std::string_view what) {
    // Run before a position is cast to int32_t for a column word: a larger one would not survive
    // the cast.
    if (position >= 1 && position <= std::numeric_limits<int32_t>::max()) return {};
    return failure(" Error: " + std::string(what) + " lies beyond the positions a column can record");
  }

  // Reads a value list from after `position` into words first.. of the
  // workspace (at most `capacity` values; the caller has checked the room).
  int32_t read_values(Workspace& ws, int64_t first, int32_t capacity, int32_t& position, int32_t& count) {
    // A local copy is passed, so the reader cannot change workin.currentlu through this argument.
    int32_t channel = workin.currentlu;
    std::span<double> values(&ws.x(first), static_cast<std::size_t>(capacity));
    return q7vpvc(reader, channel, channel::kReport, position, values, capacity, count, false);
  }

  // ------------------------------------------------------------ !SPLINE

  // Failures without a text of their own take the caller's wording.
  Status spline_knots(Workspace& ws) {
    // The position is taken before option runs, because the knot list is read from here
    // afterwards.
    const int32_t at = find_on_line("!SPL");
    const int32_t r = option(reader, "!SPL!spl", 4, 10);
    const int32_t last = facode.columns.count();
    // The term named has to be the newest column and a spline; knots cannot be given later for an
    // older term.
    if (!facode.columns.valid(last) || r != last || table_column(facode, last).kind() != kind::kSpline) {
      if (!brief()) {
        spline_syntax_warning(state());
        syntax_change_text();
      }
      return Status::failure();
    }
    const ColumnView spline = table_column(facode, last);
    const int32_t k = spline.last_argument();
    if (k < 1) {
      report(" Error: The spline term " + name_of(last) + " has no knot count to read knot points for");
      return Status::failure();
    }
    // The term's word 2 is the word before the knots: the spline set-up reads
    // them from the word after it.
    const int64_t first = ws.map().next_free();
    if (Status fits = fits_code_word(first, "The knot points"); fits.failed()) return fits;
    // Room is asked for, and up to k + 1 values are read, but only k knots are kept. With first =
    // 101 and k = 4 the knots are words 102 to 105; a fifth value would land in 106, which is not
    // reserved and is free for the next area.
    if (Status fits = workspace_fits(state(), ws, first + 1, static_cast<int64_t>(k) + 1, "the knot points");
        fits.failed())
      return fits;
    spline.set_value_list_base(static_cast<int32_t>(first));
    int32_t position = at;
    int32_t count = 0;
    if (read_values(ws, first + 1, k + 1, position, count) != 0) return Status::failure();
    debug_values(std::span<const double>(&ws.x(first + 1), static_cast<std::size_t>(count)), last);
    // Fewer knots than the term asks for is a failure; nothing has been reserved from the
    // workspace yet.
    if (count < k) return Status::failure();
    ws.map().take_reals("spline knots", 1 + k);  // the word before the knots, then the knots
    return {};
  }

  // ------------------------------------------------------------ !MBF, !FAM

  // A new entry of the design declaration table; its number.
  int32_t declare_design(int64_t start, int64_t length) {
    // Entries are numbered from 1. The table is not checked here, so declarations_full has to be
    // asked first.
    const int32_t d = ++dataline.design_declaration_count;
    workin.design_declaration[static_cast<std::size_t>(d)] = {start, start + length, length};
    return d;
  }

  // A negative count is treated as full too, which keeps the index in declare_design within the
  // table.
  bool declarations_full() {
    return dataline.design_declaration_count < 0 || dataline.design_declaration_count >= kMaxDesignDeclarations;
  }

  // Reads a design table from a file into the free part of the workspace and ties it to the newest
  // column. The reader writes beyond the reserved areas; the space is claimed by move_to at the
  // end, once the stored size has been worked out for the kind of table and found to fit.
  Status mbf_declaration(Workspace& ws, const std::string& head40) {
    const int32_t r = option(reader, "!MBF!mbf", 4, 10);
    const int32_t last = facode.columns.count();
    if (!facode.columns.valid(last) || table_column(facode, last).kind() != kind::kMbf) {
      report(" Invalid syntax for !MBF qualifier: " + head40);
      report(" Expected to find a new mbf(X,k) model term and filename");
      return Status::failure();
    }
    // Unlike !FAM, a term that resolves to another column is no failure: the notice is given and
    // the file is read for the newest column.
    if (r != last)
      report(" Notice: Ignoring redefinition of " + (facode.columns.valid(r) ? name_of(r) : std::string()));
    if (declarations_full()) return failure("Too many !MBF declarations: limit exceeded.");

    const int64_t start = ws.map().next_free();
    if (Status fits = workspace_fits(state(), ws, start, 1, "the !MBF table"); fits.failed()) return fits;
    // The reader is offered a quarter of the words that are left: with start 101 and 1101 words in
    // all, that is 250.
    const int64_t room = (ws.lenx() - start) / 4;
    DesignFileResult got;
    if (design_file_readers.mbf(reader, ws, start, room, facode.columns.name(last), table_column(facode, last).code(),
                                alpha.jobline, got, workin.b_value, worklg.debug) != 0)
      return Status::failure();
    // The reader has used the line, so it is emptied; length 1 means no position in use.
    alpha.jobline.clear();
    workin.line_length = 1;

    const int64_t length = got.stored_length;
    const int64_t levels = got.level_count;
    // Where the next area starts, by the kind of table the file held.
    int64_t next = 0;
    bool sound = length >= 0 && levels >= 0;
    const ColumnView term = table_column(facode, last);
    // The kind is looked at again after the read, since the size of the stored table depends on
    // what the file held and not on the kMbf tested above.
    switch (term.kind()) {
      case kind::kMdf: next = start + 2 * length; break;
      case kind::kMdz:
        // The sparse table keeps L + 2 in the word after its n keys.
        next = (length >= 1 && length < ws.lenx() - start + 1)
                   ? start + static_cast<int64_t>(std::trunc(1.0 + 0.75 * ws.x(start + length)))
                   : 0;
        break;
      default:
        // The division tests the product before it is formed, so a huge table cannot overflow it.
        // A table of length 20 with 3 levels takes 20 * 4 = 80 words.
        sound = sound && (levels + 1 == 0 || length <= std::numeric_limits<int64_t>::max() / (levels + 1));
        next = sound ? start + length * (levels + 1) : 0;
        break;
    }
    // next - 1 is the last word of the table and may equal lenx. The 0 set for a bad size is
    // caught by the comparison with start.
    if (!sound || next < start || next - 1 > ws.lenx()) {
      report(" Error: The !MBF table of " + name_of(last) + " does not fit the workspace");
      return Status::failure();
    }
    // The directory holds the word before the table (its 0-based position):
    // the table's first word is x(start).
    term.set_design_entry(declare_design(start - 1, length));
    if (term.kind() == kind::kMdf) term.set_size(static_cast<int32_t>(std::min<int64_t>(levels, INT32_MAX)));
    if (term.kind() == kind::kMdz) term.set_size(kind::kMdz);
    ws.map().move_to(next);
    return {};
  }

  // Reads a family vector for the newest column. Here the term named must be that column, and its
  // level count from the file becomes both its size and its last argument.
  Status fam_declaration(Workspace& ws, const std::string& head40) {
    const int32_t r = option(reader, "!FAM!fam", 4, 10);
    const int32_t last = facode.columns.count();
    if (!facode.columns.valid(last) || r != last || table_column(facode, last).kind() != kind::kFamily) {
      report(" Invalid syntax for !FAM qualifier: " + head40);
      report(" Expected to find a new fam(X,k) model term and filename");
      return Status::failure();
    }
    if (declarations_full()) return failure("Too many !FAM/!MBF declarations: limit exceeded.");

    const int64_t start = ws.map().next_free();
    if (Status fits = workspace_fits(state(), ws, start, 1, "the !FAM family vector"); fits.failed()) return fits;
    DesignFileResult got;
    const ColumnView term = table_column(facode, last);
    if (design_file_readers.fam(reader, ws, start, ws.lenx() - start + 1, term.code(), alpha.jobline, got) != 0)
      return Status::failure();
    const int64_t length = got.stored_length;
    // Two 4-byte integers share a word, so 7 of them take (7 + 1) / 2 = 4 words.
    if (length < 0 || got.level_count < 0 || (length + 1) / 2 > ws.lenx() - start + 1) {
      report(" Error: The !FAM family vector of " + name_of(last) + " does not fit the workspace");
      return Status::failure();
    }
    // The vector is held as 4-byte integers from ix(2 start - 1) on: the
    // directory holds the integer before it (its 0-based position).
    const int32_t d = declare_design(2 * (start - 1), length);
    term.set_design_entry(d);
    term.set_last_argument(got.level_count);
    term.set_size(got.level_count);
    ws.map().move_to(start + (length + 1) / 2);
    return {};
  }

  // ------------------------------------------------------------ !CONTRAST, !SUBSET, !GROUP

  enum class Step { kNextLine, kFailed, kGoOn };

  // A step of a declaration line and, for Step::kFailed, its failure.
  struct Declaration {
    // Step::kGoOn, the default, means the rest of the line is still to be read as a list line.
    Step step = Step::kGoOn;
    Status status;
  };

  // The order matters: contrast_group uses the value as an index into kNames.
  enum class Declared { kContrast, kSubset, kGroup };

  bool name_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@' || c == '_' ||
           c == '`';
  }

  // The column defined by a contrast, subset or group line: name, base
  // factor and values.
  // Failures without a text of their own take the caller's wording.
  Status define_levels(Workspace& ws, Declared what, int32_t name_first, int32_t name_last) {
    // Builds the new column as a pending one, one past the table, and makes it part of the table
    // near the end by set_count. A failure on the way therefore leaves the column count as it was.
    const std::string name = line_text(name_first, name_last);
    const char* label = what == Declared::kContrast ? " !CONTRAST "
                        : what == Declared::kSubset ? " !SUBSET "
                                                    : " !GROUP ";

    // The base factor: an existing column.
    int32_t base = 0;
    int32_t position = name_last + 1;
    // pickds moves position past the factor's name, which is where read_values starts on the list.
    if (pickds(reader, base, position, pickds_mode::kExisting) != 0 || base == 0) {
      report(" Error: The factor after" + std::string(label) + name + " is not a column of the model");
      return Status::failure();
    }
    const int32_t n = facode.columns.count() + 1;
    if (n > kMaxColumns) {
      report(" Error: The column table is full (" + std::to_string(kMaxColumns) + " columns): cannot define" + label +
             name);
      return Status::failure();
    }
    facode.pending_column_count = n;
    const ColumnView col = pending_column(facode, n);
    col.set_size(1);
    col.set_field_count(1);
    col.clear_words();
    col.set_kind(kind::kContrastLine);
    col.set_real_argument(0.0);
    facode.columns.set_name(n, name);
    for (const char c : name) {
      if (!name_character(c)) {
        report(" Error: Character \"" + std::string(1, c) + "\" is not permitted in this name: " + name);
        return Status::failure();
      }
    }
    // The base has to be a column before the new one, so a definition cannot refer to itself.
    if (base < 1 || base >= n) return Status::failure();

    const ColumnView factor = table_column(facode, base);
    // Room for at least 1000 values, or one for each level of a larger factor: a factor of 2500
    // levels gives 2500.
    const int32_t capacity = std::max(1000, factor.size());
    // Word 2 is the word before the values: the design and the data summary
    // read the list from the word after it.
    const int64_t first = ws.map().next_free();
    if (Status fits = fits_code_word(first, "The" + std::string(label) + "values"); fits.failed()) return fits;
    if (Status fits = workspace_fits(state(), ws, first + 1, capacity, "the" + std::string(label) + "values");
        fits.failed())
      return fits;
    col.set_value_list_base(static_cast<int32_t>(first));
    // The new column takes the field offset of its base factor and so works from the same data.
    col.set_field_offset(factor.field_offset());
    int32_t m = 0;
    if (read_values(ws, first + 1, capacity, position, m) != 0) return Status::failure();
    auto value = [&](int32_t i) -> double& { return ws.x(first + i); };  // i = 1..m
    // When the base is the newest column and is named exactly "Trait", its size is set from the
    // list below instead of being checked against it.
    const bool trait_base = name_of(base) == "Trait" && base == n - 1;
    const std::string base_name = name_of(base);

    if (what == Declared::kContrast) {
      const int32_t z = factor.size();
      // None of these cases fails. A factor of 4 levels with 3 coefficients gets the warning and
      // keeps its size; a factor of size 2 with 4 coefficients gets the notice and is resized to
      // 4; size 1 is taken for a covariate.
      if (trait_base) {
        factor.set_size(m);
      } else if (m < 2 || (z > 2 && z != m)) {
        report(fio::format("(A,I0,A,A,A)", " Warning: Expected ", z, " coefficients in definition of", label, name));
        std::vector<double> values;
        for (int32_t i = 1; i <= m; ++i) values.push_back(value(i));
        report("based on factor " + base_name + fio::format("(A,I0,A)", ". Found ", m, ":") +
               (m > 0 ? fio::free_format(values) : std::string()));
      } else if (m >= 2 && z == 1) {
        report(" Warning: Contrast " + name + " is based on a covariate " + base_name + "!");
      } else if (m > 2 && z == 2) {
        report(" Notice: Contrast " + name + ": " + base_name + fio::format("(A,I0,A)", " assigned ", m, " levels."));
        factor.set_size(m);
      }
      col.set_value_count(m);
    } else {
      // A subset or a group needs its levels.
      if (m < 1) {
        report(" Error: No levels given for" + std::string(label) + name);
        return Status::failure();
      }
      if (trait_base) {
        // The last value is tried as the number of traits: the list 1 3 5 gives 5, which is at
        // least the 3 values read, so the factor gets size 5. The group list 1 1 2 gives 2, so the
        // count 3 is used.
        const int32_t traits = static_cast<int32_t>(value(m));
        if (traits >= m) {
          factor.set_size(traits);
        } else {
          // The size is set before trailing zeros are dropped from a group list, so 1 2 0 gives
          // size 3 and leaves two values.
          factor.set_size(m);
          if (what == Declared::kGroup)
            while (m > 1 && value(m) == 0.0) --m;
        }
      } else if (factor.size() > 2 && factor.size() < m) {
        report(" Notice: !SUBGROUP/!SUBSET list for " + name + " is longer than declared size of " + base_name);
      }
      if (what == Declared::kGroup) {
        // The list 1 1 2 3 3 makes a factor of 3 levels, whatever the number of values.
        double largest = value(1);
        for (int32_t i = 2; i <= m; ++i) largest = std::max(largest, value(i));
        // The largest group number is the size of the new factor.
        if (!(largest < 2147483648.0)) {
          // The test above is written as a negation so that a largest value that is not a number
          // ends here as well.
          report(" Error: Group number" + fio::free_format(largest) + " is too large in" + std::string(label) + name);
          return Status::failure();
        }
        col.set_kind(kind::kGroup);
        col.set_value_count(m);
        // The clamp covers the low end, which the test above leaves open, so that the cast stays
        // in range.
        col.set_size(static_cast<int32_t>(std::clamp(largest, -2147483648.0, 2147483647.0)));
      } else {
        while (m > 2 && value(m) == 0.0) --m;
        // The sign of the stored count tells whether the levels ascend: 1 2 3 is stored as 3,
        // while 1 3 2 is stored as -3. Equal neighbours count as ascending.
        bool ascending = true;
        for (int32_t i = 2; i <= m; ++i) ascending = ascending && !(value(i) < value(i - 1));
        col.set_size(m);
        col.set_kind(kind::kSubset);
        col.set_field_count(factor.field_count());
        col.set_value_count(ascending ? m : -m);
        // Long lists are shown ten to a line for at most ten lines, so 25 levels give lines headed
        // 1, 11 and 21, and levels past the 100th are not shown.
        if (m > 10) {
          for (int32_t row = 0; row < 10 && row * 10 < m; ++row) {
            std::vector<int64_t> levels;
            for (int32_t i = row * 10 + 1; i <= std::min(m, row * 10 + 10); ++i)
              levels.push_back(static_cast<int64_t>(std::clamp(value(i), -9.0e18, 9.0e18)));
            report(fio::format("(I3,': ',10I7)", row * 10 + 1, levels));
          }
        }
      }
    }
    debug_values(std::span<const double>(&ws.x(first + 1), static_cast<std::size_t>(m)), n);
    // From here on the column is part of the table.
    facode.columns.set_count(n);
    // Only the values kept are reserved, not the capacity asked for above, and m is the count
    // after trailing zeros were dropped.
    ws.map().take_reals("defined levels", 1 + m);  // the word before the values, then the values
    return {};
  }

  // `wording` is the wording of a failure without a text of its own on the
  // rest of the line: a declaration's once its name is read.
  Declaration contrast_group(Workspace& ws, std::string_view& wording) {
    // Sorts out three uses of the same words: a definition with a name, a factor and values; a
    // request to continue, with or without a file name; and a plain number. A definition takes the
    // whole line and returns kNextLine. The others return kGoOn, so list_line still reads the
    // rest.
    const int32_t c = find_on_line("!CON");
    const int32_t s = find_on_line("!SUB");
    const int32_t g = find_on_line("!GRO");
    // With both words on one line neither is a definition: !SUBSET gives a number and !CONTRAST
    // the continuation setting, where a result below 1 switches continuation off.
    if (c != 0 && s != 0) {
      dataline.sm = option(reader, "!SUB!sub", 4, 0);
      const int32_t v = read_continuation_qualifier(state(), "!CON!con", 1);
      if (v >= 1) {
        worklg.continue_run = true;
        if (v >= 2) worklg.tsv_continue = true;
      } else {
        worklg.continue_run = false;
        worklg.tsv_continue = false;
      }
      return {};
    }
    const Declared what = c != 0 ? Declared::kContrast : s != 0 ? Declared::kSubset : Declared::kGroup;
    const int32_t p = c != 0 ? c : s != 0 ? s : g;
    if (p == 0) return {};

    // The qualifier word (its "!" and letters) and the start of its argument.
    int32_t q = p + 1;
    while (q <= last_position() && static_cast<unsigned char>(line_at(q)) >= 'A') ++q;
    // The word ends at the first character below "A", so a blank, a digit or a quote closes it.
    const int32_t word_last = q - 1;
    while (q <= last_position() && line_at(q) == ' ') ++q;
    if (line_at(q) == '"' || line_at(q) == '\'') {
      // A quoted name is a continuation file, as a bare name is below: it is
      // read as on the data-file line (taken whole, however long).
      static constexpr std::string_view kNames[] = {"!CON!con", "!SUB!sub", "!GRO!gro"};
      // The qualifier has to be on the line still for this reader, so the word is blanked only
      // after this branch.
      read_continuation_qualifier(state(), kNames[static_cast<std::size_t>(what)], 1);
      worklg.continue_run = true;
      return {};
    }
    blank_range(p, word_last);
    const bool subset = what == Declared::kSubset;

    if (q > last_position() || line_at(q) == '!') {
      // No argument: a bare !SUBSET sets no number, the others ask for
      // continuation.
      if (subset) {
        dataline.sm = 0;
      } else {
        worklg.continue_run = true;
      }
      return {};
    }
    const char ch = line_at(q);
    // Characters below "A" include the digits, so the argument is a number here and not a name.
    if (static_cast<unsigned char>(ch) < 'A') {
      if (subset) {
        int32_t position = q;
        int32_t ivalue = 0;
        double rvalue = 0.0;
        inintr(reader, alpha.jobline, position, ivalue, rvalue, last_position() + 1);
        dataline.sm = ivalue;
      } else {
        // A single character decides: 0 switches continuation off, a larger digit switches it on,
        // and 2 or 3 also sets the kind of the continued file. That one character is then blanked.
        worklg.continue_run = ch > '0';
        if (ch == '2') worklg.tsv_continue = true;
        if (ch == '3') worklg.msv_continue = true;
        blank_range(q, q);
      }
      return {};
    }

    // A name: a continuation file, or a definition.
    wording = what == Declared::kContrast ? " Error in  !CONTRAST label factor values"
              : subset                    ? " Error in   !SUBSET  label factor values"
                                          : " Error in   !GROUP  label factor values";
    const int32_t name_last = word_end(q);
    // Nothing after the name but other qualifiers: the name is that of the
    // continuation file.
    if (blank_from(name_last + 1) || line_text(name_last + 1, last_position()).find('!') != std::string::npos) {
      // The name is taken off the line so that the list readers that follow do not meet it.
      workch.continuation_name = line_text(q, name_last);
      worklg.continue_run = true;
      blank_range(q, name_last);
      return {};
    }
    Status defined = define_levels(ws, what, q, name_last);
    if (defined.failed()) return {Step::kFailed, std::move(defined)};
    return {Step::kNextLine, {}};
  }

  // ------------------------------------------------------------ !ZERO, !GIN, !DAT

  Status zero_statement(Workspace& ws) {
    // The block starts with two words, the number of statements and the position after the last
    // one; each statement then adds its negated value and its list. With the block at 201, !ZERO 5
    // and three values put -5 in 203 and the values in 204 to 206, then set word 202 to 207 and
    // word 201 to 1.
    RealArea& header = workin.zero_block;
    if (!header.placed()) {
      if (Status fits = workspace_fits(state(), ws, ws.map().next_free(), 2, "the !ZERO block"); fits.failed())
        return fits;
      header = ws.map().take_reals("!ZERO block", 2);
      header.at(ws, 1) = 0.0;
      header.at(ws, 2) = static_cast<double>(header.end());
    }
    const int64_t block = header.first();
    // The recorded end must still be the next free word. If another area was taken in between, the
    // next statement would not follow the last one, and the block could not be read in one pass.
    if (block < 1 || block + 1 > ws.lenx() || nint(ws.x(block + 1)) != ws.map().next_free()) {
      report(" Error: Multiple !ZERO statements must be together");
      return Status::failure();
    }
    const int32_t at = find_on_line("!ZER");
    const int32_t v = option(reader, "!ZER!zer", 4, 0);
    const int64_t entry = ws.map().next_free();
    // Room is checked for the longest list, but only the words used are reserved below.
    if (Status fits = workspace_fits(state(), ws, entry, 1 + kMaxZeroValues, "the !ZERO block"); fits.failed())
      return fits;
    ws.x(entry) = -static_cast<double>(v);
    int32_t position = at;
    int32_t count = 0;
    if (read_values(ws, entry + 1, kMaxZeroValues, position, count) != 0) return Status::failure();
    ws.map().take_reals("!ZERO statement", 1 + count);
    // Has to follow take_reals, since it records the new end that the next statement is checked
    // against.
    ws.x(block + 1) = static_cast<double>(ws.map().next_free());
    ws.x(block) += 1.0;
    return {};
  }

  Status gin_list(Workspace& ws) {
    const int32_t at = find_on_line("!GIN");
    const int32_t v = option(reader, "!GIN!GIN", 4, 1);
    const int64_t g = dataline.gin_position;
    // The list uses the words from g - 1, the count, through g, the option's value, to g +
    // kMaxGinValues, hence the lower limit of 2.
    if (g < 2 || g + kMaxGinValues > ws.lenx()) return failure(" Error: No room was reserved for the !GIN list");
    ws.x(g) = static_cast<double>(v);
    int32_t position = at;
    int32_t count = 0;
    if (read_values(ws, g + 1, kMaxGinValues, position, count) != 0) return Status::failure();
    // The count is written last, after the values have been read without error.
    ws.x(g - 1) = static_cast<double>(count);
    return {};
  }

  // Skips the rest of the qualifier word and the blanks after it, then takes everything up to the
  // last position as the name, inner blanks included.
  Status data_name() {
    const int32_t at = find_on_line("!DAT");
    blank_range(at, at + 3);
    int32_t q = at + 4;
    while (q <= last_position() && line_at(q) != ' ') ++q;
    while (q <= last_position() && line_at(q) == ' ') ++q;
    if (q > last_position()) {
      report(" Error: !DATA must be followed by the name of the data file");
      return Status::failure();
    }
    alpha.optstring = line_text(q, last_position());
    return {};
  }

  // ------------------------------------------------------------ the list

  // An integer qualifier read only when its letters are on the line; `store`
  // receives the result.
  template <class Store>
  void when_present(std::string_view letters, std::string_view names, int32_t n, int32_t bare, Store store) {
    // When the letters are absent the option is not read and store is not called, so a setting
    // from an earlier line survives.
    if (on_line(letters)) store(option(reader, names, n, bare));
  }
  // The letters looked for are the first n characters of names: "!SKI!ski" with 4 looks for
  // "!SKI".
  void when_present(std::string_view names, int32_t n, int32_t bare, int32_t& word) {
    when_present(names.substr(0, static_cast<std::size_t>(n)), names, n, bare, [&](int32_t v) { word = v; });
  }
  void real_when_present(std::string_view names, int32_t n, double bare, double& word) {
    if (on_line(names.substr(0, static_cast<std::size_t>(n)))) word = dpoptn(reader, names, n, bare);
  }

  // Steps 1 to 3 of a list line and the !ZERO statement.
  Status list_line_start(Workspace& ws) {
    // Results below 2 here, or below 3 for !MSV, leave the continuation flags as they are.
    if (read_continuation_qualifier(state(), "!TSV!tsv", 2) >= 2) {
      worklg.continue_run = true;
      worklg.tsv_continue = true;
    }
    if (read_continuation_qualifier(state(), "!MSV!msv", 3) >= 3) {
      worklg.continue_run = true;
      worklg.msv_continue = true;
    }
    if (Status format = read_format_qualifier(state()); format.failed()) return format;
    if (read_own_qualifier(state()) != 0 || read_pin_qualifier(state()) != 0) return Status::failure();
    if (on_line("!MER")) {
      if (Status merge = getmerge(state()); merge.failed()) return merge;
    }
    if (Status match = read_match_qualifier(state()); match.failed()) return match;

    when_present("!SKI!ski", 4, 0, dataline.skip_lines);
    when_present("!SPE!spe", 4, 1, dataline.spe);
    if (on_line("!RSK")) dataline.rsk = optstr(state(), "!RSK!rsk", 4, 0, dataline.rsk_label, " Ecode ");
    if (on_line("!FIL")) {
      dataline.filter_column = option(reader, "!FIL!fil", 4, 0);
      // The field is stored first and then checked, so a bad number is in dataline when the
      // failure is returned.
      if (Status field = check_record_field(state(), "!FILTER", dataline.filter_column); field.failed()) return field;
    }
    if (on_line("!SEL")) read_select_qualifier(state(), "!SEL!sel", dataline.select_value);
    if (on_line("!EXC")) read_select_qualifier(state(), "!EXC!exc", dataline.exclude_value);
    when_present("!KCV!kcv", 4, 1, dataline.kcv);
    if (on_line("!GIN")) {
      if (Status gin = gin_list(ws); gin.failed()) return gin;
    }
    when_present("!VAR!VAR", 4, 1, dataline.variance_scale);
    when_present("!SIG", "!SIG!VAR", 4, 1, [this](int32_t v) { dataline.variance_scale = v; });
    when_present("!FIX", "!FIX!VAR", 4, 1, [this](int32_t v) { dataline.variance_scale = v; });
    // Four qualifiers share this word, and the last of these calls to find its letters decides.
    // !GAMMA stores its value negated, so 2 becomes -2, which keeps it apart from the other three.
    when_present("!GAM", "!GAM!GAM", 4, 1, [this](int32_t v) { dataline.variance_scale = -v; });
    return {};
  }

  // The plot slot that the next plot qualifiers write: a slot already used
  // passes on to the next one, the last slot being reused.
  void next_plot_slot() {
    int32_t& current = dataline.current_plot_slot;
    // The clamp turns a slot number that was never set into 1, so the index below is valid.
    current = std::clamp(current, 1, dataline_t::kMaxPlotSlots);
    const auto& slot = dataline.plot[static_cast<std::size_t>(current)];
    if (slot.x != 0 || slot.y != 0 || slot.g != 0 || slot.j != 0)
      current = std::min(current + 1, dataline_t::kMaxPlotSlots);
  }

  // Each call searches the whole line, so the order of the qualifiers on it does not matter, but
  // the order of the calls does. Where two write the same word, such as !IMP and !RBG, !SLO and
  // !UPD, or !EM and !PX, the later call decides when both are present.
  Status remaining_list(Workspace& ws) {
    auto& d = dataline;
    when_present("!SAV!sav", 4, 3, d.save_copy);
    when_present("!REC", "!REC!rec", 4, 1, [this](int32_t v) { dataline.recode = v; });
    when_present("!SLN!sln", 4, 1, d.sln_style);
    when_present("!TXT!txt", 4, 1, d.txt);
    when_present("!PVS!pvs", 4, 1, d.pvs_style);
    when_present("!TAB!tab", 4, 1, d.tab_style);
    when_present("!YHT!yht", 4, 1, d.yht_style);
    when_present("!RR!ee", 3, -1, d.record_limit);
    when_present("!CSV!csv", 4, 1, d.csv);
    // The count can be raised but not lowered: with 8 held, !READ 5 leaves 8.
    workin.read_field_count = std::max(option(reader, "!REA!rea", 4, workin.read_field_count), workin.read_field_count);
    when_present("!IMP!imp", 4, 10, d.imputation_count);
    when_present("!RBG!rbg", 4, 10, d.imputation_count);
    when_present("!IMR!imr", 4, 50, d.imr);
    when_present("!CI!ci", 3, 9999, d.ci);
    if (Status hold = read_hold_list(state(), ws, false); hold.failed()) return hold;
    when_present("!CD!cd", 3, 1, d.cd);
    when_present("!VR!VR", 3, 1, d.vr);
    when_present("!SCR!scr", 4, 1, d.scr);
    when_present("!SMX!smx", 4, 1, d.smx);
    when_present("!SM!sm", 3, 0, d.sm);
    when_present("!MAX!max", 4, 1, d.max_iterations);
    when_present("!BEN!ben", 4, 9, d.bend);
    when_present("!MVI!mvi", 4, 1, d.missing_value_handling);
    // This qualifier and !MVE store -1 and !MVM stores -2 whatever number is written; all three
    // come after !MVI and so override it.
    when_present("!MVR", "!MVR!mvr", 4, 1, [this](int32_t) { dataline.missing_value_handling = -1; });
    // One number sets two things: 1 or more marks the final iteration, and 2 or 3 also sets the
    // kind of the continued file.
    const int32_t fin = option(reader, "!FIN!fin", 4, 1);
    if (fin >= 1) worklg.final_iteration = true;
    if (fin == 2) worklg.tsv_continue = true;
    if (fin == 3) worklg.msv_continue = true;
    when_present("!MVE", "!MVE!mve", 4, 1, [this](int32_t) { dataline.missing_value_handling = -1; });
    when_present("!MVM", "!MVM!mvm", 4, 1, [this](int32_t) { dataline.missing_value_handling = -2; });
    when_present("!MP!MP", 3, 1, d.mp);
    when_present("!NOC!noc", 4, 1, d.noc);
    when_present("!KNO!kno", 4, 1, d.knots);
    when_present("!PP!pp", 3, 1, d.pp);
    real_when_present("!SCA!sca", 4, 1.0, d.sca);
    when_present("!DEN!den", 4, 0, d.den);
    when_present("!GDE!gde", 4, 1, d.gde);
    int32_t tau = option(reader, "!TAU!tau", 4, 1);
    // The flag is copied right after each read, and again after !BET, so that it belongs to the
    // value held in tau.
    bool named = facode.named_argument_flag;
    if (tau == 0 && on_line("!BET")) {
      tau = option(reader, "!BET!bet", 4, 1);
      named = facode.named_argument_flag;
    }
    // The sign records how the argument was given: a named argument 3 is stored as -3, a plain one
    // as 3.
    if (tau != 0) d.tau = named ? -tau : tau;
    when_present("!GK!gk", 3, 1, d.gk);
    when_present("!GL", "!GLM!glm", 4, 2, [this](int32_t v) { dataline.glm = v; });
    when_present("!KEE!kee", 4, 0, d.residual_trait);
    when_present("!AS", "!ASM!ASU", 4, 1, [this](int32_t v) { dataline.residual_trait = v; });
    for (const auto& [names, label, word] :
         {std::tuple<std::string_view, std::string_view, int32_t*>{"!SEC!sec", "!SECTION", &d.section_field},
          {"!ROW!row", "!ROWFAC", &d.row_field},
          {"!COL!col", "!COLFAC", &d.column_field}}) {
      if (!on_line(names.substr(0, 4))) continue;
      *word = option(reader, names, 4, 0);
      // Each of the three field numbers is checked as soon as it is stored, and the first bad one
      // ends the line.
      if (Status field = check_record_field(state(), label, *word); field.failed()) return field;
    }
    when_present("!IDL!idl", 4, 4, d.idl);
    when_present("!VCC!vcc", 4, 1, d.vcc);
    if (const int32_t at = find_on_line("!NOR"); at != 0) {
      d.reorder = false;
      // No option call reads this qualifier, so its word is blanked by hand.
      blank_range(at, word_end(at));
    }
    when_present("!PRI!pri", 4, 1, d.print_setting);
    when_present("!BLU!blu", 4, 2, d.blu);
    // This is the word brief() tests, so the setting governs the reports that come after it; the
    // line's own QUALIFIERS report is already out.
    when_present("!BR!br", 3, 1, workin.b_value);
    when_present("!SUM!sum", 4, 1, d.sum);
    when_present("!SCO!sco", 4, 1, d.sco);
    when_present("!SLO!slo", 4, 1, d.slo);
    when_present("!UPD!upd", 4, 1, d.slo);
    when_present("!REP!rep", 4, 1, d.rep);
    if (option(reader, "!TE!te", 3, 1) >= 1) worklg.test = true;
    // A result of 0 is taken as no setting, so an ordering code already chosen stays.
    if (const int32_t v = option(reader, "!SO!EQ", 3, -1); v != 0) d.ordering_code = v;
    real_when_present("!STE!ste", 4, 0.1, d.step_factor);
    real_when_present("!ADJ!adj", 4, 0.0, d.adj);
    real_when_present("!YSS!yss", 4, 0.0, d.yss);
    real_when_present("!ARL!arl", 4, 0.75, d.arl);
    when_present("!NES!nes", 4, 0, d.nes);
    when_present("!EM!em", 3, 1, d.em);
    when_present("!PX!px", 3, 2, d.em);
    when_present("!WVC!wvc", 4, 3, d.wvc);
    if (on_line("!TOL")) d.tol_first = option2a(reader, "!TOL!tol", 4, 2, d.tol_second);
    when_present("!AKA!aka", 4, 1, d.aka);
    when_present("!AIP!aip", 4, 20, d.aip);
    when_present("!AIS!ais", 4, -1, d.ais);
    when_present("!AIL!ail", 4, -1, d.ail);
    // Each of the pair is read when it is written, so that "!AIW" alone
    // leaves the !AIV real as it was.
    real_when_present("!AIV!aiv", 4, 1.0, d.aiv);
    when_present("!AIW!AIW", 4, 0, d.aiw);
    when_present("!OUT!out", 4, 1, d.out);
    when_present("!OSC!osc", 4, 1, d.osc);
    if (on_line("!WOR")) {
      // One request per line: when both words are present !WORKSPACE is used and !MEM is not
      // looked at.
      workspace_request(state(), option(reader, "!WOR!wor", 4, 64), ws.lenx());
    } else if (on_line("!MEM")) {
      workspace_request(state(), option(reader, "!MEM!mem", 4, 64), ws.lenx());
    }
    // Runs once before the slot is chosen, so all plot qualifiers on one line go to the same slot
    // and those on a later line to the next.
    if (on_line("!X") || on_line("!Y") || on_line("!G") || on_line("!J")) next_plot_slot();
    auto& slot = d.plot[static_cast<std::size_t>(std::clamp(d.current_plot_slot, 1, dataline_t::kMaxPlotSlots))];
    when_present("!X", "!X!x", 2, 0, [&](int32_t v) { slot.x = plot_field(state(), "!X", v); });
    when_present("!Y", "!Y!y", 2, 0, [&](int32_t v) { slot.y = plot_field(state(), "!Y", v); });
    when_present("!G", "!G!g", 2, 0, [&](int32_t v) { slot.g = plot_field(state(), "!G", v); });
    if (on_line("!J")) plot_j_rule(state(), option(reader, "!J!j", 2, 1));
    if (on_line("!DAT")) {
      if (Status name = data_name(); name.failed()) return name;
    }
    if (on_line("!NOD")) {
      // The value is not kept; the presence of the qualifier alone switches graphics off.
      option(reader, "!NOD!nod", 4, 0);
      worklg.graphics = false;
    }
    when_present("!DIS!dis", 4, 15, d.plot_device);
    graphdrvr(state());
    if (option(reader, "!SPA!spa", 4, 1) >= 1) d.spa = true;
    if (option(reader, "!TWO!two", 4, 1) >= 1) d.two = true;
    when_present("!VGS!vgs", 4, 6, d.vgs);
    when_present("!RES!res", 4, 1, d.res);
    when_present("!DES!des", 4, 1, d.des);
    when_present("!DEV", "!DEV!dev", 4, 1000,
                 [this](int32_t v) { dataline.resolution[dataline_t::kFactorResolution] = v; });
    // Shares its entry with !DEV and is read after it, so it decides when both are given.
    when_present("!FAC", "!FAC!fac", 4, 1000,
                 [this](int32_t v) { dataline.resolution[dataline_t::kFactorResolution] = v; });
    when_present("!POL", "!POL!pol", 4, 1000,
                 [this](int32_t v) { dataline.resolution[dataline_t::kPolynomialResolution] = v; });
    when_present("!DF!df", 3, 0, d.df);
    when_present("!EXT!ext", 4, 1, d.ext);
    if (Status setting = check_conditional_test_setting(state()); setting.failed()) return setting;
    when_present("!TYP!typ", 4, 1, workin.wald_test_kind);
    when_present("!FA!fa", 3, 1, workin.wald_test_kind);
    when_present("!FC!fc", 3, 1, workin.wald_test_kind);
    when_present("!AOD!aod", 4, 1, d.aod);
    when_present("!KAD!kad", 4, 3, d.kad);
    when_present("!KEN!ken", 4, 3, workin.denominator_df);
    // Writes the same word as !KEN and is read after it, so !DDF decides when both are given.
    when_present("!DDF!ddf", 4, 6, workin.denominator_df);
    if (on_line("!LAST") || on_line("!HIGH")) {
      // A filled first entry means that a list was read before, on this line's predecessors in the
      // job, since the table outlasts the line.
      if (d.high[1].term >= 1) {
        report(" Error: Only one !LAST/!HIGH list is allowed");
        return Status::failure();
      }
      if (gethigh(state()) != 0) return Status::failure();
    }
    link_df_adjust(state());
    return {};
  }

  Status list_line(Workspace& ws) {
    if (Status start = list_line_start(ws); start.failed()) return start;
    // A !ZERO line ends here: the qualifiers of remaining_list are not read from it.
    if (on_line("!ZER")) return zero_statement(ws);
    return remaining_list(ws);
  }

  // The dummy model line of a job whose input ends before its model line.
  void dummy_model_line() {
    // Walks back from the last column to one with a positive size, or to column 1 when there is
    // none. Sizes 1, 4, 1, 0, 0 give column 3, whose name is then written before "~ mu mv".
    int32_t c = std::clamp(facode.columns.count(), 1, kMaxColumns);
    while (c > 1 && table_column(facode, c).size() <= 0) --c;
    const std::string line = name_of(c) + " ~ mu mv";
    alpha.jobline = line;
    // The line may be longer than the usual 40 characters with a long name.
    workin.line_length = std::max<int32_t>(40, static_cast<int32_t>(alpha.jobline.len_trim()) + 1);
    const char* notice[] = {" Notice: A dummy model statement has been generated as Ostrel needs",
                            "a valid model line before it will read the data."};
    for (const char* text : notice) fio::write_line(workin.screen_channel, text);
    fio::write_line(workin.screen_channel, line);
    // The screen gets the notice in any case, the report only when it is not brief.
    if (!brief()) {
      for (const char* text : notice) report(text);
      report(line);
    }
  }

  // A job line before the model line that holds no "~" and begins with a
  // name (not "!", nor the bare numbers that the syntax-change text answers)
  // is no qualifier line: most often it is the model line with its "~" left
  // out.  Taking it for qualifiers would read its words as options
  // (or run out of lines and analyse a made-up model), so the run stops here
  // (the result fails).
  Status not_a_model_line_without_tilde() {
    if (find_on_line("~") != 0) return {};
    int32_t p = 1;
    while (p <= last_position() && line_at(p) == ' ') ++p;
    // Blank lines and lines whose first character is not a letter pass on to the qualifier reader.
    if (p > last_position() || std::isalpha(static_cast<unsigned char>(line_at(p))) == 0) return {};
    const std::string text = line_text(p, static_cast<int32_t>(alpha.jobline.len_trim()));
    report(" Error at " + job_line_place(reader) +
           ": the model line has no \"~\" (write the response before \"~\"): " + text);
    return failure("No \"~\" in the model line (" + job_line_place(reader) + ")");
  }

  // ------------------------------------------------------------ public

  HeldStatement hold_tabulate_line() {
    // Writes a TABULATE statement to the side table channel for later and empties the line. Such a
    // line holds "~", so this has to run before process_qualifier_line, which would take it for
    // the model line.
    const int32_t last = last_position();
    if (find_on_line("~") == 0) return {};
    auto tabulate_word = [this](int32_t p) {
      // Three spellings are known, and the first three characters alone are compared.
      const std::string w = line_text(p, p + 2);
      return w == "TAB" || w == "Tab" || w == "tab";
    };
    int32_t from = 0;
    if (tabulate_word(1)) {
      from = 1;
    } else if (line_at(1) == ' ') {
      int32_t p = 1;
      while (p <= last && line_at(p) == ' ') ++p;
      if (p <= last && tabulate_word(p)) from = p;
    }
    if (from == 0) return {};
    std::string text = line_text(from, last);
    text.erase(text.find_last_not_of(' ') + 1);
    if (fio::write_line(channel::kSideTable, text) != fio::kIoOk)
      return {false, failure(" Error: The statement holder cannot keep the TABULATE line")};
    // Counted only after the write succeeded, so the count matches the statements on the channel.
    ++workin.held_statement_count;
    alpha.jobline.clear();
    workin.line_length = 1;
    return {true, {}};
  }

  QualifierLineResult process_qualifier_line(Workspace& ws) {
    // The model line is left on the job line as it stands, for the caller to read.
    if (find_on_line("~") != 0) return {kModelLine, {}};
    // A failing step that gives no text of its own fails with the line's
    // wording (a declaration's once its name is read).
    std::string_view wording = "Error reading extra qualifiers";
    Status status = qualifier_line_steps(ws, wording);
    if (status.failed()) return {kFailed, std::move(status).or_text(wording)};
    return {kDone, {}};
  }

  // Picks one reader for the line by the first of these qualifiers it finds. Splines, design
  // tables, definitions and !PVAL use the line for themselves; anything else, and a !CONTRAST,
  // !SUBSET or !GROUP that defines nothing, goes on to list_line.
  Status qualifier_line_steps(Workspace& ws, std::string_view& wording) {
    const int32_t bang = find_on_line("!");
    if (bang == 0) {
      // A line of bare numbers after a knot setting is an older way to give knot points, so the
      // present form is shown before the failure.
      if (dataline.knots > 0) {
        report(fio::free_format(dataline.knots));
        syntax_change_text();
      }
      return Status::failure();
    }
    upcase(alpha.jobline, last_position());
    if (!brief()) report(" QUALIFIERS: " + line_text(bang, static_cast<int32_t>(alpha.jobline.len_trim())));
    // Copied now because the readers change the line, and the messages about !MBF and !FAM quote
    // its beginning.
    const std::string head40 = line_text(1, 40);

    if (const int32_t at = find_on_line("!FOW"); at != 0) {
      getfown(reader, ws);
      if (line_text(at, at + 3) == "!FOW") blank_range(at, at + 4);  // unless the reader went on to another line
      return {};
    }
    if (on_line("!SPL")) return spline_knots(ws).or_text(" Error when reading knot point values");
    if (on_line("!MBF"))
      return mbf_declaration(ws, head40).or_text(" Error setting MBF design matrix:  !MBF mbf(x,k) filename");
    if (on_line("!FAM"))
      return fam_declaration(ws, head40).or_text(" Error setting FAM design matrix:  !FAM fam(x,k) filename");
    if (on_line("!CON") || on_line("!SUB") || on_line("!GRO")) {
      Declaration declared = contrast_group(ws, wording);
      if (declared.step == Step::kFailed) return std::move(declared.status);
      if (declared.step == Step::kNextLine) return {};
    }
    if (on_line("!PVAL")) {
      int32_t channel = workin.currentlu;
      return rdpval(reader, ws, channel, worklg.debug) != 0 ? Status::failure() : Status();
    }
    return list_line(ws);
  }

  // Handles the OSTREL_QUAL environment variable as one qualifier line ahead of those in the job.
  // An unset or empty variable returns the default result with nothing read.
  QualifierLineResult extra_qualifiers(Workspace& ws) {
    // A new run has no !ZERO block yet.  The missing-value handling word is
    // left as the data-file line set it (clearing it here would throw away
    // that line's !MVINCLUDE, !MVREMOVE and !MVMISSING).
    workin.zero_block = {};
    const char* value = std::getenv("OSTREL_QUAL");
    const std::string_view text = value != nullptr ? std::string_view(value) : std::string_view();
    alpha.jobline = text.substr(0, std::min<std::size_t>(text.size(), kMaxLineText));
    // Only the first 20 positions are looked at, so text that starts further along counts as no
    // text.
    if (len_trim(alpha.jobline.sub(1, 20)) == 0) {
      alpha.jobline.clear();
      workin.line_length = 1;
      return {};
    }
    workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
    // Read before substitute_dollars, so the part number is in place when the dollar arguments are
    // replaced.
    if (const int32_t part = option(reader, "!DOP!dop", 4, 1); part >= 1) workin.read_part = part;
    substitute_dollars(reader);
    if (alpha.jobline.blank()) return {};
    return process_qualifier_line(ws);
  }

  // Reads job lines until the model line, which stays on the job line. Held TABULATE lines are
  // passed over, and the first failure ends the reading. When the input ends without a model line,
  // a dummy one is made and the result is still a success.
  Status read_qualifier_lines(Workspace& ws) {
    QualifierLineResult extra = extra_qualifiers(ws);
    if (extra.outcome == kFailed) return std::move(extra.status);
    // A "~" in the environment text makes it the model line, and no job line is read here.
    if (extra.outcome == kModelLine) return {};
    int32_t channel = workin.job_channel;
    for (;;) {
      if (gtline(reader, channel) != 0) {
        // An input that ended on a fault is no job without a model line.
        if (!reader.state.input_failure.empty()) return failure(reader.state.input_failure);
        dummy_model_line();
        return {};
      }
      HeldStatement held = hold_tabulate_line();
      if (held.status.failed()) return std::move(held.status);
      if (held.held) continue;
      // Comes after the TABULATE lines are held and applies to job lines alone; the environment
      // text does not go through it.
      if (Status line = not_a_model_line_without_tilde(); line.failed()) return line;
      QualifierLineResult r = process_qualifier_line(ws);
      if (r.outcome == kFailed) return std::move(r.status);
      if (r.outcome == kModelLine) return {};
    }
  }
};

}  // namespace

// Each of these entry points builds a new QualifierLines for its one call, so nothing is carried
// from call to call except what the state holds.
HeldStatement hold_tabulate_line(DataLineState& st) { return QualifierLines(st).hold_tabulate_line(); }

QualifierLineResult process_qualifier_line(DataLineState& st, Workspace& ws) {
  return QualifierLines(st).process_qualifier_line(ws);
}

QualifierLineResult extra_qualifiers(DataLineState& st, Workspace& ws) {
  return QualifierLines(st).extra_qualifiers(ws);
}

Status read_qualifier_lines(DataLineState& st, Workspace& ws) { return QualifierLines(st).read_qualifier_lines(ws); }

}  // namespace ostrel
