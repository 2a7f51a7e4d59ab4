// The "-P" mode and the DAROVADO section: functions of the variance
// components of a finished run, read from its report and ".vvp" file and a
// ".pin" file of function lines, written to ".pvc".
#include "params/ailsm.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "params/pin_recode.h"
#include "params/plain_lines.h"
#include "params/vc_table.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/state/alpha.h"
#include "shared/stop.h"

namespace ostrel {

namespace {

// These three units can be open at once. kTableInput serves two files in turn, so read_matrix
// closes the report before it opens ".vvp" on the same unit.
constexpr int kPinInput = channel::kData;  // the ".pin" lines
constexpr int kTableInput = 31;            // the report, then the ".vvp" file
constexpr int kPvcChannel = 30;            // the function results

// Columns a..b (1-based) of a line, blank-extended.
std::string cols(const std::string& line, std::size_t a, std::size_t b) {
  // Needs 1 <= a <= b. The result has exactly b - a + 1 characters however short the line is, so
  // the fixed-column tests below can compare whole strings: cols("abc", 3, 5) gives "c" and two
  // blanks, and a start past the end gives blanks only.
  std::string s = a <= line.size() ? line.substr(a - 1, b - a + 1) : std::string();
  s.resize(b - a + 1, ' ');
  return s;
}

void write_usage(int screen) {
  for (const char* text : {" Program to calculate functions of variance components from Ostrel output.",
                           " Reads <xx>.osr, <xx>.vvp and <xx>.pin, writes <xx>.pvc",
                           " Usage   OSTREL -P <xx>[.pin] ",
                           "    or   OSTREL -P<xx>[.osr] <xx>[.pin]",
                           " <xx>.pin gives the function of components to be calculated",
                           " The input file may have a different extension (not PIN).",
                           " Fields may be TAB SPACE or COMMA separated.",
                           " \" characters are ignored; Anything after # is ignored",
                           " Input consists of lines of three types            ",
                           " Each line consists of a code in column 1 (P, H or R),    ",
                           "      a label and a list of arguments (space separated)   ",
                           " P label c  calculates   c'v, Cov(c'v,v) and Var(c'v)     ",
                           "         where v is the existing variance components      ",
                           "               c is coefficients for a linear function    ",
                           "    It is used to construct linear functions of variances ",
                           "    NB each P line extends v by one term                  ",
                           " H label n d  calculates v(n)/v(d) and  Var[v(n)/v(d)]    ",
                           "              i.e.  is used to calculate heritability     ",
                           " R label a ab b calculates  v(ab)/sqrt[v(a)v(b)] and its  ",
                           "                variance (i.e. a correlation) "})
    fio::write_line(screen, text);
}

// The state of one evaluation of a ".pin" file.  `alpha` holds the run's
// texts: the names and stamps are read, the title and the second line
// buffer are written.
struct PinRun {
  explicit PinRun(alpha_t& texts) : alpha(texts) {}
  alpha_t& alpha;
  // Starts as the screen channel; open_outputs points it at the log when one is asked for, and
  // later messages follow it there.
  int screen = channel::kScreen;
  bool log_open = false;
  bool pvc_open = false;
  std::string pin_name;     // the ".pin" file
  std::string report_name;  // the report (or, in later cycles, ".vvp")
  // Ends in its dot, as in "run1.", so a bare extension can be appended.
  std::string base;         // output names: base + "osl", "pvc", "vvp"
  std::string option;       // the option word
  int32_t cycle = 0;
  bool detailed = false;
  PvcSinks sinks;
};

// A text for the screen channel and the terminal (once when the screen
// channel is the terminal).
void to_screen_and_terminal(const PinRun& run, const std::string& text) {
  fio::write_line(run.screen, text);
  if (run.screen != channel::kScreen) std::cout << text << std::endl;
}

// A failure that ends the evaluation: the text, the usage and the failure
// exit (later runs of the job still run).
void give_up(PinRun& run, const std::string& text, bool usage = true) {
  // Empty text means the caller has already written its message. Nothing is closed here: the
  // caller returns a failure result and ailsm goes on to finish().
  if (!text.empty()) fio::write_line(run.screen, text);
  if (usage) write_usage(run.screen);
  note_run_failed();
}

// Position (0-based) of the "." that starts the extension of the file's own
// name, npos when it has none.
std::size_t extension_dot(const std::string& path) {
  // Only a dot after the last slash counts. In "a.b/c" the dot lies at 1 and the own name starts
  // at 4, so the file has no extension.
  const std::size_t slash = path.rfind('/');
  const std::size_t own = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < own) return std::string::npos;
  // A dot that begins the file's own name (".x") starts no extension:
  // ".pin" is added.  Any later dot does, so "a.pin" is read as it is.
  if (dot == own) return std::string::npos;
  return dot;
}

bool open_read(int unit, const std::string& name) {
  fio::OpenSpec spec;
  spec.name = name;
  // Old makes a missing file an open failure instead of creating an empty one.
  spec.status = fio::Status::Old;
  spec.action = fio::Action::Read;
  return fio::open(unit, spec) == fio::kIoOk;
}

std::size_t first_p(const std::string& option) {
  // npos is the largest size_t, so the minimum is the earlier of the two letters, the only one
  // present, or npos when there is neither.
  const std::size_t a = option.find('P'), b = option.find('p');
  return std::min(a, b);
}

// Step 1: the ".pin" file, the report and the output base name.
bool name_inputs(PinRun& run) {
  run.pin_name = trim_blanks(run.alpha.jobname.view());
  if (run.pin_name.empty()) {
    to_screen_and_terminal(run, " Failed to interpret line: " + cols(std::string(run.alpha.jobline.view()), 1, 60));
    give_up(run, "");
    return false;
  }
  // Both branches leave `dot` on the extension's dot. "run1" becomes "run1.pin", 8 characters
  // long, with dot = 4 and so base "run1.".
  std::size_t dot = extension_dot(run.pin_name);
  if (dot == std::string::npos) {
    run.pin_name += ".pin";
    dot = run.pin_name.size() - 4;
  }
  if (!open_read(kPinInput, run.pin_name)) {
    give_up(run, " Unable to open " + run.pin_name);
    return false;
  }
  run.base = run.pin_name.substr(0, dot + 1);
  std::string& opt = run.option;
  const std::size_t p = first_p(opt);
  // With no P, a P at the end or a blank after it, the option names no report, and the one beside
  // the ".pin" file is used. Otherwise the text right after P is the report's name.
  const bool pin_form = p == std::string::npos || p + 1 >= opt.size() || opt[p + 1] == ' ';
  if (pin_form) {
    run.report_name = run.base + "osr";
  } else {
    std::size_t j = opt.find(".osr", p + 1);
    if (j == std::string::npos) {
      // Without ".osr" the name ends at the next blank or at the end of the option, and the
      // extension is written over what stands there. "PABC" followed by four blanks gives j = 4
      // and "PABC.osr"; at the very end of the text it is appended.
      j = opt.find(' ', p + 1);
      if (j == std::string::npos) j = opt.size();
      opt.replace(j, std::min<std::size_t>(4, opt.size() - j), ".osr");
    }
    // Both routes leave j on the dot of ".osr", so the name runs from just after P through the
    // four characters at j: p = 0 and j = 4 give the 7 characters "ABC.osr".
    std::string name = opt.substr(p + 1, j + 4 - (p + 1));
    if (!fio::exists(name)) {
      fio::write_line(run.screen, " Error: Failed to locate " + name);
      give_up(run, " Unable to open " + trim_blanks(opt.substr(p + 1)));
      return false;
    }
    // From the second cycle on the table is read from ".vvp", though the test above still asks for
    // the ".osr" file. Both extensions have four characters, so the length stays the same.
    if (run.cycle > 1) name.replace(name.size() - 4, 4, ".vvp");
    // The name is blanked out of the option so that its letters are not taken for option letters:
    // the D test below and the L test in open_outputs search the whole text.
    std::fill(opt.begin() + static_cast<std::ptrdiff_t>(p + 1), opt.begin() + static_cast<std::ptrdiff_t>(j + 4), ' ');
    run.report_name = name;
    run.base = name.substr(0, name.size() - 3);
  }
  if (!open_read(kTableInput, run.report_name)) {
    give_up(run, " Unable to open " + run.report_name);
    return false;
  }
  run.detailed = opt.find_first_of("Dd") != std::string::npos;
  return true;
}

// Step 3: the log and the ".pvc" file with its header.
bool open_outputs(PinRun& run, const std::string& title) {
  const std::string& opt = run.option;
  // The log must be opened before the ".pvc" file, so that a failure to open the latter is already
  // reported in the log.
  if (opt.find_first_of("Ll") != std::string::npos) {
    fio::OpenSpec spec;
    spec.name = run.base + "osl";
    if (fio::open(channel::kLog, spec) != fio::kIoOk) {
      give_up(run, " Unable to open " + spec.name);
      return false;
    }
    run.screen = channel::kLog;
    run.log_open = true;
  }
  fio::OpenSpec spec;
  spec.name = run.base + "pvc";
  // When appending, the existing contents stay and the title block is not repeated; otherwise the
  // file is replaced and starts with a fresh header.
  const bool append = run.alpha.posmode.view().find("AP") != std::string_view::npos;
  spec.position = append ? fio::Position::Append : fio::Position::Asis;
  if (!append) spec.status = fio::Status::Replace;
  if (fio::open(kPvcChannel, spec) != fio::kIoOk) {
    give_up(run, " Unable to open " + spec.name);
    return false;
  }
  run.pvc_open = true;
  if (!append) {
    fio::write_line(kPvcChannel, trim_blanks(title));
    fio::write_line(kPvcChannel,
                    std::string(10, ' ') + spec.name + " created " + std::string(run.alpha.runstamp.view()));
    fio::write_line(kPvcChannel, "");
  }
  if (run.cycle > 0) {
    fio::write_line(kPvcChannel, "");
    // This uses the second line buffer as the caller left it. evaluate_lines overwrites that
    // buffer with each function line, so the separator has to be written first.
    fio::write_line(kPvcChannel, " - - - " + trim_blanks(cols(std::string(run.alpha.jobline2.view()), 1, 80)) +
                                     " - - - " + std::string(run.alpha.cyclestring.view()));
  }
  return true;
}

// The component name of step 4.5 from the table line's name under the
// current heading.
std::string component_name(std::string& heading, const std::string& name) {
  // A term with several components has a heading line followed by one line for each part. The part
  // is matched to the factor of the heading that holds it in brackets, and the result is
  // "heading;factor".
  if (trim_blanks(heading).empty()) return name;
  const std::size_t q = heading.find("(" + name + ")");
  if (q == std::string::npos || q == 0) {
    // The name is not a bracketed part of the heading, so the heading no longer applies. It is
    // blanked in the caller's variable, which also frees the lines that follow. Names starting
    // with "Residual" keep it and become "heading;Residual".
    if (name.rfind("Residual", 0) != 0) heading.assign(heading.size(), ' ');
    return trim_blanks(cols(heading, 1, 23)).empty() ? name : trim_blanks(cols(heading, 1, 23)) + ";" + name;
  }
  const std::size_t close = q + name.size() + 1;  // the ")"
  std::string own;
  if (heading[q - 1] == '.') {
    own = heading.substr(q, close - q + 1);
  } else {
    // The factor runs from after the preceding dot, or from the start, to its closing bracket.
    // With heading "us(Trait).id(Animal)", name "Animal" finds its bracket at 12 and the dot at 9,
    // giving "id(Animal)"; name "Trait" finds no dot before it and gives "us(Trait)".
    const std::size_t dot = heading.rfind('.', q - 1);
    const std::size_t from = dot == std::string::npos ? 0 : dot + 1;
    own = heading.substr(from, close - from + 1);
  }
  const std::string head = trim_blanks(cols(heading, 1, 23));
  return head.empty() ? own : head + ";" + own;
}

// The parameter tag of a table line: the eight characters after the first
// underscore beyond column 20.
std::string parameter_tag(const std::string& line) {
  // `u` counts from 0 and cols from 1, so column u + 2 is the character just after the underscore.
  const std::size_t u = line.find('_', 20);
  return u == std::string::npos ? std::string(8, ' ') : cols(line, u + 2, u + 9);
}

// Only the first two results let ailsm go on to the matrix and the function lines; the other three
// lead straight to the closing.
enum class TableEnd { kMatrixFollows, kTableDone, kEndOfFile, kFailed, kFull };

// Step 4: the component table of the report; `order` receives the order of
// a matrix that follows in the same file.
TableEnd read_component_table(PinRun& run, VcTable& t, int32_t& order) {
  std::string line;
  // Skips to the table's column heading, copying any "Results from" line to the ".pvc" file on the
  // way. A file without such a heading runs to kEndOfFile.
  for (;;) {
    if (fio::read_line(kTableInput, line) != fio::kIoOk) return TableEnd::kEndOfFile;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (cols(line, 11, 28) == "- - - Results from") {
      fio::write_line(kPvcChannel, line);
      fio::write_line(kPvcChannel, "");
    }
    if (cols(line, 2, 11) == "Model_Term" || cols(line, 2, 7) == "Source") break;
  }
  std::string heading(48, ' ');
  for (;;) {
    if (fio::read_line(kTableInput, line) != fio::kIoOk) return TableEnd::kEndOfFile;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (cols(line, 2, 21) == "Variance of Variance") {
      std::vector<double> n;
      // An order that cannot be read becomes 0, which read_matrix then finds different from the
      // number of components.
      order = fio::read_numbers(cols(line, 34, 38), n, 1) && n[0] != kMissing ? static_cast<int32_t>(n[0]) : 0;
      return TableEnd::kMatrixFollows;
    }
    // The blank test also catches empty lines. Past this point the line has text in column 2 or
    // later, which keeps the substr(1) below in range.
    if (cols(line, 2, 21) == "Covariance/Variance/" || cols(line, 2, 8) == "Warning" ||
        trim_blanks(cols(line, 2, 14)).empty() || cols(line, 22, 29) == "Estimate")
      return TableEnd::kTableDone;
    // A line with nothing from column 60 on carries no estimate and is a heading. Its first word,
    // taken from column 2, is kept for the component lines that follow. The length test must come
    // first, since substr(59) throws on a shorter line.
    if (line.size() < 60 || trim_blanks(line.substr(59)).empty()) {
      fio::write_line(kPvcChannel, trim_blanks(line));
      const std::string text = line.substr(1);
      heading = text.substr(0, text.find(' '));
      heading.resize(48, ' ');
      continue;
    }
    double estimate = 0.0, z = 0.0;
    if (!fio::parse_number(cols(line, 50, 63), estimate) || !fio::parse_number(cols(line, 64, 70), z)) {
      to_screen_and_terminal(run, " Failed to interpret line: " + cols(line, 1, 60));
      give_up(run, "");
      return TableEnd::kFailed;
    }
    std::string name = cols(line, 2, 21);
    name = name.substr(0, name.find(' '));
    // Components are numbered from 1 in table order, and the matrix is later read in that same
    // order.
    const int32_t k = ++t.k;
    t.est(k) = estimate;
    t.name(k) = component_name(heading, name);
    // 40 characters of name and 8 of tag fill the A48 field of the formats below; a longer name is
    // cut.
    t.name(k).resize(40, ' ');
    t.name(k) += parameter_tag(line);
    // The table gives estimate and ratio, so the standard error is recovered by division: 12.5
    // with ratio 2.5 gives 5. A zero ratio gives 0 instead of a division by zero.
    const float se = z == 0.0 ? 0.0f : std::fabs(static_cast<float>(estimate / z));
    fio::write(kPvcChannel, "(I4,1X,A48,2G16.6)", k, t.name(k), estimate, se);
    fio::write(run.screen, "(I4,1X,A48,2G12.4)", k, t.name(k), estimate, se);
    // Tested after storing, so reading stops as soon as the last slot is filled, whether or not
    // more lines follow.
    if (k >= t.capacity) {
      fio::write_free(run.screen, " Space for only ", k, " variance components");
      fio::write_free(run.screen, "  Use -PW2  option to increase memory");
      return TableEnd::kFull;
    }
  }
}

// Step 5: the variance matrix of the components.
bool read_matrix(PinRun& run, VcTable& t, TableEnd end, int32_t order) {
  // When the matrix follows the table in the same file, the unit already stands at its first
  // value. Otherwise the ".vvp" file is opened and its first line supplies the order.
  if (end != TableEnd::kMatrixFollows) {
    fio::close(kTableInput);
    const std::string name = run.base + "vvp";
    if (!open_read(kTableInput, name)) {
      give_up(run, " Unable to open " + name);
      return false;
    }
    std::string line;
    if (fio::read_line(kTableInput, line) != fio::kIoOk) line.clear();
    std::vector<double> n;
    order = fio::read_numbers(cols(line, 34, 38), n, 1) && n[0] != kMissing ? static_cast<int32_t>(n[0]) : 0;
  }
  // The order must equal the number of components read, because the count of values and their
  // places in the packed matrix both depend on it.
  if (order != t.k) {
    fio::write(run.screen, "(' OSTREL found',I3,' variance components in the .osr file       ')", t.k);
    fio::write(run.screen, "('     but their variance matrix is of order',I3)", order);
    if (order == 0) fio::write_line(run.screen, "Please rerun the .os job with this version of OSTREL");
    return false;
  }
  std::vector<double> values;
  // One triangle including the diagonal: 3 components need 3 * 4 / 2 = 6 values.
  const std::size_t count = static_cast<std::size_t>(t.k) * static_cast<std::size_t>(t.k + 1) / 2;
  std::string error;
  const bool ok = fio::read_list([](std::string& record) { return fio::read_line(kTableInput, record) == fio::kIoOk; },
                                 values, count, &error);
  fio::close(kTableInput);
  if (!ok || std::any_of(values.begin(), values.end(), [](double v) { return v == kMissing; })) {
    give_up(run, " Error: the variance matrix in " + run.base + "vvp is not readable: " + error, false);
    return false;
  }
  // The packed matrix is indexed from 1, so element 0 is left alone.
  std::copy(values.begin(), values.end(), t.v.begin() + 1);
  return true;
}

bool in_set(const std::string& line) {
  // A line too short to reach column 74 gives two blanks, a pair that does not occur in the list,
  // and so does not match.
  const std::string two = cols(line, 74, 75);
  return std::string_view(" B P U ? F C").find(two) != std::string_view::npos;
}

// Step 6: the function lines.
void evaluate_lines(PinRun& run, VcTable& t) {
  int32_t echoed = 0, skipped = 0;
  std::string line;
  while (read_plain_line(kPinInput, line)) {
    // Up to 19 leading blanks are dropped so that the code letter comes first. An all-blank line
    // gives npos here and is left as it is.
    if (line.find_first_not_of(' ') < 20) line.erase(0, line.find_first_not_of(' '));
    const char second = line.size() > 1 ? line[1] : ' ';
    // A function line has a one-letter code followed by a blank or comma. Anything else is either
    // echoed with a running number or reported as skipped; the notice goes out only for the first
    // skipped line since the last function line.
    if (second != ' ' && second != ',') {
      if (echoed <= t.k && in_set(line)) {
        fio::write(kPvcChannel, "(I4,1X,A)", ++echoed, trim_blanks(line));
      } else {
        if (++skipped == 1) write_darovado_notice(run.sinks, line);
        std::cout << " Skipping: " << cols(line, 1, 50) << " ..." << std::endl;
        fio::write_line(run.screen, " Skipping: " + trim_blanks(line));
      }
      continue;
    }
    fio::write_free(run.screen, trim_blanks(line));
    // The line is saved before its commas become blanks, so the buffer keeps the text as read.
    run.alpha.jobline2 = line;
    std::replace(line.begin(), line.end(), ',', ' ');
    if (recode(line, t, run.sinks)) vcfunc(t, line, run.detailed, run.sinks);
    // Checked after each function line because a P line adds a component; the next one would have
    // no room.
    if (t.k >= t.capacity) {
      const std::string limit = fio::format("(10X,'Limit is ',I9)", t.capacity);
      for (int unit : {run.screen, kPvcChannel}) {
        fio::write_line(unit, " Error: .pin file processing aborted: too many components");
        fio::write_line(unit, limit);
      }
      note_run_failed();
      return;
    }
    echoed = skipped = 0;
  }
}

// Step 8: the closing.
void finish(PinRun& run) {
  // Every way out of ailsm after the set-up comes through here, so the flags tell which outputs
  // were really opened. Nothing may be written to run.screen after this when it is the log.
  if (run.log_open) fio::close(channel::kLog);
  if (run.pvc_open) {
    fio::write_line(kPvcChannel, " Notice: The parameter estimates are followed by");
    fio::write_line(kPvcChannel, "          their approximate standard errors.");
    fio::close(kPvcChannel);
  }
  fio::close(kTableInput);
  fio::close(kPinInput);
}

}  // namespace

int32_t component_capacity(int64_t length) {
  // For 1000000 words the root of 450000 is 670.8, giving 670 components, whose packed matrix
  // takes 670 * 671 / 2 = 224785 elements. The cap of 5000 takes effect from about 55.6 million
  // words.
  const float root = std::sqrt(0.45f * static_cast<float>(length));
  return static_cast<int32_t>(std::min<double>(5000.0, std::floor(root)));
}

void ailsm(alpha_t& alpha, double* area1, double* area2, int64_t& length, int32_t max_parameters, int32_t max_columns,
           int32_t cycle) {
  // Only a message: the evaluation goes on.
  if (max_parameters < kMaxParameters || max_columns < kMaxColumns)
    fio::write_free(channel::kScreen, "Declaration error MAXFAC,MAXGAM", max_columns, max_parameters);
  PinRun run(alpha);
  // A copy, so blanking the report name in name_inputs leaves the caller's option text unchanged.
  run.option = std::string(alpha.optstring.view());
  run.cycle = cycle;
  const int32_t capacity = std::max<int32_t>(1, component_capacity(length));
  // Both areas get one extra element because components and packed elements count from 1. The
  // table works directly in the caller's areas and overwrites them.
  VcTable table({area2, static_cast<std::size_t>(capacity) + 1},
                {area1, static_cast<std::size_t>(packed_index(capacity, capacity)) + 1}, capacity);
  run.sinks.pvc = [](const std::string& s) { fio::write_line(kPvcChannel, s); };
  // Holds `run` by reference, so once open_outputs switches the channel these texts go to the log
  // too.
  run.sinks.screen = [&run](const std::string& s) { fio::write_line(run.screen, s); };
  run.sinks.terminal = [](const std::string& s) { std::cout << s << std::endl; };

  if (!name_inputs(run)) return finish(run);
  std::string title;
  // The report's first line is its title. It must be read before read_component_table, which goes
  // on from the next line, and before open_outputs, which puts it at the head of the ".pvc" file.
  if (fio::read_line(kTableInput, title) != fio::kIoOk) return finish(run);
  if (!open_outputs(run, cols(title, 1, 60))) return finish(run);
  alpha.jobtitle = cols(title, 1, 60);
  int32_t order = 0;
  const TableEnd end = read_component_table(run, table, order);
  if (end == TableEnd::kMatrixFollows || end == TableEnd::kTableDone) {
    if (read_matrix(run, table, end, order)) evaluate_lines(run, table);
  }
  finish(run);
}

}  // namespace ostrel
