// Term labels of the restart file matched against the job's model terms.
#include "params/restart_labels.h"

#include <cstdint>

#include "shared/limits.h"

namespace ostrel {

namespace {

// Decides whether a label read from a restart file belongs to a given model term. A label is cut
// into up to three parts at its outer dots, each part loses its wrapper, and the bare parts are
// then searched for in the term's name. A loose match counts only when no later name claims the
// label, so the names must come in search order. Labels, names and parts are held at one fixed
// blank-padded width, which the equality tests and the search for a closing parenthesis rely on.
constexpr std::size_t kLabelLength = kColumnNameLength;

std::string padded(std::string_view s) {
  std::string out(s.substr(0, kLabelLength));
  out.resize(kLabelLength, ' ');
  return out;
}

std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// 1-based position of `what` in `text` from 1-based `from` on; 0 when
// absent.
std::size_t index_of(std::string_view text, std::string_view what, std::size_t from = 1) {
  if (from > text.size() + 1) return 0;
  const std::size_t at = text.find(what, from - 1);
  return at == std::string_view::npos ? 0 : at + 1;
}

// The text that follows the first "(" at or after 1-based position `from`;
// the whole text from `from` on when there is none.
std::string_view after_paren(std::string_view text, std::size_t from) {
  if (from > text.size()) return {};
  const std::size_t open = text.find('(', from - 1);
  return open == std::string_view::npos ? text.substr(from - 1) : text.substr(open + 1);
}

// A later term claims the label: its name equals it, or agrees with it up
// to the wrapper position and holds the same text after the wrapper.
bool claims(const std::string& label, const std::string& name) {
  // With label "xfa1(Trait).Variety" and name "xfa2(Trait).Variety", q is 1, the first three
  // characters "xfa" agree, and "Trait).Variety" follows both parentheses, so the name claims the
  // label although the digits differ.
  if (name == label) return true;
  std::size_t q = 0;
  if (label.starts_with("xfa")) {
    q = 1;
  } else if (const std::size_t rr = index_of(label, ".rr"); rr > 0) {
    q = rr;
  } else if (!label.starts_with("rr")) {
    q = index_of(label, ".xfa");
  }
  if (label.compare(0, q + 2, name, 0, q + 2) != 0) return false;
  return after_paren(label, q + 1) == after_paren(name, q + 1);
}

}  // namespace

std::string strpstrg(std::string_view part_in, int& code) {
  std::string part = padded(part_in);
  code = 0;
  const std::size_t open = part.find('(');
  if (open != std::string::npos) {
    struct Wrapper {
      std::string_view start;
      int code;
    };
    // "xfa" stands without its parenthesis so that a digit may follow, as in "xfa2(".
    for (const Wrapper w : {Wrapper{"us(", 9}, Wrapper{"diag(", 8}, Wrapper{"coru(", 50}, Wrapper{"coruv(", 51},
                            Wrapper{"coruh(", 52}, Wrapper{"xfa", 15}, Wrapper{"fa1(", 10}}) {
      if (part.starts_with(w.start)) {
        code = w.code;
        break;
      }
    }
    // The two blanks pick out the outer parenthesis: "us(f(x))" gives "f(x)", because the inner
    // ")" is followed by another ")". The padding supplies these blanks for a part cut from the
    // middle of a label.
    const std::size_t close = part.find(")  ", open);
    part = padded(close == std::string::npos ? std::string_view()
                                             : std::string_view(part).substr(open + 1, close - open - 1));
  }
  const std::size_t comma = part.find(',');
  // "Site,1" becomes "Site", while "f(x),2" stays whole.
  if (comma != std::string::npos && part.substr(0, comma).find(')') == std::string::npos)
    part.replace(comma, part.size() - comma, part.size() - comma, ' ');
  return part;
}

LabelParts parsestrg(std::string_view label_in) {
  const std::string label = padded(label_in);
  std::size_t dots[2] = {std::string::npos, std::string::npos};
  int depth = 0, found = 0;
  for (std::size_t i = 0; i < label.size() && found < 2; ++i) {
    if (label[i] == '(') ++depth;
    // The depth stops at 0, so a stray ")" cannot hide later dots.
    if (label[i] == ')' && depth > 0) --depth;
    if (label[i] == '.' && depth == 0) dots[found++] = i;
  }
  std::string_view l(label);
  std::string_view a = l.substr(0, std::min(dots[0], l.size()));
  std::string_view b, c;
  if (dots[0] != std::string::npos) {
    const std::size_t end = dots[1] == std::string::npos ? l.size() : dots[1];
    b = l.substr(dots[0] + 1, end - dots[0] - 1);
    if (dots[1] != std::string::npos) c = l.substr(dots[1] + 1);
  }
  int code = 0;
  return {strpstrg(a, code), strpstrg(b, code), strpstrg(c, code)};
}

bool term_takes_label(std::string_view label_in, std::span<const std::string> names, std::size_t r) {
  const std::string label = padded(label_in);
  if (r >= names.size()) return false;
  const std::string name = padded(names[r]);
  if (name == label) return true;
  const LabelParts parts = parsestrg(label);
  const std::string a = trimmed(parts.a), b = trimmed(parts.b), c = trimmed(parts.c);
  // An empty text would be found in any name, so a label without a first part is refused here.
  if (a.empty()) return false;
  const std::size_t p1 = index_of(name, a);
  if (p1 == 0) return false;
  std::size_t p2 = 0;
  if (!b.empty()) {
    // For "us(Trait).Variety" against "Trait.Variety", p1 is 1 and p2 is 7.
    p2 = index_of(name, b, p1 + 1);
    if (p2 == 0) return false;
  }
  if (!c.empty() && index_of(name, c) == p2) return false;
  // The caller tries terms from the first on, so a loose match must give way here to a later,
  // closer one.
  for (std::size_t r2 = r + 1; r2 < names.size(); ++r2)
    if (claims(label, padded(names[r2]))) return false;
  return true;
}

}  // namespace ostrel
