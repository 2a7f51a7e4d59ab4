// The data summary and the design-matrix file as a user meets them: jobs
// over three data sets (and one with missing values) whose data-file line
// asks for the design matrix with "!DES".  Such a run forms the design,
// writes "<job>.des" and ends normally; without "!DES" it goes on past the
// structure lines to the iterations.
//
// Reference figures were computed with base R, independently of the
// program, by tests/data/design_e2e.R (run "Rscript tests/data/design_e2e.R"
// in the repository root).  It writes, per job, into tests/data/design_e2e/:
//   <job>_design.csv   the full indicator design of the job's terms: a
//                      column of ones for mu, covariates as they are, and
//                      for every factor f all columns of model.matrix(~ 0 + f);
//                      one row per analysis record;
//   <job>_summary.csv  per data field the missing and zero counts, the
//                      minimum and maximum of the non-zero values, the mean
//                      and the (n - 1) standard deviation of the non-missing
//                      values, and the term size (factor levels; 1 for
//                      covariates, the response and mu).  A factor's values
//                      are its level codes, numbered in the order the
//                      labels are first met in the file.
// It also writes tests/data/sleepstudy_na.csv: sleepstudy with every 7th
// response and every 11th Days value replaced by NA.  Records whose response
// is missing are no analysis records; with "!MVINCLUDE" a missing covariate
// counts as zero in the design.
//
// The design columns are compared as a set: the equation order is the
// program's, so each column the program wrote must equal one column of R's
// design exactly, each R column being used once, and the counts must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

using Column = std::vector<double>;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> items;
  std::istringstream in(line);
  for (std::string item; std::getline(in, item, separator);) items.push_back(item);
  return items;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Characters from..to (1-based, inclusive) of a line, blank beyond its end.
std::string cols(const std::string& line, std::size_t from, std::size_t to) {
  std::string s = line.size() >= to ? line.substr(from - 1, to - from + 1)
                                    : (line.size() >= from ? line.substr(from - 1) : std::string());
  s.resize(to - from + 1, ' ');
  return s;
}

// A number that must fill its text entirely.
double number(const std::string& text) {
  const std::string t = trim(text);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  EXPECT_TRUE(!t.empty() && *end == '\0') << "not a number: \"" << text << "\"";
  return v;
}

fs::path expected_file(const std::string& name) { return fs::path(OSTREL_TEST_DATA) / "design_e2e" / name; }

// ---------------------------------------------------------------------------
// The jobs

struct DesignJob {
  const char* name;        // base name of the expected files
  const char* data_file;   // in the test data folder
  const char* fields;      // field definitions
  const char* qualifiers;  // of the data-file line
  const char* model;
};

const DesignJob kJobs[] = {
    {"orthodont", "orthodont.csv", " distance\n age\n Subject !A\n Sex !A\n", "!SKIP 1 !DES",
     "distance ~ mu age Sex !r Subject"},
    // Days has 18 zero values: they count in the mean but not in the range.
    {"sleepstudy", "sleepstudy.csv", " Reaction\n Days\n Subject !A\n", "!SKIP 1 !DES",
     "Reaction ~ mu Days !r Subject"},
    // Two crossed random factors; all definitions on one line.
    {"penicillin", "penicillin.csv", " diameter  plate !A  sample !A\n", "!SKIP 1 !DES",
     "diameter ~ mu !r plate sample"},
    // 25 records without a response drop out; 14 missing Days values of the
    // records kept are counted and enter the design as zeros.
    {"sleepstudy_na", "sleepstudy_na.csv", " Reaction\n Days\n Subject !A\n", "!SKIP 1 !DES !MVINCLUDE",
     "Reaction ~ mu Days !r Subject"},
};

// Test names and failure messages show the job by its name.
void PrintTo(const DesignJob& job, std::ostream* os) { *os << job.name; }

std::string job_text(const DesignJob& job, const std::string& qualifiers) {
  return "Design test on " + std::string(job.data_file) + "\n" + job.fields + job.data_file + " " + qualifiers + "\n" +
         job.model + "\n";
}

struct Outcome {
  ProgramRun run;
  std::string report;
  bool has_design = false;
  std::string design;  // the ".des" file
};

Outcome run_job(const TempFolder& folder, const DesignJob& job, const std::string& qualifiers) {
  write_file(folder.path() / job.data_file, read_file(fs::path(OSTREL_TEST_DATA) / job.data_file));
  write_file(folder.path() / "job.os", job_text(job, qualifiers));
  Outcome outcome;
  outcome.run = run_ostrel({"job.os"}, folder.path());
  outcome.report = read_file(folder.path() / "job.osr");
  outcome.has_design = fs::exists(folder.path() / "job.des");
  if (outcome.has_design) outcome.design = read_file(folder.path() / "job.des");
  return outcome;
}

// ---------------------------------------------------------------------------
// Expected figures

// The R design: its columns by name, in R's order.
struct Design {
  std::vector<std::string> names;
  std::vector<Column> columns;
  std::size_t rows = 0;
};

Design expected_design(const DesignJob& job) {
  const auto lines = lines_of(read_file(expected_file(std::string(job.name) + "_design.csv")));
  Design d;
  EXPECT_FALSE(lines.empty()) << job.name;
  if (lines.empty()) return d;
  d.names = split(lines[0], ',');
  d.columns.assign(d.names.size(), Column());
  for (std::size_t r = 1; r < lines.size(); ++r) {
    const auto items = split(lines[r], ',');
    EXPECT_EQ(items.size(), d.names.size()) << "line " << r + 1;
    for (std::size_t c = 0; c < items.size() && c < d.columns.size(); ++c) d.columns[c].push_back(number(items[c]));
  }
  d.rows = lines.size() - 1;
  return d;
}

struct FieldSummary {
  std::string name, kind;  // kind: variate (the response), covariate, factor or constant (mu)
  int size = 0, missing = 0, zero = 0;
  double min = 0, mean = 0, max = 0, sd = 0;
};

std::vector<FieldSummary> expected_summary(const DesignJob& job) {
  const auto lines = lines_of(read_file(expected_file(std::string(job.name) + "_summary.csv")));
  std::vector<FieldSummary> rows;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    const auto v = split(lines[r], ',');
    EXPECT_EQ(v.size(), 9u) << lines[r];
    if (v.size() != 9) continue;
    rows.push_back({v[0], v[1], std::atoi(v[2].c_str()), std::atoi(v[3].c_str()), std::atoi(v[4].c_str()), number(v[5]),
                    number(v[6]), number(v[7]), number(v[8])});
  }
  return rows;
}

// ---------------------------------------------------------------------------
// What the program wrote

// The design file: one row of numbers per line.  Each line begins with a
// blank and every number is followed by one blank.
std::vector<Column> design_rows(const std::string& text) {
  std::vector<Column> rows;
  for (const std::string& line : lines_of(text)) {
    EXPECT_TRUE(line.size() >= 2 && line.front() == ' ' && line.back() == ' ') << "\"" << line << "\"";
    Column row;
    std::istringstream in(line);
    for (std::string item; in >> item;) row.push_back(number(item));
    rows.push_back(row);
  }
  return rows;
}

// The rows of the model-term table: from the line after its heading to the
// last line that starts with a column number.
std::vector<std::string> table_rows(const std::string& report) {
  const auto lines = lines_of(report);
  const std::string heading = "  Model term          Size #miss #zero   MinNon0    Mean      MaxNon0  StndDevn";
  const auto at = std::find(lines.begin(), lines.end(), heading);
  EXPECT_NE(at, lines.end()) << "no model-term table in\n" << report;
  std::vector<std::string> rows;
  if (at == lines.end()) return rows;
  EXPECT_TRUE(at != lines.begin() && trim(*(at - 1)).empty()) << "the heading follows a blank line";
  static const std::regex numbered(R"(^ {0,3}\d{1,4} \S.*)");
  for (auto line = at + 1; line != lines.end() && std::regex_match(*line, numbered); ++line) rows.push_back(*line);
  return rows;
}

const std::string* row_named(const std::vector<std::string>& rows, const std::string& name) {
  for (const std::string& row : rows)
    if (trim(cols(row, 6, 20)) == name) return &row;
  return nullptr;
}

// Half a unit in the last place a number text shows ("16.50": 0.005,
// "1440.": 0.5, "0.1234E+05": 5): how far the printed figure may lie from
// the exact one.
double half_unit(const std::string& text) {
  const std::string t = trim(text);
  const auto e = t.find_first_of("Ee");
  const std::string mantissa = t.substr(0, e);
  const int exponent = e == std::string::npos ? 0 : std::atoi(t.c_str() + e + 1);
  const auto point = mantissa.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  return 0.5 * std::pow(10.0, exponent - decimals);
}

// Significant digits of a number text (leading zeros not counted).
int significant_digits(const std::string& text) {
  const std::string t = trim(text);
  const std::string mantissa = t.substr(0, t.find_first_of("Ee"));
  std::string digits;
  for (const char ch : mantissa)
    if (ch >= '0' && ch <= '9') digits += ch;
  const auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? 0 : static_cast<int>(digits.size() - first);
}

// The printed figure agrees with the exact one within the printed
// precision (the tiny extra allows for a figure that sits on a rounding
// boundary in binary).
void expect_printed(const std::string& field, double exact, const std::string& what) {
  const double printed = number(field);
  EXPECT_LE(std::fabs(printed - exact), half_unit(field) * (1 + 1e-9) + 1e-12)
      << what << ": printed \"" << field << "\", computed " << exact;
}

// A G11.4 field: four significant digits, within which it equals `exact`.
void expect_g4(const std::string& field, double exact, const std::string& what) {
  EXPECT_EQ(significant_digits(field), 4) << what << ": \"" << field << "\"";
  expect_printed(field, exact, what);
}

std::string stamp_line(const std::string& conclusion) {
  return R"((^|\n) Finished: \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d\.\d{3} +)" + conclusion + R"(\s*(\n|$))";
}

// ---------------------------------------------------------------------------

class DesignE2E : public testing::TestWithParam<DesignJob> {};

// Every column of the ".des" file is a column of R's full indicator design
// and every R column is met once; one line per analysis record.
TEST_P(DesignE2E, DesignFileHoldsTheFullIndicatorDesign) {
  const DesignJob& job = GetParam();
  const Design expected = expected_design(job);
  ASSERT_GT(expected.rows, 0u);
  TempFolder folder("des");
  const Outcome out = run_job(folder, job, job.qualifiers);

  EXPECT_EQ(out.run.exit_status, 0) << out.run.out;
  EXPECT_TRUE(std::regex_search(out.run.out, std::regex(stamp_line("Write Design Matrix")))) << out.run.out;
  EXPECT_TRUE(std::regex_search(out.report, std::regex(stamp_line("Write Design Matrix")))) << out.report;
  EXPECT_NE(out.report.find("\n Notice: Design matrix written to job.des\n"), std::string::npos) << out.report;
  EXPECT_EQ(out.report.find("not built yet"), std::string::npos) << out.report;
  ASSERT_TRUE(out.has_design);

  const std::vector<Column> rows = design_rows(out.design);
  ASSERT_EQ(rows.size(), expected.rows);
  for (std::size_t r = 0; r < rows.size(); ++r)
    ASSERT_EQ(rows[r].size(), expected.columns.size()) << "design line " << r + 1;

  // Columns of the file, then matched one by one against R's.
  std::vector<Column> written(expected.columns.size(), Column(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < written.size(); ++c) written[c][r] = rows[r][c];
  std::vector<bool> used(expected.columns.size(), false);
  for (std::size_t c = 0; c < written.size(); ++c) {
    bool found = false;
    for (std::size_t k = 0; k < expected.columns.size() && !found; ++k) {
      if (!used[k] && expected.columns[k] == written[c]) used[k] = found = true;
    }
    EXPECT_TRUE(found) << "column " << c + 1 << " of the design file is no column of the R design";
  }
  for (std::size_t k = 0; k < used.size(); ++k)
    EXPECT_TRUE(used[k]) << "R column " << expected.names[k] << " is missing from the design file";
}

// The model-term table agrees with R's summary of the same records, read
// at the places its row layouts give each item:
//   factor     (I4,1X,A15,3I6,I7,F11.4,I11,...): size, missing, zero, the
//              rounded minimum, the mean, the rounded maximum;
//   response   (I4,1X,A15,A8,I4,I6,4G11.4,...): "Variate", missing, zero,
//              non-zero minimum, mean, non-zero maximum, standard deviation;
//   covariate  (I4,1X,A20,1X,2I6,4G11.4,...): the same without a kind word;
//   mu         (I4,1X,A25,I4,...): the size 1.
TEST_P(DesignE2E, DataSummaryMatchesAnIndependentComputation) {
  const DesignJob& job = GetParam();
  const std::vector<FieldSummary> expected = expected_summary(job);
  ASSERT_FALSE(expected.empty());
  TempFolder folder("sum");
  const Outcome out = run_job(folder, job, job.qualifiers);
  const std::vector<std::string> rows = table_rows(out.report);
  ASSERT_EQ(rows.size(), expected.size()) << out.report;
  for (std::size_t k = 0; k < rows.size(); ++k)
    EXPECT_EQ(number(cols(rows[k], 1, 4)), static_cast<double>(k + 1)) << "column numbers in order: " << rows[k];

  for (const FieldSummary& f : expected) {
    SCOPED_TRACE(f.name);
    const std::string* found = row_named(rows, f.name);
    ASSERT_NE(found, nullptr) << out.report;
    const std::string& row = *found;
    if (f.kind == "factor") {
      EXPECT_EQ(number(cols(row, 21, 26)), f.size) << row;
      EXPECT_EQ(number(cols(row, 27, 32)), f.missing) << row;
      EXPECT_EQ(number(cols(row, 33, 38)), f.zero) << row;
      EXPECT_EQ(number(cols(row, 39, 45)), std::round(f.min)) << row;
      const std::string mean = cols(row, 46, 56);
      EXPECT_EQ(half_unit(mean), 0.00005) << "four decimals: " << row;
      expect_printed(mean, f.mean, "mean");
      EXPECT_EQ(number(cols(row, 57, 67)), std::round(f.max)) << row;
    } else if (f.kind == "variate" || f.kind == "covariate") {
      if (f.kind == "variate") {
        EXPECT_EQ(trim(cols(row, 21, 28)), "Variate") << row;
        EXPECT_EQ(number(cols(row, 29, 32)), f.missing) << row;
      } else {
        EXPECT_EQ(trim(cols(row, 21, 26)), "") << "no size, no kind word: " << row;
        EXPECT_EQ(number(cols(row, 27, 32)), f.missing) << row;
      }
      EXPECT_EQ(number(cols(row, 33, 38)), f.zero) << row;
      expect_g4(cols(row, 39, 49), f.min, "non-zero minimum");
      expect_g4(cols(row, 50, 60), f.mean, "mean");
      expect_g4(cols(row, 61, 71), f.max, "non-zero maximum");
      expect_g4(cols(row, 72, 82), f.sd, "standard deviation");
    } else {
      EXPECT_EQ(trim(cols(row, 6, 30)), f.name) << row;
      EXPECT_EQ(cols(row, 31, 34), "   1") << row;
      EXPECT_EQ(trim(row.size() > 34 ? row.substr(34) : ""), "") << row;
    }
  }
}

// The sizes the table shows are those of the terms (factor levels, mu 1;
// a covariate's size is not printed and is 1), and the design has one
// equation per level of every model term plus the response:
// equations = 1 + sum of the term sizes = numbers per design line + 1.
TEST_P(DesignE2E, TermSizesGiveTheEquationCount) {
  const DesignJob& job = GetParam();
  const std::vector<FieldSummary> expected = expected_summary(job);
  TempFolder folder("size");
  const Outcome out = run_job(folder, job, job.qualifiers);
  const std::vector<std::string> rows = table_rows(out.report);
  int equations = 1;  // the response
  for (const FieldSummary& f : expected) {
    SCOPED_TRACE(f.name);
    const std::string* row = row_named(rows, f.name);
    ASSERT_NE(row, nullptr) << out.report;
    if (f.kind == "factor") {
      const int size = static_cast<int>(number(cols(*row, 21, 26)));
      EXPECT_EQ(size, f.size);
      equations += size;
    } else if (f.kind == "constant") {
      const int size = static_cast<int>(number(cols(*row, 31, 34)));
      EXPECT_EQ(size, 1);
      equations += size;
    } else if (f.kind == "covariate") {
      equations += 1;
    }
  }
  ASSERT_TRUE(out.has_design) << out.report;
  const std::vector<Column> lines = design_rows(out.design);
  ASSERT_FALSE(lines.empty());
  for (std::size_t r = 0; r < lines.size(); ++r)
    ASSERT_EQ(static_cast<int>(lines[r].size()) + 1, equations) << "design line " << r + 1;
}

INSTANTIATE_TEST_SUITE_P(Jobs, DesignE2E, testing::ValuesIn(kJobs),
                         [](const testing::TestParamInfo<DesignJob>& info) { return std::string(info.param.name); });

// Without "!DES" the run goes past the design and the structures to the
// iterations and leaves no design file, though the table was written.
TEST(DesignE2ENoRequest, RunWithoutDesGoesOnAndWritesNoDesignFile) {
  const DesignJob& job = kJobs[0];
  TempFolder folder("nodes");
  const Outcome out = run_job(folder, job, "!SKIP 1");
  EXPECT_FALSE(out.has_design);
  EXPECT_NE(out.report.find("   1 LogL="), std::string::npos) << out.report;
  EXPECT_EQ(out.report.find("Design matrix written"), std::string::npos) << out.report;
  EXPECT_EQ(table_rows(out.report).size(), expected_summary(job).size()) << out.report;
}

// Missing design values without a missing-value qualifier stop the job
// after the design summary; the failure names them, not the text of a
// failure code that their count happens to equal.
TEST(DesignE2ENoRequest, MissingDesignValuesStopTheJobWithTheirOwnText) {
  const DesignJob& job = kJobs[3];
  TempFolder folder("mvstop");
  const Outcome out = run_job(folder, job, "!SKIP 1 !DES");
  EXPECT_EQ(out.run.exit_status, 1) << out.run.out;
  EXPECT_FALSE(out.has_design);
  EXPECT_NE(out.report.find(" Fault: Missing values in design variables/factors"), std::string::npos) << out.report;
  EXPECT_EQ(out.report.find("Failed ordering equations"), std::string::npos) << out.report;
}

}  // namespace
}  // namespace ostrel::e2e
