// The file lines of a job: the kind of a file from its name, the file a
// line names, and the record copy a data-file line asks for.  Expected
// kinds and copies are written by hand from the documented name endings
// and copy settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run/aidata_lines.h"
#include "support/run_tables.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(FileLineKinds, NameEndingsChooseTheKind) {
  struct Case {
    const char* name;
    FileLineKind line;
    DataFileKind data;
  };
  const Case cases[] = {
      {"trial.csv", FileLineKind::kData, DataFileKind::kCsv},
      {"TRIAL.CSV", FileLineKind::kData, DataFileKind::kCsv},
      {".csv", FileLineKind::kData, DataFileKind::kText},  // ".csv" must stand after the first character
      {"growth.dbl", FileLineKind::kData, DataFileKind::kDoubleBinary},
      {"growth.dpr", FileLineKind::kData, DataFileKind::kDoubleBinary},
      {"growth.drs", FileLineKind::kData, DataFileKind::kDoubleBinary},
      {"growth.bin", FileLineKind::kData, DataFileKind::kSingleBinary},
      {"growth.srs", FileLineKind::kData, DataFileKind::kSingleBinary},
      {"growth.binary", FileLineKind::kData, DataFileKind::kText},  // ".bin" needs the blank after it
      {"growth.dat", FileLineKind::kData, DataFileKind::kText},
      {"herd.giv", FileLineKind::kRelationship, DataFileKind::kText},
      {"herd.bgrm", FileLineKind::kRelationship, DataFileKind::kText},
      {"herd.GRM", FileLineKind::kRelationship, DataFileKind::kText},
      {"herd.giving", FileLineKind::kData, DataFileKind::kText},
      {"snps.mkr", FileLineKind::kMarker, DataFileKind::kText},
      {"snps.grr", FileLineKind::kMarker, DataFileKind::kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_line_kind(c.name), c.line);
    EXPECT_EQ(data_file_kind(c.name), c.data);
  }
}

TEST(FileLineKinds, SaveSettingChoosesTheCopy) {
  struct Case {
    int32_t save;
    DataFileKind kind;
    int32_t mode;
    const char* file;
  };
  const Case cases[] = {
      {0, DataFileKind::kText, 0, ""},
      {3, DataFileKind::kText, 3, "osrdata.bin"},  // bare !SAV: singles after any transformation
      {3, DataFileKind::kDoubleBinary, 3, "osrdata.bin"},
      {2, DataFileKind::kCsv, -1, "osrdata.dbl"},           // doubles before any transformation
      {2, DataFileKind::kSingleBinary, 0, ""},              // no raw copy of binary data
      {4, DataFileKind::kSingleBinary, -2, "osrdata.dbl"},  // whole records, every kind
      {1, DataFileKind::kText, 1, "osrdata.bin"},
      {1, DataFileKind::kDoubleBinary, 0, ""},
      {6, DataFileKind::kText, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save);
    const RecordCopy copy = record_copy(c.save, c.kind);
    EXPECT_EQ(copy.mode, c.mode);
    EXPECT_EQ(copy.file, c.file);
  }
}

class SetbinfleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/ostrel-setbinfle-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    old_ = fs::current_path();
    fs::current_path(dir_);
    alpha.data_folder.clear();
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    alpha.data_folder.clear();
  }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path().empty() ? fs::path(".") : p.parent_path());
    std::ofstream(p) << "1\n";
  }
  fs::path dir_, old_;
};

TEST_F(SetbinfleTest, NamesTheFileOfTheLine) {
  touch("ped.txt");
  touch("my data.dat");
  touch("sub/field.csv");
  touch("quoted name.csv");
  struct Case {
    const char* line;
    const char* folder;
    int32_t result;
    const char* name;
  };
  const Case cases[] = {
      {"ped.txt !SKIP 1", "", 0, "ped.txt"},              // the name ends at " !"
      {"my data.dat extra words", "", 0, "my data.dat"},  // tried as written, then cut after the extension
      {"field.csv !SKIP 1", "sub/", 0, "sub/field.csv"},  // the data folder goes in front
      {"\"quoted name.csv\" !CSV", "", 0, "quoted name.csv"},
      {"\"quoted name.csv !CSV", "", 1, ""},  // no closing quote
      {"missing.csv !SKIP 1", "", 1, ""},
      {" x.csv", "", 1, ""},  // a blank before the third character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    alpha.jobline = c.line;
    alpha.data_folder = c.folder;
    std::string name;
    EXPECT_EQ(setbinfle(test_run_state(), name), c.result);
    if (c.result == 0) {
      EXPECT_EQ(name, c.name);
    }
  }
  alpha.jobline = "missing.csv !SKIP 1";
  std::string name;
  ASSERT_EQ(setbinfle(test_run_state(), name), 1);
  EXPECT_EQ(workch.error_text.trimmed(), " Failed to find file missing.csv");
}

}  // namespace
}  // namespace ostrel
