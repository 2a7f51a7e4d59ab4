// The qualifiers of a structure line, searched in a fixed order in the
// first 2048 characters.  Each recognised qualifier is blanked; one that
// is found by its position also ends the model part there when it stands
// before the current end.
#include <cmath>
#include <string>
#include <vector>

#include "language/option.h"
#include "shared/numbers.h"
#include "varstruct/code_letters.h"
#include "varstruct/getstr_steps.h"
#include "varstruct/structure_tables.h"

namespace ostrel::getstr_detail {
namespace {

// Position of the first occurrence of `form`, 0 when absent.
int32_t find(const StructureLineArgs& a, std::string_view form) {
  const auto p = line_text(a, 1, kWorkLength).find(form);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

// A qualifier with an upper- and a lower-case form: the sum of the two
// positions (only one form on a line is meaningful).  A sum beyond the
// line is no position: the qualifiers stay and are reported as
// unrecognised.
int32_t find_pair(const StructureLineArgs& a, std::string_view upper, std::string_view lower) {
  const int32_t sum = find(a, upper) + find(a, lower);
  return sum <= kWorkLength ? sum : 0;
}

void lower_end(LineState& s, int32_t p) {
  if (p > 0 && p < s.model_end) s.model_end = p;
}

// One number in free format from position `from`.
bool read_real(const StructureLineArgs& a, int32_t from, double& value) {
  std::vector<double> v;
  if (!read_free(a, from, v, 1) || v[1] == kMissing) return false;
  value = v[1];
  return true;
}

bool read_integer(const StructureLineArgs& a, int32_t from, int32_t& value) {
  double real = 0.0;
  if (!read_real(a, from, real) || real != std::trunc(real) || std::fabs(real) > 2147483647.0) return false;
  value = static_cast<int32_t>(real);
  return true;
}

// Blanks the qualifier at p and the characters joined to it.
void blank_word(StructureLineArgs& a, int32_t p) {
  int32_t e = p;
  while (e + 1 <= kWorkLength && a.line->at(static_cast<std::size_t>(e + 1)) != ' ') ++e;
  blank(a, p, e);
}

// The name after "!USE" or "!NAM", through the qualifier reader: a quoted
// name comes back as its text; a plain word is kept from the line before
// the reader blanks it.  Returns 1 when a name was given, else the
// reader's result.
int32_t read_name(StructureLineArgs& a, int32_t p, std::string_view names, FixedText<24>& buffer) {
  int32_t q = p + 4;
  while (q <= kWorkLength && a.line->at(static_cast<std::size_t>(q)) == ' ') ++q;
  int32_t e = q;
  while (e <= kWorkLength && a.line->at(static_cast<std::size_t>(e)) != ' ' &&
         a.line->at(static_cast<std::size_t>(e)) != '!')
    ++e;
  const std::string word(line_text(a, q, e - 1));
  std::string text;
  int32_t length = 0;
  OptionExtras extras;
  extras.text = &text;
  extras.text_length = &length;
  const int32_t result = option(a.reader, names, 4, 1, extras);
  if (length > 0) {
    buffer = text;
    return 1;
  }
  if (!word.empty() && static_cast<unsigned char>(word.front()) >= 'A') {
    buffer = word;
    return 1;
  }
  return result;
}

void read_names(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  if (const int32_t p = find_pair(a, "!USE", "!use"); p > 0) {
    lower_end(s, p);
    r.name_number() = read_name(a, p, "!USE!use", *a.name);
  }
  const int32_t p = find_pair(a, "!NAM", "!nam");
  lower_end(s, p);
  if (r.name_number() < 1) {
    if (p > 0) {
      r.name_number() = read_name(a, p, "!NAM!nam", *a.name);
      r.name_link() = r.name_number();
    }
  } else {
    // A name given with "!NAM" after "!USE" has no effect; it is consumed.
    FixedText<24> ignored;
    if (p > 0) read_name(a, p, "!NAM!nam", ignored);
    r.name_link() = -1;
  }
}

// "!B" (k factors) and "!V" (k + 1): both force the numeric form.
bool read_factor_counts(StructureLineArgs& a, LineState& s) {
  if (const int32_t p = find_pair(a, "!B", "!b"); p > 0) {
    lower_end(s, p);
    if (!read_integer(a, p + 2, s.factors)) return false;
    s.name_form = false;
    blank(a, p, p + 3);
  }
  read_names(a, s);
  if (const int32_t p = find_pair(a, "!V", "!v"); p > 0) {
    lower_end(s, p);
    int32_t k = 0;
    if (!read_integer(a, p + 2, k)) return false;
    s.factors = k + 1;
    s.name_form = false;
    blank(a, p, p + 3);
  }
  return true;
}

// "!T", "!G", "!A", "!C", "!N", "!SUB".
void read_codes_and_flags(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  if (const int32_t p = find_pair(a, "!T", "!t"); p > 0) {
    lower_end(s, p);
    settgamma(*a.line, a.params.type, p, s.next_type, s.default_type);
  }
  if (const int32_t p = find_pair(a, "!G", "!g"); p > 0) {
    lower_end(s, p);
    setrgmstr(*a.line, a.params.constraint, p, s.next_constraint, s.default_constraint);
  }
  if (const int32_t p = find_pair(a, "!A", "!a"); p > 0) {
    lower_end(s, p);
    r.factor_flag() = 1;
    blank_word(a, p);
  }
  if (const int32_t p = find_pair(a, "!C", "!c"); p > 0) {
    lower_end(s, p);
    r.sub_structure_count() = 1;
    blank_word(a, p);
  }
  if (const int32_t p = find_pair(a, "!N", "!n"); p > 0) {
    lower_end(s, p);
    r.sub_structure_count() = option(a.reader, "!N!n", 2, -1);
  }
  if (const int32_t p = find_pair(a, "!SUB", "!sub"); p > 0) {
    lower_end(s, p);
    r.sub_structure_count() = option(a.reader, "!SUB!sub", 4, -1);
  }
}

// A digit 1-9 right after "!P" or "!F" is the sub-kind.
void take_digit(StructureLineArgs& a, int32_t p) {
  const char c = p + 2 <= kWorkLength ? a.line->at(static_cast<std::size_t>(p + 2)) : ' ';
  if (c >= '1' && c <= '9') a.record.sub_kind() = c - '0';
}

// "!P", "!F", "!+", "!S2=", "!SIN".
bool read_model_options(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  if (const int32_t p = find_pair(a, "!P", "!p"); p > 0) {
    lower_end(s, p);
    take_digit(a, p);
    s.power = dpoptn(a.reader, "!P!p", 2, 0.5);
    blank(a, p, p + 2);
  }
  if (const int32_t p = find_pair(a, "!F", "!f"); p > 0) {
    lower_end(s, p);
    take_digit(a, p);
    blank(a, p, p + 2);
  }
  if (const int32_t p = find(a, "!+"); p > 0) {
    lower_end(s, p);
    if (!read_integer(a, p + 2, s.continuation)) return false;
    blank(a, p, p + 3);
  }
  int32_t p = find(a, "!S2=");
  if (p == 0) p = find(a, "!s2=");
  if (p > 0) {
    lower_end(s, p);
    const bool fixed = p + 4 <= kWorkLength && a.line->at(static_cast<std::size_t>(p + 4)) == '=';
    double value = 0.0;
    if (!read_real(a, p + (fixed ? 5 : 4), value)) return false;
    const int32_t rv = a.residual_variance_number;
    if (rv >= 1) {
      if (rv <= a.params.limit) {
        a.params.set_value(rv, value);
        if (fixed) a.params.set_constraint(rv, constraint_code::kFixed);
      }
    } else {
      s.scale = value;
      r.scale_parameter() = fixed ? constraint_code::kFixed : constraint_code::kPositive;
      s.name_form = false;
    }
    blank(a, p, p + 3);
  }
  if (const int32_t q = find_pair(a, "!SIN", "!sin"); q > 0) {
    lower_end(s, q);
    r.level_divisor() = option(a.reader, "!SIN!sin", 4, 1);
  }
  return true;
}

}  // namespace

bool read_qualifiers(StructureLineArgs& a, LineState& s) {
  if (int32_t p = find(a, "!="); p > 0) seteqgam(*a.line, a.params.equate, p, s.last_equated, s.total0);
  if (!read_factor_counts(a, s)) return false;
  read_codes_and_flags(a, s);
  if (!read_model_options(a, s)) return false;
  if (const int32_t p = find(a, "!"); p > 0) {
    write_report_then_screen(" Error: Unrecognised qualifier " + std::string(line_text(a, p, p + 3)) +
                             " in Variance Structure line");
    write_report_then_screen("");
    write_report_then_screen(" " + line_head(a, 76));
    return false;
  }
  return true;
}

}  // namespace ostrel::getstr_detail
