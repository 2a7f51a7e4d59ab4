// The import wrapper and the library entry.
#include "import/ostrelloader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "import/ostrelload.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(ImportNames, LibraryGetsPlainFileNamesInTheInputsFolder) {
  // The library is given plain file names in the input's folder.
  struct Case {
    const char* input;
    const char* output;
    bool ok;
    const char* folder;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"book.xls", "book.csv", true, "", "book.xls", "book.csv"},
      {"/home/user/data/book.xls  ", "/home/user/data/book.csv", true, "/home/user/data", "book.xls", "book.csv"},
      {"sheets/book.qsh", "sheets/book.csv", true, "sheets", "book.qsh", "book.csv"},
      {"/book.xls", "/book.csv", true, "/", "book.xls", "book.csv"},
      {"a/book.xls", "b/book.csv", false, "", "", ""},
      {"book.xls", "out/book.csv", false, "", "", ""},
  };
  for (const Case& c : cases) {
    const ImportNames n = import_names(c.input, c.output);
    EXPECT_EQ(n.ok, c.ok) << c.input;
    if (!c.ok) continue;
    EXPECT_EQ(n.folder, c.folder) << c.input;
    EXPECT_EQ(n.input, c.in) << c.input;
    EXPECT_EQ(n.output, c.out) << c.input;
  }
}

TEST(Ostrelloader, RunsTheEntryInTheInputsFolderAndComesBack) {
  std::string pattern = (fs::temp_directory_path() / "ostrel-import-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  // A folder whose name starts like a switch ("/h", "/b", "/p").
  const fs::path folder = root / "home" / "book keeping" / "prices";
  fs::create_directories(folder);
  std::ofstream(folder / "book.xls") << "not a spreadsheet the library knows";
  std::ofstream(folder / "empty.xls");
  const fs::path start = fs::current_path();

  // The entry finds the input by its plain name and cannot
  // convert it; a missing or empty input is status 2.
  EXPECT_EQ(ostrelloader((folder / "book.xls").string(), (folder / "book.csv").string(), "", ""),
            import_status::kUnknownType);
  EXPECT_EQ(ostrelloader((folder / "empty.xls").string(), (folder / "empty.csv").string(), "", ""),
            import_status::kCannotOpen);
  EXPECT_EQ(ostrelloader((folder / "none.xls").string(), (folder / "none.csv").string(), "", ""),
            import_status::kCannotOpen);
  // A folder that does not exist.
  EXPECT_EQ(ostrelloader((root / "nowhere" / "b.xls").string(), (root / "nowhere" / "b.csv").string(), "", ""),
            import_status::kCannotOpen);
  // Output in another folder: refused rather than handed over cut up.
  EXPECT_EQ(ostrelloader((folder / "book.xls").string(), (root / "book.csv").string(), "", ""),
            import_status::kCannotWrite);
  EXPECT_EQ(fs::current_path(), start);
  EXPECT_FALSE(fs::exists(folder / "book.csv"));
  fs::remove_all(root);
}

TEST(OstrelloadEntry, ChecksItsNamesThenCannotConvert) {
  // Documented entry statuses: 1 for a missing or empty input name or a
  // missing output name; 2 for an input that cannot be opened or is empty.
  EXPECT_EQ(OSTRELLOAD(nullptr, "x.csv", "", ""), import_status::kNoName);
  EXPECT_EQ(OSTRELLOAD("", "x.csv", "", ""), import_status::kNoName);
  EXPECT_EQ(OSTRELLOAD("x.xls", nullptr, nullptr, nullptr), import_status::kNoName);
  EXPECT_EQ(OSTRELLOAD("/nonexistent/ostrel/x.xls", "x.csv", nullptr, nullptr), import_status::kCannotOpen);
}

TEST(ImportWarningsFile, LibrarysNameInItsTemporaryFolder) {
  const char* old_tmp = std::getenv("TMP");
  const std::string kept = old_tmp ? old_tmp : "";
  ::setenv("TMP", "/var/tmp", 1);
  EXPECT_EQ(import_warnings_file("data/book.xls"), "/var/tmp/TxtToNum.ERR");
  ::setenv("TMP", "scratch", 1);  // relative: inside the folder the library ran in
  EXPECT_EQ(import_warnings_file("data/book.xls"), "data/scratch/TxtToNum.ERR");
  EXPECT_EQ(import_warnings_file("book.xls"), "scratch/TxtToNum.ERR");
  if (old_tmp) ::setenv("TMP", kept.c_str(), 1);
  else ::unsetenv("TMP");
}

}  // namespace
}  // namespace ostrel
