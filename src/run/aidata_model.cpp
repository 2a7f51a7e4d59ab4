// The model-line phase of the job driver: the response(s) and the
// qualifiers that stand with them, the Trait column of a multi-trait model,
// the model terms (readmd) and the tidying of the term list.
#include "run/aidata_model.h"

#include <algorithm>
#include <array>
#include <climits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "language/gtline.h"
#include "language/option.h"
#include "language/pickds.h"
#include "language/readmd.h"
#include "mme/data_part.h"
#include "run/run_states.h"
#include "shared/glm_codes.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int32_t kLine = kJobLineLength;
constexpr int32_t kMaxResponses = 20;
constexpr int32_t kWeightListStart = 50;  // the weight list is entries 51.. of the response list
constexpr int32_t kLastWeightEntry = 99;  // entry 100 always stays 0 and ends the list

// A failure of the reading, with its text.  Where a step gives no reason
// of its own the reading's current context says what was being read: it
// goes along as `context` ("reading Overdispersion factor", say).
struct PhaseFailure {
  std::string text;
};

[[noreturn]] void fail(std::string_view text) { throw PhaseFailure{std::string(text)}; }

// The responses' declared sizes (" y 3" on a field line) are their traits,
// and every per-record table of the analysis is sized by the trait count:
// a count beyond what the multivariate forming handles is refused here,
// naming the response at which the sum passes the limit.
[[noreturn]] void too_many_traits(RunState& run, int32_t column, int64_t traits) {
  const std::string name(run.facode.columns.name(column).trimmed());
  const std::string limit = std::to_string(kMaxTraits);
  echo(" Error: The responses declare " + std::to_string(traits) + " traits with " + name + "; at most " + limit +
       " traits may be analysed together.");
  fail("Too many traits [max " + limit + "] declared for " + name);
}

char line_at(RunState& run, int32_t i) {
  return (i >= 1 && i <= kLine) ? run.alpha.jobline.at(static_cast<std::size_t>(i)) : ' ';
}

// Blanks the job line from `from` to `to` (1-based, inclusive, clipped).
void blank_text(RunState& run, int32_t from, int32_t to) {
  from = std::max(from, 1);
  to = std::min(to, kLine);
  if (to >= from) run.alpha.jobline.set(static_cast<std::size_t>(from), static_cast<std::size_t>(to), "");
}

// A number written at `from` or after it (leading blanks skipped), read by
// the job-line number reader from a copy of the line.  Only text that
// starts a number is read: a "~", a qualifier or a term that follows a
// bare qualifier stays as it is, and a trailing comma does not pull in the
// next line, so a bare "!PHI" or "!DIS" never damages the model line.
struct LineNumber {
  bool found = false;
  double value = kMissing;
  int32_t last = 0;  // last character of the number
};
LineNumber number_at(RunState& run, int32_t from) {
  int32_t p = std::max(from, 1);
  while (p <= kLine && line_at(run, p) == ' ') ++p;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char c = line_at(run, p), c1 = line_at(run, p + 1), c2 = line_at(run, p + 2);
  const bool starts = digit(c) || ((c == '+' || c == '-' || c == '.') && digit(c1)) ||
                      ((c == '+' || c == '-') && c1 == '.' && digit(c2));
  LineNumber out;
  if (p > kLine || !starts) return out;
  std::array<char, kLine> copy;
  std::copy_n(run.alpha.jobline.data(), kLine, copy.begin());
  int32_t position = p;
  int32_t ivalue = 0;
  JobReader reader = run_job_reader(run);
  const NumberInfo info = read_number(reader, copy, position, ivalue, out.value, kLine, false);
  out.found = info.kind == NumberKind::kNumber;
  out.last = info.last;
  if (!out.found) out.value = kMissing;
  return out;
}

// A text with every byte that is not printable ASCII shown as <hex>, so
// that an error can name damaged bytes.
std::string legible(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      out += '<';
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
      out += '>';
    }
  }
  return out;
}

// The second line of an error about the model line: the line as written.
void echo_model_line(const std::string& written) {
  echo("        " + legible(std::string_view(written).substr(0, written.find_last_not_of(' ') + 1)));
}

// The qualifiers of the family block that take no word: residual kinds,
// families, links.  A word after one (a misplaced response, a name written
// against the "~", damaged bytes) would otherwise be read as its argument
// and blanked with it: the family would silently not be chosen, and a "~"
// glued to the word would vanish, so that the terms became responses.
// Such a word ends the run naming it and the model line as written.
class FlagReader {
 public:
  FlagReader(RunState& run, std::string written) : run_(run), written_(std::move(written)) {}

  int32_t read(std::string_view names, int32_t n, int32_t bare) const {
    JobReader reader = run_job_reader(run_);
    OptionExtras::StrayWord stray;
    OptionExtras extras;
    extras.stray = &stray;
    const int32_t v = option(reader, names, n, bare, extras);
    if (stray.word.empty()) return v;
    const std::string word = legible(stray.word);
    echo(" Error: " + stray.qualifier + " takes no argument, but the word \"" + word +
         "\" follows it on the model line");
    echo_model_line(written_);
    fail("Unexpected word " + word + " after " + stray.qualifier);
  }

 private:
  RunState& run_;
  std::string written_;
};

// One link qualifier: its two forms (4 characters each) and its bare value,
// which is the link code it stands for.
struct LinkRead {
  std::string_view names;
  int32_t code;
};

// Reads the link qualifiers in order and stops at the first one found:
// its result is returned, or `fallback` when none is on the line.  Those
// not reached stay on the line.
int32_t read_link(const FlagReader& flags, std::initializer_list<LinkRead> reads, int32_t fallback) {
  for (const LinkRead& r : reads)
    if (const int32_t v = flags.read(r.names, 4, r.code); v != 0) return v;
  return fallback;
}

// Residual kinds, the fit by quadrature and the response family with its
// link (read only when a qualifier stands between the response and "~").
void read_family(RunState& run, const FlagReader& flags, std::string& context) {
  JobReader reader = run_job_reader(run);
  auto& m = run.modelline;
  m.residual_kind = flags.read("!DEV!dev", 4, 1);
  for (const auto& [names, bare] : {std::pair{"!PEA!pea", 2}, {"!RES!res", 3}, {"!WOR!wor", 4}})
    if (const int32_t v = flags.read(names, 4, bare); v > 0) m.residual_kind = v;
  m.pv_kind = m.residual_kind;
  if (const int32_t v = flags.read("!PVR!pvr", 4, 3); v > 0) m.pv_kind = v;
  if (const int32_t v = flags.read("!PV!pv", 3, 4); v > 0) m.pv_kind = v;

  m.quadrature_points = option(reader, "!nqp!NQP", 4, 20);
  m.quadrature_dimension = option(reader, "!zco!ZCO", 4, 1);
  m.quadrature_grouping = option(reader, "!qua!QUA", 4, 0);
  if (m.quadrature_grouping > 0) {
    if (m.quadrature_points != 20) m.quadrature_points = 10;
    if (m.quadrature_dimension == 0) m.quadrature_dimension = 1;
    // A negative dimension would give no nodes at all; it is refused
    // like one above 2.
    if (m.quadrature_dimension > 2 || m.quadrature_dimension < 0) fail("!ZCOL may only be 1 or 2 in Quadrature");
    context = "Must specify grouping factor in !QUAD";
    m.quadrature_nodes = m.quadrature_dimension == 2 ? m.quadrature_points * m.quadrature_points : m.quadrature_points;
    if (m.quadrature_grouping > run.reord.record_length) fail(context);
    m.distribution = 2;
    m.link = 2;
  }

  // The families in order; a later one overrides an earlier one.  The
  // first four are chosen only by their own bare value.
  if (flags.read("!BIN!bin", 4, 2) == 2) {
    m.distribution = 2;
    m.link = read_link(flags, {{"!COM!com", 4}, {"!pro!PRO", 3}, {"!log!LOG", 2}, {"!ln !LN ", 2}, {"!ide!IDE", 1}}, 2);
  }
  if (flags.read("!POI!poi", 4, 3) == 3) {
    m.distribution = 3;
    m.link = read_link(flags, {{"!SQR!sqr", 6}, {"!log!LOG", 5}, {"!ide!IDE", 1}, {"!ln !LN ", 5}}, 5);
  }
  if (flags.read("!GAM!gam", 4, 4) == 4) {
    m.distribution = 4;
    m.link = read_link(flags, {{"!INV!inv", 7}, {"!ide!IDE", 1}, {"!log!LOG", 5}}, 7);
  }
  if (flags.read("!NEG!neg", 4, 5) == 5) {
    m.distribution = 5;
    m.link = read_link(flags,
                       {{"!LOG!log", link_code::kLog},
                        {"!ide!IDE", link_code::kIdentity},
                        {"!lnr!LNR", link_code::kLnr},
                        {"!inr!INR", link_code::kInr},
                        {"!inv!INV", link_code::kInverse}},
                       link_code::kLog);
  }
  // Cumulative multinomial: "!MUL n" gives n - 1 thresholds; "!THR n" (or
  // "!ORD n") raises the threshold count to n.  Its link is read once.
  if (const int32_t v = option(reader, "!MUL!mul", 4, 3); v > 1) {
    m.distribution = 9;
    m.threshold_count = v - 1;
  }
  int32_t thresholds = option(reader, "!THR!thr", 4, 2);
  if (thresholds == 0) thresholds = option(reader, "!ORD!CUM", 4, 2);
  if (thresholds > 1) {
    m.distribution = 9;
    m.threshold_count = std::max(thresholds, m.threshold_count);
  }
  if (m.distribution == 9)
    m.link = read_link(flags, {{"!COM!com", 4}, {"!pro!PRO", 3}, {"!LOG!LN ", 2}, {"!ide!IDE", 1}}, 2);

  // Normal response: "!NOR" is only taken off the line; a link other than
  // the identity may be asked for.
  if (m.distribution <= 1) {
    flags.read("!NOR!nor", 4, 1);
    const int32_t v = read_link(flags, {{"!INV!inv", 7}, {"!log!LOG", 5}, {"!ln !LN ", 5}, {"!ide!IDE", 1}}, 0);
    if (v > 1) m.link = v;
  }
}

// Offset, censoring, !PHI and the dispersion settings.
void read_scales(RunState& run, std::string& context) {
  JobReader reader = run_job_reader(run);
  auto& m = run.modelline;
  m.offset_column = option(reader, "!OFF!off", 4, 0);
  m.censoring_column = option(reader, "!CEN!cen", 4, 0);
  if (m.censoring_column > 0) m.link = 8;

  int32_t at = static_cast<int32_t>(run.alpha.jobline.index("!PHI"));
  if (at == 0) at = static_cast<int32_t>(run.alpha.jobline.index("!phi"));
  if (at > 0) {
    const LineNumber n = number_at(run, at + 4);
    m.phi = n.value < sp(1e-4f) ? 1.0 : n.value;
    blank_text(run, at, n.found ? n.last : at + 3);
  }

  // "!VAR v" / "!SIG v": the sigma parameterisation with residual variance
  // v (1.0 when bare); the value is a real, so 0.5 is kept as 0.5.
  if (const double v = dpoptn(reader, "!VAR!SIG", 4, 1.0); v > 0.0) {
    run.dataline.variance_scale = 1;
    run.workdp.residual_variance = v;
  }

  m.overdispersion = 1.0;
  int32_t dis = static_cast<int32_t>(run.alpha.jobline.index("!DIS"));
  if (dis == 0) dis = static_cast<int32_t>(run.alpha.jobline.index("!dis"));
  if (dis > 0) {
    context = "reading Overdispersion factor";
    int32_t blank = dis;
    while (blank <= kLine && line_at(run, blank) != ' ') ++blank;
    const LineNumber n = number_at(run, blank + 1);
    if (n.value > 0.0) {
      m.overdispersion = n.value;
      run.dataline.variance_scale = 1;
      m.estimate_dispersion = false;
    } else {
      m.estimate_dispersion = true;
    }
    const int32_t tilde = static_cast<int32_t>(run.alpha.jobline.index("~"));
    if (tilde > dis) blank_text(run, dis, tilde - 1);
  } else {
    m.estimate_dispersion = m.distribution == 1 || m.distribution == 4 || m.distribution == 5;
  }
}

// The weights column and the weight list.
void read_weights(RunState& run, const std::string& context) {
  JobReader reader = run_job_reader(run);
  auto& m = run.modelline;
  int32_t w = option(reader, "!TO!WT", 3, 0);
  if (w == 0) w = option(reader, "!WEI!wei", 4, 0);
  m.weight_field = w;
  if (w <= 0) return;
  // A number that is no column cannot name the weights.
  if (!run.facode.columns.valid(w)) fail(context);
  m.weight_list_index = kWeightListStart + 1;
  m.response_list[51] = w;
  m.weight_field = table_column(run.facode, w).first_input_field();
  // Further "!TOT" qualifiers are read as "!WT".
  for (std::size_t at; (at = run.alpha.jobline.index("!TOT")) > 0;) run.alpha.jobline.set(at + 1, at + 2, "WT");
  for (;;) {
    const int32_t v = option(reader, "!WT!WE", 3, 0);
    m.response_list[static_cast<std::size_t>(m.weight_list_index + 1)] = v;
    if (v <= 0 || m.weight_list_index + 1 >= kLastWeightEntry) break;
    ++m.weight_list_index;
  }
  const int32_t second = m.response_list[52];
  if (second > 0 && !run.facode.columns.valid(second)) fail(context);
  m.second_weight_field = second > 0 ? table_column(run.facode, second).first_input_field() : second;
}

// Ends the run for a word of the response list that cannot be a response,
// naming the word and the model line as written.
[[noreturn]] void not_a_response(std::string_view word, std::string_view why, const std::string& written) {
  echo(" Error: \"" + legible(word) + "\" on the model line " + std::string(why) + ":");
  echo_model_line(written);
  fail("Invalid response " + legible(word));
}

// The word that starts after `position` (blanks skipped), up to a blank or
// "~".
std::string_view next_word(RunState& run, int32_t position) {
  int32_t p = position + 1;
  while (p <= kLine && line_at(run, p) == ' ') ++p;
  int32_t e = p;
  while (e <= kLine && line_at(run, e) != ' ' && line_at(run, e) != '~') ++e;
  if (e == p) return {};
  return run.alpha.jobline.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(e - 1));
}

// The responses after the first: names, and "-name" for every column from
// the last one listed up to that one.  Each must be a data field: a column
// without input fields (Trait, a combined or derived term) has no values
// to analyse, and its size is no trait count.
void read_further_responses(RunState& run, int32_t position, const std::string& written, const std::string& context) {
  JobReader reader = run_job_reader(run);
  auto& list = run.modelline.response_list;
  int32_t k = 1;
  auto add = [&](int32_t column) {
    if (k >= kMaxResponses) fail("Too many [max 20] dependent variables");
    if (!run.facode.columns.valid(column))
      not_a_response("column " + std::to_string(column), "is no column and cannot be a response", written);
    if (table_column(run.facode, column).field_count() <= 0)
      not_a_response(run.facode.columns.name(column).trimmed(), "is no data field and cannot be a response", written);
    list[static_cast<std::size_t>(++k)] = column;
  };
  for (;;) {
    // A "~" written right after a name ends the list; stepping over it
    // would take the first model term for a response.
    if (line_at(run, position) == '~') return;
    const std::string_view word = next_word(run, position);
    if (std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
      not_a_response(word, "holds bytes that are no text", written);
    ++position;
    if (run.worklg.debug_print)
      fio::write_free(run.workin.screen_channel, "AIDATA calling PICKDS Y-variable MV",
                      run.alpha.jobline.sub(static_cast<std::size_t>(std::min(position, kLine)),
                                            static_cast<std::size_t>(std::min(position + 10, kLine))));
    int32_t column = 0;
    if (pickds(reader, column, position, pickds_mode::kModelLine) != 0) fail(context);
    if (column > 0) {
      add(column);
    } else if (column < 0 && -column > list[static_cast<std::size_t>(k)]) {
      for (int32_t c = list[static_cast<std::size_t>(k)] + 1; c <= -column; ++c) add(c);
    } else {
      return;
    }
  }
}

// Makes sure the Trait column exists and has the trait count as its size.
void set_trait_column(RunState& run) {
  JobReader reader = run_job_reader(run);
  int32_t found = 0;
  for (int32_t c = run.facode.columns.count(); c >= 1 && found == 0; --c)
    if (table_column(run.facode, c).kind() == column_kind::kTrait) found = c;
  if (found == 0) {
    if (nextfact(reader, column_kind::kTrait, 0, 0, 0, 0, 0.0, "Trait") != 0) fail("No room for the Trait column");
    found = run.facode.columns.count();
    // Trait's value is the trait number, at record position 0.
    const ColumnView trait = table_column(run.facode, found);
    trait.clear_words();
    trait.set_kind(column_kind::kTrait);
    trait.set_field_offset(-1);
    trait.set_field_count(0);
  }
  table_column(run.facode, found).set_size(run.facode.trait_count);
}

// Moves entry i of `table` to place n; the entries after it move up one.
template <class T, std::size_t N>
void move_last(std::array<T, N>& table, int32_t i, int32_t n) {
  const auto last = static_cast<std::size_t>(std::min<int64_t>(n, static_cast<int64_t>(N) - 1));
  if (static_cast<std::size_t>(i) >= last) return;
  std::rotate(table.begin() + i, table.begin() + i + 1, table.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

}  // namespace

Status read_response_and_family(RunState& run) {
  JobReader reader = run_job_reader(run);
  auto& m = run.modelline;
  auto& list = m.response_list;
  std::string context = " Error setting dependent variable";
  run.facode.random_part_flag = false;
  list.fill(0);
  m.weight_field = m.second_weight_field = 0;
  m.distribution = m.link = m.threshold_count = m.residual_kind = m.pv_kind = 1;
  m.quadrature_points = m.quadrature_dimension = m.quadrature_grouping = 0;
  m.weight_list_index = kWeightListStart;
  m.phi = 1.0;
  const std::string written = run.alpha.jobline.str();
  try {
    // The first response; the Y option letter overrides the name written.
    if (run.worklg.debug_print) fio::write_free(run.workin.screen_channel, "AIDATA calling PICKDS Y-variable");
    int32_t position = 1, column = 0;
    if (pickds(reader, column, position, pickds_mode::kModelLine) != 0) fail(context);
    if (run.workin.y_value != 0) column = run.workin.y_value;
    else run.workin.y_value = column;
    list[1] = column;
    if (!run.facode.columns.valid(column) || table_column(run.facode, column).field_count() <= 0) fail(context);

    // A transformed response is back-transformed in the predictions.
    switch (table_column(run.facode, column).kind()) {
      case column_kind::kInverse: m.transform_power = -1.0; break;
      case column_kind::kSqrt: m.transform_power = 0.5; break;
      case column_kind::kLog: m.transform_power = 0.0; break;
      default: m.transform_power = kMissing;
    }
    if (m.transform_power != kMissing) m.transform_offset = table_column(run.facode, column).real_argument();

    if (const int32_t v = option(reader, "!AOD!aod", 4, 2); v > 0) run.dataline.aod = v;
    m.mar = option(reader, "!MAR!mar", 4, -1);
    option(reader, "!LIN!lin", 4, 0);
    run.dataline.glm = option(reader, "!GLM!glm", 4, 0);
    read_weights(run, context);

    const std::size_t tilde = run.alpha.jobline.index("~");
    const std::size_t bang = run.alpha.jobline.index("!");
    if (tilde > 0 && bang > 0 && bang < tilde) read_family(run, FlagReader(run, written), context);
    read_scales(run, context);
    read_further_responses(run, position, written, context);

    // Counts.
    if (m.distribution < 1 || m.distribution > 9) m.distribution = 1;
    m.response_count = 1;
    run.facode.trait_count = 0;
    m.weight_list_index = kWeightListStart;
    const int32_t y = list[1];
    if (m.distribution == 9 && list[2] == 0 && table_column(run.facode, y).field_count() == 1)
      table_column(run.facode, y).set_size(m.threshold_count + 1);
    int64_t traits = 0;
    for (int32_t k = 1; k <= kMaxResponses && list[static_cast<std::size_t>(k)] > 0; ++k) {
      const int32_t column = list[static_cast<std::size_t>(k)];
      traits += table_column(run.facode, column).size();
      if (traits > kMaxTraits) too_many_traits(run, column, traits);
      if (k > 1) ++m.response_count;
    }
    run.facode.trait_count = static_cast<int32_t>(traits);
    m.response_size_total = run.facode.trait_count;
    if (m.distribution == 9) run.facode.trait_count = m.threshold_count;

    if (run.facode.trait_count > 1 || m.threshold_count > 1) set_trait_column(run);
  } catch (const PhaseFailure& failure) {
    return Status::failure(failure.text);
  }
  return Status::success();
}

RunEnd aidata_model_line(RunState& run, int32_t& job_channel) {
  JobReader reader = run_job_reader(run);
  if (const Status read = read_response_and_family(run); read.failed()) return RunEnd::failure(read.text());
  // The run's text from here on, until a step sets its own; also the
  // model line's failure text should the parser give none.
  constexpr std::string_view kReadingTerms = " Error reading model terms";
  run.workch.error_text = kReadingTerms;
  if (run.worklg.debug_print) fio::write_free(run.workin.screen_channel, "AIDATA calling READIN linear model");
  if (Status read = readmd(reader, run.smllcm, job_channel, run.worklg.debug_print, run.workin.screen_channel);
      read.failed())
    return fail_with(run, std::move(read).or_text(kReadingTerms));
  run.workch.model_line_place = job_line_place(reader);

  // Tidying of the term list.
  const int32_t n = run.workin.model_term_count;
  const int32_t clear_to =
      std::min<int32_t>(run.facode.columns.count(), static_cast<int32_t>(run.workin.model_term_list.size()) - 1);
  for (int32_t i = n + 1; i <= clear_to; ++i) run.workin.model_term_list[static_cast<std::size_t>(i)] = 0;
  if (run.dataline.imputation_count == 0)
    for (int32_t i = 1; i <= n; ++i) run.smllcm.rlevel[static_cast<std::size_t>(i)] = 0;
  run.modelline.largest_smoothing = INT32_MIN;
  for (int32_t i = 1; i <= n; ++i)
    run.modelline.largest_smoothing =
        std::max(run.modelline.largest_smoothing, run.smllcm.rlevel[static_cast<std::size_t>(i)]);

  // The mv term goes last, with its group, smoothing value and initial value.
  for (int32_t i = 1; i < n; ++i) {
    if (table_column(run.facode, run.workin.model_term_list[static_cast<std::size_t>(i)]).kind() !=
        column_kind::kMissingValues)
      continue;
    move_last(run.workin.model_term_list, i, n);
    move_last(run.smllcm.term_group, i, n);
    move_last(run.smllcm.rlevel, i, n);
    run.facode.parameters.move_value_last(i, n);
    run.workin.model_term_list[static_cast<std::size_t>(n + 1)] = 0;
    break;
  }
  return RunEnd::kGoOn;
}

}  // namespace ostrel
