// The pedigree sort (aipsrt): reads a pedigree file whose lines may come
// in any order and writes a copy, named by the file's name with ".SRT"
// added, in which every parent comes on a line before its offspring:
// genetic groups first, then the other parents, then the individuals that
// are not parents in the order of their lines.  Lines that give an
// individual two sets of parents, individuals that are their own parent,
// duplicated lines and circular relationships are found and reported.
//
// Identity records: eight 4-byte words per identity in the caller's table
// (record k at words 8(k - 1) + 1 .. 8k, word w of the table at
// table[w - 1]): parent flag, first parent, second parent (negative once
// written), name position in the name pool, name length in 8-character
// words, tag position (0 none, -1 created as a first parent without a line
// of its own), the identity at place k of the sorted order list, and the
// identity at place k of the parent list.  Identity 1 is the unknown
// parent "0".  Names compare by their length in 8-character words, then
// byte by byte (every byte of a name is kept distinct).
//
// Global blocks: none.  The input is read on channel 8, the sorted file
// written on channel 9; messages go to the report (7), the given channel
// and the deferred message list.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

struct SortArgs {
  std::string file_name;        // in: the pedigree file; out: the sorted file
  int32_t header_lines = 0;     // copied unchanged (trailing blanks removed)
  int32_t groups = 0;           // the first lines after the header define genetic groups
  int32_t duplicate_flag = 0;   // 0: duplicate lines are counted and reported
  std::span<int32_t> table;     // identity records, 8 words each
  int64_t workspace_words = 0;  // W: the identity capacity is at most W / 20
  int32_t channel = 6;          // the screen or log channel (19: duplicates listed there too)
  bool upper = false;           // identities compared in upper case
  // out: when the sort failed on a fault of the file, the first fault as
  // lines for the screen (the file, the line and what is wrong with it).
  std::vector<std::string> fault;
};

constexpr int32_t kSortOk = 0;
constexpr int32_t kSortFailed = 1;
constexpr int32_t kSortNoRoom = 6;  // more identities or name text than the areas hold

// Returns kSortOk when the sorted file was written (args.file_name then
// names it), else kSortFailed or kSortNoRoom after the messages.
int32_t aipsrt(SortArgs& args);

}  // namespace ostrel
