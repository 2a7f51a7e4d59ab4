// The include directions of the source tree: every file under src/ may
// include headers of its own area and of the areas below it only.
//
//   1 shared; 2 language; 3 data; 4 model, genetics; 5 varstruct; 6 mme;
//   7 reml, report, predict, diagnostics, params; 8 run; 9 src/main.cpp.
//
// platform (the stand-ins for outside kits) may be used from every area and
// uses nothing of the program but shared; import (the self-contained
// conversion library) uses shared at most.  Areas of one layer do not
// include each other.
//
// Every area below the driver includes no header of src/shared/blocks/,
// directly or through other headers: they take what they read and write
// as arguments (the run's tables, whose types are in src/shared/state/,
// owned by the driver's RunState) and services.  What is left in
// src/shared/blocks/ is the services' own state, which the services, the
// driver and the tests reach; no table of the run may come back there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The area of the program itself (src/main.cpp and any file beside it).
const std::string kProgram = "main";

const std::map<std::string, int>& layers() {
  static const std::map<std::string, int> table = {
      {"shared", 1}, {"language", 2}, {"data", 3},    {"model", 4},       {"genetics", 4}, {"varstruct", 5}, {"mme", 6},
      {"reml", 7},   {"report", 7},   {"predict", 7}, {"diagnostics", 7}, {"params", 7},   {"run", 8},
  };
  return table;
}

bool known_area(const std::string& area) {
  return area == kProgram || area == "platform" || area == "import" || layers().count(area) > 0;
}

// Whether a file of area `from` may include a header of area `to`.
bool may_include(const std::string& from, const std::string& to) {
  if (from == to || from == kProgram) return true;
  if (from == "platform" || from == "import") return to == "shared";
  if (to == "platform") return true;
  if (to == "import") return from != "shared";
  const auto f = layers().find(from);
  const auto t = layers().find(to);
  if (f == layers().end() || t == layers().end()) return false;
  return t->second < f->second;
}

TEST(IncludeLayers, RuleFollowsTheLayerTable) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"language", "shared", true}, {"shared", "language", false},  // one way only
      {"data", "language", true},   {"language", "data", false},
      {"model", "data", true},      {"data", "model", false},
      {"model", "genetics", false}, {"genetics", "model", false},  // one layer, no edge
      {"varstruct", "model", true}, {"model", "varstruct", false},
      {"reml", "mme", true},        {"mme", "reml", false},
      {"report", "reml", false},    {"params", "predict", false},  // layer 7 among itself
      {"run", "params", true},      {"params", "run", false},      // nobody below uses the driver
      {"data", "run", false},       {"shared", "run", false},
      {"main", "run", true},        {"main", "shared", true},
      {"shared", "platform", true}, {"run", "platform", true},  // platform from every area
      {"platform", "shared", true}, {"platform", "language", false},
      {"import", "shared", true},   {"import", "data", false},
      {"run", "import", true},      {"shared", "import", false},
      {"data", "data", true},       {"data", "nosuch", false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_include(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

struct Violation {
  std::string file;  // relative to the source root
  int line = 0;
  std::string include;
  std::string reason;
};

// The header an include names, relative to the source root: a name with a
// folder is taken from the root (or from the including file's folder when
// it starts with "./" or "../"), a bare name from the including file's
// folder.
fs::path included_header(const fs::path& dir, const std::string& name) {
  const fs::path target(name);
  const bool from_here = !target.has_parent_path() || name.rfind("../", 0) == 0 || name.rfind("./", 0) == 0;
  return from_here ? (dir / target).lexically_normal() : target.lexically_normal();
}

// The area a header named in an include belongs to, or nothing for a
// header of the including file's own folder.  `dir` is the including
// file's folder relative to the source root.
std::optional<std::string> included_area(const fs::path& dir, const std::string& name) {
  if (!fs::path(name).has_parent_path()) return std::nullopt;
  return included_header(dir, name).begin()->string();
}

std::string area_of(const fs::path& relative) {
  return relative.has_parent_path() ? relative.begin()->string() : kProgram;
}

// One quoted include: the including file (relative to the source root),
// its line and the header named.
struct Include {
  fs::path file;
  int line = 0;
  std::string name;
};

// Every quoted include of the .h and .cpp files under `root`, by file in
// name order.
std::vector<Include> quoted_includes(const fs::path& root, int& files_read) {
  static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<Include> found;
  files_read = 0;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    std::ifstream in(path);
    ++files_read;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      std::smatch m;
      if (std::regex_search(text, m, include_line)) found.push_back({path.lexically_relative(root), line, m[1].str()});
    }
  }
  return found;
}

// Every quoted include of the .h and .cpp files under `root` that its area
// may not use.
std::vector<Violation> scan(const fs::path& root, int& files_read) {
  std::vector<Violation> found;
  for (const Include& inc : quoted_includes(root, files_read)) {
    const std::string from = area_of(inc.file);
    const auto to = included_area(inc.file.parent_path(), inc.name);
    if (!to) continue;
    if (!known_area(from)) {
      found.push_back({inc.file.string(), inc.line, inc.name, "area " + from + " has no layer"});
    } else if (!known_area(*to)) {
      found.push_back({inc.file.string(), inc.line, inc.name, "area " + *to + " has no layer"});
    } else if (!may_include(from, *to)) {
      found.push_back({inc.file.string(), inc.line, inc.name, from + " may not include " + *to});
    }
  }
  return found;
}

// The areas whose files include no header of the global blocks.
const std::vector<std::string>& block_free_areas() {
  static const std::vector<std::string> table = {"data",   "diagnostics", "genetics", "language", "mme",      "model",
                                                 "params", "predict",     "reml",     "report",   "varstruct"};
  return table;
}

bool is_block_header(const fs::path& header) {
  auto part = header.begin();
  return part != header.end() && *part == "shared" && ++part != header.end() && *part == "blocks" &&
         ++part != header.end();
}

// The first global block header that `header` includes or reaches through
// the headers it includes (quoted includes of files in the tree), or
// nothing.  `includes` maps each file to the headers it names.
std::optional<fs::path> reached_block_header(const fs::path& header,
                                             const std::map<fs::path, std::vector<fs::path>>& includes) {
  std::vector<fs::path> pending = {header};
  std::vector<fs::path> seen = {header};
  while (!pending.empty()) {
    const fs::path next = pending.back();
    pending.pop_back();
    if (is_block_header(next)) return next;
    const auto found = includes.find(next);
    if (found == includes.end()) continue;
    for (const fs::path& h : found->second) {
      if (std::find(seen.begin(), seen.end(), h) != seen.end()) continue;
      seen.push_back(h);
      pending.push_back(h);
    }
  }
  return std::nullopt;
}

// Every include by a file of a block-free area that names a global block
// header, or a header that includes one, directly or further down: either
// way the global instance would be in reach.
std::vector<Violation> scan_block_includes(const fs::path& root, int& files_read) {
  const std::vector<std::string>& areas = block_free_areas();
  const std::vector<Include> all = quoted_includes(root, files_read);
  std::map<fs::path, std::vector<fs::path>> includes;
  for (const Include& inc : all) includes[inc.file].push_back(included_header(inc.file.parent_path(), inc.name));
  std::vector<Violation> found;
  for (const Include& inc : all) {
    const std::string from = area_of(inc.file);
    if (std::find(areas.begin(), areas.end(), from) == areas.end()) continue;
    const fs::path header = included_header(inc.file.parent_path(), inc.name);
    const std::optional<fs::path> block = reached_block_header(header, includes);
    if (!block) continue;
    found.push_back({inc.file.string(), inc.line, inc.name,
                     *block == header ? from + " includes no global block header"
                                      : from + " reaches the global block header " + block->string() + " through " +
                                            header.string()});
  }
  return found;
}

// One test failure per violation, named as a compiler names a line.
void report(const std::vector<Violation>& found) {
  for (const Violation& v : found) {
    ADD_FAILURE() << "src/" << v.file << ":" << v.line << ": #include \"" << v.include << "\": " << v.reason;
  }
}

// A small source tree of a test's own, removed at the end of the test.
class TempTree {
 public:
  explicit TempTree(const std::string& name)
      : root_(fs::path(::testing::TempDir()) / (name + "_" + std::to_string(getpid()))) {
    fs::remove_all(root_);
  }
  ~TempTree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }

 private:
  fs::path root_;
};

TEST(IncludeLayers, SourceTreeIncludesOnlyLowerAreas) {
  int files_read = 0;
  const std::vector<Violation> found = scan(OSTREL_SOURCE_ROOT, files_read);
  // The tree was found and read (a wrong root would pass with nothing to check).
  EXPECT_TRUE(fs::exists(fs::path(OSTREL_SOURCE_ROOT) / "main.cpp"));
  EXPECT_GT(files_read, 100);
  report(found);
}

TEST(IncludeLayers, BlockFreeAreasIncludeNoGlobalBlock) {
  int files_read = 0;
  const std::vector<Violation> found = scan_block_includes(OSTREL_SOURCE_ROOT, files_read);
  // The block-free areas exist (a misspelt area would be checked vacuously).
  for (const std::string& area : block_free_areas())
    EXPECT_TRUE(fs::is_directory(fs::path(OSTREL_SOURCE_ROOT) / area)) << area;
  EXPECT_GT(files_read, 100);
  report(found);
}

// The global state left is the services' own: the XML writer, the process
// status, the random streams and the deferred messages, with their resets.
TEST(IncludeLayers, OnlyTheServicesKeepGlobalState) {
  const fs::path blocks = fs::path(OSTREL_SOURCE_ROOT) / "shared" / "blocks";
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(blocks)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> services = {"aixml.h", "process.h", "q7kcrn.h", "q7vxer.h", "resets.cpp", "resets.h"};
  EXPECT_EQ(names, services);
}

// The scan over a small tree of its own: each wrong include is named with
// its file and line, the allowed ones are not.
TEST(IncludeLayers, ScanNamesFileLineAndInclude) {
  const TempTree tree("include_layers");
  const auto write = [&](const std::string& name, const std::string& text) { tree.write(name, text); };
  write("main.cpp", "#include \"run/startup.h\"\n");
  write("data/reader.cpp",
        "#include \"data/reader.h\"\n"
        "#include <vector>\n"
        "#include \"language/gtline.h\"\n"
        "// #include \"run/nothing.h\" is a comment\n"
        "  #  include \"run/messages.h\"\n");
  write("data/reader.h", "#include \"local.h\"\n#include \"../model/terms.h\"\n");
  write("language/option.cpp", "#include \"shared/messages.h\"\n#include \"platform/kit.h\"\n");
  write("platform/kit.cpp", "#include \"language/option.h\"\n");
  write("extra/thing.cpp", "#include \"shared/messages.h\"\n");
  int files_read = 0;
  const std::vector<Violation> found = scan(tree.root(), files_read);
  EXPECT_EQ(files_read, 6);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].file, "data/reader.cpp");
  EXPECT_EQ(found[0].line, 5);
  EXPECT_EQ(found[0].include, "run/messages.h");
  EXPECT_EQ(found[0].reason, "data may not include run");
  EXPECT_EQ(found[1].file, "data/reader.h");
  EXPECT_EQ(found[1].line, 2);
  EXPECT_EQ(found[1].include, "../model/terms.h");
  EXPECT_EQ(found[2].file, "extra/thing.cpp");
  EXPECT_EQ(found[2].reason, "area extra has no layer");
  EXPECT_EQ(found[3].file, "platform/kit.cpp");
  EXPECT_EQ(found[3].include, "language/option.h");
}

// The block scan over a small tree: a block header named from the root or
// through "../" is found in a block-free area only; headers that merely
// start like the blocks folder, a bare name (the file's own folder),
// comments and areas outside the table are not.
TEST(IncludeLayers, BlockScanFindsBlockHeadersOfBlockFreeAreasOnly) {
  const TempTree tree("block_includes");
  const auto write = [&](const std::string& name, const std::string& text) { tree.write(name, text); };
  write("mme/absorb.cpp",
        "#include \"mme/absorb.h\"\n"
        "#include \"shared/fio/channel_numbers.h\"\n"
        "#include \"shared/blocks/workin.h\"\n"
        "// #include \"shared/blocks/facode.h\" in a comment\n"
        "#include \"shared/blocks_note.h\"\n");
  write("reml/update.h", "#include <vector>\n#include \"../shared/blocks/workch.h\"\n");
  write("report/lines.cpp", "#include \"shared/blockset/x.h\"\n#include \"shared/blocks\"\n#include \"workin.h\"\n");
  write("shared/blocks/facode.h", "#include \"workin.h\"\n");
  write("run/reader.cpp", "#include \"shared/blocks/facode.h\"\n");
  int files_read = 0;
  const std::vector<Violation> found = scan_block_includes(tree.root(), files_read);
  EXPECT_EQ(files_read, 5);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "mme/absorb.cpp");
  EXPECT_EQ(found[0].line, 3);
  EXPECT_EQ(found[0].include, "shared/blocks/workin.h");
  EXPECT_EQ(found[0].reason, "mme includes no global block header");
  EXPECT_EQ(found[1].file, "reml/update.h");
  EXPECT_EQ(found[1].line, 2);
  EXPECT_EQ(found[1].include, "../shared/blocks/workch.h");
}

// A block header reached through other headers counts as included: the
// include that leads to it is reported with the block it reaches.
TEST(IncludeLayers, BlockScanFollowsHeadersDownToTheBlocks) {
  const TempTree tree("block_reach");
  const auto write = [&](const std::string& name, const std::string& text) { tree.write(name, text); };
  write("shared/blocks/columns.h", "#include \"shared/blocks/facode.h\"\n");
  write("shared/blocks/facode.h", "#include \"shared/state/facode.h\"\n");
  write("shared/state/facode.h", "#include \"shared/limits.h\"\n");
  write("shared/getmbf.h", "#include \"shared/state/facode.h\"\n#include \"../shared/blocks/columns.h\"\n");
  write("shared/levels.h", "#include \"getmbf.h\"\n");
  write("model/terms.cpp",
        "#include \"shared/state/facode.h\"\n#include \"shared/levels.h\"\n#include \"model/terms.h\"\n");
  write("model/terms.h", "#include \"model/terms.h\"\n");  // a cycle ends the walk
  int files_read = 0;
  const std::vector<Violation> found = scan_block_includes(tree.root(), files_read);
  EXPECT_EQ(files_read, 7);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, "model/terms.cpp");
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[0].reason, "model reaches the global block header shared/blocks/columns.h through shared/levels.h");
}

}  // namespace
}  // namespace ostrel
