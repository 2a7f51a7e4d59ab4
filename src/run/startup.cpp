#include "run/startup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "diagnostics/osmenu.h"
#include "diagnostics/plotio.h"
#include "params/ailsm.h"
#include "run/aidata.h"
#include "run/options.h"
#include "run/outfiles.h"
#include "run/version.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/limits.h"
#include "shared/stop.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// Megabytes of 1,000,000 bytes are 125,000 words; the workspace lies
// between 32 and 32000 of them.
constexpr int32_t kMinMegabytes = 32;
constexpr int32_t kMaxMegabytes = 32000;

// 1-based position of the first occurrence of c, 0 when absent.
int32_t pos(std::string_view s, char c) {
  const auto p = s.find(c);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}
// Upper and lower case together, as the option letters are read.
int32_t pos_either(std::string_view s, char upper) { return pos(s, upper) + pos(s, ascii_lower(upper)); }

// Character at 1-based position i; a blank outside the text.
char char_at(std::string_view s, int32_t i) {
  return (i >= 1 && static_cast<std::size_t>(i) <= s.size()) ? s[static_cast<std::size_t>(i - 1)] : ' ';
}

std::string current_folder() {
  std::error_code ec;
  const auto here = std::filesystem::current_path(ec);
  return ec ? std::string() : here.string();
}

void write_working_folder() { fio::write_line(channel::kScreen, " Working Folder is: " + current_folder()); }

// Between the runs of a job (a re-run with a larger workspace) the report
// is closed.  While this lives, the last run's report is open again at its
// end, so that what the start-up tells about the workspace (an allocation
// that failed, a job that cannot go on) is read there as on the screen;
// the next run, when there is one, starts its report afresh.
class LastReportReopened {
 public:
  explicit LastReportReopened(RunState& run) {
    if (fio::is_open(channel::kReport) || output_base_path(run).empty()) return;
    fio::OpenSpec request;
    request.name = output_base_path(run) + ".osr";
    request.status = fio::Status::Old;
    request.position = fio::Position::Append;
    opened_ = fio::open(channel::kReport, request) == fio::kIoOk;
  }
  ~LastReportReopened() {
    if (opened_) fio::close(channel::kReport);
  }
  LastReportReopened(const LastReportReopened&) = delete;
  LastReportReopened& operator=(const LastReportReopened&) = delete;

 private:
  bool opened_ = false;
};

// A line of the start-up's workspace texts: to the screen, and to the
// report when one is open.
template <typename... Args>
void tell_workspace(const char* layout, const Args&... args) {
  const std::string line = fio::format(layout, args...);
  fio::write_line(channel::kScreen, line);
  if (fio::is_open(channel::kReport)) fio::write_line(channel::kReport, line);
}

// The prompt's reply: words of the reply set the option word, the job name
// and the arguments.
void take_reply_words(RunState& run, const FixedText<kJobLineLength>& reply) {
  enum class State { First, Name, Args } state = State::First;
  const std::size_t n = reply.len_trim();
  std::size_t i = 1;
  while (i <= n) {
    while (i <= n && reply.at(i) == ' ') ++i;
    if (i > n) break;
    std::size_t e = i;
    while (e < n && reply.at(e + 1) != ' ') ++e;
    const std::string_view word = reply.sub(i, e);
    switch (state) {
      case State::First:
        if (word.front() == '-') {
          run.alpha.optstring = word;
          state = run.alpha.jobname.blank() ? State::Name : State::Args;
        } else {
          run.alpha.jobname = word;
          state = State::Args;
        }
        break;
      case State::Name:
        run.alpha.jobname = word;
        state = State::Args;
        break;
      case State::Args: run.alpha.argstring = reply.sub(i, n); return;
    }
    i = e + 1;
  }
}

}  // namespace

ClockReading read_clock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  ClockReading c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.millisecond = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return c;
}

std::string make_runstamp(const ClockReading& c) {
  // The month's blank and three letters sit at position 4 * month + 1 of
  // this table.
  static constexpr char kMonths[] = "     Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
  const std::string month(kMonths + 4 * c.month, 4);
  return fio::format("(I2.2,A4,1X,I4.4,1X,I2.2,':',I2.2,':',I2.2,'.',I3.3)", c.day, month, c.year, c.hour, c.minute,
                     c.second, c.millisecond);
}

int32_t make_job_seed(const ClockReading& c) {
  const int32_t s = c.hour * 3600 + c.minute * 60 + c.second;
  // The fraction and the sum are single precision; the division is not.
  const float t = static_cast<float>(s) + static_cast<float>(c.millisecond) / 1000.0f;
  const auto q = static_cast<int32_t>(static_cast<double>(t) / 0.000864);
  return q % 1000000;
}

void write_banner(RunState& run) {
  run.facode.version_number = getversion();
  const float version = static_cast<float>(run.facode.version_number) * 0.01f;
  fio::write(channel::kScreen, "(/,' Ostrel',F4.1,A16,A16,2X,A20)", version, cmpldate(), buildate(),
             run.alpha.runstamp.sub(1, 20));
}

std::string join_arguments(const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t k = 0; k < args.size() && joined.size() < 200; ++k) {
    if (k > 0) joined += ' ';
    joined += args[k];
  }
  return joined.substr(0, std::min<std::size_t>(joined.size(), 200));
}

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  const std::string first = args.empty() ? std::string() : args[0];
  std::size_t job_at = 0;  // index of the job name among the arguments
  if (len_trim(first) == 0) {
    cl.optstring = "-A";
  } else if (first[0] != '-') {
    cl.jobname = first;
  } else {
    cl.optstring = first;
    job_at = 1;
    if (args.size() > 1) cl.jobname = args[1];
  }
  if (job_at + 1 < args.size())
    cl.argstring = join_arguments(std::vector<std::string>(args.begin() + static_cast<long>(job_at) + 1, args.end()));
  return cl;
}

std::vector<std::string> option_words_after_job(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  const std::size_t job_at = (!args.empty() && !args[0].empty() && args[0][0] == '-') ? 1 : 0;
  for (std::size_t k = job_at + 1; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a.size() >= 2 && a[0] == '-' && std::isalpha(static_cast<unsigned char>(a[1]))) words.push_back(a);
  }
  return words;
}

void warn_option_words_after_job(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    fio::write_line(channel::kScreen, " Warning: " + w +
                                          " after the job name is passed to the job as an argument; it is not read"
                                          " as options.");
    fio::write_line(channel::kScreen,
                    "          Options go in one word before the job name, as in: ostrel " + w + " job.os");
  }
}

std::optional<std::string> fit_job_name(const std::string& name, std::string& error) {
  constexpr std::size_t kMost = decltype(alpha_t::jobname)::length;
  // A name that names no file goes on as before, to the job file's own
  // "Unable to open file" text.
  std::error_code exists_error;
  if (name.size() <= kMost || !fs::exists(name, exists_error)) return name;
  const fs::path path(name);
  const std::string own = path.filename().string();
  if (own.size() <= kMost && path.has_parent_path()) {
    std::error_code ec;
    fs::current_path(path.parent_path(), ec);
    if (!ec) return own;
    error = " Error: Unable to change to the folder of the job file " + name + " (" + ec.message() + ").";
    return std::nullopt;
  }
  error = " Error: The job file name " + name + " has " + std::to_string(name.size()) +
          " characters; the program takes at most " + std::to_string(kMost) + " (the folders before it may be longer).";
  return std::nullopt;
}

void write_usage() {
  fio::write_line(channel::kScreen, " Ostrel run aborted because no input filename specified");
  fio::write_line(channel::kScreen, " Usage: Ostrel [-options] filename [arguments]");
  fio::write_line(channel::kScreen, "        where filename is the name of an Ostrel .os command file");
}

bool prompt_mode(std::string_view optstring, bool silent) {
  return !silent && optstring.size() >= 2 && optstring[0] == '-' && (optstring[1] == 'a' || optstring[1] == 'A');
}

std::vector<std::string> list_job_files(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 3 || name[0] == '.' || !name.ends_with(".os")) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;  // the listing names job files only
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void prompt_dialogue(RunState& run, std::istream& in) {
  FixedText<kJobLineLength>& reply = run.alpha.jobline;
  for (;;) {
    write_working_folder();
    for (const std::string& name : list_job_files(current_folder())) fio::write_line(channel::kScreen, name);
    if (run.alpha.jobname.blank()) {
      fio::write_line(channel::kScreen, " Ostrel Command prompt: -[options] [path/]OS_file [arguments]");
    } else {
      fio::write_line(channel::kScreen, std::string(" Ostrel Command prompt: -[options]  [arguments]") +
                                            std::string(10, ' ') + " OS_file is: " + run.alpha.jobname.str());
    }
    // The reply is typed on the same line as the " : " mark.
    fio::flush(channel::kScreen);
    std::fputs(" : ", stdout);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(in, line)) line.clear();  // end of input: an empty reply
    if (!line.empty() && line.back() == '\r') line.pop_back();
    reply = line;

    // A folder in the reply becomes the working folder.
    const auto slash = reply.view().rfind('/');
    if (slash != std::string_view::npos) {
      const std::size_t k = slash + 1;
      std::size_t b = k - 1;
      while (b > 0 && reply.at(b) != ' ') --b;
      std::error_code ec;
      std::filesystem::current_path(std::string(reply.sub(b + 1, k)), ec);
      if (ec) fio::write_line(channel::kScreen, " Failed to reset working folder.");
      write_working_folder();
      const std::string rest(reply.sub(k + 1, reply.length));
      reply.set(b + 1, reply.length, rest);
      if (len_trim(reply.sub(1, 20)) == 0) continue;
    }

    run.alpha.optstring.clear();
    if (reply.blank()) {
      run.alpha.optstring = "-m ";
      return;
    }
    take_reply_words(run, reply);
    return;
  }
}

int32_t workspace_megabytes(std::string_view optstring) {
  int32_t limit = pos_either(optstring, 'P');
  if (limit == 0) limit = 20;
  char letter = 0;
  int32_t at = 0;
  for (const char c : {'S', 's', 'W', 'w'}) {
    if ((at = pos(optstring, c)) > 0) {
      letter = ascii_upper(c);
      break;
    }
  }
  const int64_t base = (pos_either(optstring, 'X') > 0) ? 3 : 2;
  int64_t mb = base;
  if (letter != 0 && at < limit) {
    const int64_t n = inhere(optstring.substr(static_cast<std::size_t>(at)));
    if (n <= 1) {
      mb = 1000;
    } else if (n > 32) {
      mb = n;
    } else {
      mb = letter == 'S' ? base * 4 * (int64_t{1} << n) : 1000 * n;
    }
  }
  return static_cast<int32_t>(std::clamp<int64_t>(mb, kMinMegabytes, kMaxMegabytes));
}

GraphicsChoice graphics_from_option(std::string_view optstring) {
  GraphicsChoice choice;
  int32_t g = pos_either(optstring, 'G');
  const int32_t h = pos_either(optstring, 'H');
  choice.h_position = h;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (h > 0 && !is_digit(char_at(optstring, g + 1))) g = h;
  if (g > 0) {
    // "1" to "9" count 1 to 9, "0" counts 10, anything else 0.
    const auto digit = [&](char c) { return c == '0' ? 10 : (c >= '1' && c <= '9' ? c - '0' : 0); };
    const int32_t d1 = digit(char_at(optstring, g + 1));
    const int32_t d2 = digit(char_at(optstring, g + 2));
    if (d1 > 0) choice.device = d2 == 0 ? d1 : std::min(10 * d1 + d2, 22);
  }
  return choice;
}

Allocator workspace_allocator(Workspace& ws) {
  return [&ws](int64_t words) { return ws.allocate(words); };
}

int64_t shrink_allocate(int64_t request, const Allocator& allocate) {
  int64_t step = request < 64000000 ? 500000 : (request < 256000000 ? 2000000 : 8000000);
  int64_t lenx = request;
  for (;;) {
    if (allocate(lenx)) return lenx;
    if (lenx < 2 * step && step > 125000) step /= 4;
    if (lenx <= 1000000) return 0;
    lenx = step * (lenx / step - 1);
    if (lenx < 1) return 0;
  }
}

int64_t reallocate_for_need(int32_t need_mb, int64_t previous_lenx, const Allocator& allocate, int32_t& status) {
  int64_t lenx = int64_t{need_mb} * kWordsPerMegabyte;
  status = -1;
  const auto failed = [&lenx]() {
    tell_workspace("(' Failed to allocate',I9,' Mbyte workspace.')", lenx / kWordsPerMegabyte);
    if (fio::is_open(channel::kSilent)) fio::write_line(channel::kSilent, " Failed to allocate");
    return int64_t{0};
  };
  int64_t step = lenx >= 1024000000  ? 32000000
                 : lenx >= 256000000 ? 8000000
                 : lenx >= 64000000  ? 2000000
                 : lenx >= 16000000  ? 500000
                                     : 125000;
  if (lenx < 1000) return failed();
  bool first_failure = true;
  for (;;) {
    if (allocate(lenx)) return lenx;
    if (first_failure) {
      tell_workspace("(' Failed to allocate',I9,' Mbyte workspace.')", lenx / kWordsPerMegabyte);
      first_failure = false;
    }
    if (lenx < 32 * step && step > 125000) step /= 4;
    if (lenx <= 1000000) return failed();
    lenx = step * (lenx / step - 1);
    status = -2;
    if (lenx <= previous_lenx) return failed();
  }
}

RunCalls program_run_calls(RunState& run, Workspace& ws) {
  RunCalls calls;
  calls.job = [&run](Workspace& x, int64_t& lenx) {
    aidata(run, x, lenx);
    report_plot_files(run.workin.screen_channel);
  };
  calls.pin = [&run](Workspace& x, int64_t& lenx) {
    // Two real work areas: from word 2401 and from word h + 1201, each of
    // h - 1200 words, h being half the workspace.
    const int64_t h = lenx / 2;
    int64_t length = h - 1200;
    ailsm(run.alpha, x.xdata() + 2400, x.xdata() + h + 1200, length, kMaxParameters, kMaxColumns, 0);
  };
  calls.allocate = workspace_allocator(ws);
  return calls;
}

bool run_loop(RunState& run, Workspace& ws, int64_t& lenx, int64_t requested, const RunCalls& calls) {
  const std::string_view option_word = run.alpha.optstring.view();
  const int32_t menu = pos_either(option_word, 'P') > 0 ? 0 : pos_either(option_word, 'M');
  int32_t selection = -1, second = -1;
  int64_t reference = requested;  // size the status word compares with
  for (;;) {
    int32_t route = 0;
    if (menu > 0) {
      // Each pass asks the hook afresh; without a choice the pass is the last.
      selection = -1;
      osmenu(selection, second);
      route = selection;
    } else {
      route = pos_either(option_word, 'P');
      if (route == 0) {
        // A job name ending in ".pin" runs the "-P" routine too.
        const std::string name = run.alpha.jobname.str() + " ";
        for (const char* ending : {".PIN ", ".pin "}) {
          const auto p = name.find(ending);
          if (p != std::string::npos) route += static_cast<int32_t>(p + 1);
        }
      }
    }
    run.facode.workspace_status = (lenx / kWordsPerMegabyte == kMaxMegabytes) ? -2 : (lenx == reference ? -1 : -2);
    run.alpha.posmode = "ASIS";

    if (route > 0) {
      calls.pin(ws, lenx);
    } else {
      for (;;) {
        const int64_t run_lenx = lenx;
        calls.job(ws, lenx);
        reference = lenx;
        const int32_t need = std::min(run.facode.workspace_status, kMaxMegabytes);
        run.facode.workspace_status = need;
        if (need < 0) break;
        const LastReportReopened report(run);
        if (need > lenx / kWordsPerMegabyte && lenx == run_lenx) {
          lenx = reallocate_for_need(need, run_lenx, calls.allocate, run.facode.workspace_status);
          if (lenx == 0) return false;
          reference = lenx;
          continue;
        }
        tell_workspace("(' This job seems to require more than the',I5,' Mbytes WORKSPACE it acquired.')",
                       run_lenx / kWordsPerMegabyte);
        tell_workspace("(' The theoretical maximum on this system is set at',I5,' Mbytes')", kMaxMegabytes);
        return false;
      }
    }
    // A menu pass repeats only while hardcopy files are being made and the
    // menu hook chose something; the empty hook never does, so the job runs
    // once instead of again and again.
    if (!(menu > 0 && run.facode.hardcopy_counter >= 1 && selection != -1)) break;
  }
  return true;
}

int ostrel_main(RunState& run, int argc, char** argv) {
  // Run stamp and job seed from the same clock reading.
  const ClockReading clock = read_clock();
  run.alpha.runstamp = make_runstamp(clock);
  q7kcrn.job_seed = make_job_seed(clock);
  run.facode.platform_code = 4;

  // Command line: option word, job name, further arguments.
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  const CommandLine cl = read_command_line(args);
  run.alpha.optstring = cl.optstring;
  std::string name_error;
  const std::optional<std::string> job_name = fit_job_name(cl.jobname, name_error);
  run.alpha.jobname = job_name.value_or(std::string());
  run.alpha.argstring.clear();
  run.facode.silent = (run.alpha.optstring.index("Q") > 0 || run.alpha.optstring.index("q") > 0) ? -1 : 0;

  write_banner(run);
  if (!job_name) {
    fio::write_line(channel::kScreen, name_error);
    stopnow();
  }
  if (run.facode.silent != 0 && run.alpha.jobname.blank()) {
    write_usage();
    stopnow();
  }
  if (prompt_mode(run.alpha.optstring.view(), run.facode.silent != 0)) {
    prompt_dialogue(run, std::cin);
  } else {
    run.alpha.argstring = cl.argstring;
    warn_option_words_after_job(option_words_after_job(args));
  }

  run.alpha.platform = "Linux (x64)";
  const char* help = std::getenv("OSTRELHELP");
  run.alpha.filework = (help != nullptr && len_trim(help) > 0) ? std::string_view(help) : "/opt/ostrel/ostrel.hlp";

  // From here on an interrupt ends the run at the next safe point with its
  // abort text in the report (the prompt above reads as before).
  install_interrupt_handlers(stop_on_interrupt);

  // The workspace (`x` and `lenx`), owned here for the whole program and
  // shrunk in steps when the request cannot be had.
  Workspace ws;
  const int64_t requested = int64_t{workspace_megabytes(run.alpha.optstring.view())} * kWordsPerMegabyte;
  int64_t lenx = shrink_allocate(requested, workspace_allocator(ws));
  if (lenx == 0) {
    fio::flush(channel::kScreen);
    std::fputs("INSUFFICIENT MEMORY AVAILABLE\n", stderr);
    stopnow();
  }
  if (lenx != requested) {
    fio::write(channel::kScreen, "(' Unable to ALLOCATE',I8,' Mbyte workspace;',I8,' Mbyte allocated.')",
               requested / kWordsPerMegabyte, lenx / kWordsPerMegabyte);
  }

  // Defaults for the runs.
  run.facode.hardcopy_counter = -1;
  run.facode.graphics_device = -1;
  run.facode.topline_marker = -1;
  run.alpha.posmode = "ASIS";
  run.alpha.devicecodes = std::string("pglps pl3pl4pl5bmppicdxfcgmwpmwmfhgl") + std::string(24, ' ') + "pngeps";
  const GraphicsChoice graphics = graphics_from_option(run.alpha.optstring.view());
  run.facode.h_letter_position = graphics.h_position;
  if (graphics.device > 0) run.facode.graphics_device = graphics.device;

  // Memory that a job asks for beyond the workspace (tables sized from
  // its data) may be refused; the run then ends with a fatal text rather
  // than an abort without one.
  try {
    if (!run_loop(run, ws, lenx, requested, program_run_calls(run, ws))) stopnow();
  } catch (const std::bad_alloc&) {
    stop_out_of_memory("the tables of this job (beyond the workspace)");
  }

  // Normal end: the silent-mode file and the crash flag go.
  fio::close(channel::kSilent, fio::Disposition::Delete);
  fio::close(channel::kCrashFlag, fio::Disposition::Delete);
  fio::close_all();
  report_write_failures();
  return exit_status();
}

int interrupt_closing(RunState& run, int signal_number) {
  const char* name = signal_number == SIGINT    ? " (SIGINT)"
                     : signal_number == SIGTERM ? " (SIGTERM)"
                     : signal_number == SIGHUP  ? " (SIGHUP)"
                                                : "";
  // Between the runs of a job (a re-run with a larger workspace) the
  // report is closed: the text goes to the end of the last run's report.
  if (!fio::is_open(channel::kReport) && !output_base_path(run).empty()) {
    fio::OpenSpec request;
    request.name = output_base_path(run) + ".osr";
    request.position = fio::Position::Append;
    fio::open(channel::kReport, request);
  }
  // Result files the run had not finished keep their earlier copy.
  fio::discard_unfinished();
  report_write_failures();
  echo("");
  echo(" Run aborted: interrupted by signal " + std::to_string(signal_number) + name);
  fio::close(channel::kCrashFlag, fio::Disposition::Delete);
  fio::close_all();
  report_write_failures();
  std::fflush(nullptr);
  return 128 + signal_number;
}

}  // namespace ostrel
