// The compiled "!CALC" program: a table of three-address records that the
// job-line reader appends to while the job file is read and the iterations
// run over every data record once per iteration.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel {

// When a compiled record runs, by iteration number.
namespace calc_when {
constexpr int8_t kFirst = 0;  // iteration 1 only
constexpr int8_t kOdd = 1;    // iterations 3, 5, ...
constexpr int8_t kEven = 2;   // iterations 2, 4, ...
constexpr int8_t kEvery = 3;  // every iteration from 2 on (also written BOTH)
}  // namespace calc_when

// Operation of a compiled record.
namespace calc_op {
constexpr int8_t kCopy = 0;  // the first operand
constexpr int8_t kAdd = 1;
constexpr int8_t kSubtract = 2;
constexpr int8_t kMultiply = 3;
constexpr int8_t kDivide = 4;
constexpr int8_t kPower = 5;
constexpr int8_t kAbs = 11;
constexpr int8_t kExp = 12;
constexpr int8_t kLog = 13;
constexpr int8_t kSqrt = 14;
constexpr int8_t kMax = 15;
constexpr int8_t kMin = 16;
}  // namespace calc_op

// A register code is the letter's place in the alphabet (A = 1) times 100
// plus an index 0-99; index 0 is that letter's scratch register.  Operand
// register 0 stands for the record's constant of that operand.
constexpr int16_t calc_register(int letter_number, int index) {
  return static_cast<int16_t>(letter_number * 100 + index);
}
constexpr int calc_letter_number(int16_t reg) { return reg / 100; }
constexpr int calc_index(int16_t reg) { return reg % 100; }

// One compiled operation: target := operand1 op operand2.
struct CalcRecord {
  double constant1 = 0.0;  // value of the first operand when operand1 is 0
  double constant2 = 0.0;  // value of the second operand when operand2 is 0
  int8_t when = calc_when::kFirst;
  int8_t op = calc_op::kCopy;
  int16_t target = 0;
  int16_t operand1 = 0;
  int16_t operand2 = 0;
};

struct calcarray_t {
  static constexpr int kMaxRecords = 100;
  // Records 1..count in table order (index 0 unused).
  std::array<CalcRecord, kMaxRecords + 1> record{};
  int32_t count = 0;
  // 1 when any record reads a data field (letter V): the evaluation then
  // fetches each data record from the record store.
  int32_t field_reference = 0;

  // True when a record assigns a weight (W1, W2, ...): the records then
  // carry weights even when the model line names no weight field.
  bool assigns_weights() const {
    for (int32_t k = 1; k <= count && k <= kMaxRecords; ++k)
      if (calc_letter_number(record[static_cast<std::size_t>(k)].target) == 'W' - 'A' + 1 &&
          calc_index(record[static_cast<std::size_t>(k)].target) > 0)
        return true;
    return false;
  }

  void reset() { *this = calcarray_t{}; }

  // Every run compiles its own program.
  void reset_job() {}
  void reset_run() { reset(); }
};

}  // namespace ostrel
