// The data edit descriptors of the formatter: each function turns one value
// into the characters of its field, the way gfortran writes it.  Used by
// format.cpp (the format interpreter) and by the free-format writer.
//
// Common rules:
// - A field that cannot hold the value is filled with w asterisks.
// - A width of 0 (I0, F0.d, G0) means "as few columns as the value needs".
// - A negative real, including -0.0 and values that round to zero, keeps
//   its minus sign ("-0.00"), as gfortran writes it.
// - Rounding is done on the exact binary value, halves to even (the value
//   0.125 is written 0.12 under F5.2), which is what gfortran does.
// - NaN is written "NaN"; infinities "Infinity" or "Inf" with their sign,
//   whichever fits, else asterisks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::fio::edit {

// Iw.m: m < 0 means no minimum digit count; plus writes '+' for v >= 0.
std::string integer(int64_t v, int w, int m, bool plus);

// A real under an I descriptor: rounded to the nearest integer, halves away
// from zero; NaN, infinities and values beyond the 64-bit range give
// asterisks.
std::string integer_from_real(double x, int w, int m, bool plus);

// Fw.d under the scale factor k (the value written is x * 10**k).
std::string fixed(double x, int w, int d, int k, bool plus);

// Ew.d[Ee] (style 'E'), Dw.d (style 'D'), ESw.d[Ee] (style 'S').  e < 0: no
// exponent width given (two digits, three without the letter above 99);
// e == 0: as few exponent digits as needed, none for a zero exponent (G0
// writes it so).  k is the scale
// factor (ignored by ES); a k outside the range that E allows for d throws
// std::invalid_argument.
std::string exponent(double x, char style, int w, int d, int e, int k, bool plus);

// Gw.d[Ee] for a real: fixed form in w-n columns followed by n blanks
// (n = 4, or e+2 with Ee) when the value lies in [0.1, 10**d) after
// rounding to d digits, or is zero; else the E form.  The switch points
// are tested the way gfortran tests them (see format_edit.cpp).  w == 0 is
// G0 / G0.d: no d (or d = 0) means 17 digits; the result has no padding.
std::string general(double x, int w, int d, int e, int k, bool plus);

// Lw: T or F right-aligned.
std::string logical(bool v, int w);

// Aw (w < 0: plain A): a longer text gives its leftmost w characters, a
// shorter one is right-aligned.
std::string text(std::string_view s, int w);

// A text right-aligned in w columns, asterisks when it does not fit
// (w == 0: the text itself).
std::string right_aligned(std::string_view s, int w);

// The text of a real as gfortran's list-directed output writes a REAL(8),
// without its padding: 17 significant digits, fixed form for magnitudes
// from 0.1 up to 10**17 (after rounding) and for zero, else d.dddE+ddd.
std::string list_real(double x);

}  // namespace ostrel::fio::edit
