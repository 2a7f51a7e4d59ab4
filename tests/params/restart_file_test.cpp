// The restart file and its companion file: the layout, a write after a
// simulated iteration read back by a small reader, and the companion
// records.
#include "params/restart_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/messages.h"
#include "support/block_start.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Name = FixedText<kColumnNameLength>;

Lines file_lines(const fs::path& p) {
  Lines out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A job of four parameters: one residual section (variance parameter 1)
// over an identity structure of 10 without parameters; a term of one
// AR structure of order 3 (parameters 2 and 3, parameter 3 in the
// relationship group 3 with scale 0.5); a term with one scaled variance
// (parameter 4); and a fixed term.
struct Job {
  std::vector<double> gamma{0, 1.5, 0.0123, 0.7, 2.0};
  std::vector<int32_t> constraints{0, 1, 14, 3, 0};
  std::vector<int32_t> types{0, 1, 3, 1, 2};
  std::vector<int32_t> groups{0, 0, 0, 3, 0};
  std::vector<double> scales{0, 0, 0, 0.5, 0};
  std::vector<int32_t> sections{0, 10, 1, 1};
  std::vector<int32_t> structure_words = std::vector<int32_t>(2 * StructureRecord::kLength, 0);
  int32_t structure_count = 2;
  std::vector<int32_t> terms{0, 1, 2, 3};
  std::vector<int32_t> codes{0, 0, 10002, 4};
  std::vector<Name> names{Name(""), Name("mu"), Name("variety.location.interaction.term.name"), Name("plot")};
  std::vector<int32_t> column_sizes{0, 1, 12, 40, 3};
  std::vector<double> saved = std::vector<double>(71, 0.0);
  RestartContent content = make_content();

  RestartContent make_content() {
    StructureTable table(structure_words, structure_count);
    const int32_t words[2][4] = {{10, 0, 0, 0}, {3, 2, 1, 2}};
    for (int32_t s = 1; s <= 2; ++s) {
      StructureRecord r = table.record(s);
      r.dimension() = words[s - 1][0];
      r.parameter_count() = words[s - 1][1];
      r.form_class() = words[s - 1][2];
      r.first_parameter() = words[s - 1][3];
    }
    for (std::size_t i = 1; i < saved.size(); ++i) saved[i] = 0.25 * static_cast<double>(i);
    return RestartContent{.equation_count = 130,
                          .parameter_count = 4,
                          .gamma = gamma,
                          .constraint_codes = constraints,
                          .type_codes = types,
                          .ties = {groups, scales},
                          .section_count = 1,
                          .structures_per_section = 1,
                          .section_records = sections,
                          .structures = table,
                          .model_term_count = 3,
                          .model_terms = terms,
                          .variance_codes = codes,
                          .field_names = names,
                          .column_count = 4,
                          .column_sizes = column_sizes,
                          .top_area_length = 100,
                          .saved_length = 70,
                          .saved_block = saved};
  }
};

// The test's reader of a restart file: the size line, the value block and
// the parameter lines (number, letters, value, group), as a continuation
// run reads them.
struct ReadBack {
  std::vector<int64_t> sizes;
  std::vector<double> block;
  struct Parameter {
    int32_t number;
    char type, constraint;
    double value;
    int32_t group;
  };
  std::vector<Parameter> parameters;
};

ReadBack read_restart(const fs::path& p) {
  ReadBack r;
  const Lines lines = file_lines(p);
  std::istringstream size_line(lines.at(0));
  for (int64_t v; size_line >> v;) r.sizes.push_back(v);
  std::size_t at = 6;  // after the five comment lines
  const auto g = static_cast<std::size_t>(r.sizes.at(1));
  while (r.block.size() < g) {
    std::istringstream in(lines.at(at++));
    for (double v; in >> v;) r.block.push_back(v);
  }
  if (g == 0) ++at;  // the empty line
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (line.size() < 10 || line.substr(4, 2) != ", ") continue;  // headings
    ReadBack::Parameter p{};
    p.number = std::stoi(line.substr(0, 4));
    p.type = line[6];
    p.constraint = line[9];
    p.value = std::stod(line.substr(12, 16));
    p.group = std::stoi(line.substr(28, 4));
    r.parameters.push_back(p);
  }
  return r;
}

// The companion file's records as byte counts and raw payloads.
std::vector<std::vector<std::byte>> companion_records(const fs::path& p) {
  std::vector<std::vector<std::byte>> out;
  fio::OpenSpec spec;
  spec.name = p.string();
  spec.status = fio::Status::Old;
  spec.form = fio::Form::Unformatted;
  spec.action = fio::Action::Read;
  if (fio::open(40, spec) != fio::kIoOk) return out;
  for (std::vector<std::byte> rec; fio::read_record(40, rec) == fio::kIoOk;) out.push_back(rec);
  fio::close(40);
  return out;
}

template <class T>
std::vector<T> as(const std::vector<std::byte>& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

class RestartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    q7vcormsg("", 0);
    start_folder = fs::current_path();
    folder = fs::temp_directory_path() / ("ostrel_rsv_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);  // the equation-order file lies in the working folder
    open_channels();
  }
  void TearDown() override {
    fio::close(kRestartFileChannel);
    fio::close(kCompanionFileChannel);
    fs::current_path(start_folder);
    fs::remove_all(folder);
  }
  void open_channels() {
    fio::OpenSpec rsv;
    rsv.name = (folder / "job.rsv").string();
    ASSERT_EQ(fio::open(kRestartFileChannel, rsv), fio::kIoOk);
    fio::OpenSpec veo;
    veo.name = (folder / "job.veo").string();
    veo.form = fio::Form::Unformatted;
    ASSERT_EQ(fio::open(kCompanionFileChannel, veo), fio::kIoOk);
  }

  fs::path start_folder, folder;
};

// Expected lines written by gfortran with the formats of the layout
// ((4(1X,I0)), (8G15.7) of the values as REAL, (A18,I8,2I5) of a
// CHARACTER*18 heading, (A32,I7,I5) of a CHARACTER*48 name and the
// parameter lines (I4,', ',A1,', ',A1,', ',G16.8,I4,G13.6) or
// (...,G16.8,2I4)) for this job (/tmp program rsv.f90).
const Lines kJobLines = {
    " 130 4 100 70",
    "# This .rsv file holds parameter values between runs of Ostrel and",
    "# is not normally modified by the User.  The current values of the",
    "# the variance parameters are listed as a block on the following lines.",
    "# They are then listed again with identifying information",
    "# in a form that the user may edit.",
    "   1.500000      0.1230000E-01  0.7000000       2.000000    ",
    "RSTRUCTURE               1    1    3",
    " VARIANCE                1    1    0",
    "   1, V, P,    1.5000000       0   0",
    " STRUCTURE              10    0    0",
    "variety.location.interaction.ter      1    0",
    " STRUCTURE               3    2    1",
    "   2, R, F,   0.12300000E-01   0   0",
    "   3, V, U,   0.70000000       3 0.500000    ",
    "plot                                  1    1",
    "   4, G, a,    2.0000000       0   0",
};

TEST_F(RestartFileTest, WritesTheDocumentedLayout) {
  Job job;
  EXPECT_EQ(aidcon_write(job.content), 0);
  EXPECT_EQ(file_lines(folder / "job.rsv"), kJobLines);
  EXPECT_TRUE(fio::is_open(kRestartFileChannel));  // still open on the file, for the next write
  EXPECT_EQ(fio::name_of(kRestartFileChannel), (folder / "job.rsv").string());
  EXPECT_EQ(q7verrlev(1), 0);  // nothing reported
}

// After a simulated iteration the file is rewritten from its start with
// the new values; the reader gets them back: the value block to its 7
// significant digits after the rounding to single precision (relative
// error below 5e-7 + 6e-8), the parameter lines to the 8 significant
// digits of G16.8 (below 5e-8).  The
// companion file is written at the first write only, and that write
// removes EQNORD.BIN; the second leaves both alone.
TEST_F(RestartFileTest, RoundTripAfterASimulatedIteration) {
  Job job;
  { std::ofstream("EQNORD.BIN") << "order"; }
  ASSERT_EQ(aidcon_write(job.content), 0);
  EXPECT_FALSE(fs::exists("EQNORD.BIN"));
  EXPECT_FALSE(fio::is_open(kCompanionFileChannel));
  const auto companion_before = fs::file_size(folder / "job.veo");

  // The iteration's update.
  job.gamma = {0, 1.2345678912, -0.0004567, 0.65, 1234.5678};
  job.content.gamma = job.gamma;
  { std::ofstream("EQNORD.BIN") << "order"; }
  ASSERT_EQ(aidcon_write(job.content), 0);
  EXPECT_TRUE(fs::exists("EQNORD.BIN"));
  EXPECT_EQ(fs::file_size(folder / "job.veo"), companion_before);

  const ReadBack r = read_restart(folder / "job.rsv");
  EXPECT_EQ(r.sizes, (std::vector<int64_t>{130, 4, 100, 70}));
  ASSERT_EQ(r.block.size(), 4u);
  ASSERT_EQ(r.parameters.size(), 4u);
  const char types[] = {'V', 'R', 'V', 'G'}, constraints[] = {'P', 'F', 'U', 'a'};
  const int32_t groups[] = {0, 0, 3, 0};
  for (int32_t k = 1; k <= 4; ++k) {
    const double g = job.gamma[static_cast<std::size_t>(k)];
    EXPECT_NEAR(r.block[static_cast<std::size_t>(k - 1)], g, 5.6e-7 * std::fabs(g)) << k;
    const ReadBack::Parameter& p = r.parameters[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(p.number, k);
    EXPECT_EQ(p.type, types[k - 1]);
    EXPECT_EQ(p.constraint, constraints[k - 1]);
    EXPECT_NEAR(p.value, g, 5e-8 * std::fabs(g)) << k;
    EXPECT_EQ(p.group, groups[k - 1]);
  }
  // Only the two files (and the new order file) are in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// The companion records: sizes, column sizes, terms, four words per
// structure, then the whole saved block in records of 64 values, the last
// one shorter, whatever N is.
TEST_F(RestartFileTest, CompanionRecordsHoldTheSavedBlockInRecordsOf64) {
  struct Case {
    int64_t n;
    int32_t b;
    std::vector<std::size_t> block_records;  // values per record
  };
  const Case cases[] = {{130, 70, {64, 6}},
                        {64, 70, {64, 6}},  // B beyond 64 ceil(N/64): still whole
                        {1, 3, {3}},
                        {0, 5, {5}},
                        {130, 0, {}}};
  for (const Case& c : cases) {
    Job job;
    job.content.equation_count = c.n;
    job.content.saved_length = c.b;
    open_channels();
    ASSERT_EQ(aidcon_write(job.content), 0);
    const auto records = companion_records(folder / "job.veo");
    ASSERT_EQ(records.size(), 3 + 2 + c.block_records.size()) << c.n;  // 3 lists, 2 structures
    EXPECT_EQ(as<int32_t>(records[0]), (std::vector<int32_t>{static_cast<int32_t>(c.n), 4, 100, c.b, 4, 3, 2}));
    EXPECT_EQ(as<int32_t>(records[1]), (std::vector<int32_t>{1, 12, 40, 3}));
    EXPECT_EQ(as<int32_t>(records[2]), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(as<int32_t>(records[3]), (std::vector<int32_t>{10, 0, 0, 0}));
    EXPECT_EQ(as<int32_t>(records[4]), (std::vector<int32_t>{3, 2, 1, 2}));
    std::size_t first = 1;
    for (std::size_t m = 0; m < c.block_records.size(); ++m) {
      const std::vector<double> values = as<double>(records[5 + m]);
      ASSERT_EQ(values.size(), c.block_records[m]) << c.n << " record " << m;
      for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 0.25 * static_cast<double>(first + i));
      first += 64;
    }
  }
}

// No parameters: the size line, the comments, one empty line and the
// headings (the structures and the structured term keep theirs); a
// shorter file replaces a longer one completely.
TEST_F(RestartFileTest, NoParametersGivesHeadingsOnly) {
  Job job;
  ASSERT_EQ(aidcon_write(job.content), 0);
  std::vector<int32_t> structured_term_only{0, 0, 10002, 0};
  job.content.parameter_count = 0;
  job.content.variance_codes = structured_term_only;
  job.content.structures.record(2).parameter_count() = 0;
  job.content.saved_length = 0;
  ASSERT_EQ(aidcon_write(job.content), 0);
  Lines expected(kJobLines.begin(), kJobLines.begin() + 6);
  expected[0] = " 130 0 100 0";
  expected.insert(expected.end(),
                  {"", "RSTRUCTURE               1    1    3", " VARIANCE                1    1    0",
                   " STRUCTURE              10    0    0", "variety.location.interaction.ter      1    0",
                   " STRUCTURE               3    0    1"});
  EXPECT_EQ(file_lines(folder / "job.rsv"), expected);
}

// A restart file that cannot be written stores an Error and returns 1, so
// that the iterations stop there; the file stays as it was.
TEST_F(RestartFileTest, AFailedWriteIsAnErrorThatEndsTheIterations) {
  Job job;
  fio::close(kRestartFileChannel);
  EXPECT_EQ(aidcon_write(job.content), 1);
  EXPECT_EQ(q7verrlev(4), 1);
  EXPECT_EQ(fs::file_size(folder / "job.rsv"), 0u);
}

}  // namespace
}  // namespace ostrel
