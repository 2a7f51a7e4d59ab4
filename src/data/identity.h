// Identity packing: pedigree identities (integers, long integers or
// alphanumeric names) become integer codes 1, 2, 3, ... in order of first
// appearance, held in an identity table that stays searchable in sorted
// order while it grows; codes turn back into printable texts.  The same
// table later serves as the level list of every factor coded through the
// pedigree.
//
// Array convention: every table is a span over the caller's storage
// (normally the workspace's integer view); table word w is table[w - 1].
//
//  - idform: 1 integer identities (32-bit signed), 2 long integers (64-bit,
//    low word first), 3 or more alphanumeric names (the value being the
//    4-character words reserved per identity on average).  aipack returns
//    kIdentitySwitch in it as a signal (see aipack).
//  - idtable: integer form, word k the number of identity k; long form,
//    words 2k-1 and 2k the low and high halves; alphanumeric form, word k =
//    128 x (word offset of k's characters in the character area, from 0) +
//    (words of k), the character area starting after word idbase.  A
//    character word packs 4 characters, first character in the highest
//    byte: ((c1 x 256 + c2) x 256 + c3) x 256 + c4, each the character's
//    8-bit code; a code below 33 inside a name is stored as 33, and the
//    free places of a name's last word hold blanks.  Eight bits per
//    character keep every byte of a name (a 7-bit packing made names with
//    bytes above 127 collide); the words compare as unsigned numbers, which
//    is the byte order of the names.
//  - idorder: table positions in ascending key order.  Its first
//    nident - (nident mod 17) entries are the sorted part; the newest
//    (nident mod 17) entries form the tail, ascending among themselves.
//  - idbase: the table capacity while a pedigree is read (maxPED); a table
//    whose idbase equals nident is closed: aipack only looks identities up.
//  - Key order: integer form, signed ascending; long form, by the low word,
//    then the high word, each a signed 32-bit value; alphanumeric, word by
//    word over the shorter name, equal words putting the shorter name
//    first.
//  - Code 0: an unknown or missing identity.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared/fixed_text.h"

namespace ostrel {

using IdentityText = FixedText<256>;

// The idform value by which aipack asks its caller to switch the pedigree
// to alphanumeric identities.
constexpr int32_t kIdentitySwitch = -5;

// Results of aipack.
constexpr int32_t kAipackOk = 0;
constexpr int32_t kAipackFull = 1;  // no room for a new identity (see aipack)

// Largest character-area offset an alphanumeric index word can hold.
constexpr int64_t kMaxIdentityWords = (INT32_MAX - 127) / 128;

// Packs the identity in `text` (modified in place: quoted names get "_"
// for their inner blanks and lose their quotes; a comma ending the name
// becomes a blank) and sets `code` to its code, 0 for a blank or missing
// identity ("0", "*", ".", "NA").  isnew is -1 when the identity was added
// by this call, else 0.  status counts failures and is incremented at each;
// status -1 on entry makes the call the closing call (the text is not
// read): the tail is merged so all of idorder is ascending, and for the
// alphanumeric forms idform becomes idwords and the character area moves
// down to start directly after word nident.
//
// Under the integer forms an identity that is not a plain run of digits
// sets idform = kIdentitySwitch (while fewer than 4 identities are held,
// nothing stored, status unchanged) or is reported on the report channel as
// "Invalid INTEGER Identifier: " and counted.  A number beyond the form's
// range (2147483647 for the integer form, 9223372036854775807 for the long
// form) is reported and counted the same way, never wrapped into another
// identity.  An identity missing from a closed table is counted in status.
//
// Returns kAipackFull, with status incremented and a line on the report,
// when a new identity does not fit: its code would exceed idbase or the
// order list, or its words would reach past the end of idtable (or past the
// largest offset an index word holds).  Otherwise kAipackOk.
int32_t aipack(IdentityText& text, std::span<int32_t> idtable, int32_t& idwords, int32_t& idform, int32_t& code,
               int32_t idbase, std::span<int32_t> idorder, int32_t& nident, int32_t& isnew, int32_t& status);

// The printable text of `code`, blank padded, with its significant length
// in `length`:
//  - code above `entries` (the pedigree's entry count): "Extra_" and code - idform (length 10, or the
//    text's length when longer);
//  - code below 1: "0" (length 4);
//  - integer form: the number right-justified in 12 characters (length 12);
//  - long form: the number right-justified in 16 characters (length 16), or
//    in as many as it needs when it has more than 16;
//  - alphanumeric: the name's words unpacked (length 4 x words), from the
//    closed table whose character area starts after word idform (the
//    pedigree reader sets idform to nident after closing).
// A code or name that lies outside idtable gives an empty text (length 0).
IdentityText aipstr(std::span<const int32_t> idtable, int32_t& length, int32_t code, int32_t idform, int32_t entries);

// The identities of a pedigree as the rest of the run reads them: the
// closed identity table the pedigree line left (a view; empty when the
// run has no pedigree), the form word aipstr reads, the identity count
// and the entry count.
// The pedigree codes are the levels of every factor coded through the
// pedigree, so a level's label is its identity.
// The field label code of a pedigree identity field.
constexpr int32_t kPedigreeFieldLabelCode = -1;

struct PedigreeIdentities {
  std::span<const int32_t> table{};
  int32_t idform = 0;
  int32_t count = 0;
  int32_t entries = 0;  // the pedigree's entries; codes above it print as "Extra_" texts

  bool present() const { return count > 0 && !table.empty(); }
  // The identity of code k (1..count) without blanks; empty for any other
  // code or when the table does not hold it.
  std::string label(int64_t code) const;
};

// The code of the pedigree identity held as the data value `value`, looked
// up in the closed table of nident identities: kMissing gives 0 with notid
// false; a magnitude above 1e8 gives 0 with notid true (-1); otherwise the
// value is truncated to an integer and looked up as its text, notid is
// false (0), and an identity not in the table (or not a valid identity of
// the form) increments status.
int32_t pdcode(double value, std::span<int32_t> idtable, int32_t idform, std::span<int32_t> idorder, int32_t nident,
               int32_t& notid, int32_t& status);

// Upper-cases the first word of the text: from position 1 up to the first
// blank, every letter "a"-"z" becomes "A"-"Z"; other characters are kept.
void toupcase(IdentityText& text);

// Copies characters 1..n of src into dst (nothing for n below 1; never
// past the end of either).
void gettag(std::span<char> dst, std::string_view src, int32_t n);

// -1 when characters 1..n of a and b are equal (a text shorter than n read
// as extended with blanks), else 0.
int32_t matchtag(std::string_view a, std::string_view b, int32_t n);

// The division of the pedigree integer area of `free_words` words S for
// identity form f: maxPED = S / (2f + 10) entries; the order list at words
// 1..maxPED; the parent pairs at maxPED + 1 .. 3 maxPED; the identity table
// at 4 maxPED + 1 .. (f + 5) maxPED; the pedigree work area (role word per
// entry first) from (f + 5) maxPED + 1 to S.  Positions are 1-based words
// of the area.  maxPED is held at most at INT32_MAX.
struct PedigreeDivision {
  int32_t max_ped = 0;
  int64_t order_first = 1;
  int64_t parents_first = 1;
  int64_t table_first = 1;
  int64_t table_words = 0;
  int64_t work_first = 1;
  int64_t work_words = 0;
};
PedigreeDivision divide_pedigree_area(int64_t free_words, int32_t idform);

// The switch of a pedigree to alphanumeric identities (after aipack has
// signalled kIdentitySwitch): the area is divided again for idform =
// `alpha_form`, the nident identities held so far are packed again as the
// names their numbers are written as, keeping their codes, and the parent
// pairs and role words of entries 1..entries move to their new places, so
// no line read before the switch is lost.  `old_form` is the form the
// identities were packed under (1 or 2).  On success idform = alpha_form,
// idwords is set, `division` holds the new division (idbase = its max_ped)
// and the result is 0; the result is 1, nothing changed, when the new
// division cannot hold the entries or their names.
int32_t switch_to_alphanumeric(std::span<int32_t> area, int64_t free_words, int32_t old_form, int32_t alpha_form,
                               int32_t entries, int32_t nident, int32_t& idform, int32_t& idwords,
                               PedigreeDivision& division);

}  // namespace ostrel
