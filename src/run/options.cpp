#include "run/options.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "language/gtline.h"
#include "language/option.h"
#include "run/run_states.h"
#include "shared/fio/write.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/stop.h"
#include "shared/workspace.h"

namespace ostrel {

namespace {

using Line = FixedText<kJobLineLength>;

// Letters, digits and marks are told apart by their code: everything
// below "A" (digits, blanks, signs, ".") ends a run of option letters.
bool below_a(char c) { return static_cast<unsigned char>(c) < 'A'; }

// The last position of the top line that is in use.
std::size_t used_length(RunState& run) {
  const int32_t n = run.workin.line_length - 1;
  return static_cast<std::size_t>(std::clamp<int32_t>(n, 0, static_cast<int32_t>(Line::length)));
}

// Character at 1-based position i of the line; a blank past its end.
char char_at(const Line& line, std::size_t i) { return (i >= 1 && i <= Line::length) ? line.at(i) : ' '; }

// 1-based position of the first occurrence of s at or after position
// `from`, searching up to position `to`; 0 when absent.
std::size_t find_from(std::string_view text, std::string_view s, std::size_t from, std::size_t to) {
  to = std::min(to, text.size());
  if (from < 1 || from > to) return 0;
  const std::string_view part = text.substr(0, to);
  const auto p = part.find(s, from - 1);
  return p == std::string_view::npos ? 0 : p + 1;
}

void blank_range(Line& line, std::size_t i, std::size_t j) {
  j = std::min(j, Line::length);
  for (std::size_t k = i; k <= j; ++k) line.at(k) = ' ';
}

// True when the letter is in the option word, in either case: the letters
// count in upper or lower case, so the command line's "s4" keeps a top
// line's "S8" out.
bool has_letter(RunState& run, char letter) {
  const char up = ascii_upper(letter);
  for (char c : run.alpha.optstring.view())
    if (ascii_upper(c) == up) return true;
  return false;
}

// Position of the first blank of the option word, 0 when it is full.
std::size_t first_blank_of_option_word(RunState& run) { return run.alpha.optstring.index(" "); }

// Inserts text into the option word after position p, moving the rest
// right (what no longer fits is cut).
void insert_into_option_word(RunState& run, std::size_t p, std::string_view text) {
  std::string word(run.alpha.optstring.view());
  word.insert(std::min(p, word.size()), text);
  run.alpha.optstring = word;
}

// The "!-" form: letters from position `start` of the line, each with the
// digits written after it, go into the option word unless the letter is
// there already.  A letter that is there already is skipped together with
// everything below "A" after it, blanks included, so that "!-S8 L" after a
// command-line S still adds L.  Returns the position where the letters end.
std::size_t take_option_letters(RunState& run, const Line& line, std::size_t start, std::size_t used) {
  if (run.alpha.optstring.at(1) == ' ') run.alpha.optstring.at(1) = '!';
  std::size_t i = start;
  while (i <= used && line.at(i) != ' ' && !below_a(line.at(i))) {
    const char letter = line.at(i++);
    if (has_letter(run, letter)) {
      while (i <= used && below_a(line.at(i))) ++i;
      continue;
    }
    std::string piece(1, letter);
    while (i <= used && line.at(i) != ' ' && below_a(line.at(i))) piece += line.at(i++);
    if (const std::size_t b = first_blank_of_option_word(run); b > 0) insert_into_option_word(run, b - 1, piece);
  }
  return i;
}

// The rest of the line from its first non-blank character at or after
// position `from` up to position `to` becomes the saved arguments, when
// they are blank.
void take_rest_as_arguments(const Line& line, std::size_t from, std::size_t to, FixedText<200>& saved) {
  if (!saved.blank()) return;
  while (from <= to && line.at(from) == ' ') ++from;
  if (from <= to) saved = line.sub(from, to);
}

// The "!ASK" form: asks for an option word until a reply holds "-".
// Returns the position after the reply's "-"; the reply is in jobline.
std::size_t ask_option_word(RunState& run, std::istream& in) {
  const std::string top_line(run.alpha.jobline.trimmed());
  for (;;) {
    if (run.facode.silent != 0) {
      fio::write_line(channel::kScreen, " Ostrel is in SILENT mode;");
      fio::write_line(channel::kScreen, " Prompt for user input is ignored.");
      stopnow();
    }
    fio::write_line(channel::kScreen, " Enter option string with leading -, then arguments");
    fio::write_line(channel::kScreen, " Option letters are: BCDEFGHILNOQRSWX. " + top_line);
    fio::flush(channel::kScreen);
    std::string reply;
    if (!std::getline(in, reply)) {
      // Without a reply the question would be asked for ever.
      fio::write_line(channel::kScreen, " No reply to the option prompt: end of input.");
      stopnow();
    }
    if (!reply.empty() && reply.back() == '\r') reply.pop_back();
    run.alpha.jobline = reply;
    if (const std::size_t dash = run.alpha.jobline.index("-"); dash > 0) return dash + 1;
    run.facode.topline_marker = 0;
  }
}

// The graphics file types of the top line: each present one sets the
// graphics device code, the later in this order winning.  A number given
// after the qualifier chooses the device; one outside the device table
// (1..22) gives the type's own device.
void read_graphics_types(RunState& run) {
  struct Type {
    const char* names;
    int32_t device;
  };
  static constexpr Type kTypes[] = {{"!BMP!bmp", 6}, {"!WPM!wpm", 10}, {"!EPS!eps", 22}, {"!PNG!png", 21},
                                    {"!PS!ps", 2},   {"!WMF!wmf", 11}, {"!HPG!hpg", 1}};
  JobReader reader = run_job_reader(run);
  for (const Type& t : kTypes) {
    const std::string_view names(t.names);
    const auto n = static_cast<int32_t>(names.size() / 2);
    const std::size_t used = used_length(run);
    const std::string_view line = run.alpha.jobline.view();
    if (find_from(line, names.substr(0, n), 1, used) == 0 && find_from(line, names.substr(n), 1, used) == 0) continue;
    int32_t value = option(reader, names, n, t.device);
    if (value < 1 || value > 22) value = t.device;
    if (t.device == 1) value = (value == 1) ? 1 : 12;  // "!HPG": 1, or 12 for any other number
    run.facode.graphics_device = value;
  }
}

// The qualifier form of the top line.
void read_qualifiers(RunState& run, FixedText<200>& saved) {
  Line& line = run.alpha.jobline;
  const std::size_t used = used_length(run);
  const std::string_view text = line.view();

  // "!A" (also "!ARGS"): the arguments, when the command line gave none.
  if (const std::size_t a = find_from(text, "!A", 1, std::min<std::size_t>(80, used));
      a > 0 && run.alpha.argstring.blank()) {
    const std::size_t blank = find_from(text, " ", a + 2, Line::length);
    std::size_t end = find_from(text, "!", a + 1, used);
    end = end > 0 ? end - 1 : used;
    if (blank > 0 && blank + 1 <= end) saved = line.sub(blank + 1, end);
  }

  // "!OUT": the output folder up to the next qualifier.
  const std::size_t out = find_from(text, "!OUT", 1, used);
  run.facode.output_folder_position = static_cast<int32_t>(out);
  if (out > 0) {
    std::size_t start = find_from(text, " ", out + 4, Line::length);
    std::size_t end = find_from(text, "!", out + 1, used);
    end = end > 0 ? end - 1 : used;
    if (start == 0) start = Line::length + 1;
    while (start <= end && line.at(start) == ' ') ++start;
    run.alpha.outfolder = start <= end ? line.sub(start, end) : std::string_view{};
    blank_range(line, out, std::min(start - 1, Line::length));
  }

  // "!TSV" and "!MSV" are the continuation qualifier with 2 and 3.
  if (const std::size_t p = find_from(text, "!TSV ", 1, Line::length); p > 0) line.set(p, p + 4, "!C 2 ");
  if (const std::size_t p = find_from(text, "!MSV ", 1, Line::length); p > 0) line.set(p, p + 4, "!C 3 ");

  read_graphics_types(run);

  struct Letter {
    const char* tag;
    int kind;
  };
  static constexpr Letter kLetters[] = {{"!B", 1}, {"!C", 3}, {"!D", 2}, {"!E", 0}, {"!F", 1}, {"!G", 1}, {"!H", 1},
                                        {"!I", 1}, {"!J", 1}, {"!L", 0}, {"!N", 0}, {"!O", 0}, {"!Q", 0}, {"!R", 1},
                                        {"!S", 1}, {"!T", 0}, {"!V", 1}, {"!W", 1}, {"!X", 1}, {"!Y", 1}};
  for (const Letter& l : kLetters) addopt(run, l.tag, l.kind);
}

// The word of the line starting at position i: its last position.
std::size_t word_end(const Line& line, std::size_t i) {
  while (i < Line::length && line.at(i + 1) != ' ') ++i;
  return i;
}

// The continuation qualifier's value from position i (kind 3 of addopt):
// "2" or "3" choose the .tsv or .msv table, a name names the file, digits
// go into the option word.  Returns the last position read.
std::size_t read_continuation(RunState& run, std::size_t i, std::size_t letter_at, std::size_t used) {
  Line& line = run.alpha.jobline;
  std::size_t last = i - 1;
  const bool tsv_before = run.worklg.tsv_continue, msv_before = run.worklg.msv_continue;
  for (;;) {
    while (i <= used && line.at(i) == ' ') ++i;
    if (i > used || line.at(i) == '!') break;
    if (line.at(i) == '2' || line.at(i) == '3') {
      (line.at(i) == '2' ? run.worklg.tsv_continue : run.worklg.msv_continue) = true;
      last = i;
      i += 2;
    }
    if (!is_digit(char_at(line, i))) {
      std::size_t end = find_from(line.view(), "!", i, used);
      end = end > 0 ? end - 1 : used;
      if (i <= end) {
        const std::string name(line.sub(i, end));
        // A blank name keeps the default file.
        if (len_trim(name) > 0) {
          const std::size_t lead = name.find_first_not_of(' ');
          run.workch.continuation_name = std::string_view(name).substr(lead);
          const std::string padded = name.substr(0, len_trim(name)) + " ";
          if (padded.find(".tsv ") != std::string::npos) run.worklg.tsv_continue = true;
          if (padded.find(".msv ") != std::string::npos) run.worklg.msv_continue = true;
        }
        last = end;
      }
      break;
    }
    const std::size_t e = word_end(line, i);
    insert_into_option_word(run, letter_at, line.sub(i, e));
    last = e;
    i = e + 1;
  }
  // The driver takes the tables from "C2" and "C3" of the option word:
  // keep it in step with the flags set here.
  if (run.worklg.tsv_continue && !tsv_before &&
      run.alpha.optstring.at(std::min(letter_at + 1, std::size_t{200})) != '2')
    insert_into_option_word(run, letter_at, "2");
  if (run.worklg.msv_continue && !msv_before &&
      run.alpha.optstring.at(std::min(letter_at + 1, std::size_t{200})) != '3')
    insert_into_option_word(run, letter_at, "3");
  return last;
}

}  // namespace

int32_t inhere(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    i = 1;
  }
  int32_t value = 0;
  for (; i < text.size() && i < 8 && is_digit(text[i]); ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

int32_t topline_workspace_request(std::string_view optstring) {
  int64_t request = 0;
  if (const auto s = optstring.find('S'); s != std::string_view::npos) {
    const int64_t v = inhere(optstring.substr(s + 1));
    request = v < 10 ? 8 * (int64_t{1} << std::max<int64_t>(v, 2)) : v;
  }
  if (const auto w = optstring.find('W'); w != std::string_view::npos) {
    const int64_t v = inhere(optstring.substr(w + 1));
    request = std::max(request, v <= 32 ? 1024 * std::max<int64_t>(v, 1) : v);
  }
  return static_cast<int32_t>(std::min<int64_t>(request, INT32_MAX));
}

void addopt(RunState& run, std::string_view tag, int kind) {
  Line& line = run.alpha.jobline;
  const std::size_t t = line.index(tag);
  if (t == 0 || tag.size() < 2) return;
  const char letter = tag[1];
  if (has_letter(run, letter)) return;
  const std::size_t b = first_blank_of_option_word(run);
  if (b == 0) return;
  run.alpha.optstring.at(b) = letter;

  const std::size_t used = used_length(run);
  std::size_t e = find_from(line.view(), " ", t + tag.size(), Line::length);
  if (e == 0) e = Line::length + 1;
  if (kind == 0) {
    blank_range(line, t, e - 1);
    return;
  }
  // The value: written onto the tag ("!S4"), or the next word.
  std::size_t v = e;
  if (below_a(line.at(e - 1))) {
    v = t + tag.size();
    while (v < e && !is_digit(line.at(v))) ++v;
  }
  std::size_t last = e - 1;
  std::size_t i = v;
  while (i <= used && line.at(i) == ' ') ++i;
  if (i <= used && line.at(i) != '!') {
    if (kind == 3) {
      last = std::max(last, read_continuation(run, i, b, used));
    } else {
      const std::size_t we = word_end(line, i);
      std::string word(line.sub(i, we));
      if (kind == 2 && word == "2") word = "E";
      insert_into_option_word(run, b, word);
      last = we;
    }
  }
  blank_range(line, t, last);
}

void aicmdl(RunState& run, int32_t l_flag, int64_t lenx, FixedText<200>& saved_arguments, int32_t y_value) {
  aicmdl(run, l_flag, lenx, saved_arguments, y_value, std::cin);
}

void aicmdl(RunState& run, int32_t /*l_flag*/, int64_t lenx, FixedText<200>& saved_arguments, int32_t /*y_value*/,
            std::istream& in) {
  Line& line = run.alpha.jobline;
  upcase(line, static_cast<int>(used_length(run)));
  const std::string_view first80 = line.sub(1, 80);
  const bool ask = first80.find("!ASK") != std::string_view::npos;
  const std::size_t dash = find_from(first80, "!-", 1, 80);

  if (ask) {
    const std::size_t start = ask_option_word(run, in);
    const std::size_t end = line.len_trim();
    run.facode.topline_marker = static_cast<int32_t>(take_option_letters(run, line, start, end));
    take_rest_as_arguments(line, static_cast<std::size_t>(run.facode.topline_marker), end, saved_arguments);
  } else if (dash > 0) {
    const std::size_t used = used_length(run);
    run.facode.topline_marker = static_cast<int32_t>(take_option_letters(run, line, dash + 2, used));
    take_rest_as_arguments(line, static_cast<std::size_t>(run.facode.topline_marker), used, saved_arguments);
  } else {
    read_qualifiers(run, saved_arguments);
  }

  // Common end.
  run.alpha.optfirst20 = run.alpha.optstring.sub(1, 20);
  if (!saved_arguments.blank() && saved_arguments.at(1) == ' ') {
    const std::string rest(saved_arguments.view().substr(saved_arguments.view().find_first_not_of(' ')));
    saved_arguments = rest;
  }
  run.alpha.argstring = saved_arguments.view();

  // Graphics device: the number after the later of G and H.
  const std::string_view word = run.alpha.optstring.view();
  const std::size_t g = run.alpha.optstring.index("G");
  const std::size_t h = run.alpha.optstring.index("H");
  run.facode.h_letter_position = static_cast<int32_t>(h);
  if (const std::size_t p = std::max(g, h); p > 0) {
    const int32_t device = inhere(word.substr(p));
    // Not capped at the 22 entries of the device table: 23 and 24 choose
    // the PDF and SVG files, and the graphics start-up turns any other
    // code without an extension into PostScript.
    if (device > 0) run.facode.graphics_device = device;
  }

  // Workspace request of the S and W letters.
  const int32_t request = topline_workspace_request(word);
  if (run.facode.topline_marker == -1) run.facode.topline_marker = 0;
  if (request > lenx / kWordsPerMegabyte && run.facode.workspace_status == -1) run.facode.workspace_status = request;

  line.clear();
  run.workin.line_length = 1;
}

}  // namespace ostrel
