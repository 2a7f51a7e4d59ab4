// The pedigree line: qualifiers, file name, header lines, the reader and
// the report of its result.
#include "genetics/pedigree_line.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "genetics/pedigree_sort.h"
#include "language/option.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Turns the text of a pedigree line into PedigreeSettings and a file name. Most qualifiers are
// taken through the job reader's option calls; !FG, !BE and !SELF are found by text search and
// blanked here once their value is read. The order matters: later qualifiers may override the
// method chosen by earlier ones, and whatever still starts with "!" afterwards is reported and
// cut. pedigree_file_name expects the line in that blanked state, since it does not look for
// qualifiers itself.
void report(std::string_view text) { fio::write_line(channel::kReport, text); }

// The number after a qualifier found by text search: from the first blank
// after the qualifier word up to the next "!" (or 10 characters when none
// follows).  `found` is false for a blank text; `bad` for one that does
// not read as a number.
double value_after(std::string_view l, std::size_t at, bool& found, bool& bad) {
  found = false;
  bad = false;
  const std::size_t blank = l.find(' ', at);
  if (blank == std::string_view::npos) return 0.0;
  const std::size_t bang = l.find('!', blank);
  // Without a following "!" the text is the blank and the ten characters after it. In "!FG 0.5
  // !BE" the text is " 0.5 ", giving 0.5.
  const std::size_t end = bang == std::string_view::npos ? std::min(l.size(), blank + 11) : bang;
  std::string text(l.substr(blank, end - blank));
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0.0;
  found = true;
  char* stop = nullptr;
  const double v = std::strtod(text.c_str() + first, &stop);
  // strtod leaves stop at the start only when no digits could be read; a number followed by other
  // characters is still accepted.
  if (stop == text.c_str() + first) bad = true;
  return v;
}

void blank(FixedText<kJobLineLength>& line, std::size_t from, std::size_t to) {
  // Offsets count from 0 as in the view, while at() counts from 1.
  for (std::size_t i = from; i < to && i < line.view().size(); ++i) line.at(i + 1) = ' ';
}

// The extent of a qualifier found by text search, with its value text.
std::size_t qualifier_end(std::string_view l, std::size_t at) {
  // Must follow the same limits as value_after, so that exactly the text searched for a value is
  // blanked with the qualifier.
  const std::size_t blank_at = l.find(' ', at);
  if (blank_at == std::string_view::npos) return l.size();
  const std::size_t bang = l.find('!', blank_at);
  return bang == std::string_view::npos ? std::min(l.size(), blank_at + 11) : bang;
}

void read_method_qualifiers(JobReader& reader, PedigreeSettings& s) {
  if (const int32_t v = option(reader, "!MET!met", 4, 1); v != 0) s.method = v;
  if (option(reader, "!NEW!new", 4, 4) == 1) s.method = 4;
  option(reader, "!QU!qu", 3, 1);
  if (option(reader, "!OLD!old", 4, 1) == 1) s.method = 1;
  if (option(reader, "!ME!me", 3, 1) == 1) s.method = 3;
  if (option(reader, "!SAR!sar", 4, 1) == 1) s.method = 4;
  if (option(reader, "!ZOR!zor", 4, 1) == 1) s.method = 5;
  s.groups = std::max(option(reader, "!GR!gr", 3, 1), 0);
  // The assignments run in order and the last one wins: groups force method 3 over an earlier 4,
  // !DOM then forces 5 over that, and !MGS forces 3 only if the method is not 5.
  if (s.groups > 0) s.method = 3;
  s.goffset = dpoptn(reader, "!GO!go", 3, 1.0);
  // A ratio above about 0.01 replaces the !GO value by its reciprocal, so 4 gives 0.25; the bound
  // also keeps zero out of the division.
  if (const double grv = dpoptn(reader, "!GRV!RGV", 4, 1.0); grv > sp(0.01f)) s.goffset = 1.0 / grv;
  s.dom = option(reader, "!DOM!dom", 4, 1);
  if (s.dom > 0) s.method = 5;
  s.xlink = option(reader, "!XL!xl", 3, 1);
  s.skip = std::max(option(reader, "!SKI!ski", 4, 1), 0);
  s.sort = option(reader, "!SOR!sor", 4, 1) != 0;
  s.mgs = option(reader, "!MGS!mgs", 4, 1);
  if (s.mgs > 0 && s.method != 5) s.method = 3;
  s.inbred = option(reader, "!IN!in", 3, 1);
  if (s.inbred == 1) s.base_inbreeding = 1.0;
}

// !FG, !BE and !SELF: text searches.
int32_t read_text_qualifiers(FixedText<kJobLineLength>& jobline, PedigreeSettings& s) {
  bool found = false;
  bool bad = false;
  const auto line = [&jobline] { return jobline.view(); };
  if (const std::size_t at = line().find("!FG"); at != std::string_view::npos) {
    s.fgen = true;
    const double v = value_after(line(), at, found, bad);
    if (found && !bad) s.base_inbreeding = v;
    // A base value of 1 or more is held just below 1. This also catches the 1.0 set by !IN when
    // !FG has no readable number; the else branch does the same when !FG is absent.
    if (s.base_inbreeding >= 1.0) s.base_inbreeding = sp(0.9999f);
    report(" Inbred base lines: Inbreeding coefficent " + fio::format("(F6.3)", s.base_inbreeding));
    blank(jobline, at, qualifier_end(line(), at));
  } else if (s.base_inbreeding >= 1.0) {
    s.base_inbreeding = sp(0.9999f);
  }
  if (const std::size_t at = line().find("!BE"); at != std::string_view::npos) {
    const double v = value_after(line(), at, found, bad);
    s.bee = found && !bad ? v : sp(0.367f);
    // A value outside 0.25..0.5 is replaced by the default, not moved to the nearer bound: 0.6
    // becomes 0.367.
    if (s.bee > 0.5 || s.bee < 0.25) s.bee = sp(0.367f);
    s.method = 3;
    s.mgs = 1;
    report(" Bee breeding path coefficent " + fio::format("(F6.3)", s.bee));
    report(" Second parent is mother queen of drone.");
    blank(jobline, at, qualifier_end(line(), at));
  }
  std::size_t at = line().find("!SELF");
  if (at == std::string_view::npos) at = line().find("!self");
  if (at != std::string_view::npos) {
    const double v = value_after(line(), at, found, bad);
    // Unlike !FG and !BE, !SELF has no fallback, so a missing or unreadable proportion fails the
    // whole line.
    if (!found || bad) return kPedigreeFailure;
    report("Open pollinated selfing proportion: " + fio::format("(G12.5)", v));
    s.selfing = std::min(v, 1.0);
    if (s.selfing > 0.0) s.method = 3;
    blank(jobline, at, qualifier_end(line(), at));
  }
  return 0;
}

}  // namespace

int32_t read_pedigree_qualifiers(JobReader& reader, FixedText<kJobLineLength>& jobline, PedigreeSettings& s) {
  s.rep = option(reader, "!REP!rep", 4, 1);
  const int32_t alp = option(reader, "!ALP!alp", 4, 20);
  const int32_t lon = option(reader, "!LON!lon", 4, 2);
  const int32_t up = option(reader, "!UP!CA", 3, 3);
  if (option(reader, "!SP!sp", 3, 1) == 1) s.keep_quotes = true;
  const int32_t dia = option(reader, "!DIA!AIF", 4, 1);
  const int32_t giv = option(reader, "!GIV!SAV", 4, 1);
  // Packed as two decimal digits for write_pedigree_files: !DIA 1 with !GIV 2 gives 12.
  s.output_code = 10 * dia + giv;
  s.make = option(reader, "!MAK!mak", 4, 1) != 0;
  // The first form asked for wins, in the order upper case, !ALP, !LON, then plain integers.
  if (up != 0) {
    s.idform = 4;
    s.upper = true;
  } else if (alp != 0) {
    // Four characters go to a word, with at least 5 words: 40 gives 10, and 20 or fewer gives 5.
    s.idform = std::max(5, alp / 4);
  } else if (lon != 0) {
    s.idform = 2;
  } else {
    s.idform = 1;
  }
  read_method_qualifiers(reader, s);
  if (read_text_qualifiers(jobline, s) != 0) return kPedigreeFailure;
  // Anything left that starts with "!" is not a pedigree qualifier.
  const std::string_view line = jobline.view();
  if (const std::size_t at = line.find('!'); at != std::string_view::npos) {
    std::string shown(line.substr(at, 21));
    shown.erase(shown.find_last_not_of(' ') + 1);
    report(" Notice: Unrecognised qualifier [" + shown + "] is ignored.");
    // Everything from the first leftover "!" to the end of the line goes, so at most one notice
    // appears and later text is lost too.
    blank(jobline, at, line.size());
  }
  return 0;
}

bool pedigree_file_name(const FixedText<kJobLineLength>& jobline, std::string& name) {
  const std::string_view l = jobline.view();
  const std::size_t first = l.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  if (l[first] == '"' || l[first] == '\'') {
    const std::size_t close = l.find(l[first], first + 1);
    // An empty quoted name is refused like an unmatched quote.
    if (close == std::string_view::npos || close == first + 1) return false;
    name = std::string(l.substr(first + 1, close - first - 1));
    return name.size() <= 200;
  }
  // One or two blanks may stand inside an unquoted name: "my file.ped   x" gives "my file.ped".
  std::size_t end = l.find("   ", first);
  if (end == std::string_view::npos) end = l.size();
  name = std::string(l.substr(first, end - first));
  // A name that runs to the end of the line can still carry one or two trailing blanks.
  name.erase(name.find_last_not_of(' ') + 1);
  return !name.empty() && name.size() <= 200;
}

}  // namespace ostrel
