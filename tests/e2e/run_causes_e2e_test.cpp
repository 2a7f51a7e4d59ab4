// Errors that end a run name their cause on the screen, with the file and
// line it comes from, and the run ends with the failure status.  Before,
// a pedigree with a repeated identity or a loop showed only "Overflow or
// error processing pedigree ... Maybe increase MEMORY" on the screen (the
// line at fault was in the report alone), and the older pedigree reader
// ("!OLD") did not name the line at all; a missing factor value named no
// field and pointed at the RESIDUAL line; a misspelt residual term was
// shown as "Convergence Failed"; an unstructured start of zeros ended in
// "Failed to parse G structure line" with no reason; and data lines with
// a field left out were warned about in the report only while the run
// read the fields after the gap into the wrong columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// A change to a file of the run's folder: its whole text, or (line > 0)
// one line replaced (1 = the first line of the file).
struct Edit {
  const char* file;
  int line;
  const char* text;
};

struct Cause {
  const char* name;
  const char* example;  // examples/<example> copied first; "" none
  std::vector<Edit> edits;
  const char* job;  // the job file run
  int status;
  std::vector<const char*> screen;      // each on the screen
  std::vector<const char*> not_screen;  // none on the screen
};

void apply(const fs::path& folder, const Edit& e) {
  const fs::path file = folder / e.file;
  if (e.line == 0) {
    write_file(file, e.text);
    return;
  }
  std::istringstream in(read_file(file));
  std::string out, l;
  for (int n = 1; std::getline(in, l); ++n) out += (n == e.line ? std::string(e.text) : l) + "\n";
  write_file(file, out);
}

// A small animal model: three founders and four offspring, records on
// most of them.
const char* kAnimalData = "animal,y\nA1,3.1\nA2,4.2\nA3,2.9\nA4,3.8\nS1,3.3\nD1,4.0\nD2,3.5\nA1,3.0\nA3,3.6\n";
std::string animal_job(const std::string& pedigree_line) {
  return "Pedigree faults\n animal !P\n y\n" + pedigree_line +
         "\nd.csv !SKIP 1\ny ~ mu !r nrm(animal)\nresidual units\n";
}
// Line 7 gives A1 other parents than line 4.
const char* kRepeatedIdentity = "S1 0 0\nD1 0 0\nD2 0 0\nA1 S1 D1\nA2 S1 D2\nA3 S1 D1\nA1 S1 D2\nA4 S1 D2\n";
// A1 and A2 are each other's second parent.
const char* kLoop = "S1 0 0\nD1 0 0\nA1 S1 A2\nA2 S1 A1\nA3 S1 D1\n";
// Line 8 repeats line 5 as it stands.
const char* kRepeatedLine = "S1 0 0\nD1 0 0\nD2 0 0\nA1 S1 D1\nA2 S1 D2\nA3 S1 D1\nA4 S1 D2\nA2 S1 D2\n";

// Three fields; a short line leaves the middle one out, so that its last
// value would be read as x.
std::string three_field_data(int short_lines) {
  std::string data;
  for (int i = 1; i <= 12; ++i) {
    const std::string label = i % 2 == 0 ? "a" : "b";
    const std::string y = std::to_string(4 + i % 5) + ".5";
    data += i <= short_lines ? label + "," + y + "\n" : label + "," + std::to_string(i) + "," + y + "\n";
  }
  return data;
}
const std::string kThreeFieldJob = "Short lines\n name !A\n x\n y\nd.csv\ny ~ mu x !r name\nresidual units\n";
const std::string kSixShort = three_field_data(6);
const std::string kTwoShort = three_field_data(2);

const std::vector<Cause> kCauses = {
    {"repeated pedigree identity",
     "",
     {{"ped.txt", 0, kRepeatedIdentity}, {"d.csv", 0, kAnimalData}},
     "job.os",
     1,
     // The documented texts stay; the cause follows them.
     {" Overflow or error processing pedigree:", " Error: Duplicated pedigree line 7 of ped.txt: A1 S1 D2",
      "        A1 was given other parents on an earlier line."},
     {}},
    {"repeated pedigree identity, sorted",
     "",
     {{"ped.txt", 0, kRepeatedIdentity}, {"d.csv", 0, kAnimalData}},
     "sorted.os",
     1,
     {" Error: Duplicated pedigree line 7 of ped.txt: A1 S1 D2",
      "        A1 was given the parents S1 D1 on an earlier line."},
     {" Maybe increase MEMORY"}},
    {"pedigree loop",
     "",
     {{"ped.txt", 0, kLoop}, {"d.csv", 0, kAnimalData}},
     "job.os",
     1,
     {" Error: Out-of-order pedigree line 4 of ped.txt: A2 S1 A1",
      "        A2 appeared as a parent before its own line: use !SORT to reorder the file (or mend a loop)."},
     {}},
    {"pedigree loop, sorted",
     "",
     {{"ped.txt", 0, kLoop}, {"d.csv", 0, kAnimalData}},
     "sorted.os",
     1,
     {" Error: Loop in pedigree file ped.txt: A2 is among its own ancestors.",
      "        The chain (youngest to oldest): A2 S1 A1, A1 S1 A2"},
     {" Maybe increase MEMORY"}},
    // The older reader names the same causes with the same texts.
    {"repeated pedigree identity, older reader",
     "",
     {{"ped.txt", 0, kRepeatedIdentity}, {"d.csv", 0, kAnimalData}},
     "old.os",
     1,
     {" Overflow or error processing pedigree:", " Error: Duplicated pedigree line 7 of ped.txt: A1 S1 D2",
      "        A1 was given other parents on an earlier line."},
     {}},
    {"pedigree loop, older reader",
     "",
     {{"ped.txt", 0, kLoop}, {"d.csv", 0, kAnimalData}},
     "old.os",
     1,
     {" Error: Out-of-order pedigree line 4 of ped.txt: A2 S1 A1",
      "        A2 appeared as a parent before its own line: use !SORT to reorder the file (or mend a loop)."},
     {}},
    // The older reader takes a line given twice for a fault unless !REP
    // is on the pedigree line.
    {"line given twice, older reader",
     "",
     {{"ped.txt", 0, kRepeatedLine}, {"d.csv", 0, kAnimalData}},
     "old.os",
     1,
     {" Error: Duplicated pedigree line 8 of ped.txt: A2 S1 D2",
      "        A2 was given the same parents on an earlier line: drop the repeat, or add !REP to the pedigree line."},
     {}},
    {"line given twice, older reader with !REP",
     "",
     {{"ped.txt", 0, kRepeatedLine}, {"d.csv", 0, kAnimalData}, {"old.os", 4, "ped.txt !ALPHA !OLD !REP"}},
     "old.os",
     0,
     {" LogL="},
     {" Error:", "Overflow or error processing pedigree"}},
    // Without !ALPHA the older reader does not switch to names.
    {"names without !ALPHA, older reader",
     "",
     {{"ped.txt", 0, kRepeatedLine}, {"d.csv", 0, kAnimalData}, {"old.os", 4, "ped.txt !OLD"}},
     "old.os",
     1,
     {" Error: Pedigree line 1 of ped.txt: S1",
      "        The identity is not an integer: use the !ALPHA qualifier for names."},
     {}},
    // Record 3 of dyestuff (data line 4, after the heading) loses its batch.
    {"NA in a factor field",
     "dyestuff",
     {{"dyestuff.csv", 4, "NA,1440"}},
     "dyestuff.os",
     1,
     {" Error: Field Batch is missing in record 3 (data line 4 of dyestuff.csv), and the model uses it.",
      "        Give it a value, or add !MVINCLUDE (taken as zero) or !MVREMOVE (record dropped) to the data-file line."},
     {}},
    {"misspelt residual term",
     "dyestuff",
     {{"dyestuff.os", 6, "residual unit"}},
     "dyestuff.os",
     1,
     {" Error at line 6 of dyestuff.os: the RESIDUAL statement names a term that is not in the model or data: "
      "Residual unit"},
     {"Convergence Failed"}},
    {"misspelt residual argument",
     "field_ar",
     {{"field_ar.os", 8, "residual ar1(rows).ar1(col)"}},
     "field_ar.os",
     1,
     {" Error at line 8 of field_ar.os: the RESIDUAL statement names a term that is not in the model or data: "
      "Residual ar1(rows).ar1(col)"},
     {"Convergence Failed"}},
    // Before, the zeros made the reader look for the values on the
    // following lines, which took the next structure line as values.
    {"US start of zeros",
     "sleepstudy",
     {{"sleepstudy_us.os", 10, "2 0 US 0 0 0"}},
     "sleepstudy_us.os",
     1,
     {" Error at line 10 of sleepstudy_us.os: the US start \"0 0 0\" is not positive definite.",
      "  Failed to parse G structure line: 2 0 US 0 0 0"},
     {" LogL="}},
    // Six short records are more than a few: the run stops.
    {"many short data lines",
     "",
     {{"job.os", 0, kThreeFieldJob.c_str()}, {"d.csv", 0, kSixShort.c_str()}},
     "job.os",
     1,
     {" Warning: 6 of 12 records had insufficient fields.", "          The first was data line 1.",
      " Error: 6 records of d.csv have fewer fields than the 3 defined; the first is data line 1."},
     {" LogL="}},
};

TEST(RunCauses, ErrorsThatEndARunNameTheirCauseOnTheScreen) {
  for (const Cause& c : kCauses) {
    SCOPED_TRACE(c.name);
    TempFolder folder("cause");
    if (std::string(c.example).size() > 0) copy_example_folder(c.example, folder.path());
    write_file(folder.path() / "job.os", animal_job("ped.txt !ALPHA"));
    write_file(folder.path() / "sorted.os", animal_job("ped.txt !ALPHA !SORT"));
    write_file(folder.path() / "old.os", animal_job("ped.txt !ALPHA !OLD"));
    for (const Edit& e : c.edits) apply(folder.path(), e);
    const ProgramRun run = run_ostrel({c.job}, folder.path());
    EXPECT_EQ(run.exit_status, c.status) << run.out;
    for (const char* text : c.screen) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    for (const char* text : c.not_screen) EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
}

// Two short records (a few slips) are warned about on the screen and the
// run goes on.
TEST(RunCauses, AFewShortDataLinesAreWarnedAboutOnTheScreen) {
  TempFolder folder("short");
  write_file(folder.path() / "job.os", kThreeFieldJob);
  write_file(folder.path() / "d.csv", kTwoShort);
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(run.exit_status, status_after_fit(report)) << run.out;
  EXPECT_NE(run.out.find(" Warning: 2 of 12 records had insufficient fields."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("          The first was data line 1."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("fewer fields than the 3 defined"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" LogL="), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ostrel::e2e
