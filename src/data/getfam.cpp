// Family files ("!FAM"): a list of family numbers, the k-th number of each
// logical record, stored as 4-byte integers in the workspace.  Programs
// write these files list-directed: a repeat count gives its copies as
// items, and "/" ends the list (the lines after it are not read).
#include "data/getfam.h"

#include <cmath>
#include <string>

#include "language/option.h"
#include "shared/fio/channel_numbers.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/limits.h"

namespace ostrel {

namespace {
constexpr int32_t kOk = 0;
constexpr int32_t kFail = 1;

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

int32_t fail_closing(const std::string& text) {
  report(text);
  fio::close(kDesignFileChannel);
  return kFail;
}
}  // namespace

int32_t getfam(JobReader& reader, Workspace& ws, int64_t start, int64_t room, ColumnCode& code,
               FixedText<kJobLineLength>& line, DesignFileResult& result) {
  result = DesignFileResult{};
  const int32_t skip = option(reader, "!SKI!ski", 4, 0);
  const std::string file = design_file_name(line, 12, 99);
  if (file.empty()) {
    report(" Error: no file name on the !FAM line");
    return kFail;
  }
  line.clear();
  line.set(1, file.size(), file);

  fio::OpenSpec request;
  request.name = file;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  if (fio::open(kDesignFileChannel, request) != fio::kIoOk) {
    report(" Error: cannot open the !FAM file " + file);
    return kFail;
  }
  std::string s;
  for (int32_t i = 0; i < skip; ++i) {
    if (fio::read_line(kDesignFileChannel, s) != fio::kIoOk)
      return fail_closing(" Error: the !FAM file " + file + " holds fewer than the " + std::to_string(skip) +
                          " lines to skip");
  }

  const int32_t k = std::max(ConstColumnWords(code).last_argument(), 1);
  // Each entry takes 4 bytes: two to a workspace word.
  const int64_t capacity = 2 * std::max<int64_t>(room, 0);
  int64_t count = 0;
  int64_t line_number = skip;
  int32_t largest = 0;
  int32_t item = 0;    // items of the current record taken so far
  bool ended = false;  // a "/" ended the list
  while (!ended && fio::read_line(kDesignFileChannel, s) == fio::kIoOk) {
    ++line_number;
    fio::ListRead read(s);
    for (fio::FreeValue v; read.next(v);) {
      ++item;
      if (item < k) continue;
      item = 0;
      if (v.kind != fio::FreeValue::Kind::Number || !(std::fabs(v.number) < 2147483648.0))
        return fail_closing(" Error: the family number '" + v.text + "' in line " + std::to_string(line_number) +
                            " of the !FAM file " + file + " is not a number");
      if (count >= capacity)
        return fail_closing(" Error: the !FAM file " + file + " holds more entries than the workspace has room for (" +
                            std::to_string(capacity) + ")");
      const int32_t family = static_cast<int32_t>(std::trunc(v.number));
      ws.ix(2 * (start - 1) + count + 1) = family;
      ++count;
      largest = std::max(largest, family);
    }
    ended = read.ended();
  }
  if (item != 0)
    return fail_closing(" Error: the !FAM file " + file + " ends inside a record of " + std::to_string(k) + " items");
  fio::close(kDesignFileChannel);
  result.level_count = largest;
  result.stored_length = count;
  result.further_count = skip;
  return kOk;
}

}  // namespace ostrel
