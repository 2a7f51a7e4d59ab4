/*
 * Writes the notes that precede a prediction table, as text lines on the channel and alongside as
 * XML elements. write_preamble walks the factors in order: those with a column in the statement go
 * to `classified`, the trait factor without one is settled in the loop, and the rest go to
 * `averaged`. Some cases write at once, while others add a name to one of four zones, which are
 * written after the loop because a set is complete only then. Factor order matters, since
 * `averaged` reads the tracker that an earlier `classified` call has set. The result tells the
 * caller which factors label the table and holds the trait marker.
 */
#include "predict/preamble.h"

#include <cmath>

#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace {

std::string cut(const std::string& s, std::size_t n) { return s.substr(0, std::min(s.size(), n)); }

// Names gathered during the factor walk, one text per averaging set. An empty text means that no
// factor fell into the set, and its heading is then left out.
struct Zones {
  std::string simple, ignored, present, associated;
};

// Working state of one call. `in` is a reference and `tracker` points into its factors, so the
// input must outlive this object.
struct Preamble {
  const PreambleInput& in;
  std::string s;  // the separator as text
  Zones zones;
  PreambleResult out;
  const PreambleFactor* tracker = nullptr;  // last classified associated factor

  void line(const std::string& text) const { fio::write_line(in.channel, text); }
  double lv(int64_t i) const { return in.level_values[static_cast<std::size_t>(i)]; }
  // The separator goes before the name, so a zone that is not empty starts with one.
  void add(std::string& zone, const std::string& name) const { zone += s + cut(name, 36); }

  // Weights LV(a) .. LV(a + k - 1) in lines of `per_line` items.
  double weights(int32_t a, int32_t k, int per_line, const char* format) const {
    // Writes and sums in one pass, and the caller checks the returned sum. Ten weights at 8 a line
    // give lines of 8 and 2; k = 0 writes nothing and returns 0.
    double sum = 0.0;
    std::string text;
    for (int32_t i = 0; i < k; ++i) {
      sum += lv(a + i);
      text += fio::format(format, lv(a + i)) + s;
      if ((i + 1) % per_line == 0 || i + 1 == k) {
        line(text);
        text.clear();
      }
    }
    return sum;
  }
  // The sum without any output, needed where the choice of heading depends on it.
  double weight_sum(int32_t a, int32_t k) const {
    double sum = 0.0;
    for (int32_t i = 0; i < k; ++i) sum += lv(a + i);
    return sum;
  }
  void not_one_notice(double sum) const {
    line(" Notice: The weights do not sum to 1 but to" + s + fio::format("(G12.4)", sum));
  }
  void xml_weights(const PreambleFactor& f) const {
    xmla("Pweights", "open");
    xmla("Factor", f.name);
    for (int32_t i = 0; i < f.row.averaging_count; ++i) xmlr("Weight", lv(f.row.averaging_code + i));
    xmla("Pweights", "close");
  }
  void xml_value(const char* element, const PreambleFactor& f) const {
    xmla(element, "open");
    xmla("Factor", f.name);
    xmlr("Value", f.mean);
    xmla(element, "close");
  }

  void classified(std::size_t i);
  void averaged(const PreambleFactor& f);
};

// One level means the factor is held fixed: it is described in a line and gets no label column.
// With any other level count its index goes to the label columns.
void Preamble::classified(std::size_t i) {
  const PreambleFactor& f = in.factors[i];
  const PredictFactorRow& r = f.row;
  if (r.level_count == 1) {
    const double x = lv(r.level_position);
    if (f.model.key == 0) {  // C1: the trait factor at one level
      if (in.trait_count > 1) {
        // The level value is the trait's number, counted from 1: 2.0 picks response_names[1].
        // Values below 1 are raised to 1, and a number past the end of the list gives an empty
        // name.
        const std::size_t t = static_cast<std::size_t>(std::max<int64_t>(1, nint(x)));
        const std::string name = t <= in.response_names.size() ? in.response_names[t - 1] : std::string();
        line(" Predicted values of" + s + name);
        xmla("Trait", name);
      }
      return;
    }
    // C2: held at a level (by its label) or at a value.
    const bool level = f.column_levels > 1 && f.column_fields == 1 && nint(1000.0 * x) == 1000 * nint(x);
    xmla("Evaluating", "open");
    xmla("Factor", f.name);
    // A label is used for a single-field factor with more than one level when x is whole to about
    // three decimals: 3.0 gives 3000 = 3000, while 2.5 gives 2500 against 3000 and is printed as a
    // value.
    if (level) {
      // The label function is optional; without it the rounded number stands in.
      const std::string label = in.level_label ? in.level_label(i, x) : std::to_string(nint(x));
      line(" " + f.name + s + "is evaluated at" + s + label);
      xmla("Value", label);
    } else {
      line(" " + f.name + s + "is evaluated at" + s + fio::format("(F12.4)", x));
      xmlr("Value", x);
    }
    xmla("Evaluating", "close");
    return;
  }
  // C3: a column of the table.
  out.label_columns.push_back(i);
  if (f.model.key == 0) out.trait_marker = r.level_count;
  // A later associated factor replaces an earlier one, so the weights check refers to the nearest
  // one before it.
  if (f.associated) tracker = &f;
}

// The sign of averaging_code picks the group of cases: negative is the PRESENT set, positive means
// weights or plain averaging, and zero leaves it to the term words of the model row. The tests run
// in order, and later ones rely on earlier ones having failed.
void Preamble::averaged(const PreambleFactor& f) {
  const PredictFactorRow& r = f.row;
  const PredictModelFactor& b = f.model;
  const std::string name20 = cut(f.name, 20);
  if (r.averaging_code < 0) {  // D1
    add(zones.present, f.name);
  } else if (r.averaging_code > 0 && r.averaging_count != 0) {
    const double sum = weight_sum(r.averaging_code, r.averaging_count);
    // Tested before the heading, so a factor with zero weights gets this one line, with no weights
    // listed and no XML element.
    if (sum == 0.0) {  // D2
      line(" " + name20 + s + " terms have weights of ZERO");
      return;
    }
    // D3
    line(" " + name20 + s + "levels are weighted with weights ");
    weights(r.averaging_code, r.averaging_count, 8, "(F9.3)");
    if (std::fabs(sum - 1.0) > 0.01) {
      if (f.associated) {
        std::string text = " These weights should sum to 1 for each level of " + s + (tracker ? tracker->name : "");
        // Weights that sum to 1 within each tracker level total the level count. With 4 levels a
        // total of 4 brings just the reminder, while 3.5 adds the sum found and the 4 expected.
        // Without a tracker the expected total is 1.
        const double levels = tracker ? tracker->row.level_count : 1.0;
        if (std::fabs(sum - levels) > 0.01) {
          text +=
              " but they sum to" + s + fio::format("(F10.3)", sum) + s + ", not " + s + fio::format("(F10.3)", levels);
        }
        line(text);
      } else {
        not_one_notice(sum);
      }
    }
    xmla("Weighted", f.name);
  } else if (r.averaging_code > 0) {
    if (f.column_fields > 1) {  // D4
      line(" " + name20 + " is in averaging set, evaluated at covariate means");
      xmla("Averaging", f.name);
    } else {  // D5
      add(f.associated ? zones.associated : zones.simple, f.name);
    }
  } else if (b.fixed_term == 0 && b.random_term == 0) {  // D6
    // From here on averaging_code is zero. With neither a fixed nor a random term, the factor is
    // described by its mean.
    line(" Model terms involving " + f.name + " are predicted at the average:" + s + fio::format("(F12.4)", f.mean));
    xml_value("Averaging", f);
  } else if (b.random_term == 0) {  // D7
    if (!f.associated) add(zones.simple, f.name);
  } else if (b.fixed_term != 0) {  // D8
    if (f.associated) {
      add(zones.associated, f.name);
    } else {
      // A factor in both fixed and random terms is averaged under interaction rule 1 and ignored
      // otherwise.
      add(in.interaction_rule == 1 ? zones.simple : zones.ignored, f.name);
    }
  } else if (b.covariate_term != 0 || b.function_term != 0) {  // D9
    // The fixed word is zero here, so the factor has a random term beside its covariate or
    // function term, and the two are treated differently.
    line(" Model terms involving " + f.name + " are ignored if random");
    line(std::string(20, ' ') + " and otherwise evaluated at" + s + fio::format("(F12.4)", f.mean));
    xml_value("IgnoreIfRandom", f);
  } else if (f.column_fields > 1) {  // D10
    line(" Model terms involving " + f.name + " are ignored unless explicitly included.");
    xmla("Ignoring", f.name);
  } else if (!f.associated) {  // D11
    add(zones.ignored, f.name);
  }
}

// A set list: on the heading's line while it is short, else split at the
// first blank from its 30th character on.
void set_list(const Preamble& p, const std::string& heading, const std::string& zone, bool blank_between) {
  if (zone.empty()) return;
  const std::string gap = blank_between ? " " : "";
  if (zone.size() <= 39) {
    p.line(heading + gap + zone);
    return;
  }
  // The search starts at index 29, and the blank found is dropped because the second line brings
  // its own. A blank at index 34 leaves 34 characters on the first line.
  const std::size_t blank = zone.find(' ', 29);
  // Without a blank to split at, the list stays whole and a blank line follows it.
  if (blank == std::string::npos) {
    p.line(heading + gap + gap + zone);
    p.line(" ");
    return;
  }
  p.line(heading + gap + gap + zone.substr(0, blank));
  p.line(" " + zone.substr(blank + 1));
}

void associate_line(const Preamble& p) {
  const auto& chains = p.in.associate_chains;
  if (chains.empty()) return;
  std::string text;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    for (const std::string& name : chains[c]) text += p.s + cut(name, 36);
    // Chains are parted by a semicolon, with none after the last, so the names within a chain stay
    // together.
    if (c + 1 < chains.size()) text += p.s + ";  ";
  }
  p.line(" Associated factors: " + text);
  xmla("Comment", "Associated:" + text);
}

void term_lines(const Preamble& p) {
  if (!p.in.has_ignore_list) return;
  for (const PreambleTerm& t : p.in.terms) {
    // A group of 0 or below applies to every prediction; a positive one must match the current
    // group.
    if (t.group > 0 && t.group != p.in.current_group) continue;
    const std::string name = cut(t.name, 32);
    // Word 1 includes a term outright, and word 0 includes it unless it is kept out or of the
    // excluded kind. A term that is left out by default gets no line; one with word -1 does.
    const bool included = t.ignore_word == 1 || (t.ignore_word == 0 && !t.kept_out && !t.kind_minus4);
    if (included) {
      p.line("  Model term " + name + " is included in this prediction");
      xmla("IncludingTerm", name);
    } else if (t.ignore_word == -1) {
      p.line("  Model term " + name + " is ignored in this prediction");
      xmla("IgnoringTerm", name);
    }
  }
}

}  // namespace

PreambleResult write_preamble(const PreambleInput& in) {
  Preamble p{in, std::string(1, in.separator), {}, {}, nullptr};
  // The marker starts as the trait count and is changed by the trait factor's own case: its level
  // count when it is classified, 1 when it is weighted or averaged.
  p.out.trait_marker = in.trait_count;
  if (in.trait_count == 1 && !in.response_names.empty()) {
    p.line(" Predicted values of" + p.s + in.response_names[0]);
    xmla("TraitName", in.response_names[0]);
  }
  associate_line(p);
  for (std::size_t i = 0; i < in.factors.size(); ++i) {
    const PreambleFactor& f = in.factors[i];
    if (f.row.column != 0) {
      p.classified(i);
    } else if (f.model.key == 0) {
      if (f.row.averaging_count > 0) {  // C4
        p.line(" " + cut(f.name, 20) + p.s + "levels are weighted with weights ");
        const double sum = p.weights(f.row.averaging_code, f.row.averaging_count, 8, "(F9.3)");
        if (std::fabs(sum - 1.0) > 0.01) p.not_one_notice(sum);
        p.xml_weights(f);
        // The traits are combined into one, so the table has no trait column.
        p.out.trait_marker = 1;
      } else if (f.row.averaging_code > 0) {  // C5
        p.add(f.associated ? p.zones.associated : (in.interaction_rule == 1 ? p.zones.simple : p.zones.ignored),
              f.name);
        p.out.trait_marker = 1;
      } else if (p.out.trait_marker != 1) {  // C6
        // A trait factor that is neither classified nor averaged still labels the table while the
        // marker differs from 1.
        p.out.label_columns.push_back(i);
      }
    } else {
      p.averaged(f);
    }
  }
  set_list(p, " Associated averaging via:  ", p.zones.associated, false);
  if (!p.zones.associated.empty()) xmla("AssociateAverageAt", p.zones.associated);
  set_list(p, " The SIMPLE averaging set:", p.zones.simple, true);
  if (!p.zones.simple.empty()) xmla("SimpleAveraging", "  " + p.zones.simple);
  set_list(p, " The PRESENT averaging set:", p.zones.present, false);
  if (!p.zones.present.empty()) xmla("PresentAveraging", p.zones.present);
  set_list(p, " The ignored set:", p.zones.ignored, false);
  if (!p.zones.ignored.empty()) xmla("Ignoring", p.zones.ignored);
  if (in.present_weights_position > 0) {
    p.line(" User supplied PRESENT weights are:");
    // The number of weights is stored in the element just before them: position 5 reads the count
    // from level_values[4] and the weights from [5] on. The test for a position above 0 keeps that
    // index from going negative.
    const int32_t m = static_cast<int32_t>(p.lv(in.present_weights_position - 1));
    p.weights(in.present_weights_position, m, 10, "(F8.4)");
  }
  if (in.empty_cells > 0) {
    fio::write(in.channel, "(A,I6,A)", " Warning:" + p.s, in.empty_cells,
               p.s + " non-estimable [" + "empty" + "] cell(s) may be omitted from the table.");
    xmli("EmptyCells", in.empty_cells);
  }
  if (in.aliased_cells > 0) {
    xmli("AliasedCells", in.aliased_cells);
    fio::write(in.channel, "(A,I6,A)", " Warning:" + p.s, in.aliased_cells,
               p.s + " non-estimable [" + "aliased" + "] cell(s) may be omitted from the table.");
  }
  term_lines(p);
  return p.out;
}

}  // namespace ostrel
