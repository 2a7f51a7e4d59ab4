// Output family and continuation files: the output base name, the files
// opened for a run and their first lines, append mode, the output folder,
// the restart file with its ".osk" index, and the names after the job
// driver's change of working folder.  Every expected name is written by
// hand from the naming rules; each test runs in a fresh temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/outfiles.h"
#include "support/run_tables.h"
#include "support/block_start.h"
#include "support/fatal_stop.h"
#include "shared/fio/channels.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::expect_fatal_stop;

// Splits on "\n" without returning an extra empty entry for the final newline. A file that cannot
// be opened also gives an empty list, so tests that need the file to be there check fs::exists as
// well.
std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void write_file(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& line : lines) out << line << '\n';
}

// The ".osk" record r as text (80 characters).
std::string index_record(const fs::path& path, int r) {
  // Records are counted from 1 and have no line ends, so record 3 starts at byte (3 - 1) * 80 =
  // 160. A read that ends before 80 characters puts the stream in a failed state, and the result
  // is then an empty string rather than part of a record.
  std::ifstream in(path, std::ios::binary);
  std::string rec(80, '\0');
  in.seekg((r - 1) * 80);
  in.read(rec.data(), 80);
  return in ? rec : std::string();
}

// Sends the screen channel to a file.
void redirect_screen(const fs::path& path) {
  // Called inside the callable handed to expect_fatal_stop, so that the messages printed before
  // the stop can be read back from the file afterwards.
  fio::OpenSpec s;
  s.name = path.string();
  s.status = fio::Status::Replace;
  fio::open(6, s);
}

// Gives the form of a name as an index record holds it: "job.rsv" is 7 characters and gets 73
// blanks. The text must not exceed 80 characters, because the unsigned subtraction would wrap
// round.
std::string padded80(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

// Channels of the output family and the continuation files.
constexpr int kFamily[] = {7, 8, 10, 11, 16, 17, 18, 19};

// Fixture that runs each test inside its own new folder, since the code under test makes names
// relative to the working folder. It also resets the run tables, which are global and would
// otherwise carry names and options from one test to the next.
class OutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the working folder changes, as TearDown returns to it.
    start_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "ostrel_outfiles_XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so tmpl holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Kept as an absolute path, so checks through dir_ still find the files after a test moves the
    // working folder.
    dir_ = fs::weakly_canonical(tmpl);
    fs::current_path(dir_);
    testing_support::start_first_run();
  }
  // The order matters: channels are closed first, then the process leaves the temporary folder,
  // and the folder is removed last. Channel 97 needs its own close because end_run does not touch
  // it.
  void TearDown() override {
    end_run();
    fio::close(97, fio::Disposition::Delete);
    fs::current_path(start_);
    fs::remove_all(dir_);
  }
  // What the job driver does at the end of a run: close the family.
  static void end_run() {
    // Channel 97, the crash flag, is not in kFamily. It therefore stays open and its ".osh" file
    // stays on disk after this call, which the crash flag test relies on.
    for (int unit : kFamily) fio::close(unit);
  }
  // A run as the driver starts it: the job name as aiopenas leaves it.
  int32_t open_run(const std::string& job, int32_t y = 0, int32_t r = 0, int32_t brief = 0) {
    // aiopen replaces the job name by the output base name, so the name has to be set again before
    // every run.
    alpha.jobname = job;
    aiopen(test_run_state(), 25, y, r, brief);
    // brief is a local copy that aiopen may change; returning it lets a test see the level after
    // the call, for example 0 turned into 1 when appending.
    return brief;
  }

  fs::path start_, dir_;
};

TEST(OutputName, BaseNameRules) {
  // Expected bases written by hand from the rules: the stem, then the Y
  // number (two digits, a blank written "_"), then either the first R
  // argument words joined by "_" or the cycle value (not with J); with
  // "!OUT" the folder, "/" and the file part.
  struct Case {
    const char* what;
    OutputNameRequest req;
    const char* base;
    // Stays empty unless an output folder is in force: "data/run1.os" alone gives the base
    // "data/run1" but no folder.
    const char* folder;
  };
  auto req = [](const char* job) {
    OutputNameRequest r;
    r.job_name = job;
    return r;
  };
  // Builds a request for the job and lets the callable change the fields a case is about; the
  // others keep their defaults.
  auto with = [&](const char* job, auto edit) {
    OutputNameRequest r = req(job);
    edit(r);
    return r;
  };
  const Case cases[] = {
      {"plain job", req("job.os   "), "job", ""},
      {"job in a folder", req("data/run1.os "), "data/run1", ""},
      {"Y 3", with("job.os ", [](auto& r) { r.y_value = 3; }), "job_3", ""},
      {"Y 12", with("job.os ", [](auto& r) { r.y_value = 12; }), "job12", ""},
      {"Y 100 keeps all digits", with("job.os ", [](auto& r) { r.y_value = 100; }), "job100", ""},
      {"R 1",
       with("job.os ",
            [](auto& r) {
              // Just the first word is taken, and it follows the stem without a separator: "job" +
              // "alpha".
              r.r_value = 1;
              r.argstring = "alpha beta";
            }),
       "jobalpha", ""},
      {"R 2",
       with("job.os ",
            [](auto& r) {
              r.r_value = 2;
              r.argstring = "alpha beta";
            }),
       "jobalpha_beta", ""},
      {"R 3, two words",
       with("job.os ",
            [](auto& r) {
              // R asks for more words than there are. The trailing blanks do not count as a third
              // word, so no "_" is left at the end.
              r.r_value = 3;
              r.argstring = "alpha beta  ";
            }),
       "jobalpha_beta", ""},
      {"Y then R",
       with("job.os ",
            [](auto& r) {
              r.y_value = 5;
              r.r_value = 1;
              r.argstring = "a b";
            }),
       "job_5a", ""},
      {"R beats the cycle value",
       with("job.os ",
            [](auto& r) {
              r.r_value = 1;
              r.argstring = "a";
              r.cyclestring = "0.5";
            }),
       "joba", ""},
      {"arguments starting blank: cycle value",
       with("job.os ",
            [](auto& r) {
              // A blank in first place means there are no argument words to use, even though "a"
              // follows, so the name falls back to the cycle value.
              r.r_value = 1;
              r.argstring = " a";
              r.cyclestring = "0.5";
            }),
       "job0.5", ""},
      {"cycle value", with("job.os ", [](auto& r) { r.cyclestring = "0.5      "; }), "job0.5", ""},
      {"cycle value with J",
       with("job.os ",
            [](auto& r) {
              r.cyclestring = "0.5";
              r.append_letter = true;
            }),
       "job", ""},
      {"path separators in an argument",
       with("job.os ",
            [](auto& r) {
              // With R 1 the name takes "d/x.csv" and turns it into "d_x.csv", so an argument
              // cannot add a folder level to the output name.
              r.r_value = 1;
              r.argstring = "d/x.csv e\\f";
            }),
       "jobd_x.csv", ""},
      {"!OUT res",
       with("job.os ",
            [](auto& r) {
              r.folder_position = 1;
              r.outfolder = "res";
            }),
       "res/job", "res"},
      {"!OUT res/ (trailing slash)",
       with("job.os ",
            [](auto& r) {
              // The slash is dropped before the parts are joined; otherwise the base would be
              // "res//job".
              r.folder_position = 1;
              r.outfolder = "res/";
            }),
       "res/job", "res"},
      {"!OUT res, job in a folder",
       with("data/run1.os ",
            [](auto& r) {
              // The job's own folder "data" is left out of the result; the file part "run1" goes
              // straight under "res".
              r.folder_position = 1;
              r.outfolder = "res";
            }),
       "res/run1", "res"},
      {"!OUT res, cycle value, first run",
       with("job.os ",
            [](auto& r) {
              // The suffix goes on the file part and not on the folder, so runs with different
              // cycle values share "res".
              r.folder_position = 1;
              r.outfolder = "res";
              r.cyclestring = "0.5";
            }),
       "res/job0.5", "res"},
      {"!OUT res, cycle value, later run keeps its suffix",
       with("job.os ",
            [](auto& r) {
              r.folder_position = 1;
              r.outfolder = "res";
              r.cyclestring = "1.5";
              r.run_index = 2;
            }),
       "res/job1.5", "res"},
      {"bare !OUT: the suffixed base is the folder",
       with("data/run1.os ",
            [](auto& r) {
              // Without a folder text the suffix moves to the folder: "data/run1" + "_3" names the
              // folder, and the file part is the bare stem "run1".
              r.folder_position = 1;
              r.y_value = 3;
            }),
       "data/run1_3/run1", "data/run1_3"},
      {"!OUT naming the job stem",
       with("job.os ",
            [](auto& r) {
              // A folder text equal to the stem is handled like a bare !OUT: the cycle value goes
              // on the folder, giving "job2", and the file stays "job".
              r.folder_position = 1;
              r.outfolder = "job";
              r.cyclestring = "2";
            }),
       "job2/job", "job2"},
      {"!OUT absolute",
       with("job.os ",
            [](auto& r) {
              r.folder_position = 1;
              r.outfolder = "/tmp/o";
            }),
       "/tmp/o/job", "/tmp/o"},
      {"!OUT text filling the last four of 100 characters",
       with(
           "job.os ",
           [](auto& r) {
             // The result is that of a bare !OUT: the text is not used as a folder, and with no
             // suffix the stem serves as both folder and file part.
             r.folder_position = 1;
             r.outfolder = std::string_view(
                 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
           }),
       "job/job", "job"},
      {"!OUT position 0 ignores the folder text", with("job.os ", [](auto& r) { r.outfolder = "res"; }), "job", ""},
  };
  for (const auto& c : cases) {
    const OutputName out = make_output_name(c.req);
    EXPECT_EQ(out.base, c.base) << c.what;
    EXPECT_EQ(out.folder, c.folder) << c.what;
  }
}

TEST(OutputName, AppendFromTheSecondRunWithJ) {
  struct Case {
    bool j;
    int32_t run;
    bool append;
  };
  // Appending needs both the letter and a run index above 1. Run 1 with J starts new files, and
  // run 2 without J does not append.
  const Case cases[] = {{true, 1, false}, {true, 2, true}, {true, 5, true}, {false, 2, false}, {false, 1, false}};
  for (const auto& c : cases) {
    OutputNameRequest r;
    r.job_name = "job.os ";
    r.append_letter = c.j;
    r.run_index = c.run;
    EXPECT_EQ(make_output_name(r).append, c.append) << "J " << c.j << " run " << c.run;
  }
}

TEST_F(OutFiles, PlainJobOpensTheFamilyWithItsFirstLines) {
  open_run("job.os");
  EXPECT_EQ(alpha.jobname, "job");
  EXPECT_EQ(alpha.outname, "job");
  EXPECT_EQ(facode.output_base_length, 3);
  EXPECT_EQ(facode.output_stem_length, 3);
  EXPECT_EQ(alpha.posmode, "ASIS");
  // Channel 97 is opened along with the family. Channel 19, the log, is left out because no L
  // option was given.
  for (int unit : {7, 8, 10, 11, 17, 97}) EXPECT_TRUE(fio::is_open(unit)) << unit;
  EXPECT_FALSE(fio::is_open(19));
  end_run();
  // end_run has closed the other channels, but 97 is still open, so its line has to be flushed
  // before the file is read.
  fio::flush(97);
  for (const char* name : {"job.osr", "job.tmp", "job.vvp", "job.veo", "job.res", "job.osh"})
    EXPECT_TRUE(fs::exists(name)) << name;
  EXPECT_FALSE(fs::exists("job.osl"));
  EXPECT_EQ(file_lines("job.osh"), std::vector<std::string>{" This file flags that the job probably crashed."});
  EXPECT_EQ(file_lines("job.tmp"), std::vector<std::string>{" # hold tabulate and modify statements"});
  EXPECT_EQ(file_lines("job.res"),
            (std::vector<std::string>{"", " === === === === Residual statistics for job.osr === === === ==="}));
  // The report gets no heading from aiopen. Its existence was checked above, so an empty list here
  // does mean an empty file.
  EXPECT_TRUE(file_lines("job.osr").empty());
}

TEST_F(OutFiles, LetterLOpensTheLog) {
  // The option letter is accepted in lower case as well.
  alpha.optstring = "-l";
  open_run("job.os");
  EXPECT_TRUE(fio::is_open(19));
  end_run();
  EXPECT_TRUE(fs::exists("job.osl"));
}

TEST_F(OutFiles, ArgumentWordsAndYNameTheFamily) {
  alpha.argstring = "alpha beta";
  open_run("job.os", 0, 2);
  EXPECT_EQ(alpha.jobname, "jobalpha_beta");
  end_run();
  EXPECT_TRUE(fs::exists("jobalpha_beta.osr"));
  // Entry 0 is the blank line before the heading. The heading carries the full base name with its
  // argument words, not the plain job name.
  EXPECT_EQ(file_lines("jobalpha_beta.res")[1],
            " === === === === Residual statistics for jobalpha_beta.osr === === === ===");

  alpha.argstring.clear();
  open_run("job.os", 7);
  EXPECT_EQ(alpha.jobname, "job_7");
  end_run();
  EXPECT_TRUE(fs::exists("job_7.osr"));
}

TEST_F(OutFiles, JobInAnotherFolderWritesBesideItAndRebasesAfterChdir) {
  fs::create_directory("data");
  open_run("data/run1.os");
  EXPECT_EQ(alpha.jobname, "data/run1");
  EXPECT_TRUE(fs::exists("data/run1.osr"));
  EXPECT_TRUE(fs::exists("data/run1.osh"));

  // The driver moves into the job file's folder; the base name follows.
  fs::current_path("data");
  // Has to follow the change of folder, since the new name is worked out from where the process
  // now is: "data/run1" seen from "data" is "run1", 4 characters.
  rebase_output_name(test_run_state());
  EXPECT_EQ(alpha.jobname, "run1");
  EXPECT_EQ(alpha.outname, "run1");
  EXPECT_EQ(facode.output_base_length, 4);

  // The statement holder and the crash flag are deleted from their own
  // folder even though the working folder has changed.
  fio::close(8, fio::Disposition::Delete);
  fio::close(97, fio::Disposition::Delete);
  EXPECT_FALSE(fs::exists(dir_ / "data/run1.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "data/run1.osh"));
  EXPECT_TRUE(fs::exists(dir_ / "data/run1.osr"));
  // Would exist if the old relative name "data/run1" had been used again from inside "data".
  EXPECT_FALSE(fs::exists(dir_ / "data/data"));
}

TEST_F(OutFiles, NamedOutputFolderIsCreatedNestedAndRebased) {
  fs::create_directory("data");
  // A nonzero position puts the folder text in force; with 0 it is ignored.
  facode.output_folder_position = 1;
  // None of the three levels exists yet, so aiopen has to create them all.
  alpha.outfolder = "out/a/b";
  open_run("data/run1.os");
  EXPECT_EQ(alpha.jobname, "out/a/b/run1");
  EXPECT_TRUE(fs::is_directory("out/a/b"));
  EXPECT_TRUE(fs::exists("out/a/b/run1.osr"));
  end_run();
  EXPECT_EQ(file_lines("out/a/b/run1.res").at(1),
            " === === === === Residual statistics for out/a/b/run1.osr === === === ===");
  fs::current_path("data");
  rebase_output_name(test_run_state());
  EXPECT_EQ(alpha.jobname, "../out/a/b/run1");
  // "../" is 3 characters, "out/a/b/" is 8 and "run1" is 4, which makes 15.
  EXPECT_EQ(facode.output_base_length, 15);
}

TEST_F(OutFiles, FolderTextIsNeverRunThroughAShell) {
  // A folder text holding shell syntax is only a (strange) folder name.
  facode.output_folder_position = 1;
  // A shell would split this text at the semicolon and create a file "pwned", which the last check
  // of this test looks for.
  alpha.outfolder = "o; touch pwned";
  open_run("job.os");
  EXPECT_TRUE(fs::is_directory("o; touch pwned"));
  EXPECT_TRUE(fs::exists("o; touch pwned/job.osr"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OutFiles, SecondRunWithJAppendsReportLogAndResiduals) {
  alpha.optstring = "-JL";
  // The option word and its first 20 characters are separate fields, and nothing here fills one
  // from the other, so the test sets both.
  alpha.optfirst20 = "-JL";
  alpha.cyclestring = "0.5";  // no suffix with J: the runs share one family
  workin.run_counter = 1;
  EXPECT_EQ(open_run("job.os"), 0);
  fio::write_line(7, "run one");
  fio::write_line(19, "log one");
  fio::write_line(8, "TABULATE held in run one");
  end_run();

  workin.run_counter = 2;
  EXPECT_EQ(open_run("job.os"), 1);  // brief level 0 becomes 1 when appending
  EXPECT_EQ(alpha.posmode, "APPEND");
  fio::write_line(7, "run two");
  fio::write_line(19, "log two");
  end_run();

  EXPECT_EQ(file_lines("job.osr"), (std::vector<std::string>{"run one", "run two"}));
  EXPECT_EQ(file_lines("job.osl"), (std::vector<std::string>{"log one", "log two"}));
  const std::string heading = " === === === === Residual statistics for job.osr === === === ===";
  // The residual file is appended to as well, and each run writes its blank line and heading
  // again, which makes four lines.
  EXPECT_EQ(file_lines("job.res"), (std::vector<std::string>{"", heading, "", heading}));
  // The statement holder starts afresh in every run.
  EXPECT_EQ(file_lines("job.tmp"), std::vector<std::string>{" # hold tabulate and modify statements"});
}

TEST_F(OutFiles, SecondRunWithoutJRewritesItsFiles) {
  open_run("job.os");
  fio::write_line(7, "run one");
  // Goes to "job.vvp". The second run writes nothing to channel 10, so the file can end up empty
  // only if opening it discards the old contents.
  fio::write_line(10, "stale matrix");
  end_run();
  workin.run_counter = 2;
  EXPECT_EQ(open_run("job.os"), 0);
  EXPECT_EQ(alpha.posmode, "ASIS");
  fio::write_line(7, "run two");
  end_run();
  EXPECT_EQ(file_lines("job.osr"), std::vector<std::string>{"run two"});
  EXPECT_TRUE(file_lines("job.vvp").empty());
}

TEST_F(OutFiles, CrashFlagOfTheEarlierRunGoesWhenTheNextRunStarts) {
  // Different cycle values give the runs different names, job1 and job2. The first flag must
  // therefore be deleted on purpose; it cannot vanish by being overwritten.
  alpha.cyclestring = "1";
  open_run("job.os");
  end_run();
  EXPECT_TRUE(fs::exists("job1.osh"));
  workin.run_counter = 2;
  alpha.cyclestring = "2";
  open_run("job.os");
  EXPECT_FALSE(fs::exists("job1.osh"));
  EXPECT_TRUE(fs::exists("job2.osh"));
  EXPECT_TRUE(fs::exists("job1.osr"));
}

TEST_F(OutFiles, CrashFlagThatCannotBeOpenedIsSkipped) {
  fs::create_directory("job.osh");  // a folder in the way
  open_run("job.os");
  // A crash flag that fails to open does not stop the run, and the report is still opened. A
  // report that fails to open is fatal, as the next test shows.
  EXPECT_FALSE(fio::is_open(97));
  EXPECT_TRUE(fio::is_open(7));
}

TEST_F(OutFiles, ReportThatCannotBeOpenedStopsWithTheMessage) {
  fs::create_directory("job.osr");  // a folder in the way
  // An absolute path, so the file can be found whatever the working folder is at the stop.
  const fs::path screen = dir_ / "screen.txt";
  expect_fatal_stop([&] {
    redirect_screen(screen);
    alpha.jobname = "job.os";
    int32_t brief = 0;
    aiopen(test_run_state(), 25, 0, 0, brief);
  });
  EXPECT_EQ(file_lines(screen),
            (std::vector<std::string>{"", " Error: Unable to open file job.osr",
                                      "       Either the file does not exist, or it is owned by another process."}));
}

TEST_F(OutFiles, RestartFileAndIndexOnAFreshJob) {
  open_run("job.os");
  // The second argument is the number of the index record in which this restart file's name is
  // kept.
  aiopenrsv(test_run_state(), 1);
  EXPECT_TRUE(fio::is_open(16));
  EXPECT_FALSE(fio::is_open(18));
  EXPECT_EQ(alpha.restart_file_name, "job.rsv");
  EXPECT_EQ(alpha.restart_source, "");
  EXPECT_TRUE(fs::exists("job.rsv"));
  // One record of exactly 80 bytes, with no newline after it.
  EXPECT_EQ(fs::file_size("job.osk"), 80u);
  EXPECT_EQ(index_record("job.osk", 1), padded80("job.rsv"));
}

TEST_F(OutFiles, EmptyRestartFileStartsFromTheEarlierRunsFile) {
  // Run 1 (cycle value 1) writes its restart values; run 2 (cycle value 2)
  // has an empty restart file and takes run 1's through record 3.
  const std::vector<std::string> values = {" 12 2 0 0", "# This .rsv file holds parameter values"};
  alpha.cyclestring = "1";
  open_run("job.os");
  aiopenrsv(test_run_state(), 3);
  for (const auto& v : values) fio::write_line(16, v);
  end_run();
  // The index is "job.osk" although the restart file is "job1.rsv": its name leaves out the cycle
  // value. Runs with different cycle values thus share one index, which is how run 2 finds the
  // file of run 1.
  EXPECT_EQ(index_record("job.osk", 3), padded80("job1.rsv"));

  alpha.cyclestring = "2";
  workin.run_counter = 2;
  open_run("job.os");
  aiopenrsv(test_run_state(), 3);
  EXPECT_TRUE(fio::is_open(8));  // the statement holder stays open
  EXPECT_EQ(alpha.restart_source, "R");
  EXPECT_EQ(alpha.filework, "job1.rsv");
  // This is the record as it was read, still naming run 1's file. On disk, record 3 is then
  // overwritten with "job2.rsv", as the last check shows.
  EXPECT_EQ(alpha.index_record, padded80("job1.rsv"));
  std::string first;
  ASSERT_EQ(fio::read_line(16, first), 0);  // rewound: the copy's first line
  EXPECT_EQ(first, values[0]);
  end_run();
  EXPECT_EQ(file_lines("job2.rsv"), values);
  EXPECT_EQ(index_record("job.osk", 3), padded80("job2.rsv"));
}

TEST_F(OutFiles, UsableRestartFileIsKeptAndRecorded) {
  // A file that could be copied in is provided, so the test shows that the job's own values win
  // over it.
  write_file("job1.rsv", {" 1 1 0 0"});
  open_run("job.os");
  write_file("job.rsv", {" 4 2 0 0", "# own values"});
  // The index names another run's file under record 1.
  {
    // The inner block closes the stream, so the record is on disk before aiopenrsv reads the
    // index.
    std::ofstream osk("job.osk", std::ios::binary);
    osk << padded80("job1.rsv");
  }
  aiopenrsv(test_run_state(), 1);
  EXPECT_EQ(alpha.restart_source, "");
  end_run();
  EXPECT_EQ(file_lines("job.rsv"), (std::vector<std::string>{" 4 2 0 0", "# own values"}));
  EXPECT_EQ(index_record("job.osk", 1), padded80("job.rsv"));
}

// Restart values written list-directed may open with a repeat count: the
// file holds values and is kept, not replaced by the earlier run's file.
TEST_F(OutFiles, RestartFileOpeningWithARepeatCountIsUsable) {
  write_file("job1.rsv", {" 1 1 0 0"});
  open_run("job.os");
  // "2*4" stands for 4 4, so this line holds the four values 4 4 0 0.
  write_file("job.rsv", {" 2*4 0 0"});
  {
    std::ofstream osk("job.osk", std::ios::binary);
    osk << padded80("job1.rsv");
  }
  aiopenrsv(test_run_state(), 1);
  EXPECT_EQ(alpha.restart_source, "");
  end_run();
  EXPECT_EQ(file_lines("job.rsv"), (std::vector<std::string>{" 2*4 0 0"}));
}

TEST_F(OutFiles, NamedRestartFileIsCopiedIn) {
  write_file("old.rsv", {" 3 1 0 0", "# values of an older job"});
  open_run("job.os");
  // A name already in filework when aiopenrsv is called is taken as the source of the values; no
  // index record is needed for it.
  alpha.filework = "old.rsv";
  aiopenrsv(test_run_state(), 1);
  std::string first;
  ASSERT_EQ(fio::read_line(16, first), 0);
  EXPECT_EQ(first, " 3 1 0 0");
  end_run();
  EXPECT_EQ(file_lines("job.rsv"), (std::vector<std::string>{" 3 1 0 0", "# values of an older job"}));
  // The values are copied, not moved: the older file still has both its lines.
  EXPECT_EQ(file_lines("old.rsv").size(), 2u);
}

TEST_F(OutFiles, IndexLiesBesideTheJobAfterTheChdir) {
  fs::create_directory("data");
  // Still carries the folder part after the move into "data", so using it unchanged would place
  // the index under "data/data".
  alpha.jobfile = "data/run1";  // as typed on the command line
  open_run("data/run1.os");
  fs::current_path("data");
  rebase_output_name(test_run_state());
  aiopenrsv(test_run_state(), 2);
  end_run();
  EXPECT_TRUE(fs::exists(dir_ / "data/run1.rsv"));
  EXPECT_TRUE(fs::exists(dir_ / "data/run1.osk"));
  EXPECT_FALSE(fs::exists(dir_ / "data/data"));
  // The record holds the name as seen from the job's folder, without "data/".
  EXPECT_EQ(index_record(dir_ / "data/run1.osk", 2), padded80("run1.rsv"));
}

TEST_F(OutFiles, RestartFileThatCannotBeOpenedStops) {
  open_run("job.os");
  // Made after open_run, which therefore succeeds; the stop expected below comes from aiopenrsv
  // alone.
  fs::create_directory("job.rsv");
  const fs::path screen = dir_ / "screen.txt";
  expect_fatal_stop([&] {
    redirect_screen(screen);
    aiopenrsv(test_run_state(), 1);
  });
  EXPECT_EQ(file_lines(screen),
            (std::vector<std::string>{"", " Error: Failed to open .rsv file",
                                      "It seems you do not have write access to the working folder."}));
}

}  // namespace
}  // namespace ostrel
