/*
 * Turns the effects of a term into solution-file lines and matching XML records. aidsln walks the
 * effects, gets each label from sln_label and hands label and values to csvsln, which writes the
 * line, copies large outlier effects to the residual-statistics channel and adds the XML record.
 * Labels start from resetlevel, which maps an effect number to a level, and then use the term's
 * label block or lists; classname follows the same path to build combined names. Effects and the
 * outlier counter go by reference, so changes made in csvsln reach the caller.
 */
#include "report/solution_files.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/opentxtcsv.h"
#include "shared/xmlwriter.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

constexpr std::size_t kLabelLength = 128;

// Pads to n characters but also cuts a longer text to n, so the result has exactly that length.
std::string pad(std::string text, std::size_t n) {
  text.resize(n, ' ');
  return text;
}

std::string trim_right(std::string_view text) { return std::string(text.substr(0, len_trim(text))); }

// Four blanks select the fixed-width layout. The heading and the effect lines both test this, so
// they must be given the same separator.
bool is_plain(const FixedText<4>& separator) { return separator == "    "; }

// The end marker of the style: separator characters 3-4.
std::string end_marker(const FixedText<4>& separator) { return std::string{separator.at(3), separator.at(4)}; }

// A level number after the "." of an interaction part: six, or nine
// digits with leading zeros, so that labels sort by level.
std::string dotted_number(int64_t v) {
  std::string digits;
  // Adding a power of ten keeps the leading zeros, and its leading 1 is then overwritten by the
  // dot: 7 becomes 1007 and ".007", 1234 becomes 1001234 and ".001234".
  if (v < 1000) {
    digits = fio::format("(I4)", 1000 + v);
  } else if (v < 1000000) {
    digits = fio::format("(I7)", 1000000 + v);
  } else if (v < 1000000000) {
    digits = fio::format("(I10)", 1000000000 + v);
  } else {
    digits = fio::format("(I10)", v);
  }
  digits[0] = '.';
  return digits;
}

// The code or text position of level j of a block, through its level
// table when the block is reordered; 0 when it lies outside the block.
int64_t block_position(const LabelBlockView& block, int64_t j) {
  if (j < 1 || j > block.count) return 0;
  if (block.reorder_flag >= 2) {
    if (j >= static_cast<int64_t>(block.level_table.size())) return 0;
    // The position read from the table is not checked against the block again here; both callers
    // test it against their own vector before they index.
    j = levord(block.level_table, j);
  }
  return j;
}

// Numeric block: the stored code of level L, or -(offset + L) when the
// level lies beyond the block or its code was never assigned.
int64_t numeric_code(const LabelBlockView& block, int64_t level, int64_t offset) {
  // The offset counts in the lookup and in the fallback alike: level 3 with offset 10 reads
  // position 13 and, when that has no code, gives -13.
  const int64_t j = block_position(block, level + offset);
  if (j < 1 || j >= static_cast<int64_t>(block.codes.size()) || block.codes[j] == kUnassignedCode)
    return -(offset + level);
  return block.codes[j];
}

// Text block: the label text of level L, blank when it has none.
std::string block_text(const LabelBlockView& block, int64_t level) {
  const int64_t j = block_position(block, level);
  if (j < 1 || j >= static_cast<int64_t>(block.texts.size())) return {};
  return trim_right(block.texts[j]);
}

std::string single_factor_label(const SolutionTerm& term, int64_t i) {
  const int64_t level = resetlevel(term.code, i, term.stored);
  // Tested before any lookup, since -1 is how resetlevel reports that no level was found.
  if (level == -1) return "UnmappedLevel";
  const int32_t k = term.label_source;
  if (k == 0) return fio::format("(I10)", level);
  if (k == -1 || k == -2) return fio::format("(I10)", 1);
  if (k < 0) {
    if (term.text_mapping == 1) {
      // The list is indexed by the effect number i, not by the reset level; an effect past its end
      // shows as -i.
      const int64_t v = i < static_cast<int64_t>(term.mapped_list.size()) ? term.mapped_list[i] : -i;
      return fio::format("(I10)", v);
    }
    return term.packed_text ? term.packed_text(i + term.offset) : fio::format("(I10)", level);
  }
  if (term.block == nullptr) return fio::format("(I10)", level);
  const LabelBlockView& block = *term.block;
  if (block.numeric) return fio::format("(I10)", numeric_code(block, level, term.offset));
  // Levels past the labelled ones are numbered from 1 again: with count 12, level 14 becomes
  // "Extra_2".
  if (level > block.count) return "Extra_" + fio::format("(I0)", level - block.count);
  const std::string text = block_text(block, level);
  // I4 leaves blanks inside the label, so level 7 reads "Level   7"; classname looks for this form
  // and rewrites it.
  if (text == "NA") return "Level" + fio::format("(I4)", level);
  return text;
}

std::string trim_left(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string interaction_label(const SolutionTerm& term, int64_t i) {
  std::string label = trim_right(term.prefix_text);
  // Without a combined name the prefix code stands in for it, in a wider field once it needs more
  // than seven digits.
  if (label.empty()) {
    label =
        term.prefix_code < 10000000 ? fio::format("(I7)", term.prefix_code) : fio::format("(I10)", term.prefix_code);
  }
  const int64_t level = resetlevel(term.code, i, term.stored);
  const LabelBlockView* block = term.label_source > 0 ? term.block : nullptr;
  if (block == nullptr) return label + dotted_number(level);
  if (!block->numeric) return label + "." + block_text(*block, level);
  // A level past the block's count has no code to show, so such levels share the suffix ".Fac".
  if (level + term.offset > block->count) return label + ".Fac";
  return label + dotted_number(numeric_code(*block, level, term.offset));
}

// G14.6 with its trailing blanks removed (leading blanks stay).
std::string g14(double v) { return trim_right(fio::format("(G14.6)", v)); }

std::string separated_line(std::string_view term_name, std::string_view label, double effect, double se, double gi,
                           double aom_variance, double statistic, const FixedText<4>& separator, bool outlier_columns) {
  const char sep = separator.at(1);
  std::string shown(pad(std::string(label), kLabelLength));
  std::size_t first = shown.find_first_not_of(' ');
  // A label with nothing in its first 32 characters would leave an empty field, so a "1" is put in
  // character 32 and the field starts there. A blank label thus prints as "1".
  if (first == std::string::npos || first >= 32) {
    shown[31] = '1';
    first = 31;
  }
  std::string line = " " + trim_right(term_name) + sep + trim_right(shown.substr(first)) + sep + g14(effect) + sep;
  if (!outlier_columns) return line + trim_right(fio::format("(G14.6)", se) + end_marker(separator));
  line += g14(se) + sep;
  // Without a positive variance there is no statistic, so both outlier fields read NA. The fields
  // are still written to keep the number of columns constant.
  if (aom_variance <= 0.0) return line + "NA" + sep + "NA" + end_marker(separator);
  if (gi == 0.0) return line + "0.000" + sep + "0.000" + end_marker(separator);
  return line + g14(gi) + sep + g14(statistic) + end_marker(separator);
}

void sln_xml(std::string_view term_name, std::string_view label, double effect, double se, double gi,
             double aom_variance, double statistic, bool outlier_columns) {
  xmla("Equation", "reopen");
  xmla("Model_Term", trim_right(term_name));
  xmla("Level", trim_right(label));
  xmlr("Effect", effect);
  xmlr("seEffect", se);
  if (!outlier_columns) return;
  xmlr("GiEffect", gi);
  // A variance that is not positive is recorded itself in place of the statistic, where the
  // separated text line has NA.
  xmlr("AOMstat", aom_variance > 0.0 ? statistic : aom_variance);
}

}  // namespace

bool open_side_table(int channel, std::string_view base, std::string_view extension, int style, FixedText<4>& separator,
                     std::string_view position) {
  // False covers both a table that was not asked for and an open that failed; only the second
  // queues a message. Callers must not write to the channel in either case.
  if (style < 0) return false;
  if (opentxtcsv(channel, base, extension, style, separator, position) == fio::kIoOk) return true;
  q7verror("Could not open the ." + trim_right(extension.substr(0, 3)) + " file; it is not written", 2);
  return false;
}

int64_t resetlevel(const ColumnCode& code, int64_t level, Span1<const double> stored) {
  const auto value_at = [&](int64_t j, int64_t& out) {
    // With code[2] = 100, level 3 is read from stored[103]. A position outside the store returns
    // false and leaves out as it was, so the caller's starting value decides the result.
    const int64_t p = code[2] + j;
    if (p < 1 || p >= static_cast<int64_t>(stored.size())) return false;
    out = nint(stored[p]);
    return true;
  };
  switch (code[1]) {
    case -27: {
      int64_t v = -1;
      return value_at(level, v) ? v : -1;
    }
    case -33: return 0;
    case -37:
      // The search runs from the start and the first match wins: stored values 3, 5, 9 with
      // code[4] = 3 turn level 5 into position 2, and level 4 into -1.
      for (int64_t j = 1; j <= code[4]; ++j) {
        int64_t v = 0;
        if (value_at(j, v) && v == level) return j;
      }
      return -1;
    default: return level;
  }
}

int64_t levord(std::span<const int64_t> table, int64_t i) {
  // The low word is taken as a signed number, so 0x0000000500000007 gives 7 and a low word of all
  // ones gives -1. The index is not checked here; block_position does that first.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(table[i]) & 0xffffffffu));
}

void write_sln_heading(int channel, const FixedText<4>& separator, int32_t effect_outlier) {
  if (is_plain(separator)) {
    std::string heading = "  Model_Term                Level                Effect    seEffect";
    if (effect_outlier >= 2) heading += "    GiEffect     AOMstat";
    fio::write_line(channel, heading);
    return;
  }
  std::string heading =
      effect_outlier >= 2 ? "Model_Term Level Effect seEffect GiEffect AOMstat " : "ModTerm Level Effect seEffect ";
  heading += "    ";  // room for the end marker
  gpack(heading, static_cast<int>(heading.size()), separator);
  fio::write_line(channel, trim_right(heading));
}

void csvsln(std::string_view term_name, std::string_view label, SlnEffect value, const FixedText<4>& separator,
            int channel, bool outlier_columns, int32_t& outlier_counter) {
  // These are references, so the zeros are stored in the caller's vectors as well as printed.
  if (std::fabs(value.effect) < 1e-10) value.effect = 0.0;
  if (std::fabs(value.gi_effect) < 1e-10) value.gi_effect = 0.0;
  double gi = outlier_columns ? value.gi_effect : 0.0;
  const double variance = outlier_columns ? value.aom_variance : -1.0;
  // A weighted effect of 0.8 with variance 0.04 gives 0.8 / 0.2 = 4, which is above 3 and marks
  // the line for copying. Without a positive variance the statistic stays 0 and cannot do so.
  const double statistic = variance > 0.0 ? gi / std::sqrt(variance) : 0.0;

  const bool large = outlier_columns && std::fabs(statistic) > 3.0;
  if (large) {
    // The notice depends on the counter still being 0, so one counter must be carried through all
    // terms for it to appear once.
    if (outlier_counter == 0)
      fio::write(kResidualStatsChannel, "(/,A,/,A)",
                 " The following lines copied from the .sln file have large random ",
                 " effects according to the Alternative Outlier Method.");
    ++outlier_counter;
  }

  std::string line;
  if (is_plain(separator)) {
    const std::string shown = pad(std::string(label), kLabelLength);
    // A label with text beyond character 20 gets a 32-character field instead of 24, which shifts
    // the numbers of that line to the right.
    const bool short_label = shown.find_first_not_of(' ', 20) == std::string::npos;
    line = fio::format(short_label ? "(2X,A20,1X,A24,2G12.4)" : "(2X,A20,1X,A32,2G12.4)",
                       pad(std::string(term_name), 48), shown, value.effect, value.standard_error);
    if (outlier_columns) line += fio::format("(2G12.4)", gi, statistic);
  } else {
    line = separated_line(term_name, label, value.effect, value.standard_error, gi, variance, statistic, separator,
                          outlier_columns);
  }
  fio::write_line(channel, line);
  if (large) fio::write_line(kResidualStatsChannel, line);
  sln_xml(term_name, label, value.effect, value.standard_error, gi, variance, statistic, outlier_columns);
}

std::string sln_label(const SolutionTerm& term, int64_t i) {
  // For a single factor with this code the label is the term name itself, the same for every
  // effect.
  if (term.prefix_code == 0 && term.code[1] == -25) return pad(std::string(term.name), kLabelLength);
  const std::string label = term.prefix_code == 0 ? single_factor_label(term, i) : interaction_label(term, i);
  return pad(label, kLabelLength);
}

int32_t classname(std::string& text, const SolutionTerm& column, std::string_view column_name, int64_t level) {
  constexpr std::size_t kCombinedLength = 200;
  // The blank fill matters: the end of the present name is found by searching for a blank.
  text.resize(kCombinedLength, ' ');
  if (column.code[1] == -15) level += column.code[4] - 1;
  std::string name;
  if (column.code[1] == -25) {
    name = trim_right(column_name);
  } else if (resetlevel(column.code, level, column.stored) == -1) {
    name = "NA";
  } else {
    // Leading blanks must go, because the next call takes the first blank as the end of the name
    // and would cut "Site.   7" back to "Site.".
    name = trim_left(trim_right(single_factor_label(column, level)));
    // The block text is checked too, so that a genuine label that begins with "Level " is left as
    // it is.
    if (name.starts_with("Level ") && column.block != nullptr && !column.block->numeric &&
        block_text(*column.block, resetlevel(column.code, level, column.stored)) == "NA")
      name = "Level_" + fio::format("(I0)", resetlevel(column.code, level, column.stored));
  }
  // A name already in the text ends at its first blank; the level follows
  // a "." put there.
  std::size_t at = text.find(' ');
  if (at == std::string::npos) return column.label_source;
  // "Site" ends at index 4, so the dot goes there and "North" starts at index 5: "Site.North". The
  // replacement overwrites as many characters as it inserts, which keeps the text at 200.
  if (at >= 1) text[at++] = '.';
  text.replace(at, std::min(name.size(), kCombinedLength - at), name.substr(0, kCombinedLength - at));
  return column.label_source;
}

void aidsln(int channel, const SolutionTerm& term, SolutionValues values, const FixedText<4>& separator,
            int32_t& outlier_counter) {
  const bool outlier_columns = values.effect_outlier >= 2;
  // Effects beyond any of the vectors read are not written.
  const auto room = [](auto span) { return static_cast<int64_t>(span.size()) - 1; };
  // The vectors are 1-based, so each holds one effect fewer than its size: 50 effects with vectors
  // of 41 entries give 40 lines.
  int64_t last = std::min({term.effects, room(values.solutions), room(values.standard_errors)});
  if (outlier_columns) last = std::min({last, room(values.gi_effects), room(values.aom_variances)});
  for (int64_t i = 1; i <= last; ++i) {
    // SlnEffect holds a reference to the weighted effect, so a local variable must stand in when
    // there is no vector of them.
    double no_weighted = 0.0;
    const std::string label = sln_label(term, i);
    SlnEffect value{values.solutions[i], values.scale_root * values.standard_errors[i],
                    outlier_columns ? values.gi_effects[i] : no_weighted,
                    outlier_columns ? values.aom_variances[i] : -1.0};
    csvsln(term.name, label, value, separator, channel, outlier_columns, outlier_counter);
  }
}

}  // namespace ostrel
