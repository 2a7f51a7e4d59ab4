#include "predict/statement_scan.h"
#include "predict/statement_traces.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "language/option.h"
#include "language/pickds.h"
#include "language/valuelist.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

constexpr int32_t kNameNotInModel = 64;
constexpr int32_t kBadArgument = 65;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }
int32_t last(const PredictStatementState& st) {
  return std::clamp(st.workin.line_length - 1, 0, static_cast<int32_t>(kJobLineLength));
}
char ch(const PredictStatementState& st, int32_t i) {
  return i >= 1 && i <= last(st) ? st.alpha.jobline.at(at(i)) : ' ';
}
std::string text(const PredictStatementState& st, int32_t from, int32_t to) {
  from = std::max(from, 1);
  to = std::min(to, last(st));
  return from > to ? std::string() : std::string(st.alpha.jobline.sub(at(from), at(to)));
}
std::string trim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
std::string name20(const PredictStatementState& st, int32_t c) {
  return st.facode.columns.valid(c) ? std::string(st.facode.columns.name(c).sub(1, 20)) : "";
}
void out(const PredictStatementState& st, const std::string& line) {
  fio::write_line(st.workin.prediction_channel, line);
}
bool starts(const PredictStatementState& st, int32_t p, std::string_view q) {
  return text(st, p, p + static_cast<int32_t>(q.size()) - 1) == q;
}

enum class Next { kGoOn, kEnd, kSkip };

// The back-transformation links in the order they are looked for: the
// qualifier in its two forms, its significant letters and its code.
struct Link {
  const char* names;
  int32_t letters;
  int32_t code;
};
constexpr Link kLinks[] = {{"!LOGI!logi", 5, 2}, {"!PRO!pro", 4, 3}, {"!SQ!sq", 3, 6},  {"!LOG!log", 4, 5},
                           {"!LN!ln", 3, 5},     {"!INV!inv", 4, 7}, {"!COM!com", 4, 4}};

// Codes above this one name no link: a number (or a field name) given as
// the argument of a link qualifier.  The report would take such a code as
// a workspace position, read the offset of a transformation from the word
// there and transform the level values with it, so the statement is
// refused where the code is read.
constexpr int32_t kLastLinkCode = 21;

struct Scan {
  explicit Scan(const PredictStatementState& state) : st(state), reader(state.reader) {}
  const PredictStatementState& st;
  JobReader reader;  // the statement state's job-line reader
  int32_t k = 0;
  Workspace* ws = nullptr;
  PredictStatement* record = nullptr;
  int32_t p = 1;                 // scan position
  int32_t item_start = 1;        // where the item being read began
  int32_t columns_at_start = 0;  // column count at the call's start
  int32_t classified = 0;        // classify names so far
  int32_t cross = 0;             // "!CRO" value
  int32_t scaling = 0;           // "!SC" value
  std::string skip_text;         // second line of the skip message
  bool list_space_out = false;
  int32_t present_counter = -1;      // -1 before the first !PRESENT list; 0.., 100.. while reading them
  std::vector<std::string> unknown;  // classify names that are no column
  int32_t chains = 0;                // "!ASSOCIATE" chains this statement put in the job's list
  bool created_chain = false;        // the job's list was begun by this statement
};

// The notice of an argument, qualifier or list that cannot be read.
Next notice(Scan& s) {
  const std::vector<std::string> lines = {
      "", " Notice: Invalid argument, unrecognised qualifier or",
      std::string(9, ' ') + "vector space exhausted at '" + text(s.st, s.item_start, s.p + 11) + "'"};
  for (const auto& l : lines) fio::write_line(channel::kReport, l);
  if (s.st.workin.prediction_channel != channel::kReport)
    for (const auto& l : lines) out(s.st, l);
  s.st.workin.job_status = kBadArgument;
  return Next::kSkip;
}

// A link qualifier whose argument gave a code that names no link: the
// statement is skipped as one with an argument it cannot read.
bool unknown_link(Scan& s) {
  const int32_t code = s.record->transformation_code;
  if (code <= kLastLinkCode) return false;
  s.skip_text = "Back-transformation code " + std::to_string(code) + " is not a link (codes 2 to 7 are)";
  s.st.workin.job_status = kBadArgument;
  return true;
}

// Blanks the qualifier word at the scan position (up to the next blank).
void blank_word(const PredictStatementState& st, int32_t p) {
  while (p <= last(st) && ch(st, p) != ' ') st.alpha.jobline.at(at(p++)) = ' ';
}

// ---------------------------------------------------------------------------
// Qualifiers read anywhere on the line before the scan.

void first_pass(Scan& s) {
  PredictStatement& r = *s.record;
  s.scaling = option(s.reader, "!SC!sc", 3, 1);
  if (s.st.alpha.jobline.view().find("!DEC") != std::string_view::npos) r.decimals = option(s.reader, "!DEC!dec", 4, 7);
  s.cross = option(s.reader, "!CR!cr", 3, -1);
  r.estimability = option(s.reader, "!EST!est", 4, 1);
  if (r.estimability == 0) r.estimability = option(s.reader, "!AL!al", 3, -2);
  if (r.estimability == 0) r.estimability = option(s.reader, "!PRI!pri", 4, -2);
  if (r.estimability == 0) r.estimability = option(s.reader, "!NO!no", 3, -1);
  r.interpolation = option(s.reader, "!TUR!tur", 4, 1);
  r.sed_code = option(s.reader, "!SED!sed", 4, 2) + option(s.reader, "!VP!vp", 3, 1) +
               option(s.reader, "!QUI!qui", 4, 4) + option(s.reader, "!TWO!two", 4, 4) +
               option(s.reader, "!TD!td", 3, 8);
  // A link qualifier replaces an identity link; without one it becomes 0.
  if (r.transformation_code < 2) {
    r.transformation_code = 0;
    for (const auto& [q, n, v] : kLinks) {
      r.transformation_code = option(s.reader, q, n, v);
      if (r.transformation_code >= 2) break;
    }
  }
  r.debug_switch = option(s.reader, "!DEB!deb", 4, 1);
  const int32_t ps = option(s.reader, "!PS!ps", 3, 5000);
  if (s.st.store.prediction_space == 0) s.st.store.prediction_space = ps;
  r.present_weights_position = 0;
  r.interaction_rule = 1;
}

// ---------------------------------------------------------------------------
// Classify names and their levels.

int32_t factor_row_of(const PredictStatementState& st, int32_t t) {
  const int32_t key = (table_column(st.facode, t).field_offset() + 1) % 1000;
  for (int32_t r = 1; r <= st.store.factor_count; ++r)
    if (st.store.model_factor[at(r)].key == key) return r;
  return 0;
}

double summary(const PredictStatementState& st, int32_t field, int which) {
  if (field < 1 || field > smllcm_t::kMaxFields) return 0.0;
  return st.smllcm.field_statistics[at(field)][at(which)];
}

// Stores n values at level value next; false when the area is full.
bool store_levels(const PredictStatementState& st, PredictFactorRow& row, const std::vector<double>& values) {
  const int32_t next = st.store.level_value_next;
  if (next + static_cast<int32_t>(values.size()) >= kLevelValueCapacity) {
    out(st, "Predict Workspace vector space exhausted.");
    return false;
  }
  std::copy(values.begin(), values.end(), st.store.level_value.begin() + next);
  row.level_position = next;
  row.level_count = static_cast<int32_t>(values.size());
  st.store.level_value_next = next + row.level_count;
  return true;
}

std::vector<double> counting(int32_t n) {
  std::vector<double> v(at(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) v[at(i)] = i + 1;
  return v;
}

// The design points of a spline or other function term: as many as its
// point count, from the start the model design recorded for its entry in
// the points table; false when none is recorded.
bool design_points(const Scan& s, int32_t term, std::vector<double>& points) {
  const ColumnView c = table_column(s.st.facode, term);
  const int32_t e = c.design_entry();
  const int32_t n = c.point_count();
  if (s.ws == nullptr || e < 1 || e > workin_t::kMaxDesignDeclarations || n < 1) return false;
  const workin_t::DesignDeclaration& d = s.st.workin.design_declaration[at(e)];
  if (d.end <= d.start || d.start < 0 || d.start + n > s.ws->lenx()) return false;
  for (int32_t k = 1; k <= n; ++k) points.push_back(s.ws->x(d.start + k));
  return true;
}

// Default levels of a group of marker fields entered as random, whose map
// block starts at workspace word p (its count word, then the positions of
// the markers): one level per marker, a putative locus at that marker, its
// n values the expected codes exp(-2 |x_i - x_j|) of the n markers (each
// level scaled to sum 1 with "!SC").  2n words are kept free before them.
// The statement's back-transformation code carries the map's position, and
// the offset word its count, for the report; a response on a power scale
// keeps its own offset (its code becomes the power's at the statement's
// end).
Next marker_levels(Scan& s, const ColumnView& c, PredictFactorRow& row) {
  const int32_t n = c.size();
  const int32_t p = c.value_list_base();
  if (s.ws == nullptr || n < 1 || static_cast<int64_t>(p) + n > s.ws->lenx()) return notice(s);
  const int64_t reserved = 2 * static_cast<int64_t>(n);
  const int64_t next = s.st.store.level_value_next;
  if (next + reserved + static_cast<int64_t>(n) * n >= kLevelValueCapacity) {
    out(s.st, "Predict Workspace vector space exhausted.");
    return Next::kSkip;
  }
  std::fill_n(s.st.store.level_value.begin() + next, reserved, 0.0);
  s.st.store.level_value_next = static_cast<int32_t>(next + reserved);
  std::vector<double> values;
  values.reserve(at(n) * at(n));
  for (int32_t i = 1; i <= n; ++i) {
    std::vector<double> locus;
    for (int32_t j = 1; j <= n; ++j) locus.push_back(std::exp(-2.0 * std::fabs(s.ws->x(p + i) - s.ws->x(p + j))));
    if (s.scaling == 1) {
      double sum = 0.0;
      for (const double v : locus) sum += v;
      for (double& v : locus) v /= sum;
    }
    values.insert(values.end(), locus.begin(), locus.end());
  }
  if (!store_levels(s.st, row, values)) return Next::kSkip;
  s.record->transformation_code = p + 1;
  if (s.st.store.power == kMissing) s.st.store.power_offset = s.ws->x(p);
  return Next::kGoOn;
}

// Default levels of a name given without a list.
Next default_levels(Scan& s, int32_t t, int32_t r, PredictFactorRow& row) {
  const ColumnView c = table_column(s.st.facode, t);
  const PredictModelFactor& mf = s.st.store.model_factor[at(r)];
  const int32_t n = c.size();
  const int32_t field = mf.key;
  const int32_t word4 = c.factor_count();
  if (c.kind() == column_kind::kTrait) return store_levels(s.st, row, counting(n)) ? Next::kGoOn : Next::kSkip;
  if (mf.function_term != 0) {
    const int32_t fk = table_column(s.st.facode, mf.function_term).kind();
    if (fk == column_kind::kSpline || fk == column_kind::kPolynomial || fk == -24 || fk == -34 || fk == -10 ||
        fk == -13) {
      // The function term's design points, where the design recorded them.
      std::vector<double> points;
      if (design_points(s, mf.function_term, points))
        return store_levels(s.st, row, points) ? Next::kGoOn : Next::kSkip;
      out(s.st, " Warning: " + text(s.st, 1, 60));
      out(s.st, std::string(10, ' ') + "Default levels to predict " + name20(s.st, t));
      out(s.st, std::string(10, ' ') + "are not yet available within Ostrel");
      out(s.st, std::string(10, ' ') + "Maybe insert an R header line [0] before PREDICT");
      return Next::kSkip;
    }
    return store_levels(s.st, row,
                        {summary(s.st, field, smllcm_t::kMin), summary(s.st, field, smllcm_t::kSum),
                         summary(s.st, field, smllcm_t::kMax)})
               ? Next::kGoOn
               : Next::kSkip;
  }
  std::vector<double> values;
  if (n == 1 && word4 < 1) {
    values = {summary(s.st, field, smllcm_t::kSum)};
  } else if (n == 1) {
    const int64_t start = c.value_list_base();
    if (s.ws == nullptr || start < 0 || start + word4 > s.ws->lenx()) return notice(s);
    for (int32_t i = 1; i <= word4; ++i) values.push_back(s.ws->x(start + i));
  } else if (word4 == -1) {
    values = counting(n + 1);
  } else if (c.field_count() > 1 && mf.random_term < 0 && c.value_list_base() >= 1) {
    return marker_levels(s, c, row);
  } else if (n != c.field_count()) {
    // The same row of an earlier statement with n levels lends its levels.
    for (int32_t j = 1; j < s.k; ++j) {
      const PredictFactorRow& earlier = s.st.store.statement_row(j, r);
      if (earlier.level_count == n && earlier.level_position > 0) {
        row.level_position = earlier.level_position;
        row.level_count = n;
        return Next::kGoOn;
      }
    }
    values = counting(n);
  } else {
    for (int32_t i = 0; i < n; ++i) values.push_back(summary(s.st, field + i, smllcm_t::kSum));
  }
  return store_levels(s.st, row, values) ? Next::kGoOn : Next::kSkip;
}

// Listed values above the data maximum (statements 1 to 11).
void check_levels(const Scan& s, int32_t t, int32_t r, const PredictFactorRow& row) {
  const PredictModelFactor& mf = s.st.store.model_factor[at(r)];
  const auto value = [&](int32_t i) { return s.st.store.level_value[at(row.level_position + i - 1)]; };
  const std::string name = trim(name20(s.st, t));
  if (mf.column != t) {
    double largest = -1e30;
    for (int32_t i = 1; i <= row.level_count; ++i) largest = std::max(largest, value(i));
    if (largest > table_column(s.st.facode, t).size())
      out(s.st, " Warning: Predict levels for " + name + " seem too large.");
    return;
  }
  if (s.k > 11 || mf.key < 1 || mf.key > std::min(s.st.reord.record_length, smllcm_t::kMaxFields)) return;
  const double maximum = summary(s.st, mf.key, smllcm_t::kMax);
  int32_t above = 0;
  for (int32_t i = 1; i <= row.level_count; ++i) {
    if (value(i) <= maximum) continue;
    ++above;
    if (above <= 2 || i == row.level_count) {
      out(s.st, fio::format("(' Warning: Predict level value of ',G12.4,' for ',A)", value(i), name));
      out(s.st, fio::format("(10X,' is greater than maximum in the data of ',G12.4)", maximum));
    }
  }
  if (above >= 6) {
    out(s.st, fio::format("(' Warning:',I5,' of the',I6,' prediction levels for ',A)", above, row.level_count, name));
    out(s.st, fio::format("(10X,'are greater than maximum in the data of ',G12.4)", maximum));
    out(s.st, "");
  }
}

// A name of the classify set at the scan position, with its level list.
Next classify_name(Scan& s) {
  s.item_start = s.p;
  int32_t end = s.p;
  while (end <= last(s.st) && ch(s.st, end) != ' ') ++end;
  for (const char sep : {'.', ':'})
    for (int32_t i = s.p; i < end; ++i)
      if (ch(s.st, i) == sep) {
        s.st.alpha.jobline.at(at(i)) = ' ';
        break;
      }
  int32_t t = 0;
  const int32_t from = s.p;
  if (pickds(s.reader, t, s.p, pickds_mode::kQualifier) != 0) return notice(s);
  if (s.p == from) s.p = end;
  const std::string name = trim(text(s.st, from, s.p - 1));
  if (t == 0) {
    // A name that is no column: reported at the end of the statement, which
    // is then skipped; its level list is passed over.
    q7verror("Predict: " + name + " not in model!", 2);
    s.unknown.push_back(name);
    std::vector<double> scratch(at(kLevelValueCapacity));
    int32_t job = channel::kJob;
    int32_t count = 0;
    return q7vpvc(s.reader, job, s.st.workin.prediction_channel, s.p, scratch, kLevelValueCapacity, count, false) != 0
               ? notice(s)
               : Next::kGoOn;
  }
  int32_t job = channel::kJob;
  int32_t count = 0;
  if (t < 0) t = -t;
  if (table_column(s.st.facode, t).kind() == column_kind::kStructure)
    t = table_column(s.st.facode, t).structure_factor();
  const int32_t r = s.st.facode.columns.valid(t) ? factor_row_of(s.st, t) : 0;
  if (r == 0) {
    if (s.st.facode.columns.valid(t) && table_column(s.st.facode, t).kind() == column_kind::kTrait) return Next::kGoOn;
    std::string shown = name;
    shown.resize(20, ' ');
    out(s.st, " " + shown + " does not appear in the model");
    s.st.workin.job_status = kNameNotInModel;
    return Next::kSkip;
  }
  PredictFactorRow& row = s.st.store.statement_row(s.k, r);
  if (row.level_count >= 1) {
    out(s.st, " Invalid PREDICT statement: term repeated");
    out(s.st, text(s.st, 1, 60));
    out(s.st, name);
    s.st.workin.job_status = kBadArgument;
    return Next::kSkip;
  }
  row.column = t;
  const int32_t next = s.st.store.level_value_next;
  const std::span<double> room(s.st.store.level_value.data() + next, at(kLevelValueCapacity - next + 1));
  if (q7vpvclit(s.reader, job, s.st.workin.prediction_channel, s.p, room, kLevelValueCapacity - next, count, false, t,
                {}) != 0)
    return notice(s);
  if (count > 0) {
    row.level_position = next;
    row.level_count = count;
    s.st.store.level_value_next = next + count;
    if (table_column(s.st.facode, t).kind() != column_kind::kTrait) check_levels(s, t, r, row);
  } else if (const Next n = default_levels(s, t, r, row); n != Next::kGoOn) {
    return n;
  }
  ++s.classified;
  s.st.store.statement_row(s.k, s.classified).sort_number = r;
  return Next::kGoOn;
}

// ---------------------------------------------------------------------------
// Lists read in their place.

// "!PARALLEL": the first name found among the model's factors leads.
Next parallel_list(Scan& s) {
  blank_word(s.st, s.p);
  bool first = true;
  for (;;) {
    while (ch(s.st, s.p) == ' ' && s.p <= last(s.st)) ++s.p;
    if (s.p > last(s.st)) return Next::kEnd;
    if (ch(s.st, s.p) == '!') return Next::kGoOn;
    s.item_start = s.p;
    int32_t t = 0;
    if (pickds(s.reader, t, s.p, pickds_mode::kQualifier) != 0) return notice(s);
    if (t == 0) {
      s.record->parallel_row = -1;
      return Next::kGoOn;
    }
    t = std::abs(t);
    int32_t found = 0;
    for (int32_t r = 1; r <= s.st.store.factor_count && found == 0; ++r)
      if (s.st.store.model_factor[at(r)].column == t) found = r;
    if (found == 0) continue;
    s.st.store.statement_row(s.k, found).parallel_code = first ? 1 : -1;
    if (first) s.record->parallel_row = found;
    first = false;
  }
}

// Passes blanks and commas; a line ending in a comma continues on the next
// job line.  Returns kGoOn at the next item, kEnd at the end of the line
// and kSkip when the job input ends inside the list.
Next pass_separators(Scan& s) {
  for (;;) {
    while (s.p <= last(s.st) && (ch(s.st, s.p) == ' ' || ch(s.st, s.p) == ',')) ++s.p;
    if (s.p <= last(s.st)) return Next::kGoOn;
    const std::string rest = trim(text(s.st, 1, last(s.st)));
    if (rest.empty() || rest.back() != ',') return Next::kEnd;
    int32_t job = channel::kJob;
    if (gtline(s.reader, job) != 0 || s.st.alpha.jobline.view().starts_with("!STOP")) {
      out(s.st, "");
      out(s.st, fio::format("(' Notice: Unexpected END of PREDICT line at position',I4)", s.p));
      return Next::kSkip;
    }
    upcase(s.st.alpha.jobline, s.st.workin.line_length);
    s.p = 1;
  }
}

// The column of the name at the scan position (0 when none), an alias
// replaced by the column it stands for; `from` is where the name began.
int32_t list_name(Scan& s, int32_t& from, bool& unreadable) {
  s.item_start = from = s.p;
  int32_t t = 0;
  unreadable = pickds(s.reader, t, s.p, pickds_mode::kQualifier) != 0;
  if (unreadable || t == 0) return 0;
  t = std::abs(t);
  if (s.st.facode.columns.valid(t) && table_column(s.st.facode, t).kind() == column_kind::kStructure)
    t = table_column(s.st.facode, t).structure_factor();
  return s.st.facode.columns.valid(t) ? t : 0;
}

// Reads the values after a list name into the level value area (at most
// the room left); false when the list reader refuses them.
bool list_values(Scan& s, int32_t factor, int32_t first, int32_t& count) {
  int32_t job = channel::kJob;
  const int32_t room = kLevelValueCapacity - first;
  if (room < 1) return false;
  const std::span<double> values(s.st.store.level_value.data() + first, at(room + 1));
  return q7vpvclit(s.reader, job, s.st.workin.prediction_channel, s.p, values, room, count, false, factor, {}) == 0;
}

// "!AVERAGE" (also "!W", "!VI", "!AA", "!ASA"): names with their weights.
Next average_list(Scan& s) {
  blank_word(s.st, s.p);
  for (bool first = true;; first = false) {
    const Next n = pass_separators(s);
    if (n == Next::kSkip) return Next::kSkip;
    if (n == Next::kEnd) {
      if (!first) return Next::kEnd;
      out(s.st, " Warning: Invalid or missing argument to !Average qualifier");
      return Next::kSkip;
    }
    if (ch(s.st, s.p) == '!') {
      if (!first) return Next::kGoOn;
      out(s.st, " Warning: Invalid or missing argument to !Average qualifier");
      return Next::kSkip;
    }
    int32_t from = 0;
    bool unreadable = false;
    const int32_t t = list_name(s, from, unreadable);
    if (t == 0) {
      if (first) {
        out(s.st, " Warning: Invalid or missing argument to !Average qualifier");
        return Next::kSkip;
      }
      return notice(s);
    }
    const int32_t r = factor_row_of(s.st, t);
    if (r == 0) {
      std::string name = trim(text(s.st, from, s.p - 1));
      name.resize(20, ' ');
      out(s.st, " Warning: " + name + " in the PREDICT !Average list");
      out(s.st, std::string(10, ' ') + "is not a classifying factor in the model");
      return Next::kSkip;
    }
    PredictFactorRow& row = s.st.store.statement_row(s.k, r);
    if (row.averaging_code != 0) {
      s.skip_text = trim(text(s.st, from, s.p - 1)) + " is already in an !AVERAGE, !PRESENT or !VIA lists";
      return notice(s);
    }
    const int32_t next = s.st.store.level_value_next;
    int32_t count = 0;
    if (!list_values(s, 0, next, count)) return notice(s);
    row.averaging_code = next;
    row.averaging_count = count;
    s.st.store.level_value_next = next + count;
  }
}

// The model-term conditions of a "!PRESENT" name: some term is the column
// or reads its field, with one field (or the trait), and the column enters
// the model as a covariate, fixed or random term.
bool present_factor(const PredictStatementState& st, int32_t t, int32_t r) {
  const PredictModelFactor& b = st.store.model_factor[at(r)];
  if (b.covariate_term == 0 && b.fixed_term == 0 && b.random_term == 0) return false;
  const bool trait = table_column(st.facode, t).kind() == column_kind::kTrait;
  for (int32_t i = 1; i <= st.workin.model_term_count; ++i) {
    const int32_t u = st.workin.model_term_list[at(i)];
    if (!st.facode.columns.valid(u)) continue;
    const bool reads = u == t || table_column(st.facode, u).field_offset() == table_column(st.facode, t).field_offset();
    if (reads && (trait || table_column(st.facode, u).field_count() == 1)) return true;
  }
  return false;
}

// A "!PRESENT" list: factors whose present combinations are averaged over.
Next present_list(Scan& s) {
  if (s.present_counter >= 100) {
    s.skip_text = "Third !PRESENT list is not allowed";
    return notice(s);
  }
  s.present_counter = s.present_counter < 0 ? 0 : 100;
  s.st.alpha.jobline.at(at(s.p)) = '_';
  blank_word(s.st, s.p);
  for (;;) {
    const Next n = pass_separators(s);
    if (n != Next::kGoOn) return n;
    if (ch(s.st, s.p) < 'A') return Next::kGoOn;
    int32_t from = 0;
    bool unreadable = false;
    const int32_t t = list_name(s, from, unreadable);
    if (unreadable) return notice(s);
    if (t == 0) return Next::kGoOn;
    const int32_t r = factor_row_of(s.st, t);
    const std::string name = trim(text(s.st, from, s.p - 1));
    if (r == 0 || !present_factor(s.st, t, r)) {
      std::string shown = name;
      shown.resize(12, ' ');
      out(s.st, " Warning: " + shown + " is ignored for !PRESENT averaging because");
      out(s.st, std::string(10, ' ') + "it is not a FACTOR in the model");
      out(s.st, " in Line: " + text(s.st, 1, 48) + " ...");
      return Next::kSkip;
    }
    PredictFactorRow& row = s.st.store.statement_row(s.k, r);
    if (row.averaging_code != 0) {
      s.skip_text = name + " is already in an !AVERAGE or !PRESENT list";
      return notice(s);
    }
    row.averaging_code = -(s.present_counter + 1);
    row.averaging_count = 0;
    ++s.present_counter;
    const PredictModelFactor& b = s.st.store.model_factor[at(r)];
    const int32_t labels = b.fixed_term > 0 ? b.fixed_term : (b.random_term > 0 ? b.random_term : t);
    const int32_t next = s.st.store.level_value_next;
    int32_t count = 0;
    if (!list_values(s, labels, next, count)) return notice(s);
    if (row.level_position != 0) {
      if (count > 0) out(s.st, " Prediction levels for " + name + " have already been specified. This is ignored.");
      continue;
    }
    const int32_t size = table_column(s.st.facode, t).size();
    if (count > 0) {
      row.level_position = next;
      row.level_count = count;
      s.st.store.level_value_next = next + count;
      continue;
    }
    bool lent = false;
    for (int32_t j = 1; j < s.k && !lent; ++j) {
      const PredictFactorRow& earlier = s.st.store.statement_row(j, r);
      if (earlier.level_count == size && earlier.level_position > 0) {
        row.level_position = earlier.level_position;
        row.level_count = size;
        lent = true;
      }
    }
    if (!lent && !store_levels(s.st, row, counting(size))) return Next::kSkip;
  }
}

// "!PRWTS" (also "!PW"): the weights of the cells of the first present
// list.  A short list is kept with its missing weights marked by minus the
// number given; the design refuses such markers as weights.
Next present_weights(Scan& s) {
  PredictStatement& r = *s.record;
  if (s.present_counter < 0) {
    out(s.st, " !PRWTS qualifier must follow !PRESENT qualifier");
    return Next::kSkip;
  }
  if (r.present_weights_position != 0) {
    out(s.st, " !PRWTS qualifier has already been set");
    return Next::kSkip;
  }
  int64_t expected = 1;
  for (int32_t row = 1; row <= s.st.store.factor_count; ++row) {
    const PredictFactorRow& f = s.st.store.statement_row(s.k, row);
    if (f.averaging_code <= -1 && f.averaging_code >= -99) expected *= std::max(f.level_count, 0);
  }
  if (expected < 2) {
    out(s.st, " There is a problem with !PRESENT and/or !PRWTS qualifier");
    return Next::kSkip;
  }
  const int32_t next = s.st.store.level_value_next;
  if (next + expected + 1 >= kLevelValueCapacity) {
    out(s.st, "Predict Workspace vector space exhausted.");
    return Next::kSkip;
  }
  s.st.alpha.jobline.at(at(s.p)) = '|';
  blank_word(s.st, s.p);
  int32_t count = 0;
  int32_t job = channel::kJob;
  const std::span<double> values(s.st.store.level_value.data() + next + 1, at(expected + 1));
  if (q7vpvclit(s.reader, job, s.st.workin.prediction_channel, s.p, values, static_cast<int32_t>(expected), count,
                false, 0, {}) != 0)
    return notice(s);
  if (count != expected) {
    out(s.st, fio::format("(' Expected',I4,' values after !PRWTS qualifier but found',I4)", expected, count));
    for (int64_t i = count; i < expected; ++i) s.st.store.level_value[at(next + 1 + i)] = -count;
  }
  s.st.store.level_value[at(next)] = static_cast<double>(expected);
  r.present_weights_position = next + 1;
  s.st.store.level_value_next = next + static_cast<int32_t>(expected) + 1;
  return Next::kGoOn;
}

// The per-term ignore list of "!IGNORE", "!USE", "!ONLY" and "!EXCEPT".
Next ignore_list(Scan& s, int32_t mark, int32_t others) {
  const int32_t terms = s.st.workin.model_term_count;
  PredictStatement& r = *s.record;
  if (r.ignore_list_position == 0) {
    if (s.st.store.integer_list_next + terms >= kIntegerListCapacity + 1) {
      out(s.st, fio::format("(' Warning: PREDICT LINE',I4,' IGNORED - ',A)", s.k, "OUT OF INTEGER SPACE"));
      out(s.st, text(s.st, 1, 72));
      s.list_space_out = true;
      return Next::kEnd;
    }
    r.ignore_list_position = s.st.store.integer_list_next;
    s.st.store.integer_list_next += terms;
    std::fill_n(s.st.store.integer_list.begin() + r.ignore_list_position, terms, 0);
  }
  int32_t* list = s.st.store.integer_list.data() + r.ignore_list_position - 1;  // list[1..terms]
  if (others != 0) std::fill_n(list + 1, terms, others);
  blank_word(s.st, s.p);
  for (int32_t i = s.p; i <= last(s.st); ++i)
    if (ch(s.st, i) == ':') s.st.alpha.jobline.at(at(i)) = '.';
  for (;;) {
    while (ch(s.st, s.p) == ' ' && s.p <= last(s.st)) ++s.p;
    if (s.p > last(s.st)) return Next::kEnd;
    if (ch(s.st, s.p) == '!') return Next::kGoOn;
    s.item_start = s.p;
    const int32_t from = s.p;
    int32_t t = 0;
    if (pickds(s.reader, t, s.p, pickds_mode::kQualifier) != 0) return notice(s);
    int32_t word_end = from;
    while (word_end <= last(s.st) && ch(s.st, word_end) != ' ') ++word_end;
    if (t == 0 && (ch(s.st, from) == '~' || word_end == from)) return Next::kGoOn;  // no name here: the list ends
    int32_t term = 0;
    for (int32_t i = 1; i <= terms && term == 0 && t != 0; ++i)
      if (s.st.workin.model_term_list[at(i)] == std::abs(t)) term = i;
    if (term == 0) {
      std::string name = trim(text(s.st, from, word_end - 1));
      name.resize(20, ' ');
      out(s.st, " Warning: " + name + " in the PREDICT !IGNORE/!USE/!ONLY/!EXCEPT list");
      out(s.st, std::string(10, ' ') + "does not appear in the model");
      for (int32_t f = 1; f <= s.st.store.factor_count; ++f) {
        const PredictModelFactor& m = s.st.store.model_factor[at(f)];
        out(s.st, " " + std::string(s.st.facode.columns.name(m.column).trimmed()) +
                      fio::format("(5I6)", m.key, m.covariate_term, m.fixed_term, m.random_term, m.function_term));
      }
      return Next::kSkip;
    }
    list[term] = mark;
  }
}

// "!ASSOCIATE" (also any qualifier beginning "!N"): one chain of factors
// for the whole job, each later factor's levels nested within the levels
// of the factors before it.  The list lies at statement 1's associate
// position: a count word (this chain's length plus 10 times an earlier
// chain's) and the chain's factor rows, ordered by increasing size.
Next associate_list(Scan& s) {
  PredictStatement& first = s.st.store.statement[1];
  const bool fresh = first.associate_position == 0;
  if (!fresh && !(s.chains == 1)) {
    // A later statement, or a third chain: the first list applies.
    while (s.p <= last(s.st)) {
      s.st.alpha.jobline.at(at(s.p++)) = ' ';
      if (ch(s.st, s.p) == '!') break;
    }
    return Next::kGoOn;
  }
  if (fresh) {
    if (s.st.store.integer_list_next + kAssociateWords > kIntegerListCapacity + 1) {
      out(s.st, fio::format("(' Warning: PREDICT LINE',I4,' IGNORED - ',A)", s.k, "OUT OF INTEGER SPACE"));
      out(s.st, text(s.st, 1, 72));
      return Next::kSkip;
    }
    fio::write_line(channel::kReport, " Notice: This PREDICT !ASSOC ... specification applies to all predictions.");
    s.created_chain = true;
    first.associate_position = s.st.store.integer_list_next;
    s.st.store.integer_list_next += kAssociateWords;
    std::fill_n(s.st.store.integer_list.begin() + first.associate_position, kAssociateWords, 0);
  }
  const int32_t position = first.associate_position;
  const int32_t earlier = fresh ? 0 : s.st.store.integer_list[at(position)];
  ++s.chains;
  blank_word(s.st, s.p);
  // The names, up to the next "!" or the end of the line.
  std::vector<int32_t> columns;
  std::vector<std::string> names;
  for (;;) {
    const Next n = pass_separators(s);
    if (n == Next::kSkip) return Next::kSkip;
    if (n == Next::kEnd || ch(s.st, s.p) == '!') break;
    int32_t from = 0;
    bool unreadable = false;
    const int32_t t = list_name(s, from, unreadable);
    if (unreadable || t == 0 || table_column(s.st.facode, t).size() < 2 ||
        table_column(s.st.facode, t).field_count() != 1)
      return notice(s);
    columns.push_back(t);
    names.push_back(trim(text(s.st, from, s.p - 1)));
  }
  if (columns.size() < 2) {
    out(s.st, " Error in !ASSOC list. It requires more than 1 member");
    out(s.st, "");
    out(s.st, fio::format("(' Notice: Unexpected END of PREDICT line at position',I4)", s.p));
    return Next::kSkip;
  }
  if (earlier + static_cast<int32_t>(columns.size()) > kAssociateWords - 1) return notice(s);
  // Increasing size: a smaller factor moves down past the larger ones,
  // unless "!CROSS" names it (or is bare): it then stays, its levels
  // crossed with the factor before it.
  const auto size = [&](std::size_t i) { return table_column(s.st.facode, columns[i]).size(); };
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (size(i) >= size(i - 1)) continue;
    if (s.cross == 0) {
      for (std::size_t j = i; j > 0 && size(j) < size(j - 1); --j) {
        std::swap(columns[j], columns[j - 1]);
        std::swap(names[j], names[j - 1]);
      }
    } else if ((s.cross == columns[i] || s.cross == -1) && i + 1 < columns.size()) {
      out(s.st,
          " Levels of " + names[i + 1] + " are assumed nested within combinations of " + names[i + 1] + "." + names[i]);
    } else {
      out(s.st, " Failed to process !CROSS .. !ASSOC ...");
      out(s.st, std::string(10, ' ') + "Maybe !ASSOC factors not in order of increasing size.");
    }
  }
  const int32_t at_chain = earlier % 10 + earlier / 10;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int32_t r = factor_row_of(s.st, columns[i]);
    if (r == 0) {
      s.skip_text = names[i] + " is not in the model";
      return notice(s);
    }
    s.st.store.integer_list[at(position + 1 + at_chain + static_cast<int32_t>(i))] = r;
    if (s.record->debug_switch != 0 || s.st.debug)
      fio::write_line(s.st.workin.screen_channel,
                      " !ASSOCIATE: " + names[i] + fio::format("(I6)", table_column(s.st.facode, columns[i]).size()));
  }
  s.st.store.integer_list[at(position)] = static_cast<int32_t>(columns.size()) + 10 * earlier;
  return Next::kGoOn;
}

// ---------------------------------------------------------------------------
// Qualifiers in their place.

// A back-transformation link named at the position.
bool link_here(Scan& s) {
  PredictStatement& r = *s.record;
  if (r.transformation_code >= 2) return false;
  for (const auto& [q, n, v] : kLinks) {
    if (!starts(s.st, s.p, std::string_view(q).substr(0, static_cast<std::size_t>(n)))) continue;
    r.transformation_code = option(s.reader, q, n, v);
    return true;
  }
  return false;
}

Next unrecognised(Scan& s) {
  out(s.st, " Unrecognised QUALIFIER " + text(s.st, s.p, s.p + 10) + fio::format("(' AT CHARACTER ',I3)", s.p) +
                " of PREDICT statement");
  if (ch(s.st, s.p + 1) != ' ') return Next::kSkip;
  ++s.p;
  return Next::kGoOn;
}

// ---------------------------------------------------------------------------
// The plot qualifier and its sub-options.

void warn(const PredictStatementState& st, const std::string& line) { fio::write_line(st.workin.screen_channel, line); }

// Whether column t is classified by statement k.
bool classified_column(const PredictStatementState& st, int32_t k, int32_t t) {
  for (int32_t r = 1; r <= st.store.factor_count; ++r)
    if (t != 0 && st.store.statement_row(k, r).column == t) return true;
  return false;
}

// Passes the sub-option word at the scan position.
void pass_word(Scan& s) {
  while (s.p <= last(s.st) && ch(s.st, s.p) != ' ' && ch(s.st, s.p) != '!') ++s.p;
}

// A number after the scan position; the position passes it when read.
bool plot_number(Scan& s, double& value) {
  int32_t p = s.p;
  while (p <= last(s.st) && ch(s.st, p) == ' ') ++p;
  const std::string rest = text(s.st, p, std::min(p + 30, last(s.st)));
  if (rest.empty() || rest[0] == '!' || rest[0] == '^') return false;
  char* end = nullptr;
  value = std::strtod(rest.c_str(), &end);
  if (end == rest.c_str()) return false;
  s.p = p + static_cast<int32_t>(end - rest.c_str());
  return true;
}

// The columns named up to the next "!" or "^" or the end of the line.
std::vector<int32_t> plot_names(Scan& s, std::vector<std::string>& names) {
  std::vector<int32_t> columns;
  for (;;) {
    while (s.p <= last(s.st) && (ch(s.st, s.p) == ' ' || ch(s.st, s.p) == ',')) ++s.p;
    if (s.p > last(s.st) || ch(s.st, s.p) == '!' || ch(s.st, s.p) == '^') return columns;
    const int32_t start = s.p;
    int32_t t = 0;
    if (pickds(s.reader, t, s.p, pickds_mode::kQualifier) != 0 || s.p == start) {
      pass_word(s);
      t = 0;
    }
    names.push_back(trim(text(s.st, start, s.p - 1)));
    columns.push_back(std::abs(t));
    if (t == 0) return columns;
  }
}

void add_fields(Scan& s, std::array<int32_t, 42>& w, bool lines) {
  const int32_t first = lines ? 23 : 18;
  const std::string what = lines ? "LINES" : "LABELS";
  std::vector<std::string> names;
  const std::vector<int32_t> columns = plot_names(s, names);
  int32_t n = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int32_t t = columns[i];
    if (t == 0) {
      if (i == 0) warn(s.st, "Warning: no factor found after ADD" + what + " - ignored");
      break;
    }
    if (t > s.st.reord.record_length) {
      warn(s.st, "Warning: " + names[i] + " is not a factor in the dataset - ignored");
    } else if (std::find(s.st.workin.trait_column_list.begin(), s.st.workin.trait_column_list.end(), t) !=
               s.st.workin.trait_column_list.end()) {
      warn(s.st, "Warning: " + names[i] + " listed under ADD is the y-variable or a trait in the model - ignored");
    } else if (classified_column(s.st, s.k, t)) {
      warn(s.st, "Warning: " + names[i] + " listed under ADD is a prediction factor - ignored");
    } else if (std::find(w.begin() + first, w.begin() + first + n, t) != w.begin() + first + n) {
      warn(s.st, "Warning: ij=" + std::to_string(t) + " already listed under ADD");
    } else if (n == 5) {
      warn(s.st, "A maximum of 5 factors can bespecified for ADD - " + names[i] + " is ignored");
    } else {
      w[static_cast<std::size_t>(first + n++)] = t;
    }
  }
}

// Superimposed (before the conditioning ones) or conditioning factors.
void role_factors(Scan& s, std::array<int32_t, 42>& w, bool superimpose, int32_t& gcnt, int32_t& ccnt) {
  const std::string what = superimpose ? "SUPERIMPOSE" : "CONDITION";
  std::vector<std::string> names;
  const std::vector<int32_t> columns = plot_names(s, names);
  if (columns.empty() || columns[0] == 0) warn(s.st, "Warning: no factor found after " + what);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int32_t t = columns[i];
    if (t == 0) break;
    if (!classified_column(s.st, s.k, t)) {
      warn(s.st, "Warning: factor (" + names[i] + ") listed after " + what + " is not a prediction factor - ignored");
      continue;
    }
    const auto listed = w.begin() + 29;
    if (std::find(listed, listed + gcnt + ccnt, t) != listed + gcnt + ccnt || w[28] == t) {
      warn(s.st, "Warning: factor (" + names[i] + ") in " + what + " already listed - ignored");
      continue;
    }
    if (gcnt + ccnt >= 12) continue;  // words 29 to 40
    if (superimpose) {
      std::copy_backward(listed + gcnt, listed + gcnt + ccnt, listed + gcnt + ccnt + 1);
      *(listed + gcnt++) = t;
    } else {
      *(listed + gcnt + ccnt++) = t;
    }
  }
}

// Fills the x-axis factor when none was given and appends the classified
// factors that no list names as conditioning factors.
void close_plot_roles(Scan& s, std::array<int32_t, 42>& w, int32_t gcnt, int32_t& ccnt) {
  std::vector<int32_t> classified;
  for (int32_t r = 1; r <= s.st.store.factor_count; ++r)
    if (const int32_t c = s.st.store.statement_row(s.k, r).column; c != 0) classified.push_back(c);
  const auto listed = w.begin() + 29;
  const auto in_lists = [&](int32_t c) { return std::find(listed, listed + gcnt + ccnt, c) != listed + gcnt + ccnt; };
  if (w[28] == 0) {
    // A plain "!PLOT" sets no lists: only the way to name the x axis is said.
    if (gcnt + ccnt > 0) warn(s.st, "  !Plot: SUPERIMPOSE/CONDITION factors set with no XAXIS factor set");
    warn(s.st,
         "  !Plot: \"!PLOT ^XAXIS factor\" sets the factor along the x axis; without it the first factor "
         "of the statement that no list names is taken.");
    int32_t x = 0;
    for (const int32_t c : classified)
      if (x == 0 && !in_lists(c)) x = c;
    if (x == 0 && gcnt + ccnt > 0) {
      // Every factor is listed: the first of the lists takes the x axis.
      x = w[29];
      std::copy(listed + 1, listed + gcnt + ccnt, listed);
      w[static_cast<std::size_t>(28 + gcnt + ccnt)] = 0;
      if (gcnt > 0) {
        --gcnt;
      } else {
        --ccnt;
      }
    }
    w[28] = x;
    if (x != 0) warn(s.st, trim(name20(s.st, x)) + " will now be the XAXIS factor");
  }
  for (const int32_t c : classified)
    if (c != w[28] && !in_lists(c) && gcnt + ccnt < 12) w[static_cast<std::size_t>(29 + gcnt + ccnt++)] = c;
  w[4] = gcnt;
  w[5] = ccnt;
}

Next plot_suboptions(Scan& s) {
  PredictStatement& r = *s.record;
  r.plot_switch = -1;
  blank_word(s.st, s.p);
  std::array<int32_t, 42>& w = s.st.store.plot_options[at(s.k)];
  w.fill(0);
  s.st.store.plot_save_name[at(s.k)].clear();
  int32_t gcnt = 0, ccnt = 0;
  Next next = Next::kGoOn;
  for (;;) {
    next = pass_separators(s);
    if (next != Next::kGoOn || ch(s.st, s.p) == '!') break;
    std::string word = text(s.st, s.p, s.p + 5);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto is = [&](std::string_view q) { return word.starts_with(q); };
    const int32_t word_start = s.p;
    pass_word(s);
    double a = 0.0, b = 0.0;
    if (is("^ADD")) {
      w[1] = 1;
      if (is("^ADDL")) add_fields(s, w, word.size() > 5 && word[5] == 'I');
    } else if (is("^NOS")) {
      w[2] = -1;
    } else if (is("^SEM")) {
      if (plot_number(s, a)) {
        w[2] = static_cast<int32_t>(100.0 * a);
      } else {
        warn(s.st, "Warning: SEMULT should be followed by a number - ignored");
      }
    } else if (is("^JOI")) {
      w[3] = 1;
    } else if (is("^XA")) {
      std::vector<std::string> names;
      const std::vector<int32_t> c = plot_names(s, names);
      if (c.empty() || c[0] == 0) {
        warn(s.st, "Warning: no factor found after XAXIS - ignored");
      } else if (!classified_column(s.st, s.k, c[0])) {
        warn(s.st, "Warning: X-axis factor is not a prediction factor - ignored");
      } else {
        w[28] = c[0];
      }
    } else if (is("^SUP") || is("^CON")) {
      role_factors(s, w, is("^SUP"), gcnt, ccnt);
    } else if (is("^GOT")) {
      if (plot_number(s, a)) {
        w[5] = static_cast<int32_t>(a);
      } else {
        warn(s.st, "Warning: GOTO should be followed by a page number - ignored");
      }
    } else if (is("^SAV")) {
      while (s.p <= last(s.st) && ch(s.st, s.p) == ' ') ++s.p;
      if (s.p > last(s.st) || ch(s.st, s.p) == '^' || ch(s.st, s.p) == '!') {
        warn(s.st, "Warning: SAVEPLOT should be followed by a filename - ignored");
      } else {
        const int32_t start = s.p;
        pass_word(s);
        // The name as written (the qualifier scan upper-cases only the
        // qualifier words).
        std::string name = text(s.st, start, s.p - 1).substr(0, 15);
        s.st.store.plot_save_name[at(s.k)] = name;
        w[41] = 1;
        warn(s.st, "savePlot=\"" + name + "\"");
      }
    } else if (is("^LAY")) {
      if (plot_number(s, a) && plot_number(s, b)) {
        w[6] = static_cast<int32_t>(a);
        w[7] = static_cast<int32_t>(b);
      } else {
        warn(s.st, "Warning: LAYOUT specifier should be followed by two numbers (rows, columns) - ignored");
      }
    } else if (is("^BYC")) {
      w[8] = 1;
    } else if (is("^ABBR")) {
      if (plot_number(s, a)) {
        w[word.size() > 5 && word[5] == 'X'   ? 13
          : word.size() > 5 && word[5] == 'S' ? 14
                                              : 12] = static_cast<int32_t>(a);
      } else {
        warn(s.st, "Warning: " + trim(word) + " should be followed by the number of characters - ignored");
      }
    } else if (is("^PAN") || is("^LAB")) {
      if (plot_number(s, a)) {
        w[is("^PAN") ? 10 : 9] = static_cast<int32_t>(10.0 * a);
      } else {
        warn(s.st, std::string("Warning: ") + (is("^PAN") ? "PANELCHARSIZE" : "LABCHARSIZE") +
                       " should be followed by a number - ignored");
      }
    } else if (is("^VER")) {
      w[11] = 1;
    } else if (is("^BLA")) {
      if (plot_number(s, a)) {
        w[15] = static_cast<int32_t>(a);
      } else {
        warn(s.st, "  Plot: ^BLANKPANELS should be followed by a number - ignored");
      }
    } else if (is("^EXT")) {
      if (plot_number(s, a) && plot_number(s, b)) {
        w[16] = static_cast<int32_t>(a);
        w[17] = static_cast<int32_t>(b);
      } else {
        warn(s.st, "Warning: EXTRABLANKS should be followed by two numbers (no of blanks, every * pages) - ignored");
      }
    } else {
      warn(s.st, "Warning: Plot sub-option not recognised- '" + trim(word) + "' - ignored");
    }
    for (int32_t i = word_start; i < s.p && i <= last(s.st); ++i) s.st.alpha.jobline.at(at(i)) = ' ';
  }
  close_plot_roles(s, w, gcnt, ccnt);
  return next;
}

Next qualifier_here(Scan& s) {
  PredictStatement& r = *s.record;
  s.item_start = s.p;
  const auto is = [&](std::string_view q) { return starts(s.st, s.p, q); };
  if (is("!CRO")) {
    s.cross = option(s.reader, "!CRO!cro", 4, -1);
  } else if (is("!N") || is("!ASS")) {
    return associate_list(s);
  } else if (is("!AL")) {
    r.estimability = option(s.reader, "!AL!al", 3, -2);
  } else if (is("!PRI")) {
    r.estimability = option(s.reader, "!PRI!pri", 4, -2);
  } else if (is("!DE")) {
    r.decimals = option(s.reader, "!DE!de", 3, 7);
  } else if (is("!SE")) {
    r.sed_code = 4 * (r.sed_code / 4) + 2;
  } else if (is("!VP")) {
    r.sed_code |= 1;
  } else if (is("!QU") || is("!TW")) {
    r.sed_code = r.sed_code % 4 + 4;
  } else if (is("!TD")) {
    r.sed_code = r.sed_code % 8 + 8;
  } else if (is("!PL")) {
    return plot_suboptions(s);
  } else if (is("!W") || is("!VI") || is("!AA") || is("!ASA") || is("!AV")) {
    return average_list(s);
  } else if (is("!PRE")) {
    return present_list(s);
  } else if (is("!PW") || is("!PRW")) {
    return present_weights(s);
  } else if (is("!PO")) {
    const int32_t p = s.p;
    s.st.store.power = dpoptn(s.reader, "!PO!po", 3, 0.0);
    s.st.alpha.jobline.set(at(p), at(p + 3), "!PO ");
    s.st.store.power_offset = dpoptn(s.reader, "!PO!po", 3, 0.0);
  } else if (is("!PA")) {
    return parallel_list(s);
  } else if (is("!M")) {
    r.margin_code = option(s.reader, "!M!m", 2, 1);
  } else if (is("!FIT")) {
    r.margin_code = option(s.reader, "!FIT!fit", 4, 1);
  } else if (is("!INR")) {
    r.interaction_rule = option(s.reader, "!INR!inr", 4, 1);
  } else if (is("!FIX")) {
    r.interaction_rule = option(s.reader, "!FIX!fix", 4, 1);
  } else if (is("!EXR")) {
    r.interaction_rule = option(s.reader, "!EXR!exr", 4, -1);
  } else if (is("!EX")) {
    return ignore_list(s, -1, 1);
  } else if (is("!I")) {
    return ignore_list(s, -1, 0);
  } else if (is("!U")) {
    return ignore_list(s, 1, 0);
  } else if (is("!O")) {
    return ignore_list(s, 1, -1);
  } else if (is("!Z")) {
    // passed over without a message
  } else if (!link_here(s)) {
    return unrecognised(s);
  } else if (unknown_link(s)) {
    return Next::kSkip;
  }
  // Whatever the reader left of the qualifier word is passed over.
  if (ch(s.st, s.p) == '!') blank_word(s.st, s.p);
  return Next::kGoOn;
}

// ---------------------------------------------------------------------------
// The end of the statement.

void sort_numbers(const PredictStatementState& st, int32_t k) {
  const int32_t f = st.store.factor_count;
  int32_t classified = 0;
  for (int32_t r = 1; r <= f; ++r)
    if (st.store.statement_row(k, r).sort_number != 0) ++classified;
  // The trait factor goes last among the classify factors.
  for (int32_t j = 1; j < classified; ++j) {
    const int32_t r = st.store.statement_row(k, j).sort_number;
    if (table_column(st.facode, st.store.model_factor[at(r)].column).kind() != column_kind::kTrait) continue;
    for (int32_t i = j; i < classified; ++i)
      st.store.statement_row(k, i).sort_number = st.store.statement_row(k, i + 1).sort_number;
    st.store.statement_row(k, classified).sort_number = r;
    break;
  }
  const auto used = [&](int32_t n) {
    for (int32_t i = 1; i <= f; ++i)
      if (st.store.statement_row(k, i).sort_number == n) return true;
    return false;
  };
  // The other places take the rows not yet placed: a place keeps its own
  // row when that is free, else the smallest free row (counting on from
  // the last place given would pass over free rows below it and run
  // beyond the table).
  for (int32_t r = 1; r <= f; ++r) {
    PredictFactorRow& row = st.store.statement_row(k, r);
    if (row.sort_number != 0) continue;
    int32_t given = r;
    if (used(given)) {
      given = 1;
      while (used(given)) ++given;
    }
    row.sort_number = given;
  }
}

int64_t cell_count(const PredictStatementState& st, int32_t k) {
  int64_t cells = 1;
  int32_t parallel_length = 0;
  for (int32_t r = 1; r <= st.store.factor_count; ++r) {
    const PredictFactorRow& row = st.store.statement_row(k, r);
    if (row.column == 0) continue;
    int64_t count = row.level_count;
    const int32_t fc = table_column(st.facode, row.column).field_count();
    if (st.store.model_factor[at(r)].key >= 1 && fc > 1) count /= fc;
    cells *= count;
    if (row.parallel_code == 0) continue;
    if (parallel_length == 0) {
      parallel_length = row.level_count;
      continue;
    }
    if (count != 0) cells /= count;
    if (row.level_count != parallel_length) {
      const std::string a = " Notice: Predict levels for " + trim(name20(st, row.column)) +
                            fio::format("(' with',I4,' values')", row.level_count);
      const std::string b =
          fio::format("(10X,'differs in length from other !PARALLEL terms (',I4,').')", parallel_length);
      for (int unit : {channel::kScreen, channel::kReport}) {
        fio::write_line(unit, a);
        fio::write_line(unit, b);
      }
      if (st.workin.screen_channel != channel::kScreen) {
        fio::write_line(st.workin.screen_channel, a);
        fio::write_line(st.workin.screen_channel, b);
      }
    }
  }
  return cells;
}

// The table size: false when the statement is skipped for it.  A
// statement with a present list, or any statement once an associate chain
// is given, averages over cells that the data decide: no limit applies.
bool size_accepted(const Scan& s, int32_t k, int64_t cells) {
  if (s.present_counter >= 0 || s.st.store.statement[1].associate_position != 0) return true;
  if (cells >= 1 && cells <= 5000) {
    int64_t total = 0;
    for (int32_t j = 1; j <= k; ++j) total += s.st.store.statement[at(j)].cell_count;
    return total < 50001;
  }
  std::vector<int> units{channel::kScreen, s.st.workin.prediction_channel};
  if (s.st.workin.screen_channel != channel::kScreen) units.push_back(s.st.workin.screen_channel);
  for (int unit : units) {
    fio::write_line(unit, "");
    fio::write_line(unit,
                    fio::format("(' ** Warning: Predict table size of',I10,' appears excessively large.')", cells));
    fio::write_line(unit, std::string(10, ' ') + "If correct, it may take a long time and if it fails,");
    fio::write_line(unit, std::string(15, ' ') + "predict sections of the table in separate runs");
  }
  if (cells < 100001) return true;
  for (int unit : {channel::kScreen, s.st.workin.prediction_channel})
    fio::write_line(unit,
                    std::string(10, ' ') + "This predict is being ignored since it requests more than 100 000 values");
  return false;
}

int32_t skip_statement(Scan& s) {
  // A chain begun by a statement that is skipped does not apply to others.
  if (s.created_chain) s.st.store.statement[1].associate_position = 0;
  *s.record = PredictStatement{};
  s.record->decimals = 0;
  s.record->interaction_rule = 0;
  s.record->skip_mark = -1;
  s.st.facode.columns.set_count(s.columns_at_start);
  out(s.st, " Warning: Skipping " + trim(text(s.st, 1, last(s.st))) + " ...");
  out(s.st, std::string(10, ' ') + s.skip_text.substr(0, 80));
  return 1;
}

// The outermost factor of the associate chain cannot also be averaged over
// the present cells: its levels carry the chain's weights.
bool outer_factor_present(const Scan& s) {
  const int32_t position = s.st.store.statement[1].associate_position;
  if (s.present_counter < 0 || position == 0) return false;
  const int32_t r = s.st.store.integer_list[at(position + 1)];
  if (r < 1 || s.st.store.statement_row(s.k, r).averaging_code >= 0) return false;
  out(s.st, " !ASSOCIATE qualifier outer factor may not also be specified in !PRESENT.");
  out(s.st, "");
  out(s.st, fio::format("(' Notice: Unexpected END of PREDICT line at position',I4)", s.p));
  return true;
}

int32_t end_statement(Scan& s, bool out_of_list_space) {
  if (outer_factor_present(s)) return skip_statement(s);
  if (!out_of_list_space) {
    sort_numbers(s.st, s.k);
    if (s.st.debug) trace_statement(s.st, s.k);
    const int64_t cells = cell_count(s.st, s.k);
    s.record->cell_count = static_cast<int32_t>(std::min<int64_t>(cells, INT32_MAX));
    if (!size_accepted(s, s.k, cells)) return skip_statement(s);
  }
  if (s.st.store.power != kMissing) s.record->transformation_code = 11;
  if (!s.unknown.empty() || s.st.facode.columns.count() != s.columns_at_start) {
    for (std::string name : s.unknown) {
      name.resize(kColumnNameLength, ' ');
      out(s.st, " Unrecognised name [" + name + "] on PREDICT line");
    }
    return skip_statement(s);
  }
  return 0;
}

}  // namespace

int32_t scan_statement(const PredictStatementState& st, int32_t k, Workspace* ws) {
  Scan s(st);
  s.k = k;
  s.ws = ws;
  s.record = &st.store.statement[at(k)];
  s.columns_at_start = st.facode.columns.count();
  s.skip_text = text(st, 1, 80);
  first_pass(s);
  if (unknown_link(s)) return skip_statement(s);
  const std::size_t blank = st.alpha.jobline.view().substr(0, at(last(st))).find(' ');
  s.p = blank == std::string_view::npos ? last(st) + 1 : static_cast<int32_t>(blank) + 1;
  for (;;) {
    const std::string rest = trim(text(st, s.p, last(st)));
    const std::size_t first = rest.find_first_not_of(' ');
    if (first == std::string::npos) return end_statement(s, false);
    if (rest.substr(first) == ",") {
      int32_t job = channel::kJob;
      // The reader gives a "!STOP" line at the end of the job input.
      if (gtline(s.reader, job) != 0 || st.alpha.jobline.view().starts_with("!STOP")) {
        out(st, "");
        out(st, fio::format("(' Notice: Unexpected END of PREDICT line at position',I4)", s.p));
        return skip_statement(s);
      }
      upcase(st.alpha.jobline, st.workin.line_length);
      s.p = 1;
      continue;
    }
    Next n = Next::kGoOn;
    if (ch(st, s.p) == ' ') {
      ++s.p;
      continue;
    }
    n = ch(st, s.p) == '!' ? qualifier_here(s) : classify_name(s);
    if (n == Next::kSkip) return skip_statement(s);
    if (n == Next::kEnd) return end_statement(s, s.list_space_out);
  }
}

}  // namespace ostrel
