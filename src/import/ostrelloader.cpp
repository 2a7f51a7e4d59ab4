// The wrapper around the data-import library's entry.
#include "import/ostrelloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "import/ostrelload.h"

namespace ostrel {

namespace {

std::string_view trim_trailing(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Folder part of a name (up to and without its last "/"; "/" for a file
// at the root) and the file's own name.
std::pair<std::string, std::string> split_name(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(name)};
  std::string folder(name.substr(0, slash));
  if (folder.empty()) folder = "/";
  return {folder, std::string(name.substr(slash + 1))};
}

// Moves the process into a folder for the life of the object and back
// again afterwards.
class FolderVisit {
 public:
  explicit FolderVisit(const std::string& folder) {
    if (folder.empty()) {
      ok_ = true;
      return;
    }
    home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok_ = home_ >= 0 && ::chdir(folder.c_str()) == 0;
  }
  ~FolderVisit() {
    if (home_ >= 0) {
      [[maybe_unused]] const int rc = ::fchdir(home_);
      ::close(home_);
    }
  }
  FolderVisit(const FolderVisit&) = delete;
  FolderVisit& operator=(const FolderVisit&) = delete;
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

}  // namespace

ImportNames import_names(std::string_view input, std::string_view output) {
  ImportNames n;
  auto [in_folder, in_file] = split_name(trim_trailing(input));
  auto [out_folder, out_file] = split_name(trim_trailing(output));
  if (in_folder != out_folder) return n;
  n.ok = true;
  n.folder = std::move(in_folder);
  n.input = std::move(in_file);
  n.output = std::move(out_file);
  return n;
}

std::string import_warnings_file(std::string_view input) {
  const std::filesystem::path name = q7s_get_temp_path() + kImportWarningsFile;
  if (name.is_absolute()) return name.string();
  const std::string folder = split_name(trim_trailing(input)).first;
  if (folder.empty()) return name.string();
  return (std::filesystem::path(folder) / name).string();
}

int32_t ostrelloader(std::string_view input, std::string_view output, std::string_view sheet, std::string_view range) {
  const ImportNames names = import_names(input, output);
  if (!names.ok) return import_status::kCannotWrite;
  const FolderVisit visit(names.folder);
  if (!visit.ok()) return import_status::kCannotOpen;
  // An empty name stays empty: the entry itself reports it.
  const std::string sheet_text(trim_trailing(sheet));
  const std::string range_text(trim_trailing(range));
  return static_cast<int32_t>(
      OSTRELLOAD(names.input.c_str(), names.output.c_str(), sheet_text.c_str(), range_text.c_str()));
}

}  // namespace ostrel
