// Reader of Instat worksheets: 5-byte numbers, CR-ended texts, five object
// directories (strings, label sets, constants, columns and a fifth kind)
// and the areas they point to.  Columns become variates or factors, the
// factors labelled from their attached label sets.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ostrel::q7s {

struct Sheet;

// The layout that the reader and the writer share.
namespace instat {
constexpr std::size_t kHeadInts = 115;  // offset of the 14 header integers
constexpr std::size_t kTexts = 350;     // offset of the directory texts
constexpr std::size_t kTitleAt = 11, kTitleMost = 104;
constexpr std::size_t kLabelEntry = 9;  // 8 characters and a CR
constexpr int kKinds = 5;
// Length L of directory text j (1-5) of kind k (1-5) for a directory of
// `count` entries; the text is L - 1 characters and a CR.
int64_t text_length(int kind, int j, int64_t count);
// Index of text j of kind k among the 25 directory texts (from 0).
inline int qxs(int kind, int j) { return (kind - 1) * 5 + (j - 1); }
}  // namespace instat

// The value of a 5-byte number: integer form when b4 is 0, else the real
// form (exponent b4 - 127, sign in the top bit of b3).
double readrl(const unsigned char* b);
// The 5 bytes of a value (integer form for whole numbers that fit).
std::array<unsigned char, 5> double_to_5bytes(double x);

// Per missing code: 0 make missing, 1 keep, 2 replace by its value.
// True when v is to become missing (v may be replaced).
bool instat_missing(double& v, double missing);

// Reads the worksheet into a new sheet (lastsheet).  True when a sheet
// was built; false with a message otherwise.
bool read_instat_into_sheet(const std::string& path);

// Appends the script lines of the Instat worksheet's other objects (title,
// missing codes, strings, label sets, constants, and the pointer to the
// columns by their Instat numbers) to the command-script buffer of `file`
// (standard output when null).  Writes nothing and returns false unless
// `sheet` is the sheet of the last Instat read; false also when a write
// fails.
bool q7s_write_instat_extra(const Sheet* sheet, std::FILE* file);
bool read_instat_from_bytes(std::vector<unsigned char> bytes, const std::string& path);

}  // namespace ostrel::q7s
