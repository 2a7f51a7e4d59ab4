// aipeda: the steps of the pedigree line after its qualifiers.
#include <algorithm>
#include <string>
#include <vector>

#include "genetics/pedigree_line.h"
#include "genetics/inverse_cache.h"
#include "genetics/pedigree_sort.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"

namespace ostrel {

namespace {

void report(std::string_view text) { fio::write_line(channel::kReport, text); }

// The report alone when `screen` is the report.
void screen_and_report(int32_t screen, std::string_view text) {
  if (screen != channel::kReport) fio::write_line(screen, text);
  report(text);
}

// The cause of a pedigree in error, after the texts that end the reading:
// the screen gets it too, since the report may not be read.
void name_fault(int32_t screen, const std::vector<std::string>& lines) {
  for (const std::string& text : lines) {
    if (screen != channel::kReport) fio::write_line(screen, text);
    report(text);
  }
}

// The first error of the file that the reading met, as lines to show.
std::vector<std::string> read_fault(const PedigreeLineArgs& a) {
  const PedigreeResult& r = a.outcome.read;
  if (r.fault_line == 0) return {};
  std::vector<std::string> lines{" Error: " + r.fault + " " + std::to_string(a.settings.skip + r.fault_line) + " of " +
                                 a.file_name + ": " + r.fault_text};
  if (!r.fault_advice.empty()) lines.push_back(std::string(8, ' ') + r.fault_advice);
  return lines;
}

}  // namespace

void report_pedigree_in_error(const PedigreeLineArgs& a) {
  // A fault the reading found in the file is the cause: the screen shows
  // it alone, since the memory advice would send the user the wrong way;
  // the report keeps the whole account.
  const std::vector<std::string> fault = read_fault(a);
  const int32_t screen = fault.empty() ? a.screen_channel : channel::kReport;
  screen_and_report(screen, " Overflow or error processing pedigree:");
  screen_and_report(screen, fio::format("(A,I10,A,I8,A,I8)", " maxPED=", a.areas.division.max_ped, ", Individual ",
                                        a.outcome.status, " of ", a.outcome.read.nident));
  screen_and_report(screen, " Maybe increase MEMORY (-Ss) option or verify pedigree file");
  name_fault(a.screen_channel, fault);
}

namespace {

int32_t sort_file(PedigreeLineArgs& a) {
  PedigreeSettings& s = a.settings;
  if (!s.sort) return 0;
  if (!sort_pedigree_file(a)) return kPedigreeFailure;
  const char* field = s.fgen ? "FGEN" : (s.xlink > 0 ? "XLINK" : nullptr);
  if (field != nullptr) {
    report(std::string(" Warning: Check the 4th (") + field + ") field of any parent records");
    report(std::string(10, ' ') + "inserted in the sorted pedigree.");
  }
  return 0;
}

// Steps 10 and 11: the file opened on channel 27, its header lines passed.
int32_t open_pedigree(PedigreeLineArgs& a) {
  PedigreeSettings& s = a.settings;
  std::string name = a.file_name;
  if (!fio::exists(name) && !a.folder_prefix.empty()) name = a.folder_prefix + name;
  fio::OpenSpec request;
  request.name = name;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  if (fio::open(kPedigreeChannel, request) != fio::kIoOk) {
    report(" Unable to open pedigree file " + name);
    return kPedigreeFailure;
  }
  a.file_name = name;
  const std::string spaced = name + " ";
  s.csv = spaced.find(".csv ") != std::string::npos || spaced.find(".CSV ") != std::string::npos;
  report(fio::format("(A,A,A,I0,A)", "Reading pedigree file ", name, ": skipping ", s.skip, " lines"));
  s.para = "Sire";
  s.parb = s.mgs > 0 ? "MGS " : "Dam ";
  std::string line;
  for (int32_t k = 1; k <= s.skip; ++k) {
    if (fio::read_line(kPedigreeChannel, line) != fio::kIoOk) return kPedigreeFailure;
    if (k != 1) continue;
    if (line.size() >= 4 && line[3] == '\0') {
      report(" Warning: Pedigree file appears to be in some two-byte coding");
      report("          that Ostrel may not handle correctly: " + line.substr(0, 20));
      q7verror("Pedigree file may be Unicode and not readable by Ostrel", 1);
    }
    report(" Pedigree Header Line: " + line);
    // The second and third words (runs of characters from "A" upward)
    // label the parents; a word running to the end of the line is not
    // taken.
    std::string words[3];
    std::size_t i = 0;
    for (int w = 0; w < 3 && i < line.size(); ++w) {
      while (i < line.size() && static_cast<unsigned char>(line[i]) < 'A') ++i;
      const std::size_t start = i;
      while (i < line.size() && static_cast<unsigned char>(line[i]) >= 'A') ++i;
      if (i < line.size()) words[w] = line.substr(start, i - start);
    }
    if (!words[1].empty()) s.para = (words[1] + "    ").substr(0, 4);
    if (!words[2].empty()) s.parb = (words[2] + "    ").substr(0, 4);
  }
  if (s.groups > 0) q7verror("Use !LAST qualifier to make sure GROUPS absorbed last.", 1);
  return 0;
}

// Steps 13 to 15: the size line and the output files.
int32_t report_and_write(const PedigreeState& state, PedigreeLineArgs& a) {
  screen_and_report(a.screen_channel,
                    fio::format("(A,A,A,I8,A,I8,A)", " PEDIGREE [", a.file_name + " ", "] has ", a.outcome.read.entries,
                                " identities,", a.outcome.inverse.nonzero, " Non zero elements"));
  write_pedigree_files(a, state.base_name());
  return 0;
}

}  // namespace

bool sort_pedigree_file(PedigreeLineArgs& a) {
  const PedigreeSettings& s = a.settings;
  SortArgs sort;
  sort.file_name = a.file_name;
  sort.header_lines = s.skip;
  sort.groups = s.groups;
  sort.duplicate_flag = s.rep;
  sort.table = a.areas.area;
  sort.workspace_words = a.areas.free_words;
  sort.channel = a.screen_channel;
  sort.upper = s.upper;
  if (aipsrt(sort) != 0) {
    name_fault(a.screen_channel, sort.fault);
    return false;
  }
  a.file_name = sort.file_name;
  return true;
}

int32_t aipeda(PedigreeState& state, PedigreeLineArgs& a) {
  PedigreeSettings& s = a.settings;
  s = PedigreeSettings{};
  if (read_pedigree_qualifiers(state.reader, state.jobline, s) != 0) return kPedigreeFailure;
  if (!pedigree_file_name(state.jobline, a.file_name)) return kPedigreeFailure;
  if (s.xlink > 0) {
    report(" Notice: For creating the sex linked relationship matrix inverse,");
    report(std::string(6, ' ') + "the first parent is assumed XY and the second assumed XX.");
  }
  if (sort_file(a) != 0) return kPedigreeFailure;
  if (s.method == 0) s.method = 3;
  if (s.method == 5 && !a.test_mode) {
    q7verror("!DOMINANCE method is not available", 3);
    return kPedigreeFailure;
  }
  // The cache serves the additive inverse only: not with !DOM, !XLINK
  // or !MAKE.
  const bool cached = s.method + s.dom < 6 && s.xlink <= 0;
  const int32_t cache_method = s.method;
  std::string file = a.file_name;
  if (!fio::exists(file) && !a.folder_prefix.empty()) file = a.folder_prefix + file;
  const std::string key = cached ? inverse_cache_key(file, s) : std::string();
  if (cached && !s.make && restore_pedigree_cache(state, a, key, cache_method, divide_pedigree_area)) {
    a.file_name = file;
    screen_and_report(a.screen_channel, " A-inverse retrieved from " + state.cache_file().name);
    return report_and_write(state, a);
  }
  const int32_t opened = open_pedigree(a);
  if (opened != 0) {
    fio::close(kPedigreeChannel);
    return opened;
  }
  const int64_t start = a.real_position;
  a.outcome =
      aipedm(kPedigreeChannel, s, a.areas, a.real_position, a.record, a.builder, state.base_name(), state.entries);
  fio::close(kPedigreeChannel);
  if (a.outcome.status == 0 && cached) keep_pedigree_cache(state, a, key, cache_method, start);
  // A pedigree that did not fit goes back to the caller, which asks for a
  // larger workspace; the lines below are for a pedigree in error.
  if (a.outcome.status > 0 && a.outcome.out_of_room) return kPedigreeFailure;
  if (a.outcome.status > 0) {
    report_pedigree_in_error(a);
    a.file_name = "Pedigree in error or out of workspace";
    return kPedigreeFailure;
  }
  return report_and_write(state, a);
}

}  // namespace ostrel
