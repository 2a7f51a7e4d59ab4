// Side-table files: names and separators by table style, position modes,
// and joining the words of a line.
#include "shared/opentxtcsv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shared/fio/channels.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

constexpr int kChannel = 8;

class TableDir {
 public:
  TableDir() {
    static std::atomic<int> counter{0};
    path_ =
        fs::temp_directory_path() / ("ostrel_table_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~TableDir() {
    fio::close_all();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // The names of the files in the folder.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  fs::path path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Opentxtcsv, NameAndSeparatorByStyle) {
  struct Case {
    std::string base;
    int style;
    std::string file;
    std::string separator;
  };
  // The separators: four blanks; TAB and three blanks; "&", blank and the
  // LaTeX row end "\\"; "," and three blanks.
  const std::vector<Case> cases = {
      {"trial.sln", 0, "trial.sln", "    "},  // the extension is not doubled
      {"trial.sln", 1, "trial_sln.txt", "\t   "},
      {"trial.sln", 2, "trial_sln.csv", ",   "},  // the ".sln" ending gives way to "_sln"
      {"trial.sln", 3, "trial_sln.tex", "& \\\\"},
      {"trial.sln", 4, "trial_sln.csv", ",   "},
      {"trial.sln", 9, "trial_sln.csv", ",   "},
      {"trial", 0, "trial.sln", "    "},
      {"trial", 2, "trial_sln.csv", ",   "},
      {"trial.yht", 0, "trial.yht.sln", "    "},  // another extension stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " style " + std::to_string(c.style));
    TableDir dir;
    FixedText<4> sep("????");
    // The base name as the callers hold it: a blank-padded 200-character text.
    const FixedText<200> base(dir.file(c.base));
    EXPECT_EQ(opentxtcsv(kChannel, base, "sln", c.style, sep, "ASIS"), fio::kIoOk);
    EXPECT_TRUE(fio::is_open(kChannel));
    EXPECT_EQ(fio::name_of(kChannel), dir.file(c.file));
    EXPECT_EQ(sep.str(), c.separator);
    fio::close(kChannel);
    EXPECT_EQ(dir.files(), std::vector<std::string>{c.file});
  }
}

TEST(Opentxtcsv, ShortBaseNameKeepsItsEnding) {
  // The ending is dropped only when something is left before it.
  TableDir dir;
  FixedText<4> sep;
  // A relative name: the file lands in the working folder and is deleted.
  EXPECT_EQ(opentxtcsv(kChannel, std::string_view(".sln"), "sln", 0, sep, "ASIS"), fio::kIoOk);
  EXPECT_EQ(fio::name_of(kChannel), ".sln.sln");
  fio::close(kChannel, fio::Disposition::Delete);
}

TEST(Opentxtcsv, NegativeStyleOpensNothing) {
  TableDir dir;
  FixedText<4> sep("& \\\\");
  EXPECT_EQ(opentxtcsv(kChannel, dir.file("trial.sln"), "sln", -1, sep, "ASIS"), fio::kIoOk);
  EXPECT_FALSE(fio::is_open(kChannel));
  EXPECT_EQ(sep.str(), "& \\\\");
  EXPECT_TRUE(dir.files().empty());
}

TEST(Opentxtcsv, PositionModes) {
  TableDir dir;
  FixedText<4> sep;
  const std::string base = dir.file("run.pvs");
  const std::string path = dir.file("run_pvs.csv");
  ASSERT_EQ(opentxtcsv(kChannel, base, "pvs", 2, sep, "ASIS"), fio::kIoOk);
  fio::write_line(kChannel, "first");
  fio::close(kChannel);
  // APPEND adds to the file; the mode is a blank-padded 8-character text.
  ASSERT_EQ(opentxtcsv(kChannel, base, "pvs", 2, sep, "APPEND  "), fio::kIoOk);
  fio::write_line(kChannel, "second");
  fio::close(kChannel);
  EXPECT_EQ(slurp(path), "first\nsecond\n");
  // ASIS starts at the beginning: the first write replaces the old table.
  ASSERT_EQ(opentxtcsv(kChannel, base, "pvs", 2, sep, "ASIS"), fio::kIoOk);
  fio::write_line(kChannel, "third");
  fio::close(kChannel);
  EXPECT_EQ(slurp(path), "third\n");
}

TEST(Gpack, JoinsWordsWithTheSeparator) {
  struct Case {
    std::string text;
    int n;
    std::string separator;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Comma style: words joined by ",", the end marker is two blanks.
      {"x y z     ", 10, ",   ", "x,y,z     "},
      {"  x   y z ", 10, ",   ", "x,y,z     "},
      // LaTeX: "&" between the words, "\\" at the end.
      {"x y z     ", 10, "& \\\\", "x&y&z\\\\   "},
      // Tab-separated: TAB between the words, no visible end.
      {"x y z     ", 10, "\t   ", "x\ty\tz     "},
      // A heading line of the comma style.
      {"Model_Term Level Effect seEffect    ", 36, ",   ", "Model_Term,Level,Effect,seEffect    "},
      // Only positions 1..n change.
      {"a  b  KEEP", 6, ",   ", "a,b   KEEP"},
      // A blank text stays blank.
      {"      ", 6, ",   ", "      "},
      // n below 1 changes nothing.
      {"a b", 0, ",   ", "a b"},
      // The end marker does not fit: the line is cut at n, never written past.
      {"x yZZ", 3, "& \\\\", "x&yZZ"},
      {"abc", 3, ",   ", "abc"},
      // n beyond the text stops at its end.
      {"p q", 50, ",   ", "p,q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "] n=" + std::to_string(c.n) + " sep=[" + c.separator + "]");
    std::string s = c.text;
    gpack(s, c.n, FixedText<4>(c.separator));
    EXPECT_EQ(s, c.expected);
  }
  // The fixed-length form used for report lines.
  FixedText<12> line("x y z");
  gpack(line, 12, FixedText<4>("& \\\\"));
  EXPECT_EQ(line.str(), "x&y&z\\\\     ");
}

}  // namespace
}  // namespace ostrel
