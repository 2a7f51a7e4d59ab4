// The special-matrix table: one entry of five 32-bit integers per special
// matrix (G-inverse and pedigree matrices, coordinates of distance
// structures, sub-sections, OWN structures), entries numbered from 1.
//
// Entry e occupies words 5(e - 1) + 1 .. 5e of a 1-based span ([0]
// unused):
//   word 1  order m of the matrix;
//   word 2  kind code: 3, 7, 8, 9 or 10 for a special matrix (plus 10 when
//           its supplied value lies behind the first m values); 10 for a
//           sub-section entry; 6000 + s for the coordinates of distance
//           structure s; 7000 + s for the matrices of OWN structure s;
//   word 3  position of the entry's values in the special real store
//           (a sub-section entry holds its nesting data field here until
//           nestr places its coordinate area);
//   word 4  position of the entry's index lists in the special integer
//           store (a sub-section entry holds its data-record offset here
//           until nestr places its pair list);
//   word 5  singular pivots allowed; for a coordinate entry the position
//           of its block table; for a sub-section entry the position of
//           its structure record.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

namespace special_kind {
constexpr int32_t kSubSection = 10;
constexpr int32_t kCoordinatesBase = 6000;  // + structure number
constexpr int32_t kOwnBase = 7000;          // + structure number
}  // namespace special_kind

// A view of the five words of one entry.
class SpecialMatrixEntry {
 public:
  static constexpr int32_t kLength = 5;
  explicit SpecialMatrixEntry(std::span<int32_t> words) : w_(words.first<kLength>()) {}

  int32_t& order() const { return w_[0]; }
  int32_t& kind() const { return w_[1]; }
  int32_t& real_position() const { return w_[2]; }
  int32_t& integer_position() const { return w_[3]; }
  // Singular pivots allowed, block-table position or structure-record
  // position, by kind (see above).
  int32_t& fifth_word() const { return w_[4]; }

 private:
  std::span<int32_t, kLength> w_;
};

// The table: entries 1 .. count over a 1-based span of 5 x capacity + 1 words.
class SpecialMatrixTable {
 public:
  SpecialMatrixTable(std::span<int32_t> words, int32_t count) : words_(words), count_(count) {}

  int32_t count() const { return count_; }
  int32_t capacity() const {
    return words_.empty() ? 0 : static_cast<int32_t>((words_.size() - 1) / SpecialMatrixEntry::kLength);
  }
  // Entry e (1 <= e <= capacity).
  SpecialMatrixEntry entry(int32_t e) const {
    return SpecialMatrixEntry(
        words_.subspan(static_cast<std::size_t>(SpecialMatrixEntry::kLength) * static_cast<std::size_t>(e - 1) + 1,
                       SpecialMatrixEntry::kLength));
  }

 private:
  std::span<int32_t> words_;
  int32_t count_;
};

}  // namespace ostrel
