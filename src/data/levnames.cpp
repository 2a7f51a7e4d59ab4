// Level names given with "!L" on a field definition (see levnames.h).
#include "data/levnames.h"

#include <algorithm>
#include <string>

#include "data/scanline.h"
#include "language/gtline.h"
#include "language/option.h"
#include "shared/fio/channel_numbers.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"

namespace ostrel {

namespace {

using scanline::file_exists;
using scanline::is_letter;
using scanline::kLine;

constexpr std::size_t kLabelFileColumns = 60;  // characters of a label-file line that are read
constexpr std::size_t kWorkTextLength = 2048;  // the report line of a label file
constexpr int32_t kLongestLabel = static_cast<int32_t>(decltype(alpha_t::jobline)::length);  // "!LL" cap

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

// The "!L" qualifier over the job line, with the run state it writes the
// label directory entries and the label width into.
class LevelNames : public scanline::Line, private FieldDefState {
 public:
  explicit LevelNames(FieldDefState& st)
      : Line(st.alpha.jobline, st.workin.line_length, st.alpha.data_folder), FieldDefState(st) {}

 private:
  // Writes one level name with its slot to the labels scratch channel.
  void write_name(reord_t::LabelBlock& block, int32_t& slots, std::string_view name, int32_t length) {
    ++block.label_count;
    ++slots;
    fio::write_line(kLabelsScratchChannel, fio::format("(I8,A)", slots, std::string(name)));
    facode.label_width = std::max(facode.label_width, length);
  }

  // The name on one line of a label file, "" when the line holds none.  The
  // length counts the character that ends the name.
  std::string file_line_name(std::string line, bool first, int32_t& length) {
    if (line.size() > kLabelFileColumns) line.resize(kLabelFileColumns);
    if (!worklg.special_char) {
      if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    }
    const auto lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos) return {};
    line.erase(0, lead);
    line.resize(len_trim(line));
    if (first && line.rfind("Identity", 0) == 0) return {};
    std::string name;
    if (is_quote(line[0])) {
      const auto close = line.find(line[0], 1);
      name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      std::replace(name.begin(), name.end(), ' ', '_');
    } else {
      auto separator = line.find('\t');
      if (separator == std::string::npos) separator = line.find(',');
      const auto blank = line.find(' ');
      const auto end = (separator != std::string::npos && separator < blank) ? separator : blank;
      name = line.substr(0, end);
    }
    length = static_cast<int32_t>(name.size()) + 1;
    return name;
  }

 public:
  int alnames(FieldDefScan& scan, int32_t entry, std::string_view name) {
    std::string path(name);
    if (!file_exists(path)) path = data_folder() + path;
    fio::OpenSpec request;
    request.name = path;
    request.status = fio::Status::Old;
    request.action = fio::Action::Read;
    if (fio::open(kLabelFileChannel, request) != fio::kIoOk) return 1;

    reord_t::LabelBlock& block = reord.label_block[static_cast<std::size_t>(entry)];
    std::string work = std::string(name) + ": ";
    std::string record;
    const int32_t headings = option(reader, "!LSK!SKI", 4, 1);
    bool ended = false;
    for (int32_t i = 0; i < headings && !ended; ++i) ended = fio::read_line(kLabelFileChannel, record) != fio::kIoOk;
    int32_t count = 0;
    std::string last;
    while (!ended && fio::read_line(kLabelFileChannel, record) == fio::kIoOk) {
      int32_t length = 0;
      const std::string label = file_line_name(record, count == 0, length);
      if (label.empty()) continue;
      if (count == 0) work += label + " ... ";
      last = label;
      ++count;
      write_name(block, *scan.label_slots_in_use, label + " ", length);
    }
    work += last;
    if (work.size() > kWorkTextLength) work.resize(kWorkTextLength);
    report(fio::format("(1X,I0,A,A)", count, " level names read from ", work));
    fio::close(kLabelFileChannel);
    return 0;
  }

  LevelNamesOutcome qualifier(FieldDefScan& s) {
    const int32_t l = s.position;
    int32_t& slots = *s.label_slots_in_use;

    // "!LL 20": the label width.
    if (at(l + 1) != ' ') {
      int32_t p = l + 1;
      while (is_letter(at(p))) ++p;
      const int32_t width = number_follows(p) ? read_integer(reader, p) : 0;
      // No label is longer than the job line that holds it, so a larger width
      // would only make the level-label table (capacity x width characters)
      // too large to allocate.
      facode.label_width = std::max(facode.label_width, std::min(width, kLongestLabel));
      s.position = p;
      return {LevelNamesResult::kDone, {}};
    }

    // The directory entry the names belong to: the "!A" entry of this field,
    // or a new entry of a factor whose levels are numbered by the data.
    int32_t e = reord.label_block_count;
    if (e >= 1 && facode.field_label_code[static_cast<std::size_t>(s.field)] == e) {
      const auto& block = reord.label_block[static_cast<std::size_t>(e)];
      if (block.block_start > facode.label_capacity) {
        // An integer-coded factor keeps codes, not names: there is no room
        // for names in its block.
        report(" Error: !L level names cannot be given for the integer-coded factor " +
               std::string(facode.columns.name(s.column).trimmed()));
        return {LevelNamesResult::kParseError, {}};
      }
      slots = static_cast<int32_t>(block.block_start);
    } else {
      e = reord.label_block_count + 1;
      if (e > kMaxLabelBlocks) return {LevelNamesResult::kTooManyBlocks, {}};
      reord.label_block_count = e;
      facode.field_label_code[static_cast<std::size_t>(s.field)] = static_cast<int16_t>(label_code::kListedBase - e);
      reord.label_block[static_cast<std::size_t>(e)] = reord_t::LabelBlock{};
      reord.label_block[static_cast<std::size_t>(e)].block_start = slots;
    }
    reord_t::LabelBlock& block = reord.label_block[static_cast<std::size_t>(e)];
    block.label_count = 0;
    reord.label_block[static_cast<std::size_t>(e + 1)].block_start = facode.label_capacity;

    int32_t p = l;
    while (p <= kLine && at(p) != ' ' && at(p) != ',') ++p;
    bool first = true;
    for (;;) {
      p = skip_blanks(p);
      if (p > last_nonblank()) break;
      const char c = at(p);
      if (c == ',') {
        if (rest_blank(p + 1)) {
          // A final comma: the list goes on on the next job line.
          if (gtline(reader, s.job_channel) != 0) {
            reord.label_block_count = 0;
            return {LevelNamesResult::kFailed, Status::failure()};
          }
          set_line_length();
          commas_to_blanks();
          if (workin.b_value == 0) echo_definition_line(alpha.jobline, 2);
          p = 1;
        } else {
          ++p;
        }
        continue;
      }
      if (c == '!') break;
      if (first) {
        first = false;
        if (is_quote(c)) {
          // A label file named in quotes.
          const int32_t close = [&] {
            for (int32_t q = p + 1; q <= kLine; ++q)
              if (at(q) == c) return q;
            return 0;
          }();
          const std::string file = close > 0 ? part(p + 1, close - 1) : part(p + 1, last_nonblank());
          if (close == 0 || close == p + 1 || alnames(s, e, file) != 0)
            return {LevelNamesResult::kFailed, Status::failure("Failed opening file " + file)};
          for (int32_t q = p; q <= close; ++q) set_at(q, ' ');
          p = close + 1;
          break;
        }
        if (part(p, last_nonblank()).find('.') != std::string::npos) {
          const int32_t end = next_blank(p);
          const std::string item = part(p, end - 1);
          const std::string folder = data_folder();
          if (file_exists(item) || (!folder.empty() && file_exists(folder + item))) {
            if (alnames(s, e, item) != 0)
              return {LevelNamesResult::kFailed, Status::failure("Failed opening file " + item)};
            p = end;
            break;
          }
          report("Note: " + item + " is taken as the first class label for " +
                 std::string(facode.columns.name(facode.columns.count()).trimmed()));
        }
      }
      int32_t end = p;
      while (end <= kLine && at(end) != ' ' && at(end) != ',') ++end;
      const std::string name = part(p, end - 1);
      write_name(block, slots, name, static_cast<int32_t>(name.size()));
      p = end;
    }
    s.position = p;

    const int64_t count = block.label_count;
    if (count < 1) return {LevelNamesResult::kParseError, {}};
    block.record_word = s.field;
    pending_column(facode, s.column).set_size(static_cast<int32_t>(count));
    ++slots;  // the end marker's slot
    block.level_map_offset = s.default_map_offset;
    return {LevelNamesResult::kDone, {}};
  }
};

}  // namespace

int alnames(FieldDefState& st, FieldDefScan& scan, int32_t entry, std::string_view name) {
  return LevelNames(st).alnames(scan, entry, name);
}

LevelNamesOutcome level_names_qualifier(FieldDefState& st, FieldDefScan& scan) {
  return LevelNames(st).qualifier(scan);
}

}  // namespace ostrel
