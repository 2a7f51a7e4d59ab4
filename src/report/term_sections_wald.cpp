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

constexpr int kLogChannel = 19;

// Column texts of one row, blank-filled to their widths.
struct RowTexts {
  std::string dendf = std::string(12, ' ');
  std::string finc = std::string(20, ' ');
  std::string fcon = std::string(12, ' ');
  std::string margin = std::string(4, ' ');
  std::string probability = std::string(8, ' ');
};

void place(std::string& text, std::size_t column, std::string_view what) { text.replace(column - 1, what.size(), what); }

std::string f_text(double f) { return fio::format(f > 99999.0 ? "(E9.2)" : "(F9.2)", f); }

std::string probability_text(double p) {
  return p < sp(0.001f) ? " <.001" : fio::format("(F6.3)", p);
}

const char* column_heading(bool conditional, int32_t dendf_code) {
  if (!conditional) return dendf_code < 1 ? "NumDF              F-inc  " : "NumDF     DenDF    F-inc            P-inc";
  return dendf_code < 1 ? "NumDF              F-inc    F-con" : "NumDF    DenDF_con F-inc    F-con M P-con";
}

bool gets_row(const WaldTableArgs& a, const WaldTerm& t) {
  return t.term.size > 0 && t.structure_code == 0 && (t.submodel == 0 || t.submodel == a.current_submodel) &&
         t.term.numdf >= 1 && fixed_for_reporting(t.term, a.dense_rows);
}

// Forms the texts of one row and returns the adjusted F-inc; `shown` gets
// every F value the row prints.
double row_texts(const WaldTableArgs& a, const WaldTerm& t, RowTexts& x, double& lambda, std::vector<double>& shown) {
  lambda = 1.0;
  int32_t df = 0;
  if (a.dendf_code >= 1) {
    const double d = std::min(static_cast<double>(a.nedf), t.dendf);
    if (d > 0.0) {
      place(x.dendf, 1, fio::format("(F10.1)", d));
      lambda = t.lambda;
      df = static_cast<int32_t>(std::min<int64_t>(nint(t.dendf), a.nedf));
    } else {
      place(x.dendf, 7, "NA");
      place(x.probability, 5, "NA");
    }
  }
  const double finc = lambda * t.incremental;
  place(x.finc, 1, f_text(finc));
  shown.push_back(finc);
  double f_for_p = finc;
  bool has_p = true;
  if (a.conditional_tests) {
    place(x.margin, 1, ".");
    place(x.fcon, 6, "NA");
    if (a.dendf_code >= 1) place(x.probability, 5, "NA");
    has_p = false;
    if (!t.conditional_excluded && t.conditional > 0.0) {
      f_for_p = t.conditional * lambda * a.sigma2 / a.scale;
      x.fcon = std::string(12, ' ');
      place(x.fcon, 1, f_text(f_for_p));
      shown.push_back(f_for_p);
      if (!t.no_margin_letter) x.margin[0] = static_cast<char>(64 + t.margin_code);
      has_p = true;
    }
  }
  if (has_p && df >= 1 && a.f_distribution) {
    x.probability = std::string(8, ' ');
    place(x.probability, 1, probability_text(1.0 - a.f_distribution(f_for_p, t.term.numdf, df)));
  }
  return finc;
}

void row_xml(const WaldTerm& t, const RowTexts& x) {
  xmla("WaldFtest", "reopen");
  xmli("FactorNumber", t.term.number);
  xmla("ModelTerm", t.term.name.substr(0, len_trim(t.term.name)));
  xmli("NumDF", t.term.numdf);
  const auto text = [](std::string_view name, std::string_view value) {
    const std::string_view v = value.substr(value.find_first_not_of(' ') == std::string_view::npos
                                                ? value.size()
                                                : value.find_first_not_of(' '));
    if (name == "F-inc" || len_trim(v) > 0) xmla(name, v.substr(0, len_trim(v)));
  };
  text("DenDF", x.dendf);
  text("F-inc", x.finc);
  text("F-con", x.fcon);
  text("MarginFlag", x.margin);
  text("Probability", x.probability);
}

const char* nonfinite_name(double v) { return std::isnan(v) ? "NaN" : v > 0.0 ? "Infinity" : "-Infinity"; }

// An F statistic that is not a finite number (an overflow in its sums of
// squares, a zero or infinite scale) has no meaning: the table is not
// written and the report and the screen name each such term and value.
bool statistics_finite(const WaldTableArgs& args, bool screen) {
  // The probabilities are not needed here: the distribution routine is
  // called for the rows that are written only.
  WaldTableArgs a = args;
  a.f_distribution = nullptr;
  bool finite = true;
  for (int64_t k = static_cast<int64_t>(a.terms.size()); k >= 1; --k) {
    const WaldTerm& t = a.terms[static_cast<std::size_t>(k - 1)];
    if (!gets_row(a, t)) continue;
    RowTexts x;
    double lambda = 1.0;
    std::vector<double> shown;
    row_texts(a, t, x, lambda, shown);
    for (const double f : shown) {
      if (std::isfinite(f)) continue;
      const std::string line = " Error: The Wald F statistic of " + std::string(t.term.name.substr(0, len_trim(t.term.name))) +
                               " is not a finite number (" + nonfinite_name(f) +
                               "); the Wald F table is not formed.";
      fio::write_line(a.report_channel, line);
      if (screen) fio::write_line(a.screen_channel, line);
      finite = false;
      break;
    }
  }
  return finite;
}

}  // namespace

bool write_wald_table(const WaldTableArgs& a) {
  const bool screen = a.screen_channel != a.report_channel;
  if (!statistics_finite(a, screen)) return false;
  const auto heading = [&](int unit) {
    fio::write(unit, "(/,35X,A,/,5X,A,11X,A)", "Wald F statistics", "Source of Variation",
               column_heading(a.conditional_tests, a.dendf_code));
  };
  heading(a.report_channel);
  if (screen) heading(a.screen_channel);
  xmla("WaldFstats", "open");
  for (int64_t k = static_cast<int64_t>(a.terms.size()); k >= 1; --k) {
    const WaldTerm& t = a.terms[static_cast<std::size_t>(k - 1)];
    if (!gets_row(a, t)) continue;
    RowTexts x;
    double lambda = 1.0;
    std::vector<double> shown;
    const double finc = row_texts(a, t, x, lambda, shown);
    std::string name(t.term.name);
    name.resize(std::max<std::size_t>(name.size(), 30), ' ');
    if (k < static_cast<int64_t>(a.f_incremental.size())) a.f_incremental[k] = finc;
    const std::string row = fio::format("(I4,1X,A30,I5,A10,A9,A10,A1,A6)", t.term.number, name, t.term.numdf,
                                        x.dendf, x.finc, x.fcon, x.margin, x.probability);
    fio::write_line(a.report_channel, row);
    if (screen) fio::write_line(a.screen_channel, row);
    row_xml(t, x);
    if (a.screen_channel == kLogChannel && a.dendf_code >= 1)
      fio::write(kLogChannel, "(A,A30,I5,A10,A9,A10,A1,A6,F6.3,G12.4)", " VKA ", name, t.term.numdf, x.dendf,
                 x.finc, x.fcon, x.margin, x.probability, lambda, t.dendf);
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
