// The transformation compiler (see xformcomp.h).
//
// A qualifier is read in two stages.  Its first character selects a parse
// code from the operator class string; symbols (and "M", "D") then look at
// the characters that follow ("<" then ">" is "<>", "=" adds "or equal", a
// "V" asks for a field operand, a blank passes on to the operand), letters
// go straight to their own rule.  The operand is a number, a missing code,
// or a field reference resolved to its record position.  Storing maps the
// parse code onto an operation code of the program.
#include "data/xformcomp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "data/scanline.h"
#include "language/option.h"
#include "language/valuelist.h"
#include "shared/fio/channel_numbers.h"
#include "shared/column_view.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/numbers.h"
#include "shared/random.h"

namespace ostrel {

namespace {

constexpr int32_t kLine = kJobLineLength;

// Parse codes beyond the operation codes: the comparisons of "!M" (81-83)
// and "!D" (84-86), written negative while an "or equal" is pending; the
// "!MIN", "!MAX" words (63, 64), "!=" with a random-value word (65, 66),
// "!DOM" (79; 95 with its field) and "!DO" (96).
constexpr int32_t kParseMin = 63, kParseMax = 64, kParseNormal = 65, kParseUniform = 66;
constexpr int32_t kParseDom = 79;  // also "!MIN" with a field
constexpr int32_t kParseMinV = kParseMin + 16, kParseMaxV = kParseMax + 16;
constexpr int32_t kParseMissLess = 81, kParseMissNotEqual = 82, kParseMissGreater = 83;
constexpr int32_t kParseDropLess = 84, kParseDropNotEqual = 85, kParseDropGreater = 86;
constexpr int32_t kParseDomField = 95;

constexpr std::array<std::string_view, xop::kLast + 1> kNames = {
    "????", "+   ", "-   ", "*   ", "/   ", "^   ", "=   ", "<   ", ">   ", "<>  ", "==  ", "<=  ",
    ">=  ", "MISS", "MOD ", "DROP", "?   ", "+  V", "-  V", "*  V", "/  V", "^  V", "=  V", "<  V",
    ">  V", "<> V", "== V", "<= V", ">= V", "MisV", "MODV", "DRPV", "?  V", "Jdmy", "Jymd", "Jyd ",
    "SET ", "SUB ", "FLT ", "SIN ", "COS ", "SEQ ", "MIN ", "MAX ", "ARC ", "ARCV", "SINV", "COSV",
    "MINV", "MAXV", "EXP ", "NA  ", "NORM", "UNIF", "M<  ", "M<> ", "M>  ", "D<  ", "D<> ", "D>  ",
    "T60 ", "REP ", "NA  ", "DO  ", "COPY", "T65 ", "T66 ", "T67 ", "MM  ", "RES ", "DOM ", "SPLT"};

// The operator classes of the character after "!" (50 characters: the
// last is a double quote) and of the character after a symbol.
constexpr std::string_view kOperatorClass = "+-*/^=<>====MmDdAaIi--PpLlSsFfVvJjCcEeNnUuGgRrTt'\"";

using scanline::is_either;
using scanline::is_letter;

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

// The operation stored for a parse code other than 1 ... 32; 0 for none.
int32_t operation_of(int32_t code) {
  switch (code) {
    case xop::kFloat:
    case xop::kArc:
    case xop::kArcV: return code;
    case kParseMin: return xop::kMin;
    case kParseMax: return xop::kMax;
    case kParseNormal: return xop::kNorm;
    case kParseUniform: return xop::kUnif;
    case kParseMinV: return xop::kMinV;
    case kParseMaxV: return xop::kMaxV;
    default:
      // The comparisons of "!M" and "!D": M< ... D>.
      return code >= kParseMissLess && code <= kParseDropGreater ? code - 27 : 0;
  }
}

// The compiler of one transformation qualifier over the job line, with
// the run state it reads and writes (the program in facode, the record
// base, the job seed of "!SET").
class Compiler : public scanline::Line, private FieldDefState {
 public:
  Compiler(FieldDefState& st, FieldDefScan& scan)
      : Line(st.alpha.jobline, st.workin.line_length, st.alpha.data_folder),
        FieldDefState(st),
        s_(scan),
        start_(scan.position) {}

  XformResult run();

 private:
  XformResult operator_form(int32_t code);
  XformResult generic(int32_t code, int32_t p);
  XformResult drop_form(int32_t p);
  XformResult drop_compare(int32_t p);
  XformResult operand_at(int32_t code, int32_t p, bool after_v);
  // Stores the operation of a parse code with its operand.  A DROP form
  // stored with an operand read from the line arms the end-of-section
  // notice (`notice`); the missing-value DROP that "!D" stores first does
  // not.
  XformResult store(int32_t code, double operand, bool notice = true);
  XformResult store_field_form(int32_t code, int32_t p, bool after_v);

  XformResult s_word();
  XformResult abs_or_arc();
  XformResult date_word();
  XformResult period_form(int32_t code, int32_t word_start);
  XformResult end_or_exp();
  XformResult na_or_norm();
  XformResult uniform();
  XformResult rep_or_res();
  XformResult marker_map(int32_t word_start);
  XformResult dom(int32_t field);
  XformResult split(int32_t word_start);
  XformResult sub(int32_t word_start);
  XformResult set_family(int32_t s_position);
  XformResult seq(int32_t word_start);
  XformResult repeat_block(int32_t p);

  // Reads a number or a missing code ("*", ".", "NA"; value kMissing) at p
  // when one stands there (blanks before it passed over), without reading
  // continuation lines; p is left after it.  False, p unchanged, when
  // something else follows.
  bool optional_number(int32_t& p, double& value);
  // Free words between the word counter and the top of the room that
  // parameter blocks may take.
  int64_t room() const;
  // Reads a value list that follows position p into `values`; false when
  // the list could not be read (kListFailure).
  bool read_list(int32_t& p, std::vector<double>& values);
  // Places a parameter block of `words` values; 0 when the workspace has
  // no room for it (a message is written).
  int64_t place_block(const std::vector<double>& words);
  // Stores `op` with a block of a count word and the values; the scan goes
  // on at p.
  XformResult store_list(int32_t op, const std::vector<double>& values, int32_t p);

  int32_t last_field_count() const {
    const int32_t n = facode.columns.count();
    return (n >= 1 && n <= facode_t::kMaxColumns) ? table_column(facode, n).field_count() : 0;
  }
  int32_t current_field_count() const {
    const int32_t n = s_.column;
    return (n >= 1 && n <= facode_t::kMaxColumns) ? pending_column(facode, n).field_count() : 0;
  }
  void invalid_argument(int32_t argument);
  void unknown_name(int32_t p);
  int32_t skip_letters(int32_t p) const {
    while (is_letter(at(p))) ++p;
    return p;
  }
  std::string line_part(int32_t p, int32_t q) const { return part(p, q); }
  bool starts_number(int32_t p) const {
    const char c = at(p);
    return is_digit(c) || ((c == '+' || c == '-' || c == '.') && is_digit(at(p + 1)));
  }
  FieldDefState& state() { return *this; }
  XformResult done_at(int32_t p) {
    s_.position = p;
    return XformResult::kDone;
  }

  FieldDefScan& s_;
  int32_t start_;    // position of the qualifier's first character (its "!" is just before)
  int32_t arg_ = 0;  // position of the operand, for the invalid-argument warning
};

// " Warning: Invalid argument. [" qualifier "] ignored on line: " line.
void Compiler::invalid_argument(int32_t argument) {
  const int32_t last = std::max(argument, start_) + 9;
  report(" Warning: Invalid argument. [!" + line_part(start_, last) + "] ignored on line: " + line_part(1, last));
}

// " The variable/factor name argument [" name "] is not recognised ...":
// the name as it would stand in the scratch slot of a column name, up to
// and including its first blank (32 characters when the slot holds none).
void Compiler::unknown_name(int32_t p) {
  const std::string slot = line_part(p, p + kColumnNameLength - 1);
  const std::size_t blank = slot.find(' ');
  const std::string shown = blank == std::string::npos ? slot.substr(0, 32) : slot.substr(0, blank + 1);
  report(" The variable/factor name argument [" + shown + "] is not recognised as already defined.");
}

bool Compiler::optional_number(int32_t& p, double& value) {
  const int32_t q = skip_blanks(p);
  const char c = at(q);
  const bool missing_code = ((c == '*' || c == '.') && at(q + 1) == ' ') ||
                            (((c == 'N' && at(q + 1) == 'A') || (c == 'n' && at(q + 1) == 'a')) && at(q + 2) == ' ');
  if (!starts_number(q) && !missing_code) return false;
  int32_t r = q;
  int32_t ivalue = 0;
  const NumberInfo info =
      read_number(reader, std::span<char>(alpha.jobline.data(), kLine), r, ivalue, value, kLine, false);
  if (info.kind != NumberKind::kNumber && info.kind != NumberKind::kMissingCode) return false;
  p = r;
  return true;
}

int64_t Compiler::room() const {
  if (s_.workspace == nullptr) return 0;
  // Blocks stay below the area that the record store and the integer
  // level codes take from the top of the workspace.
  int64_t limit = s_.workspace->lenx();
  if (reord.record_base > 0) limit = std::min(limit, reord.record_base - 1);
  return std::max<int64_t>(limit - s_.workspace->map().next_free(), 0);
}

bool Compiler::read_list(int32_t& p, std::vector<double>& values) {
  values.assign(static_cast<std::size_t>(kMaxListValues), 0.0);
  int32_t count = 0;
  int32_t position = p;
  if (q7vpvc(reader, s_.job_channel, channel::kReport, position, values, kMaxListValues, count, false) != 0)
    return false;
  values.resize(static_cast<std::size_t>(std::max(count, 0)));
  p = position + 1;
  return true;
}

int64_t Compiler::place_block(const std::vector<double>& words) {
  const auto n = static_cast<int64_t>(words.size());
  if (n > room() || s_.workspace->map().next_free() < 0) {
    report(" Error: Not enough workspace for the values of a transformation.");
    return 0;
  }
  Workspace& ws = *s_.workspace;
  const int64_t first = ws.map().next_free() + 1;
  for (int64_t i = 0; i < n; ++i) ws.x(first + i) = words[static_cast<std::size_t>(i)];
  ws.map().skip(n);
  return first;
}

XformResult Compiler::store_list(int32_t op, const std::vector<double>& values, int32_t p) {
  std::vector<double> words{static_cast<double>(values.size())};
  words.insert(words.end(), values.begin(), values.end());
  const int64_t block = place_block(words);
  if (block == 0) return XformResult::kParseError;
  s_.operand = static_cast<double>(block);
  settrn(facode, s_, op);
  return done_at(p);
}

XformResult Compiler::run() {
  const char c = at(start_);
  const int32_t code = xform_parse_code(c);
  if (worklg.debug)
    fio::write(workin.screen_channel, "(A,I5,A,A,A,I4,A,I6,A,I5)", " Transformation at", start_, " [",
               std::string(1, c), "] code", code, " field", s_.field, " column", s_.column);
  if (code == 0) return XformResult::kParseError;
  if (code >= 1 && code <= 16) return operator_form(code);
  switch (code) {
    case 33:
    case 34: return abs_or_arc();
    case 43:
    case 44: return s_word();
    case 45:
    case 46:
      if (!is_letter(at(start_ + 1))) return XformResult::kFieldQualifier;
      s_.operand = 0.0;
      return store(xop::kFloat, 0.0);
    case 49:
    case 50: return date_word();
    case 51:
    case 52: return period_form(xop::kCos, start_);
    case 53:
    case 54: return end_or_exp();
    case 55:
    case 56: return na_or_norm();
    case 57:
    case 58: return uniform();
    case 61:
    case 62: return rep_or_res();
    default:
      // "!I", "!P", "!L", "!G", "!V", "!T", a quote: the field's own.
      return XformResult::kFieldQualifier;
  }
}

// Symbols and "M", "D" at start_.
XformResult Compiler::operator_form(int32_t code) {
  int32_t p = start_ + 1;
  if (code == xop::kAssign && at(p) != '>' && at(p) != '=') note_assignment(state(), s_);
  if (code == xop::kMiss) {
    const char c = at(p);
    if (is_either(c, 'D')) return XformResult::kFieldQualifier;  // a month-first date field
    if (c == '>') {
      ++p;
      code = kParseMissGreater;
      if (at(p) == '=') {
        code = -code;
        ++p;
      }
    } else if (c == '<') {
      ++p;
      code = kParseMissLess;
      if (at(p) == '>') {
        code = kParseMissNotEqual;
        ++p;
      } else if (at(p) == '=') {
        code = -kParseMissLess;
        ++p;
      }
    } else if (is_either(c, 'M')) {
      return marker_map(start_);
    } else if (is_either(c, 'I')) {
      code = kParseMin;
      p += 2;
    } else if (is_either(c, 'A')) {
      code = kParseMax;
      p += 2;
    } else if (is_either(c, 'O')) {
      code = xop::kMod;
      p += 2;
    } else if (is_either(c, 'V')) {
      return store_field_form(xop::kMissV, p + 1, true);
    }
  } else if (code == xop::kDrop) {
    return drop_form(p);
  }
  return generic(code, p);
}

// The characters after an operator: ">" makes "<>", "=" adds "or equal",
// blanks pass on, "V" asks for a field, "!" ends the qualifier, anything
// else is the operand.
XformResult Compiler::generic(int32_t code, int32_t p) {
  for (;;) {
    const char c = at(p);
    if (c == '>') {
      code = xop::kNotEqual;
      ++p;
    } else if (c == '=') {
      code += 4;
      ++p;
    } else if (c == ' ') {
      p = skip_blanks(p);
      // An operator with nothing after it.
      if (rest_blank(p)) return XformResult::kParseError;
    } else if (is_either(c, 'V')) {
      return store_field_form(code + 16, p + 1, true);
    } else if (c == '!') {
      // Nothing is stored; the "!" starts the next qualifier.
      return done_at(p);
    } else {
      return operand_at(code, p, false);
    }
  }
}

// "!D": drop records.
XformResult Compiler::drop_form(int32_t p) {
  const char c = at(p);
  if (c == ' ') {
    // "!D" and a blank: drop missing values, then read on as "!Dv".
    s_.drop_notice = -1;
    if (const XformResult r = store(xop::kDrop, kMissing, false); r != XformResult::kDone) return r;
    set_at(p, 'v');
  }
  const char d = at(p);
  if (is_either(d, 'V')) {
    s_.drop_notice = -1;
    return drop_compare(p + 1);
  }
  if (is_either(d, 'A') || is_either(d, 'M')) return XformResult::kFieldQualifier;  // a date field
  if (is_either(d, 'O')) {
    // "!DOM" (a dominance coding) or "!DO" (a repeated block).
    const bool dominance = at(p + 1) == 'M';
    const int32_t q = next_blank(p);
    if (!dominance) return repeat_block(q);
    return generic(kParseDom, q);
  }
  if (const XformResult r = store(xop::kDrop, kMissing, false); r != XformResult::kDone) return r;
  if (d == '*') return done_at(next_blank(p));
  return drop_compare(p);
}

// The comparison after "!D" or "!Dv": "<", "<>", "<=", ">", ">=", else the
// value that drops the record.
XformResult Compiler::drop_compare(int32_t p) {
  int32_t code = xop::kDrop;
  if (at(p) == '>') {
    ++p;
    code = kParseDropGreater;
    if (at(p) == '=') {
      code = -code;
      ++p;
    }
  } else if (at(p) == '<') {
    ++p;
    code = kParseDropLess;
    if (at(p) == '>') {
      code = kParseDropNotEqual;
      ++p;
    } else if (at(p) == '=') {
      code = -kParseDropLess;
      ++p;
    }
  } else if (at(p) == '!') {
    if (const XformResult r = store(xop::kDrop, kMissing); r != XformResult::kDone) return r;
    return done_at(p);
  }
  return operand_at(code, p, is_either(at(p - 1), 'V'));
}

// The operand at p: a missing code, a number or a field reference.
XformResult Compiler::operand_at(int32_t code, int32_t p, bool after_v) {
  arg_ = p;
  const char c = at(p);
  const auto uc = static_cast<unsigned char>(c);
  const bool drop = code == xop::kDrop;
  if ((c == '.' || c == '*') && at(p + 1) == ' ') {
    if (drop) {
      s_.drop_notice = -1;
      if (const XformResult r = store(code, kMissing); r != XformResult::kDone) return r;
    } else {
      invalid_argument(p);
    }
    return done_at(p + 2);
  }
  if (uc < static_cast<unsigned char>('A')) {
    int32_t r = p;
    int32_t ivalue = 0;
    double value = kMissing;
    const NumberInfo info =
        read_number(reader, std::span<char>(alpha.jobline.data(), kLine), r, ivalue, value, kLine, false);
    switch (info.kind) {
      case NumberKind::kNumber: break;
      case NumberKind::kMissingCode:
        if (drop) {
          s_.drop_notice = -1;
          if (const XformResult x = store(code, kMissing); x != XformResult::kDone) return x;
        } else {
          invalid_argument(p);
        }
        return done_at(r);
      case NumberKind::kEnd:
        if (!drop) return XformResult::kParseError;
        if (const XformResult x = store(code, kMissing); x != XformResult::kDone) return x;
        return done_at(r);
      case NumberKind::kUnreadable: return XformResult::kParseError;
    }
    if (code < 0) {
      // "Or equal" becomes a strict comparison with a moved bound.
      code = -code;
      value += (code == kParseMissLess || code == kParseDropLess) ? 1e-8 : -1e-8;
    }
    // "!DOM" with a bare number names the marker-map field by position.
    if (code == kParseDom) code = kParseDomField;
    const XformResult x = store(code, value);
    return x == XformResult::kDone ? done_at(r) : x;
  }
  if (!is_letter(c)) return XformResult::kParseError;
  // A field reference.
  if (!after_v) code += 16;
  return store_field_form(code, after_v ? p - 1 : p, false);
}

// A field operand: code is already the field form; p is where the
// reference starts (a "V" before a name included).
XformResult Compiler::store_field_form(int32_t code, int32_t p, bool at_v_end) {
  if (at_v_end) {
    // Called with the character after a "V": a digit or sign is a field
    // number, a letter a name (read from the "V"), anything else is the
    // operand missing.
    const char c = at(p);
    if (is_letter(c)) return store_field_form(code, p - 1, false);
    arg_ = p;
    if (c == ' ' || c == '!') return XformResult::kParseError;
    int32_t r = p;
    int32_t ivalue = 0;
    double value = kMissing;
    const NumberInfo info =
        read_number(reader, std::span<char>(alpha.jobline.data(), kLine), r, ivalue, value, kLine, false);
    if (info.kind != NumberKind::kNumber) {
      if (info.kind == NumberKind::kMissingCode) {
        invalid_argument(p);
        return done_at(r);
      }
      return XformResult::kParseError;
    }
    if (code == xop::kDrop + 16) code = xop::kDropV;
    const XformResult x = store(code, value);
    return x == XformResult::kDone ? done_at(r) : x;
  }
  arg_ = p;
  // The drop forms with a field compare with the field's value.
  if (code == xop::kDrop) code = xop::kDropV;
  int32_t r = p;
  const int32_t position = vcolno(state(), alpha.jobline.view(), r);
  if (position == 0) {
    // "!=" followed by a word beginning "N" or "U": random values.
    const char w = at(at(p) == ' ' ? p + 1 : p);
    if (code == xop::kAssignV && (is_either(w, 'N') || is_either(w, 'U'))) {
      int32_t q = next_blank(skip_blanks(p));
      double v = 0.0;
      if (!optional_number(q, v) || v <= 0.0) v = 1.0;
      const XformResult x = store(is_either(w, 'N') ? kParseNormal : kParseUniform, v);
      return x == XformResult::kDone ? done_at(q) : x;
    }
    unknown_name(skip_blanks(p));
    return XformResult::kParseError;
  }
  const XformResult x = store(code, position);
  return x == XformResult::kDone ? done_at(r) : x;
}

XformResult Compiler::store(int32_t code, double operand, bool notice) {
  s_.operation = code;
  s_.operand = operand;
  const bool drop = code == xop::kDrop || code == xop::kDropV || (code >= kParseDropLess && code <= kParseDropGreater);
  if (drop && notice && s_.drop_notice == 0) s_.drop_notice = 1;
  if (code == 0 || (code > xop::kFieldForm && code <= 32 && operand < 0)) {
    invalid_argument(arg_ > 0 ? arg_ : start_);
    return XformResult::kDone;
  }
  if (code >= 1 && code <= 32) {
    if (current_field_count() == 0) {
      invalid_argument(arg_ > 0 ? arg_ : start_);
      return XformResult::kDone;
    }
    settrn(facode, s_, code);
    return XformResult::kDone;
  }
  if (code == kParseDomField) return dom(static_cast<int32_t>(nint(operand)));
  if (const int32_t op = operation_of(code); op != 0) {
    settrn(facode, s_, op);
    return code == xop::kFloat ? done_at(next_blank(start_)) : XformResult::kDone;
  }
  // Comparisons of "!M" and "!D" with a field are not part of the
  // language: refuse them rather than store something else.
  report(" Error: !M and !D comparisons take a number, not a field: [!" + line_part(start_, arg_ + 9) + "]");
  return XformResult::kParseError;
}

// "!A" then "BS": absolute value (MOD 0); "!A" then "RC": angular transform.
XformResult Compiler::abs_or_arc() {
  const char c1 = at(start_ + 1), c2 = at(start_ + 2);
  if (c1 == 'B' && c2 == 'S') {
    arg_ = start_;
    const XformResult r = store(xop::kMod, 0.0);
    return r == XformResult::kDone ? done_at(next_blank(start_)) : r;
  }
  if (!(c1 == 'R' && c2 == 'C')) return XformResult::kFieldQualifier;
  int32_t p = start_ + 3;
  for (;; ++p) {
    const char c = at(p);
    if (is_either(c, 'V') || is_digit(c)) break;
    if (c == '!' || (c == ' ' && rest_blank(p))) return XformResult::kParseError;
    if (c == ' ') {
      p = skip_blanks(p);
      if (!is_letter(at(p)) && !is_digit(at(p))) return XformResult::kParseError;
      break;
    }
  }
  arg_ = p;
  int32_t r = p;
  if (is_digit(at(p))) {
    double total = kMissing;
    int32_t ivalue = 0;
    read_number(reader, std::span<char>(alpha.jobline.data(), kLine), r, ivalue, total, kLine, false);
    const XformResult x = store(xop::kArc, total);
    return x == XformResult::kDone ? done_at(r) : x;
  }
  const int32_t position = vcolno(state(), alpha.jobline.view(), r);
  if (position == 0) {
    unknown_name(p);
    return XformResult::kParseError;
  }
  const XformResult x = store(xop::kArcV, position);
  return x == XformResult::kDone ? done_at(r) : x;
}

// The letters after "!S" select the operation.
XformResult Compiler::s_word() {
  for (int32_t q = start_ + 1; q <= last_nonblank(); ++q) {
    const char c = at(q);
    if (is_either(c, 'M')) return marker_map(start_);
    if (is_either(c, 'O') || (c == 'P' && at(q + 1) == 'E') || is_either(c, 'K')) return XformResult::kFieldQualifier;
    if (is_either(c, 'P')) return split(start_);
    if (is_either(c, 'U')) return sub(start_);
    if ((c == 'E' && at(q + 1) == 'Q') || (c == 'e' && at(q + 1) == 'q')) return seq(start_);
    if (is_either(c, 'E')) return set_family(q - 1);
    if (is_either(c, 'I')) return period_form(xop::kSin, start_);
  }
  return XformResult::kParseError;
}

// "!J" and a layout word: convert integer dates to day numbers.
XformResult Compiler::date_word() {
  std::string layout;
  for (int32_t i = 1; i <= 3; ++i) layout += ascii_upper(at(start_ + i));
  int32_t code = 0;
  double operand = 0.0;
  if (layout == "DDM") {
    code = xop::kDayMonthYear;
    operand = 1.0;
  } else if (layout == "MMD" || layout == "YYM") {
    code = xop::kYearMonthDay;
    operand = 2.0;
  } else if (layout == "YYD") {
    code = xop::kYearDay;
    operand = 3.0;
  } else {
    report("INVALID DATE FORMAT ddmmyy yymmdd yyddd");
    return XformResult::kParseError;
  }
  s_.operand = operand;
  settrn(facode, s_, code);
  return done_at(next_blank(start_));
}

// "!C" (cosine) and "!S" then "I" (sine): operand 1, or 2 pi over the
// period written after the word.
XformResult Compiler::period_form(int32_t code, int32_t word_start) {
  int32_t p = next_blank(word_start);
  // A number written directly after the letters ("COS12") counts too.
  const int32_t letters_end = skip_letters(word_start);
  if (letters_end < p) p = letters_end;
  double period = 0.0;
  s_.operand = 1.0;
  if (optional_number(p, period) && period != 0.0 && period != kMissing) s_.operand = sp(6.2831855f) / period;
  settrn(facode, s_, code);
  return done_at(std::max(p, next_blank(word_start)));
}

// "!E": "N" next ends the open repeated block, otherwise EXP.
XformResult Compiler::end_or_exp() {
  if (is_either(at(start_ + 1), 'N')) {
    close_repeat_block(facode, s_);
  } else {
    settrn(facode, s_, xop::kExp);
  }
  return done_at(next_blank(start_));
}

// "!N": NA (fill missing values with a number or a field's value) or
// "!NO..." NORM (normal deviates of a variance).
XformResult Compiler::na_or_norm() {
  const bool normal = is_either(at(start_ + 1), 'O');
  int32_t p = skip_letters(start_);
  if (line_part(p, p + 12).find_first_not_of(' ') == std::string::npos) return XformResult::kParseError;
  p = skip_blanks(p);
  arg_ = p;
  if (is_letter(at(p))) {
    int32_t r = p;
    const int32_t position = vcolno(state(), alpha.jobline.view(), r);
    if (position == 0) {
      unknown_name(p);
      return XformResult::kParseError;
    }
    s_.operand = position;
    settrn(facode, s_, xop::kNaV);
    return done_at(r);
  }
  double value = kMissing;
  optional_number(p, value);
  if (normal && value <= 0.0) value = 1.0;
  s_.operand = value;
  settrn(facode, s_, normal ? xop::kNorm : xop::kNa);
  return done_at(p);
}

// "!U": uniform values on (0, scale); a scale of 0 (or none) is 1.
XformResult Compiler::uniform() {
  int32_t p = skip_letters(start_);
  double value = 0.0;
  if (!optional_number(p, value) || value == 0.0 || value == kMissing) value = 1.0;
  s_.operand = value;
  settrn(facode, s_, xop::kUnif);
  return done_at(p);
}

// "!REP" old new (replace one value) and "!RES" add scale (rescale).
XformResult Compiler::rep_or_res() {
  const bool replace = is_either(at(start_ + 2), 'P');
  int32_t p = next_blank(start_) - 1;
  std::vector<double> values;
  if (!read_list(p, values)) return XformResult::kListFailure;
  if (values.size() != 2) return XformResult::kParseError;
  const int64_t block = place_block({static_cast<double>(last_field_count()), values[0], values[1]});
  if (block == 0) return XformResult::kParseError;
  s_.operand = static_cast<double>(block);
  settrn(facode, s_, replace ? xop::kRep : xop::kRes);
  return done_at(p);
}

// "!MM" (or "!S" then "M"): the marker map of a group of marker fields.
XformResult Compiler::marker_map(int32_t word_start) {
  int32_t p = next_blank(word_start) - 1;
  std::vector<double> positions;
  if (!read_list(p, positions)) return XformResult::kListFailure;
  const auto fields = static_cast<std::size_t>(std::max(current_field_count(), 0));
  if (positions.size() == fields && positions.size() >= 2) {
    // One position beyond the last marker, as far beyond it as the last
    // step.
    positions.push_back(2.0 * positions[positions.size() - 1] - positions[positions.size() - 2]);
  }
  if (positions.size() != fields + 1)
    report(fio::format("(A,I3,A,I3,A)", " Warning: Expected", fields + 1, " but found", positions.size(),
                       " values in !MM list"));
  bool increasing = positions.size() >= 2;
  if (increasing) {
    if (positions.back() > 10.0)
      for (double& v : positions) v /= 100.0;
    double smallest = (positions[0] + positions[1]) / 2.0;
    for (std::size_t i = 1; i < positions.size(); ++i) smallest = std::min(smallest, positions[i] - positions[i - 1]);
    increasing = smallest > 0.0;
  }
  if (!increasing) {
    report(" Marker Map in error - must be increasing positions");
    return XformResult::kParseError;
  }
  return store_list(xop::kMarkerMap, positions, p);
}

// "!DOM" and the marker-map field: dominance codes of the current group
// from the additive codes of the marker-map field's group.
XformResult Compiler::dom(int32_t field) {
  const int32_t count = std::min<int32_t>(facode.transformation_count, facode_t::kMaxTransformations);
  int32_t entry = 0;
  for (int32_t i = 1; i <= count && entry == 0; ++i)
    if (facode.transformation_op[i] == xop::kMarkerMap && facode.transformation_column[i] == field) entry = i;
  if (entry == 0 || s_.workspace == nullptr) {
    report(" Error:  Cound not find Additive marker map");
    return XformResult::kParseError;
  }
  Workspace& ws = *s_.workspace;
  const int64_t map = nint(facode.transformation_operand[entry]);
  const int64_t words = nint(ws.x(map));
  if (last_field_count() != words - 1) {
    report(fio::format("(A,I0,A,I0,A)", " Error: !DOM on ", last_field_count(), " fields but the marker map has ",
                       words - 1, " markers"));
    return XformResult::kParseError;
  }
  std::vector<double> block;
  for (int64_t i = 0; i <= words; ++i) block.push_back(ws.x(map + i));
  block.push_back(static_cast<double>(field));
  const int64_t at_block = place_block(block);
  if (at_block == 0) return XformResult::kParseError;
  s_.operand = static_cast<double>(at_block);
  settrn(facode, s_, xop::kDom);
  mark_created(s_);
  return XformResult::kDone;
}

// "!SPLIT" and a field: split two-digit codes of that field's group into
// the current group.
XformResult Compiler::split(int32_t word_start) {
  const int32_t end = next_blank(word_start);
  const int32_t p = skip_blanks(end);
  arg_ = p;
  if (p > end + 10 || rest_blank(p)) {
    report(" Error: !SPLIT needs the name of the field to split.");
    return XformResult::kParseError;
  }
  int32_t r = p;
  const int32_t position = vcolno(state(), alpha.jobline.view(), r);
  if (position == 0) {
    unknown_name(p);
    return XformResult::kParseError;
  }
  const int64_t block = place_block({static_cast<double>(last_field_count()), static_cast<double>(position)});
  if (block == 0) return XformResult::kParseError;
  s_.operand = static_cast<double>(block);
  settrn(facode, s_, xop::kSplit);
  mark_created(s_);
  return done_at(r);
}

// "!SUB" and a list: a value becomes its place in the list.
XformResult Compiler::sub(int32_t word_start) {
  int32_t p = next_blank(word_start) - 1;
  std::vector<double> values;
  if (!read_list(p, values)) return XformResult::kListFailure;
  return store_list(xop::kSub, values, p);
}

// "!SET" and a list (a value k becomes the k-th of the list); "!SETN" and
// "!SETU" variance length (a list of normal or uniform random values);
// "!SEED" and a seed (reseeds the random streams).
XformResult Compiler::set_family(int32_t s_position) {
  std::string form;
  for (int32_t i = 1; i <= 3; ++i) form += ascii_upper(at(s_position + i));
  int32_t p = next_blank(start_) - 1;
  std::vector<double> values;
  if (!read_list(p, values)) return XformResult::kListFailure;
  auto two_arguments = [&] {
    report(" Transformation syntax error: !SETN and !SETU  both require two arguments:");
    report(std::string(10, ' ') + "a variance and a length.");
    return XformResult::kParseError;
  };
  if (form == "EED") {
    if (values.empty()) return two_arguments();
    q7kcrn.job_seed = static_cast<int32_t>(std::clamp(values[0], -2147483647.0, 2147483647.0));
    for (int32_t stream = 1; stream <= q7kcrn_t::kStreams; ++stream) {
      int32_t used = 0;
      q7ursi(q7kcrn.job_seed, stream, used);
      q7kcrn.job_seed = next_job_seed(q7kcrn.job_seed);
    }
    return done_at(p);
  }
  if (form == "ETN" || form == "ETU") {
    if (values.size() != 2 || !(values[1] >= 0.0) || values[1] > 1e9) return two_arguments();
    const double v = values[0];
    const auto n = static_cast<int32_t>(values[1]);
    if (n + 1 > room()) {
      report(" Error: Not enough workspace for the values of a transformation.");
      return XformResult::kParseError;
    }
    const bool uniform = form == "ETU";
    report(fio::format("(I10,A,F10.4,A)", n, uniform ? " Uniform" : " Normal ", v, " random variables formed"));
    if (q7kcrn.seeded[1] != 1) {
      int32_t used = 0;
      q7ursi(0, 1, used);
    }
    values.assign(static_cast<std::size_t>(n), 0.0);
    if (uniform) {
      q7urnm(values.data(), n, 1);
      for (double& u : values) u *= v;
    } else {
      q7kcrn.normal_stream = 1;
      for (double& d : values) d = q7vnrv(v);
    }
  }
  return store_list(xop::kSet, values, p);
}

// "!SEQ": number the runs of equal values.
XformResult Compiler::seq(int32_t word_start) {
  int32_t p = next_blank(word_start);
  double value = 0.0;
  s_.operand = optional_number(p, value) && value != kMissing ? value : 0.0;
  settrn(facode, s_, xop::kSeq);
  return done_at(p);
}

// "!DO" k [m [step]]: repeat the following operations over k consecutive
// fields (k of 0 or absent: the fields of the current group), the operand
// moving by the step each time.
XformResult Compiler::repeat_block(int32_t p) {
  double k = 0.0;
  if (!optional_number(p, k) || k == kMissing || k == 0.0) k = last_field_count();
  if (k < 0.0 || k > 1e8) {
    report(" Error: !DO needs a positive repeat count.");
    return XformResult::kParseError;
  }
  int32_t column = 10 * static_cast<int32_t>(k) + 1;
  double step = 0.0;
  double m = 0.0;
  if (optional_number(p, m)) {
    if (m < 0.0 || m > 9.0) {
      report(" Error: !DO takes a digit after its repeat count.");
      return XformResult::kParseError;
    }
    column = 10 * static_cast<int32_t>(k) + static_cast<int32_t>(m);
    if (!optional_number(p, step)) step = kMissing;
  }
  const int32_t saved_field = s_.field;
  s_.field = column;
  s_.operand = step;
  settrn(facode, s_, xop::kDo);
  s_.field = saved_field;
  s_.block_state = column;
  return done_at(p);
}

}  // namespace

std::string_view trstr(int32_t code) {
  if (code < 0 || code > xop::kLast) return kNames[0];
  return kNames[static_cast<std::size_t>(code)];
}

int32_t xform_parse_code(char c) {
  if (c == 'T' || c == 't') return -1;
  const std::size_t i = kOperatorClass.find(c);
  if (i == std::string_view::npos) return 0;
  const auto code = static_cast<int32_t>(i + 1);
  if (code == 49 || code == 50) return 47;  // a quote: target change
  if (c == 'm') return xop::kMiss;
  if (c == 'd') return xop::kDrop;
  return code <= 16 ? code : code + 16;
}

XformResult xformcomp(FieldDefState& st, FieldDefScan& scan) {
  Compiler compiler(st, scan);
  return compiler.run();
}

void settrn(facode_t& program, const FieldDefScan& scan, int32_t code) {
  const int32_t n = ++program.transformation_count;
  if (n > facode_t::kMaxTransformations) return;
  program.transformation_op[n] = code;
  program.transformation_column[n] = scan.field;
  program.transformation_operand[n] = scan.operand;
  program.transformation_run_count[n] = 0;
}

void close_repeat_block(facode_t& program, FieldDefScan& scan) {
  const int32_t saved_field = scan.field;
  const double saved_operand = scan.operand;
  scan.field = 10;
  scan.operand = 0.0;
  settrn(program, scan, xop::kDo);
  scan.field = saved_field;
  scan.operand = saved_operand;
  scan.block_state = 10;
}

void write_drop_notice(const FieldDefScan& scan) {
  if (scan.drop_notice <= 0) return;
  report(" Notice: Use !D * to discard ONLY records containing a missing value.");
  report(std::string(9, ' ') + "Use !Dv c to discard records containing c but retain those with missing values.");
}

void list_transformations(const facode_t& program, int channel) {
  const int32_t count = std::min<int32_t>(program.transformation_count, facode_t::kMaxTransformations);
  for (int32_t i = 1; i <= count; ++i)
    fio::write(channel, "(I5,1X,A4,F10.4)", program.transformation_column[i], trstr(program.transformation_op[i]),
               program.transformation_operand[i]);
}

}  // namespace ostrel
