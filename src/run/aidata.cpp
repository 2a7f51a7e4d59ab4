#include "run/aidata.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "data/levnames.h"
#include "language/crossval.h"
#include "language/gtline.h"
#include "language/option.h"
#include "language/sections.h"
#include "params/ailsm.h"
#include "run/aidata_complete.h"
#include "run/aidata_constraints.h"
#include "run/aidata_design.h"
#include "run/aidata_directives.h"
#include "run/aidata_handoff.h"
#include "run/aidata_data_copy.h"
#include "run/aidata_aod.h"
#include "run/aidata_glm.h"
#include "run/aidata_impute.h"
#include "run/aidata_quad.h"
#include "run/aidata_iterations.h"
#include "run/aidata_markers.h"
#include "run/aidata_predict.h"
#include "run/aidata_leverages.h"
#include "run/aidata_record_order.h"
#include "run/aidata_own.h"
#include "run/aidrpt.h"
#include "run/aidata_q7vitr.h"
#include "run/aidata_lines.h"
#include "run/aidata_model.h"
#include "run/aidata_read.h"
#include "run/aidata_structures.h"
#include "run/aidata_summary.h"
#include "run/run_state.h"
#include "run/run_states.h"
#include "run/aiopenas.h"
#include "run/job_needs.h"
#include "run/options.h"
#include "run/outfiles.h"
#include "run/startup.h"
#include "run/version.h"
#include "shared/blocks/aixml.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/blocks/resets.h"
#include "shared/echo.h"
#include "shared/errtxt.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/opentxtcsv.h"
#include "shared/int32.h"
#include "shared/interrupt.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/q7vtme.h"
#include "shared/random.h"
#include "shared/stop.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Channels the closing handles besides the fixed ones of workin.h.
constexpr int kOrderFileChannel = 15;  // a stale equation-order file is removed on it
constexpr int kFirstFamilyChannel = 7;
constexpr int kLastFamilyChannel = 17;

// Job seeds below this are spread out by a factor of 37 before seeding.
constexpr int32_t kSmallSeed = 23654321;

// Workspaces of at least this many words give the equation-order file its
// own channel.
constexpr int64_t kLargeWorkspaceWords = 250000000;

// 1-based position of `what` in the text, 0 when absent.
int32_t pos(std::string_view text, std::string_view what) {
  const auto p = text.find(what);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A letter (or letter and digit) of the option word counts in either case.
bool holds(std::string_view word, std::string_view upper) {
  return pos(word, upper) > 0 || pos(word, lower(upper)) > 0;
}

// The number written right after the first occurrence of the letter (upper
// case first); 0 when there are no digits.
int32_t number_after(std::string_view word, char upper) {
  int32_t p = pos(word, std::string_view(&upper, 1));
  if (p == 0) {
    const char low = ascii_lower(upper);
    p = pos(word, std::string_view(&low, 1));
  }
  return p == 0 ? 0 : inhere(word.substr(static_cast<std::size_t>(p)));
}

std::string current_folder() {
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  return ec ? std::string() : here.string();
}

bool change_folder(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  fs::current_path(fs::path(folder), ec);
  return !ec;
}

// The file part of a name: the text after its last "/".
std::string file_part(std::string_view name) {
  const auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The text without its leading and trailing blanks.
std::string stripped(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, len_trim(text) - first));
}

// The last 30 characters of a name.
std::string_view name_tail(std::string_view name) { return name.size() > 30 ? name.substr(name.size() - 30) : name; }

// Writes the same line to the report and, when it is another channel, to
// the screen channel.
void report_and_screen(RunState& run, std::string_view line) {
  fio::write_line(channel::kReport, line);
  if (run.workin.screen_channel != channel::kReport) fio::write_line(run.workin.screen_channel, line);
}

// An XML report appended to by a later run of the job keeps one root
// element: the root's closing tag that the previous run wrote last is taken
// off again and this run's elements go inside the same root.  True when
// the file ended with that tag.
bool reopen_xml_root(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  const std::size_t line_start = start == std::string::npos ? 0 : start + 1;
  const std::string_view last = std::string_view(text).substr(line_start, end - line_start);
  const std::size_t first = last.find_first_not_of(' ');
  if (first == std::string_view::npos || last.substr(first) != "</OSReport>") return false;
  std::error_code ec;
  fs::resize_file(fs::path(name), line_start, ec);
  return !ec;
}

// The driver's state over the runs of one call.
class Driver {
 public:
  Driver(RunState& run, Workspace& x, int64_t& lenx) : run_(run), x_(x), lenx_(lenx) {}

  void run_all();

 private:
  enum class Next { kPerRun, kPerJob, kReturn };

  // Phases 1 to 4.
  void entry();
  void per_job_reset();
  void per_run_reset();
  RunEnd run();
  RunEnd run_phases();
  RunEnd job_file_and_top_lines();
  RunEnd workspace_for_job();
  bool larger_workspace_after_failure();
  void take_option_letters();
  RunEnd outputs_and_header_lines();
  void open_xml_report();
  void write_first_run_header();
  void run_scalars_and_folder();

  // Phases 5 to 18.
  RunEnd field_definitions();
  RunEnd pedigree_line();
  RunEnd relationship_and_marker_files();
  RunEnd data_file_line();
  RunEnd model_line() { return aidata_model_line(run_, job_channel_); }
  RunEnd data_records() { return aidata_data_records(run_, x_, lenx_, lines_, records_); }
  RunEnd data_summaries() { return aidata_data_summaries(run_, x_, lenx_, lines_, records_); }
  RunEnd variance_header() {
    return aidata_variance_header(run_, x_, lenx_, job_channel_, records_, &lines_.label_table);
  }
  RunEnd design() {
    const RunEnd end = aidata_design(run_, x_, lenx_, design_, records_);
    if (end == RunEnd::kFailure)
      name_missing_design_value(run_, design_, lines_,
                                end.text().empty() ? run_.workch.error_text.trimmed() : std::string_view(end.text()));
    return end;
  }
  RunEnd residual_structures() {
    const RunEnd end = aidata_structure_map(run_, x_, lenx_, records_);
    return end == RunEnd::kGoOn ? aidata_residual_structures(run_, x_, records_, job_channel_, design_, setstr_state_,
                                                             &lines_.label_table)
                                : end;
  }
  RunEnd random_structures() { return aidata_random_structures(run_, x_, job_channel_); }
  RunEnd final_directives();
  RunEnd continuation_values();
  RunEnd iterations();

  // Phase 19.
  bool errors_reported();
  void failure_entry();
  void write_held_messages();
  Next closing(bool unfinished);
  void close_run_files();
  void hand_off_pin_file();
  Next next_run();
  bool next_section_pass();
  bool next_argument_pass();
  void rerun_exit();
  void end_of_job();

  RunState& run_;
  Workspace& x_;
  int64_t& lenx_;
  int32_t job_channel_ = channel::kJob;  // gtline switches it to the include channel and back
  FixedText<200> clargs_;                // the arguments as given, restored on return
  std::string start_folder_;             // every run starts here
  std::string start_job_file_;           // the job file name, relative to the start folder
  OptionLetters letters_;                // of the current run
  bool outputs_open_ = false;            // the run's output family is open
  bool results_reported_ = false;        // the run reached its result sections
  LinePhases lines_;                     // what the field, file and data-file lines hand on
  DesignRows design_;                    // the design rows of the run, laid out by the design phase
  SetstrState setstr_state_;             // what the structure builders keep from term to term
  RecordStore records_;                  // the run's data records, laid out by the reading phase
};

void Driver::run_all() {
  entry();
  bool job_start = true;
  for (;;) {
    if (job_start) per_job_reset();
    per_run_reset();
    RunEnd end = run();
    settle_failure_text(run_, end);
    if (end == RunEnd::kFailure && larger_workspace_after_failure()) end = RunEnd::kRerun;
    if (end == RunEnd::kRerun) {
      rerun_exit();
      break;
    }
    // A run that failed before its result sections did not complete the
    // files it writes as it goes; a run that reached them did, also when it
    // ends in failure (an iteration fault, an Error message it stored).
    const bool unfinished = end == RunEnd::kFailure && !results_reported_;
    if (end == RunEnd::kNormal && errors_reported()) end = RunEnd::kFailure;
    if (end == RunEnd::kFailure) failure_entry();
    if (end == RunEnd::kNormal) write_held_messages();
    const Next next = closing(unfinished);
    if (next == Next::kReturn) break;
    job_start = next == Next::kPerJob;
  }
  end_of_job();
}

// ---------------------------------------------------------------------------
// Entry and resets

void Driver::entry() {
  if (run_.alpha.jobname.blank()) aihelp(channel::kScreen);  // writes the usage and stops
  start_folder_ = current_folder();
  run_.alpha.jobfile = run_.alpha.jobname;
  start_job_file_ = std::string(run_.alpha.jobfile.trimmed());

  // The option word: "!" for its leading "-", upper case to its first blank.
  run_.alpha.optstring.at(1) = '!';
  for (std::size_t i = 1; i <= decltype(run_.alpha.optstring)::length && run_.alpha.optstring.at(i) != ' '; ++i)
    run_.alpha.optstring.at(i) = ascii_upper(run_.alpha.optstring.at(i));
  run_.alpha.optfirst20 = run_.alpha.optstring.sub(1, 20);

  clargs_ = run_.alpha.argstring;
  run_.alpha.pinfile.clear();

  run_.workin.job_channel = channel::kJob;
  run_.workin.prediction_channel = 27;
  run_.alpha.betatext = "1.0";
  run_.workin.run_counter = 0;
  run_.workin.run_total = 0;
  run_.workin.job_number = 0;
  run_.workin.crossval_effects = {};
  run_.workin.crossval_folds = {};
}

// The blocks' job words: the TP table, the best log-likelihood, the
// keep-data group, the marker store; the job-line reader's "!ASSIGN" pool.
void Driver::per_job_reset() {
  run_.reset_job();
  reset_job_services();
  JobReader reader = run_job_reader(run_);
  gtline_reset_job(reader);
}

void Driver::per_run_reset() {
  // Names of the run are read in the start folder.
  change_folder(start_folder_);
  run_.alpha.jobfile = start_job_file_;
  job_channel_ = run_.workin.job_channel;
  outputs_open_ = false;
  results_reported_ = false;
  fio::take_written_files();      // the report lists what this run writes
  setstr_state_ = SetstrState{};  // the structure builders start every run afresh

  // The blocks' run words: cycle values, the Y and B letters, the part
  // selection, the message list, the "!CALC" program, the data-file line's
  // options, the kept normal deviates, the copy of keep_data, ...
  run_.reset_run();
  reset_run_services();
  if (run_.facode.topline_marker == -1) run_.workch.continuation_name = "*DEFAULT*";
  run_.workin.run_counter += 1;
  JobReader reader = run_job_reader(run_);
  gtline_reset_run(reader);  // held line, long-line carry, "!ASSIGN" count, job line
}

// ---------------------------------------------------------------------------
// Phases 1 to 18

// The phases, then the reader's word on the job's input: an input that
// ended because the job includes itself ends the run with that text,
// whatever the phase that met the end made of it.
RunEnd Driver::run() {
  RunEnd end = run_phases();
  if (const std::string& failure = run_.reader_state.input_failure; !failure.empty()) {
    run_.workin.job_status = 0;  // the text names the cause, not a failure code
    return RunEnd::failure(failure);
  }
  return end;
}

RunEnd Driver::run_phases() {
  RunEnd end = job_file_and_top_lines();
  if (end == RunEnd::kGoOn) end = workspace_for_job();
  if (end != RunEnd::kGoOn) return end;
  take_option_letters();
  end = outputs_and_header_lines();
  if (end != RunEnd::kGoOn) return end;
  run_scalars_and_folder();

  using Phase = RunEnd (Driver::*)();
  static constexpr std::array<Phase, 14> kRoad = {
      &Driver::field_definitions,   &Driver::pedigree_line,     &Driver::relationship_and_marker_files,
      &Driver::data_file_line,      &Driver::model_line,        &Driver::data_records,
      &Driver::data_summaries,      &Driver::variance_header,   &Driver::design,
      &Driver::residual_structures, &Driver::random_structures, &Driver::final_directives,
      &Driver::continuation_values, &Driver::iterations,
  };
  for (const Phase phase : kRoad) {
    check_interrupt();
    end = (this->*phase)();
    if (end != RunEnd::kGoOn || !run_.reader_state.input_failure.empty()) return end;
  }
  return RunEnd::kNormal;
}

RunEnd Driver::job_file_and_top_lines() {
  aiopenas(run_, job_channel_);  // stops the program when there is no job to open

  const auto used = static_cast<std::size_t>(std::max(run_.workin.line_length - 1, 0));
  if (run_.alpha.jobline.view().substr(0, used).find('!') == std::string_view::npos) return RunEnd::kGoOn;

  // A top line of options; its letters are read once per process.
  if (run_.facode.topline_marker == -1) {
    aicmdl(run_, 0, lenx_, clargs_, run_.workin.y_value);
    if (run_.facode.workspace_status > lenx_ / kWordsPerMegabyte) return RunEnd::kRerun;
  }
  run_.alpha.jobline.clear();
  run_.workin.line_length = 1;
  JobReader reader = run_job_reader(run_);
  if (gtline(reader, job_channel_) == 0) return RunEnd::kGoOn;
  return RunEnd::failure("Ostrel command file is EMPTY: " + std::string(run_.alpha.jobname.trimmed()));
}

// The default workspace sized from the job before anything of the run is
// written or read: when the files the job names show that it needs more
// (a large pedigree, many records or levels), the program allocates that
// much at once rather than finding out phase by phase, each time running
// the job again.  A size the user gave (option letters S or W, a request
// on the data-file line) is kept as given.
RunEnd Driver::workspace_for_job() {
  if (run_.facode.workspace_status != -1 || lenx_ != kDefaultWorkspaceMegabytes * kWordsPerMegabyte)
    return RunEnd::kGoOn;
  if (run_.alpha.optstring.index("S") > 0 || run_.alpha.optstring.index("W") > 0) return RunEnd::kGoOn;
  const JobCounts counts = count_job_needs(fio::name_of(job_channel_));
  if (counts.own_request) return RunEnd::kGoOn;
  const int64_t megabytes = std::min(job_megabytes(counts), workspace_ceiling_megabytes());
  if (megabytes <= lenx_ / kWordsPerMegabyte) return RunEnd::kGoOn;
  run_.facode.workspace_status = static_cast<int32_t>(megabytes);
  return RunEnd::kRerun;
}

// A phase that found too little workspace and sized no request of its own
// ends the run with the workspace failure; the job then runs again in four
// times the workspace (within what the machine allows) while the
// workspace is as requested, as any other phase's request would.
bool Driver::larger_workspace_after_failure() {
  const bool short_of_room =
      run_.workin.job_status == 6 || run_.workch.error_text.trimmed().starts_with("Insufficient workspace");
  if (!short_of_room || run_.facode.workspace_status != -1) return false;
  const int64_t held = lenx_ / kWordsPerMegabyte;
  const int64_t larger = std::min(4 * held, workspace_ceiling_megabytes());
  if (larger <= held) return false;
  run_.facode.workspace_status = static_cast<int32_t>(larger);
  return workspace_rerun_needed(run_, lenx_);
}

void Driver::take_option_letters() {
  letters_ = read_option_letters(run_.alpha.optstring.view());
  const OptionLetters& o = letters_;
  run_.workin.y_value = o.y_value;
  run_.workin.b_value = o.b_value;
  run_.worklg.tsv_continue = o.tsv;
  run_.worklg.msv_continue = o.msv;
  run_.worklg.continue_run = o.continue_run;
  run_.worklg.debug = o.debug;
  run_.worklg.debug_print = o.debug_print;
  run_.worklg.final_iteration = o.final_iteration;
  if (o.no_argument_passes) run_.facode.silent = -1;
  run_.workin.r_value = o.r_value;
  run_.worklg.test = o.test;
  run_.worklg.v2 = o.v2;
  aixml.xmlout = o.xml;
  run_.worklg.graphics = o.graphics;
  run_.worklg.h_given = false;

  run_.workin.job_status = -1;
  run_.workin.data_channel = channel::kData;
  run_.workin.scratch_channel = 21;
}

RunEnd Driver::outputs_and_header_lines() {
  q7vtme(channel::kScreen, "Ostrel Started");
  aiopen(run_, job_channel_, run_.workin.y_value, run_.workin.r_value, run_.workin.b_value);
  outputs_open_ = true;
  run_.workch.error_text = run_.alpha.jobline.sub(1, 60);

  open_xml_report();

  run_.workin.aiopt.fill(0);
  run_.workin.screen_channel = letters_.log ? channel::kLog : channel::kScreen;
  echo_to_log(letters_.log);
  run_.workin.aiopt[iteration_option::kMessageChannel] = run_.workin.screen_channel;

  const bool first_run = run_.workin.run_counter <= 1 || run_.workin.run_total <= 1;
  if (first_run) {
    const float version = static_cast<float>(run_.facode.version_number) * 0.01f;
    const std::string title(run_.alpha.jobline.sub(1, 80).substr(0, len_trim(run_.alpha.jobline.sub(1, 80))));
    report_and_screen(run_, fio::format("(' Ostrel',F4.1,1X,A16,1X,A)", version, cmpldate(), title));
    report_and_screen(run_,
                      fio::format("('   Build ',A16,I5,' bit  ',A)", buildate(), 64, run_.alpha.platform.trimmed()));
    xmla("Version", stripped(fio::format("(F4.1)", version)) + " " + stripped(cmpldate()));
    xmla("Build", fio::format("(A,I3,' bit ',A)", buildate(), 64, run_.alpha.platform.trimmed()));
  }
  xmla("Title", run_.alpha.jobline.trimmed());
  xmla("StartTime", run_.alpha.runstamp.view());
  run_.alpha.jobtitle = run_.alpha.jobline.sub(1, 120);
  if (first_run) write_first_run_header();

  run_.alpha.jobline.clear();
  run_.workin.line_length = 1;
  run_.workch.error_text = "FORMAT error reading data structures";
  JobReader reader = run_job_reader(run_);
  return gtline(reader, job_channel_) == 0 ? RunEnd::kGoOn : RunEnd::kFailure;
}

void Driver::open_xml_report() {
  if (!aixml.xmlout) return;
  const std::string name = std::string(run_.alpha.jobname.trimmed()) + ".xml";
  const bool append = run_.alpha.posmode == "APPEND";
  const bool inside_root = append && reopen_xml_root(name);
  fio::OpenSpec request;
  request.name = name;
  request.status = append ? fio::Status::Unknown : fio::Status::Replace;
  request.position = append ? fio::Position::Append : fio::Position::Asis;
  request.replace_at_close = !append;
  if (fio::open(aixml.luxml, request) != fio::kIoOk) {
    aixml.xmlout = false;
    report_and_screen(run_, " Warning: Unable to open XML report " + name);
    return;
  }
  if (!append) fio::write_line(aixml.luxml, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
  aixml.reset();
  if (inside_root) {
    aixml.tags.set(1, 9, ";OSReport");
    aixml.xmlp = 10;
    aixml.xmld = 1;
  } else {
    xmla("OSReport", "open");
  }
}

void Driver::write_first_run_header() {
  const int64_t megabytes = lenx_ / kWordsPerMegabyte;
  const std::string_view tail = name_tail(run_.alpha.jobname.trimmed());
  const std::string report_line = fio::format("(1X,A24,I7,' Mbyte  ',A)", run_.alpha.runstamp, megabytes, tail);
  fio::write_line(channel::kReport, report_line);
  fio::write(channel::kScreen, "(1X,A16,I7,' Mbyte  ',A)", buildate(), megabytes, tail);
  if (run_.workin.screen_channel == channel::kLog) fio::write_line(channel::kLog, report_line);
}

void Driver::run_scalars_and_folder() {
  run_.workin.denominator_df = 0;
  run_.reord.label_map_state = 0;
  run_.reord.record_base = lenx_ - 1;
  records_ = RecordStore{};  // laid out again once the run's records are placed
  run_.workin.aiopt[iteration_option::kOrderFileChannel] = lenx_ >= kLargeWorkspaceWords ? kOrderFileChannel : 0;
  run_.workin.special_structure_count = 2;
  x_.map().reset();
  if (run_.workin.data_reuse <= 0) {
    // The pedigree counts of the run.
    for (int64_t i = 1; i <= std::min<int64_t>(10, 2 * x_.lenx()); ++i) x_.ix(i) = 0;
  }

  seed_streams(run_.worklg.debug, run_.workin.screen_channel);

  if (letters_.help) aihelp(channel::kReport);

  // The job file's folder becomes the working folder; the output base name
  // follows, and so does the job file's name for the readers of this run.
  const std::string folder = job_folder(start_job_file_);
  if (!folder.empty() && change_folder(folder)) {
    if (run_.worklg.debug) fio::write_line(run_.workin.screen_channel, " Working folder set to " + folder);
    run_.alpha.jobfile = file_part(start_job_file_);
  }
  rebase_output_name(run_);
  run_.alpha.optstring = current_folder();  // scratch from here on: the include reader looks there
  if (len_trim(run_.alpha.optstring.sub(1, 3)) > 0)
    fio::write_line(channel::kReport, " Folder: " + std::string(run_.alpha.optstring.trimmed()));

  // An equation-order file left by an earlier job in this folder must not
  // be taken for this run's.
  if (fio::exists("EQNORDZZ.BIN")) {
    fio::OpenSpec request;
    request.name = "EQNORDZZ.BIN";
    request.status = fio::Status::Old;
    request.form = fio::Form::Unformatted;
    if (fio::open(kOrderFileChannel, request) == fio::kIoOk) fio::close(kOrderFileChannel, fio::Disposition::Delete);
  }

  if (run_.worklg.debug_print) {
    fio::write_free(run_.workin.screen_channel, run_.alpha.optfirst20.trimmed(), run_.alpha.jobfile.trimmed(),
                    run_.alpha.argstring.trimmed());
    fio::write_line(run_.workin.screen_channel, "AIDATA calling AIDTIN: " + std::string(run_.alpha.jobname.trimmed()));
  }

  run_.facode.label_capacity = lenx_ / kWordsPerMegabyte > 64 ? kLargeLabelCapacity : 2000;
}

// ---------------------------------------------------------------------------
// Phases 5 to 8: the lines between the title and the model line

RunEnd Driver::field_definitions() { return aidata_field_definitions(run_, x_, lenx_, job_channel_, lines_); }

RunEnd Driver::pedigree_line() {
  return aidata_pedigree_line(run_, x_, lenx_, job_channel_, lines_, pedigree_inverse_builder(channel::kReport));
}

RunEnd Driver::relationship_and_marker_files() {
  const RunEnd end = aidata_label_table(run_, lenx_, lines_);
  if (end != RunEnd::kGoOn) return end;
  lines_.label_table.pedigree = pedigree_identity_view(run_, x_);
  return aidata_relationship_lines(run_, x_, lenx_, job_channel_, lines_);
}

RunEnd Driver::data_file_line() { return aidata_data_file_line(run_, x_, lenx_, lines_); }

// The structures are completed, then the final directives read.
RunEnd Driver::final_directives() {
  // The VC code list lies in the integer view behind the sort area as the
  // residual structures leave it.
  const RealArea& sort = run_.workin.sort_area;
  run_.workin.vc_codes = sort.placed()
                             ? IntArea("VC codes", 2 * (sort.base() + sort.words()) + 1, run_.workin.parameter_limit)
                             : IntArea();
  StructureAreas areas = run_structure_areas(run_, x_, job_channel_, setstr_state_, records_);
  if (RunEnd end = aidata_complete_structures(run_, x_, areas); end != RunEnd::kGoOn) return end;
  DirectiveLog log;
  return aidata_final_directives(run_, x_, areas, job_channel_, log, &lines_.label_table);
}

// ---------------------------------------------------------------------------
// Phases 17 and 18: the parameter list and constraint lines, then the
// continuation values and the hand-off to the iterations.

RunEnd Driver::continuation_values() {
  StructureAreas areas = run_structure_areas(run_, x_, job_channel_, setstr_state_, records_);
  RunEnd end = aidata_parameter_list(run_, x_, areas, job_channel_, run_constraint_readers(run_, x_));
  if (end != RunEnd::kGoOn) return end;
  return aidata_handoff(run_, x_, areas, job_channel_);
}

// The iterations of the analysis and the end of its run (aiwork), each
// iteration a call of q7vitr over the run's areas and design rows.
RunEnd Driver::iterations() {
  // A "!CALC" program changes weights and responses between iterations;
  // one the iterations cannot apply would give another model than the job's.
  if (run_.calcarray.count > 0) {
    const std::string unsupported = calc_program_unsupported(run_);
    if (!unsupported.empty()) return RunEnd::failure(unsupported);
    // Data fields are fetched by record number: the analysis must use
    // every record read.
    if (run_.calcarray.field_reference == 1) q7verror("CALC cannot access DATA variables (V) if FILTERED or SORTED", 1);
    if (run_.calcarray.field_reference > 0 &&
        design_.row_count / std::max(run_.facode.trait_count, 1) < run_.workin.data_record_count)
      return RunEnd::failure("CALC cannot access DATA variables (V) if FILTERED or SORTED");
  }
  // The rows go in the order the residual set-up sorted the records into.
  if (const Status ordered = order_design_records(run_, x_, design_); ordered.failed())
    return RunEnd::failure(ordered.text());
  run_prediction_design(run_, x_, design_);
  StructureAreas areas = run_structure_areas(run_, x_, job_channel_, setstr_state_, records_);
  RunIteration kept;
  start_iteration_options(run_, kept);
  RunQuad quad;
  quad.records = &records_;
  RunImpute imputation;
  const auto solve = [&](AiworkState& s) { run_q7vitr(run_, x_, design_, areas, kept, s); };
  const auto iteration = [&](AiworkState& s) {
    if (!quad.ready) return solve(s);
    if (imputation.stages.empty()) return run_quadrature_iteration(run_, x_, design_, kept, quad, s, solve);
    // A stage of the rounds makes one quadrature pass and one solve, as
    // the stages of the other generalized models make one working-variable
    // pass: the rounds themselves carry the fixed-point iteration on.
    solve(s);
    s.last.logl = quad.state.log_likelihood;
  };
  RunOutputs outputs;
  RunGlm glm;
  glm.records = &records_;
  if (run_.modelline.quadrature_grouping > 0) {
    // The random effects of the grouping factor are integrated out: the
    // quadrature pass replaces the working-variable pass.
    if (run_quadrature_setup(run_, design_, quad) != 0) return RunEnd::kFailure;
    outputs.working_variables = [&](AiworkState& s) { return run_quadrature_pass(run_, x_, design_, kept, quad, s); };
  } else if (run_.modelline.distribution * run_.modelline.link >= 2) {
    if (const std::string unsupported = generalized_model_unsupported(run_); !unsupported.empty())
      return RunEnd::failure(unsupported);
    outputs.working_variables = [&](AiworkState& s) {
      return run_working_variables(run_, x_, design_, kept.solutions, glm, s);
    };
  }
  if (const ImputationSetup setup = run_imputation_setup(run_, x_, design_, imputation);
      setup.status.failed() || setup.stages < 0) {
    return RunEnd::failure(setup.status.text());
  } else if (setup.stages > 0) {
    if (const std::string refused = quadrature_stage_refused(run_, x_); !refused.empty())
      return RunEnd::failure(refused);
    if (run_.modelline.distribution * run_.modelline.link >= 2) {
      // Each stage makes its own working-variable (or quadrature) pass,
      // from the effects as the stages left them.
      imputation.generalized = true;
      ImputePass pass = [&](std::span<double> effects, AiworkState& s) {
        return run_working_variables(run_, x_, design_, effects, glm, s);
      };
      if (quad.ready)
        pass = [&](std::span<double> effects, AiworkState& s) {
          return run_quadrature_pass(run_, x_, design_, kept, quad, s, effects);
        };
      outputs.working_variables = [&, pass](AiworkState& s) {
        return run_imputation_working_variables(design_, kept, imputation, s, pass);
      };
    }
    outputs.imputation = [&](AiworkServices& sv) { run_imputation_services(run_, sv, x_, design_, kept, imputation); };
    outputs.imputation_summary = [&](AiworkState& s) { run_imputation_summary(s, kept, imputation); };
  }
  RunAod aod;
  outputs.aod_terms = [&](int32_t k) { return run_aod_terms(run_, design_, aod, k); };
  outputs.link_ratios = run_link_ratios(run_, x_);
  outputs.data_copy = [&](const AiworkState&) {
    aidata_data_copy(run_, x_, records_, design_.row_count, kept.residuals);
  };
  outputs.own_structures = [&](const AiworkState&) { return run_own_exchanges(run_, x_, areas); };
  outputs.calc_program = [&](const AiworkState& s) { return run_calc_program(run_, x_, design_, kept, s, &areas); };
  outputs.marker_matrix = [&](const AiworkState& s) { return run_marker_matrix(run_, x_, lenx_, s); };
  outputs.marker_effects = [&](const AiworkState& s) { run_marker_effects(run_, x_, areas, kept.solutions, s); };
  outputs.leverages = [&](const AiworkState& s) { run_end_leverages(run_, design_, kept, s, &areas, &x_); };
  outputs.predictions = [&](const AiworkState& s) {
    run_prediction_report(run_, s.last.sigma2, std::string(run_.alpha.cyclestring.trimmed()), &lines_.label_table,
                          &records_);
  };
  bool wald_not_finite = false;
  outputs.report = [&](const AiworkState& s) {
    results_reported_ = true;
    AidrptRun run;
    run.ws = &x_;
    run.state = &s;
    run.areas = &areas;
    run.iteration = &kept;
    run.design = &design_;
    run.labels = &lines_.label_table;
    run.fown_list = run_fown_list(run_, x_);
    run.evaluate = [&](int32_t k, double value) {
      return evaluate_dense_variance(run_, x_, design_, areas, kept, s, k, value);
    };
    const int32_t changing = aidrpt(run_, run);
    wald_not_finite = wald_not_finite || run.wald_not_finite;
    return changing;
  };
  const RunEnd end = aidata_iterations(run_, lenx_, areas, iteration, outputs);
  // Results with an F statistic that is not a number are no results.
  if (end == RunEnd::kNormal && wald_not_finite) return RunEnd::failure("Wald F statistic is not a finite number");
  return end;
}

// ---------------------------------------------------------------------------
// Phase 19: closing of the run

// The notes, warnings and errors held for the run go to the report and the
// screen at the end of every run, a normal end too; the list is then empty.
void Driver::write_held_messages() {
  q7verror("", channel::kReport);
  q7verror("", -channel::kScreen);
}

// A run that reached its end after storing an Error message did not do
// what its job asked (a value that could not be read took its default, a
// repeated point was moved): it ends at the failure closing, whose
// conclusion keeps the run's own text and adds the first Error.
bool Driver::errors_reported() {
  std::string first;
  if (errors_in_run(first) == 0) return false;
  const std::string conclusion(run_.workch.error_text.trimmed());
  run_.workch.error_text = (conclusion.empty() ? std::string() : conclusion + "; ") + "Error: " + first;
  run_.workin.job_status = 0;  // the conclusion is the text, not a failure code
  return true;
}

void Driver::failure_entry() {
  FixedText<60> text(run_.workch.error_text.sub(1, 60));
  if (run_.workin.job_status > 0) seterrtxt(run_.workin.job_status, text);
  FailureState state;
  state.job_line =
      run_.alpha.jobline.sub(1, static_cast<std::size_t>(std::clamp(run_.workin.line_length - 1, 0, kJobLineLength)));
  // A line blanked after use, or the stand-in variance header, is no line
  // of the user's: the last line read from the job is shown instead.
  const JobReader reader = run_job_reader(run_);
  if (len_trim(state.job_line) == 0 || run_.alpha.jobline.trimmed() == kDefaultVarianceHeader)
    state.job_line = last_job_line(reader);
  state.outname = outputs_open_ ? run_.alpha.outname.view() : run_.alpha.jobname.view();
  state.optstring = run_.alpha.optstring.view();
  state.factors = run_.facode.columns.count();
  state.special_structures = run_.workin.special_structure_count;
  const int32_t ngam = std::clamp(run_.workin.parameter_total, 0, run_.workin.parameter_limit);
  state.parameters = run_.facode.parameters.values().subspan(1, static_cast<std::size_t>(ngam));
  prterrtxt(run_.workin.job_status, text, state);
  write_held_messages();
  run_.workin.r_value = 0;
  note_run_failed();
}

Driver::Next Driver::closing(bool unfinished) {
  if (unfinished) drop_unfinished_family();
  if (run_.alpha.posmode == "APPEND" && run_.workin.run_counter == run_.workin.run_total && run_.workin.run_counter > 0)
    fio::write_line(channel::kReport, " Best LogL " + std::string(run_.workch.best_logl_text.trimmed()));

  // The last run of a cross-validation cycle writes its table.
  if (run_.dataline.kcv > 0 && run_.workin.run_counter == run_.workin.run_total) {
    FixedText<4> separator;
    if (opentxtcsv(channel::kSideTable, run_.alpha.outname.trimmed(), "kcv", run_.dataline.sln_style, separator,
                   "ASIS") == fio::kIoOk) {
      crossvalc({run_.dataline, run_.workin, run_.reord, run_.facode, run_.alpha}, x_, channel::kSideTable);
    } else {
      fio::write_line(channel::kReport, " Warning: Could not open the .kcv file; it is not written");
      run_.dataline.kcv = 0;
    }
  }

  run_.alpha.runstamp = make_runstamp(read_clock());
  const std::string finished =
      fio::format("(' Finished: ',A24,3X,A)", run_.alpha.runstamp, run_.workch.error_text.trimmed());
  fio::write_line(channel::kReport, finished);
  xmla("FinishAt", run_.alpha.runstamp.view());
  xmla("Conclusion", run_.workch.error_text.view());
  fio::write_line(run_.workin.screen_channel == channel::kLog ? channel::kLog : channel::kScreen, finished);
  const std::string_view name = run_.alpha.jobname.trimmed();
  fio::write_line(channel::kScreen, "");
  fio::write_line(channel::kScreen, std::string(name) + " " + std::string(run_.alpha.cyclestring.trimmed()));
  if (run_.workin.screen_channel == channel::kLog) fio::write_line(channel::kLog, name);

  close_run_files();
  hand_off_pin_file();
  return next_run();
}

void Driver::close_run_files() {
  if (letters_.log) fio::close(channel::kLog);
  if (run_.workin.prediction_channel > 7) fio::close(run_.workin.prediction_channel);
  if (run_.workin.tabulation_channel > 0) fio::close(run_.workin.tabulation_channel);
  run_.workin.tabulation_channel = 0;
  if (run_.workin.scratch_channel > 0 && run_.workin.keep_data == 0) fio::close(run_.workin.scratch_channel);
  for (int unit = kFirstFamilyChannel; unit <= kLastFamilyChannel; ++unit)
    if (unit != channel::kReport) fio::close(unit);
  for (int unit : {kPrintChannel, kLabelsScratchChannel, kLabelFileChannel}) fio::close(unit);
  if (aixml.xmlout) {
    xmla("OSReport", "close");
    fio::close(aixml.luxml);
  }
  aixml.xmlout = false;  // on again only when the next run opens its report
  // Files that could not be written are named in the report, which is
  // closed last (a failure of the report itself goes to the screen).
  report_write_failures();
  report_written_files(run_);
  fio::close(channel::kReport);
  report_write_failures();
  // The run has ended, not crashed: its crash flag goes.
  fio::close(channel::kCrashFlag, fio::Disposition::Delete);
  if (run_.workin.keep_data == 0) run_.reord.label_block_count = 0;
  outputs_open_ = false;
}

// A DAROVADO section asked for the functions of the variance components of
// this run: they are evaluated now from the ".pin" file it named.
void Driver::hand_off_pin_file() {
  if (run_.alpha.pinfile.blank()) return;
  run_.alpha.optstring = "-P" + std::string(run_.alpha.jobname.trimmed());
  run_.alpha.jobname = run_.alpha.pinfile;
  // The analysis text heads each cycle's results: the response names.
  std::string responses;
  for (int32_t k = 1; k <= 20 && run_.modelline.response_list[k] > 0; ++k)
    responses += (responses.empty() ? "" : " ") +
                 std::string(run_.facode.columns.name(run_.modelline.response_list[k]).trimmed());
  run_.alpha.jobline2 = responses.substr(0, 80);
  const int64_t h = lenx_ / 2;
  int64_t length = h - 1200;
  const int32_t cycle = run_.workin.run_total > 1 ? run_.workin.run_counter : 0;
  ailsm(run_.alpha, x_.xdata() + 2400, x_.xdata() + h + 1200, length, kMaxParameters, kMaxColumns, cycle);
  run_.alpha.pinfile.clear();
}

// The next run: the next value or part of this job section's runs, else
// the next "!JOB" section, else the next pass over the argument words.
// (Values and parts come first, so that a cycle in one section of a file
// with several sections runs all its values before the next section.)
Driver::Next Driver::next_run() {
  JobReader reader = run_job_reader(run_);
  if (run_.workin.run_counter < run_.workin.run_total) {
    if (run_.workin.job_number > 1) {
      if (next_section_pass()) return Next::kPerRun;
    } else {
      fio::close(run_.workin.job_channel);
      run_.workin.job_number = 0;
      run_.alpha.optstring = run_.alpha.optfirst20.view();
      run_.alpha.jobname = start_job_file_;
      return Next::kPerRun;
    }
  } else if (run_.workin.job_number > 0 && find_job_section(reader, run_.workin.job_channel)) {
    // A new section is a new job: its runs count from 1 again.
    run_.alpha.jobname = section_job_name(run_.alpha.jobname.trimmed(), start_job_file_);
    run_.workin.run_counter = 0;
    run_.workin.run_total = 0;
    run_.workin.keep_data = 0;
    return Next::kPerJob;
  }
  fio::close(run_.workin.job_channel);
  run_.workin.job_number = 0;
  return next_argument_pass() ? Next::kPerJob : Next::kReturn;
}

// The next run of section k > 1: the job file is read again from its start
// up to the section's "!JOB" line.
bool Driver::next_section_pass() {
  fio::rewind(run_.workin.job_channel);
  run_.workin.job_number -= 1;
  run_.alpha.jobline.clear();
  run_.workin.line_length = 1;
  JobReader reader = run_job_reader(run_);
  if (!find_job_section(reader, run_.workin.job_channel)) return false;
  run_.alpha.jobname = section_job_name(run_.alpha.jobname.trimmed(), start_job_file_);
  return true;
}

bool Driver::next_argument_pass() {
  if (letters_.no_argument_passes || run_.workin.r_value <= 0 || run_.alpha.argstring.blank()) return false;
  run_.workin.run_counter = 0;
  run_.workin.run_total = 0;
  if (!drop_argument_word(run_.alpha.argstring, run_.workin.r_value)) return false;
  run_.alpha.optstring = run_.alpha.optfirst20.view();
  run_.alpha.jobname = start_job_file_;
  return true;
}

// The job needs a larger workspace: the run is closed without its report
// line, without the functions of variance components and without looking
// for a further "!JOB" section, and the driver returns so that the
// start-up can re-allocate and run the job again from its start.
void Driver::rerun_exit() {
  run_.workin.r_value = 0;
  run_.workin.run_counter = run_.workin.run_total;
  run_.alpha.optstring = run_.alpha.optfirst20.view();
  run_.alpha.jobname = start_job_file_;
  run_.alpha.jobline.clear();
  run_.workin.line_length = 1;
  drop_unfinished_family();  // the job runs again from its start
  close_run_files();
  fio::close(run_.workin.job_channel);
  run_.workin.job_number = 0;
}

void Driver::end_of_job() {
  run_.alpha.argstring = clargs_;
  change_folder(start_folder_);
}

}  // namespace

// ---------------------------------------------------------------------------

void aidata(RunState& run, Workspace& x, int64_t& lenx) {
  Driver driver(run, x, lenx);
  driver.run_all();
}

void settle_failure_text(RunState& run, const RunEnd& end) {
  if (end == RunEnd::kFailure && !end.text().empty()) run.workch.error_text = end.text();
}

std::ostream& operator<<(std::ostream& out, const RunEnd& end) {
  static constexpr std::array<const char*, 4> kNames = {"kGoOn", "kFailure", "kNormal", "kRerun"};
  out << kNames[static_cast<std::size_t>(end.kind())];
  if (!end.text().empty()) out << " \"" << end.text() << '"';
  return out;
}

bool workspace_rerun_needed(RunState& run, int64_t lenx) {
  if (run.facode.workspace_status <= lenx / kWordsPerMegabyte) return false;
  const std::string notice = fio::format("(' Notice: Resize Workspace  !WORKSPACE ',I12)", run.facode.workspace_status);
  fio::write_line(channel::kScreen, notice);
  fio::write_line(channel::kReport, notice);
  return true;
}

RunEnd claim_workspace(RunState& run, int64_t first_word, int64_t next_free, int64_t limit, int64_t lenx) {
  if (first_word >= 1 && next_free >= first_word && next_free < limit) return RunEnd::kGoOn;
  if (first_word >= 1 && next_free >= first_word && run.facode.workspace_status == -1) {
    const int64_t words = lenx + (next_free - limit) + 1;
    run.facode.workspace_status = static_cast<int32_t>(std::min<int64_t>(words / kWordsPerMegabyte + 1, INT32_MAX));
    if (workspace_rerun_needed(run, lenx)) return RunEnd::kRerun;
  }
  run.workin.job_status = 6;
  return RunEnd::kFailure;
}

OptionLetters read_option_letters(std::string_view word) {
  OptionLetters o;
  if (pos(word, "Y") > 0) o.y_value = inhere(word.substr(static_cast<std::size_t>(pos(word, "Y"))));
  if (holds(word, "B")) {
    o.b_value = number_after(word, 'B');
    if (o.b_value == 0) o.b_value = 1;
  }
  o.tsv = holds(word, "C2") || holds(word, "F2");
  o.msv = holds(word, "C3") || holds(word, "F3");
  o.continue_run = holds(word, "C");
  o.debug = holds(word, "D");
  o.debug_print = holds(word, "E");
  o.final_iteration = holds(word, "F");
  o.no_argument_passes = holds(word, "O");
  if (o.final_iteration) o.continue_run = true;
  if (holds(word, "R0")) {
    o.r_value = 0;
  } else if (holds(word, "R")) {
    const int32_t n = number_after(word, 'R');
    o.r_value = n > 0 ? n : 1;
  }
  o.log = holds(word, "L");
  o.test = holds(word, "T");
  o.v2 = holds(word, "V2");
  o.xml = holds(word, "X");
  if (holds(word, "G") || holds(word, "H")) {
    o.graphics = true;
  } else if (o.log) {
    o.graphics = holds(word, "I");
  } else {
    o.graphics = !holds(word, "N");
  }
  o.help = pos(word, "?") > 0;
  return o;
}

int32_t run_job_seed(int32_t seed) { return seed < kSmallSeed ? wrap_mul32(37, seed) : seed; }

void seed_streams(bool trace, int channel) {
  q7kcrn.job_seed = run_job_seed(q7kcrn.job_seed);
  if (trace) fio::write(channel, "(' Random Number Seed ',I11)", q7kcrn.job_seed);
  for (int32_t stream = 1; stream <= q7kcrn_t::kStreams; ++stream) {
    if (q7kcrn.seeded[stream] == 1) continue;
    int32_t used = 0;
    q7ursi(0, stream, used);
    q7kcrn.job_seed = next_job_seed(q7kcrn.job_seed);
  }
}

bool drop_argument_word(FixedText<200>& args, int32_t n) {
  if (n < 1) return false;
  const std::string_view text = args.view();
  // Start of each word, 0-based, up to word n + 1.
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (starts.size() < static_cast<std::size_t>(n) + 1) {
    i = text.find_first_not_of(' ', i);
    if (i == std::string_view::npos) break;
    starts.push_back(i);
    i = text.find(' ', i);
    if (i == std::string_view::npos) break;
  }
  if (starts.size() < static_cast<std::size_t>(n) + 1) return false;
  const std::string rest(text.substr(starts[static_cast<std::size_t>(n)]));
  std::string kept(text.substr(0, starts[static_cast<std::size_t>(n) - 1]));
  args = kept + rest;
  return true;
}

std::string job_folder(std::string_view job_file) {
  const auto slash = job_file.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(job_file.substr(0, slash));
}

std::string section_job_name(std::string_view name, std::string_view job_file) {
  const std::string folder = job_folder(job_file);
  if (folder.empty() || name.empty() || name.front() == '/') return std::string(name);
  return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

}  // namespace ostrel
