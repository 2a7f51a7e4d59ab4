// The level-value file: writing and restoring the label blocks.
#include "data/vll.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "data/identity.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {
namespace {

constexpr std::size_t kNameWidth = kColumnNameLength;
constexpr int kCodesPerLine = 8;
// Must agree with the "(I10)" that write_file uses, because read_file cuts each code line at
// multiples of this width.
constexpr std::size_t kCodeWidth = 10;

// Directory entry of column k's block: the label code of the column's first
// input field when it names a label block, else 0.
int32_t section_entry(const VllState& st, int32_t k) {
  const int32_t field = st.smllcm.rlevel[static_cast<std::size_t>(k)];
  // The field number is checked before it indexes field_label_code, and the code below before
  // callers use it as an index into label_block.
  if (field < 1 || field > st.reord.record_length || field > facode_t::kMaxFields) return 0;
  const int32_t code = st.facode.field_label_code[static_cast<std::size_t>(field)];
  if (code < 1 || code > reord_t::kMaxBlocks) return 0;
  return code;
}

// An integer field read as a formatted I descriptor: blanks are ignored and
// an all-blank field is 0.  False when the field holds anything else.
bool read_int(std::string_view field, int64_t& value) {
  // Blanks are dropped wherever they stand, so "1 2" reads as 12.
  std::string digits;
  for (char c : field)
    if (c != ' ') digits.push_back(c);
  if (digits.empty()) {
    value = 0;
    return true;
  }
  // std::from_chars accepts a minus sign but no leading plus, so the plus is stepped over here.
  const char* first = digits.data();
  if (*first == '+') ++first;
  const char* last = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Requiring ptr == last refuses trailing characters such as "12x"; a number too large for
  // int64_t fails through ec.
  return ec == std::errc{} && ptr == last;
}

// Characters [from, from + width) of a line, blank padded.
std::string_view part(const std::string& line, std::size_t from, std::size_t width) {
  // substr throws when its start lies past the end of the string. The empty view returned instead
  // makes read_int give 0 for fields beyond a short line. The view points into `line`, so it is
  // valid only until that string changes.
  if (from >= line.size()) return {};
  return std::string_view(line).substr(from, width);
}

struct Header {
  std::string name;
  int64_t length = 0, start = 0, count = 0, map_offset = 0, record_word = 0;
};

bool read_header(const std::string& line, Header& h) {
  std::string name(part(line, 0, kNameWidth));
  // Padded to the full width so that it compares equal to column_name even when the line is
  // shorter than the name field.
  name.resize(kNameWidth, ' ');
  h.name = name;
  // The offsets follow the header format (A48,I14,I14,3I10): 48, 48+14=62, 62+14=76, then steps of
  // 10. Changing the format in write_file means changing them here too.
  return read_int(part(line, 48, 14), h.length) && read_int(part(line, 62, 14), h.start) &&
         read_int(part(line, 76, 10), h.count) && read_int(part(line, 86, 10), h.map_offset) &&
         read_int(part(line, 96, 10), h.record_word);
}

std::string column_name(const facode_t& facode, int32_t k) {
  std::string name(facode.columns.name(k).trimmed());
  name.resize(kNameWidth, ' ');
  return name;
}

// `sections` carries the number of sections already applied, since those stay in force after a
// later one fails.
VllResult corrupt(const std::string& file_name, int64_t line_number, const std::string& what, int32_t sections) {
  return {kVllCorrupt,
          " Warning: level-value file " + file_name + " line " + std::to_string(line_number) + ": " + what +
              "; its remaining labels are not used.",
          sections};
}

// ---------------------------------------------------------------------------

VllResult write_file(const VllState& st, std::span<const int32_t> idtable, int32_t idform, int64_t workspace_length,
                     const LevelLabelTable& table, const std::string& file_name) {
  VllResult result;
  // The process id keeps runs in different processes from sharing a temporary file, and the common
  // path prefix keeps it in the target's directory, so the rename stays within one file system.
  const std::string temp = file_name + "." + std::to_string(::getpid()) + ".tmp";
  if (fio::open(kVllChannel, {.name = temp, .status = fio::Status::Unknown}) != fio::kIoOk) return result;
  int rc = fio::kIoOk;
  // The first failure sticks in rc and turns later calls into no-ops, so the loops below need no
  // checks of their own and rc is tested once after the close.
  auto put = [&](const std::string& text) {
    if (rc == fio::kIoOk) rc = fio::write_line(kVllChannel, text);
  };
  for (int32_t k = 1; k <= st.facode.columns.count() && rc == fio::kIoOk; ++k) {
    const int32_t e = section_entry(st, k);
    if (e == 0) continue;
    const auto& b = st.reord.label_block[static_cast<std::size_t>(e)];
    if (b.block_start < -1) continue;
    put(fio::format("(A48,I14,I14,3I10)", st.facode.columns.name(k).str(), workspace_length, b.block_start,
                    b.label_count, b.level_map_offset, b.record_word));
    // The block start alone tells the kind of block, here and in read_file. With a capacity of
    // 900, a start of 1000 means integer codes; 20 of them fill elements 1000 to 1019 of the
    // zero-based vector and take lines of 8, 8 and 4.
    if (b.block_start > table.capacity) {
      // Codes at positions start+1 .. start+count, eight to a line.
      const int64_t last = std::min<int64_t>(b.block_start + b.label_count, static_cast<int64_t>(table.codes.size()));
      std::string line;
      int n = 0;
      for (int64_t i = b.block_start + 1; i <= last; ++i) {
        line += fio::format("(I10)", table.codes[static_cast<std::size_t>(i - 1)]);
        if (++n == kCodesPerLine) {
          put(line);
          line.clear();
          n = 0;
        }
      }
      if (n > 0) put(line);
    } else if (b.block_start >= 0) {
      const int64_t last = std::min<int64_t>(b.block_start + b.label_count, table.capacity);
      for (int64_t s = b.block_start + 1; s <= last; ++s) put(std::string(table.slot(s)));
    } else {
      for (int64_t i = 1; i <= b.label_count; ++i) {
        int32_t length = 0;
        const IdentityText text = aipstr(idtable, length, static_cast<int32_t>(i), idform, st.pedigree_entries);
        put(std::string(text.trimmed()));
      }
    }
    ++result.sections;
  }
  fio::close(kVllChannel);
  std::error_code ec;
  // The rename comes after the close and only when each line was written, so an earlier
  // level-value file stays in place until a complete one replaces it.
  if (rc == fio::kIoOk) std::filesystem::rename(temp, file_name, ec);
  if (rc != fio::kIoOk || ec) {
    std::filesystem::remove(temp, ec);
    return {kVllWriteFailed, " Warning: the level-value file " + file_name + " could not be written.", 0};
  }
  return result;
}

// ---------------------------------------------------------------------------

VllResult read_file(const VllState& st, int64_t workspace_length, LevelLabelTable& table,
                    const std::string& file_name) {
  VllResult result;
  if (fio::open(kVllChannel, {.name = file_name, .status = fio::Status::Old, .action = fio::Action::Read}) !=
      fio::kIoOk)
    return result;
  int64_t line_number = 0;
  std::string line;
  // Counts only lines that were read, so a message about a cut file names the last line present.
  auto next = [&]() {
    const int rc = fio::read_line(kVllChannel, line);
    if (rc == fio::kIoOk) ++line_number;
    return rc;
  };
  for (int32_t k = 1; k <= st.facode.columns.count(); ++k) {
    const int32_t e = section_entry(st, k);
    if (e == 0) continue;
    if (next() != fio::kIoOk) break;  // the file holds no more sections
    Header h;
    if (!read_header(line, h)) {
      result = corrupt(file_name, line_number, "the header cannot be read", result.sections);
      break;
    }
    // Sections carry no column number, so the name is the check that file and run are still in
    // step. Sections applied before a mismatch are kept.
    if (h.name != column_name(st.facode, k)) break;  // written for other field definitions
    if (h.count < 0) {
      result = corrupt(file_name, line_number, "negative label count", result.sections);
      break;
    }
    // A section is read whole before it changes the table, so that a bad or
    // cut body leaves the block as the run has it.
    int64_t start = h.start;
    std::vector<int32_t> codes;
    std::vector<std::string> labels;
    std::string failure;
    auto cut_inside = [&](const char* what) {
      failure =
          std::string("the file ends inside the ") + what + " of " + std::string(st.facode.columns.name(k).trimmed());
    };
    if (h.start > table.capacity) {
      // Integer codes are placed relative to the end of the workspace, so the block keeps its
      // distance from that end when the length differs. Start 5000 written at length 10000 becomes
      // 7000 at length 12000.
      start = h.start - h.length + workspace_length;
      // Comparing the count with the room left avoids adding two values from the file. A start
      // beyond the array makes the room negative, which refuses even a count of 0.
      if (start < table.capacity || h.count > static_cast<int64_t>(table.codes.size()) - start) {
        result = corrupt(file_name, line_number, "integer codes lie outside the code array", result.sections);
        break;
      }
      // A break in the inner loop leaves only that loop; the test of `failure` is what ends this
      // one.
      while (static_cast<int64_t>(codes.size()) < h.count && failure.empty()) {
        if (next() != fio::kIoOk) {
          cut_inside("codes");
          break;
        }
        for (int j = 0; j < kCodesPerLine && static_cast<int64_t>(codes.size()) < h.count; ++j) {
          int64_t v = 0;
          // The range is checked in 64 bits first, because the narrowing cast below would
          // otherwise change an oversized value silently.
          if (!read_int(part(line, static_cast<std::size_t>(j) * kCodeWidth, kCodeWidth), v) || v < INT32_MIN ||
              v > INT32_MAX) {
            failure = "an integer code cannot be read";
            break;
          }
          codes.push_back(static_cast<int32_t>(v));
        }
      }
    } else if (h.start >= 0) {
      // The start is between 0 and the capacity here, so the subtraction cannot overflow. With
      // capacity 100 and start 95, a count of 5 fits and 6 is refused.
      if (h.count > table.capacity - h.start) {
        result = corrupt(file_name, line_number, "labels lie outside the label table", result.sections);
        break;
      }
      while (static_cast<int64_t>(labels.size()) < h.count) {
        if (next() != fio::kIoOk) {
          cut_inside("labels");
          break;
        }
        labels.push_back(line);
      }
    } else if (h.start == -1) {
      // Nothing is stored, but the lines must be consumed so that the next read lands on the
      // following section's header.
      for (int64_t i = 0; i < h.count; ++i)
        if (next() != fio::kIoOk) {
          cut_inside("identities");
          break;
        }
    } else {
      result = corrupt(file_name, line_number, "block start below -1", result.sections);
      break;
    }
    if (!failure.empty()) {
      result = corrupt(file_name, line_number, failure, result.sections);
      break;
    }
    // From here on the section is complete and checked. Codes use zero-based elements and label
    // slots are numbered from 1, hence start + i here and start + 1 + i below.
    for (std::size_t i = 0; i < codes.size(); ++i) table.codes[static_cast<std::size_t>(start) + i] = codes[i];
    for (std::size_t i = 0; i < labels.size(); ++i) table.set_slot(start + 1 + static_cast<int64_t>(i), labels[i]);
    // `st` is const, but its reord member is a reference to non-const, so the directory of the run
    // itself is updated.
    auto& b = st.reord.label_block[static_cast<std::size_t>(e)];
    b.label_count = h.count;
    b.level_map_offset = h.map_offset;
    b.record_word = h.record_word;
    // Takes the relocated start rather than h.start, so that the entry points to where the codes
    // were just placed in this workspace.
    b.block_start = start;
    ++result.sections;
  }
  fio::close(kVllChannel);
  return result;
}

}  // namespace

std::string vll_file_name(std::string_view job_name) {
  std::string name(job_name);
  name += "  ";  // the name as a blank-padded text
  // The two blanks make ".os" count only at the end of the name: "wheat.os" gives "wheat.vll",
  // while "a.os.b" keeps its full text and gives "a.os.b.vll". The blanks appended above also
  // guarantee that the second search finds a match.
  std::size_t end = name.find(".os  ");
  if (end == std::string::npos) end = name.find("  ");
  return name.substr(0, end) + ".vll";
}

VllResult savevll(const VllState& st, std::span<const int32_t> idtable, int32_t idform, int64_t workspace_length,
                  LevelLabelTable& table, int mode, const std::string& file_name) {
  // The identity table and its form matter only for writing, as restoring skips the identity
  // texts.
  if (mode == 0) return write_file(st, idtable, idform, workspace_length, table, file_name);
  return read_file(st, workspace_length, table, file_name);
}

VllResult savevll(const VllState& st, std::span<const int32_t> idtable, int32_t idform, int64_t workspace_length,
                  LevelLabelTable& table, int mode) {
  return savevll(st, idtable, idform, workspace_length, table, mode, vll_file_name(st.alpha.jobname.view()));
}

}  // namespace ostrel
