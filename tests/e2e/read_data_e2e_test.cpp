// Reading the data records as a user meets it: whole data files of every
// kind, the filter qualifiers, unreadable records, the record limit and
// the re-run in a larger workspace.
//
// A run that reads its data goes on through the iterations and ends
// normally (exit status 0).  What was read is checked in three
// places: the summary line of the report, the records the run stored
// (the "!NOS 2" qualifier keeps them in "<job>.scr": record n is the
// record-length 8-byte reals at byte offset (n - 1) x 8 x length), and the
// messages of the report and the screen.
//
// Reference records are made here from the data files by a plain CSV split
// and strtod, independent of the program's reader: numeric columns as
// written, label columns numbered in the order their labels are first met.
// The record counts per subset stated in the tables were also obtained by
// this Python script, run in the repository root:
//   import csv
//   def load(n): return list(csv.reader(open('tests/data/' + n)))[1:]
//   def codes(rows, c):
//       seen = {}
//       return [seen.setdefault(r[c], len(seen) + 1) for r in rows]
//   o, s, p = load('orthodont.csv'), load('sleepstudy.csv'), load('penicillin.csv')
//   print(len(o), len(s), len(p))                         # 108 180 144
//   print(codes(o, 3).count(2), 108 - codes(o, 2).count(3))  # 44 104
//   print(codes(p, 2).count(2), 144 - codes(p, 1).count(5))  # 24 138
//   print(sum(float(r[0]) for r, c in zip(o, codes(o, 3)) if c == 2))  # 996.5
//   d = [float(r[1]) for r in s]
//   print(sum(v not in (0, 3) for v in d), sum(v != 0 for v in d))  # 144 162
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/binary_data.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

using Records = std::vector<std::vector<double>>;

constexpr double kMissingValue = -1e-37;  // a missing value as the records hold it

// A literal text as a regular expression.
std::string lit(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\!])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> items;
  std::istringstream in(line);
  for (std::string item; std::getline(in, item, separator);) items.push_back(item);
  return items;
}

// A data set of the test data folder: its heading and its rows of texts.
struct CsvTable {
  std::vector<std::string> heading;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines;  // the data lines as written
};

CsvTable read_csv(const std::string& name) {
  CsvTable table;
  std::istringstream in(read_file(fs::path(OSTREL_TEST_DATA) / name));
  std::string line;
  std::getline(in, line);
  table.heading = split(line, ',');
  while (std::getline(in, line)) {
    table.lines.push_back(line);
    table.rows.push_back(split(line, ','));
  }
  return table;
}

// The records the program should store: numbers as written, the columns
// marked as labels numbered in the order their labels are first met.
Records reference_records(const CsvTable& table, const std::vector<bool>& label) {
  std::vector<std::map<std::string, int>> levels(label.size());
  Records records;
  for (const auto& row : table.rows) {
    std::vector<double> record;
    for (std::size_t c = 0; c < label.size(); ++c) {
      if (label[c]) {
        auto& seen = levels[c];
        record.push_back(seen.emplace(row[c], static_cast<int>(seen.size()) + 1).first->second);
      } else {
        record.push_back(std::strtod(row[c].c_str(), nullptr));
      }
    }
    records.push_back(record);
  }
  return records;
}

// The records as single-precision binary data give them: each value
// rounded to the nearest 4-byte real and widened again.
Records narrowed_to_single(Records records) {
  for (auto& record : records)
    for (double& v : record) v = static_cast<double>(static_cast<float>(v));
  return records;
}

// The records a run left in its ".scr" file, `length` reals each.
Records stored_records(const fs::path& file, std::size_t length) {
  const std::string bytes = read_file(file);
  Records records;
  const std::size_t record_bytes = 8 * length;
  EXPECT_EQ(bytes.size() % record_bytes, 0u) << file;
  for (std::size_t at = 0; at + record_bytes <= bytes.size(); at += record_bytes) {
    std::vector<double> record(length);
    std::memcpy(record.data(), bytes.data() + at, record_bytes);
    records.push_back(record);
  }
  return records;
}

std::string show(const std::vector<double>& record) {
  std::ostringstream text;
  text.precision(17);
  for (const double v : record) text << v << ' ';
  return text.str();
}

void expect_records(const Records& stored, const Records& expected, const std::string& what) {
  ASSERT_EQ(stored.size(), expected.size()) << what;
  for (std::size_t r = 0; r < stored.size(); ++r)
    EXPECT_EQ(stored[r], expected[r]) << what << " record " << r + 1 << ": " << show(stored[r]) << "vs "
                                      << show(expected[r]);
}

std::string summary(std::size_t retained, std::size_t read) {
  return " Summary of " + std::to_string(retained) + " records retained of " + std::to_string(read) + " read\n";
}

// A job: title, field definitions, data-file line, model line.
std::string job(const std::string& fields, const std::string& data_line, const std::string& model) {
  return "Reading test\n" + fields + data_line + "\n" + model + "\n";
}

// The three data sets, read whole with their headings skipped.
struct DataSet {
  const char* file;
  const char* fields;
  std::vector<bool> label;  // per input field: a label factor
  const char* model;
  std::size_t records;  // from the script above
};

const DataSet kOrthodont{"orthodont.csv",
                         " distance\n age\n Subject !A\n Sex !A\n",
                         {false, false, true, true},
                         "distance ~ mu age Sex !r Subject",
                         108};
const DataSet kSleepstudy{
    "sleepstudy.csv", " Reaction\n Days\n Subject !A\n", {false, false, true}, "Reaction ~ mu Days !r Subject", 180};
// Several definitions on one line.
const DataSet kPenicillin{
    "penicillin.csv", " diameter  plate !A  sample !A\n", {false, true, true}, "diameter ~ mu !r plate sample", 144};

struct Outcome {
  ProgramRun run;
  std::string report;
  Records stored;
};

// Runs the job `text` as job.os in `folder` and collects the report and the
// stored records (`length` reals each).
Outcome run_job(const TempFolder& folder, const std::string& text, std::size_t length,
                const std::vector<std::string>& options = {}) {
  write_file(folder.path() / "job.os", text);
  std::vector<std::string> args = options;
  args.push_back("job.os");
  Outcome outcome;
  outcome.run = run_ostrel(args, folder.path());
  outcome.report = read_file(folder.path() / "job.osr");
  if (fs::exists(folder.path() / "job.scr")) outcome.stored = stored_records(folder.path() / "job.scr", length);
  return outcome;
}

void copy_data_set(const TempFolder& folder, const char* file) {
  write_file(folder.path() / file, read_file(fs::path(OSTREL_TEST_DATA) / file));
}

TEST(BinaryDataHelper, WritesFortranSequentialRecords) {
  // By hand: 1.0f is 0x3F800000 and 2.0 is 0x4000000000000000, each stored
  // low byte first, between 4-byte lengths of the payload.
  using namespace std::string_literals;
  EXPECT_EQ(binary_data_bytes({{1.0}, {1.0, 1.0}}, Precision::kSingle),
            "\x04\0\0\0\0\0\x80\x3F\x04\0\0\0"s
            "\x08\0\0\0\0\0\x80\x3F\0\0\x80\x3F\x08\0\0\0"s);
  EXPECT_EQ(binary_data_bytes({{2.0}}, Precision::kDouble), "\x08\0\0\0\0\0\0\0\0\0\0\x40\x08\0\0\0"s);
}

TEST(ReadData, WholeFilesAreStoredAsWritten) {
  for (const DataSet& set : {kOrthodont, kSleepstudy, kPenicillin}) {
    SCOPED_TRACE(set.file);
    TempFolder folder("whole");
    copy_data_set(folder, set.file);
    const CsvTable table = read_csv(set.file);
    ASSERT_EQ(table.rows.size(), set.records);
    const Outcome out =
        run_job(folder, job(set.fields, std::string(set.file) + " !SKIP 1 !NOS 2", set.model), set.label.size());
    EXPECT_EQ(out.run.exit_status, 0) << out.run.out;  // the run ends after the iterations
    EXPECT_NE(out.report.find(" Reading " + std::string(set.file) + " FREE FORMAT skipping     1 lines\n"),
              std::string::npos)
        << out.report;
    EXPECT_NE(out.report.find(summary(set.records, set.records)), std::string::npos) << out.report;
    EXPECT_NE(out.report.find("   1 LogL="), std::string::npos) << out.report;
    EXPECT_NE(out.run.out.find(summary(set.records, set.records)), std::string::npos) << out.run.out;
    expect_records(out.stored, reference_records(table, set.label), set.file);
  }
}

TEST(ReadData, EveryFileKindGivesTheSameRecords) {
  const CsvTable table = read_csv("sleepstudy.csv");
  const Records reference = reference_records(table, kSleepstudy.label);
  // Single precision keeps each value as the nearest 4-byte real (within
  // 6e-8 relative); the records hold it widened.
  const Records narrowed = narrowed_to_single(reference);
  ASSERT_NE(narrowed[0][0], reference[0][0]);  // 249.56 is no 4-byte real
  EXPECT_NEAR(narrowed[0][0], 249.56, 249.56 * 1e-6);

  std::string blank_separated;
  for (const auto& row : table.rows) blank_separated += row[0] + "  " + row[1] + " " + row[2] + "\n";

  struct Kind {
    const char* data_line;
    std::function<void(const fs::path&)> write;  // writes the data file into the folder
    const Records* expected;
    const char* reading_line;  // the report's line about the file ("" for none)
  };
  const auto binary = [&](const char* name, Precision precision) {
    return [&reference, name, precision](const fs::path& folder) {
      write_binary_data(folder / name, reference, precision);  // the subjects as codes
    };
  };
  const Kind kinds[] = {
      {"sleep.dat", [&](const fs::path& f) { write_file(f / "sleep.dat", blank_separated); }, &reference,
       " Reading sleep.dat FREE FORMAT skipping     0 lines\n"},
      {"sleepstudy.csv !SKIP 1",
       [](const fs::path& f) {
         write_file(f / "sleepstudy.csv", read_file(fs::path(OSTREL_TEST_DATA) / "sleepstudy.csv"));
       },
       &reference, " Reading sleepstudy.csv FREE FORMAT skipping     1 lines\n"},
      {"sleep.bin", binary("sleep.bin", Precision::kSingle), &narrowed,
       " Reading sleep.bin as BINARY SINGLE PRECISION\n"},
      {"sleep.srs", binary("sleep.srs", Precision::kSingle), &narrowed,
       " Reading sleep.srs as BINARY SINGLE PRECISION\n"},
      {"sleep.dbl", binary("sleep.dbl", Precision::kDouble), &reference, ""},
      {"sleep.dpr", binary("sleep.dpr", Precision::kDouble), &reference, ""},
      {"sleep.drs", binary("sleep.drs", Precision::kDouble), &reference, ""},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.data_line);
    TempFolder folder("kinds");
    kind.write(folder.path());
    const Outcome out =
        run_job(folder, job(kSleepstudy.fields, std::string(kind.data_line) + " !NOS 2", kSleepstudy.model), 3);
    EXPECT_EQ(out.run.exit_status, 0) << out.run.out;  // the run ends after the iterations
    EXPECT_NE(out.report.find(summary(180, 180)), std::string::npos) << out.report;
    if (*kind.reading_line != 0) {
      EXPECT_NE(out.report.find(kind.reading_line), std::string::npos) << out.report;
    } else {
      EXPECT_EQ(out.report.find(" Reading sleep"), std::string::npos) << out.report;
    }
    expect_records(out.stored, *kind.expected, kind.data_line);
  }
}

TEST(ReadData, BinaryMissingValuesDependOnThePrecision) {
  // Days of record 2 is -1e37 and of record 3 -1e-37; the response of
  // record 4 is -1e37, so that record is dropped when it reads as missing
  // (a univariate analysis drops records whose response is missing).
  const Records rows{{250, 0, 1}, {260, -1e37, 1}, {270, -1e-37, 2}, {-1e37, 3, 2}, {280, 4, 3}};
  struct Case {
    const char* file;
    Precision precision;
    Records expected;
    std::size_t retained;
  };
  const Case cases[] = {
      // As 4-byte reals both codes are missing values.
      {"m.bin", Precision::kSingle, {{250, 0, 1}, {260, kMissingValue, 1}, {270, kMissingValue, 2}, {280, 4, 3}}, 4},
      // As 8-byte reals -1e37 is a value; -1e-37 is the missing value itself.
      {"m.dbl", Precision::kDouble, rows, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder folder("missing");
    write_binary_data(folder.path() / c.file, rows, c.precision);
    const Outcome out = run_job(folder, job(" y\n x\n g 3\n", std::string(c.file) + " !NOS 2", "y ~ mu x g"), 3);
    EXPECT_EQ(out.run.exit_status, 1);
    EXPECT_NE(out.report.find(summary(c.retained, 5)), std::string::npos) << out.report;
    expect_records(out.stored, c.expected, c.file);
  }
}

TEST(ReadData, FilterKeepsExactlyTheChosenRecords) {
  using Record = std::vector<double>;
  struct Case {
    const DataSet* set;
    const char* qualifiers;
    std::function<bool(const Record&)> keep;  // the records to keep
    std::size_t retained;                     // from the script above
    std::string notice_tail;                  // the end of the filter notice ("" for none)
  };
  const char* kAfter = " is applied after any data transformation\n";
  const auto field_is = [](std::size_t column, double value) {
    return [column, value](const Record& r) { return r[column] == value; };
  };
  const auto field_is_not = [](std::size_t column, double value) {
    return [column, value](const Record& r) { return r[column] != value; };
  };
  const Case cases[] = {
      {&kOrthodont, "!FILTER Sex !SELECT 2", field_is(3, 2), 44, kAfter},
      {&kOrthodont, "!FILTER 4 !SELECT 2", field_is(3, 2), 44, kAfter},  // the field by its number
      {&kOrthodont, "!FILTER Sex !EXCLUDE 1", field_is_not(3, 1), 44, kAfter},
      {&kOrthodont, "!FILTER Subject !EXCLUDE 3", field_is_not(2, 3), 104, kAfter},
      {&kPenicillin, "!FILTER sample !SELECT 2", field_is(2, 2), 24, kAfter},
      {&kPenicillin, "!FILTER plate !EXCLUDE 5", field_is_not(1, 5), 138, kAfter},
      // A filter on a plain field (no notice): a value of 0 is dropped as
      // well by !EXCLUDE, and is all that a filter without !SELECT drops.
      {&kSleepstudy, "!FILTER Days !EXCLUDE 3", [](const Record& r) { return r[1] != 0 && r[1] != 3; }, 144, ""},
      {&kSleepstudy, "!FILTER Days", field_is_not(1, 0), 162, ""},
      // A quoted label is compared with the field's text as it is read.
      {&kOrthodont, "!FILTER Sex !SELECT \"Female\"", field_is(3, 2), 44, " is applied as the data is READ.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifiers);
    TempFolder folder("filter");
    copy_data_set(folder, c.set->file);
    const CsvTable table = read_csv(c.set->file);
    const Records all = reference_records(table, c.set->label);
    Records kept;
    std::string first_line;
    for (std::size_t r = 0; r < all.size(); ++r) {
      if (!c.keep(all[r])) continue;
      if (kept.empty()) first_line = table.lines[r];
      kept.push_back(all[r]);
    }
    ASSERT_EQ(kept.size(), c.retained);
    const Outcome out = run_job(
        folder, job(c.set->fields, std::string(c.set->file) + " !SKIP 1 " + c.qualifiers + " !NOS 2", c.set->model),
        c.set->label.size());
    EXPECT_EQ(out.run.exit_status, status_after_fit(out.report)) << out.run.out;  // the run ends after the iterations
    EXPECT_NE(out.report.find(summary(c.retained, c.set->records)), std::string::npos) << out.report;
    expect_records(out.stored, kept, c.qualifiers);
    // The filter is reported, and the first record it keeps is shown on
    // the screen as its data line.
    if (c.notice_tail.empty()) {
      EXPECT_EQ(out.report.find(" Notice: !FILTER"), std::string::npos) << out.report;
    } else {
      EXPECT_TRUE(std::regex_search(out.report, std::regex(R"(\n Notice: !FILTER [^\n]*)" + lit(c.notice_tail))))
          << out.report;
    }
    EXPECT_NE(out.run.out.find("\n First record: " + first_line + " "), std::string::npos) << out.run.out;
  }
  // The reference of the females' records agrees with the script: their
  // distances add up to its figure.
  const Records all = reference_records(read_csv("orthodont.csv"), kOrthodont.label);
  double sum = 0;
  for (const auto& record : all)
    if (record[3] == 2) sum += record[0];
  EXPECT_EQ(sum, 996.5);
}

// The filter notice names the filter field.
TEST(ReadData, FilterNoticeNamesTheField) {
  struct Case {
    const char* qualifiers;
    const char* notice;
  };
  const Case cases[] = {
      {"!FILTER Sex !SELECT 2", " Notice: !FILTER Sex !SELECT 2 is applied after any data transformation\n"},
      {"!FILTER Subject !EXCLUDE 3", " Notice: !FILTER Subject !EXCLUDE 3 is applied after any data transformation\n"},
      {"!FILTER Sex !SELECT \"Female\"", " Notice: !FILTER Sex !SELECT Female is applied as the data is READ.\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder("notice");
    copy_data_set(folder, kOrthodont.file);
    const Outcome out = run_job(
        folder, job(kOrthodont.fields, std::string("orthodont.csv !SKIP 1 ") + c.qualifiers, kOrthodont.model), 4);
    EXPECT_NE(out.report.find(c.notice), std::string::npos) << out.report;
  }
}

// "!EXCLUDE" with a quoted label drops the records of that label.
TEST(ReadData, ExcludedLabelDropsItsRecords) {
  TempFolder folder("exclude");
  copy_data_set(folder, kOrthodont.file);
  const Outcome out = run_job(
      folder, job(kOrthodont.fields, "orthodont.csv !SKIP 1 !FILTER Sex !EXCLUDE \"Male\" !NOS 2", kOrthodont.model),
      4);
  EXPECT_NE(out.report.find(summary(44, 108)), std::string::npos) << out.report;
  ASSERT_EQ(out.stored.size(), 44u);
  for (const auto& record : out.stored) EXPECT_EQ(record[3], 2.0);
  EXPECT_NE(out.report.find(" !EXCLUDE Male is applied as the data is READ.\n"), std::string::npos) << out.report;
}

// An integer-coded factor ("!I") numbers its codes in the order first met,
// as "!A" numbers labels: in a text file, and in a binary file holding the
// subjects' own numbers when "!RECODE" asks for them to be coded.
TEST(ReadData, IntegerCodedFactorNumbersCodesAsFirstMet) {
  const CsvTable table = read_csv("sleepstudy.csv");
  Records raw;  // the records with the subject numbers as written
  for (const auto& row : table.rows) {
    raw.push_back({});
    for (const auto& text : row) raw.back().push_back(std::strtod(text.c_str(), nullptr));
  }
  const Records reference = reference_records(table, kSleepstudy.label);
  const Records narrowed = narrowed_to_single(reference);
  struct Case {
    const char* data_line;
    const char* subject;  // the definition of the subject field
    const Records* expected;
  };
  const Case cases[] = {
      {"sleepstudy.csv !SKIP 1", " Subject !I 18\n", &reference},
      // Without a level count the block grows as codes are met.
      {"sleepstudy.csv !SKIP 1", " Subject !I\n", &reference},
      {"raw.dbl !RECODE", " Subject !I 18\n", &reference},
      {"raw.bin !RECODE", " Subject !I 18\n", &narrowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data_line) + c.subject);
    TempFolder folder("integer");
    copy_data_set(folder, kSleepstudy.file);
    write_binary_data(folder.path() / "raw.dbl", raw, Precision::kDouble);
    write_binary_data(folder.path() / "raw.bin", raw, Precision::kSingle);
    const Outcome out = run_job(
        folder,
        job(std::string(" Reaction\n Days\n") + c.subject, std::string(c.data_line) + " !NOS 2", kSleepstudy.model), 3);
    EXPECT_EQ(out.run.exit_status, 0) << out.run.out;  // the run ends after the iterations
    EXPECT_NE(out.report.find(summary(180, 180)), std::string::npos) << out.report;
    expect_records(out.stored, *c.expected, c.data_line);
  }
}

// Sleep records for the reading errors:
//  - csv: the heading and the first 12 records, the fourth with a letter
//    in its Reaction (line 5 of the file);
//  - text: blank-separated without heading, the 13th record and then the
//    same 12 (the bad one on line 5);
//  - good_csv, good_text: the heading and the first 12 records as written.
struct SleepFiles {
  std::string csv, text, good_csv, good_text;
};

SleepFiles sleep_files() {
  const CsvTable table = read_csv("sleepstudy.csv");
  const auto blanks = [](const std::string& line) { return std::regex_replace(line, std::regex(","), " ") + "\n"; };
  SleepFiles files;
  files.csv = files.good_csv = "Reaction,Days,Subject\n";
  files.good_text = "Reaction Days Subject\n";
  files.text = blanks(table.lines[12]);
  for (std::size_t r = 0; r < 12; ++r) {
    const std::string line = r == 3 ? "25x.1,3,308" : table.lines[r];
    files.csv += line + "\n";
    files.text += blanks(line);
    files.good_csv += table.lines[r] + "\n";
    files.good_text += blanks(table.lines[r]);
  }
  return files;
}

TEST(ReadData, UnreadableRecordEndsTheRun) {
  const SleepFiles files = sleep_files();
  // Reaction is a variate: the value is named, not more levels asked for.
  const std::vector<std::string> csv_value{" Line 5 of bad.csv, field Reaction: \"25x.1\" is not a number"};
  const std::vector<std::string> text_value{" Line 5 of bad.dat, field Reaction: \"25x.1\" is not a number"};
  const std::vector<std::string> skip_or_a{
      " Since this is the first data record, you may need to skip some header lines",
      " (see !SKIP) or append the !A qualifier to the definition of factor Reaction"};
  struct Case {
    const char* file;
    const char* qualifiers;
    std::string file_text;
    std::string error_line;                // pattern of the " Error at field" line
    const std::vector<std::string>* then;  // the lines after it
    std::string status;                    // the run's failure text
    std::string report_lines;              // more lines of the report
  };
  const Case cases[] = {
      // Line 5 of the file, the fourth data line after the skipped heading:
      // the line number is the file's own, counting the heading.  The value
      // cannot be read, so the run ends without reading further.
      {"bad.csv", " !SKIP 1", files.csv, R"( Error at field 1 \[25x\.1[^\]]*\] of record       4 \[line       5\])",
       &csv_value, "Line 5, field Reaction: \"25x.1\" is not a number", ""},
      // The same record as the fifth of 13 lines.
      {"bad.dat", "", files.text, R"( Error at field 1 \[25x\.1\] of record       5 \[line       5\])", &text_value,
       "Line 5, field Reaction: \"25x.1\" is not a number", ""},
      // A heading that is not skipped fails the first record.
      {"bad.csv", "", files.good_csv, R"( Error at field  1 \[Reaction[^\]]*\] of record       1 \[line       1\])",
       &skip_or_a, "Missing/faulty !SKIP or !A needed for Reaction", ""},
      {"bad.dat", "", files.good_text, R"( Error at field  1 \[Reaction\] of record       1 \[line       1\])",
       &skip_or_a, "Missing/faulty !SKIP or !A needed for Reaction", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + c.qualifiers + "\n" + c.file_text);
    TempFolder folder("bad");
    write_file(folder.path() / c.file, c.file_text);
    const Outcome out =
        run_job(folder, job(kSleepstudy.fields, c.file + std::string(c.qualifiers), kSleepstudy.model), 3);
    EXPECT_EQ(out.run.exit_status, 1);
    std::string pattern = c.error_line;
    for (const auto& line : *c.then) pattern += "\n" + lit(line);
    pattern += "\n";
    EXPECT_TRUE(std::regex_search(out.run.out, std::regex(pattern))) << out.run.out;
    EXPECT_TRUE(std::regex_search(out.report, std::regex(pattern))) << out.report;
    EXPECT_NE(out.report.find(" Fault: " + c.status + "\n"), std::string::npos) << out.report;
    EXPECT_TRUE(std::regex_search(out.run.out, std::regex(" Finished: [^\n]*   " + lit(c.status) + "\n")))
        << out.run.out;
    EXPECT_EQ(out.report.find(" Summary of "), std::string::npos) << out.report;
    EXPECT_NE(out.report.find(c.report_lines), std::string::npos) << out.report;
    // A run that ends through its closing is no crash: the flag is gone.
    EXPECT_FALSE(fs::exists(folder.path() / "job.osh"));
  }
}

TEST(ReadData, RecordLimitEndsTheDataEarly) {
  const SleepFiles files = sleep_files();
  const Records sleep = reference_records(read_csv("sleepstudy.csv"), kSleepstudy.label);
  struct Case {
    const char* qualifiers;
    std::string file_text;
    std::size_t records;  // read and retained
  };
  const Case cases[] = {
      // A bare !RR: the unreadable fourth record ends the data quietly.
      {" !RR", files.csv, 3},
      // A limit before the bad record never reaches it.  (Three records:
      // two leave the model no residual degree of freedom, and its LogL is
      // then no number.)
      {" !RR 3", files.csv, 3},
      {" !RR 10", files.good_csv, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifiers);
    TempFolder folder("limit");
    write_file(folder.path() / "sleep.csv", c.file_text);
    const Outcome out = run_job(
        folder, job(kSleepstudy.fields, std::string("sleep.csv !SKIP 1 !NOS 2") + c.qualifiers, kSleepstudy.model), 3);
    EXPECT_EQ(out.run.exit_status, status_after_fit(out.report)) << out.run.out;  // the run ends after the iterations
    EXPECT_NE(out.report.find(summary(c.records, c.records)), std::string::npos) << out.report;
    // The run went on past the reading.
    EXPECT_NE(out.report.find("   1 LogL="), std::string::npos) << out.report;
    expect_records(out.stored, Records(sleep.begin(), sleep.begin() + static_cast<std::ptrdiff_t>(c.records)),
                   c.qualifiers);
  }
}

TEST(ReadData, ManyRecordsRunAgainInALargerWorkspace) {
  // Records of 2 fields count against the limit words / max(10, 2) / 16:
  // 4,000,000 / 10 / 16 = 25,000 in the 32 MB start workspace and
  // 5,000,000 / 10 / 16 = 31,250 in 40 MB ("-w40").  The record that
  // reaches the limit asks for words / 32,000 megabytes: 125 and 156.
  struct Case {
    std::vector<std::string> options;
    int records;
    std::vector<int> starts;  // the workspace sizes the job is started in
  };
  const Case cases[] = {
      {{}, 24999, {32}},
      {{}, 25000, {32, 125}},
      {{"-w40"}, 25000, {40}},
      {{"-w40"}, 31250, {40, 156}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records in " + std::to_string(c.starts[0]) + " MB");
    TempFolder folder("rerun");
    Records rows;
    for (int i = 1; i <= c.records; ++i) rows.push_back({static_cast<double>(i), static_cast<double>(i % 7 + 1)});
    write_binary_data(folder.path() / "big.dbl", rows, Precision::kDouble);
    const Outcome out = run_job(folder, job(" y\n g 7\n", "big.dbl !NOS 2", "y ~ mu g"), 2, c.options);
    EXPECT_EQ(out.run.exit_status, 0) << out.run.out;  // the run ends after the iterations
    const std::regex start(R"(\n mx \[[^\]]*\] +(\d+) Mbyte  job\n)");
    std::vector<int> starts;
    for (std::sregex_iterator m(out.run.out.begin(), out.run.out.end(), start), end; m != end; ++m)
      starts.push_back(std::stoi((*m)[1]));
    EXPECT_EQ(starts, c.starts) << out.run.out;
    // Only the last start reaches the end of the data and the closing.
    const std::string all = summary(static_cast<std::size_t>(c.records), static_cast<std::size_t>(c.records));
    EXPECT_EQ(out.run.out.find(" Summary of "), out.run.out.find(all)) << out.run.out;
    EXPECT_EQ(out.run.out.find(" Summary of "), out.run.out.rfind(" Summary of ")) << out.run.out;
    EXPECT_EQ(out.run.out.find(" Finished: "), out.run.out.rfind(" Finished: ")) << out.run.out;
    EXPECT_NE(out.report.find(all), std::string::npos) << out.report;
    EXPECT_NE(out.report.find(std::to_string(c.starts.back()) + " Mbyte  job\n"), std::string::npos) << out.report;
    expect_records(out.stored, rows, "big.dbl");
  }
}

}  // namespace
}  // namespace ostrel::e2e
