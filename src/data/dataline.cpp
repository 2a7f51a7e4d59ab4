// The data-file line's qualifiers (see dataline.h).
#include "data/dataline.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "data/aidfmt.h"
#include "data/aigetown.h"
#include "data/qualines.h"
#include "data/sethold.h"
#include "language/gtline.h"
#include "language/intlist.h"
#include "language/option.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/workspace.h"

namespace ostrel {

namespace {

constexpr int32_t kLine = kJobLineLength;
constexpr int kMergeChannel = 13;
// An imputation count whose 11-fold iteration limit still fits a 32-bit word.
constexpr int64_t kMaxImputations = std::numeric_limits<int32_t>::max() / 11;

// The qualifiers of the data-file line over the job line, with the run
// state they read and set: every step of the section is a member.
class DataLineQualifiers : private DataLineState {
 public:
  // The base is copied from `st`, so what a step changes reaches the run only through the objects
  // that `st` refers to. The free functions at the end of the file each build such an object for
  // one call, and nothing else is carried between calls.
  explicit DataLineQualifiers(DataLineState& st) : DataLineState(st) {}

 private:
  DataLineState& state() { return *this; }

 public:
  // Character i (1-based) of the job line, blank outside it.
  char at(int32_t i) { return (i >= 1 && i <= kLine) ? alpha.jobline.at(static_cast<std::size_t>(i)) : ' '; }

  // Both ends are cut to the line and a reversed range does nothing, so callers may pass an end
  // beyond the line, as optstr() does for an unclosed quote.
  void blank_line(int32_t first, int32_t last) {
    first = std::max(first, 1);
    last = std::min(last, kLine);
    if (last >= first) alpha.jobline.set(static_cast<std::size_t>(first), static_cast<std::size_t>(last), "");
  }

  // Last position of the job line that the readers look at.
  int32_t used_end() { return std::clamp(workin.line_length - 1, 0, kLine); }

  // Position of `what` in the used part of the job line, 0 when absent.
  int32_t find(std::string_view what, int32_t from = 1) {
    // Positions are 1-based so that 0 can mean "absent" and the result serves as a flag. A match
    // must lie wholly within the used part: with a line length of 41 the last character looked at
    // is 40. The search is case-sensitive.
    const int32_t last = used_end();
    if (from > last || what.empty()) return 0;
    const std::string_view hay = alpha.jobline.sub(static_cast<std::size_t>(from), static_cast<std::size_t>(last));
    const auto p = hay.find(what);
    return p == std::string_view::npos ? 0 : from + static_cast<int32_t>(p);
  }

  // True when either n-character form of a qualifier pair is on the line.
  bool on_line(std::string_view names, int32_t n) {
    // `names` packs two forms of n characters, as in "!MAX!max" with n = 4. Since only these
    // characters are compared, "!MAXIT" is found as well.
    const auto len = static_cast<std::size_t>(n);
    return find(names.substr(0, len)) > 0 || (names.size() >= 2 * len && find(names.substr(len, len)) > 0);
  }

  // The line from position p to its last non-blank character.
  std::string rest_of_line(int32_t p) {
    if (p < 1 || p > kLine) return {};
    const std::string_view t = alpha.jobline.sub(static_cast<std::size_t>(p), kLine);
    return std::string(t.substr(0, len_trim(t)));
  }

  // The word written after a qualifier whose form ends before `p`: the rest
  // of the qualifier's own letters and the separators are passed over; empty
  // when another qualifier or the end of the line comes first.
  std::string argument_word(int32_t p) {
    while (p <= kLine && static_cast<unsigned char>(at(p)) >= 'A') ++p;
    while (p <= kLine && at(p) != '!' && at(p) != '~' && at(p) != '-' && static_cast<unsigned char>(at(p)) < '0') ++p;
    // Example: for "!MAXIT 20" with p behind "!MAX", the letters "IT" and the blank are passed
    // over and "20" is returned. A minus sign stops the skipping, so "-5" keeps its sign. In
    // "!MAXIT !X" the "!" stops both searches at the same place and the result is empty.
    int32_t e = p;
    while (e <= kLine && at(e) != ' ' && at(e) != '!') ++e;
    if (p > kLine || e == p || at(p) == '~') return {};
    return std::string(alpha.jobline.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(e - 1)));
  }

  // Digits, with a minus sign before them or not.
  bool whole_number(std::string_view w) {
    // A minus sign alone is refused, because nothing is left after it is removed.
    if (w.starts_with('-')) w.remove_prefix(1);
    return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
  }

  bool brief() { return workin.b_value > 0; }

  void report_and_screen(std::string_view line) {
    fio::write_line(channel::kReport, line);
    fio::write_line(workin.screen_channel, line);
  }

  // A failure of the data-file line, with the text the failure closing prints.
  static Status fail(std::string_view text) { return Status::failure(std::string(text)); }

  // Highest record position a field qualifier may name: the record length
  // once the field definitions have set it, else the record buffer's size.
  int32_t record_bound() { return reord.record_length > 0 ? reord.record_length : smllcm_t::kMaxFields; }

  // 0 is accepted because it stands for a qualifier that names no field.
  bool valid_field(int32_t v) { return v >= 0 && v <= record_bound(); }

  std::string field_range_text(std::string_view qualifier, int32_t v) {
    return std::string(qualifier) + " field " + std::to_string(v) + " is outside the data record (0.." +
           std::to_string(record_bound()) + ")";
  }

  // The cycle counter: the number of the current !CYCLE value, 0 without a
  // cycle.
  int32_t cycle_counter() { return alpha.cyclestring.blank() ? 0 : workin.run_counter; }

  // The text argument of a qualifier whose form ends before index `from`
  // (0-based) of `before`, the line as it was before the qualifier was read:
  // the qualifier's own letters and the separators are passed over; a quoted
  // text runs to the next blank, less a closing quote just before it; a word
  // runs to the next blank or "!".
  std::string text_argument(std::string_view before, std::size_t from) {
    // Example: for !CONTINUE "run1.rsv" with `from` behind "!CON", the letters "TINUE" and the
    // blank are skipped, the word is read up to the blank after it, and the closing quote is
    // dropped, giving run1.rsv.
    std::size_t i = from;
    while (i < before.size() && static_cast<unsigned char>(before[i]) >= 'A') ++i;
    for (; i < before.size(); ++i) {
      const char c = before[i];
      if (c == '"' || c == '\'') {
        std::size_t e = before.find(' ', i + 1);
        if (e == std::string_view::npos) e = before.size();
        // The length test keeps a quote that stands alone from being taken as its own closing
        // quote.
        if (e > i + 1 && before[e - 1] == c) --e;
        return std::string(before.substr(i + 1, e - i - 1));
      }
      if (c == '!' || c == '~') return {};
      // This skips digits too, so a number before the word is passed over: "5 abc" gives "abc".
      if (static_cast<unsigned char>(c) <= '@') continue;
      const std::size_t e = before.find_first_of(" !", i);
      return std::string(before.substr(i, (e == std::string_view::npos ? before.size() : e) - i));
    }
    return {};
  }

  // `option` with the text form: `text` gets the text argument (empty when
  // none was read).
  int32_t option_text(std::string_view names, int32_t n, int32_t bare, std::string& text) {
    // The length decides whether a text was read. It starts at 0, and while it stays 0 `text` is
    // emptied, so the caller does not take an earlier content for an argument.
    int32_t text_length = 0;
    OptionExtras extras;
    extras.text = &text;
    extras.text_length = &text_length;
    const int32_t v = option(reader, names, n, bare, extras);
    if (text_length == 0) text.clear();
    return v;
  }

  // A word written without quotes after the qualifier at `start` (its form n
  // characters long), and the position of its last character.  Empty when
  // the argument is quoted, a number, another qualifier or absent.
  struct UnquotedWord {
    std::string text;
    // With this position the caller can blank the qualifier and its word in one step.
    int32_t last = 0;
  };
  UnquotedWord unquoted_word(int32_t start, int32_t n) {
    int32_t p = start + n;
    while (p <= kLine && static_cast<unsigned char>(at(p)) >= 'A' && at(p) != '~') ++p;  // the qualifier's own letters
    while (p <= kLine && (at(p) == ' ' || at(p) == ',' || at(p) == '=')) ++p;
    if (p > kLine || at(p) == '!' || at(p) == '~' || is_quote(at(p))) return {};
    int32_t e = p;
    while (e + 1 <= kLine && at(e + 1) != ' ' && at(e + 1) != '!') ++e;
    std::string word(alpha.jobline.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(e)));
    char* end = nullptr;
    // The word counts as a number only if strtod() uses all of it: "12" and "1e5" are numbers,
    // "12a" and "run1" are words. strtod() also reads "nan" and "inf" as numbers.
    std::strtod(word.c_str(), &end);
    if (end == word.c_str() + word.size()) return {};  // a number
    return {std::move(word), e};
  }

  // The qualifier as written on the line from `start`: "!" and its letters.
  std::string written_qualifier(std::string_view line, int32_t start) {
    // `start` is 1-based, so used as an index it already points behind the "!"; the copy goes back
    // one place to include it.
    std::size_t e = static_cast<std::size_t>(start);
    while (e < line.size() && static_cast<unsigned char>(line[e]) >= 'A' && line[e] != '~') ++e;
    return std::string(line.substr(static_cast<std::size_t>(start - 1), e - static_cast<std::size_t>(start - 1)));
  }

  bool is_file(const std::string& path) {
    std::error_code ec;
    // With an error code, a path that cannot be examined counts as no file instead of throwing.
    return std::filesystem::is_regular_file(path, ec);
  }

  int32_t read_continuation_qualifier(std::string_view names, int32_t bare) {
    // The line is copied first because reading the qualifier changes it, while the full name and
    // the warning text are taken from the original wording.
    const std::string before = alpha.jobline.str();
    // Both forms have the same length, so half of `names` is one form: "!TSV!tsv" gives 4.
    const auto n = static_cast<int32_t>(names.size() / 2);
    int32_t start = find(names.substr(0, static_cast<std::size_t>(n)));
    if (start == 0) start = find(names.substr(static_cast<std::size_t>(n)));
    // A file name written without quotes is taken when it names a file (the
    // name itself, or with the ending the run would add to it).
    const UnquotedWord word = start > 0 ? unquoted_word(start, n) : UnquotedWord{};
    // `bare` also selects the file ending: 2 looks for ".tsv", 3 for ".msv" and 1 for ".rsv". The
    // word is taken only when the file exists; otherwise the line is left untouched for the
    // ordinary reader.
    if (!word.text.empty() && is_file(continuation_path(word.text, bare == 2, bare == 3))) {
      workch.continuation_name = word.text;
      blank_line(start, word.last);
      return bare;
    }
    std::string text;
    // Without a text the reader's own value is handed back, so 0 lets the caller go on to the next
    // continuation qualifier.
    const int32_t v = option_text(names, n, bare, text);
    if (text.empty()) {
      // The qualifier reader took the word for something else (or dropped
      // it): say so, since the run will not continue from that file.
      if (!word.text.empty()) {
        const std::string qualifier = written_qualifier(before, start);
        report_and_screen(" Warning: " + qualifier + " " + word.text + ": no file " +
                          continuation_path(word.text, bare == 2, bare == 3) +
                          " was found, so the word is not taken as the file to continue from.");
        report_and_screen("          Write a file name in quotes: " + qualifier + " '" + word.text + "'");
      }
      return v;
    }
    // The reader keeps 24 characters of a text; a file name may hold 80.
    const std::string name = start > 0 ? text_argument(before, static_cast<std::size_t>(start - 1 + n)) : text;
    workch.continuation_name = name.size() > text.size() ? name : text;
    // A named file asks for continuation as the bare qualifier does (the
    // reader gives 0 for a quoted text).
    return bare;
  }

  void write_bend_warning() {
    fio::write_line(channel::kReport, " Warning: The !BEND qualifier controls the strategy used when");
    fio::write_line(channel::kReport, "updated US and CORG? matrices are not positive definite");
    fio::write_line(channel::kReport, "but !GP requires they be.");
    fio::write_line(channel::kReport, "!BEND 1   bends the update only.");
    fio::write_line(channel::kReport, "!BEND 2   bends the update and then shrinks toward previous");
  }

  // Reports what is left of qualifiers on the line.
  void report_leftovers() {
    // This has to follow the readers: they remove what they recognise, so a "!" still on the line
    // belongs to none of them. Only the first one is located, and the text shown runs on to the
    // line's end. A brief run sends it to the screen alone.
    const int32_t bang = find("!");
    if (bang == 0) return;
    const std::string text =
        fio::format("(A,I6,1X,A)", " Warning: Unrecognised qualifier at character", bang, rest_of_line(bang));
    if (!brief()) fio::write_line(channel::kReport, text);
    fio::write_line(workin.screen_channel, text);
  }

  // The entry steps: fixed texts, the !GIN reservation and the lists that a
  // run starts without.
  Status entry(Workspace& x) {
    // This name stays in force when there is no !OWN, or when !OWN gives no name, since cut_name()
    // then leaves the field alone.
    dataline.own_program = "VURUZERA";
    const int64_t gin = x.map().next_free();
    // The whole reservation is checked before the two words are cleared, and the map is advanced
    // only afterwards, so a failure leaves both the workspace and its map unchanged.
    if (gin < 1 || gin + kGinReservationWords - 1 > x.lenx())
      return fail("Workspace too small for the data file line qualifiers");
    x.x(gin + 1) = 0.0;
    x.x(gin + 2) = 0.0;
    dataline.gin_position = gin + 2;
    x.map().take_reals("!GIN reservation", kGinReservationWords);
    // The first entry must be empty at the start: a term in it is the sign that a !LAST or !HIGH
    // list has already been read.
    dataline.high = {};
    dataline.design_declaration_count = 0;
    workin.fown_lists = {};
    dataline.prediction_first_use = 0;
    return {};
  }

  Status workspace_fits(const Workspace& ws, int64_t first, int64_t n, std::string_view what) {
    // Written as a difference so that first + n cannot overflow. With 1000 words, first = 901 and
    // n = 100 compare 900 with 900 and fit; n = 101 compares 900 with 899 and fails.
    if (first >= 1 && n >= 0 && first - 1 <= ws.lenx() - n) return {};
    // Only a status of -1 is replaced, so a size recorded earlier is kept. The size is in
    // megabytes, with one added because the division rounds down, and is capped to fit the 32-bit
    // field.
    if (facode.workspace_status == -1 && first >= 1 && n >= 0) {
      const int64_t megabytes = (first + n) / kWordsPerMegabyte + 1;
      facode.workspace_status = static_cast<int32_t>(std::min<int64_t>(megabytes, std::numeric_limits<int32_t>::max()));
    }
    return fail(" Error: Workspace too small for " + std::string(what));
  }

  Status read_hold_list(Workspace& x, bool default_for_short) {
    const int32_t p = find("!HO");
    if (p == 0) return {};
    // The list starts at the 4-byte integer 2w-1 of word w; the list reader
    // fails on a list longer than the rest of the workspace.
    const int64_t w = x.map().next_free();
    if (Status fits = workspace_fits(x, w, 1, "the !HOLD list"); fits.failed()) return fits;
    // Word w holds the 4-byte integers 2w-1 and 2w: for w = 10 these are 19 and 20. The span runs
    // from there to integer 2*lenx, the last one of the workspace.
    const int64_t first = 2 * w - 1;
    const std::span<int32_t> list(&x.ix(first), static_cast<std::size_t>(2 * x.lenx() - first + 1));
    int32_t position = p;
    int32_t count = 0;
    if (Status listed = getintvec(reader, alpha.jobline, position, list, count, used_end() + 1); listed.failed())
      return listed;
    // A list of fewer than two entries may be completed by sethold(), which can change the count,
    // so the position and count are stored after it.
    if (count < 2 && default_for_short) sethold(list, count);
    dataline.hold_list_position = first;
    dataline.hold_list_count = count;
    // Moves past the integers just stored. With w = 10 and 3 entries, integers 19 to 21 fill words
    // 10 and 11 and the map moves to word 12; an even count leaves one spare word.
    x.map().move_to(w + count / 2 + 1);
    return {};
  }

  // The ordered list of the data-file line, after the file-name qualifiers.
  Status read_ordered_list(Workspace& x, int64_t lenx) {
    // The order of the calls matters. A form is matched by its first letters, so a short one also
    // fits longer qualifiers: !SMX is read before !SM, !FAC before !FA, and !GDE, !GK and !GLM
    // before !G. A new qualifier must be placed ahead of any shorter form that begins it.
    dataline_t& d = dataline;

    if (option(reader, "!TE!te", 3, 1) >= 1) worklg.test = true;
    d.mp = option(reader, "!MP!mp", 3, 1);
    d.skip_lines = option(reader, "!SKI!ski", 4, 0);
    d.rsk = optstr("!RSK!rsk", 4, 0, d.rsk_label, " Ecode ");
    d.record_limit = option(reader, "!RR!rr", 3, -1);
    d.save_copy = option(reader, "!SAV!sav", 4, 3);
    d.recode = option(reader, "!REC!rec", 4, 1);

    d.filter_column = option(reader, "!FIL!fil", 4, 0);
    if (Status field = check_record_field("!FILTER", d.filter_column); field.failed()) return field;
    // Both reads below share one label. A text after !EXCLUDE replaces that of !SELECT, while an
    // !EXCLUDE without a text leaves it in place.
    d.select_label.clear();
    d.select_label_length = 0;
    read_select_qualifier("!SEL!sel", d.select_value);
    read_select_qualifier("!EXC!exc", d.exclude_value);

    d.kcv = option(reader, "!KCV!kcv", 4, 1);
    d.sln_style = option(reader, "!SLN!sln", 4, 1);
    d.yht_style = option(reader, "!YHT!yht", 4, 1);
    d.txt = option(reader, "!TXT!txt", 4, 1);
    d.tab_style = option(reader, "!TAB!tab", 4, 1);
    d.pvs_style = option(reader, "!PVS!pvs", 4, 1);
    d.pvs_companion = -99;
    d.csv = option(reader, "!CSV!csv", 4, 1);

    // The present count is the value of a bare !READ. A result below 1, as when the qualifier is
    // absent, does not lower the count already set.
    const int32_t fields = option(reader, "!REA!rea", 4, workin.read_field_count);
    if (fields >= 1) {
      if (fields > record_bound())
        return fail("!READ " + std::to_string(fields) + " is more than the " + std::to_string(record_bound()) +
                    " fields of a data record");
      workin.read_field_count = fields;
    } else {
      workin.read_field_count = std::max(fields, workin.read_field_count);
    }

    // -2 marks "not given"; closing_adjustments() relies on it to tell whether it may derive a
    // limit from the imputation count.
    d.max_iterations = -2;
    if (on_line("!MAX!max", 4)) {
      // The word is checked before option() reads it, so that something like "!MAXIT abc" ends
      // with a message. Of the two positions the larger is used, because an absent form gives 0.
      const std::string count = argument_word(std::max(find("!MAX"), find("!max")) + 4);
      if (!count.empty() && !whole_number(count))
        return fail("!MAXIT " + count + ": the iteration count cannot be read (a whole number is expected)");
      d.max_iterations = option(reader, "!MAX!max", 4, 1);
    }
    const int32_t fin = option(reader, "!FIN!fin", 4, 1);
    if (fin >= 1) worklg.final_iteration = true;
    if (fin == 2) worklg.tsv_continue = true;
    if (fin == 3) worklg.msv_continue = true;
    d.smx = fin;

    // Added in 64 bits, since two large 32-bit counts could overflow before the range test.
    const int64_t imputations =
        static_cast<int64_t>(option(reader, "!IMP!imp", 4, 10)) + option(reader, "!RBG!rbg", 4, 10);
    // The bound is 2147483647 / 11 = 195225786; eleven times that is 2147483646, which still fits
    // 32 bits.
    if (imputations < 0 || imputations > kMaxImputations)
      return fail("!IMPUTE count " + std::to_string(imputations) + " is outside 0.." + std::to_string(kMaxImputations));
    d.imputation_count = static_cast<int32_t>(imputations);
    d.imr = option(reader, "!IMR!imr", 4, 50);
    d.wvc = option(reader, "!WVC!wvc", 4, 3);
    d.tol_first = option2a(reader, "!TOL!tol", 4, 2, d.tol_second);
    d.aka = option(reader, "!AKA!aka", 4, 1);
    // 10 applies without the qualifier and 20 for a bare one. The on_line() test is needed because
    // a written 0 has a meaning of its own: it is turned into -1 at the end.
    d.aip = 10;
    if (on_line("!AIP!aip", 4)) d.aip = option(reader, "!AIP!aip", 4, 20);
    d.arl = dpoptn(reader, "!ARL!ARL", 4, 0.75);
    d.yss = dpoptn(reader, "!YSS!yss", 4, 0.0);
    d.aiv = dpoptn(reader, "!AIV!aiv", 4, 1.0);
    d.aiw = option(reader, "!AIW!AIW", 4, 0);
    d.scr = option(reader, "!SCR!scr", 4, 1);
    d.smx = option(reader, "!SMX!smx", 4, 1);
    d.sm = option(reader, "!SM!sm", 3, 0);
    if (option(reader, "!SPE!spe", 4, 1) == 1) d.spe = 1;
    d.ci = option(reader, "!CI!ci", 3, 9999);
    d.cd = option(reader, "!CD!cd", 3, 1);
    if (Status hold = read_hold_list(x, true); hold.failed()) return hold;
    d.vr = option(reader, "!VR!vr", 3, 1);
    const int32_t br = option(reader, "!BR!br", 3, 1);
    // A value set before this line wins; !BR only fills a zero. From here on brief() may answer
    // differently, which silences some of the messages below.
    if (workin.b_value == 0) workin.b_value = br;
    d.sum = option(reader, "!SUM!sum", 4, 1);
    d.slo = option(reader, "!SLO!slo", 4, 1);
    // 9 stands for a bare !BEND until the end of this function, where it becomes 1 and the
    // explanation is printed. A written 9 is treated the same way.
    d.bend = option(reader, "!BEN!ben", 4, 9);

    int32_t tau = option(reader, "!TAU!tau", 4, 1);
    // The sign tells the two kinds of argument apart: a plain number stays as read, and one that
    // came from a name is negated. The flag is tested straight after the call because a later
    // option() call may change it.
    if (tau != 0 && facode.named_argument_flag) tau = -tau;
    if (tau == 0) {
      tau = option(reader, "!BET!bet", 4, 1);
      if (tau != 0 && facode.named_argument_flag) tau = -tau;
    }
    // With neither !TAU nor !BETA the earlier value is left in place.
    if (tau != 0) d.tau = tau;

    // Continuation: !TSV, else !MSV, else !CON.
    const int32_t con_position = find("!CON");
    int32_t v = read_continuation_qualifier("!TSV!tsv", 2);
    if (v == 0) v = read_continuation_qualifier("!MSV!msv", 3);
    if (v == 0) v = read_continuation_qualifier("!CON!con", 1);
    d.den = v;
    if (v >= 1) {
      worklg.continue_run = true;
      // Set from the final choice, so at most one of the two is on; this also replaces what !FINAL
      // 2 or !FINAL 3 set above.
      worklg.tsv_continue = v == 2;
      worklg.msv_continue = v == 3;
    } else if (con_position >= 2) {
      worklg.continue_run = false;
    }
    d.den = option(reader, "!DEN!den", 4, 0);

    d.gde = option(reader, "!GDE!gde", 4, 1);
    d.gk = option(reader, "!GK!gk", 3, 1);
    d.glm = option(reader, "!GLM!glm", 4, 2);
    d.residual_trait = option(reader, "!KEE!kee", 4, 0);
    // The second pair is consulted only when !KEEP gave 0.
    if (d.residual_trait == 0) d.residual_trait = option(reader, "!ASM!ASU", 4, 1);
    d.section_field = option(reader, "!SEC!sec", 4, 0);
    if (Status field = check_record_field("!SECTION", d.section_field); field.failed()) return field;
    d.row_field = option(reader, "!ROW!row", 4, 0);
    if (Status field = check_record_field("!ROWFAC", d.row_field); field.failed()) return field;
    d.column_field = option(reader, "!COL!col", 4, 0);
    if (Status field = check_record_field("!COLFAC", d.column_field); field.failed()) return field;
    d.idl = option(reader, "!IDL!idl", 4, 4);
    d.vcc = option(reader, "!VCC!vcc", 4, 1);
    d.nos = option(reader, "!NOS!nos", 4, 1);
    d.reorder = option(reader, "!NOR!nor", 4, 1) == 0;
    d.print_setting = option(reader, "!PRI!pri", 4, 1);
    d.sco = option(reader, "!SCO!sco", 4, 1);
    d.blu = option(reader, "!BLU!blu", 4, 2);
    d.noc = option(reader, "!NOC!noc", 4, 1);
    const int32_t knots = option(reader, "!KNO!kno", 4, 20);
    // Fewer than 3 knots are not used: an absent qualifier or "!KNOTS 2" gives 50, a bare one 20.
    d.knots = knots >= 3 ? knots : 50;
    const int32_t pp = option(reader, "!PP!pp", 3, 21);
    if (pp < 0) {
      report_and_screen(" Warning: !PPOINTS " + std::to_string(pp) + " is negative; 21 prediction points used");
      d.pp = 21;
    } else {
      d.pp = pp == 0 ? 21 : pp;
    }

    d.missing_value_handling = option(reader, "!MVI!mvi", 4, 1);
    // The later reads override the earlier ones: !MVR or !MVE sets -1, and !MVM then sets -2
    // whatever came before.
    if (option(reader, "!MVR!MVE", 4, 1) >= 1) d.missing_value_handling = -1;
    if (option(reader, "!MVM!mvm", 4, 1) >= 1) d.missing_value_handling = -2;
    d.sca = dpoptn(reader, "!SCA!sca", 4, 1.0);
    d.rep = option(reader, "!REP!rep", 4, 1);
    // 3 is the default and a bare qualifier gives -1. A result of 0 does not replace the default,
    // so "!SO 0" has the same effect as leaving it out.
    d.ordering_code = 3;
    if (const int32_t so = option(reader, "!SO!EQ", 3, -1); so != 0) d.ordering_code = so;
    d.nes = option(reader, "!NES!nes", 4, 0);
    d.em = option(reader, "!EM!em", 3, 1);
    if (on_line("!PX!px", 3)) d.em = option(reader, "!PX!px", 3, 2);
    d.ail = option(reader, "!AIL!ail", 4, -1);
    d.ais = option(reader, "!AIS!ais", 4, -1);
    workspace_request(option(reader, "!WOR!MEM", 4, 64), lenx);
    d.out = option(reader, "!OUT!out", 4, 1);
    d.osc = option(reader, "!OSC!osc", 4, 1);
    d.variance_scale = option(reader, "!FIX!VAR", 4, 1);
    // Tested in order, so !SIG wins over !GAM, and both win over !FIX and !VAR.
    if (option(reader, "!GAM!GAM", 4, 1) >= 1) d.variance_scale = -1;
    if (option(reader, "!SIG!SIG", 4, 1) >= 1) d.variance_scale = 1;

    // Plot slot 1.
    d.current_plot_slot = 1;
    dataline_t::PlotSlot& slot = d.plot[1];
    slot.x = plot_field("!X", option(reader, "!X!x", 2, 0));
    slot.y = plot_field("!Y", option(reader, "!Y!y", 2, 0));
    slot.g = plot_field("!G", option(reader, "!G!g", 2, 0));
    // Must follow the three field reads above, because the rule asks whether x, y and g of this
    // slot are all 0.
    plot_j_rule(option(reader, "!J!j", 2, 1));

    d.plot_device = 9;
    if (option(reader, "!NOD!nod", 4, 1) != 0) worklg.graphics = false;
    if (const int32_t dis = option(reader, "!DIS!dis", 4, 15); dis >= 1) d.plot_device = dis;
    d.spa = option(reader, "!SPA!spa", 4, 1) >= 1;
    d.two = option(reader, "!TWO!two", 4, 1) >= 1;
    d.vgs = option(reader, "!VGS!vgs", 4, 6);
    // The defaults are restored before the qualifiers below change single entries, so that nothing
    // remains from an earlier line.
    d.resolution = dataline_t::kResolutionDefaults;
    d.res = option(reader, "!RES!res", 4, 1);

    if (const int32_t spl = option(reader, "!SPL!spl", 4, 100); spl >= 1) {
      d.resolution[dataline_t::kSplineResolution] = spl;
      if (!brief()) spline_syntax_warning();
      // A bare !SPLINE gives 100 and fails here, as does a written number from 1 to 9999. From
      // 10000 on, the number is accepted as the resolution.
      if (spl < 10000)
        return fail("!SPLINE " + std::to_string(spl) + " on the data file line: knot points need a line of their own");
      if (!brief())
        fio::write_line(channel::kReport, " Notice: The SPLINE resolution reset to RANGE/" + std::to_string(spl));
    }
    d.des = option(reader, "!DES!des", 4, 1);
    // !DEV and !FAC set the same entry; !FAC is read second and wins when both are given.
    if (const int32_t dev = option(reader, "!DEV!dev", 4, 1000); dev >= 1)
      d.resolution[dataline_t::kFactorResolution] = dev;
    if (const int32_t fac = option(reader, "!FAC!fac", 4, 10000); fac >= 1)
      d.resolution[dataline_t::kFactorResolution] = fac;
    if (const int32_t pol = option(reader, "!POL!pol", 4, 1000); pol >= 1)
      d.resolution[dataline_t::kPolynomialResolution] = pol;
    d.df = option(reader, "!DF!df", 3, 0);
    d.ext = option(reader, "!EXT!ext", 4, 1);
    // The check reads the counts from the text of the line, so it must run before !TYP, !FA and
    // !FC are taken off it. It must also follow the reading of !FAC, which begins with !FA and
    // would have its number tested as a count of terms.
    if (Status setting = check_conditional_test_setting(state()); setting.failed()) return setting;
    const int32_t typ = option(reader, "!TYP!typ", 4, 1);
    const int32_t fa = option(reader, "!FA!fa", 3, 1);
    const int32_t fc = option(reader, "!FC!fc", 3, 1);
    // A nonzero !FC decides alone; otherwise the larger of the other two does, so !TYP absent with
    // a bare !FA gives 1.
    workin.wald_test_kind = fc != 0 ? fc : std::max(typ, fa);
    d.aod = option(reader, "!AOD!aod", 4, 1);
    d.kad = option(reader, "!KAD!kad", 4, 1);
    workin.denominator_df = option(reader, "!DDF!ddf", 4, 6);
    // The second qualifier is read only if the first gave 0; a bare !DDF means 6 and a bare !KEN
    // means 1.
    if (workin.denominator_df == 0) workin.denominator_df = option(reader, "!KEN!ken", 4, 1);
    d.step_factor = dpoptn(reader, "!STE!ste", 4, 0.1);
    d.adj = dpoptn(reader, "!ADJ!adj", 4, 0.0);

    // !LAST / !HIGH: one list per run.
    while (find("!LAST") > 0 || find("!HIGH") > 0) {
      // The loop ends because gethigh() overwrites the "!" of the list it reads. A second list
      // finds the first entry filled and fails.
      if (d.high[1].term >= 1) return fail("Only one !LAST or !HIGH list is allowed");
      if (gethigh() != 0) return fail("Error reading the !LAST/!HIGH list");
    }

    // Can only work here, after both !DF and !ADJ have been read, since each may supply the other.
    link_df_adjust();
    graphdrvr();
    report_leftovers();
    if (d.bend == 9) {
      d.bend = 1;
      if (!brief()) write_bend_warning();
    }
    return {};
  }

  Status read_match_qualifier() {
    // Needs the merge position from getmerge(). Without a !MERGE that position is 0, so a !MATCH
    // alone fails the test below.
    if (find("!MAT") == 0) return {};
    dataline_t& d = dataline;
    d.match_first = option2a(reader, "!MAT!mat", 4, 0, d.match_last);
    // A pair of zeros (or none written) matches no field either.
    if (d.merge_position >= 2 && d.match_first >= 1 && d.match_first < d.merge_position &&
        d.merge_position <= d.match_last && d.match_last <= record_bound())
      return {};
    return fail("!MATCH " + std::to_string(d.match_first) + " " + std::to_string(d.match_last) +
                " needs 1 <= a < merge position " + std::to_string(d.merge_position) +
                " <= b <= " + std::to_string(record_bound()));
  }

  // ---------------------------------------------------------------- aidlqual

  Status aidlqual(Workspace& x, int64_t lenx) {
    if (Status line = read_data_line_qualifiers(x, lenx); line.failed()) return line;
    if (Status lines = read_qualifier_lines(state(), x); lines.failed()) return lines;
    // Comes last because the qualifier lines may still change the settings that these adjustments
    // derive values from.
    closing_adjustments();
    return {};
  }

  // A failing step that gives no text of its own fails with the wording of
  // the data-file line.
  Status read_data_line_qualifiers(Workspace& x, int64_t lenx) {
    return data_line_steps(x, lenx).or_text("Error reading the qualifiers of the data file line");
  }

  Status data_line_steps(Workspace& x, int64_t lenx) {
    if (Status room = entry(x); room.failed()) return room;

    const int32_t bang = find("!");
    // The readers of !FORMAT, !OWN, !PIN, !FOLDER and !MERGE search for capitals only, so the line
    // is put in upper case before them. A "!" in column 1 does not trigger this.
    if (bang >= 2) {
      upcase(alpha.jobline, used_end());
      if (!brief()) fio::write_line(channel::kReport, " QUALIFIERS: " + rest_of_line(bang));
    }

    // Read first because the layout has its own letters, commas and brackets; aidfmt() blanks them
    // before another reader can meet them.
    if (Status format = read_format_qualifier(); format.failed()) return format;
    if (read_own_qualifier() != 0 || read_pin_qualifier() != 0 || read_folder_qualifier() != 0)
      return Status::failure();

    // Cleared for each line so that a !MATCH is not checked against the merge position of an
    // earlier one.
    dataline.match_first = 0;
    dataline.match_last = 0;
    dataline.merge_position = 0;
    dataline.merge_marker = 0;
    dataline.merge_file.clear();
    if (find("!MER") > 0) {
      if (Status merge = getmerge(); merge.failed()) return merge;
    }
    if (Status match = read_match_qualifier(); match.failed()) return match;
    return read_ordered_list(x, lenx);
  }

  void closing_adjustments() {
    dataline_t& d = dataline;
    // Codes from 5 on are kept only in a test run; otherwise the ordering falls back to 3, the
    // default of the ordered list.
    if (d.ordering_code >= 5) {
      if (worklg.test) {
        report_and_screen(" Notice: Testing MetisNode ordering algorithm");
        report_and_screen("Specify  !SORT 1  to revert to old algorithm");
      } else {
        d.ordering_code = 3;
      }
    }
    if (worklg.debug) fio::write_free(workin.screen_channel, " Equation ordering !EQO ", d.ordering_code);
    // Applies only when !MAXIT was not given: 10 imputations then allow 110 iterations, while a
    // written limit stays as it is.
    if (d.imputation_count > 0 && d.max_iterations == -2) {
      // 11 iterations per imputation round; the count was bounded when read.
      const int64_t limit = 11 * static_cast<int64_t>(d.imputation_count);
      d.max_iterations = static_cast<int32_t>(std::min<int64_t>(limit, std::numeric_limits<int32_t>::max()));
    }
    if (d.aip == 0) d.aip = -1;
  }

  // ---------------------------------------------------------------- optstr

  int32_t optstr(std::string_view names, int32_t n, int32_t default_value, FixedText<24>& label,
                 std::string_view label_default) {
    // The label is emptied even when the qualifier is absent, so the caller does not see an old
    // text; the result is then 0. Only the first of the two forms in `names` is searched for.
    label.clear();
    const int32_t start = find(names.substr(0, static_cast<std::size_t>(n)));
    if (start == 0) return 0;
    blank_line(start, start + n - 1);
    // Holds unless a text follows a number further down.
    label = label_default;

    const int32_t last = used_end();
    int32_t result = default_value;
    int32_t sign = 1;
    int32_t separators = 0;
    bool separated = false;
    // This mark moves forward only over what belongs to the qualifier, so the separators and the
    // next qualifier are not blanked when no value is found.
    int32_t end = start + n - 1;  // last character read, blanked at the end
    int32_t p = start + n;
    bool have_number = false;
    for (; p <= last; ++p) {
      const char c = at(p);
      if (c == '!' || c == '~') break;
      // Sets the sign and goes on; blanks may stand between the minus sign and the digits.
      if (c == '-') {
        sign = -1;
        end = p;
        continue;
      }
      if (c >= '0' && c <= '9') {
        int64_t value = 0;
        while (p <= last && at(p) >= '0' && at(p) <= '9') {
          // Stops growing at the largest 32-bit number, so a long row of digits gives that number
          // instead of overflowing. The same is done for the numbers in getmerge() and gethigh().
          value = std::min<int64_t>(value * 10 + (at(p) - '0'), std::numeric_limits<int32_t>::max());
          ++p;
        }
        result = static_cast<int32_t>(sign * value);
        end = p - 1;
        have_number = true;
        break;
      }
      const auto u = static_cast<unsigned char>(c);
      if (u < '0' || u <= '@') {
        separated = true;
        // The search for a value is given up at the 13th blank or low punctuation mark. Characters
        // from ":" to "@" also end the qualifier's word but are not counted.
        if (u < '0' && ++separators >= 13) break;
        continue;
      }
      if (!separated) {  // letters of the qualifier's own word
        end = p;
        continue;
      }
      // A data-field name: the field reader of the qualifiers resolves it
      // (names joined by "." make a combined column) and blanks it.
      blank_line(start, end);
      // The negative length -(p - 1) makes option() read an argument at position p without
      // searching for a qualifier name; gethigh() uses the same form.
      return option(reader, "", -(p - 1), default_value);
    }
    blank_line(start, end);
    // A text is looked for only behind a number. Example: !RSK 4 "Low yield" returns 4 with the
    // label Low yield, and the line is blanked through the closing quote.
    if (!have_number) return result;

    // A text after the number replaces the label.
    int32_t q = end + 1;
    while (q <= last && at(q) == ' ') ++q;
    if (q > last || at(q) == '!' || at(q) == '~') return result;
    const char quote = at(q);
    int32_t first = q;
    int32_t text_last = q;   // last character of the text
    int32_t blank_last = q;  // last character to blank
    // A closed quote ends the text. Without one it runs to just before the next "!", and failing
    // that it takes the 20 characters after the quote.
    if (quote == '"' || quote == '\'') {
      first = q + 1;
      int32_t close = 0;
      for (int32_t i = q + 1; i <= last && close == 0; ++i)
        if (at(i) == quote) close = i;
      if (close > 0) {
        text_last = close - 1;
        blank_last = close;
      } else if (const int32_t next = find("!", q + 1); next > 0) {
        text_last = next - 1;
        blank_last = next - 1;
      } else {
        text_last = q + 20;
        blank_last = q + 20;
      }
    } else {
      while (text_last + 1 <= last && at(text_last + 1) != ' ') ++text_last;
      blank_last = text_last;
    }
    // With an empty pair of quotes the text ends before it starts, so the label becomes blank
    // instead of its default. The end is cut to the line because the 20-character rule can pass
    // it.
    const std::string text = text_last >= first
                                 ? std::string(alpha.jobline.sub(static_cast<std::size_t>(first),
                                                                 static_cast<std::size_t>(std::min(text_last, kLine))))
                                 : std::string();
    label = std::string_view(text).substr(0, std::min<std::size_t>(text.size(), 24));
    blank_line(q, blank_last);
    return result;
  }

  // ---------------------------------------------------------------- graphdrvr

  void graphdrvr() {
    struct Type {
      std::string_view names;
      int32_t n;
      int32_t code;
    };
    static constexpr Type kTypes[] = {{"!EPS!eps", 4, 22}, {"!PS!ps", 3, 2},    {"!BMP!bmp", 4, 6},
                                      {"!PNG!png", 4, 21}, {"!WMF!wmf", 4, 11}, {"!HPG!hpg", 4, 1}};
    // The code doubles as the value of the bare qualifier, so either a bare one or that very
    // number selects the device. When several are written, the last match in table order stays.
    for (const Type& t : kTypes) {
      const int32_t v = option(reader, t.names, t.n, t.code);
      if (v == t.code) {
        facode.graphics_device = t.code;
      } else if (t.code == 1 && v > 1) {
        facode.graphics_device = 12;
      }
    }
  }

  // ---------------------------------------------------------------- getmerge

  Status getmerge() {
    const int32_t start = find("!MER");
    if (start == 0) return {};
    // Kept as it stands now, because reading !SKIP changes the line before some of the failures
    // below.
    const std::string shown = rest_of_line(start);
    auto parse_failure = [&]() {
      // Some failures happen after the file was opened, so the channel is closed here when it is
      // in use.
      if (fio::is_open(kMergeChannel)) fio::close(kMergeChannel);
      fio::write_line(channel::kReport, " Error: Failed to parse: " + shown);
      fio::write_line(channel::kReport, "Syntax is !MERGE  pos  filename   !SKIP r  [!MATCH  a b]");
      return fail(" Error: Failed to parse: " + shown);
    };

    // The merge position: an integer after the qualifier word.
    const int32_t last = used_end();
    int32_t p = start;
    while (p <= last && at(p) != ' ') ++p;
    while (p <= last && at(p) == ' ') ++p;
    int32_t digits_start = p;
    if (at(p) == '+' || at(p) == '-') ++p;
    int64_t position = 0;
    const int32_t first_digit = p;
    while (p <= last && at(p) >= '0' && at(p) <= '9') {
      position = std::min<int64_t>(position * 10 + (at(p) - '0'), std::numeric_limits<int32_t>::max());
      ++p;
    }
    // At least one digit and a blank behind it are required: "5 extra.dat" is accepted,
    // "5extra.dat" and a missing number are not.
    if (p == first_digit || at(p) != ' ') return parse_failure();
    if (at(digits_start) == '-') position = -position;
    dataline.merge_position = static_cast<int32_t>(position);
    // The smallest position is 2, which leaves room for a !MATCH field before it.
    if (position < 2 || position > record_bound()) return parse_failure();
    const int32_t after_number = p;

    // Taken before the file name is looked for, so that !SKIP and its count cannot be read as the
    // name. A bare !SKIP gives 1 line.
    const int32_t skip = option(reader, "!SKI!ski", 4, 1);

    // The file name.
    p = after_number;
    while (p <= used_end() && at(p) == ' ') ++p;
    if (p > used_end()) return parse_failure();
    std::string name;
    if (at(p) == '"' || at(p) == '\'') {
      const char quote = at(p);
      int32_t close = 0;
      for (int32_t i = p + 1; i <= used_end() && close == 0; ++i)
        if (at(i) == quote) close = i;
      // A quoted name needs its closing quote and at least one character between the two.
      if (close == 0 || close == p + 1) return parse_failure();
      name = std::string(alpha.jobline.sub(static_cast<std::size_t>(p + 1), static_cast<std::size_t>(close - 1)));
    } else {
      int32_t e = p;
      while (e + 1 <= used_end() && at(e + 1) != ' ') ++e;
      name = std::string(alpha.jobline.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(e)));
    }
    // A longer name would be cut and could open another file.
    if (name.size() > decltype(dataline.merge_file)::length) return parse_failure();
    dataline.merge_file = name;

    fio::OpenSpec request;
    request.name = name;
    // The file must already exist; a missing one is reported like a wrongly written line.
    request.status = fio::Status::Old;
    request.action = fio::Action::Read;
    if (fio::open(kMergeChannel, request) != fio::kIoOk) return parse_failure();
    std::string discarded;
    // Reads past the leading lines to be skipped. A file with fewer lines than that counts as a
    // failure.
    for (int32_t i = 0; i < skip; ++i)
      if (fio::read_line(kMergeChannel, discarded) != fio::kIoOk) return parse_failure();

    // The negated channel number shows that a merge file is open. On success the channel stays
    // open, placed behind the skipped lines.
    dataline.merge_marker = -kMergeChannel;
    // Removing just the "!" is enough to keep the later searches from finding the qualifier again.
    alpha.jobline.at(static_cast<std::size_t>(start)) = ' ';
    return {};
  }

  // ---------------------------------------------------------------- gethigh

  int32_t gethigh() {
    int32_t p = find("!LAST");
    // When both words are on the line, the one further left is read.
    if (const int32_t h = find("!HIGH"); p == 0 || (h > 0 && h < p)) p = h;
    if (p == 0) return 0;
    // This is what ends the caller's loop: the word is no longer found by a search for "!LAST" or
    // "!HIGH", and the report of leftovers does not see a "!" here either.
    alpha.jobline.at(static_cast<std::size_t>(p)) = '_';

    auto rest_blank = [this](int32_t from) {
      for (int32_t i = from; i <= used_end(); ++i)
        if (at(i) != ' ') return false;
      return true;
    };
    while (p <= used_end() && at(p) != ' ') ++p;
    while (p <= used_end() && at(p) == ' ') ++p;

    // Entries are filled from index 1. Example: "!LAST trt 3 block 2" puts the term of trt with 3
    // in entry 1 and that of block with 2 in entry 2.
    for (int pair = 1; pair <= dataline_t::kMaxHighPairs; ++pair) {
      if (static_cast<unsigned char>(at(p)) < 'A') return 1;
      // The term: a name resolved as a qualifier's field argument (names
      // joined by "." make a combined column); the name is blanked.
      const int32_t term = option(reader, "", -(p - 1), 0);
      // A plain number, or a name that gave no positive term, makes the whole list fail; entries
      // read before it stay filled.
      if (!facode.named_argument_flag || term < 1) return 1;
      dataline.high[pair].term = term;
      // Its count: an integer (0 when none is written).
      while (p <= used_end() && at(p) == ' ') ++p;
      // p still stands where the name was. The name has been blanked, so skipping blanks has
      // brought p to whatever follows it.
      int32_t count = 0;
      int32_t q = p;
      int32_t sign = 1;
      // A sign without digits leaves the count at 0 and p on the sign, and the letter test at the
      // end of the round then reports an error.
      if (at(q) == '-' || at(q) == '+') {
        if (at(q) == '-') sign = -1;
        ++q;
      }
      if (at(q) >= '0' && at(q) <= '9') {
        int64_t value = 0;
        while (q <= used_end() && at(q) >= '0' && at(q) <= '9') {
          value = std::min<int64_t>(value * 10 + (at(q) - '0'), std::numeric_limits<int32_t>::max());
          ++q;
        }
        count = static_cast<int32_t>(sign * value);
        blank_line(p, q - 1);
        p = q;
      }
      dataline.high[pair].count = count;

      // A full table ends the reading even when more text follows on the line.
      if (pair == dataline_t::kMaxHighPairs || rest_blank(p)) return 0;
      while (p <= used_end() && at(p) == ' ') ++p;
      if (at(p) == '!') return 0;
      if (static_cast<unsigned char>(at(p)) < 'A') return 1;
    }
    return 0;
  }

  // ---------------------------------------------------------------- file names

  Status read_format_qualifier() {
    const int32_t p = find("!FOR");
    if (p == 0) return {};
    // The text starts at the "!" and ends at the used part of the line. aidfmt() works on the line
    // itself, so its blanking takes the qualifier off.
    const std::span<char> text(alpha.jobline.data() + (p - 1), static_cast<std::size_t>(used_end() - p + 1));
    if (aidfmt(text, dataline.format_fields, workin.read_field_count) != 0)
      return fail("Error parsing !FORMAT qualifier");
    dataline.format_layout = static_cast<int32_t>(dataline.format_fields.size());
    return {};
  }

  // The name after the qualifier at p goes into `name` (aigetown).
  void cut_name(int32_t p, std::span<char> name) {
    const std::span<char> text(alpha.jobline.data() + (p - 1), static_cast<std::size_t>(kLine - p + 1));
    aigetown(text, name);
  }

  int32_t read_own_qualifier() {
    // A missing name leaves the earlier value in the field, here the one set by entry().
    if (const int32_t p = find("!OWN"); p > 0) cut_name(p, {dataline.own_program.data(), 80});
    return 0;
  }

  int32_t read_pin_qualifier() {
    if (const int32_t p = find("!PIN"); p > 0) {
      // The job name is put in first, so a bare !PIN uses it; a written name replaces it.
      alpha.pinfile = alpha.jobname;
      cut_name(p, {alpha.pinfile.data(), decltype(alpha.pinfile)::length});
    }
    return 0;
  }

  int32_t read_folder_qualifier() {
    const int32_t p = find("!FOL");
    if (p == 0) return 0;
    auto& folder = alpha.data_folder;
    cut_name(p, {folder.data(), decltype(alpha.data_folder)::length});
    // The folder ends in "/": added before its first double blank.  A folder
    // left blank stays blank (a lone "/" would be the root folder).
    if (folder.blank()) return 0;
    // index() is 1-based and gives 0 when there is no double blank. For "data/in" the gap is 8 and
    // the end 7, so the "/" goes to position 8. A name that already ends in "/" is left alone, as
    // is one that leaves no double blank.
    const std::size_t gap = folder.index("  ");
    const std::size_t end = gap > 0 ? gap - 1 : decltype(alpha.data_folder)::length;
    if (folder.at(end) != '/' && gap > 0) folder.at(gap) = '/';
    return 0;
  }

  // ---------------------------------------------------------------- shared rules

  Status check_record_field(std::string_view qualifier, int32_t v) {
    return valid_field(v) ? Status() : fail(field_range_text(qualifier, v));
  }

  int32_t plot_field(std::string_view qualifier, int32_t v) {
    // Unlike check_record_field(), a field out of range does not stop the run here: the result is
    // 0, which plots nothing. The second message is left out when screen and report are the same
    // channel.
    if (valid_field(v)) return v;
    const std::string text = " Warning: " + field_range_text(qualifier, v) + "; no plot of it is drawn";
    fio::write_line(channel::kReport, text);
    if (workin.screen_channel != channel::kReport) fio::write_line(workin.screen_channel, text);
    return 0;
  }

  void read_select_qualifier(std::string_view names, int32_t& value) {
    std::string text;
    value = option_text(names, 4, 0, text);
    if (text.empty()) return;
    dataline.select_label = text;
    // Limited to 24, the number of characters that the reader keeps of a text.
    dataline.select_label_length = static_cast<int32_t>(std::min<std::size_t>(text.size(), 24));
    // A text without a number gives 0, the same as no qualifier; -1 lets a text-only !EXCLUDE be
    // told from an absent one.
    if (value == 0 && names.substr(0, 4) == "!EXC") value = -1;
  }

  void workspace_request(int32_t n, int64_t lenx) {
    // Numbers below 64 are taken as gigabytes: 8 asks for 8192 megabytes, while 64 asks for 64.
    // The request is recorded only if the workspace is smaller than that and no earlier request is
    // waiting.
    const int64_t megabytes = n < 64 ? static_cast<int64_t>(n) * 1024 : n;
    if (lenx / kWordsPerMegabyte < megabytes && facode.workspace_status == -1)
      facode.workspace_status = static_cast<int32_t>(megabytes);
  }

  void plot_j_rule(int32_t result) {
    const int32_t s = std::clamp(dataline.current_plot_slot, 1, dataline_t::kMaxPlotSlots);
    dataline_t::PlotSlot& slot = dataline.plot[static_cast<std::size_t>(s)];
    // A !J of 1 with no plot field is not a plot setting. The slot gets 0, and in the first round
    // of a cycle a "J" goes into the first blank of optfirst20; if that has no blank left, nothing
    // is added.
    if (result == 1 && slot.x == 0 && slot.y == 0 && slot.g == 0) {
      slot.j = 0;
      if (cycle_counter() == 1) {
        if (const std::size_t blank = alpha.optfirst20.index(" "); blank > 0) alpha.optfirst20.at(blank) = 'J';
      }
    } else {
      slot.j = result;
    }
  }

  void link_df_adjust() {
    dataline_t& d = dataline;
    // Example: an adj of -2.5 with no df gives df = -2, since the fraction is cut off; a df of -3
    // with no adj gives adj = -3. When both are set, neither changes.
    if (d.adj < 0.0 && d.df == 0) {
      // Converting a value below the 32-bit range would be undefined, so it is replaced by the
      // smallest number first.
      d.df = d.adj <= std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                          : static_cast<int32_t>(d.adj);
    } else if (d.adj == 0.0 && d.df < 0) {
      d.adj = d.df;
    }
  }

  void spline_syntax_warning() {
    report_and_screen(" Warning: The !SPLINE qualifier was redefined in 2001.");
    report_and_screen("It must appear on a separate line to explicitly set  knot points");
    report_and_screen("e.g.  !SPLINE spl(X,5) 1 3 5 7 9");
    report_and_screen("Use !KNOTS to specify the general maximum number of knot points");
  }
};

}  // namespace

std::string continuation_path(std::string_view name, bool tsv, bool msv) {
  std::string path(name.substr(0, len_trim(name)));
  // Examples: "run1" becomes "run1.rsv", or "run1.tsv" when tsv is set; "run1.msv" is kept
  // whichever kind is asked for. A name of three characters or fewer, such as "asv", still gets an
  // ending.
  if (!path.ends_with("sv") || path.size() <= 3) path += tsv ? ".tsv" : msv ? ".msv" : ".rsv";
  return path;
}

Status aidlqual(DataLineState& st, Workspace& x, int64_t lenx) { return DataLineQualifiers(st).aidlqual(x, lenx); }

Status read_data_line_qualifiers(DataLineState& st, Workspace& x, int64_t lenx) {
  return DataLineQualifiers(st).read_data_line_qualifiers(x, lenx);
}

void closing_adjustments(DataLineState& st) { DataLineQualifiers(st).closing_adjustments(); }

int32_t optstr(DataLineState& st, std::string_view names, int32_t n, int32_t default_value, FixedText<24>& label,
               std::string_view label_default) {
  return DataLineQualifiers(st).optstr(names, n, default_value, label, label_default);
}

void graphdrvr(DataLineState& st) { DataLineQualifiers(st).graphdrvr(); }

Status getmerge(DataLineState& st) { return DataLineQualifiers(st).getmerge(); }

Status read_match_qualifier(DataLineState& st) { return DataLineQualifiers(st).read_match_qualifier(); }

int32_t gethigh(DataLineState& st) { return DataLineQualifiers(st).gethigh(); }

Status read_format_qualifier(DataLineState& st) { return DataLineQualifiers(st).read_format_qualifier(); }

int32_t read_own_qualifier(DataLineState& st) { return DataLineQualifiers(st).read_own_qualifier(); }

int32_t read_pin_qualifier(DataLineState& st) { return DataLineQualifiers(st).read_pin_qualifier(); }

int32_t read_folder_qualifier(DataLineState& st) { return DataLineQualifiers(st).read_folder_qualifier(); }

void workspace_request(DataLineState& st, int32_t n, int64_t lenx) {
  DataLineQualifiers(st).workspace_request(n, lenx);
}

void plot_j_rule(DataLineState& st, int32_t result) { DataLineQualifiers(st).plot_j_rule(result); }

void link_df_adjust(DataLineState& st) { DataLineQualifiers(st).link_df_adjust(); }

Status workspace_fits(DataLineState& st, const Workspace& ws, int64_t first, int64_t n, std::string_view what) {
  return DataLineQualifiers(st).workspace_fits(ws, first, n, what);
}

Status read_hold_list(DataLineState& st, Workspace& x, bool default_for_short) {
  return DataLineQualifiers(st).read_hold_list(x, default_for_short);
}

int32_t read_continuation_qualifier(DataLineState& st, std::string_view names, int32_t bare) {
  return DataLineQualifiers(st).read_continuation_qualifier(names, bare);
}

void read_select_qualifier(DataLineState& st, std::string_view names, int32_t& value) {
  DataLineQualifiers(st).read_select_qualifier(names, value);
}

Status check_record_field(DataLineState& st, std::string_view qualifier, int32_t v) {
  return DataLineQualifiers(st).check_record_field(qualifier, v);
}

int32_t plot_field(DataLineState& st, std::string_view qualifier, int32_t v) {
  return DataLineQualifiers(st).plot_field(qualifier, v);
}

void spline_syntax_warning(DataLineState& st) { DataLineQualifiers(st).spline_syntax_warning(); }

Status check_conditional_test_setting(DataLineState& st) {
  // Works on the line's text alone and changes nothing, so the qualifiers can be read normally
  // afterwards.
  const int32_t last = std::clamp(st.workin.line_length - 1, 0, kJobLineLength);
  if (last < 1) return {};
  const std::string_view line = st.alpha.jobline.sub(1, static_cast<std::size_t>(last));
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (const std::string_view name : {"!TYP", "!typ", "!FA", "!fa", "!FC", "!fc"}) {
    // Looks at each place where a form occurs, not just the first, so a repeated qualifier is
    // checked too.
    for (std::size_t p = line.find(name); p != std::string_view::npos; p = line.find(name, p + 1)) {
      std::size_t q = p + 1;
      while (q < line.size() && letter(line[q])) ++q;
      const std::string_view qualifier = line.substr(p, q - p);
      while (q < line.size() && (line[q] == ' ' || line[q] == '=' || line[q] == ',')) ++q;
      // The sign is kept for the message, but only the digits behind it are parsed, so the limit
      // applies to the size of the number.
      std::size_t e = q < line.size() && line[q] == '-' ? q + 1 : q;
      const std::size_t digits_start = e;
      while (e < line.size() && digit(line[e])) ++e;
      if (e == digits_start) continue;  // no count written: the qualifier's default
      // Counts of more than nine digits are out of range whatever they
      // read as; the rest are parsed exactly.
      int64_t count = 0;
      // Nine digits give at most 999999999, which fits easily; a longer row is refused by its
      // length without being converted, even if it begins with zeros.
      const bool long_count = e - digits_start > 9;
      if (!long_count) std::from_chars(line.data() + digits_start, line.data() + e, count);
      if (long_count || count > kMaxModelTerms || count < -kMaxModelTerms)
        return Status::failure(std::string(qualifier) + " " + std::string(line.substr(q, e - q)) +
                               " is out of range: at most " + std::to_string(kMaxModelTerms) + " model terms");
    }
  }
  return {};
}
}  // namespace ostrel
