// Pedigree reading and processing (aipedm): every line of the pedigree
// file becomes an entry with an identity code and a pair of parent codes,
// parents met first as parents are inserted as base entries before the
// line that names them, and the pedigree is checked line by line; then the
// structure summary (pedstruct) is written and the inverse builder chosen
// by the method code forms the inverse relationship matrix, which is
// registered as G-inverse record 1.
// The pedigree integer area follows data/identity.h: word w of the area is
// area[w - 1], laid out by divide_pedigree_area; the real area is a
// 1-based span ([0] unused).
//
// The reader sets the caller's entry count (the pedigree size that codes
// beyond the pedigree are told by) at the end of reading; the builders
// name the dominance files after the output base name they are given.
// The report (channel 7) and the deferred message list receive the
// messages.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/identity.h"
#include "genetics/pedigree_builder.h"
#include "shared/span1.h"

namespace ostrel {

// The pedigree line's settings that the reader uses.
struct PedigreeSettings {
  int32_t idform = 1;            // identity form (data/identity.h)
  bool upper = false;            // !UP/!CA: identities upper-cased
  int32_t method = 0;            // builder method code (0 becomes 3)
  int32_t groups = 0;            // genetic groups (the first lines of the file)
  double goffset = 0.0;          // !GO / !GRV
  int32_t dom = 0;               // !DOM
  int32_t xlink = 0;             // !XL
  int32_t mgs = 0;               // !MGS
  int32_t rep = 0;               // !REP: identical repeated lines dropped silently
  int32_t skip = 0;              // !SKI: header lines
  bool keep_quotes = false;      // !SP: quoted names are left as they are
  bool fgen = false;             // !FG: fourth field read as FGEN
  double base_inbreeding = 0.0;  // !FG / !IN
  int32_t inbred = 0;            // !IN: 1 for inbred lines and their crosses
  double bee = 0.0;              // !BE path coefficient
  double selfing = 0.0;          // !SELF proportion
  int32_t output_code = 0;       // 10 x !DIA/!AIF + !GIV/!SAV
  bool csv = false;              // the file is comma separated
  bool sort = false;             // !SOR
  bool make = false;             // !MAK
  std::string para = "Sire";     // label of the first parent (4 characters)
  std::string parb = "Dam ";     // label of the second parent
};

// The areas of the reader.  `area` is the pedigree integer area (words
// 1..free_words), divided by divide_pedigree_area for the current form.
struct PedigreeAreas {
  Span1<int32_t> area;
  int64_t free_words = 0;
  Span1<double> reals;        // real work area of the builder (1-based)
  Span1<int32_t> ints;        // its integer view (1-based: words 2w - 1, 2w in reals[w])
  int64_t real_base = 0;      // workspace word of reals[0], for the G-inverse record
  Span1<double> pedval;       // 1..max_ped of the first division (1-based)
  PedigreeDivision division;  // set by the reader (again after a switch of form)

  // The identity table and the order words of the current division.
  std::span<int32_t> table() const {
    return area.subspan(static_cast<std::size_t>(division.table_first - 1),
                        static_cast<std::size_t>(division.table_words));
  }
  std::span<int32_t> order() const { return area.subspan(0, static_cast<std::size_t>(division.max_ped)); }
};

// What the reader leaves.
struct PedigreeResult {
  int32_t entries = 0;  // entries e (identities and inserted parents)
  int32_t nident = 0;
  int32_t idwords = 0;
  int32_t idform = 1;             // the form the identities were packed under
  int32_t both_parent_count = 0;  // identities met in both parent columns
  int32_t duplicates = 0;         // duplicate lines
  int32_t status = 0;             // 0, or the documented failure status
  // The first error met in the file: its line (counted from the first line
  // after the header lines; 0 when none), what is wrong, the line's text
  // and, where there is one, what to do.
  int64_t fault_line = 0;
  std::string fault, fault_text, fault_advice;
  bool out_of_room = false;  // the status means the areas were too small, not a fault of the file

  // Keeps the first fault met (`line` counted as fault_line is; the text
  // without its trailing blanks); later ones leave it as it is.
  void note_fault(int64_t line, std::string_view what, std::string_view text, std::string_view advice = {});
};

// What is wrong with a pedigree line whose identity was met before, and
// what to do: the kind of line ("Duplicated pedigree line", "Out-of-order
// pedigree line") and the advice.  `had_parents`: the earlier entry gave
// it parents (else it came first as a parent); `same_parents`: this line
// gives the same ones.
struct PedigreeFault {
  std::string what, advice;
};
PedigreeFault repeated_identity_fault(std::string_view identity, bool had_parents, bool same_parents);

// The faults of a pedigree with genetic groups: a parent that is no group
// and was not given one, and a line whose parents are not both given.
PedigreeFault ungrouped_parent_fault(std::string_view parent);
PedigreeFault ungrouped_parents_fault();
// An identity that is no integer where identities must be integers.
PedigreeFault non_integer_identity_fault();

// Reads the open pedigree file on `channel` (its header lines already
// passed) into the areas.  The result's status is 0, the entry number at
// overflow (a full identity area or more entries than the division holds)
// or at the eleventh parent or conflict error, 11 after eleven lines of
// fewer than three fields, 1 for a late non-integer identity, or the count
// of errors met.  `settings.method` may change (method 4 becomes 3 for a
// pedigree with identities in both parent columns).  `entries` receives
// the entry count when the file has been read to its end.
PedigreeResult read_pedigree(int32_t channel, PedigreeSettings& settings, PedigreeAreas& areas, int32_t& entries);

// The parent pair of entry e in the division's parent words.
inline int32_t& first_parent(PedigreeAreas& a, int32_t e) {
  return a.area[a.division.parents_first + 2 * int64_t{e} - 3];
}
inline int32_t& second_parent(PedigreeAreas& a, int32_t e) {
  return a.area[a.division.parents_first + 2 * int64_t{e} - 2];
}
// The role word of entry e (0 not a parent, 1 first, 2 second, 4 both or
// in error or a group).
inline int32_t& role_of(PedigreeAreas& a, int32_t e) { return a.area[a.division.work_first + e - 2]; }

// The structure summary: generation words after the role words (64 x
// generation + role bits), the counts of the six role bits and the
// largest generation, written to the report.  Returns the number of
// generations.
int32_t pedstruct(PedigreeAreas& areas, int32_t entries, int32_t groups, const std::string& para,
                  const std::string& parb);

// aipedm: read_pedigree, pedstruct, then the builder of the method code
// (through `builder`), the G-inverse record 1 and the real position;
// `entries` as for read_pedigree, `base_name` the output base name.
// `real_position` is the last used word of areas.reals (in/out).  The
// record's words are written to `record` (five words, 1-based [0] unused).
// A builder failure ends processing with the builder's status.
struct PedigreeOutcome {
  PedigreeResult read;
  BuiltInverse inverse;
  BuiltInverse sex_linked;          // with !XLINK
  int64_t sex_linked_f = 0;         // its inbreeding: F(k) at areas.reals[sex_linked_f + k]
  std::vector<ExtraInverse> extra;  // in the order they are registered
  int32_t status = 0;
  bool out_of_room = false;  // the failing status came from areas too small for the pedigree
};
// The steps after reading: the builder of settings.method over entries
// 1..n, G-inverse record 1 and, with !XLINK, the sex-linked inverse; the
// result and any failing status in `out`.  Files the builder writes are
// named after `base_name`, the output base name.
void build_pedigree_inverse(PedigreeSettings& settings, PedigreeAreas& areas, int32_t n, int64_t& real_position,
                            std::span<int32_t> record, const InverseBuilder& builder, PedigreeOutcome& out,
                            const std::string& base_name);
PedigreeOutcome aipedm(int32_t channel, PedigreeSettings& settings, PedigreeAreas& areas, int64_t& real_position,
                       std::span<int32_t> record, const InverseBuilder& builder, const std::string& base_name,
                       int32_t& entries);

}  // namespace ostrel
