// The level-label table: the labels of alphanumeric factors and the codes
// of integer-coded factors, one block per labelled factor, located by the
// label-block directory (reord_t::label_block), which the table is given
// with the field label codes that name each input field's block.  Level
// numbers are given in the order in which values are first met; the job
// may ask for the labels to be sorted after the data are read, in which
// case level maps turn the first-seen numbers into sorted ranks.
//
// Storage (laid out by the job driver, which passes it as a view):
//  - text: `capacity` slots of `width` characters, slot k at characters
//    (k-1)*width .. k*width-1.  A free slot holds "NA"; the slot after the
//    last label of an alphanumeric block holds the end marker "NA1NA1XX".
//  - codes: the level code array, position i at codes[i-1].  Integer
//    blocks have block starts above `capacity` and keep their codes at
//    positions start+1 ...; a free position holds kFreeCode.  Positions
//    1..capacity hold the sorted index of the alphanumeric blocks,
//    parallel to their slots.
//  - code_index: the sorted index of the integer blocks, parallel to their
//    codes (same positions); it moves with the codes when a block grows.
//  - Integer blocks are carved from the top of the code array downward;
//    low_water is the position just below the lowest one in use and
//    lower_limit bounds the free room.
//
// Sorted index of a block with `count` labels: its first 17 x (count/17)
// labels are covered by an index whose entry j is the level number of the
// j-th smallest label; the rest (fewer than 17) form an unsorted tail.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/identity.h"
#include "data/record_store.h"
#include "shared/state/reord.h"

namespace ostrel {

constexpr std::string_view kFreeLabel = "NA";
constexpr std::string_view kEndMarker = "NA1NA1XX";
constexpr int32_t kFreeCode = -29283745;  // the 32-bit pattern FE412A5F
constexpr int32_t kIndexStep = 17;        // labels indexed at a time

struct LevelLabelTable {
  // The label directory that locates the blocks (block starts, label
  // counts, level maps): the appends move and count the blocks through
  // it and reordd writes the level maps and the map state there, so it is
  // held writable.  The field label codes (a column table's
  // field_label_code, indexed by input field) name the block of each
  // field; only read.  Both are set by lay_out_label_table; a table
  // without a directory has no blocks (the lookups find no entry).
  reord_t* directory = nullptr;
  std::span<const int16_t> field_label_codes;
  std::span<char> text;
  std::span<int32_t> codes;
  std::span<int32_t> code_index;
  int32_t width = 16;
  int32_t capacity = 0;
  int64_t low_water = 0;
  int64_t lower_limit = 0;
  int64_t code_top = 0;      // highest position of the integer blocks (0: the end of `codes`)
  int32_t slots_in_use = 0;  // label slots in use
  bool indexed = false;      // the indexes of labels named in the job are built
  // The pedigree's identities, which label the levels of the factors coded
  // through the pedigree (empty: the run has no pedigree).
  PedigreeIdentities pedigree;

  // Slot k (1..capacity) as a text of `width` characters.
  std::string_view slot(int64_t k) const;
  // Writes `label` into slot k, blank-padded or cut to `width`.
  void set_slot(int64_t k, std::string_view label);
  // Code array and integer index at position i (1-based).
  int32_t& code(int64_t i);
  int32_t& int_index(int64_t i);
};

// Fills every slot with "NA", sets the block start of directory entry
// blocks+1 (in table.directory) to the capacity, reads the labels named in
// the job from the labels scratch `unit` (records of an 8-digit slot
// number and the label; a record that cannot be read, or whose slot lies
// outside the table, is skipped), closes the unit, and writes the end
// marker after the last label of every alphanumeric block; the integer
// positions low_water+1 .. code_top are marked free.
void initfll(LevelLabelTable& table, int32_t blocks, int unit);

// The storage a table views, owned by whoever lays the table out.
struct LabelTableStorage {
  std::vector<char> text;
  std::vector<int32_t> codes, index;
};

// Lays the table of the label directory `directory` out over `storage`,
// with the field label codes `field_label_codes`, and fills it
// (initfll with the labels scratch `unit`): `capacity` slots of `width`
// characters, and the code array.  The field definitions carve the integer
// blocks downward from position `integer_top`; here they are moved (their
// block starts with them) to lie just above the alphanumeric positions
// 1..capacity, with free room below them to grow, so that the code array
// holds only what is in use.  The start word of every integer block and
// the last word of the array hold -1, so that no block runs into the next.
void lay_out_label_table(LevelLabelTable& table, LabelTableStorage& storage, reord_t& directory,
                         std::span<const int16_t> field_label_codes, int32_t capacity, int32_t width,
                         int64_t integer_top, int unit);

// Appends `label` as level count+1 of the block of input field `field`.
// 0 stored, 1 the table is full.  With `move_index` the index entries
// move with the labels when the block must grow.
int newalpha(LevelLabelTable& table, std::string_view label, int32_t field, bool move_index);

// Appends an integer code as level count+1 of the block of input field
// `field`.  0 stored, 1 the code array is full.
int newintegr(LevelLabelTable& table, int32_t code, int32_t field);

// Builds, once, the index of every alphanumeric block that already holds
// 17 or more labels (labels named in the job).  The record reader calls it
// at the first record; find_alpha_level calls it too.
void index_named_labels(LevelLabelTable& table);

// Find or add of one data value of input field `field` (its label code
// names the block): the level number, or 0 when the table is full and the
// value could not be added.  An alphanumeric value longer than the label
// width is compared and stored cut; adding such a value writes
// " Warning: Truncating label ..." to the screen and the report.
int32_t find_alpha_level(LevelLabelTable& table, int32_t field, std::string_view value);
int32_t find_integer_level(LevelLabelTable& table, int32_t field, int32_t code);

// The value a record's value of input field `field` stands for, as an
// ordering key or coordinate: the integer the data gave for a level of an
// integer-coded factor whose levels are numbered as first met (no level
// map), else the value itself (variates, alphanumeric factors, and sorted
// levels, whose codes already follow their values).
double integer_level_value(const LevelLabelTable& table, int32_t field, double value);

// Sorts the blocks whose level-map offset is not negative and writes their
// level maps downward from the top of the free area: map word m of a block
// whose offset is o is the integer pair at map positions 2(o+m)-1 (the
// first-seen level of the m-th label in sorted order) and 2(o+m) (the
// sorted rank of first-seen level m), position i at map_area[i-1].
// `free_length` is the free length in 64-bit words.  Leaves the result in
// the table directory's label_map_state (the free length left, -1 when the
// room ran out) and returns it.
int64_t reordd(std::span<int32_t> map_area, int64_t free_length, LevelLabelTable& table);

// The level maps that reordd laid out (the sorted blocks, in directory
// order), for the record store.  reordd keeps each sorted block's order in
// the label directory (met_order), from which the maps are formed: the
// workspace map itself may be overwritten once the data are read.
std::vector<LevelMap> sorted_level_maps(const reord_t& directory);

// For a run that reuses the records of an earlier run: puts the level maps
// of the sorted blocks back in force (the run start cleared the map
// state, which this raises in `directory`), so that the fetched records
// take the sorted codes again and the labels follow them.  Returns whether
// there is a map to apply.
bool restore_level_maps(reord_t& directory);

// The report line written when a factor has more levels than declared:
// the first 20 characters of the name, the label count and the declared
// levels (8 columns each), the first and the last label (16 each).
void dispfll(std::string_view field_name, int32_t entry, const LevelLabelTable& table, int32_t declared_levels);
std::string dispfll_line(std::string_view field_name, int32_t entry, const LevelLabelTable& table,
                         int32_t declared_levels);

// One data record as a comma-separated line: fields first..last of
// `record` (record[0] is field 1).  Pedigree identities are written from
// `identities` (identity_mode 1: numeric identities at level + offset) or
// through `identity_text` for packed identities.
struct RecordPrintIdentities {
  int32_t mode = 0;
  int64_t offset = 0;
  std::span<const int32_t> numeric;  // position i at numeric[i-1]
  std::string (*identity_text)(int64_t code) = nullptr;
};
std::string aidprt_line(int32_t first, int32_t last, std::span<const double> record, const LevelLabelTable& table,
                        double missing, const RecordPrintIdentities& identities);
void aidprt(int unit, int32_t first, int32_t last, std::span<const double> record, const LevelLabelTable& table,
            double missing, const RecordPrintIdentities& identities);

}  // namespace ostrel
