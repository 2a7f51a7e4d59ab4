/*
 * Applies one constraint line to the variance parameters. aivcc takes the qualifiers off the line,
 * read_items turns the rest into items of first number, last number and coefficient, and the pass
 * loop then spreads the items over the coefficient vector with place_items and turns that vector
 * into ties with make_ties. After each pass but the last the items step on by one parameter, so a
 * range yields one tie per pass. The tie codes and the offset belong to the caller and carry over
 * from line to line, which is how a parameter tied by an earlier line is noticed.
 */
#include "varstruct/aivcc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "language/job_line.h"
#include "language/option.h"
#include "language/pickds.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

// Collects views and pointers into the program state, so values written through the run reach the
// parameters and a blank inserted in the line reaches the job line. The total is copied: a run
// made before the parameter total changes keeps the old one.
ConstraintLineRun run_constraint_lines(const StructureTable& table, alpha_t& alpha, workin_t& workin,
                                       facode_t& facode) {
  VarianceParameters& parameters = facode.parameters;
  ConstraintLineRun run;
  const ParameterVectors p = parameters.view(&workin.parameter_total, workin.parameter_limit);
  run.gamma = p.value;
  run.constraint = p.constraint;
  run.total = workin.parameter_total;
  // Entry 0 is unused, so the view takes one entry more than there are terms.
  run.model_terms =
      std::span<const int32_t>(workin.model_term_list).first(static_cast<std::size_t>(workin.model_term_count) + 1);
  run.column_names = facode.columns.names();
  run.table = &table;
  run.screen_channel = workin.screen_channel;
  run.line = &alpha.jobline;
  run.line_length = &workin.line_length;
  return run;
}

namespace {

constexpr int32_t kLine = kJobLineLength;

char line_at(const JobLine& l, int32_t i) {
  return i >= 1 && i <= kLine ? l.text.at(static_cast<std::size_t>(i)) : ' ';
}
// The length is one past the last used character: a length of 1 means an empty line and gives 0,
// and the result stays within 0 .. kLine.
int32_t line_end(const JobLine& l) { return std::clamp(l.length, 1, kLine + 1) - 1; }
// Positions past the line's end count as blank, which is what ends the item loops once p has run
// off the line.
bool rest_blank(const JobLine& l, int32_t from) {
  for (int32_t i = std::max(from, 1); i <= line_end(l); ++i)
    if (line_at(l, i) != ' ') return false;
  return true;
}
int32_t next_non_blank(const JobLine& l, int32_t from) {
  int32_t p = std::max(from, 1);
  while (p <= line_end(l) && line_at(l, p) == ' ') ++p;
  return p;
}

// Reads one number at p; p moves past it.  Integer part and value.
void read_item_number(JobReader& reader, const JobLine& l, int32_t& p, int32_t& ivalue, double& value) {
  // p moves on by at least one character even when no number is found there; otherwise the loop in
  // read_items could stand still on a character it cannot read.
  const int32_t start = p;
  const NumberInfo info = read_number(reader, std::span<char>(l.text.data(), static_cast<std::size_t>(kLine)), p,
                                      ivalue, value, line_end(l), false);
  p = info.kind == NumberKind::kEnd ? line_end(l) + 1 : std::max(info.last + 1, start + 1);
}

// Inserts a blank before the first "*" at or after `from`, so that a term
// name written as "herd*2" ends before its coefficient.
void blank_before_star(const JobLine& l, int32_t from) {
  const int32_t end = line_end(l);
  int32_t star = 0;
  for (int32_t i = from; i <= end && star == 0; ++i)
    if (line_at(l, i) == '*') star = i;
  if (star == 0) return;
  // Moves the tail one place right, from its end backwards so that no character is overwritten
  // before it has been copied: "herd*2" becomes "herd *2" and the length grows by one. On a full
  // line the last character drops out. The star may belong to a later item, since read_item_tail
  // skips blanks in front of it.
  for (int32_t i = std::min(end + 1, kLine); i > star; --i) l.text.at(static_cast<std::size_t>(i)) = line_at(l, i - 1);
  l.text.at(static_cast<std::size_t>(star)) = ' ';
  l.length = std::min(l.length + 1, kLine + 1);
}

bool undefined_value(double v) { return v == kMissing || v == 0.0; }

// The name of parameter k in the failure listing (empty when none).
std::string parameter_name(const ConstraintLineRun& run, int32_t k) {
  // Parameters are numbered model terms first, then the residual, then the structures' own: with 3
  // terms, 4 is the residual and higher numbers are looked up by the range of each structure
  // record.
  const int32_t terms = static_cast<int32_t>(run.model_terms.size()) - 1;
  // A field name, 48 characters (blank for a column outside the table).
  auto field = [&](int32_t c) {
    return c >= 0 && static_cast<std::size_t>(c) < run.column_names.size()
               ? run.column_names[static_cast<std::size_t>(c)].str()
               : std::string(kColumnNameLength, ' ');
  };
  auto trim = [](std::string s) { return s.erase(len_trim(s)); };
  if (k <= terms) return field(run.model_terms[static_cast<std::size_t>(k)]);
  if (k == terms + 1) return "Residual";
  if (run.table == nullptr) return {};
  for (int32_t s = 1; s <= run.table->count(); ++s) {
    const StructureRecord r = run.table->record(s);
    if (r.parameter_count() > 0 && r.term_column() > 0 && r.first_parameter() <= k && k <= r.last_parameter())
      return trim(field(r.term_column())) + ";" + trim(field(r.structure_column()));
  }
  return {};
}

// Lists the defined parameters and queues the Error.  Result 1.
int32_t failure_listing(const ConstraintLineRun& run) {
  fio::write_line(channel::kReport, " Defined parameter numbers are:");
  for (int32_t k = 1; k <= run.total; ++k) {
    const double v = run.gamma[static_cast<std::size_t>(k)];
    // Parameters with an even constraint code are left out as well as those without a value.
    if (undefined_value(v) || run.constraint[static_cast<std::size_t>(k)] % 2 == 0) continue;
    fio::write_line(channel::kReport, fio::format("(A,I0,A,F12.4,3X,A)", " Parameter numbered ", k, " has value ", v,
                                                  parameter_name(run, k)));
  }
  q7verror("Failed to process !VCC constraint lines ", 3);
  return 1;
}

// One item as the line gives it.
struct Item {
  int32_t first = 0, last = 0;
  double coefficient = 1.0;
};

// Reads the ":" and "*" parts that follow an item at p.
void read_item_tail(JobReader& reader, const JobLine& l, int32_t& p, Item& item) {
  // Takes ":" and "*" parts in either order, with blanks allowed before them; a repeated part
  // replaces the earlier one. At any other character p is left where it was, so in "1:3 4" the 4
  // starts the next item.
  for (;;) {
    if (rest_blank(l, p)) return;
    const int32_t q = next_non_blank(l, p);
    const char c = line_at(l, q);
    if (c != ':' && c != '*') return;
    int32_t ivalue = 0;
    double value = 0.0;
    p = q + 1;
    read_item_number(reader, l, p, ivalue, value);
    if (c == ':') item.last = ivalue;
    else item.coefficient = value;
  }
}

// Reads the items of the line from `start` into the work tables.
// Returns the item count, or -1 after a failure listing.
int32_t read_items(JobReader& reader, const ConstraintLineRun& run, const ConstraintLineWork& work, int32_t start,
                   int32_t repeat) {
  const JobLine l{*run.line, *run.line_length};
  int32_t count = 0;
  int32_t p = start;
  while (!rest_blank(l, p)) {
    char c = line_at(l, p);
    if (c == ' ' || c == '+' || c == ',') {
      ++p;
      continue;
    }
    // The sign is kept on the item's number until place_items moves it to the coefficient: "-4*2"
    // is stored as -4 with 2.0 and becomes 4 with -2.0.
    int32_t sign = 1;
    if (c == '-') {
      ++p;
      c = line_at(l, p);
      if (c == ' ' || c == '+' || c == ',' || c == '-') continue;  // the "-" negates only an item directly after it
      sign = -1;
    }
    // Items are stored from entry 1, so the count must stay below the size of the tables.
    if (++count > run.total || static_cast<std::size_t>(count) >= work.item_first.size()) {
      fio::write_line(channel::kReport, fio::format("(A,I0,A)", " Error: The constraint line has more items than the ",
                                                    run.total, " variance parameters."));
      return -1;
    }
    int32_t k = 0;
    if (c >= '0' && c <= '9') {
      int32_t ivalue = 0;
      double value = 0.0;
      read_item_number(reader, l, p, ivalue, value);
      k = std::abs(ivalue);
    } else {
      blank_before_star(l, p);
      int32_t column = 0;
      if (pickds(reader, column, p, pickds_mode::kExisting) != 0) return -1;
      column = std::abs(column);
      // The parameter number of a term is its position among the model terms, not its column; the
      // first match counts.
      for (std::size_t t = 1; t < run.model_terms.size() && k == 0; ++t)
        if (run.model_terms[t] == column) k = static_cast<int32_t>(t);
      if (k == 0) {
        const std::string name = column > 0 && static_cast<std::size_t>(column) < run.column_names.size()
                                     ? std::string(run.column_names[static_cast<std::size_t>(column)].trimmed())
                                     : std::string();
        fio::write_line(channel::kReport, " Error: Constraint term " + name + " is not in the model");
        return -1;
      }
    }
    // The range's end in 64 bits: a number read saturated (2^31 - 1) plus
    // the repeat stays a number the range check below names.
    Item item{sign * k, static_cast<int32_t>(std::min<int64_t>(int64_t{k} + repeat - 1, INT32_MAX)), 1.0};
    // The end set so far comes from the repeat, for example 4 + 3 - 1 = 6 for item 4 under "!DO
    // 3"; a ":" part replaces it.
    read_item_tail(reader, l, p, item);
    work.item_first[static_cast<std::size_t>(count)] = item.first;
    work.item_last[static_cast<std::size_t>(count)] = item.last;
    work.item_coefficients[static_cast<std::size_t>(count)] = item.coefficient;
  }
  return count;
}

// The pass's record on the residual-statistics channel: three items a record.
void write_pass(const ConstraintLineRun& run, const ConstraintLineWork& work, int32_t items) {
  // Seven items give records of 3, 3 and 1, with the heading on the first. This runs before
  // place_items, so a negated item shows its sign on the number in the first pass and on the
  // coefficient in later ones.
  std::string record = " Parameter Constraint: ";
  for (int32_t i = 1; i <= items; ++i) {
    const int32_t first = work.item_first[static_cast<std::size_t>(i)];
    const int32_t k = std::abs(first);
    const double value = k >= 1 && k <= run.total ? run.gamma[static_cast<std::size_t>(k)] : 0.0;
    record += fio::format("(I4,2F10.4)", first, work.item_coefficients[static_cast<std::size_t>(i)], value);
    if (i % 3 == 0 || i == items) {
      fio::write_line(channel::kResidualStats, record);
      record.clear();
    }
  }
  if (items == 0) fio::write_line(channel::kResidualStats, record);
}

// Puts each item's coefficient at its current parameter and steps the items.
// Returns false after a failure listing.
bool place_items(const ConstraintLineRun& run, const ConstraintLineWork& work, int32_t items, int32_t offset,
                 int32_t adv) {
  for (int32_t i = 1; i <= items; ++i) {
    int32_t& first = work.item_first[static_cast<std::size_t>(i)];
    double& coefficient = work.item_coefficients[static_cast<std::size_t>(i)];
    // The sign has to leave the number before the step below: adding 1 to -1 would give 0 instead
    // of the next parameter, 2. After the first pass the numbers are positive and this does
    // nothing.
    if (first < 0) {
      first = -first;
      coefficient = -coefficient;
    }
    // The sum is taken in 64 bits because a number read from the line can be near the 32-bit
    // limit. The range check also ends the passes of a range that runs beyond the total.
    const int64_t j = static_cast<int64_t>(offset) + first;
    if (first < 1 || j < 1 || j > run.total) {
      const std::string record =
          fio::format("(I4,A)", j, " is invalid as the number of a variance parameter to be constrained.");
      fio::write_line(channel::kReport, record);
      fio::write_line(run.screen_channel, record);
      return false;
    }
    // The coefficient is set, not added: of two items that meet at one parameter the later one
    // counts.
    work.coefficients[static_cast<std::size_t>(j)] = coefficient;
    first += adv;
  }
  return true;
}

// Ties the parameters with a coefficient to the lowest of them.
// Returns false after a failure listing.
bool make_ties(ParameterTies& ties, const ConstraintLineRun& run, const ConstraintLineWork& work) {
  // Going upwards makes the lowest parameter the leader. For "4*2 3" the coefficients are 1 at 3
  // and 2 at 4, so 3 leads with ratio 1 and 4 gets ratio 2 / 1 and twice the value of 3.
  int32_t leader = 0;
  for (int32_t j = 1; j <= run.total; ++j) {
    const std::size_t u = static_cast<std::size_t>(j);
    const double c = work.coefficients[u];
    // Zero marks a parameter outside this pass, so an item written with "*0" is not tied either.
    if (c == 0.0) continue;
    // A leader holds its own number as code, so it is caught here too when a later line or pass
    // names it again.
    if (ties.vc_codes[u] != 0) {
      fio::write(channel::kReport, "(A,I4,A,F10.4,A,F10.4/10X,A,I0,A,F10.4)",
                 " Error in Variance Parameter Constraint for parameter", j, " [", run.gamma[u], "] and coefficient ",
                 c, "It is already linked to parameter ", ties.vc_codes[u], " with coefficient", ties.link_ratios[u]);
      return false;
    }
    if (undefined_value(run.gamma[u])) {
      fio::write_line(channel::kReport, fio::format("(A,I0,A)", " Error in Variance Parameter Constraint. Parameter ",
                                                    j, " is undefined."));
      return false;
    }
    if (leader == 0) {
      leader = j;
      ties.link_ratios[u] = 1.0;
      ties.vc_codes[u] = j;
    } else {
      const std::size_t l = static_cast<std::size_t>(leader);
      ties.link_ratios[u] = c / work.coefficients[l];
      run.gamma[u] = run.gamma[l] * ties.link_ratios[u];
      ties.vc_codes[u] = leader;
    }
  }
  return true;
}

}  // namespace

int32_t aivcc(JobReader& reader, ParameterTies& ties, int32_t& offset, int32_t& constraint_count,
              const ConstraintLineRun& run, const ConstraintLineWork& work) {
  const JobLine l{*run.line, *run.line_length};
  const int32_t start = line_at(l, 1) == '+' ? 2 : 1;
  constraint_count = 0;
  // The qualifiers must be read before the items: option blanks them, and read_items would take
  // what was left of them as items.
  int32_t repeat = option(reader, "!DO!BL", 3, 1);
  if (repeat < 1) repeat = 1;
  // The offset is touched only when the line has the qualifier, so that other lines keep the one
  // set before.
  if (l.text.view().substr(static_cast<std::size_t>(start - 1)).find("!OF") != std::string_view::npos)
    offset = option(reader, "!OF!of", 3, 0);

  const int32_t items = read_items(reader, run, work, start, repeat);
  if (items < 0) return failure_listing(run);

  for (int32_t pass = 1;; ++pass) {
    constraint_count = pass;
    // Each pass starts from an empty vector; coefficients left from the pass before would join two
    // ties into one.
    std::fill(work.coefficients.begin(), work.coefficients.begin() + run.total + 1, 0.0);
    write_pass(run, work, items);
    // The first item alone decides how many passes there are, and this must be settled before
    // place_items steps it. Its number may still carry a sign in the first pass, hence the
    // absolute value. For "1:3 4" the passes tie 1 with 4, 2 with 5 and 3 with 6; in the third, 3
    // < 3 fails, adv is 0 and the loop returns with a count of 3.
    const int32_t adv = items > 0 && std::abs(work.item_first[1]) < work.item_last[1] ? 1 : 0;
    if (!place_items(run, work, items, offset, adv)) return failure_listing(run);
    if (!make_ties(ties, run, work)) return failure_listing(run);
    if (adv == 0) return 0;
  }
}

}  // namespace ostrel
