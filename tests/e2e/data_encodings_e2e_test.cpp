// Job and data files in the forms other systems write them: lines ended by
// carriage returns alone, UTF-16 text, NUL bytes, lines far longer than
// their fields, and data files that are no regular file.  The forms that
// can be read must give the fit of the plain files; the others must stop
// with a text that names the file and what it is.
//
// The job is the Dyestuff fit of examples/dyestuff, its data rewritten by
// the test into a temporary folder.  Reference fit: R 4.2, lme4 1.1-31,
//   d <- read.csv("examples/dyestuff/dyestuff.csv")
//   f <- lmer(Yield ~ 1 + (1|Batch), d, REML = TRUE)
//   v <- as.data.frame(VarCorr(f))$vcov   # 1764.050006 2451.249999
//   v[1] / v[2]                           # 0.7196532412 (the Batch ratio)
//   logLik(f) + (29/2) * log(2 * pi)      # -133.177921
// (the program's REML log-likelihood omits -(nu/2) ln(2 pi), nu = 29).
// Every fit read here must also equal, figure for figure, the fit of the
// plain file in the same test binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr double kBatchRatio = 0.7196532412;  // lme4, above
constexpr double kResidual = 2451.249999;
constexpr double kLogL = -133.177921;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of the example's data file (header first).
std::vector<std::string> dyestuff_lines() {
  const fs::path file = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "dyestuff" / "dyestuff.csv";
  std::vector<std::string> lines = lines_of(read_file(file));
  for (std::string& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  return lines;
}

// The job's lines; its data-file line (line 4) names `data_line`.
std::vector<std::string> job_lines(const std::string& data_line) {
  return {"Dyestuff", " Batch !A", " Yield", data_line, "Yield ~ mu !r Batch", "residual units"};
}

std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

// The data lines with `sep` between the fields.
std::vector<std::string> separated(std::vector<std::string> lines, char sep) {
  for (std::string& l : lines)
    for (char& c : l)
      if (c == ',') c = sep;
  return lines;
}

// 8-bit text as UTF-16 in either byte order, with or without the mark.
std::string utf16(const std::string& text, bool big_endian, bool mark) {
  std::string out = mark ? (big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
  for (const char c : text) {
    out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

// What a case writes into its folder: job.os and the data file.
struct Files {
  std::string job;
  std::string data_name = "dyestuff.csv";
  std::string data;  // the data file's text, unless `special` makes it something else
  enum class Special { None, Fifo, Folder } special = Special::None;
};

struct EncodingCase {
  const char* what;
  Files files;
  int exit_status;
  std::vector<std::string> screen;  // parts the screen must hold
  std::vector<std::string> report;  // whole lines the report must hold
  bool same_fit;                    // the run gives the fit of the plain files
};

std::vector<EncodingCase> cases() {
  const std::vector<std::string> data = dyestuff_lines();
  const std::string plain_job = joined(job_lines("dyestuff.csv !SKIP 1"));
  const std::string plain_data = joined(data);
  // Record 2 (data line 3) followed by 600,000 fields more than the two defined.
  auto long_line = [&](char sep, const std::string& name) {
    std::vector<std::string> lines = separated(data, sep);
    lines[2].reserve(lines[2].size() + 1200000);
    for (int i = 0; i < 600000; ++i) (lines[2] += sep) += '7';
    Files f{joined(job_lines(name + " !SKIP 1")), name, joined(lines)};
    return f;
  };
  const std::vector<std::string> extra_fields = {
      " Warning: 1 of 30 records had more fields than defined.",
      "          The extra fields were ignored; the first was in data line 3."};
  auto with = [](std::vector<std::string> a, const std::string& b) {
    a.push_back(b);
    return a;
  };
  std::vector<std::string> nul_label = data, nul_number = data;
  nul_label[2] = std::string("A\0,1440", 7);  // data line 3, record 2: label "A" and a NUL
  nul_number[2] = std::string(
      "A,14\0"
      "40",
      7);
  const std::string pipe = " Error: Data file dyestuff.csv is a named pipe (FIFO) (job.os line 4";
  const std::string pipe_hint = "It cannot be read as a data file: the data file is opened and read anew";
  const std::string wide_data = "Only 8-bit text can be read: save the file as UTF-8 (or ASCII) text.";
  return {
      {"data lines ended by carriage returns alone",
       {plain_job, "dyestuff.csv", joined(data, "\r")},
       0,
       {},
       {" Summary of 30 records retained of 30 read"},
       true},
      {"data lines ended by carriage return and line feed",
       {plain_job, "dyestuff.csv", joined(data, "\r\n")},
       0,
       {},
       {" Summary of 30 records retained of 30 read"},
       true},
      {"job lines ended by carriage returns alone",
       {joined(job_lines("dyestuff.csv !SKIP 1"), "\r"), "dyestuff.csv", plain_data},
       0,
       {},
       {" Summary of 30 records retained of 30 read"},
       true},
      {"job file beginning with a UTF-8 byte-order mark",
       {"\xEF\xBB\xBF" + plain_job, "dyestuff.csv", plain_data},
       0,
       {},
       {" Summary of 30 records retained of 30 read"},
       true},
      {"blank-separated line with 600,000 extra fields",
       long_line(' ', "dyestuff.dat"),
       0,
       {},
       with(extra_fields, "          That line holds record 2 of dyestuff.dat."),
       true},
      {"tab-separated line with 600,000 extra fields",
       long_line('\t', "dyestuff.dat"),
       0,
       {},
       with(extra_fields, "          That line holds record 2 of dyestuff.dat."),
       true},
      {"comma-separated line with 600,000 extra fields",
       long_line(',', "dyestuff.csv"),
       0,
       {},
       with(extra_fields, "          That line holds record 2 of dyestuff.csv."),
       true},
      {"UTF-16 data, little-endian with its mark",
       {plain_job, "dyestuff.csv", utf16(plain_data, false, true)},
       1,
       {" Error: Data file dyestuff.csv is UTF-16 (little-endian) text (job.os line 4)", wide_data},
       {},
       false},
      {"UTF-16 data, big-endian without a mark",
       {plain_job, "dyestuff.csv", utf16(plain_data, true, false)},
       1,
       {" Error: Data file dyestuff.csv is UTF-16 (big-endian) text (job.os line 4)", wide_data},
       {},
       false},
      {"UTF-16 job, little-endian without a mark",
       {utf16(plain_job, false, false), "dyestuff.csv", plain_data},
       2,
       {" Error: The job file job.os is UTF-16 (little-endian) text.", wide_data},
       {},
       false},
      {"UTF-16 job, big-endian with its mark",
       {utf16(plain_job, true, true), "dyestuff.csv", plain_data},
       2,
       {" Error: The job file job.os is UTF-16 (big-endian) text.", wide_data},
       {},
       false},
      {"NUL byte in a label",
       {plain_job, "dyestuff.csv", joined(nul_label)},
       0,
       {" Warning: 1 line of dyestuff.csv holds NUL bytes (character code 0); the first is data line 3 (record 2)."},
       {},
       false},
      {"NUL byte in a number",
       {plain_job, "dyestuff.csv", joined(nul_number)},
       1,
       {"is not a number (the line holds a NUL byte, character code 0)"},
       {},
       false},
      {"named pipe as the data file",
       {plain_job, "dyestuff.csv", "", Files::Special::Fifo},
       1,
       {pipe, pipe_hint},
       {},
       false},
      {"named pipe as the data file, named in quotes",
       {joined(job_lines("\"dyestuff.csv\" !SKIP 1")), "dyestuff.csv", "", Files::Special::Fifo},
       1,
       {pipe, pipe_hint},
       {},
       false},
      {"folder as the data file, named in quotes",
       {joined(job_lines("\"dyestuff.csv\" !SKIP 1")), "dyestuff.csv", "", Files::Special::Folder},
       1,
       {" Error: Data file dyestuff.csv is a folder (job.os line 4",
        "It cannot be read as a data file: only a regular file can."},
       {},
       false},
  };
}

void write_files(const fs::path& folder, const Files& f) {
  write_file(folder / "job.os", f.job);
  const fs::path data = folder / f.data_name;
  if (f.special == Files::Special::Fifo) {
    ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
  } else if (f.special == Files::Special::Folder) {
    fs::create_directory(data);
  } else {
    write_file(data, f.data);
  }
}

// Runs the job; a named pipe that the program opens would hold it until
// something writes to the pipe, so after 60 s its writing end is opened
// and closed: a fault then shows as a failed case, not a test that hangs.
Fit run_case(const fs::path& folder, const Files& f) {
  std::atomic<bool> done{false};
  std::thread guard;
  if (f.special == Files::Special::Fifo) {
    const fs::path pipe = folder / f.data_name;
    guard = std::thread([&done, pipe] {
      for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (done) return;
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
  }
  Fit fit = run_job_in(folder, "job");
  done = true;
  if (guard.joinable()) guard.join();
  return fit;
}

TEST(DataEncodingsE2e, ReadableFormsFitAsThePlainFilesOthersAreNamed) {
  TempFolder plain_folder("encodings-plain");
  write_files(plain_folder.path(),
              {joined(job_lines("dyestuff.csv !SKIP 1")), "dyestuff.csv", joined(dyestuff_lines())});
  const Fit plain = run_job_in(plain_folder.path(), "job");
  ASSERT_EQ(plain.exit_status, 0) << plain.report;
  const std::vector<double> plain_gamma = rsv_values(plain.rsv);
  ASSERT_GE(plain_gamma.size(), 3u) << plain.rsv;
  // The plain fit is lme4's.
  EXPECT_NEAR(plain_gamma[2], kBatchRatio, 1e-5 * kBatchRatio);
  EXPECT_NEAR(last_s2(plain.report), kResidual, 5e-5 * kResidual);
  EXPECT_NEAR(last_logl(plain.xml), kLogL, 1e-4);

  for (const EncodingCase& c : cases()) {
    SCOPED_TRACE(c.what);
    TempFolder folder("encodings");
    write_files(folder.path(), c.files);
    const std::string out_file = (folder.path() / "stdout.captured").string();
    const Fit f = run_case(folder.path(), c.files);
    const std::string screen = read_file(out_file);
    EXPECT_EQ(f.exit_status, c.exit_status) << screen;
    for (const std::string& part : c.screen) EXPECT_TRUE(has(screen, part)) << part << "\n" << screen;
    for (const std::string& line : c.report) EXPECT_TRUE(has(f.report, "\n" + line + "\n")) << line << "\n" << f.report;
    // No stray byte of the encoding reaches the report.
    EXPECT_FALSE(has(f.report, "\xEF\xBB\xBF"));
    if (c.same_fit) {
      EXPECT_EQ(rsv_values(f.rsv), plain_gamma) << f.rsv;
      EXPECT_EQ(last_s2(f.report), last_s2(plain.report));
      EXPECT_EQ(last_logl(f.xml), last_logl(plain.xml));
      EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
