// The field-definition section of a job (see fielddef.h).
//
// The scan walks alpha.jobline one character at a time.  A name starts a
// new column and a new input field; a number after it is the column's size
// ("*" a factor of unknown size); "!" starts a qualifier.  Qualifiers that
// describe the field (factor kinds, pedigree, level names, groups, skips,
// sorting, dates, the target field) are read here; every other qualifier is
// a transformation and goes to the compiler (xformcomp.h).  When a line is
// used up the next one is read and classified: another definition line,
// a merge line, a folder line, or the data-file line that ends the section.
#include "data/fielddef.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "data/aigetown.h"
#include "data/aimerge.h"
#include "data/levnames.h"
#include "data/scanline.h"
#include "data/xformcomp.h"
#include "language/gtline.h"
#include "language/option.h"
#include "shared/fio/channel_numbers.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/limits.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

constexpr int32_t kNameLength = kColumnNameLength;
constexpr int32_t kVcolnoScanLimit = 2048;
constexpr int32_t kSortWordLimit = 80;          // the letters of a "!S" word are examined up to this column
constexpr std::string_view kSkipName = "zQkP";  // a "!CSK" word becomes a column of this name

// What a step leaves the scan to do next.
enum class Flow {
  kGoOn,  // scan on at the scan position
  kEnd,   // the data-file line is in alpha.jobline: end of the section
  kFail,  // the section fails (texts on the report; the failure in Section::failure_)
};

using scanline::file_exists;
using scanline::is_either;
using scanline::is_letter;
using scanline::kLine;
using scanline::trim_right;

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

enum class LineKind { kDefinition, kDataLine, kPassOver, kParseError, kNoFile };

// The scan of one section over the job line, with the run state the
// definitions are written into: the steps of the scan are its members.
class Section : public scanline::Line, private FieldDefState {
 public:
  explicit Section(FieldDefState& st)
      : Line(st.alpha.jobline, st.workin.line_length, st.alpha.data_folder), FieldDefState(st) {}

  FieldDefinitionsEnd read(int32_t& status, Workspace& ws, int32_t& label_slots_in_use);
  Status parse_failure();

 private:
  // The failure a step that returned Flow::kFail met (without a text when
  // the step had none to give), and whether merge lines were carried out.
  Status failure_;
  bool merged_ = false;

  Flow fail(Status status) {
    failure_ = std::move(status);
    return Flow::kFail;
  }

  FieldDefState& state() { return *this; }

  bool echo_suppressed() { return workin.b_value != 0; }

  // Replaces a word beginning "!CSK" (up to the next blank) by the skip name.
  void replace_skip_word(int32_t p) {
    const int32_t end = next_blank(p);
    for (int32_t q = p; q < end; ++q) set_at(q, ' ');
    for (std::size_t i = 0; i < kSkipName.size() && p + static_cast<int32_t>(i) < end; ++i)
      set_at(p + static_cast<int32_t>(i), kSkipName[i]);
  }
  void replace_skip_words() {
    const int32_t last = last_nonblank();
    for (int32_t p = 1; p + 3 <= last; ++p)
      if (part(p, p + 3) == "!CSK" && (p == 1 || at(p - 1) == ' ')) replace_skip_word(p);
  }

  // ---------------------------------------------------------------------------
  // Failures.

  Flow parse_error() { return fail(parse_failure()); }

  Flow limit_failure(std::string_view report_text, std::string_view failure_text) {
    report(report_text);
    reord.label_block_count = 0;
    return fail(Status::failure(std::string(failure_text)));
  }

  // A line with "." that names no file: neither a data file nor a field.
  Flow no_file_failure() {
    const std::string word = part(1, next_blank(1) - 1);
    return limit_failure(
        " Error at " + job_line_place(reader) + ": " + word + " is no file, and a field name may not include \".\"",
        "No file or field " + word + " (" + job_line_place(reader) + ")");
  }

  Flow record_length_failure() {
    return limit_failure(
        fio::format("(A,I0,A)", " Job aborted: Ostrel cannot handle more than ", kMaxRecordLength, " input fields"),
        "Too many input fields");
  }

  Flow transformation_limit_checks() {
    if (facode.transformation_count > kMaxTransformations)
      return limit_failure(fio::format("(A,I0,A)", " Job aborted: No more than ", kMaxTransformations,
                                       " transformations may be declared."),
                           "Too many transformations");
    if (reord.record_length > kMaxRecordLength) return record_length_failure();
    return Flow::kGoOn;
  }

  Flow too_many_label_blocks() {
    return limit_failure(fio::format("(A,I0,A)", " Job aborted: No more than ", kMaxLabelBlocks,
                                     " factors may have level labels or codes (!A, !I, !L)."),
                         "Too many labelled factors");
  }

  Flow skip_limit_failure() {
    report(fio::format("(A,A,I0,A)", " Job aborted: Data field !SKIP qualifier is not permitted", " after ",
                       kMaxSkipFields, " fields accepted."));
    return parse_error();
  }

  // ---------------------------------------------------------------------------
  // Beginning a definition (a name where the last column is complete, or
  // the start of the section).

  Flow begin_definition(FieldDefScan& s) {
    if (option(reader, "!SPE!spe", 4, 1) != 0) worklg.special_char = true;
    replace_skip_words();
    int32_t n = facode.columns.count() + 1;
    // A "!CSK" column just finished is taken out again: its size becomes the
    // skip count of its input field, which the next field takes over.
    if (n >= 2 && facode.columns.name(n - 1) == kSkipName) {
      const int32_t field = smllcm.rlevel[static_cast<std::size_t>(n - 1)];
      if (field > kMaxSkipFields || field < 1) return skip_limit_failure();
      // Added in 64 bits and kept within 32: two "!CSKIP" words of 2^31 - 1
      // before one field must not overflow its count.
      int32_t& skip = facode.field_skip_count[static_cast<std::size_t>(field)];
      skip = static_cast<int32_t>(
          std::clamp<int64_t>(int64_t{skip} + pending_column(facode, n - 1).size(), INT32_MIN, INT32_MAX));
      facode.columns.set_name(n - 1, "");
      facode.columns.set_count(facode.columns.count() - 1);
      --reord.record_length;
      n = facode.columns.count() + 1;
    }
    // Limits, checked before anything is written for column n.
    if (n > kMaxDataColumns)
      return limit_failure(fio::format("(A,I0,A)", " Job aborted: No more than ", kMaxDataColumns,
                                       " factors/covariates/etc may be declared."),
                           "Too many field definitions");
    if (facode.transformation_count > kMaxTransformations)
      return limit_failure(fio::format("(A,I0,A)", " Job aborted: No more than ", kMaxTransformations,
                                       " transformations may be declared."),
                           "Too many transformations");
    pending_column(facode, n).set_size(0);
    s.column = n;
    s.operation = 0;
    s.operand = 0.0;
    workin.job_status = n;
    if (worklg.debug) fio::write_line(workin.screen_channel, part(1, 50));
    if (reord.record_length > kMaxRecordLength) return record_length_failure();
    smllcm.rlevel[static_cast<std::size_t>(n)] = reord.record_length + 1;
    if (reord.record_length + 1 <= kMaxRecordLength)
      facode.field_label_code[static_cast<std::size_t>(reord.record_length + 1)] = label_code::kPlainNumber;
    return Flow::kGoOn;
  }

  // ---------------------------------------------------------------------------
  // Names, sizes.

  bool reserved_name(std::string_view name, int32_t n) {
    if (name.find_first_of(".*:|(/!") != std::string_view::npos) return true;
    if (name == "mu" || name == "mv" || name == "Trait") return true;
    const FixedText<kNameLength> cut(name);
    for (int32_t k = 1; k < n; ++k)
      if (facode.columns.name(k) == cut) return true;
    return false;
  }

  Flow name_at(FieldDefScan& s) {
    int32_t n = s.column;
    if (pending_column(facode, n).size() != 0) {
      // Column n is complete: a new definition begins with this name.
      if (const Flow f = begin_definition(s); f != Flow::kGoOn) return f;
      n = s.column;
    }
    if (s.block_state > 19) close_repeat_block(facode, s);
    facode.columns.set_count(n);
    const int32_t p = s.position;
    const int32_t end = next_blank(p);
    const std::string name = part(p, end - 1);
    facode.flainv[static_cast<std::size_t>(n)] = static_cast<int32_t>(name.size());
    facode.columns.set_name(n, name);
    if (reserved_name(name, n)) {
      report(" Invalid label for data field: '" + name.substr(0, std::max<std::size_t>(name.size(), 1)) +
             "' contains a reserved character");
      report(std::string(10, ' ') + " or may get confused with a previous label or reserved word");
      return parse_error();
    }
    // Every name makes a new input field.
    if (reord.record_length + 1 > kMaxRecordLength) return record_length_failure();
    if (!s.created_field) workin.read_field_count = reord.record_length;
    ++reord.record_length;
    s.field = reord.record_length;
    facode.field_label_code[static_cast<std::size_t>(s.field)] = label_code::kPlainNumber;
    pending_column(facode, n).set_field_count(1);
    pending_column(facode, n).set_size(1);
    s.created_field = false;
    s.qualifier_count = 0;
    workin.column_level_bound[static_cast<std::size_t>(n)] = reord.level_bound_default;
    s.position = end;
    return Flow::kGoOn;
  }

  void make_pedigree(FieldDefScan& s) {
    s.status_word = -1;
    facode.field_label_code[static_cast<std::size_t>(s.field)] = label_code::kPedigree;
  }

  Flow size_at(FieldDefScan& s) {
    const int32_t n = s.column;
    if (facode.columns.count() < n) return parse_error();
    int32_t p = s.position;
    const int32_t size = read_integer(reader, p);
    const ColumnView col = pending_column(facode, n);
    if (col.size() == -1) {
      q7verror("Ignoring Size in Pedigree factor declaration: " + facode.columns.name(n).str(), 1);
    } else {
      col.set_size(size);
    }
    if (size == -1) make_pedigree(s);
    s.position = next_blank(s.position);
    return Flow::kGoOn;
  }

  // ---------------------------------------------------------------------------
  // Field qualifiers.  On entry s.position is on the letter after the "!".

  // Passes over the rest of the qualifier word.
  void pass_word(FieldDefScan& s) { s.position = next_blank(s.position); }

  // Passes over the letters of the qualifier word (a number may follow
  // directly, as in "!A12").
  void pass_letters(FieldDefScan& s) {
    while (is_letter(at(s.position))) ++s.position;
  }

  // "!A" / "!I": a factor coded from its data values.
  Flow factor_qualifier(FieldDefScan& s, bool alphanumeric) {
    const int32_t n = s.column;
    const ColumnView col = pending_column(facode, n);
    int32_t size = col.size();
    pass_letters(s);
    if (size == -1) {
      report(" Warning:  Do not use !A or !I after !P in a factor definition.");
      return Flow::kGoOn;
    }
    const int32_t e = reord.label_block_count + 1;
    if (e > kMaxLabelBlocks) return too_many_label_blocks();
    reord.label_block_count = e;
    facode.field_label_code[static_cast<std::size_t>(s.field)] = static_cast<int16_t>(e);
    auto& block = reord.label_block[static_cast<std::size_t>(e)];
    block = reord_t::LabelBlock{};
    block.record_word = s.field;
    block.label_count = 0;
    block.level_map_offset = s.default_map_offset;
    reord.label_block[static_cast<std::size_t>(e + 1)].block_start = facode.label_capacity;
    if (size <= 1 && number_follows(s.position)) {
      int32_t p = s.position;
      size = read_integer(reader, p);
      s.position = p;
      if (size < 0) {
        const std::string name(facode.columns.name(n).trimmed());
        return limit_failure(" Error at " + job_line_place(reader) + ": " + name + " declares " + std::to_string(size) +
                                 " levels; a level count cannot be negative.",
                             "Negative level count declared for " + name);
      }
    }
    if (size < 2) size = 2;
    col.set_size(size);
    if (alphanumeric) {
      block.block_start = *s.label_slots_in_use;
      // Counted in 64 bits and held below half the 32-bit range, so that a
      // declared size near 2^31 (or several large ones) cannot overflow the
      // counter, nor the names and end slots added to it later; the level-
      // label table refuses such a count ("Too many alphanumeric (!A) factor
      // level labels").
      constexpr int64_t kSlotCeiling = INT32_MAX / 2;
      *s.label_slots_in_use =
          static_cast<int32_t>(std::min<int64_t>(int64_t{*s.label_slots_in_use} + std::max(size, 5) + 1, kSlotCeiling));
    } else {
      reord.record_base -= static_cast<int64_t>(size) + 1;
      block.block_start = reord.record_base;
    }
    return Flow::kGoOn;
  }

  // "!AS name": the factor shares the level coding of an earlier "!A"/"!I"
  // factor.
  Flow as_qualifier(FieldDefScan& s) {
    int32_t p = s.position + 2;  // after "AS"
    if (at(p) == ' ') p = skip_blanks(p);
    const int32_t end = next_blank(p);
    const std::string text = part(p, end - 1);
    s.position = end;
    auto fail = [&] {
      report(" Error in !AS field declaration (unmatched argument): " + text);
      return parse_error();
    };
    if (reord.label_block_count == 0 || text.empty()) return fail();
    int32_t match = 0;
    int32_t match_field = 0;
    int32_t position = 1;
    for (int32_t k = 1; k <= facode.columns.count() - 1; ++k) {
      const FixedText<kNameLength>& name = facode.columns.name(k);
      if (text.size() <= static_cast<std::size_t>(kNameLength) && name.view().substr(0, text.size()) == text) {
        if (match == 0 || name == text) {
          match = k;
          match_field = position;
        } else {
          report(" Notice: Ambiguous argument in !AS " + text + " taken as " +
                 std::string(facode.columns.name(match).trimmed()) + ", not " + std::string(name.trimmed()));
        }
      }
      position += table_column(facode, k).field_count();
    }
    if (match == 0 || match_field < 1 || match_field > kMaxRecordLength) return fail();
    const int16_t code = facode.field_label_code[static_cast<std::size_t>(match_field)];
    facode.field_label_code[static_cast<std::size_t>(s.field)] = code;
    table_column(facode, facode.columns.count()).set_size(2);
    if (code <= 0) return fail();
    return Flow::kGoOn;
  }

  // "!P": pedigree identity factor; "!PR...": the level bound of the column.
  Flow pedigree_qualifier(FieldDefScan& s) {
    const int32_t n = s.column;
    if (is_either(at(s.position + 1), 'R')) {
      const std::string next5 = part(s.position + 2, s.position + 6);
      if (next5.find_first_of("Oo") != std::string::npos) {
        workin.column_level_bound[static_cast<std::size_t>(n)] = kLevelBoundDefault;
        reord.level_bound_default = kLevelBoundDefault;
      } else {
        workin.column_level_bound[static_cast<std::size_t>(n)] = 1;
        if (next5.find_first_of("Aa") != std::string::npos) reord.level_bound_default = n;
      }
    } else {
      pending_column(facode, n).set_size(-1);
      make_pedigree(s);
    }
    pass_word(s);
    return Flow::kGoOn;
  }

  // "!G k [m]" (also "!F k [m]"): a group of k input fields of m levels each.
  Flow group_qualifier(FieldDefScan& s) {
    const int32_t n = s.column;
    int32_t p = s.position + 1;
    while (is_letter(at(p))) ++p;
    const int32_t k = number_follows(p) ? read_integer(reader, p) : 0;
    if (k < 1) {
      report(" Error: a group of fields (!G) needs a number of fields of at least 1.");
      return parse_error();
    }
    const ColumnView col = pending_column(facode, n);
    col.set_field_count(k);
    int32_t m = col.size();
    const int32_t q = skip_blanks(p);
    if (at(q) == '*') {
      m = 2;
      p = q + 1;
    } else if (is_digit(at(q))) {
      p = q;
      m = read_integer(reader, p);
    }
    m = std::max(m, 1);
    s.position = p;
    if (static_cast<int64_t>(reord.record_length) + k - 1 > kMaxRecordLength) return record_length_failure();
    col.set_size(
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(m) * k, std::numeric_limits<int32_t>::max())));
    for (int32_t f = s.field; f < s.field + k; ++f) facode.field_label_code[static_cast<std::size_t>(f)] = 0;
    reord.record_length += k - 1;
    s.last_created = workin.read_field_count;
    return Flow::kGoOn;
  }

  // "!SKIP k": data items to pass over before the last input field.
  Flow skip_qualifier(FieldDefScan& s) {
    pass_letters(s);
    int32_t k = 0;
    if (number_follows(s.position)) {
      int32_t p = s.position;
      k = read_integer(reader, p);
      s.position = p;
    }
    if (k == 0) k = 1;
    if (reord.record_length > kMaxSkipFields) return skip_limit_failure();
    facode.field_skip_count[static_cast<std::size_t>(reord.record_length)] = k;
    return Flow::kGoOn;
  }

  // "!SORT": the levels are sorted after the data are read.  `o` is the
  // position of the "O" that selected the word.
  Flow sort_qualifier(FieldDefScan& s, int32_t o) {
    reord.label_map_state = 1;
    const int32_t last = reord.label_block_count;
    const bool current = last >= 1 && reord.label_block[static_cast<std::size_t>(last)].record_word == s.field;
    if (current) reord.label_block[static_cast<std::size_t>(last)].level_map_offset = 0;
    const int32_t end = next_blank(o);
    for (int32_t p = o + 1; p < end; ++p) {
      if (is_either(at(p), 'A')) s.default_map_offset = 1;
      if (is_either(at(p), 'O')) {
        s.default_map_offset = -1;
        if (current) reord.label_block[static_cast<std::size_t>(last)].level_map_offset = -1;
      }
    }
    s.position = end;
    return Flow::kGoOn;
  }

  void set_field_code(const FieldDefScan& s, int32_t code) {
    facode.field_label_code[static_cast<std::size_t>(s.field)] = static_cast<int16_t>(code);
  }

  // A field reference makes a new current field ("!V", "!T" other than
  // "!TI", a quote).  Returns the position of a character that is to be
  // read as the next qualifier, or 0.
  Flow target_qualifier(FieldDefScan& s, int32_t& next_qualifier) {
    next_qualifier = 0;
    const char c = at(s.position);
    int32_t p = s.position;
    if (is_either(c, 'T')) {
      p = next_blank(p);
    } else if (is_either(c, 'V') && at(p + 1) == ' ') {
      p = p + 1;
    }
    const int32_t field = vcolno(state(), alpha.jobline.view(), p);
    if (field < 1 || field > kMaxRecordLength) return parse_error();
    s.field = field;
    if (is_quote(at(p))) ++p;  // the closing quote of a quoted name
    const int32_t q = skip_blanks(p);
    s.position = q;
    if (q <= last_nonblank() && at(q) != '!') next_qualifier = q;
    return Flow::kGoOn;
  }

  // The letters after "!S" decide: "O" sort, "PE" special characters, "K"
  // skip; "M", "P", "U", "EQ", "E", "I" are transformations.
  enum class SWord { kSort, kSpecial, kSkip, kTransformation, kIgnored };
  SWord s_word(int32_t p, int32_t& found) {
    for (int32_t q = p + 1;; ++q) {
      if (q > kSortWordLimit) {
        found = q;
        return SWord::kIgnored;
      }
      const char c = at(q);
      found = q;
      if (is_either(c, 'M')) return SWord::kTransformation;
      if (is_either(c, 'O')) return SWord::kSort;
      if (c == 'P' && at(q + 1) == 'E') return SWord::kSpecial;
      if (is_either(c, 'P') || is_either(c, 'U')) return SWord::kTransformation;
      if ((c == 'E' && at(q + 1) == 'Q') || (c == 'e' && at(q + 1) == 'q')) return SWord::kTransformation;
      if (is_either(c, 'K')) return SWord::kSkip;
      if (is_either(c, 'E') || is_either(c, 'I')) return SWord::kTransformation;
    }
  }

  Flow transformation(FieldDefScan& s) {
    switch (xformcomp(state(), s)) {
      case XformResult::kDone: return Flow::kGoOn;
      case XformResult::kFieldQualifier:
      case XformResult::kParseError: return parse_error();
      case XformResult::kListFailure: reord.label_block_count = 0; return fail(Status::failure());
    }
    return parse_error();
  }

  // One qualifier at s.position (the letter after a "!", which is blank).
  Flow qualifier_at(FieldDefScan& s, int32_t& next_qualifier) {
    next_qualifier = 0;
    const int32_t p = s.position;
    const char c = at(p);
    const char c1 = at(p + 1);
    switch (c) {
      case 'A':
      case 'a':
        if (c == 'A' && ((c1 == 'B' && at(p + 2) == 'S') || (c1 == 'R' && at(p + 2) == 'C'))) return transformation(s);
        if (c == 'A' && c1 == 'S') return as_qualifier(s);
        return factor_qualifier(s, true);
      case 'I':
      case 'i': return factor_qualifier(s, false);
      case 'P':
      case 'p': return pedigree_qualifier(s);
      case 'L':
      case 'l': {
        LevelNamesOutcome names = level_names_qualifier(state(), s);
        switch (names.result) {
          case LevelNamesResult::kDone: return Flow::kGoOn;
          case LevelNamesResult::kParseError: return parse_error();
          case LevelNamesResult::kTooManyBlocks: return too_many_label_blocks();
          case LevelNamesResult::kFailed: reord.label_block_count = 0; return fail(std::move(names.status));
        }
        return parse_error();
      }
      case 'G':
      case 'g': return group_qualifier(s);
      case 'F':
      case 'f':
        if (is_letter(c1)) return transformation(s);
        return group_qualifier(s);
      case 'S':
      case 's': {
        int32_t found = 0;
        switch (s_word(p, found)) {
          case SWord::kSort: return sort_qualifier(s, found);
          case SWord::kSpecial:
            worklg.special_char = true;
            pass_word(s);
            return Flow::kGoOn;
          case SWord::kSkip: return skip_qualifier(s);
          case SWord::kIgnored: s.position = kSortWordLimit + 1; return Flow::kGoOn;
          case SWord::kTransformation: return transformation(s);
        }
        return parse_error();
      }
      case 'D':
      case 'd':
        if (is_either(c1, 'A') || is_either(c1, 'M')) {
          set_field_code(s, label_code::kDateDayFirst);
          pass_word(s);
          return Flow::kGoOn;
        }
        return transformation(s);
      case 'M':
      case 'm':
        if (is_either(c1, 'D')) {
          set_field_code(s, label_code::kDateMonthFirst);
          pass_word(s);
          return Flow::kGoOn;
        }
        return transformation(s);
      case 'T':
      case 't':
        if (c1 == 'I') {
          set_field_code(s, label_code::kDateDayFirst);
          pass_word(s);
          return Flow::kGoOn;
        }
        return target_qualifier(s, next_qualifier);
      case 'V':
      case 'v':
      case '"':
      case '\'': return target_qualifier(s, next_qualifier);
      default: return transformation(s);
    }
  }

  Flow bang_at(FieldDefScan& s) {
    if (reord.record_length == 0) return parse_error();
    set_at(s.position, ' ');
    ++s.position;
    for (;;) {
      ++s.qualifier_count;
      int32_t next_qualifier = 0;
      if (const Flow f = qualifier_at(s, next_qualifier); f != Flow::kGoOn) return f;
      if (next_qualifier == 0) return Flow::kGoOn;
      s.position = next_qualifier;  // read as if a "!" stood before it
    }
  }

  // ---------------------------------------------------------------------------
  // Lines.

  void echo_if_qualified() {
    if (alpha.jobline.index("!") > 0 && !echo_suppressed()) echo_definition_line(alpha.jobline);
  }

  bool is_merge_line() {
    const std::string head = part(1, 3);
    return head == "!ME" || head == "MER" || head == "Mer" || head == "mer";
  }

  // A merge that fails ends the field definitions: the job must not go on to
  // read a file that the merge did not write.
  Flow run_merge(FieldDefScan& s) {
    Workspace& ws = *s.workspace;
    const int64_t start = ws.map().next_free();
    const int64_t free_words = std::max<int64_t>(ws.lenx() - start, 0);
    if (Status merged =
            merge_new(reader, alpha.jobline, s.job_channel, ws, start, start + free_words / 3, 2 * (free_words / 3));
        merged.failed()) {
      reord.label_block_count = 0;
      return fail(std::move(merged));
    }
    alpha.jobline = "Merge completed";
    merged_ = true;
    set_line_length();
    return Flow::kGoOn;
  }

  // "!FOL name": the folder of the data files.
  void take_folder(int32_t fol) {
    FixedText<80> folder;
    aigetown(std::span<char>(alpha.jobline.data() + fol - 1, static_cast<std::size_t>(kLine - fol + 1)),
             std::span<char>(folder.data(), 80));
    std::string f(folder.trimmed());
    if (!f.empty() && f.back() != '\\' && f.back() != '/' && f.back() != ':') f += '/';
    alpha.data_folder = f;
    set_line_length();
  }

  // The name of the first field coded through the pedigree ("!P"); "" when
  // there is none.
  std::string pedigree_field_name() {
    for (int32_t c = 1; c <= facode.columns.count(); ++c) {
      const int32_t f = table_column(facode, c).first_input_field();
      if (table_column(facode, c).field_count() > 0 && f >= 1 &&
          f < static_cast<int32_t>(facode.field_label_code.size()) &&
          facode.field_label_code[static_cast<std::size_t>(f)] == label_code::kPedigree)
        return std::string(facode.columns.name(c).trimmed());
    }
    return {};
  }

  // A line that names a file.
  LineKind file_line(int32_t job_channel) {
    const int32_t last = last_nonblank();
    int32_t end = static_cast<int32_t>(alpha.jobline.index(" !"));
    if (end == 0) end = static_cast<int32_t>(alpha.jobline.index("  "));
    if (end == 0) end = last + 1;
    const std::string name = part(1, end - 1);
    const int32_t dot = static_cast<int32_t>(alpha.jobline.index("."));
    const std::string word = part(1, next_blank(dot) - 1);
    const std::string folder = data_folder();
    // A missing G-inverse file (".giv", ".bgiv", ".dgiv") may be rebuilt
    // from its relationship matrix ("!SAV"): its reader decides.
    const std::string padded = name + " ";
    if (file_exists(folder + name) || file_exists(folder + word) || name.find(".giv") != std::string::npos ||
        padded.find("giv ") != std::string::npos || padded.find("GIV ") != std::string::npos ||
        name.find(".grr") != std::string::npos)
      return LineKind::kDataLine;
    std::size_t srt = padded.find(".srt ");
    if (srt == std::string::npos) srt = padded.find(".SRT ");
    if (srt != std::string::npos && file_exists(folder + name.substr(0, srt)) &&
        part(end, last).find("!SO") == std::string::npos) {
      std::string rewritten = part(1, last);
      rewritten.erase(srt, 4);
      rewritten += " !SORT";
      alpha.jobline = rewritten;
      set_line_length();
      return LineKind::kDataLine;
    }
    // The line is taken for a data-file line whose file is not there: say
    // so on the screen too, naming the file, the folder and the job line.
    std::error_code ec;
    const std::string where = folder.empty() ? std::filesystem::current_path(ec).string() : folder;
    const std::string place = fio::line_place(job_channel);
    const std::string kind = fio::special_file_kind(folder + name);
    const std::string what = kind.empty() ? "There is no file called " + name : "Data file " + name + " is " + kind;
    report("         " + what);
    if (!kind.empty()) report(special_data_file_hint(kind));
    report("in the current working folder: " + where);
    report("         Variable names may not include \".\"");
    // Before the data-file line of a job with a "!P" field comes its
    // pedigree file: a missing one is no missing data file.
    const std::string pedigree = pedigree_field_name();
    fio::write_line(workin.screen_channel,
                    " Error: " + what + " (" + place + ", folder " + where + ")" +
                        (pedigree.empty() ? std::string() : ": the pedigree file of the !P field " + pedigree));
    if (!kind.empty()) fio::write_line(workin.screen_channel, special_data_file_hint(kind));
    q7verror(what.substr(0, 48) + " (" + place + ")", 3);
    if (pedigree.empty()) q7verror("No data file found in working folder.", 3);
    // Passing over the line would leave every later field reading the column
    // of the one before it: the job stops here.
    return LineKind::kNoFile;
  }

  // Classifies the line in alpha.jobline, read from job_channel, from the
  // "!FOL" rule on.
  LineKind classify_from_folder(bool echo, int32_t job_channel) {
    if (const int32_t fol = static_cast<int32_t>(alpha.jobline.index("!FOL")); fol > 0) {
      take_folder(fol);
      if (part(1, 40).find_first_not_of(' ') == std::string::npos) return LineKind::kPassOver;
    }
    const int32_t dot = static_cast<int32_t>(alpha.jobline.index("."));
    const int32_t bang = static_cast<int32_t>(alpha.jobline.index("!"));
    if (dot > 0 && (bang == 0 || bang > dot)) return file_line(job_channel);
    commas_to_blanks();
    if (echo) echo_if_qualified();
    if (part(1, 4) == "!CSK") replace_skip_word(1);
    if (static_cast<unsigned char>(at(1)) > static_cast<unsigned char>('@')) return LineKind::kDefinition;
    return LineKind::kParseError;
  }

  // Reads the next job line and classifies it; on a definition line the scan
  // goes on at its first column.
  Flow next_line(FieldDefScan& s) {
    for (;;) {
      if (gtline(reader, s.job_channel) == 1) {
        reord.label_block_count = 0;
        return fail(Status::failure());
      }
      set_line_length();
      bool ended = false;
      while (is_merge_line()) {
        if (run_merge(s) == Flow::kFail) return Flow::kFail;
        if (gtline(reader, s.job_channel) == 1) {
          ended = true;
          break;
        }
        set_line_length();
      }
      if (ended) {
        reord.label_block_count = 0;
        return fail(Status::failure());
      }
      if (alpha.jobline.index("~") > 0) return parse_error();
      if (is_quote(at(1))) return Flow::kEnd;
      switch (classify_from_folder(true, s.job_channel)) {
        case LineKind::kDefinition: s.position = 1; return Flow::kGoOn;
        case LineKind::kDataLine: return Flow::kEnd;
        case LineKind::kPassOver: continue;
        case LineKind::kParseError: return parse_error();
        case LineKind::kNoFile: return no_file_failure();
      }
    }
  }

  // The scan of the definitions up to the data-file line.
  Flow scan(FieldDefScan& s) {
    for (;;) {
      if (rest_blank(s.position)) {
        if (const Flow f = next_line(s); f != Flow::kGoOn) return f;
        continue;
      }
      const char c = at(s.position);
      if (c == ',') set_at(s.position, ' ');
      if (at(s.position) == ' ') {
        ++s.position;
        continue;
      }
      Flow f = Flow::kGoOn;
      if (c == '!') {
        f = bang_at(s);
      } else if (c == '*') {
        if (facode.columns.count() < s.column) return parse_error();
        pending_column(facode, s.column).set_size(2);
        ++s.position;
      } else if (static_cast<unsigned char>(c) < static_cast<unsigned char>('+')) {
        return parse_error();
      } else if (static_cast<unsigned char>(c) <= static_cast<unsigned char>('9')) {
        f = size_at(s);
      } else {
        f = name_at(s);
      }
      if (f != Flow::kGoOn) return f;
    }
  }

  // End of the section.
  Flow finish(FieldDefScan& s) {
    if (const Flow f = transformation_limit_checks(); f != Flow::kGoOn) return f;
    reord.label_block[static_cast<std::size_t>(reord.label_block_count + 1)].block_start = facode.label_capacity;
    write_drop_notice(s);
    if (!s.created_field && s.last_created != reord.record_length) workin.read_field_count = reord.record_length;
    int64_t skipped = 0;
    for (int32_t f = 1; f <= std::min(reord.record_length, kMaxSkipFields); ++f)
      skipped += facode.field_skip_count[static_cast<std::size_t>(f)];
    if (skipped > 0) report(fio::format("(A,I0,A)", " Note: ", skipped, " data fields will be skipped."));
    if (worklg.debug) list_transformations(facode, workin.screen_channel);
    fio::rewind(kLabelsScratchChannel);
    return Flow::kGoOn;
  }
};

}  // namespace

// ---------------------------------------------------------------------------

std::string special_data_file_hint(const std::string& kind) {
  const std::string indent(9, ' ');
  if (kind == "a named pipe (FIFO)")
    return indent +
           "It cannot be read as a data file: the data file is opened and read anew for every run of the "
           "job, which a pipe cannot give twice. Save the data to a regular file and name that.";
  return indent + "It cannot be read as a data file: only a regular file can.";
}

Status Section::parse_failure() {
  report(" Error: Failed to recognise a data file!");
  report(std::string(8, ' ') + "Check spelling of filename and enclose the name in quotes.");
  q7verror("No data file found.", 3);
  reord.label_block_count = 0;
  return Status::failure("Error parsing " + part(1, 50));
}

Status fielddef_parse_error(FieldDefState& st) { return Section(st).parse_failure(); }

void note_assignment(const FieldDefState& st, FieldDefScan& s) {
  const facode_t& facode = st.facode;
  const reord_t& reord = st.reord;
  const int32_t count = pending_column(st.facode, s.column).field_count();
  const int32_t length = reord.record_length;
  bool created = false;
  if (count == 1) {
    created = s.qualifier_count <= 2 && s.field == length;
  } else if (count > 1) {
    const bool nth = s.qualifier_count == 2 || (facode.transformation_count > 0 && s.qualifier_count == 3);
    created = nth && s.field == length - count + 1;
  } else {
    created = s.qualifier_count == 1 && s.field == length;
  }
  if (created) s.created_field = true;
  if (s.field == s.last_created + 1) s.last_created = s.field;
}

void mark_created(FieldDefScan& s) {
  s.created_field = true;
  if (s.field == s.last_created + 1) s.last_created = s.field;
}

void echo_definition_line(const FixedText<kJobLineLength>& line, int lines) {
  report(" " + trim_right(std::string(line.sub(1, 75))));
  if (lines >= 2 && !FixedText<25>(line.sub(76, 100)).blank())
    report("  ... " + trim_right(std::string(line.sub(76, 145))));
  if (lines >= 3 && !FixedText<25>(line.sub(146, 170)).blank())
    report("  ... " + trim_right(std::string(line.sub(146, 215))));
}

int32_t vcolno(std::string_view text, int32_t& position, std::span<const FixedText<kNameLength>> names,
               std::span<const int32_t> values, int32_t count) {
  const int32_t limit = std::min<int32_t>(static_cast<int32_t>(text.size()), kVcolnoScanLimit);
  auto c_at = [&](int32_t p) { return (p >= 1 && p <= limit) ? text[static_cast<std::size_t>(p - 1)] : ' '; };
  const int32_t given = position;
  int32_t p = std::max(position, 1);
  if (c_at(p) == ' ') ++p;
  if (c_at(p) == '"') ++p;
  if (c_at(p) == '\'') ++p;
  count = std::min<int32_t>(count, static_cast<int32_t>(std::min(names.size(), values.size())) - 1);
  int32_t end = p;
  std::string reference;
  for (;;) {
    if (is_digit(c_at(p))) {
      // A number is the result as it stands.
      end = p;
      while (end <= limit && c_at(end) != ' ' && c_at(end) != ',' && c_at(end) != '!' && !is_quote(c_at(end))) ++end;
      const std::string number(text.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(end - p)));
      position = end;
      const double v = std::strtod(number.c_str(), nullptr);
      return v > 0 && v < 2147483647.0 ? static_cast<int32_t>(v) : 0;
    }
    end = p;
    while (end <= limit && c_at(end) != ' ' && c_at(end) != ',' && c_at(end) != '!' && !is_quote(c_at(end))) ++end;
    if (reference.empty())
      reference = end > p ? std::string(text.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(end - p)))
                          : std::string();
    const std::string ref =
        end > p ? std::string(text.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(end - p))) : "";
    int32_t kept = 0;
    if (!ref.empty() && ref.size() <= static_cast<std::size_t>(kNameLength)) {
      bool kept_exact = false;
      for (int32_t k = 1; k <= count && !kept_exact; ++k) {
        const std::string_view name = names[static_cast<std::size_t>(k)].view();
        if (name.substr(0, ref.size()) != ref) continue;
        const bool exact = ostrel::len_trim(name) <= ref.size();
        if (kept == 0) {
          kept = k;
          kept_exact = exact;
        } else if (exact) {
          kept = k;
          kept_exact = true;
        } else {
          report(" Warning: Ambiguous Vcolumn specification. " + ref + " matches both");
          report(trim_right(std::string(10, ' ') +
                            std::string(names[static_cast<std::size_t>(kept)].view().substr(0, 32)) + " and " +
                            std::string(name.substr(0, 32))));
        }
      }
    }
    if (kept > 0) {
      position = end;
      return values[static_cast<std::size_t>(kept)];
    }
    if (is_either(c_at(p), 'V') && end > p + 1) {
      ++p;  // "V3" names field 3; a V before a name is passed over
      continue;
    }
    break;
  }
  const char g = c_at(given);
  if (!(g == 'N' || g == 'n' || g == 'U' || g == 'u'))
    report(" Warning:  Failed to match \"" + reference + "\" with a variable label.");
  position = end;
  return 0;
}

int32_t vcolno(const FieldDefState& st, std::string_view text, int32_t& position) {
  return vcolno(text, position, std::span<const FixedText<kNameLength>>(st.facode.columns.names()),
                std::span<const int32_t>(st.smllcm.rlevel.data(), static_cast<std::size_t>(kMaxDataColumns) + 1),
                st.facode.columns.count());
}

FieldDefinitionsEnd aidtin(FieldDefState& st, int32_t& status, Workspace& ws, int32_t& label_slots_in_use) {
  return Section(st).read(status, ws, label_slots_in_use);
}

FieldDefinitionsEnd Section::read(int32_t& status, Workspace& ws, int32_t& label_slots_in_use) {
  FieldDefScan s;
  s.workspace = &ws;
  s.label_slots_in_use = &label_slots_in_use;
  s.job_channel = workin.currentlu;
  auto done = [&](Flow f) {
    status = s.status_word;
    FieldDefinitionsEnd end;
    end.merged = merged_;
    if (f == Flow::kFail) end.status = failure_.failed() ? std::move(failure_) : Status::failure();
    return end;
  };

  // Start of the section.
  alpha.data_folder.clear();
  reord.label_block_count = 0;
  reord.label_map_state = -1;
  reord.level_bound_default = kLevelBoundDefault;
  facode.label_width = 16;
  if (option(reader, "!SPE!spe", 4, 1) != 0) worklg.special_char = true;
  fio::OpenSpec scratch;
  scratch.status = fio::Status::Scratch;
  fio::open(kLabelsScratchChannel, scratch);
  status = 0;

  // Reset (also for a job that only merges files).
  facode.columns.set_count(0);
  reord.record_length = 0;
  workin.read_field_count = 0;
  facode.transformation_count = 0;
  s.field = 1;
  label_slots_in_use = 0;
  facode.field_skip_count.fill(0);
  pending_column(facode, 1).set_size(0);
  s.drop_notice = 0;
  s.block_state = 10;

  // Merge lines before the first definition.
  set_line_length();
  while (is_merge_line()) {
    if (run_merge(s) == Flow::kFail) return done(Flow::kFail);
    if (gtline(reader, s.job_channel) == 1) {
      // The job only merged files.
      return done(finish(s));
    }
    set_line_length();
  }

  commas_to_blanks();
  echo_if_qualified();

  Flow f = Flow::kGoOn;
  if (part(1, 4) == "!FOL") {
    switch (classify_from_folder(false, s.job_channel)) {
      case LineKind::kDefinition:
        s.position = 1;
        if (const Flow b = begin_definition(s); b != Flow::kGoOn) return done(b);
        break;
      case LineKind::kDataLine: f = Flow::kEnd; break;
      case LineKind::kPassOver:
        s.position = kLine + 1;  // the next line is read and classified
        if (const Flow b = begin_definition(s); b != Flow::kGoOn) return done(b);
        break;
      case LineKind::kParseError: return done(parse_error());
      case LineKind::kNoFile: return done(no_file_failure());
    }
  } else {
    s.position = 1;
    f = begin_definition(s);
  }
  if (f == Flow::kGoOn) f = scan(s);
  if (f == Flow::kFail) return done(f);
  return done(finish(s));
}

}  // namespace ostrel
