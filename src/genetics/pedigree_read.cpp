// The reading pass of the pedigree reader: lines to entries, with the
// checks of every line.
#include "genetics/pedigree_read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "genetics/pedigree_text.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

void PedigreeResult::note_fault(int64_t line, std::string_view what, std::string_view text, std::string_view advice) {
  if (fault_line != 0) return;
  fault_line = line;
  fault = what;
  fault_text = text.substr(0, text.find_last_not_of(' ') + 1);
  fault_advice = advice;
}

PedigreeFault repeated_identity_fault(std::string_view identity, bool had_parents, bool same_parents) {
  const std::string id(identity);
  if (!had_parents)
    return {"Out-of-order pedigree line",
            id + " appeared as a parent before its own line: use !SORT to reorder the file (or mend a loop)."};
  if (same_parents)
    return {"Duplicated pedigree line",
            id + " was given the same parents on an earlier line: drop the repeat, or add !REP to the pedigree line."};
  return {"Duplicated pedigree line", id + " was given other parents on an earlier line."};
}

PedigreeFault ungrouped_parent_fault(std::string_view parent) {
  return {"Pedigree line", std::string(parent) + " must be assigned to a genetic group."};
}

PedigreeFault ungrouped_parents_fault() { return {"Pedigree line", "Its parents must belong to a genetic group."}; }

PedigreeFault non_integer_identity_fault() {
  return {"Pedigree line", "The identity is not an integer: use the !ALPHA qualifier for names."};
}

namespace {

constexpr int32_t kErrorLimit = 11;        // the eleventh counted error stops reading
constexpr int32_t kReportedBoth = 10;      // identities in both parent columns listed
constexpr int32_t kAlphaForm = 5;          // the form of an automatic switch
constexpr std::size_t kLineLength = 4096;  // the line buffer

void report(std::string_view text) { fio::write_line(7, text); }

// What packing one field gave.
enum class Packed { kOk, kSwitched, kStop };

class Reader {
 public:
  Reader(int32_t channel, PedigreeSettings& s, PedigreeAreas& a, int32_t& entries)
      : channel_(channel), s_(s), a_(a), entries_(entries) {}

  PedigreeResult run();

 private:
  std::span<int32_t> table() { return a_.table(); }
  std::span<int32_t> order() { return a_.order(); }
  double& pedval(int32_t e) { return a_.pedval[static_cast<std::size_t>(e)]; }

  bool read_line(std::string& line);
  bool prepare(std::string& line);
  Packed pack(std::string_view field, int32_t& code, int32_t& isnew);
  Packed parent_field(std::string_view field, int column, const std::string& line, int32_t& code);
  Packed individual(std::string_view field, const std::string& line, const PedigreeFields& f, int32_t sire,
                    int32_t dam);
  void repeated(int32_t code, const std::string& line, const PedigreeFields& f, int32_t sire, int32_t dam);
  bool new_entry();
  void read_fourth(std::string_view fourth);
  bool count_error(std::string_view what, std::string_view text, std::string_view advice = {});
  void finish();

  int32_t channel_;
  PedigreeSettings& s_;
  PedigreeAreas& a_;
  int32_t& entries_;  // the caller's entry count, set at the end of the file
  PedigreeResult r_;
  int32_t e_ = 1;  // the current entry
  int32_t field_errors_ = 0;
  int32_t errors_ = 0;
  int32_t invalid_ = 0;  // invalid integer identities counted by aipack
  int64_t line_no_ = 0;
  std::string male_, female_;
  int32_t sex_ = 0;
  double fgen_ = 0.0;
  bool whole_fgen_ = true;
};

bool Reader::read_line(std::string& line) {
  if (fio::read_line(channel_, line) != fio::kIoOk) return false;
  ++line_no_;
  if (line.size() > kLineLength) line.resize(kLineLength);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return true;
}

// Steps 3 to 6 of a line; false for a blank line.
bool Reader::prepare(std::string& line) {
  if (line_no_ == 1 && line.size() >= 4 && line[3] == '\0') {
    report(" Warning: Pedigree file appears to be in some two-byte coding");
    report("          that Ostrel may not handle correctly: " + line.substr(0, 20));
    q7verror("Pedigree file may be Unicode and not readable by Ostrel", 1);
  }
  for (char& c : line)
    if (c == '\t' || c == '\0') c = ' ';
  if (s_.csv) {
    PedigreeLineNotes notes;
    clean_csv_line(line, notes);
    if (notes.embedded_blank) q7verror("Embedded blank in Pedigree file changed to _", 1);
    if (notes.empty_field) q7verror(",, in Pedigree file changed to ,0,", 1);
  }
  separate_fields(line);
  if (!s_.keep_quotes) unquote_names(line);
  return line.find_first_not_of(' ') != std::string::npos;
}

// The next entry slot after entry e was filled.  A slot beyond the
// division is not touched: an identity that would need it does not fit in
// the identity table either, and aipack reports that as full.
bool Reader::new_entry() {
  ++e_;
  if (e_ <= a_.division.max_ped) {
    first_parent(a_, e_) = 0;
    second_parent(a_, e_) = 0;
  }
  return true;
}

// Counts an error of the file; the first one is kept with its line, so
// that the run's end can name it on the screen.
bool Reader::count_error(std::string_view what, std::string_view text, std::string_view advice) {
  r_.note_fault(line_no_, what, text, advice);
  ++errors_;
  if (errors_ < kErrorLimit) return true;
  r_.status = e_;
  return false;
}

// Packs one field under the current form.  A signal to switch to
// alphanumeric identities is honoured here: the identities and entries
// read so far are packed again under the new form, so no line is lost.
Packed Reader::pack(std::string_view field, int32_t& code, int32_t& isnew) {
  IdentityText text;
  text.assign(field.substr(0, std::min<std::size_t>(field.size(), IdentityText::length)));
  if (s_.upper) toupcase(text);
  int32_t form = r_.idform;
  int32_t status = invalid_;
  const int32_t rc =
      aipack(text, table(), r_.idwords, form, code, a_.division.max_ped, order(), r_.nident, isnew, status);
  // A table holding max_ped identities reads as closed to aipack, which
  // then only looks names up: a name it does not find there has no room.
  const bool full = form != kIdentitySwitch && status > invalid_ && r_.nident == a_.division.max_ped;
  if (full) report(" Identity table full: no room for identity " + std::string(field));
  if (rc == kAipackFull || full) {
    r_.status = e_;
    r_.out_of_room = true;
    return Packed::kStop;
  }
  if (form != kIdentitySwitch) {
    // An identity that is no valid number of the form (aipack has written
    // its line) is an error of the pedigree, never an unknown parent.
    const bool invalid = status > invalid_;
    invalid_ = status;
    if (invalid) {
      const PedigreeFault fault = non_integer_identity_fault();
      if (!count_error(fault.what, field, fault.advice)) return Packed::kStop;
    }
    return Packed::kOk;
  }
  report(" Notice: !ALPHA qualifier is required for AlphaNumeric pedigree names ");
  if (e_ > 3) {
    report(std::string(9, ' ') + std::string(field));
    r_.status = 1;
    return Packed::kStop;
  }
  report(std::string(9, ' ') + "and is being invoked.");
  const int32_t old_form = r_.idform;
  if (switch_to_alphanumeric(a_.area, a_.free_words, old_form, kAlphaForm, e_ - 1, r_.nident, r_.idform, r_.idwords,
                             a_.division) != 0) {
    r_.status = e_;
    r_.out_of_room = true;  // the names need more room than the division has
    return Packed::kStop;
  }
  s_.idform = r_.idform;
  if (e_ <= a_.division.max_ped) {
    first_parent(a_, e_) = 0;
    second_parent(a_, e_) = 0;
  }
  return Packed::kSwitched;
}

// Field 3 (column 2, second parent) or field 2 (column 1, first parent).
Packed Reader::parent_field(std::string_view field, int column, const std::string& line, int32_t& code) {
  int32_t isnew = 0;
  const Packed p = pack(field, code, isnew);
  if (p != Packed::kOk || code == 0) return p;
  const int32_t role = column;  // 1 first, 2 second parent
  if (isnew != 0) {
    if (s_.groups > 0 && e_ > s_.groups) {
      report(" Pedigree check: " + std::string(field) + " Must be assigned to a genetic group " + "Line " +
             std::to_string(line_no_) + fio::format("(2I9)", code, e_));
      role_of(a_, e_) = 4;
      pedval(e_) = s_.base_inbreeding;
      const PedigreeFault fault = ungrouped_parent_fault(field);
      if (!count_error(fault.what, line, fault.advice)) return Packed::kStop;
    } else {
      if (s_.groups > 0) {
        report(" Error: Parents of Genetic group names may not be specified except as \" 0 0\".");
        s_.groups = e_ - 1;
        report(std::string(10, ' ') + "Number of genetic groups reset to " + fio::format("(I4)", s_.groups));
        if (e_ == 1 && !count_error("Pedigree line", line, "Parents of genetic groups may only be written \" 0 0\"."))
          return Packed::kStop;
      }
      role_of(a_, e_) = role;
      pedval(e_) = s_.base_inbreeding;
    }
    return new_entry() ? Packed::kOk : Packed::kStop;
  }
  int32_t& known = role_of(a_, code);
  if (known == 0) {
    known = role;
  } else if (known != role && known != 4 && s_.mgs == 0) {
    ++r_.both_parent_count;
    known = 4;
    if (r_.both_parent_count <= kReportedBoth) {
      const std::string& other = column == 1 ? s_.parb : s_.para;
      report(" Pedigree check: " + std::string(field) + " previously occurred as a " + other + " Now at line " +
             std::to_string(line_no_) + " " + line);
    }
  }
  return Packed::kOk;
}

// The fourth field: the sex code under !XLINK, the FGEN value under !FG.
void Reader::read_fourth(std::string_view fourth) {
  sex_ = 0;
  fgen_ = 0.0;
  if (s_.xlink > 0) {
    const std::string code(fourth.substr(0, 4));
    sex_ = 1;
    if (male_.empty() && !code.empty()) {
      male_ = code;
      q7verror("!XLINK coding: " + code + " represents males (XY)", 1);
    } else if (!code.empty() && code != male_) {
      sex_ = 2;
      if (female_.empty()) {
        female_ = code;
        q7verror("!XLINK coding: " + code + " represents females (XX)", 1);
      }
    }
  }
  if (s_.fgen && !fourth.empty()) {
    const std::string text(fourth);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && std::isfinite(v)) fgen_ = v;
  }
}

// Field 1 of a line whose parents are packed.
Packed Reader::individual(std::string_view field, const std::string& line, const PedigreeFields& f, int32_t sire,
                          int32_t dam) {
  int32_t code = 0;
  int32_t isnew = 0;
  const Packed p = pack(field, code, isnew);
  if (p != Packed::kOk) return p;
  if (isnew == 0) {
    if (code != 0) repeated(code, line, f, sire, dam);
    return r_.status == 0 ? Packed::kOk : Packed::kStop;
  }
  first_parent(a_, e_) = sire;
  second_parent(a_, e_) = dam;
  if (e_ <= s_.groups) {
    role_of(a_, e_) = 4;
    pedval(e_) = 0.0;
    return new_entry() ? Packed::kOk : Packed::kStop;
  }
  if (s_.groups > 0 && (sire == 0 || dam == 0)) {
    report(" Invalid Pedigree: " + line + fio::format("(3I9)", code, sire, dam) +
           " Parents must belong to a genetic group Line" + fio::format("(I9)", line_no_));
    const PedigreeFault fault = ungrouped_parents_fault();
    if (!count_error(fault.what, line, fault.advice)) return Packed::kStop;
  }
  if (invalid_ >= kErrorLimit) {
    report(" Error: Invalid identifiers in Pedigree: Not an integer.  Maybe use !ALPHA qualifier");
    r_.status = e_;
    return Packed::kStop;
  }
  role_of(a_, e_) = s_.xlink > 0 ? sex_ : 0;
  if (s_.fgen && ((sire != 0 && dam != 0) || fgen_ != 0.0)) {
    pedval(e_) = std::min(fgen_, 12.0);
    if (fgen_ > sp(1.00001f) && std::abs(fgen_ - std::nearbyint(fgen_)) > 1e-8) whole_fgen_ = false;
  } else {
    pedval(e_) = s_.base_inbreeding;
  }
  return new_entry() ? Packed::kOk : Packed::kStop;
}

// Step 11: an individual met before.
void Reader::repeated(int32_t code, const std::string& line, const PedigreeFields& f, int32_t sire, int32_t dam) {
  const int32_t old_sire = first_parent(a_, code);
  const int32_t old_dam = second_parent(a_, code);
  if (old_sire == sire && old_dam == dam) {
    if (s_.rep == 0) ++r_.duplicates;
    return;
  }
  const std::size_t cut = std::min(line.size(), f.start[2] + 19);
  std::string text = " Out of order or duplicated Pedigree line: " + line.substr(0, cut);
  const bool had_parents = old_sire != 0 || old_dam != 0;
  if (had_parents) {
    report(text + " " + std::string(f.field(line, 0)) + " previously appeared with conflicting parentage information");
    report(std::string(10, ' ') + "Correct the file and rerun.");
  } else {
    report(text + " " + std::string(f.field(line, 0)) +
           " previously appeared (as a parent?) without parentage information");
    report(std::string(10, ' ') + "Use the !SORT option to reorder the file.");
  }
  const PedigreeFault fault = repeated_identity_fault(f.field(line, 0), had_parents, false);
  count_error(fault.what, line, fault.advice);
}

PedigreeResult Reader::run() {
  r_.idform = s_.idform;
  a_.division = divide_pedigree_area(a_.free_words, r_.idform);
  if (a_.division.max_ped < 1) {
    r_.status = 1;
    r_.out_of_room = true;
    return r_;
  }
  first_parent(a_, 1) = 0;
  second_parent(a_, 1) = 0;
  std::string line;
  while (r_.status == 0 && read_line(line)) {
    if (!prepare(line)) continue;
    const PedigreeFields f = split_fields(line);
    if (f.count < 3) {
      ++field_errors_;
      report(" Error reading pedigree file at line: " + line);
      report(std::string(7, ' ') + "Three fields expected. Use * for UNKNOWN parents.");
      if (field_errors_ >= kErrorLimit) r_.status = kErrorLimit;
      continue;
    }
    read_fourth(f.count > 3 ? f.field(line, 3) : std::string_view{});
    for (;;) {
      int32_t dam = 0;
      int32_t sire = 0;
      Packed p = parent_field(f.field(line, 2), 2, line, dam);
      if (p == Packed::kOk) p = parent_field(f.field(line, 1), 1, line, sire);
      if (p == Packed::kOk) p = individual(f.field(line, 0), line, f, sire, dam);
      if (p != Packed::kSwitched) break;  // after a switch the line is packed again
    }
  }
  if (r_.status == 0) finish();
  return r_;
}

// Step 12: the end of the file.
void Reader::finish() {
  r_.entries = e_ - 1;
  entries_ = r_.entries;
  if (r_.duplicates > 0) report(" Note: There are " + std::to_string(r_.duplicates) + " duplicate pedigree lines.");
  const bool alphanumeric = r_.idform > 2;
  if (r_.nident % 17 != 0 || alphanumeric) {
    IdentityText none;
    int32_t code = 0;
    int32_t isnew = 0;
    int32_t closing = -1;
    aipack(none, table(), r_.idwords, r_.idform, code, a_.division.max_ped, order(), r_.nident, isnew, closing);
    if (alphanumeric) r_.idform = r_.nident;  // the character-area offset that aipstr reads
  }
  if (r_.both_parent_count >= kErrorLimit && s_.mgs == 0)
    report(fio::format("(I8)", r_.both_parent_count) + " individuals appear as both male and female parent");
  if (r_.both_parent_count > 0 && s_.xlink > 0) {
    report(" Note that the !XLINK qualifier implies a fourth pedigree field");
    report(std::string(11, ' ') + "coding the Sex with the first individual a male.");
  }
  if (r_.nident != r_.entries) report("aipedr " + std::to_string(r_.nident) + " " + std::to_string(r_.entries));
  if (r_.both_parent_count > 0 && s_.method == 4) {
    report(" Notice: Sargolazaei method does not work for plant type pedigrees.");
    report(std::string(10, ' ') + "Changing to Meuwissen method.");
    s_.method = 3;
  }
  if (!whole_fgen_) {
    report(" WARNING: The values in the FGEN field of the pedigree");
    report(std::string(10, ' ') + "should be integers or decimal values 0<f<1");
  }
  if (errors_ > 0) r_.status = errors_;
}

}  // namespace

PedigreeResult read_pedigree(int32_t channel, PedigreeSettings& settings, PedigreeAreas& areas, int32_t& entries) {
  Reader reader(channel, settings, areas, entries);
  return reader.run();
}

}  // namespace ostrel
