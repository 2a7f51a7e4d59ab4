// The OWN exchange aidown: the file stem, the .own file, the run of the
// user's program and the read of its answer (own_answer.cpp).
#include "varstruct/own_exchange.h"

#include <filesystem>
#include <system_error>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/run_program.h"

namespace ostrel {

namespace {

constexpr int kReport = 7;
constexpr int kProgressUnit = 19;
// Bounds the suffix letter own_stem adds: control 0 gives 'A', 32 gives 'a' and 57 gives 'z'.
constexpr int32_t kLastLetter = 57;  // 'A' + 57 is 'z'

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The name up to its first blank.
std::string_view first_word(std::string_view s) {
  // A name that starts with a blank comes back empty, which own_stem then rejects.
  const std::size_t b = s.find(' ');
  return b == std::string_view::npos ? s : s.substr(0, b);
}

bool write_own_file(const OwnExchangeArgs& a, const std::string& own, const std::string& gdg) {
  fio::OpenSpec spec;
  spec.name = own;
  spec.status = fio::Status::Replace;
  spec.action = fio::Action::Write;
  if (fio::open(kOwnChannel, spec) != fio::kIoOk) return false;
  const int written = fio::write_records(kOwnChannel, own_file_records(a, gdg));
  // The close comes first in the test so that the channel is released even when the write failed;
  // either failure makes the result false.
  return fio::close(kOwnChannel) == fio::kIoOk && written == fio::kIoOk;
}

// Runs the program with the stem as its only argument; false, with the
// reason in the report, when it did not end with status 0.
bool run_own_program(const OwnExchangeArgs& a, const std::string& stem) {
  const std::string program(first_word(a.program));
  const ProgramRun run = run_program({program, stem});
  if (a.message_unit == kProgressUnit) fio::write_free(kProgressUnit, program + " " + stem, run.code);
  if (run.succeeded()) return true;
  fio::write_line(kReport, " Error: OWN program " + program + run.failure_text());
  fio::write_line(kReport, "        (run as: " + program + " " + stem + "); its answer is not read.");
  return false;
}

// Common exit for a failed exchange: sets the caller's error code, frees the channel if it is
// still open and returns 1 for aidown to pass on. An empty `file` leaves out the "Failed to open"
// line, for callers whose reason is already in the report.
int32_t fail(const OwnExchangeArgs& a, const std::string& file) {
  *a.error = kOwnExchangeFailed;
  if (!file.empty()) fio::write_line(kReport, "Failed to open " + file);
  if (fio::is_open(kOwnChannel)) fio::close(kOwnChannel);
  return 1;
}

}  // namespace

// Returns an empty string when the job name is blank or control lies outside 0..57; aidown tests
// for that before it touches a file.
std::string own_stem(std::string_view job_name, int32_t control) {
  std::string_view name = first_word(job_name);
  if (name.empty() || control < 0 || control > kLastLetter) return {};
  // Drops a three-character extension only, and only when something precedes the dot: "model.abc"
  // with control 2 gives "modelC", while ".abc" keeps its text.
  if (name.size() > 4 && name[name.size() - 4] == '.') name.remove_suffix(4);
  return std::string(name) + static_cast<char>('A' + control);
}

std::vector<std::string> own_value_records(const OwnExchangeArgs& a) {
  std::vector<fio::Item> values;
  // Parameters are counted from 1, so slot 0 is never sent. Eight values fill two records, six and
  // then two.
  for (int32_t k = 1; k <= a.q; ++k) values.push_back(fio::Item::real(a.parameters[at(k)]));
  if (values.empty()) return {};
  return fio::format_records("(6D14.7)", values);
}

// Also used by report_read_failure, so the report shows the layout the user's program was given.
// By then read_first_record and read_parameters may have replaced the control and parameter values
// shown.
std::vector<std::string> own_file_records(const OwnExchangeArgs& a, std::string_view gdg_name) {
  std::vector<std::string> r;
  // read_first_record expects these three five-character fields back and takes a fourth for the
  // matrix layout; left blank, it reads as 0, the packed triangle.
  r.push_back(fio::format("(3I5)", a.n, a.q, *a.control));
  for (std::string& line : own_value_records(a)) r.push_back(line);
  const std::string p = std::string(first_word(a.program)) + " ";
  const std::string g(gdg_name);
  r.push_back("");
  r.push_back(" This file was written by Ostrel for reading by your program " + p);
  r.push_back(" Ostrel writes this file, runs " + p + "and then reads");
  r.push_back(" " + g);
  r.push_back(" which it presumes you have written in the following format:");
  r.push_back(" The first lines should agree with the top of this file");
  r.push_back(fio::format("(' specifying the order of the matrices         (',I5,')')", a.n));
  r.push_back(fio::format("(11X,' the number of variance parameters (',I5,')')", a.q));
  r.push_back(fio::format("(5X,' and a control parameter you can specify (',I5,').')", *a.control));
  r.push_back(" These are written in (3I5 ) format. They are followed by");
  r.push_back(" the list of variance parameters written in (6D14.7) format.");
  // One matrix for G and one for each parameter's derivative, so q = 2 asks for three.
  r.push_back(fio::format("(' Follow this with ',I5,' matrices written in (6D14.7) format.')", a.q + 1));
  r.push_back(fio::format("(' These are to be each of ',I5,' elements being lower triangle')", packed_length(a.n)));
  r.push_back(" row-wise of the G matrix and its derivatives with respect to");
  r.push_back(" the parameters in turn.");
  return r;
}

int32_t aidown(OwnExchangeArgs& a) {
  // Both file names are fixed here because reading the answer overwrites *a.control.
  const std::string stem = own_stem(a.job_name, *a.control);
  if (stem.empty()) {
    fio::write_line(kReport, " Error: no OWN file name can be made from the job name and control parameter " +
                                 std::to_string(*a.control));
    return fail(a, {});
  }
  const std::string own = stem + ".own";
  const std::string gdg = stem + ".gdg";
  // Matrix x fills cells x * T + 1 to x * T + T, with T the packed length, and cell 0 is unused.
  // For n = 3 and q = 2 the last index is 18, so the area needs at least 19 elements.
  if (static_cast<int64_t>(a.area.size()) <= (a.q + 1) * packed_length(a.n)) return fail(a, own);
  if (a.message_unit == kProgressUnit)
    fio::write_line(kProgressUnit, " Getting OWN matrices from " + std::string(first_word(a.program)) + " " + own);
  if (!write_own_file(a, own, gdg)) return fail(a, own);
  // An answer left by an earlier iteration must never be read as this one's.
  std::error_code ec;
  // A file that does not exist sets no error, so a first run passes; only a failed removal stops
  // the exchange.
  std::filesystem::remove(gdg, ec);
  if (ec) return fail(a, gdg);
  // run_own_program has already reported the reason, hence the empty name.
  if (!run_own_program(a, stem)) return fail(a, {});
  if (read_own_answer(a, gdg) != 0) return fail(a, gdg);
  return 0;
}

}  // namespace ostrel
