// aipedr: the reader of the older pedigree route.  One pass; a line with
// fewer than three fields (a blank line included) ends the pedigree.
#include <algorithm>
#include <string>

#include "genetics/older_pedigree.h"
#include "genetics/pedigree_text.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"

namespace ostrel {

namespace {

// Reads a pedigree in one pass into its areas: parent pairs, roles, inbreeding and the identity
// table. An entry is always opened ahead of use; each line is then taken in the order third field,
// second field, first field, and each new identity fills the open entry and opens the next.
// Parents first met on a line are therefore numbered before their offspring. A step that returns
// false ends the reading with the reason in the result; otherwise the closing step fixes the
// counts and the status.
constexpr int32_t kErrorLimit = 10;    // more errors than this end the reading
constexpr int32_t kReportedBoth = 10;  // identities in both parent columns listed
constexpr int32_t kOverflow = 12;
constexpr std::size_t kLineLength = 4096;

void report(std::string_view text) { fio::write_line(7, text); }

class OlderReader {
 public:
  OlderReader(int32_t channel, PedigreeSettings& s, PedigreeAreas& a, int32_t& entries)
      : channel_(channel), s_(s), a_(a), entries_(entries) {}
  PedigreeResult run();

 private:
  std::span<int32_t> table() { return a_.table(); }
  std::span<int32_t> order() { return a_.order(); }
  bool pack(std::string_view field, int32_t& code, int32_t& isnew);
  bool parent(std::string_view field, int column, const std::string& line, int32_t& code);
  bool individual(std::string_view field, const std::string& line, const PedigreeFields& f, int32_t s, int32_t d);
  bool next_entry();
  bool count_error(const PedigreeFault& fault, std::string_view text);
  void finish();

  int32_t channel_;
  PedigreeSettings& s_;
  PedigreeAreas& a_;
  int32_t& entries_;  // the caller's entry count, set at the end of the file
  PedigreeResult r_;
  // The open entry, one past the last one filled.
  int32_t e_ = 0;
  int32_t errors_ = 0;
  int32_t invalid_ = 0;
  int64_t line_no_ = 0;
};

// Counts an error of the file; the first one is kept with its line, so
// that the end of the reading can name it on the screen.
bool OlderReader::count_error(const PedigreeFault& fault, std::string_view text) {
  r_.note_fault(line_no_, fault.what, text, fault.advice);
  // The tenth error still returns true, so reading goes on to list more of them; the eleventh
  // returns false and ends it.
  return ++errors_ <= kErrorLimit;
}

// Step 1: the next entry, its parent pair cleared.
bool OlderReader::next_entry() {
  ++e_;
  // Tested before the parent pair is cleared, so nothing is written past the division. As entries
  // are opened ahead, filling entry 1000 of a division of 1000 already asks for 1001 and
  // overflows: 999 entries fit.
  if (e_ > a_.division.max_ped) {
    r_.status = kOverflow;
    r_.out_of_room = true;
    return false;
  }
  first_parent(a_, e_) = 0;
  second_parent(a_, e_) = 0;
  return true;
}

bool OlderReader::pack(std::string_view field, int32_t& code, int32_t& isnew) {
  IdentityText text;
  // Longer names are cut, so two names that agree up to this length are the same identity.
  text.assign(field.substr(0, std::min<std::size_t>(field.size(), IdentityText::length)));
  // A copy, so that the switch signalled through `form` leaves the form in the result unchanged.
  int32_t form = r_.idform;
  const int32_t rc =
      aipack(text, table(), r_.idwords, form, code, a_.division.max_ped, order(), r_.nident, isnew, invalid_);
  if (rc == kAipackFull) {
    r_.status = kOverflow;
    r_.out_of_room = true;
    return false;
  }
  if (form == kIdentitySwitch) {
    // This route has no switch to alphanumeric identities.
    report(" Notice: !ALPHA qualifier is required for AlphaNumeric pedigree names ");
    report(std::string(9, ' ') + std::string(field));
    const PedigreeFault fault = non_integer_identity_fault();
    r_.note_fault(line_no_, fault.what, field, fault.advice);
    r_.status = 1;
    return false;
  }
  return true;
}

// Fields 3 (column 2) and 2 (column 1).
bool OlderReader::parent(std::string_view field, int column, const std::string& line, int32_t& code) {
  int32_t isnew = 0;
  if (!pack(field, code, isnew)) return false;
  // Code 0 is an unknown parent: it takes no entry and has no role.
  if (code == 0) return true;
  const std::string place = std::to_string(line_no_) + " " + std::to_string(column + 1) + " ";
  if (isnew == 0) {
    int32_t& role = role_of(a_, code);
    if (role == 0) {
      role = column;
    } else if (role != column && role != 4 && s_.mgs == 0) {
      // Someone seen in both parent columns gets role 4, which is not changed again, so each
      // identity is counted once. With mgs nonzero the first role is kept and nothing is reported.
      role = 4;
      if (++r_.both_parent_count <= kReportedBoth)
        report(" Pedigree check: " + std::string(field.substr(0, 21)) + " occurs as Sire and Dam: " + " Line " + place +
               std::to_string(role) + " " + std::to_string(code) + " " + std::to_string(e_) + " ");
    }
    return true;
  }
  // The new parent fills the open entry, whose own parents are still 0 from next_entry. Entries up
  // to the number of groups are the genetic groups and have role 4.
  role_of(a_, e_) = e_ > s_.groups ? column : 4;
  if (s_.groups > 0) {
    report(" Pedigree check: " + std::string(field) + " Must be assigned to a genetic group " + "Line " + place +
           std::to_string(column) + " " + std::to_string(code) + " " + std::to_string(e_));
    role_of(a_, e_) = 4;
    // The entry is kept in spite of the error, so that reading can go on and find further errors.
    if (!count_error(ungrouped_parent_fault(field), line)) return false;
  }
  a_.pedval[static_cast<std::size_t>(e_)] = s_.base_inbreeding;
  return next_entry();
}

// Field 1, steps 6 and 7.
bool OlderReader::individual(std::string_view field, const std::string& line, const PedigreeFields& f, int32_t s,
                             int32_t d) {
  int32_t code = 0;
  int32_t isnew = 0;
  if (!pack(field, code, isnew)) return false;
  const std::string text = line.substr(0, std::min(line.size(), f.start[2] + 19));
  // With 3 groups, entries 1 to 3 are the groups themselves and may have parents 0; from entry 4
  // on both parents must be known.
  if (s_.groups > 0 && e_ > s_.groups && (s == 0 || d == 0)) {
    report(" Invalid Pedigree: " + text + fio::format("(2I9)", s, d) + " Parents must belong to a genetic group" +
           " Line" + fio::format("(I9)", line_no_));
    if (!count_error(ungrouped_parents_fault(), line)) return false;
  }
  if (invalid_ > kErrorLimit) {
    // Added to the errors so that run() ends with a positive status.
    errors_ += invalid_;
    report(" Invalid identifiers in Pedigree: Not an integer.  Maybe use !ALPHA qualifier");
    return false;
  }
  if (isnew != 0) {
    first_parent(a_, e_) = s;
    second_parent(a_, e_) = d;
    role_of(a_, e_) = e_ > s_.groups ? 0 : 4;
    a_.pedval[static_cast<std::size_t>(e_)] = s_.base_inbreeding;
    return next_entry();
  }
  // An individual with code 0 is passed over without an entry, though parents new on its line have
  // already been stored.
  if (code == 0) return true;
  const int32_t old_s = first_parent(a_, code);
  const int32_t old_d = second_parent(a_, code);
  // An identity entered before, on its own line or as a parent, is accepted again only when `rep`
  // is set and both parents agree. Otherwise it counts as an error, and the stored pair stays as
  // it was.
  if (s_.rep != 0 && old_s == s && old_d == d) return true;
  report(" Out of order or duplicated Pedigree line: " + text);
  report(std::string(5, ' ') + fio::format("(3I8)", code, s, d) + " previously given as " +
         fio::format("(3I8)", code, old_s, old_d));
  for (const auto& [now, before, label] : {std::tuple{s, old_s, "Sire"}, std::tuple{d, old_d, " Dam"}})
    if (now != before)
      report(std::string(10, ' ') + (before == 0 ? "No " : "A different ") + label + " specified previously.");
  return count_error(repeated_identity_fault(field, old_s != 0 || old_d != 0, old_s == s && old_d == d), line);
}

PedigreeResult OlderReader::run() {
  r_.idform = s_.idform;
  if (!next_entry()) return r_;
  std::string line;
  while (fio::read_line(channel_, line) == fio::kIoOk) {
    ++line_no_;
    if (line.size() > kLineLength) line.resize(kLineLength);
    // Carriage returns are blanked too, so a line holding nothing else has no fields and ends the
    // pedigree.
    for (char& c : line)
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    unquote_names(line);
    const PedigreeFields f = split_fields(line);
    if (f.count < 3) break;
    int32_t d = 0;
    int32_t s = 0;
    // The order matters: each call may fill and open entries, and the first field needs the codes
    // of both parents. A failure skips the calls after it.
    if (!parent(f.field(line, 2), 2, line, d) || !parent(f.field(line, 1), 1, line, s) ||
        !individual(f.field(line, 0), line, f, s, d)) {
      // A status already set, such as 12 for lack of room, is kept; otherwise it becomes the error
      // count, at least 1.
      if (r_.status == 0) r_.status = std::max(errors_, 1);
      return r_;
    }
  }
  finish();
  return r_;
}

// Step 8: the end of the pedigree.
void OlderReader::finish() {
  // The last entry was opened but not filled, so it is not counted.
  r_.entries = e_ - 1;
  // The identity texts of this pedigree are read through the same table
  // as the newer route's: its entry count and the character offset.
  entries_ = r_.entries;
  const bool alphanumeric = r_.idform > 2;
  // Integer forms skip the closing call when the identity count is a multiple of 17: 34 skips it,
  // 35 makes it. Alphanumeric forms always make it, with -1 where pack() passes the count of
  // invalid identities.
  if (r_.nident % 17 != 0 || alphanumeric) {
    IdentityText none;
    int32_t code = 0;
    int32_t isnew = 0;
    int32_t closing = -1;
    aipack(none, table(), r_.idwords, r_.idform, code, a_.division.max_ped, order(), r_.nident, isnew, closing);
    // From here on the result's form holds the identity count for alphanumeric pedigrees, and that
    // is what aipstr receives when the text files are written. The form in the settings is
    // unchanged.
    if (alphanumeric) r_.idform = r_.nident;
  }
  if (r_.both_parent_count > kReportedBoth)
    report(fio::format("(I8)", r_.both_parent_count) + " individuals appear as both male and female parent");
  if (r_.nident != r_.entries) report("aipedr " + std::to_string(r_.nident) + " " + std::to_string(r_.entries));
  // Even errors within the limit fail the pedigree: 3 errors give status 3, and the caller does
  // not build the inverse.
  if (errors_ > 0) r_.status = errors_;
}

}  // namespace

PedigreeDivision divide_older_area(int64_t free_words, int32_t idform) {
  PedigreeDivision d;
  // Integer division rounds down, so the parts fit the area. For 4000 words and form 2, M = 2 *
  // (1000 / 10) = 200: parents start at word 201, the table at 801 with 400 words, and the work
  // area at 1201 with 2800 words. The cap keeps M within int32.
  const int64_t m = std::min<int64_t>(2 * ((free_words / 4) / (idform + 8)), INT32_MAX);
  d.max_ped = static_cast<int32_t>(m);
  d.order_first = 1;
  d.parents_first = m + 1;
  d.table_first = 4 * m + 1;
  d.table_words = idform * m;
  d.work_first = (int64_t{idform} + 4) * m + 1;
  d.work_words = free_words - (int64_t{idform} + 4) * m;
  return d;
}

PedigreeResult aipedr(int32_t channel, PedigreeSettings& settings, PedigreeAreas& areas, int32_t& entries) {
  OlderReader reader(channel, settings, areas, entries);
  return reader.run();
}

}  // namespace ostrel
