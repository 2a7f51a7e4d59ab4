// Term recogniser: pickds, whereis, nextfact, pickds_term and the
// upper-case structure keywords.
//
// A term is read from `jobline`, cut out as text and resolved:
//   - a number: a column number in the fixed part, an initial value in the
//     random part;
//   - a plain name: a column found by `whereis`, or a reserved column;
//   - names joined by "." (outside parentheses): a combined column, A by B,
//     built from the left;
//   - name(...): a variance-structure model (ar1(row), us(Trait)) or a model
//     function (lin(x), at(site,2), pol(x,3) ...).
// Every column made is named by its term text, so the next use of the same
// text finds it.  The column kinds and their code words are documented in
// shared/column_kinds.h; `nextfact` fills them.
//
// Function arguments: the first is a term (a name, a combined name or a
// nested function); the last, when it is a number, goes to code word 4 as
// an integer and to the real argument; when it is a name, its column goes
// to word 4; the one before the last, when present, is the integer
// argument of `nextfact` (word 2 of the basis-function kinds).  Exceptions:
// out(n,m) takes numbers only (record n in word 4, m in word 2); pow(x,p,o)
// takes the power p and the offset o; a non-numeric level of at( and the
// bound of gt(/lt( are left missing for the data summary to resolve.
#include "language/pickds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "language/option.h"
#include "language/term_text.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

namespace kind = column_kind;
using term_text::matching_close;
using term_text::split_outside;
using term_text::trim;

constexpr int32_t kLine = kJobLineLength;
constexpr std::size_t kNameLength = kColumnNameLength;
constexpr int32_t kErrorLevel = 3;    // q7verror: Error
constexpr int32_t kWarningLevel = 2;  // q7verror: Warning

// ---------------------------------------------------------------------------
// Small text helpers.

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// A function argument that starts with a character below "A" is a number;
// so is a term that starts with one below "@" ("@(" is a function).
bool starts_number(std::string_view s) { return !s.empty() && static_cast<unsigned char>(s.front()) < 'A'; }
bool term_is_number(std::string_view s) { return !s.empty() && static_cast<unsigned char>(s.front()) < '@'; }

bool has_outside(std::string_view s, char c) { return split_outside(s, c).size() > 1; }

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
// A real truncated to a 32-bit integer, held within its range (NaN gives 0).
int32_t clamp_real(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::trunc(std::clamp(v, -2147483648.0, 2147483647.0)));
}

// Reads one number standing alone in `text` (digits with an optional
// point and an exponent introduced by e, E, d or D; blanks around it).
// False when the text is anything else.
bool read_value(std::string_view text, double& value, int32_t& ivalue) {
  std::string number(trim(text));
  if (number.empty() || number.find_first_not_of("0123456789+-.eEdD") != std::string::npos) return false;
  for (char& c : number)
    if (c == 'd' || c == 'D') c = 'E';
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(v)) return false;
  value = v;
  ivalue = clamp_real(v);
  return true;
}

// ---------------------------------------------------------------------------
// The column table.

std::string_view name_of(JobReader& reader, int32_t c) {
  return reader.facode.columns.valid(c) ? reader.facode.columns.name(c).trimmed() : std::string_view{};
}

// A derived column: a model function or reserved column (negative kind),
// or a field-less column of kind 0.  Interactions (positive word 1) and
// data fields are not.
// A number outside the table reads as a blank column, which is derived.
bool is_derived(JobReader& reader, int32_t c) {
  return !reader.facode.columns.valid(c) || table_column(reader.facode, c).is_derived();
}
bool is_trait(JobReader& reader, int32_t c) { return words_or_blank(reader.facode, c).kind() == kind::kTrait; }

// The basis-function kinds, whose argument must have a field of its own
// (or be Trait): spl, dev/fac, pol, leg, mbf, bis, fam.
bool is_basis_kind(int32_t code) {
  return code == kind::kSpline || code == kind::kFactorOfVariate || code == kind::kPolynomial ||
         code == kind::kLegendre || code == kind::kMbf || code == kind::kBisquare || code == kind::kFamily;
}

// Appends a blank column (size 0, no fields, code words 0, constraint 1);
// 0 with the limit message on the report when the table is full.
int32_t new_column(JobReader& reader, std::string_view name) {
  if (reader.facode.columns.count() >= facode_t::kMaxColumns) {
    fio::write_line(channel::kReport, " Job aborted: No more than " + std::to_string(facode_t::kMaxColumns) +
                                          " factors/covariates/ModelTerms/etc");
    fio::write_line(channel::kReport, std::string(14, ' ') + "may be declared.");
    return 0;
  }
  const int32_t n = reader.facode.columns.append();
  table_column(reader.facode, n).clear();
  reader.facode.columns.set_name(n, name.substr(0, std::min(name.size(), kNameLength)));
  return n;
}

// A reserved column: its kind and field offset (-1 for Trait and mu, whose
// value is the trait number), words 2 and 4 zero, no fields, constraint 1.
int32_t reserved_column(JobReader& reader, std::string_view name, int32_t kind_code, int32_t size,
                        int32_t field_offset) {
  const int32_t n = new_column(reader, name);
  if (n == 0) return 0;
  const ColumnView col = table_column(reader.facode, n);
  col.set_size(size);
  col.set_kind(kind_code);
  col.set_field_offset(field_offset);
  return n;
}

// The column whose whole name is `name` (its first kNameLength characters).
int32_t find_exact(JobReader& reader, std::string_view name) {
  const std::string_view key = trim(name.substr(0, std::min(name.size(), kNameLength)));
  if (key.empty()) return 0;
  for (int32_t c = 1; c <= reader.facode.columns.count() && c <= facode_t::kMaxColumns; ++c)
    if (reader.facode.columns.name(c) == key) return c;
  return 0;
}

// ---------------------------------------------------------------------------
// Reserved words: mu, mv, units, Trait, ma1.

int32_t trait_column(JobReader& reader) {
  const int32_t c = find_exact(reader, "Trait");
  if (c != 0) return c;
  return reserved_column(reader, "Trait", kind::kTrait, kind::kTrait, -1);
}

// The column of a reserved word, created on first use; 0 when the word is
// not reserved (or the table is full).  `call` is set for the word written
// with "(" (Trait( takes the trait count as its size).
int32_t reserved_word(JobReader& reader, std::string_view word, bool call) {
  if (word == "mv") {
    for (int32_t c = 1; c <= reader.facode.columns.count(); ++c)
      if (table_column(reader.facode, c).kind() == kind::kMissingValues) return c;
    return reserved_column(reader, "mv_estimates", kind::kMissingValues, 0, 0);
  }
  if (word == "mu") {
    const int32_t c = find_exact(reader, "mu");
    if (c != 0) return c;
    const int32_t n = reserved_column(reader, "mu", kind::kTrait, 1, -1);
    if (n != 0 && reader.facode.trait_count == 0) reader.facode.trait_count = 1;
    return n;
  }
  if (word == "Trait") {
    const int32_t c = trait_column(reader);
    if (call && c != 0 && table_column(reader.facode, c).size() == kind::kTrait)
      table_column(reader.facode, c).set_size(reader.facode.trait_count);
    return c;
  }
  if (word == "units") {
    const int32_t c = find_exact(reader, "units");
    return c != 0 ? c : reserved_column(reader, "units", kind::kUnits, kind::kUnits, 0);
  }
  if (word == "ma1") {
    // Found again by its kind: its name is not the word.
    for (int32_t c = 1; c <= reader.facode.columns.count(); ++c)
      if (table_column(reader.facode, c).kind() == kind::kMovingAverage && name_of(reader, c) == "Moving Average")
        return c;
    return reserved_column(reader, "Moving Average", kind::kMovingAverage, kind::kMovingAverage, 0);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Structure models and functions.

struct StructureName {
  std::string_view name;
  int32_t model;
};
// Tried in this order: the longer names first where one starts another.
namespace model = structure_model;
constexpr std::array<StructureName, 36> kStructureNames{{
    {"arma", model::kArma},    {"coru", model::kCorU},     {"corb", model::kCorB},   {"corg", model::kCorG},
    {"iexp", model::kIExp},    {"igau", model::kIGau},     {"ieuc", model::kIEuc},   {"aexp", model::kAExp},
    {"agau", model::kAGau},    {"ainv", model::kPedigree}, {"diag", model::kDiag},   {"chol", model::kChol},
    {"ante", model::kAnte},    {"facv", model::kFacv},     {"mthr", model::kUs},     {"own", model::kOwn},
    {"sar", model::kSar},      {"euc", model::kEuc},       {"exp", model::kExp},     {"gau", model::kGau},
    {"sph", model::kSph},      {"lin", model::kLin},       {"lvr", model::kLvr},     {"giv", model::kGInverse},
    {"grm", model::kGInverse}, {"cir", model::kCir},       {"mat", model::kMat},     {"xfa", model::kXfa},
    {"nrm", model::kPedigree}, {"ped", model::kPedigree},  {"id", model::kIdentity}, {"ar", model::kAr},
    {"ma", model::kMa},        {"us", model::kUs},         {"fa", model::kFa},       {"rr", model::kXfa},
}};

struct StructureMatch {
  bool found = false;
  int32_t model = 0;
  int32_t order = 0;   // the digits after the name
  int32_t suffix = 0;  // v 1, h 2, l 3, q 4, c 5
};

// A model name, optional digits (the order) and an optional suffix letter.
StructureMatch match_structure(std::string_view word) {
  static constexpr std::string_view kSuffixes = "vhlqc";
  for (const auto& s : kStructureNames) {
    if (word.substr(0, s.name.size()) != s.name) continue;
    std::string_view rest = word.substr(s.name.size());
    StructureMatch m{true, s.model, 0, 0};
    std::size_t i = 0;
    while (i < rest.size() && is_digit(rest[i])) {
      m.order = clamp32(static_cast<int64_t>(m.order) * 10 + (rest[i] - '0'));
      ++i;
    }
    if (i < rest.size()) {
      const auto p = kSuffixes.find(rest[i]);
      if (p == std::string_view::npos) continue;
      m.suffix = static_cast<int32_t>(p) + 1;
      ++i;
    }
    if (i == rest.size()) return m;
  }
  return {};
}

struct FunctionEntry {
  std::string_view name;  // with its "("
  int32_t kind;
};
// The main function table; entry n is function n.
constexpr std::array<FunctionEntry, 41> kFunctions{{
    {"", 0},
    {"lin(", kind::kLin},
    {"con(", kind::kCon},
    {"ide(", kind::kIdentity},
    {"spl(", kind::kSpline},
    {"smz(", kind::kCon},
    {"dev(", kind::kFactorOfVariate},
    {"ma1(", kind::kMovingAverage},
    {"pol(", kind::kPolynomial},
    {"giv(", kind::kIdentity},
    {"uni(", kind::kUnits},
    {"fac(", kind::kFactorOfVariate},
    {"xfa(", kind::kExtendedFa},
    {"and(", kind::kAnd},
    {"leg(", kind::kLegendre},
    {"lnk(", kind::kLink},
    {"sat(", kind::kAt},
    {"sin(", kind::kSin},
    {"cos(", kind::kCos},
    {"sqr(", kind::kSqrt},
    {"exp(", kind::kExp},
    {"inv(", kind::kInverse},
    {"log(", kind::kLog},
    {"agt(", kind::kGreaterThan},
    {"alt(", kind::kLessThan},
    {"mbf(", kind::kMbf},
    {"zzz(", kind::kContrastLine},
    {"qtl(", kind::kQtl},
    {"grm(", kind::kIdentity},
    {"out(", kind::kOutlier},
    {"hel(", kind::kHelmert},
    {"pow(", kind::kPower},
    {"bis(", kind::kBisquare},
    {"vec(", kind::kVector},
    {"fam(", kind::kFamily},
    {"mdz(", kind::kMdz},
    {"mdf(", kind::kMdf},
    {"abs(", kind::kAbs},
    {"sat(", kind::kAt},
    {"grr(", kind::kMarker},
    {"snp(", kind::kMarker},
}};
constexpr int32_t kFnGiv = 9, kFnSat = 16, kFnSqr = 19, kFnAgt = 23, kFnAlt = 24, kFnGrm = 28, kFnVec = 33;

// One-letter functions: the n-th pair stands for function n; the first
// pair of a letter wins.
constexpr std::string_view kOneLetter = "l(c(i(s(z(d(m(p(g(u(f(x(a(l(l(@(s(c(s(e(i(l(a(a(m(s(q(z(o(h(";

int32_t function_number(std::string_view word) {
  if (word.size() == 1) {
    for (std::size_t n = 0; 2 * n + 1 < kOneLetter.size(); ++n)
      if (kOneLetter[2 * n] == word[0]) return static_cast<int32_t>(n) + 1;
    return 0;
  }
  if (word.size() == 2) {
    if (word == "at") return kFnSat;
    if (word == "gt" || word == "ge") return kFnAgt;
    if (word == "lt" || word == "le") return kFnAlt;
    return 0;
  }
  if (word.size() == 3) {
    for (std::size_t n = 1; n < kFunctions.size(); ++n)
      if (kFunctions[n].name.substr(0, 3) == word) return static_cast<int32_t>(n);
    return 0;
  }
  if (word.size() == 4) {
    if (word == "sqrt") return kFnSqr;
    if (word == "vect" || word == "vecp") return kFnVec;
    if (word == "satv") return kFnSat;
  }
  return 0;
}

// Words that are always functions, never structure models.
bool always_function(std::string_view word) {
  static constexpr std::array<std::string_view, 7> kWords{"and", "fac", "giv", "grm", "ide", "lin", "xfa"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// ---------------------------------------------------------------------------
// Resolution of a term given as text.

void queue_not_in_model(std::string_view name) { q7verror(std::string(name) + " is not in the model.", kErrorLevel); }
void queue_parse_failure(std::string_view term) {
  q7verror("Failed to parse model term: " + std::string(term), kErrorLevel);
}

void trace(JobReader& reader, const std::string& text) {
  if (reader.worklg.debug && fio::is_open(channel::kLog)) fio::write_line(channel::kLog, text);
}

int32_t resolve(JobReader& reader, std::string_view term, int32_t mode, int32_t& column, bool argument);

// A combined column A by B named `name`, found again by that name.
int32_t combine(JobReader& reader, int32_t a, int32_t b, std::string_view name) {
  const int32_t c = find_exact(reader, name);
  if (c != 0) return c;
  if (nextfact(reader, 0, a, b, 0, 0, 0.0, name) != 0) return 0;
  return reader.facode.columns.count();
}

// A term of names joined by "." that is not a column yet: the parts are
// combined from the left.
int32_t resolve_dotted(JobReader& reader, std::string_view term, int32_t& column) {
  const auto parts = split_outside(term, '.');
  int32_t combined = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    end += part.size() + (i > 0 ? 1 : 0);
    int32_t c = 0;
    if (part.find('(') != std::string_view::npos) {
      if (resolve(reader, part, pickds_mode::kModelLine, c, true) != 0) return 1;
    } else {
      c = whereis(reader, part);
      if (c == 0) c = reserved_word(reader, part, false);
    }
    if (c == 0) {
      q7verror("Cannot find " + std::string(part) + " to form " + std::string(term), kErrorLevel);
      column = 0;
      return 1;
    }
    if (i == 0) {
      combined = c;
      continue;
    }
    combined = combine(reader, combined, c, term.substr(0, end));
    if (combined == 0) return 1;
  }
  column = combined;
  return 0;
}

// A variance-structure model applied to its argument.
int32_t make_structure(JobReader& reader, std::string_view term, const StructureMatch& m,
                       const std::vector<std::string_view>& args, int32_t& column) {
  const std::string_view arg = args.empty() ? std::string_view{} : args[0];
  if (arg.empty()) {
    queue_parse_failure(term);
    return 1;
  }
  const int32_t word4 = m.order + kind::kSuffixStep * m.suffix;
  if (starts_number(arg)) {
    double v = 0.0;
    int32_t n = 0;
    if (!read_value(arg, v, n)) {
      queue_parse_failure(term);
      return 1;
    }
    if (nextfact(reader, kind::kStructure, 0, m.model, word4, n, 0.0, term) != 0) return 1;
    column = reader.facode.columns.count();
    return 0;
  }
  int32_t a = whereis(reader, arg);
  // A function term as the argument (the coordinate pair fac(x,y) of a
  // distance model) is made as the argument of a function would be.
  if (a == 0 && arg.find('(') != std::string_view::npos && resolve(reader, arg, pickds_mode::kModelLine, a, true) != 0)
    return 1;
  if (a == 0 && arg.size() <= 5 && std::string_view("Trait").substr(0, arg.size()) == arg) a = trait_column(reader);
  if (a == 0) {
    q7verror("Unrecognised argument in " + std::string(term), kErrorLevel);
    return 1;
  }
  trace(reader, " PickDS structure " + std::string(term) + " model " + std::to_string(m.model) + " factor " +
                    std::to_string(a));
  if (m.model == structure_model::kPedigree) {
    // ainv, nrm, ped: a copy of the pedigree factor's column.
    const ColumnView factor = table_column(reader.facode, a);
    if (factor.kind() != kind::kPedigree && factor.size() != -1) {
      q7verror("nrm() may only be used on a factor defined with  !P; not " + std::string(name_of(reader, a)),
               kErrorLevel);
      return 1;
    }
    const int32_t n = new_column(reader, term);
    if (n == 0) return 1;
    const ColumnView copy = table_column(reader.facode, n);
    copy.set_size(factor.size());
    copy.copy_words(factor);
    copy.set_real_argument(factor.real_argument());
    copy.set_field_count(1);
    column = n;
    return 0;
  }
  int32_t r = 0;
  if (m.model == structure_model::kGInverse) {
    r = nextfact(reader, kind::kIdentity, a, 0, m.order, 0, 0.0, term);
  } else if (m.model == structure_model::kXfa && args.size() >= 2) {
    double v = 0.0;
    int32_t k = m.order;
    if (starts_number(args[1]) && !read_value(args[1], v, k)) {
      queue_parse_failure(term);
      return 1;
    }
    r = nextfact(reader, kind::kExtendedFa, a, 0, k, 0, 0.0, term);
    if (r == 0) table_column(reader.facode, reader.facode.columns.count()).set_structure_model(structure_model::kXfa);
  } else {
    r = nextfact(reader, kind::kStructure, a, m.model, word4, 0, 0.0, term);
  }
  if (r != 0) return 1;
  column = reader.facode.columns.count();
  return 0;
}

// The argument column of a function: a name, a combined name or a nested
// function term.
int32_t argument_column(JobReader& reader, std::string_view arg, int32_t& column) {
  column = 0;
  if (arg.empty() || term_is_number(arg)) return 1;
  return resolve(reader, arg, pickds_mode::kModelLine, column, true);
}

// A model function (n: its entry in the main table).
int32_t make_function(JobReader& reader, std::string_view term, int32_t fn, const std::vector<std::string_view>& args,
                      int32_t& column) {
  const int32_t code = kFunctions[static_cast<std::size_t>(fn)].kind;
  const std::size_t count = args.size();
  if (count == 0 || args[0].empty()) {
    queue_parse_failure(term);
    return 1;
  }
  for (const auto& a : args) {
    if (a.empty()) {
      queue_parse_failure(term);
      return 1;
    }
  }

  // out(n,m): numbers only.
  if (code == kind::kOutlier) {
    double v = 0.0;
    int32_t record = 0;
    int32_t second = 1;
    if (!read_value(args[0], v, record) || (count >= 2 && !read_value(args[1], v, second))) {
      queue_parse_failure(term);
      return 1;
    }
    if (nextfact(reader, code, 0, second, record, 0, record, term) != 0) return 1;
    column = reader.facode.columns.count();
    return 0;
  }

  int32_t a = 0;
  if (argument_column(reader, args[0], a) != 0) {
    if (term_is_number(args[0])) queue_parse_failure(term);
    return 1;
  }
  trace(reader,
        " PickDS function " + std::string(term) + " kind " + std::to_string(code) + " argument " + std::to_string(a));

  // The last argument.
  int32_t last_int = 0;
  double last_real = 0.0;
  bool last_given = false;
  const bool level_kind = code == kind::kAt || code == kind::kGreaterThan || code == kind::kLessThan;
  if (count >= 2) {
    const std::string_view last = args[count - 1];
    if (starts_number(last)) {
      if (!read_value(last, last_real, last_int)) {
        queue_parse_failure(term);
        return 1;
      }
      last_given = true;
    } else if (level_kind) {
      // A level label: the data summary resolves it from the name.
      last_real = kMissing;
      last_int = 1;
    } else {
      last_int = whereis(reader, last);
      if (last_int == 0) {
        queue_not_in_model(last);
        return 1;
      }
      // The second coordinate of fac( and bis( is read from the record by
      // its position, which differs from the column number behind a group
      // of fields.
      if ((code == kind::kFactorOfVariate || code == kind::kBisquare) &&
          table_column(reader.facode, last_int).field_count() >= 1)
        last_int = table_column(reader.facode, last_int).first_input_field();
    }
  } else if (code == kind::kAt) {
    last_real = kMissing;
    last_int = 1;
  }
  // The argument before the last.
  int32_t before_last = 0;
  if (count >= 3) {
    const std::string_view arg = args[count - 2];
    double v = 0.0;
    if (starts_number(arg)) {
      if (!read_value(arg, v, before_last)) {
        queue_parse_failure(term);
        return 1;
      }
    } else {
      before_last = whereis(reader, arg);
      if (before_last == 0) {
        queue_not_in_model(arg);
        return 1;
      }
    }
  }

  int32_t second = last_int;
  int32_t third = 0;
  double real = last_real;
  switch (code) {
    case kind::kPower: {
      // pow(x,p[,o]): p the power, o the offset.
      double p = 0.0;
      int32_t ip = 0;
      double offset = 0.0;
      int32_t io = 0;
      if (count < 2 || !read_value(args[1], p, ip) || (count >= 3 && !read_value(args[2], offset, io))) {
        queue_parse_failure(term);
        return 1;
      }
      second = clamp_real(std::round(p * 1000.0));
      third = p == 0.0 ? 1 : 0;
      real = offset;
      before_last = 0;
      break;
    }
    case kind::kAnd:
      // and(x,v): v coded into words 3 and 4; v = 0 has no code.
      if (last_given && last_real == 0.0) {
        queue_parse_failure(term);
        return 1;
      }
      third = last_given ? 1 : 0;
      break;
    case kind::kIdentity:
      // giv( and grm( name G-inverse 1 unless a number follows; ide( none.
      if (!last_given) second = (fn == kFnGiv || fn == kFnGrm) ? 1 : 0;
      break;
    case kind::kGreaterThan:
    case kind::kLessThan:
      // ge( and le( include the bound: moved by 1e-10 times the position
      // of "e(" in the name.
      if (real != kMissing) {
        const auto e = term.find("e(");
        const double shift = e == std::string_view::npos ? 0.0 : 1e-10 * static_cast<double>(e + 1);
        real = code == kind::kGreaterThan ? real - shift : real + shift;
      }
      break;
    default: break;
  }

  // Basis-function kinds need a field of their own, or Trait.
  if (is_basis_kind(code) && field_count_or_zero(reader.facode, a) == 0 && !is_trait(reader, a)) {
    queue_parse_failure(term);
    return 1;
  }
  const int32_t before = reader.facode.columns.count();
  if (nextfact(reader, code, a, before_last, second, third, real, term) != 0) {
    if (reader.facode.columns.count() == before && before < facode_t::kMaxColumns && code != kind::kVector)
      queue_parse_failure(term);
    return 1;
  }
  column = reader.facode.columns.count();
  return 0;
}

// name(...): a structure model, a function or a reserved word.
int32_t resolve_call(JobReader& reader, std::string_view term, int32_t& column) {
  const std::size_t open = term.find('(');
  const std::string_view word = term.substr(0, open);
  const std::size_t close = matching_close(term, open);
  if (close == std::string_view::npos) {
    fio::write_line(channel::kReport, " Error: \"" + std::string(term) + "\" is not a valid/complete model term");
    fio::write_line(reader.workin.screen_channel, " PickDS Err");
    return 1;
  }
  if (close + 1 != term.size()) {
    queue_parse_failure(term);
    return 1;
  }
  std::vector<std::string_view> args;
  const std::string_view inner = term.substr(open + 1, close - open - 1);
  if (!trim(inner).empty())
    for (const auto& a : split_outside(inner, ',')) args.push_back(trim(a));

  int32_t fn = 0;
  if (always_function(word)) {
    fn = function_number(word);
  } else {
    const StructureMatch m = match_structure(word);
    if (m.found) return make_structure(reader, term, m, args, column);
    fn = function_number(word);
  }
  if (fn != 0) return make_function(reader, term, fn, args, column);

  const int32_t r = reserved_word(reader, word, true);
  if (r != 0) {
    column = r;
    return 0;
  }
  q7verror("Unrecognised function in model term " + std::string(term), kWarningLevel);
  if (!is_lower(term.front())) q7verror("Model functions are all lower case!", kWarningLevel);
  return 1;
}

// Resolves a term given as text (no sign, not a number).  `argument` is set
// for the argument of a function.
int32_t resolve(JobReader& reader, std::string_view term, int32_t mode, int32_t& column, bool argument) {
  column = 0;
  if (term.empty()) return 1;
  const bool call = term.find('(') != std::string_view::npos;
  const bool dotted = has_outside(term, '.');
  if (!call && !dotted) {
    int32_t c = whereis(reader, term);
    if (c == 0 && mode != pickds_mode::kExisting) c = reserved_word(reader, term, false);
    if (c != 0) {
      column = c;
      return 0;
    }
    if (mode == pickds_mode::kQualifier && !argument) return 0;
    if (mode == pickds_mode::kExisting || argument) {
      queue_not_in_model(term);
      return 1;
    }
    q7verror("Unrecognised function in model term " + std::string(term), kWarningLevel);
    if (!is_lower(term.front())) q7verror("Model functions are all lower case!", kWarningLevel);
    return 1;
  }
  // Made before: found by its name.
  const int32_t c = dotted ? whereis(reader, term) : find_exact(reader, term);
  if (c != 0) {
    column = c;
    return 0;
  }
  if (mode == pickds_mode::kExisting) {
    queue_not_in_model(term);
    return 1;
  }
  if (dotted) return resolve_dotted(reader, term, column);
  return resolve_call(reader, term, column);
}

// What the mode asks of a column.
int32_t mode_value(JobReader& reader, int32_t column, int32_t mode) {
  if (column == 0) return 0;
  if (mode == pickds_mode::kFieldNumber) return words_or_blank(reader.facode, column).first_input_field();
  if (mode == pickds_mode::kSize) return size_or_zero(reader.facode, column);
  return column;
}

// ---------------------------------------------------------------------------
// Name matching of `whereis`.

// Matches a name with "." parts against the combined names part by part:
// each part of the name starts the same part of the column name.
int32_t match_parts(JobReader& reader, std::string_view key) {
  const auto parts = split_outside(key, '.');
  // Parts that all name columns exactly make a new combination instead.
  const bool all_exact = std::all_of(parts.begin(), parts.end(),
                                     [&reader](std::string_view part) { return find_exact(reader, part) != 0; });
  if (all_exact) return 0;
  for (int32_t c = 1; c <= reader.facode.columns.count() && c <= facode_t::kMaxColumns; ++c) {
    const std::string_view field = reader.facode.columns.name(c).trimmed();
    const auto fparts = split_outside(field, '.');
    if (fparts.size() != parts.size()) continue;
    bool all = true;
    for (std::size_t i = 0; i < parts.size() && all; ++i)
      all = !parts[i].empty() && fparts[i].substr(0, parts[i].size()) == parts[i];
    if (all) {
      fio::write_line(channel::kScreen, std::string(key) + " taken as " + std::string(field));
      return c;
    }
  }
  return 0;
}

// Mode 3: the model field of a structure line.  A number is returned as
// written; a name is split into its letters (model name and suffix letter)
// and its order digits, and coded 10000 x suffix number + 100 x order +
// model code.  The order takes two digits at most, so that it cannot run
// into the suffix number of the code.
int32_t read_structure_model(JobReader& reader, const std::string& term, int32_t sign, int32_t& slot) {
  auto refuse = [&] {
    q7verror("Unrecognised variance model " + term, 3);
    return 1;
  };
  if (term_is_number(term)) {
    std::string buffer = term;
    int32_t at = 1;
    int32_t ivalue = 0;
    double value = 0.0;
    const int32_t size = static_cast<int32_t>(buffer.size());
    const NumberInfo info =
        read_number(reader, std::span<char>(buffer.data(), buffer.size()), at, ivalue, value, size, false);
    if (info.kind != NumberKind::kNumber || info.last != size) return refuse();
    slot = sign * ivalue;
    return 0;
  }
  if (sign < 0) return refuse();
  std::string letters;
  std::string digits;
  for (char c : term) (is_digit(c) ? digits : letters) += c;
  if (letters.size() > 5 || digits.size() > 2) return refuse();
  const StructureKeyword k = structure_keyword(letters, KeywordList::kLinearModel);
  // A final "UC" (EUC, IEUC) is part of a name, never a suffix.
  if (k.index == 0 || k.suffix.size() > 1) return refuse();
  static constexpr std::string_view kSuffixLetters = "VHLQCS";
  const int32_t suffix = k.suffix.empty() ? 1 : 2 + static_cast<int32_t>(kSuffixLetters.find(k.suffix.front()));
  const int32_t order = digits.empty() ? 0 : std::stoi(digits);
  int32_t model = k.index - 1;
  // NRM and GRM are the relationship-matrix models of the model line.
  constexpr int32_t kNrm = 32, kGrm = 33, kAinv = 20, kGiv = 21;
  if (model == kNrm) model = kAinv;
  if (model == kGrm) model = kGiv;
  slot = 10000 * suffix + 100 * order + model;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t whereis(JobReader& reader, std::string_view name) {
  const std::string_view key = trim(name.substr(0, std::min(name.size(), kNameLength)));
  if (key.empty()) return 0;
  const bool dotted = key.find('.') != std::string_view::npos;
  int32_t first = 0;
  int32_t other = 0;
  for (int32_t c = 1; c <= reader.facode.columns.count() && c <= facode_t::kMaxColumns; ++c) {
    const std::string_view field = reader.facode.columns.name(c).trimmed();
    if (field == key) return c;
    if (dotted || field.size() <= key.size() || field.substr(0, key.size()) != key) continue;
    // An abbreviation of a longer plain field name (not of a combined name
    // or a function term).  "mu" abbreviates nothing, "mv" only the
    // missing-value column.
    if (field.find('.') != std::string_view::npos || field.find('(') != std::string_view::npos) continue;
    if (key == "mu") continue;
    if (key == "mv" && table_column(reader.facode, c).kind() != kind::kMissingValues) continue;
    if (first == 0) {
      first = c;
    } else if (other == 0) {
      other = c;
    }
  }
  if (first != 0) {
    if (other != 0)
      echo(" Warning: Ambiguous model term '" + std::string(key) + "' is taken as '" +
           std::string(name_of(reader, first)) + "' and not '" + std::string(name_of(reader, other)) + "'");
    return first;
  }
  if (dotted) return match_parts(reader, key);
  if (key == "units") return reserved_word(reader, "units", false);
  if (key == "Trait") return trait_column(reader);
  return 0;
}

int32_t pickds_term(JobReader& reader, std::string_view term, int32_t& slot, int32_t mode) {
  slot = 0;
  term = trim(term);
  int32_t sign = 1;
  if (!term.empty() && (term.front() == '-' || term.front() == '+')) {
    if (term.front() == '-') sign = -1;
    term.remove_prefix(1);
  }
  if (term.empty() || term_is_number(term)) return 1;
  if (term.size() > kNameLength) {
    fio::write_line(channel::kReport, " Warning: Model term name \"" + std::string(term) + "\" is too long.");
    term = term.substr(0, kNameLength);
  }
  int32_t column = 0;
  const int32_t r = resolve(reader, term, mode, column, false);
  slot = sign * mode_value(reader, column, mode);
  return r;
}

int32_t pickds(JobReader& reader, int32_t& slot, int32_t& position, int32_t mode) {
  slot = 0;
  auto line_at = [&reader](int32_t i) {
    return (i >= 1 && i <= kLine) ? reader.alpha.jobline.at(static_cast<std::size_t>(i)) : ' ';
  };
  auto last_position = [&reader] { return std::clamp(reader.workin.line_length, 1, kLine + 1) - 1; };
  int32_t last = last_position();
  int32_t p = std::max(position, 1);

  // Leading blanks, "~" and a continuation comma.
  for (;;) {
    while (p <= last && line_at(p) == ' ') ++p;
    if (p > last || line_at(p) == '~') {
      position = p;
      return 0;
    }
    if (line_at(p) == ',') {
      int32_t q = p + 1;
      while (q <= last && line_at(q) == ' ') ++q;
      if (q > last) {
        int32_t job = channel::kJob;
        if (gtline(reader, job) != 0) {
          position = p;
          return 1;
        }
        p = 1;
        last = last_position();
        continue;
      }
    }
    break;
  }
  int32_t sign = 1;
  if (line_at(p) == '-') {
    sign = -1;
    ++p;
  } else if (line_at(p) == '+') {
    ++p;
  }

  // The term runs to the next blank; a blank inside parentheses that close
  // later on the line belongs to the term.
  auto closes_later = [&](int32_t from, int depth) {
    for (int32_t i = from; i <= last; ++i) {
      if (line_at(i) == '(') ++depth;
      if (line_at(i) == ')' && --depth == 0) return true;
    }
    return false;
  };
  int32_t q = p;
  int depth = 0;
  while (q <= last) {
    const char c = line_at(q);
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == '~' && depth <= 0) break;
    if (c == ' ' && (depth <= 0 || !closes_later(q, depth))) break;
    ++q;
  }
  int32_t term_last = q - 1;
  if (term_last >= p && line_at(term_last) == ',') --term_last;
  position = term_last + 1;
  if (term_last < p) return 1;
  const std::string term(reader.alpha.jobline.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(term_last)));

  if (mode == pickds_mode::kStructureModel) return read_structure_model(reader, term, sign, slot);
  if (term_is_number(term)) {
    double value = 0.0;
    int32_t ivalue = 0;
    std::string buffer = term;
    int32_t at = 1;
    const NumberInfo info = read_number(reader, std::span<char>(buffer.data(), buffer.size()), at, ivalue, value,
                                        static_cast<int32_t>(buffer.size()), false);
    if (info.kind != NumberKind::kNumber) return 1;
    if (reader.facode.random_part_flag) {
      reader.facode.term_initial_value = sign * value;
      return 0;
    }
    const auto mark = term.find_first_of(".eEdD");
    if (mark != std::string::npos && mark < static_cast<std::size_t>(info.last)) {
      const int32_t k = p + static_cast<int32_t>(mark);
      std::string around;
      for (int32_t i = k - 2; i <= k + 2; ++i) around += line_at(i);
      echo(" Unexpected value [" + around + "]. Maybe !r is missing from the model line.");
    }
    // A column number: truncated after a small lift, so 2.9999999999
    // reads as 3.  Anything outside the table is no term.
    const double lifted = value + 1e-8;
    if (!(lifted >= 1.0 && lifted < static_cast<double>(reader.facode.columns.count()) + 1.0)) return 1;
    const int32_t c = static_cast<int32_t>(lifted);
    if (!reader.facode.columns.valid(c)) return 1;
    slot = sign * mode_value(reader, c, mode);
    return 0;
  }
  const int32_t r = pickds_term(reader, term, slot, mode);
  if (sign < 0) slot = -slot;
  return r;
}

// ---------------------------------------------------------------------------

int32_t nextfact(JobReader& reader, int32_t code, int32_t a, int32_t b, int32_t second, int32_t third, double real,
                 std::string_view name) {
  const bool has_a = reader.facode.columns.valid(a);
  const int32_t size_a = size_or_zero(reader.facode, a);
  const int32_t fields_a = field_count_or_zero(reader.facode, a);
  const ConstColumnWords wa = words_or_blank(reader.facode, a);

  // Arguments that cannot carry the function.
  if (is_basis_kind(code) && (!has_a || (fields_a == 0 && !is_trait(reader, a)))) return 1;
  if (code == kind::kVector) {
    const bool by_traits = name.size() >= 4 && name[3] == 'p';
    if (!by_traits && (fields_a == 0 || size_a % fields_a != 0)) {
      fio::write_line(channel::kReport, " Error: Invalid argument for " + std::string(name));
      fio::write_line(channel::kReport, std::string(10, ' ') + std::string(name_of(reader, a)) + " does not contain " +
                                            std::to_string(reader.facode.trait_count) + " variables.");
      return 1;
    }
  }

  const int32_t n = new_column(reader, name);
  if (n == 0) return 1;
  const ColumnView w = table_column(reader.facode, n);
  int32_t size = code;
  int32_t fields = fields_a;
  double r = 0.0;
  w.set_kind(code);
  const int32_t w3_a = wa.field_offset();

  switch (code) {
    case kind::kDataField:  // A by B
      size = clamp32(static_cast<int64_t>(size_a) * size_or_zero(reader.facode, b));
      fields = 0;
      w.set_combination(a, b, size_a, size_or_zero(reader.facode, b));
      break;
    case kind::kLin:
      w.set_field_offset(w3_a);
      if (is_derived(reader, a)) w.set_kind(wa.kind());
      w.set_last_argument(second);
      r = real;
      break;
    case kind::kSpline:
    case kind::kFactorOfVariate:
    case kind::kPolynomial:
    case kind::kLegendre:
    case kind::kMbf:
    case kind::kBisquare:
    case kind::kFamily:
      if (fields_a == 0) w.set_trait_argument(a);
      else w.set_field_offset(w3_a);
      w.set_basis_argument(b > 0 ? b : 0);
      w.set_last_argument(second);
      r = real;
      break;
    case kind::kSin:
    case kind::kCos:
    case kind::kSqrt:
    case kind::kExp:
    case kind::kInverse:
    case kind::kLog:
    case kind::kGreaterThan:
    case kind::kLessThan:
      size = std::max(1, fields_a);
      w.set_field_offset(w3_a);
      w.set_last_argument(0);
      r = real;
      if ((code == kind::kSin || code == kind::kCos) && r == 0.0) r = 1.0;
      if (!is_trait(reader, a) && fields_a != 1)
        fio::write_line(channel::kReport, " Warning: Check definition for model term " +
                                              std::string(reader.facode.columns.name(n).trimmed()));
      break;
    case kind::kMarker:
      size = 1;
      w.set_field_offset(w3_a);
      w.set_marker_number(second);
      r = real;
      break;
    case kind::kAbs:
      size = size_a == fields_a ? size_a : 1;
      w.set_field_offset(w3_a);
      break;
    case kind::kVector:
      size = (name.size() >= 4 && name[3] == 'p') ? reader.facode.trait_count : size_a / fields_a;
      w.set_argument_size(size_a);
      // The design reads the trait's field at word 3 + trait: the fields of A.
      if (fields_a > 0) w.set_field_offset(w3_a);
      fields = 0;
      break;
    case kind::kPower:
      size = fields_a;
      w.set_field_offset(w3_a);
      if (third != 0) {  // a zero power: the logarithm
        w.set_kind(kind::kLog);
        w.set_argument_size(size_a);
      } else {
        w.set_power_code(second);
      }
      r = real;
      break;
    case kind::kQtl:
      size = 1;
      w.set_argument_column(a);
      fields = 1;
      w.set_field_offset(w3_a);
      w.set_last_argument(second);
      r = real;
      break;
    case kind::kCon:
    case kind::kHelmert:
      size = size_a - 1;
      w.set_declared_size(size_a - 1);
      w.set_contrast_kind(code);
      fields = 1;
      w.set_field_offset(w3_a);
      break;
    case kind::kAt:
      size = 1;
      w.set_argument_size(size_a);
      w.set_field_offset(w3_a);
      w.set_level(second);
      r = real;
      if ((fields_a == 1 || is_trait(reader, a)) && size_a > 2 && real != kMissing && (second < 0 || second > size_a))
        fio::write_line(channel::kReport, " Warning: Check definition for model term " +
                                              std::string(reader.facode.columns.name(n).trimmed()) + " " +
                                              std::to_string(second) + " is outside [0," + std::to_string(size_a) +
                                              "].");
      break;
    case kind::kAnd:
      size = size_a;
      w.set_argument_column(a);
      fields = 0;
      w.set_and_code(1, 0);
      if (third != 0 && real != 0.0) {
        const double e = std::trunc(8.0 - std::log10(std::fabs(real)));
        w.set_and_code(clamp_real(std::pow(10.0, e) * real), clamp_real(e));
      }
      break;
    case kind::kExtendedFa: {
      const int32_t k = std::max(second, 1);
      w.copy_words(wa);
      w.set_kind(code);
      size = clamp32(static_cast<int64_t>(wa.kind() == kind::kPolynomial ? wa.last_argument() : size_a) + k);
      w.set_factor_count(k);
      if (fields_a == 0 && is_derived(reader, a)) w.set_field_offset(0);
      r = k;
      break;
    }
    case kind::kUnits:
      size = second;
      fields = 1;
      w.set_field_offset(w3_a);
      w.set_level(second);
      r = real;
      break;
    case kind::kIdentity:
      size = size_a;
      w.set_pedigree_mark(wa.pedigree_mark());
      w.set_field_offset(w3_a);
      w.set_relationship_code(second > 0 ? clamp32(static_cast<int64_t>(second) + 1) : second);
      break;
    case kind::kOutlier:
      size = 1;
      fields = 0;
      w.set_outlier_record(second);
      w.set_outlier_trait(b);
      r = real;
      break;
    case kind::kStructure:
      w.set_structure_model(b);
      w.set_structure_factor(has_a ? a : 0);
      w.set_structure_order_code(second);
      size = clamp32(static_cast<int64_t>(has_a ? size_a : third) +
                     (b == structure_model::kXfa ? second % kind::kSuffixStep : 0));
      fields = has_a ? fields_a : 0;
      break;
    default:  // other kinds below -5: ma1(, lnk(, zzz(, mdz(, mdf(
      w.set_field_offset(w3_a);
      w.set_basis_argument(b > 0 ? b : 0);
      w.set_last_argument(second);
      r = real;
      break;
  }
  w.set_size(size);
  w.set_field_count(fields);
  w.set_real_argument(r);

  // "!REN name" renames a new mbf( column.
  if (code == kind::kMbf) {
    const std::size_t ren = reader.alpha.jobline.index("!REN");
    if (ren != 0) {
      std::size_t s = ren + 4;
      while (s <= static_cast<std::size_t>(kLine) && reader.alpha.jobline.at(s) == ' ') ++s;
      std::size_t e = s;
      while (e <= static_cast<std::size_t>(kLine) && reader.alpha.jobline.at(e) != ' ') ++e;
      if (e > s) reader.facode.columns.set_name(n, reader.alpha.jobline.sub(s, e - 1));
      reader.alpha.jobline.set(ren, std::max(ren + 3, e - 1), "");
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------

StructureKeyword structure_keyword(std::string_view word, KeywordList list) {
  static constexpr std::array<std::string_view, 34> kLinear{
      "IDEN", "AR",   "MA",   "ARMA", "CORU", "CORB", "CORG", "OWN", "SAR",  "EUC", "EXP", "GAU",
      "IEXP", "IGAU", "IEUC", "SPH",  "AEXP", "AGAU", "LIN",  "LVR", "AINV", "GIV", "CIR", "MAT",
      "DIAG", "US",   "FA",   "CHOL", "ANTE", "FACV", "RRNK", "XFA", "NRM",  "GRM"};
  static constexpr std::array<std::string_view, 32> kStructure{
      "IDEN", "AR",   "MA",   "ARMA", "",     "CORR", "DIGG", "OWN",  "DIAG", "US",   "FA",
      "CHOL", "ANTE", "FACV", "SAR",  "iden", "ar",   "ma",   "arma", "",     "corr", "POW",
      "OWN",  "diag", "us",   "fa",   "GV",   "GIV",  "FACV", "RRNK", "XFA",  ""};
  static constexpr std::array<std::string_view, 10> kG{"WT",   "AINV", "GIV1", "GIV2", "GIV3",
                                                       "GIV4", "GIV5", "GIV6", "GIV7", "GIV8"};

  std::string upper(trim(word).substr(0, 6));
  for (char& c : upper) c = ascii_upper(c);
  auto find = [&](std::string_view key) -> int32_t {
    if (key.empty()) return 0;
    auto search = [&](const auto& cells) -> int32_t {
      for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i] == key) return static_cast<int32_t>(i) + 1;
      return 0;
    };
    switch (list) {
      case KeywordList::kLinearModel: return search(kLinear);
      case KeywordList::kStructure: return search(kStructure);
      case KeywordList::kGStructure: return search(kG);
    }
    return 0;
  };

  StructureKeyword out;
  // Digits written into the name (GIV1) first; then without them.
  if ((out.index = find(upper)) != 0) return out;
  std::string letters;
  std::string digits;
  for (char c : upper) (is_digit(c) ? digits : letters) += c;
  if (!digits.empty()) out.order = clamp32(std::stoll(digits.substr(0, 9)));
  if ((out.index = find(letters)) != 0) return out;
  static constexpr std::string_view kSuffixLetters = "VHLQCS";
  if (letters.size() > 1 && kSuffixLetters.find(letters.back()) != std::string_view::npos &&
      (out.index = find(std::string_view(letters).substr(0, letters.size() - 1))) != 0) {
    out.suffix = letters.substr(letters.size() - 1);
    return out;
  }
  if (letters.size() > 2 && letters.ends_with("UC") &&
      (out.index = find(std::string_view(letters).substr(0, letters.size() - 2))) != 0) {
    out.suffix = "UC";
    return out;
  }
  out.order = 0;
  return out;
}

}  // namespace ostrel
