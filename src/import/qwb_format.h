// The workbook file ("qwb"): the file head and the record types that its
// reader and writer share.  A file is the 8-byte magic, a 16-bit
// byte-order mark (1 in the writer's order), a 16-bit book count, then
// records of a 16-bit type, a 32-bit body length and the body.
#pragma once
#include <cstdint>
#include <string_view>

namespace ostrel::q7s::qwb {

inline constexpr std::string_view kMagic{
    "QWB\x01"
    "DBB\x00",
    8};
inline constexpr int kHeadBytes = 12;  // magic, mark, book count
inline constexpr int kRecordHead = 6;  // type and length

namespace record {
constexpr int16_t kBook = 1;
constexpr int16_t kEndBook = 2;
constexpr int16_t kSheetPointers = 3;
constexpr int16_t kSheet = 16;
constexpr int16_t kEndSheet = 17;
constexpr int16_t kColumnPointers = 18;
constexpr int16_t kSheetName = 19;
constexpr int16_t kTableLayout = 20;
constexpr int16_t kSecondName = 21;
constexpr int16_t kMarginLabel = 22;
constexpr int16_t kDescription = 24;
constexpr int16_t kPointer = 26;
constexpr int16_t kRestriction = 34;
constexpr int16_t kColumn = 64;
constexpr int16_t kEndColumn = 65;
constexpr int16_t kDecimals = 66;
constexpr int16_t kNumbers = 81;
constexpr int16_t kTexts = 82;
constexpr int16_t kOrdinals = 96;
constexpr int16_t kLevelValues = 97;
constexpr int16_t kLabels = 98;
constexpr int16_t kExtra = 113;
constexpr int16_t kMinMax = 114;
constexpr int16_t kBookCode = 118;
constexpr int16_t kHeadingValue = 119;
constexpr int16_t kComments = 128;
constexpr int16_t kEndComments = 129;
constexpr int16_t kComment = 130;
}  // namespace record

// Bytes that the N level numbers of a factor with L levels take: two to a
// byte up to 14 levels, then one byte, two bytes or four bytes each.
inline int64_t packed_ordinal_bytes(int64_t n, int64_t levels) {
  if (levels <= 14) return (n - 1) / 2 + 1;
  if (levels <= 254) return n;
  if (levels <= 65534) return 2 * n;
  return 4 * n;
}

}  // namespace ostrel::q7s::qwb
