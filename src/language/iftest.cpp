#include "language/iftest.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <vector>

#include "language/option.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/messages.h"

namespace ostrel {
namespace {

void report(std::string_view line) { fio::write_line(channel::kReport, line); }

std::string_view first_chars(std::string_view s, std::size_t n) { return s.substr(0, std::min(n, s.size())); }

// The warning of a line that is dropped: its first 40 characters, and the
// advice when a test was written without blanks around its operator.
void warn_skipping(std::string_view line, bool advise_spacing) {
  report(std::string(" Warning: Skipping line ") + std::string(first_chars(line, 40)));
  if (advise_spacing) report("          Ensure !IF arguments are space separated.");
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int8_t when_code(std::string_view word) {
  std::string w(len_trim(word), ' ');
  std::transform(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(w.size()), w.begin(), ascii_upper);
  if (w == "FIRST") return calc_when::kFirst;
  if (w == "ODD") return calc_when::kOdd;
  if (w == "EVEN") return calc_when::kEven;
  if (w == "EVERY" || w == "BOTH") return calc_when::kEvery;
  return calc_when::kFirst;
}

// ---------------------------------------------------------------------------
// The statement compiler.
//
// A statement "target = expression" is compiled by rewriting its text: the
// innermost parenthesised group is taken first (the last "(" and the first
// ")" after it); inside a group the operators are taken by kind, "^" then
// "*", "/", "+", "-" and ",", the first occurrence of the first kind present
// each time, so that a-b+c means a-(b+c) and a/b*c means a/(b*c).  Each
// operation becomes one record whose target is the statement's next
// temporary (A0, B0, ...), and the operation's text is replaced by that
// temporary's name.  A group that follows a function name becomes the
// function's record; any other group loses its parentheses.
//
// The text is upper-cased and freed of blanks first.

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }
// Characters that can belong to one operand (a register or a number).
bool is_operand_char(char c) { return is_letter(c) || is_digit(c) || c == '.'; }

constexpr std::string_view kOperatorKinds = "^*/+-,";

int8_t operator_code(char kind) {
  switch (kind) {
    case '+': return calc_op::kAdd;
    case '-': return calc_op::kSubtract;
    case '*': return calc_op::kMultiply;
    case '/': return calc_op::kDivide;
    case '^': return calc_op::kPower;
    default: return calc_op::kCopy;  // ","
  }
}

struct Function {
  std::string_view name;
  int8_t op;
};
constexpr std::array<Function, 6> kFunctions{{{"SQRT", calc_op::kSqrt},
                                              {"ABS", calc_op::kAbs},
                                              {"EXP", calc_op::kExp},
                                              {"LOG", calc_op::kLog},
                                              {"MAX", calc_op::kMax},
                                              {"MIN", calc_op::kMin}}};

// One operand of a record: a register, or register 0 with a constant.
struct Operand {
  int16_t reg = 0;
  double constant = 0.0;
};

// Why a statement could not be compiled.
struct CompileError {
  std::string reason;
};

// A number as the job language writes it: digits with an optional point
// (or a point and digits), an optional exponent letter D or E with an
// optional sign and digits; an optional leading sign.
bool is_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'D')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

// Value of a checked number, through the job language's number reader
// (the text is one number: no continuation line is ever read).
double number_value(std::string_view t) {
  std::string buffer(t);
  buffer += ' ';
  int32_t position = 1;
  int32_t ivalue = 0;
  double value = 0.0;
  read_number(std::span<char>(buffer.data(), buffer.size()), position, ivalue, value,
              static_cast<int32_t>(buffer.size()));
  return value;
}

// A register written as a letter alone (its scratch register) or a letter
// and one or two digits; nullopt for anything else.
std::optional<int16_t> register_of(std::string_view t) {
  if (t.empty() || t.size() > 3 || !is_letter(t[0])) return std::nullopt;
  int index = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (!is_digit(t[i])) return std::nullopt;
    index = index * 10 + (t[i] - '0');
  }
  return calc_register(t[0] - 'A' + 1, index);
}

class StatementCompiler {
 public:
  StatementCompiler(int8_t when, std::vector<CalcRecord>& records) : when_(when), records_(records) {}

  // Compiles one upper-cased statement without blanks; throws CompileError.
  void compile(std::string statement) {
    s_ = std::move(statement);
    const std::size_t eq = s_.find('=');
    if (eq == std::string::npos) throw CompileError{"no = in statement"};
    if (s_.find('=', eq + 1) != std::string::npos) throw CompileError{"more than one = in statement"};
    const auto target = register_of(std::string_view(s_).substr(0, eq));
    if (!target) throw CompileError{"target is not a register: " + s_.substr(0, eq)};
    rhs_ = eq + 1;
    if (rhs_ == s_.size()) throw CompileError{"nothing right of ="};
    check_reserved();

    for (;;) {
      const std::size_t open = s_.rfind('(');
      std::size_t lo = rhs_;
      std::size_t hi = s_.size();
      if (open != std::string::npos) {
        const std::size_t close = s_.find(')', open);
        if (close == std::string::npos) throw CompileError{"unbalanced parentheses"};
        lo = open + 1;
        hi = close;
      } else if (s_.find(')') != std::string::npos) {
        throw CompileError{"unbalanced parentheses"};
      }
      const auto commas =
          std::count(s_.begin() + static_cast<std::ptrdiff_t>(lo), s_.begin() + static_cast<std::ptrdiff_t>(hi), ',');
      const Operand value = reduce_group(lo, hi);
      if (open == std::string::npos) {
        if (commas > 0) throw CompileError{"comma outside MAX or MIN"};
        finish(*target, value);
        return;
      }
      close_group(open, hi, commas, value);
    }
  }

 private:
  // The registers of the letters A-F hold the statement's intermediate
  // results, so a statement that names one would read or overwrite them
  // unseen.  Words before "(" are function names.
  void check_reserved() const {
    for (std::size_t p = 0; p < s_.size();) {
      if (!is_operand_char(s_[p])) {
        ++p;
        continue;
      }
      std::size_t e = p;
      while (e < s_.size() && part_of_operand(e)) ++e;
      if (s_[p] >= 'A' && s_[p] <= 'F' && (e == s_.size() || s_[e] != '(')) {
        throw CompileError{"letters A-F are reserved: " + s_.substr(p, e - p)};
      }
      p = e;
    }
  }

  // A "+" or "-" that belongs to the exponent of a number (2E-3).
  bool exponent_sign_at(std::size_t p) const {
    if (p < 2 || (s_[p] != '+' && s_[p] != '-')) return false;
    if (s_[p - 1] != 'E' && s_[p - 1] != 'D') return false;
    if (!is_digit(s_[p - 2]) && s_[p - 2] != '.') return false;
    std::size_t start = p - 1;
    while (start > 0 && is_operand_char(s_[start - 1])) --start;
    return is_digit(s_[start]) || s_[start] == '.';
  }

  bool part_of_operand(std::size_t p) const { return is_operand_char(s_[p]) || exponent_sign_at(p); }

  // First operator of the first kind present in [lo, hi).
  std::size_t find_operator(std::size_t lo, std::size_t hi) const {
    for (const char kind : kOperatorKinds) {
      for (std::size_t p = lo; p < hi; ++p) {
        if (s_[p] == kind && !exponent_sign_at(p)) return p;
      }
    }
    return std::string::npos;
  }

  Operand operand_of(std::string_view t) const {
    if (const auto reg = register_of(t)) return Operand{*reg, 0.0};
    if (is_number(t)) return Operand{0, number_value(t)};
    throw CompileError{"cannot read operand " + std::string(t)};
  }

  // Next temporary register and its name.
  int16_t new_temporary(std::string& name) {
    if (temporaries_ >= 26) throw CompileError{"statement needs more than 26 temporaries"};
    ++temporaries_;
    name = std::string(1, static_cast<char>('A' + temporaries_ - 1)) + "0";
    return calc_register(temporaries_, 0);
  }

  int16_t append(int8_t op, const Operand& a, const Operand& b, std::string& name) {
    CalcRecord r;
    r.when = when_;
    r.op = op;
    r.operand1 = a.reg;
    r.constant1 = a.reg == 0 ? a.constant : 0.0;
    r.operand2 = b.reg;
    r.constant2 = b.reg == 0 ? b.constant : 0.0;
    r.target = new_temporary(name);
    records_.push_back(r);
    return r.target;
  }

  // Reduces s_[lo, hi) to a single operand, compiling its operators; hi
  // follows the rewriting.  Returns the operand left.
  Operand reduce_group(std::size_t lo, std::size_t& hi) {
    for (std::size_t p = find_operator(lo, hi); p != std::string::npos; p = find_operator(lo, hi)) {
      const char kind = s_[p];
      std::size_t i = p;
      while (i > lo && part_of_operand(i - 1)) --i;
      std::size_t j = p + 1;
      if (j < hi && (s_[j] == '+' || s_[j] == '-')) ++j;  // a signed second operand
      while (j < hi && part_of_operand(j)) ++j;

      Operand first;  // a missing leading operand is the constant 0
      if (i < p) {
        first = operand_of(std::string_view(s_).substr(i, p - i));
      } else if (!((kind == '+' || kind == '-') && (p == lo || s_[p - 1] == ','))) {
        throw CompileError{std::string("missing operand before ") + kind};
      }
      std::string_view second_text = std::string_view(s_).substr(p + 1, j - p - 1);
      if (second_text.empty() || second_text == "+" || second_text == "-") {
        throw CompileError{std::string("missing operand after ") + kind};
      }
      Operand second;
      std::string name;
      if ((second_text[0] == '-' || second_text[0] == '+') && register_of(second_text.substr(1))) {
        // A signed register: "-X" becomes its own record 0-X.
        second = operand_of(second_text.substr(1));
        if (second_text[0] == '-') second.reg = append(calc_op::kSubtract, Operand{}, second, name);
      } else {
        second = operand_of(second_text);
      }
      append(operator_code(kind), first, second, name);
      s_.replace(i, j - i, name);
      hi = hi - (j - i) + name.size();
    }
    if (hi == lo) throw CompileError{"empty expression"};
    return operand_of(std::string_view(s_).substr(lo, hi - lo));
  }

  // The group (open, close) reduced to `value`: a function call becomes its
  // record, other parentheses go.
  void close_group(std::size_t open, std::size_t close, std::ptrdiff_t commas, const Operand& value) {
    const std::string value_text = s_.substr(open + 1, close - open - 1);
    std::size_t name_start = open;
    while (name_start > rhs_ && is_operand_char(s_[name_start - 1])) --name_start;
    const std::string_view word = std::string_view(s_).substr(name_start, open - name_start);
    if (!word.empty()) {
      const auto fn =
          std::find_if(kFunctions.begin(), kFunctions.end(), [&](const Function& f) { return f.name == word; });
      if (fn == kFunctions.end()) throw CompileError{"unknown function " + std::string(word) + "("};
      std::string name;
      if (fn->op == calc_op::kMax || fn->op == calc_op::kMin) {
        // The group's last record is the one made for its comma.
        if (commas != 1) throw CompileError{std::string(fn->name) + " takes two arguments"};
        records_.back().op = fn->op;
        name = value_text;
      } else {
        if (commas != 0) throw CompileError{std::string(fn->name) + " takes one argument"};
        append(fn->op, value, Operand{}, name);
      }
      s_.replace(name_start, close - name_start + 1, name);
      check_follows(name_start + name.size());
      return;
    }
    if (commas != 0) throw CompileError{"comma outside MAX or MIN"};
    s_.replace(open, close - open + 1, value_text);
    check_follows(open + value_text.size());
  }

  // After a closed group an operator, a ")" or a "," must follow.
  void check_follows(std::size_t p) const {
    if (p < s_.size() && (is_operand_char(s_[p]) || s_[p] == '(')) {
      throw CompileError{"missing operator after )"};
    }
  }

  void finish(int16_t target, const Operand& value) {
    if (temporaries_ > 0 && value.reg == records_.back().target) {
      records_.back().target = target;
      return;
    }
    CalcRecord r;
    r.when = when_;
    r.op = calc_op::kCopy;
    r.operand1 = value.reg;
    r.constant1 = value.reg == 0 ? value.constant : 0.0;
    r.target = target;
    records_.push_back(r);
  }

  int8_t when_;
  std::vector<CalcRecord>& records_;
  std::string s_;
  std::size_t rhs_ = 0;
  int temporaries_ = 0;
};

std::string normalized_statement(std::string_view text) {
  std::string s;
  for (const char c : text) {
    if (c != ' ') s += ascii_upper(c);
  }
  return s;
}

// Text of an operand for the compile trace: the register, or the constant
// with four decimals in 10 characters.
std::string operand_text(int16_t reg, double constant) {
  if (reg != 0) return register_name(reg);
  return fio::format("(F10.4)", constant);
}

}  // namespace

std::string register_name(int16_t reg) {
  const int letter = calc_letter_number(reg);
  std::string name(1, letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?');
  return name + std::to_string(calc_index(reg));
}

std::string calc_operation_text(int8_t op, std::string_view a, std::string_view b) {
  const std::string sa(a);
  const std::string sb(b);
  switch (op) {
    case calc_op::kCopy: return sa;
    case calc_op::kAdd: return sa + "+" + sb;
    case calc_op::kSubtract: return sa + "-" + sb;
    case calc_op::kMultiply: return sa + "*" + sb;
    case calc_op::kDivide: return sa + "/" + sb;
    case calc_op::kPower: return sa + "^" + sb;
    case calc_op::kAbs: return "ABS(" + sa + ")";
    case calc_op::kExp: return "EXP(" + sa + ")";
    case calc_op::kLog: return "LOG(" + sa + ")";
    case calc_op::kSqrt: return "SQRT(" + sa + ")";
    case calc_op::kMax: return "MAX(" + sa + "," + sb + ")";
    case calc_op::kMin: return "MIN(" + sa + "," + sb + ")";
    default: return "?(" + sa + "," + sb + ")";
  }
}

int ifcalc(JobLine jobline, calcarray_t& table, std::string_view when_word) {
  const std::size_t at = jobline.text.index("!CA");
  if (at == 0) return ifcalc_result::kNoCalc;

  const std::string line(jobline.text.trimmed());
  const std::size_t blank = line.find(' ', at - 1);
  const std::string program = blank == std::string::npos ? std::string() : line.substr(blank);
  jobline.set("");

  const int8_t when = when_code(when_word);
  std::vector<CalcRecord> records;
  std::size_t start = 0;
  while (start <= program.size()) {
    std::size_t end = program.find(';', start);
    if (end == std::string::npos) end = program.size();
    const std::string statement = normalized_statement(std::string_view(program).substr(start, end - start));
    start = end + 1;
    if (statement.size() < 3) continue;
    try {
      StatementCompiler(when, records).compile(statement);
      if (table.count + static_cast<int32_t>(records.size()) > calcarray_t::kMaxRecords) {
        throw CompileError{"program exceeds " + std::to_string(calcarray_t::kMaxRecords) + " operations"};
      }
    } catch (const CompileError& e) {
      warn_skipping(line, false);
      report("          CALC " + e.reason + " in: " + statement);
      q7verror(" CALC " + e.reason, 3);
      return ifcalc_result::kFailed;
    }
  }

  for (const CalcRecord& r : records) {
    table.record[++table.count] = r;
    for (const int16_t reg : {r.operand1, r.operand2}) {
      if (calc_letter_number(reg) == 'V' - 'A' + 1 && calc_index(reg) > 0) table.field_reference = 1;
    }
  }
  return ifcalc_result::kCompiled;
}

int iftest(JobLine jobline, token_t& words, calcarray_t& program, bool debug) {
  words.reset();
  const std::string line(jobline.text.trimmed());

  // The words after the one that holds "!IF", up to three, ending at a
  // word that begins with "!" (other than "!=").
  std::array<std::string, 4> word;
  std::size_t p = line.find(' ');
  std::size_t test_end = p == std::string::npos ? line.size() : p;
  for (int k = 1; k <= 3 && p != std::string::npos; ++k) {
    p = line.find_first_not_of(' ', p);
    if (p == std::string::npos) break;
    if (line[p] == '!' && !starts_with(std::string_view(line).substr(p), "!=")) break;
    const std::size_t e = std::min(line.find(' ', p), line.size());
    word[k] = line.substr(p, e - p);
    words[k].assign(word[k]);
    test_end = e;
    p = e;
  }

  const std::size_t rest_start = line.find_first_not_of(' ', test_end);
  const std::string rest = rest_start == std::string::npos ? std::string() : line.substr(rest_start);
  const bool advise = word[1].find('=') != std::string::npos;
  if (rest.empty()) {
    warn_skipping(line, advise);
    return 1;
  }

  if (word[2] == "==") {
    if (word[1] != word[3]) return 1;
    report("Using: " + rest);
    jobline.set(rest);
    return 0;
  }
  if (word[2] == "!=" || word[2] == "<>") {
    if (word[1] == word[3]) return 1;
    jobline.set(rest);
    return 0;
  }
  if (starts_with(rest, "!CA")) {
    // A timed program: the first word says at which iterations it runs.
    if (program.count == 0) {
      report("CALC reserved letters A-F, Gamma, Hat, LastVP, PresVP, Residual, Soln, ");
      report("         Variable, Weight. Use !DEBUG to check.");
    }
    report("Parsing: " + line);
    const int32_t before = program.count;
    jobline.set(rest);
    ifcalc(jobline, program, word[1]);
    if (debug) {
      for (int32_t k = before + 1; k <= program.count; ++k) {
        const CalcRecord& r = program.record[k];
        report(" !CALC " + std::string(words[1].trimmed()) + " " + register_name(r.target) + " = " +
               calc_operation_text(r.op, operand_text(r.operand1, r.constant1), operand_text(r.operand2, r.constant2)));
      }
    }
    return 1;
  }
  warn_skipping(line, advise);
  return 1;
}

}  // namespace ostrel
