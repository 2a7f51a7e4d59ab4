// Reading a whole data file the way the job driver will: the field
// definitions of a small job, the data-file line's qualifiers, then the
// data records one by one through the record reader, each followed by the
// transformations.  The file is the orthodontic growth data (108 records of
// distance, age, Subject, Sex, with a heading line).
//
// The expected arrays below were produced independently by this Python
// script (csv module; labels numbered in the order first seen), run with
// python3 from the repository root; its output lines are pasted as they are:
//   import csv, math
//   rows = list(csv.reader(open('tests/data/orthodont.csv')))[1:]
//   def codes(col):
//       seen = {}
//       return [seen.setdefault(r[col], len(seen) + 1) for r in rows]
//   subj, sex = codes(2), codes(3)
//   def fmt(v): return ("%r" % v).rstrip('0').rstrip('.')
//   def arr(name, vals, typ):
//       print("const %s %s[] = {%s};" % (typ, name, ", ".join(vals)))
//   arr("kDistance", [fmt(float(r[0])) for r in rows], "double")
//   arr("kAge", [fmt(float(r[1])) for r in rows], "double")
//   arr("kSubject", [str(v) for v in subj], "int")
//   arr("kSex", [str(v) for v in sex], "int")
//   kept = [i for i in range(len(rows)) if sex[i] != 1]
//   arr("kKeptAgec", [fmt(float(rows[i][1]) - 11) for i in kept], "double")
//   arr("kKeptLogd", ["%.17g" % math.log(float(rows[i][0])) for i in kept], "double")
// (the lines were then wrapped with fold -s -w 112).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/dataline.h"
#include "run/run_states.h"
#include "support/fielddef_fixture.h"
#include "data/labels.h"
#include "data/levnames.h"
#include "data/rddata.h"
#include "data/xformrun.h"
#include "language/gtline.h"
#include "support/run_tables.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

const double kDistance[] = {
    26,   25, 29,   31,   21.5, 22.5, 23,   26.5, 23,   22.5, 24,   27.5, 25.5, 27.5, 26.5, 27,   20,   23.5,
    22.5, 26, 24.5, 25.5, 27,   28.5, 22,   22,   24.5, 26.5, 24,   21.5, 24.5, 25.5, 23,   20.5, 31,   26,
    27.5, 28, 31,   31.5, 23,   23,   23.5, 25,   21.5, 23.5, 24,   28,   17,   24.5, 26,   29.5, 22.5, 25.5,
    25.5, 26, 23,   24.5, 26,   30,   22,   21.5, 23.5, 25,   21,   20,   21.5, 23,   21,   21.5, 24,   25.5,
    20.5, 24, 24.5, 26,   23.5, 24.5, 25,   26.5, 21.5, 23,   22.5, 23.5, 20,   21,   21,   22.5, 21.5, 22.5,
    23,   25, 23,   23,   23.5, 24,   20,   21,   22,   21.5, 16.5, 19,   19,   19.5, 24.5, 25,   28,   28};
const double kAge[] = {8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10,
                       12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14,
                       8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10,
                       12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14,
                       8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14, 8,  10, 12, 14};
const int kSubject[] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,  5,  5,  6,  6,
                        6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11,
                        12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 17, 17,
                        17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22,
                        23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25, 26, 26, 26, 26, 27, 27, 27, 27};
const int kSex[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
const double kKeptAgec[] = {-3, -1, 1,  3,  -3, -1, 1,  3,  -3, -1, 1,  3,  -3, -1, 1,  3,  -3, -1, 1,  3,  -3, -1,
                            1,  3,  -3, -1, 1,  3,  -3, -1, 1,  3,  -3, -1, 1,  3,  -3, -1, 1,  3,  -3, -1, 1,  3};
const double kKeptLogd[] = {
    3.044522437723423,  2.9957322735539909, 3.068052935133617,  3.1354942159291497, 3.044522437723423,
    3.068052935133617,  3.1780538303479458, 3.2386784521643803, 3.0204248861443626, 3.1780538303479458,
    3.1986731175506815, 3.2580965380214821, 3.1570004211501135, 3.1986731175506815, 3.2188758248682006,
    3.2771447329921766, 3.068052935133617,  3.1354942159291497, 3.1135153092103742, 3.1570004211501135,
    2.9957322735539909, 3.044522437723423,  3.044522437723423,  3.1135153092103742, 3.068052935133617,
    3.1135153092103742, 3.1354942159291497, 3.2188758248682006, 3.1354942159291497, 3.1354942159291497,
    3.1570004211501135, 3.1780538303479458, 2.9957322735539909, 3.044522437723423,  3.0910424533583161,
    3.068052935133617,  2.8033603809065348, 2.9444389791664403, 2.9444389791664403, 2.9704144655697009,
    3.1986731175506815, 3.2188758248682006, 3.3322045101752038, 3.3322045101752038};

constexpr int kRecords = 108;
constexpr int kSubjects = 27;  // M01..M16 then F01..F11

class ReadOrthodontTest : public testing_support::FieldDefTest {
 protected:
  void SetUp() override {
    FieldDefTest::SetUp();
    dataline = dataline_t{};
    std::filesystem::copy_file(std::filesystem::path(OSTREL_TEST_DATA) / "orthodont.csv", dir_ / "orthodont.csv");
  }
  void TearDown() override {
    fio::close(channel::kData);
    FieldDefTest::TearDown();
  }

  struct Reading {
    std::vector<std::vector<double>> kept;  // the records the transformations kept
    int32_t read = 0;                       // records the reader completed
    int32_t dropped = 0;
    int32_t failures = 0;
  };

  // The chain of the driver's data phases over the job text: field
  // definitions, data-file line qualifiers, the level-label table, then
  // per record the reader and the transformations.
  Reading read_job(const std::string& job) {
    Reading out;
    EXPECT_EQ(run(job), 0);
    DataLineState options{
        alpha, dataline, facode, reord, smllcm, workch, workin, worklg, run_job_reader(test_run_state())};
    EXPECT_TRUE(read_data_line_qualifiers(options, ws_, ws_.lenx()).ok());
    EXPECT_EQ(dataline.skip_lines, 1);

    build_label_table();

    EXPECT_TRUE(open_for_reading(channel::kData, (dir_ / "orthodont.csv").string()));
    int32_t data_channel = channel::kData;
    for (int32_t i = 0; i < dataline.skip_lines; ++i) EXPECT_EQ(gtline(options.reader, data_channel), 0);

    RddataState state;
    if (dataline.csv != 0) state.mode = separator_mode::kComma;
    const DataLineReader reader = gtline_reader(options.reader, alpha.jobline, workin.line_length, data_channel);
    const int32_t nread = workin.read_field_count;
    for (int32_t r = 1; r <= 1000; ++r) {
      std::vector<double> record(static_cast<std::size_t>(reord.record_length), kMissing);
      int32_t status = 0;
      rddata(options.reader, facode, reord, reader, record, nread, r, table_, state, status);
      if (status != nread) {
        EXPECT_EQ(status, 0) << "record " << r << ": " << state.failure.reason;
        break;
      }
      ++out.read;
      int32_t keep = 99;
      XformRunState program{facode, q7kcrn, workin.screen_channel};
      aidtrn(program, record, r, keep, kMissing, out.failures, ws_);
      if (keep == xform_status::kKeep) {
        out.kept.push_back(record);
      } else {
        EXPECT_EQ(keep, xform_status::kDropped) << "record " << r;
        ++out.dropped;
      }
    }
    return out;
  }

  std::string label(int32_t entry, int32_t level) const {
    const auto s = table_.slot(reord.label_block[static_cast<std::size_t>(entry)].block_start + level);
    return std::string(s.substr(0, s.find_last_not_of(' ') + 1));
  }
};

TEST_F(ReadOrthodontTest, PlainFieldsMatchAnIndependentReading) {
  const Reading got = read_job("distance age\nSubject !A\nSex !A\northodont.csv !SKIP 1 !CSV\n");
  ASSERT_EQ(reord.record_length, 4);
  ASSERT_EQ(workin.read_field_count, 4);
  ASSERT_EQ(got.read, kRecords);
  ASSERT_EQ(got.kept.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(got.dropped, 0);
  for (int i = 0; i < kRecords; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(got.kept[i], (std::vector<double>{kDistance[i], kAge[i], static_cast<double>(kSubject[i]),
                                                static_cast<double>(kSex[i])}));
  }
  // The label blocks hold the labels in the order first seen.
  ASSERT_EQ(reord.label_block_count, 2);
  EXPECT_EQ(reord.label_block[1].label_count, kSubjects);
  EXPECT_EQ(label(1, 1), "M01");
  EXPECT_EQ(label(1, 17), "F01");
  EXPECT_EQ(label(1, kSubjects), "F11");
  EXPECT_EQ(reord.label_block[2].label_count, 2);
  EXPECT_EQ(label(2, 1), "Male");
  EXPECT_EQ(label(2, 2), "Female");
}

// Transformations on the definition lines: records of Sex level 1 (Male)
// are dropped, agec is age centred at 11, logd the natural log of distance
// ("!^0").
TEST_F(ReadOrthodontTest, TransformationsCreateFieldsAndDropRecords) {
  const Reading got = read_job(
      "distance age\nSubject !A\nSex !A !Dv 1\nagec !=age !-11\nlogd !=distance !^0\n"
      "orthodont.csv !SKIP 1 !CSV\n");
  ASSERT_EQ(reord.record_length, 6);
  ASSERT_EQ(workin.read_field_count, 4);  // agec and logd are made, not read
  constexpr int kFemale = 44;
  EXPECT_EQ(got.read, kRecords);
  EXPECT_EQ(got.dropped, kRecords - kFemale);
  EXPECT_EQ(got.failures, 0);
  ASSERT_EQ(got.kept.size(), static_cast<std::size_t>(kFemale));
  for (int k = 0; k < kFemale; ++k) {
    SCOPED_TRACE(k + 1);
    const int i = kRecords - kFemale + k;  // the Female records are the last 44
    const auto& rec = got.kept[static_cast<std::size_t>(k)];
    EXPECT_EQ(rec[0], kDistance[i]);
    EXPECT_EQ(rec[1], kAge[i]);
    EXPECT_EQ(rec[2], kSubject[i]);
    EXPECT_EQ(rec[3], 2.0);
    EXPECT_EQ(rec[4], kKeptAgec[k]);
    EXPECT_DOUBLE_EQ(rec[5], kKeptLogd[k]);  // libm log against Python's: within 4 ulp
  }
}

}  // namespace
}  // namespace ostrel
