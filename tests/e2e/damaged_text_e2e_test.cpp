// Damaged jobs whose texts must name what is wrong: a job or data file
// that is not text, an overlong value, a number beyond the range of one, a
// quoted value with a comma, and a job line longer than a read piece.  Each
// row is the job, its data file and what the screen and report must (and
// must not) hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDyestuff = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "dyestuff" / "dyestuff.csv";

// Bytes that no text holds: every byte value, NUL and control bytes
// included, in a fixed scrambled order.
std::string scrambled_bytes(std::size_t n) {
  std::string s;
  uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>((x >> 16) & 0xFF));
  }
  return s;
}

// Dyestuff's data with line 4 (the third record) holding `yield` as its
// Yield.
std::string dyestuff_with(const std::string& yield) {
  std::ifstream in(kDyestuff);
  std::string text, line;
  for (int n = 1; std::getline(in, line); ++n) text += (n == 4 ? "A," + yield : line) + "\n";
  return text;
}

std::string job(const std::string& data_file, const std::string& model = "Yield ~ mu !r Batch") {
  return "Dyestuff\n Batch !A\n Yield\n" + data_file + " !SKIP 1\n" + model + "\nresidual units\n";
}

// Bytes that would drive a terminal: control bytes other than tab and the
// line end.
bool holds_control_bytes(const std::string& text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t' && c != '\n') || c == 127) return true;
  }
  return false;
}

TEST(DamagedTextE2E, TextsNameWhatIsWrong) {
  const std::string long_name(250, 'x'), digits(400, '9');
  const std::string program = [] {
    std::ifstream in("/bin/true", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  ASSERT_FALSE(program.empty());
  const struct {
    const char* what;
    std::string job_text, data_text;
    int status;
    std::vector<std::string> said;  // on the screen (and on the report when there is one)
    std::string not_said;
  } cases[] = {
      {"a job file of random bytes",
       scrambled_bytes(3000),
       "",
       2,
       {" Error: The job file job.os is not a text file: it holds binary data ("},
       "Error parsing"},
      {"a program as job file",
       program,
       "",
       2,
       {" Error: The job file job.os is not a text file: it holds a program (ELF).",
        "        A job file is text: name the job's .os file."},
       "Error parsing"},
      {"a data file of random bytes",
       job("data.csv"),
       scrambled_bytes(3000),
       1,
       {" Error: Data file data.csv is not a text file: it holds binary data ("},
       "Error at field"},
      {"a value of 250 characters",
       job("data.csv"),
       dyestuff_with(long_name),
       1,
       {"field Yield: \"" + long_name.substr(0, 60) + "... (250 characters)\" is not a number",
        " Error at field 2 [" + long_name.substr(0, 60) + "... (250 characters)] of record"},
       "\"" + long_name + "\""},
      {"a number of 400 digits",
       job("data.csv"),
       dyestuff_with(digits),
       1,
       {"field Yield: \"" + digits.substr(0, 60) +
        "... (400 characters)\" is out of range: a number must lie within +-1.8e308"},
       "is not a number"},
      {"a quoted value with a comma",
       job("data.csv"),
       dyestuff_with("\"1,545\""),
       1,
       {"field Yield: \"1,545\" is not a number"},
       "1;545"},
      {"a model line of 1400 characters",
       job("data.csv", "Yield ~ mu" + std::string(1300, ' ') + "!r Batch"),
       dyestuff_with("1545"),
       1,
       {" Warning: Line 5 of job.os holds 1318 characters: it was split after character 1000, and the rest is read "
        "as the next line.",
        "          Lines are read 1000 characters at a time: end a line with \",\" to continue a statement on the "
        "next line."},
       "LogL Converged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("damaged");
    write_file(folder.path() / "job.os", c.job_text);
    if (!c.data_text.empty()) write_file(folder.path() / "data.csv", c.data_text);
    const ProgramRun r = run_ostrel({"job"}, folder.path());
    EXPECT_EQ(r.exit_status, c.status) << r.out;
    EXPECT_FALSE(holds_control_bytes(r.out)) << "raw control bytes on the screen";
    const std::string report = fs::exists(folder.path() / "job.osr") ? read_file(folder.path() / "job.osr") : "";
    for (const std::string& s : c.said) {
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
      if (!report.empty()) {
        EXPECT_NE(report.find(s), std::string::npos) << s << "\n" << report;
      }
    }
    EXPECT_EQ(r.out.find(c.not_said), std::string::npos) << r.out;
    EXPECT_EQ(report.find(c.not_said), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace ostrel::e2e
