// The transformation compiler: turns the transformation qualifiers written
// on a field-definition line ("!+ 3", "!D <0", "!SETN 2 100", "!DO 3 ...
// !END", ...) into entries of the transformation program (facode:
// transformation_count, transformation_op, transformation_column,
// transformation_operand) and, for operations that need a list of values,
// parameter blocks in the workspace after the word counter.
//
// It works on alpha.jobline at the scan position of the field-definition
// scan (data/fielddef.h) and shares its state: the current column and
// field, the current operation and operand, the block state and the DROP
// notice flag.  The interpreter (data/xformrun.h) runs the program on
// every record.
#pragma once
#include <cstdint>
#include <string_view>

#include "data/fielddef.h"
#include "shared/limits.h"

namespace ostrel {

// Operation codes of the transformation program.
namespace xop {
constexpr int32_t kAdd = 1, kSubtract = 2, kMultiply = 3, kDivide = 4, kPower = 5, kAssign = 6;
constexpr int32_t kLess = 7, kGreater = 8, kNotEqual = 9, kEqual = 10, kLessEqual = 11, kGreaterEqual = 12;
constexpr int32_t kMiss = 13, kMod = 14, kDrop = 15;
constexpr int32_t kFieldForm = 16;  // 17..32: the operations 1..16 with a field as operand
constexpr int32_t kAddV = 17, kAssignV = 22, kMissV = 29, kModV = 30, kDropV = 31;
constexpr int32_t kDayMonthYear = 33, kYearMonthDay = 34, kYearDay = 35;
constexpr int32_t kSet = 36, kSub = 37, kFloat = 38, kSin = 39, kCos = 40, kSeq = 41;
constexpr int32_t kMin = 42, kMax = 43, kArc = 44, kArcV = 45, kSinV = 46, kCosV = 47, kMinV = 48, kMaxV = 49;
constexpr int32_t kExp = 50, kNa = 51, kNorm = 52, kUnif = 53;
constexpr int32_t kMissLess = 54, kMissNotEqual = 55, kMissGreater = 56;
constexpr int32_t kDropLess = 57, kDropNotEqual = 58, kDropGreater = 59;
constexpr int32_t kRep = 61, kNaV = 62, kDo = 63, kMarkerMap = 68, kRes = 69, kDom = 70, kSplit = 71;
constexpr int32_t kLast = 71;
}  // namespace xop

// The 4-character name of operation code 0..71 as the program listing
// shows it ("+   ", "MisV", "SETN" is listed as "SET "); "????" outside.
std::string_view trstr(int32_t code);

// Parse code of the character after "!": its position in the operator
// class string (1..16 for the symbols, M and D; 33..62 for the letters),
// 47 for a quote (target change), -1 for "T" or "t" (the "!T" rule of the
// field definitions), 0 when the character is not a qualifier.
int32_t xform_parse_code(char c);

// What the compiler made of the qualifier.
enum class XformResult {
  kDone,            // handled (stored, or dropped with a warning); the scan goes on at scan.position
  kFieldQualifier,  // a qualifier of the field definitions, not a transformation; scan.position unchanged
  kParseError,      // the caller makes the parse error (any message of the compiler is written)
  kListFailure,     // a value list could not be read: the definitions fail at once (return 1)
};

// Compiles the qualifier whose letter or symbol stands at scan.position of
// the job line st.alpha.jobline (the "!" before it is already blank) into
// the program in st.facode ("!SET" also sets st.q7kcrn's job seed and
// seeds the streams).  The caller hands
// every qualifier here, or at least every one that is not its own; the
// forms that describe the field ("!A", "!I", "!P", "!L", "!G", "!F" with a
// number, "!V", "!T", a quote, "!S" followed first by "O", "PE" or "K",
// "!D" followed by "A" or "M", "!M" followed by "D") come back as
// kFieldQualifier.  Before the operand of an assignment "!=" is read the
// compiler calls note_assignment(st, scan).  An operator followed directly by
// another "!" stores nothing and leaves the scan on that "!", which then
// starts the next qualifier.
XformResult xformcomp(FieldDefState& st, FieldDefScan& scan);

// Appends one entry to `program`: op := code, column := scan.field, operand :=
// scan.operand.  The count always grows; entries beyond the 5000th are not
// stored (the field definitions report the limit).
void settrn(facode_t& program, const FieldDefScan& scan, int32_t code);

// Closes the open repeated block (a DO entry with column 10) and sets the
// block state to 10.  The field definitions call it when a name begins a
// new definition while the block state is above 19.
void close_repeat_block(facode_t& program, FieldDefScan& scan);

// " Notice: Use !D * ..." lines for the end of the section, when a DROP
// form that also drops missing values was used (drop_notice above 0).
void write_drop_notice(const FieldDefScan& scan);

// The debug listing of `program`, one line per entry: column (I5), a
// blank, the operation name and the operand (F10.4).
void list_transformations(const facode_t& program, int channel);

}  // namespace ostrel
