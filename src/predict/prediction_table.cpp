/*
 * Writes one statement's prediction table to the prediction channel and the XML report together.
 * write_prediction_table builds a Writer, which carries the request and the style to each step,
 * and then runs heading, margins, rows and turning points before the standard errors of difference
 * and the legends. Margins come before the rows because a successful fit changes how inestimable
 * rows are marked and whether they are printed. They also have to be written out before the SED
 * routine runs, since both use the same workspace. What rows counts decides the SED and the
 * legends.
 */
#include "predict/prediction_table.h"

#include <algorithm>
#include <cmath>

#include "predict/q7vprz.h"
#include "predict/q7vsed.h"
#include "predict/retran.h"
#include "predict/turning_points.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/numbers.h"
#include "shared/opentxtcsv.h"
#include "shared/xmlwriter.h"

namespace ostrel {

std::string predict_separator(int32_t style) {
  switch (style) {
    case 1: return "\t   ";
    case 2: return ",   ";
    case 3: return "& \\\\";
    default: return "    ";
  }
}

namespace {

// Each name is padded on the left to 11 characters, so the headings keep one width whatever the
// link. A null result selects the headings without back-transformed columns, so this list has to
// agree with has_back_transformation.
const char* link_heading(int32_t link) {
  switch (link) {
    case kLinkLogit: return "      Logit";
    case kLinkProbit: return "     Probit";
    case kLinkCompLogLog: return " CompLogLog";
    case kLinkLog: return "  Logarithm";
    case kLinkSquareRoot: return " SquareRoot";
    case kLinkInverse: return "    Inverse";
    case kLinkPower: return "      Power";
    default: return nullptr;
  }
}

std::string trim_right(std::string s) {
  // For an all-blank string the search returns npos, and npos + 1 wraps to 0, so the whole string
  // is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string fit(const std::string& s, std::size_t w) {
  std::string out = s.substr(0, std::min(s.size(), w));
  out.resize(w, ' ');
  return out;
}

// Whether the level of a label column has the missing level value.
bool missing_level(const PredictTableRequest& q, std::size_t column, std::size_t level) {
  // A column without level values, or with too few of them, has no missing levels; the caller may
  // leave level_values empty.
  return column < q.level_values.size() && level < q.level_values[column].size() &&
         q.level_values[column][level] == kMissing;
}

// Appends the label of one column to a row's labels: the level text in a
// column of the label width.  A missing level value (the row is averaged
// over that factor) closes the labels so far with ";" after their last
// non-blank character and adds no text of its own; later columns follow
// the ";" directly.
void append_label(const PredictTableRequest& q, std::size_t column, std::size_t level, std::string& labels) {
  if (missing_level(q, column, level)) {
    // With width 16, "North" padded to 16 characters becomes "North;", and the next label starts
    // at the seventh character.
    labels = trim_right(labels) + ";";
    return;
  }
  labels += fit(q.level_labels[column][level], static_cast<std::size_t>(q.label_width));
}

}  // namespace

ValueLayout value_layout(int32_t decimals, int32_t link, const std::string& separator) {
  ValueLayout out;
  if (decimals >= 10) {
    out.format = "(2G15.8,A4,2G15.8)";
  } else {
    // A negative count stands for the default of 4 decimals, giving (2F15.4,A4,2F15.4). A
    // statement without back-transformation supplies only three values, so the last pair of
    // descriptors goes unused.
    const int32_t d = decimals >= 0 ? decimals : 4;
    const std::string f = "F15." + std::to_string(d);
    out.format = "(2" + f + ",A4,2" + f + ")";
  }
  const std::string s(1, separator[0]);
  // Two separator characters stand between a value heading and its
  // standard-error heading.  In the separated styles the heading is packed
  // afterwards, which puts the separator at every blank: a comma (or tab)
  // followed by a blank would become two and shift the headings one column
  // against the values, so a blank alone stands there.
  const std::string two = separator[0] == ' ' ? separator.substr(0, 2) : std::string(" ");
  if (const char* name = link_heading(link)) {
    out.tail = std::string(name) + "_value" + two + "Stand_Error" + s + "Ecode" + s + "Retransformed_value" + two +
               "approx_SE";
  } else {
    out.tail = "Predicted_Value" + s + "Standard_Error" + s + "Ecode";
  }
  return out;
}

int64_t prediction_pairs(int64_t n) { return n * (n - 1) / 2; }

double mean_difference_variance(int64_t n, double sum_of_variances, double variance_of_sum) {
  // Summing v(i) + v(j) - 2 cov(i,j) over all pairs gives n times the sum of variances less the
  // variance of the sum. Three independent predictions of variance 1 give (3 * 3 - 3) / 3 = 2. n
  // must be at least 2, or the pair count is zero.
  return (static_cast<double>(n) * sum_of_variances - variance_of_sum) / static_cast<double>(prediction_pairs(n));
}

namespace {

struct Writer {
  // Held by reference, so the request must outlive the Writer. The struct is filled by position in
  // write_prediction_table, so the order of these fields matters.
  const PredictTableRequest& q;
  std::string gflag;
  char sep;
  ValueLayout layout;
  bool back;

  void line(const std::string& text) const { fio::write_line(q.channel, text); }

  // A heading or row: packed in the separated styles, written after one blank.
  void put(std::string buffer) const {
    // Packing works on this function's own copy of the text. Text sent straight to line() is never
    // packed, so such callers place the separator themselves.
    if (q.style > 0) {
      FixedText<4> g;
      g.assign(gflag);
      gpack(buffer, static_cast<int>(buffer.size()), g);
    }
    line(" " + trim_right(buffer));
  }

  std::string values(double pv, double se, const std::string& ecode, double mu, double d) const {
    if (back) return fio::format(layout.format, pv, se, ecode, mu, d);
    return fio::format(layout.format, pv, se, ecode);
  }

  // One row: the labels, then the values; its XML Prow.  Returns the
  // value and standard error the row shows last (back-transformed ones for
  // a back-transformed statement).
  TurningRow row(const std::string& labels, int64_t cell, double pv, double se, const std::string& ecode) const {
    double mu = 0.0, d = 0.0;
    if (back) {
      // se may be negative, as the mark of a negative variance; the back-transformation gets its
      // size only, while the sign stays visible in the untransformed column.
      const BackTransformed bt = retran(pv, std::fabs(se), q.link, q.power, q.power_offset);
      mu = bt.mu;
      d = std::fabs(bt.d);
    }
    const std::string buffer = labels + values(pv, se, ecode, mu, d);
    // The XML identifiers are cut from the buffer by character position, so they need the unpacked
    // text; put packs only its copy.
    xml_row(buffer, labels.size() + 1, cell, pv, se, ecode, mu, d);
    put(buffer);
    return back ? TurningRow{mu, d, 0.0} : TurningRow{pv, se, 0.0};
  }

  void xml_row(const std::string& buffer, std::size_t p, int64_t cell, double pv, double se, const std::string& ecode,
               double mu, double d) const {
    xmla("Prow", "reopen");
    xmli("Cell", static_cast<int32_t>(cell));
    const std::size_t w = static_cast<std::size_t>(q.label_width);
    if (p - 1 > w + 1) {
      // p is the 1-based position just after the labels, so this is the label length divided by
      // the width, rounded up: two labels of 16 give p = 33 and (33 + 14) / 16 = 2. The label
      // width must not be zero.
      const std::size_t columns = (p + w - 2) / w;
      for (std::size_t i = 1; i <= columns; ++i) {
        xmla("Identifier_" + std::to_string(i), buffer.substr((i - 1) * w, w));
      }
    } else {
      xmla("Identifier", buffer.substr(0, std::min(p, buffer.size())));
    }
    xmlr("PredValue", pv);
    xmlr("StndErr", se);
    xmla("EPcode", ecode);
    if (back) {
      xmlr("RTValue", mu);
      xmlr("RTStndErr", d);
    }
  }
};

void heading(const Writer& w) {
  const PredictTableRequest& q = w.q;
  const std::string s(1, w.sep);
  const std::string number = fio::format("(I4)", q.statement);
  w.line("");
  if (q.cycle.empty()) {
    w.line(" ---- ---- ---- ---- ---- ----" + s + number + s + " ---- ---- ---- ---- ---- ----");
  } else {
    w.line(" ---- ---- ---- ----" + s + number + s + trim_right(q.cycle) + s + " ---- ---- ---- ----");
  }
  xmla("PredictTable", "reopen");
  xmli("Table", q.statement);
  xmla("Preamble", "open");
  if (q.link == kLinkPower) {
    w.line(std::string(10, ' ') + "Assuming Power transformation was (Y+" + s + fio::format("(F8.3)", q.power_offset) +
           s + ")^" + s + fio::format("(F6.3)", q.power));
  }
  // The callback runs while the Preamble element is open, so the XML it writes lands inside it.
  if (q.preamble) q.preamble();
  xmla("Preamble", "close");
}

struct Margins {
  bool fitted = false;
  // Inner and outer level counts. They are set before the fit is tried, so only the fitted flag
  // tells whether margins exist.
  int32_t r = 0, s = 0;
};

// Fits and writes the margins of a two-way table.
Margins margins(const Writer& w) {
  const PredictTableRequest& q = w.q;
  Margins m;
  if (q.margin_code <= 0) return m;
  if (q.classify_names.size() >= 3) {
    w.line(" !FITMARGIN qualifer not available for 3-way interactions");
    return m;
  }
  if (q.classify_names.size() != 2) return m;
  m.r = static_cast<int32_t>(q.level_labels[1].size());
  m.s = static_cast<int32_t>(q.level_labels[0].size());
  const int32_t capacity = static_cast<int32_t>(q.ints.size() / 2);
  // Stays -1, and is reported as the failure code, when the workspace is too small or the rows do
  // not form a full r by s table; the fit is then not attempted.
  int32_t code = -1;
  if (static_cast<int64_t>(q.work.size()) >= q7vprz_work_size(m.r, m.s) &&
      static_cast<int64_t>(q.rows.size()) == static_cast<int64_t>(m.r) * m.s) {
    code = q7vprz(MarginTable{q.results, m.r, m.s, static_cast<int32_t>(q.first_entry - 1)}, q.ints, capacity, q.work);
  }
  if (code != 0) {
    w.line(" Attempt to fit margins failed with code" + std::string(1, w.sep) + fio::format("(I4)", code));
    return m;
  }
  m.fitted = true;
  // Inner margins (the second label column) first, then outer.
  for (int32_t table = 0; table < 2; ++table) {
    const std::size_t column = table == 0 ? 1 : 0;
    const int32_t levels = table == 0 ? m.r : m.s;
    const int32_t offset = table == 0 ? 0 : m.r;
    xmla("Margin", table == 0 ? "open" : "reopen");
    xmla("ClassifyMargin", q.classify_names[column]);
    w.line("");
    w.put(fit(q.classify_names[column], static_cast<std::size_t>(q.label_width)) + w.layout.tail);
    for (int32_t l = 1; l <= levels; ++l) {
      // work holds r inner values, s outer values, then the variances in the same order. With r =
      // 3 and s = 4, outer level 1 has its value at [3] and its variance at [10]; its flag in
      // ints, which has two words per margin, is at [6].
      const double variance = q.work[static_cast<std::size_t>(m.r + m.s + offset + l - 1)];
      // Written as a negation so that a NaN variance is skipped too.
      if (!(variance > 0.0)) continue;
      const double value = q.work[static_cast<std::size_t>(offset + l - 1)];
      const std::string ecode = q.ints[static_cast<std::size_t>(2 * (offset + l - 1))] > 0 ? " E  " : " N  ";
      std::string label;
      append_label(q, column, static_cast<std::size_t>(l - 1), label);
      w.row(label, l, value, std::sqrt(variance), ecode);
    }
    w.line(" SED: Overall Standard Error of Difference not available");
  }
  xmla("Margin", "close");
  return m;
}

struct Counts {
  int64_t printed = 0, negative = 0;
  double sum_of_variances = 0.0;
  bool n_legend = false;
  std::vector<TurningRow> saved;  // printed rows of a table of one column
};

Counts rows(const Writer& w, const Margins& m) {
  const PredictTableRequest& q = w.q;
  const std::size_t width = static_cast<std::size_t>(q.label_width);
  std::string head;
  for (const std::string& name : q.classify_names) head += fit(name, width);
  w.line("");
  w.put(head + w.layout.tail);
  xmla("ClassifySet", "open");
  for (std::size_t i = 0; i < q.classify_names.size(); ++i) {
    xmla("Variable_" + std::to_string(i + 1), q.classify_names[i]);
  }
  xmla("ClassifySet", "close");
  Counts c;
  for (std::size_t i = 0; i < q.rows.size(); ++i) {
    // The entry number follows the row's place, so rows left out below still use up their PCODE
    // entry.
    const int64_t k = q.first_entry + static_cast<int64_t>(i);
    const int32_t group = q.results.pcode.group(k);
    std::string ecode = " E  ";
    if (group <= 0) {
      // A group of 0 or below marks an inestimable prediction. With fitted margins it is printed
      // with N; without them it gets * and appears only when estimability is negative. The skip
      // comes before the counters, so the SED covers printed rows only.
      if (m.fitted) {
        ecode = " N  ";
        c.n_legend = true;
      } else {
        ecode = " *  ";
        if (q.estimability >= 0) continue;
      }
    }
    const double v = q.results.v(k, k);
    // A variance of -0.04 gives a standard error of -0.2, so the sign survives into the table and
    // no root of a negative number is taken.
    const double se = v < 0.0 ? -std::sqrt(-v) : std::sqrt(v);
    if (v < 0.0) ++c.negative;
    c.sum_of_variances += v;
    ++c.printed;
    std::string labels;
    for (std::size_t col = 0; col < q.classify_names.size(); ++col)
      append_label(q, col, static_cast<std::size_t>(q.rows[i][col]), labels);
    TurningRow shown = w.row(labels, k, q.results.value(k), se, ecode);
    if (q.interpolation > 0 && q.classify_names.size() == 1 && !q.level_values.empty()) {
      // A row at a missing value has no abscissa: it takes no part in the search.
      const std::vector<double>& x = q.level_values[0];
      const std::size_t level = static_cast<std::size_t>(q.rows[i][0]);
      if (level < x.size() && x[level] != kMissing) {
        shown.x = x[level];
        c.saved.push_back(shown);
      }
    }
  }
  return c;
}

// The turning points of a table of one column, one notice each.
void turning_points(const Writer& w, const Counts& c) {
  // A turning point needs a row on either side of it. saved is filled only for a table of one
  // column, so classify_names[0] exists past this test.
  if (c.saved.size() < 3) return;
  for (const TurningPoint& p : find_turning_points(c.saved)) w.line(turning_point_notice(p, w.q.classify_names[0]));
}

void sed_output(const Writer& w, const Margins& m) {
  const PredictTableRequest& q = w.q;
  int64_t t = static_cast<int64_t>(q.rows.size());
  int32_t r = 1;
  if (q.classify_names.size() == 2) r = static_cast<int32_t>(q.level_labels[1].size());
  if (m.fitted) t -= t % m.r;
  // The inner level count is usable only if it divides the rows evenly. Twelve rows with 4 inner
  // levels give r = 4 and s = 3; with 5 they fall back to r = 1 and s = 12. This also rules out a
  // division by zero.
  if (r < 1 || t % r != 0) r = 1;
  const int64_t need = q7vsed_work_size(t);
  if (static_cast<int64_t>(q.work.size()) < need || static_cast<int64_t>(q.ints.size()) < t) {
    w.line(" Notice: Insufficient workspace to invert Var(PredVals)");
    w.line(std::string(10, ' ') + "Have " + std::to_string(q.work.size()) + " Need " + std::to_string(need));
    return;
  }
  SedArgs a;
  a.results = q.results;
  a.scale = q.scale;
  a.e = static_cast<int32_t>(q.first_entry - 1);
  a.r = r;
  a.s = static_cast<int32_t>(t / r);
  a.channel = q.channel;
  a.omit = q.estimability >= 0;
  a.sed_code = q.sed_code;
  a.work = q.work;
  a.list = q.ints;
  // The names are views into the request's strings, and a table of one column uses its single name
  // for both.
  a.outer_name = q.classify_names.empty() ? std::string_view{} : std::string_view(q.classify_names[0]);
  a.inner_name = q.classify_names.size() >= 2 ? std::string_view(q.classify_names[1]) : a.outer_name;
  a.decimals = q.decimals;
  a.separator = w.sep;
  a.message_channel = q.message_channel;
  q7vsed(a);
}

}  // namespace

PredictTableResult write_prediction_table(const PredictTableRequest& q) {
  const std::string gflag = predict_separator(q.style);
  const Writer w{q, gflag, gflag[0], value_layout(q.decimals, q.link, gflag), has_back_transformation(q.link)};
  PredictTableResult out;
  heading(w);
  const Margins m = margins(w);
  const Counts c = rows(w, m);
  turning_points(w, c);
  // Counts all the statement's entries, printed or not, so that the next statement starts at the
  // right one.
  int64_t next = q.first_entry + static_cast<int64_t>(q.rows.size());
  const bool statement_mean = q.margin_code == 0 && q.sed_code == 0;
  const std::string not_available = " SED: Overall Standard Error of Difference not available";
  if (c.printed <= 1) {
    w.line(not_available);
    // The statement-mean entry has to be stepped over even when there is no SED to take from it.
    if (statement_mean) ++next;
  } else if (statement_mean) {
    const int64_t km = next++;
    // The mean's entry must head its own group, give or take the sign. For 12 rows from entry 1,
    // km is 13 and its group must be 13 or -13. Anything else means entries and statements no
    // longer match, so the caller is told to stop.
    if (std::abs(q.results.pcode.group(km)) != km) {
      fio::write_free(q.channel, q.results.pcode.group(km), km, " Out of Kilter - Abort predict");
      out.next_entry = next;
      out.abort = true;
      return out;
    }
    xmla("Prow", "close");
    const double msv = mean_difference_variance(c.printed, c.sum_of_variances, q.results.v(km, km));
    // Rounding or negative variances can leave this at or below zero, where no root can be shown.
    if (msv > 0.0) {
      fio::write(q.channel, "(A,G12.4)", " SED: Overall Standard Error of Difference" + std::string(1, w.sep),
                 std::sqrt(msv));
      xmlr("SED", std::sqrt(msv));
    } else {
      w.line(not_available);
    }
  } else {
    sed_output(w, m);
  }
  if (c.n_legend) {
    w.line(" An Ecode value of N means that the prediction is obtained by ");
    w.line(std::string(10, ' ') + "assuming missing interaction effects are zero.");
  }
  if (c.negative > 0) {
    w.line("");
    fio::write(q.channel, "(' Warning: ',I4,' of the predicted variances were negative.')", c.negative);
    w.line(std::string(10, ' ') + "The sign has been preserved in the standard error.");
  }
  xmla("PredictTable", "close");
  out.next_entry = next;
  return out;
}

}  // namespace ostrel
