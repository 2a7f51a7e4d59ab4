// Opening of the job file, the template job written from a data file and
// the import hand-off.  Every test runs in a fresh temporary folder that is
// the working folder while it runs; outcomes that end the program in the
// fatal stop have their screen go to a captured file.
#include "run/aiopenas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "run/run_states.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "shared/stop.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "support/fatal_stop.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ChannelCapture;
using testing_support::expect_fatal_stop;
using Lines = std::vector<std::string>;

void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

Lines read_lines(const fs::path& path) {
  Lines out;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

Lines golden(const std::string& name) { return read_lines(fs::path(OSTREL_TEST_DATA) / "aiopenas" / name); }

// The notice written when a data file is named in place of a job file.
Lines notice(const std::string& data_file, const std::string& stem) {
  return {"",
          " Ostrel has interpreted the file " + data_file + " as a data file",
          "        but has not found a corresponding job file called " + stem + ".os",
          " It has attempted to initialize a job file using any column headings it found.",
          "        Use an ASCII editor to finalize the job file and then run it.",
          ""};
}

// The open failure: the text and the 200 characters of the job name.
std::string unable(const std::string& name) { return " Unable to open file " + FixedText<200>(name).str(); }

class AiopenasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-open-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    home_ = fs::current_path();
    fs::current_path(folder_);
    testing_support::start_first_run();
    JobReader reader = run_job_reader(test_run_state());
    gtline_reset_job(reader);
    gtline_reset_run(reader);
  }
  void TearDown() override {
    for (int unit : {channel::kJob, channel::kSilent, 21, 23}) fio::close(unit);
    fs::current_path(home_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // Opens the job named `name` in this process.
  void open_job(const std::string& name, int32_t& unit) {
    alpha.jobname = name;
    aiopenas(test_run_state(), unit);
  }

  // Runs aiopenas on `name`, which must end through the fatal stop; returns
  // what it wrote on the screen.
  Lines screen_of_stop(const std::string& name) {
    ChannelCapture screen(channel::kScreen);
    alpha.jobname = name;
    SCOPED_TRACE("job name " + name);
    expect_fatal_stop([] {
      int32_t unit = channel::kJob;
      aiopenas(test_run_state(), unit);
    });
    return screen.lines();
  }

  // Names of the files left in the folder.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  fs::path home_;
};

TEST(ExtensionPosition, DotAmongTheLastFourCharactersOfTheFileName) {
  // Positions counted by hand (1-based); no extension gives the position
  // just after the name.  A "." in a folder name or a leading "." of the
  // file's own name is not an extension.
  const std::map<std::string, std::size_t> cases = {
      {"myjob", 6},       {"myjob.os", 6},     {"myjob.OSC", 6}, {"survey.csv", 7}, {"a.b", 2},
      {"job.", 4},        {"report.html", 12}, {"../job", 7},    {"./ab", 5},       {"x.y/z", 6},
      {"dir.v2/run", 11}, {".os", 4},          {"d/.abc", 7},    {"", 1},
  };
  for (const auto& [name, b] : cases) EXPECT_EQ(extension_position(name), b) << name;
}

TEST_F(AiopenasTest, TriesTheJobExtensionsInOrderAndReadsTheFirstLine) {
  struct Case {
    std::vector<std::string> present;  // each file's first line names its extension
    std::string given;
    std::string opened;  // extension of the file that must be opened
  };
  const Case cases[] = {
      {{".os", ".OS", ".osc", ".OSC"}, "myjob", ".os"},
      {{".OS", ".osc", ".OSC"}, "myjob", ".OS"},
      {{".osc", ".OSC"}, "myjob", ".osc"},
      {{".OSC"}, "myjob", ".OSC"},
      {{".os"}, "myjob.os", ".os"},
      {{".OSC"}, "myjob.OSC", ".OSC"},
      // The extension given does not change the order of the search.
      {{".os", ".OSC"}, "myjob.OSC", ".os"},
      // A job file of the stem is taken before a data file of the name.
      {{".osc", ".csv"}, "myjob.csv", ".osc"},
      // A name with a folder part.
      {{".OS"}, "sub/myjob", ".OS"},
  };
  for (const Case& c : cases) {
    const fs::path stem = fs::path(c.given).parent_path() / "myjob";
    for (const std::string& e : c.present) write_file(stem.string() + e, "\n   Title from " + e + "\nsecond line\n");
    int32_t unit = channel::kJob;
    open_job(c.given, unit);
    EXPECT_EQ(alpha.jobname, stem.string() + ".os") << c.given;
    // The first logical line: blank lines skipped, leading blanks removed.
    EXPECT_EQ(alpha.jobline, "Title from " + c.opened) << c.given;
    EXPECT_EQ(fio::name_of(channel::kJob), stem.string() + c.opened);
    EXPECT_FALSE(fio::is_open(channel::kSilent));
    fio::close(channel::kJob);
    for (const std::string& e : c.present) fs::remove(stem.string() + e);
    JobReader reader = run_job_reader(test_run_state());
    gtline_reset_run(reader);
    worklg.reset();
  }
}

TEST_F(AiopenasTest, LaterJobSectionReadsOnInTheOpenFile) {
  write_file("multi.os", "first title\nline two\n");
  int32_t unit = channel::kJob;
  open_job("multi", unit);
  EXPECT_EQ(alpha.jobline, "first title");
  // A later "!JOB" section: the file stays open and is not read anew.
  workin.job_number = 2;
  alpha.jobline.clear();
  workin.line_length = 1;
  open_job("multi", unit);
  EXPECT_EQ(alpha.jobline, "line two");
  EXPECT_EQ(alpha.jobname, "multi.os");
}

TEST_F(AiopenasTest, SilentModeOpensTheSilentModeFileOnChannel99) {
  write_file("quiet.OS", "title\n");
  facode.silent = -1;
  int32_t unit = channel::kJob;
  open_job("quiet", unit);
  ASSERT_TRUE(fio::is_open(channel::kSilent));
  EXPECT_EQ(fs::path(fio::name_of(channel::kSilent)), fs::path("quiet.oswas"));
  EXPECT_TRUE(fs::exists("quiet.oswas"));

  // A silent-mode file that cannot be opened is an open failure.
  fio::close(channel::kSilent);
  fs::remove("quiet.oswas");
  fs::create_directory("quiet.oswas");
  fio::close(channel::kJob);
  EXPECT_EQ(screen_of_stop("quiet"), Lines{unable("quiet.os")});
}

TEST_F(AiopenasTest, StopsWithTheDocumentedMessage) {
  struct Case {
    std::map<std::string, std::string> files;
    std::string given;
    Lines screen;
  };
  const std::string attempt = " Ostrel will attempt to generate a .csv file it can read from ";
  const Case cases[] = {
      // Neither a job file nor a data file.
      {{}, "nothing", {unable("nothing")}},
      {{{"nothing.dat", ""}}, "nothing.os", {unable("nothing.os")}},
      // An empty job file (the name is then the stem with ".os").
      // An empty or blank job file is named as such, with the file opened.
      {{{"empty.os", ""}}, "empty", {" Error: The job file empty.os is empty: it has no line to read."}},
      {{{"blank.osc", "\n   \n"}}, "blank.osc", {" Error: The job file blank.osc is empty: it has no line to read."}},
      // A file of another kind.
      {{{"notes.doc", "text\n"}},
       "notes.doc",
       {"", " Ostrel does not recognise notes.doc as a data file or command (.os) file.", ""}},
      // A spreadsheet: the import library (not built yet) cannot convert it
      // and its status is told in its own words.
      {{{"book.xls", "\xd0\xcf\x11\xe0"}}, "book.xls", {"", attempt + "book.xls", "Input file of Unknown File Type"}},
      {{{"book.xls", "\xd0\xcf\x11\xe0"}}, "book", {"", attempt + "book.xls", "Input file of Unknown File Type"}},
      {{{"sheet.QSH", ""}}, "sheet.QSH", {"", attempt + "sheet.QSH", "Input could not be opened or is empty"}},
  };
  for (const Case& c : cases) {
    for (const auto& [name, text] : c.files) write_file(name, text);
    EXPECT_EQ(screen_of_stop(c.given), c.screen) << c.given;
    // Nothing is made: no job file, no table.
    for (const char* made : {"nothing.os", "book.csv", "book.os", "sheet.csv", "notes.os"}) {
      EXPECT_FALSE(fs::exists(made)) << c.given << " made " << made;
    }
    for (const auto& [name, text] : c.files) fs::remove(name);
  }
}

TEST_F(AiopenasTest, DataFileGivesTheTemplateJobAndTheNotice) {
  struct Case {
    std::string data_file;  // written with `text`
    std::string text;
    std::string given;
    std::string stem;
    std::string golden;
  };
  const Case cases[] = {
      // Quoted names, a blank inside a word and the row-name column of a
      // comma-separated file.
      {"survey.csv",
       "\"row.names\",\"plot id\",block,yield,\"site name\",count,change\n"
       "r1,1,1,2.5,North field,10,0\n"
       "r2,2,1,3.1,South,12,1\n"
       "r3,3,2,NA,East,,\n"
       "r5,4,2,2.9,\"West, upper\",17,-3\n"
       "r6,5,3,3.3,North,19,1\n",
       "survey.csv", "survey", "survey_csv.os"},
      // Found by its extension; the heading on the second line; a tab
      // separated line; the file in a folder of its own.
      {"data/trial.txt",
       "Trial 2024 'Long Field' yields\n"
       "f1 f2 f3 f4 f5\n"
       "1 A 2.5 12 3.1\n"
       "2\tB\t3.5\t14\t4.1\n"
       "1 A 2.5 12 NA\n",
       "data/trial", "data/trial", "trial_txt.os"},
      // Field markers in the heading, and more names than values.
      {"herd.dat",
       "animal!P sire!P dam! sex! herd!I wt extra notes\n"
       "a1 s0 d0 1 12 250\n"
       "a2 s0 d0 2 12 240\n"
       "a3 a1 a2 1 13 255\n"
       "a4 a1 7 1 13 261\n",
       "herd.dat", "herd", "herd_dat.os"},
  };
  for (const Case& c : cases) {
    write_file(c.data_file, c.text);
    EXPECT_EQ(screen_of_stop(c.given), notice(c.data_file, c.stem)) << c.given;
    EXPECT_EQ(read_lines(c.stem + ".os"), golden(c.golden)) << c.given;
    EXPECT_EQ(read_lines(c.stem + ".osr"), notice(c.data_file, c.stem)) << c.given;
  }
  // Written whole: no temporary file is left beside them.
  for (const std::string& name : listing()) EXPECT_EQ(name.find(".ostrel-new-"), std::string::npos) << name;
}

TEST_F(AiopenasTest, DataExtensionsAreTriedInTheirOrder) {
  struct Case {
    std::vector<std::string> present;
    std::string taken;
  };
  const Case cases[] = {
      {{"s.csv", "s.txt"}, "s.csv"},
      {{"s.TXT", "s.dat", "s.osd"}, "s.dat"},
      {{"s.CSV", "s.osd"}, "s.osd"},
      {{"s.TXT"}, "s.TXT"},
  };
  for (const Case& c : cases) {
    for (const std::string& f : c.present) write_file(f, "a b\n1 2\n");
    EXPECT_EQ(screen_of_stop("s"), notice(c.taken, "s"));
    // The template names the file it was made from.
    const Lines job = read_lines("s.os");
    EXPECT_NE(std::find(job.begin(), job.end(), c.taken + "  !SKIP 1"), job.end()) << c.taken;
    for (const std::string& f : c.present) fs::remove(f);
    fs::remove("s.os");
  }
}

TEST_F(AiopenasTest, SpreadsheetWithItsTableAlreadyThereUsesTheTable) {
  write_file("book.xls", "\xd0\xcf\x11\xe0");
  write_file("book.csv", "a,b\n1,2\n");
  Lines expected = {
      " Warning: The filename argument is an .xls or .qsh file and a .csv file of ",
      "          the same name exists.  Please delete the file book.csv",
      "           if it is to be reformed from book.xls",
  };
  for (const std::string& line : notice("book.csv", "book")) expected.push_back(line);
  EXPECT_EQ(screen_of_stop("book.xls"), expected);
  EXPECT_TRUE(fs::exists("book.os"));
  EXPECT_EQ(read_file("book.csv"), "a,b\n1,2\n");
}

TEST_F(AiopenasTest, TemplateNeverReplacesAnExistingFile) {
  // Direct call: the job file exists, nothing is written.
  write_file("survey.csv", "x,y\n1,2.5\n");
  write_file("survey.os", "my own job\n");
  FixedText<200> name("survey.csv");
  int32_t result = 0;
  EXPECT_FALSE(osmtemplate(test_run_state(), name, ".csv ", result));
  EXPECT_EQ(read_file("survey.os"), "my own job\n");
  EXPECT_EQ(name, "survey.os");
  EXPECT_EQ(result, -1);

  // Through aiopenas: a folder of the job file's name cannot be opened as
  // the job file and is not replaced; the notice says the job file could
  // not be written.
  write_file("plots.csv", "x,y\n1,2.5\n");
  fs::create_directory("plots.os");
  Lines expected = notice("plots.csv", "plots");
  expected.push_back(" The job file plots.os could not be written.");
  EXPECT_EQ(screen_of_stop("plots.csv"), expected);
  EXPECT_TRUE(fs::is_directory("plots.os"));
  for (const std::string& n : listing()) EXPECT_EQ(n.find(".ostrel-new-"), std::string::npos) << n;
}

TEST_F(AiopenasTest, ShortDataFileGivesTemplateWithoutFieldLines) {
  write_file("short.csv", "x,y\n1,2.5\n");
  FixedText<200> name("short.csv");
  int32_t result = 0;
  ASSERT_TRUE(osmtemplate(test_run_state(), name, ".csv ", result));
  // Written by hand from the layout: the two top lines, the lines read,
  // the closing lines with a placeholder for the response.
  const Lines expected = {
      "# !WORKSPACE 100 !RENAME !ARGS // !DOPART $1",
      "Title: short.",
      "#x,y",
      "#1,2.5",
      "# Check/Correct these field definitions.",
      "short.csv  !SKIP 1",
      "response  ~ mu ,         # Specify fixed model",
      "      !r           # Specify random model",
      "residual units",
  };
  EXPECT_EQ(read_lines("short.os"), expected);
  EXPECT_EQ(name, "short.os");
  EXPECT_EQ(result, -1);
}

TEST_F(AiopenasTest, LongHeadingIsJoinedAndSplitRecordIsSkipped) {
  // 300 columns: the heading (1499 characters) and the fourth record are
  // longer than one physical read (1000 characters) and reach the template
  // in pieces.  The field lines must pair every name with the value of the
  // fifth record, not with the second piece of the fourth.
  std::string heading, fourth, fifth;
  for (int k = 1; k <= 300; ++k) {
    const std::string sep = k > 1 ? "," : "";
    char name[8];
    std::snprintf(name, sizeof name, "v%03d", k);
    heading += sep + name;
    fourth += sep + std::to_string(1000 + k);
    fifth += sep + std::to_string(k % 9 + 1);
  }
  write_file("wide.csv", heading + "\n1,2\n3,4\n" + fourth + "\n" + fifth + "\n");
  FixedText<200> name("wide.csv");
  int32_t result = 0;
  ASSERT_TRUE(osmtemplate(test_run_state(), name, ".csv ", result));
  const Lines job = read_lines("wide.os");
  Lines fields;
  for (const std::string& line : job) {
    if (line.rfind(" v", 0) == 0) fields.push_back(line);
  }
  ASSERT_EQ(fields.size(), 300u);
  for (int k = 1; k <= 300; ++k) {
    char expected[64];
    // Single digits: marker *.
    std::snprintf(expected, sizeof expected, " v%03d *       # %d", k, k % 9 + 1);
    EXPECT_EQ(fields[k - 1], expected);
  }
  // The joined heading is also kept as a comment line.
  EXPECT_NE(std::find(job.begin(), job.end(), "#" + heading), job.end());
  EXPECT_NE(std::find(job.begin(), job.end(), "wide.csv  !SKIP 1"), job.end());
}

TEST(OstrelLoadError, WritesTheTextOfEachStatus) {
  // Texts as documented for the import status codes; others write nothing.
  const std::map<int32_t, Lines> cases = {
      {0, {"Success"}},
      {1, {"Could not communicate with DLL"}},
      {2, {"Input could not be opened or is empty"}},
      {3, {"Input file of Unknown File Type"}},
      {4, {"No Data in specified file/page/range"}},
      {5, {"Fault in reading data from input file"}},
      {6, {"Output File could not be written"}},
      {7, {"Environment variable TMP is not set"}},
      {8, {"Sheet not found in file"}},
      {9, {"Clipboard does not contain text data"}},
      {10, {}},
      {-1, {}},
      {99, {}},
  };
  for (const auto& [status, text] : cases) {
    ChannelCapture screen(channel::kScreen);
    ostrelloaderror(status);
    EXPECT_EQ(screen.lines(), text) << status;
  }
}

// Sets an environment variable (or unsets it) for the life of the object.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvSetting() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(AiopenasTest, ImportWarningsAreEchoedFromTheLibrarysFileAndDeleted) {
  // The library writes "TxtToNum.ERR" in its temporary folder (TMP, else
  // TEMP, else the folder it ran in: the input's folder).
  fs::create_directories("tmpd");
  fs::create_directories("sheets");
  const std::string tmpd = (folder_ / "tmpd").string();
  struct Case {
    const char* tmp;
    const char* temp;
    std::string warnings;  // where the library writes them
  };
  const Case cases[] = {
      {tmpd.c_str(), nullptr, "tmpd/TxtToNum.ERR"},
      {nullptr, tmpd.c_str(), "tmpd/TxtToNum.ERR"},
      {"", nullptr, "sheets/TxtToNum.ERR"},
      {nullptr, nullptr, "sheets/TxtToNum.ERR"},
  };
  const std::string long_line(300, 'w');
  for (const Case& c : cases) {
    ChannelCapture screen(channel::kScreen);  // before TMP changes: it makes its file there
    EnvSetting tmp("TMP", c.tmp);
    EnvSetting temp("TEMP", c.temp);
    write_file(c.warnings,
               "Text to Number Conversion Warnings\n \nColumn B Row    3: 1,5 read as 15   \n" + long_line + "\n:\n");
    ostrelloadwarnings(channel::kScreen, "sheets/book.xls");
    EXPECT_EQ(screen.lines(), (Lines{"Text to Number Conversion Warnings", "", "Column B Row    3: 1,5 read as 15",
                                     long_line.substr(0, 255), ":"}))
        << c.warnings;
    EXPECT_FALSE(fs::exists(c.warnings)) << c.warnings;
  }
  // No warnings file: nothing is written.
  ChannelCapture screen(channel::kScreen);
  EnvSetting tmp("TMP", tmpd.c_str());
  ostrelloadwarnings(channel::kScreen, "book.xls");
  EXPECT_TRUE(screen.lines().empty());
}

}  // namespace
}  // namespace ostrel
