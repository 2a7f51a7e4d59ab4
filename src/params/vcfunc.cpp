// One function line of a ".pin" file: P/F linear functions, H ratios, R
// correlations, S square roots, X products, C copies, D discards and the
// V/S CORUH and X XFA expansions, each written to ".pvc" with its
// approximate standard error.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <vector>

#include "params/vc_table.h"
#include "shared/fio/format.h"
#include "shared/fio/freeread.h"

namespace ostrel {

namespace {

// Working width of a function line: longer text is cut to it and shorter text padded with blanks,
// so scanning code can look ahead without meeting the real end of the text.
constexpr std::size_t kLineUsed = 2048;
constexpr std::size_t kMaxTerms = 200;

// Splits the text at newlines so that each sink call gets one line without its newline, which the
// structure error needs because its format holds a "/". Empty text still sends one empty line, and
// an unset sink is skipped.
void emit(const std::function<void(const std::string&)>& sink, const std::string& text) {
  if (!sink) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    sink(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

// Signed root: sqrt(v) for v >= 0, else -sqrt(|v|).
double signed_root(double v) { return v >= 0.0 ? std::sqrt(v) : -std::sqrt(-v); }

// A number of the line read from a 1-based position: digits with an
// optional sign, point and exponent.  The position moves past it.
struct Number {
  bool ok = false;
  double value = 0.0;
};

// The line as fixed-width text addressed from 1. Reading outside it gives a blank and writing
// outside it does nothing, so callers may test at(p + 1) or at(p - 1) without a bounds check.
class Line {
 public:
  explicit Line(std::string text) : s_(std::move(text)) { s_.resize(kLineUsed, ' '); }
  char at(std::size_t i) const { return i >= 1 && i <= s_.size() ? s_[i - 1] : ' '; }
  void set(std::size_t i, char c) {
    if (i >= 1 && i <= s_.size()) s_[i - 1] = c;
  }
  std::size_t size() const { return s_.size(); }
  const std::string& text() const { return s_; }
  bool blank(std::size_t from, std::size_t count) const {
    for (std::size_t i = from; i < from + count; ++i)
      if (at(i) != ' ') return false;
    return true;
  }
  bool rest_blank(std::size_t from) const { return from > s_.size() || blank(from, s_.size() - from + 1); }
  // Returns the 1-based position, which leaves 0 free to mean "not found". `from` must be at least
  // 1, since from - 1 would wrap round at 0.
  std::size_t find(char c, std::size_t from = 1) const {
    const std::size_t p = s_.find(c, from - 1);
    return p == std::string::npos ? 0 : p + 1;
  }
  void skip_blanks(std::size_t& p) const {
    while (p <= s_.size() && at(p) == ' ') ++p;
  }
  // Leading blanks are skipped even when no number follows, but the position never moves into text
  // that failed to parse, so the caller can look at the offending character.
  Number number(std::size_t& p) const {
    skip_blanks(p);
    std::size_t q = p;
    if (at(q) == '+' || at(q) == '-') ++q;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(at(q)))) ++q, digits = true;
    if (at(q) == '.') {
      ++q;
      while (std::isdigit(static_cast<unsigned char>(at(q)))) ++q, digits = true;
    }
    if (!digits) return {};
    if (at(q) == 'E' || at(q) == 'e' || at(q) == 'D' || at(q) == 'd') {
      std::size_t r = q + 1;
      if (at(r) == '+' || at(r) == '-') ++r;
      // An exponent letter counts only with a digit behind it. "2E-1" is read whole, while "2Ex"
      // gives 2 and leaves the position on the E.
      if (std::isdigit(static_cast<unsigned char>(at(r)))) {
        while (std::isdigit(static_cast<unsigned char>(at(r)))) ++r;
        q = r;
      }
    }
    Number n;
    n.ok = fio::parse_number(s_.substr(p - 1, q - p), n.value);
    if (n.ok) p = q;
    return n;
  }
  // An index: a number without a fraction, in the int32 range.
  bool index(std::size_t& p, int32_t& value) const {
    const Number n = number(p);
    // The bound of 2.0e9 keeps the cast below the int32 limit of 2147483647. "3.0" passes as 3;
    // "3.5" is refused, though the position has by then moved past it.
    if (!n.ok || n.value != std::trunc(n.value) || std::fabs(n.value) > 2.0e9) return false;
    value = static_cast<int32_t>(n.value);
    return true;
  }

 private:
  std::string s_;
};

// What the handlers of one line share. The table and the detailed flag are references to the
// caller's objects, so changes to them outlast the line; `line` is a private padded copy that may
// be edited.
struct Context {
  VcTable& t;
  Line line;
  bool& detailed;
  const PvcSinks& out;
  std::string label;     // up to 20 characters
  std::size_t args = 0;  // position of the first blank after the label
};

// The failure text of a line: the line up to and including the first blank
// of its first run of seven blanks.
bool fail(Context& c) {
  const std::string& s = c.line.text();
  // The padding normally supplies the run of blanks that ends the shown text. The text is the
  // working copy, so commas already appear as blanks and a "?" is gone.
  const std::size_t run = s.find("       ");
  const std::string shown = run == std::string::npos ? trim_blanks(s) : s.substr(0, run + 1);
  const std::string text = " Failed to parse DAROVADO statement: " + shown;
  emit(c.out.terminal, text);
  emit(c.out.pvc, text);
  return false;
}

// Puts a specific message ahead of the general failure text. It returns false, as fail does, so
// that a handler can end with a single return statement.
bool fail_with(Context& c, const std::string& text) {
  emit(c.out.pvc, text);
  emit(c.out.screen, text);
  return fail(c);
}

std::string name12(VcTable& t, int32_t i) { return t.name(i).substr(0, 12); }

// Call before appending anything: a line refused here leaves the table as it was, where a check
// made between appends would leave part of a result behind.
bool room_for(Context& c, int32_t appended) {
  if (c.t.k + appended <= c.t.capacity) return true;
  return fail_with(
      c, fio::format("(' Error: No room for',I6,' more components; the limit is',I6)", appended, c.t.capacity));
}

// The result line of a component: number, name, estimate, signed root.
void write_component(Context& c, int32_t i, bool to_screen) {
  const std::string text =
      fio::format("(I4,1X,A12,10X,2G14.5)", i, name12(c.t, i), c.t.est(i), signed_root(c.t.cov(i, i)));
  emit(c.out.pvc, text);
  if (to_screen) emit(c.out.screen, text);
}

// ---- P and F: linear functions ----------------------------------------

struct Term {
  // A range of components sharing one coefficient. linear_functions moves `first` up by one per
  // pass until it meets `last`.
  int32_t first = 0;
  int32_t last = 0;
  double coefficient = 1.0;
};

// Reads the term list; false (with its text written) on a character that
// belongs to no term, or on more terms than the list holds.
bool read_terms(Context& c, std::vector<Term>& terms) {
  // Each turn of the outer loop reads one component number, and the inner loop then takes its ":",
  // "*" and free-standing signs. For "1 - 2*3" the result is component 1 with coefficient 1 and
  // component 2 with coefficient -3.
  const Line& l = c.line;
  std::size_t p = c.args;
  bool negate_next = false;
  for (;;) {
    l.skip_blanks(p);
    if (p > l.size()) return true;
    // Tested after the blanks are skipped and before a number is read, so a line with exactly 200
    // terms passes and only the start of another is refused.
    if (terms.size() == kMaxTerms) {
      emit(c.out.pvc, fio::format("(' Error: more than',I4,' terms on the line; nothing is made')", kMaxTerms));
      return fail(c);
    }
    Term term;
    int32_t index = 0;
    const std::size_t start = p;
    if (!l.index(p, index)) {
      // Positions count from 1, so a substring of length `start` ends with the character that
      // could not be read. This path does not write the general failure text.
      emit(c.out.pvc, " Error at " + c.line.text().substr(0, start));
      return false;
    }
    if (negate_next) index = -index;
    negate_next = false;
    // A number beyond the table stands for the constant: slot k + 1 of the coefficients is what
    // vc_linear adds without an estimate. With 4 components, "9*2.5" adds 2.5.
    if (index > c.t.k) index = c.t.k + 1;
    term.first = index;
    term.last = std::abs(index);
    for (;;) {
      l.skip_blanks(p);
      const char ch = l.at(p);
      // A digit, or a sign with its number attached, starts the next term. In "1 -2" the minus is
      // left for the number reader, while in "1 - 2" it stands alone and is handled below.
      if (p > l.size() || std::isdigit(static_cast<unsigned char>(ch)) ||
          ((ch == '-' || ch == '+') && l.at(p + 1) != ' '))
        break;
      const std::size_t here = p;
      bool ok = true;
      if (ch == ':') {
        ++p;
        ok = l.index(p, term.last);
      } else if (ch == '*') {
        ++p;
        const Number n = l.number(p);
        ok = n.ok;
        term.coefficient = n.value;
      } else if (ch == '+') {
        ++p;
      } else if (ch == '-') {
        ++p;
        // The sign belongs to the term that follows, so it is carried over to the next turn of the
        // outer loop and applied to that number.
        negate_next = true;
        break;
      } else {
        ok = false;
      }
      if (!ok) {
        emit(c.out.pvc, " Error at " + c.line.text().substr(0, here));
        return false;
      }
    }
    // The sign of the number moves into the coefficient. "-3:5*2" becomes components 3 to 5 with
    // coefficient -2, because `last` was held as a positive number throughout.
    if (term.first < 0) {
      term.first = -term.first;
      term.coefficient = -term.coefficient;
    }
    terms.push_back(term);
  }
}

void detailed_coefficients(Context& c, std::span<const double> coef) {
  std::vector<fio::Item> items;
  for (int32_t i = 1; i <= c.t.k; ++i) {
    items.push_back(fio::Item::integer(i));
    items.push_back(fio::Item::real(coef[static_cast<std::size_t>(i)]));
    items.push_back(fio::Item::real(c.t.est(i)));
  }
  if (!items.empty()) emit(c.out.screen, fio::format_items("(3(I5,F8.2,G12.5))", items));
}

void detailed_row(Context& c, const char* format, std::vector<fio::Item> items) {
  emit(c.out.screen, fio::format_items(format, items));
}

// Each pass appends one component, and ranges advance together while single terms stay put. With 6
// components, "1:3 4" appends 1+4, 2+4 and 3+4 as numbers 7, 8 and 9. A shorter range stays at its
// last component until the longest one is finished.
bool linear_functions(Context& c) {
  std::vector<Term> terms;
  if (!read_terms(c, terms)) return false;
  if (terms.empty()) return fail(c);
  std::vector<double> coef;
  bool moved = true;
  while (moved && c.t.k < c.t.capacity) {
    moved = false;
    const int32_t k = c.t.k;
    // Rebuilt on every pass because the table has grown by one since the last. Slot 0 is unused
    // and slot k + 1 holds the constant, hence k + 2 values.
    coef.assign(static_cast<std::size_t>(k) + 2, 0.0);
    // Taken before the terms advance, so that the name carries the component the first term used
    // in this pass.
    const int32_t named_index = terms.front().first;
    for (Term& term : terms) {
      if (term.first > k + 1) return fail(c);
      // Assigned rather than added: when two terms name the same component in one pass, the later
      // coefficient stands.
      coef[static_cast<std::size_t>(term.first)] = term.coefficient;
      if (term.first < term.last) {
        ++term.first;
        moved = true;
      }
    }
    if (c.detailed) detailed_coefficients(c, coef);
    vc_linear(c.t, coef);
    const int32_t n = c.t.k;
    const std::string label = trim_blanks(c.label);
    // Nine characters of label and a three-place number fill the 12 characters that name12 prints.
    // Label "phen" with component 3 gives "phen  3".
    std::string name = label.size() > 9 ? label.substr(0, 9) : label;
    name += named_index > 999 ? fio::format("(I0)", named_index) : fio::format("(I3)", named_index);
    c.t.set_name(n, name);
    if (c.detailed) {
      std::vector<fio::Item> row;
      for (int32_t j = 1; j <= n; ++j) row.push_back(fio::Item::real(c.t.cov(n, j)));
      detailed_row(c, "(' V(V)',5G14.6)", row);
    }
    const double var = c.t.cov(n, n);
    // Without a positive variance there is no standard error. The signed root is printed instead,
    // so a negative variance shows up as a negative figure beside the note.
    if (var > 0.0) {
      emit(c.out.pvc, fio::format("(I4,1X,A12,10X,2G14.5)", n, name12(c.t, n), c.t.est(n), std::sqrt(var)));
    } else {
      emit(c.out.pvc,
           fio::format("(I4,1X,A12,10X,2G14.5,A)", n, name12(c.t, n), c.t.est(n), signed_root(var), " Non estimable"));
    }
  }
  return true;
}

// ---- H and R ----------------------------------------------------------

// Whole numbers after the label, read in free format.
bool whole_numbers(Context& c, std::size_t from, std::size_t count, std::vector<int32_t>& out) {
  std::vector<double> values;
  if (!fio::read_numbers(std::string_view(c.line.text()).substr(from - 1), values, count)) return false;
  out.clear();
  for (double v : values) {
    // The missing-value mark, fractions and sizes beyond 2.0e9 are refused before the cast, so the
    // stored integer equals the number read.
    if (v == kMissing || v != std::trunc(v) || std::fabs(v) > 2.0e9) return false;
    out.push_back(static_cast<int32_t>(v));
  }
  return true;
}

// Tests against the current count, not the capacity: components dropped by a D line are out of
// reach although their values may still lie in the areas.
bool in_table(const VcTable& t, int32_t i) { return i >= 1 && i <= t.k; }

// Standard error of a ratio or correlation, or the variance itself with
// " Not estimable" when it is not positive.
std::pair<double, std::string> spread(double var) {
  if (var > 0.0) return {std::sqrt(var), ""};
  return {var, " Not estimable"};
}

bool ratio(Context& c) {
  std::vector<int32_t> nd;
  if (!whole_numbers(c, c.args, 2, nd)) return fail(c);
  const int32_t n = nd[0], d = nd[1];
  if (!in_table(c.t, n) || !in_table(c.t, d) || n == d) return fail(c);
  // The ratio is only reported, never appended. A denominator that is not positive gives value and
  // variance 0, which spread then marks as not estimable.
  const VcRatio h = vc_ratio(c.t, n, d);
  if (c.detailed) {
    detailed_row(c, "(' V(H2)',4G14.6)",
                 fio::items(h.variance, h.value, c.t.est(n), c.t.cov(n, n), c.t.est(d), c.t.cov(d, d), c.t.cov(n, d)));
  }
  const auto [second, note] = spread(h.variance);
  emit(c.out.pvc, fio::format("(5X,A12,' = ',A8,I4,'/',A8,I4,'=',6X,2F10.4,A)", c.label, c.t.name(n).substr(0, 8), n,
                              c.t.name(d).substr(0, 8), d, h.value, second, note));
  emit(c.out.screen, fio::format("(5X,A12,' = ',A12,'/',A12,'=',6X,2F10.4)", c.label, name12(c.t, n), name12(c.t, d),
                                 h.value, second));
  return true;
}

VcRatio correlation_with_detail(Context& c, int32_t a, int32_t ab, int32_t b) {
  const VcRatio r = vc_correlation(c.t, a, ab, b);
  if (c.detailed && r.variance != 0.0) {
    VcTable& t = c.t;
    // Gradient of r = E(ab)/sqrt(E(a)E(b)): -r/2E(a), -r/2E(b) and 1/sqrt(E(a)E(b)). The row shows
    // the three squared terms and then the three cross terms once each, though a delta-method
    // variance counts every cross term twice.
    const double ga = -r.value / (2.0 * t.est(a)), gb = -r.value / (2.0 * t.est(b));
    const double gab = 1.0 / std::sqrt(t.est(a) * t.est(b));
    detailed_row(c, "(' V(R)',5G14.6)",
                 fio::items(r.variance, ga * ga * t.cov(a, a), gb * gb * t.cov(b, b), gab * gab * t.cov(ab, ab),
                            ga * gb * t.cov(a, b), ga * gab * t.cov(a, ab), gb * gab * t.cov(b, ab)));
  }
  return r;
}

// Without a colon the line names three components: variance, covariance, variance. With "a:b" the
// block is read as a packed lower triangle, and the correlation of each off-diagonal element is
// written.
bool correlations(Context& c) {
  const std::size_t colon = c.line.find(':', c.args);
  if (colon == 0) {
    std::vector<int32_t> n;
    if (!whole_numbers(c, c.args, 3, n)) return fail(c);
    const int32_t a = n[0], ab = n[1], b = n[2];
    if (!in_table(c.t, a) || !in_table(c.t, ab) || !in_table(c.t, b) || a == ab || a == b || ab == b) return fail(c);
    const VcRatio r = correlation_with_detail(c, a, ab, b);
    const auto [second, note] = spread(r.variance);
    emit(c.out.pvc, fio::format("(5X,A12,' = ',A8,'/SQR[',A8,'*',A8,']=',2F10.4,A)", c.label, c.t.name(ab).substr(0, 8),
                                c.t.name(a).substr(0, 8), c.t.name(b).substr(0, 8), r.value, second, note));
    return true;
  }
  // Blanking the colon turns "5:10" into two free-format numbers for whole_numbers.
  c.line.set(colon, ' ');
  std::vector<int32_t> n;
  if (!whole_numbers(c, c.args, 2, n)) return fail(c);
  const int32_t a = n[0], b = n[1];
  if (!(a >= 1 && a < b && b <= c.t.k)) return fail(c);
  // With a = 5 the diagonals of rows 1, 2 and 3 are components 5, 7 and 10, and the elements
  // between them, 6, 8 and 9, are (2,1), (3,1) and (3,2).
  auto diagonal = [a](int32_t i) { return a + i * (i + 1) / 2 - 1; };
  for (int32_t i = 2;; ++i) {
    for (int32_t j = 1; j < i; ++j) {
      const int32_t e = a + i * (i - 1) / 2 + j - 1;
      // The only way out of the loops. For the block 5:10 the next element would be (4,1) at 11,
      // so three correlations are written.
      if (e > b) return true;
      const int32_t dj = diagonal(j), di = diagonal(i);
      const VcRatio r = correlation_with_detail(c, dj, e, di);
      const auto [second, note] = spread(r.variance);
      auto n5 = [&](int32_t m) { return c.t.name(m).substr(0, 5); };
      emit(c.out.pvc, fio::format("(5X,A6,2I3,' = ',A5,I3,'/SQR[',A5,I3,'*',A5,I3,']=',2F10.4,A)", c.label.substr(0, 6),
                                  i, j, n5(e), e, n5(dj), dj, n5(di), di, r.value, second, note));
    }
  }
}

// ---- V, S, X, C, D ------------------------------------------------------

struct Range {
  int32_t first = 0;
  int32_t last = 0;
};

// a[:b] from position p; a ":" directly after a (or, with `loose`, one
// place later) introduces b.
bool read_range(const Line& l, std::size_t& p, Range& r, bool loose = false) {
  if (!l.index(p, r.first)) return false;
  // A lone number is the range a:a. Without a colon the position stays directly behind the number,
  // where structured looks for further text.
  r.last = r.first;
  std::size_t q = p;
  if (l.at(q) != ':' && loose && l.at(q) == ' ' && l.at(q + 1) == ':') ++q;
  if (l.at(q) == ':') {
    p = q + 1;
    return l.index(p, r.last);
  }
  return true;
}

bool range_in_table(Context& c, const Range& r) {
  // Also refuses a range that runs backwards, so the handlers called after it may count last -
  // first + 1 components and get at least 1.
  if (r.first >= 1 && r.first <= r.last && r.last <= c.t.k) return true;
  emit(c.out.pvc, fio::format("(' Error: Components ',I0,':',I0,' are not within 1:',I0)", r.first, r.last, c.t.k));
  return fail(c);
}

bool tag_is(const VcTable& t, int32_t i, std::string_view want) { return t.tag(i).substr(0, want.size()) == want; }

// Only the first two tags and the last are compared, not those between. The caller must make sure
// that r.first is at least 1, as tags are read from that number on.
bool coruh_tags(const VcTable& t, const Range& r) {
  return r.last <= t.k && r.first + 1 <= r.last && tag_is(t, r.first, "R    1 ") && tag_is(t, r.first + 1, "V    1 ") &&
         tag_is(t, r.last, "V ");
}

bool structure_error(Context& c, const Range& r, const char* kind) {
  emit(c.out.pvc,
       fio::format("(' Error: Components',I4,':',I4,' [',A,': ',A,']',/,8X,'are not recognised as a complete ',A,"
                   "' structure!')",
                   r.first, r.last, trim_blanks(c.t.name(r.first)), trim_blanks(c.t.name(r.last)), kind));
  return fail(c);
}

// Components a (the correlation) and a+1..b (the variances) become the
// covariance matrix in packed rows.
bool coruh_expansion(Context& c, const Range& r) {
  VcTable& t = c.t;
  // For components 3:6, component 3 is the correlation and 4 to 6 are p = 3 variances, giving size
  // = 6 new components.
  const int32_t a = r.first, p = r.last - r.first, k0 = t.k;
  const int32_t size = p * (p + 1) / 2;
  // One place more than the result needs: the last row keeps its r s(i) in the slot after the
  // triangle, at k0 + size + 1.
  if (!room_for(c, size + 1)) return false;
  // Number of element (i, j) in packed rows behind the old table: (1,1) is k0 + 1, (2,1) is k0 +
  // 2, (2,2) is k0 + 3.
  auto at = [k0](int32_t i, int32_t j) { return k0 + i * (i - 1) / 2 + j; };
  // Row i puts s(i) on its diagonal, r s(i) in the next slot, and then s(j) times r s(i) in each
  // (i, j). The helper slot is element (i+1, 1), so the next row overwrites it once it is no
  // longer needed.
  for (int32_t i = 1; i <= p; ++i) {
    const int32_t di = at(i, i);
    if (!vc_sqrt(t, di, a + i))
      emit(c.out.pvc, fio::format("(' Error: SQRT(',F13.4,') is invalid. Sign is ignored.')", t.est(a + i)));
    vc_product(t, a, di, di + 1);  // r s(i) in the slot after s(i)
    for (int32_t j = 1; j < i; ++j) vc_product(t, at(j, j), di + 1, at(i, j));
  }
  // Later rows multiply by the roots on the diagonals, so the variances may replace them only
  // after every row is done.
  for (int32_t i = 1; i <= p; ++i) vc_copy(t, at(i, i), a + i);
  // Leaves the helper slot of the last row outside the table.
  t.k = k0 + size;
  for (int32_t n = k0 + 1; n <= t.k; ++n) {
    t.set_name(n, c.label);
    write_component(c, n, true);
  }
  return true;
}

bool xfa_expansion(Context& c, const Range& r) {
  VcTable& t = c.t;
  const int32_t a = r.first, b = r.last;
  std::vector<int32_t> fn;
  // The last tag carries the number of factors f and the order n. "L  2  4 " fits a block of
  // (2+1)*4 = 12 components: 4 specific variances followed by two sets of 4 loadings. Any other
  // length is refused.
  bool fits = b <= t.k && a < b && t.tag(a) == "V  0  1 " && t.tag(b)[0] == 'L';
  if (fits) {
    std::vector<double> values;
    fits = fio::read_numbers(t.tag(b).substr(1, 7), values, 2) && values[0] >= 1 && values[1] >= 1 &&
           (values[0] + 1) * values[1] == b - a + 1;
    if (fits) fn = {static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1])};
  }
  if (!fits) return structure_error(c, r, "XFA");
  const int32_t f = fn[0], n = fn[1];
  if (!room_for(c, n * (n + 1) / 2)) return false;
  // With a = 5 and n = 4, factor 1 lies at 9 to 12 and factor 2 at 13 to 16.
  auto loading = [&](int32_t i, int32_t s) { return a + n * s + i - 1; };  // factor s = 1..f
  std::vector<double> g;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      // sigma(i,j) = delta(i,j) psi(i) + sum_s lambda(i,s) lambda(j,s); its
      // gradient over the block gives its covariances.
      g.assign(static_cast<std::size_t>(t.k) + 2, 0.0);
      double value = 0.0;
      if (i == j) {
        g[static_cast<std::size_t>(a + i - 1)] = 1.0;
        value = t.est(a + i - 1);
      }
      for (int32_t s = 1; s <= f; ++s) {
        const int32_t li = loading(i, s), lj = loading(j, s);
        value += t.est(li) * t.est(lj);
        // Added, not assigned: on the diagonal li and lj are the same component, and the two
        // additions give the 2 lambda that is the derivative of lambda squared.
        g[static_cast<std::size_t>(li)] += t.est(lj);
        g[static_cast<std::size_t>(lj)] += t.est(li);
      }
      double linear = 0.0;
      for (int32_t m = 1; m <= t.k; ++m) linear += g[static_cast<std::size_t>(m)] * t.est(m);
      // The constant makes the linear form return the exact value while the gradient supplies the
      // covariances. With psi 0.3 and one loading 0.8, the diagonal is 0.94, the linear part 0.3 +
      // 1.6*0.8 = 1.58 and the constant -0.64.
      g[static_cast<std::size_t>(t.k) + 1] = value - linear;
      vc_linear(t, g);
      t.set_name(t.k, c.label);
      write_component(c, t.k, true);
    }
  }
  return true;
}

bool square_roots(Context& c, const Range& r) {
  VcTable& t = c.t;
  // A leading correlation tag commits the line to the CORUH expansion: a range that does not fit
  // is an error and does not fall back to separate roots. At least two variances must follow the
  // correlation.
  if (tag_is(t, r.first, "R    1 ")) {
    if (r.first + 2 <= r.last && coruh_tags(t, r)) return coruh_expansion(c, r);
    return structure_error(c, r, "CORUH");
  }
  if (!room_for(c, r.last - r.first + 1)) return false;
  for (int32_t m = r.first; m <= r.last; ++m) {
    const int32_t n = t.k + 1;
    // A false return does not stop the line. The root of the absolute value is still named and
    // reported, after a message that quotes the signed estimate.
    if (!vc_sqrt(t, n, m)) {
      emit(c.out.pvc, fio::format("(' Error: SQRT(',F13.4,') is invalid. Sign is ignored.')", t.est(m)));
      if (t.est(m) == 0.0) emit(c.out.pvc, " Error: SQRT(0) has no derivative; its standard error is set to 0.");
    }
    t.set_name(n, c.label);
    emit(c.out.pvc, fio::format("(I4,1X,A12,' = SQRT(',A,I4,') = ',6X,2F10.4)", n, c.label, trim_blanks(name12(t, m)),
                                m, t.est(n), signed_root(t.cov(n, n))));
  }
  return true;
}

// The range J[:JJ] after the first `mark` of an X ("*") or C ("=") line;
// false (the line failed) when the mark is missing or the range unreadable.
bool second_range(Context& c, char mark, Range& r2, bool loose) {
  const std::size_t at = c.line.find(mark);
  if (at == 0) {
    const char code = mark == '*' ? 'X' : 'C';
    emit(c.out.pvc, std::string(" Warning: Expected \"") + code + " label I[:II]" + mark +
                        "J[:JJ] but found: " + c.line.text().substr(0, 10));
    return fail(c);
  }
  std::size_t p = at + 1;
  if (!read_range(c.line, p, r2, loose)) return fail(c);
  return true;
}

bool products(Context& c, const Range& r, std::size_t after) {
  VcTable& t = c.t;
  // A range with nothing behind it asks for the XFA expansion; otherwise a "*" and a second range
  // must follow.
  if (c.line.blank(after, 21)) return xfa_expansion(c, r);
  Range r2;
  if (!second_range(c, '*', r2, true)) return false;
  // Both ranges and the room are checked before the first product, so a refused line appends
  // nothing.
  for (const Range* x : std::array<const Range*, 2>{&r, &r2}) {
    if (x->last > t.k) {
      emit(c.out.pvc,
           fio::format("(' Error: Invalid Range ',I0,':',I0,' extends beyond ',I0)", x->first, x->last, t.k));
      return fail(c);
    }
  }
  if (!in_table(t, r.first) || !in_table(t, r2.first)) return fail(c);
  if (!room_for(c, std::max(0, r.last - r.first + 1))) return false;
  int32_t j = r2.first;
  for (int32_t i = r.first; i <= r.last; ++i) {
    vc_product(t, i, j, t.k + 1);
    const int32_t n = t.k;
    t.set_name(n, c.label);
    emit(c.out.pvc,
         fio::format("(I4,1X,A12,' = ',A,I4,' x ',A,I4,' = ',6X,2F10.4)", n, c.label, trim_blanks(name12(t, i)), i,
                     trim_blanks(name12(t, j)), j, t.est(n), signed_root(t.cov(n, n))));
    // The second range advances with the first and then stays at its end: "1:3*4:5" gives 1x4, 2x5
    // and 3x5, and "1:3*4" multiplies all three by component 4.
    if (j < r2.last) ++j;
  }
  return true;
}

bool copies(Context& c, const Range& r) {
  VcTable& t = c.t;
  Range r2;
  if (!second_range(c, '=', r2, false)) return false;
  if (r.first < 1 || r2.first < 1) return fail(c);
  int32_t j = r2.first;
  for (int32_t i = r.first; i <= r.last; ++i) {
    // The target may be an existing component or the one just past the table. A refused copy ends
    // the line with a message, but copies already made stay and the line does not count as failed.
    if (!vc_copy(t, i, j)) {
      emit(c.out.pvc, fio::format("(' Cannot copy parameter ',I0,' to parameter ',I0,': Now have ',I0)", j, i, t.k));
      return true;
    }
    // The whole name is copied, parameter tag included, so a copied block can still be recognised
    // by its tags. The label of the line is not used.
    t.name(i) = t.name(j);
    write_component(c, i, true);
    if (j < r2.last) ++j;
  }
  return true;
}

bool discard(Context& c) {
  std::size_t p = c.args;
  int32_t n = 0;
  if (!c.line.index(p, n) || n < 1) {
    emit(c.out.pvc, " Error: D needs the first component to discard, a number of 1 or more");
    return fail(c);
  }
  if (n <= c.t.k) {
    emit(c.out.pvc, fio::format("(' Discard companents ',I0,' to ',I0)", n, c.t.k));
    // Only the count changes; nothing is erased, and later results are written over the dropped
    // numbers. Discarding from 1 empties the table, and a number beyond the table changes nothing.
    c.t.k = n - 1;
  }
  return true;
}

bool structured(Context& c, char code) {
  std::size_t p = c.args;
  Range r;
  if (!read_range(c.line, p, r)) return fail(c);
  if (code == 'V') {
    // CORUH is tried first, since its tags identify it. A bare range that does not match must then
    // be an XFA block, or the line fails.
    if (r.first >= 1 && r.last <= c.t.k && r.first < r.last && coruh_tags(c.t, r)) return coruh_expansion(c, r);
    if (!c.line.blank(p, 21)) return true;  // no structure asked for: nothing to do
    if (!range_in_table(c, r)) return false;
    return xfa_expansion(c, r);
  }
  // Copies go ahead of the range test because their target may lie just past the table, which that
  // test would refuse.
  if (code == 'C') return copies(c, r);
  if (!range_in_table(c, r)) return false;
  if (code == 'S') return square_roots(c, r);
  return products(c, r, p);
}

}  // namespace

bool vcfunc(VcTable& t, std::string text, bool& detailed, const PvcSinks& out) {
  if (text.size() > kLineUsed) text.resize(kLineUsed);
  std::replace(text.begin(), text.end(), ',', ' ');
  Context c{t, Line(text), detailed, out, {}, 0};
  Line& l = c.line;
  // Position 1 is the code and the label starts at 3, so the search for its end starts at 4. In "H
  // h2 3 4" the label is "h2" and the arguments start at 5. A label over 20 characters is cut, but
  // the arguments still follow its full length.
  std::size_t b = 4;
  while (b <= l.size() && l.at(b) != ' ') ++b;
  for (std::size_t i = 3; i < b && c.label.size() < 20; ++i) c.label += l.at(i);
  c.label.resize(20, ' ');  // a 20-character text: A fields take its first characters
  if (const std::size_t q = l.find('?'); q > 0) {
    // A "?" after a blank turns detailed output on; after any other character it turns it off, and
    // that character is blanked too. The new setting already holds for this line and stays with
    // the caller for later ones.
    detailed = q > 1 && l.at(q - 1) == ' ';
    l.set(q, ' ');
    if (q > 1) l.set(q - 1, ' ');
  }
  c.args = b;
  // Tested after the "?" is removed, so a line holding nothing else behind its label fails here,
  // before the code letter is looked at.
  if (l.blank(b, 21)) return fail(c);
  const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(l.at(1))));
  switch (code) {
    case 'P':
    case 'F': return linear_functions(c);
    case 'H': return ratio(c);
    case 'R': return correlations(c);
    case 'V':
    case 'S':
    case 'X':
    case 'C': return structured(c, code);
    case 'D': return discard(c);
    default: return fail(c);
  }
}

}  // namespace ostrel
