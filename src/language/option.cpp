// Qualifier and number readers: option, option2a, dpoptn, inintr, indpv,
// aibnio and aihelp.
#include "language/option.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "language/pickds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/stop.h"

namespace ostrel {

namespace {

// Takes qualifiers and numbers out of the fixed-length job line: it searches the line, reads an
// argument and blanks what was consumed, so that later readers meet what is left. Qualifier words
// are found by find_qualifier; scan_argument then sorts what follows into a value, a text, a
// column or nothing, while real numbers go through scan_number. The routines share the job line
// itself, workin.line_length and flags such as named_argument_flag and reuse_line. Positions are
// 1-based, and a continuation line replaces the job line, so positions taken before it no longer
// apply. A record-wise transfer of integer arrays and the usage text complete the set.
constexpr int32_t kLine = kJobLineLength;
constexpr std::size_t kMaxText = 24;  // characters of a text argument

// Letters and everything else from "A" on, as the qualifier words see them.
bool is_letter_class(char c) { return static_cast<unsigned char>(c) >= 'A'; }

// Character i (1-based) of the job line, blank outside it.
char line_at(JobReader& reader, int32_t i) {
  // Positions outside the line read as blank, so scans may look one or more characters ahead of
  // the end without a bounds test of their own.
  return (i >= 1 && i <= kLine) ? reader.alpha.jobline.at(static_cast<std::size_t>(i)) : ' ';
}

// An empty or reversed range leaves the line alone, so a scan that reports last = 0 blanks
// nothing.
void blank_line(JobReader& reader, int32_t first, int32_t last) {
  first = std::max(first, 1);
  last = std::min(last, kLine);
  if (last >= first) reader.alpha.jobline.set(static_cast<std::size_t>(first), static_cast<std::size_t>(last), "");
}

// Position of the first occurrence of `form` lying within positions
// first..last of the job line, 0 when there is none.
int32_t find_form(JobReader& reader, std::string_view form, int32_t first, int32_t last) {
  if (form.empty()) return 0;
  first = std::max(first, 1);
  last = std::min(last, kLine);
  // This also catches an empty or reversed range before sub() is asked for it.
  if (last - first + 1 < static_cast<int32_t>(form.size())) return 0;
  const std::string_view hay =
      reader.alpha.jobline.sub(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
  const auto p = hay.find(form);
  // The match offset is 0-based within first..last, so adding it to `first` gives the 1-based
  // position in the line.
  return p == std::string_view::npos ? 0 : first + static_cast<int32_t>(p);
}

// The two forms of a qualifier, each n characters.
std::string_view first_form(std::string_view names, int32_t n) {
  return names.substr(0, std::min<std::size_t>(static_cast<std::size_t>(n), names.size()));
}
// `names` holds the two forms back to back: with n = 4, "!ABC!abc" gives "!ABC" and "!abc". When
// only one form was passed this is empty, which find_form treats as not found.
std::string_view second_form(std::string_view names, int32_t n) {
  const auto start = static_cast<std::size_t>(n);
  if (start >= names.size()) return {};
  return names.substr(start, static_cast<std::size_t>(n));
}

// Finds the qualifier (first form, then second) within first..last.
// Returns its position, 0 when absent.
int32_t find_qualifier(JobReader& reader, std::string_view names, int32_t n, int32_t first, int32_t last) {
  // The first form wins even when the second stands earlier in the line.
  const int32_t at = find_form(reader, first_form(names, n), first, last);
  return at != 0 ? at : find_form(reader, second_form(names, n), first, last);
}

// The same, blanking the match.
int32_t match_qualifier(JobReader& reader, std::string_view names, int32_t n, int32_t first, int32_t last) {
  const int32_t at = find_qualifier(reader, names, n, first, last);
  if (at != 0) blank_line(reader, at, at + n - 1);
  return at;
}

// What one argument scan met.
enum class ArgKind {
  kValue,   // an integer, a level number or a column: `value`
  kAbsent,  // "!", "~", 13 separators or the end of the line
  kText,    // a text argument went to the caller's text
  kBare,    // a word that is not looked up and not taken as text: the
            // routine returns the default at once, nothing beyond the form
            // is blanked
  kQuote,   // an unexpected quote (reported)
};

struct ArgScan {
  ArgKind kind = ArgKind::kAbsent;
  int32_t value = 0;
  int32_t last = 0;  // last character read, to be blanked
};

// End of a word that starts at p: the position before the next blank, "!"
// or "~" (a glued qualifier, or the "~" of a model line written against a
// name, is never swallowed).
bool ends_word(char c) { return c == ' ' || c == '!' || c == '~'; }
int32_t word_end(JobReader& reader, int32_t p) {
  int32_t e = p;
  while (e + 1 <= kLine && !ends_word(line_at(reader, e + 1))) ++e;
  return e;
}

// Stores a text argument of the job line (first..last) for the caller.
void give_text(JobReader& reader, const OptionExtras& ex, int32_t first, int32_t last) {
  // The text is copied into the caller's string, so the job line can be blanked afterwards.
  // Callers must have checked that ex.text and ex.text_length are set. A reversed range, as for a
  // lone quote, gives an empty text.
  const std::string_view t =
      last >= first ? reader.alpha.jobline.sub(static_cast<std::size_t>(first), static_cast<std::size_t>(last))
                    : std::string_view{};
  const std::string_view kept = t.substr(0, std::min(t.size(), kMaxText));
  *ex.text = std::string(kept);
  *ex.text_length = static_cast<int32_t>(kept.size());
}

// Resolves the name in positions first..last with the term reader; the
// characters after it are hidden while it reads.  Returns the term
// reader's result; the column goes to `column`.
int32_t resolve_name(JobReader& reader, int32_t first, int32_t last, int32_t& column) {
  // The hidden character is put back after the read because field_argument looks at this same
  // place for the "." that joins the next name.
  const char after = line_at(reader, last + 1);
  if (last + 1 <= kLine) reader.alpha.jobline.at(static_cast<std::size_t>(last + 1)) = ' ';
  int32_t position = first;
  column = 0;
  const int32_t r = pickds(reader, column, position, 4);
  if (last + 1 <= kLine) reader.alpha.jobline.at(static_cast<std::size_t>(last + 1)) = after;
  return r;
}

// End of one name of a field argument: before the next ".", blank, "!" or
// "~".
int32_t name_end(JobReader& reader, int32_t p) {
  // The character at p is taken without a test, so p must already stand on the name.
  int32_t e = p;
  while (e + 1 <= kLine && !ends_word(line_at(reader, e + 1)) && line_at(reader, e + 1) != '.') ++e;
  return e;
}

// A field argument from position p: a field name, or names joined by "."
// that make a combined column.
ArgScan field_argument(JobReader& reader, int32_t p, int32_t default_value, const OptionExtras* ex) {
  ArgScan out;
  int32_t last = name_end(reader, p);
  int32_t column = 0;
  if (resolve_name(reader, p, last, column) != 0) {
    // No term here: the word is taken as a text or left alone.
    if (ex != nullptr && ex->text != nullptr && ex->text_length != nullptr) {
      // The text runs to the end of the word, not of the first name, so "a.b" is kept whole
      // although only "a" was looked up.
      const int32_t e = word_end(reader, p);
      give_text(reader, *ex, p, e);
      return {ArgKind::kText, default_value, e};
    }
    return {ArgKind::kBare, default_value, 0};
  }
  // Tells the caller that the argument was a name and not a number, as both come back as a plain
  // integer. option_impl and option2a clear it before they scan.
  reader.facode.named_argument_flag = true;
  int32_t result = column;
  if (result == 0 && default_value == 0) {
    fio::write_line(channel::kReport,
                    " Warning: Failed to recognise factor " +
                        std::string(reader.alpha.jobline.sub(static_cast<std::size_t>(p),
                                                             static_cast<std::size_t>(word_end(reader, p)))));
  }
  // Combined fields "a.b": each further name makes a new column whose size
  // is the product of the two.
  while (result > 0 && line_at(reader, last + 1) == '.') {
    // Skips the "." itself. In a word "a.b.c" with sizes 3, 4 and 5, the first pass appends a
    // column "a.b" of size 12, the second combines that one with c into "a.b.c" of size 60, and
    // the last column is returned.
    const int32_t next = last + 2;
    // A trailing or doubled "." ends the chain; `last` stays on the previous name, so the "." is
    // not blanked with the argument.
    if (next > kLine || ends_word(line_at(reader, next)) || line_at(reader, next) == '.') break;
    const int32_t next_last = name_end(reader, next);
    int32_t second = 0;
    // When the second name gives no usable column, the combination built so far is the result and
    // the rest of the word stays in the line.
    if (resolve_name(reader, next, next_last, second) != 0 || second <= 0 || second > reader.facode.columns.count())
      break;
    if (reader.facode.columns.count() >= facode_t::kMaxColumns) break;  // no room for the combined column
    const int32_t c = reader.facode.columns.append();
    const ColumnView combined = table_column(reader.facode, c);
    const int32_t left_size = table_column(reader.facode, result).size();
    const int32_t right_size = table_column(reader.facode, second).size();
    // The product is formed in 64 bits because two large sizes can exceed 32: 70000 x 70000 is
    // 4900000000 and is stored as 2147483647.
    const int64_t size = static_cast<int64_t>(left_size) * right_size;
    combined.set_size(static_cast<int32_t>(
        std::clamp<int64_t>(size, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    combined.set_field_count(0);
    combined.set_combination(result, second, left_size, right_size);
    reader.facode.columns.set_name(
        c, reader.alpha.jobline.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(next_last)));
    result = c;
    last = next_last;
  }
  out = {ArgKind::kValue, result, last};
  return out;
}

// Reads one qualifier argument from position p on (step A of the qualifier
// reader).  `start` is where the qualifier began (for messages),
// `original` the job line before the form was blanked.
ArgScan scan_argument(JobReader& reader, int32_t p, int32_t default_value, std::string_view form,
                      const OptionExtras* ex, int32_t start, const std::string& original) {
  int32_t sign = 1;
  int32_t separators = 0;
  bool separated = false;
  // When no argument follows, blanking stops here, so the separators and whatever comes after them
  // stay in the line. It moves on while letters follow the form directly: with n = 4, "!ABCDE 7"
  // has own_end 6, and the value 7 is found at position 8.
  int32_t own_end = p - 1;  // last character of the qualifier's own word
  // Characters a..a+len-1 (1-based) of the first form.
  auto form_part = [&](std::size_t a, std::size_t len) {
    // The test keeps substr from throwing on a short form. In the mode without a qualifier the
    // form is empty, so none of the word rules below apply.
    return a - 1 < form.size() ? form.substr(a - 1, len) : std::string_view{};
  };
  for (; p <= kLine; ++p) {
    const char c = line_at(reader, p);
    if (c == '!' || c == '~') return {ArgKind::kAbsent, default_value, own_end};
    // Quotes and "-" have codes below "0", so they must be tested before the separator branch,
    // which would otherwise swallow them.
    if (is_quote(c)) {
      if (ex != nullptr && ex->text != nullptr && ex->text_length != nullptr) {
        // The text ends at the next blank, and a closing quote is dropped if it is the same
        // character as the opening one. Both 'abc' and an unclosed 'abc give abc, and the value
        // returned is 0.
        int32_t e = p;
        while (e + 1 <= kLine && line_at(reader, e + 1) != ' ') ++e;
        const int32_t text_last = (e > p && line_at(reader, e) == c) ? e - 1 : e;
        give_text(reader, *ex, p + 1, text_last);
        return {ArgKind::kValue, 0, e};
      }
      if (ex != nullptr && ex->factor.has_value()) {
        int32_t position = p;
        const int32_t level = levnum(reader, reader.alpha.jobline, position, *ex->factor, ex->levels);
        return {ArgKind::kValue, level, std::max(position, p)};
      }
      // The excerpt is cut from `original` because the qualifier itself is already blanked in the
      // job line. It runs from the qualifier to 12 characters after the quote, or to the end of
      // the line.
      const std::size_t from = static_cast<std::size_t>(std::max(start, 1));
      const std::size_t to = static_cast<std::size_t>(std::min(p + 12, kLine));
      fio::write_line(channel::kReport,
                      " Error parsing ..." + original.substr(from - 1, to - from + 1) + "...: unexpected quote");
      return {ArgKind::kQuote, default_value, p};
    }
    if (c == '-') {
      // The sign is set, not toggled, and holds across separators: both "- 5" and "--5" give -5.
      sign = -1;
      continue;
    }
    if (is_digit(c)) {
      int64_t value = 0;
      int32_t e = p;
      for (; e <= kLine && is_digit(line_at(reader, e)); ++e) {
        // Capping at each digit keeps the next multiplication within 64 bits, so a number of any
        // length ends at 2147483647 or, with a sign, its negative. Digits may be glued to the
        // qualifier; no separator is required.
        value = std::min<int64_t>(value * 10 + (line_at(reader, e) - '0'), std::numeric_limits<int32_t>::max());
      }
      return {ArgKind::kValue, static_cast<int32_t>(sign * value), e - 1};
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < '0') {
      separated = true;
      // The count covers the whole scan and is not reset, so a qualifier without an argument does
      // not pick up something far along the line.
      if (++separators >= 13) return {ArgKind::kAbsent, default_value, own_end};
      continue;
    }
    if (u <= '@') {  // ":" to "@": separators without the limit
      separated = true;
      continue;
    }
    // A letter.
    if (!separated) {
      own_end = p;
      continue;
    }
    // A caller that asks for stray words gets the qualifier as written and the word itself instead
    // of a column lookup. The word is left in the line, as blanking ends at own_end.
    if (ex != nullptr && ex->stray != nullptr) {
      ex->stray->qualifier =
          original.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(own_end - start + 1));
      ex->stray->word =
          reader.alpha.jobline.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(word_end(reader, p)));
      return {ArgKind::kAbsent, default_value, own_end};
    }
    const bool has_text = ex != nullptr && ex->text != nullptr && ex->text_length != nullptr;
    // Characters 2 to 4 of the form. These few qualifiers take their word as text, so it must not
    // reach the column lookup. The first group does so only when the caller wants a text; the
    // second returns the default even when it does not.
    const std::string_view letters = form_part(2, 3);
    if ((letters == "MAN" || letters == "ESU") && has_text) {
      const int32_t e = word_end(reader, p);
      give_text(reader, *ex, p, e);
      return {ArgKind::kText, default_value, e};
    }
    if (letters == "NOC" || form_part(3, 2) == "SV") {
      if (has_text) {
        const int32_t e = word_end(reader, p);
        give_text(reader, *ex, p, e);
        return {ArgKind::kText, default_value, e};
      }
      return {ArgKind::kBare, default_value, 0};
    }
    return field_argument(reader, p, default_value, ex);
  }
  return {ArgKind::kAbsent, default_value, own_end};
}

// With n >= 1 the qualifier is searched for; with n < 1 there is no search and the scan begins at
// position -n, or at 1 for n = 0. A missing qualifier gives 0 and not the default, which stands
// for a qualifier that is present without an argument.
int32_t option_impl(JobReader& reader, std::string_view names, int32_t n, int32_t default_value,
                    const OptionExtras* ex) {
  reader.facode.named_argument_flag = false;
  if (ex != nullptr && ex->text_length != nullptr) *ex->text_length = 0;
  if (ex != nullptr && ex->stray != nullptr) *ex->stray = {};
  int32_t start = 0;
  int32_t p = 0;
  if (n < 1) {
    start = std::max(-n, 1);
    p = start;
  } else {
    // Most lines do not hold the qualifier: look before copying the line.
    start = find_qualifier(reader, names, n, 1, std::min(reader.workin.line_length, kLine + 1) - 1);
    if (start == 0) return 0;
    p = start + n;
  }
  // The copy must precede the blanking, since the quote message and the stray qualifier are cut
  // from it.
  const std::string original = reader.alpha.jobline.str();  // the line before any blanking
  if (n >= 1) blank_line(reader, start, start + n - 1);
  const ArgScan arg =
      scan_argument(reader, p, default_value, n >= 1 ? first_form(names, n) : std::string_view{}, ex, start, original);
  if (arg.kind != ArgKind::kBare) blank_line(reader, start, arg.last);
  return arg.value;
}

}  // namespace

namespace {

// Missing codes and number syntax at position p of text (1-based, n
// characters).  See inintr.  A continuation line is read only with a reader->
NumberInfo scan_number(JobReader* reader, std::span<char> text, int32_t& position, int32_t& ivalue, double& value,
                       int32_t text_length, bool allow_continuation) {
  // Bounds the scan by the real buffer even if the caller's length is larger; beyond n, at() gives
  // a blank, which also counts as a separator.
  const int32_t n = std::clamp<int32_t>(text_length, 0, static_cast<int32_t>(text.size()));
  auto at = [&](int32_t i) -> char { return (i >= 1 && i <= n) ? text[static_cast<std::size_t>(i - 1)] : ' '; };
  auto is_sep = [](char c) { return c == ' ' || c == ','; };
  auto rest_blank = [&](int32_t from) {
    for (int32_t i = std::max(from, 1); i <= n; ++i)
      if (at(i) != ' ') return false;
    return true;
  };
  // True when exactly one comma and otherwise only blanks are left, which is how a list announces
  // that it goes on in the next line. With ",," the first comma is taken as an empty field, and
  // the second then triggers the continuation.
  auto rest_lone_comma = [&](int32_t from) {
    int commas = 0;
    for (int32_t i = std::max(from, 1); i <= n; ++i) {
      if (at(i) == ',') {
        ++commas;
      } else if (at(i) != ' ') {
        return false;
      }
    }
    return commas == 1;
  };
  auto is_na = [&](int32_t i) { return (at(i) == 'N' && at(i + 1) == 'A') || (at(i) == 'n' && at(i + 1) == 'a'); };

  NumberInfo info;
  // These are the results for everything that is not a number, so a missing code comes back as
  // kMissing with the integer 0.
  ivalue = 0;
  value = kMissing;
  int32_t p = std::max(position, 1);
  for (;;) {
    if (p > n) {
      position = p;
      return info;
    }
    if (allow_continuation && reader != nullptr && rest_lone_comma(p)) {
      int32_t channel = reader->workin.currentlu;
      if (gtline(*reader, channel) != 0) {
        q7verror("Failed to read continuation line", 3);
        // At the end of the input a "!STOP" line takes the place of the text, in the job line and
        // in a separate buffer alike, so the caller's next scan finds it from position 1.
        reader->alpha.jobline = "!STOP Unexpected End of File";
        if (text.data() != reader->alpha.jobline.data()) {
          std::fill(text.begin(), text.end(), ' ');
          const std::string_view stop = "!STOP Unexpected End of File";
          std::copy_n(stop.begin(), std::min(stop.size(), text.size()), text.begin());
        }
        position = 1;
        info.continued = true;
        return info;
      }
      // `text` may be the job line itself, which gtline has then filled already. A separate buffer
      // is blanked before the copy so that no tail of the old line remains.
      if (text.data() != reader->alpha.jobline.data()) {
        std::fill(text.begin(), text.end(), ' ');
        std::copy_n(reader->alpha.jobline.data(), std::min<std::size_t>(text.size(), kLine), text.begin());
      }
      info.continued = true;
      p = 1;
      continue;
    }
    const char c = at(p);
    if (c == ',') {
      // Missing codes in the middle of a list.
      int32_t skip = 0;
      // The separator after the code is not consumed, as it may open the next field. In ",NA,5"
      // the code is at 2 to 3 and position becomes 4; in ",,5" the first comma stands for the
      // empty field and position becomes 2.
      if (is_na(p + 1) && is_sep(at(p + 3))) {
        skip = 3;
      } else if ((at(p + 1) == '*' || at(p + 1) == '.') && is_sep(at(p + 2))) {
        skip = 2;
      } else if (at(p + 1) == ',') {
        skip = 1;
      }
      if (skip > 0) {
        // The code's characters; an empty field is its comma.
        info = skip == 1 ? NumberInfo{NumberKind::kMissingCode, p, p, info.continued}
                         : NumberInfo{NumberKind::kMissingCode, p + 1, p + skip - 1, info.continued};
        position = p + skip;
        return info;
      }
      ++p;
      continue;
    }
    if (c == ' ') {
      if (rest_blank(p)) {
        position = p;
        info.kind = NumberKind::kEnd;
        return info;
      }
      ++p;
      continue;
    }
    // Missing codes standing alone.
    if ((c == '*' || c == '.') && is_sep(at(p + 1))) {
      info = {NumberKind::kMissingCode, p, p, info.continued};
      position = p + 2;
      return info;
    }
    if (is_na(p) && is_sep(at(p + 2))) {
      info = {NumberKind::kMissingCode, p, p + 1, info.continued};
      position = p + 3;
      return info;
    }
    // A number: sign, digits, point, digits, exponent.
    int32_t e = p;
    int32_t digits = 0;
    if (c == '-' || c == '+') ++e;
    while (is_digit(at(e))) {
      ++e;
      ++digits;
    }
    if (at(e) == '.') {
      ++e;
      while (is_digit(at(e))) {
        ++e;
        ++digits;
      }
    }
    bool readable = digits > 0 && (c == '-' || c == '+' || c == '.' || is_digit(c));
    if (readable) {
      const char x = at(e);
      if (x == 'D' || x == 'd' || x == 'E' || x == 'e') {
        int32_t k = e + 1;
        if (at(k) == '+' || at(k) == '-') ++k;
        // The exponent letter belongs to the number only if a digit follows it, after an optional
        // sign: "5E" reads as 5 and ends before the "E".
        if (is_digit(at(k))) {
          while (is_digit(at(k))) ++k;
          e = k;
        }
      }
    }
    const int32_t last = readable ? e - 1 : p;
    double v = 0.0;
    if (readable) {
      std::string number(text.data() + (p - 1), static_cast<std::size_t>(last - p + 1));
      for (char& ch : number)
        if (ch == 'D' || ch == 'd') ch = 'E';
      char* end = nullptr;
      v = std::strtod(number.c_str(), &end);
      // A value that overflows, such as 1E999, becomes infinite and is treated as unreadable.
      readable = end == number.c_str() + number.size() && std::isfinite(v);
    }
    if (!readable) {
      const std::string shown(text.data() + (p - 1), static_cast<std::size_t>(std::min(11, n - p + 1)));
      q7verror("Unable to parse value at " + shown, 3);
      // Blanking the character guarantees progress: the next call passes over it. A word "ab5" is
      // therefore reported for "a", then for "b", and then gives 5.
      text[static_cast<std::size_t>(p - 1)] = ' ';
      position = is_sep(at(p + 1)) ? p + 1 : p;
      info = {NumberKind::kUnreadable, p, p, info.continued};
      return info;
    }
    // A tab after the number becomes a blank so that the separator test below accepts it. Index
    // `last` is the 1-based position last + 1.
    if (last + 1 <= n && at(last + 1) == '\t') text[static_cast<std::size_t>(last)] = ' ';
    // A written "-0" stands for a missing value, though the kind returned is still kNumber; dpoptn
    // therefore compares the value with kMissing as well.
    if (c == '-' && v == 0.0) {
      value = kMissing;
      ivalue = 0;
    } else {
      value = v;
      const double t = std::trunc(v);
      // The limits are tested first because converting an out-of-range double to an integer is
      // undefined. 2.9 gives 2, -2.9 gives -2 and 3E9 gives 2147483647.
      ivalue = t >= 2147483647.0    ? std::numeric_limits<int32_t>::max()
               : t <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                    : static_cast<int32_t>(t);
    }
    // Without a separator the position stays on the last character of the number. To go on
    // reading, use info.last + 1 as indpv does, or in "3*0.5" the 3 would be read again.
    position = is_sep(at(last + 1)) ? last + 1 : last;
    info = {NumberKind::kNumber, p, last, info.continued};
    return info;
  }
}

}  // namespace

NumberInfo read_number(JobReader& reader, std::span<char> text, int32_t& position, int32_t& ivalue, double& value,
                       int32_t text_length, bool allow_continuation) {
  return scan_number(&reader, text, position, ivalue, value, text_length, allow_continuation);
}

// Has no reader, so a trailing comma cannot fetch another line here and is passed over.
NumberInfo read_number(std::span<char> text, int32_t& position, int32_t& ivalue, double& value, int32_t text_length) {
  return scan_number(nullptr, text, position, ivalue, value, text_length, false);
}

int32_t option(JobReader& reader, std::string_view names, int32_t n, int32_t default_value) {
  return option_impl(reader, names, n, default_value, nullptr);
}

int32_t option(JobReader& reader, std::string_view names, int32_t n, int32_t default_value,
               const OptionExtras& extras) {
  return option_impl(reader, names, n, default_value, &extras);
}

// Reads two arguments by running scan_argument twice, the second time from the character after the
// first. For "!AB 3,4" with n = 3 the first scan ends at 5, the second finds 4 at 7, and positions
// 1 to 7 are blanked. An absent argument counts as 0; default_value is returned for a first
// argument that is a bare word or an unexpected quote.
int32_t option2a(JobReader& reader, std::string_view names, int32_t n, int32_t default_value, int32_t& second) {
  second = 0;
  reader.facode.named_argument_flag = false;
  const std::string original = reader.alpha.jobline.str();
  const int32_t bang = find_form(reader, "!", 1, std::min(reader.workin.line_length, kLine + 1) - 1);
  if (bang == 0 || n < 1) return 0;
  const int32_t start = match_qualifier(reader, names, n, bang, std::min(reader.workin.line_length, kLine + 1) - 1);
  if (start == 0) return 0;
  const std::string_view form = first_form(names, n);
  const ArgScan first = scan_argument(reader, start + n, 0, form, nullptr, start, original);
  if (first.kind == ArgKind::kBare) return default_value;
  const int32_t result = first.kind == ArgKind::kQuote ? default_value : first.value;
  const ArgScan next = scan_argument(reader, first.last + 1, 0, form, nullptr, start, original);
  if (next.kind == ArgKind::kBare) return result;
  second = next.value;
  blank_line(reader, start, std::max(first.last, next.last));
  return result;
}

// Returns 0.0 when the qualifier is absent and default_value when it is there without a usable
// number. A written 0, a missing code and an unreadable value also give the default.
double dpoptn(JobReader& reader, std::string_view names, int32_t n, double default_value) {
  if (n < 1) return 0.0;
  const int32_t start = match_qualifier(reader, names, n, 1, kLine);
  if (start == 0) return 0.0;
  int32_t p = start + n;
  while (p <= kLine && is_letter_class(line_at(reader, p)) && line_at(reader, p) != '~') ++p;
  const int32_t own_end = p - 1;
  int32_t q = p;
  while (q <= kLine && (line_at(reader, q) == ' ' || line_at(reader, q) == ',')) ++q;
  // This look ahead is needed because read_number would report the "!" or "~" as unreadable and
  // blank it, damaging the next qualifier.
  if (line_at(reader, q) == '!' || line_at(reader, q) == '~') {
    blank_line(reader, start, own_end);
    return default_value;
  }
  int32_t ivalue = 0;
  double value = kMissing;
  // Reading starts at p and not at q, since the commas skipped in the look ahead matter to
  // read_number: they can mark a missing field or a continuation.
  int32_t position = p;
  const NumberInfo info =
      read_number(reader, std::span<char>(reader.alpha.jobline.data(), kLine), position, ivalue, value, kLine, true);
  if (info.continued) {
    // `start` belonged to the line that the continuation replaced, so the blanking covers the new
    // line from its first character.
    if (info.kind != NumberKind::kEnd) blank_line(reader, 1, info.last);
  } else {
    blank_line(reader, start, info.kind == NumberKind::kEnd ? own_end : info.last);
  }
  if (info.kind != NumberKind::kNumber || value == 0.0 || value == kMissing) return default_value;
  return value;
}

// The kind of result is dropped, so callers see a missing code, an unreadable value and the end of
// the text alike as kMissing with 0.
void inintr(JobReader& reader, std::span<char> text, int32_t& position, int32_t& ivalue, double& value,
            int32_t text_length) {
  read_number(reader, text, position, ivalue, value, text_length, true);
}

// Reads lines until `count` values are stored, or until the input ends, a line starts with "*" or
// a line is not a values line. It returns 0 in each case; places that were not reached keep the
// 0.0 set at the start.
int32_t indpv(JobReader& reader, std::span<double> values, int32_t count, int32_t& channel) {
  count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(values.size()));
  std::fill_n(values.begin(), count, 0.0);
  int32_t stored = 0;
  while (stored < count) {
    if (gtline(reader, channel) != 0) {
      reader.worklg.reuse_line = true;
      return 0;
    }
    auto& line = reader.alpha.jobline;
    int32_t end = std::min(reader.workin.line_length, kLine + 1) - 1;  // last character of the text
    const int32_t bang = find_form(reader, "!", 1, end);
    const int32_t text_end = bang != 0 ? bang - 1 : end;
    int32_t first = 1;
    while (first <= text_end && line_at(reader, first) == ' ') ++first;
    // Such a line ends the list and is used up: reuse_line is not set for it.
    if (first <= text_end && line_at(reader, first) == '*') return 0;
    // A values line holds blanks, commas, "+" to "9", a "*" after a repeat
    // count and exponent letters between a digit and a number character.
    // Any other line (the next structure line) is handed back untouched.
    bool values_line = true;
    for (int32_t i = 1; i <= text_end && values_line; ++i) {
      const char c = line_at(reader, i);
      // In ASCII "+" to "9" also covers the comma, "-", "." and "/". A line "3*0.1 1.5E-2" passes,
      // while "4 ABC 1" fails at the "A".
      if (c == ' ' || c == ',' || (c >= '+' && c <= '9')) continue;
      if (c == '*' && i > 1 && is_digit(line_at(reader, i - 1))) continue;
      if ((c == 'D' || c == 'd' || c == 'E' || c == 'e') && i > 1 && is_digit(line_at(reader, i - 1)) &&
          line_at(reader, i + 1) >= '+' && line_at(reader, i + 1) <= '9')
        continue;
      values_line = false;
    }
    if (!values_line) {
      reader.worklg.reuse_line = true;
      return 0;
    }
    if (bang != 0) {
      q7verror("Structure qualifiers must appear on initial structure line.", 1);
      q7verror("Ignoring: " +
                   std::string(
                       line.sub(static_cast<std::size_t>(bang), static_cast<std::size_t>(std::min(bang + 20, kLine)))) +
                   " ...",
               1);
      blank_line(reader, bang, end);
      // Moves the end before the blanked qualifiers; the numbers ahead of them are still read.
      end = text_end;
    }
    int32_t position = 1;
    while (stored < count) {
      int32_t ivalue = 0;
      double value = kMissing;
      const NumberInfo info =
          read_number(reader, std::span<char>(line.data(), kLine), position, ivalue, value, std::max(end, 0), false);
      if (info.kind == NumberKind::kEnd) break;
      if (info.kind == NumberKind::kUnreadable) {
        position = info.last + 1;
        continue;
      }
      position = info.last + 1;
      if (info.kind == NumberKind::kNumber && line_at(reader, info.last + 1) == '*') {
        // k*v: v repeated k times.
        int32_t vpos = info.last + 2;
        int32_t iv = 0;
        double v = kMissing;
        const NumberInfo repeated =
            read_number(reader, std::span<char>(line.data(), kLine), vpos, iv, v, std::max(end, 0), false);
        if (repeated.kind == NumberKind::kEnd) break;
        position = repeated.last + 1;
        // "3*0.5" stores 0.5 three times. A repeat count of 0 or less stores nothing, and one that
        // exceeds the room left stops at `count`.
        for (int32_t k = 0; k < ivalue && stored < count; ++k) values[static_cast<std::size_t>(stored++)] = v;
        continue;
      }
      // Missing codes such as a lone "." are stored too, as kMissing, so they keep their place in
      // the list.
      values[static_cast<std::size_t>(stored++)] = value;
    }
  }
  return 0;
}

// The sign of the channel chooses the direction: positive writes the array, otherwise it is read
// from channel -channel. Reading must use the count that was written, as the division into records
// follows from it. A failure returns 1, and records read before it are already in the array.
int32_t aibnio(int32_t channel, std::span<int32_t> array, int32_t count) {
  constexpr int32_t kPerRecord = 2040;
  if (count < 0 || static_cast<std::size_t>(count) > array.size()) return 1;
  // 5000 entries make records of 2040, 2040 and 920. An exact multiple ends with an empty record
  // (4080 gives 2040, 2040 and 0), and a count of 0 still transfers one; writing and reading must
  // keep to the same rule.
  const int32_t records = count / kPerRecord + 1;
  for (int32_t r = 0; r < records; ++r) {
    const int32_t first = r * kPerRecord;
    const int32_t n = std::min(kPerRecord, count - first);
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(int32_t);
    if (channel > 0) {
      std::vector<std::byte> payload(bytes);
      // The test on bytes avoids memcpy with the null pointer that an empty array may have.
      if (bytes > 0) std::memcpy(payload.data(), array.data() + first, bytes);
      if (fio::write_record(channel, payload) != 0) return 1;
    } else {
      std::vector<std::byte> payload;
      if (fio::read_record(-channel, payload) != 0) return 1;
      // A longer record is accepted and its surplus ignored.
      if (payload.size() < bytes) return 1;  // a record shorter than its share
      if (bytes > 0) std::memcpy(array.data() + first, payload.data(), bytes);
    }
  }
  return 0;
}

void aihelp(int32_t channel) {
  const std::string in15(15, ' ');
  const std::string in5(5, ' ');
  const std::vector<std::string> lines = {
      "  Usage    Ostrel   [-<options>] <basename> <arguments>",
      "    <options>  C    continue from previous solution",
      "               D,E  print debugging information",
      "               F    One final iteration from previous solution",
      in15 + "Gg    Select graphics type [22=EPS]",
      in15 + "H,?   display syntax summary",
      in15 + "I     Graphics enabled (default without L)",
      in15 + "L     screen output redirected to .osl",
      in15 + "M     menu/interactive mode",
      in15 + "N     suppress graphics",
      in15 + "R     cycle arguments, adding 1st argument to basename",
      in15 + "Si    Memory allocation increased i-fold",
      "",
      in5 + "P<basename2>     Invokes PIN file subprogram",
      in5 + "<basename>     has .os extension [-P .pin extension]",
      in5 + "<basename2>    -P<basename2>.osr <basename>.pin ",
      "",
      in15 + "Refer to the manual for coding the <basename>.os file.",
      in5 + "<Heading line>    ",
      in5 + " <label>  <!qualifiers>          for each data field",
      in5 + "[<pedigree filename>]            required if genetic model",
      in5 + "<Data_file_name> <!qualifiers>",
      in5,
      in5 + "<Y-Col> ~ <model specification list>",
      in5,
      in5 + "<Sections> <Spat-Dim> <Cov-S>  ",
      in5 + "     <Order> <Source> <Model> <Initial Vals> [!S2=] for each",
      in5 + "<Cov-Term> <Cov-Dim>",
      in5 + "     <Order> <Source> <Model> <Initial Vals> for each",
  };
  for (const auto& l : lines) fio::write_line(channel, l);
  // After a summary on the screen channel the routine goes on to stopnow(); for another channel it
  // returns to the caller.
  if (channel == channel::kScreen) stopnow();
}

}  // namespace ostrel
