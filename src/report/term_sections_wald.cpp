// The Wald F table of the report and its notices.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "report/term_sections.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace {

// Writes the Wald F table in two stages. table_rows first formats a Row for each qualifying term,
// last term first, with its F values but no probability. statistics_finite then checks those F
// values, and one bad value stops the table before a heading or XML record is out. After that,
// write_wald_table fills in the probabilities, stores each adjusted F-inc for the caller and sends
// the rows to the report, screen and XML. The notices under the table are a separate call driven
// only by its arguments.
constexpr int kLogChannel = 19;

// Column texts of one row, blank-filled to their widths.
struct RowTexts {
  std::string dendf = std::string(12, ' ');
  std::string finc = std::string(20, ' ');
  std::string fcon = std::string(12, ' ');
  std::string margin = std::string(4, ' ');
  std::string probability = std::string(8, ' ');
};

// Columns count from 1. The text keeps its length only while `what` ends inside it: "NA" at column
// 7 of the 12-character dendf fills columns 7 and 8.
void place(std::string& text, std::size_t column, std::string_view what) {
  text.replace(column - 1, what.size(), what);
}

// Both formats are 9 wide, so columns stay aligned; 123456 switches to exponent form. NaN and
// infinity get a text here too, but statistics_finite rejects the table before it is printed.
std::string f_text(double f) { return fio::format(f > 99999.0 ? "(E9.2)" : "(F9.2)", f); }

// Either branch gives six characters, the width of the row's last field: 0.0004 becomes " <.001"
// and 0.0312 becomes " 0.031".
std::string probability_text(double p) { return p < sp(0.001f) ? " <.001" : fio::format("(F6.3)", p); }

const char* column_heading(bool conditional, int32_t dendf_code) {
  if (!conditional) return dendf_code < 1 ? "NumDF              F-inc  " : "NumDF     DenDF    F-inc            P-inc";
  return dendf_code < 1 ? "NumDF              F-inc    F-con" : "NumDF    DenDF_con F-inc    F-con M P-con";
}

// Submodel 0 belongs to every submodel; a term with another number appears only while that
// submodel is current.
bool gets_row(const WaldTableArgs& a, const WaldTerm& t) {
  return t.term.size > 0 && t.structure_code == 0 && (t.submodel == 0 || t.submodel == a.current_submodel) &&
         t.term.numdf >= 1 && fixed_for_reporting(t.term, a.dense_rows);
}

// One row of the table: its texts, the F values it prints and what its
// probability needs.  The probability is filled in only once every row is
// known to be finite, so the distribution routine never sees a NaN.
struct Row {
  // Points into the caller's terms, which must outlive the row; write_wald_table also derives the
  // list index from this address.
  const WaldTerm* term = nullptr;
  RowTexts x;
  double lambda = 1.0;
  double finc = 0.0;
  double f_for_p = 0.0;
  // Denominator degrees of freedom for the probability; 0 means there are none and no probability
  // is computed.
  int32_t df = 0;
  bool has_p = true;
  // The F values printed in this row, F-inc first, kept as numbers for the finiteness check.
  std::vector<double> shown;
};

Row row_texts(const WaldTableArgs& a, const WaldTerm& t) {
  Row r;
  r.term = &t;
  RowTexts& x = r.x;
  if (a.dendf_code >= 1) {
    // The residual degrees of freedom cap the denominator: nedf 20 with dendf 35.4 prints 20.0.
    const double d = std::min(static_cast<double>(a.nedf), t.dendf);
    if (d > 0.0) {
      place(x.dendf, 1, fio::format("(F10.1)", d));
      r.lambda = t.lambda;
      // The distribution takes whole degrees of freedom, so 12.6 is printed but 13 is used. A
      // dendf below 0.5 rounds to 0, and fill_probability then leaves the text as it is.
      r.df = static_cast<int32_t>(std::min<int64_t>(nint(t.dendf), a.nedf));
    } else {
      place(x.dendf, 7, "NA");
      place(x.probability, 5, "NA");
    }
  }
  r.finc = r.lambda * t.incremental;
  place(x.finc, 1, f_text(r.finc));
  r.shown.push_back(r.finc);
  r.f_for_p = r.finc;
  // With conditional tests the probability belongs to F-con, so the row starts as "." and NA with
  // no p-value, and only a usable conditional statistic replaces these.
  if (a.conditional_tests) {
    place(x.margin, 1, ".");
    place(x.fcon, 6, "NA");
    if (a.dendf_code >= 1) place(x.probability, 5, "NA");
    r.has_p = false;
    if (!t.conditional_excluded && t.conditional > 0.0) {
      // Rescales w from scale to sigma2 and adjusts it: w 6, lambda 0.9, sigma2 2 and scale 4 give
      // 2.7.
      r.f_for_p = t.conditional * r.lambda * a.sigma2 / a.scale;
      x.fcon = std::string(12, ' ');
      place(x.fcon, 1, f_text(r.f_for_p));
      r.shown.push_back(r.f_for_p);
      // Code 1 gives character 65, "A"; a term without a margin letter keeps the ".".
      if (!t.no_margin_letter) x.margin[0] = static_cast<char>(64 + t.margin_code);
      r.has_p = true;
    }
  }
  return r;
}

// When a condition fails, the text set by row_texts stays, either blank or NA.
void fill_probability(const WaldTableArgs& a, Row& r) {
  if (!r.has_p || r.df < 1 || !a.f_distribution) return;
  r.x.probability = std::string(8, ' ');
  place(r.x.probability, 1, probability_text(1.0 - a.f_distribution(r.f_for_p, r.term->term.numdf, r.df)));
}

void row_xml(const WaldTerm& t, const RowTexts& x) {
  xmla("WaldFtest", "reopen");
  xmli("FactorNumber", t.term.number);
  xmla("ModelTerm", t.term.name.substr(0, len_trim(t.term.name)));
  xmli("NumDF", t.term.numdf);
  const auto text = [](std::string_view name, std::string_view value) {
    const std::string_view v = value.substr(
        value.find_first_not_of(' ') == std::string_view::npos ? value.size() : value.find_first_not_of(' '));
    // Blank columns leave no attribute, except F-inc, which is written regardless; NA counts as a
    // value.
    if (name == "F-inc" || len_trim(v) > 0) xmla(name, v.substr(0, len_trim(v)));
  };
  text("DenDF", x.dendf);
  text("F-inc", x.finc);
  text("F-con", x.fcon);
  text("MarginFlag", x.margin);
  text("Probability", x.probability);
}

const char* nonfinite_name(double v) { return std::isnan(v) ? "NaN" : v > 0.0 ? "Infinity" : "-Infinity"; }

// The rows of the table, last term first, as they are printed.
std::vector<Row> table_rows(const WaldTableArgs& a) {
  std::vector<Row> rows;
  // k is the 1-based list index, counted down so that rows come out last term first.
  for (int64_t k = static_cast<int64_t>(a.terms.size()); k >= 1; --k) {
    const WaldTerm& t = a.terms[static_cast<std::size_t>(k - 1)];
    if (gets_row(a, t)) rows.push_back(row_texts(a, t));
  }
  return rows;
}

// An F statistic that is not a finite number (an overflow in its sums of
// squares, a zero or infinite scale) has no meaning: the table is not
// written and the report and the screen name each such term and value.
bool statistics_finite(const WaldTableArgs& a, const std::vector<Row>& rows, bool screen) {
  bool finite = true;
  for (const Row& r : rows) {
    // Only the first bad value of a row is named, so F-inc is reported when both are bad; the loop
    // still goes on to the other terms.
    const auto bad = std::find_if(r.shown.begin(), r.shown.end(), [](double f) { return !std::isfinite(f); });
    if (bad == r.shown.end()) continue;
    const std::string_view name = r.term->term.name;
    const std::string line = " Error: The Wald F statistic of " + std::string(name.substr(0, len_trim(name))) +
                             " is not a finite number (" + nonfinite_name(*bad) + "); the Wald F table is not formed.";
    fio::write_line(a.report_channel, line);
    if (screen) fio::write_line(a.screen_channel, line);
    finite = false;
  }
  return finite;
}

}  // namespace

bool write_wald_table(const WaldTableArgs& a) {
  // When both channels are the same, the screen copy is dropped so that lines do not appear twice.
  const bool screen = a.screen_channel != a.report_channel;
  std::vector<Row> rows = table_rows(a);
  if (!statistics_finite(a, rows, screen)) return false;
  const auto heading = [&](int unit) {
    fio::write(unit, "(/,35X,A,/,5X,A,11X,A)", "Wald F statistics", "Source of Variation",
               column_heading(a.conditional_tests, a.dendf_code));
  };
  heading(a.report_channel);
  if (screen) heading(a.screen_channel);
  xmla("WaldFstats", "open");
  for (Row& r : rows) {
    fill_probability(a, r);
    const WaldTerm& t = *r.term;
    // Recovers the 1-based list index from the term's position in the contiguous span, since rows
    // skip terms and run backwards.
    const auto k = static_cast<int64_t>(&t - a.terms.data()) + 1;
    std::string name(t.term.name);
    // Padding to 30 keeps short names left-aligned, because a Fortran A30 field right-justifies
    // shorter text.
    name.resize(std::max<std::size_t>(name.size(), 30), ' ');
    // Element 0 is unused, so three terms need a span of four; an index past the end is skipped,
    // and terms without a row leave their entry untouched.
    if (k < static_cast<int64_t>(a.f_incremental.size())) a.f_incremental[k] = r.finc;
    const RowTexts& x = r.x;
    const std::string row = fio::format("(I4,1X,A30,I5,A10,A9,A10,A1,A6)", t.term.number, name, t.term.numdf, x.dendf,
                                        x.finc, x.fcon, x.margin, x.probability);
    fio::write_line(a.report_channel, row);
    if (screen) fio::write_line(a.screen_channel, row);
    row_xml(t, x);
    // This extra line adds lambda and the uncapped, unrounded dendf to the row.
    if (a.screen_channel == kLogChannel && a.dendf_code >= 1)
      fio::write(kLogChannel, "(A,A30,I5,A10,A9,A10,A1,A6,F6.3,G12.4)", " VKA ", name, t.term.numdf, x.dendf, x.finc,
                 x.fcon, x.margin, x.probability, r.lambda, t.dendf);
    // Spacing follows the list index, not the rows printed: the blank line comes after terms 10
    // and 5, and only if those terms have a row.
    if (k % 5 == 0) fio::write_line(a.report_channel, "");
  }
  xmla("WaldFstats", "close");
  q7vcormsg("", -a.report_channel);
  return true;
}

void write_wald_notices(int32_t dendf_code, bool fcon_not_adjusted, int32_t kenward_roger, int32_t distribution,
                        int32_t link, int channel) {
  if (dendf_code >= 1) {
    const std::string words = " numerical algebraic          ";
    const std::size_t from = static_cast<std::size_t>(std::clamp(2 * dendf_code, 1, 20)) - 1;
    fio::write(channel, "(A,/,13X,A,A9,A)", " Notice: The DenDF values are calculated ignoring fixed/boundary/singular",
               "variance parameters using ", words.substr(from, 9), " derivatives.");
  }
  if (fcon_not_adjusted) fio::write(channel, "(9X,A)", "F_con is not adjusted for following dependent terms.");
  if (kenward_roger > 0)
    fio::write(channel, "(9X,A)", "F-values are adjusted to account for uncertainty in variance parameters");
  if (distribution > 1 || link > 1)
    fio::write(channel, "(/,A,/,9X,A,/,9X,A)",
               " Warning: These Wald F statistics are based on the working variable and are not",
               " equivalent to an Analysis of Deviance. Standard errors are scaled by",
               " the residual variance of the working variable, not the residual deviance.");
}

}  // namespace ostrel
