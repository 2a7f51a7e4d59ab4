/*
 * Carries out a TABULATE statement: weighted means, and on request deviations, ranges and counts,
 * of response fields for each occupied combination of factor levels. aitabl reads the qualifiers
 * and then the names into a request, checks the table's size, lets tabulate_records gather the
 * sums from the data records, and writes the text that tabulate_lines forms for one response at a
 * time. A combination travels between those two steps as a single cell number, packed by
 * tabulate_cell and unpacked in tabulate_lines, so both must use the same factor order and level
 * counts. The qualifiers have to be read before the names, since any "!" left on the line ends the
 * statement.
 */
#include "predict/tabulate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "data/record_store.h"
#include "language/gtline.h"
#include "language/option.h"
#include "language/pickds.h"
#include "model/e4dsgn.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/opentxtcsv.h"

namespace ostrel {

namespace {

constexpr int kMaxTabulateFactors = 6;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// For a text of blanks alone the search finds nothing and returns npos; adding 1 wraps it to 0, so
// the whole text is erased.
std::string trim_right(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Fortran's Aw output of a text in a field of w: right-aligned when
// shorter, its first w characters when longer.
std::string a_field(std::string_view text, std::size_t w) {
  if (text.size() >= w) return std::string(text.substr(0, w));
  return std::string(w - text.size(), ' ') + std::string(text);
}

// The left-aligned counterpart of a_field: blanks are added on the right and a longer text is cut
// to w characters.
std::string padded(std::string_view text, std::size_t w) {
  std::string s(text.substr(0, std::min(w, text.size())));
  s.resize(w, ' ');
  return s;
}

// ---------------------------------------------------------------------------
// Accumulation

// The level of a factor's value in a record; 0 when the record takes no
// part (missing value, level outside 1..levels).
int32_t factor_level(const TabulateFactor& f, double value) {
  if (value == kMissing) return 0;
  int64_t level = 0;
  if (f.kind == column_kind::kSubset) {
    level = subsetfac(value, f.value_list, static_cast<int64_t>(f.value_list.size()));
  } else if (f.kind == column_kind::kGroup) {
    level = groupfac(value, f.value_list, static_cast<int64_t>(f.value_list.size()));
  } else {
    // Fractions are cut off, so 2.7 counts as level 2 and 0.9 is outside. The range is tested
    // while the value is still a double, because a huge value would not survive the conversion to
    // an integer.
    const double t = std::trunc(value);
    if (t < 1.0 || t > static_cast<double>(f.levels)) return 0;
    level = static_cast<int64_t>(t);
  }
  // Values that the list does not place in 1..levels become 0 here, so tabulate_records has one
  // test for a record that takes no part.
  return level >= 1 && level <= f.levels ? static_cast<int32_t>(level) : 0;
}

// The weight enters the three sums but not the extremes, which are those of the plain values.
void add_value(CellStatistics& s, double w, double y) {
  s.sum_wy += w * y;
  s.weight += w;
  s.sum_wyy += w * y * y;
  s.minimum = std::min(s.minimum, y);
  s.maximum = std::max(s.maximum, y);
}

}  // namespace

// Numbers the cells from 0 with the last factor running fastest. With factors of 3 and 4 levels,
// levels (2, 3) give (2 - 1) * 4 + (3 - 1) = 6. Each level must lie in 1..levels, or two
// combinations would share a number.
int64_t tabulate_cell(const std::vector<TabulateFactor>& factors, std::span<const int32_t> levels) {
  int64_t cell = 0;
  for (std::size_t i = 0; i < factors.size(); ++i) cell = cell * factors[i].levels + (levels[i] - 1);
  return cell;
}

// Makes one pass over the records and keeps a cell only once a record falls in it, so memory
// follows the occupied cells and not the product of the levels. Returns false at the first record
// that cannot be fetched; the caller's table is then left as it was.
bool tabulate_records(const TabulateRequest& request, int64_t record_count, int32_t record_length,
                      const TabulateRecordSource& fetch, TabulateTable& table) {
  const std::size_t columns = request.response_fields.size() + (request.sum ? 1 : 0);
  // Field 0 of the buffer holds 1.0, the weight when no weight field is given.
  std::vector<double> buffer(at(record_length) + 1, 0.0);
  buffer[0] = 1.0;
  std::map<int64_t, std::vector<CellStatistics>> cells;
  std::vector<int32_t> levels(request.factors.size(), 0);
  for (int64_t r = 1; r <= record_count; ++r) {
    // The record is written from index 1, so field numbers index the buffer directly and the 1.0
    // in place 0 survives every fetch.
    if (!fetch(r, std::span<double>(buffer).subspan(1))) return false;
    // The field is cut to a whole number before the comparison, so 2.9 passes for a select value
    // of 2. Filter field 0 means that no filter was asked for.
    if (request.filter_field > 0 &&
        std::trunc(buffer[at(request.filter_field)]) != static_cast<double>(request.select_value))
      continue;
    const double w = buffer[at(request.weight_field)];
    // A missing weight would enter the sums as a tiny weight and still set
    // minima and maxima: such a record takes no part.
    if (w == 0.0 || w == kMissing) continue;
    bool inside = true;
    for (std::size_t i = 0; i < request.factors.size() && inside; ++i) {
      levels[i] = factor_level(request.factors[i], buffer[at(request.factors[i].field)]);
      inside = levels[i] > 0;
    }
    if (!inside) continue;
    // Looking the cell up creates it, and the next line gives a new one its columns. A record with
    // no response present still creates its cell, with zero weights that the later steps have to
    // pass over.
    std::vector<CellStatistics>& s = cells[tabulate_cell(request.factors, levels)];
    if (s.empty()) s.assign(columns, CellStatistics{});
    double sum = 0.0;
    int32_t present = 0;
    for (std::size_t j = 0; j < request.response_fields.size(); ++j) {
      const double y = buffer[at(request.response_fields[j])];
      // Missing responses are dropped one by one, so the columns of one cell may rest on different
      // records and carry different weights.
      if (y == kMissing) continue;
      add_value(s[j], w, y);
      sum += y;
      ++present;
    }
    // The sum column takes the record's sum of its present responses as
    // one more response value of weight w.
    if (request.sum && present > 0) add_value(s[columns - 1], w, sum);
  }
  table.cells.clear();
  table.stats.clear();
  // The map yields its keys in ascending order, which is what sorts the printed table by the first
  // factor, then the second and so on. Entry i of the two lists belongs to the same cell.
  for (auto& [cell, s] : cells) {
    table.cells.push_back(cell);
    table.stats.push_back(std::move(s));
  }
  return true;
}

// Divides by the weight, so the caller must not pass an empty cell; tabulate_lines leaves out
// those below 1. Values 2, 4 and 6 of weight 1 have sum 12 and sum of squares 56: the mean is 4, v
// is 56 - 3 * 16 = 8 and the deviation is the root of 8 / 2, which is 2.
CellSummary summarise_cell(const CellStatistics& s) {
  CellSummary c;
  const double n = s.weight;
  c.mean = s.sum_wy / n;
  const double v = s.sum_wyy - c.mean * c.mean * n;
  if (v > sp(1e-9f)) {
    // A weight total of 1 or less (fractional weights) leaves no degree of
    // freedom: the deviation is not available rather than a division by 0.
    if (n - 1.0 <= 0.0) {
      c.sd_available = false;
    } else {
      c.sd = std::sqrt(v / (n - 1.0));
    }
  } else {
    // With equal values v is only rounding error and may fall just below zero, so no root is taken
    // of it.
    c.sd = v;
  }
  return c;
}

int32_t tabulate_decimals(double smallest_mean, double largest_mean, int32_t dec) {
  double d = (largest_mean - smallest_mean) * sp(0.1f);
  // Equal means have no spread, so a hundredth of their size stands in for it.
  if (d == 0.0) d = std::abs(largest_mean) * sp(0.01f);
  // A spread that is tiny beside the means would ask for too many digits. Means of 50000 and 50010
  // give d = 1 and a ratio of 50000, so d becomes 500 and the decimals drop from 4 to 0.
  if (d != 0.0 && std::abs(largest_mean) / d > 10000.0) d = std::abs(largest_mean) * sp(0.01f);
  int32_t decimals = 0;
  // This return comes before the requested number is applied, so very small spreads get 7 decimals
  // whatever was asked. A request above 6 also ends here.
  if (d < sp(0.01f) || dec > 6) {
    return 7;
  } else if (d < sp(1.01f)) {
    decimals = 4;
  } else if (d < 121.0) {
    decimals = 2;
  }
  // A request of 1 to 6 replaces the choice made from the spread; zero or less leaves it.
  if (dec > 0) decimals = dec;
  return decimals;
}

// Returns a text 20 characters wide on every path, because the level texts are joined without
// separators and the figures after them must line up. The level is first turned into the value
// stored in the field, which is then looked up among the pedigree identities, integer codes or
// labels; where a lookup does not apply or is out of range, the number itself is shown.
std::string tabulate_level_text(const facode_t& facode, const reord_t& reord, const TabulateFactor& factor,
                                int32_t level, const LevelLabelTable* labels) {
  // A derived factor's level stands for a value of its field.
  int64_t stored = level;
  if (factor.kind == column_kind::kSubset && level >= 1 && at(level) <= factor.value_list.size()) {
    // Place L of a subset's list holds the value of level L: with the list 3, 7, level 2 is shown
    // as 7.
    stored = static_cast<int64_t>(nint(factor.value_list[at(level - 1)]));
  } else if (factor.kind == column_kind::kGroup) {
    stored = 0;
    // A group's list is read the other way: place v holds the level that value v belongs to.
    // Several values share a level, and the first stands for it: with the list 1, 1, 2, 2, level 2
    // is shown as 3.
    for (std::size_t j = 0; j < factor.value_list.size(); ++j)
      if (nint(factor.value_list[j]) == level) {
        stored = static_cast<int64_t>(j + 1);
        break;
      }
  }
  const auto number = [&] { return fio::format("(I12)", stored) + std::string(8, ' '); };
  if (labels == nullptr || factor.field < 1 || factor.field > facode_t::kMaxFields) return number();
  // Either the special pedigree code or the number of a label block, counted from 1.
  const int32_t e = facode.field_label_code[at(factor.field)];
  if (e == kPedigreeFieldLabelCode && factor.kind != column_kind::kSubset && factor.kind != column_kind::kGroup) {
    // A factor coded through the pedigree: its level is the identity's
    // code.  Numeric identities stand right-justified as integer codes do.
    const std::string id = labels->pedigree.label(stored);
    if (id.empty()) return number();
    const bool numeric = id.find_first_not_of("-0123456789") == std::string::npos;
    // Identity "1234" becomes 8 blanks, the digits and 8 blanks, just as number() would print it.
    // One with other characters, or longer than 12, starts at the left and is cut at 20.
    return numeric && id.size() <= 12 ? std::string(12 - id.size(), ' ') + id + std::string(8, ' ') : padded(id, 20);
  }
  if (e < 1 || e > reord.label_block_count || factor.kind == column_kind::kSubset || factor.kind == column_kind::kGroup)
    return number();
  const auto& block = reord.label_block[at(e)];
  if (stored < 1 || stored > block.label_count) return number();
  // The label or code of a sorted factor's level is that of the level met
  // at its rank.
  const int64_t met = reord.met_level(e, stored);
  // The block's start tells which store it uses: below the capacity it lies in the label slots,
  // from there on in the list of integer codes.
  if (block.block_start >= labels->capacity) {
    // An integer-coded factor: the code the data gave for the level.
    const int64_t p = block.block_start + met;
    if (p < 1 || at(p) > labels->codes.size()) return number();
    // The position p counts from 1 and the code list from 0, hence the step back.
    return fio::format("(I12)", labels->codes[at(p - 1)]) + std::string(8, ' ');
  }
  if (block.block_start + met > labels->capacity) return number();
  return padded(labels->slot(block.block_start + met), 20);
}

namespace {

// The smallest and largest cell means of one table column.
void mean_range(const TabulateTable& table, int column, double& smallest, double& largest) {
  smallest = 1e10;
  largest = -1e10;
  for (const auto& s : table.stats) {
    const CellStatistics& c = s[at(column)];
    // A cell can exist without a value for this response; its weight is then 0 and the mean below
    // would divide by it.
    if (c.weight <= 0.0) continue;
    const double mean = c.sum_wy / c.weight;
    smallest = std::min(smallest, mean);
    largest = std::max(largest, mean);
  }
}

std::string real_field(double v, int32_t decimals) { return fio::format("(F11." + std::to_string(decimals) + ")", v); }

// Four blanks as separator mean fixed columns, so the line is left as laid out. Any other
// separator has the fields packed first; trailing blanks go last in both cases.
std::string finish_line(std::string line, const FixedText<4>& separator) {
  if (separator.view() != "    ") gpack(line, static_cast<int>(line.size()), separator);
  return " " + trim_right(line);
}

}  // namespace

// Lays out the table of one response. Column numbers run from 0, and the one just after the last
// response is the sum column, which has no entry in the response names and so gets its own title.
std::vector<std::string> tabulate_lines(const facode_t& facode, const reord_t& reord, const TabulateRequest& request,
                                        const TabulateTable& table, int column, int64_t record_count,
                                        const LevelLabelTable* labels, const FixedText<4>& separator) {
  const bool sum_column = at(column) == request.response_fields.size();
  const std::string title = sum_column ? std::string("Sum") : request.response_names[at(column)];
  std::vector<std::string> out;
  out.emplace_back("");
  out.push_back(trim_right(" " + std::string(20, ' ') + "Simple tabulation of " + padded(title, 48)));
  out.emplace_back("");

  std::string heading;
  for (const auto& f : request.factors) heading += a_field(padded(f.name, 18), 20);
  heading += "        Mean";
  if (request.sd) heading += "  StandDevn";
  if (request.range) heading += "    Minimum    Maximum";
  if (request.counts) heading += " Count";
  out.push_back(finish_line(heading, separator));

  double smallest = 0.0, largest = 0.0;
  mean_range(table, column, smallest, largest);
  // One number of decimals serves the whole table, so it needs the range of the means before the
  // first line is formed.
  const int32_t decimals = tabulate_decimals(smallest, largest, request.decimals);
  const std::string count_format = record_count >= 100000 ? "(I9)" : "(I6)";
  std::vector<int32_t> levels(request.factors.size(), 0);
  for (std::size_t k = 0; k < table.cells.size(); ++k) {
    const CellStatistics& s = table.stats[k][at(column)];
    // Leaves out cells with no value for this response, whose weight is 0, and those whose weights
    // total less than 1.
    if (s.weight < 1.0) continue;
    int64_t rest = table.cells[k];
    // Undoes tabulate_cell, starting from the last factor because it varies fastest. For factors
    // of 3 and 4 levels, cell 6 gives 6 % 4 + 1 = 3 and then 6 / 4 = 1, so 1 % 3 + 1 = 2: levels
    // (2, 3).
    for (std::size_t i = request.factors.size(); i-- > 0;) {
      levels[i] = static_cast<int32_t>(rest % request.factors[i].levels) + 1;
      rest /= request.factors[i].levels;
    }
    std::string line;
    for (std::size_t i = 0; i < request.factors.size(); ++i)
      line += tabulate_level_text(facode, reord, request.factors[i], levels[i], labels);
    const CellSummary c = summarise_cell(s);
    line += real_field(c.mean, decimals);
    // The text for a missing deviation fills 11 characters, the width of real_field, so later
    // columns do not shift.
    if (request.sd) line += c.sd_available ? real_field(c.sd, decimals) : std::string(9, ' ') + "NA";
    if (request.range) line += real_field(s.minimum, decimals) + real_field(s.maximum, decimals);
    // The count is the rounded total weight, which equals the number of records only when their
    // weights are 1.
    if (request.counts) line += fio::format(count_format, static_cast<int64_t>(nint(s.weight)));
    out.push_back(finish_line(line, separator));
  }
  return out;
}

namespace {

// The last position that the statement's text may occupy. The clamp keeps it inside the job line
// buffer, and a result of 0 makes line_from return an empty text.
int32_t line_last(const TabulateState& st) {
  return std::clamp(st.workin.line_length - 1, 0, static_cast<int32_t>(kJobLineLength));
}

std::string line_from(const TabulateState& st, int32_t position, int32_t n) {
  if (position < 1 || position > line_last(st)) return "";
  return std::string(st.alpha.jobline.sub(at(position), at(std::min(position + n - 1, line_last(st)))));
}

// The tabulation file, opened at the first TABULATE statement of the run;
// its separator serves the later statements too.
void open_tabulation_file(const TabulateState& st) {
  // The channel number itself marks the file as open, so later statements return here and keep the
  // style and separator chosen by the first.
  if (st.workin.tabulation_channel == kTabulationChannel) return;
  st.workin.tabulation_channel = kTabulationChannel;
  if (st.dataline.tab_style == 0 && st.dataline.txt > 0) st.dataline.tab_style = st.dataline.txt;
  FixedText<4>& separator = st.workch.tabulation_separator;
  separator = "    ";
  opentxtcsv(kTabulationChannel, st.alpha.outname.trimmed(), "tab", st.dataline.tab_style, separator,
             st.alpha.posmode.trimmed());
  fio::write_line(kTabulationChannel, trim_right(" " + std::string(st.alpha.jobtitle.sub(1, 50)) + " " +
                                                 std::string(st.alpha.runstamp.sub(1, 20))));
}

void unrecognised_qualifier(const TabulateState& st, int32_t blank, int32_t bang) {
  fio::write_line(channel::kReport, "");
  fio::write_line(channel::kReport, " Warning: TABULATE ignored because of unrecognised qualifier");
  // With the first blank at 9 and the "!" at 20, 21 characters are echoed, enough to show where
  // the trouble starts.
  fio::write_line(channel::kReport, " " + line_from(st, 1, bang - blank + 10));
}

// Where the names stopped, for the syntax message: the column recognised
// there (0 none) and the position.
struct SyntaxFault {
  int32_t column = 0;
  int32_t position = 0;
  int32_t responses = 0;
  int32_t factors = 0;
};

void syntax_message(const TabulateState& st, const SyntaxFault& f) {
  const std::string line80 = trim_right(line_from(st, 1, 80));
  for (const std::string& l :
       {std::string(""), std::string(" Warning: TABULATE ignored because of invalid variable, syntax,"),
        std::string(10, ' ') + "too many factors or too large.",
        std::string(10, ' ') + "Usage:  TABULATE Y-list ~ Factor-list [!STATS !SUM ",
        std::string(18, ' ') + "!FILTER c !SELECT v !WT v]" + fio::format("(2I10)", f.responses, f.factors),
        " " + line80})
    fio::write_line(channel::kReport, l);
  // A recognised but unsuitable column is named. Otherwise the message shows the text from where
  // reading stopped.
  if (st.facode.columns.valid(f.column)) {
    fio::write_line(channel::kReport, std::string(10, ' ') + std::string(st.facode.columns.name(f.column).trimmed()) +
                                          " is not permitted here.");
  } else {
    fio::write_line(channel::kReport, std::string(10, ' ') + "Check: " + line_from(st, f.position, 21));
  }
  fio::write_line(channel::kScreen, " Faulty TABULATE: " + line80 + " ignored");
}

// A response: a column of exactly one field.
bool response_column(const TabulateState& st, int32_t c) {
  return st.facode.columns.valid(c) && table_column(st.facode, c).field_count() == 1;
}

// A factor: a column of one field or of at least two levels, not a
// polynomial; a level map (kind -33) has no map that a record could be
// read through here, so it is refused as well.
bool factor_column(const TabulateState& st, int32_t c) {
  if (!st.facode.columns.valid(c)) return false;
  const ConstColumnView v = table_column(st.facode, c);
  if (v.kind() == column_kind::kPolynomial || v.kind() == column_kind::kFamily) return false;
  if (v.field_count() != 1 && v.size() < 2) return false;
  // The level is read from the record through the first input field, so a column without one
  // cannot serve as a factor.
  return v.size() >= 1 && v.first_input_field() >= 1;
}

TabulateFactor make_factor(const TabulateState& st, Workspace& ws, int32_t c) {
  const ConstColumnView v = table_column(st.facode, c);
  TabulateFactor f;
  f.column = c;
  f.field = v.first_input_field();
  f.levels = v.size();
  f.kind = v.kind();
  f.name = std::string(st.facode.columns.name(c).trimmed());
  if (f.kind == column_kind::kSubset || f.kind == column_kind::kGroup) {
    // The list is copied out of the workspace so that accumulation and printing need only the
    // factor. A base of 200 and a count of 5, of either sign, mean words 201 to 205; a list that
    // does not lie wholly within the workspace is not copied.
    const int64_t start = static_cast<int64_t>(v.value_list_base()) + 1;
    const int64_t n = std::abs(static_cast<int64_t>(v.value_count()));
    if (start >= 1 && n >= 1 && start + n - 1 <= ws.lenx())
      for (int64_t i = 0; i < n; ++i) f.value_list.push_back(ws.x(start + i));
  }
  return f;
}

// The names of the statement, from the first blank: responses up to "~",
// then at most six factors.
bool read_names(const TabulateState& st, Workspace& ws, int32_t blank, TabulateRequest& rq, SyntaxFault& fault) {
  JobReader reader = st.reader;
  int32_t position = blank;
  for (;;) {
    int32_t c = 0;
    // Set before each name is read, because the reader moves the position on; a failure then
    // points at the start of the name.
    fault.position = position;
    if (pickds(reader, c, position, pickds_mode::kExisting) != 0) return false;
    // Column 0 without an error ends the list; what stands at this position is judged after the
    // loop.
    if (c == 0) break;
    if (!response_column(st, c)) {
      fault.column = c;
      return false;
    }
    rq.response_fields.push_back(table_column(st.facode, c).first_input_field());
    rq.response_names.push_back(std::string(st.facode.columns.name(c).trimmed()));
    fault.responses = static_cast<int32_t>(rq.response_fields.size());
  }
  if (position > line_last(st) || st.alpha.jobline.at(at(position)) != '~' || rq.response_fields.empty()) return false;
  ++position;
  // The product is kept as a double so that it cannot wrap round: six factors of 100 levels make
  // 1e12, which is refused below. The bound keeps later cell numbers and level arithmetic within
  // range.
  double cells = 1.0;
  for (;;) {
    int32_t c = 0;
    fault.position = position;
    if (pickds(reader, c, position, pickds_mode::kExisting) != 0) return false;
    if (c == 0) break;
    if (static_cast<int>(rq.factors.size()) == kMaxTabulateFactors || !factor_column(st, c)) {
      // A seventh factor may be a perfectly good column, so 0 is stored and the message shows the
      // position instead of calling the name not permitted.
      fault.column = static_cast<int>(rq.factors.size()) == kMaxTabulateFactors ? 0 : c;
      return false;
    }
    rq.factors.push_back(make_factor(st, ws, c));
    fault.factors = static_cast<int32_t>(rq.factors.size());
    cells *= rq.factors.back().levels;
    if (cells > std::numeric_limits<int32_t>::max()) return false;
  }
  fault.position = position;
  // The names must use up the whole line; anything left after the last factor is a syntax fault.
  return !rq.factors.empty() && position > line_last(st);
}

}  // namespace

// Runs one TABULATE statement from the job line. Each refusal writes its warning to the report and
// returns before any table is written, though the tabulation file has been opened by then.
void aitabl(const TabulateState& st, Workspace& ws, const RecordStore& stored, const LevelLabelTable* labels) {
  JobReader reader = st.reader;
  open_tabulation_file(st);
  upcase(st.alpha.jobline, line_last(st));
  TabulateRequest rq;
  const int32_t filter = option(reader, "!FIL!fil", 4, 0);
  const int32_t dec = option(reader, "!DEC!dec", 4, 2);
  rq.select_value = option(reader, "!SEL!sel", 4, 0);
  const int32_t cou = option(reader, "!COU!cou", 4, 1);
  rq.sum = option(reader, "!SUM!sum", 4, 1) > 0;
  const int32_t stats = option(reader, "!ST!st", 3, 1);
  // The short pattern comes after !SEL, !SUM and !ST, which begin with the same characters and
  // could otherwise be taken for it.
  const int32_t s = option(reader, "!S!s", 2, 1);
  const int32_t r = option(reader, "!R!r", 2, 2);
  const int32_t wt = option(reader, "!WT!wt", 3, 0);
  rq.decimals = dec;
  // !STATS alone switches on the deviation, the range and the counts; each can also be asked for
  // by its own qualifier.
  rq.sd = stats == 1 || s > 0;
  rq.range = stats == 1 || r > 0;
  rq.counts = stats == 1 || cou > 0;
  // A qualifier naming an unusable column leaves the field at 0, which would mean no filter or
  // unit weights. The fields_valid test below turns that into a syntax fault.
  if (filter > 0)
    rq.filter_field = st.facode.columns.valid(filter) ? table_column(st.facode, filter).first_input_field() : 0;
  if (wt > 0) rq.weight_field = st.facode.columns.valid(wt) ? table_column(st.facode, wt).first_input_field() : 0;

  const std::size_t first_blank = st.alpha.jobline.view().substr(0, at(line_last(st))).find(' ');
  // The first blank ends the keyword. Its position counts from 1; on a line without one it is set
  // just past the end, so the name lists come out empty.
  const int32_t blank =
      first_blank == std::string_view::npos ? line_last(st) + 1 : static_cast<int32_t>(first_blank) + 1;
  if (const std::size_t bang = st.alpha.jobline.view().substr(0, at(line_last(st))).find('!', at(blank));
      bang != std::string_view::npos) {
    unrecognised_qualifier(st, blank, static_cast<int32_t>(bang) + 1);
    return;
  }
  SyntaxFault fault;
  const bool fields_valid = (filter <= 0 || rq.filter_field > 0) && (wt <= 0 || rq.weight_field > 0);
  // The names are read first in this test, so the fault record is filled even when only a filter
  // or weight column is wrong.
  if (!read_names(st, ws, blank, rq, fault) || !fields_valid) {
    syntax_message(st, fault);
    return;
  }

  const int64_t records = st.workin.data_record_count;
  const int32_t length = st.reord.record_length;
  int64_t cells = 1;
  for (const auto& f : rq.factors) cells *= f.levels;
  const int64_t columns = static_cast<int64_t>(rq.response_fields.size()) + (rq.sum ? 1 : 0);
  // Only occupied cells are kept; a table that could have more cells than
  // there are records must still fit an eighth of the free workspace.
  const int64_t free_words = ws.lenx() - ws.map().next_free();
  // Occupied cells cannot outnumber the records, so records * columns bounds what is stored. With
  // 2000 cells, 2 columns and 1500 records, 4000 exceeds 1500, and the 3000 needs at least 24000
  // free words.
  if (cells * columns > records && records * columns > free_words / 8) {
    fio::write_line(channel::kReport, "");
    fio::write_line(channel::kReport, " Warning: TABULATE ignored because requested table");
    fio::write_line(channel::kReport, std::string(10, ' ') + "of" + fio::format("(I9)", cells * columns) +
                                          " cells is TOO big. Increase workspace!");
    return;
  }
  TabulateTable table;
  const auto fetch = [&stored, &st](int64_t k, std::span<double> record) {
    return fetch_for_run(stored, k, record).ok();
  };
  // All records are read before anything is printed, so a failed read leaves no partial table in
  // the file.
  if (!tabulate_records(rq, records, length, fetch, table)) {
    fio::write_line(channel::kReport, " Warning: TABULATE ignored: a data record could not be read back");
    return;
  }
  // One table for each response in the order named, then the sum column if it was asked for.
  for (int64_t k = 0; k < columns; ++k)
    for (const std::string& line : tabulate_lines(st.facode, st.reord, rq, table, static_cast<int>(k), records, labels,
                                                  st.workch.tabulation_separator))
      fio::write_line(kTabulationChannel, line);
}

}  // namespace ostrel
