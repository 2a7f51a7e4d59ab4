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
// read the fields after the gap into the wrong columns.  The slips of a
// first job had no cause on the screen either: a structure line's
// dimension that does not fit its field ("Sorting data into field order"
// alone), a plot missing from a spatial field ("Spatial Layout is not
// rectangular grid"), a field list shorter than the file's columns
// (advice to use !SKIP or !A), a misspelt term or an R formula term (no
// line, no suggestion), a missing pedigree file (also "No data file
// found"), a pedigree fault found in the file (after the advice to
// increase the workspace) and a factor with more levels than declared
// (in the report alone).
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
     // The cause alone on the screen: the documented texts, and their
     // advice to increase the workspace, stay in the report.
     {" Error: Duplicated pedigree line 7 of ped.txt: A1 S1 D2",
      "        A1 was given other parents on an earlier line."},
     {" Overflow or error processing pedigree:", " Maybe increase MEMORY"}},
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
     {" Maybe increase MEMORY"}},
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
     {" Error: Duplicated pedigree line 7 of ped.txt: A1 S1 D2",
      "        A1 was given other parents on an earlier line."},
     {" Maybe increase MEMORY"}},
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

void expect_causes(const std::vector<Cause>& causes) {
  for (const Cause& c : causes) {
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

TEST(RunCauses, ErrorsThatEndARunNameTheirCauseOnTheScreen) { expect_causes(kCauses); }

// Slips a new user makes in a first job, each with the line the screen
// must show: what was written, what the data hold, the job line to change.
// The counts are those of the examples' data, by hand: examples/field_ar
// holds one record per plot of 10 rows x 12 columns in row-major order (so
// data line 40 is record 39, the plot at row 4, column 3) and four values
// a line; examples/oats defines the fields yield, block, variety and
// nitrogen.
const char* kFieldLines = "field_ar_lines_shuffled.os";
const std::string kFieldThreeFields =
    "Field trial\n col !I 12\n trt !A\n yield\nfield_ar.csv !SKIP 1\nyield ~ mu trt\nresidual units\n";
const std::vector<Cause> kNewUserCauses = {
    // A structure line's dimension against the levels of its sort field:
    // the sort of the first 100 records fails (10 x 10 cells), 12 x 12
    // cells are more than the records, 8 x 12 fewer.
    {"structure line with too few columns",
     "field_ar",
     {{kFieldLines, 10, "10 col AR1 0.3"}},
     kFieldLines,
     1,
     {" Error at line 10 of field_ar_lines_shuffled.os: dimension 10 written for col, but col has 12 levels in the "
      "data (1 to 12): write 12."},
     {"dimension 10 written for row"}},
    {"structure line with too many rows",
     "field_ar",
     {{kFieldLines, 9, "12 row AR1 0.3"}},
     kFieldLines,
     1,
     {" Error at line 9 of field_ar_lines_shuffled.os: dimension 12 written for row, but row has 10 levels in the "
      "data (1 to 10): write 10."},
     {"written for col"}},
    {"structure line with too few rows",
     "field_ar",
     {{kFieldLines, 9, "8 row AR1 0.3"}, {kFieldLines, 6, "field_ar.csv !SKIP 1"}},
     kFieldLines,
     1,
     {" Error structures imply      96 data cells but the data has     120",
      " Error at line 9 of field_ar_lines_shuffled.os: dimension 8 written for row, but row has 10 levels in the "
      "data (1 to 10): write 10."},
     {}},
    // One missing yield drops its plot: the RESIDUAL statement's grid and
    // the structure lines' both name the cell and "mv" on the model line.
    {"missing plot under a RESIDUAL statement",
     "field_ar",
     {{"field_ar.csv", 40, "4,3,T2,NA"}},
     "field_ar.os",
     1,
     {" Error: The field has no record for row 4, column 3 (119 records for 10 rows x 12 columns).",
      "        A plot whose response is missing (NA) is left out: add mv to the model on line 7 of field_ar.os "
      "(\"!f mv\") to estimate it, or give the plot its record.",
      "   Error: Spatial Layout is not rectangular grid"},
     {}},
    {"missing plot under structure lines",
     "field_ar",
     {{"field_ar.csv", 40, "4,3,T2,NA"}, {kFieldLines, 6, "field_ar.csv !SKIP 1"}},
     kFieldLines,
     1,
     {" Error: The field has no record for row 4, column 3 (119 records for 10 rows x 12 columns).",
      "add mv to the model on line 7 of field_ar_lines_shuffled.os"},
     {}},
    // With mv in the model, a plot without a line in the file (its line
    // written for row 4, column 5, which then has two).
    {"plot without a data line",
     "field_ar",
     {{"field_ar.csv", 40, "4,5,T2,20.5"}, {"field_ar.os", 7, "yield ~ mu trt mv"}},
     "field_ar.os",
     1,
     {" Error: The field has no record for row 4, column 3 (120 records for 10 rows x 12 columns).",
      "        Give each plot a line in the data file, with NA for a response not measured."},
     {"add mv to the model"}},
    // Row 4, column 3 is given twice: column 4 of row 4 is then missing,
    // and named first.  (Before, the row's twelve records passed for a
    // whole row and the second was fitted as column 4.)
    {"plot given twice",
     "field_ar",
     {{"field_ar.csv", 41, "4,3,T2,20.5"}},
     "field_ar.os",
     1,
     {" Error: The field has no record for row 4, column 4 (120 records for 10 rows x 12 columns)."},
     {}},
    {"plot given once more",
     "field_ar",
     {{"field_ar.csv", 40, "4,3,T2,20.5\n4,3,T2,20.6"}},
     "field_ar.os",
     1,
     {" Error: The field has two records for row 4, column 3 (121 records for 10 rows x 12 columns).",
      "        Each plot takes one record: mend the row and column values of the data."},
     {}},
    // Three fields defined for four columns: trt's labels are read as yield.
    {"fewer fields than columns",
     "field_ar",
     {{"three.os", 0, kFieldThreeFields.c_str()}},
     "three.os",
     1,
     {" Error: 3 fields are defined, but the first data line (line 2 of field_ar.csv) holds 4 values: define one "
      "field for each column of the file, in its order."},
     {"append the !A qualifier"}},
    {"misspelt fixed term",
     "oats",
     {{"oats.os", 7, "yield ~ mu varety nitrogen variety.nitrogen !r block block.variety"}},
     "oats.os",
     1,
     {" Error at line 7 of oats.os: the model term varety is no field of the job: did you mean variety?"},
     {}},
    {"misspelt part of an interaction",
     "oats",
     {{"oats.os", 7, "yield ~ mu variety nitrogen variety.nitrogen !r block block.varety"}},
     "oats.os",
     1,
     {" Error at line 7 of oats.os: the model term block.varety names varety, which is no field of the job: did you "
      "mean variety?"},
     {}},
    {"term far from every field",
     "oats",
     {{"oats.os", 7, "yield ~ mu variety nitrogen !r plotnumber"}},
     "oats.os",
     1,
     {" Error at line 7 of oats.os: the model term plotnumber is no field of the job (the fields: yield block variety "
      "nitrogen)."},
     {}},
    {"random term written as in R",
     "oats",
     {{"oats.os", 7, "yield ~ mu variety*nitrogen !r block (1|block:variety)"}},
     "oats.os",
     1,
     {" Error at line 7 of oats.os: (1|block.variety) is an R formula term: random terms follow \"!r\" on the model "
      "line, here \"!r block.variety\"."},
     {}},
    {"missing pedigree file",
     "",
     {{"d.csv", 0, kAnimalData}},
     "job.os",
     1,
     {": the pedigree file of the !P field animal"},
     {"No data file found"}},
    // Declared 5 rows, the data hold 10: the run goes on with 10.
    {"fewer levels declared than the data hold",
     "field_ar",
     {{"field_ar.os", 2, " row !I 5"}},
     "field_ar.os",
     0,
     {" Warning: row has 10 levels in the data, more than the 5 declared on its field line; its size grows to 10.",
      " LogL="},
     {}},
};

TEST(RunCauses, MistakenFirstJobsShowTheCauseAndTheLineToChange) { expect_causes(kNewUserCauses); }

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
